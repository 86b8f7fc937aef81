// --- native edge resize ---
//
// uses: VornaHooks, VornaBase, VornaLanesView, VornaPopdownGeometry, VornaWindow

const VornaNative = (function () {
  const DIAG_LIST_MAX = 150;
  // The window diagnostics' event being gathered, from a press to its release.
  let DIAG = null;
  // The last move or resize the application carried out, numbered.
  let HANDED = null;

  function noteHanded(kind, r, more) {
    HANDED = Object.assign({ n: HANDED ? HANDED.n + 1 : 1, kind, steps: Number.isFinite(r.steps) ? r.steps : null }, more);
  }

  // A copy of the last move or resize the application carried out, or null.
  function lastHanded() {
    return HANDED ? Object.assign({}, HANDED) : null;
  }

  function prepLive(dir, alloc) {
    const Z = ZOOM;
    const I = VornaPopdownGeometry.item();
    const g0 = Object.assign({}, st.geo);
    const f0 = Object.assign({}, VornaPopdownGeometry.frame());
    const B = g0.attached ? I : VornaPopdownGeometry.bigScreen();
    const outside = st.side === 'right';
    const sheetPts0 = outside && st.box ? Math.round(st.box.w * Z) : 0;
    const strip = f0.h - g0.h;
    const S = VornaPopdownGeometry.screenOf(g0);
    let minW;
    let maxW;
    if (alloc === 'sheet') {
      minW = g0.w + 340 * Z;
      maxW = Math.min(g0.w + 720 * Z, B.ww - VornaPopdownGeometry.TORN_MARGIN, S.wx + S.ww - VornaPopdownGeometry.DISPLAY_MARGIN - g0.x);
    } else {
      minW = VornaBase.MINW * Z + sheetPts0;
      maxW = B.ww - VornaPopdownGeometry.TORN_MARGIN;
    }
    let minH = (st.mode === 'sheet' ? 420 : VornaBase.MINH) * Z + strip;
    if (g0.attached && dir.includes('e')) {
      minW = Math.max(minW, VornaPopdownGeometry.itemX() + VornaPopdownGeometry.DOCK_ANCHOR - f0.x + sheetPts0);
      maxW = Math.min(maxW, I.wx + I.ww - VornaPopdownGeometry.DISPLAY_MARGIN - f0.x);
    }
    let maxH;
    const north = dir.includes('n');
    if (g0.attached && VornaPopdownGeometry.opensUp()) maxH = VornaPopdownGeometry.dockRoom() + strip;
    else if (g0.attached) maxH = north ? f0.y + f0.h - I.wy - VornaPopdownGeometry.DISPLAY_MARGIN : I.wy + I.wh - f0.y - VornaPopdownGeometry.DISPLAY_MARGIN;
    else if (north && f0.x + f0.w > I.wx && f0.x < I.wx + I.ww && f0.y >= I.y - 1) maxH = f0.y + f0.h - VornaPopdownGeometry.barBottom();
    else maxH = B.wh - VornaPopdownGeometry.TORN_MARGIN + strip;
    minW = Math.min(minW, f0.w);
    minH = Math.min(minH, f0.h);
    maxW = Math.max(maxW, f0.w);
    maxH = Math.max(maxH, f0.h);
    if (typeof VornaLanesView === 'object' && VornaLanesView.NW_FIX == null) {
      const last = st.last();
      VornaLanesView.fixNames(last && last.G && last.G.nw ? last.G.nw : VornaLanesView.nwFor(g0.w / Z));
    }
    const box = st.box || {};
    st.live = { dir, alloc, g0, f0, outside, side: st.side || null, sheetPts0, strip, bw: box.w || 0, bh: box.h || 0,
      ms: [], drift: [], layouts: 0 };
    if (alloc === 'sheet' && st.det) {
      st.det.classList.add('live');
      st.det.style.setProperty('--livew', st.det.getBoundingClientRect().width + 'px');
    }
    return { min_w: minW, max_w: maxW, min_h: minH, max_h: maxH };
  }

  // One layout of the live resize counted, with its time and the now
  // line's place on the screen (null without one).
  function noteLiveLayout(ms, nowX) {
    if (!st.live) return;
    st.live.ms.push(ms);
    st.live.layouts++;
    if (nowX !== null) st.live.drift.push(nowX);
  }

  function liveGeom(f) {
    const L0 = st.live;
    const g0 = L0.g0;
    const g = Object.assign({}, g0);
    const sheetPts = L0.outside ? (L0.alloc === 'sheet' ? f.w - g0.w : L0.sheetPts0) : 0;
    g.w = f.w - sheetPts;
    g.h = f.h - L0.strip;
    if (g.attached) g.hs = g.h;
    g.x = f.x;
    g.y = f.y + (g0.attached ? VornaPopdownGeometry.stripAbove(L0.strip) : L0.strip);
    if (g.attached && L0.dir.includes('e')) g.R = Math.max(0, f.x + g.w - (VornaPopdownGeometry.itemX() + VornaPopdownGeometry.DOCK_ANCHOR));
    if (L0.outside && L0.alloc === 'sheet') st.sheetW = sheetPts / ZOOM;
    return g;
  }

  function anchorLive() {
    VornaPopdownGeometry.bodyStill();
    const L0 = st.live;
    if (!L0 || typeof window === 'undefined') return;
    const v = VornaWindow.viewSize();
    for (const node of [st.win, L0.outside ? st.det : null]) {
      if (!node || node.style.display === 'none') continue;
      const left = node.offsetLeft;
      const top = node.offsetTop;
      const rect = node.getBoundingClientRect();
      node.style.right = '';
      node.style.bottom = '';
      if (L0.dir.includes('w')) {
        node.style.right = v.w - left - rect.width + 'px';
        node.style.left = 'auto';
      }
      if (L0.dir.includes('n')) {
        node.style.bottom = v.h - top - rect.height + 'px';
        node.style.top = 'auto';
      }
    }
  }

  function unanchor() {
    for (const node of [st.win, st.det]) {
      if (!node) continue;
      node.style.right = '';
      node.style.bottom = '';
    }
  }

  function endLive() {
    st.live = null;
    unanchor();
    if (st.det) st.det.classList.remove('live');
  }

  function finishLive(r) {
    const L0 = st.live;
    if (!L0) return;
    const g = liveGeom(r);
    if (L0.alloc === 'panel' && Math.abs(g.h - L0.g0.h) > 1 && VornaHooks.has('useResizedDrawerHeight')) {
      VornaHooks.call('useResizedDrawerHeight');
    }
    endLive();
    VornaPopdownGeometry.adoptFrame(r, true);
    VornaHooks.call('placeDetail', null);
    place(g);
    VornaWindow.checkLayout('resize ended');
    if (L0.outside && L0.alloc === 'sheet' && VornaBase.sane(st.sheetW, 340, 720) !== null) store.set('sheetW', st.sheetW);
    if (g.attached) store.set('popH', st.geo.h / ZOOM);
  }

  function frameList(f) {
    return f ? [Math.round(f.x), Math.round(f.y), Math.round(f.w), Math.round(f.h)] : null;
  }

  async function startNative(dir, alloc, at, why) {
    if (!VornaPopdownGeometry.hasApp() || st.closed || st.live || !st.geo || !VornaPopdownGeometry.frame()) return false;
    const bounds = prepLive(dir, alloc);
    const press = Object.assign({}, VornaPopdownGeometry.frame());
    diagOpen({ kind: 'resize', handle: dir, alloc, zoom: ZOOM, press: frameList(press), at: [at.x, at.y],
      page_screen: (why && why.screen) || null, bounds, torn: !st.geo.attached });
    let r;
    try {
      r = await invoke('begin_resize', { dir, bounds, start: [at.x, at.y] });
    } catch (error) {
      endLive();
      diagClose({ outcome: 'not started: the page carries on' });
      return false;
    }
    if (!r || !Number.isFinite(r.w) || !Number.isFinite(r.h)) {
      endLive();
      diagClose({ outcome: 'not started: the page carries on' });
      return false;
    }
    noteHanded('resize', r, { dir });
    finishLive(r);
    diagClose({ release: frameList(VornaPopdownGeometry.frame()), native: [r.x, r.y, r.w, r.h], steps: r.steps });
    return true;
  }

  // A self-test's scripted edge drag: the same limits and layouts as a
  // person's, the pointer path played by the application.
  const nativeResizeDrag = {
    async simulate(handle, dx, dy, steps) {
      if (!VornaPopdownGeometry.hasApp() || st.closed || !st.geo || !VornaPopdownGeometry.frame() || st.live) return null;
      const sheet = handle === 'sheet';
      const dir = sheet ? (st.side === 'right' ? 'e' : 'w') : handle;
      const bounds = prepLive(dir, sheet ? 'sheet' : 'panel');
      const live = st.live;
      let r;
      try {
        r = await invoke('debug_resize_sim', { dir, dx, dy, steps, bounds });
      } catch (error) {
        endLive();
        throw error;
      }
      finishLive(r);
      const first = live.drift.length ? live.drift[0] : 0;
      return { js: live.ms, edgeOff: r.edge_off, drift: live.drift.map((d) => Math.abs(d - first)), layouts: live.layouts,
        steps };
    },
  };

  // --- native move ---

  function moveRules() {
    const I = VornaPopdownGeometry.item();
    return {
      bar_x: I.wx, bar_w: I.ww, bar_top: I.y, bar_bottom: VornaPopdownGeometry.barBottom(), dock_x: VornaPopdownGeometry.itemX(), dock_dx: 90,
      dock_y0: VornaPopdownGeometry.opensUp() ? VornaPopdownGeometry.barTop() - 44 : I.y - 4, dock_y1: VornaPopdownGeometry.opensUp() ? I.y + I.h + 4 : VornaPopdownGeometry.barBottom() + 44,
    };
  }

  // st.dragged: a native move or resize just ended, so the click that
  // follows does nothing else. Written here only.
  function markDragged() {
    st.dragged = true;
    setTimeout(() => { st.dragged = false; }, 80);
  }

  // Whether a drag just ended; the click that asks takes the mark.
  function takeDragged() {
    const was = !!st.dragged;
    st.dragged = false;
    return was;
  }

  async function startMove(at, fr, why) {
    if (!VornaPopdownGeometry.hasApp() || st.closed || !st.geo) return false;
    if (fr) {
      VornaPopdownGeometry.dropQueuedFrame(fr);
    }
    const press = Object.assign({}, fr || VornaPopdownGeometry.frame());
    diagOpen({ kind: 'move', handle: (why && why.region) || 'header', zoom: ZOOM, press: frameList(press),
      at: [at.x, at.y], page_screen: (why && why.screen) || null, tearoff: (why && why.tear) || null });
    let r;
    try {
      r = await invoke('begin_move', { start: [at.x, at.y], rules: moveRules(), frame: fr ? frameList(fr) : null });
    } catch (error) {
      diagClose({ outcome: 'not started: the page carries on' });
      return false;
    }
    if (!r || !Number.isFinite(r.x) || !Number.isFinite(r.y)) {
      diagClose({ outcome: 'not started: the page carries on' });
      return false;
    }
    noteHanded('move', r, { mode: typeof r.mode === 'string' ? r.mode : null });
    VornaHooks.get('VornaDrags').endMove();
    if (st.win) st.win.classList.remove('docking');
    const base = fr || VornaPopdownGeometry.frame() || press;
    const dx = r.x - base.x;
    const dy = r.y - base.y;
    VornaPopdownGeometry.adoptFrame({ x: r.x, y: r.y, w: base.w, h: base.h });
    VornaPopdownGeometry.bodyStill();
    VornaPopdownGeometry.moveGeo(dx, dy);
    if (Math.abs(dx) >= 1 || Math.abs(dy) >= 1) markDragged();
    diagClose({
      mode: r.mode, release: frameList(VornaPopdownGeometry.frame()), pointer: [r.px, r.py],
      size_kept: Math.abs(r.w - press.w) < 1 && Math.abs(r.h - press.h) < 1, system_frames: r.frames, steps: r.steps,
      docked: !!r.near, dock_reason: r.near ? 'pointer at the tray item' : undefined,
    });
    if (r.near) {
      VornaPopdownGeometry.setMode(true);
      place(Object.assign({}, st.geo, { attached: true, hs: st.geo.h }));
    } else place(st.geo);
    return true;
  }

  // --- window diagnostics: numbers and fixed words only ---

  function diagOpen(ev) {
    DIAG = Object.assign({ clamps: [], page_frames: [] }, ev);
  }

  function diagNote(k, v) {
    if (!DIAG) return;
    if (Array.isArray(DIAG[k])) {
      if (DIAG[k].length < DIAG_LIST_MAX) DIAG[k].push(v);
    } else DIAG[k] = v;
  }

  function diagClose(more) {
    if (!DIAG) return;
    const event = Object.assign(DIAG, more || {});
    DIAG = null;
    if (!event.page_frames.length) delete event.page_frames;
    for (const k of Object.keys(event)) if (event[k] === undefined) delete event[k];
    if (VornaPopdownGeometry.hasApp()) invoke('window_diag', { event }).catch(() => {});
  }

  // The event being gathered, for the diagnostics' own checks.
  function diagEvent() {
    return DIAG;
  }

  function diagOne(ev) {
    if (VornaPopdownGeometry.hasApp()) invoke('window_diag', { event: Object.assign({ zoom: ZOOM }, ev) }).catch(() => {});
  }

  // --- wiring ---

  // Published once the page state exists, and the window's own listeners.
  function popWire() {
    st.place = place;
    st.setPreset = VornaWindow.setPreset;
    st.close = VornaWindow.closeWin;
    st.itemX = VornaPopdownGeometry.itemX;
    st.openPop = VornaWindow.openPop;
    window.addEventListener('resize', VornaWindow.onWindowResize);
    if (st.det) st.det.addEventListener('pointerdown', VornaWindow.detDown);
  }

  // The page state is made further down this script: wire once it has run.
  if (typeof document !== 'undefined' && document.body) {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', popWire, { once: true });
    else Promise.resolve().then(popWire);
  }

  // The sheet's width beside the window, in design px (null: the default).
  function setSheetW(w) {
    st.sheetW = w;
  }

  return Object.freeze({
    setSheetW, prepLive, noteLiveLayout, liveGeom, anchorLive, unanchor, endLive, finishLive, frameList, startNative, nativeResizeDrag, moveRules, markDragged, takeDragged, startMove, lastHanded, diagOpen, diagNote, diagOne, diagEvent,
  });
})();

// The modules loaded before it reach it through the hook table.
VornaHooks.register('VornaNative', VornaNative);
