// The page start and the two-part fetch of the scan document. The page state
// `st` and the window's skeleton are made while the script loads; once the
// document is parsed the page boots from the boot payload, and from then on
// each scan comes in two parts: the thin scan event carries the status with
// the document's hash, and the document itself comes through scan_json only
// when the hash moved.
//
// uses: VornaHooks, VornaBase, VornaModel, VornaCatalog, VornaLanesView, VornaPopdownGeometry, VornaWindow, VornaRows, VornaMulti, VornaTray

// The last scan message handed on, which the keys, the settings and the
// self-tests read by name; only the start below writes it.
let scanMsg = null;

const VornaStart = (function () {
  // The modules loaded after this one (the list view, the settings module's
  // boot, focus ring and settings), reached through the hook table.
  const later = (name) => VornaHooks.get(name);

  // --- remembered values, checked once at load ---

  // A stored value that is present but out of its range is removed.
  function validateRemembered() {
    const ranged = { popH: [130, 2400], sheetW: [340, 720], detW: [380, 2400] };
    for (const [key, [low, high]] of Object.entries(ranged)) {
      const value = store.get(key, undefined);
      if (value !== undefined && VornaBase.sane(value, low, high) === null) store.remove(key);
    }
    const torn = store.get('torn', undefined);
    if (torn !== undefined) {
      const ok = torn && typeof torn === 'object' && torn.v === 2 && VornaBase.sane(torn.w, 280, 4000) !== null &&
        VornaBase.sane(torn.h, 130, 3000) !== null;
      if (!ok) store.remove('torn');
    }
  }
  validateRemembered();

  // --- the page state ---

  const st = {
    ds: DS, // the model's own "loading" model, until the first build
    gs: {},
    os: new Set(),
    geo: null,
    closed: true,
    proj: null,
    sel: null,
    mode: null,
    S: (() => { const s = store.get('scale', null); return typeof s === 'number' && s > 0 ? s : null; })(),
    O: 0,
    smenu: false,
    includeHidden: store.get('sessionVisibility', 'active') === 'all',
    sheetW: VornaBase.sane(store.get('sheetW', null), 340, 720),
    detW: VornaBase.sane(store.get('detW', null), 380, 2400),
    item: null,
    docking: false,
    standin: false,
    probe: null,
    cluster: null,
    rowProject: null,
    historyOpen: false,
    leftI: null,
    askI: null,
    stepRow: null,
    needH: 0,
    multi: new Set(),
    multiAnchor: null,
    dst: {}, // the reader's detail state, which the rows make afresh on each pick
  };

  // --- the window's skeleton ---

  let win = null;
  let stage = null;
  let det = null;
  let selectBar = null;
  let lastRender = null;

  function buildSkeleton() {
    win = el('div', 'win attached');
    const clip = el('div', 'clip');
    stage = el('div', 'stage');
    clip.appendChild(stage);
    win.appendChild(clip);
    win.appendChild(el('div', 'notch'));
    const close = el('button', 'close',
      '<svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true"><path d="M3 3l6 6M9 3l-6 6"/></svg>');
    close.type = 'button';
    close.setAttribute('aria-label', 'Close the window');
    close.title = 'Close (Esc or Ctrl+W). The tray icon stays.';
    win.appendChild(close);
    win.appendChild(el('div', 'grip'));
    for (const d of ['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw']) {
      const handle = el('div', 'hdl ' + d);
      handle.dataset.d = d;
      win.appendChild(handle);
    }
    det = el('div', 'det');
    det.style.display = 'none';
    win.appendChild(det);
    selectBar = el('div', 'select-bar');
    selectBar.setAttribute('role', 'region');
    selectBar.setAttribute('aria-label', 'Selected projects');
    selectBar.hidden = true;
    win.appendChild(selectBar);
    document.body.appendChild(win);
  }

  if (typeof document !== 'undefined' && document.body) buildSkeleton();
  st.win = win;
  st.stage = stage;
  st.det = det;
  st.last = () => lastRender;
  if (typeof window !== 'undefined') window.__st = st;

  // --- the scan-fetch state ---

  let scanText = null;
  let scanHash = null;
  let scanWant = 0;
  let scanFetch = null;
  let scanRetry = null;
  let groupsLive = [];
  let standinMode = false;
  // Whether the lanes were last built from a page of history.
  let builtFromHistory = false;
  let scanFetches = 0;
  let bootProducts = null; // the boot payload's, laid into the empty document

  const DECODER = new TextDecoder('utf-8');
  const RETRY_MS = 3000;

  function errorText(error) {
    return (error && error.message) || String(error);
  }

  // The bytes of scan_json (a byte buffer, a typed array or an array of byte
  // numbers): the hash, one newline, the document's text.
  function splitScanBytes(answer) {
    let bytes = null;
    if (answer instanceof Uint8Array) bytes = answer;
    else if (answer instanceof ArrayBuffer) bytes = new Uint8Array(answer);
    else if (ArrayBuffer.isView(answer)) bytes = new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
    else if (Array.isArray(answer)) bytes = Uint8Array.from(answer);
    if (!bytes) return null;
    const newline = bytes.indexOf(10);
    if (newline <= 0) return null;
    return { hash: DECODER.decode(bytes.subarray(0, newline)), text: DECODER.decode(bytes.subarray(newline + 1)) };
  }

  // One scan_json call: true when it brought a document.
  function scanFetchOnce() {
    scanFetches++;
    return invoke('scan_json').then((answer) => {
      const parts = splitScanBytes(answer);
      if (!parts) {
        window.__errs.push('scan_json: no document');
        return false;
      }
      scanHash = parts.hash;
      scanText = parts.text;
      return true;
    }, (error) => {
      window.__errs.push('scan_json: ' + errorText(error));
      return false;
    });
  }

  // Resolves once no fetch is in flight.
  async function scanSettled() {
    while (scanFetch) await scanFetch;
  }

  // The last document text parsed, and the last fresh members laid over it:
  // a refresh under the same text parses nothing, and under the same fresh
  // record answers the same object. What comes out is shared by every
  // refresh: no step of the page may change it (the history page, the
  // reader's session and the names are laid over copies).
  const scanParsed = { json: null, doc: null, fresh: null, shown: null };

  // The document of a message, its fresh members laid over it.
  function scanRaw(msg) {
    if (msg.json !== scanParsed.json || scanParsed.doc === null) {
      let doc;
      try {
        doc = JSON.parse(msg.json);
      } catch (error) {
        window.__errs.push('scan JSON: ' + error.message);
        return freshOver({ projects: [] }, msg.fresh);
      }
      scanParsed.json = msg.json;
      scanParsed.doc = doc;
      scanParsed.fresh = null;
      scanParsed.shown = null;
    }
    if (scanParsed.shown === null || msg.fresh !== scanParsed.fresh) {
      scanParsed.fresh = msg.fresh;
      scanParsed.shown = freshOver(scanParsed.doc, msg.fresh);
    }
    return scanParsed.shown;
  }

  // A document with a scan's fresh members over it: a copy when there are
  // any, so the parsed document stays as it came.
  function freshOver(doc, fresh) {
    return fresh && typeof fresh === 'object' && !Array.isArray(fresh) ? Object.assign({}, doc, fresh) : doc;
  }

  async function onScanEvent(msg, refetch = false, retried = false) {
    if (!msg) return;
    const want = ++scanWant;
    if (typeof msg.json === 'string') {
      scanText = msg.json;
      scanHash = msg.hash || null;
    } else if (msg.hash && (msg.hash !== scanHash || refetch)) {
      while (scanFetch) {
        await scanFetch;
        if (want !== scanWant) return;
      }
      if (msg.hash !== scanHash || refetch) {
        scanFetch = scanFetchOnce();
        let fetched;
        try {
          fetched = await scanFetch;
        } finally {
          scanFetch = null;
        }
        if (want !== scanWant) return;
        if (!fetched) {
          if (!retried) {
            clearTimeout(scanRetry);
            scanRetry = setTimeout(() => {
              scanRetry = null;
              if (want === scanWant) onScanEvent(msg, true, true);
            }, RETRY_MS);
          }
          return;
        }
      }
    }
    onScan({ ...msg, json: msg.hash && scanText !== null ? scanText : null });
  }

  // The offset at the end of a date-and-time text ("+05:30"), in ms.
  function offsetOf(text) {
    const match = /([+-])(\d{2}):(\d{2})$/.exec(typeof text === 'string' ? text : '');
    if (!match) return null;
    const minutes = Number(match[2]) * 60 + Number(match[3]);
    return (match[1] === '-' ? -1 : 1) * minutes * 60000;
  }

  function hasHistoryPage() {
    return typeof HISTORY !== 'undefined' && HISTORY && (HISTORY.page || (HISTORY.busy && !HISTORY.indexing) || HISTORY.failed);
  }

  // The model's spec and document for now, as the start and every change of
  // the page build it.
  function modelInputs(now) {
    const spec = { now, includeHidden: st.includeHidden, groups: standinMode && VornaHooks.has('STANDIN_GROUPS') ? VornaHooks.get('STANDIN_GROUPS') : groupsLive, standin: standinMode };
    let doc = { projects: [] };
    if (standinMode) {
      if (!st.standinAt) st.standinAt = now;
      doc = VornaHooks.has('standinScan') ? VornaHooks.call('standinScan', st.standinAt) : { projects: [] };
    } else if (scanMsg && typeof scanMsg.json === 'string') {
      doc = scanRaw(scanMsg);
      const age = now - (scanMsg.good_ms || 0);
      if (!scanMsg.ok || age > (scanMsg.stale_after_ms || Infinity)) spec.lag = Math.max(age / VornaBase.HOUR, 1 / 60);
      const codex = (doc.warnings || []).find((w) => typeof w === 'string' && w.startsWith('Codex skipped'));
      if (codex) {
        spec.drop = 'codex';
        spec.dropNew = /no such (table|column)/.test(codex);
      }
    } else if (scanMsg && !scanMsg.ok) {
      spec.failed = true;
    } else {
      spec.loading = true;
      if (bootProducts) doc.products = bootProducts;
    }
    return { spec, doc };
  }

  function rebuild(draw) {
    const now = Date.now();
    const { spec, doc } = modelInputs(now);
    if (!standinMode) {
      VornaCatalog.indexWanted(doc);
      // The Active aggregate belongs to this scan and this hidden revision.
      const hidden = VornaCatalog.catalogHidden();
      if (!st.includeHidden) spec.activeScaffolds = VornaCatalog.activeScaffoldsFor(doc, scanMsg, hidden);
    }
    const offset = offsetOf(doc.generated_at);
    VornaBase.setOffset(offset !== null ? offset : -new Date().getTimezoneOffset() * 60000);
    const scanTime = typeof doc.generated_at === 'string' ? Date.parse(doc.generated_at) : NaN;
    if (Number.isFinite(scanTime)) VornaBase.setScanTime(scanTime);
    const browsing = !standinMode && hasHistoryPage();
    let shown = browsing && HISTORY.page ? VornaCatalog.historyOverlay(doc, HISTORY.page, HISTORY.projectRoot) : doc;
    const reader = readerSession();
    if (reader && !standinMode && (browsing || builtFromHistory || (st.ds && st.ds.readerKey === reader.key))) {
      const carried = VornaCatalog.readerCarry(shown, reader, HISTORY);
      if (carried) {
        shown = carried;
        spec.readerKey = reader.key;
      }
    }
    builtFromHistory = !!shown.history_page;
    // The user's own groups join the registry's, and the groups switched
    // off or changed by the user leave.
    const laid = VornaHooks.call('mineApply', shown, spec.groups);
    if (laid && Array.isArray(laid.groups)) spec.groups = laid.groups;
    try {
      st.ds = build(shown, spec);
      useData(st.ds);
      // The count of the tray and the history's names come from the scan
      // alone, without hidden sessions, whatever the lanes show.
      VornaTray.setTrayData(st.includeHidden || browsing ? VornaTray.trayModel(doc, spec) : null);
    } catch (error) {
      window.__errs.push('boot: ' + error.message);
    }
    raiseReach(doc, st.ds);
    if (typeof VornaMulti === 'object') VornaMulti.pruneMulti();
    if (later('VornaFocus')) later('VornaFocus').afterBuild();
    if (st.sel && st.ds && st.ds.SBY && !st.ds.SBY[st.sel.key || st.sel]) {
      VornaRows.dropSelection();
      invoke('detail_focus', { key: null }).catch(() => {});
    }
    followReader();
    VornaTray.trayIcon();
    // A placement draws the list too, at the size it gives the window.
    if (draw && !st.closed && st.geo && typeof place === 'function') place();
    else if (draw) renderList();
  }

  // The session open in the reader, from the model in use; none while the
  // detail is shut.
  function readerSession() {
    if (!st.sel || typeof VornaRows !== 'object' || !VornaRows.detailOpen()) return null;
    return (st.ds && st.ds.SBY && st.ds.SBY[st.sel]) || null;
  }

  // In the list view the reader follows its session's new record.
  function followReader() {
    if (st.closed || st.drawerClosing || typeof VornaRows !== 'object' || !VornaRows.listViewOn()) return;
    const s = readerSession();
    if (s && VornaHooks.has('followConv')) VornaHooks.call('followConv', s);
  }

  // The list view draws last, over the stage less the foot.
  // w and h: the panel's size in design px as the placement is about to make
  // it; without them, the window's size now.
  function drawList(w, h) {
    const strata = later('VornaStrata');
    if (!strata || typeof strata.render !== 'function' || !stage || !win) return null;
    const foot = win.querySelector('.foot');
    const width = typeof w === 'number' ? w : win.clientWidth;
    const height = typeof h === 'number' ? h : win.clientHeight;
    const result = strata.render(stage, width, height - (foot ? foot.offsetHeight : 0), lastRender);
    if (result && typeof result.layoutH === 'number') setNeedH(result.layoutH);
    return result;
  }

  // The time view's reach: three weeks, back to the catalog's oldest, and
  // every session's age, each with a day to spare.
  function raiseReach(doc, ds) {
    let reach = 504;
    const from = doc.metadata && typeof doc.metadata.indexed_from === 'string' ? Date.parse(doc.metadata.indexed_from) : NaN;
    if (Number.isFinite(from)) reach = Math.max(reach, (Date.now() - from) / VornaBase.HOUR + 24);
    // The oldest session of each project: a walk of the big key map costs
    // far more.
    for (const p of (ds && ds.PROJ) || []) {
      if (p && p.firstT !== undefined) {
        if (p.firstT !== null) reach = Math.max(reach, VornaModel.ageOf(p.firstT, ds.now) + 24);
        continue;
      }
      for (const s of (p && p.ss) || []) if (s && Number.isFinite(s.a)) reach = Math.max(reach, s.a + 24);
    }
    VornaBase.setMaxH(reach);
  }

  // A text that changes when the catalog's evidence for one project changes.
  function projectEvidence(raw, root) {
    const entry = ((raw && raw.metadata_projects) || []).find((p) => p.root === root) || {};
    const metadata = (raw && raw.metadata) || {};
    const openOnly = typeof HISTORY !== 'undefined' && HISTORY && HISTORY.openOnly;
    return JSON.stringify([entry.counts, entry.last_open_activity, openOnly ? null : entry.last_activity,
      metadata.dates_pending, metadata.dates_unavailable]);
  }

  function landScan(msg) {
    const root = hasHistoryPage() && HISTORY.projectRoot ? HISTORY.projectRoot : null;
    const before = root && scanMsg && typeof scanMsg.json === 'string' ? projectEvidence(scanRaw(scanMsg), root) : null;
    scanMsg = msg;
    useGroups(msg.groups);
    refresh(true);
    if (before !== null && !HISTORY.busy && !st.closed && msg.ok && typeof msg.json === 'string' &&
        projectEvidence(scanRaw(msg), root) !== before) {
      VornaCatalog.historyLoad(HISTORY.cursor, 'refresh');
    }
  }

  // --- the events, and the start ---

  // Acts once the window is open, checking every 50 ms; gives up after the
  // 41st check.
  function whenOpen(action) {
    let checks = 0;
    const tick = () => {
      if (!st.closed) return action();
      if (++checks > 40) return;
      setTimeout(tick, 50);
    };
    tick();
  }

  // st.needH: the height the content asks of the docked pop-down, in design
  // px (the list view's each draw, the scoreboard while it is up).
  function setNeedH(h) {
    st.needH = h;
  }

  // st.ds: the model the views draw, made by refresh; after a close the
  // page's whole model again, or the model given.
  function showModel(model) {
    if (model !== undefined) st.ds = model;
    else if (typeof DS !== 'undefined') st.ds = DS;
  }

  // st.standin: the page draws stand-in data, not a scan.
  function setStandin(on) {
    st.standin = !!on;
  }

  // st.standinAt: the moment the stand-in document is made for; a scene
  // makes it again for now.
  function setStandinAt(at) {
    st.standinAt = at;
  }

  // st.scanning: a scan is running (the application says when it starts and
  // ends; a rescan asked for marks it at once). Written here only.
  function setScanning(on) {
    st.scanning = !!on;
  }

  function listenToScans() {
    listen('vorna://scan', (payload) => onScanEvent(payload));
    listen('vorna://open', (payload) => { if (typeof VornaWindow === 'object') VornaWindow.openPop(payload); });
    // A hide the page asked for itself (win_hide) it has already closed
    // for; its echo can land after the next opening, and must not close
    // that one or stamp it as looked at.
    listen('vorna://hidden', (why) => { if (why !== 'page' && typeof VornaWindow === 'object') VornaWindow.closed(); });
    listen('vorna://scanning', (payload) => {
      setScanning(payload);
      if (!payload && typeof HISTORY !== 'undefined' && HISTORY && HISTORY.indexing && !st.closed) {
        VornaCatalog.endIndexing();
        scanSettled().then(() => VornaCatalog.historyLoad(null, 'first'));
      }
      if (!st.closed && typeof place === 'function') place();
    });
    listen('vorna://update-check', () => whenOpen(() => { if (later('VornaSettings')) later('VornaSettings').checkUpdates(); }));
    listen('vorna://score', () => whenOpen(() => {
      if (VornaHooks.has('scoreOpen') && (!VornaHooks.has('scoreFoot') || VornaHooks.call('scoreFoot', DS))) VornaHooks.call('scoreOpen');
    }));
    listen('vorna://settings', () => whenOpen(() => { if (later('VornaSettings')) later('VornaSettings').openSettings(); }));
  }

  function listenToWindow() {
    listen('vorna://dock', (payload) => {
      if (payload) VornaPopdownGeometry.setItem(payload);
      if (typeof VornaWindow === 'object') VornaWindow.setPreset('pop', true);
    });
    listen('vorna://moved', () => { if (typeof VornaWindow === 'object') VornaWindow.nativeMoved(); });
    listen('vorna://moving', (payload) => { if (win) win.classList.toggle('docking', !!payload); });
  }

  function browserItem() {
    const w = window.innerWidth;
    const h = window.innerHeight;
    return { x: w - 120, y: 0, w: 30, h: 24, wx: 0, wy: 25, ww: w, wh: h - 25, scale: window.devicePixelRatio || 1, hidden: false };
  }

  async function boot() {
    const b = await invoke('boot');
    const strata = later('VornaStrata');
    if (strata && strata.on && !(b && b.selftest)) VornaLanesView.setIncludeHidden(false);
    if (!b) {
      standinMode = true;
      st.standin = true;
      refresh(false);
      if (typeof VornaPopdownGeometry === 'object') VornaPopdownGeometry.setItem(browserItem());
      document.body.classList.add('browser');
      if (typeof VornaWindow === 'object') VornaWindow.openPop(st.item);
      return;
    }
    standinMode = !!b.standin;
    st.standin = standinMode;
    bootProducts = b.products || null;
    if (b.item && typeof VornaPopdownGeometry === 'object') VornaPopdownGeometry.setItem(b.item);
    if (b.scan && (typeof b.scan.json === 'string' || b.scan.error)) onScanEvent(b.scan);
    else refresh(false);
    listenToScans();
    VornaHooks.call('mineBoot', b);
    if (later('VornaBoot')) later('VornaBoot').m4Boot(b);
    listenToWindow();
    if (typeof VornaPopdownGeometry === 'object') VornaPopdownGeometry.readScreens();
    invoke('timing', { label: 'page ready' }).catch(() => {});
    VornaModel.pinchDiag();
    window.__boot = b;
    if (b.open_on_launch || b.selftest) openAtStart(b);
  }

  function openAtStart(b) {
    const open = () => invoke('item_rect').catch(() => null).then((rect) => {
      if (typeof VornaWindow === 'object') VornaWindow.openPop(rect || st.item);
    });
    if (standinMode || (b.scan && typeof b.scan.json === 'string')) return open();
    const waiting = setInterval(() => {
      if (scanMsg) {
        clearInterval(waiting);
        open();
      }
    }, 50);
  }

  // The layout the placement last drew, and the one the warm draw puts back.
  function setLastRender(r) {
    lastRender = r || null;
  }

  // The registry's project groups, as the last scan message carried them.
  function useGroups(groups) {
    groupsLive = Array.isArray(groups) ? groups : [];
  }

  function startVorna() {
    boot().catch((error) => window.__errs.push('boot: ' + errorText(error)));
  }

  // The now line moves and a scan that stops coming turns stale.
  setInterval(() => refresh(true), 30000);

  if (typeof document !== 'undefined') {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', startVorna, { once: true });
    else startVorna();
  }

  return Object.freeze({
    st, win, stage, det, selectBar, setScanning, showModel, setNeedH, setStandin, setStandinAt,
    get lastRender() { return lastRender; },
    get scanText() { return scanText; },
    get groupsLive() { return groupsLive; },
    get standinMode() { return standinMode; },
    setLastRender, useGroups, validateRemembered, errorText, scanRaw, modelInputs, raiseReach, projectEvidence,
    refresh: rebuild, renderList: drawList, onScan: landScan, onScanEvent, scanSettled, browserItem, boot, startVorna,
  });
})();

// The modules loaded before it reach it through the hook table.
VornaHooks.register('VornaStart', VornaStart);

// The page globals other modules call by name (the page state and its
// elements, and window functions there from the script's start). Calls of
// refresh, renderList and onScan inside the start go through these names
// too: stand-ins and the warm draw replace them.
const st = VornaStart.st;
const win = VornaStart.win;
const stage = VornaStart.stage;

function validateRemembered() {
  return VornaStart.validateRemembered();
}

function errorText(error) {
  return VornaStart.errorText(error);
}

function refresh(draw) {
  return VornaStart.refresh(draw);
}

function renderList(w, h) {
  return VornaStart.renderList(w, h);
}

function onScan(msg) {
  return VornaStart.onScan(msg);
}

function onScanEvent(msg, refetch = false, retried = false) {
  return VornaStart.onScanEvent(msg, refetch, retried);
}
