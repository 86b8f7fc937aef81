'use strict';

// The guided tour: the pop-down's first open explained in place, one
// callout at a time beside a real control or a real piece of data, ringed.
// It starts by itself once (700 ms after an opening, when the application
// says it is due) and again from the help panel's "Show me around"; the
// first Next, Back, Done or key that moves it records it as used. It also
// holds the quiet note shown while the history is read the first time.
// Joins the page through VornaHooks: tourKey (the key handler), tourStart
// (the help panel), tourOpened (each opening), tourPlaced (after every
// placement), tourMinH (the docked height's floor), tourClosed (the
// pop-down closed).
// uses: VornaHooks, VornaModel, VornaLanesView, VornaRows, VornaStrata, VornaPage, VornaSettings, VornaMenus, VornaHelp, VornaFootMenu

const VornaTour = (function () {
  const GAP = 10;
  const MARGIN = 8;
  const START_DELAY = 700;
  const NOTE_DELAY = 600;
  const CARD_W = 300;

  // due: a start that waits for a sheet the person opened to close.
  const T = { on: false, i: 0, steps: [], told: false, single: false, last: null, due: false };
  // The docked window's height the callout needs beside its anchor, asked
  // for while the tour shows and given back when it ends.
  const ROOM = { need: 0, grown: false, asking: false };
  const NOTE = { reading: false, timer: null, shown: false };

  // --- the page, as far as it is there ---

  const pageState = () => (typeof st !== 'undefined' && st ? st : null);
  const winEl = () => (typeof document === 'undefined' ? null : document.querySelector('.win'));
  const popOpen = () => !!pageState() && !pageState().closed;
  const laidOut = () => {
    const s = pageState();
    return !!(s && typeof s.last === 'function' && s.last());
  };
  const projectCount = () => (typeof DS !== 'undefined' && DS && Array.isArray(DS.PROJ) ? DS.PROJ.length : 0);
  const inList = () => typeof VornaLanesView !== 'undefined' && !!VornaLanesView.listView()
    && typeof VornaStrata !== 'undefined' && !!VornaStrata && typeof VornaStrata.root === 'function' && !!VornaStrata.root();
  const listRoot = () => VornaStrata.root();
  const model = () => (typeof VornaPage !== 'undefined' ? VornaPage.m4Model() : null);
  const selftest = () => !!(typeof window !== 'undefined' && window.__boot && window.__boot.selftest);

  // --- rectangles, in the window's own coordinates ---

  function box(x, y, w, h) {
    return { x, y, w, h };
  }

  function winBox() {
    const w = winEl();
    if (!w) return box(0, 0, 0, 0);
    const r = w.getBoundingClientRect();
    return box(0, 0, r.width, r.height);
  }

  // An element's rectangle in the window's coordinates; null when it is not drawn.
  function rectOf(node) {
    const w = winEl();
    if (!node || !w || typeof node.getBoundingClientRect !== 'function') return null;
    const r = node.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return null;
    const o = w.getBoundingClientRect();
    return box(r.left - o.left, r.top - o.top, r.width, r.height);
  }

  function grow(r, by, right = by) {
    return r && box(r.x - by, r.y - by, r.w + by + right, r.h + 2 * by);
  }

  function inside(r, outer, margin = 0) {
    return r.x >= outer.x + margin && r.y >= outer.y + margin && r.x + r.w <= outer.x + outer.w - margin
      && r.y + r.h <= outer.y + outer.h - margin;
  }

  function clip(r, outer) {
    const x = Math.max(r.x, outer.x);
    const y = Math.max(r.y, outer.y);
    const w = Math.min(r.x + r.w, outer.x + outer.w) - x;
    const h = Math.min(r.y + r.h, outer.y + outer.h) - y;
    return w > 0 && h > 0 ? box(x, y, w, h) : null;
  }

  function overlap(a, b) {
    const w = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
    const h = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
  }

  // Where the callout goes: below, above, right of, left of the anchor, the
  // first that lies wholly within the margins; else the window corner where
  // it covers the least of the anchor (the first on a tie).
  function tourPlace(anchor, card, room) {
    const clampX = (x) => Math.min(Math.max(x, MARGIN), room.w - MARGIN - card.w);
    const clampY = (y) => Math.min(Math.max(y, MARGIN), room.h - MARGIN - card.h);
    const tries = [
      ['below', clampX(anchor.x), anchor.y + anchor.h + GAP],
      ['above', clampX(anchor.x), anchor.y - GAP - card.h],
      ['right', anchor.x + anchor.w + GAP, clampY(anchor.y)],
      ['left', anchor.x - GAP - card.w, clampY(anchor.y)],
    ];
    const within = box(0, 0, room.w, room.h);
    for (const [where, x, y] of tries) {
      if (inside(box(x, y, card.w, card.h), within, MARGIN)) return { where, x, y, cover: 0 };
    }
    const corners = [
      ['top left', MARGIN, MARGIN], ['top right', room.w - MARGIN - card.w, MARGIN],
      ['bottom left', MARGIN, room.h - MARGIN - card.h], ['bottom right', room.w - MARGIN - card.w, room.h - MARGIN - card.h],
    ];
    let best = null;
    for (const [where, x, y] of corners) {
      const cover = overlap(box(x, y, card.w, card.h), anchor);
      if (!best || cover < best.cover) best = { where, x, y, cover };
    }
    return best;
  }

  // --- the anchors of the lanes ---

  const stageQ = (selector) => Array.from(document.querySelectorAll('.stage ' + selector));

  function lanesArea() {
    return rectOf(document.querySelector('.stage .body'));
  }

  function lanesAnchor() {
    const area = lanesArea();
    if (!area) return null;
    const rows = stageQ('.lane-row').map(rectOf).filter(Boolean).filter((r) => r.y + r.h > area.y && r.y < area.y + area.h);
    if (!rows.length) return null;
    const first = rows[0];
    const third = rows[Math.min(2, rows.length - 1)];
    return clip(box(area.x + 4, first.y + 1, area.w - 8, third.y + third.h - first.y - 2), area);
  }

  function askingKeys() {
    const m = model();
    if (!m || typeof VornaModel === 'undefined') return new Set();
    return new Set((VornaModel.askList(m) || []).map((s) => s && s.key).filter(Boolean));
  }

  function beadsAnchor() {
    const area = lanesArea();
    if (!area) return null;
    const asking = askingKeys();
    const marks = stageQ('.lane-mark').map((node) => ({ node, r: rectOf(node) })).filter((m) => m.r && inside(m.r, area));
    if (!marks.length) return null;
    const pick = marks.find((m) => asking.has(m.node.getAttribute('data-ks'))) || marks[0];
    return grow(pick.r, 7);
  }

  function rowAnchor() {
    const area = lanesArea();
    const row = stageQ('.lane-row').map(rectOf).find((r) => r && area && inside(r, area, -1));
    return row ? grow(row, 2) : null;
  }

  function footAnchor() {
    const foot = rectOf(document.querySelector('.stage .foot'));
    if (foot) return foot;
    // The list view draws no footer of the lanes: its round buttons stand for it.
    const buttons = ['.fmore', '.qkeys'].map((s) => rectOf(document.querySelector(s))).filter(Boolean);
    if (!buttons.length) return null;
    const x = Math.min(...buttons.map((r) => r.x));
    const y = Math.min(...buttons.map((r) => r.y));
    const right = Math.max(...buttons.map((r) => r.x + r.w));
    const bottom = Math.max(...buttons.map((r) => r.y + r.h));
    return box(x, y, right - x, bottom - y);
  }

  function scoreOffered() {
    return VornaHooks.has('scoreFoot') && !!VornaHooks.call('scoreFoot', model());
  }

  function scoreAnchor() {
    if (!scoreOffered()) return null;
    return grow(rectOf(document.querySelector('.fmore')), 3);
  }

  function scaleAnchor() {
    return grow(rectOf(document.querySelector('.stage .scl')), 4);
  }

  // --- the anchors of the list view ---

  const listQ = (selector) => Array.from(listRoot().querySelectorAll(selector));

  function scrollArea() {
    return rectOf(listRoot().querySelector('.scroll'));
  }

  function listLanesAnchor() {
    const area = scrollArea();
    if (!area) return null;
    const days = listQ('.day:not(.tw):not(.off)').map(rectOf).filter((r) => r && r.y + r.h > area.y && r.y < area.y + area.h)
      .sort((a, b) => a.y - b.y);
    if (!days.length) return null;
    const day = days[0];
    const next = days[1] ? days[1].y : Infinity;
    const names = listQ('.nm:not(.off)').map(rectOf).filter((r) => r && r.y >= day.y && r.y < next).sort((a, b) => a.y - b.y);
    if (!names.length) return null;
    const third = names[Math.min(2, names.length - 1)];
    const top = Math.max(day.y - 3, area.y + 1);
    const bottom = Math.min(third.y + third.h + 8, area.y + area.h - 2);
    if (bottom <= top) return null;
    return box(area.x + 2, top, area.w - 4, bottom - top);
  }

  // A pill's end mark reaches past it: the ring takes it in.
  const PILL_REACH = { ask: 17, left: 20, run: 8 };

  function listBeadsAnchor() {
    const area = scrollArea();
    if (!area) return null;
    const pills = listQ('.pl:not(.off)').map((node) => ({ node, r: rectOf(node) })).filter((p) => p.r && inside(p.r, area, 2));
    if (!pills.length) return null;
    const of = (state) => pills.find((p) => p.node.classList.contains(state));
    const pick = of('ask') || of('left') || of('run') || pills[0];
    const state = ['ask', 'left', 'run'].find((s) => pick.node.classList.contains(s));
    return grow(pick.r, 5, state ? PILL_REACH[state] : 5);
  }

  function listRowAnchor() {
    const area = scrollArea();
    if (!area) return null;
    const name = listQ('.nm:not(.off)').map(rectOf).find((r) => r && inside(r, area, 2));
    return name ? grow(name, 4) : null;
  }

  // --- the steps' words ---

  const p = (text, quiet) => '<p' + (quiet ? ' class="tq"' : '') + '>' + esc(text) + '</p>';
  const mineOn = () => !!(VornaHooks.get('MINE') || {}).on;

  const LIST_LEGEND = [['run', 'Running', 'working right now'], ['ask', 'Asking', 'has a question for you'],
    ['left', 'Left', 'stopped with work left to do'], ['done', 'Done', 'finished, idle or hidden']];

  const LANES_LEGEND = [['k-ask', 'Asking', 'a session has a question for you'], ['k-run', 'Moving', 'running right now'],
    ['k-left', 'Left', 'open and idle: nothing running, nothing asked']];

  // The help panel's legend of the lanes' marks, drawn the same way.
  function lanesLegendHTML() {
    return '<dl class="klegend">' + LANES_LEGEND.map(([cls, name, meaning]) => '<dt><svg class="kbead ' + cls
      + '" width="14" height="14" viewBox="0 0 14 14" aria-hidden="true"><circle cx="7" cy="7" r="5"></circle></svg>'
      + esc(name) + '</dt><dd>' + esc(meaning) + '</dd>').join('') + '</dl>';
  }

  // The list view's marks explained for the apps this machine has (all of
  // them when it has none): a name the machine lacks is never read here.
  function listMarksLine(has) {
    const M = typeof VornaModel !== 'undefined' && VornaModel ? VornaModel : null;
    const apps = M ? M.productsWord(has, 'or') : 'Claude Code, Codex, or Antigravity';
    return 'The mark beside a project’s count shows its app: ' + apps + '. Hover a pill to peek at its title, its app and'
      + ' its time.';
  }

  const machineHas = () => (typeof DS !== 'undefined' && DS && DS.has && typeof DS.has === 'object' ? DS.has : null);

  function listLegendHTML() {
    return '<dl class="tlegend">' + LIST_LEGEND.map(([cls, name, meaning]) => '<dt><i class="tpill tp-' + cls + '"></i>'
      + esc(name) + '</dt><dd>' + esc(meaning) + '</dd>').join('') + '</dl>';
  }

  // The foot step's words from the controls really there.
  function footParts(f) {
    let first;
    if (f.leftLabel) {
      first = 'Choose “' + f.leftLabel + '” from the footer menu to step through sessions you left. Choose it again to go'
        + ' to the next session.';
    } else if (f.list) first = 'The footer menu holds Settings, search and Help.';
    else first = 'The footer shows the number of open sessions and projects.';
    const pairs = f.list ? [] : f.buttons.slice(0, 3);
    pairs.push(['Menu', f.list ? 'Settings, search, Help and sessions to revisit' : 'Settings, search and sessions to revisit']);
    if (!f.list) pairs.push(['?', 'Help and this tour']);
    return { first, pairs };
  }

  function footFacts(list) {
    const s = pageState() || {};
    const m = model();
    const left = m && typeof VornaModel !== 'undefined' ? VornaModel.leftList(m).length : 0;
    let leftLabel = '';
    if (left && typeof VornaFootMenu !== 'undefined') {
      const item = VornaFootMenu.fmenuItems({ left, leftAt: typeof s.leftAt === 'number' ? s.leftAt : -1 })
        .find((one) => Array.isArray(one) && one[0] === 'left');
      if (item) leftLabel = item[1];
    }
    const buttons = [];
    for (const node of stageQ('.foot [title]')) {
      if (!rectOf(node)) continue;
      buttons.push([(node.textContent || '').trim() || node.getAttribute('aria-label') || '', node.getAttribute('title')]);
    }
    return { list, leftLabel, buttons };
  }

  function footHTML(list) {
    const { first, pairs } = footParts(footFacts(list));
    return p(first) + '<dl class="tnames">' + pairs.map(([name, meaning]) => '<dt>' + esc(name) + '</dt><dd>'
      + esc(meaning) + '</dd>').join('') + '</dl>';
  }

  const LANES_STEPS = [
    { id: 'lanes', title: 'Your projects', anchor: lanesAnchor,
      body: () => p('One line per project. Pins come first, then projects by recent activity. Time runs left to Now.')
        + p('The activity chart shows assistant messages and tool steps.', true) },
    { id: 'beads', title: 'Session marks', anchor: beadsAnchor,
      body: () => p('A mark shows a session’s state and when it was last active.')
        + lanesLegendHTML()
        + p('Select a stack to see sessions close together in time. Sub-agents are folded into the session that started'
          + ' them.', true) },
    { id: 'row', title: 'Open a project', anchor: rowAnchor,
      body: () => p('Click a project to see its sessions. Click a session to read where it stopped, and open it in its own'
          + ' app.' + (mineOn() ? ' Right-click a project to pin, rename or group it.' : ''))
        + p('Nothing here changes or sends anything to your sessions. Hide session moves it out of Active. Find it in All.',
          true) },
    { id: 'foot', title: 'Activity and actions', anchor: footAnchor, body: () => footHTML(false) },
    { id: 'score', title: 'The Scoreboard', anchor: scoreAnchor,
      body: () => p('Your work as a picture to share: a day, a fortnight, a month or a year, one ball for each session.'
          + ' ‹ › steps back to earlier ones. Project names stay off unless you turn them on. Copy it or save it.')
        + p('Choose Scoreboard from the footer menu.', true) },
    { id: 'scale', title: 'Zoom and time', anchor: scaleAnchor,
      body: () => p('Pinch, or hold Ctrl and scroll, to zoom time. This menu sets the time window. Drag sideways to go'
          + ' back in time, then click Now to return.')
        + p('Hover over a tick or focus it for its exact time. Drag the divider to resize the name column. Adjust chart'
          + ' brightness in Settings.', true) },
  ];

  const LIST_STEPS = [
    { id: 'lanes', title: 'Your work by day', anchor: listLanesAnchor,
      body: () => p('One row per project, under the last day it was touched. The newest day is at the top, and the lit'
          + ' step at the left marks each day.')
        + p('Time runs left to right through the day. Filled pills are that day’s sessions. Hollow ones are from the two'
          + ' days before.', true) },
    { id: 'beads', title: 'Session pills', anchor: listBeadsAnchor,
      body: () => p('Each pill is a session, from its start to its last activity. Its color is its state.') + listLegendHTML()
        + p(listMarksLine(machineHas()), true) },
    { id: 'row', title: 'Open a session', anchor: listRowAnchor,
      body: () => p('Click a project name to show only that project, its days lit in the week above. Click it again, or'
          + ' press Esc, to see them all. Click a pill to read where that session stopped. In a pill’s peek, the button'
          + ' opens the session in its own app.')
        + p('Nothing here changes or sends anything to your sessions.', true) },
    { id: 'foot', title: 'Activity and actions', anchor: footAnchor, body: () => footHTML(true) },
    LANES_STEPS[4],
  ];

  function currentSet() {
    return inList() ? LIST_STEPS : LANES_STEPS;
  }

  // Every card of a set as it would read now, whether or not its anchor is
  // on screen: the self-tests read the list view's cards in a run that
  // draws the lanes.
  function cardsOf(set) {
    const steps = set === 'list' ? LIST_STEPS : LANES_STEPS;
    return steps.map((step) => ({ id: step.id, title: step.title, html: '<h3>' + esc(step.title) + '</h3>' + step.body() }));
  }

  // --- the callout and the ring ---

  function cardEl() {
    let card = document.querySelector('.tour-card');
    const w = winEl();
    if (!card && w) {
      card = el('div', 'tour-card');
      card.setAttribute('role', 'dialog');
      card.hidden = true;
      card.addEventListener('click', cardClick);
      card.addEventListener('pointerdown', (e) => e.stopPropagation());
      card.addEventListener('mousedown', (e) => e.stopPropagation());
      w.appendChild(card);
    }
    if (card && w && card.parentNode !== w) w.appendChild(card);
    return card;
  }

  function ringEl() {
    let ring = document.querySelector('.tour-ring');
    const w = winEl();
    if (!ring && w) {
      ring = el('div', 'tour-ring');
      ring.setAttribute('aria-hidden', 'true');
      ring.hidden = true;
      w.appendChild(ring);
    }
    if (ring && w && ring.parentNode !== w) w.appendChild(ring);
    return ring;
  }

  function cardClick(e) {
    e.stopPropagation();
    const button = e.target.closest('[data-tour]');
    if (!button) return;
    e.preventDefault();
    const what = button.getAttribute('data-tour');
    if (what === 'next') tourGo(1);
    else if (what === 'back') tourGo(-1);
    else tourEnd(what === 'done', false);
  }

  function footerHTML() {
    if (T.single) return '<div class="tfoot"><span class="tcount"></span><button type="button" class="tb tprimary"'
      + ' data-tour="gotit">Got it</button></div>';
    const n = T.steps.length;
    const lastStep = T.i === n - 1;
    return '<div class="tfoot"><span class="tcount" aria-label="Step ' + (T.i + 1) + ' of ' + n + '">' + (T.i + 1) + ' of '
      + n + '</span>' + (T.i === 0 ? '<button type="button" class="tb" data-tour="skip">Skip</button>'
      : '<button type="button" class="tb" data-tour="back">Back</button>')
      + '<button type="button" class="tb tprimary" data-tour="' + (lastStep ? 'done' : 'next') + '">'
      + (lastStep ? 'Done' : 'Next') + '</button></div>';
  }

  function tourDraw() {
    if (!T.on) return;
    const step = T.steps[T.i];
    const anchor = step && step.anchor();
    if (!anchor) {
      if (T.single || T.steps.length - T.i <= 1) {
        tourEnd(false, true);
        return;
      }
      T.steps.splice(T.i, 1);
      T.i = Math.min(T.i, T.steps.length - 1);
      tourDraw();
      return;
    }
    const card = cardEl();
    const ring = ringEl();
    if (!card || !ring) return;
    card.setAttribute('data-step', step.id);
    card.setAttribute('aria-label', step.title);
    card.innerHTML = '<h3>' + esc(step.title) + '</h3>' + step.body() + footerHTML();
    card.hidden = false;
    const room = winBox();
    const size = { w: Math.min(CARD_W, Math.max(room.w - 2 * MARGIN, 0)), h: card.offsetHeight };
    let at = tourPlace(anchor, size, room);
    if (at.cover > 0 && !ROOM.asking) {
      ROOM.need = roomNeeded(step, anchor, size, room);
      ROOM.asking = true;
      const grew = growRoom();
      ROOM.asking = false;
      // The placement drew the step again in the grown window.
      if (grew) return;
      at = tourPlace(anchor, size, room);
    }
    card.style.left = Math.round(at.x) + 'px';
    card.style.top = Math.round(at.y) + 'px';
    const a = box(Math.round(anchor.x), Math.round(anchor.y), Math.round(anchor.w), Math.round(anchor.h));
    ring.style.left = a.x + 'px';
    ring.style.top = a.y + 'px';
    ring.style.width = a.w + 'px';
    ring.style.height = a.h + 'px';
    ring.hidden = false;
    T.last = { id: step.id, anchor: a, card: box(Math.round(at.x), Math.round(at.y), size.w, size.h), cover: at.cover };
  }

  // Room below an anchor in the lanes, or above one at the window's foot.
  function roomNeeded(step, anchor, size, room) {
    const atFoot = step.id === 'foot' || step.id === 'score';
    const beside = atFoot ? room.h - anchor.y : anchor.y + anchor.h;
    // A few pixels more, as the lanes settle by a fraction when the window grows.
    return Math.ceil(beside + GAP + size.h + MARGIN + (atFoot ? MARGIN : 0) + 4);
  }

  function dockedGeometry() {
    const s = pageState();
    const g = s && s.geo;
    if (!g || !g.attached || s.live || s.closed || typeof place !== 'function') return null;
    return g;
  }

  function growRoom() {
    const g = dockedGeometry();
    if (!g || !(ROOM.need > g.h / (typeof ZOOM === 'number' && ZOOM ? ZOOM : 1) + 1)) return false;
    ROOM.grown = true;
    place(g);
    return true;
  }

  function giveRoomBack() {
    ROOM.need = 0;
    if (!ROOM.grown) return;
    ROOM.grown = false;
    const g = dockedGeometry();
    if (g) place(Object.assign({}, g, { h: typeof g.hs === 'number' ? g.hs : g.h }));
  }

  function tourMinH() {
    return T.on ? ROOM.need : 0;
  }

  function hide() {
    const card = document.querySelector('.tour-card');
    const ring = document.querySelector('.tour-ring');
    if (card) card.hidden = true;
    if (ring) ring.hidden = true;
  }

  function ready() {
    return popOpen() && laidOut();
  }

  function clearTheWay() {
    if (typeof VornaMenus !== 'undefined') VornaMenus.closeMenus();
    if (typeof VornaSettings !== 'undefined') VornaSettings.closeSettings();
    if (typeof VornaHelp !== 'undefined') VornaHelp.toggleHelp(false);
    const s = pageState();
    if (s && s.proj && typeof VornaRows !== 'undefined') VornaRows.leave();
  }

  // --- using it ---

  function tourStart() {
    if (!ready() || !projectCount()) return false;
    clearTheWay();
    T.steps = currentSet().filter((step) => !!step.anchor());
    T.on = true;
    T.i = 0;
    T.told = false;
    T.single = false;
    if (!T.steps.length) {
      tourEnd(false, true);
      return false;
    }
    tourDraw();
    return T.on;
  }

  function tourOne(id) {
    const step = currentSet().find((one) => one.id === id);
    if (!step || !ready()) return false;
    T.steps = [step];
    T.on = true;
    T.i = 0;
    T.single = true;
    tourDraw();
    return T.on;
  }

  // The first use decides what is reported: a run begun with Next reports
  // an unfinished use even when it ends with Done.
  function report(finished) {
    if (T.told || T.single) return;
    T.told = true;
    invoke('tour_done', { finished: !!finished }).catch(() => {});
  }

  function tourGo(by) {
    if (!T.on || T.single) return;
    report(false);
    T.i = Math.max(0, Math.min(T.steps.length - 1, T.i + by));
    tourDraw();
  }

  function tourEnd(finished, silent) {
    if (!T.on) return;
    if (!silent) report(finished);
    T.on = false;
    hide();
    giveRoomBack();
  }

  function tourKey(e) {
    if (!T.on) return false;
    const last = T.single || T.i === T.steps.length - 1;
    if (e.key === 'Escape') tourEnd(false, false);
    else if (e.key === 'ArrowRight' || e.key === 'Enter') {
      if (last) tourEnd(true, false);
      else tourGo(1);
    } else if (e.key === 'ArrowLeft') {
      if (!T.single) tourGo(-1);
    } else return false;
    e.preventDefault();
    e.stopPropagation();
    return true;
  }

  function tourMaybe() {
    if (T.on || !popOpen() || selftest()) return;
    invoke('tour_state', {}).then((answer) => {
      if (!(answer && answer.due === true && !T.on && popOpen() && projectCount())) return;
      if (sheetOpen()) T.due = true;
      else tourStart();
    }).catch(() => {});
  }

  // A sheet the person opened (the scoreboard, Settings, the help panel)
  // covers the window: the tour that is due waits for it to close rather
  // than lay its callout over it.
  function sheetOpen() {
    const w = winEl();
    if (w && w.classList.contains('scoreon')) return true;
    if (typeof SETP !== 'undefined' && SETP && SETP.open) return true;
    return typeof VornaPage !== 'undefined' && !!VornaPage.M4.helpOpen;
  }

  // --- the first-run note ---

  function noteEl() {
    let note = document.querySelector('.tour-note');
    const w = winEl();
    if (!note && w) {
      note = el('div', 'tour-note');
      note.setAttribute('role', 'status');
      note.hidden = true;
      w.appendChild(note);
    }
    return note;
  }

  function noteText() {
    const hours = typeof MAXH === 'number' ? MAXH : 504;
    return 'Reading ' + Math.round(hours / 24) + ' days of history, once…';
  }

  function hasActivity() {
    const doc = typeof VornaPage !== 'undefined' ? VornaPage.m4Doc() : null;
    return !!(doc && doc.activity);
  }

  // Changes the note only where it differs: a placement that changes
  // nothing leaves the page's nodes as they were.
  function notePlace() {
    const show = NOTE.shown && popOpen() && laidOut() && projectCount() > 0 && !hasActivity();
    if (!show) {
      const note = document.querySelector('.tour-note');
      if (note && !note.hidden) note.hidden = true;
      return;
    }
    const note = noteEl();
    if (!note) return;
    if (note.textContent !== noteText()) note.textContent = noteText();
    const area = lanesArea() || (inList() ? scrollArea() : null);
    const last = pageState().last();
    const left = last && last.G && typeof last.G.x0 === 'number' ? last.G.x0 : 0;
    const x = Math.round((area ? area.x : 0) + left + 4) + 'px';
    const y = Math.round((area ? area.y : 0) + 3) + 'px';
    if (note.style.left !== x) note.style.left = x;
    if (note.style.top !== y) note.style.top = y;
    if (note.hidden) note.hidden = false;
  }

  function noteReading(on) {
    NOTE.reading = !!on;
    clearTimeout(NOTE.timer);
    NOTE.timer = null;
    if (!NOTE.reading) {
      NOTE.shown = false;
      notePlace();
      return;
    }
    NOTE.timer = setTimeout(() => {
      NOTE.timer = null;
      NOTE.shown = NOTE.reading;
      notePlace();
    }, NOTE_DELAY);
  }

  // --- following the window ---

  function tourPlaced() {
    if (T.on && sheetOpen()) {
      // A sheet opened over a tour not yet used: it starts again once the
      // sheet has closed.
      const again = !T.told && !T.single;
      tourEnd(false, true);
      T.due = again;
    } else if (T.on) tourDraw();
    else if (T.due && popOpen() && !sheetOpen()) {
      // Started after this placement, not inside it.
      T.due = false;
      setTimeout(() => {
        if (!T.on && popOpen() && !sheetOpen() && projectCount()) tourStart();
      }, 0);
    }
    notePlace();
  }

  function tourClosed() {
    T.due = false;
    tourEnd(false, true);
    notePlace();
  }

  // --- pictures: a shot run named tour-<id> starts the tour at that step ---

  const SHOT = /(?:^|[-/])tour-([a-z]+)[-.]/;

  function shotStep() {
    const b = typeof window !== 'undefined' ? window.__boot : null;
    const shot = b && b.config && typeof b.config.shot === 'string' ? b.config.shot : null;
    if (shot === null) return b ? '' : null;
    const m = SHOT.exec(shot);
    return m ? m[1] : '';
  }

  function shotWatch() {
    let tries = 0;
    const look = () => {
      tries++;
      const id = shotStep();
      if (id === null && tries < 40) return setTimeout(look, 50);
      if (!id) return undefined;
      if (projectCount() && laidOut() && tourStart()) {
        const at = T.steps.findIndex((step) => step.id === id);
        if (at > 0) {
          T.i = at;
          tourDraw();
        }
        return undefined;
      }
      if (tries < 100) setTimeout(look, 50);
      return undefined;
    };
    setTimeout(look, 100);
  }

  function state() {
    const step = T.on ? T.steps[T.i] : null;
    return { on: T.on, i: T.i, n: T.steps.length, id: step ? step.id : null, last: T.last, told: T.told, single: T.single };
  }

  function wire() {
    if (typeof window === 'undefined' || typeof document === 'undefined') return;
    VornaHooks.register('tourKey', tourKey);
    VornaHooks.register('tourStart', tourStart);
    VornaHooks.register('tourPlaced', tourPlaced);
    VornaHooks.register('tourClosed', tourClosed);
    VornaHooks.register('tourMinH', tourMinH);
    // The opening's own handler calls it: a second listener of the opening
    // event would miss the one that comes while the page still loads.
    VornaHooks.register('tourOpened', () => setTimeout(tourMaybe, START_DELAY));
    if (typeof listen === 'function') {
      listen('vorna://tour-step', (e) => tourOne(e && typeof e === 'object' && 'payload' in e ? e.payload : e));
      listen('vorna://volume', (e) => {
        const payload = e && typeof e === 'object' && 'payload' in e ? e.payload : e;
        noteReading(!!(payload && payload.reading));
      });
    }
    window.__tour = Object.freeze({
      start: tourStart, one: tourOne, go: tourGo, end: tourEnd, state,
      get steps() { return currentSet().map((step) => step.id); },
      get set() { return currentSet() === LIST_STEPS ? 'list' : 'lanes'; },
      cards: cardsOf,
    });
    window.__vol = Object.freeze({
      reading: noteReading,
      shown: () => { const n = document.querySelector('.tour-note'); return !!n && !n.hidden; },
      text: noteText,
    });
    shotWatch();
  }

  wire();

  return Object.freeze({ tourPlace, footParts, listMarksLine, tourStart, tourOne, tourGo, tourEnd, tourKey, state, GAP, MARGIN });
})();

if (typeof module !== 'undefined' && module.exports) module.exports = VornaTour;
