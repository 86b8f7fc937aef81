'use strict';

// The settings view, the page's keyboard map, the filter bar, the interface
// size, the help panel, the footer menu and the one way every menu of the
// page is opened and closed. Loaded after vorna.js: the main page's names
// that other modules build (st, place, refresh, VornaMulti.toast, ...) are
// looked up with typeof before use, so this module also runs on a page that
// does not have them yet.
//
// uses: VornaHooks, VornaNavigation, VornaMulti, VornaStart, VornaStrata

// --- the main page, as far as it is there ---

const VornaPage = (function () {
  // Stands in for the page state record while the main page has none.
  const M4_ST = { closed: false, filter: '', gs: {}, S: null, O: 0 };

  function m4st() {
    return typeof st !== 'undefined' && st ? st : M4_ST;
  }

  function popOpen() {
    return !m4st().closed;
  }

  function q(selector) {
    return typeof document === 'undefined' ? null : document.querySelector(selector);
  }

  function m4Win() {
    return q('.win') || document.body;
  }

  // The node inside the window element once the main page has drawn one.
  function homed(node) {
    const win = q('.win');
    if (win && node.parentNode !== win) win.appendChild(node);
    return node;
  }

  // The page's scan model once the main page has built one.
  function m4Model() {
    return typeof DS !== 'undefined' && DS && Array.isArray(DS.PROJ) ? DS : null;
  }

  function m4Doc() {
    return m4st().ds || null;
  }

  // "list" or "lanes": the list view is the default view when it is loaded.
  function m4View() {
    const s = m4st();
    if (s.view === 'list' || s.view === 'lanes') return s.view;
    if (typeof VornaStrata === 'undefined' || !VornaStrata) return 'lanes';
    return store.get('view', null) === 'lanes' ? 'lanes' : 'list';
  }

  function errText(error) {
    if (error && typeof error === 'object' && error.message !== undefined) return String(error.message);
    return String(error == null ? '' : error);
  }

  // The page's one toast when the main page has it; else the text shows in the
  // settings view's status line while that is open.
  function m4Toast(text, ms, opts) {
    if (typeof VornaMulti === 'object' && VornaMulti) {
      VornaMulti.toast(opts && opts.html ? text : esc(text), ms, opts);
      return;
    }
    setNote(text);
    const line = q('.setp .snote');
    if (line) line.textContent = M4.note;
  }

  // A command as a promise that never rejects: { ok, value } or { ok: false, error }.
  function m4Call(name, args) {
    return invoke(name, args).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: errText(error) }));
  }

  // Module state that is not the Parts' named records. The other parts read
  // it through the view below and change it only through the changes after
  // it.
  const M4 = {
    note: '',
    pendingSize: null,
    sizeTurn: 0,
    moveNote: false,
    selftest: false,
    helpOpen: false,
    fmenuOpen: false,
    fmenuByKey: false,
    chip: null,
    room: { holding: false, grown: false, pressing: false, shrinkPending: false },
    swallowUntil: 0,
    filterTimers: [0, 0],
    lastHides: [],
    hideBusy: false,
  };

  const freshRoom = () => ({ holding: false, grown: false, pressing: false, shrinkPending: false });

  // What the other parts (and the suites) read: the members as they are now;
  // the lists and the room as copies.
  const M4_VIEW = Object.freeze({
    get note() { return M4.note; },
    get pendingSize() { return M4.pendingSize; },
    get moveNote() { return M4.moveNote; },
    get selftest() { return M4.selftest; },
    get helpOpen() { return M4.helpOpen; },
    get fmenuOpen() { return M4.fmenuOpen; },
    get fmenuByKey() { return M4.fmenuByKey; },
    get chip() { return M4.chip; },
    get room() { return Object.freeze(Object.assign({}, M4.room)); },
    get swallowUntil() { return M4.swallowUntil; },
    get updEpoch() { return M4.updEpoch; },
    get filterTimers() { return Object.freeze(M4.filterTimers.slice()); },
    get lastHides() { return Object.freeze(M4.lastHides.slice()); },
    get hideBusy() { return M4.hideBusy; },
  });

  // --- the changes of the module's state ---

  // The settings view's status line.
  function setNote(text) {
    M4.note = String(text);
  }

  // A size step asked of the application: its turn, so that only the
  // answer to the latest one lets the pending size go.
  function askSize(size) {
    M4.pendingSize = size;
    return ++M4.sizeTurn;
  }

  function sizeAnswered(turn) {
    if (turn === M4.sizeTurn) M4.pendingSize = null;
  }

  // What the boot payload says of this run.
  function setBootFacts(moveNote, selftest) {
    M4.moveNote = !!moveNote;
    M4.selftest = !!selftest;
  }

  function setHelpOpen(open) {
    M4.helpOpen = !!open;
  }

  function setFootMenu(open, byKey) {
    M4.fmenuOpen = !!open;
    M4.fmenuByKey = !!byKey;
  }

  // The filter chip's project menu: { project, root, anchor } while open.
  function setChip(chip) {
    M4.chip = chip || null;
  }

  // The room a panel needs: held while the pop-down closes, forgotten after.
  function holdRoom() {
    M4.room.holding = true;
  }

  function resetRoom() {
    M4.room = freshRoom();
  }

  function setRoomGrown(grown) {
    M4.room.grown = !!grown;
  }

  function pressInRoom() {
    M4.room.pressing = true;
  }

  // A shrink asked for during a press waits for its end.
  function deferShrink() {
    M4.room.shrinkPending = true;
  }

  // The press is over: whether a shrink waited for it.
  function endPress() {
    const waited = M4.room.shrinkPending;
    M4.room.pressing = false;
    M4.room.shrinkPending = false;
    return waited;
  }

  // Clicks swallowed until the time given (0: none).
  function swallowUntil(t) {
    M4.swallowUntil = t;
  }

  // A new update notice: the answers of older checks are then stale.
  function nextUpdEpoch() {
    return ++M4.updEpoch;
  }

  function setFilterTimer(i, timer) {
    M4.filterTimers[i] = timer;
  }

  function setHideBusy(busy) {
    M4.hideBusy = !!busy;
  }

  // A hide Undo can take back, and the last one taken for it.
  function rememberHide(hide) {
    M4.lastHides.push(hide);
  }

  function takeLastHide() {
    return M4.lastHides.pop();
  }

  // The page state's changes this module asks for: of the main page's
  // owners, or of the stand-in while the main page is not there.
  function setScale(S) {
    if (typeof VornaNavigation === 'object') VornaNavigation.setScale(S);
    else M4_ST.S = S;
  }

  function setScanning() {
    if (typeof VornaStart === 'object') VornaStart.setScanning(true);
    else M4_ST.scanning = true;
  }

  // Whether the desktop asks for less motion: its animations switched off
  // reach the web view as prefers-reduced-motion.
  function reduceMotion() {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
      && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  }

  return Object.freeze({
    m4st, popOpen, q, m4Win, homed, m4Model, m4Doc, m4View, errText, m4Toast, m4Call, M4: M4_VIEW,
    setNote, askSize, sizeAnswered, setBootFacts, setHelpOpen, setFootMenu, setChip,
    holdRoom, resetRoom, setRoomGrown, pressInRoom, deferShrink, endPress, swallowUntil, nextUpdEpoch, setFilterTimer,
    setHideBusy, rememberHide, takeLastHide, setScale, setScanning, reduceMotion,
  });
})();

// The modules loaded before it reach it through the hook table.
VornaHooks.register('VornaPage', VornaPage);

// The window's slides, the reader's motion and the scoreboard's fade ask
// through the hook table, since they load before this module.
VornaHooks.register('reduceMotion', VornaPage.reduceMotion);
