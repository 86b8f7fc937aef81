// --- opening and closing ---

const VornaWindow = (function () {
  function rowsTop() {
    const body = rowsBody();
    return body ? body.scrollTop : 0;
  }

  function listTop() {
    const root = typeof VornaStrata !== 'undefined' && VornaStrata && typeof VornaStrata.root === 'function' ? VornaStrata.root() : null;
    const scroller = root ? root.querySelector('.scroll') : null;
    return scroller ? scroller.scrollTop : 0;
  }

  async function openPop(geo) {
    if (geo) st.item = geo;
    if (typeof VornaLanesView === 'object') VornaLanesView.fixNames(null);
    readScreens();
    const kept = REOPEN;
    REOPEN = null;
    const age = kept ? Date.now() - kept.at : -1;
    const keep = kept && age >= 0 && age < REOPEN_KEEP_MS ? kept : null;
    clearTimeout(dockTimer);
    dockTimer = null;
    if (st.win) st.win.classList.remove('closing', 'docking');
    st.closed = false;
    st.O = 0;
    st.sel = null;
    st.smenu = false;
    st.docking = false;
    if (typeof openingScale === 'function') openingScale();
    st.O = keep ? keep.O : 0;
    REOPEN_LIST_Y = keep ? keep.list || 0 : 0;
    if (typeof refresh === 'function') refresh(false);
    setMode(true);
    place(pop(popKeep()));
    VornaHooks.call('tourOpened');
    if (keep) {
      const body = rowsBody();
      if (body && keep.top > 0) {
        body.scrollTop = keep.top;
        if (typeof body.onscroll === 'function') body.onscroll();
      }
      if (keep.O > 0 && typeof historyPan === 'function') historyPan(1);
    }
    await showFrame(frame);
    if (hasApp()) invoke('timing', { label: 'pop-down drawn and shown' }).catch(() => {});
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
    if (hasApp()) invoke('win_hide').catch(() => {});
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
    if (typeof releaseZoomFrame === 'function') releaseZoomFrame();
    const wasOpen = !st.closed;
    clearTimeout(dockTimer);
    dockTimer = null;
    if (wasOpen && st.geo) {
      REOPEN = st.geo.attached ? { at: Date.now(), O: st.O || 0, top: rowsTop(), list: listTop() } : null;
    }
    if (typeof historyReset === 'function') historyReset();
    if (hasApp() && wasOpen) invoke('detail_focus', { key: null }).catch(() => {});
    Object.assign(st, {
      cluster: null, rowProject: null, probe: null, historyOpen: false, proj: null, sel: null, mode: null, smenu: false,
      O: 0, docking: false, leftI: null, askI: null, stepRow: null,
    });
    if (st.geo && !st.geo.attached && st.drawerHeight > 0) st.geo.h = Math.round(st.drawerHeight * ZOOM);
    st.drawerHeight = null;
    st.drawerOverlay = false;
    VornaHooks.call('clearDrawerReveal');
    if (st.det) st.det.style.display = 'none';
    VornaHooks.call('releaseConv');
    VornaHooks.call('scoreClosed');
    VornaHooks.call('tourClosed');
    if (typeof VornaStrata !== 'undefined' && VornaStrata && typeof VornaStrata.releaseModels === 'function') VornaStrata.releaseModels();
    if (typeof m4Closed === 'function') m4Closed();
    if (st.win) st.win.classList.remove('docking');
    if (wasOpen) {
      LAST = Date.now();
      store.set('lastLooked', LAST);
    }
    st.closed = true;
    if (!st.standin) forgetRows();
    if (typeof VornaPeek === 'object') VornaPeek.peekHide(true);
  }

  // A hidden page keeps its drawn nodes, but not its scroll, its focus or
  // its model.
  function forgetRows() {
    const body = rowsBody();
    if (body) {
      body.scrollTop = 0;
      body.onscroll = null;
      body.querySelectorAll('.lane-sessions').forEach((list) => { list.scrollTop = 0; });
      if (typeof document !== 'undefined' && body.contains(document.activeElement)) document.activeElement.blur();
    }
    if (typeof DS !== 'undefined') st.ds = DS;
    if (typeof VornaTray === 'object') VornaTray.forgetTrayModel();
    if (typeof VornaModel === 'object') VornaModel.forgetKeptBuilds(st.ds);
    if (typeof VornaStart === 'object') VornaStart.setLastRender(null);
  }

  function reopenListY() {
    const y = REOPEN_LIST_Y;
    REOPEN_LIST_Y = 0;
    return y;
  }

  // --- docking again ---

  function setPreset(k, animate) {
    if (k !== 'pop') return undefined;
    const to = pop(popKeep());
    const still = !animate || !st.geo || st.closed || pageHidden() || stillMotion();
    clearTimeout(dockTimer);
    dockTimer = null;
    if (still) {
      setMode(true);
      const r = place(to);
      if (animate && !st.closed) showFrame(frame);
      return r;
    }
    const I = item();
    const ix = itemX();
    const from = Object.assign({}, st.geo);
    const toW = Math.round(Math.max(MINW * ZOOM, Math.min(I.ww - TORN_MARGIN, to.w)));
    const target = { w: toW, h: to.h };
    target.R = dockR(to.R, I, ix);
    target.x = dockX(I, ix, toW, target.R);
    target.y = dockTop(Math.max(MINH * ZOOM, Math.min(dockRoom(), to.h)));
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
        setMode(true);
      }
      place(g);
      if (done) {
        dockTimer = null;
        showFrame(frame);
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
    return frameBusy || !!frameNext || (window.__zooming || 0) > 0;
  }

  // Lays the page out for a window of w × h points.
  function layAt(w, h) {
    const g0 = st.geo;
    const outside = st.side === 'right';
    const sheetPts = outside && st.box ? Math.round(st.box.w * ZOOM) : 0;
    const strip = g0.attached ? Math.round(NOTCH * ZOOM) : 0;
    const g = Object.assign({}, g0, { w: w - sheetPts, h: h - strip });
    if (g.attached) g.hs = g.h;
    if (!st.drawerReveal && Math.abs(g.h - g0.h) > 1 && VornaHooks.has('useResizedDrawerHeight')) VornaHooks.call('useResizedDrawerHeight');
    VornaNative.unanchor();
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
    if (!hasApp()) {
      const v = viewSize();
      const W = v.w * ZOOM;
      const H = v.h * ZOOM;
      if (force || !frame || Math.abs(W - frame.w) >= 1 || Math.abs(H - frame.h) >= 1) layAt(W, H);
      return;
    }
    const ask = ++stateAsk;
    invoke('win_state').then((n) => {
      if (!n || ask !== stateAsk || st.live || st.closed || !st.geo || !frame) return;
      if (!force && driving()) return;
      if (!force && Math.abs(n.w - frame.w) < 1 && Math.abs(n.h - frame.h) < 1) return;
      const strip = layAt(n.w, n.h);
      frame = { x: n.x, y: n.y, w: n.w, h: n.h };
      frameSent = frameKey(frame);
      nativeAt = { x: Math.round(n.x), y: Math.round(n.y) };
      st.geo.x = n.x;
      st.geo.y = n.y + stripAbove(strip);
      bodyStill();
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
    if (hasApp()) {
      invoke('timing', { label: 'layout did not fill the window (' + why + '): laid out again from its real size' })
        .catch(() => {});
    }
    adoptViewport(true);
    return false;
  }

  // Mission Control, a display that came or went: follow where the system
  // put the window.
  function nativeMoved() {
    readScreens();
    clearTimeout(movedTimer);
    movedTimer = setTimeout(() => {
      movedTimer = null;
      if (st.closed || !st.geo || !frame || st.live || st.moving || st.adopt || driving() || !hasApp()) return;
      invoke('win_state').then((n) => {
        if (!n || st.closed || !st.geo || !frame) return;
        if (Math.abs(n.x - frame.x) < 1 && Math.abs(n.y - frame.y) < 1) return;
        if (Math.abs(n.w - frame.w) >= 1 || Math.abs(n.h - frame.h) >= 1) return adoptViewport(true);
        const old = Object.assign({}, frame);
        const dx = n.x - frame.x;
        const dy = n.y - frame.y;
        frame = { x: n.x, y: n.y, w: frame.w, h: frame.h };
        frameSent = frameKey(frame);
        nativeAt = { x: Math.round(n.x), y: Math.round(n.y) };
        st.geo.x += dx;
        st.geo.y += dy;
        bodyStill();
        window.__movedAdopts = (window.__movedAdopts || 0) + 1;
        VornaNative.diagOne({ kind: 'moved by the system', press: VornaNative.frameList(old),
          release: VornaNative.frameList(frame), attached: !!st.geo.attached });
        place(st.geo);
      }, () => {});
    }, MOVED_SETTLE_MS);
  }

  // The window's resize events: a native edge resize lays out on each one.
  function onWindowResize() {
    window.__resizes = (window.__resizes || 0) + 1;
    (window.__iw = window.__iw || []).push(window.innerWidth);
    if (!st.live) return adoptViewport();
    if (st.closed || !frame) return;
    const v = viewSize();
    const W = v.w * ZOOM;
    const H = v.h * ZOOM;
    if (Math.abs(W - frame.w) < 0.5 && Math.abs(H - frame.h) < 0.5) return;
    const { dir, f0 } = st.live;
    const f = {
      x: dir.includes('w') ? f0.x + f0.w - W : f0.x,
      y: dir.includes('n') ? f0.y + f0.h - H : f0.y,
      w: W, h: H,
    };
    const t0 = performance.now();
    place(VornaNative.liveGeom(f));
    st.live.ms.push(Math.round((performance.now() - t0) * 10) / 10);
    st.live.layouts++;
    const now = st.win && st.win.querySelector('.lane-now');
    if (now) st.live.drift.push(Math.round(now.getBoundingClientRect().left * ZOOM + (frame ? frame.x : 0)));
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
    const body = rowsBody();
    const y = pos ? HEAD + pos.y - (body ? body.scrollTop : 0) : NaN;
    const winH = st.geo ? st.geo.h / ZOOM : 0;
    if (Number.isFinite(y) && y > HEAD + 4 && y < winH - FOOT - 4) {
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
      if (sane(st.detW, 380, 2400) !== null) store.set('detW', st.detW);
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
      VornaNative.startNative(st.side === 'right' ? 'e' : 'w', 'sheet', { x: e.clientX * ZOOM, y: e.clientY * ZOOM },
        { screen: [e.screenX, e.screenY] });
    }
  }

  return Object.freeze({
    openPop, closeWin, closed, reopenListY, setPreset, viewSize, adoptViewport, checkLayout, nativeMoved, onWindowResize, dhHead, notch, detDown,
  });
})();

// Page globals other modules call by name (window functions, there from the
// script's start).
function openPop(geo) {
  return VornaWindow.openPop(geo);
}

function closed() {
  return VornaWindow.closed();
}
