// The routing of the user's presses, clicks, keys, hovers, scrolls and
// context-menu requests to the page's operations, installed once while the
// page loads, in a fixed order: the window's capture listeners run before
// the settings' keys (registered by a later script), the bubbling ones
// after. A torn-off window that is not the key window takes its first
// click only as a focus.
//
// uses: VornaHooks, VornaBase, VornaCatalog, VornaLanesView, VornaNavigation, VornaPopdownGeometry, VornaWindow, VornaNative

const VornaWiring = (function () {
  // The modules loaded after this one, reached through the hook table: the
  // routes run once the page has loaded them.
  const later = (name) => VornaHooks.get(name);
  const rows = () => later('VornaRows');
  const multi = () => later('VornaMulti');
  const peek = () => later('VornaPeek');

  const PRESS_KEEP_MS = 1500;
  const IQ_MAX = 200;
  const IQ_BATCH = 50;
  const IQ_WAIT_MS = 300;

  let PRESS = null;
  const IQ = [];
  let iqTimer = null;
  let iqOff = false;
  let lastHov = null;

  // --- diagnostics: numbers, fixed words and element kinds only ---

  function underOf(target) {
    const parts = [];
    for (let node = target; node && node.tagName && node.tagName !== 'BODY' && parts.length < 4; node = node.parentElement) {
      const classes = Array.from(node.classList || []).slice(0, 2);
      parts.push([node.tagName.toLowerCase()].concat(classes).join('.'));
    }
    return parts.join('<');
  }

  function windowRecord() {
    const g = st.geo;
    return { docked: !!(g && g.attached), zoom: Math.round(ZOOM * 1000) / 1000, win_pt: g ? [g.w, g.h] : null,
      viewport: [window.innerWidth, window.innerHeight] };
  }

  const TARGET_ACTIONS = [
    ['.session-menu, .hide-confirm', 'Hide controls'],
    ['.go, .acts .pri, [data-to], [data-a="open"]', 'Open or Continue'],
    ['.undo', 'Undo'],
    ['.close', 'Close'],
    ['.ln', 'a session line'],
    ['.bh', 'a bead'],
    ['.row-hit, .gtog', 'a project row'],
    ['.scl, .smi, .now-go, .lane-now.nowgo', 'the time scale'],
    ['.foot, .qkeys, .fmore', 'the foot'],
    ['.det', 'the detail'],
    ['.setp, .fmenu, .khelp', 'a panel or menu'],
  ];

  function targetAction(target) {
    if (!target || !target.closest) return 'nothing in particular';
    const found = TARGET_ACTIONS.find(([selector]) => target.closest(selector));
    return found ? found[1] : 'nothing in particular';
  }

  function queueDiag(record) {
    if (iqOff) return;
    IQ.push(record);
    if (IQ.length > IQ_MAX) IQ.splice(0, IQ.length - IQ_MAX);
    clearTimeout(iqTimer);
    iqTimer = setTimeout(sendDiag, IQ_WAIT_MS);
  }

  function sendDiag() {
    iqTimer = null;
    if (!IQ.length || !VornaBase.HAS_BRIDGE) return;
    const records = IQ.splice(0, IQ_BATCH);
    invoke('input_diag', { page: records }).catch((error) => {
      // Without the command there is nobody to tell: stop collecting.
      if (/^Command \S+ not found$/.test(later('VornaStart').errorText(error))) {
        iqOff = true;
        IQ.length = 0;
      }
    });
    if (IQ.length) iqTimer = setTimeout(sendDiag, IQ_WAIT_MS);
  }

  // --- the first click ---

  // Whether the click that follows a press is held: only on a torn-off window
  // whose press is (or may yet be) a first click into it.
  function holdsClick(rec) {
    return !!rec && !rec.docked && rec.first !== false;
  }

  // In a self-test run a press asks for no activation of the application
  // unless a step has said presses may activate (window.__pressActivates).
  function pressActivates(win) {
    const w = win || {};
    return !(w.__boot && w.__boot.selftest) || !!w.__pressActivates;
  }

  function pressDown(e) {
    if (peek()) peek().beadTip(null, true);
    const docked = !!(st.geo && st.geo.attached);
    const app = VornaBase.HAS_BRIDGE;
    const rec = {
      at: Date.now(), docked, first: docked || !e.isTrusted || !app ? false : null, decided: false, timer: null,
      diag: { kind: 'click', t_ms: Date.now(), trusted: !!e.isTrusted, at: [Math.round(e.clientX), Math.round(e.clientY)],
        under: underOf(e.target), button: e.button, ...windowRecord() },
    };
    PRESS = rec;
    rec.timer = setTimeout(() => decidePress(rec, 'no click (a drag or a press)', null), PRESS_KEEP_MS);
    if (!app) return;
    const started = Date.now();
    rec.diag.activate = pressActivates(window);
    invoke('window_pressed', { activate: rec.diag.activate }).then((answer) => {
      rec.diag.answer_ms = Date.now() - started;
      rec.diag.app = answer && answer.app ? answer.app : null;
      rec.diag.first_click = !!(answer && answer.first);
      if (rec.first === null) rec.first = !!(e.isTrusted && !docked && answer && answer.first);
    }, () => {
      rec.diag.answer_ms = -1;
      if (rec.first === null) rec.first = false;
    });
  }

  function decidePress(rec, decided, target) {
    if (rec.decided) return;
    rec.decided = true;
    clearTimeout(rec.timer);
    rec.diag.decided = decided;
    rec.diag.target_action = targetAction(target);
    rec.diag.answer_late = rec.first === null;
    queueDiag(rec.diag);
  }

  function swallow(e) {
    e.preventDefault();
    e.stopImmediatePropagation();
  }

  function clickGate(e) {
    const rec = PRESS;
    if (!rec || rec.decided || !e.isTrusted) return;
    const hold = holdsClick(rec);
    decidePress(rec, hold ? 'held: a first click only focuses' : 'acted', e.target);
    if (hold) swallow(e);
  }

  function dblGate(e) {
    if (e.isTrusted && holdsClick(PRESS)) swallow(e);
  }

  // --- keys ---

  function typing(t) {
    return !!(t && t.closest && t.closest('input, textarea, select, [contenteditable="true"]'));
  }

  function peekEscape(e) {
    if (e.key === 'Escape' && peek()) peek().beadTip(null, true);
  }

  // The context-menu key, or Shift+F10: the focused line's session menu.
  function menuKeys(e) {
    if (st.closed || e.metaKey || e.altKey || e.ctrlKey) return;
    const hidden = later('VornaHidden');
    if (hidden && hidden.hideDialogOpen()) return;
    if (e.key !== 'ContextMenu' && !(e.key === 'F10' && e.shiftKey)) return;
    const focused = document.activeElement;
    let line = focused && focused.closest ? focused.closest('.ln[data-k]') : null;
    if (!line && typeof KF !== 'undefined' && KF && KF.kind === 'line' && st.stage) {
      line = Array.from(st.stage.querySelectorAll('.ln[data-k]')).find((node) => node.dataset.k === KF.key) || null;
    }
    const menu = later('VornaSessionMenu');
    if (!line || !menu) return;
    swallow(e);
    const r = line.getBoundingClientRect();
    menu.openSessionMenu(line.dataset.k, r.left + 12, r.bottom, line);
  }

  const PRESSABLE = '.fb, [data-session-visibility], .qkeys, .fmore, .fmi, .go, .session-row-more, .undo';

  function footKeys(e) {
    if (st.closed || e.metaKey || e.ctrlKey || e.altKey) return;
    const t = e.target;
    const probeOn = st.probe !== null && st.probe !== undefined;
    if (probeOn && (e.key === 'ArrowLeft' || e.key === 'ArrowRight') && st.stage && st.stage.contains(t)
      && !(t.closest && t.closest('.ndiv, .smenu, .history-pop'))) {
      swallow(e);
      rows().moveProbe(e.key === 'ArrowLeft' ? -1 : 1);
      return;
    }
    if ((e.key === 'ArrowUp' || e.key === 'ArrowDown') && t && t.classList && t.classList.contains('line-title')) {
      const list = t.closest('.lane-sessions, .lines');
      const titles = list ? Array.from(list.querySelectorAll('.line-title')) : [];
      const next = titles[titles.indexOf(t) + (e.key === 'ArrowDown' ? 1 : -1)];
      if (next) {
        swallow(e);
        next.focus();
      }
      return;
    }
    if ((e.key === 'Enter' || e.key === ' ') && !e.repeat && t && t.closest && t.closest(PRESSABLE) && t.tagName !== 'BUTTON') {
      swallow(e);
      t.click();
    }
  }

  // Escape's order once every earlier handler has passed it on.
  function escapeAction() {
    const open = rows().detailOpen();
    if (st.smenu) return 'scale menu';
    if (!open && st.historyOpen) return 'history bar';
    if (!open && st.cluster) return 'cluster';
    if (!open && st.probe !== null && st.probe !== undefined) return 'probe';
    if (st.multi && st.multi.size) return 'selection';
    if (open) return 'detail';
    return 'window';
  }

  function doEscape() {
    const what = escapeAction();
    const r = rows();
    if (what === 'scale menu') {
      VornaNavigation.closeScaleMenu();
      r.placeAgain();
      r.focusTo(r.q1('.scl'));
    } else if (what === 'history bar') {
      VornaNavigation.setHistoryOpen(false);
      r.placeAgain();
      r.focusTo(r.q1('.fmore'));
    } else if (what === 'cluster') r.closeCluster();
    else if (what === 'probe') r.toggleProbe();
    else if (what === 'selection') multi().clearMultiSelect();
    else if (what === 'detail') {
      if (VornaHooks.has('dismissDrawer')) VornaHooks.call('dismissDrawer');
      else r.leave();
    } else VornaWindow.closeWin();
  }

  function tabInDetail(e) {
    const box = st.det;
    const items = Array.from(box.querySelectorAll('button, [href], input, textarea, select, [tabindex]:not([tabindex="-1"])'))
      .filter((node) => !node.disabled && node.offsetParent !== null);
    if (!items.length) return;
    const first = items[0];
    const last = items[items.length - 1];
    const at = document.activeElement;
    if (!box.contains(at)) {
      e.preventDefault();
      (e.shiftKey ? last : first).focus();
    } else if (!e.shiftKey && at === last) {
      e.preventDefault();
      first.focus();
    } else if (e.shiftKey && at === first) {
      e.preventDefault();
      last.focus();
    }
  }

  function mainKeys(e) {
    if (e.defaultPrevented || st.closed) return;
    // The time view's own keys first: its scale menu, the names divider, now.
    if (typeof VornaNavigation === 'object' && VornaNavigation.timeKey(e)) {
      e.preventDefault();
      return;
    }
    const mod = e.metaKey || e.ctrlKey;
    const over = st.mode === 'sheet' || st.drawerOverlay;
    if (st.drawerClosing && (e.key === 'Escape' || (e.key === 'Tab' && over))) {
      e.preventDefault();
      return;
    }
    const r = rows();
    if (e.key === 'Tab' && over && r.detailOpen() && !st.drawerReveal && st.det) {
      tabInDetail(e);
      return;
    }
    if (e.key === 'Escape' && !mod && !e.altKey && !e.shiftKey) {
      e.preventDefault();
      doEscape();
      return;
    }
    if (mod && !e.altKey && !e.shiftKey && (e.key === 'w' || e.key === 'W')) {
      e.preventDefault();
      VornaWindow.closeWin();
      return;
    }
    if (mod && e.key === 'Enter' && r.detailOpen() && st.sel) {
      e.preventDefault();
      return;
    }
    if ((e.key === 'End' || (e.key === 'n' && !mod && !e.altKey)) && !typing(e.target) && st.O > 0 && !r.listViewOn()) {
      e.preventDefault();
      if (typeof VornaNavigation === 'object') VornaNavigation.toNow();
      return;
    }
    if (typeof VornaNavigation === 'object' && VornaNavigation.scrollKey(e)) {
      e.preventDefault();
      return;
    }
    if (!r.detailOpen() || !st.sel || st.drawerClosing || r.listViewOn()) return;
    if (typing(e.target) && !mod) return;
    if (mod && !e.altKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
      e.preventDefault();
      r.step(e.key === 'ArrowDown' ? 1 : -1);
    }
  }

  function altKeys(e) {
    if (e.key === 'Alt') multi().setOpt(e.type === 'keydown');
  }

  // --- the window's clicks ---

  // The click that ends a drag (of the window, the drag box, the lanes or
  // the names divider) does nothing else.
  function dragGate(e) {
    const timeDrag = typeof VornaNavigation === 'object' && VornaNavigation.dragClickTaken();
    const dragged = typeof VornaNative === 'object' && VornaNative.takeDragged();
    if (!dragged && !timeDrag) return;
    swallow(e);
  }

  function projectOfRow(hit) {
    const name = hit.dataset.p;
    return name ? rows().projectNamed(name) : null;
  }

  // A folded group's row carries its id as data-g, the gutter's toggle as data-gt.
  function groupToggle(node) {
    const id = node.dataset.g || node.dataset.gt;
    if (!id) return;
    const r = rows();
    const Y = r.lastLayout();
    const open = !!(Y && Array.isArray(Y.open) && Y.open.map(String).includes(String(id)));
    r.toggleGroup(id, open);
    r.placeAgain();
    const row = r.q1('.row-hit[data-g="' + r.cssValue(id) + '"]') || r.q1('.gtog[data-gt="' + r.cssValue(id) + '"]');
    r.focusTo(row);
  }

  function winClick(e) {
    const t = e.target;
    if (!t || !t.closest || !t.isConnected || (st.det && st.det.contains(t))) return;
    const at = (selector) => t.closest(selector);
    const r = rows();
    if (e.ctrlKey && at('.ln[data-k]')) {
      e.preventDefault();
      return;
    }
    if (st.smenu && !at('.smenu, .scl')) {
      VornaNavigation.closeScaleMenu();
      r.placeAgain();
      return;
    }
    let node;
    if (at('.scl, .smi, .now-go, .lane-now.nowgo')) {
      if (typeof VornaNavigation === 'object') VornaNavigation.timeClick(t);
      return;
    }
    if ((node = at('.lane-tick, .lane-now'))) return peek().beadTip(node, true);
    if (at('.close')) return VornaWindow.closeWin();
    if (at('.activity-go')) return r.toggleProbe();
    if ((node = at('[data-probe-step]'))) return r.moveProbe(Number(node.dataset.probeStep) < 0 ? -1 : 1);
    if (at('.lane-close')) return r.closeCluster();
    if (at('.lane-all')) return r.closeCluster(true);
    if ((node = at('.project-history'))) {
      if (typeof VornaCatalog === 'object') VornaCatalog.projectHistory(node.dataset.p);
      return;
    }
    if ((node = at('.bh[data-ks]'))) return r.openCluster(node);
    if ((node = at('.gtog, .row-hit[data-g]'))) return groupToggle(node);
    if (at('.retry')) return invoke('request_scan', {}).catch(() => {});
    if (at('.cxupd')) {
      const settings = later('VornaSettings');
      if (settings) settings.checkUpdates();
      return;
    }
    if (at('.moredn')) return r.pageMore();
    if ((node = at('.undo'))) {
      const clear = later('VornaClear');
      const hidden = later('VornaHidden');
      if (node.dataset.undo === 'clear' && clear) clear.undo();
      else if (hidden) hidden.undoLast();
      return;
    }
    const line = at('.ln[data-k]');
    if ((node = at('.session-row-more')) && line) {
      const menu = later('VornaSessionMenu');
      if (menu) {
        const box = node.getBoundingClientRect();
        menu.openSessionMenu(line.dataset.k, box.left, box.bottom, node);
      }
      return;
    }
    if ((node = at('.go')) && line) {
      if (node.dataset.to) multi().continueOther(line.dataset.k, node.dataset.to);
      else if (node.classList.contains('other')) multi().continueIn(line.dataset.k);
      else multi().openIn(line.dataset.k);
      return;
    }
    if (line) return r.pickLine(line.dataset.k);
    if ((node = at('.lmore'))) return listStep(node);
    const hit = at('.row-hit[data-p]');
    if (hit) return rowClick(e, hit);
    const body = typeof VornaPopdownGeometry === 'object' ? VornaPopdownGeometry.rowsBody() : null;
    if (body && body.contains(t) && st.multi.size && !pickKey(e) && !e.shiftKey) multi().clearMultiSelect();
  }

  // The key that adds a row to the selection: Ctrl on this desktop, the
  // Super key as well.
  function pickKey(e) {
    return !!(e.ctrlKey || e.metaKey);
  }

  function rowClick(e, hit) {
    const p = projectOfRow(hit);
    if (!p) return;
    if (e.shiftKey) return multi().rangeMultiRoot(p.root, pickKey(e));
    if (pickKey(e)) return multi().toggleMultiRoot(p.root);
    if (st.multi.size) return multi().clearMultiSelect();
    if (p.scaffold) return rows().enter(p.name, null);
    rows().toggleRow(p.name);
  }

  // An opened row's "N more ↓" / "top ↑".
  function listStep(button) {
    const row = button.closest('.lane-row') || button.parentElement;
    const list = (row && row.querySelector('.lane-sessions')) || button.previousElementSibling;
    if (!list) return;
    if (list.scrollTop + list.clientHeight >= list.scrollHeight - 2) list.scrollTop = 0;
    else list.scrollTop += 6 * LP;
    if (typeof VornaLanesView === 'object') VornaLanesView.listMore(st.stage, list);
  }

  // --- the detail's clicks ---

  function detClick(e) {
    const t = e.target;
    if (!t || !t.closest) return;
    const line = t.closest('.ln[data-k]');
    if (e.ctrlKey && line) {
      e.preventDefault();
      return;
    }
    e.stopPropagation();
    if (st.drawerClosing) return;
    const at = (selector) => t.closest(selector);
    const key = (line && line.dataset.k) || (st.sel && (st.sel.key || st.sel));
    let node;
    const m = multi();
    if (at('.x')) {
      if (VornaHooks.has('dismissDrawer')) VornaHooks.call('dismissDrawer');
      else rows().leave();
    } else if ((node = at('[data-to]'))) m.continueOther(key, node.dataset.to);
    else if ((node = at('[data-a]'))) {
      const a = node.dataset.a;
      if (a === 'continue') m.continueIn(key);
      else if (a === 'open') m.openIn(key);
    } else if (at('.go')) m.openIn(key);
    else if (at('.acts .pri')) {
      if (at('.acts .pri').dataset.kind === 'open') m.openIn(key);
    } else if (at('.prev')) rows().step(-1);
    else if (at('.next')) rows().step(1);
    else if (line) rows().pick(line.dataset.k);
  }

  // --- hover, focus and the peek ---

  const PEEK_TARGETS = '.bh[data-ks], .lane-tick, .lane-now, .row-hit[data-p], .row-hit[data-g]';

  function hoverKeys(t) {
    const line = t.closest('.ln[data-k]');
    if (line) return [line.dataset.k];
    const mark = t.closest('.bh[data-ks]');
    return mark ? String(mark.dataset.ks).split(',') : null;
  }

  function winOver(e) {
    const t = e.target;
    if (!t || !t.closest || (st.det && st.det.contains(t))) return;
    if (t.closest('.ndiv') && lastHov) return;
    const keys = hoverKeys(t);
    if (String(keys) !== String(lastHov)) {
      lastHov = keys;
      if (typeof VornaLanesView === 'object') VornaLanesView.linkHover(st.stage, keys);
    }
    if (st.probe === null || st.probe === undefined) peek().beadTip(t.closest(PEEK_TARGETS), false);
  }

  function winFocus(e) {
    const t = e.target;
    if (!t || !t.closest || (st.probe !== null && st.probe !== undefined)) return;
    const target = t.closest(PEEK_TARGETS);
    if (target && !pointerFocus(t)) peek().beadTip(target, true);
  }

  // Focus that a press gave: the press has just hidden the peek, and its focus
  // does not bring it back.
  function pointerFocus(t) {
    try {
      return !t.matches(':focus-visible');
    } catch (error) {
      return false;
    }
  }

  function winBlur(e) {
    const t = e.target;
    if (t && t.closest && t.closest(PEEK_TARGETS)) peek().beadTip(null, false);
  }

  function winLeave() {
    peek().beadTip(null, false);
    multi().setOpt(false);
  }

  function detOver(e) {
    const line = e.target && e.target.closest ? e.target.closest('.ln[data-k]') : null;
    if (typeof VornaLanesView === 'object') VornaLanesView.linkHover(st.stage, line ? [line.dataset.k] : null);
  }

  function winScroll(e) {
    const t = e.target;
    if (!t || !t.classList) return;
    if (t.classList.contains('lane-sessions')) {
      if (typeof VornaLanesView === 'object') VornaLanesView.listMore(st.stage, t);
    } else if (t.classList.contains('body')) {
      if (typeof VornaWindow === 'object') VornaWindow.notch();
      peek().beadTip(null, true);
    }
  }

  function winMenu(e) {
    const line = e.target && e.target.closest ? e.target.closest('.ln[data-k]') : null;
    if (!line) return;
    e.preventDefault();
    e.stopPropagation();
    const menu = later('VornaSessionMenu');
    if (menu) menu.openSessionMenu(line.dataset.k, e.clientX, e.clientY, line);
  }

  function historyClick(e) {
    const button = e.target && e.target.closest ? e.target.closest('[data-history]') : null;
    if (!button) return;
    e.preventDefault();
    e.stopPropagation();
    if (typeof HISTORY !== 'undefined' && HISTORY && HISTORY.busy) return;
    if (typeof VornaCatalog === 'object') VornaCatalog.historyAction(button.dataset.history);
  }

  function visibilityClick(e) {
    const t = e.target;
    const choice = t && t.closest ? t.closest('[data-session-visibility]') : null;
    if (!choice || (!(st.stage && st.stage.contains(choice)) && !(st.det && st.det.contains(choice)))) return;
    if (choice.closest('.still')) return;
    e.stopPropagation();
    if (typeof VornaLanesView === 'object') VornaLanesView.selectVisibility(choice.dataset.sessionVisibility);
  }

  // --- the focused control across redraws ---

  const FOCUS_KINDS = [
    ['.row-hit[data-p]', 'data-p'], ['.row-hit[data-g]', 'data-g'], ['.bh[data-anchor]', 'data-anchor'],
    ['.mine-more[data-key]', 'data-key'], ['.lane-tick[data-k]', 'data-k'], ['.smi[data-s]', 'data-s'],
    ['[data-f]', 'data-f'], ['[data-session-visibility]', 'data-session-visibility'], ['[data-history]', 'data-history'],
    ['[data-probe-step]', 'data-probe-step'], ['.lmore[data-p]', 'data-p'], ['.gtog[data-gt]', 'data-gt'],
  ];

  function stageFocus(root) {
    const at = typeof document !== 'undefined' ? document.activeElement : null;
    if (!root || !at || !root.contains(at) || !at.matches) return null;
    for (const [selector, attr] of FOCUS_KINDS) {
      if (at.matches(selector)) return selector + '[' + attr + '="' + rows().cssValue(at.getAttribute(attr)) + '"]';
    }
    const line = at.closest('.ln[data-k]');
    if (line) {
      const within = '.ln[data-k="' + rows().cssValue(line.dataset.k) + '"]';
      if (at.matches('.line-title')) return within + ' .line-title';
      if (at.matches('.go')) return within + ' .go';
    }
    for (const selector of ['.ndiv', '.lane-now', '.scl', '.lane-close', '.lane-all']) if (at.matches(selector)) return selector;
    return null;
  }

  // --- installing, in order ---

  function wireWindow() {
    window.addEventListener('pointerdown', pressDown, true);
    window.addEventListener('click', clickGate, true);
    window.addEventListener('dblclick', dblGate, true);
    window.addEventListener('keydown', peekEscape, true);
    window.addEventListener('keydown', menuKeys, true);
    window.addEventListener('keydown', footKeys, true);
    window.addEventListener('keydown', altKeys);
    window.addEventListener('keyup', altKeys);
    window.addEventListener('keydown', mainKeys);
    window.addEventListener('contextmenu', (e) => e.preventDefault());
    window.addEventListener('blur', () => multi().setOpt(false));
  }

  function wireWin() {
    const w = st.win;
    if (!w) return;
    const drags = later('VornaDrags') || null;
    window.__winDown = drags ? drags.winDown : undefined;
    if (drags) w.addEventListener('pointerdown', drags.winDown);
    w.addEventListener('click', dragGate, true);
    w.addEventListener('mousemove', (e) => multi().setOpt(e.altKey));
    w.addEventListener('click', winClick);
    w.addEventListener('dblclick', (e) => {
      if (e.target && e.target.closest && e.target.closest('.ndiv') && typeof VornaNavigation === 'object') VornaNavigation.setNames(null);
    });
    w.addEventListener('mouseover', winOver);
    w.addEventListener('focusin', winFocus);
    w.addEventListener('focusout', winBlur);
    w.addEventListener('pointermove', rows().probePointer);
    w.addEventListener('mouseleave', winLeave);
    w.addEventListener('scroll', winScroll, true);
    w.addEventListener('contextmenu', winMenu, true);
    if (st.det) {
      st.det.addEventListener('click', detClick);
      st.det.addEventListener('mouseover', detOver);
    }
    if (st.stage) st.stage.addEventListener('click', historyClick, true);
    document.addEventListener('click', visibilityClick, true);
  }

  function interactionWiring() {
    wireWindow();
    wireWin();
    if (rows()) rows().wire();
    if (multi()) multi().multiWire();
  }

  // After this script has run (the page state exists) and before the
  // settings' script adds its own keys.
  if (typeof document !== 'undefined' && document.body) Promise.resolve().then(interactionWiring);

  return Object.freeze({
    get PRESS() { return PRESS; },
    get lastHov() { return lastHov; },
    IQ, queueDiag, underOf, windowRecord, holdsClick, pressActivates, escapeAction, doEscape, mainKeys, footKeys, menuKeys, pickKey, stageFocus, interactionWiring,
  });
})();

// The modules loaded before it reach it through the hook table.
VornaHooks.register('VornaWiring', VornaWiring);
