// The lanes view: a header with the time axis, "Now" and the scale
// control; one row per project (or folded group) with its wire, its swell
// of recorded activity, its marks and its name; opened rows with their
// sessions; group bands; a calm box when there are no rows; and a foot
// with totals, warnings and tools. The same function draws at every size;
// the placement keeps its result as the last render.
//
// uses: VornaHooks, VornaBase, VornaModel, VornaCatalog, VornaLines, VornaMorph, VornaLanes, VornaMarks

const VornaLanesView = (function () {
  const PLOT_START = 46;
  const NW_MIN = 120;
  const NW_PAD = 34;
  const LANE_MIN = 90;
  const LIST_MAX = 6;
  const STRIP_H = 24;
  const FOOT_LANES = 30;
  const SWELL_AMP = 17;

  // The user's names column width, and one held while resizing or browsing.
  let NW_USER = (() => {
    const v = store.get('namesW', null);
    return VornaBase.sane(v, 60, 2400);
  })();
  let NW_FIX = null;

  const nameWidths = new Map();
  function nameWidth(name) {
    let w = nameWidths.get(name);
    if (w === undefined) {
      if (nameWidths.size > 16384) nameWidths.clear();
      w = typeof VornaLines === 'object' ? VornaLines.tw(name, 12, 620) : String(name).length * 7;
      nameWidths.set(name, w);
    }
    return w;
  }

  function textW(text, px, weight) {
    return typeof VornaLines === 'object' ? VornaLines.tw(text, px, weight) : String(text).length * px * 0.56;
  }

  function nwMax(w) {
    return Math.max(NW_MIN, Math.floor(w - PLOT_START - LANE_MIN));
  }

  function nwFor(w) {
    const chosen = NW_USER != null ? NW_USER : NW_FIX != null ? NW_FIX : Math.round(0.49 * w);
    return Math.round(Math.max(NW_MIN, Math.min(nwMax(w), chosen)));
  }

  function geom(w, view) {
    const v = view || VornaBase.VIEW;
    const NW = nwFor(w);
    const x0 = PLOT_START;
    const x1 = w - NW;
    const P = x1 - x0;
    const lin = VornaLanes.linear(P, v.S, v.O);
    const G = Object.assign(lin, { NW, nw: NW, x0, x1, P, S: v.S, O: v.O, w, xn: x1 + 14, bx: x0 - 11 });
    G.x = (a) => x1 - lin.X(a) + lin.pan;
    G.inv = (px) => lin.Xi(lin.pan + x1 - px);
    return G;
  }

  // The list view is the window's view unless the stored choice is the
  // lanes (or this is the self-test run).
  function listView() {
    if (store.get('view', null) === 'lanes') return false;
    if (typeof window !== 'undefined' && window.__boot && window.__boot.selftest) return false;
    const strata = VornaHooks.get('VornaStrata');
    if (strata && 'on' in strata) {
      const on = strata.on;
      return !!(typeof on === 'function' ? on.call(strata) : on);
    }
    return true;
  }

  function isPinnedKey(key) {
    return VornaHooks.has('minePinned') && !!VornaHooks.call('minePinned', key);
  }

  function filteringNow() {
    return typeof VornaModel === 'object' && !!VornaModel.filterWords();
  }

  // --- laying out the rows ---

  // One row of the lanes. Every member the layout writes is there from the
  // start, so the thousands of lanes a layout makes share one shape (adding
  // members later, or a getter of their own, made each lane a slow one).
  class LaneRecord {
    constructor(G, p, extra) {
      this.G = G;
      this.p = p;
      this.of = null;
      this.band = null;
      this.folded = null;
      this.gid = undefined;
      this.filterLines = undefined;
      this._marks = null;
      this.picked = null;
      this.isOpen = false;
      this.lines = null;
      this.two = false;
      this.selected = false;
      this.extraHeight = 0;
      this.rh = 0;
      this.h = 0;
      this.nShow = 0;
      this.more = 0;
      this.listH = 0;
      this.readerH = 0;
      this.projectHistory = false;
      this.cohortStart = false;
      this.cohort = null;
      this.y = 0;
      this.yb = 0;
      this.listY = 0;
      if (extra) Object.assign(this, extra);
    }

    get marks() {
      if (!this._marks) this._marks = VornaMarks.laneMarks(this.G, this.p.open);
      return this._marks;
    }

    set marks(v) {
      this._marks = v;
    }
  }

  function Lane(G, p, extra) {
    return new LaneRecord(G, p, extra);
  }

  function rowRoot(lane) {
    return lane.folded ? 'g:' + lane.folded.id : lane.p.root;
  }

  function pickedOf(lane, cluster) {
    if (!cluster) return null;
    const gid = lane.folded ? lane.folded.id : '';
    if (cluster.p !== lane.p.name || (cluster.g || '') !== gid) return null;
    const marks = lane.marks;
    return marks.find((c) => c.members.has(cluster.anchor))
      || marks.find((c) => (cluster.keys || []).some((k) => c.members.has(k))) || null;
  }

  function layout(rows, G, gs, os, shut, cluster, fitted, selRoot, readerOpen) {
    const lanes = [];
    const bands = [];
    const cohorts = [];
    const open = [];
    const opened = os || new Set();
    const choices = gs || {};
    for (const item of rows.items) {
      if (item.kind !== 'group') {
        lanes.push(Lane(G, item.p, { of: item.group, gid: item.gid, filterLines: item.lines }));
        continue;
      }
      const chosen = choices[item.id];
      const live = item.members.some((p) => p.open.some((s) => s.a >= G.a0 && s.a <= G.a1));
      const isOpen = chosen === undefined ? live : !!chosen;
      const band = { item, y0: 0, y1: 0, closed: !isOpen, flat: false };
      bands.push(band);
      if (isOpen) {
        open.push(item.id);
        for (const p of item.members) lanes.push(Lane(G, p, { band, of: item.name, gid: item.id }));
      } else {
        lanes.push(Lane(G, item.p, { band, folded: item }));
      }
    }
    let y = 2;
    let band = null;
    let prevCohort = null;
    let nOpen = 0;
    const closeBand = () => {
      if (!band) return;
      y += VornaBase.BANDPAD;
      band.y1 = y;
      y += 4;
      band = null;
    };
    for (const lane of lanes) {
      lane.picked = pickedOf(lane, cluster);
      lane.isOpen = !!lane.picked || (!lane.folded && (opened.has(lane.p.name) || (filteringNow() && !!lane.filterLines)));
      lane.lines = lane.picked ? lane.picked.keys.map((k) => (DS.SBY && DS.SBY[k]) || null).filter(Boolean)
        : lane.filterLines || lane.p.lines;
      lane.two = !lane.folded && nameWidth(lane.p.name) > G.NW - NW_PAD + 0.5;
      lane.selected = !!selRoot && !lane.folded && rowRoot(lane) === selRoot && (readerOpen || lane.isOpen);
      lane.extraHeight = lane.selected ? 20 : 0;
      lane.rh = (lane.two ? VornaBase.ROW2 : VornaBase.ROW) + lane.extraHeight;
      lane.h = lane.rh;
      lane.nShow = 0;
      lane.more = 0;
      lane.listH = 0;
      lane.readerH = 0;
      if (lane.isOpen) {
        nOpen += 1;
        const n = lane.lines.length;
        lane.nShow = Math.max(1, Math.min(n, LIST_MAX));
        lane.more = Math.max(0, n - LIST_MAX);
        const p = lane.p;
        lane.projectHistory = !lane.folded && !!(p.partialOpen || p.uncountedRoot || p.indexedArchived > 0);
        lane.readerH = lane.picked || lane.projectHistory ? STRIP_H : 0;
        lane.listH = lane.nShow * LP;
        lane.h += lane.readerH + lane.listH + (lane.more ? LP : 0) + 7;
      }
      if (lane.band !== band) {
        closeBand();
        if (lane.band) {
          band = lane.band;
          band.y0 = y;
          const label = band.item.name;
          const bandH = lanes.filter((l) => l.band === band).reduce((s, l) => s + l.h, 0) + 6;
          band.flat = !band.closed && bandH - 26 < textW(label, 10, 600) + 6;
          y += VornaBase.BANDPAD + (band.flat ? VornaBase.GLH : 0);
        }
      }
      const first = !lane.band || lanes.find((l) => l.band === lane.band) === lane;
      if (first) {
        const key = lane.band ? 'g:' + lane.band.item.id : rowRoot(lane);
        const lead = lane.band ? lane.band.item.p.lead : lane.p.lead;
        const section = isPinnedKey(key) ? { id: 'pinned', label: 'Pinned' }
          : VornaLanes.recency(lead, DS.now, G.S, fitted);
        if (!prevCohort || prevCohort.id !== section.id) {
          if (prevCohort) y += 4;
          cohorts.push({ y, label: section.label });
          lane.cohortStart = true;
        }
        lane.cohort = section;
        prevCohort = section;
      } else {
        lane.cohort = prevCohort;
      }
      lane.y = y;
      lane.yb = y + (lane.two ? VornaBase.YB2 : VornaBase.YB) + lane.extraHeight / 2;
      lane.listY = y + lane.rh - 1;
      y += lane.h;
    }
    closeBand();
    return { lanes, bands, cohorts, open, height: y + 8, nOpen };
  }

  // --- what shows when there are no rows ---

  const EMPTY_STATE = {
    cls: 'fr',
    plain: {
      title: 'No ' + VornaModel.productsWord(null, 'or') + ' sessions found on this computer yet',
      where: (days) => 'Looked at the last ' + days + ' days in ' + VornaModel.productDirs(null) + '.',
      next: 'Start a session in ' + VornaModel.productsWord(null, 'or') + '. It shows here within a minute.',
    },
    of(m) {
      const has = (m && m.has) || {};
      if (has.none) {
        return {
          title: 'No ' + VornaModel.productsWord(null, 'or') + ' on this computer yet',
          where: 'Dador Vorna shows their sessions. It looks in ' + VornaModel.productDirs(null) + '.',
          next: 'Start a session in any of them. It shows here within a minute.',
        };
      }
      const words = VornaModel.productsWord(has, 'or');
      const days = m.raw && Number.isFinite(m.raw.lookback_days) ? m.raw.lookback_days : 21;
      return {
        title: 'No ' + words + ' sessions found on this computer yet',
        where: 'Looked at the last ' + days + ' days in ' + VornaModel.productDirs(has) + '.',
        next: 'Start a session in ' + words + '. It shows here within a minute.',
      };
    },
  };

  function emptyKind(m, filtering) {
    if (m.PROJ.length) return null;
    if (m.failed) return 'failed';
    if (m.loading) return 'reading';
    if (filtering) return 'filter';
    if (m.drop === 'codex') return 'codex';
    if (m.hid > 0) return 'hidden';
    const has = m.has || {};
    const present = has.present || [];
    if (present.length && present.every((tool) => has.unread && has.unread[tool])) return 'unread';
    return 'none';
  }

  // The catalog never calls its history complete; it holds sessions older
  // than the scan's window only when it has indexed some.
  function olderHistoryKept(raw) {
    const metadata = raw && raw.metadata;
    return !!metadata && metadata.complete === false && metadata.indexed_sessions > 0;
  }

  // inList: the words for the list view, which has no visibility switch.
  function emptyWords(kind, m, inList) {
    const has = m.has || {};
    switch (kind) {
      case 'failed': return { title: 'Could not read your sessions', lines: ['The scan did not finish. Reading again…'] };
      case 'reading': return { title: 'Reading your sessions…', lines: ['Looking in ' + VornaModel.productDirs(has) + '. The first time takes a moment.'] };
      case 'filter': {
        const searching = typeof HISTORY !== 'undefined' && HISTORY && HISTORY.busy && HISTORY.query;
        return {
          title: searching ? 'Searching titles…' : 'No matching titles in available history',
          lines: ['Esc clears the filter. Open Settings and actions, then History, to look further back.'],
        };
      }
      case 'codex': {
        const others = (has.present || []).filter((tool) => tool !== 'codex').map((tool) => VornaModel.PNAME[tool]);
        const first = m.dropNew ? 'Codex changed how it keeps its sessions; a newer Dador Vorna may read them.' : 'Reading again…';
        return { title: 'Codex could not be read', lines: [first + (others.length ? ' Nothing was found in ' + VornaModel.joinWords(others, 'or') + '.' : '')] };
      }
      case 'unread': {
        const one = has.one ? VornaModel.PNAME[has.one] : null;
        return {
          title: one ? one + ' could not be read' : 'Your sessions could not be read',
          lines: [one === 'Codex' ? 'Codex keeps its sessions in a way this version does not read; a newer Dador Vorna may.'
            : 'The folder is there, but it could not be read. Reading again…'],
        };
      }
      case 'hidden':
        return {
          title: 'Everything here is hidden',
          lines: [inList ? 'Open Settings, then Hidden, to bring them back. New activity also returns a session.'
            : 'Choose All below to see hidden sessions. New activity also returns a session to Active.'],
        };
      default: {
        if (typeof HISTORY !== 'undefined' && olderHistoryKept(m.raw)) {
          return { title: 'No sessions loaded yet', lines: ['Use Open Settings and actions, then History, to look further back.'] };
        }
        const e = EMPTY_STATE.of(m);
        return { title: e.title, lines: [e.where, e.next], rescan: true };
      }
    }
  }

  // The list view's words when it has no row to show, from the same kinds
  // as the empty box; null while the model has projects.
  function listEmptyWords() {
    const kind = typeof DS !== 'undefined' && DS ? emptyKind(DS, false) : null;
    if (!kind) return null;
    const words = emptyWords(kind, DS, true);
    return { kind, title: words.title, lines: words.lines };
  }

  function emptyHTML(kind, m, w, avail, torn) {
    const words = emptyWords(kind, m);
    const boxW = Math.max(200, Math.min(430, w - 24));
    let lines = words.lines;
    if (kind === 'none' && torn && words.rescan) lines = avail >= 132 ? lines : avail >= 106 ? lines.slice(1) : [];
    const rescan = words.rescan
      ? ' <span class="rescan" role="button" tabindex="0" aria-label="Rescan: look for sessions again" data-f="rescan"><u>Rescan</u></span>' : '';
    return '<div class="emptyfit" style="position:absolute;left:0;top:0;width:' + w + 'px;height:' + avail
      + 'px;display:flex;align-items:center;justify-content:center"><div class="empty ' + (kind === 'none' ? 'fr' : 'fq')
      + '" style="position:relative;width:' + boxW + 'px"><b>' + esc(words.title) + '</b>'
      + lines.map((line) => '<span>' + esc(line) + '</span>').join('') + rescan + '</div></div>';
  }

  // --- the foot ---

  function footH(rows) {
    if (!listView()) return FOOT_LANES;
    const kind = emptyKind(DS, rows && rows.filtering);
    return kind === 'failed' || kind === 'codex' || kind === 'unread' || DS.drop === 'codex' ? FOOT_LANES : 0;
  }

  function visibilitySwitch() {
    const mode = st.includeHidden ? 'all' : 'active';
    const button = (value, text, tip) => '<button type="button" data-session-visibility="' + value + '" aria-pressed="'
      + (mode === value) + '" title="' + esc(tip) + '">' + text + '</button>';
    return '<div class="session-visibility" role="group" aria-label="Session visibility">'
      + button('active', 'Active', 'Show sessions that are not hidden in Vorna, including idle sessions')
      + button('all', 'All', 'Include sessions hidden in Vorna') + '</div>';
  }

  // st.includeHidden: whether the lanes show the hidden sessions too (the
  // visibility menu's Active or All). Written here only.
  function setIncludeHidden(all) {
    st.includeHidden = !!all;
  }

  function selectVisibility(mode) {
    const all = mode === 'all';
    if (all === !!st.includeHidden) return;
    setIncludeHidden(all);
    store.set('sessionVisibility', all ? 'all' : 'active');
    if (typeof VornaCatalog === 'object') VornaCatalog.resetVisibilityPages();
    st.readerDirty = true;
    if (typeof refresh === 'function') refresh(true);
    const scope = st.proj && st.det && st.det.querySelector('[data-session-visibility]') ? st.det : st.stage;
    const target = scope && scope.querySelector('[data-session-visibility="' + (all ? 'all' : 'active') + '"]');
    if (target) target.focus({ preventScroll: true });
  }

  const RETRY = '<button type="button" class="fb retry" data-f="retry" aria-label="Retry reading your sessions" title="Read again">Retry</button>';
  const ACTIVITY_ICON = '<svg viewBox="0 0 12 12" aria-hidden="true"><path d="M0 11L3.5 5l2.2 3L8 3.5 12 11z"></path></svg>';

  function footHTML(rows, lanes, kind, more) {
    const m = DS;
    const inList = listView();
    let status = '';
    if (kind === 'failed') status = '<span class="warn">Scan failed</span>' + RETRY;
    else if (kind === 'codex' || m.drop === 'codex') {
      status = '<span class="warn">' + (m.dropNew ? 'Codex changed its format' : 'Codex could not be read') + '</span>'
        + (m.dropNew ? '<button type="button" class="fb cxupd" data-f="updates" aria-label="Check for updates" title="A newer Dador Vorna may read your sessions.">Check for Updates</button>' : RETRY);
    } else if (kind === 'unread') status = '<span class="warn">Could not read sessions</span>' + RETRY;
    else if (inList) status = '';
    else if (kind === 'reading') status = '<span>Reading your sessions…</span>';
    else {
      const c = VornaModel.footCounts(m, rows, lanes);
      status = '<b>' + c.sessions + (c.sessions === 1 ? ' open session' : ' open sessions') + '</b><span class="lane-totals"> · '
        + esc(c.projectsWord) + '</span>';
    }
    if (!inList) {
      if (m.lag > 0) {
        const at = typeof VornaLines === 'object' ? VornaLines.hm(VornaBase.scanTime()) : '';
        status += '<span class="warn" title="' + esc('Last read at ' + at) + '">· Reading again…</span>';
      }
      if (m.standin) status += (status ? '<span> · </span>' : '') + '<span class="warn">Stand-in</span>';
      else if (st.scanning && !(m.lag > 0) && kind !== 'reading') status += '<span class="scanning">· Reading…</span>';
    }
    const tools = inList ? '' : visibilitySwitch()
      + '<button type="button" class="fb activity-go" data-f="activity" aria-label="Compare project activity" title="Compare recorded activity across projects"'
      + ' aria-pressed="' + !!st.probe + '">' + ACTIVITY_ICON + '<span class="lbl">Activity</span></button>';
    return '<div class="shelf">' + status + '</div><div class="foot-tools">' + tools
      + moreHTML(more) + '</div>';
  }

  // --- the probe strip and the history bar's layer, above the foot ---

  // The probe's strip: its time and unit are filled in place by the probe's
  // paint, so the strip is made once while the probe is on and never redrawn.
  const PROBE_STRIP_HTML = '<aside class="lane-probe-info"><span class="lane-probe-time" aria-live="off"></span>'
    + '<button type="button" class="probe-step" data-probe-step="-1" aria-label="Earlier activity interval" title="Earlier activity interval">‹</button>'
    + '<button type="button" class="probe-step" data-probe-step="1" aria-label="Later activity interval" title="Later activity interval">›</button>'
    + '<span class="lane-probe-unit"></span></aside>';

  // One layer of the stage after the foot: made from its markup when wanted
  // and missing, taken out when not wanted; answers the node or null.
  function footLayer(stage, selector, html) {
    let node = stage.querySelector(':scope > ' + selector);
    if (!html) {
      if (node) node.remove();
      return null;
    }
    if (!node) {
      node = VornaMorph.parseNodes(html)[0];
      const foot = stage.querySelector(':scope > .foot');
      const after = selector === '.history-pop' ? stage.querySelector(':scope > .lane-probe-info') || foot : foot;
      if (after) after.after(node);
      else stage.appendChild(node);
    }
    return node;
  }

  function probeStrip(stage) {
    const strip = footLayer(stage, '.lane-probe-info', st.probe ? PROBE_STRIP_HTML : '');
    const bottom = VornaBase.foot() + 'px';
    if (strip && strip.style.bottom !== bottom) strip.style.bottom = bottom;
  }

  // The history bar's layer while it is open: its bar is matched to the
  // bar's markup in place, so an unchanged bar keeps its nodes and focus.
  function historyPop(stage) {
    const bar = st.historyOpen && typeof VornaCatalog === 'object' ? VornaCatalog.historyBar() : '';
    const pop = footLayer(stage, '.history-pop', bar ? '<div class="history-pop"></div>' : '');
    if (pop) VornaMorph.morphNodes(pop, Array.from(pop.childNodes), VornaMorph.parseNodes(bar), null);
  }

  function footLayers(stage) {
    probeStrip(stage);
    historyPop(stage);
  }

  // --- the header ---

  function scaleMenuHTML(G, fitted) {
    let out = '<div class="smenu" role="menu" aria-label="Time scale">';
    for (const [unit, presets] of VornaBase.UNITS) {
      const shown = presets.filter(([hours]) => hours <= MAXH);
      if (!shown.length) continue;
      out += '<div class="srow"><span class="su">' + unit + '</span><span class="seg">';
      for (const [hours, name] of shown) {
        const on = !fitted && Math.abs(G.S - hours) / hours <= 0.005;
        out += '<button type="button" class="smi sv' + (on ? ' on' : '') + '" role="menuitemradio" aria-checked="' + on
          + '" data-s="' + hours + '" aria-label="' + esc(name) + '">' + esc(name.split(' ')[0]) + '</button>';
      }
      out += '</span></div>';
    }
    const fit = typeof VornaModel === 'object' ? VornaModel.fitS() : G.S;
    return out + '<div class="msep"></div><button type="button" class="smi fit' + (fitted ? ' on' : '')
      + '" role="menuitemradio" aria-checked="' + !!fitted + '" data-s="fit">Fit to what is open <small>' + esc(VornaModel.scaleName(fit))
      + '</small></button><div class="sh2">Pinch or Ctrl-scroll to zoom · drag sideways to go back in time</div></div>';
  }

  // Each tick with its key: its label ("3h ago", "Yesterday"), which stays
  // while now moves on, so a redraw keeps the tick's button and its focus.
  function tickKeys(ticks) {
    const seen = new Map();
    return ticks.map((t) => {
      const n = seen.get(t.lab) || 0;
      seen.set(t.lab, n + 1);
      return [t, 't:' + t.lab + (n ? '#' + n : '')];
    });
  }

  function timelineHeaderHTML(G, ticks, o) {
    const opts = o || {};
    const w = G.w;
    const back = G.O > 0.01;
    const edge = VornaBase.now() - G.O * VornaBase.HOUR;
    const edgeExact = VornaLanes.exact(edge);
    let svg = '<svg class="lane-axis" width="' + w + '" height="33" aria-hidden="true">' + VornaMarks.blind(G, 0, 33);
    for (const t of ticks) svg += '<line class="lane-axis-tick" x1="' + VornaMarks.markNum(t.x) + '" x2="' + VornaMarks.markNum(t.x) + '" y1="28" y2="33"></line>';
    svg += '<line class="lane-probe-cursor" x1="0" x2="0" y1="0" y2="33" visibility="hidden"></line></svg>';
    let out = '<div class="time-axis-layer">' + svg;
    for (const [t, key] of tickKeys(ticks)) {
      out += '<button type="button" class="lane-tick" data-k="' + esc(key) + '" data-time="' + t.t + '" data-tip="' + esc(t.exact)
        + '" aria-label="' + esc(t.lab + ', ' + t.exact) + '" style="left:' + VornaMarks.markNum(t.tx) + 'px">' + esc(t.lab) + '</button>';
    }
    const nowText = back ? 'Now →' : 'Now' + (G.NW >= 160 && typeof VornaLines === 'object' ? ' <b>' + esc(VornaLines.hm(VornaBase.now())) + '</b>' : '');
    out += '<button type="button" class="lane-now' + (back ? ' nowgo' : '') + '" data-k="now" data-tip="' + esc(edgeExact)
      + '" aria-label="' + esc((back ? 'Back to now, viewing ' : 'Now, ') + edgeExact) + '" style="left:' + VornaMarks.markNum(G.xn) + 'px">'
      + nowText + '</button>';
    const name = opts.fitted ? 'All open' : VornaModel.scaleName(G.S);
    out += '<button type="button" class="scl' + (opts.smenu ? ' on' : '') + '" data-k="scl" aria-label="' + esc('Time scale: ' + name)
      + '" aria-haspopup="menu" aria-expanded="' + !!opts.smenu + '" title="Pinch or Ctrl-scroll to zoom. Drag sideways to go back.">'
      + esc(name) + '</button>';
    out += ndivHTML(G, true);
    out += '</div>';
    if (opts.smenu) out += scaleMenuHTML(G, opts.fitted);
    return out;
  }

  function ndivHTML(G, focusable) {
    const a11y = focusable
      ? ' role="separator" tabindex="0" aria-orientation="vertical" aria-label="Width of project names" aria-valuemin="120" aria-valuemax="'
        + nwMax(G.w) + '" aria-valuenow="' + G.NW + '" aria-valuetext="' + G.NW + ' pixels for project names"'
      : ' aria-hidden="true"';
    return '<div class="ndiv" data-k="ndiv"' + a11y + ' title="Drag to resize project names. Double-click or press Home to reset." style="left:'
      + VornaMarks.markNum(G.x1 - 3) + 'px"></div>';
  }

  // --- the rows ---

  // The y ranges of a vertical line, broken around open rows' lists.
  function lineSegments(lanes, height) {
    const out = [];
    let y = 0;
    for (const lane of lanes) {
      if (!lane.isOpen) continue;
      if (lane.listY > y) out.push([y, lane.listY]);
      y = Math.max(y, lane.y + lane.h);
    }
    if (height > y) out.push([y, height]);
    return out;
  }

  function vlines(x, segments, attrs) {
    let out = '';
    for (const [y0, y1] of segments) {
      out += '<line ' + attrs + ' x1="' + VornaMarks.markNum(x) + '" x2="' + VornaMarks.markNum(x) + '" y1="' + VornaMarks.markNum(y0) + '" y2="' + VornaMarks.markNum(y1) + '"></line>';
    }
    return out;
  }

  function guidesHTML(G, ticks, segments) {
    let out = '';
    for (const t of ticks) out += vlines(t.x, segments, '');
    const lastAge = (VornaBase.now() - VornaBase.lastLooked()) / VornaBase.HOUR;
    if (!(DS.lag > 0) && DS.PROJ.length && Number.isFinite(lastAge) && lastAge >= G.a0 && lastAge <= G.a1) {
      out += vlines(G.x(lastAge), segments, 'class="lane-since"');
    }
    return out;
  }

  function rowName(lane) {
    return lane.folded ? lane.folded.name : lane.p.name;
  }

  function laneKey(lane) {
    return lane.folded ? 'g\u0000' + lane.folded.id : 'p\u0000' + lane.p.root + '\u0000' + lane.p.name;
  }

  function cohortSpace(label) {
    return label ? textW(label, 10, 450) + 7 : 0;
  }

  function stripHTML(lane) {
    const p = lane.p;
    const link = lane.folded || (typeof HISTORY !== 'undefined' && HISTORY.projectRoot === p.root) ? ''
      : '<button type="button" class="project-history" data-p="' + esc(p.name) + '">Project history</button>';
    if (lane.picked) {
      const c = lane.picked;
      const caption = { older: 'Before this window', newer: 'After this window', started: 'Start date only', undated: 'No recorded time' }[c.edge]
        || (c.items.length > 1 ? 'Nearby sessions' : 'Session');
      const n = c.keys.length;
      const all = lane.folded || lane.lines.length < p.lines.length
        ? '<button type="button" class="lane-all" data-p="' + esc(p.name) + '">' + (p.partialOpen || p.uncountedRoot ? 'All loaded' : 'All sessions') + '</button>' : '';
      return '<b>' + caption + '</b><span>' + n + (n === 1 ? ' session' : ' sessions') + '</span>' + all + link
        + '<button type="button" class="lane-close" aria-label="Close session picker">×</button>';
    }
    const own = typeof HISTORY !== 'undefined' && HISTORY.projectRoot === p.root;
    const shown = lane.lines.length;
    const counts = own || p.uncountedRoot ? shown + ' shown' : shown + ' shown · ' + (p.indexedOpen || 0) + ' open indexed';
    return '<b>' + (own ? 'Project history' : 'Open sessions') + '</b><span>' + esc(counts) + '</span>' + link;
  }

  function listHTML(lane, w, sel) {
    const top = lane.listY;
    const cur = lane.selected ? ' current-project' : '';
    const actions = Math.min(183, Math.floor(0.46 * (w - 16)));
    // The actions column at the right of each line, inside its 4 px padding.
    const go = { x: w - 16 - 4 - actions, w: actions };
    let out = '';
    if (lane.readerH) {
      out += '<div class="lane-reader' + cur + '" style="left:8px;right:8px;top:' + top + 'px;height:' + lane.readerH + 'px">'
        + stripHTML(lane) + '</div>';
    }
    const lines = lane.lines;
    let body = '';
    if (!lines.length) {
      body = '<div class="ln lane-line empty-line"><span class="lt">Nothing open'
        + (lane.p.archived ? ' · ' + lane.p.archived + ' archived' : '') + '</span></div>';
    } else {
      for (const s of lines) {
        body += VornaLines.lineHTML(s, { table: true, go, sel: !!sel && s.key === sel, kid: !!s.root0 && s.root0 !== s && lines.includes(s.root0) });
      }
    }
    const listTop = top + lane.readerH;
    out += '<div class="ls lane-sessions' + cur + '" data-p="' + esc(lane.p.name) + '" style="left:8px;right:8px;top:' + listTop
      + 'px;height:' + lane.listH + 'px;--lane-actions-width:' + actions + 'px">' + body + '</div>';
    if (lane.more) {
      out += '<button type="button" class="lmore" data-p="' + esc(lane.p.name) + '" style="left:24px;top:' + (listTop + lane.listH)
        + 'px" aria-label="' + lane.more + ' more sessions below">' + lane.more + ' more ↓</button>';
    }
    return out;
  }

  function rowHTML(lane, i, G, sel) {
    const label = lane.cohortStart ? lane.cohort.label : '';
    const space = cohortSpace(label);
    const name = rowName(lane);
    const cls = 'lane-row' + (lane.selected ? ' is-selected' : '') + (lane.isOpen ? ' is-open' : '')
      + (lane.cohort && lane.cohort.id === 'pinned' ? ' is-pinned' : '') + (lane.cohort && lane.cohort.id === 'earlier' ? ' older' : '');
    const center = lane.yb - lane.y - 4;
    const style = 'top:' + lane.y + 'px;height:' + lane.rh + 'px;--lane-more-right:' + VornaMarks.markNum(Math.max(6, space + 5)) + 'px;--lane-divider:'
      + VornaMarks.markNum(G.x1) + 'px;--lane-center:' + VornaMarks.markNum(center) + 'px' + (lane.selected ? ';--unit-children:' + (lane.h - lane.rh) + 'px' : '');
    const hidden = lane.p.projectHidden ? ', hidden project' : '';
    const aria = name + (lane.folded ? ' group' : '') + hidden + (label ? ', ' + label : '');
    const data = lane.folded ? 'data-g="' + esc(lane.folded.id) + '"' : 'data-p="' + esc(lane.p.name) + '"';
    const expanded = lane.folded ? 'false' : String(!!lane.isOpen);
    const nmTop = lane.yb - lane.y - (lane.two ? 16 : 8);
    const nmW = Math.max(32, G.w - G.xn - Math.max(30, space + 12));
    // The user's own name, colour, icon and pin for the row, when any.
    const own = lane.folded ? null : VornaHooks.call('mineCell', lane.p);
    const shownName = own && own.name ? own.name : name;
    const nameHTML = own ? own.pre + '<span class="mnt"' + (own.ink ? ' style="color:' + esc(own.ink) + '"' : '') + '>'
      + esc(shownName).replace(/([_\-./ ])/g, '$1<wbr>') + '</span>' + own.post : esc(name).replace(/([_\-./ ])/g, '$1<wbr>');
    let out = '<div class="' + cls + '" style="' + style + '">'
      + '<button type="button" class="row-hit nh' + (lane.isOpen ? ' open' : '') + '"' + (lane.selected ? ' aria-current="true"' : '')
      + ' aria-expanded="' + expanded + '" aria-label="' + esc(aria) + '" ' + data + '></button>'
      + '<div class="nm' + (lane.two ? ' l2' : '') + (lane.isOpen ? ' opened' : '') + '" style="left:' + VornaMarks.markNum(G.xn) + 'px;top:'
      + VornaMarks.markNum(nmTop) + 'px;width:' + VornaMarks.markNum(nmW) + 'px"' + (own && own.tip ? ' title="' + esc(shownName + own.tip) + '"' : '') + '>' + nameHTML
      + (lane.p.projectHidden ? ' <small class="hidden-project-label">Hidden</small>' : '') + '</div>';
    if (label) out += '<div class="lane-cohort" aria-hidden="true"><span>' + esc(label) + '</span></div>';
    if (own && own.more) out += own.more;
    out += '<span class="lane-probe-count" data-i="' + i + '" hidden></span>';
    for (const c of lane.marks) out += VornaMarks.laneMarkHTML(lane, c, { sel });
    out += '</div>';
    if (lane.isOpen) out += listHTML(lane, G.w, sel);
    return out;
  }

  function bandHTML(band, G) {
    const y0 = band.y0;
    const h = band.y1 - band.y0;
    const own = VornaHooks.call('mineGroupLabel', band.item);
    const fill = own && own.tint ? 'fill:' + esc(own.tint) + ';fill-opacity:var(--mband-a,.1)' : 'fill:rgba(var(--tint),.045)';
    return '<rect class="lane-band' + (own && own.tint ? ' mband' : '') + '" x="4" y="' + y0 + '" width="' + (G.w - 8) + '" height="' + h + '" rx="7" style="' + fill + '"></rect>';
  }

  function gutterHTML(band, lanes, G) {
    const name = band.item.name;
    if (band.closed) {
      const lane = lanes.find((l) => l.band === band);
      if (!lane) return '';
      return '<button type="button" class="gtog" data-gt="' + esc(band.item.id) + '" aria-label="' + esc('Open ' + name) + '" title="'
        + esc('Open ' + name) + '" style="left:4px;top:' + lane.y + 'px;width:17px;height:' + lane.rh + 'px">'
        + '<svg viewBox="0 0 14 14" aria-hidden="true"><path d="M5.5 3.5L9 7l-3.5 3.5"></path></svg></button>';
    }
    const h = band.y1 - band.y0;
    const own = VornaHooks.call('mineGroupLabel', band.item);
    const text = own ? own.html : esc(name);
    const label = band.flat
      ? '<div class="glab flat" style="left:22px;top:' + (band.y0 + 3) + 'px;max-width:' + (G.x1 - 30) + 'px">' + text + '</div>'
      : '<div class="glab" style="left:5px;top:' + (band.y1 - 4) + 'px;width:' + Math.max(0, h - 26) + 'px;height:12px">' + text + '</div>';
    return '<button type="button" class="gtog" data-gt="' + esc(band.item.id) + '" aria-label="' + esc('Close ' + name) + '" title="'
      + esc('Close ' + name) + '" style="left:4px;top:' + band.y0 + 'px;width:17px;height:' + h + 'px">'
      + '<svg viewBox="0 0 14 14" aria-hidden="true"><path d="M3.5 5.5L7 9l3.5-3.5"></path></svg></button>' + label;
  }

  // The SVG of the content: bands, guides, the now line, the since line,
  // the hatch, then each drawn row's swell and wire.
  function contentSVG(r, drawnIdx) {
    const { G, Y, activity, ticks, height } = r;
    const segments = lineSegments(Y.lanes, height);
    let out = '<svg class="lanes-svg" width="' + G.w + '" height="' + height + '" aria-hidden="true">' + VornaMarks.HATCH;
    for (const band of Y.bands) out += bandHTML(band, G);
    out += '<g class="lane-guides">' + guidesHTML(G, ticks, segments) + '</g>';
    out += vlines(G.x1, segments, 'class="nowline' + (G.O > 0.01 ? ' past' : '') + '"');
    out += VornaMarks.blind(G, 0, height);
    for (const i of drawnIdx) {
      const lane = Y.lanes[i];
      const d = activity.path(lane.p, lane.yb, SWELL_AMP);
      if (d) out += '<path class="swell vol" data-i="' + i + '" data-p="' + esc(lane.p.name) + '" d="' + d + '"></path>';
      out += '<line class="lane-wire" data-i="' + i + '" x1="' + G.x0 + '" x2="' + G.x1 + '" y1="' + VornaMarks.markNum(lane.yb) + '" y2="' + VornaMarks.markNum(lane.yb) + '"></line>';
    }
    out += '<line class="lane-probe-cursor" x1="0" x2="0" y1="0" y2="' + height + '" visibility="hidden"></line></svg>';
    return out;
  }

  function holdsSelection(lane, r) {
    if (lane.selected) return true;
    if (r.sel && lane.folded && lane.picked && lane.picked.members.has(r.sel)) return true;
    return !!r.proj && !lane.folded && lane.p.name === r.proj;
  }

  function drawRange(r, scroll) {
    const margin = Math.max(r.avail, 320);
    return [Math.max(0, scroll - margin), scroll + r.avail + margin];
  }

  // Draws the rows that meet the range (and the selection's) into the content.
  function drawLaneRows(r, range) {
    const lanes = r.Y.lanes;
    const idx = [];
    // Under the list view the lanes are out of sight: once emptied, they wait.
    if (r.hideLanes && r.content.__svg != null && !(r.content.__lanes && r.content.__lanes.size)) {
      r.range = range;
      r.drawnIdx = idx;
      return;
    }
    if (!r.hideLanes) {
      lanes.forEach((lane, i) => {
        if ((lane.y + lane.h >= range[0] && lane.y <= range[1]) || holdsSelection(lane, r)) idx.push(i);
      });
    }
    r.range = range;
    r.drawnIdx = idx;
    for (const i of idx) {
      const lane = lanes[i];
      if (lane.G !== r.G) {
        lane.G = r.G;
        lane.marks = null;
      }
    }
    const pieces = idx.map((i) => [laneKey(lanes[i]), rowHTML(lanes[i], i, r.G, r.sel)]);
    let tail = '';
    if (!r.hideLanes) {
      for (const band of r.Y.bands) tail += gutterHTML(band, lanes, r.G);
      tail += ndivHTML(r.G, false);
      if (!lanes.length && r.kind) tail += emptyHTML(r.kind, DS, r.G.w, r.avail, r.torn);
    }
    VornaMorph.patchContent(r.content, contentSVG(r, idx), pieces, tail);
    wantShown(r, idx);
  }

  // Light sessions that a draw shows and whose whole rows are not here.
  function wantShown(r, idx) {
    if (typeof wantFull !== 'function') return;
    const keys = [];
    const add = (s) => {
      if (s && s.light && keys.length < 512) keys.push(s.key);
    };
    for (const i of idx) {
      const lane = r.Y.lanes[i];
      for (const c of lane.marks) add(c.items[0].s);
      if (lane.isOpen) lane.lines.slice(0, 200).forEach(add);
    }
    if (r.sel && DS.SBY) add(DS.SBY[r.sel]);
    if (keys.length) setTimeout(() => wantFull(keys), 0);
  }

  // The foot's "more" button and the fade for a scroll position.
  function moreState(lanes, scroll, avail) {
    const bottom = scroll + avail;
    const n = lanes.filter((lane) => lane.yb + 6 > bottom).length;
    if (n > 0) return { hidden: false, text: n + ' ↓', tip: 'Next screenful', name: n + ' more projects below', fade: true };
    if (scroll > 2) return { hidden: false, text: '↑', tip: 'Back to the top', name: 'Back to the top', fade: false };
    return { hidden: true, text: '', tip: '', name: 'More projects', fade: false };
  }

  function moreHTML(m) {
    return '<button type="button" class="fb moredn" data-f="more" aria-label="' + esc(m.name) + '"' + (m.tip ? ' title="' + esc(m.tip) + '"' : '')
      + (m.hidden ? ' hidden' : '') + '>' + esc(m.text) + '</button>';
  }

  function footMore(r) {
    const body = r.body;
    if (!body) return;
    const m = moreState(r.Y.lanes, body.scrollTop, body.clientHeight);
    const button = r.stage.querySelector('.foot .moredn');
    if (button) {
      if (button.hidden !== m.hidden) button.hidden = m.hidden;
      if (button.textContent !== m.text) button.textContent = m.text;
      if (m.tip && button.title !== m.tip) button.title = m.tip;
      if (button.getAttribute('aria-label') !== m.name) button.setAttribute('aria-label', m.name);
    }
    const fade = r.stage.querySelector('.fade');
    const display = m.fade ? '' : 'none';
    if (fade && fade.style.display !== display) fade.style.display = display;
  }

  function listMore(stage, list) {
    const more = list && list.parentNode ? list.nextElementSibling : null;
    if (!more || !more.classList.contains('lmore')) return;
    const k = Math.round((list.scrollHeight - list.scrollTop - list.clientHeight) / LP);
    if (k > 0) {
      more.textContent = k + ' more ↓';
      more.setAttribute('aria-label', k + ' more sessions below');
    } else {
      more.textContent = 'top ↑';
      more.setAttribute('aria-label', 'Back to the top of this project');
    }
  }

  function linkHover(root, keys) {
    if (!root) return;
    for (const node of root.querySelectorAll('.hov')) node.classList.remove('hov');
    if (!keys || !keys.length) return;
    const want = new Set(keys);
    for (const node of root.querySelectorAll('.ln[data-k]')) if (want.has(node.getAttribute('data-k'))) node.classList.add('hov');
    for (const node of root.querySelectorAll('.bh[data-ks]')) {
      if (node.getAttribute('data-ks').split(',').some((k) => want.has(k))) node.classList.add('hov');
    }
  }

  function listScrolls(content) {
    const out = new Map();
    for (const list of content.querySelectorAll('.lane-sessions')) out.set(list.getAttribute('data-p'), list.scrollTop);
    return out;
  }

  function restoreLists(stage, content, scrolls) {
    for (const list of content.querySelectorAll('.lane-sessions')) {
      const top = scrolls.get(list.getAttribute('data-p'));
      if (top) list.scrollTop = top;
      listMore(stage, list);
    }
  }

  // --- the render ---

  let renderCount = 0;

  function renderInto(stage, w, h, options) {
    const o = options || {};
    if (o.ds) useData(o.ds);
    const fitted = !!o.fitted || !(o.view && o.view.S);
    const S = o.view && o.view.S ? o.view.S : VornaModel.fitS();
    const O = (o.view && o.view.O) || 0;
    VornaBase.VIEW.S = S;
    VornaBase.VIEW.O = O;
    const G = geom(w, VornaBase.VIEW);
    const M = VornaModel.model();
    VornaBase.setFoot(footH(M));
    const probeH = st.probe ? 44 : 0;
    const avail = Math.max(0, h - VornaBase.HEAD - VornaBase.foot() - probeH);
    const selRoot = o.proj ? (DS.PBY[o.proj] || {}).root || null : st.rowProject || null;
    const inList = listView();
    const hideLanes = inList && !(st.closed && stage.querySelector('.lane-row'));
    // Under the list view no lane is drawn, so none is laid out.
    const Y = hideLanes ? { lanes: [], bands: [], cohorts: [], open: [], height: 0, nOpen: 0 }
      : layout(M, G, o.gs, o.os, false, st.cluster, fitted, selRoot, !!o.proj);
    const projects = Y.lanes.map((lane) => lane.p);
    const activity = VornaLanes.model(DS, G, projects, { fitted });
    // The ruler's ticks, made when first asked: under the list view the
    // lanes' head waits out of sight.
    const tickTime = VornaBase.now();
    const tickLag = DS.lag;
    let ticks = null;
    const ticksNow = () => ticks || (ticks = VornaLanes.ticks(G, tickTime, { left: G.x0, measure: (text) => textW(text, 10.5, 400), lag: tickLag }));
    const kind = emptyKind(DS, M.filtering);

    let head = stage.querySelector(':scope > .head');
    let body = stage.querySelector(':scope > .body');
    const focusedInStage = typeof document !== 'undefined' && stage.contains(document.activeElement) ? document.activeElement : null;
    const scroll = body ? body.scrollTop : 0;
    const headHTML = !head || !body || !inList ? timelineHeaderHTML(G, ticksNow(), { fitted, smenu: o.smenu }) : '';
    const more = moreState(Y.lanes, Math.min(scroll, Math.max(0, Math.max(Y.height, avail) - avail)), avail);
    const footInner = footHTML(M, Y.lanes, kind, more);
    if (!head || !body) {
      stage.innerHTML = '<div class="head">' + headHTML + '</div><div class="body" role="region" aria-label="Projects by recent activity">'
        + '<div class="content"></div></div><div class="fade"></div><div class="foot">' + footInner + '</div>';
      head = stage.querySelector(':scope > .head');
      body = stage.querySelector(':scope > .body');
      body.addEventListener('scroll', () => {
        const r = body.__render;
        if (!r) return;
        r.scrollY = body.scrollTop;
        footMore(r);
        if (r.rewindow) r.rewindow(false);
      }, { passive: true });
    } else {
      // Under the list view the lanes' head is out of sight: it waits.
      if (!inList) VornaMorph.morphNodes(head, Array.from(head.childNodes), VornaMorph.parseNodes(headHTML), null);
      const foot = stage.querySelector(':scope > .foot');
      if (foot) VornaMorph.morphNodes(foot, Array.from(foot.childNodes), VornaMorph.parseNodes(footInner), null);
    }
    const footEl = stage.querySelector(':scope > .foot');
    const footShown = VornaBase.foot() > 0 ? '' : 'none';
    if (footEl && footEl.style.display !== footShown) footEl.style.display = footShown;
    footLayers(stage);
    const content = body.querySelector('.content');
    const scrolls = listScrolls(content);
    const height = Math.max(Y.height, avail);
    styleTo(body, 'height', avail + 'px');
    styleTo(body, 'display', hideLanes ? 'none' : '');
    styleTo(content, 'height', height + 'px');
    styleTo(content, 'width', w + 'px');
    const fade = stage.querySelector(':scope > .fade');
    if (fade) {
      styleTo(fade, 'top', VornaBase.HEAD + avail - 18 + 'px');
      styleTo(fade, 'display', more.fade ? '' : 'none');
    }

    const r = {
      G, M, Y, projects, activity, height, avail, stage, body, content, kind, torn: !!o.torn, sel: o.sel || null, proj: o.proj || null,
      N: typeof VornaModel === 'object' ? VornaModel.waitingOf(DS) : 0, total: Y.lanes.length, noLanes: false, hideLanes,
      selectedRoot: selRoot, readerOpen: !!o.proj, staticG: G, staticFitted: fitted, fitted, id: ++renderCount,
    };
    Object.defineProperty(r, 'ticks', { get: ticksNow, set(value) { ticks = value; }, enumerable: true, configurable: true });
    r.shown = Y.lanes.filter((lane) => lane.yb + 6 <= avail).length;
    const selLane = Y.lanes.find((lane) => holdsSelection(lane, r));
    r.selPos = selLane ? { y: selLane.yb, top: selLane.y, bottom: selLane.y + selLane.h } : null;
    // Under the list view the rows are laid out but not shown: they do not
    // size the window.
    r.drawn = () => ({ y0: r.range ? r.range[0] : 0, y1: r.range ? r.range[1] : 0, h: hideLanes ? avail : Y.height });
    r.rewindow = (force) => rewindow(r, force);
    body.__render = r;
    drawLaneRows(r, drawRange(r, Math.min(scroll, Math.max(0, height - avail))));
    body.scrollTop = scroll;
    r.scrollY = scroll;
    restoreLists(stage, content, scrolls);
    footMore(r);
    if (focusedInStage && !focusedInStage.isConnected) {
      const again = focusedInStage.dataset && focusedInStage.dataset.k ? stage.querySelector('[data-k="' + CSS.escape(focusedInStage.dataset.k) + '"]') : null;
      if (again) again.focus({ preventScroll: true });
    }
    probeAgain(r);
    // The list view is drawn after this, by the placement (renderList).
    return r;
  }

  // The probe's cursor and texts follow a draw (the rows own the probe).
  function probeAgain(r) {
    const rows = VornaHooks.get('VornaRows');
    if (rows) rows.updateProbe(r.stage, r);
  }

  // An inline style set only when it changes: a draw of what is already
  // there changes nothing in the page.
  function styleTo(node, name, value) {
    if (node.style[name] !== value) node.style[name] = value;
  }

  // The names column's width the user chose (null: the fit), kept.
  function setNamesWidth(width) {
    NW_USER = width;
  }

  // A width the names column keeps while resizing or browsing (null lets go).
  function fixNames(width) {
    NW_FIX = width;
  }

  function rewindow(r, force) {
    if (!r.body || !r.body.isConnected || r.body.__render !== r || r.hideLanes) return;
    const top = r.body.scrollTop;
    const bottom = top + r.avail;
    const quarter = Math.max(r.avail, 320) / 4;
    if (!force && r.range && (r.range[0] <= Math.max(0, top - quarter)) && (r.range[1] >= Math.min(r.height, bottom + quarter))) return;
    const navigation = VornaHooks.get('VornaNavigation');
    const gesturing = !!navigation && !!navigation.zoomFrame;
    if (r.staticG !== r.G && !gesturing && typeof place === 'function') {
      place();
      return;
    }
    const scrolls = listScrolls(r.content);
    drawLaneRows(r, drawRange(r, top));
    restoreLists(r.stage, r.content, scrolls);
    probeAgain(r);
  }

  // Draws the rows on show again over the layout kept, for a change of how
  // rows look that moves nothing (a project's own name, colour or icon):
  // the lanes out of view are drawn when they come into view. False when no
  // kept layout can be drawn over (then the caller places the window).
  function redrawShown(stage) {
    const r = keptRender(stage);
    if (!r) return false;
    const scrolls = listScrolls(r.content);
    drawLaneRows(r, drawRange(r, r.body.scrollTop));
    restoreLists(r.stage, r.content, scrolls);
    probeAgain(r);
    return true;
  }

  // The stage's kept layout when rows can be drawn over it, else null.
  function keptRender(stage) {
    const body = stage ? stage.querySelector(':scope > .body') : null;
    const r = body ? body.__render : null;
    return r && body.isConnected && r.body === body && !r.hideLanes && r.staticG === r.G ? r : null;
  }

  // The projects whose rows the kept layout has drawn, by root (by name
  // without one): a change of looks to none of them leaves every drawn node
  // as it is. Null when no kept layout can be drawn over, or a folded
  // group's row is drawn (it shows its members' marks).
  function drawnRoots(stage) {
    const r = keptRender(stage);
    if (!r || !r.drawnIdx) return null;
    const roots = new Set();
    for (const i of r.drawnIdx) {
      const lane = r.Y.lanes[i];
      if (lane.folded) return null;
      roots.add(lane.p.root || lane.p.name);
    }
    return roots;
  }

  return Object.freeze({
    setIncludeHidden, redrawShown, drawnRoots,
    get NW_USER() { return NW_USER; },
    get NW_FIX() { return NW_FIX; },
    PLOT_START, NW_MIN, NW_PAD, LANE_MIN, LIST_MAX, STRIP_H, FOOT_LANES, SWELL_AMP, nameWidths, nameWidth, textW,
    nwMax, nwFor, geom, listView, isPinnedKey, filteringNow, Lane, rowRoot, pickedOf, layout, EMPTY_STATE,
    emptyKind, olderHistoryKept, emptyWords, listEmptyWords, emptyHTML, footH, visibilitySwitch,
    selectVisibility, RETRY, ACTIVITY_ICON, footHTML, PROBE_STRIP_HTML, footLayer, probeStrip, historyPop,
    footLayers, scaleMenuHTML, tickKeys, timelineHeaderHTML, ndivHTML, lineSegments, vlines, guidesHTML, rowName,
    laneKey, cohortSpace, stripHTML, listHTML, rowHTML, bandHTML, gutterHTML, contentSVG, holdsSelection,
    drawRange, drawLaneRows, wantShown, moreState, moreHTML, footMore, listMore, linkHover, listScrolls,
    restoreLists, renderInto, styleTo, rewindow, setNamesWidth, fixNames,
  });
})();

// The modules loaded before it reach it through the hook table.
VornaHooks.register('VornaLanesView', VornaLanesView);

// The page globals other modules and scripts call by name (window functions,
// there from the script's start): the list view reads its empty words by
// name, and the benchmarks and the self-tests draw the lanes.

function listView() {
  return VornaLanesView.listView();
}

function listEmptyWords() {
  return VornaLanesView.listEmptyWords();
}

function renderInto(stage, w, h, options) {
  return VornaLanesView.renderInto(stage, w, h, options);
}

function geom(w, view) {
  return VornaLanesView.geom(w, view);
}
