// The list view's rendering cycle; this last part turns the parts' table into
// the frozen namespace VornaStrata.
// uses: VornaHooks, VornaWindow, VornaBase
VornaStrata = (function (table) {
  'use strict';
  const {
    // 00-model.js
    EST_H, URGENT, finite, escape, num, plural, dayOf, hourOf, markLabel, clock, nowLabel, hm, dur,
    peekTime, actionOf, stateOf, appOf, appsOf, model, forgetRows, ledgerLines, ledger, endWords,
    folderOf,
    // 10-drawing.js
    KINDS, seat, keyed, toHTML, H0, RH, GAP, TOP, X0, RX, TAIL, NMK, PIDW, LINE, HDR, OPAD, LPAD,
    BARH, CHIPW, NAMES_ONLY, RUL, namesLimits, namesX0, layout, layoutLedger, forgetLayout,
    dayClash, draw,
    // 20-lens.js
    QTOP, lens, focusOf, queryMatches, nameFirst, filterPlan, focusItems, pivotTotal, stickAt,
    hourAtX, hoverLabel,
    // 30-patching.js
    patch, EASE, MOTION, running, motionParts, moving, still,
    // 40-host.js
    H, S, wired, flag, put, whileOpen, global, mainState, bootOf, on, bandShown, bandH, kind,
    pointIn, makeHost, modelFor, drawList, reach, hideTag, placeGrip, namesLo, namesHi, savedNames,
    setNames, watchTorn,
    // 50-lens-host.js
    lensReset, lensRelease, holdName, count, query, catalog, paintMarks, lensRender, lensRows,
    // 60-band.js
    keptBy, bandModelParts, bandMake, bandDrawParts, legendSpan, bandRender, bandRelease, bandReset,
    bandAt, bandClick, tally,
    // 70-peek.js
    act, toggleRow, openFace, peekWords, capWords, goLabel, peekPlace, appTipWords, showPeek,
    showCap, hidePeek, followPeek, rehover, hideAppTip,
    // 80-filters.js
    F, needsYou, keepsWith, keeps, appsInOrder, filterNone, filterCounts, fMenuHTML, appChipWords,
    filterState, heldProjects, setFilter, clearShown, setMenu, paintFilters,
    // 90-rows.js
    followSel, selOrder, stepFrom, hasKey, reveal, scrollToDay, watchPicks, resetFilters,
  } = table;

  // --- the rendering cycle ---

  function resetForOpen() {
    S.scroll = 0;
    S.open.clear();
    S.held = null;
    S.LM = null;
    S.filter = null;
    lensReset();
    bandReset();
    hideTag();
    hidePeek();
    resetFilters();
    if (H.panel) {
      flag(H.panel, 'nmh', false);
      flag(H.panel, 'nmrs', false);
      H.panel.removeAttribute('title');
      if (H.root && H.root.activeElement && H.root.activeElement.blur) H.root.activeElement.blur();
    }
    const reopen = global(() => (typeof VornaWindow === 'object' ? VornaWindow.reopenListY : null));
    const y = typeof reopen === 'function' ? Number(reopen()) : 0;
    S.scroll = finite(y) && y > 0 ? y : 0;
  }

  function renderNow(stage, width, height) {
    const st0 = mainState();
    const winEl = stage ? stage.closest('.win') : null;
    if (!on()) {
      if (H.el && H.el.isConnected) H.el.remove();
      if (stage) flag(stage, 'sv-on', false);
      if (winEl) flag(winEl, 'sv-on', false);
      return null;
    }
    if (!stage) return null;
    if (st0 && st0.closed) {
      if (S.M) releaseModels();
      return null;
    }
    if (!H.el) makeHost();
    H.stage = stage;
    H.win = winEl;
    if (!S.M) resetForOpen();
    S.ctxOff = global(() => (typeof VornaBase === 'object' ? VornaBase.offset() : null));
    if (!finite(S.ctxOff)) S.ctxOff = -new Date().getTimezoneOffset() * 60000;
    const scanNow = global(() => (typeof VornaBase === 'object' ? VornaBase.now() : null));
    const now = finite(scanNow) ? scanNow : Date.now();
    S.M = modelFor(now, S.ctxOff);
    lensRender(st0);
    bandRender(width);
    for (const key of Array.from(S.open)) if (!S.M.byKey[key]) S.open.delete(key);
    const selMoved = followSel(false);
    const whole = Math.max(0, width);
    const listW = st0 && finite(st0.listW) ? Math.min(st0.listW, whole) : whole;
    S.W = listW;
    flag(H.panel, 'nmo', listW < NAMES_ONLY);
    const reading = !!(st0 && st0.sfSel);
    put(H.seam, 'hidden', !reading);
    put(H.seam, 'left', num(listW - 0.5) + 'px');
    for (const sel of ['.lbar', '.fnote']) put(H.panel.querySelector(sel), 'right', num(whole - listW) + 'px');
    flag(stage, 'sv-on', true);
    if (winEl) {
      flag(winEl, 'sv-on', true);
      watchTorn(winEl);
    }
    watchPicks();
    const parent = stage.parentNode;
    if (parent && H.el.parentNode !== parent) parent.insertBefore(H.el, stage.nextSibling);
    put(H.el, 'left', num(stage.offsetLeft) + 'px');
    put(H.el, 'top', num(stage.offsetTop) + 'px');
    put(H.el, 'width', num(whole) + 'px');
    put(H.el, 'height', num(Math.max(0, height)) + 'px');
    S.Hh = Math.max(0, height);
    if (!S.drag) S.namesUser = savedNames();
    drawList(S.scroll);
    placeGrip();
    const boot = bootOf();
    if (boot && boot.soak && !S.soakSent && typeof invoke === 'function') {
      S.soakSent = true;
      invoke('timing', { label: 'base view drawn: ' + S.D.items.length + ' items' }).catch(() => {});
    }
    if (H.scroller.scrollTop !== S.scroll) H.scroller.scrollTop = S.scroll;
    S.scroll = H.scroller.scrollTop;
    if (H.scroller.scrollLeft) H.scroller.scrollLeft = 0;
    paintMarks();
    followPeek();
    paintFilters();
    if (selMoved) reveal(true);
    const head = global(() => (typeof VornaBase === 'object' ? VornaBase.HEAD : 33));
    S.D.layoutH = Math.max(0, S.D.total + bandH() - head);
    return S.D;
  }

  function render(stage, width, height) {
    const m = S.motion;
    S.motion = null;
    if (m && H.el && H.el.isConnected && S.D && on()) {
      let out = null;
      moving(() => { out = renderNow(stage, width, height); }, m, H);
      return out;
    }
    return renderNow(stage, width, height);
  }

  function releaseModels() {
    S.gen++;
    hideTag();
    hidePeek();
    hideAppTip();
    forgetRows();
    forgetLayout();
    S.madeFrom = null;
    S.M = null;
    S.LM = null;
    S.D = null;
    S.byKey.clear();
    S.rowOf.clear();
    S.dayOf.clear();
    lensRelease();
    bandRelease();
  }

  function motionNext(m) {
    S.motion = m || null;
  }

  // The week band is the window's handle; without it nothing in the list is.
  function grab(e) {
    if (!bandShown() || !H.panel || !e) return false;
    const target = e.composedPath ? e.composedPath()[0] : null;
    const band = H.panel.querySelector('.band');
    if (!target || !band || !band.contains(target)) return false;
    if (target.closest('.seg,.kl')) return false;
    const p = pointIn(e);
    if (p.x < 6 || p.x > H.panel.offsetWidth - 6 || p.y > H.panel.offsetHeight - 6) return false;
    if (target.closest('.chk')) return false;
    if (target.closest('.bl,.bd,.dl,.nold')) return 'soft';
    // A day's column, a cut pile's top or "now": a click unless it moves.
    const at = bandAt(e);
    if (at && at.a && at.a.chk) return false;
    if (at && at.a && (at.a.ball || at.a.col != null || at.a.older)) return 'soft';
    return true;
  }

  const names = Object.freeze({
    width: () => (S.D ? S.D.X0 : null),
    user: () => S.namesUser,
    lo: namesLo,
    hi: namesHi,
    grip: () => H.grip,
    kind,
    set: setNames,
  });

  const api = {
    // the model and its rules
    URGENT, EST_H, stateOf, appOf, appsOf, model, ledger, ledgerLines, markLabel, dayLabel: markLabel, folderOf,
    endWords, dayOf, hourOf,
    // time and count words
    clock, nowLabel, hm, dur, peekTime, actionOf, plural, escape, num,
    // keyed items and motion
    KINDS, seat, keyed, toHTML, patch, EASE, MOTION, moving, still, motionParts,
    motionRunning: () => running.size,
    // layout and drawing
    H0, RH, GAP, TOP, X0, RX, TAIL, NMK, PIDW, LINE, HDR, OPAD, LPAD, BARH, CHIPW, NAMES_ONLY, RUL,
    namesX0, namesLimits, layout, layoutLedger, draw, dayClash,
    // the host
    render, releaseModels, on, motionNext, grab, act, reach, whileOpen,
    host: () => H.el, root: () => H.root, last: () => S.D,
    // the names column, the ruler and the sticky day
    names, stickAt, hoverLabel, hourAtX,
    // the peek, the count's tip and a line's Open
    peek: (key) => (key == null ? hidePeek() : showPeek(key)), rehover, showPeek, showCap, hidePeek,
    openFace, peekWords, capWords, goLabel, peekPlace, appTipWords,
    // the pivot, the lens and typed words
    QTOP, lens, focusOf, focusItems, filterPlan, queryMatches, nameFirst, pivotTotal, query, catalog, count,
    hold: holdName,
    // the filters, the rows and the open row
    filter: Object.freeze({
      set: setFilter, state: filterState, menu: (open) => setMenu(open !== false), clear: clearShown,
      counts: () => filterCounts(heldProjects(), F.needs, F.apps), needsYou, keeps,
    }),
    rows: Object.freeze(Object.assign({ toggle: toggleRow, ago: scrollToDay }, lensRows)),
    step: stepFrom, reveal, has: hasKey, order: selOrder,
    filterCounts, fMenuHTML, filterNone, appChipWords, appsInOrder, keepsWith,
    // the week band
    tally, bandClick, bandKeep: Object.freeze({ kept: keptBy, modelParts: bandModelParts, make: bandMake, drawParts: bandDrawParts, legendSpan }),
  };
  Object.defineProperties(api, {
    force: { get: () => wired.forced, set: (v) => { wired.forced = v === true || v === false ? v : null; }, enumerable: true },
    onAction: { get: () => wired.onAction, set: (fn) => { wired.onAction = typeof fn === 'function' ? fn : null; }, enumerable: true },
    onNames: { get: () => wired.onNames, set: (fn) => { wired.onNames = typeof fn === 'function' ? fn : null; }, enumerable: true },
    onLost: { get: () => wired.onLost, set: (fn) => { wired.onLost = typeof fn === 'function' ? fn : null; }, enumerable: true },
  });
  return Object.freeze(api);
})(VornaStrata);

// The modules loaded before it reach it through the hook table (a part run
// alone has none).
if (typeof VornaHooks !== 'undefined') VornaHooks.register('VornaStrata', VornaStrata);

if (typeof module !== 'undefined' && module.exports) module.exports = VornaStrata;
