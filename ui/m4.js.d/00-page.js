'use strict';

// The settings view, the page's keyboard map, the filter bar, the interface
// size, the help panel, the footer menu and the one way every menu of the
// page is opened and closed. Loaded after vorna.js: the main page's names
// that other modules build (st, place, refresh, toast, openPop, ...) are
// looked up with typeof before use, so this module also runs on a page that
// does not have them yet.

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
    if (typeof toast === 'function') {
      toast(opts && opts.html ? text : esc(text), ms, opts);
      return;
    }
    M4.note = String(text);
    const line = q('.setp .snote');
    if (line) line.textContent = M4.note;
  }

  // A command as a promise that never rejects: { ok, value } or { ok: false, error }.
  function m4Call(name, args) {
    return invoke(name, args).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: errText(error) }));
  }

  // Module state that is not the Parts' named records.
  const M4 = {
    note: '',
    pendingSize: null,
    sizeTurn: 0,
    moveNote: false,
    selftest: false,
    kf: null,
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

  return Object.freeze({ m4st, popOpen, q, m4Win, homed, m4Model, m4Doc, m4View, errText, m4Toast, m4Call, M4 });
})();
