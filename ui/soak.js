// The memory soak: with the boot payload's soak options the page drives its
// own cycle (a scan, a replay of the last scan, a redraw, the pop-down's
// open and close) many times, fast, and after every batch reports what it
// holds: counts and sizes, never data, each as a timing line, so that the
// web view's footprint can be read from outside against them. Without the
// options it does nothing at all: no wrapped listener, no line sent.
// uses: VornaHooks, VornaBase, VornaModel, VornaMorph, VornaLanesView, VornaNavigation, VornaWindow, VornaPeek, VornaRows, VornaStart, VornaStrata, VornaSettings, VornaFilterBar, VornaSessionMenu

const VornaSoak = (function () {
  const LABEL_MAX = 80;
  const MODES = ['scan', 'replay', 'refresh', 'none'];
  const SCAN_TRIES = 7;
  const SCAN_WAIT_MS = 20000;
  const DRAW_LOOK_MS = 25;
  const DRAW_LOOKS = 200;
  const GC_WAIT_MS = 3000;
  const MINUTE_MS = 60000;
  const TSUB_ALL = 'hdbnqsye';
  const READERBIG = 12;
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
      hover: on('hover'), tally: on('tally'), keepstage: on('keepstage'), score: on('score'),
      tsub: raw.tsub ? raw.tsub : TSUB_ALL,
      reader: raw.reader === '1' || raw.reader === 'run' ? raw.reader : null,
      readerbig: raw.readerbig !== undefined && raw.readerbig !== '' ? Math.floor(positive('readerbig', READERBIG)) : null,
      view: raw.view || null,
      path: raw.path || null,
      hide: list('hide'),
      skip: list('skip'),
    };
  }

  // Every line goes out as "soak <text>", 80 characters at most.
  function label(text) {
    return ('soak ' + text).slice(0, LABEL_MAX);
  }

  // head, then as much of tail's end as the line has room for: a
  // difference's telling part is its end (the node and the counts), not
  // the path down to it.
  function headAndEnd(head, tail) {
    const room = LABEL_MAX - 'soak '.length - head.length;
    return tail.length <= room ? head + tail : head + '\u2026' + tail.slice(tail.length - room + 1);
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

  // A style set through the element's style reads back in the browser's
  // own spelling ("left: 3px; top: 1px;"), markup in the page's
  // ("left:3px;top:1px"): styles are the same when their declarations are.
  function declarations(style) {
    return String(style).split(';').map((item) => {
      const at = item.indexOf(':');
      return at < 0 ? item.trim() : item.slice(0, at).trim() + ':' + item.slice(at + 1).trim();
    }).filter(Boolean).sort().join(';');
  }

  function sameAttribute(name, a, b) {
    if (a === b) return true;
    return name === 'style' && a !== null && b !== null && declarations(a) === declarations(b);
  }

  // The first difference of two trees, as the path of node names to it and
  // what differs there; null when they are equal. Nodes that leaveOut
  // answers true for are taken as equal, whatever they hold.
  function treeDifference(a, b, path = [], leaveOut = null) {
    const here = () => [...path, nodeName(a)].join(' ');
    if (a.nodeName !== b.nodeName || a.nodeType !== b.nodeType) return `${path.join(' ')} > ${nodeName(a)}/${nodeName(b)}`.trim();
    if (a.nodeType !== 1) return a.nodeValue === b.nodeValue ? null : `${path.join(' ')} > ${nodeName(a)} text`.trim();
    if (leaveOut && leaveOut(a)) return null;
    const names = new Set([...a.getAttributeNames(), ...b.getAttributeNames()]);
    for (const name of [...names].sort()) {
      if (!sameAttribute(name, a.getAttribute(name), b.getAttribute(name))) return `${path.join(' ')} > ${nodeName(a)}@${name}`.trim();
    }
    if (a.childNodes.length !== b.childNodes.length) return `${here()} n=${a.childNodes.length}/${b.childNodes.length}`;
    const inner = [...path, nodeName(a)];
    for (let i = 0; i < a.childNodes.length; i++) {
      const difference = treeDifference(a.childNodes[i], b.childNodes[i], inner, leaveOut);
      if (difference) return difference;
    }
    return null;
  }

  // A stage against the same stage drawn from nothing. Under the list view
  // the lanes' head and body wait out of sight as they were last drawn, the
  // time axis's ticks and guides holding the moment of that drawing (a
  // tick's time, the last read's place), while a draw from nothing paints
  // them at this moment: they are left out then, as they show nothing.
  function stageDifference(kept, fresh, listOn) {
    const waiting = (node) => node.classList && (node.classList.contains('head') || node.classList.contains('body'))
      && node.parentNode && node.parentNode.classList && node.parentNode.classList.contains('stage');
    return treeDifference(kept, fresh, [], listOn ? waiting : null);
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

  const ZOOM_STEPS = 6;
  const ZOOM_IN = 0.8;
  const ZOOM_OUT = 1.25;
  const FAST_STEP = 0.9;
  const SETTLE_MS = 800;
  const PINCH_TRIES = 3;
  const PEEK_BARS = 8;
  const READER_SESSIONS = 8;
  const READER_WAIT_MS = 5000;
  const SAID_CHECKS = 4;
  const HELD_READER_WAIT_MS = 8000;
  const SETTINGS_WAIT_MS = 3000;
  const SETTINGS_SECTIONS = [null, 'activity'];

  // A pinch of so many steps by one factor about px, a frame after each.
  async function pinch(ops, px, factor, steps) {
    for (let i = 0; i < steps; i++) {
      ops.pinch(px, factor);
      await ops.frame();
    }
  }

  // The sessions a reader cycle picks from: one of the first two of each
  // project, at most eight in all.
  function readerPicks(projects) {
    const keys = [];
    for (const p of projects) {
      for (const key of (p.keys || []).slice(0, 2)) {
        if (keys.length >= READER_SESSIONS) return keys;
        keys.push(key);
      }
    }
    return keys;
  }

  // Each path runs one cycle through the page's own operations (ops) and
  // answers what it counts: "ok", "miss", { ok, miss } or nothing.
  // ops: open, frame, wait, presets, pickScale, view, setView, toNow,
  // oldest, historyBusy, historyShown, call, geo, layAt, clock, setClock,
  // redraw, model; for the pinches zoomMid, zoomNow, pinch, renderNow,
  // scrollTo, bodyView, rewindow, rewindowCompare, heldCheck; for the peek peekTargets,
  // peekShow, peekHide; for the reader readerProjects, pick, convState,
  // leave; for Settings settingsOpen, settingsShown, settingsClose; for
  // Open in openInTarget, openInOpen, openInShown, openInClose. A path with
  // a closing line says it through its closing().
  function makePaths(ops) {
    const resize = (wide, tall) => async () => {
      await ops.open();
      const g = ops.geo();
      if (!g) return 'miss';
      for (const size of resizeSizes(g.w, g.h, wide, tall)) ops.layAt(size.w, size.h);
      return null;
    };
    // Settings asked for at a section; whether it showed within the wait.
    const settingsShow = async (section) => {
      Promise.resolve(ops.settingsOpen(section)).catch(() => false);
      for (let waited = 0; !ops.settingsShown() && waited < SETTINGS_WAIT_MS; waited += DRAW_LOOK_MS) await ops.wait(DRAW_LOOK_MS);
      return ops.settingsShown();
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
      zoom: async () => {
        await ops.open();
        const px = ops.zoomMid();
        if (px == null) return 'miss';
        await pinch(ops, px, ZOOM_IN, ZOOM_STEPS);
        await ops.wait(SETTLE_MS);
        await pinch(ops, px, ZOOM_OUT, ZOOM_STEPS);
        await ops.wait(SETTLE_MS);
        return null;
      },
      zoomfast: zoomFast(ops),
      // Settings opened and closed, then Settings at Activity.
      settings: async () => {
        await ops.open();
        let miss = 0;
        for (const section of SETTINGS_SECTIONS) {
          if (!(await settingsShow(section))) miss++;
          ops.settingsClose();
        }
        return { ok: 0, miss };
      },
      // The Open in menu of the first project with a folder, opened and closed.
      openin: async () => {
        await ops.open();
        const target = ops.openInTarget();
        if (!target) return 'miss';
        ops.openInOpen(target);
        await ops.frame();
        const shown = ops.openInShown();
        ops.openInClose();
        return shown ? null : 'miss';
      },
      peek: async () => {
        await ops.open();
        const targets = ops.peekTargets().slice(0, PEEK_BARS);
        if (!targets.length) return 'miss';
        for (const target of targets) {
          ops.peekShow(target);
          await ops.frame();
        }
        ops.peekHide();
        return null;
      },
      reader: async (c) => {
        await ops.open();
        const keys = readerPicks(ops.readerProjects());
        if (!keys.length) return 'miss';
        const key = keys[c % keys.length];
        ops.pick(key);
        let waited = 0;
        while (!['ok', 'error'].includes(ops.convState(key)) && waited < READER_WAIT_MS) {
          await ops.wait(DRAW_LOOK_MS);
          waited += DRAW_LOOK_MS;
        }
        const state = ops.convState(key);
        ops.leave();
        if (state === 'ok') return 'ok';
        return state === 'error' ? null : 'miss';
      },
    };
  }

  // The pinch's fast path, cycle by cycle: a pinch whose end keeps the
  // render, the lanes' window drawn again over it, and the nodes the next
  // pinch holds, each still in the page and in its own lane.
  function zoomFast(ops) {
    const tally = { n: 0, fast: 0, checked: 0, bad: 0, compared: 0, unlike: 0, saidRewindow: 0, saidHeld: 0 };
    // Whether a pinch in kept the render. A scan or the page's own timer
    // can rebuild the model while the pinch settles, and that draws anew
    // whatever the pinch did: such a try is undone and made again.
    const keptThroughPinch = async (px) => {
      for (let tries = 1; ; tries++) {
        ops.scrollTo(0);
        const model = ops.model();
        const before = ops.renderNow();
        await pinch(ops, px, FAST_STEP, 3);
        await ops.wait(SETTLE_MS);
        const kept = before !== null && ops.renderNow() === before;
        if (kept || ops.model() === model || tries === PINCH_TRIES) return kept;
        await pinch(ops, px, 1 / FAST_STEP, 3);
        await ops.wait(SETTLE_MS);
      }
    };
    const path = async (c, options, say) => {
      await ops.open();
      // About now's edge, so that no pan is left for now to snap back.
      const px = ops.zoomNow();
      if (px == null) return 'miss';
      const kept = await keptThroughPinch(px);
      tally.n++;
      if (kept) tally.fast++;
      ops.scrollTo(ops.bodyView() * 0.75);
      ops.rewindow();
      if (options.pverify) {
        const compared = ops.rewindowCompare();
        tally.compared++;
        if (compared.lines) tally.unlike++;
        for (const [what, difference] of [['', compared.difference], ['lines ', compared.lines]]) {
          if (difference && tally.saidRewindow++ < SAID_CHECKS) say(`rewindow c=${c} ${what}${difference}`);
        }
      }
      await pinch(ops, px, 1 / FAST_STEP, 1);
      await ops.frame();
      const wrong = ops.heldCheck();
      if (wrong !== null) {
        tally.checked++;
        if (wrong.length) tally.bad++;
        for (const what of wrong) if (tally.saidHeld++ < SAID_CHECKS) say(`held c=${c} ${what}`);
      }
      await pinch(ops, px, 1 / FAST_STEP, 2);
      await ops.wait(SETTLE_MS);
      ops.scrollTo(0);
      return kept ? 'ok' : 'miss';
    };
    path.closing = (options) => [
      ...(options.pverify ? [`rewindow: lanes' lines unlike a fresh draw in ${tally.unlike} of ${tally.compared}`] : []),
      `held ${tally.bad} bad of ${tally.checked} checked; fast path ${tally.fast} of ${tally.n}`,
    ];
    return path;
  }

  // --- the week band's churn ---

  const TYPED = 3;
  const TYPED_WAIT_MS = 750;
  const NAMES_HELD = 12;
  const ENDLESS_MAX = 80;

  // One cycle's churn of the band, the parts named by the letters of tsub.
  // ops: open, band (null without one, else { projects: [{ p, first }],
  // days }), hot, dock, ball, hold, clear, type, untype, scrollList, growList,
  // deepest, day, wait, frame.
  function makeChurn(ops) {
    const parts = {
      h: async (band) => { for (const { p, first } of band.projects) ops.hot(p, first); },
      d: async () => { ops.dock(); },
      b: async (band, c) => {
        const { p, first } = band.projects[c % band.projects.length];
        ops.hot(p, first);
        ops.ball(p);
        ops.hot(null);
        ops.ball(p);
      },
      n: async (band) => {
        const names = band.projects.slice(0, NAMES_HELD);
        for (const { p } of names) ops.hold(p);
        const last = names[names.length - 1];
        ops.hold(last.p);
        ops.hold(names[0].p);
        ops.hot(last.p, last.first);
        ops.hot(null);
        ops.clear();
      },
      q: async (band, c) => {
        const word = band.projects[c % band.projects.length].p.slice(0, TYPED);
        for (let i = 1; i <= word.length; i++) ops.type(word.slice(0, i));
        await ops.wait(TYPED_WAIT_MS);
        ops.untype();
      },
      s: async () => {
        for (const where of ['end', 'middle', 'top']) {
          ops.scrollList(where);
          await ops.frame();
        }
      },
      e: async () => {
        // Each scroll to the end lets the list grow by the next frame.
        let height = -1;
        for (let i = 0; i < ENDLESS_MAX; i++) {
          const now = ops.growList();
          await ops.frame();
          if (!(now > height)) break;
          height = now;
        }
        ops.scrollList('top');
        await ops.frame();
        const deepest = ops.deepest();
        if (deepest != null) ops.hot(deepest, null);
        ops.hot(null);
      },
      y: async (band, c) => { if (band.days.length) ops.day(band.days[c % band.days.length]); },
    };
    return async (c, letters) => {
      await ops.open();
      const band = ops.band();
      if (!band || !band.projects.length) return { ok: 0, miss: 1 };
      for (const letter of letters) if (parts[letter]) await parts[letter](band, c);
      ops.hot(null);
      return { ok: band.projects.length, miss: 0 };
    };
  }

  // --- the held reader ---

  // The parts of the detail's redraw key, in the order the report names them.
  const KEY_PARTS = ['project', 'session', 'lines', 'width', 'height', 'waiting', 'conv', 'state', 'side', 'open', 'hidden'];

  // Counts, cycle by cycle, the rebuilds of the held reader's detail (its
  // first child changed) and which parts of its redraw key moved. read()
  // answers { first, key: { part: value }, nodes, open }.
  function readerWatch(read) {
    let last = read();
    let rebuilt = 0;
    const moved = new Map();
    return {
      cycle() {
        const now = read();
        if (now.first !== last.first) rebuilt++;
        for (const part of KEY_PARTS) {
          if (JSON.stringify(now.key[part]) !== JSON.stringify(last.key[part])) moved.set(part, (moved.get(part) || 0) + 1);
        }
        last = now;
      },
      report(c) {
        const parts = KEY_PARTS.filter((part) => moved.has(part)).map((part) => part + moved.get(part));
        return [`c=${c} reader rebuilt=${rebuilt} nodes=${last.nodes} open=${last.open}`, `c=${c} moved ${parts.length ? parts.join(' ') : 'nothing'}`];
      },
    };
  }

  // --- the held scoreboard ---

  const SVERIFY_SAID = 3;

  // Counts, cycle by cycle, the board's draws (each cycle that ends with it
  // up) and those that kept its canvas element, and at each report compares
  // the patched board with one drawn from nothing. look: read() answers
  // { up, canvas }; fromNothing() draws the board again from nothing and
  // answers the first difference, or null.
  function scoreWatch(look) {
    let canvas = look.read().canvas;
    const tally = { draws: 0, kept: 0, checked: 0, good: 0, said: 0 };
    return {
      cycle() {
        const now = look.read();
        if (!now.up) return;
        tally.draws++;
        if (now.canvas === canvas) tally.kept++;
        canvas = now.canvas;
      },
      // The lines a report says: the first differences only.
      report(c) {
        if (!look.read().up) return [];
        const difference = look.fromNothing();
        tally.checked++;
        // The board drawn from nothing is the one the next draws patch.
        canvas = look.read().canvas;
        if (difference === null) {
          tally.good++;
          return [];
        }
        return tally.said++ < SVERIFY_SAID ? [`sverify c=${c} ${difference}`] : [];
      },
      closing: () => `sverify ${tally.good} of ${tally.checked} boards drew the same as from nothing; canvas kept ${tally.kept} of ${tally.draws} draws`,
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
      if (++verifyBad <= 3) say(headAndEnd(`verify c=${c} top=${top} focus=${focus}${difference ? ' ' : ''}`, difference || ''));
    }

    async function collect() {
      lastGc = await call('soak_gc', {}).catch(() => null);
      await wait(GC_WAIT_MS);
    }

    // Before the cycles: the first scan with its document.
    while (!page.scanMsg() || typeof page.scanMsg().json !== 'string') await wait(200);
    if (options.view && !page.closed()) page.place();
    const path = options.path && page.paths[options.path] ? page.paths[options.path] : null;
    if (options.path && !path) say(`path ? ${options.path} not in this build`);
    if (options.keepstage) say(page.keepStage());
    if (options.hover) say(page.hoverLane() ? 'hover lane 0' : 'hover ? no lanes');
    if (options.noanim) say(page.stopAnimations() ? 'noanim' : 'noanim ? no base');
    let reader = null;
    if (options.reader) {
      const held = await page.holdReader(options);
      say(held ? held.line : 'reader ? none');
      if (held) reader = readerWatch(held.read);
    }
    let board = null;
    if (options.score) {
      const held = await page.holdScore();
      say(held ? 'score open' : 'score not allowed');
      if (held) board = scoreWatch(held);
    }
    if (options.unit) say('unit ' + (await page.unitChecks()));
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
        const outcome = await path(c, options, say);
        if (outcome === 'ok') ok++;
        else if (outcome === 'miss') miss++;
        else if (outcome && typeof outcome === 'object') {
          ok += outcome.ok || 0;
          miss += outcome.miss || 0;
        }
      }
      if (options.tally) {
        const churned = await page.churn(c, options.tsub);
        ok += churned.ok;
        miss += churned.miss;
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
      if (board) board.cycle();
      if (reader) reader.cycle();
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
        if (board) for (const line of board.report(c)) say(line);
        if (reader) for (const line of reader.report(c)) say(line);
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
    if (path && typeof path.closing === 'function') for (const line of path.closing(options)) say(line);
    if (board) say(board.closing());
    if (pv.checked) say(`pverify ${pv.good} of ${pv.checked} drew the same as from nothing (${pv.windowed} windowed)`);
    say(`done seen=${seen} t=${seconds()}`);
  }

  // --- the page around it ---

  // The page's parts the soak drives, each read when it is used so that a
  // missing one only counts as missing.
  function listOn() {
    return typeof VornaRows === 'object' && typeof VornaRows.listViewOn === 'function' && !!VornaRows.listViewOn();
  }

  function livePage(win, doc, wait, counts) {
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
      model: () => (state() ? state().ds : null),
      ...pinchOps(doc, stage, state),
      ...peekOps(doc, stage),
      ...readerOps(state),
      ...settingsOps(),
      ...openInOps(doc, state),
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
      churn: makeChurn({ ...bandOps(), open, wait, frame }),
      holdReader: (options) => holdReader(options, { open, wait, doc, state }),
      // Closing this page hides its window and keeps the stage's nodes as
      // they are: there is no emptying for the experiment to skip.
      keepStage: () => 'keepstage ? the stage is never emptied on close in this build',
      // Lane 0's lines lit as under the pointer after every layout.
      hoverLane: () => {
        if (!VornaHooks.has('afterPlace') || typeof VornaLanesView !== 'object') return false;
        const after = VornaHooks.get('afterPlace');
        VornaHooks.register('afterPlace', function (...args) {
          const out = after.apply(this, args);
          const r = state() && typeof state().last === 'function' ? state().last() : null;
          const lane = r && r.Y && r.Y.lanes[0];
          const keys = lane ? (lane.p.ss || []).map((x) => x.key) : null;
          if (keys && keys.length) VornaLanesView.linkHover(stage(), keys);
          return out;
        });
        return true;
      },
      scanMsg: () => (typeof scanMsg !== 'undefined' ? scanMsg : null),
      closed: () => !state() || !!state().closed,
      baseOn: listOn,
      open,
      close: async () => {
        await invoke('win_hide', {}).catch(() => {});
        if (typeof VornaWindow !== 'undefined') VornaWindow.closed();
      },
      refresh: () => { if (typeof refresh === 'function') refresh(true); },
      place: () => { if (typeof place === 'function') place(); },
      onScanEvent: (msg, refetch) => (typeof VornaStart !== 'undefined' ? VornaStart.onScanEvent(msg, refetch) : null),
      // Three keyed lines morphed through a reorder, then the focus of a
      // lane's second line through a swap, under the hide menu and under
      // the scoreboard.
      unitChecks: async () => {
        await open();
        return `morph=${morphCheck(doc)} ${await lineFocusChecks({ doc, stage, state, frame })}`;
      },
      // The scoreboard put up for the whole run, and how to read it.
      holdScore: async () => {
        await open();
        const opened = typeof VornaHooks === 'object' && VornaHooks.has('scoreOpen') && VornaHooks.call('scoreOpen');
        if (!opened) return null;
        await frame();
        return scoreLook(doc, counts);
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
        return stageDifference(kept, now, listOn());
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
          return { difference: stageDifference(kept, now, listOn()), windowed: windowed() };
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

  // Three keyed lines morphed through a reorder: the first keeps its node
  // and its text.
  function morphCheck(doc) {
    if (typeof VornaMorph !== 'object') return 'FAIL';
    const box = doc.createElement('div');
    const lines = (keys) => VornaMorph.parseNodes(keys.map((k) => `<div class="ln" data-k="${k}">${k.toUpperCase()}</div>`).join(''));
    VornaMorph.morphNodes(box, [], lines(['a', 'b', 'c']), null);
    const first = box.firstChild;
    VornaMorph.morphNodes(box, Array.from(box.childNodes), lines(['c', 'b', 'a']), null);
    const order = Array.from(box.childNodes).map((n) => n.getAttribute('data-k')).join('');
    return order === 'cba' && box.lastChild === first && first.textContent === 'A' ? 'ok' : 'FAIL';
  }

  // Where the focus is against a line's key: "ok" on that line, else
  // "other line", the focused element's class, or "nothing".
  function focusOn(doc, key) {
    const a = doc.activeElement;
    if (!a || a === doc.body || a === doc.documentElement) return 'nothing';
    const line = a.closest ? a.closest('.ln[data-k]') : null;
    if (line) return line.getAttribute('data-k') === key ? 'ok' : 'other line';
    return (a.classList && a.classList[0]) || a.nodeName.toLowerCase();
  }

  const LINE_ROWS_TRIED = 12;

  // The focus checks of a lane's second line: it goes back to that line
  // when the line's menu closes after the two lines swapped places, and
  // likewise when the scoreboard opened from it shuts. The lines swap
  // through the page's own morph, as a redraw that reorders them does.
  async function lineFocusChecks({ doc, stage, state, frame }) {
    const lane = await laneWithTwoLines(stage, state);
    if (!lane) return 'hide=no line score=no line';
    const listOf = () => (stage() ? stage().querySelector(`.lane-sessions[data-p="${CSS.escape(lane.project)}"]`) : null);
    const titleOf = (key) => {
      const list = listOf();
      const line = list ? list.querySelector(`:scope > .ln[data-k="${CSS.escape(key)}"]`) : null;
      return line ? line.querySelector('.line-title') || line : null;
    };
    const key = lane.keys[1];
    const swapped = [lane.keys[1], lane.keys[0], ...lane.keys.slice(2)];
    const arrange = (order) => { if (listOf()) arrangeLines(listOf(), order); };
    try {
      const hide = (() => {
        const title = titleOf(key);
        if (!title || typeof VornaSessionMenu === 'undefined') return 'FAIL:nothing';
        title.focus();
        const r = title.getBoundingClientRect();
        if (!VornaSessionMenu.openSessionMenu(title.closest('.ln[data-k]'), r.left, r.bottom, title)) return 'FAIL:no menu';
        arrange(swapped);
        closeSessionMenu(true);
        const where = focusOn(doc, key);
        arrange(lane.keys);
        return where === 'ok' ? 'ok' : 'FAIL:' + where;
      })();
      const score = await (async () => {
        const title = titleOf(key);
        if (!title) return 'no line';
        title.focus();
        if (!(VornaHooks.has('scoreOpen') && VornaHooks.call('scoreOpen'))) return 'not allowed';
        await frame();
        arrange(swapped);
        if (state() && typeof state().scoreShut === 'function') state().scoreShut(true);
        const where = focusOn(doc, key);
        arrange(lane.keys);
        return where === 'ok' ? 'ok' : 'FAIL:' + where;
      })();
      return `hide=${hide} score=${score}`;
    } finally {
      if (lane.opened && typeof VornaRows !== 'undefined') VornaRows.toggleRow(lane.project);
    }
  }

  // A lane's list with at least two open lines: one drawn already, else the
  // first project's row with two sessions opened for it (opened: true).
  async function laneWithTwoLines(stage, state) {
    const drawn = () => {
      for (const list of stage() ? stage().querySelectorAll('.lane-sessions[data-p]') : []) {
        const keys = Array.from(list.querySelectorAll(':scope > .ln[data-k]'), (n) => n.getAttribute('data-k'));
        if (keys.length >= 2) return { project: list.getAttribute('data-p'), keys };
      }
      return null;
    };
    if (drawn()) return { ...drawn(), opened: false };
    const ds = state() && state().ds;
    if (!lanesRender(state) || !ds || typeof VornaRows === 'undefined') return null;
    const open = state().os instanceof Set ? state().os : new Set();
    const tried = (ds.PROJ || []).filter((p) => (p.ss || []).length >= 2 && !open.has(p.name)).slice(0, LINE_ROWS_TRIED);
    for (const p of tried) {
      VornaRows.toggleRow(p.name);
      const lane = drawn();
      if (lane) return { ...lane, opened: lane.project === p.name };
      VornaRows.toggleRow(p.name);
    }
    return null;
  }

  // A lane's keyed lines put in this order through the page's morph; the
  // other children keep their places.
  function arrangeLines(list, order) {
    const olds = Array.from(list.childNodes);
    const fresh = olds.map((node) => node.cloneNode(true));
    const slots = [];
    fresh.forEach((node, i) => { if (node.nodeType === 1 && order.includes(node.getAttribute('data-k'))) slots.push(i); });
    const byKey = new Map(slots.map((i) => [fresh[i].getAttribute('data-k'), fresh[i]]));
    const wanted = order.filter((key) => byKey.has(key));
    slots.forEach((i, j) => { fresh[i] = byKey.get(wanted[j]); });
    VornaMorph.morphNodes(list, olds, fresh, null);
  }

  // The scoreboard as the soak reads it: up or not, its canvas, and a draw
  // of it from nothing (the board taken out of the page, so that the
  // scoreboard makes and draws a new one) against the patched one. The
  // board taken out goes with its listeners, and the new one adds as many:
  // the listeners' count stays where it was.
  function scoreLook(doc, counts) {
    const board = () => doc.querySelector('.scoreb');
    const up = () => !!(VornaHooks.call('scoreMinH') > 0 && board() && !board().hidden);
    return {
      read: () => ({ up: up(), canvas: board() ? board().querySelector('canvas') : null }),
      fromNothing: () => {
        const kept = board();
        if (!kept) return 'no board';
        const copy = kept.cloneNode(true);
        const listeners = counts.listeners;
        kept.remove();
        VornaHooks.call('scorePlaced');
        counts.listeners = listeners;
        const fresh = board();
        return fresh ? treeDifference(copy, fresh) : 'board n=1/0';
      },
    };
  }

  // Settings through its page globals.
  function settingsOps() {
    return {
      settingsOpen: (section) => (typeof VornaSettings !== 'undefined' ? VornaSettings.openSettings(section || undefined) : false),
      settingsShown: () => typeof SETP === 'object' && !!SETP && !!SETP.open,
      settingsClose: () => { if (typeof VornaSettings !== 'undefined') VornaSettings.closeSettings(); },
    };
  }

  // The Open in menu through its hooks, at the project's row when it is drawn.
  function openInOps(doc, state) {
    const hook = (name, ...args) => (typeof VornaHooks === 'object' && VornaHooks.has(name) ? VornaHooks.call(name, ...args) : null);
    return {
      openInTarget: () => {
        const ds = state() && state().ds;
        for (const p of (ds && ds.PROJ) || []) {
          const root = hook('openInRootOf', p.name);
          if (!root || root === '?') continue;
          const row = doc.querySelector(`.stage .row-hit[data-p="${CSS.escape(p.name)}"]`);
          const r = row ? row.getBoundingClientRect() : null;
          return { root, x: r ? r.left + 20 : 40, y: r ? r.top + r.height / 2 : 40 };
        }
        return null;
      },
      openInOpen: (target) => hook('openInOpen', target.root, target.x, target.y),
      openInShown: () => { const m = doc.querySelector('.oimenu'); return !!(m && !m.hidden && m.querySelector('.mi')); },
      openInClose: () => hook('openInClose', false),
    };
  }

  // The lanes' render drawn last, with its body; null under the list view.
  function lanesRender(state) {
    const r = state() && typeof state().last === 'function' ? state().last() : null;
    return r && r.G && r.body && !r.hideLanes ? r : null;
  }

  // The pinch as the lanes take it, and the checks of what it keeps.
  function pinchOps(doc, stage, state) {
    const body = () => { const r = lanesRender(state); return r ? r.body : null; };
    return {
      zoomMid: () => { const r = lanesRender(state); return r ? (r.G.x0 + r.G.x1) / 2 : null; },
      zoomNow: () => { const r = lanesRender(state); return r ? r.G.x1 : null; },
      pinch: (px, factor) => VornaNavigation.zoomAt(px, factor, true, true),
      renderNow: () => lanesRender(state),
      scrollTo: (y) => {
        const b = body();
        if (!b) return;
        b.scrollTop = Math.max(0, y);
        const r = b.__render;
        if (r) r.scrollY = b.scrollTop;
      },
      bodyView: () => { const b = body(); return b ? b.clientHeight : 0; },
      rewindow: () => { const r = lanesRender(state); if (r) VornaLanesView.rewindow(r, true); },
      // The lanes' window against one drawn from nothing at the same scroll
      // and scale: the rows and the lanes' drawing (the SVG) apart.
      rewindowCompare: () => {
        const r = lanesRender(state);
        if (!r) return { difference: 'no lanes', lines: null };
        const kept = r.content.cloneNode(true);
        r.content.replaceChildren();
        VornaLanesView.rewindow(r, true);
        const again = (r.body.__render || r).content;
        const split = (content) => {
          const copy = content.cloneNode(true);
          const svg = copy.querySelector(':scope > svg');
          if (svg) svg.remove();
          return { rows: copy, svg };
        };
        const a = split(kept);
        const b = split(again);
        const lines = a.svg && b.svg ? treeDifference(a.svg, b.svg) : a.svg || b.svg ? 'svg n=1/0' : null;
        return { difference: treeDifference(a.rows, b.rows), lines };
      },
      // What the next pinch holds: null when it holds nothing, else what of
      // it is gone or in another lane than its own.
      heldCheck: () => {
        const r = lanesRender(state);
        const c = r && r.__zoom;
        if (!c) return null;
        const wrong = [];
        if (c.guides && !c.guides.isConnected) wrong.push('guides gone');
        if (c.nowLines.some((line) => !line.isConnected)) wrong.push('nowline gone');
        if (c.hatch && !c.hatch.isConnected) wrong.push('hatch gone');
        for (const [i, row] of c.rows) {
          const lane = r.Y.lanes[i];
          const hit = row.querySelector(':scope > .row-hit');
          const own = lane && hit && (lane.folded ? hit.getAttribute('data-g') === lane.folded.id : hit.getAttribute('data-p') === lane.p.name);
          if (!row.isConnected || !own) wrong.push(`row ${i} not lane ${i}`);
        }
        for (const wire of c.graph ? c.graph.querySelectorAll('line.lane-wire[data-i]') : []) {
          const i = Number(wire.getAttribute('data-i'));
          const lane = r.Y.lanes[i];
          if (!lane || Math.abs(Number(wire.getAttribute('y1')) - lane.yb) > 0.5) wrong.push(`wire ${i} not lane ${i}`);
        }
        return wrong;
      },
    };
  }

  // The hover preview over the base view's bars: the list view's pills, or
  // the lanes' marks when the lanes are the base view.
  function peekOps(doc, stage) {
    const list = () => typeof VornaStrata === 'object' && typeof VornaRows === 'object' && VornaRows.listViewOn();
    return {
      peekTargets: () => {
        if (list()) {
          const root = VornaStrata.root();
          const keys = root ? Array.from(root.querySelectorAll('.pl[data-s]'), (node) => node.getAttribute('data-s')) : [];
          return [...new Set(keys)];
        }
        return stage() ? Array.from(stage().querySelectorAll('.bh[data-ks]')) : [];
      },
      peekShow: (target) => (typeof target === 'string' ? VornaStrata.showPeek(target) : VornaPeek.peekShow(target)),
      peekHide: () => (list() ? VornaStrata.hidePeek() : VornaPeek.peekHide(true)),
    };
  }

  function readerModule() {
    return typeof VornaHooks === 'object' && VornaHooks.has('VornaReader') ? VornaHooks.get('VornaReader') : null;
  }

  function convState(key) {
    const reader = readerModule();
    const c = reader ? reader.conv(key) : null;
    return c ? (c.busy && c.state !== 'error' ? 'busy' : c.state) : null;
  }

  // Sessions opened in the reader through the rows' own pick and leave.
  function readerOps(state) {
    return {
      readerProjects: () => {
        const ds = state() && state().ds;
        return ds && Array.isArray(ds.PROJ) ? ds.PROJ.map((p) => ({ keys: (p.ss || []).map((x) => x.key) })) : [];
      },
      pick: (key) => { if (typeof VornaRows !== 'undefined') VornaRows.pickLine(key); },
      convState,
      leave: () => { if (typeof VornaRows !== 'undefined') VornaRows.leave(); },
    };
  }

  // The newest sessions, newest first; with "run" only running ones.
  function recentSessions(state, running) {
    const ds = state() && state().ds;
    const all = [];
    for (const p of (ds && ds.PROJ) || []) for (const x of p.ss || []) if (!running || x.st === 'run') all.push(x);
    return all.filter((x) => Number.isFinite(x.a)).sort((x, y) => x.a - y.a);
  }

  async function waitConv(key, wait, ms) {
    for (let waited = 0; waited < ms && !['ok', 'error'].includes(convState(key)); waited += DRAW_LOOK_MS) await wait(DRAW_LOOK_MS);
    return ['ok', 'error'].includes(convState(key)) ? convState(key) : 'slow';
  }

  // A session opened in the reader for the whole run: the newest (running
  // with "run"), or with readerbig the one of so many newest whose reader
  // holds the most nodes. Answers its line and how to read it, or null.
  async function holdReader(options, { open, wait, doc, state }) {
    await open();
    const det = () => (state() && state().det) || doc.querySelector('.det');
    const nodes = () => (det() ? det().getElementsByTagName('*').length : 0);
    const sessions = recentSessions(state, options.reader === 'run');
    if (!sessions.length || typeof VornaRows === 'undefined') return null;
    let chosen = sessions[0];
    if (options.readerbig) {
      let most = -1;
      for (const x of sessions.slice(0, options.readerbig)) {
        VornaRows.pickLine(x.key);
        await waitConv(x.key, wait, HELD_READER_WAIT_MS);
        if (nodes() > most) {
          most = nodes();
          chosen = x;
        }
      }
    }
    VornaRows.pickLine(chosen.key);
    const result = await waitConv(chosen.key, wait, HELD_READER_WAIT_MS);
    const reader = readerModule();
    const c = reader ? reader.conv(chosen.key) : null;
    const items = c && c.data && Array.isArray(c.data.items) ? c.data.items.length : 0;
    const drawer = VornaHooks.has('VornaDrawer') ? VornaHooks.get('VornaDrawer') : null;
    const read = () => {
      const d = det();
      const box = VornaHooks.call('detailBox');
      let key = [];
      try {
        key = drawer && box ? JSON.parse(drawer.detailKey(box)) : [];
      } catch (error) {
        key = [];
      }
      const size = key[7] || [];
      const conv = key[10];
      const session = key[11];
      return {
        first: d ? d.firstChild : null,
        nodes: nodes(),
        open: !!(d && d.style.display !== 'none' && typeof VornaRows === 'object' && VornaRows.detailOpen()),
        key: {
          project: key[0], session: key[1], lines: key[6], width: size[0], height: size[1], waiting: key[8],
          conv: conv ? conv[0] : null, state: session ? session[0] : null, side: key[12], open: key[13], hidden: key.slice(2, 6),
        },
      };
    };
    return { line: `reader ${chosen.st} ${result} items=${items} nodes=${nodes()}`, read };
  }

  // The week band as the list view holds it, driven through its own tally.
  function bandOps() {
    const strata = () => (typeof VornaStrata === 'object' && VornaStrata.tally ? VornaStrata : null);
    const tally = () => (strata() ? strata().tally : null);
    const scroller = () => { const root = strata() && strata().root(); return root ? root.querySelector('.scroll') : null; };
    return {
      band: () => {
        const m = tally() && tally().model();
        if (!m || !Array.isArray(m.used)) return null;
        const projects = m.used.map((rec) => {
          const days = m.touched && m.touched[rec.p] ? [...m.touched[rec.p]] : [];
          return { p: rec.p, first: days.length ? Math.min(...days) : null };
        });
        const days = (m.days || []).filter((d) => !d.future && d.ss.length).map((d) => d.i);
        return { projects, days };
      },
      hot: (p, col) => tally().hot(p, col),
      dock: () => tally().dock(),
      ball: (p) => tally().ball(p),
      hold: (p) => tally().hold(p),
      clear: () => tally().clear(),
      type: (text) => { if (typeof VornaFilterBar !== 'undefined') VornaFilterBar.setFilter(text); },
      untype: () => { if (typeof VornaFilterBar !== 'undefined') VornaFilterBar.clearFilter(); },
      scrollList: (where) => {
        const sc = scroller();
        if (!sc) return;
        const end = Math.max(0, sc.scrollHeight - sc.clientHeight);
        sc.scrollTop = where === 'end' ? end : where === 'middle' ? end / 2 : 0;
      },
      // The endless list scrolled to its end: its height so far.
      growList: () => {
        const sc = scroller();
        if (!sc) return 0;
        sc.scrollTop = sc.scrollHeight;
        return sc.scrollHeight;
      },
      deepest: () => {
        const root = strata() && strata().root();
        const rows = root ? root.querySelectorAll('.content [data-p]') : [];
        return rows.length ? rows[rows.length - 1].getAttribute('data-p') : null;
      },
      day: (col) => tally().day(col),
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
        options, say, call, page: page || livePage(win, doc, wait, inst.counts),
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
    parseOptions, label, headAndEnd, resizeSizes, makePaths, makeChurn, readerPicks, readerWatch, scoreWatch, countLine1, countLine2, countLine3, reportsAt, treeDifference, stageDifference, instrument, run, soak, start,
    said: () => SAID.slice(),
  });
})();

VornaSoak.start();
