// The list view's pivot, lens and typed words in the host.
// Looked up in the table when called, since later parts give them: B,
// bandStop, paintBand (60-band.js); hidePeek, act (70-peek.js); selGone,
// shownKeys (90-rows.js).
// uses: VornaBase
(function (table) {
  'use strict';
  const {
    // 00-model.js
    finite, hasOwn, num, plural, ledger,
    // 10-drawing.js
    TAIL, BARH, layout, colourOf,
    // 20-lens.js
    QTOP, lens, queryMatches, nameFirst, filterPlan, focusItems, pivotTotal, countOf,
    // 30-patching.js
    still,
    // 40-host.js
    H, S, flag, put, page, hook, global, mainState, bandH, viewH, drawList, grow, paintStick,
    hideTag,
  } = table;

  // --- the pivot, the lens and typed words in the host ---
  //
  // Holding a project draws the pivot (its every session by day) under the
  // bar, and letting it go puts the list back where it was. Typed words
  // show the matching rows from the top by moving the kept elements; once
  // they settle the catalog names the projects whose older titles hold
  // them. An answer for words that have since changed is dropped.

  const Q = {
    pivotScroll: 0, q: '', qm: null, qCat: null, lead: [], qScroll: 0, seq: 0, plan: null, lensed: false,
    openSig: null,
  };

  function lensReset() {
    Object.assign(Q, { pivotScroll: 0, q: '', qm: null, qCat: null, lead: [], qScroll: 0, plan: null, lensed: false, openSig: null });
    Q.seq++;
    if (H.panel) for (const cls of ['hot', 'flt', 'q', 'piv']) flag(H.panel, cls, false);
  }

  function lensRelease() {
    Q.qm = null;
    Q.lead = [];
    Q.plan = null;
    Q.seq++;
  }

  function isClosed() {
    const st0 = mainState();
    return !!(st0 && st0.closed);
  }

  function dataModel() {
    const st0 = mainState();
    return (st0 && st0.ds) || global(() => (typeof DS !== 'undefined' ? DS : null)) || null;
  }

  // The main page's project of that name, unless it is hidden from view.
  function projectNamed(name) {
    const ds = dataModel();
    if (!ds || name == null) return null;
    let p = ds.PBY && hasOwn(ds.PBY, name) ? ds.PBY[name] : null;
    if (!p && Array.isArray(ds.PROJ)) p = ds.PROJ.find((one) => one && one.name === name) || null;
    if (!p) return null;
    const st0 = mainState();
    if (p.projectHidden && !(st0 && st0.includeHidden)) return null;
    return p;
  }

  // The held project's pivot model with the typed words, or none when the
  // project is gone.
  function buildLedger() {
    const p = projectNamed(S.held);
    if (!p || !S.M) return null;
    const o = { now: S.M.now, off: S.M.off, q: Q.q };
    if (S.filter) o.only = S.filter;
    const lm = ledger(p, o);
    for (const g of lm.groups) for (const entry of g.lines) S.byKey.add(entry.s.key, entry.s);
    return lm;
  }

  function scrollTo(y) {
    S.scroll = Math.max(0, finite(y) ? y : 0);
    if (!H.scroller) return;
    if (H.scroller.scrollTop !== S.scroll) H.scroller.scrollTop = S.scroll;
    S.scroll = H.scroller.scrollTop;
  }

  // The project hovered in the week band, and the one held.
  function lensState() {
    return { hot: table.B.hot ? table.B.hot.p : null, held: S.held };
  }

  // A click on a project's name or dense capsule: hold it, or let it go.
  function holdName(name) {
    if (name == null) return false;
    const next = lens(lensState(), { type: 'name', name });
    return next.held == null ? leavePivot() : pivotTo(next.held);
  }

  function pivotTo(name) {
    if (!S.M || name == null || isClosed()) return false;
    const was = S.held;
    S.held = name;
    const lm = buildLedger();
    if (!lm) {
      S.held = was;
      S.LM = was != null ? buildLedger() : null;
      return false;
    }
    if (was == null) Q.pivotScroll = S.scroll;
    table.bandStop();
    table.B.hot = null;
    table.B.pick = null;
    table.B.press = false;
    S.LM = lm;
    hideTag();
    still(() => {
      drawList(0);
      scrollTo(0);
    }, H);
    paintMarks();
    wantTitles();
    narrowed();
    return true;
  }

  // The pivot or the typed words changed what the list shows: the peek goes,
  // and a reader whose session left the list closes.
  function narrowed() {
    table.hidePeek();
    table.selGone();
  }

  function leavePivot() {
    if (S.held == null) return false;
    S.held = lens(lensState(), 'clear').held;
    S.LM = null;
    const y = Q.pivotScroll;
    Q.pivotScroll = 0;
    if (!S.M || !H.scroller) return true;
    if (Q.qm) growFor(Q.qm);
    still(() => {
      drawList(y);
      scrollTo(y);
    }, H);
    paintMarks();
    narrowed();
    return true;
  }

  // In the pivot with words typed: the catalog rows of its sessions that
  // have no title yet (the main page bounds and caches them).
  function wantTitles() {
    if (!S.LM || !Q.q) return;
    const p = projectNamed(S.held);
    const fn = page('wantFull');
    if (!p || typeof fn !== 'function') return;
    const keys = [];
    for (const s of p.ss || []) {
      if (!s || s.title || typeof s.key !== 'string') continue;
      keys.push(s.key);
      if (keys.length >= 1024) break;
    }
    if (keys.length) fn(keys);
  }

  function matchNow() {
    Q.qm = S.M ? queryMatches(S.M, Q.q, Q.qCat) : null;
    Q.lead = Q.qm ? nameFirst(Q.qm, Q.q, S.M) : [];
  }

  // Takes the words: null when they did not change, else whether they
  // began or ended. Beginning remembers the list's scroll and shows the
  // matches from the top; ending goes back to it.
  function setQuery(words) {
    const w = String(words == null ? '' : words).trim();
    if (w === Q.q) return null;
    const began = !Q.q && !!w;
    const ended = !!Q.q && !w;
    if (S.held != null) {
      if (began) {
        Q.qScroll = Q.pivotScroll;
        Q.pivotScroll = 0;
      }
      if (ended) Q.pivotScroll = Q.qScroll;
    } else {
      if (began) {
        Q.qScroll = S.scroll;
        S.scroll = 0;
      }
      if (ended) S.scroll = Q.qScroll;
    }
    Q.q = w;
    Q.qCat = null;
    Q.seq++;
    matchNow();
    return { began, ended };
  }

  function count() {
    if (!S.M) return { shown: 0, of: 0 };
    return countOf(S.M, S.LM, S.LM ? null : Q.qm);
  }

  // Called by the filter field a breath after the last key.
  function query(words) {
    if (!S.M || !S.D || !H.panel || isClosed()) return count();
    const change = setQuery(words);
    if (!change) return count();
    if (S.LM) {
      S.LM = buildLedger() || S.LM;
      drawList(S.scroll);
      paintMarks();
      wantTitles();
      narrowed();
      return count();
    }
    paintLens();
    if (change.began || change.ended) scrollTo(S.scroll);
    narrowed();
    return count();
  }

  function bridged() {
    return !!global(() => (typeof VornaBase === 'object' ? VornaBase.HAS_BRIDGE : false));
  }

  // Called once the words settle: the catalog's projects whose titles or
  // names hold them join the matches. Only its first page is read.
  function catalog(words) {
    const w = String(words == null ? '' : words).trim();
    const ask = global(() => (typeof invoke === 'function' ? invoke : null));
    if (!w || S.held != null || !bridged() || !ask) return Promise.resolve(count());
    const seq = Q.seq;
    const gen = S.gen;
    const st0 = mainState();
    const args = {
      query: w, cursor: null, roots: [], projectRoot: null, openOnly: false,
      visibility: st0 && st0.includeHidden ? 'all' : 'active',
    };
    let asked;
    try {
      asked = Promise.resolve(ask('history_page', args));
    } catch (_) {
      return Promise.resolve(count());
    }
    return asked.then((answer) => {
      if (seq !== Q.seq || gen !== S.gen || w !== Q.q || !S.M || isClosed()) return count();
      const projects = answer && Array.isArray(answer.projects) ? answer.projects : [];
      const names = new Set();
      for (const p of projects) if (p && typeof p.name === 'string' && p.name) names.add(p.name);
      Q.qCat = Array.from(names);
      matchNow();
      paintLens();
      return count();
    }, () => count());
  }

  // Lays the list out down to a day of the matched rows; whether it grew.
  function growFor(keys) {
    let oldest = -1;
    for (const key of keys) {
      const day = S.dayOf.get(key);
      if (finite(day) && day > oldest) oldest = day;
    }
    const before = S.horizon;
    if (oldest >= 0) grow(oldest);
    return S.horizon !== before;
  }

  function qTop() {
    return S.M && S.M.bar ? 0 : QTOP;
  }

  // Before a draw of the list: the lens's plan, and the matched rows to
  // draw wherever they lie (those whose new place is near the view).
  function lensKeep(o, scroll) {
    Q.plan = null;
    if (S.LM || !Q.qm || !S.M) return;
    const lay = layout(S.M, { horizon: o.horizon, open: o.open });
    const plan = filterPlan(lay, Q.qm, qTop(), Q.lead);
    Q.plan = plan;
    const h = viewH();
    const keep = [];
    for (const key of plan.order) {
      const r = lay.rowY[key];
      const y = r.y + plan.rows[key];
      if (y + r.h > scroll - h && y < scroll + 3 * h) keep.push(key);
    }
    o.keep = keep;
  }

  // After it: the items to patch in.
  function lensItems(D) {
    Q.lensed = !!Q.plan;
    return Q.plan ? focusItems(D, Q.qm, Q.plan) : D.items;
  }

  function lensHeight(D) {
    return Q.plan ? Math.max(D.total, Q.plan.top + Q.plan.height + TAIL) : D.total;
  }

  // The room the bar or the typed words keep over the list's top.
  function lensRoom() {
    const bar = S.D && S.D.bar ? BARH : 0;
    return bar || (Q.qm && !S.LM ? QTOP : 0);
  }

  function lensClasses() {
    const typed = !S.LM && Q.qm != null;
    for (const cls of ['hot', 'flt', 'q']) flag(H.panel, cls, typed);
    flag(H.panel, 'piv', !!S.LM);
  }

  // Places the lens's rows: a redraw under words, or back to plain items.
  function paintLens() {
    if (isClosed() || !H.panel || !S.M) return;
    lensClasses();
    if (!S.LM && Q.qm) {
      growFor(Q.qm);
      drawList(S.scroll);
    } else if (Q.lensed) {
      drawList(S.scroll);
    }
    paintMarks();
  }

  // The lens's marks: the panel's classes, the bar, the note, the field's
  // place and the sticky day.
  function paintMarks() {
    if (!H.panel) return;
    lensClasses();
    paintBar();
    table.paintBand();
    const field = typeof document !== 'undefined' ? document.querySelector('.fbar') : null;
    if (field && H.stage) put(field, '--svt', num(H.stage.offsetTop + bandH()) + 'px');
    paintStick();
  }

  function paintBar() {
    if (!H.panel) return;
    const bar = H.panel.querySelector('.lbar');
    if (!bar) return;
    const lm = S.LM;
    const on = !!lm || !!S.filter;
    put(bar, 'hidden', false);
    put(bar, 'class', 'lbar' + (on ? ' on' : '') + (on && Q.q ? ' r' : '') + (lm ? '' : ' np'));
    put(bar, 'top', bandH() + 'px');
    if (bar.getAttribute('aria-hidden') !== String(!on)) bar.setAttribute('aria-hidden', String(!on));
    if (lm) paintChip(bar.querySelector('.pj'), lm);
    put(bar.querySelector('.ltot'), 'text', lm ? pivotTotal(lm) : S.filter ? plural(table.shownKeys().length, 'session') : '');
    paintOpen(bar.querySelector('.lopn'), lm ? lm.name : null);
    const note = H.panel.querySelector('.fnote');
    if (!note) return;
    const words = !lm && Q.qm && !Q.qm.length ? 'Nothing in the list matches \u201c' + Q.q + '\u201d' : '';
    put(note, 'text', words);
    put(note, 'hidden', !words);
    put(note, 'top', bandH() + 34 + 'px');
  }

  // The held project's chip: its state, icon and name.
  function paintChip(chip, lm) {
    if (!chip) return;
    const rows = S.M && S.M.rowsNamed(lm.name);
    put(chip.querySelector('.mk'), 'class', 'mk ' + (rows && rows.length ? rows[0].state : 'done'));
    const name = chip.querySelector('.lnm');
    put(name, 'text', lm.name);
    const title = lm.name + ': Open in, Show in the file manager, Hide\u2026';
    if (name.title !== title) name.title = title;
    const mine = hook('MINE');
    const key = lm.root || (mine && mine.root ? mine.root[lm.name] : null) || lm.name;
    const markFn = hook('mineMark');
    const inkFn = hook('mineInkOf');
    const mark = typeof markFn === 'function' ? markFn(key, 'chip') : null;
    const pid = chip.querySelector('.pid');
    put(pid, 'hidden', !mark);
    if (mark) {
      put(pid, 'class', 'pid' + (mark.c ? ' ' + mark.c : ''));
      if ((pid.getAttribute('style') || '') !== (mark.s || '')) pid.setAttribute('style', mark.s || '');
    }
    put(name, 'color', (typeof inkFn === 'function' && colourOf(inkFn(key))) || '');
  }

  // What the reader's header used to say: "· 2 open · 1 asking".
  function paintOpen(el, name) {
    if (!el) return;
    const p = name != null ? projectNamed(name) : null;
    const kept = (list) => (Array.isArray(list) ? list : []).filter((s) => !S.filter || S.filter(s)).length;
    const open = p ? kept(p.open) : 0;
    const asks = p ? kept(p.asks) : 0;
    const sig = open + '/' + asks;
    if (Q.openSig === sig) return;
    Q.openSig = sig;
    el.textContent = '';
    const doc = el.ownerDocument;
    if (open) el.appendChild(doc.createTextNode(' \u00b7 ' + open + ' open'));
    if (asks) {
      const ask = doc.createElement('span');
      ask.className = 'ask';
      ask.textContent = ' \u00b7 ' + asks + ' asking';
      el.appendChild(ask);
    }
  }

  // A render: the field's words, the held project rebuilt (gone: back to
  // where the list was), the matches again.
  function lensRender(st0) {
    if (!setQuery(st0 && typeof st0.filter === 'string' ? st0.filter : '')) matchNow();
    if (S.held != null) {
      S.LM = buildLedger();
      if (!S.LM) {
        S.held = null;
        S.scroll = Q.pivotScroll;
        Q.pivotScroll = 0;
      }
    }
    if (Q.qm && !S.LM) growFor(Q.qm);
  }

  function rowName(key) {
    const row = key != null && S.M ? S.M.byKey[key] : null;
    return row ? row.name : null;
  }

  // A click on the bar: its × lets the project go, its name opens the
  // project's menu; the filters' own controls answer for themselves.
  function lensClick(target) {
    const bar = target && target.closest ? target.closest('.lbar') : null;
    if (!bar) return false;
    if (target.closest('.fx0,.fclr')) return false;
    if (target.closest('.pj > a')) leavePivot();
    else if (target.closest('.lnm') && S.held != null) table.act('chip', null, S.held, bar.querySelector('.pj'));
    return true;
  }

  function lensKey(e) {
    if (e.key !== 'Enter' && e.key !== ' ') return false;
    const target = e.composedPath()[0];
    if (!target || !target.classList || !target.classList.contains('lnm') || S.held == null) return false;
    e.preventDefault();
    table.act('chip', null, S.held, target.closest('.pj'));
    return true;
  }

  const lensRows = Object.freeze({
    pivot: (name) => pivotTo(name),
    leave: () => leavePivot(),
    state: () => ({
      held: S.held, open: Array.from(S.open), total: S.LM ? Object.assign({}, S.LM.total) : null, scroll: S.scroll,
    }),
  });

  Object.assign(table, {
    Q, lensReset, lensRelease, isClosed, dataModel, lensState, holdName, pivotTo, leavePivot, count,
    query, catalog, lensKeep, lensItems, lensHeight, lensRoom, paintMarks, paintBar, lensRender,
    rowName, lensClick, lensKey, lensRows,
  });
})(VornaStrata);
