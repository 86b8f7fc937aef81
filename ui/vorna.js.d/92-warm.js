// --- the first opening as warm as a later one ---
//
// uses: VornaHooks, VornaPopdownGeometry, VornaWindow, VornaStart

// Once the first scan has landed, the hidden page draws its view once as an
// opening would (its layout forced), so that the styles, the fonts and the
// script engine are ready before the first click instead of on it. Nothing
// is sent to the window, and the geometry that draw chose is forgotten: the
// opening places the pop-down afresh, from the item it is given.
const VornaWarm = (() => {
  // The list view, loaded after this script, reached through the hook table.
  const strata = () => VornaHooks.get('VornaStrata');
  let warmDone = false;

  function warmView() {
    if (warmDone || !st.closed || st.geo || typeof place !== 'function') return;
    if (!scanMsg || typeof scanMsg.json !== 'string') return;
    warmDone = true;
    const kept = { placement: VornaPopdownGeometry.keptPlacement(), lastRender: st.last() };
    // Drawn as open (the list view draws nothing for a closed page), but
    // adopting: no frame goes to the window.
    try {
      VornaWindow.drawHidden(() => {
        place(VornaPopdownGeometry.pop(VornaPopdownGeometry.popKeep()));
        if (document.body) void document.body.getBoundingClientRect().height;
      });
    } catch (error) {
      window.__errs.push('warm: ' + error.message);
    }
    // What the draw built goes as a closing lets it go.
    const list = strata();
    if (list && typeof list.releaseModels === 'function') list.releaseModels();
    if (!st.standin && typeof forgetRows === 'function') forgetRows();
    VornaPopdownGeometry.restorePlacement(kept.placement);
    // The height the list asked for stays: it is its rows', not the
    // window's, and with it the first opening draws the list once, at the
    // height it keeps, as a later opening does.
    VornaStart.setLastRender(kept.lastRender);
    // A hidden page runs no transitions: the ones the draw started (the list's
    // styles arriving) are ended now, or the opening would play them.
    endTransitions();
    setTimeout(endTransitions, 500);
  }

  // A running loop (the breathing dot) has no end to jump to; it stays.
  function endsOnItsOwn(animation) {
    const timing = animation.effect && animation.effect.getComputedTiming();
    return !!timing && Number.isFinite(timing.endTime);
  }

  function endTransitions() {
    if (!st.closed) return;
    const roots = [document];
    const list = strata();
    if (list && typeof list.root === 'function' && list.root()) roots.push(list.root());
    for (const root of roots) {
      if (typeof root.getAnimations === 'function') for (const a of root.getAnimations()) if (endsOnItsOwn(a)) a.finish();
    }
  }

  return Object.freeze({ view: warmView, endTransitions, done: () => warmDone });
})();

// A landed scan is drawn first; the warm draw comes after it.
if (typeof onScan === 'function') {
  const landScan = onScan;
  onScan = function (msg) {
    landScan(msg);
    if (!VornaWarm.done()) setTimeout(VornaWarm.view, 0);
  };
}
