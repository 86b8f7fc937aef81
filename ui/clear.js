'use strict';
// The cleared marks the page holds: a session that asked or was left
// mid-work and has been seen to is drawn as an idle one until it moves
// again. In the application the marks are the engine's (every command
// answers the whole record); in a plain browser they are kept here by the
// same rules.
//
// Uses, when the page has them: HAS_BRIDGE, invoke, toast, refresh,
// builtFor, and the model in st.ds, else DS.
//
// uses: VornaHooks, VornaBase, VornaMulti

var VornaClear = (function () {
  const CAP = 4096;
  const own = (object, key) => (Object.prototype.hasOwnProperty.call(object, key) ? object[key] : undefined);

  let marks = { version: 1, revision: 0, sessions: {} };
  let last = null; // the last Clear that Undo takes back: { keys, at }
  let lastAt = 0; // the page's own clock for marks made without the bridge
  let busy = false;

  function bridged() {
    return typeof VornaBase === 'object' && VornaBase.HAS_BRIDGE && typeof invoke === 'function';
  }

  function sessions() {
    const ds = (typeof st !== 'undefined' && st && st.ds) || (typeof DS !== 'undefined' ? DS : null);
    return (ds && ds.SBY) || {};
  }

  function sessionOf(key) {
    return own(sessions(), key) || null;
  }

  // A mark holds while the session has shown nothing newer than its cut-off:
  // the activity the page saw at the clear, else the clear itself.
  function through(m, t) {
    if (!m || typeof m !== 'object') return false;
    if (!(typeof t === 'number' && t > 0)) return true;
    return t <= (m.last > 0 ? m.last : m.at);
  }

  function markOf(key, t) {
    const m = own(marks.sessions, key);
    return through(m, t) ? m : null;
  }

  function clearable(s) {
    if (!s || s.hidden || s.projectHidden || s.arch) return false;
    return s.st === 'ask' || (s.st === 'left' && !!(s.why || s.sub));
  }

  function isCleared(key) {
    const s = sessionOf(key);
    return !!s && markOf(key, s.t) !== null;
  }

  function count() {
    let n = 0;
    for (const s of Object.values(sessions())) if (s && s.cleared != null) n++;
    return n;
  }

  // An answer older than the record held never replaces it.
  function accept(c) {
    if (!c || typeof c !== 'object' || !c.sessions || typeof c.sessions !== 'object' || Array.isArray(c.sessions)) return false;
    if (Number.isInteger(marks.revision) && Number.isInteger(c.revision) && c.revision < marks.revision) return false;
    marks = c;
    if (last && !last.keys.some((key) => { const m = own(c.sessions, key); return !!m && m.at === last.at; })) last = null;
    return true;
  }

  function redraw() {
    if (typeof builtFor !== 'undefined') builtFor = null;
    if (typeof refresh === 'function') refresh(true);
  }

  function say(html) {
    if (typeof VornaMulti === 'object') VornaMulti.toast(html);
  }

  function text(value) {
    return typeof esc === 'function' ? esc(value) : String(value).replace(/</g, '&lt;');
  }

  function failed(error) {
    say(text((error && error.message) || error));
    return null;
  }

  // Each session with its folded sub-agents, once, when it may be cleared
  // and is not cleared already.
  function targetsOf(keys) {
    const taken = new Set();
    const targets = [];
    for (const key of keys || []) {
      const s = sessionOf(key);
      if (!s) continue;
      for (const one of [s].concat(Array.isArray(s.kids) ? s.kids : [])) {
        if (!one || taken.has(one.key) || !clearable(one) || markOf(one.key, one.t)) continue;
        taken.add(one.key);
        targets.push({ key: one.key, last: Number.isFinite(one.t) ? Math.round(one.t) : 0 });
      }
    }
    return targets;
  }

  // The record after a Clear made without the bridge: one at for the
  // gesture, the oldest clears going first past the cap.
  function clearedHere(targets) {
    const at = Math.max(Date.now(), lastAt + 1);
    lastAt = at;
    const next = Object.assign({}, marks.sessions);
    for (const target of targets) next[target.key] = { at, last: target.last > 0 ? target.last : 0 };
    const keys = Object.keys(next);
    if (keys.length > CAP) {
      keys.sort((a, b) => next[a].at - next[b].at || (a < b ? -1 : a > b ? 1 : 0));
      for (const key of keys.slice(0, keys.length - CAP)) delete next[key];
    }
    return { version: 1, revision: (marks.revision || 0) + 1, sessions: next };
  }

  function unclearedHere(keys, at) {
    const next = Object.assign({}, marks.sessions);
    let changed = false;
    for (const key of keys) {
      const m = own(next, key);
      if (m && (at == null || m.at === at)) {
        delete next[key];
        changed = true;
      }
    }
    return changed ? { version: 1, revision: (marks.revision || 0) + 1, sessions: next } : marks;
  }

  // One Clear: one command, one at, one Undo. Resolves to the record, or
  // null when nothing was cleared.
  function clear(keys, words) {
    if (busy) return Promise.resolve(null);
    const targets = targetsOf(keys);
    if (!targets.length) return Promise.resolve(null);
    busy = true;
    const done = (record) => {
      busy = false;
      accept(record);
      const m = record && record.sessions ? own(record.sessions, targets[0].key) : null;
      last = m ? { keys: targets.map((target) => target.key), at: m.at } : null;
      redraw();
      say('<span>' + text(words || 'Cleared') + '</span> · <button type="button" class="undo" data-undo="clear">Undo</button>');
      return record;
    };
    if (!bridged()) return Promise.resolve(done(clearedHere(targets)));
    return invoke('clear_sessions', { sessions: targets }).then(done, (error) => {
      busy = false;
      return failed(error);
    });
  }

  // The step Undo and restore share: without at, every mark of the keys
  // goes; with it, only the marks of that gesture.
  function unclear(keys, at, words) {
    if (busy || !keys.length) return Promise.resolve(null);
    busy = true;
    const done = (record) => {
      busy = false;
      accept(record);
      redraw();
      if (words) say(text(words));
      return record;
    };
    if (!bridged()) return Promise.resolve(done(unclearedHere(keys, at)));
    return invoke('unclear_sessions', { keys, expectedAt: at == null ? null : at }).then(done, (error) => {
      busy = false;
      return failed(error);
    });
  }

  function undo() {
    if (busy || !last) return Promise.resolve(null);
    const gesture = last;
    last = null;
    const n = gesture.keys.length;
    return unclear(gesture.keys, gesture.at, n === 1 ? 'Waiting on you again' : n + ' waiting on you again');
  }

  // "Mark as waiting on you": whatever gesture made them.
  function restore(key) {
    const s = sessionOf(key);
    if (!s) return Promise.resolve(null);
    const keys = [s].concat(Array.isArray(s.kids) ? s.kids : [])
      .filter((one) => one && markOf(one.key, one.t))
      .map((one) => one.key);
    return unclear(keys, null, null);
  }

  function load() {
    if (!bridged()) return Promise.resolve(false);
    return invoke('cleared_get', {}).then((c) => {
      const taken = accept(c);
      if (taken) redraw();
      return taken;
    }, () => false);
  }

  return Object.freeze({
    through, markOf, clearable, accept, clear, undo, restore, isCleared, count, load,
    marks: () => marks,
    last: () => last,
  });
})();

// The model, loaded before it, reads the marks through the hook table.
VornaHooks.register('VornaClear', VornaClear);
