// The memory soak: with the boot payload's soak options the page drives its
// own cycle (a scan, a replay of the last scan, a redraw, the pop-down's
// open and close) many times, fast, and after every batch reports what it
// holds: counts and sizes, never data, each as a timing line, so that the
// web view's footprint can be read from outside against them. Without the
// options it does nothing at all: no wrapped listener, no line sent.

const VornaSoak = (function () {
  const LABEL_MAX = 80;
  const MODES = ['scan', 'replay', 'refresh', 'none'];
  const SCAN_TRIES = 7;
  const SCAN_WAIT_MS = 20000;
  const DRAW_LOOK_MS = 25;
  const DRAW_LOOKS = 200;
  const GC_WAIT_MS = 3000;
  const MINUTE_MS = 60000;
  // Options this build reads but does not act on: each is said once.
  const NOT_BUILT = ['tally', 'score', 'reader', 'readerbig', 'hover', 'keepstage'];
  // What each hide name keeps out of layout; one style rule hides them all.
  // The lines said in this page, newest last, for whoever reads the page
  // itself; the timing lines are the record.
  const SAID = [];
  const SAID_MAX = 200;
  const HIDE = {
    nm: '.stage .nm', svg: '.lanes-svg', marks: '.stage .mark', rows: '.stage .row', axis: '.time-axis-layer',
    all: '.stage > *', kids: '.stage .row > *', hit: '.row-hit', cohort: '.stage .cohort', mine: '.stage [class*="mine-"]',
  };

  // --- the options ---

  // Items split at commas, each at its first "=" into a trimmed key and
  // value; a later key wins. A number that is not positive takes the default.
  function parseOptions(text) {
    const raw = {};
    for (const item of String(text || '').split(',')) {
      const at = item.indexOf('=');
      const key = (at < 0 ? item : item.slice(0, at)).trim();
      if (key) raw[key] = at < 0 ? '' : item.slice(at + 1).trim();
    }
    const positive = (key, fallback) => {
      const value = Number(raw[key]);
      return raw[key] !== undefined && raw[key] !== '' && Number.isFinite(value) && value > 0 ? value : fallback;
    };
    const on = (key) => raw[key] === '1';
    const list = (key) => (raw[key] ? raw[key].split('+').map((s) => s.trim()).filter(Boolean) : []);
    return {
      raw,
      mode: MODES.includes(raw.mode) ? raw.mode : 'scan',
      n: Math.floor(positive('n', 300)),
      every: Math.floor(positive('every', 10)),
      gap: positive('gap', 0),
      hold: positive('hold', 0),
      step: positive('step', 10),
      pverify: Math.floor(positive('pverify', 0)),
      rest: positive('rest', 0),
      toggle: on('toggle'), verify: on('verify'), gc: on('gc'), fps: on('fps'), close: on('close'), noanim: on('noanim'), unit: on('unit'),
      view: raw.view || null,
      path: raw.path || null,
      hide: list('hide'),
      skip: list('skip'),
      notBuilt: NOT_BUILT.filter((key) => raw[key] !== undefined && raw[key] !== ''),
    };
  }

  // Every line goes out as "soak <text>", 80 characters at most.
  function label(text) {
    return ('soak ' + text).slice(0, LABEL_MAX);
  }

  // --- the counts ---

  function countLine1(c) {
    return `dom=${c.dom} svg=${c.svg} lis=${c.lis} to=${c.to} iv=${c.iv}`;
  }

  function countLine2(c) {
    return `win=${c.win} cb=${c.cbNamed}/${c.cbPending} errs=${c.errs} json=${c.json} fetch=${c.fetch}`;
  }

  function countLine3(c) {
    return `full=${c.full}/${c.fullKB}KB idx=${c.idx} conv=${c.conv} hist=${c.hist} sv=${c.sv} band=${c.band}`;
  }

  // The first of n whole-cycle reports falls on every, and the last cycle
  // reports whatever its batch.
  function reportsAt(c, every, n) {
    return c === n || c % every === 0;
  }

  // --- comparing with a draw from nothing ---

  function nodeName(node) {
    if (node.nodeType !== 1) return node.nodeName.toLowerCase();
    const first = node.classList && node.classList.length ? '.' + node.classList[0] : '';
    return node.nodeName.toLowerCase() + first;
  }

  // The first difference of two trees, as the path of node names to it and
  // what differs there; null when they are equal.
  function treeDifference(a, b, path = []) {
    const here = () => [...path, nodeName(a)].join(' ');
    if (a.nodeName !== b.nodeName || a.nodeType !== b.nodeType) return `${path.join(' ')} > ${nodeName(a)}/${nodeName(b)}`.trim();
    if (a.nodeType !== 1) return a.nodeValue === b.nodeValue ? null : `${path.join(' ')} > ${nodeName(a)} text`.trim();
    const names = new Set([...a.getAttributeNames(), ...b.getAttributeNames()]);
    for (const name of [...names].sort()) {
      if (a.getAttribute(name) !== b.getAttribute(name)) return `${path.join(' ')} > ${nodeName(a)}@${name}`.trim();
    }
    if (a.childNodes.length !== b.childNodes.length) return `${here()} n=${a.childNodes.length}/${b.childNodes.length}`;
    const inner = [...path, nodeName(a)];
    for (let i = 0; i < a.childNodes.length; i++) {
      const difference = treeDifference(a.childNodes[i], b.childNodes[i], inner);
      if (difference) return difference;
    }
    return null;
  }

  // --- the full-redraw paths ---

  const RESIZE_STEPS = 10;
  const RESIZE_W = 14;
  const RESIZE_H = 9;
  const PAN_STEPS = 4;
  const PAN_ON = 0.9;
  const HISTORY_WAIT_MS = 5000;
  const IPC_PAGES = 4;

  // The sizes a resize cycle lays out: ten out from w × h and back in, the
  // last one being the size it started at.
  function resizeSizes(w, h, wide, tall) {
    const at = (i) => ({ w: w + (wide ? RESIZE_W * i : 0), h: h + (tall ? RESIZE_H * i : 0) });
    const sizes = [];
    for (let i = 1; i <= RESIZE_STEPS; i++) sizes.push(at(i));
    for (let i = RESIZE_STEPS - 1; i >= 0; i--) sizes.push(at(i));
    return sizes;
  }

  // Each path runs one cycle through the page's own operations (ops) and
  // answers what it counts: "ok", "miss", { ok, miss } or nothing.
  // ops: open, frame, wait, presets, pickScale, view, setView, toNow,
  // oldest, historyBusy, historyShown, call, geo, layAt, clock, setClock,
  // redraw.
  function makePaths(ops) {
    const resize = (wide, tall) => async () => {
      await ops.open();
      const g = ops.geo();
      if (!g) return 'miss';
      for (const size of resizeSizes(g.w, g.h, wide, tall)) ops.layAt(size.w, size.h);
      return null;
    };
    return {
      scale: async (c) => {
        await ops.open();
        const presets = ops.presets();
        if (!presets.length) return 'miss';
        ops.pickScale(presets[c % presets.length]);
        await ops.frame();
        ops.pickScale('fit');
        return null;
      },
      pan: async () => {
        await ops.open();
        let miss = 0;
        let shown = false;
        for (let i = 0; i < PAN_STEPS; i++) {
          const { S, O } = ops.view();
          ops.setView(S, i === 0 ? Math.max(0, ops.oldest() - S) : O + S * PAN_ON);
          let waited = 0;
          while (ops.historyBusy() && waited < HISTORY_WAIT_MS) {
            await ops.wait(DRAW_LOOK_MS);
            waited += DRAW_LOOK_MS;
          }
          if (ops.historyBusy()) miss++;
          if (ops.historyShown()) shown = true;
        }
        ops.toNow();
        return { ok: shown ? 1 : 0, miss };
      },
      ipc: async () => {
        let cursor = null;
        let kb = 0;
        for (let i = 0; i < IPC_PAGES; i++) {
          const page = await ops.call('history_page', {
            query: null, cursor, roots: [], projectRoot: null, openOnly: false, visibility: 'all',
          }).catch(() => null);
          if (!page) return { ok: kb, miss: 1 };
          kb += Math.round(JSON.stringify(page).length / 1024);
          cursor = page.next_cursor == null ? null : page.next_cursor;
          if (cursor === null) break;
        }
        return { ok: kb, miss: 0 };
      },
      resize: resize(true, true),
      resizew: resize(true, false),
      resizeh: resize(false, true),
      time: async (c, options) => {
        await ops.open();
        ops.setClock(ops.clock() + options.step * MINUTE_MS);
        ops.redraw();
        return null;
      },
    };
  }

  // --- the instrumentation ---

  // Counts listeners added less removed, timeouts until they fire or are
  // cleared, and intervals until they are cleared. The soak's own waits use
  // the timer functions from before, so they count in none of it.
  function instrument(win) {
    const counts = { listeners: 0, timeouts: new Set(), intervals: new Set() };
    const plain = {
      setTimeout: win.setTimeout.bind(win), clearTimeout: win.clearTimeout.bind(win),
      setInterval: win.setInterval.bind(win), clearInterval: win.clearInterval.bind(win),
    };
    const proto = win.EventTarget && win.EventTarget.prototype;
    if (proto) {
      const add = proto.addEventListener;
      const remove = proto.removeEventListener;
      proto.addEventListener = function (...args) { counts.listeners++; return add.apply(this, args); };
      proto.removeEventListener = function (...args) { counts.listeners--; return remove.apply(this, args); };
    }
    win.setTimeout = function (fn, ms, ...rest) {
      const id = plain.setTimeout((...a) => {
        counts.timeouts.delete(id);
        if (typeof fn === 'function') fn(...a);
      }, ms, ...rest);
      counts.timeouts.add(id);
      return id;
    };
    win.clearTimeout = function (id) { counts.timeouts.delete(id); return plain.clearTimeout(id); };
    win.setInterval = function (...args) { const id = plain.setInterval(...args); counts.intervals.add(id); return id; };
    win.clearInterval = function (id) { counts.intervals.delete(id); return plain.clearInterval(id); };
    return { counts, plain };
  }

  // --- the run ---

  // deps: { options, win, doc, call (a command), listen, say (a line),
  // page (the page's parts: st, scanMsg, openPop, closed, refresh, place,
  // onScanEvent, counts3), now, wait, frame, plain (timers) }
  async function run(deps) {
    const { options, say, call, page, now } = deps;
    const wait = deps.wait;
    const started = now();
    let seen = 0;
    let waiting = null;
    let lastGc = null;
    let verified = 0;
    let verifyGood = 0;
    let verifyBad = 0;
    let miss = 0;
    let ok = 0;
    const pv = { checked: 0, good: 0, windowed: 0 };
    const seconds = () => Math.round((now() - started) / 1000);

    const counts = () => deps.counts();
    deps.listen('vorna://scan', (payload) => {
      seen++;
      if (waiting) waiting(payload);
    });

    // The page's own scan message has reached the event's number.
    async function drawnUpTo(seq) {
      for (let i = 0; i < DRAW_LOOKS; i++) {
        const msg = page.scanMsg();
        if (msg && typeof msg.seq === 'number' && msg.seq >= seq) return;
        await wait(DRAW_LOOK_MS);
      }
      const msg = page.scanMsg();
      say(`draw never came seq=${seq} at=${msg && typeof msg.seq === 'number' ? msg.seq : -1}`);
    }

    // One scan asked for and drawn; false when none came in time.
    async function scanOnce() {
      const event = new Promise((resolve) => { waiting = resolve; });
      const timeout = new Promise((resolve) => deps.plain.setTimeout(() => resolve(null), SCAN_WAIT_MS));
      await call('request_scan', {}).catch(() => {});
      const payload = await Promise.race([event, timeout]);
      waiting = null;
      if (!payload) return false;
      await drawnUpTo(typeof payload.seq === 'number' ? payload.seq : 0);
      return true;
    }

    async function modeStep() {
      if (options.mode === 'scan') {
        for (let tries = 0; tries < SCAN_TRIES; tries++) if (await scanOnce()) return true;
        say('scan never came');
        return false;
      }
      if (options.mode === 'replay') {
        const msg = page.scanMsg();
        if (msg) await page.onScanEvent({ ...msg, seq: (msg.seq || 0) + 1, json: null }, true);
      } else if (options.mode === 'refresh') {
        page.refresh();
      }
      return true;
    }

    async function verifyOpen(c) {
      const difference = page.drawnFromNothing();
      const top = page.scrollTop();
      const focus = page.focusInStage();
      verified++;
      if (difference === null && top === 0 && !focus) {
        verifyGood++;
        return;
      }
      if (++verifyBad <= 3) say(`verify c=${c} top=${top} focus=${focus} ${difference || ''}`.trim());
    }

    async function collect() {
      lastGc = await call('soak_gc', {}).catch(() => null);
      await wait(GC_WAIT_MS);
    }

    // Before the cycles: the first scan with its document.
    while (!page.scanMsg() || typeof page.scanMsg().json !== 'string') await wait(200);
    if (options.view && !page.closed()) page.place();
    for (const key of options.notBuilt) say(`${key} ? not in this build`);
    const path = options.path && page.paths[options.path] ? page.paths[options.path] : null;
    if (options.path && !path) say(`path ? ${options.path} not in this build`);
    if (options.noanim) say(page.stopAnimations() ? 'noanim' : 'noanim ? no base');
    if (options.unit) say('unit ' + page.unitChecks());
    await wait(1000);
    say(`start mode=${options.mode} n=${options.n} ${countLine1(counts())}`);
    say(`start ${countLine2(counts())} fps=${options.fps ? await deps.fps() : 0} base=${page.baseOn() ? 'on' : 'off'}`);

    let batchFrom = now();
    for (let c = 1; c <= options.n; c++) {
      if (options.toggle) {
        await page.open();
        if (options.verify) await verifyOpen(c);
      }
      if (!(await modeStep())) return;
      if (path) {
        const outcome = await path(c, options);
        if (outcome === 'ok') ok++;
        else if (outcome === 'miss') miss++;
        else if (outcome && typeof outcome === 'object') {
          ok += outcome.ok || 0;
          miss += outcome.miss || 0;
        }
      }
      if (path && options.pverify && c % options.pverify === 0) {
        pv.checked++;
        // Odd checks at the top, even ones scrolled to the middle.
        const check = page.pathCheck(pv.checked % 2 === 0);
        if (check.windowed) pv.windowed++;
        if (check.difference === null) pv.good++;
      }
      await deps.frame();
      await deps.frame();
      if (options.toggle) {
        if (options.hold) await wait(options.hold);
        if (options.verify) page.leaveBehind();
        await page.close();
      }
      if (options.gap) await wait(options.gap);
      if (reportsAt(c, options.every, options.n)) {
        if (options.gc) await collect();
        const ms = Math.round((now() - batchFrom) / options.every);
        say(`c=${c} t=${seconds()} ms=${ms} ${countLine1(counts())}`);
        say(`c=${c} ${countLine2(counts())} miss=${miss} ok=${ok} gc=${lastGc}`);
        say(`c=${c} ${countLine3(counts())}`);
        const errs = deps.errs();
        if (errs.length) say('lasterr ' + String(errs[errs.length - 1]).slice(0, 60));
        if (options.fps) say(`c=${c} fps=${await deps.fps()}`);
        batchFrom = now();
      }
    }

    if (options.close) {
      await page.close();
      say('closed for the rest');
    }
    for (let r = 1; r * 60 <= options.rest; r++) {
      await wait(MINUTE_MS);
      await call('request_scan', {}).catch(() => {});
      if (options.gc) {
        await wait(GC_WAIT_MS);
        lastGc = await call('soak_gc', {}).catch(() => null);
        await wait(GC_WAIT_MS);
      }
      say(`rest m=${r} ${countLine1(counts())}`);
      say(`rest m=${r} ${countLine3(counts())}`);
    }
    if (verified) say(`verify ${verifyGood} of ${verified} opens drew the same as from nothing`);
    if (pv.checked) say(`pverify ${pv.good} of ${pv.checked} drew the same as from nothing (${pv.windowed} windowed)`);
    say(`done seen=${seen} t=${seconds()}`);
  }

  // --- the page around it ---

  // The page's parts the soak drives, each read when it is used so that a
  // missing one only counts as missing.
  function livePage(win, doc, wait) {
    const state = () => (typeof st === 'object' && st ? st : null);
    const stage = () => (state() && state().stage) || doc.querySelector('.stage');
    const open = async () => { if (typeof openPop === 'function' && state() && state().closed) await openPop(); };
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
    const nav = () => (typeof VornaNavigation === 'object' ? VornaNavigation : null);
    const history = () => (typeof HISTORY === 'object' && HISTORY ? HISTORY : null);
    const built = makePaths({
      open, frame, wait,
      presets: () => (typeof VornaBase === 'object' && Array.isArray(VornaBase.SCALES) ? VornaBase.SCALES.map(([hours]) => hours) : []),
      pickScale: (v) => { if (nav()) nav().pickScale(v); },
      view: () => ({ S: (state() && state().S) || (typeof VornaModel === 'object' ? VornaModel.fitS() : 24), O: (state() && state().O) || 0 }),
      setView: (S, O) => { if (nav()) nav().setView(S, O); },
      toNow: () => { if (nav()) nav().toNow(); },
      // The age in hours of the oldest session the page knows.
      oldest: () => {
        let most = 0;
        const projects = typeof DS === 'object' && DS && Array.isArray(DS.PROJ) ? DS.PROJ : [];
        for (const p of projects) for (const s of p.ss || []) if (Number.isFinite(s.a) && s.a > most) most = s.a;
        return most;
      },
      historyBusy: () => !!(history() && history().busy),
      historyShown: () => !!(history() && history().page),
      call: (name, args) => invoke(name, args),
      geo: () => (state() && state().geo ? { w: state().geo.w, h: state().geo.h } : null),
      layAt: (w, h) => { if (state() && state().geo && typeof place === 'function') place(Object.assign({}, state().geo, { w, h })); },
      clock: () => VornaBase.now(),
      setClock: (t) => VornaBase.setNow(t),
      redraw: () => { if (typeof refresh === 'function') refresh(true); },
    });
    return {
      // The full-redraw paths, each run with the pop-down open: "ok" or
      // "miss" as the cycle went.
      paths: {
        ...built,
        score: async () => {
          await open();
          const opened = typeof VornaHooks === 'object' && VornaHooks.has('scoreOpen') && VornaHooks.call('scoreOpen');
          if (!opened) return 'miss';
          await frame();
          if (state() && typeof state().scoreShut === 'function') state().scoreShut(false);
          return 'ok';
        },
      },
      scanMsg: () => (typeof scanMsg !== 'undefined' ? scanMsg : null),
      closed: () => !state() || !!state().closed,
      baseOn: () => typeof VornaRows === 'object' && typeof VornaRows.listViewOn === 'function' && !!VornaRows.listViewOn(),
      open,
      close: async () => {
        await invoke('win_hide', {}).catch(() => {});
        if (typeof closed === 'function') closed();
      },
      refresh: () => { if (typeof refresh === 'function') refresh(true); },
      place: () => { if (typeof place === 'function') place(); },
      onScanEvent: (msg, refetch) => (typeof onScanEvent === 'function' ? onScanEvent(msg, refetch) : null),
      // Three keyed lines morphed through a reorder: the first keeps its node
      // and its text. The focus checks of a line's hide menu and of the
      // scoreboard are not in this build.
      unitChecks: () => {
        const morph = (() => {
          if (typeof VornaMorph !== 'object') return 'FAIL';
          const box = doc.createElement('div');
          const lines = (keys) => VornaMorph.parseNodes(keys.map((k) => `<div class="ln" data-k="${k}">${k.toUpperCase()}</div>`).join(''));
          VornaMorph.morphNodes(box, [], lines(['a', 'b', 'c']), null);
          const first = box.firstChild;
          VornaMorph.morphNodes(box, Array.from(box.childNodes), lines(['c', 'b', 'a']), null);
          const order = Array.from(box.childNodes).map((n) => n.getAttribute('data-k')).join('');
          return order === 'cba' && box.lastChild === first && first.textContent === 'A' ? 'ok' : 'FAIL';
        })();
        return `morph=${morph} hide=not built score=not built`;
      },
      // The base view's CSS animations stopped for the run.
      stopAnimations: () => {
        if (!stage()) return false;
        const rule = doc.createElement('style');
        rule.textContent = '.stage *, .stage *::before, .stage *::after { animation: none !important; }';
        doc.head.appendChild(rule);
        return true;
      },
      scrollTop: () => (doc.scrollingElement ? doc.scrollingElement.scrollTop : 0),
      focusInStage: () => !!(stage() && doc.activeElement && stage() !== doc.activeElement && stage().contains(doc.activeElement)),
      // The stage kept, emptied and drawn again at the same size.
      drawnFromNothing: () => {
        const now = stage();
        if (!now) return 'no stage';
        const kept = now.cloneNode(true);
        now.replaceChildren();
        if (typeof place === 'function') place();
        return treeDifference(kept, now);
      },
      // A path's stage against one drawn from nothing: at the top the whole
      // stage again; scrolled to the middle only the content, with the
      // lanes' window drawn again at the same scroll (under the list view,
      // where no lane is drawn, the whole stage as at the top).
      pathCheck: (middle) => {
        const now = stage();
        const body = now ? now.querySelector(':scope > .body') : null;
        const r = body ? body.__render : null;
        if (!now || !body) return { difference: 'no stage', windowed: false };
        const windowed = () => !!(r && Array.isArray(r.range) && (r.range[0] > 0 || r.range[1] < r.height));
        if (!middle || !r || !r.content || r.hideLanes || typeof VornaLanesView !== 'object') {
          body.scrollTop = 0;
          const kept = now.cloneNode(true);
          now.replaceChildren();
          if (typeof place === 'function') place();
          return { difference: treeDifference(kept, now), windowed: windowed() };
        }
        body.scrollTop = Math.max(0, (body.scrollHeight - body.clientHeight) / 2);
        VornaLanesView.rewindow(r, true);
        const drawn = body.__render || r;
        const kept = drawn.content.cloneNode(true);
        drawn.content.replaceChildren();
        VornaLanesView.rewindow(drawn, true);
        // A window drawn over a layout of another span places the stage anew.
        const again = body.__render || drawn;
        const result = { difference: treeDifference(kept, again.content), windowed: windowed() };
        body.scrollTop = 0;
        return result;
      },
      // As a person might leave it: scrolled, a row's list scrolled, a
      // row's name focused.
      leaveBehind: () => {
        if (doc.scrollingElement) doc.scrollingElement.scrollTop = 300;
        for (const list of doc.querySelectorAll('.row.open .ss')) list.scrollTop = 40;
        const name = doc.querySelector('.row-hit');
        if (name && typeof name.focus === 'function') name.focus();
      },
    };
  }

  function sizeOf(map) {
    if (!map || typeof map.size !== 'number') return -1;
    return map.size;
  }

  function liveCounts(win, doc, inst) {
    return () => {
      const state = typeof st === 'object' && st ? st : null;
      const globals = Object.getOwnPropertyNames(win);
      const callbacks = globals.filter((name) => /^_\d+$/.test(name)).length;
      const bridge = win.__bridge && typeof win.__bridge.pending === 'function' ? win.__bridge.pending() : -1;
      const held = typeof FULL !== 'undefined' && FULL instanceof Map ? [...FULL.values()].filter((v) => v !== null) : null;
      const reader = typeof VornaHooks === 'object' ? VornaHooks.get('VornaReader') : null;
      const chat = reader && typeof reader.chat === 'function' ? reader.chat() : null;
      const band = doc.querySelector('.band');
      const stage = state && state.stage;
      return {
        dom: doc.getElementsByTagName('*').length,
        svg: doc.getElementsByTagNameNS('http://www.w3.org/2000/svg', '*').length,
        lis: inst.counts.listeners, to: inst.counts.timeouts.size, iv: inst.counts.intervals.size,
        win: globals.length, cbNamed: callbacks, cbPending: bridge,
        errs: Array.isArray(win.__errs) ? win.__errs.length : -1,
        json: typeof VornaStart === 'object' && typeof VornaStart.scanText === 'string' ? VornaStart.scanText.length : 0,
        fetch: typeof VornaStart === 'object' && typeof VornaStart.scanFetches === 'number' ? VornaStart.scanFetches : -1,
        full: held ? held.length : -1,
        fullKB: held ? Math.round(held.reduce((sum, row) => sum + JSON.stringify(row).length, 0) / 1024) : -1,
        idx: typeof INDEX === 'object' && INDEX ? sizeOf(INDEX.byKey) : -1,
        conv: chat ? (typeof chat.size === 'number' ? chat.size : Object.keys(chat).length) : -1,
        hist: typeof HISTORY === 'object' && HISTORY && Array.isArray(HISTORY.pages) ? HISTORY.pages.length : -1,
        sv: stage ? stage.getElementsByTagName('*').length : -1,
        band: band ? band.children.length : -1,
      };
    };
  }

  // The next animation frame or 50 ms, whichever is first.
  function nextFrame(win, plain) {
    return new Promise((resolve) => {
      let done = false;
      const end = () => { if (!done) { done = true; resolve(); } };
      if (typeof win.requestAnimationFrame === 'function') win.requestAnimationFrame(end);
      plain.setTimeout(end, 50);
    });
  }

  // Animation frames over 500 ms, doubled.
  function framesPerSecond(win, plain) {
    return new Promise((resolve) => {
      let frames = 0;
      let counting = true;
      const tick = () => { if (counting) { frames++; win.requestAnimationFrame(tick); } };
      if (typeof win.requestAnimationFrame === 'function') win.requestAnimationFrame(tick);
      plain.setTimeout(() => { counting = false; resolve(frames * 2); }, 500);
    });
  }

  // The options' set-up: the view stored, the hide rule, the skipped functions.
  function prepare(options, win, doc, say) {
    if (options.view) {
      try {
        win.localStorage.setItem('vorna.view', JSON.stringify(options.view));
      } catch (error) {
        say('view ? ' + ((error && error.message) || error));
      }
    }
    const hidden = options.hide.map((name) => HIDE[name]).filter(Boolean);
    if (hidden.length) {
      const rule = doc.createElement('style');
      rule.textContent = hidden.join(', ') + ' { display: none !important; }';
      doc.head.appendChild(rule);
      say('hide ' + options.hide.join('+'));
    }
    for (const name of options.skip) {
      if (typeof win[name] === 'function') {
        win[name] = function () {};
        say('skip ' + name);
      } else {
        say('skip ? ' + name);
      }
    }
  }

  // Runs the soak once with these options, in this window.
  async function soak(text, { win = window, doc = document, call = (...a) => invoke(...a), subscribe = listen, page = null } = {}) {
    const options = parseOptions(text);
    const inst = instrument(win);
    const say = (line) => {
      SAID.push(label(line));
      if (SAID.length > SAID_MAX) SAID.shift();
      return call('timing', { label: label(line) }).catch(() => {});
    };
    const wait = (ms) => new Promise((resolve) => inst.plain.setTimeout(resolve, ms));
    try {
      prepare(options, win, doc, say);
      await run({
        options, say, call, page: page || livePage(win, doc, wait),
        listen: subscribe,
        now: () => Date.now(),
        wait,
        frame: () => nextFrame(win, inst.plain),
        fps: () => framesPerSecond(win, inst.plain),
        counts: liveCounts(win, doc, inst),
        errs: () => (Array.isArray(win.__errs) ? win.__errs : []),
        plain: inst.plain,
      });
    } catch (error) {
      say('error ' + ((error && error.message) || error));
    }
  }

  // Right after load and every 50 ms until the boot payload is in: a soak
  // only with a non-empty options text.
  function start(win = window) {
    const look = () => {
      const boot = win.__boot;
      if (boot === undefined) return setTimeout(look, 50);
      if (boot && typeof boot.soak === 'string' && boot.soak) soak(boot.soak);
      return null;
    };
    look();
  }

  return Object.freeze({
    parseOptions, label, resizeSizes, makePaths, countLine1, countLine2, countLine3, reportsAt, treeDifference, instrument, run, soak, start,
    said: () => SAID.slice(),
  });
})();

VornaSoak.start();
