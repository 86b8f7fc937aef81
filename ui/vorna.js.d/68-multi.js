// Several project rows selected at once (Ctrl-click, Shift-click, Ctrl+A or
// a drag box) to hide or show them together from a floating bar; the page's
// one toast; and the actions that take a session back into its agent's app.
//
// uses: VornaHooks, VornaBase, VornaModel, VornaLines, VornaPopdownGeometry, VornaNative

const VornaMulti = (function () {
  // The modules loaded after this one, reached through the hook table.
  const later = (name) => VornaHooks.get(name);

  // --- the selection ---

  const MULTI_ROOTS = new WeakMap(); // model → Map(root → project)
  const MARQUEE_MIN = 5; // px before a press becomes a drag box
  const MARQUEE_EDGE = 24; // px band at the body's top and bottom that scrolls

  function projectsByRoot(m) {
    if (!m || typeof m !== 'object') return new Map();
    let map = MULTI_ROOTS.get(m);
    if (!map) {
      map = new Map();
      for (const p of m.PROJ || []) if (p && p.root && !map.has(p.root)) map.set(p.root, p);
      MULTI_ROOTS.set(m, map);
    }
    return map;
  }

  // Every lane of the latest layout, drawn or not, that is one project's.
  function visibleProjectLanes() {
    const r = st.last();
    const lanes = (r && r.Y && r.Y.lanes) || [];
    return lanes.filter((lane) => lane && !lane.folded && lane.p && lane.p.root);
  }

  function multiProjects() {
    const byRoot = projectsByRoot(st.ds);
    const out = [];
    for (const root of st.multi) if (byRoot.has(root)) out.push(byRoot.get(root));
    return out;
  }

  function pruneMulti() {
    if (!st.multi.size && st.multiAnchor === null) return;
    const byRoot = projectsByRoot(st.ds);
    for (const root of Array.from(st.multi)) if (!byRoot.has(root)) st.multi.delete(root);
    if (st.multiAnchor !== null && !byRoot.has(st.multiAnchor)) st.multiAnchor = null;
  }

  function projectIsHidden(p) {
    if (!p) return false;
    if (p.projectHidden || p.hidden) return true;
    return typeof HIDDEN !== 'undefined' && !!(HIDDEN && HIDDEN.projects && HIDDEN.projects[p.root]);
  }

  // What the bar's action does for the selected projects: show them all when
  // every one is hidden, else hide those not hidden yet.
  function multiAction(projects) {
    if (!projects.length) return null;
    const shown = projects.filter((p) => !projectIsHidden(p));
    const roots = (shown.length ? shown : projects).map((p) => p.root);
    const n = roots.length;
    const noun = n === 1 ? ' project' : ' projects';
    return shown.length ? { kind: 'hide', roots, text: 'Hide ' + n + noun } : { kind: 'show', roots, text: 'Show ' + n + noun };
  }

  function rowElementRoot(row) {
    const hit = row.querySelector('.row-hit');
    const name = hit && hit.dataset ? hit.dataset.p : null;
    const p = name && st.ds && st.ds.PBY ? st.ds.PBY[name] : null;
    return p ? p.root : null;
  }

  function syncMulti() {
    if (st.stage) {
      for (const row of st.stage.querySelectorAll('.lane-row')) {
        const root = rowElementRoot(row);
        const on = !!root && st.multi.has(root);
        row.classList.toggle('is-multi', on);
        const hit = row.querySelector('.row-hit');
        if (hit) {
          if (on) hit.setAttribute('aria-selected', 'true');
          else hit.removeAttribute('aria-selected');
        }
      }
    }
    renderSelectBar();
  }

  function selectBarBottom() {
    const foot = typeof VornaBase.foot() !== 'undefined' ? VornaBase.foot() : 30;
    let bottom = foot + 6;
    if (st.probe !== null && st.probe !== undefined) {
      const strip = st.stage && st.stage.querySelector('.lane-probe-info');
      bottom += (strip && strip.offsetHeight) || 44;
    }
    const pop = st.historyOpen && st.stage ? st.stage.querySelector('.history-pop') : null;
    if (pop && pop.offsetHeight) bottom = Math.max(bottom, 34 + pop.offsetHeight + 6);
    return bottom;
  }

  function renderSelectBar() {
    const bar = later('VornaStart') ? later('VornaStart').selectBar : null;
    if (!bar) return;
    const action = st.closed ? null : multiAction(multiProjects());
    if (!action) {
      if (!bar.hidden || bar.innerHTML) {
        bar.hidden = true;
        bar.innerHTML = '';
      }
    } else {
      const n = multiProjects().length;
      const html = '<span class="cnt">' + n + ' selected</span>'
        + '<button type="button" class="sb-act" data-sb="' + action.kind + '">' + esc(action.text) + '</button>'
        + '<button type="button" data-sb="clear" title="Clear selection (Esc)">Clear</button>';
      if (bar.innerHTML !== html) bar.innerHTML = html;
      bar.style.bottom = selectBarBottom() + 'px';
      bar.hidden = false;
    }
    positionToast();
  }

  function selectBarClick(e) {
    e.stopPropagation();
    const button = e.target && e.target.closest ? e.target.closest('[data-sb]') : null;
    if (!button) return;
    if (button.dataset.sb === 'clear') clearMultiSelect();
    else triggerMultiAction();
  }

  // Named apart from the settings' clearMulti, which calls it.
  function clearMultiSelect() {
    if (!st.multi.size && st.multiAnchor === null) {
      renderSelectBar();
      return;
    }
    st.multi.clear();
    st.multiAnchor = null;
    syncMulti();
  }

  function toggleMultiRoot(root) {
    if (!root) return;
    if (st.multi.has(root)) st.multi.delete(root);
    else st.multi.add(root);
    st.multiAnchor = root;
    syncMulti();
  }

  // The roots from the anchor to the root, either way, in lane order; null
  // when the root is not a selectable lane.
  function multiRange(roots, anchor, root) {
    const to = roots.indexOf(root);
    if (to < 0) return null;
    const from = roots.indexOf(anchor);
    const a = from < 0 ? to : from;
    return roots.slice(Math.min(a, to), Math.max(a, to) + 1);
  }

  function ringRoot(roots) {
    const ring = typeof KF !== 'undefined' ? KF : null;
    if (!ring || ring.kind !== 'row' || !st.ds || !st.ds.PBY) return null;
    const p = st.ds.PBY[ring.name];
    return p && roots.includes(p.root) ? p.root : null;
  }

  function rangeMultiRoot(root, additive) {
    const roots = visibleProjectLanes().map((lane) => lane.p.root);
    if (!roots.includes(root)) {
      toggleMultiRoot(root);
      return;
    }
    const anchor = roots.includes(st.multiAnchor) ? st.multiAnchor : ringRoot(roots) || root;
    if (!additive) st.multi.clear();
    for (const r of multiRange(roots, anchor, root)) st.multi.add(r);
    st.multiAnchor = anchor;
    syncMulti();
  }

  function selectAllMulti() {
    const roots = visibleProjectLanes().map((lane) => lane.p.root);
    if (!roots.length) return;
    st.multi = new Set(roots);
    if (!roots.includes(st.multiAnchor)) st.multiAnchor = roots[0];
    syncMulti();
  }

  function triggerMultiAction() {
    const action = multiAction(multiProjects());
    if (!action) return;
    const hidden = later('VornaHidden');
    if (action.kind === 'hide' && hidden) hidden.applyHideProjects(action.roots);
    else if (action.kind === 'show' && hidden) hidden.showHiddenProjects(action.roots);
  }

  // --- the drag box ---

  let MARQ = null;

  // The selection a drag box leaves: the covered roots replace the base,
  // join it, or flip against it.
  function marqueePick(mode, base, covered) {
    if (mode === 'replace') return new Set(covered);
    const out = new Set(base);
    for (const root of covered) {
      if (mode === 'flip' && base.has(root)) out.delete(root);
      else out.add(root);
    }
    return out;
  }

  function marqueeContent(body) {
    return body.querySelector('.content') || body.firstElementChild || body;
  }

  // The pointer in the content's own coordinates, clamped to it.
  function marqueePoint(M, e) {
    const rect = M.body.getBoundingClientRect();
    const scale = rect.width && M.body.offsetWidth ? rect.width / M.body.offsetWidth : 1;
    const x = (e.clientX - rect.left) / scale + M.body.scrollLeft;
    const y = (e.clientY - rect.top) / scale + M.body.scrollTop;
    return { x: Math.max(0, Math.min(M.content.scrollWidth, x)), y: Math.max(0, Math.min(M.content.scrollHeight, y)) };
  }

  function marqueeDown(e) {
    const body = typeof VornaPopdownGeometry === 'object' ? VornaPopdownGeometry.rowsBody() : null;
    if (!body || MARQ) return;
    const content = marqueeContent(body);
    const mode = e.metaKey || e.ctrlKey ? 'flip' : e.shiftKey ? 'add' : 'replace';
    const M = { id: e.pointerId, body, content, mode, base: new Set(st.multi), box: null, started: false,
      sx: e.clientX, sy: e.clientY, last: e, frame: 0 };
    M.from = marqueePoint(M, e);
    MARQ = M;
    window.addEventListener('pointermove', marqueeMove, true);
    window.addEventListener('pointerup', marqueeUp, true);
    window.addEventListener('pointercancel', marqueeUp, true);
  }

  function marqueeMove(e) {
    const M = MARQ;
    if (!M || (e.pointerId !== undefined && M.id !== undefined && e.pointerId !== M.id)) return;
    M.last = e;
    if (!M.started) {
      if (Math.hypot(e.clientX - M.sx, e.clientY - M.sy) < MARQUEE_MIN) return;
      M.started = true;
      M.box = el('div', 'marquee');
      M.box.setAttribute('aria-hidden', 'true');
      M.content.appendChild(M.box);
      M.body.classList.add('marqueedrag');
      document.body.classList.add('marqueedrag');
    }
    e.preventDefault();
    marqueeUpdate(M);
    marqueeEdge(M);
  }

  function marqueeUpdate(M) {
    const to = marqueePoint(M, M.last);
    const x0 = Math.min(M.from.x, to.x);
    const y0 = Math.min(M.from.y, to.y);
    const x1 = Math.max(M.from.x, to.x, x0 + 1);
    const y1 = Math.max(M.from.y, to.y, y0 + 1);
    Object.assign(M.box.style, { left: x0 + 'px', top: y0 + 'px', width: x1 - x0 + 'px', height: y1 - y0 + 'px' });
    const covered = visibleProjectLanes().filter((lane) => lane.y < y1 && lane.y + (lane.rh || VornaBase.ROW) > y0).map((lane) => lane.p.root);
    st.multi = marqueePick(M.mode, M.base, covered);
    if (covered.length) st.multiAnchor = covered[covered.length - 1];
    syncMulti();
  }

  // Near the body's top or bottom the rows scroll a little every frame, faster
  // the deeper the pointer is in the band.
  function marqueeEdge(M) {
    if (M.frame) return;
    const tick = () => {
      M.frame = 0;
      if (MARQ !== M || !M.started) return;
      const rect = M.body.getBoundingClientRect();
      const y = M.last.clientY;
      let step = 0;
      if (y < rect.top + MARQUEE_EDGE && M.body.scrollTop > 0) step = -Math.max(4, Math.round(0.65 * (rect.top + MARQUEE_EDGE - y)));
      else if (y > rect.bottom - MARQUEE_EDGE && M.body.scrollTop + M.body.clientHeight < M.body.scrollHeight) {
        step = Math.max(4, Math.round(0.65 * (y - (rect.bottom - MARQUEE_EDGE))));
      }
      if (!step) return;
      M.body.scrollTop += step;
      marqueeUpdate(M);
      M.frame = requestAnimationFrame(tick);
    };
    M.frame = requestAnimationFrame(tick);
  }

  function marqueeUp() {
    const M = MARQ;
    if (!M) return;
    MARQ = null;
    window.removeEventListener('pointermove', marqueeMove, true);
    window.removeEventListener('pointerup', marqueeUp, true);
    window.removeEventListener('pointercancel', marqueeUp, true);
    if (M.frame) cancelAnimationFrame(M.frame);
    if (M.box) M.box.remove();
    M.body.classList.remove('marqueedrag');
    document.body.classList.remove('marqueedrag');
    if (M.started && typeof VornaNative === 'object') VornaNative.markDragged();
  }

  // --- the toast ---

  const TOAST_MS = 2200;
  const TOAST_ACT_MS = 10000;
  const ACTION_TOAST_MS = 4200;
  let toastEl = null;
  let toastTimer = null;

  // How long a toast stays: as asked, else longer when it offers an action.
  function toastMs(ms, actionable) {
    return typeof ms === 'number' && ms > 0 ? ms : actionable ? TOAST_ACT_MS : TOAST_MS;
  }

  // The toast takes the markup given; a new one replaces the old one and
  // restarts the timer. opts: undo (adds an Undo), act, update (the update look).
  function toast(html, ms, opts) {
    const o = opts || {};
    const host = st.win;
    if (!host) return null;
    if (!toastEl) {
      toastEl = el('div', 'toast');
      toastEl.setAttribute('role', 'status');
      toastEl.setAttribute('aria-live', 'polite');
      host.appendChild(toastEl);
    }
    let content = String(html == null ? '' : html);
    if (o.undo && !/class="undo"/.test(content)) content += ' · <button type="button" class="undo">Undo</button>';
    toastEl.innerHTML = content;
    toastEl.classList.toggle('update-toast', !!o.update);
    const actionable = !!o.act || !!toastEl.querySelector('.undo');
    toastEl.classList.toggle('act', actionable || !!toastEl.querySelector('button'));
    toastEl.classList.add('on');
    positionToast();
    clearTimeout(toastTimer);
    toastTimer = setTimeout(hideToast, toastMs(ms, actionable));
    return toastEl;
  }

  function hideToast() {
    clearTimeout(toastTimer);
    toastTimer = null;
    if (toastEl) toastEl.classList.remove('on', 'show');
  }

  function positionToast() {
    if (!toastEl || !toastEl.classList.contains('on')) return;
    const stageW = st.stage ? st.stage.offsetWidth || parseFloat(st.stage.style.width) || VornaBase.POPW : VornaBase.POPW;
    let bottom = (typeof VornaBase.foot() !== 'undefined' ? VornaBase.foot() : 30) + 8;
    const pop = st.historyOpen && st.stage ? st.stage.querySelector('.history-pop') : null;
    if (pop && pop.offsetHeight) bottom = Math.max(bottom, 34 + pop.offsetHeight + 6);
    const bar = later('VornaStart') ? later('VornaStart').selectBar : null;
    if (bar && !bar.hidden) bottom = Math.max(bottom, (parseFloat(bar.style.bottom) || 0) + bar.offsetHeight + 6);
    toastEl.style.left = '12px';
    toastEl.style.bottom = bottom + 'px';
    toastEl.style.maxWidth = Math.max(40, stageW - 24) + 'px';
  }

  // The session actions' toast: a small round mark, then the words.
  const TOAST_MARK = '<svg class="tmk" width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><circle cx="5" cy="5" r="3"/></svg>';

  function actionToast(html, ms) {
    return toast(TOAST_MARK + '<span>' + html + '</span>', ms);
  }

  // --- the session actions ---

  // The commands behind the session actions: true once the application is
  // known to have one, false when it has not; asked once.
  const SESSION_COMMANDS = { open_session: null, continue_session: null, continue_other: null };
  let sessionProbe = null;

  function notFound(error) {
    return /^Command \S+ not found$/.test(later('VornaStart').errorText(error));
  }

  function probeSessionCommands() {
    if (sessionProbe) return sessionProbe;
    if (!VornaBase.HAS_BRIDGE) {
      for (const name of Object.keys(SESSION_COMMANDS)) SESSION_COMMANDS[name] = false;
      sessionProbe = Promise.resolve(SESSION_COMMANDS);
      return sessionProbe;
    }
    // With no arguments a command that exists refuses its arguments and does
    // nothing; one that does not exist answers "Command … not found".
    sessionProbe = Promise.all(Object.keys(SESSION_COMMANDS).map((name) => invoke(name, {}).then(
      () => { SESSION_COMMANDS[name] = true; },
      (error) => { SESSION_COMMANDS[name] = !notFound(error); },
    ))).then(() => {
      if (Object.values(SESSION_COMMANDS).some(Boolean) && !st.closed && st.geo) place();
      return SESSION_COMMANDS;
    });
    return sessionProbe;
  }

  // The commands asked about again (another application may answer now).
  function askSessionCommandsAgain() {
    sessionProbe = null;
    return probeSessionCommands();
  }

  // Whether the action of this command may be offered.
  function sessionActionShown(name) {
    if (sessionProbe === null) probeSessionCommands();
    return SESSION_COMMANDS[name] === true;
  }

  function sessionOf(key) {
    return key && st.ds && st.ds.SBY ? st.ds.SBY[key] || null : null;
  }

  function standinOf(s) {
    return st.standin && VornaHooks.has('standinCtx') ? VornaHooks.call('standinCtx', s) : null;
  }

  function productOf(s) {
    const names = { claude: 'Claude Code', codex: 'Codex', antigravity: 'Antigravity', opencode: 'OpenCode' };
    const tool = s && s.tool;
    return (tool && names[tool]) || tool || 'Claude Code';
  }

  // A refusal of the command: its text, or the absence of the command, which
  // from then on hides its action.
  function actionFailed(name, error) {
    if (notFound(error)) {
      SESSION_COMMANDS[name] = false;
      if (!st.closed && st.geo) place();
      return null;
    }
    actionToast(esc(later('VornaStart').errorText(error)), ACTION_TOAST_MS);
    return null;
  }

  function openIn(key) {
    const s = sessionOf(key);
    if (!s || !sessionActionShown('open_session')) return Promise.resolve(null);
    st.opened = key;
    const title = '<b>' + esc(s.title || VornaModel.UNTITLED) + '</b>';
    actionToast('Opening ' + title + ' in ' + esc(productOf(s)));
    return invoke('open_session', { key, standin: standinOf(s) }).then((answer) => {
      if (answer === 'Terminal') actionToast('Resuming ' + title + ' in a terminal');
      return answer;
    }, (error) => {
      const text = later('VornaStart').errorText(error);
      if (!text.startsWith('other-account:')) return actionFailed('open_session', error);
      const acct = typeof VornaLines === 'object' ? VornaLines.acctOf(s) : null;
      const label = (acct && acct.label) || text.slice('other-account:'.length).trim();
      const words = typeof VornaLines === 'object' ? VornaLines.otherAcctText(label)
        : 'In your other Claude account · switch accounts in Claude to open it';
      actionToast(esc(words), ACTION_TOAST_MS);
      return null;
    });
  }

  function continueIn(key) {
    const s = sessionOf(key);
    if (!s || !sessionActionShown('continue_session')) return Promise.resolve(null);
    const project = s.proj || s.project || s.projectName || (s.root ? String(s.root).split('/').pop() : '');
    actionToast('New session in ' + esc(project) + ': check the prompt in Claude, then send it', ACTION_TOAST_MS);
    return invoke('continue_session', { key, standin: standinOf(s) }).catch((error) => actionFailed('continue_session', error));
  }

  function continueOther(key, to) {
    const s = sessionOf(key);
    if (!s || !to || !sessionActionShown('continue_other')) return Promise.resolve(null);
    if (['claude', 'codex', 'antigravity'].includes(to)) {
      if (typeof VornaLines === 'object') VornaLines.rememberHandoff(to);
      store.set('lastHandoff', to);
    }
    const noun = to === 'codex' ? 'thread' : 'session';
    actionToast('New ' + noun + ' in ' + esc(productOf({ tool: to })) + ': check the prompt there, then send it', ACTION_TOAST_MS);
    return invoke('continue_other', { key, to, standin: standinOf(s) }).catch((error) => actionFailed('continue_other', error));
  }

  // Alt held over the window swaps the rows' main action for "Continue in …".
  function setOpt(on) {
    const value = !!on;
    if (!!st.optk === value) return;
    st.optk = value;
    if (value && typeof VornaLines === 'object' && VornaLines.HANDOFF === null) VornaLines.ensureHandoff();
    if (typeof builtFor !== 'undefined') builtFor = null;
    if (st.closed || !st.geo || typeof place !== 'function') return;
    const lit = st.win ? st.win.querySelector('.ln.hov[data-k], .ln:hover[data-k]') : null;
    const key = lit ? lit.dataset.k : null;
    place();
    if (key && st.stage) {
      for (const line of st.stage.querySelectorAll('.ln[data-k]')) if (line.dataset.k === key) line.classList.add('hov');
    }
  }

  // --- published, once the page state exists (the wiring calls this) ---

  function multiWire() {
    Object.assign(st, { clearMulti: clearMultiSelect, toggleMultiRoot, rangeMultiRoot, selectAllMulti, syncMulti, openIn });
    const start = later('VornaStart');
    if (start && start.selectBar) start.selectBar.addEventListener('click', selectBarClick);
    if (VornaBase.HAS_BRIDGE) probeSessionCommands();
  }

  return Object.freeze({
    projectsByRoot, visibleProjectLanes, multiProjects, pruneMulti, multiAction, syncMulti, renderSelectBar, clearMultiSelect,
    toggleMultiRoot, rangeMultiRoot, selectAllMulti, triggerMultiAction, marqueePick, marqueeDown, toastMs, toast, hideToast,
    positionToast, SESSION_COMMANDS, probeSessionCommands, askSessionCommandsAgain, sessionActionShown, productOf, openIn,
    continueIn, continueOther, setOpt, multiWire,
  });
})();

// The modules loaded before it ask it through the hook table.
VornaHooks.register('VornaMulti', VornaMulti);

// Page globals other modules call by name (window functions, there from the
// script's start).
function toast(html, ms, opts) {
  return VornaMulti.toast(html, ms, opts);
}

function openIn(key) {
  return VornaMulti.openIn(key);
}

function selectAllMulti() {
  return VornaMulti.selectAllMulti();
}

function triggerMultiAction() {
  return VornaMulti.triggerMultiAction();
}

function syncMulti() {
  return VornaMulti.syncMulti();
}

function multiProjects() {
  return VornaMulti.multiProjects();
}

function pruneMulti() {
  return VornaMulti.pruneMulti();
}

function clearMultiSelect() {
  return VornaMulti.clearMultiSelect();
}

function toggleMultiRoot(root) {
  return VornaMulti.toggleMultiRoot(root);
}

function rangeMultiRoot(root, additive) {
  return VornaMulti.rangeMultiRoot(root, additive);
}

function continueIn(key) {
  return VornaMulti.continueIn(key);
}

function continueOther(key, to) {
  return VornaMulti.continueOther(key, to);
}

function setOpt(on) {
  return VornaMulti.setOpt(on);
}
