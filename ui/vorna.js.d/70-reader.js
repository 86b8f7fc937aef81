// The conversation reader's state and paging: which pages of the open
// session's conversation the page holds, when it reads them (on open, when a
// scan shows newer activity, near either end of the scroll, on a pull at the
// top, to fill a reader that cannot scroll, on Refresh), how pages join and
// how the far ones go, and how the reading place survives a rebuild.
// Conversation text lives here only while the window is open; nothing of it
// is stored. Drawing is VornaReaderDraw's, the drawer VornaDrawer's; each
// of the three joins the page as a record in the hook table, under its
// namespace's name, so the reader adds no name to the page's global scope.
//
// It reads the page state and the bridge, calls refresh, the model's
// confirmedActivity, sessionMarkKey and shownSt, and through the hook table
// the rows' placeAgain, the hide dialog, VornaReaderDraw (drawing, at call
// time) and reduceMotion.
//
// uses: VornaHooks, VornaModel
VornaHooks.register('VornaReader', (() => {
  const CONV_PAGE_LIMIT = 3;

  // The window laid out again by the rows, loaded after the reader.
  function placeAgain() {
    const rows = VornaHooks.get('VornaRows');
    if (rows) rows.placeAgain();
  }
  const CONV_PAGE_MAX = 8;
  const TRIM_IDLE = 150;
  const EDGE_VIEWS = 1.5;
  const EDGE_NEAR_MIN = 240;
  const EDGE_CHAIN = 6;
  const FILL_MAX = 64;
  const PULL_T = 56;
  const PULL_MAX = 112;
  const PULL_K = 120;
  const PULL_IDLE = 150;
  const PULL_TICK = 60;
  const SPRING_MS = 240;
  const CONFIRMED_MAX = 256;
  const JUMP_READS = 8;
  const MINUTE = 60000;

  // Session key → its record; at most the selected session's.
  const CONV = new Map();
  let generation = 0;
  const CHAT = { collapsed: false, pin: null, fresh: null, you: null, jump: null };
  const PULL = { key: null, raw: 0, px: 0, phase: null, rest: 0 };
  const PW = { at: 0, fresh: true, timer: null, anim: null };
  let EDGE = null;
  let trimTimer = null;
  let fillTimer = null;
  let edgeTimer = null;
  let clock = () => Date.now();

  // --- pure rules over pages ---

  // A turn's own name, however many turns come before or after it.
  function turnKey(item) {
    if (!item) return '';
    if (item.id) return String(item.id);
    const text = typeof item.text === 'string' ? item.text : '';
    return (item.who === 'you' ? 'y' : 'a') + item.at_ms + ':' + text.length;
  }

  // The record position an id carries (hex digits between its last two
  // colons), or null.
  function idPos(id) {
    const m = /:([0-9a-f]+):[0-9a-f]+$/.exec(typeof id === 'string' ? id : '');
    return m ? parseInt(m[1], 16) : null;
  }

  const isTurn = (item) => !!item && item.kind === 'turn';
  const hasTurn = (page) => !!page && Array.isArray(page.items) && page.items.some(isTurn);

  // The pages as one: each item once; the rest is the last page's, but for
  // the reading limit, the older cursor and whether there is more before.
  function convMerge(pages) {
    const list = (pages || []).filter(Boolean);
    if (!list.length) return null;
    const seen = new Set();
    const items = [];
    for (const page of list) {
      for (const item of page.items || []) {
        const key = turnKey(item);
        if (seen.has(key)) continue;
        seen.add(key);
        items.push(item);
      }
    }
    const first = list[0];
    const last = list[list.length - 1];
    return Object.assign({}, last, {
      items,
      limited: list.some((page) => page.limited === true),
      older_cursor: first.older_cursor || null,
      earlier: !!first.older_cursor,
      newer_cursor: last.newer_cursor || null,
    });
  }

  function heldSnapshot(page) {
    const cursor = (page && page.older_cursor) || (page && page.newer_cursor);
    return cursor && cursor.snapshot ? cursor.snapshot : null;
  }

  // A re-read newest page joined after the held pages when the two meet;
  // null when they do not (the newest page then stands alone).
  function followMerge(prev, page) {
    if (!prev || prev.state !== 'ok' || !Array.isArray(prev.pages) || !prev.pages.length) return null;
    if (prev.data && prev.data.newer_cursor) return null;
    if (!page) return null;
    const held = heldSnapshot(prev.pages[prev.pages.length - 1]);
    if (!held) return null;
    const boundary = page.older_cursor ? page.older_cursor.boundary : undefined;
    if (!Number.isFinite(boundary) || !Number.isFinite(held.end) || boundary > held.end) return null;
    const fresh = heldSnapshot(page);
    if (!fresh || JSON.stringify(fresh.generation) !== JSON.stringify(held.generation)) return null;
    for (const old of prev.pages) {
      for (const item of old.items || []) if (idPos(item.id) === null) return null;
    }
    const kept = [];
    for (const old of prev.pages) {
      const items = (old.items || []).filter((item) => idPos(item.id) < boundary);
      if (items.length) kept.push(Object.assign({}, old, { items }));
    }
    const lastKept = kept[kept.length - 1];
    const firstNew = (page.items || [])[0];
    if (lastKept && firstNew && firstNew.kind === 'steps' && lastKept.items[lastKept.items.length - 1].kind === 'steps') {
      // The new page counts the run that crosses the join.
      const items = lastKept.items.slice(0, -1);
      if (items.length) kept[kept.length - 1] = Object.assign({}, lastKept, { items });
      else kept.pop();
    }
    if (!kept.length) return null;
    let out;
    if (hasTurn(page) && hasTurn(kept[kept.length - 1])) out = kept.concat([page]);
    else out = kept.slice(0, -1).concat([convMerge([kept[kept.length - 1], page])]);
    return out.slice(-CONV_PAGE_MAX);
  }

  // A cursor page put beside the held ones: a page with no turn, or one
  // beside a page with none, joins its neighbour, so every page held has a
  // message that keeps it in place.
  function placePage(pages, page, dir, most) {
    const list = pages.slice();
    if (dir === 'older') {
      if (list.length && (!hasTurn(page) || !hasTurn(list[0]))) list[0] = convMerge([page, list[0]]);
      else list.unshift(page);
      return list.slice(0, most);
    }
    const n = list.length;
    if (n && (!hasTurn(page) || !hasTurn(list[n - 1]))) list[n - 1] = convMerge([list[n - 1], page]);
    else list.push(page);
    return list.slice(-most);
  }

  // Which far page goes, given how far its own turns lie out of view:
  // 'first', 'last' or null.
  function trimChoice(count, above, below, height, limit = CONV_PAGE_LIMIT) {
    if (count <= limit) return null;
    if (above > height && above >= below) return 'first';
    if (below > height) return 'last';
    return null;
  }

  // The turn keys only that page holds of the pages.
  function ownTurns(pages, index) {
    const others = new Set();
    pages.forEach((page, i) => {
      if (i !== index) for (const item of page.items || []) others.add(turnKey(item));
    });
    return (pages[index].items || []).filter((item) => isTurn(item) && !others.has(turnKey(item))).map(turnKey);
  }

  // The model and effort a page carries, or null when it has neither.
  function runOfPage(page) {
    const model = page && typeof page.model === 'string' ? page.model : null;
    const effort = page && typeof page.effort === 'string' ? page.effort : null;
    return model || effort ? { model, effort } : null;
  }

  // --- the invented conversation of a stand-in run ---

  function fnv32(text) {
    let h = 0x811c9dc5;
    for (let i = 0; i < text.length; i++) {
      h ^= text.charCodeAt(i) & 0xff;
      h = Math.imul(h, 0x01000193) >>> 0;
    }
    return h >>> 0;
  }

  const STANDIN_LONG = [
    'Here is where things stand. The **sync step** now retries once before it gives up:',
    '',
    '- the worker keeps its place in `queue.json`',
    '- a failed upload is logged with its reason',
    '- the old <b>bold</b> markers and <img src=x> tags in the notes show as they are',
    '',
    'The change log is at https://example.com/notes and the [design note](https://example.com/design) has the rest.',
  ].join('\n');

  function standinConv(s) {
    const key = s && s.key ? String(s.key) : '';
    const r = fnv32(key);
    const at = s && Number.isFinite(s.t) ? s.t : clock();
    const g = 40 + (r % 90);
    const items = [
      { kind: 'turn', who: 'you', at_ms: at - (g + 70) * MINUTE, text: 'Pick this up where we left off.', cut: false },
      { kind: 'turn', who: 'agent', at_ms: at - (g + 52) * MINUTE, text: 'Plan: finish the first item, then the second.', cut: false },
      { kind: 'steps', n: 3 + (r % 9), at_ms: at - (g + 30) * MINUTE },
      { kind: 'turn', who: 'agent', at_ms: at - ((g % 40) + 14) * MINUTE, text: STANDIN_LONG, cut: false },
      { kind: 'steps', n: 1 + (r % 4), at_ms: at - ((g % 40) + 8) * MINUTE },
    ];
    let ask = null;
    const shown = s && typeof VornaModel === 'object' ? VornaModel.shownSt(s) : s && s.st;
    if (shown === 'ask') {
      ask = {
        kind: 'question', at_ms: at, more: 0,
        text: 'Should I fix the **warning** now, or leave it and move on to `the second item`?',
        options: s.tool === 'codex' ? [] : ['Fix it now', 'Leave it, move on'],
      };
    } else if (s && s.sub === 'next') {
      ask = { kind: 'ask', at_ms: at, more: 0, text: 'Next step: write the short release note for the sample build.', options: ['Go ahead', 'Not now'] };
    } else {
      const text = shown === 'run' ? 'Working on the second item now.'
        : 'Starting the second item: updating the sample config and running the checks again.';
      items.push({ kind: 'turn', who: 'agent', at_ms: at, text, cut: false });
    }
    return { found: true, source: 'stand-in', items, ask, earlier: r % 2 === 0, bytes_read: 0, ms: 0 };
  }

  // Outside self-test runs the reader shows the stand-in data's own
  // conversations; a self-test reads the fixed one above, which its checks
  // are written against.
  function inventedConv(s) {
    const selftest = typeof window !== 'undefined' && window.__boot && window.__boot.selftest;
    if (selftest || !VornaHooks.has('standinTalk')) return standinConv(s);
    const shown = typeof VornaModel === 'object' ? VornaModel.shownSt(s) : s && s.st;
    const state = shown === 'ask' ? 'ask' : s && s.sub === 'next' ? 'next' : shown;
    return VornaHooks.call('standinTalk', { key: s && s.key, title: s && s.title, tool: s && s.tool, state, at: s && s.t }, fnv32);
  }

  function standinOlder(page) {
    const first = (page.items || [])[0];
    const t0 = first && Number.isFinite(first.at_ms) ? first.at_ms : clock();
    const items = [
      { kind: 'turn', who: 'you', at_ms: t0 - 45 * MINUTE, text: 'An older invented turn, read further back.', cut: false },
      { kind: 'turn', who: 'agent', at_ms: t0 - 35 * MINUTE, text: 'An invented answer: the file is renamed and the tests pass.', cut: false },
      { kind: 'turn', who: 'you', at_ms: t0 - 25 * MINUTE, text: 'Good. Keep the renamed file as it is.', cut: false },
    ];
    return Object.assign({}, page, { items: items.concat(page.items || []), earlier: false });
  }

  // --- the page around the reader ---

  const standin = () => !!st.standin;
  const pagedStandin = () => standin() && typeof window !== 'undefined' && typeof window.__standinTurns === 'function';
  const draw = () => VornaHooks.get('VornaReaderDraw') || null;
  const sessionOf = (key) => (key && st.ds && st.ds.SBY ? st.ds.SBY[key] || null : null);
  const selKey = () => (st.sel && (st.sel.key || st.sel)) || null;
  const closing = () => !!st.drawerClosing;
  const purged = (s) => !!(s && (s.purged || (s.raw && s.raw.purged)));
  const pullOn = (key) => PULL.key === key && PULL.phase !== null && PULL.phase !== 'done';
  function motionLow() {
    if (VornaHooks.has('reduceMotion')) return !!VornaHooks.call('reduceMotion');
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  }

  function conv(key) {
    return CONV.get(key) || null;
  }

  function setRecord(key, record) {
    CONV.set(key, record);
    return record;
  }

  // A read that still holds: the same counter, the same selection, the
  // window open.
  function holds(gen, key) {
    return gen === generation && selKey() === key && !st.closed;
  }

  function anyRead(c) {
    return !!(c && (c.busy || c.back));
  }

  function readTurns(key, cursor) {
    if (pagedStandin()) return Promise.resolve().then(() => window.__standinTurns(key, cursor || null));
    const args = cursor ? { key, cursor } : { key };
    return invoke('session_turns', args).then((answer) => {
      if (typeof answer === 'string') throw new Error(answer);
      if (!answer || typeof answer !== 'object' || !Array.isArray(answer.items)) throw new Error('The conversation could not be read.');
      return answer;
    });
  }

  const errText = (error) => (error && error.message) || String(error);

  function scroller() {
    return st.det ? st.det.querySelector('.dscroll') : null;
  }

  // The reader is up, built for this session, not closing, not mid-pull and
  // holds a turn.
  function liveReader(key) {
    const sc = scroller();
    return !!(sc && sc.isConnected && sc.dataset.k === key && !closing() && !pullOn(key) && sc.querySelector('.tn[data-tk]'));
  }

  function redraw() {
    const d = draw();
    if (d) d.invalidate();
    placeAgain();
  }

  // --- opening and forgetting ---

  function selectConv(key) {
    releaseConv();
    const s = sessionOf(key);
    if (!key || !s) return;
    if (standin() && !pagedStandin()) {
      const page = inventedConv(s);
      setRecord(key, { state: 'ok', data: page, pages: [page], at: clock(), lastAct: s.t, busy: false, back: false, older: false, ms: 0, run: runOfPage(page), err: null, pageError: null, fills: 0 });
      return;
    }
    setRecord(key, { state: 'loading', data: null, pages: [], at: clock(), lastAct: s.t, busy: false, back: false, older: false, ms: 0, run: null, err: null, pageError: null, fills: 0 });
    const gen = generation;
    const focus = pagedStandin() ? Promise.resolve(null) : invoke('detail_focus', { key });
    focus.then(() => {
      if (holds(gen, key)) loadConv(sessionOf(key) || s);
    }, (error) => {
      if (gen !== generation) return;
      const c = conv(key);
      if (!c) return;
      setRecord(key, Object.assign({}, c, { state: 'error', err: errText(error), pageError: errText(error), at: clock() }));
      convArrived(key);
    });
  }

  function releaseConv() {
    generation++;
    CONV.clear();
    VornaHooks.call('convReleased');
    const d = draw();
    if (d) d.forget();
    if (st.det) {
      st.det.innerHTML = '';
      if (d) d.invalidate();
    }
    CHAT.pin = null;
    CHAT.fresh = null;
    CHAT.you = null;
    CHAT.jump = null;
    EDGE = null;
    endPull();
    clearTimeout(trimTimer);
    trimTimer = null;
  }

  // --- reading the newest page ---

  function loadConv(s, follow) {
    if (!s) return;
    const key = s.key;
    const prev = conv(key);
    const t0 = typeof performance !== 'undefined' ? performance.now() : clock();
    setRecord(key, Object.assign({}, prev || { pages: [], data: null, older: false, fills: 0 }, {
      state: prev && prev.state === 'ok' && follow ? 'ok' : 'loading', busy: true, at: clock(), lastAct: s.t,
    }));
    if (!follow && prev && prev.state !== 'loading') {
      // A reading control shows it at once.
      const sc = scroller();
      if (sc && draw()) draw().readingMark(sc, conv(key));
    }
    const gen = generation;
    return readTurns(key).then((page) => {
      if (!holds(gen, key)) return;
      const joined = follow ? followMerge(prev, page) : null;
      const pages = joined || [page];
      const ms = Math.round((typeof performance !== 'undefined' ? performance.now() : clock()) - t0);
      setRecord(key, {
        state: 'ok', data: convMerge(pages), pages, at: clock(), lastAct: s.t, busy: false, back: false,
        older: !!(joined && prev && prev.older), ms, run: runOfPage(page), err: null, pageError: null,
        fills: joined && prev ? prev.fills || 0 : 0,
      });
      convArrived(key, page);
    }, (error) => {
      if (!holds(gen, key)) return;
      const c = conv(key) || {};
      setRecord(key, Object.assign({}, c, { state: 'error', busy: false, err: errText(error), pageError: errText(error), at: clock() }));
      convArrived(key);
    });
  }


  // A scan showed newer activity: read the newest page again, in place.
  function followConv(s) {
    if (!s) return false;
    const c = conv(s.key);
    if (!c || c.state !== 'ok' || anyRead(c) || !c.data) return false;
    if (c.data.newer_cursor || CHAT.jump || pullOn(s.key)) return false;
    if (c.older) {
      const sc = scroller();
      if (!sc || !atBottom(sc)) return false;
    }
    const seen = Math.max(Number.isFinite(c.lastAct) ? c.lastAct : -Infinity,
      Number.isFinite(c.data.last_activity_ms) ? c.data.last_activity_ms : -Infinity);
    if (!(Number.isFinite(s.t) && s.t > seen)) return false;
    if (standin() && !pagedStandin()) {
      const page = inventedConv(s);
      setRecord(s.key, Object.assign({}, c, { data: page, pages: [page], lastAct: s.t, at: clock() }));
      const d = draw();
      if (d) d.invalidate();
      return true;
    }
    generation++;
    loadConv(s, true);
    return true;
  }

  function refreshConv(s) {
    s = s || sessionOf(selKey());
    const c = s && conv(s.key);
    if (!c || c.state === 'loading' || c.back) return;
    CHAT.you = null;
    CHAT.jump = null;
    if (standin() && !pagedStandin()) {
      const page = inventedConv(s);
      setRecord(s.key, Object.assign({}, c, { data: page, pages: [page], at: clock() }));
      redraw();
      return;
    }
    generation++;
    loadConv(s);
    redraw();
  }

  // --- reading further ---

  function loadBack(s, dir = 'older') {
    if (!s || purged(s)) return Promise.resolve(null);
    const key = s.key;
    const c = conv(key);
    if (!c || !c.data || anyRead(c)) return Promise.resolve(null);
    const cursor = dir === 'older' ? c.data.older_cursor : c.data.newer_cursor;
    if (!cursor && standin() && dir === 'older' && c.data.earlier && !pagedStandin()) {
      const page = standinOlder(c.pages[0] || c.data);
      setRecord(key, Object.assign({}, c, { pages: [page], data: page, older: true }));
      redraw();
      return Promise.resolve(page.items.slice(0, 3));
    }
    if (!cursor) return Promise.resolve(null);
    const live = liveReader(key);
    setRecord(key, Object.assign({}, c, { back: true, backDir: dir, pageError: null }));
    const sc = scroller();
    if (live && sc && draw()) draw().readingMark(sc, conv(key));
    else redraw();
    const gen = generation;
    return readTurns(key, cursor).then((page) => {
      if (!holds(gen, key)) return null;
      const now = conv(key);
      const stillLive = liveReader(key);
      const pages = placePage(now.pages, page, dir, stillLive ? CONV_PAGE_MAX : CONV_PAGE_LIMIT);
      let run = now.run;
      if (dir === 'newer' && !page.newer_cursor) run = runOfPage(page) || now.run;
      const next = setRecord(key, Object.assign({}, now, {
        back: false, backDir: null, older: now.older || dir === 'older', pages, data: convMerge(pages), run,
      }));
      const d = draw();
      if (stillLive && d) d.readerSync(scroller(), key);
      else redraw();
      return next.data ? page : null;
    }, (error) => {
      if (!holds(gen, key)) return null;
      setRecord(key, Object.assign({}, conv(key), { back: false, backDir: null, pageError: errText(error) }));
      redraw();
      return null;
    });
  }

  // --- a read came in ---

  function noteConfirmed(s, t) {
    if (typeof VornaModel !== 'object') return;
    const confirmed = VornaModel.confirmedActivity;
    const mark = VornaModel.sessionMarkKey(s.key, s.account);
    confirmed.delete(mark);
    confirmed.set(mark, t);
    while (confirmed.size > CONFIRMED_MAX) confirmed.delete(confirmed.keys().next().value);
  }

  function convArrived(key, page) {
    if (selKey() !== key || st.closed || !st.proj) return;
    const d = draw();
    if (d) d.invalidate();
    if (closing()) return;
    const s = sessionOf(key);
    const t = page && page.last_activity_ms;
    if (s && !standin() && Number.isFinite(t) && !(Number.isFinite(s.t) && s.t >= t)) {
      noteConfirmed(s, t);
      if (typeof refresh === 'function') {
        refresh(true);
        return;
      }
    }
    placeAgain();
  }

  // --- the reading place ---

  function atBottom(sc) {
    return sc.scrollHeight - sc.clientHeight - sc.scrollTop <= 4;
  }

  function turnNodes(sc) {
    return sc ? Array.from(sc.querySelectorAll('.tn[data-tk]')) : [];
  }

  // Where the reader is: held at the bottom, or a turn and its offset.
  function readPlace(sc, key) {
    if (!sc) return null;
    const c = conv(key);
    const pin = CHAT.pin && CHAT.pin.key === key ? CHAT.pin : null;
    const resting = pin && pin.on && Math.abs(sc.scrollTop - pin.top) <= 1;
    const bottom = (atBottom(sc) || resting) && !(c && c.data && c.data.newer_cursor) && !pullOn(key);
    const top = sc.getBoundingClientRect().top;
    const nodes = turnNodes(sc);
    let anchor = null;
    for (const node of nodes) {
      const r = node.getBoundingClientRect();
      if (r.bottom > top + 1) {
        anchor = { tk: node.dataset.tk, off: r.top - top };
        break;
      }
    }
    return {
      key, bottom, anchor, top: sc.scrollTop, last: nodes.length ? nodes[nodes.length - 1].dataset.tk : null,
      later: !!(c && c.data && c.data.newer_cursor), pull: pullOn(key) ? PULL.px : 0,
    };
  }

  function findTurn(sc, tk) {
    for (const node of turnNodes(sc)) if (node.dataset.tk === tk) return node;
    return null;
  }

  // Puts the reader back at the place read before a rebuild.
  function restorePlace(sc, place) {
    if (!sc) return;
    const key = sc.dataset.k;
    const c = conv(key);
    const later = !!(c && c.data && c.data.newer_cursor);
    if (!place || place.key !== key) {
      toBottom(sc, key);
      return;
    }
    if (place.bottom && !later) {
      toBottom(sc, key);
    } else if (place.anchor) {
      const node = findTurn(sc, place.anchor.tk);
      if (node) {
        const top = sc.getBoundingClientRect().top;
        const off = node.getBoundingClientRect().top - top;
        sc.scrollTop = Math.round(sc.scrollTop + off - place.anchor.off);
        // What came in above a pull may be shorter than the pulled gap: the
        // rest springs back from there.
        if (place.pull > 0) PULL.rest = Math.max(0, place.anchor.off - (node.getBoundingClientRect().top - top));
      } else sc.scrollTop = place.top;
    } else sc.scrollTop = place.top;
    const nodes = turnNodes(sc);
    const last = nodes.length ? nodes[nodes.length - 1].dataset.tk : null;
    if (!place.later && !later && !place.bottom && last && place.last && last !== place.last) CHAT.fresh = key;
    holdAt(sc);
    showFresh(sc);
  }

  function toBottom(sc, key) {
    sc.scrollTop = sc.scrollHeight;
    CHAT.pin = { key, on: true, top: sc.scrollTop };
    if (CHAT.fresh === key) CHAT.fresh = null;
  }

  // Notes whether the reader rests at the bottom.
  function holdAt(sc) {
    if (!sc) return;
    const key = sc.dataset.k;
    const c = conv(key);
    const on = atBottom(sc) && !(c && c.data && c.data.newer_cursor);
    CHAT.pin = { key, on, top: sc.scrollTop };
    if (on && CHAT.fresh === key) CHAT.fresh = null;
  }

  function showFresh(sc) {
    const d = draw();
    if (d && sc) d.freshButton(sc, CHAT.fresh === sc.dataset.k);
  }

  function toNewest() {
    const sc = scroller();
    if (!sc) return;
    const key = sc.dataset.k;
    CHAT.you = null;
    CHAT.jump = null;
    const c = conv(key);
    if (c && c.data && c.data.newer_cursor) {
      // Later pages wait below: the newest page is read again alone.
      const s = sessionOf(key);
      if (s) {
        generation++;
        CHAT.fresh = null;
        loadConv(s);
        redraw();
      }
      return;
    }
    toBottom(sc, key);
    showFresh(sc);
    const d = draw();
    if (d) d.arrows(sc);
  }

  // --- the scroll ---

  let lastTop = new WeakMap();

  function onScroll(sc) {
    const key = sc.dataset.k;
    const before = lastTop.has(sc) ? lastTop.get(sc) : sc.scrollTop;
    const moved = sc.scrollTop - before;
    lastTop.set(sc, sc.scrollTop);
    if (Math.abs(moved) >= 1) {
      CHAT.you = null;
      CHAT.jump = null;
      const d = draw();
      if (d) d.unjump(sc);
      holdAt(sc);
      if (!pullOn(key)) edgeLoad(sc, moved > 0 ? 1 : -1, false);
    } else holdAt(sc);
    trimSoon();
    showFresh(sc);
    const d = draw();
    if (d) d.arrows(sc);
  }

  function resized(sc) {
    if (!sc) return;
    const key = sc.dataset.k;
    if (CHAT.pin && CHAT.pin.key === key && CHAT.pin.on) toBottom(sc, key);
    fillSoon();
  }

  // --- near the ends ---

  function edgeLoad(sc, dir, chained) {
    if (!sc || !dir) return false;
    const key = sc.dataset.k;
    const s = sessionOf(key);
    const c = conv(key);
    if (!s || !c || c.state !== 'ok' || !c.data || anyRead(c) || CHAT.jump || pullOn(key) || closing() || purged(s)) return false;
    // While a page's turns still go in, the edge is nearer than it will be:
    // the read waits for them (the insertion's end asks again).
    const d = draw();
    if (d && d.inserting()) return false;
    const near = Math.max(EDGE_NEAR_MIN, EDGE_VIEWS * sc.clientHeight);
    let go = false;
    if (dir > 0) go = !!c.data.newer_cursor && sc.scrollHeight - sc.clientHeight - sc.scrollTop < near;
    else go = (!!c.data.older_cursor || (standin() && c.data.earlier)) && sc.scrollTop < near;
    if (!go) {
      if (chained) EDGE = null;
      return false;
    }
    if (!chained || !EDGE || EDGE.key !== key || EDGE.dir !== dir) EDGE = { key, dir, n: 0 };
    else if (++EDGE.n >= EDGE_CHAIN) {
      EDGE = null;
      return false;
    }
    loadBack(s, dir > 0 ? 'newer' : 'older');
    return true;
  }

  // After a rebuild or an insertion: the scroll that started reading reads on.
  function edgeFollow() {
    const sc = scroller();
    const key = sc && sc.dataset.k;
    if (!EDGE) return;
    if (EDGE.key !== key) {
      EDGE = null;
      return;
    }
    if (anyRead(conv(key))) return;
    clearTimeout(edgeTimer);
    edgeTimer = setTimeout(() => {
      const now = scroller();
      if (now && now.isConnected && EDGE && EDGE.key === now.dataset.k) edgeLoad(now, EDGE.dir, true);
    }, 0);
  }

  // --- filling a reader that cannot scroll ---

  function readerFill() {
    const sc = scroller();
    if (!sc || !sc.isConnected || !sc.clientHeight) return false;
    const key = sc.dataset.k;
    const s = sessionOf(key);
    const c = conv(key);
    if (!s || !c || c.state !== 'ok' || !c.data || !c.data.older_cursor || anyRead(c) || c.pageError) return false;
    if (CHAT.jump || pullOn(key) || closing() || purged(s)) return false;
    if (c.data.items.some(isTurn) && sc.scrollHeight - sc.clientHeight >= 1) return false;
    if ((c.fills || 0) >= FILL_MAX) return false;
    c.fills = (c.fills || 0) + 1;
    loadBack(s, 'older');
    return true;
  }

  function fillSoon() {
    clearTimeout(fillTimer);
    fillTimer = setTimeout(readerFill, 0);
  }

  // --- dropping far pages ---

  function trimSoon() {
    clearTimeout(trimTimer);
    trimTimer = setTimeout(trimFar, TRIM_IDLE);
  }

  function trimFar() {
    trimTimer = null;
    const sc = scroller();
    if (!sc || !sc.isConnected) return;
    const key = sc.dataset.k;
    const c = conv(key);
    if (!c || !Array.isArray(c.pages) || c.pages.length <= CONV_PAGE_LIMIT || !liveReader(key)) return;
    // Turns still going in are not measured yet: a page whose own turns are
    // missing would look far away and be dropped.
    const d0 = draw();
    if (anyRead(c) || CHAT.jump || (d0 && d0.inserting())) {
      trimSoon();
      return;
    }
    let pages = c.pages.slice();
    const box = sc.getBoundingClientRect();
    const edgeOf = (keys, bottom) => {
      if (!keys.length) return Infinity;
      const node = findTurn(sc, bottom ? keys[keys.length - 1] : keys[0]);
      if (!node) return Infinity;
      const r = node.getBoundingClientRect();
      return bottom ? box.top - r.bottom : r.top - box.bottom;
    };
    let changed = false;
    while (pages.length > CONV_PAGE_LIMIT) {
      const above = edgeOf(ownTurns(pages, 0), true);
      const below = edgeOf(ownTurns(pages, pages.length - 1), false);
      const which = trimChoice(pages.length, above, below, sc.clientHeight);
      if (!which) break;
      pages = which === 'first' ? pages.slice(1) : pages.slice(0, -1);
      changed = true;
    }
    if (!changed) return;
    setRecord(key, Object.assign({}, c, { pages, data: convMerge(pages) }));
    const d = draw();
    if (d) d.readerSync(sc, key);
  }

  // --- the pull for earlier ---

  function endPull() {
    if (PW.anim && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(PW.anim);
    clearTimeout(PW.timer);
    PW.anim = null;
    PW.timer = null;
    PULL.key = null;
    PULL.raw = 0;
    PULL.px = 0;
    PULL.phase = null;
  }

  const shownPull = (raw) => PULL_MAX * (1 - Math.exp(-raw / PULL_K));
  const rawOf = (px) => (px >= PULL_MAX ? 1e6 : -PULL_K * Math.log(1 - px / PULL_MAX));

  function paintPull(sc) {
    const d = draw();
    if (d && sc) d.pullCue(sc, PULL.key === sc.dataset.k ? PULL : null, { PULL_T, still: motionLow() });
  }

  function pullWheel(e) {
    const sc = e.target && e.target.closest ? e.target.closest('.dscroll') : null;
    const gap = e.timeStamp - PW.at;
    PW.at = e.timeStamp;
    if (gap > PULL_IDLE) PW.fresh = true;
    const key = selKey();
    if (!sc || e.ctrlKey || e.metaKey || closing() || !key || sc.dataset.k !== key || (e.target.closest && e.target.closest('.dfoot'))) {
      PW.fresh = false;
      return;
    }
    const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? sc.clientHeight : 1;
    const dy = e.deltaY * unit;
    if (Math.abs(e.deltaX * unit) > Math.abs(dy)) return;
    const c = conv(key);
    const on = pullOn(key);
    if (dy > 0 && !on && atBottom(sc) && c && c.data && c.data.newer_cursor) {
      edgeLoad(sc, 1, false);
      return;
    }
    if ((on && PULL.phase === 'load') || (c && c.back)) {
      if (dy < 0 && sc.scrollTop <= 0) e.preventDefault();
      return;
    }
    if (!on || PULL.phase === 'spring') {
      if (dy >= 0 || sc.scrollTop > 0) {
        if (!on) PW.fresh = false;
        if (!on) return;
      }
      if (!on) {
        if (!PW.fresh || !c || c.state !== 'ok' || !c.data || !c.data.earlier || anyRead(c) || CHAT.jump) return;
        PULL.key = key;
        PULL.raw = 0;
        PULL.px = 0;
      } else {
        // Caught while springing back: on from where it is.
        if (PW.anim && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(PW.anim);
        PW.anim = null;
        PULL.raw = rawOf(Math.max(0, PULL.px));
      }
      PULL.phase = 'pull';
    }
    e.preventDefault();
    const tick = e.deltaMode === 1 || e.deltaMode === 2 || (Number.isInteger(dy) && Math.abs(dy) >= 40);
    PULL.raw = Math.max(0, PULL.raw + (tick ? -Math.sign(dy) * PULL_TICK : -dy));
    if (PULL.raw <= 0) {
      endPull();
      paintPull(sc);
      return;
    }
    PULL.px = shownPull(PULL.raw);
    paintPull(sc);
    clearTimeout(PW.timer);
    PW.timer = setTimeout(() => letGo(sc), PULL_IDLE);
  }

  function letGo(sc) {
    PW.timer = null;
    if (PULL.phase !== 'pull') return;
    if (PULL.px >= PULL_T) pullLoad(sc);
    else spring(sc, PULL.px);
  }

  function pullLoad(sc) {
    const key = PULL.key;
    const s = sessionOf(key);
    PULL.phase = 'load';
    paintPull(sc);
    const asked = s ? loadBack(s, 'older') : Promise.resolve(null);
    asked.then((page) => {
      if (PULL.key !== key) return;
      if (!page) {
        spring(scroller(), PULL.px);
        return;
      }
      // The rebuild kept the first visible turn where it was, the pull
      // counted in; what is left of the gap springs back.
      const gap = PULL.rest || 0;
      PULL.rest = 0;
      PULL.phase = 'spring';
      spring(scroller(), gap);
    });
  }

  function spring(sc, from) {
    if (!sc || motionLow() || !(from > 0) || typeof requestAnimationFrame !== 'function') {
      endPull();
      paintPull(sc);
      return;
    }
    PULL.phase = 'spring';
    const t0 = performance.now();
    const stepIt = () => {
      const k = Math.min(1, (performance.now() - t0) / SPRING_MS);
      PULL.px = from * (1 - (1 - Math.pow(1 - k, 3)));
      if (k >= 1 || PULL.phase !== 'spring') {
        if (PULL.phase === 'spring') endPull();
        paintPull(sc);
        return;
      }
      paintPull(sc);
      PW.anim = requestAnimationFrame(stepIt);
    };
    PW.anim = requestAnimationFrame(stepIt);
  }

  // --- the user's own messages ---

  function ownTargets(sc) {
    return turnNodes(sc).filter((node) => node.classList.contains('you'));
  }

  function jumpTo(sc, node) {
    const top = sc.getBoundingClientRect().top;
    sc.scrollTop = Math.round(sc.scrollTop + node.getBoundingClientRect().top - top - 10);
    lastTop.set(sc, sc.scrollTop);
    CHAT.you = { id: node.dataset.tk, top: sc.scrollTop };
    holdAt(sc);
    const d = draw();
    if (d) {
      d.markJumped(sc, node.dataset.tk);
      d.arrows(sc);
    }
  }

  function jumpTarget(sc, dir) {
    const list = ownTargets(sc);
    if (!list.length) return null;
    const top = sc.getBoundingClientRect().top;
    const current = CHAT.you && Math.abs(sc.scrollTop - CHAT.you.top) <= 1 ? list.findIndex((n) => n.dataset.tk === CHAT.you.id) : -1;
    if (dir < 0) {
      if (current > 0) return list[current - 1];
      if (current === 0) return null;
      if (atBottom(sc)) return list[list.length - 1];
      const above = list.filter((n) => n.getBoundingClientRect().top < top + 6);
      return above.length ? above[above.length - 1] : null;
    }
    if (current >= 0) return list[current + 1] || null;
    if (atBottom(sc)) return null;
    return list.find((n) => n.getBoundingClientRect().top > top + 16) || null;
  }

  async function jumpYou(dir) {
    const sc = scroller();
    if (!sc) return;
    const key = sc.dataset.k;
    const c = conv(key);
    if (!c || anyRead(c) || CHAT.jump) return;
    const target = jumpTarget(sc, dir);
    if (target) {
      jumpTo(sc, target);
      return;
    }
    const s = sessionOf(key);
    const way = dir < 0 ? 'older' : 'newer';
    CHAT.jump = { dir };
    const tried = new Set();
    try {
      for (let i = 0; i < JUMP_READS; i++) {
        const now = conv(key);
        const cursor = now && now.data && (dir < 0 ? now.data.older_cursor : now.data.newer_cursor);
        if (!cursor) break;
        const mark = JSON.stringify(cursor);
        if (tried.has(mark)) break;
        tried.add(mark);
        CHAT.jump = null;
        const page = await loadBack(s, way);
        CHAT.jump = { dir };
        if (!page || conv(key) !== CONV.get(key) || selKey() !== key) break;
        const mine = (page.items || []).filter((item) => isTurn(item) && item.who === 'you').map(turnKey);
        if (mine.length) {
          const at = scroller();
          const node = at && findTurn(at, dir < 0 ? mine[mine.length - 1] : mine[0]);
          if (node) {
            CHAT.jump = null;
            jumpTo(at, node);
            return;
          }
        }
      }
    } finally {
      CHAT.jump = null;
    }
    if (dir > 0) toNewest();
  }

  // The arrows' states for a reader.
  function arrowStates(sc) {
    const key = sc && sc.dataset.k;
    const c = conv(key);
    const busy = anyRead(c) || !!CHAT.jump;
    const data = c && c.data;
    const prevT = sc ? jumpTarget(sc, -1) : null;
    const nextT = sc ? jumpTarget(sc, 1) : null;
    const away = sc ? !atBottom(sc) : false;
    return {
      prevOff: busy || (!prevT && !(data && data.older_cursor)),
      nextOff: busy || (!nextT && !(data && data.newer_cursor) && !away),
      latest: !nextT && !(data && data.newer_cursor),
    };
  }

  // Alt+Up and Alt+Down (the Option keys elsewhere) over the open reader.
  function keys(e) {
    if (e.defaultPrevented || !e.altKey || e.ctrlKey || e.metaKey || st.closed) return;
    if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
    const t = e.target;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
    const hidden = VornaHooks.get('VornaHidden');
    if (hidden && hidden.hideDialogOpen()) return;
    if (!st.det || !st.det.querySelector('.dyou')) return;
    e.preventDefault();
    jumpYou(e.key === 'ArrowUp' ? -1 : 1);
  }

  if (typeof window !== 'undefined' && window.addEventListener) window.addEventListener('keydown', keys);

  VornaHooks.register('selectConv', selectConv);
  VornaHooks.register('followConv', followConv);
  VornaHooks.register('releaseConv', releaseConv);

  return Object.freeze({
    CONV_PAGE_LIMIT, CONV_PAGE_MAX, TRIM_IDLE, FILL_MAX, PULL_T, PULL_MAX, PULL_K, PULL_TICK, PULL_IDLE,
    turnKey, idPos, convMerge, followMerge, placePage, trimChoice, ownTurns, runOfPage, fnv32, standinConv, inventedConv,
    conv, selectConv, releaseConv, refreshConv, followConv, loadConv, loadBack, readTurns, convArrived,
    edgeLoad, edgeFollow, readerFill, fillSoon, trimSoon, trimFar, pullWheel, jumpYou, toNewest,
    readPlace, restorePlace, holdAt, showFresh, onScroll, resized, arrowStates, liveReader,
    chat: () => CHAT, pull: () => PULL, edge: () => EDGE, pullOn, isTurn, hasTurn,
    toggleCollapsed() { CHAT.collapsed = !CHAT.collapsed; },
    setClock(fn) { clock = typeof fn === 'function' ? fn : () => Date.now(); },
  });
})());
