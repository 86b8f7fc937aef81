// The operations behind the lanes' rows: opening and closing a project's
// row, a cluster of marks, stepping through the sessions that ask or were
// left, entering a project or a session in the detail and leaving it, the
// next screenful, and the activity probe. Each changes the page state and
// places the window again, which draws.
//
// uses: VornaHooks, VornaBase, VornaLines, VornaLanes, VornaNavigation, VornaPopdownGeometry, VornaWindow, VornaPeek

const VornaRows = (function () {
  // The modules loaded after this one, reached through the hook table.
  const later = (name) => VornaHooks.get(name);

  // Which groups are folded, remembered by the settings module (loaded later).
  function rememberFolds() {
    const settings = later('VornaSettings');
    if (settings) settings.rememberGroups();
  }

  const STEP_LINE = LP; // one line of an opened row's list

  function placeAgain() {
    if (!st.closed && st.geo && typeof place === 'function') place();
  }

  function lastLayout() {
    const r = st.last();
    return (r && r.Y) || null;
  }

  function projectNamed(name) {
    return name && st.ds && st.ds.PBY ? st.ds.PBY[name] || null : null;
  }

  function listViewOn() {
    const strata = later('VornaStrata');
    if (!strata) return false;
    return typeof strata.on === 'function' ? !!strata.on() : !!strata.on;
  }

  function detailOpen() {
    return !!(st.proj && st.mode);
  }

  function focusTo(node) {
    if (node && typeof node.focus === 'function') node.focus({ preventScroll: true });
  }

  function q1(selector) {
    return st.win ? st.win.querySelector(selector) : null;
  }

  function cssValue(value) {
    return typeof CSS !== 'undefined' && CSS.escape ? CSS.escape(String(value)) : String(value).replace(/["\\]/g, '\\$&');
  }

  // --- rows ---

  function toggleRow(name) {
    const p = projectNamed(name);
    if (st.stepRow === name) st.stepRow = null;
    if (st.cluster && st.cluster.project === name) st.cluster = null;
    if (st.os.has(name)) {
      st.os.delete(name);
      if (p && st.rowProject === p.root) st.rowProject = null;
    } else {
      st.os.add(name);
      if (p) st.rowProject = p.root;
    }
    placeAgain();
  }

  function setAll(on) {
    st.stepRow = null;
    st.cluster = null;
    if (on) {
      const Y = lastLayout();
      for (const lane of (Y && Y.lanes) || []) if (!lane.folded && lane.p && lane.p.name) st.os.add(lane.p.name);
    } else {
      st.os.clear();
      st.rowProject = null;
    }
    placeAgain();
  }

  // The lanes of the latest layout as the keyboard focus ring walks them: a
  // folded group, or a project row followed by its lines while it is open.
  function navLanes() {
    const Y = lastLayout();
    return ((Y && Y.lanes) || []).filter((lane) => lane && lane.p).map((lane) => ({
      name: lane.p.name,
      group: lane.folded ? lane.folded.id : null,
      folded: !!lane.folded,
      open: !!lane.isOpen,
      lines: lane.isOpen ? (lane.lines || []).map((s) => s && s.key).filter(Boolean) : [],
    }));
  }

  // --- the detail ---

  // The reader's detail state: the turns opened by hand, the blocks shown
  // whole and the option drafted. Made afresh on each pick and each leave;
  // the reader's drawer changes it only through these.
  function resetDetailState() {
    st.dst = {};
  }

  function detailState() {
    if (!st.dst) st.dst = {};
    return st.dst;
  }

  function detailSet(name) {
    const dst = detailState();
    if (!(dst[name] instanceof Set)) dst[name] = new Set();
    return dst[name];
  }

  function openTurn(tk) {
    detailSet('open').add(tk);
  }

  function closeTurn(tk) {
    detailSet('open').delete(tk);
  }

  function closeTurns() {
    detailState().open = new Set();
  }

  function showWhole(id) {
    detailSet('whole').add(id);
  }

  function draftOption(opt) {
    detailState().draft = opt;
  }

  function readerSelect(key) {
    resetDetailState();
    VornaHooks.call('selectConv', key);
    if (!key) invoke('detail_focus', { key: null }).catch(() => {});
  }

  function enter(name, key, animate = true) {
    const p = projectNamed(name);
    if (!p) return;
    const strata = later('VornaStrata');
    const rows = listViewOn() ? strata.rows : null;
    if (rows && !key) {
      if (typeof rows.pivot === 'function' && !(typeof rows.state === 'function' && rows.state().held === name)) rows.pivot(name);
      return;
    }
    if (st.drawerClosing) {
      if (st.proj === name && st.sel === key && VornaHooks.has('reopenDrawer')) {
        VornaHooks.call('reopenDrawer');
        focusTo(st.det && st.det.querySelector('.x'));
        return;
      }
      VornaHooks.call('reopenDrawer');
    }
    if (rows && key && typeof strata.has === 'function' && !strata.has(key)) {
      st.sfSel = key;
      if (typeof rows.pivot === 'function') rows.pivot(name);
    }
    st.rowProject = p.root;
    const wasOpen = detailOpen();
    if (!wasOpen && VornaHooks.has('prepareDrawer')) VornaHooks.call('prepareDrawer', animate);
    st.proj = name;
    st.sel = key || null;
    readerSelect(st.sel);
    if (key && wide() && !laneLists(key)) {
      if (p.group && st.gs) st.gs[p.group] = true;
      st.os.add(name);
    }
    placeAgain();
    bringRowIntoView(p.root, 10, 30, 60);
  }

  // Whether an opened lane already lists the session.
  function laneLists(key) {
    const Y = lastLayout();
    return !!((Y && Y.lanes) || []).find((lane) => lane.isOpen && (lane.lines || []).some((s) => s && s.key === key));
  }

  function laneOf(root) {
    const Y = lastLayout();
    return ((Y && Y.lanes) || []).find((lane) => lane.p && lane.p.root === root && !lane.folded) || null;
  }

  function bringRowIntoView(root, top, bottom, above) {
    const body = typeof VornaPopdownGeometry === 'object' ? VornaPopdownGeometry.rowsBody() : null;
    const lane = laneOf(root);
    if (!body || !lane) return;
    const wire = Number.isFinite(lane.yb) ? lane.yb : lane.y;
    if (wire - body.scrollTop < top || body.scrollTop + body.clientHeight - wire < bottom) {
      body.scrollTop = Math.max(0, wire - above);
      if (typeof body.onscroll === 'function') body.onscroll();
    }
  }

  function pick(key) {
    const s = key && st.ds && st.ds.SBY ? st.ds.SBY[key] : null;
    if (listViewOn() && s && s.proj !== st.proj) {
      enter(s.proj, key, true);
      return;
    }
    if (st.drawerClosing && VornaHooks.has('reopenDrawer')) VornaHooks.call('reopenDrawer');
    st.sel = key || null;
    readerSelect(st.sel);
    placeAgain();
  }

  // The next or previous session of the entered project, or null at an end.
  function stepTarget(lines, key, d) {
    const i = lines.findIndex((s) => s && s.key === key);
    if (i < 0) return null;
    return lines[i + d] || null;
  }

  function step(d) {
    if (!st.proj || !st.sel) return null;
    const strata = later('VornaStrata');
    if (listViewOn() && typeof strata.step === 'function') {
      const key = strata.step(st.sel, d);
      const s = key && st.ds && st.ds.SBY ? st.ds.SBY[key] : null;
      if (!s) return null;
      enter(s.proj, key, false);
      return { project: s.proj, key };
    }
    const p = projectNamed(st.proj);
    const next = p ? stepTarget(p.lines || [], st.sel, d) : null;
    if (!next) return null;
    if (st.cluster && !(st.cluster.keys || []).includes(next.key)) {
      if (st.cluster.group && st.gs) st.gs[st.cluster.group] = true;
      st.cluster = null;
      st.os.add(st.proj);
    }
    pick(next.key);
    scrollLineIntoView(next.key);
    return next;
  }

  function scrollLineIntoView(key) {
    const title = lineTarget(key);
    const line = title && title.closest('.ln');
    const list = line && line.closest('.lines, .lane-sessions');
    if (!list) return;
    const top = line.offsetTop;
    if (top < list.scrollTop) list.scrollTop = Math.max(0, top - STEP_LINE);
    else if (top + STEP_LINE > list.scrollTop + list.clientHeight) list.scrollTop = top + STEP_LINE - list.clientHeight;
  }

  function leave() {
    const inside = !!(st.det && typeof document !== 'undefined' && st.det.contains(document.activeElement))
      || !!st.drawerReveal || !!st.closingFocus;
    const name = st.proj;
    const key = st.sel;
    const p = projectNamed(name);
    if (p && st.rowProject === p.root && !st.os.has(name) && !(st.cluster && st.cluster.project === name)) {
      const byFilter = laneOf(p.root);
      if (!(byFilter && byFilter.isOpen)) st.rowProject = null;
    }
    VornaHooks.call('releaseConv');
    st.proj = null;
    st.sel = null;
    resetDetailState();
    invoke('detail_focus', { key: null }).catch(() => {});
    placeAgain();
    if (inside) focusTo((key && lineTarget(key)) || (name && q1('.row-hit[data-p="' + cssValue(name) + '"]')));
  }

  function pickLine(key) {
    const s = key && st.ds && st.ds.SBY ? st.ds.SBY[key] : null;
    if (!s) return;
    if (st.sel === key && detailOpen() && !st.drawerClosing) {
      if (VornaHooks.has('dismissDrawer')) VornaHooks.call('dismissDrawer');
      else leave();
      return;
    }
    enter(s.proj, key, true);
    if (!st.drawerReveal) focusTo(st.det && st.det.querySelector('.x'));
  }

  function lineTarget(key) {
    if (!key || !st.stage) return null;
    const line = st.stage.querySelector('.ln[data-k="' + cssValue(key) + '"]');
    return line ? line.querySelector('.line-title') : null;
  }

  // --- stepping through what asks and what was left ---

  function showLeft(s) {
    if (!s) return null;
    const p = projectNamed(s.proj);
    if (!p) return null;
    st.rowProject = p.root;
    st.cluster = null;
    if (p.group && st.gs) {
      st.gs[p.group] = true;
      rememberFolds();
    }
    const bar = later('VornaFilterBar');
    if (bar && st.filter) bar.clearFilter();
    if (st.stepRow && st.stepRow !== p.name) st.os.delete(st.stepRow);
    if (!st.os.has(p.name)) st.stepRow = p.name;
    st.os.add(p.name);
    if (detailOpen()) enter(p.name, s.key, false);
    else {
      st.sel = s.key;
      placeAgain();
    }
    const body = typeof VornaPopdownGeometry === 'object' ? VornaPopdownGeometry.rowsBody() : null;
    const lane = laneOf(p.root);
    if (body && lane) {
      const h = lane.h || lane.rh || VornaBase.ROW;
      if (lane.y < body.scrollTop + 4 || lane.y + h > body.scrollTop + body.clientHeight - 4) {
        body.scrollTop = Math.max(0, lane.y - 30);
        if (typeof body.onscroll === 'function') body.onscroll();
      }
    }
    scrollLineIntoView(s.key);
    return s;
  }

  // The next position in a list of n, wrapping; 0 on the first jump.
  function nextPos(pos, n) {
    return pos === null || pos === undefined ? 0 : (pos + 1) % n;
  }

  function jumpList(list, own, other) {
    st[other] = null;
    if (!list.length) {
      st[own] = null;
      return null;
    }
    st[own] = nextPos(st[own], list.length);
    return showLeft(list[st[own]]);
  }

  function jumpLeft() {
    return jumpList(typeof leftList === 'function' ? leftList(st.ds) : [], 'leftI', 'askI');
  }

  function jumpAsk() {
    return jumpList(typeof askList === 'function' ? askList(st.ds) : [], 'askI', 'leftI');
  }

  function setTool(t) {
    const strata = later('VornaStrata');
    const filter = strata ? strata.filter : null;
    if (!filter || typeof filter.set !== 'function') return null;
    const now = filter.state().apps;
    const keep = !t || (now.length === 1 && now[0] === t) ? null : t;
    filter.set('apps', keep ? [keep] : []);
    return keep;
  }

  // The foot's "N ↓" / "↑": a screenful down, keeping one row in view, or
  // back to the top.
  function pageMore() {
    const body = typeof VornaPopdownGeometry === 'object' ? VornaPopdownGeometry.rowsBody() : null;
    const Y = lastLayout();
    if (!body) return;
    const bottom = body.scrollTop + body.clientHeight;
    const below = ((Y && Y.lanes) || []).some((lane) => (lane.yb || lane.y) + 6 > bottom);
    if (below) {
      const by = Math.max(VornaBase.ROW, body.clientHeight - VornaBase.ROW);
      body.scrollTop = Math.min(body.scrollHeight - body.clientHeight, body.scrollTop + by);
    } else body.scrollTop = 0;
    if (typeof body.onscroll === 'function') body.onscroll();
    if (typeof VornaWindow === 'object') VornaWindow.notch();
  }

  function wide() {
    if (!st.geo || !VornaHooks.has('detailBox')) return false;
    const box = VornaHooks.call('detailBox', st.geo.w / ZOOM);
    return !!(box && box.ok);
  }

  // --- clusters ---

  function openCluster(mark) {
    if (!mark || !mark.dataset) return;
    const project = mark.dataset.p || '';
    const group = mark.dataset.g || '';
    const anchor = mark.dataset.anchor || '';
    const keys = String(mark.dataset.ks || anchor).split(',').filter(Boolean);
    const c = st.cluster;
    if (c && c.project === project && c.group === group && c.anchor === anchor && mark.getAttribute('aria-expanded') === 'true') {
      closeCluster();
      return;
    }
    st.probe = null;
    const p = projectNamed(project);
    st.rowProject = group ? null : p ? p.root : null;
    st.cluster = { project, group, anchor, keys };
    placeAgain();
    const list = st.stage && st.stage.querySelector('.lane-sessions[data-p="' + cssValue(project) + '"]');
    if (list) {
      list.scrollTop = 0;
      focusTo(list.querySelector('.line-title'));
      if (typeof list.scrollIntoView === 'function') list.scrollIntoView({ block: 'nearest' });
    }
  }

  function closeCluster(showAll = false) {
    const c = st.cluster;
    if (!c) return;
    st.cluster = null;
    const p = projectNamed(c.project);
    if (showAll) {
      if (c.group) {
        st.gs[c.group] = true;
        const members = ((st.ds && st.ds.groups) || []).find((g) => String(g.id) === c.group);
        for (const name of (members && members.members) || []) st.os.add(name);
        rememberFolds();
      } else st.os.add(c.project);
    } else if (p && st.rowProject === p.root && !st.os.has(c.project)) st.rowProject = null;
    placeAgain();
    const toggle = c.group ? q1('.gtog[data-gt="' + cssValue(c.group) + '"]') : null;
    const row = q1('.row-hit[data-p="' + cssValue(c.project) + '"]');
    if (showAll) focusTo(lineTarget(c.anchor) || toggle || row);
    else {
      const marks = st.stage ? Array.from(st.stage.querySelectorAll('.bh[data-ks]')) : [];
      const held = marks.find((m) => String(m.dataset.ks).split(',').includes(c.anchor))
        || marks.find((m) => String(m.dataset.ks).split(',').some((k) => c.keys.includes(k)));
      focusTo(held || toggle || row);
    }
  }

  // --- the activity probe ---

  function probeBin(A) {
    if (!A || typeof A.bin !== 'function' || !(A.n > 0)) return null;
    if (st.probe === Infinity) return A.bin(A.n - 1);
    const x = typeof A.x === 'function' ? A.x(st.probe) : null;
    const found = x !== null && typeof A.probe === 'function' ? A.probe(x) : null;
    return found || null;
  }

  function probeLength(ms) {
    const minutes = Math.round(ms / 60000);
    return minutes % 60 ? minutes + ' min' : minutes / 60 + ' h';
  }

  // "<start> – <end>": the end as a clock time only on the same day.
  function probeTimeText(start, end) {
    const exact = (t) => (typeof VornaLanes !== 'undefined' && VornaLanes && VornaLanes.exact ? VornaLanes.exact(t) : VornaLines.lineExact(t));
    const same = new Date(start).toDateString() === new Date(end).toDateString();
    const clock = new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit' }).format(end).replace(/\u202f/g, ' ');
    return exact(start) + ' – ' + (same ? clock : exact(end));
  }

  // Attributes (and, with the peek's setText, texts) change only when they
  // differ: a redraw that paints the same interval touches no node.
  function setAttr(node, name, value) {
    if (node.getAttribute(name) !== value) node.setAttribute(name, value);
  }

  function updateProbe(root, r, counters) {
    const on = st.probe !== null && st.probe !== undefined;
    const stageEl = root || st.stage;
    if (!stageEl) return;
    stageEl.classList.toggle('inspecting', on);
    const go = stageEl.querySelector('.activity-go');
    if (go) setAttr(go, 'aria-pressed', String(on));
    if (!on || !r) {
      stageEl.classList.toggle('probe-shown', false);
      for (const count of counters || stageEl.querySelectorAll('.lane-probe-count')) {
        if (!count.hidden) count.hidden = true;
      }
      return;
    }
    const A = r.activity;
    const bin = probeBin(A);
    const time = stageEl.querySelector('.lane-probe-time');
    const unit = stageEl.querySelector('.lane-probe-unit');
    if (bin && time) VornaPeek.setText(time, probeTimeText(bin.start, bin.end));
    if (unit && A) VornaPeek.setText(unit, 'Assistant messages and tool steps · ' + probeLength(A.step || 0) + ' bins'
      + (A.peak > 0 ? ' · Full height ' + A.peak : ''));
    // The cursor lines (the header's and the rows') follow the stage's
    // --probe-x, so a redraw of their markup leaves them where they are.
    const x = bin ? bin.x + 'px' : '';
    if (stageEl.style.getPropertyValue('--probe-x') !== x) stageEl.style.setProperty('--probe-x', x);
    stageEl.classList.toggle('probe-shown', !!bin);
    const lanes = (r.Y && r.Y.lanes) || [];
    for (const count of counters || stageEl.querySelectorAll('.lane-probe-count')) {
      const lane = lanes[Number(count.dataset.i)];
      const sample = lane && bin && A && typeof A.sample === 'function' ? A.sample(lane.p, bin) : null;
      const known = sample && sample.count !== null && sample.count !== undefined;
      const label = known ? sample.count + ' recorded events' + (sample.partial ? ', partial coverage' : '')
        : 'Activity unavailable in this interval';
      VornaPeek.setText(count, known ? String(sample.count) : '—');
      setAttr(count, 'title', label);
      setAttr(count, 'aria-label', label);
      if (count.hidden) count.hidden = false;
    }
  }

  function toggleProbe() {
    if (st.probe === null || st.probe === undefined) {
      st.probe = Infinity;
      st.cluster = null;
      if (typeof VornaNavigation === 'object') VornaNavigation.setHistoryOpen(false);
    } else st.probe = null;
    placeAgain();
    focusTo(q1('.activity-go'));
  }

  // The probe's interval index moved by delta, held to the first and last.
  function probeIndex(index, delta, n) {
    return Math.max(0, Math.min(n - 1, index + delta));
  }

  function moveProbe(delta) {
    const r = st.last();
    const A = r && r.activity;
    if (!A || !(A.n > 0) || typeof A.bin !== 'function') return;
    const now = probeBin(A) || A.bin(A.n - 1);
    const next = A.bin(probeIndex(now.i, delta, A.n));
    st.probe = (next.start + next.end) / 2;
    updateProbe(st.stage, r);
  }

  // The pointer over a row or the header inside the plot, with the probe on.
  function probePointer(e) {
    if (st.probe === null || st.probe === undefined || !e.target || !e.target.closest) return;
    if (e.target.closest('.ndiv') || !e.target.closest('.lane-row, .head')) return;
    const r = st.last();
    const A = r && r.activity;
    if (!A || typeof A.probe !== 'function' || !st.stage) return;
    const x = e.clientX - st.stage.getBoundingClientRect().left;
    if (r.G && (x < r.G.x0 || x > r.G.x1)) return;
    const bin = A.probe(x);
    if (!bin) return;
    const t = (bin.start + bin.end) / 2;
    if (t === st.probe) return;
    st.probe = t;
    updateProbe(st.stage, r);
  }

  // --- the rows' state: st.os, st.gs, st.cluster, st.rowProject,
  // st.stepRow, st.probe, st.proj, st.sel, st.leftI and st.askI are written
  // here only; the others change them through these ---

  function stopProbe() {
    st.probe = null;
  }

  // The probe at a moment (Infinity: the newest interval; null: off), for the
  // next draw.
  function setProbe(at) {
    st.probe = at;
  }

  // A project's row open for the next draw, nothing else changed.
  function openRow(name) {
    st.os.add(name);
  }

  // The session the list keeps open for the reader (null: none).
  function followInList(sel) {
    st.sfSel = sel;
  }

  // A folded group's row or toggle: open when it was shut, and the reverse.
  function toggleGroup(id, open) {
    st.cluster = null;
    st.gs[id] = !open;
  }

  // A project's row opened for its history.
  function showProjectRow(project) {
    st.cluster = null;
    if (st.os && typeof st.os.add === 'function' && project.name != null) st.os.add(project.name);
    st.rowProject = project.root;
    st.probe = null;
  }

  // The list view shows no project's detail without a session picked.
  function leaveProject() {
    st.proj = null;
  }

  // The selected session is gone (a build lost it, or the pop-down opens).
  function dropSelection() {
    st.sel = null;
  }

  // The pop-down closed: nothing picked, entered, stepped through or probed.
  function forgetSelection() {
    Object.assign(st, { cluster: null, rowProject: null, probe: null, proj: null, sel: null, leftI: null, askI: null, stepRow: null });
  }

  // The rows' operations on the page state, where the lanes' markup calls them.
  function wire() {
    Object.assign(st, { toggleRow, setAll, enter, pick, step, leave, pickLine, showLeft, jumpLeft, jumpAsk, setTool, pageMore, wide });
  }

  return Object.freeze({
    placeAgain, lastLayout, projectNamed, listViewOn, detailOpen, focusTo, q1, cssValue,
    toggleRow, setAll, navLanes, enter, pick, stepTarget, step, leave, pickLine, lineTarget, showLeft, jumpLeft, jumpAsk,
    setTool, pageMore, wide, openCluster, closeCluster,
    setAttr, updateProbe, toggleProbe, probeIndex, moveProbe, probePointer, wire,
    stopProbe, toggleGroup, showProjectRow, leaveProject, dropSelection, forgetSelection,
    resetDetailState, openTurn, closeTurn, closeTurns, showWhole, draftOption, setProbe, openRow, followInList,
  });
})();

// The modules loaded before it reach it through the hook table.
VornaHooks.register('VornaRows', VornaRows);

// Page globals the keyboard and the menus call by name (window functions,
// there from the script's start).
function toggleRow(name) {
  return VornaRows.toggleRow(name);
}

function setAll(on) {
  return VornaRows.setAll(on);
}

function step(d) {
  return VornaRows.step(d);
}

function leave() {
  return VornaRows.leave();
}

function pickLine(key) {
  return VornaRows.pickLine(key);
}

function jumpLeft() {
  return VornaRows.jumpLeft();
}

function jumpAsk() {
  return VornaRows.jumpAsk();
}
