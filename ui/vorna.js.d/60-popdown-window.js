// --- opening and closing ---
//
// uses: VornaHooks, VornaBase, VornaModel, VornaCatalog, VornaLanesView, VornaNavigation, VornaPopdownGeometry

const VornaWindow = (function () {
  // The modules loaded after this one, reached through the hook table.
  const later = (name) => VornaHooks.get(name);

  const REOPEN_KEEP_MS = 120000;
  const CLOSE_FADE_MS = 110;
  const DOCK_ANIM_MS = 260;
  const MOVED_SETTLE_MS = 150;

  // What a docked close keeps for an opening soon after: the time scale's
  // offset and the scroll positions.
  let REOPEN = null;
  let REOPEN_LIST_Y = 0;
  let dockTimer = null;
  let movedTimer = null;
  let stateAsk = 0;

  function rowsTop() {
    const body = VornaPopdownGeometry.rowsBody();
    return body ? body.scrollTop : 0;
  }

  function listTop() {
    const strata = later('VornaStrata');
    const root = strata && typeof strata.root === 'function' ? strata.root() : null;
    const scroller = root ? root.querySelector('.scroll') : null;
    return scroller ? scroller.scrollTop : 0;
  }

  async function openPop(geo) {
    if (geo) VornaPopdownGeometry.setItem(geo);
    if (typeof VornaLanesView === 'object') VornaLanesView.fixNames(null);
    VornaPopdownGeometry.readScreens();
    const kept = REOPEN;
    REOPEN = null;
    const age = kept ? Date.now() - kept.at : -1;
    const keep = kept && age >= 0 && age < REOPEN_KEEP_MS ? kept : null;
    clearTimeout(dockTimer);
    dockTimer = null;
    if (st.win) st.win.classList.remove('closing', 'docking');
    st.closed = false;
    VornaNavigation.setBack(0);
    later('VornaRows').dropSelection();
    VornaNavigation.closeScaleMenu();
    later('VornaDrags').notDocking();
    if (later('VornaSettings')) later('VornaSettings').openingScale();
    VornaNavigation.setBack(keep ? keep.O : 0);
    REOPEN_LIST_Y = keep ? keep.list || 0 : 0;
    if (typeof refresh === 'function') refresh(false);
    VornaPopdownGeometry.setMode(true);
    place(VornaPopdownGeometry.pop(VornaPopdownGeometry.popKeep()));
    VornaHooks.call('tourOpened');
    if (keep) {
      const body = VornaPopdownGeometry.rowsBody();
      if (body && keep.top > 0) {
        body.scrollTop = keep.top;
        if (typeof body.onscroll === 'function') body.onscroll();
      }
      if (keep.O > 0 && typeof VornaNavigation === 'object') VornaNavigation.historyPan(1);
    }
    await VornaPopdownGeometry.showFrame(VornaPopdownGeometry.frame());
    if (VornaPopdownGeometry.hasApp()) invoke('timing', { label: 'pop-down drawn and shown' }).catch(() => {});
  }

  function stillMotion() {
    if (VornaHooks.has('reduceMotion')) return !!VornaHooks.call('reduceMotion');
    return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  }

  function pageHidden() {
    return typeof document !== 'undefined' && !!document.hidden;
  }

  function hideNow() {
    if (st.win) st.win.classList.remove('closing');
    if (VornaPopdownGeometry.hasApp()) invoke('win_hide').catch(() => {});
    closed();
  }

  // The window's own close: Esc, Ctrl+W, the close button.
  function closeWin() {
    if (st.closed || (st.win && st.win.classList.contains('closing'))) return;
    if (pageHidden() || stillMotion()) return hideNow();
    if (st.win) st.win.classList.add('closing');
    setTimeout(() => {
      if (!st.closed) hideNow();
      else if (st.win) st.win.classList.remove('closing');
    }, CLOSE_FADE_MS);
  }

  function closed() {
    if (typeof VornaNavigation === 'object') VornaNavigation.releaseZoomFrame();
    const wasOpen = !st.closed;
    clearTimeout(dockTimer);
    dockTimer = null;
    if (wasOpen && st.geo) {
      REOPEN = st.geo.attached ? { at: Date.now(), O: st.O || 0, top: rowsTop(), list: listTop() } : null;
    }
    if (typeof VornaCatalog === 'object') VornaCatalog.historyReset();
    if (VornaPopdownGeometry.hasApp() && wasOpen) invoke('detail_focus', { key: null }).catch(() => {});
    later('VornaRows').forgetSelection();
    VornaNavigation.forgetView();
    later('VornaDrags').notDocking();
    VornaPopdownGeometry.forgetMode();
    if (st.geo && !st.geo.attached && st.drawerHeight > 0) VornaPopdownGeometry.updateGeo({ h: Math.round(st.drawerHeight * ZOOM) });
    VornaPopdownGeometry.forgetDrawerHeight();
    if (VornaHooks.has('VornaDrawer')) VornaHooks.get('VornaDrawer').forgetOverlay();
    VornaHooks.call('clearDrawerReveal');
    if (st.det) st.det.style.display = 'none';
    VornaHooks.call('releaseConv');
    VornaHooks.call('scoreClosed');
    VornaHooks.call('tourClosed');
    const strata = later('VornaStrata');
    if (strata && typeof strata.releaseModels === 'function') strata.releaseModels();
    if (later('VornaBoot')) later('VornaBoot').m4Closed();
    if (st.win) st.win.classList.remove('docking');
    if (wasOpen) {
      VornaBase.setLastLooked(Date.now());
    }
    st.closed = true;
    if (!st.standin) forgetRows();
    if (later('VornaPeek')) later('VornaPeek').peekHide(true);
  }

  // A hidden page keeps its drawn nodes, but not its scroll, its focus or
  // its model.
  function forgetRows() {
    const body = VornaPopdownGeometry.rowsBody();
    if (body) {
      body.scrollTop = 0;
      body.onscroll = null;
      body.querySelectorAll('.lane-sessions').forEach((list) => { list.scrollTop = 0; });
      if (typeof document !== 'undefined' && body.contains(document.activeElement)) document.activeElement.blur();
    }
    if (later('VornaStart')) later('VornaStart').showModel();
    if (later('VornaTray')) later('VornaTray').forgetTrayModel();
    if (typeof VornaModel === 'object') VornaModel.forgetKeptBuilds(st.ds);
    if (later('VornaStart')) later('VornaStart').setLastRender(null);
  }

  // What the last docked close kept, or null.
  function reopenKept() {
    return REOPEN;
  }

  // st.closed alone, for a view drawn without the application's window (the
  // list's own host page).
  function setClosed(on) {
    st.closed = !!on;
  }

  // Runs draw as an opening would lay out, on the closed page: st.closed and
  // st.adopt are the window's, and they are back as they were after it.
  function drawHidden(draw) {
    st.closed = false;
    st.adopt = true;
    try {
      draw();
    } finally {
      st.closed = true;
      st.adopt = false;
    }
  }

  function reopenListY() {
    const y = REOPEN_LIST_Y;
    REOPEN_LIST_Y = 0;
    return y;
  }

  // --- docking again ---

  function setPreset(k, animate) {
    if (k !== 'pop') return undefined;
    const to = VornaPopdownGeometry.pop(VornaPopdownGeometry.popKeep());
    const still = !animate || !st.geo || st.closed || pageHidden() || stillMotion();
    clearTimeout(dockTimer);
    dockTimer = null;
    if (still) {
      VornaPopdownGeometry.setMode(true);
      const r = place(to);
      if (animate && !st.closed) VornaPopdownGeometry.showFrame(VornaPopdownGeometry.frame());
      return r;
    }
    const I = VornaPopdownGeometry.item();
    const ix = VornaPopdownGeometry.itemX();
    const from = Object.assign({}, st.geo);
    const toW = Math.round(Math.max(VornaBase.MINW * ZOOM, Math.min(I.ww - VornaPopdownGeometry.TORN_MARGIN, to.w)));
    const target = { w: toW, h: to.h };
    target.R = VornaPopdownGeometry.dockR(to.R, I, ix);
    target.x = VornaPopdownGeometry.dockX(I, ix, toW, target.R);
    target.y = VornaPopdownGeometry.dockTop(Math.max(VornaBase.MINH * ZOOM, Math.min(VornaPopdownGeometry.dockRoom(), to.h)));
    const t0 = Date.now();
    const lerp = (a, b, e) => a + (b - a) * e;
    const step = () => {
      if (st.closed) return;
      const u = Math.min(1, (Date.now() - t0) / DOCK_ANIM_MS);
      const e = 1 - Math.pow(1 - u, 3);
      const done = u >= 1;
      const g = { x: lerp(from.x, target.x, e), y: lerp(from.y, target.y, e), w: lerp(from.w, target.w, e),
        h: lerp(from.h, target.h, e), attached: done };
      if (done) {
        g.hs = target.h;
        g.R = target.R;
        VornaPopdownGeometry.setMode(true);
      }
      place(g);
      if (done) {
        dockTimer = null;
        VornaPopdownGeometry.showFrame(VornaPopdownGeometry.frame());
      } else dockTimer = setTimeout(step, 16);
    };
    step();
    return undefined;
  }

  // --- the window's own size ---

  function viewSize() {
    const vv = typeof window.visualViewport !== 'undefined' && window.visualViewport;
    return vv ? { w: vv.width, h: vv.height } : { w: window.innerWidth, h: window.innerHeight };
  }

  function driving() {
    return VornaPopdownGeometry.framePending() || (window.__zooming || 0) > 0;
  }

  // Lays the page out for a window of w × h points.
  function layAt(w, h) {
    const g0 = st.geo;
    const outside = st.side === 'right';
    const sheetPts = outside && st.box ? Math.round(st.box.w * ZOOM) : 0;
    const strip = g0.attached ? Math.round(VornaBase.NOTCH * ZOOM) : 0;
    const g = Object.assign({}, g0, { w: w - sheetPts, h: h - strip });
    if (g.attached) g.hs = g.h;
    if (!st.drawerReveal && Math.abs(g.h - g0.h) > 1 && VornaHooks.has('useResizedDrawerHeight')) VornaHooks.call('useResizedDrawerHeight');
    later('VornaNative').unanchor();
    st.adopt = true;
    try {
      place(g);
    } finally {
      st.adopt = false;
    }
    return strip;
  }

  function adoptViewport(force) {
    if (st.closed || !st.geo || st.live) return;
    if (!force && driving()) return;
    if (!VornaPopdownGeometry.hasApp()) {
      const v = viewSize();
      const W = v.w * ZOOM;
      const H = v.h * ZOOM;
      if (force || !VornaPopdownGeometry.frame() || Math.abs(W - VornaPopdownGeometry.frame().w) >= 1 || Math.abs(H - VornaPopdownGeometry.frame().h) >= 1) layAt(W, H);
      return;
    }
    const ask = ++stateAsk;
    invoke('win_state').then((n) => {
      if (!n || ask !== stateAsk || st.live || st.closed || !st.geo || !VornaPopdownGeometry.frame()) return;
      if (!force && driving()) return;
      if (!force && Math.abs(n.w - VornaPopdownGeometry.frame().w) < 1 && Math.abs(n.h - VornaPopdownGeometry.frame().h) < 1) return;
      const strip = layAt(n.w, n.h);
      VornaPopdownGeometry.adoptFrame(n);
      VornaPopdownGeometry.updateGeo({ x: n.x, y: n.y + VornaPopdownGeometry.stripAbove(strip) });
      VornaPopdownGeometry.bodyStill();
      window.__adopts = (window.__adopts || 0) + 1;
    }, () => {});
  }

  // Whether the drawn layout fills the window.
  function layoutOK() {
    if (st.closed || !st.geo || !st.last() || !st.win) return true;
    const v = viewSize();
    const rect = st.win.getBoundingClientRect();
    const sheet = st.side === 'right' && st.box ? st.box.w : 0;
    if (Math.abs(rect.right - (v.w - sheet)) > 1.5 || rect.left < -1.5 || rect.bottom > v.h + 1.5) return false;
    const now = st.win.querySelector('.lane-now');
    if (now) {
      const x = now.getBoundingClientRect().left;
      if (!(x > 0 && x < v.w)) return false;
    }
    return true;
  }

  function checkLayout(why) {
    if (layoutOK()) return true;
    window.__heals = (window.__heals || 0) + 1;
    if (VornaPopdownGeometry.hasApp()) {
      invoke('timing', { label: 'layout did not fill the window (' + why + '): laid out again from its real size' })
        .catch(() => {});
    }
    adoptViewport(true);
    return false;
  }

  // Mission Control, a display that came or went: follow where the system
  // put the window.
  function nativeMoved() {
    VornaPopdownGeometry.readScreens();
    clearTimeout(movedTimer);
    movedTimer = setTimeout(() => {
      movedTimer = null;
      if (st.closed || !st.geo || !VornaPopdownGeometry.frame() || st.live || st.moving || st.adopt || driving() || !VornaPopdownGeometry.hasApp()) return;
      invoke('win_state').then((n) => {
        if (!n || st.closed || !st.geo || !VornaPopdownGeometry.frame()) return;
        if (Math.abs(n.x - VornaPopdownGeometry.frame().x) < 1 && Math.abs(n.y - VornaPopdownGeometry.frame().y) < 1) return;
        if (Math.abs(n.w - VornaPopdownGeometry.frame().w) >= 1 || Math.abs(n.h - VornaPopdownGeometry.frame().h) >= 1) return adoptViewport(true);
        const old = Object.assign({}, VornaPopdownGeometry.frame());
        const dx = n.x - VornaPopdownGeometry.frame().x;
        const dy = n.y - VornaPopdownGeometry.frame().y;
        VornaPopdownGeometry.adoptFrame({ x: n.x, y: n.y, w: old.w, h: old.h });
        VornaPopdownGeometry.moveGeo(dx, dy);
        VornaPopdownGeometry.bodyStill();
        window.__movedAdopts = (window.__movedAdopts || 0) + 1;
        later('VornaNative').diagOne({ kind: 'moved by the system', press: later('VornaNative').frameList(old),
          release: later('VornaNative').frameList(VornaPopdownGeometry.frame()), attached: !!st.geo.attached });
        place(st.geo);
      }, () => {});
    }, MOVED_SETTLE_MS);
  }

  // The window's resize events: a native edge resize lays out on each one.
  function onWindowResize() {
    window.__resizes = (window.__resizes || 0) + 1;
    (window.__iw = window.__iw || []).push(window.innerWidth);
    if (!st.live) return adoptViewport();
    if (st.closed || !VornaPopdownGeometry.frame()) return;
    const v = viewSize();
    const W = v.w * ZOOM;
    const H = v.h * ZOOM;
    if (Math.abs(W - VornaPopdownGeometry.frame().w) < 0.5 && Math.abs(H - VornaPopdownGeometry.frame().h) < 0.5) return;
    const { dir, f0 } = st.live;
    const f = {
      x: dir.includes('w') ? f0.x + f0.w - W : f0.x,
      y: dir.includes('n') ? f0.y + f0.h - H : f0.y,
      w: W, h: H,
    };
    const t0 = performance.now();
    place(later('VornaNative').liveGeom(f));
    const ms = Math.round((performance.now() - t0) * 10) / 10;
    const now = st.win && st.win.querySelector('.lane-now');
    later('VornaNative').noteLiveLayout(ms, now ? Math.round(now.getBoundingClientRect().left * ZOOM + (VornaPopdownGeometry.frame() ? VornaPopdownGeometry.frame().x : 0)) : null);
    checkLayout('resize');
  }

  // --- the detail's notch and header ---

  function dhHead(t) {
    if (!t || !t.closest || !st.det) return null;
    const head = t.closest('.rh');
    if (!head || !st.det.contains(head)) return null;
    if (t.closest('button, a, input, select, textarea, [role="menu"], [role="menuitem"], .shdl')) return null;
    return head;
  }

  function notch() {
    const mark = st.det ? st.det.querySelector('.dnotch') : null;
    if (!mark) return;
    const pos = st.mode === 'inside' && st.last() && st.last().selPos;
    const body = VornaPopdownGeometry.rowsBody();
    const y = pos ? VornaBase.HEAD + pos.y - (body ? body.scrollTop : 0) : NaN;
    const winH = st.geo ? st.geo.h / ZOOM : 0;
    if (Number.isFinite(y) && y > VornaBase.HEAD + 4 && y < winH - VornaBase.foot() - 4) {
      mark.style.display = '';
      mark.style.top = Math.round(y - 7) + 'px';
    } else mark.style.display = 'none';
  }

  // --- presses on the detail ---

  // The split between the inside detail and the lanes: only the detail's
  // width changes.
  function splitDrag(e) {
    const x0 = e.clientX;
    const w0 = st.box ? st.box.w : st.detW || 380;
    const move = (ev) => {
      const room = VornaHooks.has('detailRoom') ? VornaHooks.call('detailRoom', st.geo.w / ZOOM) : st.geo.w / ZOOM;
      st.detW = Math.round(Math.max(380, Math.min(room, w0 + x0 - ev.clientX)));
      place(st.geo);
    };
    const up = () => {
      window.removeEventListener('pointermove', move, true);
      window.removeEventListener('pointerup', up, true);
      window.removeEventListener('pointercancel', up, true);
      if (VornaBase.sane(st.detW, 380, 2400) !== null) store.set('detW', st.detW);
    };
    window.addEventListener('pointermove', move, true);
    window.addEventListener('pointerup', up, true);
    window.addEventListener('pointercancel', up, true);
  }

  // The detail's edge handle: the split inside, the sheet's own edge outside.
  // Its header moves the window through the window's press handler, where
  // the press bubbles to.
  function detDown(e) {
    if (e.button !== 0 || st.closed || !e.target || !e.target.closest) return;
    if (!e.target.closest('.shdl')) return;
    e.preventDefault();
    e.stopPropagation();
    if (st.side === 'inside') splitDrag(e);
    else if (st.side === 'right' || st.side === 'left') {
      later('VornaNative').startNative(st.side === 'right' ? 'e' : 'w', 'sheet', { x: e.clientX * ZOOM, y: e.clientY * ZOOM },
        { screen: [e.screenX, e.screenY] });
    }
  }

  return Object.freeze({
    REOPEN_KEEP_MS, openPop, closeWin, closed, setClosed, drawHidden, reopenKept, reopenListY, setPreset, viewSize, adoptViewport, checkLayout, nativeMoved, onWindowResize, dhHead, notch, detDown,
  });
})();

// The modules loaded before it reach it through the hook table.
VornaHooks.register('VornaWindow', VornaWindow);

// Page globals other modules call by name (window functions, there from the
// script's start).
function openPop(geo) {
  return VornaWindow.openPop(geo);
}

function closed() {
  return VornaWindow.closed();
}
