// Moving through time in the lanes: zooming around a point (a pinch, a
// Ctrl-scroll), panning sideways (a sideways wheel, a drag of the lanes),
// back to now, the scale presets and the names column's width. A pinch
// reaches the page through the web view's own gesture events or through
// the application's monitor (`window.__gest`); one pinch is driven by one
// road only. A vertical wheel over the rows scrolls rows, never time.
//
// uses: VornaHooks, VornaBase, VornaModel, VornaCatalog, VornaLanesView, VornaFrames

const VornaNavigation = (function () {
  const NOW_SNAP_PX = 72;

  // The modules loaded after this one, reached through the hook table.
  const later = (name) => VornaHooks.get(name);
  const GRACE = 32;
  const WGAP = 260;
  const PINCH_HOLD_MS = 600;
  if (typeof window !== 'undefined') window.GRACE_MS = GRACE;

  // The gesture frame under way, read by the lanes' draw.
  let zoomFrame = null;
  let gesture = null;
  let mon = null;
  let pageChangeAt = -Infinity;
  let monDroveAt = -Infinity;
  let WG = null;

  function clampNum(v, lo, hi) {
    return Math.max(lo, Math.min(hi, v));
  }

  function drawnRender() {
    const r = st.last();
    return r && r.G ? r : null;
  }

  function stageWidth() {
    const r = drawnRender();
    return r ? r.G.w : VornaModel.cw();
  }

  function maxPan(G) {
    return Math.max(0, G.X(MAXH) - G.P);
  }

  function keepScale() {
    store.set('scale', typeof st.S === 'number' ? st.S : null);
  }

  function placeIfOpen() {
    if (!st.closed && st.geo && typeof place === 'function') place();
  }

  function setView(S, O) {
    const span = clampNum(Number(S), VornaBase.MINS, MAXH);
    if (!Number.isFinite(span)) return;
    const G = VornaLanesView.geom(stageWidth(), { S: span, O: 0 });
    const pan = clampNum(G.X(Math.max(0, Number(O) || 0)), 0, maxPan(G));
    const direction = (Number(O) || 0) - st.O;
    st.S = span;
    st.O = G.Xi(pan);
    keepScale();
    placeIfOpen();
    historyPan(direction);
  }

  function scrollTime(h) {
    const r = drawnRender();
    setView(r ? r.G.S : st.S || VornaModel.fitS(), st.O + h);
  }

  function panPx(dpx) {
    const r = drawnRender();
    if (!r || !Number.isFinite(dpx)) return;
    const G = r.G;
    const pan = clampNum(G.pan + dpx, 0, maxPan(G));
    st.S = G.S;
    st.O = G.Xi(pan);
    keepScale();
    placeIfOpen();
    historyPan(dpx);
  }

  function zoomAt(px, factor, interactive, hasEnd) {
    const r = drawnRender();
    if (!r || typeof factor !== 'number' || !Number.isFinite(factor) || !(factor > 0)) return false;
    const G = r.G;
    const oldS = G.S;
    const S = clampNum(oldS * factor, VornaBase.MINS, MAXH);
    if (S === oldS) return false;
    const fraction = px >= G.x0 && px <= G.x1 ? (G.x1 - px) / G.P : 0;
    st.O = clampNum(G.O + fraction * (oldS - S), 0, Math.max(0, MAXH - S));
    st.S = S;
    if (!interactive) {
      keepScale();
      placeIfOpen();
      return true;
    }
    if (!zoomFrame) zoomFrame = { raf: null, idle: null };
    r.G = VornaLanesView.geom(G.w, { S: st.S, O: st.O });
    if (zoomFrame.raf == null) {
      zoomFrame.raf = requestAnimationFrame(() => {
        if (!zoomFrame) return;
        zoomFrame.raf = null;
        const now = drawnRender();
        if (!st.closed && now) VornaFrames.drawZoomFrame(now, now.G, st.stage);
      });
    }
    clearTimeout(zoomFrame.idle);
    zoomFrame.idle = setTimeout(finishZoom, hasEnd ? 700 : 130);
    return true;
  }

  function finishZoom() {
    if (zoomFrame) finishZoomFrame();
    settleNow();
  }

  function sameRows(a, b) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) {
      if (a[i].p !== b[i].p || a[i].h !== b[i].h || !!a[i].folded !== !!b[i].folded) return false;
    }
    return true;
  }

  function finishZoomFrame() {
    const r = drawnRender();
    if (st.closed || !st.geo || !r) {
      releaseZoomFrame();
      return;
    }
    if (!st.cluster && !st.smenu) {
      const Y2 = VornaLanesView.layout(VornaModel.model(), r.G, st.gs, st.os, false, st.cluster, false, r.selectedRoot, r.readerOpen);
      if (sameRows(r.Y.lanes, Y2.lanes)) {
        const bounds = Y2.height === r.Y.height && Y2.lanes.every((lane, i) => lane.y === r.Y.lanes[i].y);
        let done = false;
        if (bounds) {
          VornaFrames.drawZoomFrame(r, r.G, st.stage, true);
          done = true;
        } else if (!st.proj && !r.Y.nOpen && !r.Y.bands.length && Y2.height > r.avail && r.Y.height > r.avail) {
          VornaFrames.repositionZoomRows(r, Y2, st.stage);
          r.shown = r.Y.lanes.filter((lane) => lane.yb + 6 <= r.avail).length;
          if (r.body && typeof r.body.onscroll === 'function') r.body.onscroll();
          VornaLanesView.footMore(r);
          done = true;
        }
        if (done) {
          Y2.lanes.forEach((lane, i) => {
            const kept = r.Y.lanes[i];
            kept.cohort = lane.cohort;
            kept.cohortStart = lane.cohortStart;
          });
          r.Y.cohorts = Y2.cohorts;
          r.staticG = r.G;
          r.staticFitted = false;
          releaseZoomFrame();
          return;
        }
      }
    }
    place();
  }

  function releaseZoomFrame() {
    if (!zoomFrame) return;
    if (zoomFrame.raf != null) cancelAnimationFrame(zoomFrame.raf);
    clearTimeout(zoomFrame.idle);
    zoomFrame = null;
    keepScale();
  }

  // Now is magnetic: a sideways gesture or a pinch that ends a little way
  // back returns to now.
  function settleNow() {
    const r = drawnRender();
    if (st.closed || !r || !(st.O > 0)) return;
    const pan = r.G.pan;
    if (pan > 0 && pan <= Math.min(NOW_SNAP_PX, r.G.P * 0.25)) toNow();
  }

  function toNow() {
    st.O = 0;
    const held = typeof HISTORY !== 'undefined' && HISTORY && HISTORY.page && !HISTORY.query && HISTORY.projectRoot == null;
    if (held && typeof VornaCatalog === 'object') {
      VornaCatalog.historyReset();
      if (typeof refresh === 'function') refresh(false);
    }
    placeIfOpen();
  }

  function pickScale(v) {
    st.smenu = false;
    if (v === 'fit') {
      st.S = null;
      keepScale();
      placeIfOpen();
      return;
    }
    setView(Number(v), st.O);
  }

  function setNames(v) {
    VornaLanesView.fixNames(null);
    const w = stageWidth();
    if (v == null) VornaLanesView.setNamesWidth(null);
    else VornaLanesView.setNamesWidth(clampNum(Math.round(Number(v)), VornaLanesView.NW_MIN, VornaLanesView.nwMax(w)));
    store.set('namesW', VornaLanesView.NW_USER);
    placeIfOpen();
    return VornaLanesView.NW_USER != null ? VornaLanesView.NW_USER : VornaLanesView.nwFor(w);
  }

  function toggleHistory() {
    if (!VornaBase.HAS_BRIDGE || st.standin) return;
    st.historyOpen = !st.historyOpen;
    const rows = later('VornaRows');
    if (st.historyOpen && rows) rows.stopProbe();
    placeIfOpen();
    if (st.historyOpen && st.stage) {
      const first = st.stage.querySelector('.history-pop button:not([disabled])');
      if (first) first.focus({ preventScroll: true });
    }
  }

  // Panning past the resident window asks for older history pages.
  function historyPan(direction) {
    if (typeof HISTORY === 'undefined' || !HISTORY || typeof VornaCatalog !== 'object') return;
    const r = drawnRender();
    if (st.standin || !VornaBase.HAS_BRIDGE || st.closed || HISTORY.busy || HISTORY.query || HISTORY.projectRoot != null || !direction || !r) return;
    const page = HISTORY.page;
    const ages = [];
    if (page && Array.isArray(page.projects)) {
      for (const p of page.projects) {
        for (const s of (p && Array.isArray(p.sessions) ? p.sessions : [])) {
          const t = Date.parse(s && s.last_activity);
          if (Number.isFinite(t)) ages.push((VornaBase.now() - t) / VornaBase.HOUR);
        }
      }
    } else {
      const sel = st.sel && (st.sel.key || st.sel);
      for (const p of DS.PROJ) for (const s of p.ss) if (Number.isFinite(s.a) && s.key !== sel) ages.push(s.a);
    }
    if (!ages.length) return;
    const young = Math.min(...ages);
    const old = Math.max(...ages);
    const G = r.G;
    if (direction < 0) {
      if (!page || G.a0 > young) return;
      if (HISTORY.cursors && HISTORY.cursors.length) VornaCatalog.historyLoad(HISTORY.cursors[HISTORY.cursors.length - 1], 'prev');
      else {
        VornaCatalog.historyReset();
        if (typeof refresh === 'function') refresh(true);
      }
      return;
    }
    if (G.a1 < old - 1) return;
    const edgeCursor = () => JSON.stringify([Math.max(0, (VornaBase.now() - G.a0 * VornaBase.HOUR) / 1000), '\uffff']);
    if (!page) VornaCatalog.historyLoad(G.a0 > 1 ? edgeCursor() : null, 'first');
    else if (old < G.a0) VornaCatalog.historyLoad(edgeCursor(), 'next');
    else if (page.next_cursor != null) VornaCatalog.historyLoad(page.next_cursor, 'next');
  }

  // --- the zoom gate every pinch step goes through ---

  function zoomStep(px, factor, road) {
    if (st.closed || !drawnRender() || typeof factor !== 'number' || !Number.isFinite(factor) || !(factor > 0) || factor === 1) return;
    VornaBase.PINCH_SEEN.zoomCalls += 1;
    VornaBase.PINCH_SEEN.lastPath = road;
    try {
      if (zoomAt(px, factor, true, road !== 'Ctrl-scroll')) VornaBase.PINCH_SEEN.zoomed += 1;
    } catch (error) {
      VornaBase.PINCH_SEEN.lastError = String((error && error.message) || error).slice(0, 160);
    }
    if (typeof VornaModel === 'object') VornaModel.pinchDiag();
  }

  function stageX(clientX) {
    const rect = st.stage ? st.stage.getBoundingClientRect() : { left: 0 };
    return clientX - rect.left;
  }

  // --- the monitor's road ---

  function monGive() {
    if (!mon || mon.live || pageChangeAt >= mon.t0 - 60) return;
    mon.live = true;
    VornaBase.PINCH_SEEN.byFallback += 1;
    clearTimeout(mon.timer);
    const held = mon.held;
    mon.held = 1;
    monDroveAt = performance.now();
    zoomStep(mon.x, held, 'fallback (monitor)');
    if (mon.ended) finishZoom();
  }

  function gest(kind, src, phase, m, x, y) {
    if (kind === 1) VornaBase.PINCH_SEEN.gestures += 1;
    else if (kind === 2) VornaBase.PINCH_SEEN.appScroll += 1;
    else if (kind === 3) VornaBase.PINCH_SEEN.webview += 1;
    if (kind !== 0) {
      if (typeof VornaModel === 'object') VornaModel.pinchDiag();
      return;
    }
    VornaBase.PINCH_SEEN.monitor += 1;
    VornaBase.PINCH_SEEN.phase = VornaBase.PHASES[phase] || String(phase);
    if (typeof VornaModel === 'object') VornaModel.pinchDiag();
    if (st.closed || !drawnRender()) return;
    const now = performance.now();
    if ((phase & 1) || !mon || now - mon.at > PINCH_HOLD_MS) {
      if (mon) clearTimeout(mon.timer);
      mon = { x: stageX((Number(x) || 0) / ZOOM), held: 1, t0: now, tc: null, at: now, live: false, timer: null, ended: false };
    }
    mon.at = now;
    const factor = typeof m === 'number' && Number.isFinite(m) && m !== 0 && m > -0.95 ? 1 / (1 + m) : 1;
    const ends = !!(phase & 8) || !!(phase & 16);
    mon.ended = ends;
    if (pageChangeAt >= mon.t0 - 60) {
      mon.held = 1;
      return;
    }
    if (mon.live) {
      monDroveAt = now;
      zoomStep(mon.x, factor, 'fallback (monitor)');
      if (ends) finishZoom();
      return;
    }
    mon.held *= factor;
    if (factor === 1 && mon.tc == null) return;
    if (mon.tc == null) {
      mon.tc = now;
      mon.timer = setTimeout(monGive, GRACE + 10);
    } else if (now - mon.tc >= GRACE) monGive();
  }

  if (typeof window !== 'undefined') window.__gest = gest;

  // --- the web view's own pinch events ---

  const seenGestures = new WeakSet();

  function onGesture(e) {
    if (seenGestures.has(e)) return;
    seenGestures.add(e);
    e.preventDefault();
    VornaBase.PINCH_SEEN.page += 1;
    const monOwns = mon && mon.live && performance.now() - mon.at < PINCH_HOLD_MS;
    if (e.type === 'gesturestart') {
      if (e.target && e.target.addEventListener) {
        for (const type of ['gesturechange', 'gestureend']) e.target.addEventListener(type, onGesture, { passive: false });
      }
      if (!monOwns) gesture = { scale: 1, x: stageX(e.clientX || lastMouseX), counted: false, target: e.target };
      return;
    }
    if (!gesture || monOwns) return;
    if (e.type === 'gesturechange') {
      if (!gesture.counted) {
        gesture.counted = true;
        VornaBase.PINCH_SEEN.byPage += 1;
      }
      pageChangeAt = performance.now();
      if (mon && !mon.live) mon.held = 1;
      const scale = e.scale;
      if (Number.isFinite(scale) && scale > 0) {
        zoomStep(gesture.x, gesture.scale / scale, 'page (WebKit gesture events)');
        gesture.scale = scale;
      }
      return;
    }
    if (gesture.counted && Number.isFinite(e.scale) && e.scale > 0 && e.scale !== gesture.scale) {
      zoomStep(gesture.x, gesture.scale / e.scale, 'page (WebKit gesture events)');
    }
    const target = gesture.target;
    if (target && target.removeEventListener) {
      for (const type of ['gesturechange', 'gestureend']) target.removeEventListener(type, onGesture, { passive: false });
    }
    gesture = null;
    finishZoom();
  }

  // --- the wheel ---

  let lastMouseX = 0;

  function rowsOwn(target) {
    if (!target || !target.closest) return false;
    if (st.stage && st.stage.contains(target)) return !target.closest('.smenu, .historybar, .history-pop');
    if (st.det && st.det.contains(target)) return false;
    return target === st.win || !!target.closest('.clip, .hdl, .close, .help-go, .menu-go, .fbar');
  }

  // What the page decided for one wheel gesture, for the input report:
  // numbers, fixed words and element kinds only.
  function wheelDecision(g) {
    if (g.zoomed) return 'zoomed';
    if (g.scrolled) return 'scrolled';
    if (g.panned) return 'panned';
    if (g.left && !g.ignored) return 'left to the web view (a panel or menu)';
    return 'ignored';
  }

  function wheelRecord(g) {
    const wiring = later('VornaWiring');
    if (!wiring || !g.diag) return;
    const counts = { events: g.events, scrolled: g.scrolled, panned: g.panned, zoomed: g.zoomed, left: g.left, ignored: g.ignored };
    wiring.queueDiag(Object.assign(g.diag, {
      ms: Math.round(g.last - g.t0), decided: wheelDecision(g), scrolled_px: Math.round(g.px * 10) / 10, counts, why: g.why,
      scroller: !g.lock ? null : g.lock.list ? 'list' : g.lock.name == null ? 'rows' : 'a project\'s sessions',
    }));
  }

  function wheelEnd() {
    const g = WG;
    WG = null;
    if (!g) return;
    clearTimeout(g.timer);
    wheelRecord(g);
    if (g.panned) settleNow();
  }

  // The list view's scroller, while the list is the window's view: the
  // wheel and the keys move it, never the hidden lanes.
  function listScroller() {
    const rows = later('VornaRows');
    const strata = later('VornaStrata');
    if (!rows || !rows.listViewOn() || !strata || typeof strata.root !== 'function') return null;
    const root = strata.root();
    return (root && root.querySelector('.scroll')) || null;
  }

  // An element between the event's own target and the view's scroller that
  // scrolls by itself that way (the week band's list): it keeps its wheel.
  function ownScroller(e, view, dy) {
    const path = typeof e.composedPath === 'function' ? e.composedPath() : [];
    for (const node of path) {
      if (node === view || !node || node.nodeType !== 1) break;
      if (node.scrollHeight <= node.clientHeight + 0.5) continue;
      const style = getComputedStyle(node);
      if (style.overflowY !== 'auto' && style.overflowY !== 'scroll') continue;
      if (dy > 0 ? node.scrollTop + node.clientHeight < node.scrollHeight - 0.5 : node.scrollTop > 0) return node;
    }
    return null;
  }

  function wheelScroller(e) {
    if (listScroller()) return { name: null, list: true };
    const r = drawnRender();
    const list = e.target && e.target.closest ? e.target.closest('.lane-sessions') : null;
    const dy = e.deltaY;
    if (list && (dy > 0 ? list.scrollTop + list.clientHeight < list.scrollHeight - 0.5 : list.scrollTop > 0)) {
      return { name: list.getAttribute('data-p') };
    }
    return r && r.body ? { name: null } : null;
  }

  function scrollerNode(lock) {
    if (lock && lock.list) return listScroller();
    const r = drawnRender();
    if (!r || !lock) return null;
    if (lock.name == null) return r.body;
    for (const list of r.content.querySelectorAll('.lane-sessions')) if (list.getAttribute('data-p') === lock.name) return list;
    return r.body;
  }

  function onWheel(e) {
    const now = performance.now();
    if (!WG || now - WG.last > WGAP) {
      if (WG) wheelEnd();
      WG = { t0: now, last: now, px: 0, events: 0, scrolled: 0, panned: 0, zoomed: 0, left: 0, ignored: 0, why: '', lock: null, target: null };
      const wiring = later('VornaWiring');
      if (wiring) {
        WG.diag = { kind: 'wheel', t_ms: Date.now(), at: [Math.round(e.clientX), Math.round(e.clientY)], under: wiring.underOf(e.target),
          delta_mode: e.deltaMode, trusted: !!e.isTrusted, ...wiring.windowRecord() };
      }
    }
    const g = WG;
    g.last = now;
    g.events += 1;
    clearTimeout(g.timer);
    g.timer = setTimeout(wheelEnd, 300);
    if (e.ctrlKey || e.metaKey) {
      e.preventDefault();
      e.stopPropagation();
      VornaBase.PINCH_SEEN.wheel += 1;
      if (gesture || now - monDroveAt < 300) {
        g.ignored += 1;
        return;
      }
      const factor = Math.exp(clampNum(e.deltaY, -60, 60) * 0.01);
      g.zoomed += 1;
      zoomStep(stageX(e.clientX), factor, 'Ctrl-scroll');
      return;
    }
    if (!rowsOwn(e.target)) {
      g.left += 1;
      return;
    }
    const dx = e.deltaX;
    const dy = e.deltaY;
    const list = listScroller();
    if (list && ownScroller(e, list, dy)) {
      g.left += 1;
      return;
    }
    if (Math.abs(dx) > 2 * Math.abs(dy)) {
      e.preventDefault();
      // The list never moves sideways, and the lanes' time is not shown.
      if (list) g.ignored += 1;
      else {
        g.panned += 1;
        panPx(-dx);
      }
      return;
    }
    if (!dy) {
      g.ignored += 1;
      return;
    }
    e.preventDefault();
    if (!g.lock) g.lock = wheelScroller(e);
    const node = scrollerNode(g.lock);
    if (!node) {
      g.why = 'nothing drawn';
      return;
    }
    let delta = dy;
    if (e.deltaMode === 1) delta = dy * 16;
    else if (e.deltaMode === 2) delta = dy * Math.max(40, node.clientHeight - VornaBase.ROW);
    else delta = dy / ZOOM;
    const range = node.scrollHeight - node.clientHeight;
    if (range <= 0) {
      g.why = 'everything fits';
      return;
    }
    const from = g.target != null && Math.abs(node.scrollTop - g.target) <= 1.5 ? g.target : node.scrollTop;
    if ((delta > 0 && from >= range) || (delta < 0 && from <= 0)) {
      g.why = delta > 0 ? 'already at the bottom' : 'already at the top';
      return;
    }
    g.target = clampNum(from + delta, 0, range);
    node.scrollTop = g.target;
    g.px += Math.abs(delta);
    g.scrolled += 1;
  }

  // --- the scrolling keys ---

  const SCROLL_KEYS = new Set(['PageDown', 'PageUp', 'Home', 'End']);

  // The scroller a key moves: the list in the list view; in the lanes the
  // opened row's list that holds the focus, else the rows' body.
  function keyScroller(target) {
    const list = listScroller();
    if (list) return list;
    const r = drawnRender();
    if (!r || !r.body) return null;
    const own = target && target.closest ? target.closest('.lane-sessions') : null;
    return own && r.body.contains(own) && own.scrollHeight > own.clientHeight + 0.5 ? own : r.body;
  }

  function keyLeftAlone(e) {
    const t = e.target;
    if (e.ctrlKey || e.metaKey || e.altKey || timeTypingIn(t)) return true;
    if (t && t.closest && t.closest('select, .smenu, .history-pop, .ndiv, [role="menu"]')) return true;
    if (st.smenu || (st.det && st.det.contains(t))) return true;
    const menus = later('VornaMenus');
    if (menus && menus.openMenus().length) return true;
    const settingsPage = later('VornaPage');
    if (settingsPage && settingsPage.M4.helpOpen) return true;
    return typeof SETP !== 'undefined' && !!SETP && !!SETP.open;
  }

  // Page Down and Page Up move the visible view by its height less a row;
  // Home and End go to its ends. True when the key was one of them.
  function scrollKey(e) {
    if (!SCROLL_KEYS.has(e.key) || keyLeftAlone(e)) return false;
    const node = keyScroller(e.target);
    if (!node) return false;
    const range = Math.max(0, node.scrollHeight - node.clientHeight);
    const page = Math.max(40, node.clientHeight - VornaBase.ROW);
    const to = { PageDown: node.scrollTop + page, PageUp: node.scrollTop - page, Home: 0, End: range }[e.key];
    node.scrollTop = clampNum(to, 0, range);
    return true;
  }

  // --- dragging the lanes ---

  let laneDrag = null;
  let swallowUntil = 0;

  function laneDragDown(e) {
    const r = drawnRender();
    const t = e.target;
    if (!r || e.metaKey || e.ctrlKey || e.shiftKey || !t || !t.closest) return;
    if (t.closest('.lane-sessions, .lmore, .lane-reader, .gtog, .rmore')) return;
    if (stageX(e.clientX) > r.G.x1) return;
    laneDrag = { id: e.pointerId, x: e.clientX, y: e.clientY, lastX: e.clientX, moving: false };
    window.addEventListener('pointermove', laneDragMove, true);
    window.addEventListener('pointerup', laneDragUp, true);
    window.addEventListener('pointercancel', laneDragUp, true);
  }

  function laneDragMove(e) {
    const d = laneDrag;
    if (!d || e.pointerId !== d.id) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (!d.moving) {
      if (Math.abs(dx) < 5 || Math.abs(dx) <= Math.abs(dy)) return;
      d.moving = true;
    }
    const step = e.clientX - d.lastX;
    d.lastX = e.clientX;
    if (step) panPx(step);
  }

  function laneDragUp(e) {
    const d = laneDrag;
    if (!d || (e.pointerId !== undefined && e.pointerId !== d.id)) return;
    laneDrag = null;
    window.removeEventListener('pointermove', laneDragMove, true);
    window.removeEventListener('pointerup', laneDragUp, true);
    window.removeEventListener('pointercancel', laneDragUp, true);
    if (d.moving) {
      swallowUntil = performance.now() + 80;
      settleNow();
    }
  }

  // --- the names divider ---

  let colDrag = null;

  function dividerDown(e) {
    const r = drawnRender();
    if (!r) return;
    const head = st.stage && st.stage.querySelector('.head .ndiv');
    if (head) head.focus({ preventScroll: true });
    colDrag = { id: e.pointerId, x: e.clientX, nw: r.G.NW, moved: false };
    window.addEventListener('pointermove', dividerMove, true);
    window.addEventListener('pointerup', dividerUp, true);
    window.addEventListener('pointercancel', dividerUp, true);
  }

  function dividerMove(e) {
    const d = colDrag;
    if (!d) return;
    const travel = e.clientX - d.x;
    if (!d.moved && Math.abs(travel) < 3) return;
    if (!d.moved) document.body.classList.add('coldrag');
    d.moved = true;
    VornaLanesView.setNamesWidth(clampNum(Math.round(d.nw - travel), VornaLanesView.NW_MIN, VornaLanesView.nwMax(stageWidth())));
    placeIfOpen();
  }

  function dividerUp() {
    const d = colDrag;
    colDrag = null;
    window.removeEventListener('pointermove', dividerMove, true);
    window.removeEventListener('pointerup', dividerUp, true);
    window.removeEventListener('pointercancel', dividerUp, true);
    document.body.classList.remove('coldrag');
    if (d && d.moved) {
      store.set('namesW', VornaLanesView.NW_USER);
      swallowUntil = performance.now() + 80;
    }
  }

  // --- clicks and keys of the time view ---

  // Whether this click ends a drag of the lanes or of the names divider, and
  // so does nothing; the first click after the drag answers yes, once.
  function dragClickTaken() {
    if (!(performance.now() < swallowUntil)) return false;
    swallowUntil = 0;
    return true;
  }

  // Handles a click on a control of the time view; true when it was one.
  function timeClick(target) {
    if (!target || !target.closest) return false;
    if (dragClickTaken()) return true;
    const item = target.closest('.smenu .smi');
    if (item) {
      pickScale(item.getAttribute('data-s'));
      const scl = st.stage && st.stage.querySelector('.head .scl');
      if (scl) scl.focus({ preventScroll: true });
      return true;
    }
    if (target.closest('.head .scl')) {
      st.smenu = !st.smenu;
      placeIfOpen();
      if (st.smenu) {
        const on = st.stage.querySelector('.smenu .smi.on') || st.stage.querySelector('.smenu .smi');
        if (on) on.focus({ preventScroll: true });
      }
      return true;
    }
    if (st.smenu && !target.closest('.smenu')) {
      st.smenu = false;
      placeIfOpen();
      return true;
    }
    if (target.closest('.lane-now.nowgo')) {
      toNow();
      return true;
    }
    return false;
  }

  function timeTypingIn(target) {
    return !!(target && target.closest && target.closest('input, textarea, [contenteditable="true"]'));
  }

  // Handles a key of the time view; true when it was one.
  function timeKey(e) {
    const t = e.target;
    if (t && t.classList && t.classList.contains('ndiv') && t.closest('.head')) {
      const r = drawnRender();
      const big = e.shiftKey ? 32 : 8;
      if (e.key === 'ArrowLeft') setNames((r ? r.G.NW : VornaLanesView.NW_MIN) + big);
      else if (e.key === 'ArrowRight') setNames((r ? r.G.NW : VornaLanesView.NW_MIN) - big);
      else if (e.key === 'Home') setNames(null);
      else if (e.key === 'End') setNames(VornaLanesView.nwMax(stageWidth()));
      else return false;
      const again = st.stage && st.stage.querySelector('.head .ndiv');
      if (again) again.focus({ preventScroll: true });
      return true;
    }
    if ((e.key === 'End' || e.key === 'n') && !timeTypingIn(t) && !e.ctrlKey && !e.metaKey && !e.altKey && st.O > 0 && !listScroller()) {
      toNow();
      return true;
    }
    if (e.key === 'Escape' && st.smenu) {
      st.smenu = false;
      placeIfOpen();
      const scl = st.stage && st.stage.querySelector('.head .scl');
      if (scl) scl.focus({ preventScroll: true });
      return true;
    }
    return false;
  }

  function wireTimeView() {
    if (!st.win) return;
    Object.assign(st, { setView, scrollTime, panPx, zoomAt, toNow, pickScale, setNames, toggleHistory });
    st.win.addEventListener('wheel', onWheel, { capture: true, passive: false });
    st.win.addEventListener('mousemove', (e) => { lastMouseX = e.clientX; }, { passive: true });
    // A new press is a new gesture: a drag whose release brought no click
    // leaves nothing to swallow from the next one.
    st.win.addEventListener('pointerdown', () => { swallowUntil = 0; }, { capture: true, passive: true });
    for (const type of ['gesturestart', 'gesturechange', 'gestureend']) window.addEventListener(type, onGesture, { capture: true, passive: false });
    // Until the page's interaction wiring routes them, the time view's own
    // clicks and keys are taken here.
    if (!later('VornaWiring')) {
      st.win.addEventListener('click', (e) => {
        if (timeClick(e.target)) e.stopPropagation();
      });
      st.win.addEventListener('dblclick', (e) => {
        if (e.target && e.target.closest && e.target.closest('.ndiv')) setNames(null);
      });
      window.addEventListener('keydown', (e) => {
        if (!st.closed && !e.defaultPrevented && (timeKey(e) || scrollKey(e))) e.preventDefault();
      });
    }
  }

  if (typeof window !== 'undefined' && typeof document !== 'undefined' && document.body && typeof queueMicrotask === 'function') {
    queueMicrotask(wireTimeView);
  }

  // --- the time view's state: st.S, st.O, st.smenu and st.historyOpen are
  // written here only; the others change them through these ---

  function closeScaleMenu() {
    st.smenu = false;
  }

  function setHistoryOpen(open) {
    st.historyOpen = !!open;
  }

  // The scale the pop-down opens at (hours across; null fits).
  function setScale(S) {
    st.S = S;
  }

  // How far back from now the view's right edge stands, in hours.
  function setBack(O) {
    st.O = O;
  }

  // The pop-down closed: back to now, with the scale menu and the history
  // bar shut.
  function forgetView() {
    st.historyOpen = false;
    st.smenu = false;
    st.O = 0;
  }

  return Object.freeze({
    get zoomFrame() { return zoomFrame; },
    closeScaleMenu, setHistoryOpen, setScale, setBack, forgetView,
    setView, scrollTime, panPx, zoomAt, settleNow, toNow, pickScale, setNames, toggleHistory, historyPan, releaseZoomFrame,
    listScroller, scrollKey, laneDragDown, dragClickTaken, dividerDown, timeClick, timeKey,
  });
})();

// The modules loaded before it reach it through the hook table.
VornaHooks.register('VornaNavigation', VornaNavigation);

// Page globals other modules call by name (window functions, there from the
// script's start).
function toNow() {
  return VornaNavigation.toNow();
}

function setNames(v) {
  return VornaNavigation.setNames(v);
}

function toggleHistory() {
  return VornaNavigation.toggleHistory();
}

function releaseZoomFrame() {
  return VornaNavigation.releaseZoomFrame();
}
