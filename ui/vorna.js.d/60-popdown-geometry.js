// The pop-down's geometry. The page decides where its one window hangs and
// how large it is; the application carries that out. Native geometry (the
// tray item, the displays, st.geo, frame) is in global points, top-left
// origin, y downward; everything drawn is in design px, and one design px is
// ZOOM points.
//
// uses: VornaHooks, VornaBase, VornaLanesView, VornaNavigation

const VornaPopdownGeometry = (function () {
  const DOCK_ANCHOR = 46; // pt right of the item's middle: the docked right edge
  const DISPLAY_MARGIN = 6; // pt inside a work area
  const TORN_MARGIN = 12; // pt less than the largest work area
  const SF_NAMES = 192; // design px of the list's names left beside a sheet over it

  let SCREENS = [];
  let SCREENS_FIXED = false;
  let frame = null;
  let frameSent = '';
  let frameApplied = '';
  let frameBusy = false;
  let frameNext = null;
  let nativeAt = null;

  // The modules loaded after this one, reached through the hook table.
  const later = (name) => VornaHooks.get(name);

  // Whether the application is there to carry out what the page asks.
  function hasApp() {
    return VornaBase.HAS_BRIDGE;
  }

  function popErr(name, error) {
    window.__errs.push(name + ': ' + ((error && error.message) || String(error)));
  }

  function frameKey(f) {
    return [f.x, f.y, f.w, f.h].map((n) => Math.round(n)).join(',');
  }

  // --- the item and the displays ---

  function screenSize() {
    const s = typeof screen !== 'undefined' && screen ? screen : {};
    return { w: s.width || 1440, h: s.height || 900 };
  }

  // The tray item's rectangle, or one made up at the top right of the screen.
  function item() {
    if (st.item) return st.item;
    const { w, h } = screenSize();
    return { x: w - 260, y: 0, w: 30, h: 24, wx: 0, wy: 25, ww: w, wh: h - 25 };
  }

  function itemX() {
    const I = item();
    return I.x + I.w / 2;
  }

  function barBottom() {
    const I = item();
    return Math.max(I.y + I.h, I.wy);
  }

  // Whether the docked pop-down stands above the item: an item in the lower
  // half of its work area sits in a bottom panel.
  function opensUp() {
    const I = item();
    return I.y + I.h / 2 > I.wy + I.wh / 2;
  }

  function barTop() {
    const I = item();
    return Math.min(I.y, I.wy + I.wh);
  }

  // The height the docked pop-down may take between the bar and the far end
  // of the work area.
  function dockRoom() {
    const I = item();
    if (opensUp()) return barTop() - DISPLAY_MARGIN - (I.wy + DISPLAY_MARGIN);
    return I.wy + I.wh - (barBottom() + DISPLAY_MARGIN) - DISPLAY_MARGIN;
  }

  // The docked pop-down's top for its height: just under the bar, or with its
  // foot just above it.
  function dockTop(h) {
    return opensUp() ? barTop() - DISPLAY_MARGIN - h : barBottom() + DISPLAY_MARGIN;
  }

  // The notch strip's share above the window element: all of it under the
  // item, none above it (the strip is then at the foot).
  function stripAbove(strip) {
    return opensUp() ? 0 : strip;
  }

  function readScreens() {
    if (SCREENS_FIXED || !hasApp()) return Promise.resolve();
    return invoke('screens').then((list) => {
      if (!SCREENS_FIXED && Array.isArray(list) && list.length) SCREENS = list;
    }, () => {});
  }

  function setScreens(list) {
    if (list) {
      SCREENS = list;
      SCREENS_FIXED = true;
      return;
    }
    SCREENS_FIXED = false;
    readScreens();
  }

  function screenAt(px, py) {
    return SCREENS.find((s) => s.x <= px && px < s.x + s.w && s.y <= py && py < s.y + s.h) || null;
  }

  // The work area a window is in: a torn-off window's is the display under
  // its header.
  function screenOf(g) {
    const I = item();
    if (!g || g.attached || !SCREENS.length) return I;
    const probes = [[g.x + g.w / 2, g.y + 12], [g.x + 12, g.y + 12], [g.x + g.w - 12, g.y + 12]];
    for (const [px, py] of probes) {
      const found = screenAt(px, py);
      if (found) return found;
    }
    return I;
  }

  // The largest work-area width and height, each on its own.
  function bigScreen() {
    const I = item();
    if (!SCREENS.length) return I;
    let ww = I.ww;
    let wh = I.wh;
    for (const s of SCREENS) {
      ww = Math.max(ww, s.ww);
      wh = Math.max(wh, s.wh);
    }
    return { ww, wh };
  }

  // --- the docked shape ---

  function dockR(R, I, ix) {
    return Math.max(0, Math.min(R || 0, I.wx + I.ww - DISPLAY_MARGIN - (ix + DOCK_ANCHOR)));
  }

  function dockX(I, ix, w, R) {
    return Math.round(Math.max(I.wx + DISPLAY_MARGIN,
      Math.min(I.wx + I.ww - w - DISPLAY_MARGIN, ix - w + DOCK_ANCHOR + (R || 0))));
  }

  // The pop-down's own shape, kept across a close and a tear-off.
  function popKeep() {
    const g = st.geo;
    if (g && g.attached) return { w: g.w, hs: g.hs, R: g.R };
    return { w: VornaBase.POPW * ZOOM };
  }

  function pop(g0) {
    const stored = VornaBase.sane(store.get('popH', null), 130, 2400);
    const out = { attached: true, w: VornaBase.POPW * ZOOM, h: (stored !== null ? stored : POPH) * ZOOM };
    for (const [k, v] of Object.entries(g0 || {})) if (v !== undefined) out[k] = v;
    return out;
  }

  // The geometry clamped to where it may lie (steps 2 to 6 of placing):
  // the docked pop-down hangs from its anchor under the item (above it from a
  // bottom panel), a torn-off window keeps its place as far as it lies whole
  // inside the work area of its display.
  function clampGeo(g0) {
    const g = Object.assign({}, g0);
    const Z = ZOOM;
    const I = item();
    const B = g.attached ? I : bigScreen();
    g.w = Math.round(Math.max(VornaBase.MINW * Z, Math.min(B.ww - TORN_MARGIN, g.w)));
    if (g.attached) {
      const ix = itemX();
      g.R = dockR(g.R, I, ix);
      g.x = dockX(I, ix, g.w, g.R);
      if (typeof g.hs !== 'number') g.hs = g.h;
    } else {
      delete g.hs;
      delete g.R;
    }
    const limit = g.attached ? dockRoom() : B.wh - TORN_MARGIN;
    const asked = g.h;
    g.h = Math.round(Math.max(VornaBase.MINH * Z, Math.min(limit, g.h)));
    if (!g.attached && Math.abs(g.h - asked) > 1) {
      const low = g.h > asked;
      later('VornaNative').diagNote('clamps', { rule: low ? 'minimum height' : 'largest display height', from: Math.round(asked), to: g.h,
        limit: Math.round(low ? VornaBase.MINH * Z : limit) });
    }
    if (g.attached) {
      g.hs = Math.round(Math.max(VornaBase.MINH * Z, Math.min(limit, g.hs)));
      g.y = dockTop(g.h);
    } else if (!st.live && !st.adopt && !wholeAcross(g)) keepInside(g, screenOf(g)); // the window's own frame is laid out as it is
    return g;
  }

  // A torn-off window across the line between two displays and whole on
  // their work areas: nothing of it is off a display, and it stays where
  // its edge or its move took it.
  function wholeAcross(g) {
    let covered = 0;
    let on = 0;
    for (const s of SCREENS) {
      const w = Math.min(g.x + g.w, s.wx + s.ww) - Math.max(g.x, s.wx);
      const h = Math.min(g.y + g.h, s.wy + s.wh) - Math.max(g.y, s.wy);
      if (w <= 0 || h <= 0) continue;
      covered += w * h;
      on += 1;
    }
    return on > 1 && covered >= g.w * g.h - 1;
  }

  // A torn-off window whole inside the work area S: cut to it less 12 pt
  // where larger, then moved in.
  function keepInside(g, S) {
    const Z = ZOOM;
    g.w = Math.round(Math.max(VornaBase.MINW * Z, Math.min(S.ww - TORN_MARGIN, g.w)));
    g.h = Math.round(Math.max(VornaBase.MINH * Z, Math.min(S.wh - TORN_MARGIN, g.h)));
    g.x = Math.max(S.wx, Math.min(S.wx + S.ww - g.w, g.x));
    g.y = Math.max(S.wy, Math.min(S.wy + S.wh - g.h, g.y));
  }

  // --- placing ---

  function drawerHeightTaken(g) {
    if (st.proj || typeof st.drawerHeight !== 'number' || !(st.drawerHeight > 0)) return;
    if (!g.attached) g.h = st.drawerHeight * ZOOM;
    st.drawerHeight = null;
  }

  function detailShows() {
    return !!(st.proj && st.mode);
  }

  function listShown() {
    const rows = later('VornaRows');
    return !!rows && rows.listViewOn();
  }

  // Draws the rows for the width and height in design px; null without the
  // lanes view.
  function drawRows(w, h, g) {
    if (!st.stage) return null;
    if (st.stage.style.width !== w + 'px') st.stage.style.width = w + 'px';
    if (st.stage.style.height !== h + 'px') st.stage.style.height = h + 'px';
    const lanes = typeof renderInto !== 'function' ? null : renderInto(st.stage, w, h, {
      ds: st.ds, gs: st.gs, os: st.os, torn: !g.attached, proj: detailShows() ? st.proj : null, sel: st.sel,
      view: { S: st.S, O: st.O }, smenu: st.smenu, fitted: st.S === null,
    });
    // The list view draws over the stage at the end of every draw.
    if (typeof renderList === 'function') renderList(w, h);
    return lanes;
  }

  function rowsBody() {
    return st.stage ? st.stage.querySelector('.body') : null;
  }

  // How tall the docked pop-down needs to be for what it holds, in points.
  function contentNeed(r, hr, maxHy) {
    const Z = ZOOM;
    // The scoreboard's and the tour's floors stand beside needH, which the list view sets on each of its draws.
    const settings = later('VornaSettings');
    const floor = Math.max(st.needH || 0, settings ? settings.panelMinH() : 0, VornaHooks.call('scoreMinH') || 0,
      VornaHooks.call('tourMinH') || 0);
    let base = VornaBase.MINH;
    const projects = st.ds && Array.isArray(st.ds.PROJ) ? st.ds.PROJ.length : 0;
    if (!projects) {
      const box = st.stage ? st.stage.querySelector('.empty') : null;
      const boxH = box ? box.getBoundingClientRect().height + 20 : 0;
      base = Math.max(VornaBase.MINH, VornaBase.HEAD + VornaBase.foot() + boxH);
    }
    const drawnH = r && typeof r.drawn === 'function' ? (r.drawn() || {}).h || 0 : (r && r.height) || 0;
    const rows = VornaBase.HEAD + VornaBase.foot() + drawnH + (st.probe ? 44 : 0);
    const need = Math.ceil(Math.max(base, rows, floor) * Z);
    if (need < hr - 1 && !detailShows()) return need;
    if (floor && hr < floor * Z - 1) return Math.round(Math.min(maxHy, floor * Z));
    return hr;
  }

  // Placing is three steps: the geometry settled (clamped, the mode chosen),
  // the rows drawn at the height they need, then the window laid out and its
  // frame sent.
  function place(g0) {
    const src = g0 || st.geo;
    if (!src) return null;
    const g = settleGeo(src);
    const drawn = renderAt(g);
    sendPlaced(g, drawn);
    return drawn.r;
  }

  // The geometry clamped and made st.geo, the reader's mode chosen for it;
  // a project the list view no longer shows in its reader is left.
  function settleGeo(src) {
    if (typeof VornaNavigation === 'object') VornaNavigation.releaseZoomFrame();
    VornaHooks.call('clearDrawerSummary');
    const pre = Object.assign({}, src);
    drawerHeightTaken(pre);
    const g = clampGeo(pre);
    st.geo = g;
    if (listShown() && st.proj && !st.sel && !st.drawerClosing) {
      const rows = later('VornaRows');
      if (rows) rows.leaveProject();
      VornaHooks.call('releaseConv');
    }
    return g;
  }

  // The one render step: the rows drawn for the geometry, again where the
  // height they need differs from the one first drawn at. Answers the draw,
  // the height in points and the reader's box.
  function renderAt(g) {
    const Z = ZOOM;
    const I = item();
    const B = g.attached ? I : bigScreen();
    const maxHy = g.attached ? dockRoom() : I.wy + I.wh - g.y - DISPLAY_MARGIN;
    let hr = g.attached && !st.proj ? g.hs : g.h;
    const box = st.proj && VornaHooks.has('detailBox') ? VornaHooks.call('detailBox', g.w / Z) : null;
    st.mode = !st.proj ? null : box && box.ok ? 'inside' : 'sheet';
    // The list view marks the session the reader reads, and keeps its row open.
    const rows = later('VornaRows');
    if (rows) rows.followInList(st.mode && st.sel && listShown() ? st.sel : null);
    const stageW = () => g.w / Z - (st.mode === 'inside' && box ? box.w : 0);
    // Under the list view the rows a draw at hr would size the window by are
    // known before drawing (the lanes wait out of sight; the list's height is
    // its last draw's), so the first draw is at the height it will likely
    // keep, and a second only when the list's height moved.
    const listed = g.attached && !st.live && !st.closed && typeof VornaLanesView === 'object' && VornaLanesView.listView();
    const asDrawn = { drawn: () => ({ h: Math.max(0, hr / Z - VornaBase.HEAD - VornaBase.foot() - (st.probe ? 44 : 0)) }) };
    const first = listed ? contentNeed(asDrawn, hr, maxHy) : hr;
    let r = drawRows(stageW(), first / Z, g);
    if (r && g.attached && !st.live) {
      const need = contentNeed(listed ? asDrawn : r, hr, maxHy);
      if (need !== first) r = drawRows(stageW(), need / Z, g);
      hr = need;
    }
    if (detailShows() && !st.live && !st.drawerUserHeight) {
      const S = screenOf(g);
      const room = g.attached ? Math.min(B.wh - TORN_MARGIN, dockRoom())
        : Math.min(B.wh - TORN_MARGIN, S.wy + S.wh - g.y - DISPLAY_MARGIN);
      const want = Math.round(Math.max(hr, Math.min(room, 300 * Z)));
      if (want > hr + 0.5) {
        if (!g.attached && !(st.drawerHeight > 0)) st.drawerHeight = hr / Z;
        hr = want;
        r = drawRows(stageW(), hr / Z, g);
      }
    }
    return { r, hr, box };
  }

  // The one send: the height drawn taken into the geometry, the frame worked
  // out by the pure frameOf, the window element laid out, the frame sent and
  // the modules that follow a layout told.
  function sendPlaced(g, { r, hr, box }) {
    g.h = hr;
    if (g.attached) g.y = dockTop(hr);
    const laid = frameOf({
      g, hr, zoom: ZOOM, notch: VornaBase.NOTCH, docking: !!st.docking, up: opensUp(), mode: st.mode, overlay: !!st.drawerOverlay,
      sheetPts: VornaHooks.has('sheetPt') ? VornaHooks.call('sheetPt') : 0,
      sideRoom: VornaHooks.has('rightDrawerRoom') ? VornaHooks.call('rightDrawerRoom', g) : 0,
      box, listShown, sheetW: () => (VornaHooks.has('sheetW') ? VornaHooks.call('sheetW') : 440),
    });
    layWindow(g, laid);
    frame = laid.frame;
    VornaHooks.call('placeDetail', laid.detail);
    deliverFrame(frame);
    const start = later('VornaStart');
    if (r && start) start.setLastRender(r);
    VornaHooks.call('afterPlace');
    VornaHooks.call('checkDrawerReveal');
    later('VornaWindow').notch();
    VornaHooks.call('scorePlaced');
    VornaHooks.call('tourPlaced');
  }

  // The window's frame once its height is known, from plain inputs (place
  // gathers them): the strip the notch takes (under the item or, opening
  // upwards, at the foot), whether the reader's sheet sits outside the
  // window beside it, the corners, the frame asked of the application and
  // the reader's box in design px. `listShown` (whether the list view is the
  // base) and `sheetW` (the sheet's width over the window) are asked only
  // when the reader lies over the window.
  function frameOf({ g, hr, zoom, notch, docking, up, mode, overlay, sheetPts, sideRoom, box, listShown: overList, sheetW }) {
    const strip = g.attached || docking ? Math.round(notch * zoom) : 0;
    const above = up ? 0 : strip;
    const SW = Math.min(sheetPts, sideRoom);
    const outside = mode === 'sheet' && !overlay && SW >= Math.round(340 * zoom);
    const frame = { x: g.x, y: g.y - above, w: g.w + (outside ? SW : 0), h: hr + strip };
    const corners = outside ? [11, 0, 0, 11] : [11, 11, 11, 11];
    return { strip, above, up: strip > 0 && up, outside, SW, corners, frame, detail: detailBoxOf(g, hr, zoom, mode, box, outside, SW, above, overList, sheetW) };
  }

  function detailBoxOf(g, hr, Z, mode, box, outside, SW, above, overList, sheetW) {
    if (!mode) return null;
    if (mode === 'inside' && box) return { side: 'inside', x: g.w / Z - box.w, w: box.w, h: hr / Z };
    if (outside) return { side: 'right', x: g.w / Z, y: above / Z, w: SW / Z, h: hr / Z };
    // Over the list a sheet leaves the list's names in view.
    const ow = overList() ? g.w / Z - SF_NAMES : Math.min(g.w / Z, sheetW());
    return { side: 'over', x: g.w / Z - ow, w: ow, h: hr / Z };
  }

  // The window element for the geometry: its place, size, corners and marks.
  function layWindow(g, laid) {
    const w = st.win;
    if (!w) return;
    const Z = ZOOM;
    const strip = laid.strip;
    w.style.left = '0px';
    w.style.top = laid.above / Z + 'px';
    w.style.width = g.w / Z + 'px';
    w.style.height = g.h / Z + 'px';
    st.corners = laid.corners;
    const radius = st.corners.map((c) => c + 'px').join(' ');
    w.style.borderRadius = radius;
    const clip = w.querySelector('.clip');
    if (clip) clip.style.borderRadius = radius;
    w.classList.toggle('attached', !!g.attached);
    w.classList.toggle('torn', !g.attached);
    w.classList.toggle('up', laid.up);
    const mark = w.querySelector('.notch');
    if (mark) {
      const shown = strip > 0 && !item().hidden;
      mark.style.display = shown ? '' : 'none';
      // An item beside the work area (a panel on the right) lies past the
      // window's end: the notch stays over the window, near its corner.
      const left = Math.round((itemX() - g.x) / Z - 8);
      mark.style.left = Math.max(12, Math.min(g.w / Z - 28, left)) + 'px';
    }
    const grip = w.querySelector('.grip');
    if (grip) grip.style.display = g.attached ? 'none' : '';
  }

  // --- sending frames ---

  // Shifts the content while the window still has the frame before the one
  // asked for, so that it does not jump.
  function holdStill() {
    if (typeof document === 'undefined' || !document.body) return;
    const dx = frame && nativeAt ? frame.x - nativeAt.x : 0;
    const dy = frame && nativeAt ? frame.y - nativeAt.y : 0;
    document.body.style.transform = dx || dy ? 'translate(' + dx / ZOOM + 'px,' + dy / ZOOM + 'px)' : '';
  }

  function bodyStill() {
    if (typeof document !== 'undefined' && document.body) document.body.style.transform = '';
  }

  // The frame laid out goes to the application, or, while the window is
  // being resized by hand, the content is anchored to the live frame instead.
  function deliverFrame(f) {
    if (st.live) later('VornaNative').anchorLive();
    else if (!st.closed && !st.adopt) sendFrame(f);
  }

  function sendFrame(f) {
    holdStill();
    if (!hasApp()) return;
    const key = frameKey(f);
    if (key === frameSent) return;
    frameSent = key;
    if (frameBusy) {
      frameNext = f;
      return;
    }
    frameBusy = true;
    const args = { x: Math.round(f.x), y: Math.round(f.y), w: Math.round(f.w), h: Math.round(f.h) };
    invoke('win_frame', args).then(() => {
      nativeAt = { x: args.x, y: args.y };
      frameApplied = key;
    }, (error) => popErr('win_frame', error)).then(() => {
      frameBusy = false;
      holdStill();
      if (frameNext) {
        const next = frameNext;
        frameNext = null;
        frameSent = '';
        sendFrame(next);
      }
    });
  }

  function setMode(attached) {
    if (st.modeSent === attached) return;
    st.modeSent = attached;
    if (!hasApp()) return;
    invoke('win_mode', { attached }).catch((error) => popErr('win_mode', error));
  }

  function showFrame(f) {
    const key = frameKey(f);
    frameSent = key;
    if (!hasApp()) return Promise.resolve();
    return invoke('win_show', { x: Math.round(f.x), y: Math.round(f.y), w: Math.round(f.w), h: Math.round(f.h), attached: true })
      .then(() => {
        frameApplied = key;
        nativeAt = { x: Math.round(f.x), y: Math.round(f.y) };
        holdStill();
      }, (error) => popErr('win_show', error));
  }

  // --- the frame's state, which only this module writes ---

  function currentFrame() {
    return frame;
  }

  // A frame the window already has (a resize or move carried out natively):
  // the page asks for it no more; applied when the answer said so.
  function adoptFrame(f, applied) {
    frame = { x: f.x, y: f.y, w: f.w, h: f.h };
    frameSent = frameKey(frame);
    if (applied) frameApplied = frameSent;
    nativeAt = { x: Math.round(f.x), y: Math.round(f.y) };
  }

  // A queued frame dropped for one the native side now drives.
  function dropQueuedFrame(f) {
    frameNext = null;
    frameSent = frameKey(f);
  }

  function framePending() {
    return frameBusy || !!frameNext;
  }

  function frameInFlight() {
    return frameBusy;
  }

  function lastApplied() {
    return frameApplied;
  }

  function screens() {
    return SCREENS;
  }

  // --- st.geo and st.mode, which place writes: kept aside and put back
  // whole, or the mode forgotten on a close ---

  function keptPlacement() {
    return { geo: st.geo, mode: st.mode, frame };
  }

  function restorePlacement(kept) {
    st.geo = kept.geo;
    st.mode = kept.mode;
    frame = kept.frame;
  }

  function forgetMode() {
    st.mode = null;
  }

  // st.item: the tray item's rectangle the pop-down hangs from.
  function setItem(rect) {
    st.item = rect;
  }

  // st.drawerHeight: a torn-off window's height before the reader grew it,
  // given back when the reader goes; forgotten when the person sized it.
  function forgetDrawerHeight() {
    st.drawerHeight = null;
  }

  // A few members of the geometry the window learnt otherwise (where the
  // application put it, the height a torn-off window goes back to).
  function updateGeo(fields) {
    if (st.geo) Object.assign(st.geo, fields);
  }

  // The geometry moved by a move the window already made (by the system, or
  // by the application's own move).
  function moveGeo(dx, dy) {
    if (!st.geo) return;
    st.geo.x += dx;
    st.geo.y += dy;
  }

  // A geometry taken as it is, laid out by the next place.
  function setGeo(g) {
    st.geo = g;
  }

  return Object.freeze({
    DOCK_ANCHOR, DISPLAY_MARGIN, TORN_MARGIN, SF_NAMES,
    hasApp, popErr, frameKey, item, itemX, barBottom, opensUp, barTop, dockRoom, dockTop, stripAbove,
    readScreens, setScreens, screenAt, screenOf, bigScreen, screens, dockR, dockX, popKeep, pop,
    drawRows, rowsBody, place, frameOf, bodyStill, sendFrame, setMode, showFrame,
    frame: currentFrame, adoptFrame, dropQueuedFrame, framePending, frameInFlight, lastApplied,
    keptPlacement, restorePlacement, forgetMode, setItem, forgetDrawerHeight, updateGeo, moveGeo, setGeo,
  });
})();

// A page global other modules and the modules still to come call by name
// (a window function, there from the script's start).
function place(g0) {
  return VornaPopdownGeometry.place(g0);
}
