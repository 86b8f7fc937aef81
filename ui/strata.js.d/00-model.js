'use strict';
// The list view: every project under every day it had work, newest day
// first, each time with that day's sessions only.
//
// The script holds the list's model, its drawing and its host, kept as
// parts in strata.js.d, each a function of its own run as the file loads.
// While it loads, VornaStrata is the parts' table: each part takes from it,
// at its head, what earlier parts gave, and gives it, at its foot, what
// later parts take; a name a later part gives is looked up in the table
// when it is called (the part's head names those). This part makes the
// table; the last one turns VornaStrata into the frozen namespace, so
// nothing of the table is left in sight once the file has loaded.
//
// The model turns the scan's projects into day groups of project rows with
// session pills, dense capsules and two thin sub-lanes, into a day's ledger
// lines and into the pivot (one project's every session, by day); it reads no
// clock and no page element, so the same data gives the same model. The
// drawing lays the model out on a width (arithmetic only) and describes
// what lies within a window around the view as a flat list of keyed items;
// `patch` brings a container of kept elements in line with them, and
// `moving` animates the change between two of them. The host is one shadow
// root kept for the life of the page: the scroller and its content, the
// sticky day, the hour ruler, the names column's grip. Nothing here touches
// the page while the file loads.
//
// Uses, when the page has them: VornaGlyphs (apps and marks), st (the
// model in use, closed, the reader's width and session), window.__boot,
// store, SETTINGS (the saved names widths), invoke, wantFull, pickLine,
// openIn, openCtaGo, openCtaMenu, openCtaInfo and window.__openCta (the
// session's Open), openChipMenu, openSessionMenu, openInOpen, openInRootOf,
// openMenus, VornaClear, VornaTally (the week band), VornaStart.selectBar,
// toggleMultiRoot, clearMultiSelect, VornaWindow.reopenListY, INDEX, DS, VornaBase (the scan's
// clock and zone, the header's height, whether the application is there),
// MINE, mineMark and mineInkOf, and the page's filter field
// (.fbar), which it tells where the list starts.
// uses: VornaGlyphs

var VornaStrata = Object.create(null);

// The list view's model: its rules and words, day groups, rows and ledger
// lines.
(function (table) {
  'use strict';
  const DAY = 86400000;
  const HOUR = 3600000;
  const EST_H = 0.9;
  const URGENT = Object.freeze({ ask: 0, run: 1, left: 2, done: 3 });
  const CHAIN_H = 25 / 60; // a dense cluster's chain from one start to the next
  const REACH_H = 15 / 60; // ... or its reach past the cluster's latest end
  const DENSE_N = 3;
  const SUB_MIN_H = 0.45; // every session counts as this long for the sub-lanes
  const FOLDER_MAX = 48;
  const EPS = 1e-9;
  const UNPINNED = 1e9;

  const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
  const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

  const byText = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  const hasOwn = (o, key) => Object.prototype.hasOwnProperty.call(o, key);

  // --- small operations the list's drawing shares ---

  const ENTITY = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  function escape(value) {
    return String(value == null ? '' : value).replace(/[&<>"']/g, (c) => ENTITY[c]);
  }

  // A number for a style: at most two decimals, never "-0".
  function num(value) {
    const rounded = Math.round(value * 100) / 100;
    return String(rounded === 0 ? 0 : rounded);
  }

  function plural(n, word) {
    const digits = String(Math.abs(Math.trunc(n))).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
    return (n < 0 ? '-' : '') + digits + ' ' + word + (n === 1 ? '' : 's');
  }

  // --- days and hours in the scan's zone ---

  function dayOf(t, off) {
    return Math.floor((t + off) / DAY);
  }

  // The wall-clock hour of t to the second, as a decimal hour.
  function hourOf(t, off) {
    const ms = (((t + off) % DAY) + DAY) % DAY;
    return Math.floor(ms / 1000) / 3600;
  }

  // A day number read at its noon with the UTC getters.
  function noonOf(dayNumber) {
    return new Date(dayNumber * DAY + 12 * HOUR);
  }

  function markLabel(today, day) {
    if (day === 0) return 'Today';
    if (day === 1) return 'Yesterday';
    const d = noonOf(today - day);
    let label = WEEKDAYS[d.getUTCDay()] + ' ' + MONTHS[d.getUTCMonth()] + ' ' + d.getUTCDate();
    if (d.getUTCFullYear() !== noonOf(today).getUTCFullYear()) label += ' \u2019' + String(d.getUTCFullYear()).slice(-2);
    return label;
  }

  // --- time words (12-hour clock) ---

  function hourMinute(minutes, suffix) {
    const h = Math.floor(minutes / 60) % 24;
    const m = minutes % 60;
    return (h % 12 || 12) + ':' + String(m).padStart(2, '0') + (suffix ? (h < 12 ? ' AM' : ' PM') : '');
  }

  function clock(h) {
    return hourMinute(Math.round(h * 60), true);
  }

  function nowLabel(h) {
    return hourMinute(Math.floor(h * 60 + 1e-6), false);
  }

  function hm(h) {
    return hourMinute(Math.round(h * 60), false);
  }

  function dur(ms) {
    const m = Math.max(1, Math.round(ms / 60000));
    if (m >= 2880) {
      const hours = Math.floor((m % 1440) / 60);
      return Math.floor(m / 1440) + 'd' + (hours ? ' ' + hours + 'h' : '');
    }
    return (m >= 60 ? Math.floor(m / 60) + 'h ' : '') + (m % 60) + 'm';
  }

  // "Tue " within the last six days, else "Nov 19 ".
  function dayWord(t, now, off) {
    if (dayOf(now, off) - dayOf(t, off) < 6) return WEEKDAYS[new Date(t + off).getUTCDay()] + ' ';
    const d = new Date(t + off);
    return MONTHS[d.getUTCMonth()] + ' ' + d.getUTCDate() + ' ';
  }

  function peekTime(line, now, off) {
    const running = line.carry ? !!line.going : line.state === 'run';
    if (line.est) return running ? 'running now' : 'last active ' + clock(hourOf(line.t1, off));
    if (line.carry) {
      const end = line.going ? 'now' : dayWord(line.t1, now, off) + clock(hourOf(line.t1, off));
      return clock(line.start) + ' \u2192 ' + end + ' \u00b7 ' + dur(line.t1 - line.t0);
    }
    const start = line.spans ? dayWord(line.t0, now, off) + clock(line.h0) : clock(line.start);
    return start + (running ? ' \u2192 now' : ' \u2013 ' + clock(line.end)) + ' \u00b7 ' + dur(line.t1 - line.t0);
  }

  function actionOf(line) {
    if (line.state === 'ask') return 'Answer';
    if (line.state === 'left') return 'Resume';
    return 'Open';
  }

  // --- the state a session shows, and its app ---

  function stateOf(s) {
    if (s.st === 'run' && !s.arch) return 'run';
    if (s.arch || s.hidden) return 'done';
    if (s.st === 'ask') return 'ask';
    if (s.st === 'left' && (s.why || s.sub === 'next')) return 'left';
    return 'done';
  }

  function glyphs() {
    return typeof VornaGlyphs !== 'undefined' && VornaGlyphs ? VornaGlyphs : null;
  }

  function appOf(s) {
    const g = glyphs();
    if (g && typeof g.appOf === 'function') return g.appOf(s);
    return (s.tool || 'claude') + (s.surface === 'cli' ? '-cli' : '');
  }

  // An app's mark, each app asked of the marks once while they are the same
  // (a few apps name every session); without marks an app is its own.
  let MARKS = { g: undefined, of: new Map() };
  function markReader() {
    const g = glyphs();
    if (!g || typeof g.markOf !== 'function') return (app) => app;
    if (MARKS.g !== g) MARKS = { g, of: new Map() };
    const of = MARKS.of;
    return (app) => {
      let mark = of.get(app);
      if (mark === undefined) of.set(app, (mark = g.markOf(app)));
      return mark;
    };
  }

  function addApp(apps, app) {
    const markOf = markReader();
    const mark = markOf(app);
    if (!apps.some((seen) => markOf(seen) === mark)) apps.push(app);
  }

  // Newest session first, one app per mark.
  function appsOf(sessions) {
    const apps = [];
    for (const s of sessions.slice().sort((a, b) => b.at - a.at)) addApp(apps, s.app);
    return apps;
  }

  // appsOf of sessions already in byAt's order, without sorting them again:
  // read from the newest back, sessions of one time in their order, as
  // appsOf's stable newest-first sort leaves them. Each app's mark is asked
  // once.
  function appsOfSorted(sorted) {
    const markOf = markReader();
    const apps = [];
    const marks = [];
    for (let end = sorted.length; end > 0;) {
      let start = end - 1;
      while (start > 0 && sorted[start - 1].at === sorted[end - 1].at) start--;
      for (let i = start; i < end; i++) {
        const app = sorted[i].app;
        const mark = markOf(app);
        if (!marks.includes(mark)) {
          marks.push(mark);
          apps.push(app);
        }
      }
      end = start;
    }
    return apps;
  }

  function moreUrgent(a, b) {
    return URGENT[b] < URGENT[a] ? b : a;
  }

  function stateOfAll(list) {
    let state = 'done';
    for (const one of list) state = moreUrgent(state, one.state);
    return state;
  }

  // --- one project's sessions ---

  function clockOf(o) {
    const now = o.now;
    const off = o.off || 0;
    return { now, off, today: dayOf(now, off), nowH: hourOf(now, off) };
  }

  function lineOf(s, p, c, par) {
    const state = stateOf(s);
    const running = state === 'run';
    const t = finite(s.t) ? s.t : null;
    const end = running ? Math.max(c.now, t === null ? -Infinity : t) : t;
    if (end === null) return null;
    const endDay = dayOf(end, c.off);
    const endH = running ? c.nowH : hourOf(end, c.off);
    const started = finite(s.started) ? s.started : null;
    let start;
    let est = false;
    let spans = false;
    let h0 = null;
    if (started === null || started > end) {
      est = true;
      start = Math.max(0, endH - EST_H);
    } else if (dayOf(started, c.off) < endDay) {
      spans = true;
      start = 0;
      h0 = hourOf(started, c.off);
    } else {
      start = hourOf(started, c.off);
    }
    const cwd = s.raw && typeof s.raw.cwd === 'string' ? s.raw.cwd : null;
    return {
      key: s.key, project: p.name, day: Math.max(0, c.today - endDay), start, end: Math.max(endH, start), state,
      app: appOf(s), title: s.title || '', est, spans, t0: est ? null : started, t1: end, at: end, cwd, h0, par,
      rk: null, carry: false, ref: null, going: false, cap: null, sub: null,
    };
  }

  // A session that crossed midnight, again on its first day: from its start
  // to midnight.
  function firstDayOf(line, c) {
    const day = Math.max(0, c.today - dayOf(line.t0, c.off));
    return Object.assign({}, line, {
      key: line.key + '>' + day, ref: line.key, carry: true, going: line.state === 'run', day,
      start: line.h0, end: 24, state: 'done', at: line.t0, spans: false, est: false,
    });
  }

  function sessionsOf(p, o, carry, c) {
    const all = (Array.isArray(p.ss) ? p.ss : []).filter((s) => s && (!o.only || o.only(s)));
    // An id two sessions claim names the one of the lower key, so the rows
    // are the same whatever the sessions' order. Without a session that
    // names a parent no id is looked up, and none is claimed.
    const keyOfId = new Map();
    const claim = (id, key) => {
      const had = keyOfId.get(id);
      if (had === undefined || key < had) keyOfId.set(id, key);
    };
    if (all.some((s) => s.par != null)) {
      for (const s of all) {
        if (s.lid != null) claim(s.lid, s.key);
        if (s.id != null) claim(s.id, s.key);
      }
    }
    const sessions = [];
    const kids = [];
    let undated = 0;
    for (const s of all) {
      const parent = s.par != null ? keyOfId.get(s.par) : undefined;
      const par = parent !== undefined && parent !== s.key ? parent : null;
      const line = lineOf(s, p, c, par);
      if (!line) {
        if (par === null) undated++;
        continue;
      }
      if (par !== null) {
        kids.push(line);
        continue;
      }
      sessions.push(line);
      if (carry && line.spans) sessions.push(firstDayOf(line, c));
    }
    return { sessions, kids, undated };
  }

  function byDay(sessions, kids) {
    const days = new Map();
    const dayOfLine = (day) => {
      let entry = days.get(day);
      if (!entry) days.set(day, (entry = { day, sessions: [], kids: [] }));
      return entry;
    };
    for (const line of sessions) dayOfLine(line.day).sessions.push(line);
    for (const line of kids) dayOfLine(line.day).kids.push(line);
    return Array.from(days.values()).sort((a, b) => a.day - b.day);
  }

  const byAt = (a, b) => a.at - b.at || byText(a.key, b.key);
  const byStart = (a, b) => a.start - b.start || a.at - b.at;

  // --- a row's dense capsules and sub-lanes ---

  // Three or more sessions that follow each other closely are one capsule.
  // lines: the row's sessions of its own day, in byStart's order.
  function dense(lines) {
    const caps = [];
    let cluster = [];
    let reach = -Infinity;
    const finish = () => {
      if (cluster.length >= DENSE_N) {
        const i = caps.length;
        for (const line of cluster) line.cap = i;
        caps.push({
          start: cluster[0].start, end: reach, n: cluster.length,
          live: cluster.filter((line) => line.state === 'run' || line.state === 'ask').map((line) => line.state),
          keys: cluster.map((line) => line.key),
        });
      }
      cluster = [];
    };
    for (const line of lines) {
      const prev = cluster[cluster.length - 1];
      if (prev && line.start - prev.start > CHAIN_H + EPS && line.start - reach > REACH_H + EPS) finish();
      reach = cluster.length ? Math.max(reach, line.end) : line.end;
      cluster.push(line);
    }
    finish();
    return caps;
  }

  function laneEnd(line) {
    return Math.max(line.end, line.start + SUB_MIN_H);
  }

  // Overlapping pills share the row: each takes the upper or the lower lane.
  // lines: as for dense, once dense has marked its capsules' lines.
  function subLanes(lines) {
    const clusters = [];
    let reach = -Infinity;
    for (const line of lines) {
      if (line.cap != null) continue;
      if (!clusters.length || line.start >= reach - EPS) {
        clusters.push([]);
        reach = -Infinity;
      }
      clusters[clusters.length - 1].push(line);
      reach = Math.max(reach, laneEnd(line));
    }
    for (const cluster of clusters) {
      if (cluster.length === 1) continue;
      const free = [-Infinity, -Infinity];
      cluster.forEach((line, i) => {
        const lane = free[0] <= line.start + EPS ? 0 : free[1] <= line.start + EPS ? 1 : i % 2;
        line.sub = lane;
        free[lane] = laneEnd(line);
      });
    }
  }

  // The capsules and the sub-lanes read the same lines in the same order:
  // they are sorted once (a stable sort, so leaving the capsules' lines out
  // after it keeps the order a sort of the rest would give).
  function finishRow(row) {
    for (const line of row.sessions) line.rk = row.key;
    for (const line of row.kids) line.rk = row.key;
    const own = row.sessions.filter((one) => one.day === row.day).sort(byStart);
    row.caps = dense(own);
    subLanes(own);
    return row;
  }

  function rowOf(p, entry, key) {
    const sessions = entry.sessions.sort(byAt);
    return finishRow({
      key, name: p.name, root: p.root == null ? null : p.root, day: entry.day, state: stateOfAll(sessions),
      last: sessions.length ? sessions[sessions.length - 1].at : -Infinity, sessions, n: sessions.length,
      apps: appsOfSorted(sessions), kids: entry.kids.sort(byAt), caps: [],
    });
  }

  // --- the list's model ---

  function pinRank(place) {
    return finite(place) && place >= 0 ? place : UNPINNED;
  }

  // The day groups of the last unfiltered model without pins or groups,
  // with the projects' rows they were made of: the same rows make the same
  // groups.
  let GROUPS_KEPT = null;

  // The last unfiltered model and what it was made of.
  let MODEL_KEPT = null;

  // The same rows of every project in the same order (the kept rows above
  // are the very same objects while their sessions hold), the same minute
  // and zone, and the same pin and group rules at the same version
  // (o.order; without one, rules are never trusted to be the same) make
  // the same model: it is handed back as it was.
  function sameModelInputs(was, owns, c, o) {
    if (!was || was.now !== c.now || was.off !== c.off || was.pinAt !== o.pinAt || was.groupOf !== o.groupOf) return false;
    const ruled = typeof o.pinAt === 'function' || typeof o.groupOf === 'function';
    if (ruled && (o.order == null || was.order !== o.order)) return false;
    const before = was.owns;
    if (before.length !== owns.length) return false;
    for (let i = 0; i < owns.length; i++) if (before[i] !== owns[i]) return false;
    return true;
  }

  function model(projects, o) {
    const c = clockOf(o);
    const pinAt = typeof o.pinAt === 'function' ? o.pinAt : () => -1;
    const kept = o.only ? null : keptBuild();
    const owns = [];
    for (const p of projects || []) {
      if (!p) continue;
      owns.push(p.name, kept ? kept.rowsOf(p, c) : projectRows(p, o, c));
    }
    if (kept && sameModelInputs(MODEL_KEPT, owns, c, o)) {
      kept.done();
      return MODEL_KEPT.m;
    }
    if (kept) kept.unmark();
    const m = groupedModel(owns, o, c, pinAt, kept);
    MODEL_KEPT = kept ? { owns, now: c.now, off: c.off, pinAt: o.pinAt, groupOf: o.groupOf, order: o.order, m } : null;
    return m;
  }

  // The projects' rows found unmoved by the rules at one version (o.order):
  // kept rows are looked at again only when the rules change.
  let UNMOVED = { order: null, pinAt: null, groupOf: null, owns: new WeakSet() };

  // Whether the pin and group rules move any row: rules that move none
  // leave the rows in their plain order.
  function rulesPlace(owns, o, pinAt) {
    const pins = typeof o.pinAt === 'function';
    const groupOf = typeof o.groupOf === 'function' ? o.groupOf : null;
    if (!pins && !groupOf) return false;
    const versioned = o.order != null;
    if (versioned && (UNMOVED.order !== o.order || UNMOVED.pinAt !== o.pinAt || UNMOVED.groupOf !== o.groupOf)) {
      UNMOVED = { order: o.order, pinAt: o.pinAt, groupOf: o.groupOf, owns: new WeakSet() };
    }
    for (let i = 1; i < owns.length; i += 2) {
      const own = owns[i];
      if (versioned && UNMOVED.owns.has(own)) continue;
      for (const row of own.rows) {
        if (pins && pinRank(pinAt(row)) !== UNPINNED) return true;
        if (groupOf && groupOf(row.name)) return true;
      }
      if (versioned) UNMOVED.owns.add(own);
    }
    return false;
  }

  function groupedModel(owns, o, c, pinAt, kept) {
    const ruled = rulesPlace(owns, o, pinAt);
    const plainOrder = !!kept && !ruled;
    const made = (plainOrder && regroup(GROUPS_KEPT, owns, c)) || dayGroups(owns, ruled ? o : {}, c, pinAt);
    GROUPS_KEPT = plainOrder ? { today: c.today, ...made } : null;
    const { groups, undated } = made;
    const gRows = {};
    const m = { now: c.now, off: c.off, nowH: c.nowH, today: c.today, groups, undated, rowsOf: null, byKey: null, gRows };
    // The rows by project name, made when first read when the groups were
    // made again from the last ones (a copy of thousands of names costs
    // more than the few that changed).
    let rowsOf = made.rowsOf;
    // One project's rows, without making the whole map.
    Object.defineProperty(m, 'rowsNamed', {
      value: (name) => {
        if (rowsOf) return hasOwn(rowsOf, name) ? rowsOf[name] : undefined;
        const own = made.byName.get(name);
        return own && own.rows.length ? own.rows : undefined;
      },
      enumerable: false,
    });
    Object.defineProperty(m, 'rowsOf', {
      get() {
        if (!rowsOf) rowsOf = rowsByName(made.byName);
        return rowsOf;
      },
      enumerable: true,
      configurable: true,
    });
    // The map from row key to row is made when first read: a list of many
    // thousand rows is drawn a window at a time and seldom asks it.
    let byKey = null;
    Object.defineProperty(m, 'byKey', {
      get() {
        if (!byKey) {
          byKey = {};
          if (made.all) for (const row of made.all) byKey[row.key] = row;
          else for (const g of groups) for (const row of g.rows) byKey[row.key] = row;
        }
        return byKey;
      },
      set(value) { byKey = value; },
      enumerable: true,
      configurable: true,
    });
    if (kept) kept.done();
    if (ruled && typeof o.groupOf === 'function') {
      groupMarks = true;
      groupDays(m, o.groupOf, pinAt);
    } else if (kept) {
      groupMarks = false;
    }
    return m;
  }

  // The projects' rows by day, newest day first, each day's rows by pin,
  // then latest activity, then name. owns: name, rows by turns.
  function dayGroups(owns, o, c, pinAt) {
    const rowsOf = {};
    const days = new Map();
    const all = []; // every row, in the projects' order
    const byName = new Map();
    let undated = 0;
    let twins = false;
    for (let i = 0; i < owns.length; i += 2) {
      const own = owns[i + 1];
      undated += own.undated;
      if (byName.has(owns[i])) twins = true;
      byName.set(owns[i], own);
      if (!own.rows.length) continue;
      const rows = own.rows;
      rowsOf[owns[i]] = rows;
      for (const row of rows) {
        all.push(row);
        if (!days.has(row.day)) days.set(row.day, []);
        days.get(row.day).push(row);
      }
    }
    // Only the pinned rows are ranked; the others are all unpinned.
    const rank = new Map();
    if (typeof o.pinAt === 'function') {
      for (const row of all) {
        const place = pinRank(pinAt(row));
        if (place !== UNPINNED) rank.set(row, place);
      }
    }
    const rankOf = (row) => (rank.size && rank.has(row) ? rank.get(row) : UNPINNED);
    const groups = Array.from(days.keys()).sort((a, b) => a - b).map((day) => {
      const rows = days.get(day).sort((a, b) => rankOf(a) - rankOf(b) || byLatest(a, b));
      return { label: markLabel(c.today, day), day, rows };
    });
    return { groups, undated, rowsOf, all, twins, byName };
  }

  function rowsByName(byName) {
    const rowsOf = {};
    for (const [name, own] of byName) if (own.rows.length) rowsOf[name] = own.rows;
    return rowsOf;
  }

  const byLatest = (a, b) => b.last - a.last || byText(a.name, b.name);
  // Past this share of the projects changed, grouping all again is cheaper.
  const REGROUP_SHARE = 1 / 4;

  // The day groups of was again with the rows of the few projects that
  // changed, came or went taken out and put back in order; null when the
  // day differs, when many changed or when two projects share a name (their
  // order would be their places). Without twins a day's order is the rows'
  // own, whatever the projects' order. The groups of untouched days stay.
  function regroup(was, owns, c) {
    if (!was || was.today !== c.today || was.twins) return null;
    const most = Math.max(64, (owns.length / 2) * REGROUP_SHARE);
    const byName = new Map();
    const changed = []; // [rows before, rows after, name] by turns
    for (let i = 0; i < owns.length; i += 2) {
      const name = owns[i];
      if (byName.has(name)) return null;
      byName.set(name, owns[i + 1]);
      const before = was.byName.get(name);
      if (before !== owns[i + 1]) changed.push(before || EMPTY_OWN, owns[i + 1], name);
    }
    if (byName.size !== was.byName.size || changed.length) {
      for (const [name, before] of was.byName) if (!byName.has(name)) changed.push(before, EMPTY_OWN, name);
    }
    if (!changed.length) return Object.assign({}, was, { byName });
    if (changed.length / 3 > most) return null;
    const groupOf = new Map(was.groups.map((g) => [g.day, g]));
    const touched = new Map();
    const rowsIn = (day) => {
      let rows = touched.get(day);
      if (!rows) touched.set(day, (rows = groupOf.has(day) ? groupOf.get(day).rows.slice() : []));
      return rows;
    };
    let undated = was.undated;
    for (let i = 0; i < changed.length; i += 3) {
      const before = changed[i];
      const after = changed[i + 1];
      const name = changed[i + 2];
      undated += after.undated - before.undated;
      for (const row of before.rows) {
        const rows = rowsIn(row.day);
        const at = rows.indexOf(row);
        if (at >= 0) rows.splice(at, 1);
      }
      for (const row of after.rows) {
        const rows = rowsIn(row.day);
        let lo = 0;
        let hi = rows.length;
        while (lo < hi) {
          const mid = (lo + hi) >> 1;
          if (byLatest(rows[mid], row) <= 0) lo = mid + 1;
          else hi = mid;
        }
        rows.splice(lo, 0, row);
      }
    }
    for (const [day, rows] of touched) {
      if (rows.length) groupOf.set(day, { label: markLabel(c.today, day), day, rows });
      else groupOf.delete(day);
    }
    const groups = Array.from(groupOf.keys()).sort((a, b) => a - b).map((day) => groupOf.get(day));
    return { groups, undated, rowsOf: null, all: null, twins: false, byName };
  }

  const EMPTY_OWN = Object.freeze({ rows: Object.freeze([]), undated: 0 });

  // One project's rows, newest day first, and its sessions without a time.
  function projectRows(p, o, c) {
    const own = sessionsOf(p, o, true, c);
    if (!own.sessions.length) return { rows: [], undated: own.undated };
    const rows = byDay(own.sessions, own.kids)
      .filter((entry) => entry.sessions.length)
      .map((entry, i) => rowOf(p, entry, i === 0 ? p.name : p.name + '@' + entry.day));
    return { rows, undated: own.undated };
  }

  // --- rows kept between models ---
  //
  // A project's rows are made again only when what they are made of
  // changed: what the rows read of its sessions, its root, the day and the
  // zone, or the minute while one of its sessions runs. Unfiltered models
  // only; the rows are shared with the model before, so a scan that changed
  // one project remakes one project. `forgetRows` lets them go with the
  // models.

  const ROWS_KEPT = new Map(); // project name -> { root, today, off, now, running, seen, out, p, q }
  const FACTS = 16; // what the rows read of one session, below

  const cwdOf = (s) => (s.raw && typeof s.raw === 'object' ? s.raw.cwd : undefined);

  function sessionFacts(list) {
    const seen = [];
    for (const s of list) {
      if (!s) continue;
      seen.push(s.key, s.st, s.arch, s.hidden, !!s.why, s.sub === 'next', s.t, s.started, s.par, s.lid, s.id, s.title, s.tool,
        s.surface, s.auto, cwdOf(s));
    }
    return seen;
  }

  function factsAt(v, k, s) {
    return s.key === v[k] && s.st === v[k + 1] && s.arch === v[k + 2] && s.hidden === v[k + 3] && !!s.why === v[k + 4] &&
      (s.sub === 'next') === v[k + 5] && s.t === v[k + 6] && s.started === v[k + 7] && s.par === v[k + 8] && s.lid === v[k + 9] &&
      s.id === v[k + 10] && s.title === v[k + 11] && s.tool === v[k + 12] && s.surface === v[k + 13] &&
      s.auto === v[k + 14] && cwdOf(s) === v[k + 15];
  }

  // Whether the sessions hold what the rows were made of: the same facts
  // (a record made anew for the same session is the same), in any order —
  // the rows are the same for the same sessions. The same order is tried
  // first.
  function sameSessions(entry, list) {
    const v = entry.seen;
    let k = 0;
    let i = 0;
    for (; i < list.length; i++) {
      const s = list[i];
      if (!s) continue;
      if (k >= v.length || !factsAt(v, k, s)) break;
      k += FACTS;
    }
    if (i === list.length) return k === v.length;
    return sameSessionSet(entry, list);
  }

  function sameSessionSet(entry, list) {
    const v = entry.seen;
    if (!entry.atKey) {
      entry.atKey = new Map();
      for (let k = 0; k < v.length; k += FACTS) entry.atKey.set(v[k], k);
    }
    if (entry.atKey.size * FACTS !== v.length) return false;
    const matched = new Uint8Array(entry.atKey.size);
    let n = 0;
    for (const s of list) {
      if (!s) continue;
      const k = entry.atKey.get(s.key);
      if (k === undefined || matched[k / FACTS] || !factsAt(v, k, s)) return false;
      matched[k / FACTS] = 1;
      n += 1;
    }
    return n === entry.atKey.size;
  }

  // Whether a kept row may still carry a group's marks (`gin`) from a
  // model with groups: until a model without them has seen every row.
  let groupMarks = false;

  function keptBuild() {
    const used = new Set();
    const marked = []; // kept rows that may carry a group's marks
    return {
      rowsOf(p, c) {
        // A second project of one name is made afresh each time.
        if (used.has(p.name)) return projectRows(p, {}, c);
        used.add(p.name);
        const list = Array.isArray(p.ss) ? p.ss : [];
        const root = p.root == null ? null : p.root;
        const entry = ROWS_KEPT.get(p.name);
        // A sealed record (the page's model hands out a kept one again
        // only while nothing it is made of changed) is its facts: the last
        // two records found to hold the rows' facts need no look (builds
        // of two kinds take turns).
        if (entry && entry.root === root && entry.today === c.today && entry.off === c.off &&
            (!entry.running || entry.now === c.now) &&
            ((p.sealed && (entry.p === p || entry.q === p)) || sameSessions(entry, list))) {
          if (entry.p !== p) {
            entry.q = entry.p;
            entry.p = p;
          }
          if (groupMarks) marked.push(entry.out);
          return entry.out;
        }
        const out = projectRows(p, {}, c);
        const running = list.some((s) => s && stateOf(s) === 'run');
        ROWS_KEPT.set(p.name, { root, today: c.today, off: c.off, now: c.now, running, seen: sessionFacts(list), out, p, q: null });
        return out;
      },
      done() {
        for (const name of ROWS_KEPT.keys()) if (!used.has(name)) ROWS_KEPT.delete(name);
      },
      // Before the groups are made again: the marks the last groups left.
      unmark() {
        for (const out of marked) for (const row of out.rows) if (row.gin !== undefined) delete row.gin;
        marked.length = 0;
      },
    };
  }

  function forgetRows() {
    ROWS_KEPT.clear();
    GROUPS_KEPT = null;
    MODEL_KEPT = null;
    UNMOVED = { order: null, pinAt: null, groupOf: null, owns: new WeakSet() };
  }

  // --- project groups ---

  function unitsOf(rows, groupOf, pinAt) {
    const units = [];
    const byId = new Map();
    rows.forEach((row, i) => {
      const grp = groupOf(row.name) || null;
      if (!grp) {
        units.push({ grp: null, rows: [row], i, last: row.last, pin: pinRank(pinAt(row)) });
        return;
      }
      let unit = byId.get(grp.id);
      if (!unit) {
        unit = { grp, rows: [], i, last: -Infinity, pin: pinRank(grp.pin) };
        byId.set(grp.id, unit);
        units.push(unit);
      }
      unit.rows.push(row);
      unit.last = Math.max(unit.last, row.last);
    });
    return units.sort((a, b) => a.pin - b.pin || b.last - a.last || a.i - b.i);
  }

  function groupLine(unit, key, day) {
    const { grp, rows } = unit;
    const apps = [];
    for (const row of rows) for (const app of row.apps) addApp(apps, app);
    return {
      key, name: grp.name, root: null, day, state: stateOfAll(rows), last: unit.last,
      sessions: [], n: rows.reduce((sum, row) => sum + row.n, 0), apps, kids: [], caps: [],
      grp: { id: grp.id, folded: !!grp.folded, n: rows.length, name: grp.name, tint: grp.tint || null },
    };
  }

  // A folded group's line draws its members' sessions as its own.
  function foldInto(line, rows) {
    const copy = (one) => Object.assign({}, one, { cap: null, sub: null });
    line.sessions = rows.flatMap((row) => row.sessions.map(copy)).sort(byAt);
    line.kids = rows.flatMap((row) => row.kids.map(copy)).sort(byAt);
    finishRow(line);
  }

  function groupDays(m, groupOf, pinAt) {
    const named = new Set(); // groups whose newest line is made
    const folded = new Map(); // a folded member row's key -> its group line
    for (const g of m.groups) {
      if (!g.rows.some((row) => groupOf(row.name))) continue;
      const rows = [];
      for (const unit of unitsOf(g.rows, groupOf, pinAt)) {
        const n = unit.rows.length;
        if (!unit.grp) {
          rows.push(unit.rows[0]);
          continue;
        }
        const id = unit.grp.id;
        if (n === 1) {
          unit.rows[0].gin = { id, i: 0, n: 1, first: true, last: true, headed: false, name: unit.grp.name, tint: unit.grp.tint || null };
          rows.push(unit.rows[0]);
          continue;
        }
        const line = groupLine(unit, named.has(id) ? 'g:' + id + '@' + g.day : 'g:' + id, g.day);
        named.add(id);
        m.byKey[line.key] = line;
        (m.gRows[unit.grp.name] || (m.gRows[unit.grp.name] = [])).push(line);
        rows.push(line);
        if (line.grp.folded) {
          foldInto(line, unit.rows);
          for (const row of unit.rows) {
            m.byKey[row.key] = line;
            folded.set(row.key, line);
          }
          continue;
        }
        unit.rows.forEach((row, i) => {
          row.gin = { id, i, n, first: i === 0, last: i === n - 1, headed: true, name: unit.grp.name, tint: unit.grp.tint || null };
          rows.push(row);
        });
      }
      g.rows = rows;
    }
    if (!folded.size) return;
    for (const name of Object.keys(m.rowsOf)) {
      m.rowsOf[name] = Array.from(new Set(m.rowsOf[name].map((row) => folded.get(row.key) || row)));
    }
  }

  // --- ledger lines and the pivot ---

  // The day's sessions newest first, each followed by its sub-agents.
  function ledgerLines(sessions, kids) {
    const keys = new Set(sessions.map((line) => line.key));
    const under = new Map();
    const top = sessions.slice();
    for (const kid of kids || []) {
      if (!keys.has(kid.par)) top.push(kid);
      else (under.get(kid.par) || under.set(kid.par, []).get(kid.par)).push(kid);
    }
    top.sort((a, b) => b.start - a.start || b.at - a.at || byText(a.key, b.key));
    const out = [];
    for (const line of top) {
      out.push({ s: line, depth: 0 });
      if (line.carry) continue;
      for (const kid of (under.get(line.key) || []).sort(byStart)) out.push({ s: kid, depth: 1 });
    }
    return out;
  }

  function ledger(p, o) {
    const c = clockOf(o);
    const own = sessionsOf(p, o, true, c);
    const q = String(o.q == null ? '' : o.q).trim().toLowerCase();
    const keep = (line) => !q || line.title.toLowerCase().includes(q);
    const sessions = own.sessions.filter(keep);
    const kids = own.kids.filter(keep);
    const groups = byDay(sessions, kids).map((entry) => ({
      label: markLabel(c.today, entry.day), day: entry.day, n: entry.sessions.length,
      lines: ledgerLines(entry.sessions, entry.kids),
    }));
    const whole = own.sessions.filter((line) => !line.carry);
    return {
      name: p.name, root: p.root == null ? null : p.root, groups,
      total: { n: sessions.filter((line) => !line.carry).length, days: groups.filter((g) => g.n > 0).length },
      all: whole.length,
      newest: own.sessions.length ? Math.min(...own.sessions.map((line) => line.day)) : 0,
      nowH: c.nowH, today: c.today, q, undated: own.undated,
    };
  }

  // The words under the list; name is the pivot's project, and oldest the
  // oldest day shown when the list does not reach its last group.
  function endWords(m, name, oldest) {
    const groups = m && m.groups;
    if (!groups || !groups.length || !m.today) return 'That\u2019s everything';
    const day = finite(oldest) ? oldest : groups[groups.length - 1].day;
    const d = noonOf(m.today - day);
    const date = MONTHS[d.getUTCMonth()] + ' ' + d.getUTCDate() + ', ' + d.getUTCFullYear();
    return name != null
      ? 'That\u2019s every ' + name + ' session, back to ' + date
      : 'That\u2019s everything, back to ' + date;
  }

  function trimSlashes(path) {
    return path.replace(/\/+$/, '');
  }

  function cut(text) {
    const chars = Array.from(text);
    return chars.length > FOLDER_MAX ? chars.slice(0, FOLDER_MAX).join('') : text;
  }

  // Where a line ran when that is not the project's own folder.
  function folderOf(line, root, name) {
    const cwd = line && line.cwd;
    if (!cwd || !root || cwd === root) return '';
    const base = trimSlashes(root);
    if (cwd.startsWith(base + '/')) {
      const rest = trimSlashes(cwd.slice(base.length + 1));
      return rest ? cut((name || base.split('/').pop()) + '/' + rest) : '';
    }
    const last = trimSlashes(cwd).split('/').pop();
    if (name && last !== name && last.toLowerCase().startsWith(name.toLowerCase())) return cut(last);
    return '';
  }

  Object.assign(table, {
    DAY, HOUR, EST_H, URGENT, MONTHS, byText, finite, hasOwn, escape, num, plural, dayOf, hourOf,
    markLabel, clock, nowLabel, hm, dur, peekTime, actionOf, stateOf, glyphs, appOf, appsOf,
    byStart, model, forgetRows, ledgerLines, ledger, endWords, folderOf,
  });
})(VornaStrata);
