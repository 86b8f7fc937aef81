'use strict';
// The scoreboard: the pop-down turned over to show one share card, with the
// period (Day, Fortnight, Month, Year), the card colour, a stepper to
// earlier periods, the "Project names" switch and Copy and Save, which hand
// the card to the application as a PNG at its real size. The numbers come
// from the engine's tally; with stand-in data, or in a page without the
// application, from the page's own sessions.
//
// It joins the page through the hook table (scoreFoot, scoreOpen,
// scorePlaced, scoreClosed, scoreMinH) and puts its public functions on `st`; it
// declares no name of its own. Its keys are heard before the page's others
// while the board is up. Reads: st, store, invoke, HAS_BRIDGE, place, OFF,
// ZOOM, SETP, VornaRows.leave, VornaStart.setNeedH, and through VornaHooks
// the menus and the settings view (loaded after it), VornaShare, MINE,
// mineNameOf, standinHistory and reduceMotion.
//
// uses: VornaHooks, VornaBase, VornaRows, VornaStart

(function () {
  const DAY_MS = 86400000;
  const MINH = 470;
  const MSG_MS = 2600;
  const MOST_ROOTS = 4096;
  const KIND_LABELS = { day: 'Day', fortnight: 'Fortnight', month: 'Month', year: 'Year' };
  const KINDS = ['day', 'fortnight', 'month', 'year'];
  const THEMES = ['dark', 'paper'];
  const GROUNDS = { dark: '#24221e', paper: '#f3f0e9' };
  const NAMES_TITLE = 'Names the projects you gave a color, on any day, even after their files are gone. '
    + 'Every other project is counted in “N more”.';
  const COLOUR_NAMES = new Set(['blue', 'sky', 'indigo', 'violet', 'slate']);
  // Layout rows of the board, in design px.
  const HEAD_H = 34;
  const STEP_H = 30;
  const OPT_H = 34;
  const FOOT_H = 38;

  const inPage = typeof document !== 'undefined' && !!document.body;
  // The modules loaded after this one, reached through the hook table.
  const later = (name) => VornaHooks.get(name);
  const share = () => VornaHooks.get('VornaShare');
  const bridged = () => typeof VornaBase === 'object' && VornaBase.HAS_BRIDGE;

  const SCORE = {
    open: false, period: 'fortnight', theme: 'dark', names: false, at: {}, msg: '', ds: null,
    card: null, cardKey: null, cardData: null, cache: new Map(), asked: null, gen: 0,
    today: null, earliest: null, err: null, painted: null, busy: false, sdata: null, histDays: undefined,
    holdRetry: false, msgTimer: null, board: null, canvas: null, focusBack: null, focusKey: null, inert: [],
  };

  function storedChoices() {
    const period = store.get('sharePeriod', 'fortnight');
    SCORE.period = KINDS.includes(period) ? period : 'fortnight';
    const theme = store.get('scoreTheme', 'dark');
    SCORE.theme = THEMES.includes(theme) ? theme : 'dark';
  }

  // --- what the board is offered for ---

  // Non-null when the data set was read from a scan and has a project.
  function scoreFoot(ds) {
    if (!ds || !Array.isArray(ds.PROJ) || !ds.PROJ.length) return null;
    if (!ds.raw && !(typeof st !== 'undefined' && st.standin)) return null;
    return { projects: ds.PROJ.length };
  }

  // --- marks from the user's own layer ---

  function mineLayer() {
    const mine = VornaHooks.get('MINE');
    return mine && typeof mine === 'object' && mine.on && mine.doc && typeof mine.doc === 'object' ? mine : null;
  }

  // A colour choice as a card colour: a known name or a whole hue, never
  // free text.
  function colourOf(choice) {
    if (!choice || typeof choice !== 'object') return null;
    for (const key of ['colour', 'color']) {
      const v = choice[key];
      if (typeof v === 'string' && COLOUR_NAMES.has(v)) return { colour: v };
      if (Number.isInteger(v) && v >= 0 && v <= 359) return { hue: v };
    }
    if (Number.isInteger(choice.hue) && choice.hue >= 0 && choice.hue <= 359) return { hue: choice.hue };
    return null;
  }

  function lastPart(root) {
    const parts = String(root).split('/').filter(Boolean);
    return parts.length ? parts[parts.length - 1] : String(root);
  }

  function groupsOf(mine) {
    return mine.groupsOn && Array.isArray(mine.doc.groups) ? mine.doc.groups.filter((g) => g && typeof g === 'object') : [];
  }

  function shareMark(root) {
    const mine = mineLayer();
    if (!mine || typeof root !== 'string') return null;
    const projects = mine.doc.projects && typeof mine.doc.projects === 'object' ? mine.doc.projects : {};
    const mineOwn = Object.prototype.hasOwnProperty.call(projects, root) ? colourOf(projects[root]) : null;
    if (mineOwn) {
      const named = VornaHooks.call('mineNameOf', root);
      return { id: 'p:' + root, label: typeof named === 'string' && named ? named : lastPart(root), c: mineOwn };
    }
    for (const g of groupsOf(mine)) {
      const c = Array.isArray(g.members) && g.members.includes(root) ? colourOf(g) : null;
      if (c) return { id: 'g:' + g.id, label: String(g.name || ''), c };
    }
    return null;
  }

  function shareRoots() {
    const mine = mineLayer();
    if (!mine) return [];
    const seen = new Set();
    const add = (root) => { if (typeof root === 'string' && !seen.has(root) && shareMark(root)) seen.add(root); };
    Object.keys(mine.doc.projects || {}).forEach(add);
    for (const g of groupsOf(mine)) if (Array.isArray(g.members)) g.members.forEach(add);
    return Array.from(seen).slice(0, MOST_ROOTS);
  }

  // --- the period and its data ---

  function zoneToday() {
    const ds = SCORE.ds || st.ds;
    const now = ds && Number.isFinite(ds.now) ? ds.now : Date.now();
    const off = typeof VornaBase === 'object' ? VornaBase.offset() : 0;
    return Math.floor((now + off) / DAY_MS);
  }

  const ownData = () => !bridged() || !!st.standin;

  // The page's own days, built once per data set and history depth.
  function standinData() {
    const ds = st.ds;
    const depth = SCORE.histDays === undefined ? 400 : SCORE.histDays;
    if (SCORE.sdata && SCORE.sdata.ds === ds && SCORE.sdata.depth === depth) return SCORE.sdata.data;
    const markOf = (project) => shareMark(project && project.root);
    let older;
    if (st.standin && VornaHooks.has('standinHistory')) {
      const rootOf = (name) => {
        const project = ds && ds.PBY ? ds.PBY[name] : null;
        return project && project.root ? project.root : name;
      };
      const ballOf = (name) => ({ p: 'n:' + rootOf(name), mark: shareMark(rootOf(name)) });
      older = VornaHooks.call('standinHistory', zoneToday(), ballOf, depth) || undefined;
    }
    const data = share().fromSessions(ds && ds.PROJ, { now: ds && Number.isFinite(ds.now) ? ds.now : Date.now(), off: typeof VornaBase === 'object' ? VornaBase.offset() : 0, markOf, older });
    SCORE.sdata = { ds, depth, data, periods: new Map() };
    return data;
  }

  // The data of one period, with its own hidden count; null while counting.
  function shareData(period) {
    const V = share();
    const key = period.kind + ':' + period.at;
    if (ownData()) {
      const data = standinData();
      // One record a period, so an unchanged period draws no new card.
      let shown = SCORE.sdata.periods.get(key);
      if (!shown) {
        const [a, b] = V.bounds(period.kind, period.at);
        let hidden = 0;
        for (let k = a; k <= b; k++) hidden += (data.days[k] && data.days[k].hidden) || 0;
        SCORE.sdata.periods.set(key, shown = { ...data, hidden });
      }
      return shown;
    }
    const entry = SCORE.cache.get(key);
    // A failed period is asked again at the next draw, not the one its failure makes.
    const stale = !entry || entry.gen !== SCORE.gen || (entry.data === null && !SCORE.holdRetry);
    if (stale && SCORE.asked === null) ask(period, key);
    return entry ? entry.data : null;
  }

  function ask(period, key) {
    const V = share();
    const gen = SCORE.gen;
    const roots = shareRoots();
    SCORE.asked = key;
    invoke('tally', { query: V.query(period, roots) }).then((answer) => {
      const report = typeof answer === 'string' ? JSON.parse(answer) : answer;
      const data = V.fromTally(report, (i) => shareMark(roots[i]));
      SCORE.cache.set(key, { gen, data });
      if (data.today !== null) SCORE.today = data.today;
      SCORE.earliest = data.earliest;
      SCORE.err = null;
    }).catch((error) => {
      SCORE.cache.set(key, { gen, data: null });
      SCORE.err = (error && error.message) || String(error);
    }).finally(() => {
      SCORE.asked = null;
      SCORE.holdRetry = true;
      try {
        if (SCORE.open) redraw();
      } finally {
        SCORE.holdRetry = false;
      }
    });
  }

  function periodOf(kind, today) {
    const at = Object.prototype.hasOwnProperty.call(SCORE.at, kind) ? SCORE.at[kind] : share().current(kind, today);
    return { kind, at };
  }

  function earliestKnown(data) {
    if (data && data.earliest !== null && data.earliest !== undefined) return data.earliest;
    if (ownData()) return SCORE.sdata ? SCORE.sdata.data.earliest : null;
    return SCORE.earliest;
  }

  // The period shown, its data and today, Year falling back to Fortnight
  // until the history holds a month.
  function shareP() {
    const V = share();
    let today = SCORE.today !== null ? SCORE.today : zoneToday();
    let kind = SCORE.period;
    let period = periodOf(kind, today);
    let data = shareData(period);
    if (data && data.today !== null && data.today !== undefined && data.today !== today) {
      today = data.today;
      period = periodOf(kind, today);
      data = shareData(period);
    }
    const earliest = earliestKnown(data);
    const yearOK = V.yearOK(today, earliest);
    if (kind === 'year' && !yearOK && (earliest !== null || data)) {
      kind = 'fortnight';
      period = periodOf(kind, today);
      data = shareData(period);
    }
    return { period, data, today, earliest, yearOK };
  }

  // --- the board's nodes ---

  function button(cls, label, title, attrs = {}) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = cls;
    if (label) b.setAttribute('aria-label', label);
    if (title) b.title = title;
    for (const [k, v] of Object.entries(attrs)) b.setAttribute(k, v);
    return b;
  }

  const CHEVRON_L = '<svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true"><path d="M7.5 2.5 4 6l3.5 3.5"/></svg>';
  const CHEVRON_R = '<svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true"><path d="M4.5 2.5 8 6 4.5 9.5"/></svg>';

  function makeBoard() {
    const board = document.createElement('div');
    board.className = 'scoreb';
    board.setAttribute('role', 'dialog');
    board.setAttribute('aria-label', 'Share');
    board.hidden = true;
    const head = document.createElement('div');
    head.className = 'sbh';
    const back = button('sbx sbback', 'Back to your sessions', 'Back (Esc)');
    back.innerHTML = CHEVRON_L;
    head.appendChild(back);
    const seg = document.createElement('div');
    seg.className = 'sbseg';
    seg.setAttribute('role', 'radiogroup');
    seg.setAttribute('aria-label', 'Period');
    KINDS.forEach((kind, i) => {
      const b = button('sbp', '', KIND_LABELS[kind] + ' (Ctrl+' + (i + 1) + ')', { role: 'radio', 'data-p': kind });
      b.textContent = KIND_LABELS[kind];
      seg.appendChild(b);
    });
    head.appendChild(seg);
    const themes = document.createElement('div');
    themes.className = 'sbth';
    themes.setAttribute('role', 'radiogroup');
    themes.setAttribute('aria-label', 'Card color');
    for (const theme of THEMES) {
      const words = theme === 'dark' ? 'Dark card' : 'Paper card';
      const b = button('sbt', words, words, { role: 'radio', 'data-theme': theme });
      const disc = document.createElement('i');
      disc.style.background = GROUNDS[theme];
      b.appendChild(disc);
      themes.appendChild(b);
    }
    head.appendChild(themes);
    board.appendChild(head);
    const stepper = document.createElement('div');
    stepper.className = 'sbstep';
    const earlier = button('sbx sbs', 'Earlier', 'Earlier (←)', { 'data-s': '-1' });
    earlier.innerHTML = CHEVRON_L;
    const when = document.createElement('span');
    when.className = 'sbwhen';
    const laterButton = button('sbx sbs', 'Later', 'Later (→)', { 'data-s': '1' });
    laterButton.innerHTML = CHEVRON_R;
    stepper.append(earlier, when, laterButton);
    board.appendChild(stepper);
    const cardBox = document.createElement('div');
    cardBox.className = 'sbcard';
    const canvas = document.createElement('canvas');
    canvas.setAttribute('role', 'img');
    canvas.width = 0;
    canvas.height = 0;
    cardBox.appendChild(canvas);
    board.appendChild(cardBox);
    const opt = document.createElement('div');
    opt.className = 'sbopt';
    const names = document.createElement('label');
    names.className = 'stog sbnames';
    names.title = NAMES_TITLE;
    const tog = button('tog', 'Project names', NAMES_TITLE, { role: 'switch', 'aria-checked': 'false' });
    const words = document.createElement('span');
    words.textContent = 'Project names';
    names.append(tog, words);
    opt.appendChild(names);
    board.appendChild(opt);
    const foot = document.createElement('div');
    foot.className = 'sbf';
    const note = document.createElement('span');
    note.className = 'sbnote';
    note.setAttribute('aria-live', 'polite');
    const acts = document.createElement('span');
    acts.className = 'sbacts';
    const copy = button('sbb sbcopy', '', 'Copy the card as an image');
    copy.textContent = 'Copy image';
    const save = button('sbb sbsave', '', 'Save the card as a PNG');
    save.textContent = 'Save image…';
    acts.append(copy, save);
    foot.append(note, acts);
    board.appendChild(foot);
    board.addEventListener('click', onClick);
    // A press on the board is the board's: no window drag starts from it.
    board.addEventListener('pointerdown', (e) => e.stopPropagation());
    board.addEventListener('mousedown', (e) => e.stopPropagation());
    SCORE.canvas = canvas;
    return board;
  }

  function boardEl() {
    if (SCORE.board && SCORE.board.isConnected) return SCORE.board;
    const box = st.win && (st.win.querySelector('.clip') || st.win);
    if (!box) return null;
    SCORE.board = makeBoard();
    box.appendChild(SCORE.board);
    return SCORE.board;
  }

  const q = (sel) => (SCORE.board ? SCORE.board.querySelector(sel) : null);

  function setAttr(node, name, value) {
    if (!node) return;
    if (value === null) {
      if (node.hasAttribute(name)) node.removeAttribute(name);
    } else if (node.getAttribute(name) !== value) node.setAttribute(name, value);
  }

  function setText(node, words) {
    if (node && node.textContent !== words) node.textContent = words;
  }

  function setFlag(node, name, on) {
    if (node && node.classList.contains(name) !== !!on) node.classList.toggle(name, !!on);
  }

  function setDisabled(node, off) {
    if (node && node.disabled !== !!off) node.disabled = !!off;
  }

  // --- drawing the board ---

  function cardSize(kind) {
    return kind === 'day' ? [1080, 1080] : [1600, 900];
  }

  function scoreRender() {
    const board = boardEl();
    if (!board) return;
    const V = share();
    const w = board.clientWidth || (st.win ? st.win.clientWidth : 0);
    const h = board.clientHeight || (st.win ? st.win.clientHeight : 0);
    const { period, data, today, earliest, yearOK } = shareP();
    const kind = period.kind;
    // The card, drawn again only when what it shows changed.
    const key = [kind, period.at, SCORE.theme, SCORE.names].join(':');
    if (!data) {
      SCORE.card = null;
      SCORE.cardKey = null;
      SCORE.cardData = null;
    } else if (SCORE.cardData !== data || SCORE.cardKey !== key) {
      SCORE.card = V.card(kind, data, { theme: SCORE.theme, names: SCORE.names, at: period.at, today });
      SCORE.cardKey = key;
      SCORE.cardData = data;
    }
    // Header.
    for (const b of board.querySelectorAll('.sbp')) {
      const p = b.getAttribute('data-p');
      const on = p === kind;
      setFlag(b, 'on', on);
      setAttr(b, 'aria-checked', String(on));
      setAttr(b, 'tabindex', on ? '0' : '-1');
      const off = p === 'year' && !yearOK;
      setDisabled(b, off);
      setAttr(b, 'title', off ? 'Year opens after a month of history' : KIND_LABELS[p] + ' (Ctrl+' + (KINDS.indexOf(p) + 1) + ')');
    }
    for (const b of board.querySelectorAll('.sbt')) {
      const on = b.getAttribute('data-theme') === SCORE.theme;
      setFlag(b, 'on', on);
      setAttr(b, 'aria-checked', String(on));
      setAttr(b, 'tabindex', on ? '0' : '-1');
    }
    // Stepper.
    setText(q('.sbwhen'), V.label(period, today));
    setDisabled(q('.sbs[data-s="-1"]'), !V.step(period, -1, today, earliest));
    setDisabled(q('.sbs[data-s="1"]'), !V.step(period, 1, today, earliest));
    // Card box.
    const [cw0, ch0] = cardSize(kind);
    const availW = w - 32;
    const availH = h - HEAD_H - STEP_H - OPT_H - FOOT_H - 20;
    const cw = Math.max(40, Math.floor(Math.min(availW, (availH * cw0) / ch0)));
    const chh = Math.round((cw * ch0) / cw0);
    const box = q('.sbcard');
    const top = HEAD_H + STEP_H + 10 + Math.max(0, (availH - chh) / 2);
    const style = { left: Math.round((w - cw) / 2) + 'px', top: Math.round(top) + 'px', width: cw + 'px', height: chh + 'px' };
    for (const [k, v] of Object.entries(style)) if (box.style[k] !== v) box.style[k] = v;
    const zoom = typeof ZOOM === 'number' && ZOOM > 0 ? ZOOM : 1;
    const dpr = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
    const pw = Math.min(2 * cw0, Math.round(cw * dpr * zoom));
    const ph = Math.round((pw * ch0) / cw0);
    paintBoard(pw, ph);
    setAttr(SCORE.canvas, 'aria-label', SCORE.card ? SCORE.card.say : 'Counting…');
    // Options and foot.
    const tog = q('.sbnames .tog');
    setFlag(tog, 'on', SCORE.names);
    setAttr(tog, 'aria-checked', String(SCORE.names));
    const note = q('.sbnote');
    const words = SCORE.msg || (data && V.hiddenNote(data.hidden)) || (!data && SCORE.err ? 'The counts could not be read. Try again.' : '');
    setText(note, words);
    setFlag(note, 'msg', !!SCORE.msg);
    setDisabled(q('.sbcopy'), !SCORE.card);
    setDisabled(q('.sbsave'), !SCORE.card);
  }

  // The board's canvas, painted again only when its card, theme or size moved.
  function paintBoard(pw, ph) {
    const canvas = SCORE.canvas;
    const was = SCORE.painted;
    if (was && was.canvas === canvas && was.card === SCORE.card && was.theme === SCORE.theme && was.pw === pw && was.ph === ph) return;
    if (canvas.width !== pw) canvas.width = pw;
    if (canvas.height !== ph) canvas.height = ph;
    if (SCORE.card) share().paint(canvas, SCORE.card);
    else {
      const g = canvas.getContext('2d');
      if (g) {
        g.setTransform(1, 0, 0, 1, 0, 0);
        g.fillStyle = GROUNDS[SCORE.theme];
        g.fillRect(0, 0, pw, ph);
      }
    }
    SCORE.painted = { canvas, card: SCORE.card, theme: SCORE.theme, pw, ph };
  }

  function releaseCanvas() {
    if (SCORE.canvas) {
      SCORE.canvas.width = 0;
      SCORE.canvas.height = 0;
    }
    SCORE.painted = null;
  }

  function redraw() {
    if (typeof place === 'function' && st.geo && !st.closed) place();
    else scorePlaced();
  }

  // --- the window's draws ---

  // The page's controls under the board, kept out of reach while it is up.
  function underBoard() {
    if (!st.win) return [];
    return Array.from(st.win.querySelectorAll('.stage, .foot, .fmore, .det, .select-bar, .sv'))
      .filter((node) => !(SCORE.board && SCORE.board.contains(node)));
  }

  function setInert(on) {
    if (on) {
      for (const node of underBoard()) {
        if (node.inert || SCORE.inert.includes(node)) continue;
        node.inert = true;
        node.setAttribute('aria-hidden', 'true');
        SCORE.inert.push(node);
      }
      return;
    }
    for (const node of SCORE.inert) {
      node.inert = false;
      node.removeAttribute('aria-hidden');
    }
    SCORE.inert = [];
  }

  // The focused control's role, so the same control is focused after a draw.
  function focusRole() {
    const a = typeof document !== 'undefined' ? document.activeElement : null;
    if (!a || !SCORE.board || !SCORE.board.contains(a)) return null;
    // In a radio group the focus follows the choice.
    if (a.dataset.p) return '.sbp.on';
    if (a.dataset.theme) return '.sbt.on';
    if (a.dataset.s) return '.sbs[data-s="' + a.dataset.s + '"]';
    for (const sel of ['.sbnames .tog', '.sbback', '.sbcopy', '.sbsave']) if (a.matches(sel)) return sel;
    return null;
  }

  function scorePlaced() {
    const up = SCORE.open && !st.closed;
    if (st.win) setFlag(st.win, 'scoreon', up);
    if (!up) {
      if (SCORE.board) SCORE.board.hidden = true;
      setInert(false);
      return;
    }
    const board = boardEl();
    if (!board) return;
    if (board.hidden) board.hidden = false;
    setInert(true);
    if (SCORE.ds !== st.ds) {
      SCORE.ds = st.ds;
      SCORE.gen++;
    }
    const role = focusRole();
    scoreRender();
    if (role) {
      const again = q(role);
      if (again && document.activeElement !== again && !again.disabled) again.focus();
    }
  }

  // --- opening and closing ---

  function scoreOpen() {
    if (!share() || st.closed || SCORE.open || !inPage) return false;
    if (st.proj || st.sel) {
      if (typeof VornaRows === 'object' && VornaRows) VornaRows.leave();
    }
    const menus = later('VornaMenus');
    if (menus) menus.closeMenus();
    const settings = later('VornaSettings');
    if (typeof SETP !== 'undefined' && SETP.open && settings) settings.closeSettings();
    const a = document.activeElement;
    SCORE.focusBack = a && st.win && st.win.contains(a) ? a : null;
    const line = a && a.closest ? a.closest('.ln[data-k]') : null;
    SCORE.focusKey = line ? line.dataset.k : null;
    storedChoices();
    Object.assign(SCORE, {
      open: true, msg: '', names: false, at: {}, card: null, cardKey: null, cardData: null, painted: null,
      sdata: null, err: null, asked: null,
    });
    SCORE.cache.clear();
    SCORE.gen++;
    SCORE.ds = st.ds;
    clearTimeout(SCORE.msgTimer);
    VornaStart.setNeedH(MINH);
    const board = boardEl();
    const still = document.hidden || (VornaHooks.has('reduceMotion') && VornaHooks.call('reduceMotion'));
    if (board && !still) board.classList.add('in');
    redraw();
    if (board && !still) requestAnimationFrame(() => board.classList.remove('in'));
    const chosen = q('.sbp.on');
    if (chosen) chosen.focus();
    return true;
  }

  function scoreShut(refocus) {
    if (!SCORE.open) return;
    SCORE.open = false;
    SCORE.msg = '';
    clearTimeout(SCORE.msgTimer);
    SCORE.msgTimer = null;
    VornaStart.setNeedH(0);
    releaseCanvas();
    SCORE.card = null;
    SCORE.cardData = null;
    SCORE.cache.clear();
    SCORE.sdata = null;
    redraw();
    if (refocus) refocusAfter();
  }

  function refocusAfter() {
    const back = SCORE.focusBack;
    const key = SCORE.focusKey;
    SCORE.focusBack = null;
    SCORE.focusKey = null;
    const lineOf = (node) => (node && node.closest ? node.closest('.ln[data-k]') : null);
    if (back && back.isConnected && (!key || (lineOf(back) && lineOf(back).dataset.k === key))) return back.focus();
    if (key && st.win) {
      const line = Array.from(st.win.querySelectorAll('.ln[data-k]')).find((node) => node.dataset.k === key);
      const target = line && (line.querySelector('.line-title') || line);
      if (target) return target.focus();
    }
    const more = st.win && st.win.querySelector('.fmore');
    if (more) more.focus();
  }

  function scoreClosed() {
    if (!SCORE.open && !SCORE.board) return;
    SCORE.open = false;
    SCORE.msg = '';
    clearTimeout(SCORE.msgTimer);
    releaseCanvas();
    Object.assign(SCORE, { card: null, cardData: null, cardKey: null, sdata: null, focusBack: null, focusKey: null });
    SCORE.cache.clear();
    if (st.needH === MINH) VornaStart.setNeedH(0);
    if (SCORE.board) SCORE.board.hidden = true;
    if (st.win) st.win.classList.remove('scoreon');
    setInert(false);
  }

  // --- choices ---

  function scoreSet(what, value) {
    if (what === 'period') {
      if (!KINDS.includes(value)) return;
      if (value === 'year') {
        const { today, earliest } = shareP();
        if (!share().yearOK(today, earliest)) return;
      }
      SCORE.period = value;
      store.set('sharePeriod', value);
    } else if (what === 'theme') {
      if (!THEMES.includes(value)) return;
      SCORE.theme = value;
      store.set('scoreTheme', value);
    } else if (what === 'names') SCORE.names = !!value;
    else return;
    redraw();
  }

  function scoreStep(d) {
    const { period, today, earliest } = shareP();
    const next = share().step(period, d, today, earliest);
    if (!next) return;
    SCORE.at[next.kind] = next.at;
    redraw();
  }

  function scoreMsg(words) {
    SCORE.msg = words;
    clearTimeout(SCORE.msgTimer);
    SCORE.msgTimer = setTimeout(() => {
      SCORE.msg = '';
      SCORE.msgTimer = null;
      if (SCORE.open) redraw();
    }, MSG_MS);
    if (SCORE.open) redraw();
  }

  // --- Copy and Save ---

  async function scoreShare(kind) {
    if (!SCORE.open || SCORE.busy) return;
    if (!bridged()) return scoreMsg('Copy and Save work in the app.');
    const c = SCORE.card;
    if (!c) return scoreMsg('One moment: still counting.');
    SCORE.busy = true;
    const canvas = document.createElement('canvas');
    try {
      canvas.width = c.W * c.scale;
      canvas.height = c.H * c.scale;
      share().paint(canvas, c);
      const url = canvas.toDataURL('image/png');
      canvas.width = 0;
      canvas.height = 0;
      const answer = await invoke('score_export', { kind, png: url.slice(url.indexOf(',') + 1), name: c.name + '.png' });
      const state = answer && typeof answer === 'object' ? answer.state : null;
      if (state !== 'cancelled') scoreMsg(state === 'copied' ? 'Copied' : 'Saved');
    } catch (error) {
      scoreMsg((error && error.message) || String(error));
    } finally {
      canvas.width = 0;
      canvas.height = 0;
      SCORE.busy = false;
    }
  }

  // --- the board's clicks and keys ---

  function onClick(e) {
    const t = e.target.closest('button');
    if (!t || t.disabled) return;
    if (t.classList.contains('sbback')) return scoreShut(e.detail === 0);
    if (t.dataset.p) return scoreSet('period', t.dataset.p);
    if (t.dataset.theme) return scoreSet('theme', t.dataset.theme);
    if (t.dataset.s) return scoreStep(Number(t.dataset.s));
    if (t.classList.contains('tog')) return scoreSet('names', !SCORE.names);
    if (t.classList.contains('sbcopy')) return scoreShare('copy');
    if (t.classList.contains('sbsave')) return scoreShare('save');
    return undefined;
  }

  function stop(e) {
    e.preventDefault();
    e.stopPropagation();
    e.stopImmediatePropagation();
  }

  function settingsOrMenu() {
    if (typeof SETP !== 'undefined' && SETP && SETP.open) return true;
    const menus = later('VornaMenus');
    return !!menus && menus.openMenus().length > 0;
  }

  function onKey(e) {
    if (!SCORE.open || st.closed || settingsOrMenu()) return;
    const command = e.ctrlKey || e.metaKey;
    if (command && !e.altKey && !e.shiftKey && !(e.ctrlKey && e.metaKey) && /^[1-4]$/.test(e.key)) {
      stop(e);
      scoreSet('period', KINDS[Number(e.key) - 1]);
      return;
    }
    if (command || e.key === 'Tab') return;
    stop(e);
    if (e.key === 'Escape') scoreShut(true);
    else if (e.key === 'ArrowLeft') scoreStep(-1);
    else if (e.key === 'ArrowRight') scoreStep(1);
    else if (e.key === 'Enter' || e.key === ' ') {
      const a = document.activeElement;
      if (a && SCORE.board && SCORE.board.contains(a) && a.tagName === 'BUTTON' && !a.disabled) a.click();
    }
  }

  // The wheel over the board neither scrolls nor zooms the time scale under it.
  function onWheel(e) {
    if (!SCORE.open || !SCORE.board || !SCORE.board.contains(e.target)) return;
    e.stopPropagation();
    e.preventDefault();
  }

  // --- the board's scenes: pictures of it in stand-in runs ---

  const SCENES = {
    score: { period: 'fortnight', theme: 'dark' },
    scorepaper: { period: 'fortnight', theme: 'paper' },
    scoreday: { period: 'day' },
    scoremonth: { period: 'month' },
    scoreyear: { period: 'year' },
    scoreyearpaper: { period: 'year', theme: 'paper' },
    scorenames: { names: true },
    scoreback: { theme: 'paper', steps: 2 },
    scoresince: { period: 'year', hist: 86 },
    scorenohist: { hist: 0 },
    scoreexport: { save: true },
  };

  // With the user's layer on and empty, a scene shows the stand-in marks;
  // they are laid over the page's copy only and never saved.
  function standinMarks() {
    const mine = VornaHooks.get('MINE');
    const doc = typeof window !== 'undefined' ? window.__mineStandinDoc : null;
    if (!mine || !mine.on || !mine.doc || !doc) return;
    if (mine.doc.projects && Object.keys(mine.doc.projects).length) return;
    const tidy = VornaHooks.call('mineTidy', doc);
    mine.doc = tidy && typeof tidy === 'object' ? tidy : doc;
  }

  function runScene(name) {
    const scene = Object.prototype.hasOwnProperty.call(SCENES, name) ? SCENES[name] : null;
    if (!scene) return false;
    try {
      standinMarks();
      SCORE.histDays = scene.hist;
      if (!SCORE.open && !scoreOpen()) throw new Error('the scoreboard did not open');
      if (scene.period) SCORE.period = scene.period;
      if (scene.theme) SCORE.theme = scene.theme;
      if (scene.names) SCORE.names = true;
      redraw();
      for (let i = 0; i < (scene.steps || 0); i++) scoreStep(-1);
      if (scene.save) setTimeout(() => scoreShare('save'), 150);
    } catch (error) {
      window.__errs.push('scene ' + name + ': ' + ((error && error.message) || error));
    }
    return true;
  }

  // A stand-in run started with a scene's name runs it once the page has
  // booted and the window is up.
  function sceneAtStart(tries = 0) {
    const b = window.__boot;
    if (!b || st.closed) {
      if (tries < 400) setTimeout(() => sceneAtStart(tries + 1), 50);
      return;
    }
    if (b.standin && !b.selftest && typeof b.view === 'string' && SCENES[b.view]) setTimeout(() => runScene(b.view), 350);
  }

  if (inPage) {
    sceneAtStart();
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('wheel', onWheel, { capture: true, passive: false });
  }

  VornaHooks.register('scoreFoot', scoreFoot);
  VornaHooks.register('scoreOpen', scoreOpen);
  VornaHooks.register('scorePlaced', scorePlaced);
  VornaHooks.register('scoreClosed', scoreClosed);
  VornaHooks.register('scoreMinH', () => (SCORE.open ? MINH : 0));
  if (typeof st !== 'undefined' && st) Object.assign(st, { scoreOpen, scoreShut, scoreSet, scoreStep, scoreShare });
  if (typeof window !== 'undefined') window.__score = Object.assign(SCORE, { scene: runScene });
  if (typeof module !== 'undefined' && module.exports) module.exports = { SCORE, scoreFoot, shareMark, shareRoots };
})();
