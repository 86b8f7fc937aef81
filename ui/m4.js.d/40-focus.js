// --- keyboard focus over rows, groups and lines ---
//
// uses: VornaHooks, VornaRows, VornaMulti, VornaPage, VornaSettings, VornaFilterBar

// The keyboard focus ring's target ({ kind: 'row', name }, { kind: 'group', id }
// or { kind: 'line', key, name }), else null, and the element it marks: page
// globals other modules read and only this part writes.
let KF = null;
let kfEl = null;

const VornaFocus = (function () {
  const { m4st, q } = VornaPage;
  const { rememberTorn, showScanAge } = VornaSettings;

  function sameKF(a, b) {
    if (!a || !b || a.kind !== b.kind) return false;
    if (a.kind === 'row') return a.name === b.name;
    if (a.kind === 'group') return a.id === b.id;
    return a.key === b.key;
  }

  // The navigation list of the last layout's lanes: a folded group or a project
  // row, then its session lines while the lane is open.
  function navList(lanes) {
    const out = [];
    for (const lane of lanes || []) {
      if (lane.group && lane.folded) {
        out.push({ kind: 'group', id: lane.group });
        continue;
      }
      out.push({ kind: 'row', name: lane.name });
      if (lane.open) for (const key of lane.lines || []) out.push({ kind: 'line', key, name: lane.name });
    }
    return out;
  }

  function navStep(list, focus, dir) {
    if (!list.length) return null;
    const at = focus ? list.findIndex((item) => sameKF(item, focus)) : -1;
    if (at < 0) return dir > 0 ? list[0] : list[list.length - 1];
    return list[Math.min(list.length - 1, Math.max(0, at + dir))];
  }

  function m4Lanes() {
    if (typeof VornaRows === 'object') return VornaRows.navLanes();
    return typeof last !== 'undefined' && last && Array.isArray(last.lanes) ? last.lanes : [];
  }

  function kfSelector(focus) {
    if (!focus) return null;
    if (focus.kind === 'row') return '.row-hit[data-p="' + CSS.escape(focus.name) + '"]';
    if (focus.kind === 'group') return '[data-g="' + CSS.escape(focus.id) + '"]';
    return '.ln[data-k="' + CSS.escape(focus.key) + '"]';
  }

  function moveKF(dir) {
    KF = navStep(navList(m4Lanes()), KF, dir);
    const s = m4st();
    if (typeof place === 'function' && s.geo) place(s.geo);
    else afterPlace();
    if (kfEl) kfEl.scrollIntoView({ block: 'nearest' });
    return KF;
  }

  function openKF() {
    if (!KF) return;
    const node = kfEl || q(kfSelector(KF));
    if (node) node.click();
  }

  // --- after every layout ---

  function afterBuild() {
    // what came back since it was hidden: the hide UI's own work keeps HIDDEN
    showScanAge();
  }

  function afterPlace() {
    document.querySelectorAll('.kf').forEach((node) => node.classList.remove('kf'));
    if (KF && !navList(m4Lanes()).some((item) => sameKF(item, KF))) KF = null;
    kfEl = KF ? q(kfSelector(KF)) : null;
    if (kfEl) kfEl.classList.add('kf');
    if (typeof VornaMulti === 'object' && VornaMulti) VornaMulti.syncMulti();
    VornaHooks.call('mineAfterPlace');
    const bar = q('.fbar');
    if (bar) {
      const scl = q('.scl');
      const left = scl ? scl.getBoundingClientRect().left : 0;
      bar.style.left = '10px';
      bar.style.maxWidth = Math.max(120, left - 16) + 'px';
    }
    VornaFilterBar.updateFilterCount();
    const s = m4st();
    if (s.geo && !s.geo.attached && !s.closed) rememberTorn();
  }

  // The key handler's change: the focus moved without a layout.
  function setKF(focus) {
    KF = focus || null;
  }

  // The module's close: nothing focused.
  function forget() {
    KF = null;
    kfEl = null;
  }

  return Object.freeze({
    setKF, forget, m4Lanes, kfSelector, moveKF, openKF, afterBuild, afterPlace,
  });
})();

// The modules loaded before it reach it through the hook table; the end of
// every layout calls afterPlace there, where the soak can wrap it.
VornaHooks.register('VornaFocus', VornaFocus);
VornaHooks.register('afterPlace', VornaFocus.afterPlace);

// Page globals other modules call by name (window functions, there from the
// script's start).
function afterBuild() {
  return VornaFocus.afterBuild();
}

function afterPlace() {
  return VornaFocus.afterPlace();
}
