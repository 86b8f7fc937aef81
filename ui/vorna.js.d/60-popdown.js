// The pop-down's geometry. The page decides where its one window hangs and
// how large it is; the application carries that out. Native geometry (the
// tray item, the displays, st.geo, frame) is in global points, top-left
// origin, y downward; everything drawn is in design px, and one design px is
// ZOOM points.

const REOPEN_KEEP_MS = 120000;
const DOCK_ANCHOR = 46; // pt right of the item's middle: the docked right edge
const DISPLAY_MARGIN = 6; // pt inside a work area
const TORN_MARGIN = 12; // pt less than the largest work area
const CLOSE_FADE_MS = 110;
const DOCK_ANIM_MS = 260;
const MOVED_SETTLE_MS = 150;
const DIAG_LIST_MAX = 150;

let SCREENS = [];
let SCREENS_FIXED = false;
let frame = null;
let frameSent = '';
let frameApplied = '';
let frameBusy = false;
let frameNext = null;
let nativeAt = null;
let REOPEN = null;
let REOPEN_LIST_Y = 0;
let DIAG = null;
let dockTimer = null;
let movedTimer = null;
let stateAsk = 0;

// Whether the application is there to carry out what the page asks.
function hasApp() {
  return HAS_BRIDGE;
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
  return { w: POPW * ZOOM };
}

function pop(g0) {
  const stored = sane(store.get('popH', null), 130, 2400);
  const out = { attached: true, w: POPW * ZOOM, h: (stored !== null ? stored : POPH) * ZOOM };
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
  g.w = Math.round(Math.max(MINW * Z, Math.min(B.ww - TORN_MARGIN, g.w)));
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
  g.h = Math.round(Math.max(MINH * Z, Math.min(limit, g.h)));
  if (!g.attached && Math.abs(g.h - asked) > 1) {
    const low = g.h > asked;
    diagNote('clamps', { rule: low ? 'minimum height' : 'largest display height', from: Math.round(asked), to: g.h,
      limit: Math.round(low ? MINH * Z : limit) });
  }
  if (g.attached) {
    g.hs = Math.round(Math.max(MINH * Z, Math.min(limit, g.hs)));
    g.y = dockTop(g.h);
  } else if (!st.live && !st.adopt) keepInside(g, screenOf(g)); // the window's own frame is laid out as it is
  return g;
}

// A torn-off window whole inside the work area S: cut to it less 12 pt
// where larger, then moved in.
function keepInside(g, S) {
  const Z = ZOOM;
  g.w = Math.round(Math.max(MINW * Z, Math.min(S.ww - TORN_MARGIN, g.w)));
  g.h = Math.round(Math.max(MINH * Z, Math.min(S.wh - TORN_MARGIN, g.h)));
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
  const floor = Math.max(st.needH || 0, typeof panelMinH === 'function' ? panelMinH() : 0);
  let base = MINH;
  const projects = st.ds && Array.isArray(st.ds.PROJ) ? st.ds.PROJ.length : 0;
  if (!projects) {
    const box = st.stage ? st.stage.querySelector('.empty') : null;
    const boxH = box ? box.getBoundingClientRect().height + 20 : 0;
    base = Math.max(MINH, HEAD + FOOT + boxH);
  }
  const drawnH = r && typeof r.drawn === 'function' ? (r.drawn() || {}).h || 0 : (r && r.height) || 0;
  const rows = HEAD + FOOT + drawnH + (st.probe ? 44 : 0);
  const menu = typeof mineMenuNeed === 'function' ? mineMenuNeed() || 0 : 0;
  const need = Math.ceil(Math.max(base, rows, floor, menu) * Z);
  if (need < hr - 1 && !detailShows()) return need;
  if (floor && hr < floor * Z - 1) return Math.round(Math.min(maxHy, floor * Z));
  return hr;
}

function place(g0) {
  const src = g0 || st.geo;
  if (!src) return null;
  if (typeof releaseZoomFrame === 'function') releaseZoomFrame();
  if (typeof clearDrawerSummary === 'function') clearDrawerSummary();
  const pre = Object.assign({}, src);
  drawerHeightTaken(pre);
  const g = clampGeo(pre);
  st.geo = g;
  const Z = ZOOM;
  const I = item();
  const B = g.attached ? I : bigScreen();
  const maxHy = g.attached ? dockRoom() : I.wy + I.wh - g.y - DISPLAY_MARGIN;
  if (st.view === 'list' && st.proj && !st.sel && !st.drawerClosing) {
    st.proj = null;
    if (typeof releaseConv === 'function') releaseConv();
  }
  let hr = g.attached && !st.proj ? g.hs : g.h;
  const box = st.proj && typeof detailBox === 'function' ? detailBox(g.w / Z) : null;
  st.mode = !st.proj ? null : box && box.ok ? 'inside' : 'sheet';
  const stageW = () => g.w / Z - (st.mode === 'inside' && box ? box.w : 0);
  // Under the list view the rows a draw at hr would size the window by are
  // known before drawing (the lanes wait out of sight; the list's height is
  // its last draw's), so the first draw is at the height it will likely
  // keep, and a second only when the list's height moved.
  const listed = g.attached && !st.live && !st.closed && typeof listView === 'function' && listView();
  const asDrawn = { drawn: () => ({ h: Math.max(0, hr / Z - HEAD - FOOT - (st.probe ? 44 : 0)) }) };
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
  g.h = hr;
  if (g.attached) g.y = dockTop(hr);
  const strip = g.attached || st.docking ? Math.round(NOTCH * Z) : 0;
  const sheetPts = typeof sheetPt === 'function' ? sheetPt() : 0;
  const sideRoom = typeof rightDrawerRoom === 'function' ? rightDrawerRoom(g) : 0;
  const SW = Math.min(sheetPts, sideRoom);
  const outside = st.mode === 'sheet' && !st.drawerOverlay && SW >= Math.round(340 * Z);
  layWindow(g, hr, strip, outside);
  frame = { x: g.x, y: g.y - stripAbove(strip), w: g.w + (outside ? SW : 0), h: hr + strip };
  if (typeof placeDetail === 'function') placeDetail(detailBoxFor(g, hr, strip, outside, SW, box));
  if (st.live) anchorLive();
  else if (!st.closed && !st.adopt) sendFrame(frame);
  if (typeof lastRender !== 'undefined' && r) lastRender = r;
  if (typeof afterPlace === 'function') afterPlace();
  if (typeof checkDrawerReveal === 'function') checkDrawerReveal();
  notch();
  return r;
}

function detailBoxFor(g, hr, strip, outside, SW, box) {
  const Z = ZOOM;
  if (!st.mode) return null;
  if (st.mode === 'inside' && box) return { side: 'inside', x: g.w / Z - box.w, w: box.w, h: hr / Z };
  if (outside) return { side: 'right', x: g.w / Z, y: stripAbove(strip) / Z, w: SW / Z, h: hr / Z };
  const sheet = typeof sheetW === 'function' ? sheetW() : 440;
  const ow = st.view === 'list' ? g.w / Z - 192 : Math.min(g.w / Z, sheet);
  return { side: 'over', x: g.w / Z - ow, w: ow, h: hr / Z };
}

// The window element for the geometry: its place, size, corners and marks.
function layWindow(g, hr, strip, outside) {
  const w = st.win;
  if (!w) return;
  const Z = ZOOM;
  w.style.left = '0px';
  w.style.top = stripAbove(strip) / Z + 'px';
  w.style.width = g.w / Z + 'px';
  w.style.height = hr / Z + 'px';
  st.corners = outside ? [11, 0, 0, 11] : [11, 11, 11, 11];
  const radius = st.corners.map((c) => c + 'px').join(' ');
  w.style.borderRadius = radius;
  const clip = w.querySelector('.clip');
  if (clip) clip.style.borderRadius = radius;
  w.classList.toggle('attached', !!g.attached);
  w.classList.toggle('torn', !g.attached);
  w.classList.toggle('up', strip > 0 && opensUp());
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

// --- opening and closing ---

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
  if (typeof NW_FIX !== 'undefined') NW_FIX = null;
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
  if (typeof reduceMotion === 'function') return !!reduceMotion();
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
  if (typeof confirmedReset === 'function') confirmedReset();
  if (typeof historyReset === 'function') historyReset();
  if (hasApp() && wasOpen) invoke('detail_focus', { key: null }).catch(() => {});
  Object.assign(st, {
    cluster: null, rowProject: null, probe: null, historyOpen: false, proj: null, sel: null, mode: null, smenu: false,
    O: 0, docking: false, leftI: null, askI: null, stepRow: null,
  });
  if (typeof scoreClose === 'function') scoreClose();
  if (st.geo && !st.geo.attached && st.drawerHeight > 0) st.geo.h = Math.round(st.drawerHeight * ZOOM);
  st.drawerHeight = null;
  st.drawerOverlay = false;
  if (typeof clearDrawerReveal === 'function') clearDrawerReveal();
  if (st.det) st.det.style.display = 'none';
  if (typeof releaseConv === 'function') releaseConv();
  if (typeof VornaStrata !== 'undefined' && VornaStrata && typeof VornaStrata.releaseModels === 'function') VornaStrata.releaseModels();
  if (typeof m4Closed === 'function') m4Closed();
  if (typeof mineMenuClose === 'function') mineMenuClose();
  if (st.win) st.win.classList.remove('docking');
  if (wasOpen) {
    LAST = Date.now();
    store.set('lastLooked', LAST);
  }
  st.closed = true;
  if (!st.standin) forgetRows();
  if (typeof peekHide === 'function') peekHide(true);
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
  if (typeof forgetTrayModel === 'function') forgetTrayModel();
  if (typeof forgetKeptBuilds === 'function') forgetKeptBuilds(st.ds);
  if (typeof lastRender !== 'undefined') lastRender = null;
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
  if (!st.drawerReveal && Math.abs(g.h - g0.h) > 1 && typeof useResizedDrawerHeight === 'function') useResizedDrawerHeight();
  unanchor();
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
  if (st.closed || !st.geo || typeof lastRender === 'undefined' || !lastRender || !st.win) return true;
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
      diagOne({ kind: 'moved by the system', press: frameList(old), release: frameList(frame), attached: !!st.geo.attached });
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
  place(liveGeom(f));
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
  const pos = st.mode === 'inside' && typeof lastRender !== 'undefined' && lastRender && lastRender.selPos;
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
    const room = typeof detailRoom === 'function' ? detailRoom(st.geo.w / ZOOM) : st.geo.w / ZOOM;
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
    startNative(st.side === 'right' ? 'e' : 'w', 'sheet', { x: e.clientX * ZOOM, y: e.clientY * ZOOM },
      { screen: [e.screenX, e.screenY] });
  }
}

// --- native edge resize ---

function prepLive(dir, alloc) {
  const Z = ZOOM;
  const I = item();
  const g0 = Object.assign({}, st.geo);
  const f0 = Object.assign({}, frame);
  const B = g0.attached ? I : bigScreen();
  const outside = st.side === 'right';
  const sheetPts0 = outside && st.box ? Math.round(st.box.w * Z) : 0;
  const strip = f0.h - g0.h;
  const S = screenOf(g0);
  let minW;
  let maxW;
  if (alloc === 'sheet') {
    minW = g0.w + 340 * Z;
    maxW = Math.min(g0.w + 720 * Z, B.ww - TORN_MARGIN, S.wx + S.ww - DISPLAY_MARGIN - g0.x);
  } else {
    minW = MINW * Z + sheetPts0;
    maxW = B.ww - TORN_MARGIN;
  }
  let minH = (st.mode === 'sheet' ? 420 : MINH) * Z + strip;
  if (g0.attached && dir.includes('e')) {
    minW = Math.max(minW, itemX() + DOCK_ANCHOR - f0.x + sheetPts0);
    maxW = Math.min(maxW, I.wx + I.ww - DISPLAY_MARGIN - f0.x);
  }
  let maxH;
  const north = dir.includes('n');
  if (g0.attached && opensUp()) maxH = dockRoom() + strip;
  else if (g0.attached) maxH = north ? f0.y + f0.h - I.wy - DISPLAY_MARGIN : I.wy + I.wh - f0.y - DISPLAY_MARGIN;
  else if (north && f0.x + f0.w > I.wx && f0.x < I.wx + I.ww && f0.y >= I.y - 1) maxH = f0.y + f0.h - barBottom();
  else maxH = B.wh - TORN_MARGIN + strip;
  minW = Math.min(minW, f0.w);
  minH = Math.min(minH, f0.h);
  maxW = Math.max(maxW, f0.w);
  maxH = Math.max(maxH, f0.h);
  if (typeof NW_FIX !== 'undefined' && NW_FIX == null) {
    const last = typeof lastRender !== 'undefined' && lastRender;
    NW_FIX = last && last.G && last.G.nw ? last.G.nw : typeof nwFor === 'function' ? nwFor(g0.w / Z) : null;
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

function liveGeom(f) {
  const L0 = st.live;
  const g0 = L0.g0;
  const g = Object.assign({}, g0);
  const sheetPts = L0.outside ? (L0.alloc === 'sheet' ? f.w - g0.w : L0.sheetPts0) : 0;
  g.w = f.w - sheetPts;
  g.h = f.h - L0.strip;
  if (g.attached) g.hs = g.h;
  g.x = f.x;
  g.y = f.y + (g0.attached ? stripAbove(L0.strip) : L0.strip);
  if (g.attached && L0.dir.includes('e')) g.R = Math.max(0, f.x + g.w - (itemX() + DOCK_ANCHOR));
  if (L0.outside && L0.alloc === 'sheet') st.sheetW = sheetPts / ZOOM;
  return g;
}

function anchorLive() {
  bodyStill();
  const L0 = st.live;
  if (!L0 || typeof window === 'undefined') return;
  const v = viewSize();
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
  if (L0.alloc === 'panel' && Math.abs(g.h - L0.g0.h) > 1 && typeof useResizedDrawerHeight === 'function') {
    useResizedDrawerHeight();
  }
  endLive();
  frame = { x: r.x, y: r.y, w: r.w, h: r.h };
  frameSent = frameApplied = frameKey(r);
  nativeAt = { x: Math.round(r.x), y: Math.round(r.y) };
  if (typeof placeDetail === 'function') placeDetail(null);
  place(g);
  checkLayout('resize ended');
  if (L0.outside && L0.alloc === 'sheet' && sane(st.sheetW, 340, 720) !== null) store.set('sheetW', st.sheetW);
  if (g.attached) store.set('popH', st.geo.h / ZOOM);
}

function frameList(f) {
  return f ? [Math.round(f.x), Math.round(f.y), Math.round(f.w), Math.round(f.h)] : null;
}

async function startNative(dir, alloc, at, why) {
  if (!hasApp() || st.closed || st.live || !st.geo || !frame) return false;
  const bounds = prepLive(dir, alloc);
  const press = Object.assign({}, frame);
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
  finishLive(r);
  diagClose({ release: frameList(frame), native: [r.x, r.y, r.w, r.h], steps: r.steps });
  return true;
}

// A self-test's scripted edge drag: the same limits and layouts as a
// person's, the pointer path played by the application.
const nativeResizeDrag = {
  async simulate(handle, dx, dy, steps) {
    if (!hasApp() || st.closed || !st.geo || !frame || st.live) return null;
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
  const I = item();
  return {
    bar_x: I.wx, bar_w: I.ww, bar_top: I.y, bar_bottom: barBottom(), dock_x: itemX(), dock_dx: 90,
    dock_y0: opensUp() ? barTop() - 44 : I.y - 4, dock_y1: opensUp() ? I.y + I.h + 4 : barBottom() + 44,
  };
}

function markDragged() {
  st.dragged = true;
  setTimeout(() => { st.dragged = false; }, 80);
}

async function startMove(at, fr, why) {
  if (!hasApp() || st.closed || !st.geo) return false;
  if (fr) {
    frameNext = null;
    frameSent = frameKey(fr);
  }
  const press = Object.assign({}, fr || frame);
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
  st.moving = false;
  st.docking = false;
  if (st.win) st.win.classList.remove('docking');
  const base = fr || frame || press;
  const dx = r.x - base.x;
  const dy = r.y - base.y;
  frame = { x: r.x, y: r.y, w: base.w, h: base.h };
  frameSent = frameKey(frame);
  nativeAt = { x: Math.round(r.x), y: Math.round(r.y) };
  bodyStill();
  st.geo.x += dx;
  st.geo.y += dy;
  if (Math.abs(dx) >= 1 || Math.abs(dy) >= 1) markDragged();
  diagClose({
    mode: r.mode, release: frameList(frame), pointer: [r.px, r.py],
    size_kept: Math.abs(r.w - press.w) < 1 && Math.abs(r.h - press.h) < 1, system_frames: r.frames, steps: r.steps,
    docked: !!r.near, dock_reason: r.near ? 'pointer at the menu-bar item' : undefined,
  });
  if (r.near) {
    setMode(true);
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
  if (hasApp()) invoke('window_diag', { event }).catch(() => {});
}

function diagOne(ev) {
  if (hasApp()) invoke('window_diag', { event: Object.assign({ zoom: ZOOM }, ev) }).catch(() => {});
}

// --- wiring ---

// Published once the page state exists, and the window's own listeners.
function popWire() {
  st.place = place;
  st.setPreset = setPreset;
  st.close = closeWin;
  st.itemX = itemX;
  st.openPop = openPop;
  window.addEventListener('resize', onWindowResize);
  if (st.det) st.det.addEventListener('pointerdown', detDown);
}

// The page state is made further down this script: wire once it has run.
if (typeof document !== 'undefined' && document.body) {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', popWire, { once: true });
  else Promise.resolve().then(popWire);
}
