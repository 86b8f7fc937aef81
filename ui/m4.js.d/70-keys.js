// --- the key handler ---
//
// uses: VornaHooks, VornaRows, VornaMulti, VornaStrata, VornaPage, VornaSettings, VornaHidden, VornaFilterBar, VornaFocus, VornaMenus, VornaHelp, VornaFootMenu

const VornaKeys = (function () {
  const { m4st, popOpen, q, m4View, M4 } = VornaPage;
  const { stepSize, recorderKey } = VornaSettings;
  const { moveKF, openKF, kfSelector } = VornaFocus;
  // The rows and the multi-selection, when the page has them.
  const rows = () => (typeof VornaRows === 'object' && VornaRows ? VornaRows : null);
  const multi = () => (typeof VornaMulti === 'object' && VornaMulti ? VornaMulti : null);

  function typingIn(target) {
    if (!target || !target.tagName) return false;
    return target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT'
      || !!target.isContentEditable;
  }

  function take(e) {
    e.preventDefault();
    e.stopPropagation();
  }

  // --- the list view's keys ---
  //
  // The list has no focus ring of its own: the session the keys are on is
  // the reader's. The arrows step the reader through the list's own order,
  // and with none open the first of them (or the last, going up) opens, as
  // do Right and Enter; Left closes it.

  function listShown() {
    if (typeof VornaStrata !== 'undefined' && VornaStrata && typeof VornaStrata.on === 'function') return !!VornaStrata.on();
    return m4View() === 'list';
  }

  function openFromList(dir) {
    if (typeof VornaStrata === 'undefined' || !VornaStrata || typeof VornaStrata.step !== 'function') return false;
    const key = VornaStrata.step(null, dir);
    if (!key || !rows()) return false;
    rows().pickLine(key);
    return true;
  }

  function closeListReader() {
    if (VornaHooks.has('dismissDrawer')) VornaHooks.call('dismissDrawer');
    else if (rows()) rows().leave();
  }

  // The arrows, Right, Left and Enter in the list view; whether they were taken.
  function listKey(e, s) {
    const k = e.key;
    if (e.ctrlKey || e.metaKey || e.altKey || !listShown() || s.drawerClosing) return false;
    if (k === 'ArrowDown' || k === 'ArrowUp') {
      const dir = k === 'ArrowDown' ? 1 : -1;
      if (s.sel && rows()) rows().step(dir);
      else openFromList(dir);
      return true;
    }
    if ((k === 'ArrowRight' || k === 'Enter') && !s.sel) return openFromList(1);
    if (k === 'ArrowLeft' && s.sel) {
      closeListReader();
      return true;
    }
    return false;
  }

  function keys(e) {
    const s = m4st();
    if (!popOpen() || VornaHidden.hideDialogOpen()) return;
    if (VornaHooks.has('tourKey') && VornaHooks.call('tourKey', e)) return;
    const mod = e.metaKey || e.ctrlKey;
    const k = e.key;
    const lower = typeof k === 'string' && k.length === 1 ? k.toLowerCase() : k;
    const t = e.target;
    const inFilter = !!(t && t.classList && t.classList.contains('fin'));
    if (mod && !e.shiftKey && !e.altKey && lower === 'q') {
      take(e);
      invoke('quit_app').catch(() => {});
      return;
    }
    if (SETP.recording) {
      take(e);
      recorderKey(e);
      return;
    }
    if (mod && !e.altKey && (k === '=' || k === '+' || k === '-' || k === '0' || e.code === 'NumpadAdd'
      || e.code === 'NumpadSubtract')) {
      take(e);
      stepSize(k === '0' ? 0 : k === '-' || e.code === 'NumpadSubtract' ? -1 : 1);
      return;
    }
    if (mod && !e.altKey && k === ',') {
      take(e);
      if (SETP.open) VornaSettings.closeSettings();
      else VornaSettings.openSettings();
      return;
    }
    if (k === 'Escape' && VornaMenus.openMenus().length) return;
    if (k === 'Escape' && SETP.open) {
      take(e);
      VornaSettings.closeSettings();
      return;
    }
    if (k === 'Escape' && M4.helpOpen) {
      take(e);
      VornaHelp.toggleHelp(false);
      const button = q('.qkeys');
      if (button) button.focus();
      return;
    }
    if (SETP.open) return;
    const bar = q('.fbar');
    if (k === 'Escape' && (inFilter || s.filter || (bar && !bar.hidden))) {
      take(e);
      VornaFilterBar.clearFilter();
      return;
    }
    const picked = s.multi && (s.multi.size || s.multi.length);
    if (k === 'Escape' && picked) {
      take(e);
      VornaHidden.clearMulti();
      return;
    }
    const free = !typingIn(t) && !M4.helpOpen && !s.sel && !(t && t.closest && t.closest('.detail'));
    if (mod && !e.shiftKey && !e.altKey && lower === 'a' && free) {
      take(e);
      if (multi()) multi().selectAllMulti();
      return;
    }
    if ((k === 'Backspace' || k === 'Delete') && !e.altKey && !e.ctrlKey && free && picked) {
      take(e);
      if (multi()) multi().triggerMultiAction();
      return;
    }
    if (mod && !e.altKey && !e.shiftKey && lower === 'f') {
      take(e);
      VornaFilterBar.openFilter('');
      return;
    }
    if (mod && !e.altKey && !e.shiftKey && lower === 'r') {
      take(e);
      VornaFootMenu.rescan();
      return;
    }
    if (mod && e.shiftKey && !e.altKey && lower === 'o') {
      if (VornaHooks.has('openInDefault')) {
        take(e);
        VornaHooks.call('openInDefault');
      }
      return;
    }
    if (mod && !e.shiftKey && lower === 'o') {
      take(e);
      const key = KF && KF.kind === 'line' ? KF.key : s.sel && (s.sel.key || s.sel);
      if (key && multi()) multi().openIn(key);
      return;
    }
    if (k === 'ContextMenu' || (k === 'F10' && e.shiftKey)) {
      return;
    }
    if (t && t.closest && t.closest('[role="menu"], [aria-haspopup], .fmore, .scl, .smenu, .ndiv')) return;
    if ((k === 'Enter' || k === ' ') && t && t.tagName === 'BUTTON') return;
    if (typingIn(t) && !inFilter) return;
    if ((k === 'ArrowDown' || k === 'ArrowUp') && !e.altKey) {
      if (e.metaKey || (e.ctrlKey && s.proj && s.sel)) return;
      if (listKey(e, s)) {
        take(e);
        return;
      }
      take(e);
      moveKF(k === 'ArrowDown' ? 1 : -1);
      return;
    }
    if (k === 'Enter' && inFilter) {
      take(e);
      if (listShown()) {
        if (!s.sel) openFromList(1);
        return;
      }
      if (!KF) moveKF(1);
      openKF();
      return;
    }
    if (inFilter) return;
    if ((k === 'ArrowRight' || k === 'ArrowLeft' || k === 'Enter') && !mod && listKey(e, s)) {
      take(e);
      return;
    }
    if ((k === 'ArrowRight' || k === ' ') && KF) {
      take(e);
      const node = kfEl;
      if (KF.kind === 'group' && node) node.click();
      else if (KF.kind === 'row' && node && !(s.os && s.os.has && s.os.has(KF.name))) node.click();
      return;
    }
    if (k === 'ArrowLeft' && KF) {
      take(e);
      if (KF.kind === 'line') {
        const name = KF.name;
        VornaFocus.setKF({ kind: 'row', name });
        const node = q(kfSelector(KF));
        if (s.os && s.os.has && s.os.has(name) && node) node.click();
        else if (typeof place === 'function' && s.geo) place(s.geo);
        else VornaFocus.afterPlace();
      } else if (KF.kind === 'row' && kfEl && s.os && s.os.has && s.os.has(KF.name)) kfEl.click();
      else if (typeof place === 'function' && s.geo) place(s.geo);
      else VornaFocus.afterPlace();
      return;
    }
    if (k === 'Enter' && KF && !mod) {
      take(e);
      openKF();
      return;
    }
    if (k === '?') {
      take(e);
      VornaHelp.toggleHelp();
      return;
    }
    if (typeof k === 'string' && k.length === 1 && k.trim() && !e.metaKey && !e.ctrlKey && !e.altKey) {
      if (k === 'n' && s.O > 0) return;
      take(e);
      VornaFilterBar.openFilter(k);
    }
  }

  return Object.freeze({ take, keys });
})();
