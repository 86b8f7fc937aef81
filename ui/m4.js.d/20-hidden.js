// --- the hide actions (the commands belong to the hide UI's work) ---
//
// uses: VornaHooks, VornaCatalog, VornaMulti, VornaPage, VornaSettings

const VornaHidden = (function () {
  const { m4st, popOpen, q, m4Doc, m4Toast, m4Call, M4 } = VornaPage;
  // The modules loaded after this one, reached through the hook table.
  const later = (name) => VornaHooks.get(name);

  // The lists and the lanes show the hidden lists anew.
  function m4Redraw() {
    if (typeof refresh === 'function') refresh(true);
  }

  function adoptHidden(state) {
    if (!state || typeof state !== 'object') return false;
    const revision = typeof state.revision === 'number' ? state.revision : 0;
    if (revision < (HIDDEN.revision || 0)) return false;
    HIDDEN = { revision, sessions: state.sessions || {}, projects: state.projects || {} };
    return true;
  }

  // The engine announces the lists a command of the page has just changed
  // before that command answers, and the answer rebuilds at once: the
  // announcement's rebuild waits for the tasks in hand and is let go when a
  // rebuild came first.
  // While an unhide of the page's is on its way, the rebuild waits for its
  // answer.
  let hiddenRebuild = null;
  let unhideCalls = 0;

  function rebuildForHidden() {
    if (hiddenRebuild !== null) return;
    hiddenRebuild = { from: m4st().ds, timer: null };
    if (!unhideCalls) hiddenRebuild.timer = setTimeout(hiddenRebuilt, 0);
  }

  // The announced lists take effect: the browsed history is read again with
  // them, and the views are rebuilt and drawn.
  function hiddenRebuilt() {
    const due = hiddenRebuild;
    hiddenRebuild = null;
    if (!due || m4st().ds !== due.from) return;
    if (typeof VornaCatalog === 'object' && VornaCatalog) VornaCatalog.resetVisibilityPages();
    m4Redraw();
  }

  // While the page writes the lists itself, the highest revision announced
  // meanwhile waits for the write's answer, and applies after it when newer.
  let heldHidden = null;

  function holdHidden(state) {
    if (!state || typeof state !== 'object' || typeof state.revision !== 'number') return;
    if (!heldHidden || state.revision > heldHidden.revision) heldHidden = state;
  }

  // The engine's announcement of its lists: a newer revision is adopted,
  // then rebuilt and drawn once the tasks in hand are done.
  function onHiddenState(state) {
    if (M4.hideBusy) return holdHidden(state);
    if (!state || typeof state.revision !== 'number' || state.revision <= (HIDDEN.revision || 0)) return;
    if (!adoptHidden(state)) return;
    rebuildForHidden();
    VornaSettings.renderSettings();
  }

  function applyHeldHidden() {
    const held = heldHidden;
    heldHidden = null;
    if (!held || held.revision <= (HIDDEN.revision || 0) || !adoptHidden(held)) return;
    rebuildForHidden();
    VornaSettings.renderSettings();
  }

  function unhideCall(args) {
    unhideCalls += 1;
    return m4Call('unhide', args).then((answer) => {
      unhideCalls -= 1;
      if (!unhideCalls && hiddenRebuild && hiddenRebuild.timer === null) hiddenRebuild.timer = setTimeout(hiddenRebuilt, 0);
      return answer;
    });
  }

  function hideDialogOpen() {
    const dialog = q('.hide-confirm');
    return !!(dialog && !dialog.hidden && dialog.open !== false);
  }

  // Closes a hide dialog that is open, as a close of the window must: a
  // dialog element through its own close, any other box by hiding it.
  function closeHideDialog() {
    const dialog = q('.hide-confirm');
    if (!dialog) return;
    if (typeof dialog.close === 'function' && dialog.open) dialog.close();
    dialog.hidden = true;
  }

  function projectRecord(root) {
    const doc = m4Doc();
    const list = (doc && (doc.PROJ || doc.projects)) || [];
    return list.find((p) => p && p.root === root) || null;
  }

  function clearMulti() {
    if (typeof VornaMulti === 'object' && VornaMulti) VornaMulti.clearMultiSelect();
    else if (m4st().multi && typeof m4st().multi.clear === 'function') m4st().multi.clear();
  }

  function applyHideProjects(roots) {
    if (M4.hideBusy || !popOpen() || hideDialogOpen()) return Promise.resolve(false);
    const picks = [];
    for (const root of roots || []) {
      const p = projectRecord(root);
      if (!p || (HIDDEN.projects && HIDDEN.projects[root])) continue;
      picks.push({ root, name: p.name || root, last: p.last || p.last_ms || 0 });
    }
    if (!picks.length) return Promise.resolve(false);
    return writeHide('hide_projects', { projects: picks }, 'project', picks.map((p) => p.root),
      picks.length === 1 ? 'Project hidden from Vorna' : picks.length + ' projects hidden from Vorna', clearMulti);
  }

  // One hide written: on its answer the hide is kept for Undo with the stamp
  // its marks were given, the page takes the lists and redraws, and the toast
  // offers Undo; a refusal toasts its words.
  function writeHide(command, args, kind, ids, words, taken) {
    VornaPage.setHideBusy(true);
    return m4Call(command, args).then((answer) => {
      VornaPage.setHideBusy(false);
      if (!answer.ok) {
        m4Toast(answer.error, 4200);
        applyHeldHidden();
        return false;
      }
      const state = answer.value || {};
      const mark = later('VornaSessionMenu').ownOf(kind === 'project' ? state.projects : state.sessions, ids[0]);
      VornaPage.rememberHide({ kind, ids, at: mark && typeof mark.at === 'number' ? mark.at : null });
      if (taken) taken();
      if (adoptHidden(state)) m4Redraw();
      m4Toast(words, 4200, { undo: true });
      VornaSettings.renderSettings();
      applyHeldHidden();
      return true;
    });
  }

  function hideProject(root) {
    return applyHideProjects([root]);
  }

  function showHiddenProjects(roots) {
    const hidden = (roots || []).filter((root) => HIDDEN.projects && HIDDEN.projects[root]);
    clearMulti();
    if (!hidden.length) return Promise.resolve(false);
    return unhideCall({ kind: 'project', id: hidden[0], ids: hidden }).then((answer) => {
      if (!answer.ok) {
        m4Toast(answer.error, 4200);
        return false;
      }
      if (adoptHidden(answer.value)) m4Redraw();
      m4Toast(hidden.length === 1 ? 'Project back in Active' : hidden.length + ' projects back in Active', 4200);
      VornaSettings.renderSettings();
      return true;
    });
  }

  function showHiddenProject(root) {
    return showHiddenProjects([root]);
  }

  // The keys the hidden list keeps a session's marks under: its key, or its
  // key with the account (a Claude session of a named account).
  function hiddenMarkKeys(key) {
    const marks = (HIDDEN && HIDDEN.sessions) || {};
    return Object.keys(marks).filter((stored) => stored === key || (marks[stored] && marks[stored].key === key));
  }

  function showHiddenSession(key) {
    const ids = hiddenMarkKeys(key);
    const args = !ids.length || (ids.length === 1 && ids[0] === key) ? { kind: 'session', id: key } : { kind: 'session', id: ids[0], ids };
    return unhideCall(args).then((answer) => {
      if (!answer.ok) {
        m4Toast(answer.error, 4200);
        return false;
      }
      if (adoptHidden(answer.value)) m4Redraw();
      VornaSettings.renderSettings();
      return true;
    });
  }

  function undoLabel(hides) {
    const last = hides && hides[hides.length - 1];
    if (!last) return null;
    if (last.kind === 'session') return 'Undo Hide session';
    return last.ids.length > 1 ? 'Undo Hide ' + last.ids.length + ' projects' : 'Undo Hide project';
  }

  function undoLast() {
    const last = VornaPage.takeLastHide();
    if (!last) return Promise.resolve(false);
    const expectedAt = typeof last.at === 'number' ? last.at : null;
    return unhideCall({ kind: last.kind, id: last.ids[0], ids: last.ids, expectedAt }).then((answer) => {
      if (!answer.ok) {
        m4Toast(answer.error, 4200);
        return false;
      }
      if (adoptHidden(answer.value)) m4Redraw();
      const marks = (answer.value && (last.kind === 'project' ? answer.value.projects : answer.value.sessions)) || {};
      const kept = last.ids.some((id) => Object.prototype.hasOwnProperty.call(marks, id));
      m4Toast(kept ? 'The most recent visibility choice was kept' : 'Back in Active', 4200);
      VornaSettings.renderSettings();
      return !kept;
    });
  }

  function projectAction(what) {
    const s = m4st();
    if (what === 'link') {
      const key = s.sel && (s.sel.key || s.sel);
      return m4Call('copy_link', { key, standin: s.standin ? s.standinAt || null : null }).then((answer) =>
        m4Toast(answer.ok ? 'Session link copied' : answer.error, 4200));
    }
    const project = s.proj || null;
    const root = project && project.sessions && project.sessions[0] ? project.sessions[0].root : project && project.root;
    const action = what === 'reveal' ? 'reveal' : 'copy';
    return m4Call('project_path', { root, action }).then((answer) =>
      m4Toast(answer.ok ? (action === 'reveal' ? 'Shown in the file manager' : 'Path copied') : answer.error, 4200));
  }

  return Object.freeze({
    adoptHidden, onHiddenState, hideDialogOpen, closeHideDialog, projectRecord, clearMulti, applyHideProjects, writeHide, hideProject, showHiddenProjects, showHiddenProject, showHiddenSession, undoLabel, undoLast, projectAction,
  });
})();

// The modules loaded before it reach it through the hook table.
VornaHooks.register('VornaHidden', VornaHidden);

// Page globals other modules call by name (window functions, there from the
// script's start).
function hideDialogOpen() {
  return VornaHidden.hideDialogOpen();
}

function clearMulti() {
  return VornaHidden.clearMulti();
}

function applyHideProjects(roots) {
  return VornaHidden.applyHideProjects(roots);
}

function hideProject(root) {
  return VornaHidden.hideProject(root);
}

function showHiddenProjects(roots) {
  return VornaHidden.showHiddenProjects(roots);
}

function showHiddenProject(root) {
  return VornaHidden.showHiddenProject(root);
}

function showHiddenSession(key) {
  return VornaHidden.showHiddenSession(key);
}

function undoLast() {
  return VornaHidden.undoLast();
}

function projectAction(what) {
  return VornaHidden.projectAction(what);
}
