// Window drags from the page. The pop-down has no title bar of its own: a
// press on its header moves the window, a press on an edge handle resizes
// it. The docked pop-down tears off into a free window after a short
// travel; a torn-off window docks again when it is let go at the tray item.
// Where the application can run the move or the resize natively it gets
// it, and the page follows its answer; otherwise the page drives the VornaPopdownGeometry.frame()
// itself.
//
// uses: VornaHooks, VornaBase, VornaModel, VornaNavigation, VornaPopdownGeometry, VornaWindow

const VornaDrags = (function () {
  // The modules loaded after this one, reached through the hook table.
  const later = (name) => VornaHooks.get(name);

  const TEAR_PT = 10; // travel before the docked pop-down tears off
  const SOFT_PX = 4; // travel before a soft press becomes a drag
  const DOCK_DX = 90;
  const DOCK_BELOW = 44;
  const HUD_W = 190;
  const HUD_H = 30;

  let DRAG = null;
  let hud = null;

  // Whether a point in global points lies in the dock zone around the item.
  function nearItem(px, py) {
    const I = VornaPopdownGeometry.item();
    return py >= I.y - 4 && py <= VornaPopdownGeometry.barBottom() + DOCK_BELOW && Math.abs(px - VornaPopdownGeometry.itemX()) <= DOCK_DX;
  }

  // --- the docked pop-down's east edge, and the page's own resize ---

  // The geometry for an edge dragged by (dx, dy) points from g0.
  function resizeGeo(g0, dir, dx, dy) {
    const Z = ZOOM;
    const g = Object.assign({}, g0);
    const minW = VornaBase.MINW * Z;
    const minH = VornaBase.MINH * Z;
    if (dir.includes('e')) {
      if (g0.attached) {
        const I = VornaPopdownGeometry.item();
        const anchor = VornaPopdownGeometry.itemX() + VornaPopdownGeometry.DOCK_ANCHOR;
        const right0 = g0.x + g0.w;
        const right = Math.max(Math.min(right0 + dx, I.wx + I.ww - VornaPopdownGeometry.DISPLAY_MARGIN), Math.min(anchor, right0));
        g.w = right - g0.x;
        g.R = Math.max(0, right - anchor);
      } else g.w = g0.w + dx;
    }
    if (dir.includes('w')) {
      g.w = g0.w - dx;
      g.x = g0.x + dx;
      if (g.w < minW) {
        g.x -= minW - g.w;
        g.w = minW;
      }
    }
    if (dir.includes('s')) g.h = g0.h + dy;
    if (dir.includes('n') && !g0.attached) {
      g.h = g0.h - dy;
      g.y = g0.y + dy;
      if (g.h < minH) {
        g.y -= minH - g.h;
        g.h = minH;
      }
    }
    g.w = Math.max(minW, g.w);
    g.h = Math.max(minH, g.h);
    if (g.attached) g.hs = g.h;
    return g;
  }

  // The torn-off size for a tear at the pointer (global points): the size
  // remembered from last time fitted to the display there, else the
  // pop-down's own.
  function tearSize(g0, px, py) {
    const Z = ZOOM;
    const record = later('VornaSettings') ? later('VornaSettings').tornSize() : null;
    const S = VornaPopdownGeometry.screenAt(px, py) || VornaPopdownGeometry.item();
    if (record) {
      return { w: Math.min(record.w * Z, S.ww - VornaPopdownGeometry.TORN_MARGIN), h: Math.min(record.h * Z, S.wh - VornaPopdownGeometry.TORN_MARGIN), used: true,
        why: 'remembered size fitted to the display' };
    }
    return { w: g0.w, h: typeof g0.hs === 'number' ? g0.hs : g0.h, used: false,
      why: 'nothing usable remembered: the pop-down size' };
  }

  // Where the moved window lies for a travel of (dx, dy) from the press.
  function moveGeo(D, dx, dy) {
    const g0 = D.g0;
    const t = D.tear;
    const g = t ? { x: g0.x + dx - t.shift, y: g0.y + dy, w: t.w, h: t.h, attached: false }
      : Object.assign({}, g0, { x: g0.x + dx, y: g0.y + dy });
    const I = VornaPopdownGeometry.item();
    const px = D.gp.x + dx;
    const py = D.gp.y + dy;
    if (px >= I.wx && px < I.wx + I.ww && py >= I.y - 1) g.y = Math.max(g.y, VornaPopdownGeometry.barBottom());
    return g;
  }

  // --- the press ---

  const LEFT_TO_CLICKS = '.close, .gtog, .mine-more, .scl, .lane-now, .now-go, .lane-tick, .smenu, .select-bar';
  const CONTROLS = 'button, a, input, select, textarea, [role="menu"], [role="menuitem"]';

  function pressRegion(e) {
    const t = e.target;
    if (!t || !t.closest) return null;
    if (t.closest(LEFT_TO_CLICKS)) return null;
    if (t.closest('.ndiv')) return { kind: 'divider' };
    const handle = t.closest('.hdl');
    if (handle && handle.dataset.d) return { kind: 'edge', dir: handle.dataset.d };
    const strata = later('VornaStrata');
    const claim = later('VornaRows').listViewOn() && typeof strata.grab === 'function' ? strata.grab(e) : null;
    if (claim) return { kind: 'head', region: 'week band', soft: claim === 'soft' };
    const head = t.closest('.head');
    if (head && st.stage && st.stage.contains(head) && !t.closest(CONTROLS)) return { kind: 'head', region: 'header' };
    if (VornaWindow.dhHead(t)) return { kind: 'head', region: 'detail header' };
    return { kind: 'other' };
  }

  // The window's press handler.
  function winDown(e) {
    if (e.button !== 0 || st.closed || !st.geo || DRAG) return;
    const region = pressRegion(e);
    if (!region) return;
    if (region.kind === 'divider') {
      if (typeof VornaNavigation === 'object') VornaNavigation.dividerDown(e);
      return;
    }
    if (region.kind === 'other') {
      bodyDown(e);
      return;
    }
    const D = {
      id: e.pointerId, dir: region.kind === 'edge' ? region.dir : null, region: region.region || 'edge',
      soft: !!region.soft, sx: e.screenX, sy: e.screenY, cx: e.clientX, cy: e.clientY, started: false, moved: false,
      pendingG: null, tear: null, native: null, released: false, target: e.currentTarget || st.win,
    };
    DRAG = D;
    window.addEventListener('pointermove', dragMove, true);
    window.addEventListener('pointerup', dragUp, true);
    window.addEventListener('pointercancel', dragUp, true);
    if (!D.soft) startDrag(D, e);
  }

  // Presses in the rows' body: the drag box or the lanes' drag.
  function bodyDown(e) {
    const t = e.target;
    const body = VornaPopdownGeometry.rowsBody();
    if (!body || !body.contains(t)) return;
    if (t.closest('.lines, .lmore, .det, .gtog, .reader')) return;
    const hidden = later('VornaHidden');
    const menus = later('VornaMenus');
    if ((hidden && hidden.hideDialogOpen()) || st.smenu
      || (menus && menus.openMenus().length) || (typeof SETP !== 'undefined' && SETP.open)) return;
    const box = onNames(e) || e.metaKey || e.ctrlKey || e.shiftKey;
    if (box && later('VornaMulti')) later('VornaMulti').marqueeDown(e);
    else if (!box && typeof VornaNavigation === 'object') VornaNavigation.laneDragDown(e);
  }

  // Whether a press lies on the names column, right of the plot: the names
  // themselves let presses through to their row's button.
  function onNames(e) {
    if (e.target.closest('.nm')) return true;
    const r = st.last();
    if (!r || !r.G || !st.stage) return false;
    return e.clientX - st.stage.getBoundingClientRect().left > r.G.x1;
  }

  function startDrag(D, e) {
    D.started = true;
    e.preventDefault();
    try {
      (D.target || st.win).setPointerCapture(D.id);
    } catch (error) {
      // a synthetic press has no pointer to capture
    }
    VornaPopdownGeometry.readScreens();
    D.g0 = Object.assign({}, st.geo);
    D.at = { x: e.clientX * ZOOM, y: e.clientY * ZOOM };
    const f = VornaPopdownGeometry.frame() || { x: D.g0.x, y: D.g0.y };
    D.gp = { x: f.x + D.at.x, y: f.y + D.at.y };
    if (!D.dir) st.moving = true;
    const why = { region: D.region, screen: [e.screenX, e.screenY] };
    if (!VornaPopdownGeometry.hasApp()) return;
    if (D.dir) {
      D.native = 'starting';
      later('VornaNative').startNative(D.dir, 'panel', D.at, why).then((ok) => handedBack(D, ok));
    } else if (!D.g0.attached) {
      D.native = 'starting';
      later('VornaNative').startMove(D.at, null, why).then((ok) => handedBack(D, ok));
    }
  }

  // The application's move or resize has ended (true) or could not start.
  function handedBack(D, ok) {
    if (ok) {
      D.native = 'done';
      if (DRAG === D) dragEnd(D);
      return;
    }
    D.native = null;
    if (D.pendingG) {
      const g = D.pendingG;
      D.pendingG = null;
      place(g);
    }
    if (D.released) {
      st.moving = false;
      if (DRAG === D) dragEnd(D);
      else finishPageDrag(D);
    }
  }

  function dragMove(e) {
    const D = DRAG;
    if (!D || (D.id !== undefined && e.pointerId !== D.id)) return;
    if (!D.started) {
      if (Math.hypot(e.clientX - D.cx, e.clientY - D.cy) < SOFT_PX) return;
      D.moved = true;
      const first = { clientX: D.cx, clientY: D.cy, screenX: D.sx, screenY: D.sy, preventDefault() {} };
      startDrag(D, first);
    }
    const dx = (e.screenX - D.sx) * ZOOM;
    const dy = (e.screenY - D.sy) * ZOOM;
    let g;
    if (D.dir) {
      g = resizeGeo(D.g0, D.dir, dx, dy);
    } else {
      if (D.g0.attached && !D.tear) {
        if (Math.hypot(dx, dy) < TEAR_PT) return;
        tearOff(D, dx, dy);
      }
      g = moveGeo(D, dx, dy);
      D.last = { x: D.gp.x + dx, y: D.gp.y + dy };
      if (!D.native) st.docking = nearItem(D.last.x, D.last.y);
    }
    D.moved = D.moved || Math.abs(dx) >= 1 || Math.abs(dy) >= 1;
    if (D.native) {
      D.pendingG = g;
      return;
    }
    if (D.dir) {
      if (Math.abs(g.h - st.geo.h) > 1 && VornaHooks.has('useResizedDrawerHeight')) VornaHooks.call('useResizedDrawerHeight');
      place(g);
      if (st.geo.attached) store.set('popH', st.geo.h / ZOOM);
      showHud(e);
      return;
    }
    place(g);
    if (st.win) st.win.classList.toggle('docking', !!st.docking);
    if (VornaPopdownGeometry.frame()) later('VornaNative').diagNote('page_frames', later('VornaNative').frameList(VornaPopdownGeometry.frame()));
    if (D.tear && !D.tear.handed && VornaPopdownGeometry.hasApp()) {
      D.tear.handed = true;
      D.native = 'starting';
      const at = { x: D.gp.x + dx - VornaPopdownGeometry.frame().x, y: D.gp.y + dy - VornaPopdownGeometry.frame().y };
      later('VornaNative').startMove(at, Object.assign({}, VornaPopdownGeometry.frame()), { region: D.region, screen: [e.screenX, e.screenY], tear: D.tear.note })
        .then((ok) => handedBack(D, ok));
    }
  }

  function tearOff(D, dx, dy) {
    const size = tearSize(D.g0, D.gp.x + dx, D.gp.y + dy);
    const frac = D.g0.w > 0 ? (D.at.x) / D.g0.w : 0.5;
    D.tear = {
      w: size.w, h: size.h, shift: frac * (size.w - D.g0.w), handed: false,
      note: { w: Math.round(size.w), h: Math.round(size.h), used: size.used, why: size.why,
        remembered: later('VornaSettings') ? later('VornaSettings').tornRecord() : null },
    };
    VornaPopdownGeometry.setMode(false);
  }

  function dragUp(e) {
    const D = DRAG;
    if (!D || (D.id !== undefined && e.pointerId !== undefined && e.pointerId !== D.id)) return;
    D.released = true;
    if (D.soft && D.moved) later('VornaNative').markDragged();
    if (!D.started) return dragEnd(D);
    if (D.native) {
      // the application's answer places the window where it was dropped
      removeDragListeners();
      DRAG = null;
      return;
    }
    dragEnd(D);
    finishPageDrag(D);
  }

  function finishPageDrag(D) {
    st.docking = false;
    if (st.win) st.win.classList.remove('docking');
    if (!D.dir && st.geo && !st.geo.attached && D.moved && D.last && nearItem(D.last.x, D.last.y)) {
      VornaPopdownGeometry.setMode(true);
      place(Object.assign({}, st.geo, { attached: true, hs: st.geo.h }));
    } else if (D.moved && st.geo) place(st.geo);
    if (D.moved) later('VornaNative').markDragged();
    st.moving = false;
  }

  function removeDragListeners() {
    window.removeEventListener('pointermove', dragMove, true);
    window.removeEventListener('pointerup', dragUp, true);
    window.removeEventListener('pointercancel', dragUp, true);
    if (hud) hud.style.display = 'none';
  }

  function dragEnd(D) {
    removeDragListeners();
    if (DRAG === D) DRAG = null;
  }

  // The readout of a page-driven resize: the span and how many rows fit.
  function showHud(e) {
    if (!st.win) return;
    if (!hud) {
      hud = el('div', 'hud');
      st.win.appendChild(hud);
    }
    const r = st.last();
    const span = typeof VornaModel === 'object' ? VornaModel.scaleName(VornaBase.VIEW.S) : '';
    hud.textContent = 'scale ' + span + ' · ' + (r ? r.shown : 0) + ' of ' + (r ? r.total : 0) + ' rows';
    const W = st.geo.w / ZOOM;
    const H = st.geo.h / ZOOM;
    hud.style.left = Math.min(e.clientX + 16, W - HUD_W) + 'px';
    hud.style.top = Math.min(e.clientY + 16, H - HUD_H) + 'px';
    hud.style.display = '';
  }

  // The press handler is installed by the interaction wiring, in its order.

  // st.moving and st.docking: a page-driven move of the window, and whether
  // it would dock where it is. Written here only.
  function endMove() {
    st.moving = false;
    st.docking = false;
  }

  // The pop-down opens or closes docked.
  function notDocking() {
    st.docking = false;
  }

  // The window drawn as it is while a drag would dock it.
  function markDocking() {
    st.docking = true;
  }

  return Object.freeze({ nearItem, resizeGeo, tearSize, winDown, endMove, notDocking, markDocking });
})();

// The modules loaded before it reach it through the hook table.
VornaHooks.register('VornaDrags', VornaDrags);
