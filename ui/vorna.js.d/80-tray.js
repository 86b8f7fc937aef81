// The menu-bar state from the page: which picture the tray item shows, the
// short title beside it (the number asking) and its tooltip, sent whenever
// they change. The item counts asking, never left.
//
// uses: VornaHooks, VornaBase, VornaModel, VornaLines

const VornaTray = (function () {
  let traySig = '';
  // The model the count comes from: built without hidden sessions and without
  // a page of history, so the count never follows the "All" view; the start
  // code sets it when the current model is not that one.
  let trayData = null;
  let trayMade = null; // what trayData was built from: { inputs, model }

  // The count's model while the views show another one. Its counts and names
  // do not follow the time, so it is built again only when something it is
  // made of changed: the document, the settings the build reads, the hidden
  // and cleared marks, the light index and its changes in place.
  // The cleared marks the tray counts leave out (the marks are loaded later).
  function clearMarks() {
    const clear = VornaHooks.get('VornaClear');
    return clear ? clear.marks() : undefined;
  }

  function trayModel(doc, spec) {
    const index = VornaModel.opt(() => INDEX);
    const inputs = [doc, spec.activeScaffolds, spec.groups, spec.lag, spec.drop, spec.dropNew, spec.failed, spec.loading,
      spec.standin, VornaModel.opt(() => HIDDEN), clearMarks(), VornaModel.opt(() => SETTINGS), index && index.byRoot,
      index && index.touchSerial, VornaModel.confirmedActivity.size];
    if (trayMade && trayMade.inputs.every((value, i) => value === inputs[i])) return trayMade.model;
    const model = build(doc, { ...spec, includeHidden: false });
    trayMade = { inputs, model };
    return model;
  }

  function forgetTrayModel() {
    trayData = null;
    trayMade = null;
  }

  function trayUpdate() {
    const upd = typeof UPD !== 'undefined' && UPD ? UPD : null;
    return { installed: (upd && upd.installed) || null, available: (upd && upd.available) || null };
  }

  // The tooltip's first part, for the state and the numbers.
  function trayTip(m, state, asking) {
    const head = 'Dador Vorna · ';
    if (state === 'stale') {
      if (m.failed && !m.PROJ.length) return head + 'could not read your sessions';
      return head + asking + ' asking as of ' + VornaLines.hm(VornaBase.scanTime());
    }
    if (state === 'none') {
      if (m.loading) return head + 'looking for sessions';
      if (m.hid) return head + 'everything is hidden';
      return head + 'no sessions yet';
    }
    const left = VornaModel.leftOf(m);
    return head + (asking ? asking + ' asking' : 'nothing asking') + (left ? ' · ' + left + ' left' : '') +
      (VornaModel.movingOf(m) ? ' · moving' : '');
  }

  function trayIcon(force) {
    const m = trayData || (typeof DS !== 'undefined' ? DS : st.ds);
    if (!m || !Array.isArray(m.PROJ)) return;
    const state = VornaModel.iconState(m);
    const asked = VornaModel.waitingOf(m);
    const settings = typeof SETTINGS !== 'undefined' && SETTINGS ? SETTINGS : {};
    const n = settings.menubar === 'icon' ? 0 : asked;
    const asking = (state === 'ask' || state === 'stale') && asked > 0;
    const update = trayUpdate();
    const version = update.installed || update.available;
    let count = '';
    if (state === 'stale') count = n ? n + '?' : '?';
    else if (asking && n > 0) count = String(n);
    const title = version && count.length < 8 ? count + '↑' : count;
    let tip = trayTip(m, state, asked);
    if (update.installed) tip += ' · Restart to update to ' + update.installed;
    else if (update.available) tip += ' · Update ' + update.available + ' available';
    const raw = m.raw || {};
    const indexed = raw.metadata && raw.metadata.indexed_sessions;
    const tooltip = tip + (typeof indexed === 'number' ? ' · loaded view of ' + indexed + ' available sessions' : '');
    // The tooltip is part of what was sent: its words change where the
    // picture and the title do not (the count with the icon alone, the
    // sessions left, something moving).
    const sig = [state, n, asking, title, tooltip].join('|');
    if (!force && sig === traySig) return;
    traySig = sig;
    invoke('set_tray_state', { asking, title, tooltip }).then(null, (error) => {
      const text = (error && error.message) || String(error);
      // A run without a tray item (a test run) has nothing to show it on;
      // any other refusal is sent again with the next call.
      if (text === 'no tray') return;
      traySig = '';
      window.__errs.push('set_tray_state: ' + text);
    });
    window.__tray = { state, n, vived: asking ? 'asking' : 'rest', title, tip };
  }

  // The start code's one change: the count's model, or null for the views' own.
  function setTrayData(model) {
    trayData = model || null;
  }

  return Object.freeze({
    get trayData() { return trayData; },
    setTrayData, trayModel, forgetTrayModel, trayIcon,
  });
})();

// The modules loaded before it reach it through the hook table.
VornaHooks.register('VornaTray', VornaTray);

// A page global other modules call by name (a window function, there from the
// script's start).
function trayIcon(force) {
  return VornaTray.trayIcon(force);
}
