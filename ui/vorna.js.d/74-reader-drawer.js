// The reader's drawer: how big it may be and where it goes (inside the
// window beside the lanes, as a sheet beside the window's right edge, or
// laid over the window), how it slides in and out, how it is rebuilt only
// when something it shows changed, and how a pick during a slide-out brings
// it back. The layout pass (`place`) decides the window's frame and calls in
// here through the hook table.
//
// It reads st and ZOOM and calls place and renderList by name; it uses the
// window's frame and screens (VornaPopdownGeometry), VornaRows (placeAgain,
// listViewOn, leave and the reader's detail state), VornaReader,
// VornaReaderDraw, VornaWindow (the notch), the lanes' geometry at a width
// for the moving summary (VornaLanesView.geom), VornaNavigation (a zoom
// under way), and the modules loaded after it through the hook table:
// VornaClear, the session menu (VornaSessionMenu) and the list's pivot
// (VornaStrata).
//
// uses: VornaHooks, VornaBase, VornaLanesView, VornaNavigation, VornaPopdownGeometry, VornaWindow, VornaRows
VornaHooks.register('VornaDrawer', (() => {
  const VornaReader = VornaHooks.get('VornaReader');
  const VornaReaderDraw = VornaHooks.get('VornaReaderDraw');
  const later = (name) => VornaHooks.get(name);
  const PW_MIN = 380;
  const LANE_PANE_MIN = 350;
  const SHEET_W = 440;
  const SHEET_MIN = 340;
  const SHEET_MAX = 720;
  const DET_MINH = 300;
  const SF_NAMES = VornaPopdownGeometry.SF_NAMES; // the list's names left in view beside a sheet over it
  const DRAWER_MS = 210;
  const DRAWER_EASE = 'cubic-bezier(.3,0,.4,1)';
  const SF_IN = 280;
  const SF_OUT = 200;
  const SF_EASE = 'cubic-bezier(.2,.8,.2,1)';
  const SF_EASE_OUT = 'cubic-bezier(.4,0,1,1)';
  const REVEAL_WAIT = 650;
  const REVEAL_POLL = 16;

  let builtKey = null;
  let builtFor = null;
  let lastBox = null;
  let motion = null;
  let pollTimer = null;
  let observer = null;

  // --- sizes ---

  const popw = () => (typeof VornaBase.POPW === 'number' ? VornaBase.POPW : 496);
  const zoom = () => (typeof ZOOM === 'number' && ZOOM > 0 ? ZOOM : 1);

  // The room an inside drawer has in a window w wide.
  function detailRoom(w) {
    const lanes = Math.min(popw(), Math.max(LANE_PANE_MIN, Math.round(w / 2)));
    return w - lanes;
  }

  // Whether a drawer fits inside a window w wide, and how wide it is.
  function detailBox(w) {
    const room = detailRoom(w);
    if (room < PW_MIN) return { ok: false, w: 0, room };
    const want = typeof st.detW === 'number' && st.detW > 0 ? st.detW : w * 0.42;
    return { ok: true, w: Math.round(Math.max(PW_MIN, Math.min(room, want))), room };
  }

  function sheetW() {
    const want = typeof st.sheetW === 'number' && Number.isFinite(st.sheetW) ? st.sheetW : SHEET_W;
    return Math.max(SHEET_MIN, Math.min(SHEET_MAX, want));
  }

  function sheetPt() {
    return Math.round(sheetW() * zoom());
  }

  // Whole points between the window's right edge and its work area's, less 6.
  function rightDrawerRoom(g) {
    if (!g || typeof VornaPopdownGeometry !== 'object') return 0;
    const S = VornaPopdownGeometry.screenOf(g);
    if (!S || !Number.isFinite(S.wx) || !Number.isFinite(S.ww)) return 0;
    return Math.max(0, Math.floor(S.wx + S.ww - (g.x + g.w) - 6));
  }

  // --- what the drawer shows ---

  const listOn = () => typeof VornaRows === 'object' && VornaRows.listViewOn();
  const selKey = () => (st.sel && (st.sel.key || st.sel)) || null;
  const projectOf = () => (st.proj && st.ds && st.ds.PBY ? st.ds.PBY[st.proj] || null : null);
  const sessionOf = () => {
    const key = selKey();
    return key && st.ds && st.ds.SBY ? st.ds.SBY[key] || null : null;
  };

  function setsAsLists(value) {
    return JSON.stringify(value, (k, v) => (v instanceof Set ? Array.from(v).sort() : v));
  }

  // Everything the drawer shows, joined as text: a change rebuilds it.
  function detailKey(b) {
    const p = projectOf();
    const s = sessionOf();
    const c = s ? VornaReader.conv(s.key) : null;
    const d = c && c.data;
    const dst = Object.assign({}, st.dst || {});
    delete dst.draft;
    const size = st.live ? [st.live.bw, st.live.bh] : [b ? b.w : 0, b ? b.h : 0];
    const asking = p ? (p.ss || []).filter((x) => x && x.st === 'ask').length : 0;
    return JSON.stringify([
      st.proj, selKey(), !!st.includeHidden, !!(p && p.projectHidden), !!(s && s.hidden), !!(s && s.projectHidden),
      p ? (p.ss || []).length : 0, size, asking, setsAsLists(dst),
      c ? [c.state, c.at, c.err, d ? d.items.length : 0, d && d.items[0] ? VornaReader.turnKey(d.items[0]) : ''] : null,
      s ? [s.st, s.t, s.arch, s.why, s.sub] : null, b ? b.side : null, !!(st.os && st.proj && st.os.has(st.proj)),
      VornaHooks.call('replyRoute', s) || null, listOn(), VornaReader.chat().collapsed,
    ]);
  }

  function invalidate() {
    builtKey = null;
  }

  function markBuilt() {
    if (lastBox) builtKey = detailKey(lastBox);
  }

  const FOCUS_KEEP = ['.rp', '.x', '.rmore', '.rpn', '[data-session-visibility]', '.prev', '.next', '.ryp', '.ryn', '.rfold', '.rrefresh', '.go'];

  function focusedControl(det) {
    const at = typeof document !== 'undefined' ? document.activeElement : null;
    if (!at || !det.contains(at)) return null;
    return FOCUS_KEEP.find((sel) => at.matches(sel)) || null;
  }

  // The reading place of the drawer as built, or null when it was built
  // for another project or session.
  function heldPlace(det) {
    const same = builtFor && builtFor.proj === st.proj && builtFor.sel === selKey();
    const sc = det.querySelector('.dscroll');
    return same && sc && sc.clientHeight ? VornaReader.readPlace(sc, selKey()) : null;
  }

  function rebuild(b, carried) {
    const det = st.det;
    const p = projectOf();
    const s = sessionOf();
    if (!p) {
      det.innerHTML = '';
      builtFor = null;
      return;
    }
    const place = carried !== undefined ? carried : heldPlace(det);
    const plist = det.querySelector('.plist');
    const listTop = plist ? plist.scrollTop : 0;
    const focus = focusedControl(det);
    det.innerHTML = VornaReaderDraw.projectHTML(p, s, b.w, b.h);
    VornaReaderDraw.fillMarkdown(det);
    VornaReaderDraw.fitRunLine(det);
    if (VornaReader.chat().collapsed) VornaReaderDraw.markOver(det);
    const sc = det.querySelector('.dscroll');
    if (sc && s) {
      VornaReaderDraw.readingMark(sc, VornaReader.conv(s.key));
      VornaReader.restorePlace(sc, place);
      VornaReaderDraw.arrows(sc);
      VornaReader.edgeFollow();
      VornaReader.fillSoon();
    }
    const list = det.querySelector('.plist');
    if (list) {
      list.scrollTop = listTop;
      const line = s && list.querySelector('.ln.sel');
      if (line) {
        const top = line.offsetTop;
        const h = line.offsetHeight || 26;
        if (top - h < list.scrollTop) list.scrollTop = Math.max(0, top - h);
        else if (top + 2 * h > list.scrollTop + list.clientHeight) list.scrollTop = top + 2 * h - list.clientHeight;
      }
    }
    if (focus) {
      const node = det.querySelector(focus);
      if (node && typeof node.focus === 'function') node.focus({ preventScroll: true });
    }
    builtFor = { proj: st.proj, sel: selKey() };
  }

  // --- the box ---

  // st.drawerOverlay: the sheet laid over the window while the host keeps
  // its width. Written here only.
  function forgetOverlay() {
    st.drawerOverlay = false;
  }

  function placeDetail(b) {
    const det = st.det;
    if (!det) return;
    wire();
    if (!b || !st.proj) {
      clearReveal();
      forgetOverlay();
      st.box = null;
      st.side = null;
      det.style.display = 'none';
      det.innerHTML = '';
      builtKey = null;
      builtFor = null;
      lastBox = null;
      setListW(null);
      return;
    }
    const list = listOn();
    st.box = b;
    st.side = b.side;
    lastBox = b;
    const holder = b.side === 'right' ? document.body : (st.win && st.win.querySelector('.clip')) || st.win;
    // A moved element forgets its scroll: the place is read before the move.
    let carried;
    if (holder && det.parentNode !== holder) {
      carried = heldPlace(det);
      holder.appendChild(det);
    }
    det.classList.toggle('inside', b.side !== 'right');
    det.classList.toggle('sheet', b.side === 'right');
    det.classList.toggle('sf', list);
    det.dataset.side = b.side;
    det.style.left = b.x + 'px';
    det.style.top = (b.side === 'right' ? b.y || 0 : 0) + 'px';
    det.style.width = b.w + 'px';
    det.style.height = b.h + 'px';
    det.style.display = '';
    const modal = b.side === 'over' && !list;
    det.setAttribute('role', modal ? 'dialog' : 'region');
    if (modal) det.setAttribute('aria-modal', 'true');
    else det.removeAttribute('aria-modal');
    det.setAttribute('aria-label', list ? 'The open session' : 'Project detail');
    setListW(list && b.side === 'over' ? b.x : null);
    if (st.drawerClosing) return;
    const key = detailKey(b);
    if (key !== builtKey) {
      rebuild(b, carried);
      builtKey = key;
    } else if (carried) VornaReader.restorePlace(det.querySelector('.dscroll'), carried);
    if (typeof VornaWindow !== 'undefined') VornaWindow.notch();
  }

  // In the list view the names stay beside a sheet laid over the window.
  function setListW(w) {
    if (st.listW === w || (st.listW == null && w == null)) return;
    st.listW = w;
    if (typeof renderList === 'function') renderList();
  }

  // --- showing a new drawer ---

  const canAnimate = () => {
    const det = st.det;
    if (!det || typeof det.animate !== 'function' || (typeof document !== 'undefined' && document.hidden)) return false;
    if (listOn()) return true;
    return !motionLow();
  };

  function motionLow() {
    if (VornaHooks.has('reduceMotion')) return !!VornaHooks.call('reduceMotion');
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  }

  const currentFrame = () => (typeof VornaPopdownGeometry === 'object' && VornaPopdownGeometry.frame() ? VornaPopdownGeometry.frameKey(VornaPopdownGeometry.frame()) : '');

  function prepareDrawer(animate, focus) {
    clearReveal();
    st.drawerUserHeight = false;
    st.drawerReveal = { animate: animate !== false, focus: focus !== false, frame: currentFrame(), t0: now(), timer: null };
    if (st.det) {
      st.det.dataset.reveal = 'pending';
      st.det.inert = true;
    }
  }

  const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

  function windowReady(r) {
    if (typeof VornaPopdownGeometry !== 'object' || !VornaPopdownGeometry.hasApp()) return true;
    if (typeof VornaPopdownGeometry === 'object' && VornaPopdownGeometry.frameInFlight()) return false;
    const f = currentFrame();
    if (f === r.frame) return true;
    if (typeof VornaPopdownGeometry !== 'object' || VornaPopdownGeometry.lastApplied() !== f) return false;
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    const Z = zoom();
    const at = VornaPopdownGeometry.frame();
    return Math.abs(vw * Z - at.w) <= 2 && Math.abs(vh * Z - at.h) <= 2;
  }

  function checkDrawerReveal() {
    const r = st.drawerReveal;
    if (!r) return;
    clearTimeout(pollTimer);
    pollTimer = null;
    if (!windowReady(r)) {
      if (now() - r.t0 < REVEAL_WAIT) {
        pollTimer = setTimeout(checkDrawerReveal, REVEAL_POLL);
        return;
      }
      if (st.side === 'right' && !st.drawerOverlay) {
        // The host did not make the window wider: the sheet lies over it.
        st.drawerOverlay = true;
        r.t0 = now();
        r.frame = currentFrame();
        if (typeof place === 'function') place();
        return;
      }
    }
    reveal(r);
  }

  function reveal(r) {
    st.drawerReveal = null;
    const det = st.det;
    if (!det) return;
    delete det.dataset.reveal;
    det.inert = false;
    if (r.animate && canAnimate()) slideIn();
    if (r.focus) {
      const close = det.querySelector('.x');
      if (close) close.focus({ preventScroll: true });
    }
  }

  // The frames of the slide in, for the box's side.
  function slideFrames() {
    const det = st.det;
    const w = st.box ? st.box.w : det.offsetWidth;
    const list = listOn();
    if (list) {
      if (motionLow()) return { frames: [{ opacity: 0 }, { opacity: 1 }], ms: 100, ease: 'linear' };
      if (st.side === 'right') {
        return { frames: [{ transform: 'translateX(-56px)', clipPath: 'inset(0 0 0 56px)', opacity: 0 }, { transform: 'none', clipPath: 'inset(0 0 0 0)', opacity: 1 }], ms: SF_IN, ease: SF_EASE };
      }
      return { frames: [{ transform: 'translateX(' + w + 'px)', opacity: 0 }, { transform: 'none', opacity: 1 }], ms: SF_IN, ease: SF_EASE };
    }
    if (st.side === 'right') {
      return { frames: [{ transform: 'translateX(-14px)', clipPath: 'inset(0 0 0 calc(100% - 14px))' }, { transform: 'none', clipPath: 'inset(0 0 0 0)' }], ms: DRAWER_MS, ease: DRAWER_EASE };
    }
    return { frames: [{ transform: 'translateX(' + (w - 2) + 'px)', clipPath: 'inset(0 100% 0 0)' }, { transform: 'none', clipPath: 'inset(0 0 0 0)' }], ms: DRAWER_MS, ease: DRAWER_EASE };
  }

  function slideIn() {
    const det = st.det;
    if (motion) motion.cancel();
    const plan = slideFrames();
    motion = det.animate(plan.frames, { duration: plan.ms, easing: plan.ease, fill: 'backwards' });
    const mine = motion;
    motion.onfinish = () => {
      if (motion === mine) motion = null;
      if (!st.drawerClosing) clearSummary();
    };
    if (summaryWanted()) startSummary();
  }

  // --- the moving summary ---

  // While an inside drawer's edge travels in the lanes view, the lanes
  // beside it show as a copy of what is in view, stretched to the edge's
  // place by style values, so the real lanes are neither laid out again nor
  // stretched on every frame. The copy has the paper's ground and lets
  // presses through to the real lanes under it.
  const SUMMARY_MARGIN = 48;
  let summary = null;
  let follower = null;
  let heldPress = null;

  const px = (v) => Math.round(v * 100) / 100 + 'px';
  const windowW = () => (st.geo ? st.geo.w / zoom() : 0);

  function summaryWanted() {
    return !listOn() && st.side === 'inside' && !!st.stage && !!st.stage.parentNode && !!st.box && typeof VornaLanesView === 'object' && !st.live;
  }

  // Where a mark or tick sits along the time plot, 0 at its start and 1 at
  // "now": it moves with the now edge by that share.
  function plotShare(node, G) {
    const left = parseFloat(node.style.left);
    if (!Number.isFinite(left) || !(G.P > 0)) return 1;
    const width = node.classList.contains('lane-tick') ? 0 : parseFloat(node.style.width) || 0;
    return Math.max(0, Math.min(1, (left + width / 2 - G.x0) / G.P));
  }

  function copyVisibleSummary() {
    const stage = st.stage;
    const w0 = parseFloat(stage.style.width) || stage.offsetWidth;
    const G0 = VornaLanesView.geom(w0);
    const body = stage.querySelector(':scope > .body');
    const top = body ? body.scrollTop : 0;
    const bottom = top + (body ? body.clientHeight : 0);
    const lists = Array.from(stage.querySelectorAll('.lane-sessions')).map((node) => node.scrollTop);
    const copy = stage.cloneNode(true);
    copy.classList.add('drawer-surface', 'drawer-sizing');
    copy.setAttribute('aria-hidden', 'true');
    copy.inert = true;
    const copies = Array.from(copy.querySelectorAll('.lane-sessions'));
    // Only what is in view, and a margin either side of it.
    const content = copy.querySelector(':scope > .body > .content');
    if (content) {
      for (const node of Array.from(content.children)) {
        const y = parseFloat(node.style.top);
        const h = parseFloat(node.style.height);
        if (Number.isFinite(y) && Number.isFinite(h) && (y + h < top - SUMMARY_MARGIN || y > bottom + SUMMARY_MARGIN)) node.remove();
      }
    }
    for (const node of copy.querySelectorAll('.nm')) node.style.setProperty('--drawer-name-width', node.style.width || node.offsetWidth + 'px');
    for (const node of copy.querySelectorAll('.bh, .lane-tick')) node.style.setProperty('--drawer-position', String(plotShare(node, G0)));
    stage.after(copy);
    const cbody = copy.querySelector(':scope > .body');
    if (cbody) cbody.scrollTop = top;
    copies.forEach((node, k) => {
      if (node.isConnected && lists[k]) node.scrollTop = lists[k];
    });
    return { node: copy, w0, G0, w: w0, winW: windowW(), boxW: st.box.w };
  }

  // The copy stretched to width w, from the lanes' geometry at the two widths.
  function paintDrawerSummary(w) {
    const s = summary;
    if (!s) return;
    const G0 = s.G0;
    const G1 = VornaLanesView.geom(w);
    const node = s.node;
    node.style.width = w + 'px';
    const content = node.querySelector(':scope > .body > .content');
    if (content) content.style.width = w + 'px';
    node.style.setProperty('--drawer-now-shift', px(G1.x1 - G0.x1));
    node.style.setProperty('--drawer-width-shift', px(w - s.w0));
    node.style.setProperty('--drawer-name-grow', px(G1.NW - G0.NW));
    node.style.setProperty('--drawer-plot-start', px(G0.x0));
    node.style.setProperty('--drawer-plot-scale', String(G0.P > 0 ? Math.round((G1.P / G0.P) * 10000) / 10000 : 1));
    s.w = w;
  }

  // The lanes' width at the drawer's edge as it travels: the window's width
  // less 2 at the start of the slide, less the drawer's width at its end.
  function edgeWidth() {
    const b = st.box;
    const winW = windowW();
    if (!b || !st.det) return winW;
    let shift = 0;
    if (st.drawerReveal) shift = b.w - 2;
    else if (motion) {
      const t = getComputedStyle(st.det).transform;
      if (t && t !== 'none') shift = new DOMMatrixReadOnly(t).m41;
    }
    return Math.round(Math.max(summary ? summary.w0 : 0, Math.min(winW - 2, b.x + shift)));
  }

  function startSummary() {
    if (summary) return;
    summary = copyVisibleSummary();
    paintDrawerSummary(edgeWidth());
    follow();
  }

  const zooming = () => typeof VornaNavigation !== 'undefined' && !!VornaNavigation && !!VornaNavigation.zoomFrame;

  // Each frame: the copy follows the edge while it moves.
  function follow() {
    follower = null;
    const s = summary;
    if (!s) return;
    if (!s.node.isConnected || !summaryWanted() || windowW() !== s.winW || !st.box || st.box.w !== s.boxW) {
      clearSummary();
      return;
    }
    const w = edgeWidth();
    if (Math.abs(w - s.w) > 0.5 && !heldPress && !zooming()) paintDrawerSummary(w);
    follower = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(follow) : null;
  }

  function clearSummary() {
    if (follower !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(follower);
    follower = null;
    if (summary) summary.node.remove();
    summary = null;
    releasePress();
  }

  // A primary press on the lanes while the slide runs holds the slide until
  // it is let go, so the press and its click land on the same line.
  function pressLanes(e) {
    if (e.button !== 0 || !summary || !motion || motion.playState !== 'running') return;
    heldPress = { id: e.pointerId, motion };
    motion.pause();
  }

  function letGoLanes(e) {
    if (!heldPress || (e && e.pointerId !== heldPress.id)) return;
    const held = heldPress.motion;
    heldPress = null;
    setTimeout(() => {
      if (held === motion && held.playState === 'paused') held.play();
    }, 0);
  }

  function releasePress() {
    if (!heldPress) return;
    const held = heldPress.motion;
    heldPress = null;
    if (held === motion && held.playState === 'paused') held.play();
  }

  // --- closing ---

  function dismissDrawer() {
    if (!st.proj || st.drawerClosing) return;
    VornaReader.chat().jump = null;
    const det = st.det;
    const never = !!st.drawerReveal || !st.box;
    if (never || !canAnimate()) {
      goNow();
      return;
    }
    const inside = !!(det && typeof document !== 'undefined' && det.contains(document.activeElement));
    if (motion && motion.playState === 'running' && (motion.currentTime || 0) <= 0) {
      goNow();
      return;
    }
    st.drawerClosing = true;
    st.closingFocus = inside;
    det.inert = true;
    if (summaryWanted()) startSummary();
    const list = listOn();
    let plan = slideFrames();
    if (list && !motionLow()) plan = Object.assign({}, plan, { ms: SF_OUT, ease: SF_EASE_OUT });
    if (motion && motion.playState === 'running') {
      motion.reverse();
    } else {
      motion = det.animate(plan.frames.slice().reverse(), { duration: plan.ms, easing: list ? plan.ease : DRAWER_EASE, fill: 'forwards' });
    }
    const mine = motion;
    motion.onfinish = () => {
      if (motion !== mine) return;
      motion = null;
      finishClose();
    };
    if (list && typeof VornaRows === 'object') {
      // The list takes its width back while the reader slides out.
      setListW(null);
    }
  }

  function finishClose() {
    if (!st.drawerClosing) return;
    const focusBack = st.closingFocus;
    st.drawerClosing = false;
    if (motion) motion.cancel();
    motion = null;
    if (st.det) {
      st.det.inert = false;
      for (const a of st.det.getAnimations ? st.det.getAnimations() : []) a.cancel();
    }
    st.closingFocus = focusBack;
    goNow();
    st.closingFocus = false;
  }

  function goNow() {
    st.drawerClosing = false;
    if (motion) motion.cancel();
    motion = null;
    if (typeof VornaRows === 'object') VornaRows.leave();
  }

  // A pick during the slide-out: the drawer comes back as it was.
  function reopenDrawer() {
    if (!st.drawerClosing) return;
    st.drawerClosing = false;
    st.closingFocus = false;
    const det = st.det;
    if (det) det.inert = false;
    if (motion && motion.playState !== 'finished') {
      const mine = motion;
      mine.onfinish = () => {
        if (motion === mine) motion = null;
        if (!st.drawerClosing) clearSummary();
      };
      mine.reverse();
    } else if (listOn() && det && canAnimate()) slideIn();
    else if (motion) {
      motion.finish();
      motion = null;
    }
    if (!motion) clearSummary();
  }

  function clearReveal() {
    clearTimeout(pollTimer);
    pollTimer = null;
    st.drawerReveal = null;
    if (st.det) {
      delete st.det.dataset.reveal;
      st.det.inert = false;
    }
  }

  // Every motion, timer and held state ends; the drawer is live again.
  function clearDrawerReveal() {
    clearReveal();
    if (motion) motion.cancel();
    motion = null;
    st.drawerClosing = false;
    st.closingFocus = false;
    if (st.det && st.det.getAnimations) for (const a of st.det.getAnimations()) a.cancel();
    clearSummary();
  }

  // A layout pass: the copy goes and the real lanes show again, unless the
  // same drawer is still sliding in the same window (the pass redraws the
  // real lanes under it, and the slide's end takes the copy away).
  function clearDrawerSummary() {
    const sliding = !!motion && motion.playState !== 'finished' && !!st.proj && !st.closed && summaryWanted();
    if (summary && sliding && windowW() === summary.winW && st.box.w === summary.boxW) return;
    clearSummary();
  }

  function useResizedDrawerHeight() {
    if (typeof VornaPopdownGeometry === 'object') VornaPopdownGeometry.forgetDrawerHeight();
    st.drawerUserHeight = true;
  }

  // --- the reader's own controls ---

  function click(e) {
    const t = e.target;
    if (!t || !t.closest || st.drawerClosing) return;
    const at = (sel) => t.closest(sel);
    const s = sessionOf();
    let node;
    if (at('.ryp')) {
      if (at('.ryp').getAttribute('aria-disabled') !== 'true') VornaReader.jumpYou(-1);
    } else if (at('.ryn')) {
      if (at('.ryn').getAttribute('aria-disabled') !== 'true') VornaReader.jumpYou(1);
    } else if (at('.rfold')) {
      VornaReader.toggleCollapsed();
      VornaRows.closeTurns();
      again();
    } else if (at('.rrefresh')) {
      if (at('.rrefresh').getAttribute('aria-disabled') !== 'true') VornaReader.refreshConv(s);
    } else if ((node = at('.rmore'))) {
      const menu = later('VornaSessionMenu');
      if (menu) menu.toggleSessionMenuFromButton(node);
    } else if (at('.rclr')) {
      const clear = later('VornaClear');
      if (s && clear) {
        clear.clear([s.key]);
        const more = st.det.querySelector('.rmore');
        if (more) more.focus({ preventScroll: true });
      }
    } else if (at('.rpn')) {
      const strata = later('VornaStrata');
      const rows = strata ? strata.rows : null;
      if (rows && typeof rows.pivot === 'function') rows.pivot(st.proj);
    } else if ((node = at('.optb'))) {
      VornaRows.draftOption(node.dataset.opt);
      VornaHooks.call('replyDraft', s, node.dataset.opt);
    } else if ((node = at('.mdrest'))) {
      VornaRows.showWhole(node.dataset.whole);
      again();
    } else if (at('.dnew')) {
      VornaReader.toNewest();
    } else if ((node = at('.tn[data-tk]'))) {
      turnClick(node, t);
    }
  }

  // A collapsed turn that is cut opens on a click; an opened one closes on a
  // click of its header line; a click that ends a selection does nothing.
  function turnClick(node, t) {
    const sel = typeof window !== 'undefined' && window.getSelection ? window.getSelection() : null;
    if (sel && !sel.isCollapsed && node.contains(sel.anchorNode)) return;
    if (!VornaReader.chat().collapsed) return;
    const open = st.dst && st.dst.open instanceof Set ? st.dst.open : null;
    const tk = node.dataset.tk;
    if (node.classList.contains('col') && node.classList.contains('over')) {
      VornaRows.openTurn(tk);
      again();
    } else if (!node.classList.contains('col') && open && open.has(tk) && t.closest('.tnh')) {
      VornaRows.closeTurn(tk);
      again();
    }
  }

  function again() {
    if (typeof VornaRows === 'object') VornaRows.placeAgain();
  }

  function keydown(e) {
    const t = e.target;
    if ((e.key === 'Enter' || e.key === ' ') && t && t.matches && t.matches('.mdrest, .rpn')) {
      e.preventDefault();
      t.click();
    }
  }

  function scrolled(e) {
    const t = e.target;
    if (t && t.classList && t.classList.contains('dscroll')) VornaReader.onScroll(t);
  }

  // The drawer's listeners, added at its first placing (the page state is
  // made after this part loads).
  let wired = false;

  function wire() {
    const det = st.det;
    if (wired || !det) return;
    wired = true;
    det.addEventListener('click', click);
    det.addEventListener('keydown', keydown);
    det.addEventListener('scroll', scrolled, true);
    det.addEventListener('wheel', VornaReader.pullWheel, { passive: false });
    if (st.stage) st.stage.addEventListener('pointerdown', pressLanes, true);
    if (typeof window !== 'undefined') {
      window.addEventListener('pointerup', letGoLanes, true);
      window.addEventListener('pointercancel', letGoLanes, true);
    }
    if (typeof ResizeObserver === 'function') {
      let size = '';
      observer = new ResizeObserver(() => {
        const r = det.getBoundingClientRect();
        const now = Math.round(r.width) + 'x' + Math.round(r.height);
        if (now === size) return;
        size = now;
        VornaReaderDraw.fitRunLine(det);
        VornaReader.resized(det.querySelector('.dscroll'));
      });
      observer.observe(det);
    }
  }

  for (const [name, fn] of Object.entries({
    detailBox, detailRoom, sheetPt, sheetW, rightDrawerRoom, placeDetail, checkDrawerReveal, clearDrawerReveal,
    clearDrawerSummary, prepareDrawer, dismissDrawer, reopenDrawer, useResizedDrawerHeight,
  })) VornaHooks.register(name, fn);

  return Object.freeze({
    PW_MIN, LANE_PANE_MIN, SHEET_W, SHEET_MIN, SHEET_MAX, DET_MINH, SF_NAMES, DRAWER_MS, SF_IN, SF_OUT,
    detailBox, detailRoom, sheetW, sheetPt, rightDrawerRoom, placeDetail, detailKey, invalidate, markBuilt,
    prepareDrawer, checkDrawerReveal, dismissDrawer, reopenDrawer, clearDrawerReveal, useResizedDrawerHeight, forgetOverlay,
    motion: () => motion,
    summary: () => (summary ? summary.node : null),
  });
})());
