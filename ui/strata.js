'use strict';
// The list view: every project under every day it had work, newest day
// first, each time with that day's sessions only.
//
// This file holds the list's model, its drawing and its host. The model
// turns the scan's projects into day groups of project rows with session
// pills, dense capsules and two thin sub-lanes, into a day's ledger lines
// and into the pivot (one project's every session, by day); it reads no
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
// winPt, openMenus, VornaClear, VornaTally (the week band), selectBar,
// toggleMultiRoot, clearMultiSelect, reopenListY, INDEX, DS, NOW, OFF, HEAD,
// HAS_BRIDGE, MINE, mineMark and mineInkOf, and the page's filter field
// (.fbar), which it tells where the list starts.

var VornaStrata = (function () {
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

  function sameMark(a, b) {
    const g = glyphs();
    if (g && typeof g.markOf === 'function') return g.markOf(a) === g.markOf(b);
    return a === b;
  }

  function addApp(apps, app) {
    if (!apps.some((seen) => sameMark(seen, app))) apps.push(app);
  }

  // Newest session first, one app per mark.
  function appsOf(sessions) {
    const apps = [];
    for (const s of sessions.slice().sort((a, b) => b.at - a.at)) addApp(apps, s.app);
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
    // are the same whatever the sessions' order.
    const keyOfId = new Map();
    const claim = (id, key) => {
      const had = keyOfId.get(id);
      if (had === undefined || key < had) keyOfId.set(id, key);
    };
    for (const s of all) {
      if (s.lid != null) claim(s.lid, s.key);
      if (s.id != null) claim(s.id, s.key);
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
  function dense(row) {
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
    for (const line of row.sessions.filter((one) => one.day === row.day).sort(byStart)) {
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
  function subLanes(row) {
    const clusters = [];
    let reach = -Infinity;
    for (const line of row.sessions.filter((one) => one.day === row.day && one.cap == null).sort(byStart)) {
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

  function finishRow(row) {
    for (const line of row.sessions) line.rk = row.key;
    for (const line of row.kids) line.rk = row.key;
    row.caps = dense(row);
    subLanes(row);
    return row;
  }

  function rowOf(p, entry, key) {
    const sessions = entry.sessions.sort(byAt);
    return finishRow({
      key, name: p.name, root: p.root == null ? null : p.root, day: entry.day, state: stateOfAll(sessions),
      last: sessions.length ? sessions[sessions.length - 1].at : -Infinity, sessions, n: sessions.length,
      apps: appsOf(sessions), kids: entry.kids.sort(byAt), caps: [],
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

  function model(projects, o) {
    const c = clockOf(o);
    const pinAt = typeof o.pinAt === 'function' ? o.pinAt : () => -1;
    const kept = o.only ? null : keptBuild();
    const owns = [];
    for (const p of projects || []) {
      if (!p) continue;
      owns.push(p.name, kept ? kept.rowsOf(p, c) : projectRows(p, o, c));
    }
    const plainOrder = !!kept && typeof o.pinAt !== 'function' && typeof o.groupOf !== 'function';
    const made = (plainOrder && regroup(GROUPS_KEPT, owns, c)) || dayGroups(owns, o, c, pinAt);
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
    if (typeof o.groupOf === 'function') {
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
    const rank = new Map();
    if (typeof o.pinAt === 'function') for (const row of all) rank.set(row, pinRank(pinAt(row)));
    const rankOf = (row) => (rank.size ? rank.get(row) : UNPINNED);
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
          if (groupMarks) for (const row of entry.out.rows) if (row.gin !== undefined) delete row.gin;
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
    };
  }

  function forgetRows() {
    ROWS_KEPT.clear();
    GROUPS_KEPT = null;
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

  // --- keyed items ---

  // The kinds in the content's order: the first is beneath everything.
  const KINDS = Object.freeze([
    'hl', 'fg', 'dayr', 'band', 'grid', 'ghost', 'hatch', 'orow', 'now', 'sep', 'gw', 'gr', 'trunk', 'elb',
    'cap', 'lv', 'pl', 'tr', 'lt', 'lf', 'ln', 'nm', 'chip', 'day', 'nowt', 'tail', 'lh',
  ]);
  const ONE_TEXT = Object.freeze(['']);
  // A hidden seat's class and parts: the shape of a live item of its kind.
  const SEATS = {
    pl: ['pl off', null],
    nm: ['nm off', [['span', 'mk', ''], ['span', 'nt', '']]],
    chip: ['chip off', [['i', 'ag pa', ''], ['s', 'px no', ''], ['b', '', ''], ['i', 'cv', '']]],
    ln: ['ln off', [['i', 'c', ''], ['span', 't', '']]],
  };
  for (const kind of ['day', 'dayr', 'nowt', 'tail', 'lt', 'lf']) SEATS[kind] = [kind + ' off', ONE_TEXT];
  Object.freeze(SEATS);

  function seat(kind, n) {
    const shape = SEATS[kind] || ['abs off', null];
    return { k: kind + '#' + n, c: shape[0], s: '', a: null, h: shape[1] };
  }

  // A draw's items gathered by kind: `add` numbers each item within its
  // kind unless it has a fixed key; `done` lays them out in the kinds'
  // order, each kind followed by hidden seats up to the pool's number.
  function keyed() {
    const byKind = new Map();
    return {
      add(kind, item) {
        let entry = byKind.get(kind);
        if (!entry) byKind.set(kind, (entry = { list: [], n: 0 }));
        if (item.k == null) item.k = kind + '#' + entry.n++;
        entry.list.push(item);
        return item;
      },
      done(pool) {
        const out = [];
        const lay = (kind, entry) => {
          for (const item of entry.list) out.push(item);
          if (!pool) return;
          const have = pool[kind] || 0;
          for (let n = entry.n; n < have; n++) out.push(seat(kind, n));
          if (entry.n > have) pool[kind] = entry.n;
        };
        for (const kind of KINDS) lay(kind, byKind.get(kind) || { list: [], n: 0 });
        for (const [kind, entry] of byKind) if (!KINDS.includes(kind)) lay(kind, entry);
        return out;
      },
    };
  }

  const TAG = /^[a-z][a-z0-9]*$/;
  const ATTR = /^[a-z][a-z0-9_.:-]*$/i;

  function partHTML(part) {
    if (!Array.isArray(part)) return escape(part);
    const tag = TAG.test(part[0]) ? part[0] : 'span';
    return '<' + tag + (part[1] ? ' class="' + escape(part[1]) + '"' : '') +
      (part[3] ? ' style="' + escape(part[3]) + '"' : '') + '>' + escape(part[2]) + '</' + tag + '>';
  }

  // The markup form of items, to compare two draws as text.
  function toHTML(items) {
    let out = '';
    for (const item of items) {
      out += '<div class="' + escape(item.c || '') + '"';
      for (const [name, value] of Object.entries(item.a || {})) if (ATTR.test(name)) out += ' ' + name + '="' + escape(value) + '"';
      if (item.s) out += ' style="' + escape(item.s) + '"';
      out += '>' + (item.h || []).map(partHTML).join('') + '</div>';
    }
    return out;
  }

  // --- layout ---

  const H0 = 4; // the hour at the lanes' left edge
  const RH = 34; // a row
  const GAP = 24; // a day's strip
  const TOP = 30; // room above the first day, under the hour ruler
  const X0 = 136; // the narrowest names column of the column's own rule
  const RX = 4; // the list's left margin
  const TAIL = 44; // room under the last day
  const NMK = 15; // a name's state dot and its gap
  const PIDW = 22; // a project's icon column and its gap
  const LINE = 22; // a ledger line
  const HDR = 34; // an opened row's head
  const OPAD = 6; // room under an opened row's last line
  const LPAD = 4; // room inside a pivot day's lane
  const BARH = 32; // the filter bar over the list's top
  const CHIPW = 54; // a count's room beside a name
  const NAMES_ONLY = 300; // below this width the list is its names only
  const RUL = 22; // the pinned hour ruler
  const NAMES_MIN = 120;
  const NAMES_MIN_BAND = 138; // clear of the gear in the band's header
  const NAMES_TORN = 18; // the gear sits further in on a torn-off window
  const NONE = new Set();
  // The room an end mark takes past a pill's end.
  const END_ROOM = Object.freeze({ ask: 17, run: 9, left: 22, done: 5 });
  const TICKS = Object.freeze([[6, '6a'], [12, 'noon'], [18, '6p']]);

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const box = (x, y, w, h) => 'left:' + num(x) + 'px;top:' + num(y) + 'px;width:' + num(w) + 'px;height:' + num(h) + 'px';

  // The least and most names column at the list's width W; o: { band, torn }.
  function namesLimits(W, o) {
    const least = o && o.band ? NAMES_MIN_BAND + (o.torn ? NAMES_TORN : 0) : NAMES_MIN;
    return { lo: least, hi: Math.max(least, Math.floor(Math.min(W / 2, W - 250))) };
  }

  // The names column's width; o: { user (a dragged width), badge (the icon
  // slot once any project has an icon), band, torn }.
  function namesX0(W, o) {
    const opts = o || {};
    const { lo, hi } = namesLimits(W, opts);
    if (finite(opts.user)) return clamp(Math.round(opts.user), lo, hi);
    const b = 0.375 * W;
    const base = Math.round(Math.max(X0, Math.min(220, b + 24, Math.max(b, W - 250))));
    const slot = finite(opts.badge) && opts.badge > 0 ? opts.badge : 0;
    return slot ? Math.max(base, Math.min(base + slot, hi)) : base;
  }

  function axes(W, o) {
    const XL = W < NAMES_ONLY ? W - 8 : namesX0(W, o);
    const X1 = W - 12;
    const hx = (h) => XL + (Math.max(h, H0) - H0) / 20 * (X1 - XL);
    return { W, XL, X1, hx, nmo: W < NAMES_ONLY };
  }

  function rowHeight(row, opened) {
    return opened ? HDR + (row.sessions.length + row.kids.length) * LINE + OPAD : RH;
  }

  // The day groups one under another, down to the horizon (days ago).
  function layout(m, o) {
    const opts = o || {};
    const horizon = finite(opts.horizon) ? opts.horizon : Infinity;
    const open = opts.open || NONE;
    const bar = m.bar ? BARH : 0;
    const groups = [];
    const rows = [];
    const rowY = {};
    const rowsOf = {};
    const dayY = {};
    let y = TOP + bar;
    let more = false;
    for (let gi = 0; gi < m.groups.length; gi++) {
      const g = m.groups[gi];
      if (g.day > horizon) {
        more = true;
        break;
      }
      const y0 = y;
      const yr = y0 + GAP;
      dayY[g.day] = y0;
      y = yr;
      const from = rows.length;
      g.rows.forEach((row, i) => {
        const opened = open.has(row.key);
        const h = rowHeight(row, opened);
        const laid = { row, y, day: g.day, gi: groups.length, i, h, opened };
        rows.push(laid);
        rowY[row.key] = { y, day: g.day, h };
        (rowsOf[row.name] || (rowsOf[row.name] = [])).push(laid);
        y += h;
      });
      groups.push({ g, day: g.day, y0, yr, y1: y, rows: [from, rows.length] });
    }
    return { groups, rows, rowY, rowsOf, dayY, height: y, more, bar };
  }

  // The pivot: every day of one project, its ledger lines in its lane.
  function layoutLedger(lm) {
    const groups = [];
    const dayY = {};
    let y = BARH + TOP;
    for (const g of lm.groups) {
      const y0 = y;
      const yr = y0 + GAP;
      y = yr + LPAD / 2 + g.lines.length * LINE + LPAD / 2;
      dayY[g.day] = y0;
      groups.push({ g, day: g.day, y0, yr, y1: y, rows: [0, 0] });
    }
    return { groups, rows: [], rowY: {}, rowsOf: {}, dayY, height: y, more: false, bar: BARH };
  }

  // --- layouts kept between draws ---
  //
  // Scrolling draws the same model again and again at other windows; a
  // model made again over the same rows (rows kept between models) lays
  // out the same. The last layout is kept and used while its model, or a
  // model of the very same rows, is drawn with the same horizon, opened
  // rows and bar. `forgetLayout` lets it go with the models.

  let LAID = null; // { m, horizon, open, bar, lay }

  function openKey(open) {
    return open && open.size ? Array.from(open).sort().join('\n') : '';
  }

  // Whether model m lays out as the kept layout did: the same days with the
  // very same rows, and as much past the horizon. Its groups take the
  // layout's places (their labels are the new model's).
  function sameRows(lay, m, horizon) {
    const groups = lay.groups;
    let gi = 0;
    for (const g of m.groups) {
      if (g.day > horizon) return lay.more && gi === groups.length;
      const lg = groups[gi++];
      if (!lg || lg.day !== g.day || lg.rows[1] - lg.rows[0] !== g.rows.length) return false;
      for (let i = 0; i < g.rows.length; i++) if (lay.rows[lg.rows[0] + i].row !== g.rows[i]) return false;
    }
    if (lay.more || gi !== groups.length) return false;
    return true;
  }

  function keptLayout(m, o) {
    const horizon = finite(o.horizon) ? o.horizon : Infinity;
    const open = openKey(o.open);
    const bar = m.bar ? BARH : 0;
    const was = LAID;
    if (was && was.horizon === horizon && was.open === open && was.bar === bar) {
      if (was.m === m) return was.lay;
      if (sameRows(was.lay, m, horizon)) {
        was.m = m;
        let gi = 0;
        for (const g of m.groups) {
          if (gi >= was.lay.groups.length) break;
          was.lay.groups[gi++].g = g;
        }
        return was.lay;
      }
    }
    const lay = layout(m, o);
    LAID = { m, horizon, open, bar, lay };
    return lay;
  }

  function forgetLayout() {
    LAID = null;
  }

  // Whether Today's strip label would meet the now tag.
  function dayClash(xn, X1, label) {
    return xn + 24 > X1 + 12 - 14 - String(label).length * 7.6 - 8;
  }

  // --- drawing ---

  const meets = (c, top, bottom) => bottom > c.r0 && top < c.r1;
  const dd = (day) => 'd' + Math.min(day, 4) + (day === 0 ? ' t' : '');
  const LANE_ALPHA = [1, 0.95, 0.85, 0.75, 0.65];

  function markClass(app) {
    const G = glyphs();
    return G && typeof G.cls === 'function' ? G.cls(app) : 'ag m-' + app;
  }

  function appName(app) {
    const G = glyphs();
    return G && typeof G.nameOf === 'function' ? G.nameOf(app) : app;
  }

  // A day's labels, strip and lane; the lane only on the first pass.
  function drawDay(c, lg, withLane, twins) {
    const { day, y0, yr, y1 } = lg;
    const label = lg.g.label;
    const today = day === 0;
    const dayItem = (tw) => ({ c: 'day ' + dd(day) + (tw ? ' tw' : '') + ' dim', s: 'left:' + (RX + 7) + 'px;top:' + (y0 + 7) + 'px', h: [label], dd: day, tw: !!tw, p: null });
    c.b.add('day', dayItem(false));
    if (twins) c.b.add('day', dayItem(true));
    const nr = today && dayClash(c.xn, c.X1, label) ? ' nr' : '';
    const strip = (tw) => ({ c: 'dayr ' + dd(day) + nr + (tw ? ' tw' : '') + ' dim', s: box(RX, y0, c.X1 + 12 - RX, GAP), h: [label], dd: day, tw: !!tw });
    c.b.add('dayr', strip(false));
    if (twins) c.b.add('dayr', strip(true));
    if (!withLane || y1 <= yr) return;
    const h = y1 - yr;
    const right = today ? c.xn : c.X1;
    const pct = (hour) => {
      const f = (hour - H0) / 20 * 100 * (today ? (c.X1 - c.XL) / Math.max(1, c.xn - c.XL) : 1);
      return num(f) + '%';
    };
    const lit = today ? 'var(--lit2)' : 'var(--lit)';
    c.b.add('band', {
      c: 'band abs dim',
      s: box(c.XL, yr, Math.max(0, right - c.XL), h) + ';border-radius:' + (today ? '9px 0 0 9px' : '9px') +
        ';opacity:' + LANE_ALPHA[Math.min(day, 4)] + ';background:linear-gradient(90deg,transparent ' + pct(4) + ',' +
        lit + ' ' + pct(8) + ',' + lit + ' ' + pct(18.5) + ',transparent ' + pct(22.5) + ')',
    });
    for (const [hour] of TICKS) {
      const x = c.hx(hour);
      if (today && hour >= c.nowH) continue;
      c.b.add('grid', { c: 'grid abs dim', s: box(x, yr, 1, h) });
    }
    if (today) {
      c.b.add('hatch', { c: 'hatch', s: box(c.xn, yr, Math.max(0, c.X1 - c.xn), h) });
      c.b.add('now', { c: 'now', s: box(c.xn - 0.75, yr - 5, 1.5, y1 - yr + 5) });
      if (!c.nowTag) {
        c.nowTag = true;
        c.b.add('nowt', { c: 'nowt', s: 'left:' + num(c.xn) + 'px;top:' + (yr - 20) + 'px', h: [c.nowLab] });
      }
    } else {
      c.b.add('ghost', { c: 'nowghost dim', s: box(c.xn, yr, 1, h) });
    }
  }

  // A pill from x0 to x1 at centre y; limit is the now line on Today.
  function pill(c, line, x0, x1, cy, h, limit, rk) {
    let a = x0;
    let z = Math.max(x1, x0);
    let nw = false;
    if (limit != null) {
      z = Math.min(z, limit);
      a = Math.min(a, z - 7);
      if (line.state === 'ask' && z + 2 + (h < 12 ? 9 : 13) > limit) nw = true;
      if (line.state === 'left' && z + 17 > limit) nw = true;
    }
    const w = Math.max(z - a, 7);
    const attrs = { 'data-s': line.key, 'data-h': String(h) };
    if (line.carry) attrs['data-k'] = line.ref;
    c.b.add('pl', { c: 'pl ' + line.state + (nw ? ' nw' : '') + ' dim', s: box(a, cy - h / 2, w, h), a: attrs, p: rk });
    return { x0: a, x1: a + w };
  }

  // A wait trail after an asking or left pill.
  function trail(c, line, endX, cy, h, from, today, rk) {
    if (line.state !== 'ask' && line.state !== 'left') return;
    const x0 = Math.max(endX + (line.state === 'ask' ? h + 5 : 20), from == null ? -Infinity : from);
    const x1 = today ? c.xn - 3 : c.X1 - 4;
    if (x1 - x0 <= 0) return;
    c.b.add('tr', { c: 'tr ' + line.state + ' dim', s: box(x0, cy - 1, x1 - x0, 2), p: rk });
  }

  // A line's folder, on whichever side of its pill has room for it.
  function lineFolder(c, folder, cy, time, tw, p, state, edge, rk) {
    const fw = folder.length * 5.4 + 4;
    const ax = time && time.after ? time.x + tw + 4 : p.x1 + END_ROOM[state];
    const bx = time && !time.after ? time.x - 4 : p.x0 - 4;
    const after = edge - 3 - ax;
    const before = bx - (c.XL + 3);
    let side = null;
    let shown = folder;
    if (fw <= after) side = 'after';
    else if (fw <= before) side = 'before';
    else {
      const room = Math.max(after, before);
      const n = Math.floor((room - 4) / 5.4);
      if (n >= 8) {
        side = after >= before ? 'after' : 'before';
        shown = '\u2026' + Array.from(folder).slice(-(n - 1)).join('');
      }
    }
    if (side) {
      const room = side === 'after' ? after : before;
      const w = Math.min(room, shown.length * 5.4 + 4);
      const x = side === 'after' ? ax : bx - w;
      c.b.add('lf', { c: 'lf' + (side === 'before' ? ' l' : '') + ' dim', s: box(x, cy - 6, w, 12) + ';max-width:' + num(room) + 'px', h: [shown], p: rk });
    }
  }

  // One ledger line: mark and title, pill, start time, trail, folder, hit box.
  function ledgerLine(c, s, depth, y, namesX, day, trails, root, name, hitX, rk) {
    if (!meets(c, y, y + LINE)) return;
    const cy = y + 11;
    const mx = namesX + 13 * depth;
    const hbx = Math.max(2, (hitX == null ? namesX : hitX) - 12);
    const own = s.carry ? s.ref : s.key;
    const on = !!c.sel && s.key === c.sel && !s.carry;
    const today = day === 0;
    if (!s.title) c.want.add(own);
    if (on) c.b.add('orow', { c: 'orow', s: box(hbx, y, c.W - hbx, LINE), p: rk });
    if (depth) c.b.add('elb', { c: 'elb dim', s: box(mx - 10, y - 6, 6, 17), p: rk });
    c.b.add('ln', {
      c: 'ln' + (s.title ? '' : ' wait') + (on ? ' so' : '') + ' dim',
      s: 'left:' + num(mx) + 'px;top:' + num(cy - 8) + 'px;max-width:' + num(Math.max(24, c.XL - 12 - mx)) + 'px',
      a: { 'data-s': s.key }, h: [['i', markClass(s.app), ''], ['span', 't', s.title || '\u2026']], p: rk,
    });
    const limit = today ? c.xn : null;
    const p = pill(c, s, c.hx(s.start), c.hx(s.end), cy, 12, limit, rk);
    const edge = limit == null ? c.X1 : limit;
    const text = hm(s.est ? s.end : s.spans ? s.h0 : s.start);
    const tw = text.length * 5.6 + 2;
    let time = null;
    if (p.x0 - 5 - tw >= c.XL + 3) time = { x: p.x0 - 5 - tw, after: false };
    else if (p.x1 + END_ROOM[s.state] + tw <= edge - 3) time = { x: p.x1 + END_ROOM[s.state], after: true };
    if (time) {
      c.b.add('lt', { c: 'lt' + (time.after ? ' r' : '') + (s.est ? ' est' : '') + ' dim', s: box(time.x, cy - 6, tw, 12), h: [text], p: rk });
    }
    if (trails) trail(c, s, p.x1, cy, 12, time && time.after ? time.x + tw + 4 : null, today, rk);
    const folder = folderOf(s, root, name);
    if (folder) lineFolder(c, folder, cy, time, tw, p, s.state, edge, rk);
    const hit = { 'data-s': s.key, role: 'button', 'aria-label': s.title ? 'Open ' + s.title : 'Open this session' };
    if (on) hit['aria-current'] = 'true';
    if (s.carry) hit['data-k'] = s.ref;
    c.b.add('lh', { c: 'lh' + (on ? ' so' : ''), s: box(hbx, y, c.X1 + 4 - hbx, LINE), a: hit, p: rk });
  }

  // A colour the user chose, only in a form that cannot carry anything else
  // into a style.
  const COLOUR = /^(#[0-9a-f]{3,8}|(rgba?|hsla?|oklch|oklab)\([\d\s.,%/+-]+\))$/i;
  function colourOf(value) {
    return typeof value === 'string' && COLOUR.test(value.trim()) ? value.trim() : null;
  }

  // A project group's rail and wash beside a group line or a member row.
  function groupRail(c, row, y, h, day) {
    const grp = row.grp;
    const gin = row.gin;
    const one = grp || gin;
    const id = one.id;
    const name = one.name || '';
    const tint = colourOf(one.tint) || 'var(--ink4)';
    const folded = grp ? grp.folded : false;
    const lone = !!gin && !gin.headed;
    const topRound = !!grp || lone;
    const bottomRound = folded || lone || (!!gin && gin.last);
    const y0 = y + (topRound ? 7 : 0);
    const y1 = y + h - (bottomRound ? 7 : 0);
    const alpha = day === 0 ? 1 : day === 1 ? 0.8 : 0.6;
    if (!lone) {
      c.b.add('gw', {
        c: 'gw abs dim', s: box(RX + 2, y + (topRound ? 2 : 0), c.XL - RX - 12, h - (topRound ? 2 : 0) - (bottomRound ? 2 : 0)) +
          ';opacity:' + alpha + ';--gt:' + tint, p: row.key,
      });
    }
    const n = grp ? grp.n : 0;
    const label = folded && n ? name + ' \u00b7 ' + n + ' projects' : name;
    c.b.add('gr', {
      c: 'gr abs' + (folded ? ' gf' : '') + (topRound ? ' gt' : '') + (bottomRound ? ' gb' : '') + ' dim',
      s: box(RX - 1, y0, 3, Math.max(0, y1 - y0)) + ';opacity:' + (day === 0 ? 1 : day === 1 ? 0.8 : 0.62) + ';--gt:' + tint,
      a: { 'data-g': String(id), title: label, role: 'button', 'aria-label': (folded ? 'Unfold ' : 'Fold ') + name }, p: row.key,
    });
  }

  // One row: separator, open ground, rail, name, count, and its sessions.
  function drawRow(c, lr) {
    const { row, y, day, i, h, opened } = lr;
    const g = 'g' + Math.min(day, 2);
    const today = day === 0;
    c.live.push(row.key);
    if (i > 0) c.b.add('sep', { c: 'sep abs dim', s: box(c.XL, y, c.W - 12 - c.XL, 1), p: row.key });
    const holds = !!c.sel && (row.sessions.some((s) => !s.carry && s.key === c.sel) || row.kids.some((s) => s.key === c.sel));
    if (holds && !opened) c.b.add('orow', { c: 'orow', s: box(RX + 2, y + 1, c.W - RX - 2, RH - 2), p: row.key });
    const grouped = !!(row.grp || row.gin);
    if (grouped) groupRail(c, row, y, h, day);
    const gcls = row.grp ? ' gh ' + (row.grp.folded ? 'gf' : 'go') : row.gin ? ' gm' : '';
    const pinned = c.pinAt && !row.grp ? c.pinAt(row) >= 0 : false;
    const parts = [['span', 'mk ' + row.state, ''], ['span', 'nt', row.name]];
    if (pinned) parts.push(['i', 'mpin', '']);
    const nameAttrs = { 'data-p': row.key };
    if (row.root) nameAttrs['data-root'] = row.root;
    if (row.grp) nameAttrs['data-g'] = String(row.grp.id);
    nameAttrs.title = row.grp ? row.name + ' \u00b7 ' + row.grp.n + ' projects' : row.name;
    const picked = c.multi && row.root && c.multi.has(row.root);
    c.b.add('nm', {
      c: 'nm ' + g + (holds && !opened ? ' so' : '') + gcls + (picked ? ' gsel' : '') + ' dim',
      s: 'left:' + (RX + 6) + 'px;top:' + (y + 8) + 'px;max-width:' + num(Math.max(0, c.XL - RX - 14 - CHIPW)) + 'px',
      a: nameAttrs, h: parts, p: row.key,
    });
    const apps = row.apps && row.apps.length ? row.apps : (row.sessions.length ? [row.sessions[row.sessions.length - 1].app] : ['claude']);
    const unfolded = !!row.grp && !row.grp.folded;
    const chipAttrs = { 'data-p': row.key };
    let chipParts;
    if (row.grp) {
      chipAttrs['data-g'] = String(row.grp.id);
      chipAttrs.role = 'button';
      chipAttrs.tabindex = '0';
      chipAttrs['aria-expanded'] = row.grp.folded ? 'false' : 'true';
      chipAttrs['aria-label'] = (row.grp.folded ? 'Unfold ' : 'Fold ') + row.name + ': ' + plural(row.grp.n, 'project') + ', ' + plural(row.n, 'session');
      chipParts = [['i', 'stk', ''], ['s', 'px no', ''], ['b', '', String(row.n)], ['i', unfolded ? 'cv op' : 'cv', '']];
    } else {
      chipAttrs['data-apps'] = apps.join(' ');
      chipAttrs.role = 'button';
      chipAttrs.tabindex = '0';
      chipAttrs['aria-expanded'] = opened ? 'true' : 'false';
      chipAttrs['aria-label'] = (opened ? 'Close ' : 'Open ') + plural(row.n, 'session') + ' of ' + row.name + ', in ' + apps.map(appName).join(', ');
      chipParts = [['i', markClass(apps[0]) + ' pa', ''], ['s', apps.length > 1 ? 'px' : 'px no', ''], ['b', '', String(row.n)], ['i', opened ? 'cv op' : 'cv', '']];
    }
    c.b.add('chip', {
      c: 'chip cm ' + g + (opened ? ' on' : '') + (row.caps && row.caps.length ? ' dn' : '') + (row.grp ? ' gc ' + (row.grp.folded ? 'gf' : 'go') : '') + ' dim',
      s: box(c.XL - 8 - 48, y + 8, 48, 18), a: chipAttrs, h: chipParts, p: row.key,
    });
    if (c.nmo) return;
    if (opened) {
      c.b.add('trunk', { c: 'trunk dim', s: box(RX + 9.5, y + 26, 1, Math.max(0, h - 26 - 11 - OPAD - 3)), p: row.key });
      const lines = ledgerLines(row.sessions, row.kids);
      lines.forEach((entry, j) => ledgerLine(c, entry.s, entry.depth, y + HDR + j * LINE, RX + 6 + NMK, day, true, row.root, row.name, RX + 20, row.key));
      return;
    }
    const limit = today ? c.xn : null;
    for (const s of row.sessions) {
      if (s.cap != null) continue;
      const ph = s.sub == null ? 12 : 8;
      const cy = y + 17 + (s.sub === 0 ? -6 : s.sub === 1 ? 6 : 0);
      const p = pill(c, s, c.hx(s.start), c.hx(s.end), cy, ph, limit, row.key);
      trail(c, s, p.x1, cy, ph, null, today, row.key);
    }
    (row.caps || []).forEach((cap, ci) => {
      let x1 = c.hx(cap.end);
      let x0 = c.hx(cap.start);
      if (today) {
        x1 = Math.min(x1, c.xn);
        x0 = Math.min(x0, x1 - 14);
      }
      const w = Math.max(14, x1 - x0);
      c.b.add('cap', {
        c: 'cap dim', s: box(x0, y + 11, w, 12),
        a: { 'data-p': row.key, 'data-c': String(ci), role: 'button', 'aria-label': cap.n + ' sessions; show every ' + row.name + ' session' }, p: row.key,
      });
      const live = row.sessions.filter((s) => s.cap === ci && (s.state === 'run' || s.state === 'ask')).sort(byStart);
      if (!live.length) return;
      const end = x0 + w;
      const lastRight = end + 5 + (live.length - 1) * 10 + 7;
      const shift = today ? Math.max(0, lastRight + 7 - c.xn) : 0;
      live.forEach((s, bi) => {
        c.b.add('lv', {
          c: 'lv ' + s.state + ' dim', s: box(end + 5 + bi * 10 - shift, y + 13.5, 7, 7),
          a: { 'data-s': s.key, role: 'button', 'aria-label': (s.state === 'run' ? 'Running: ' : 'Asking: ') + (s.title || 'a session') }, p: row.key,
        });
      });
    });
  }

  // The words of a list with nothing to show and no filter on: what is
  // watched and where, or why nothing shows; a title and its lines.
  function drawEmpty(c, empty, barY) {
    const w = Math.max(200, Math.min(430, c.W - 24));
    const parts = [['b', '', empty.title]].concat((empty.lines || []).map((line) => ['span', '', line]));
    c.b.add('tail', { c: 'tail none words', s: box((c.W - w) / 2, TOP + 14 + barY, w, 18 + parts.length * 32), h: parts });
  }

  // The words at the end of the list or the pivot.
  function drawTail(c, m, lay, o, pivotName) {
    const barY = lay.bar || 0;
    if (!lay.groups.length) {
      if (m.empty && !o.loading && pivotName == null && !o.none && !m.none) {
        drawEmpty(c, m.empty, barY);
        return;
      }
      let words;
      if (o.loading) words = 'Loading your sessions\u2026';
      else if (pivotName != null) {
        words = m.q ? 'No ' + pivotName + ' session title holds \u201c' + m.q + '\u201d' : o.none ? o.none + ' in ' + pivotName : 'No ' + pivotName + ' sessions';
      } else words = o.none || m.none || 'No sessions yet';
      c.b.add('tail', { c: 'tail none', s: box(0, TOP + 14 + barY, c.W, 16), h: [words] });
      return;
    }
    const y = lay.height + 14;
    if (!meets(c, y, y + 16)) return;
    let cls = 'end';
    let words;
    if (lay.more) {
      cls = 'wait';
      words = 'Earlier days\u2026';
    } else if (o.loading) {
      cls = 'wait';
      words = 'Loading earlier days\u2026';
    } else {
      words = o.end || endWords(m, pivotName);
    }
    c.b.add('tail', { c: 'tail ' + cls, s: box(24, y, Math.max(0, c.W - 12 - 24), 16), h: [words] });
  }

  // Draws the list's model (or with o.pivot the pivot's) at the width W
  // into keyed items. o: { r0, r1, horizon, keep, open, pool, loading, end,
  // none, sel, user, badge, band, torn, pinAt, multi }.
  function draw(m, W, o) {
    const opts = o || {};
    const ax = axes(W, opts);
    const nowH = m.nowH || 0;
    const c = {
      b: keyed(), W, XL: ax.XL, X1: ax.X1, hx: ax.hx, xn: ax.hx(nowH), nowH, nmo: ax.nmo, nowLab: nowLabel(nowH),
      r0: finite(opts.r0) ? opts.r0 : -Infinity, r1: finite(opts.r1) ? opts.r1 : Infinity, sel: opts.sel || null,
      want: new Set(), live: [], nowTag: false, pinAt: opts.pinAt || null, multi: opts.multi || null,
    };
    const pivot = !!opts.pivot;
    const lay = pivot ? layoutLedger(m) : keptLayout(m, opts);
    const keep = new Set();
    if (!pivot && opts.keep) for (const key of opts.keep) if (lay.rowY[key]) keep.add(key);
    const keptDays = new Set(Array.from(keep, (key) => lay.rowY[key].day));
    c.b.add('hl', { k: 'hl', c: 'hl', s: '' });
    const guide = (h) => num(ax.hx(h) - ax.XL) + 'px 0';
    c.b.add('fg', { k: 'fg', c: 'fg', s: 'left:' + num(ax.XL) + 'px;width:' + num(Math.max(0, ax.X1 - ax.XL)) + 'px;background-position:' + [6, 12, 18].map(guide).join(',') + ',' + num(c.xn - ax.XL) + 'px 0' });
    let keepOut = null;
    if (pivot) {
      for (const lg of lay.groups) {
        if (!meets(c, lg.y0, lg.y1)) continue;
        drawDay(c, lg, true, false);
        const trails = lg.day === m.newest;
        lg.g.lines.forEach((entry, j) => ledgerLine(c, entry.s, entry.depth, lg.yr + LPAD / 2 + j * LINE, RX + 8, lg.day, trails, m.root, m.name, 14, null));
      }
    } else {
      const outside = [];
      for (const lg of lay.groups) {
        const inWin = meets(c, lg.y0, lg.y1);
        if (inWin) {
          drawDay(c, lg, true, true);
          for (let r = lg.rows[0]; r < lg.rows[1]; r++) {
            const lr = lay.rows[r];
            if (meets(c, lr.y, lr.y + lr.h)) drawRow(c, lr);
            else if (keep.has(lr.row.key)) outside.push(lr);
          }
        } else if (keptDays.has(lg.day)) {
          drawDay(c, lg, false, true);
          for (let r = lg.rows[0]; r < lg.rows[1]; r++) if (keep.has(lay.rows[r].row.key)) outside.push(lay.rows[r]);
        }
      }
      for (const lr of outside) drawRow(c, lr);
      if (outside.length) keepOut = outside.map((lr) => lr.row.key);
    }
    drawTail(c, m, lay, opts, pivot ? m.name : null);
    const items = c.b.done(opts.pool || null);
    return {
      items,
      get html() { return toHTML(items); },
      height: lay.height, total: lay.height + (lay.groups.length ? TAIL : 0),
      X0: ax.XL, X1: ax.X1, hx: ax.hx, xn: c.xn, W, nmo: ax.nmo,
      ticks: TICKS.map(([h, label]) => ({ x: ax.hx(h), label, h })), nowLab: c.nowLab,
      rowY: lay.rowY, rowsOf: lay.rowsOf, dayY: lay.dayY, groups: lay.groups, live: c.live, more: lay.more,
      r0: c.r0, r1: c.r1, keepOut, want: Array.from(c.want), pivot, bar: lay.bar,
    };
  }

  // --- the lens: held projects and typed words ---
  //
  // Two ways narrow the list. Holding a project (the pivot) draws that
  // project's every session by day as its own list. Typed words keep the
  // list's elements and move the rows that hold them to the top, each under
  // its day's label, hiding the rest in place. The rules here are pure:
  // they read a model or a draw and give keys, shifts and items.

  const QTOP = 26; // room above the matches for the filter field
  const hasOwn = (o, key) => Object.prototype.hasOwnProperty.call(o, key);

  const LENS_EVENTS = Object.freeze({
    hover: (s, name) => ({ hot: name == null ? null : name, held: s.held }),
    leave: (s) => ({ hot: null, held: s.held }),
    name: (s, name) => ({ hot: s.hot, held: name == null || s.held === name ? null : name }),
    esc: (s) => ({ hot: s.hot, held: null }),
    close: () => ({ hot: null, held: null }),
  });

  // The lens state after an event: { type, name } or a type alone.
  function lens(state, event) {
    const s = { hot: state && state.hot != null ? state.hot : null, held: state && state.held != null ? state.held : null };
    const type = typeof event === 'string' ? event : event && event.type;
    const name = event && typeof event === 'object' && event.name != null ? event.name : null;
    const alias = type === 'ball' ? 'name' : type === 'band' || type === 'clear' ? 'esc' : type;
    const step = hasOwn(LENS_EVENTS, alias) ? LENS_EVENTS[alias] : null;
    return step ? step(s, name) : s;
  }

  function focusOf(state) {
    if (!state) return null;
    return state.hot != null ? state.hot : state.held != null ? state.held : null;
  }

  function wordsOf(words) {
    return String(words == null ? '' : words).trim().toLowerCase();
  }

  // The project names a row stands for: its own, or a folded group line's
  // members'.
  function namesOfRow(row) {
    if (!row.grp) return [row.name];
    const out = new Set([row.name]);
    for (const s of row.sessions) if (s.project) out.add(s.project);
    return Array.from(out);
  }

  function titleHolds(row, q) {
    const holds = (line) => !line.carry && !!line.title && line.title.toLowerCase().includes(q);
    return row.sessions.some(holds) || row.kids.some(holds);
  }

  // The rows, in the list's order, whose project's name or one of whose
  // sessions' titles holds the words; a name that holds them brings every
  // row of its project, and so does a project the catalog named (cat).
  // None when nothing is typed.
  function queryMatches(m, words, cat) {
    const q = wordsOf(words);
    if (!q || !m || !m.groups) return null;
    const named = new Set();
    for (const name of Object.keys(m.rowsOf || {})) if (name.toLowerCase().includes(q)) named.add(name);
    for (const name of cat || []) if (typeof name === 'string' && name) named.add(name);
    const out = [];
    for (const g of m.groups) {
      for (const row of g.rows) {
        const names = namesOfRow(row);
        if (row.name.toLowerCase().includes(q) || names.some((name) => named.has(name)) || titleHolds(row, q)) out.push(row.key);
      }
    }
    return out;
  }

  // The matched rows whose own name holds the words: they come first.
  function nameFirst(keys, words, m) {
    const q = wordsOf(words);
    if (!q || !keys || !m || !m.byKey) return [];
    return keys.filter((key) => {
      const row = m.byKey[key];
      return !!row && row.name.toLowerCase().includes(q);
    });
  }

  // Where the lens puts the matched rows of a draw (or a layout): lead rows
  // first, then the others in the list's order, packed from the top, each
  // day's label over its first row; a day met again gets its twin label.
  function filterPlan(d, keys, top, lead) {
    const rows = {};
    const days = {};
    const twins = {};
    const y0 = finite(top) ? top : 0;
    const rowY = (d && d.rowY) || {};
    const dayY = (d && d.dayY) || {};
    const first = (lead || []).filter((key) => rowY[key]);
    const firstSet = new Set(first);
    const order = first.concat((keys || []).filter((key) => rowY[key] && !firstSet.has(key)));
    let y = y0 + TOP + (d && !d.pivot && d.bar ? d.bar : 0);
    let prev = null;
    const placed = [];
    for (const key of order) {
      if (hasOwn(rows, key)) continue;
      placed.push(key);
      const r = rowY[key];
      if (r.day !== prev) {
        const shift = y - (finite(dayY[r.day]) ? dayY[r.day] : r.y - GAP);
        if (hasOwn(days, r.day)) twins[r.day] = shift;
        else days[r.day] = shift;
        y += GAP;
        prev = r.day;
      }
      rows[key] = y - r.y;
      y += r.h;
    }
    return { rows, days, twins, top: y0, height: y - y0 + 12, order: placed };
  }

  // A style with its top moved by dy.
  function moveTop(style, dy) {
    const s = style || '';
    const re = /(^|;)top:(-?[\d.]+)px/;
    const found = re.exec(s);
    if (!found) return s + (s ? ';' : '') + 'top:' + num(dy) + 'px';
    return s.replace(re, (all, lead, value) => lead + 'top:' + num(Number(value) + dy) + 'px');
  }

  // The draw's items under the lens: no item added, none dropped; the
  // matched rows' items and their days' labels move by the plan and take
  // `fx`; with one match the lit card and the hour guides stand behind it.
  function focusItems(d, keys, plan) {
    const shown = new Set((keys || []).filter((key) => plan && hasOwn(plan.rows, key)));
    const one = shown.size === 1 ? shown.values().next().value : null;
    const r = one != null && d.rowY ? d.rowY[one] : null;
    return d.items.map((item) => {
      if (item.k === 'hl' || item.k === 'fg') {
        if (!r) return item;
        const y = r.y + plan.rows[one];
        if (item.k === 'hl') return Object.assign({}, item, { c: 'hl on', s: box(6, y + 1, Math.max(0, d.X1 + 6 - 6), Math.max(0, r.h - 2)) });
        return Object.assign({}, item, { c: 'fg on' + (r.day === 0 ? ' t' : ''), s: moveTop(item.s, y) + ';height:' + num(r.h) + 'px' });
      }
      if (item.p != null && shown.has(item.p)) {
        return Object.assign({}, item, { c: item.c + ' fx', s: moveTop(item.s, plan.rows[item.p]) });
      }
      if (item.dd != null && plan) {
        const shifts = item.tw ? plan.twins : plan.days;
        if (hasOwn(shifts, item.dd)) return Object.assign({}, item, { c: item.c + ' fx fd', s: moveTop(item.s, shifts[item.dd]) });
      }
      return item;
    });
  }

  // A project's count words in the bar: "12 sessions · 3 days".
  function pivotTotal(lm) {
    const t = (lm && lm.total) || { n: 0, days: 0 };
    return plural(t.n, 'session') + ' \u00b7 ' + plural(t.days, 'day');
  }

  // The field's count: the pivot's sessions shown and all its sessions; in
  // the list the projects among the matches and all projects in it.
  function countOf(m, lm, keys) {
    if (lm) return { shown: lm.total.n, of: lm.all };
    const all = m && m.rowsOf ? Object.keys(m.rowsOf).length : 0;
    if (!keys) return { shown: all, of: all };
    const names = new Set();
    for (const key of keys) {
      const row = m.byKey[key];
      if (row) for (const name of namesOfRow(row)) if (hasOwn(m.rowsOf, name)) names.add(name);
    }
    return { shown: names.size, of: all };
  }

  // --- the chrome's pure rules ---

  // The day group the list's top is in at content y, and how far the next
  // day's strip pushes its sticky copy up.
  function stickAt(groups, y) {
    for (let i = 0; i < (groups || []).length; i++) {
      const lg = groups[i];
      if (lg.y0 < y && lg.y1 > y) {
        const next = groups[i + 1];
        return { lg, day: lg.day, label: lg.g.label, push: next ? Math.min(0, next.y0 - y - 24) : 0 };
      }
    }
    return null;
  }

  function hourAtX(x, left, right) {
    return H0 + 20 * clamp((x - left) / Math.max(1, right - left), 0, 1);
  }

  function hoverLabel(h, h24) {
    const minutes = Math.floor(h * 60 + 1e-6);
    const hh = Math.floor(minutes / 60) % 24;
    const mm = String(minutes % 60).padStart(2, '0');
    if (h24) return String(hh).padStart(2, '0') + ':' + mm;
    return (hh % 12 || 12) + ':' + mm + (hh < 12 ? ' am' : ' pm');
  }

  // --- patching kept elements ---

  const KEPT = new WeakMap(); // container -> key -> element
  const GIVEN = new WeakMap(); // element -> what the patch last set on it

  function shapeOf(parts) {
    return parts.map((part) => (Array.isArray(part) ? part[0] : '#')).join(' ');
  }

  function partNode(doc, part) {
    if (!Array.isArray(part)) return doc.createTextNode(String(part));
    const node = doc.createElement(TAG.test(part[0]) ? part[0] : 'span');
    if (part[1]) node.className = part[1];
    if (part[3]) node.setAttribute('style', part[3]);
    if (part[2] != null && part[2] !== '') node.textContent = String(part[2]);
    return node;
  }

  function setText(node, text) {
    const only = node.firstChild;
    if (only && only === node.lastChild && only.nodeType === 3) {
      if (only.data !== text) only.data = text;
    } else if (node.textContent !== text) {
      node.textContent = text;
    }
  }

  function setParts(node, parts, given) {
    const shape = shapeOf(parts);
    if (shape !== given.shape) {
      while (node.firstChild) node.removeChild(node.firstChild);
      for (const part of parts) node.appendChild(partNode(node.ownerDocument, part));
      given.shape = shape;
      return;
    }
    let child = node.firstChild;
    for (const part of parts) {
      if (!Array.isArray(part)) {
        const text = String(part);
        if (child.data !== text) child.data = text;
      } else {
        const cls = part[1] || '';
        if (child.className !== cls) child.className = cls;
        const style = part[3] || '';
        const had = child.getAttribute('style') || '';
        if (style !== had) {
          if (style) child.setAttribute('style', style);
          else child.removeAttribute('style');
        }
        setText(child, part[2] == null ? '' : String(part[2]));
      }
      child = child.nextSibling;
    }
  }

  function setAttrs(node, attrs, given) {
    const was = given.a || {};
    const now = attrs || {};
    for (const name of Object.keys(was)) if (!Object.prototype.hasOwnProperty.call(now, name)) node.removeAttribute(name);
    for (const [name, value] of Object.entries(now)) {
      if (was[name] !== value) node.setAttribute(name, String(value));
    }
    given.a = attrs || null;
  }

  // Whether two attribute sets, or two lists of parts, are the same as
  // JSON texts would be.
  function sameAttrs(a, b) {
    if (!a || !b) return !a === !b;
    let n = 0;
    for (const name in a) {
      if (!Object.prototype.hasOwnProperty.call(a, name)) continue;
      if (!Object.prototype.hasOwnProperty.call(b, name) || a[name] !== b[name]) return false;
      n++;
    }
    for (const name in b) if (Object.prototype.hasOwnProperty.call(b, name)) n--;
    return n === 0;
  }

  function sameParts(a, b) {
    if (!a || !b) return !a === !b;
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) {
      const x = a[i];
      const y = b[i];
      if (Array.isArray(x) !== Array.isArray(y)) return false;
      if (!Array.isArray(x)) {
        if (x !== y) return false;
        continue;
      }
      if (x.length !== y.length) return false;
      for (let j = 0; j < x.length; j++) if (x[j] !== y[j]) return false;
    }
    return true;
  }

  // Whether the element already shows the item.
  function shows(given, item) {
    return given.c === (item.c || '') && given.s === (item.s || '') && sameAttrs(item.a, given.a) && sameParts(item.h, given.h);
  }

  // Brings the item's element in line with it; the number of changes. What
  // it sets is remembered as copies, so an item changed later by its maker
  // still compares against what the element shows.
  function update(node, item, given) {
    let changes = 0;
    const cls = item.c || '';
    if (cls !== given.c) {
      node.className = cls;
      given.c = cls;
      changes++;
    }
    const style = item.s || '';
    if (style !== given.s) {
      if (style) node.setAttribute('style', style);
      else node.removeAttribute('style');
      given.s = style;
      changes++;
    }
    if (!sameAttrs(item.a, given.a)) {
      setAttrs(node, item.a, given);
      given.a = item.a ? Object.assign({}, item.a) : null;
      changes++;
    }
    if (!sameParts(item.h, given.h)) {
      setParts(node, item.h || [], given);
      given.h = item.h ? item.h.map((part) => (Array.isArray(part) ? part.slice() : part)) : null;
      changes++;
    }
    return changes;
  }

  // Brings the container's kept elements in line with the items: the
  // number of changes made (0 when everything already matched). Children
  // the patch did not make are left where they are.
  function patch(box, items) {
    let kept = KEPT.get(box);
    if (!kept) KEPT.set(box, (kept = new Map()));
    const n = items.length;
    const wanted = new Set();
    for (let i = 0; i < n; i++) wanted.add(items[i].k);
    let changes = 0;
    for (const [key, node] of kept) {
      if (wanted.has(key)) continue;
      node.remove();
      kept.delete(key);
      changes++;
    }
    const at = places(box);
    const nodes = seatNodes(kept, items, at);
    for (let i = 0; i < n; i++) {
      const item = items[i];
      let node = nodes[i];
      if (!node) {
        node = box.ownerDocument.createElement('div');
        GIVEN.set(node, { k: item.k, c: '', s: '', a: null, h: null, shape: '' });
        nodes[i] = node;
        changes++;
      }
      const given = GIVEN.get(node);
      given.k = item.k;
      kept.set(item.k, node);
      changes += update(node, item, given);
    }
    return changes + order(box, nodes, at);
  }

  // --- seats following what they show ---
  //
  // Scrolling a screen shifts every numbered seat onto what the next seat
  // showed. Before anything is written, an item whose own seat shows
  // something else takes the seat of its kind that already shows exactly
  // it, and the seat it leaves goes to the item whose seat it took; only
  // what came into the window is then written, and the few seats that
  // change places move. Fixed keys keep their own element.

  // The element for each item: its own seat when that already shows it,
  // else a seat of its kind showing it, else its own seat or one let go;
  // none for an item that needs a new element. Hidden seats are given out
  // last, so what comes into the window takes the seats already past the
  // ones that stay, and it is hidden seats that change places. at: each
  // child's place in the container.
  function seatNodes(kept, items, at) {
    const n = items.length;
    const nodes = new Array(n).fill(null);
    const taken = new Set();
    let loose = 0;
    for (let i = 0; i < n; i++) {
      const node = kept.get(items[i].k);
      if (node && shows(GIVEN.get(node), items[i])) {
        nodes[i] = node;
        taken.add(node);
      } else loose++;
    }
    if (!loose) return nodes;
    for (let i = 0; i < n; i++) {
      if (nodes[i] && hidden(items[i])) {
        taken.delete(nodes[i]);
        nodes[i] = null;
      }
    }
    const showing = new Map(); // kind -> style -> its numbered seats not yet taken
    for (const [key, node] of kept) {
      if (taken.has(node) || key.indexOf('#') < 0) continue;
      const kind = kindOf(key);
      let byStyle = showing.get(kind);
      if (!byStyle) showing.set(kind, (byStyle = new Map()));
      const style = GIVEN.get(node).s;
      const list = byStyle.get(style);
      if (list) list.push(node);
      else byStyle.set(style, [node]);
    }
    for (let i = 0; i < n; i++) {
      const item = items[i];
      if (nodes[i] || item.k.indexOf('#') < 0 || hidden(item)) continue;
      const byStyle = showing.get(kindOf(item.k));
      const list = byStyle && byStyle.get(item.s || '');
      if (!list) continue;
      for (let j = list.length - 1; j >= 0; j--) {
        const node = list[j];
        if (taken.has(node) || !shows(GIVEN.get(node), item)) continue;
        list.splice(j, 1);
        nodes[i] = node;
        taken.add(node);
        break;
      }
    }
    for (let i = 0; i < n; i++) {
      if (nodes[i] || hidden(items[i])) continue;
      const own = kept.get(items[i].k);
      if (own && !taken.has(own)) {
        nodes[i] = own;
        taken.add(own);
      }
    }
    const spare = new Map(); // kind -> seats left without an item, in the container's order
    for (const [key, node] of kept) {
      if (taken.has(node)) continue;
      const kind = kindOf(key);
      const list = spare.get(kind);
      if (list) list.push(node);
      else spare.set(kind, [node]);
    }
    const place = (node) => (at.has(node) ? at.get(node) : -1);
    for (const list of spare.values()) list.sort((x, y) => place(x) - place(y));
    let past = -1; // the place of the last element given out
    for (let i = 0; i < n; i++) {
      if (!nodes[i]) {
        const list = spare.get(kindOf(items[i].k));
        if (!list || !list.length) continue;
        let j = list.findIndex((node) => place(node) > past);
        if (j < 0) j = 0;
        nodes[i] = list[j];
        list.splice(j, 1);
      }
      past = Math.max(past, place(nodes[i]));
    }
    return nodes;
  }

  function hidden(item) {
    return !item.s && (' ' + (item.c || '') + ' ').indexOf(' off ') >= 0;
  }

  function places(box) {
    const at = new Map();
    let i = 0;
    for (let child = box.firstChild; child; child = child.nextSibling) at.set(child, i++);
    return at;
  }

  function kindOf(key) {
    const at = key.indexOf('#');
    return at < 0 ? key : key.slice(0, at);
  }

  // Puts the elements in the items' order, moving as few as it can: those
  // outside the longest run already in order. The number of moves.
  function order(box, nodes, at) {
    const n = nodes.length;
    // The longest increasing run of places, by patience sorting.
    const tails = [];
    const back = new Array(n).fill(-1);
    for (let j = 0; j < n; j++) {
      const p = at.get(nodes[j]);
      if (p == null) continue;
      let lo = 0;
      let hi = tails.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (at.get(nodes[tails[mid]]) < p) lo = mid + 1;
        else hi = mid;
      }
      back[j] = lo > 0 ? tails[lo - 1] : -1;
      tails[lo] = j;
    }
    const stays = new Set();
    for (let j = tails.length ? tails[tails.length - 1] : -1; j >= 0; j = back[j]) stays.add(nodes[j]);
    let moves = 0;
    let last = null;
    for (let j = n - 1; j >= 0 && !last; j--) if (stays.has(nodes[j])) last = nodes[j];
    for (let j = n - 1; j >= 0; j--) {
      const node = nodes[j];
      if (stays.has(node)) continue;
      const before = j + 1 < n ? nodes[j + 1] : last ? last.nextSibling : null;
      if (before === node) continue;
      const fresh = !node.parentNode;
      box.insertBefore(node, before);
      if (!fresh) moves++;
    }
    return moves;
  }

  // --- motion ---

  const EASE = 'cubic-bezier(.2,.8,.2,1)';
  const MOTION = Object.freeze({
    filters: Object.freeze({ ms: 240, enter: 180, leave: 120, stagger: 12 }),
    readerIn: Object.freeze({ ms: 280, enter: 180, leave: 120 }),
    readerOut: Object.freeze({ ms: 200, enter: 160, leave: 120 }),
  });
  const REDUCED_MS = 100;
  const GHOSTS_MAX = 400;
  const LINE_H = 22; // a stagger row
  const STAGGER_ROWS = 10;
  const STRIP = ['data-s', 'data-p', 'data-k', 'role', 'tabindex', 'aria-label', 'aria-current', 'aria-expanded'];

  const running = new Set();
  let host = null; // { panel, scroller, content, ghosts }, set by the list's host

  function motionParts(parts) {
    host = parts || null;
  }

  function motionOff() {
    if (typeof document === 'undefined' || document.hidden) return true;
    const boot = typeof window !== 'undefined' ? window.__boot : null;
    if (boot && boot.config && boot.config.shot) return true;
    return typeof st !== 'undefined' && !!st && st.closed === true;
  }

  function reducedMotion() {
    return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  }

  // What an element draws, since seats are recycled.
  function identity(node) {
    const kind = node.classList[0] || '';
    const session = node.getAttribute('data-s');
    if (session !== null) return kind + '\u0000s' + session;
    const row = node.getAttribute('data-p');
    if (row !== null) return kind + '\u0000p' + row;
    if (kind === 'day' || kind === 'dayr') return kind + '\u0000d' + node.textContent + (node.classList.contains('tw') ? ':tw' : '');
    if (kind === 'nowt') return kind + '\u0000n' + node.textContent;
    return null;
  }

  function shown(node) {
    if (typeof node.checkVisibility === 'function') return node.checkVisibility({ visibilityProperty: true, checkVisibilityCSS: true });
    const style = getComputedStyle(node);
    return style.display !== 'none' && style.visibility !== 'hidden';
  }

  // The content's elements that show within the scroller, 2 px either way.
  function inView(parts, fn) {
    const view = parts.scroller.getBoundingClientRect();
    for (let node = parts.content.firstElementChild; node; node = node.nextElementSibling) {
      const box = node.getBoundingClientRect();
      if (!box.width && !box.height) continue;
      if (box.bottom < view.top - 2 || box.top > view.bottom + 2 || box.right < view.left - 2 || box.left > view.right + 2) continue;
      if (shown(node)) fn(node, box, view);
    }
  }

  function snapshot(parts) {
    const list = [];
    inView(parts, (node, box) => {
      let copy = null;
      if (list.length < GHOSTS_MAX) {
        copy = node.cloneNode(true);
        for (const name of STRIP) copy.removeAttribute(name);
      }
      list.push({ node, box, id: identity(node), copy, used: false });
    });
    return { list, scroll: parts.scroller.scrollTop };
  }

  function track(animation, done) {
    running.add(animation);
    const end = () => {
      animation.onfinish = null;
      animation.oncancel = null;
      running.delete(animation);
      if (done) done();
    };
    animation.onfinish = end;
    animation.oncancel = end;
  }

  function stopAll(parts) {
    for (const animation of Array.from(running)) animation.cancel();
    running.clear();
    if (parts && parts.ghosts) parts.ghosts.replaceChildren();
  }

  function zoomOf(parts) {
    const panel = parts.panel || parts.scroller;
    const w = panel.offsetWidth;
    const z = w ? panel.getBoundingClientRect().width / w : 1;
    return z > 0 ? z : 1;
  }

  // What stays slides from where it was, what comes fades in.
  function animateStaying(parts, before, m, reduced) {
    const zoom = zoomOf(parts);
    const own = new Map(before.list.map((entry) => [entry.node, entry]));
    const byId = new Map();
    for (const entry of before.list) {
      if (entry.id === null) continue;
      if (!byId.has(entry.id)) byId.set(entry.id, []);
      byId.get(entry.id).push(entry);
    }
    const now = [];
    inView(parts, (node, box, view) => {
      const id = identity(node);
      const mine = own.get(node);
      const entry = mine && mine.id === id ? mine : null;
      if (entry) entry.used = true;
      now.push({ node, box, view, id, entry });
    });
    for (const one of now) {
      if (!one.entry && one.id !== null) one.entry = (byId.get(one.id) || []).find((entry) => !entry.used) || null;
      if (one.entry) {
        one.entry.used = true;
        if (reduced) continue;
        const dx = (one.entry.box.left - one.box.left) / zoom;
        const dy = (one.entry.box.top - one.box.top) / zoom;
        if (Math.abs(dx) <= 0.5 && Math.abs(dy) <= 0.5) continue;
        track(one.node.animate([{ translate: num(dx) + 'px ' + num(dy) + 'px' }, { translate: '0px 0px' }],
          { duration: m.ms, easing: EASE }));
        continue;
      }
      const opacity = getComputedStyle(one.node).opacity;
      const row = Math.min(STAGGER_ROWS, Math.max(0, Math.floor((one.box.top - one.view.top) / zoom / LINE_H)));
      const delay = !reduced && m.stagger ? 60 + m.stagger * row : 0;
      track(one.node.animate([{ opacity: 0 }, { opacity }],
        { duration: reduced ? REDUCED_MS : m.enter, delay, easing: EASE, fill: 'backwards' }));
    }
  }

  // What went fades out where it was, in a layer over the list.
  function animateLeaving(parts, before, m, reduced) {
    const gone = before.list.filter((entry) => !entry.used && entry.copy);
    if (!gone.length || !parts.ghosts) return;
    const layer = parts.ghosts.ownerDocument.createElement('div');
    layer.className = 'content gh';
    layer.style.top = -before.scroll + 'px';
    layer.style.height = parts.content.offsetHeight + 'px';
    for (const entry of gone) layer.appendChild(entry.copy);
    parts.ghosts.style.top = parts.scroller.offsetTop + 'px';
    parts.ghosts.appendChild(layer);
    track(layer.animate([{ opacity: 1 }, { opacity: 0 }], { duration: reduced ? REDUCED_MS : m.leave, easing: EASE }),
      () => layer.remove());
  }

  // Runs the change, then animates the list from how it looked to how it
  // looks. m: { ms, enter, leave, stagger }.
  function moving(change, m, parts) {
    const p = parts || host;
    if (!p || !p.content || !p.scroller || !p.content.firstElementChild || motionOff()) return change();
    const before = snapshot(p);
    stopAll(p);
    const result = change();
    if (!before.list.length) return result;
    const reduced = reducedMotion();
    const numbers = m || MOTION.filters;
    animateStaying(p, before, numbers, reduced);
    animateLeaving(p, before, numbers, reduced);
    return result;
  }

  function still(change, parts) {
    stopAll(parts || host);
    return change();
  }

  // --- the host ---
  //
  // One host element, made once and kept for the life of the page, with an
  // open shadow root so the list's class names never meet the page's. Its
  // listeners are bound once and delegated; each render patches the kept
  // elements.

  const HORIZON = 14; // days first laid out, and each chunk after
  const GRIP_IN = 7; // the grip zone, left of the column's edge
  const GRIP_OUT = 2; // ... and right of it
  const NO_GRIP = '.pl,.lv,.tr,.cap,.chip,.lt,.lf,.lh,.peek,.lgo,.dock,.lbar,.ffb,.ffm,.ktip,.tlist,.tunit,.tclr';
  const GRIP_TIP = 'Drag to resize the names \u00b7 double-click for the default width';
  const FILTER_ICON = '<svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true" fill="none" stroke="currentColor" ' +
    'stroke-width="1.3" stroke-linecap="round"><path d="M1.5 3h9M3.5 6h5M5.2 9h1.6"/></svg>';
  const OPEN_BUTTON = '<span><img class="oci" alt="" hidden><b></b></span><i class="car" role="button" aria-label="Continue in another app"></i>';
  const PANEL = '<div class="seam" aria-hidden="true"></div>' +
    '<div class="band" aria-label="Two weeks of work, by day"></div>' +
    '<div class="scroll"><div class="content"><i class="wide" aria-hidden="true"></i></div></div>' +
    '<div class="ghosts" aria-hidden="true"></div>' +
    '<div class="dstick" aria-hidden="true"><b></b><b></b></div>' +
    '<div class="ruler" aria-hidden="true"><i></i><i></i><i></i><b class="rnow"></b><b class="rhov"></b></div>' +
    '<div class="hvl" aria-hidden="true"></div>' +
    '<div class="dock" role="button" hidden></div>' +
    '<div class="lbar" role="status" hidden><span class="lon">Filtering on</span>' +
      '<b class="lchip pj"><span class="mk"></span><span class="pid" hidden></span><span class="lnm" role="button" tabindex="0" aria-haspopup="menu"></span>' +
      '<a aria-label="Show every project" title="Show every project (Esc)">\u00d7</a></b>' +
      '<b class="lchip fx fneeds"><span class="ring"></span><span class="fnm">Needs you</span>' +
      '<a class="fx0" data-fx="needs" aria-label="Stop filtering on Needs you" title="Stop filtering on Needs you">\u00d7</a></b>' +
      '<a class="fclr"></a>' +
      '<b class="lchip fx fapp"><span class="fgl"></span><span class="fnm"></span>' +
      '<a class="fx0" data-fx="apps" aria-label="Stop filtering by app" title="Stop filtering by app">\u00d7</a></b>' +
      '<span class="ltot"></span><span class="lopn"></span></div>' +
    '<div class="fnote"></div>' +
    '<div class="peek" role="tooltip" hidden><div><b></b><span><i></i><em></em></span></div>' +
      '<a role="button" tabindex="0">' + OPEN_BUTTON + '</a><s class="pax"></s></div>' +
    '<a class="lgo" role="button" tabindex="-1" hidden>' + OPEN_BUTTON + '</a>' +
    '<div class="ktip" role="tooltip" hidden></div>' +
    '<a class="ffb" role="button" tabindex="0" aria-haspopup="menu" aria-expanded="false" aria-label="Filter the list: Needs you, App" ' +
      'title="Filter: Needs you, App" hidden>' + FILTER_ICON + '</a>' +
    '<div class="ffm" role="menu" aria-label="Filter the list" hidden></div>' +
    '<div class="nmr" role="separator" aria-orientation="vertical" aria-label="Names column width" hidden></div>';

  // --- the sessions' maps, filled when first asked ---
  //
  // Sessions by key, each session's row and each row's day, over a model of
  // many thousand rows, are asked a few keys at a time (a click, a peek,
  // the reader's session): each model's maps are filled at the first
  // question, not with every model.

  class LaterMap extends Map {
    later(fill) {
      super.clear();
      this.fill = fill;
      this.after = null;
    }

    ready() {
      const fill = this.fill;
      if (fill) fill();
      const after = this.after;
      this.after = null;
      if (after) for (const [key, value] of after) Map.prototype.set.call(this, key, value);
      return this;
    }

    // A set that leaves the map unfilled: applied over the fill when the map
    // is first asked.
    add(key, value) {
      if (!this.fill) return Map.prototype.set.call(this.ready(), key, value);
      (this.after || (this.after = [])).push([key, value]);
      return this;
    }

    get(key) { return Map.prototype.get.call(this.ready(), key); }
    has(key) { return Map.prototype.has.call(this.ready(), key); }
    set(key, value) { return Map.prototype.set.call(this.ready(), key, value); }
    delete(key) { return Map.prototype.delete.call(this.ready(), key); }
    clear() {
      this.fill = null;
      this.after = null;
      super.clear();
    }

    get size() { return Reflect.get(Map.prototype, 'size', this.ready()); }
    forEach(fn, self) { return Map.prototype.forEach.call(this.ready(), fn, self); }
    keys() { return Map.prototype.keys.call(this.ready()); }
    values() { return Map.prototype.values.call(this.ready()); }
    entries() { return Map.prototype.entries.call(this.ready()); }
    [Symbol.iterator]() { return this.entries(); }
  }

  // The model's sessions by key, their rows' keys and the rows' days, once
  // any of the three is asked.
  function mapsLater(m) {
    const maps = [S.byKey, S.rowOf, S.dayOf];
    const fill = () => {
      for (const map of maps) map.fill = null;
      // Every row the model lists: its groups' (a folded group's line for
      // its members).
      for (const g of m.groups) for (const row of g.rows) {
        Map.prototype.set.call(S.dayOf, row.key, row.day);
        for (const list of [row.sessions, row.kids]) for (const s of list) {
          Map.prototype.set.call(S.byKey, s.key, s);
          if (!s.carry) Map.prototype.set.call(S.rowOf, s.key, row.key);
        }
      }
    };
    for (const map of maps) map.later(fill);
  }

  const H = {
    el: null, root: null, panel: null, scroller: null, content: null, ghosts: null, stick: null, ruler: null,
    hvl: null, grip: null, seam: null, stage: null, win: null, watcher: null,
  };
  const S = {
    M: null, LM: null, D: null, byKey: new LaterMap(), rowOf: new LaterMap(), dayOf: new LaterMap(),
    scroll: 0, drawnAt: 0, ctxOff: 0, W: 0, Hh: 0, horizon: HORIZON, pool: {}, gen: 0,
    open: new Set(), held: null, motion: null, soakSent: false, namesUser: null, drag: null, tagX: null,
    torn: false, hover: null, filter: null, dense: null, madeFrom: null,
  };
  let forced = null;
  let onActionFn = null;
  let onNamesFn = null;
  let onLostFn = null;

  // The chrome's own elements are set only where a value changes, so a
  // redraw of the same scan touches nothing.
  const CHROME = new WeakMap(); // element -> name -> the value last set
  function flag(node, cls, yes) {
    if (node.classList.contains(cls) !== yes) node.classList.toggle(cls, yes);
  }

  function put(node, name, value) {
    let given = CHROME.get(node);
    if (!given) CHROME.set(node, (given = {}));
    if (given[name] === value) return;
    given[name] = value;
    if (name === 'class') node.className = value;
    else if (name === 'hidden') node.hidden = value;
    else if (name === 'text') node.textContent = value;
    else if (name.startsWith('--')) {
      if (value == null) node.style.removeProperty(name);
      else node.style.setProperty(name, value);
    } else node.style[name] = value;
  }

  const page = (name) => (typeof window !== 'undefined' ? window[name] : undefined);
  const global = (test) => { try { return test(); } catch (_) { return undefined; } };

  function mainState() {
    return global(() => (typeof st !== 'undefined' ? st : null)) || null;
  }

  function bootOf() {
    return (typeof window !== 'undefined' && window.__boot) || null;
  }

  function on() {
    if (forced === true || forced === false) return forced;
    const stored = global(() => (typeof store !== 'undefined' ? store.get('view', null) : null));
    if (stored === 'lanes') return false;
    const boot = bootOf();
    if (boot && typeof boot.soak === 'string' && /(^|[\s,;&])base=0(\b|$)/.test(boot.soak)) return false;
    if (boot && boot.selftest) return false;
    return true;
  }

  function settings() {
    return global(() => (typeof SETTINGS !== 'undefined' ? SETTINGS : null)) || null;
  }

  function bandShown() {
    return !!(H.panel && H.panel.classList.contains('tally'));
  }

  function bandH() {
    return bandShown() ? 118 : 0;
  }

  function barH() {
    return lensRoom();
  }

  function kind() {
    return H.win && H.win.classList.contains('torn') ? 'torn' : 'pop';
  }

  function zoom() {
    const w = H.panel ? H.panel.offsetWidth : 0;
    const z = w ? H.panel.getBoundingClientRect().width / w : 1;
    return z > 0 ? z : 1;
  }

  // The pointer in design px relative to the panel.
  function pointIn(e) {
    const r = H.panel.getBoundingClientRect();
    const z = zoom();
    return { x: (e.clientX - r.left) / z, y: (e.clientY - r.top) / z };
  }

  function twentyFour() {
    try {
      const cycle = new Intl.DateTimeFormat(undefined, { hour: 'numeric' }).resolvedOptions().hourCycle;
      return cycle === 'h23' || cycle === 'h24';
    } catch (_) {
      return false;
    }
  }

  function makeHost() {
    const hostEl = document.createElement('div');
    hostEl.className = 'sv';
    hostEl.setAttribute('aria-label', 'Projects by the day they were worked on');
    const root = hostEl.attachShadow({ mode: 'open' });
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = 'strata.css';
    root.appendChild(link);
    const G = glyphs();
    if (G && typeof G.css === 'function') {
      const marks = document.createElement('style');
      marks.textContent = G.css();
      root.appendChild(marks);
    }
    const panel = document.createElement('div');
    panel.className = 'pop strata base';
    panel.innerHTML = PANEL; // fixed markup, no outside text
    root.appendChild(panel);
    const q = (sel) => panel.querySelector(sel);
    Object.assign(H, {
      el: hostEl, root, panel, scroller: q('.scroll'), content: q('.content'), ghosts: q('.ghosts'), stick: q('.dstick'),
      ruler: q('.ruler'), hvl: q('.hvl'), grip: q('.nmr'), seam: q('.seam'),
    });
    motionParts({ panel, scroller: H.scroller, content: H.content, ghosts: H.ghosts });
    H.scroller.addEventListener('scroll', onScroll, { passive: true });
    panel.addEventListener('pointerdown', onGripDown, true);
    panel.addEventListener('pointermove', onPointerMove);
    panel.addEventListener('pointerup', onGripUp, true);
    panel.addEventListener('pointercancel', onGripUp, true);
    panel.addEventListener('pointerleave', onPointerLeave);
    panel.addEventListener('dblclick', onGripDouble, true);
    panel.addEventListener('click', onClick);
    const band = q('.band');
    band.addEventListener('mousemove', onBandMove);
    band.addEventListener('mouseleave', onBandLeave);
    panel.addEventListener('keydown', onKey);
    bindPeek(panel);
    bindFilters(panel);
    window.addEventListener('blur', hideTag);
    document.addEventListener('visibilitychange', () => { if (document.hidden) hideTag(); });
  }

  // --- the model and the draw ---

  function buildModel(now, off) {
    const st0 = mainState();
    const ds = (st0 && st0.ds) || global(() => (typeof DS !== 'undefined' ? DS : null));
    const projects = (ds && ds.PROJ) || [];
    const o = { now: Math.floor(now / 60000) * 60000, off };
    if (S.filter) o.only = S.filter;
    const pinAt = page('minePinAt');
    if (typeof pinAt === 'function') o.pinAt = (row) => pinAt(row.name);
    const groupOf = page('mineListGroup');
    if (typeof groupOf === 'function') o.groupOf = groupOf;
    const m = model(projects, o);
    m.bar = !!S.filter;
    if (S.filter) m.none = filterNone(F.needs, F.apps);
    const emptyWords = page('listEmptyWords');
    m.empty = !S.filter && !m.groups.length && typeof emptyWords === 'function' ? emptyWords() : null;
    mapsLater(m);
    return m;
  }

  // The model as it stands while what it is built from stays: the main
  // page's model (a new one with every scan or change), the minute, the
  // zone and the pins' and groups' rules; with no filter on (a filter's
  // rule may read what it keeps afresh each time). A placement may draw
  // the list more than once; only the first builds.
  function modelFor(now, off) {
    const st0 = mainState();
    const ds = (st0 && st0.ds) || global(() => (typeof DS !== 'undefined' ? DS : null));
    const from = {
      ds, projects: ds && ds.PROJ, minute: Math.floor(now / 60000), off,
      pinAt: page('minePinAt'), groupOf: page('mineListGroup'),
    };
    const was = S.filter ? null : S.madeFrom;
    if (S.M && was && Object.keys(from).every((name) => was[name] === from[name])) return S.M;
    const m = buildModel(now, off);
    S.madeFrom = S.filter ? null : from;
    return m;
  }

  // The light index is on its way while the page holds another revision
  // than the scan names, until a request for it has failed (the catalog may
  // not answer at all; the list then says what it has, not "loading").
  function indexLoading() {
    const index = global(() => (typeof INDEX !== 'undefined' ? INDEX : null));
    const st0 = mainState();
    const ds = (st0 && st0.ds) || global(() => (typeof DS !== 'undefined' ? DS : null));
    const want = ds && ds.raw ? ds.raw.index_rev : undefined;
    return !!index && want != null && index.rev !== want && !(index.retryAt > 0 && index.pending == null);
  }

  function viewH() {
    const h = (H.scroller && H.scroller.clientHeight) || 600;
    // Until the list's style sheet applies, the scroller is as tall as what
    // it holds; it is never taller than the host.
    return S.Hh > 0 ? Math.min(h, S.Hh) : h;
  }

  function drawOptions(scroll) {
    const h = viewH();
    const st0 = mainState();
    return {
      r0: scroll - h, r1: scroll + 2 * h, horizon: S.horizon, open: S.open, pool: S.pool, loading: indexLoading(),
      sel: st0 && st0.sfSel ? (st0.sfSel.key || st0.sfSel) : null, user: S.namesUser, band: bandShown(), torn: kind() === 'torn',
      pinAt: S.M && typeof page('minePinAt') === 'function' ? (row) => page('minePinAt')(row.name) : null,
      multi: st0 && st0.multi instanceof Set ? st0.multi : null,
    };
  }

  function drawList(scroll) {
    if (!S.M) return;
    const o = drawOptions(scroll);
    if (S.LM) {
      o.pivot = true;
      o.horizon = undefined;
      o.open = NONE;
    }
    lensKeep(o, scroll);
    S.D = draw(S.LM || S.M, S.W, o);
    S.drawnAt = scroll;
    put(H.content, 'height', num(lensHeight(S.D)) + 'px');
    patch(H.content, lensItems(S.D));
    const wantFull = page('wantFull');
    if (S.D.want.length && typeof wantFull === 'function') wantFull(S.D.want);
    paintStick();
  }

  function relayoutNames() {
    if (!S.D || !H.el || !H.el.isConnected) return;
    drawList(S.scroll);
    placeGrip();
    if (S.tagX != null) showTag(S.tagX);
  }

  // --- the endless list ---

  function grow(day) {
    if (day > S.horizon) S.horizon = HORIZON + Math.ceil((day - HORIZON) / HORIZON) * HORIZON;
  }

  function reach(day) {
    const before = S.horizon;
    grow(day);
    if (S.horizon !== before) drawList(S.scroll);
  }

  function rewindow() {
    if (!S.D || S.LM) return;
    const h = viewH();
    const top = S.scroll;
    if (Q.qm) {
      if (Math.abs(top - S.drawnAt) > h / 4) drawList(top);
      return;
    }
    if (S.D.more && S.D.total - (top + h) < 3 * h) {
      do {
        S.horizon += HORIZON;
        drawList(top);
      } while (S.D.more && S.D.total - (top + h) < 3 * h);
      return;
    }
    const D = S.D;
    if ((D.r0 > 0 && top - D.r0 < h / 4) || (D.r1 < D.total && D.r1 - (top + h) < h / 4)) drawList(top);
  }

  function onScroll() {
    const sc = H.scroller;
    if (sc.scrollLeft) sc.scrollLeft = 0;
    const st0 = mainState();
    if (st0 && st0.closed) return;
    S.scroll = sc.scrollTop;
    peekScrolled();
    rewindow();
    bandScrolled();
    paintStick();
  }

  // --- the sticky day, the ruler and the time under the pointer ---

  function paintStick() {
    const el = H.stick;
    if (!el) return;
    const D = S.D;
    const nmo = !!(D && D.nmo);
    const y = S.scroll + barH() + (nmo ? 0 : RUL);
    const found = D && !D.pivot && !Q.qm ? stickAt(D.groups, y) : null;
    if (!found) {
      put(el, 'class', 'dstick');
      paintRuler(false, false);
      return;
    }
    put(el, 'class', 'dstick on ' + dd(found.day));
    for (const b of el.children) put(b, 'text', found.label);
    put(el, 'left', RX + 'px');
    put(el, 'top', num(bandH() + barH() + (nmo ? 0 : RUL) + found.push) + 'px');
    put(el, 'width', num(Math.max(0, D.X1 + 12 - RX)) + 'px');
    put(el, 'clipPath', found.push < 0 ? 'inset(' + num(-found.push) + 'px 0 -24px 0)' : '');
    paintRuler(found.day === 0, true);
  }

  function paintRuler(todayUnder, stuck) {
    const el = H.ruler;
    if (!el) return;
    const D = S.D;
    if (!D || D.nmo) {
      put(el, 'class', 'ruler');
      hideTag();
      return;
    }
    put(el, 'class', 'ruler on' + (S.scroll > 0 ? ' up' : '') + (S.scroll > 0 && !stuck ? ' sc' : ''));
    put(el, 'top', bandH() + barH() + 'px');
    const labels = el.querySelectorAll('i');
    D.ticks.forEach((tick, i) => {
      const label = labels[i];
      put(label, 'text', tick.label);
      put(label, 'left', num(tick.x) + 'px');
      put(label, 'hidden', todayUnder && Math.abs(tick.x - D.xn) < 34);
    });
    const now = el.querySelector('.rnow');
    put(now, 'hidden', !todayUnder);
    if (todayUnder) {
      put(now, 'text', D.nowLab);
      put(now, 'left', num(D.xn) + 'px');
    }
    if (S.tagX != null) showTag(S.tagX);
  }

  function hideTag() {
    S.tagX = null;
    if (H.ruler) flag(H.ruler.querySelector('.rhov'), 'on', false);
    if (H.hvl) flag(H.hvl, 'on', false);
    uncoverTicks(null);
  }

  // --- the ruler's labels under the time tag ---
  //
  // The time tag stands over the ruler's labels; a label it would cover
  // steps aside (class `tg`) while the tag is there.

  const TAG_HALF = 30; // half the time tag's width
  const TICK_CHAR = 5.6; // a ruler label's letter, 10 px type

  function uncoverTicks(at) {
    const D = S.D;
    if (!H.ruler) return;
    const labels = H.ruler.querySelectorAll('i');
    for (let i = 0; i < labels.length; i++) {
      const tick = D && D.ticks[i];
      const covered = at != null && !!tick && Math.abs(tick.x - at) < TAG_HALF + tick.label.length * TICK_CHAR / 2 + 2;
      flag(labels[i], 'tg', covered);
    }
  }

  function showTag(x) {
    const D = S.D;
    if (!D || D.nmo) return hideTag();
    S.tagX = x;
    const tag = H.ruler.querySelector('.rhov');
    const words = hoverLabel(hourAtX(x, D.X0, D.X1), twentyFour());
    if (tag.textContent !== words) tag.textContent = words;
    const at = Math.max(D.X0 - 4, Math.min(x, H.panel.offsetWidth - 30));
    tag.style.transform = 'translateX(' + num(at - 30) + 'px)';
    flag(tag, 'on', true);
    uncoverTicks(at);
    H.hvl.style.transform = 'translateX(' + num(x) + 'px)';
    H.hvl.style.top = num(bandH() + barH() + RUL) + 'px';
    flag(H.hvl, 'on', true);
  }

  function onPointerMove(e) {
    if (S.drag) return onGripMove(e);
    gripHover(e);
    const D = S.D;
    if (!D || D.nmo) return hideTag();
    const p = pointIn(e);
    const target = e.composedPath()[0];
    const inside = target && H.scroller.contains(target);
    const rulerBottom = bandH() + barH() + RUL;
    const scBottom = H.scroller.offsetTop + H.scroller.clientHeight;
    if (inside && p.x >= D.X0 && p.x <= D.X1 && p.y > rulerBottom && p.y < scBottom) showTag(p.x);
    else hideTag();
  }

  function onPointerLeave() {
    hideTag();
    if (!S.drag) setGripHover(false);
  }

  // --- the names column's grip ---

  function placeGrip() {
    const g = H.grip;
    if (!g) return;
    const D = S.D;
    if (!D || D.nmo) {
      put(g, 'hidden', true);
      return;
    }
    put(g, 'hidden', false);
    put(g, 'left', num(D.X0 - GRIP_IN) + 'px');
    put(g, 'top', (bandShown() && H.panel.classList.contains('compact') ? 118 : 0) + 'px');
    put(H.panel, '--nmg', S.namesUser != null ? Math.max(0, D.X0 - 36) + 'px' : null);
  }

  function nearEdge(e) {
    const D = S.D;
    if (!D || !H.grip || H.grip.hidden || D.nmo) return false;
    const p = pointIn(e);
    const top = parseFloat(H.grip.style.top) || 0;
    if (p.y < top || p.x < D.X0 - GRIP_IN || p.x > D.X0 + GRIP_OUT) return false;
    const target = e.composedPath()[0];
    return !(target && target.closest && target.closest(NO_GRIP));
  }

  function setGripHover(yes) {
    if (H.panel.classList.contains('nmh') === yes) return;
    flag(H.panel, 'nmh', yes);
    if (yes) H.panel.title = GRIP_TIP;
    else H.panel.removeAttribute('title');
  }

  function gripHover(e) {
    setGripHover(nearEdge(e));
  }

  function namesLo() {
    return namesLimits(S.W, { band: bandShown(), torn: kind() === 'torn' }).lo;
  }

  function namesHi() {
    return namesLimits(S.W, { band: bandShown(), torn: kind() === 'torn' }).hi;
  }

  function clampNames(w) {
    return clamp(Math.round(w), namesLo(), namesHi());
  }

  function onGripDown(e) {
    if (e.button !== 0 || !nearEdge(e)) return;
    e.stopPropagation();
    e.preventDefault();
    S.drag = { id: e.pointerId, x: e.clientX, w: S.D.X0, zoom: zoom(), moved: false };
    hidePeek();
    try { H.panel.setPointerCapture(e.pointerId); } catch (_) { /* the drag works without it */ }
    H.grip.classList.add('drag');
    H.panel.classList.add('nmrs');
  }

  function onGripMove(e) {
    const d = S.drag;
    if (e.pointerId !== d.id) return;
    e.stopPropagation();
    const w = clampNames(d.w + (e.clientX - d.x) / d.zoom);
    if (w !== S.namesUser) {
      S.namesUser = w;
      d.moved = true;
      relayoutNames();
    }
  }

  function onGripUp(e) {
    const d = S.drag;
    if (!d || e.pointerId !== d.id) return;
    e.stopPropagation();
    S.drag = null;
    try { H.panel.releasePointerCapture(e.pointerId); } catch (_) { /* already released */ }
    H.grip.classList.remove('drag');
    H.panel.classList.remove('nmrs');
    gripHover(e);
    if (d.moved) saveNames(S.namesUser);
  }

  function onGripDouble(e) {
    if (!nearEdge(e)) return;
    e.stopPropagation();
    e.preventDefault();
    S.namesUser = null;
    relayoutNames();
    saveNames(null);
  }

  function saveNames(width) {
    const s = settings();
    const was = s && s.names_width && typeof s.names_width === 'object' ? s.names_width : {};
    const k = kind();
    const next = Object.assign({}, was);
    if (width == null) delete next[k];
    else next[k] = Math.round(width);
    if (was[k] === next[k]) return;
    if (s) s.names_width = next;
    if (typeof invoke === 'function') invoke('set_setting', { key: 'names_width', value: next }).catch(() => {});
    if (typeof onNamesFn === 'function') onNamesFn(k, next);
  }

  function savedNames() {
    const s = settings();
    if (!s) return S.namesUser;
    const map = s.names_width && typeof s.names_width === 'object' ? s.names_width : {};
    const w = map[kind()];
    return finite(w) ? w : null;
  }

  function setNames(width) {
    S.namesUser = width == null ? null : clampNames(width);
    relayoutNames();
    saveNames(S.namesUser);
  }

  function watchTorn(winEl) {
    if (H.watcher || !winEl || typeof MutationObserver !== 'function') return;
    S.torn = winEl.classList.contains('torn');
    H.watcher = new MutationObserver(() => {
      const torn = winEl.classList.contains('torn');
      if (torn === S.torn) return;
      S.torn = torn;
      if (S.drag) return;
      S.namesUser = savedNames();
      if (S.namesUser != null) relayoutNames();
    });
    H.watcher.observe(winEl, { attributes: true, attributeFilter: ['class'] });
  }

  // --- the pivot, the lens and typed words in the host ---
  //
  // Holding a project draws the pivot (its every session by day) under the
  // bar, and letting it go puts the list back where it was. Typed words
  // show the matching rows from the top by moving the kept elements; once
  // they settle the catalog names the projects whose older titles hold
  // them. An answer for words that have since changed is dropped.

  const Q = {
    pivotScroll: 0, q: '', qm: null, qCat: null, lead: [], qScroll: 0, seq: 0, plan: null, lensed: false,
    openSig: null,
  };

  function lensReset() {
    Object.assign(Q, { pivotScroll: 0, q: '', qm: null, qCat: null, lead: [], qScroll: 0, plan: null, lensed: false, openSig: null });
    Q.seq++;
    if (H.panel) for (const cls of ['hot', 'flt', 'q', 'piv']) flag(H.panel, cls, false);
  }

  function lensRelease() {
    Q.qm = null;
    Q.lead = [];
    Q.plan = null;
    Q.seq++;
  }

  function isClosed() {
    const st0 = mainState();
    return !!(st0 && st0.closed);
  }

  function dataModel() {
    const st0 = mainState();
    return (st0 && st0.ds) || global(() => (typeof DS !== 'undefined' ? DS : null)) || null;
  }

  // The main page's project of that name, unless it is hidden from view.
  function projectNamed(name) {
    const ds = dataModel();
    if (!ds || name == null) return null;
    let p = ds.PBY && hasOwn(ds.PBY, name) ? ds.PBY[name] : null;
    if (!p && Array.isArray(ds.PROJ)) p = ds.PROJ.find((one) => one && one.name === name) || null;
    if (!p) return null;
    const st0 = mainState();
    if (p.projectHidden && !(st0 && st0.includeHidden)) return null;
    return p;
  }

  // The held project's pivot model with the typed words, or none when the
  // project is gone.
  function buildLedger() {
    const p = projectNamed(S.held);
    if (!p || !S.M) return null;
    const o = { now: S.M.now, off: S.M.off, q: Q.q };
    if (S.filter) o.only = S.filter;
    const lm = ledger(p, o);
    for (const g of lm.groups) for (const entry of g.lines) S.byKey.add(entry.s.key, entry.s);
    return lm;
  }

  function scrollTo(y) {
    S.scroll = Math.max(0, finite(y) ? y : 0);
    if (!H.scroller) return;
    if (H.scroller.scrollTop !== S.scroll) H.scroller.scrollTop = S.scroll;
    S.scroll = H.scroller.scrollTop;
  }

  // The project hovered in the week band, and the one held.
  function lensState() {
    return { hot: B.hot ? B.hot.p : null, held: S.held };
  }

  // A click on a project's name or dense capsule: hold it, or let it go.
  function holdName(name) {
    if (name == null) return false;
    const next = lens(lensState(), { type: 'name', name });
    return next.held == null ? leavePivot() : pivotTo(next.held);
  }

  function pivotTo(name) {
    if (!S.M || name == null || isClosed()) return false;
    const was = S.held;
    S.held = name;
    const lm = buildLedger();
    if (!lm) {
      S.held = was;
      S.LM = was != null ? buildLedger() : null;
      return false;
    }
    if (was == null) Q.pivotScroll = S.scroll;
    bandStop();
    B.hot = null;
    B.pick = null;
    B.press = false;
    S.LM = lm;
    hideTag();
    still(() => {
      drawList(0);
      scrollTo(0);
    }, H);
    paintMarks();
    wantTitles();
    narrowed();
    return true;
  }

  // The pivot or the typed words changed what the list shows: the peek goes,
  // and a reader whose session left the list closes.
  function narrowed() {
    hidePeek();
    selGone();
  }

  function leavePivot() {
    if (S.held == null) return false;
    S.held = lens(lensState(), 'clear').held;
    S.LM = null;
    const y = Q.pivotScroll;
    Q.pivotScroll = 0;
    if (!S.M || !H.scroller) return true;
    if (Q.qm) growFor(Q.qm);
    still(() => {
      drawList(y);
      scrollTo(y);
    }, H);
    paintMarks();
    narrowed();
    return true;
  }

  // In the pivot with words typed: the catalog rows of its sessions that
  // have no title yet (the main page bounds and caches them).
  function wantTitles() {
    if (!S.LM || !Q.q) return;
    const p = projectNamed(S.held);
    const fn = page('wantFull');
    if (!p || typeof fn !== 'function') return;
    const keys = [];
    for (const s of p.ss || []) {
      if (!s || s.title || typeof s.key !== 'string') continue;
      keys.push(s.key);
      if (keys.length >= 1024) break;
    }
    if (keys.length) fn(keys);
  }

  function matchNow() {
    Q.qm = S.M ? queryMatches(S.M, Q.q, Q.qCat) : null;
    Q.lead = Q.qm ? nameFirst(Q.qm, Q.q, S.M) : [];
  }

  // Takes the words: null when they did not change, else whether they
  // began or ended. Beginning remembers the list's scroll and shows the
  // matches from the top; ending goes back to it.
  function setQuery(words) {
    const w = String(words == null ? '' : words).trim();
    if (w === Q.q) return null;
    const began = !Q.q && !!w;
    const ended = !!Q.q && !w;
    if (S.held != null) {
      if (began) {
        Q.qScroll = Q.pivotScroll;
        Q.pivotScroll = 0;
      }
      if (ended) Q.pivotScroll = Q.qScroll;
    } else {
      if (began) {
        Q.qScroll = S.scroll;
        S.scroll = 0;
      }
      if (ended) S.scroll = Q.qScroll;
    }
    Q.q = w;
    Q.qCat = null;
    Q.seq++;
    matchNow();
    return { began, ended };
  }

  function count() {
    if (!S.M) return { shown: 0, of: 0 };
    return countOf(S.M, S.LM, S.LM ? null : Q.qm);
  }

  // Called by the filter field a breath after the last key.
  function query(words) {
    if (!S.M || !S.D || !H.panel || isClosed()) return count();
    const change = setQuery(words);
    if (!change) return count();
    if (S.LM) {
      S.LM = buildLedger() || S.LM;
      drawList(S.scroll);
      paintMarks();
      wantTitles();
      narrowed();
      return count();
    }
    paintLens();
    if (change.began || change.ended) scrollTo(S.scroll);
    narrowed();
    return count();
  }

  function bridged() {
    return !!global(() => (typeof HAS_BRIDGE !== 'undefined' ? HAS_BRIDGE : false));
  }

  // Called once the words settle: the catalog's projects whose titles or
  // names hold them join the matches. Only its first page is read.
  function catalog(words) {
    const w = String(words == null ? '' : words).trim();
    const ask = global(() => (typeof invoke === 'function' ? invoke : null));
    if (!w || S.held != null || !bridged() || !ask) return Promise.resolve(count());
    const seq = Q.seq;
    const gen = S.gen;
    const st0 = mainState();
    const args = {
      query: w, cursor: null, roots: [], projectRoot: null, openOnly: false,
      visibility: st0 && st0.includeHidden ? 'all' : 'active',
    };
    let asked;
    try {
      asked = Promise.resolve(ask('history_page', args));
    } catch (_) {
      return Promise.resolve(count());
    }
    return asked.then((answer) => {
      if (seq !== Q.seq || gen !== S.gen || w !== Q.q || !S.M || isClosed()) return count();
      const projects = answer && Array.isArray(answer.projects) ? answer.projects : [];
      const names = new Set();
      for (const p of projects) if (p && typeof p.name === 'string' && p.name) names.add(p.name);
      Q.qCat = Array.from(names);
      matchNow();
      paintLens();
      return count();
    }, () => count());
  }

  // Lays the list out down to a day of the matched rows; whether it grew.
  function growFor(keys) {
    let oldest = -1;
    for (const key of keys) {
      const day = S.dayOf.get(key);
      if (finite(day) && day > oldest) oldest = day;
    }
    const before = S.horizon;
    if (oldest >= 0) grow(oldest);
    return S.horizon !== before;
  }

  function qTop() {
    return S.M && S.M.bar ? 0 : QTOP;
  }

  // Before a draw of the list: the lens's plan, and the matched rows to
  // draw wherever they lie (those whose new place is near the view).
  function lensKeep(o, scroll) {
    Q.plan = null;
    if (S.LM || !Q.qm || !S.M) return;
    const lay = layout(S.M, { horizon: o.horizon, open: o.open });
    const plan = filterPlan(lay, Q.qm, qTop(), Q.lead);
    Q.plan = plan;
    const h = viewH();
    const keep = [];
    for (const key of plan.order) {
      const r = lay.rowY[key];
      const y = r.y + plan.rows[key];
      if (y + r.h > scroll - h && y < scroll + 3 * h) keep.push(key);
    }
    o.keep = keep;
  }

  // After it: the items to patch in.
  function lensItems(D) {
    Q.lensed = !!Q.plan;
    return Q.plan ? focusItems(D, Q.qm, Q.plan) : D.items;
  }

  function lensHeight(D) {
    return Q.plan ? Math.max(D.total, Q.plan.top + Q.plan.height + TAIL) : D.total;
  }

  // The room the bar or the typed words keep over the list's top.
  function lensRoom() {
    const bar = S.D && S.D.bar ? BARH : 0;
    return bar || (Q.qm && !S.LM ? QTOP : 0);
  }

  function lensClasses() {
    const typed = !S.LM && Q.qm != null;
    for (const cls of ['hot', 'flt', 'q']) flag(H.panel, cls, typed);
    flag(H.panel, 'piv', !!S.LM);
  }

  // Places the lens's rows: a redraw under words, or back to plain items.
  function paintLens() {
    if (isClosed() || !H.panel || !S.M) return;
    lensClasses();
    if (!S.LM && Q.qm) {
      growFor(Q.qm);
      drawList(S.scroll);
    } else if (Q.lensed) {
      drawList(S.scroll);
    }
    paintMarks();
  }

  // The lens's marks: the panel's classes, the bar, the note, the field's
  // place and the sticky day.
  function paintMarks() {
    if (!H.panel) return;
    lensClasses();
    paintBar();
    paintBand();
    const field = typeof document !== 'undefined' ? document.querySelector('.fbar') : null;
    if (field && H.stage) put(field, '--svt', num(H.stage.offsetTop + bandH()) + 'px');
    paintStick();
  }

  function paintBar() {
    if (!H.panel) return;
    const bar = H.panel.querySelector('.lbar');
    if (!bar) return;
    const lm = S.LM;
    const on = !!lm || !!S.filter;
    put(bar, 'hidden', false);
    put(bar, 'class', 'lbar' + (on ? ' on' : '') + (on && Q.q ? ' r' : '') + (lm ? '' : ' np'));
    put(bar, 'top', bandH() + 'px');
    if (bar.getAttribute('aria-hidden') !== String(!on)) bar.setAttribute('aria-hidden', String(!on));
    if (lm) paintChip(bar.querySelector('.pj'), lm);
    put(bar.querySelector('.ltot'), 'text', lm ? pivotTotal(lm) : S.filter ? plural(shownKeys().length, 'session') : '');
    paintOpen(bar.querySelector('.lopn'), lm ? lm.name : null);
    const note = H.panel.querySelector('.fnote');
    if (!note) return;
    const words = !lm && Q.qm && !Q.qm.length ? 'Nothing in the list matches \u201c' + Q.q + '\u201d' : '';
    put(note, 'text', words);
    put(note, 'hidden', !words);
    put(note, 'top', bandH() + 34 + 'px');
  }

  // The held project's chip: its state, icon and name.
  function paintChip(chip, lm) {
    if (!chip) return;
    const rows = S.M && S.M.rowsNamed(lm.name);
    put(chip.querySelector('.mk'), 'class', 'mk ' + (rows && rows.length ? rows[0].state : 'done'));
    const name = chip.querySelector('.lnm');
    put(name, 'text', lm.name);
    const title = lm.name + ': Open in, Show in the file manager, Hide\u2026';
    if (name.title !== title) name.title = title;
    const mine = page('MINE') || global(() => (typeof MINE !== 'undefined' ? MINE : null));
    const key = lm.root || (mine && mine.root ? mine.root[lm.name] : null) || lm.name;
    const markFn = page('mineMark');
    const inkFn = page('mineInkOf');
    const mark = typeof markFn === 'function' ? markFn(key, 'chip') : null;
    const pid = chip.querySelector('.pid');
    put(pid, 'hidden', !mark);
    if (mark) {
      put(pid, 'class', 'pid' + (mark.c ? ' ' + mark.c : ''));
      if ((pid.getAttribute('style') || '') !== (mark.s || '')) pid.setAttribute('style', mark.s || '');
    }
    put(name, 'color', (typeof inkFn === 'function' && colourOf(inkFn(key))) || '');
  }

  // What the reader's header used to say: "· 2 open · 1 asking".
  function paintOpen(el, name) {
    if (!el) return;
    const p = name != null ? projectNamed(name) : null;
    const kept = (list) => (Array.isArray(list) ? list : []).filter((s) => !S.filter || S.filter(s)).length;
    const open = p ? kept(p.open) : 0;
    const asks = p ? kept(p.asks) : 0;
    const sig = open + '/' + asks;
    if (Q.openSig === sig) return;
    Q.openSig = sig;
    el.textContent = '';
    const doc = el.ownerDocument;
    if (open) el.appendChild(doc.createTextNode(' \u00b7 ' + open + ' open'));
    if (asks) {
      const ask = doc.createElement('span');
      ask.className = 'ask';
      ask.textContent = ' \u00b7 ' + asks + ' asking';
      el.appendChild(ask);
    }
  }

  // A render: the field's words, the held project rebuilt (gone: back to
  // where the list was), the matches again.
  function lensRender(st0) {
    if (!setQuery(st0 && typeof st0.filter === 'string' ? st0.filter : '')) matchNow();
    if (S.held != null) {
      S.LM = buildLedger();
      if (!S.LM) {
        S.held = null;
        S.scroll = Q.pivotScroll;
        Q.pivotScroll = 0;
      }
    }
    if (Q.qm && !S.LM) growFor(Q.qm);
  }

  function rowName(key) {
    const row = key != null && S.M ? S.M.byKey[key] : null;
    return row ? row.name : null;
  }

  // A click on the bar: its × lets the project go, its name opens the
  // project's menu; the filters' own controls answer for themselves.
  function lensClick(target) {
    const bar = target && target.closest ? target.closest('.lbar') : null;
    if (!bar) return false;
    if (target.closest('.fx0,.fclr')) return false;
    if (target.closest('.pj > a')) leavePivot();
    else if (target.closest('.lnm') && S.held != null) act('chip', null, S.held, bar.querySelector('.pj'));
    return true;
  }

  function lensKey(e) {
    if (e.key !== 'Enter' && e.key !== ' ') return false;
    const target = e.composedPath()[0];
    if (!target || !target.classList || !target.classList.contains('lnm') || S.held == null) return false;
    e.preventDefault();
    act('chip', null, S.held, target.closest('.pj'));
    return true;
  }

  const lensRows = Object.freeze({
    pivot: (name) => pivotTo(name),
    leave: () => leavePivot(),
    state: () => ({
      held: S.held, open: Array.from(S.open), total: S.LM ? Object.assign({}, S.LM.total) : null, scroll: S.scroll,
    }),
  });

  // --- the week band in the list ---
  //
  // The band (VornaTally's model and drawing) lives in its own box over the
  // scroller and points into the list: a hovered ball lights its project in
  // the band only, a clicked ball or project row holds its project, a
  // clicked day scrolls the list to that day's group, a now ring opens its
  // session in the reader. Without VornaTally there is no band.

  const BAND_LEAVE_MS = 160;
  const UNITS = Object.freeze(['session', 'project']);
  const B = {
    model: null, D: null, hot: null, pick: null, press: false, older: false, timer: 0, view: '', unit: null,
  };

  function tallyOf() {
    const T = global(() => (typeof VornaTally !== 'undefined' ? VornaTally : null));
    return T && typeof T.model === 'function' && typeof T.draw === 'function' ? T : null;
  }

  function pictureName() {
    const boot = bootOf();
    return boot && boot.config && typeof boot.config.shot === 'string' ? boot.config.shot : '';
  }

  function bandUnit() {
    if (/-projects[-.]/.test(pictureName())) return 'project';
    if (B.unit) return B.unit;
    const stored = global(() => (typeof store !== 'undefined' ? store.get('tally', 'session') : 'session'));
    return stored === 'project' ? 'project' : 'session';
  }

  // A project's mark for its balls, from Make it mine; none when that is off.
  function bandMarkOf(p) {
    const mine = page('MINE') || global(() => (typeof MINE !== 'undefined' ? MINE : null));
    if (!mine || !mine.on || !p) return null;
    const groupOf = page('mineListGroup');
    const grp = typeof groupOf === 'function' ? groupOf(p.name) : null;
    const gTint = grp ? colourOf(grp.tint) : null;
    if (grp && grp.folded) return gTint ? { id: 'g:' + grp.id, label: grp.name, tint: gTint } : null;
    const key = p.root || (mine.root && mine.root[p.name]) || p.name;
    const record = mine.doc && mine.doc.projects ? mine.doc.projects[key] : null;
    const tint = record ? colourOf(record.tint) : null;
    if (tint) return { id: grp ? 'g:' + grp.id + '/' + key : 'p:' + key, label: p.name, tint };
    return gTint ? { id: 'g:' + grp.id, label: grp.name, tint: gTint } : null;
  }

  // The band's model from the main page's projects, narrowed by the list's
  // filters; a hover whose project left the band goes.
  function tallyModel() {
    const T = tallyOf();
    if (!T || !S.M) {
      B.model = null;
      return null;
    }
    const ds = dataModel();
    const all = (ds && ds.PROJ) || [];
    const projects = S.filter
      ? all.map((p) => Object.assign({}, p, { ss: (Array.isArray(p.ss) ? p.ss : []).filter(S.filter) }))
      : all;
    const o = { now: S.M.now, off: S.M.off, unit: bandUnit(), markOf: bandMarkOf };
    const hid = ds ? ds.hid : null;
    if (finite(hid)) o.hid = hid;
    else if (Array.isArray(hid)) o.hid = hid.length;
    const ident = page('mineKeyMark');
    if (typeof ident === 'function') {
      const mine = page('MINE');
      o.identOf = (p) => ident(p.root || (mine && mine.root ? mine.root[p.name] : null) || p.name);
    }
    const groupOf = page('mineListGroup');
    if (typeof groupOf === 'function') o.groupOf = groupOf;
    B.model = T.model(projects, o);
    if (B.hot && !bandHas(B.model, B.hot.p)) B.hot = null;
    return B.model;
  }

  function bandHas(model, name) {
    const touched = model && model.touched ? model.touched[name] : null;
    if (touched && (touched.size || touched.length)) return true;
    return !!(model && Array.isArray(model.beads) && model.beads.some((bead) => bead && bead.p === name));
  }

  function todayCol() {
    return B.model ? B.model.today - B.model.start : 13;
  }

  // The band's columns whose day groups show in the view.
  function bandInView() {
    const D = S.D;
    if (!D || !B.model) return [];
    const top = S.scroll;
    const bottom = S.scroll + viewH();
    const cols = [];
    for (const lg of D.groups) {
      const col = todayCol() - lg.day;
      if (col < 0) break;
      if (lg.y1 > top + 14 && lg.y0 < bottom - 14) cols.push(col);
    }
    return cols;
  }

  function bandBox() {
    return H.panel ? H.panel.querySelector('.band') : null;
  }

  function paintBand() {
    const T = tallyOf();
    const box = bandBox();
    if (!T || !B.model || !box || isClosed()) return;
    const hot = B.hot ? B.hot.p : null;
    const focus = focusOf({ hot, held: S.held });
    let lit = null;
    if (focus == null && !S.LM && Q.qm && Q.qm.length) {
      lit = new Set();
      for (const key of Q.qm) {
        const row = S.M.byKey[key];
        if (row) for (const name of namesOfRow(row)) lit.add(name);
      }
    }
    if (hot != null || !(B.model.older && B.model.older.n)) B.older = false;
    const view = bandInView();
    B.view = view.join(',');
    const st0 = mainState();
    const prev = B.D;
    B.D = T.draw(B.model, S.Wwhole || S.W, {
      hot: focus, held: S.held, rd: !!B.hot && !B.hot.fromList, lit, col: B.hot ? B.hot.col : null,
      idx: B.hot ? B.hot.i : null, pick: B.pick, press: B.press, view,
      ro: !B.hot && prev ? prev.ro : null, viewS: !B.hot && prev ? prev.viewS : null,
      inset: kind() === 'torn' ? 18 : 0, older: B.older, sel: st0 && st0.sfSel ? (st0.sfSel.key || st0.sfSel) : null,
    }) || null;
    if (!B.D) return;
    flag(box, 'sel', focus != null || !!(lit && lit.size));
    if (H.win) flag(H.win, 'sv-compact', !!(B.D.G && B.D.G.compact));
    patch(box, Array.isArray(B.D.items) ? B.D.items : []);
    const kept = KEPT.get(box);
    const list = kept ? kept.get('kl') : null;
    if (list && Array.isArray(B.D.list)) patch(list, B.D.list);
  }

  // A render: the band comes with VornaTally, as wide as the window.
  function bandRender(width) {
    S.Wwhole = Math.max(0, width);
    const on = !!tallyOf();
    flag(H.panel, 'tally', on);
    if (!on) {
      B.model = null;
      B.D = null;
      return;
    }
    tallyModel();
  }

  function bandScrolled() {
    if (!B.model) return;
    if (bandInView().join(',') !== B.view) paintBand();
  }

  function bandStop() {
    clearTimeout(B.timer);
    B.timer = 0;
  }

  function bandRelease() {
    bandStop();
    B.model = null;
    B.D = null;
    B.hot = null;
  }

  function bandReset() {
    bandStop();
    B.hot = null;
    B.pick = null;
    B.press = false;
    B.older = false;
    const box = bandBox();
    if (box) for (const cls of ['pt', 'over', 'sel']) flag(box, cls, false);
  }

  function setHot(hot) {
    const same = (a, b) => (a && b ? a.p === b.p && a.col === b.col && a.i === b.i && a.fromList === b.fromList : a === b);
    if (same(B.hot, hot)) return;
    B.hot = hot;
    paintBand();
  }

  function bandAt(e) {
    const T = tallyOf();
    if (!T || !B.D || typeof T.at !== 'function') return null;
    const p = pointIn(e);
    return { x: p.x, y: p.y, a: T.at(B.D, p.x, p.y) || null };
  }

  // The pointer over the band: the band lights the project under it, and
  // nothing in the list below moves, dims or filters.
  function onBandMove(e) {
    const box = bandBox();
    const target = e.composedPath()[0];
    const inList = target && target.closest ? target.closest('.kl') : null;
    if (inList) {
      bandStop();
      const row = target.closest('[data-p]');
      const name = row ? row.getAttribute('data-p') : null;
      if (name != null && !(B.hot && B.hot.p === name && B.hot.fromList)) setHot({ p: name, col: null, i: null, fromList: true });
      return;
    }
    bandStop();
    const at = bandAt(e);
    if (!at || !box) return;
    const { x, y, a } = at;
    const T = tallyOf();
    const base = finite(T.BASE) ? T.BASE : 94;
    const first = B.D.G && Array.isArray(B.D.G.e) && B.D.G.e.length ? B.D.G.e[0] : 0;
    const onSwitch = !!(target && target.closest && target.closest('.seg'));
    flag(box, 'over', !!a && x >= first - 6 && y < base + 22 && !a.older && !a.chk);
    flag(box, 'pt', !!a && (a.col != null || !!a.chk || !!a.older) || onSwitch);
    if (!a || a.chk) return;
    if (a.older) {
      B.hot = null;
      if (!B.older) {
        B.older = true;
        paintBand();
      }
      return;
    }
    if (B.older) {
      B.older = false;
      paintBand();
    }
    if (a.ball) return setHot({ p: a.ball.p, col: a.ball.col, i: a.ball.i, fromList: false });
    if (B.hot) B.timer = whileOpen(() => setHot(null), BAND_LEAVE_MS);
  }

  function onBandLeave() {
    bandStop();
    const box = bandBox();
    if (box) for (const cls of ['pt', 'over']) flag(box, cls, false);
    B.older = false;
    B.hot = null;
    paintBand();
  }

  // What a click on the band means, from the held project and the band's
  // answer for the point (VornaTally.at).
  function bandClick(held, a) {
    if (!a) return { type: 'none' };
    if (a.chk) return { type: 'clear' };
    if (a.older) return { type: 'none' };
    const ball = a.ball;
    if (ball && (ball.col === 'now' || a.col === 'now') && ball.key) return { type: 'open', key: ball.key };
    if (ball && !a.more) {
      if (held != null && ball.p === held) return { type: 'let', p: ball.p };
      return ball.key ? { type: 'hold', p: ball.p, key: ball.key } : { type: 'hold', p: ball.p };
    }
    if (a.more || a.col === 'now' || (finite(a.col) && a.col >= 0 && a.col <= 13)) return { type: 'day', col: a.col, more: !!a.more };
    return { type: 'none' };
  }

  // A click in the band's box: true when the band took it.
  function bandClickRoute(e, target) {
    const box = bandBox();
    if (!box || !target || !box.contains(target)) return false;
    e.stopPropagation();
    const row = target.closest('.kl [data-g], .kl [data-p]');
    if (row) {
      const group = row.getAttribute('data-g');
      const fold = page('mineFoldGroup');
      if (group != null && typeof fold === 'function') fold(group);
      else if (row.hasAttribute('data-p')) holdName(row.getAttribute('data-p'));
      return true;
    }
    const word = target.closest('.seg > *');
    if (word) {
      setUnit(/project/i.test(word.textContent) ? 'project' : 'session');
      return true;
    }
    const at = bandAt(e);
    const meaning = bandClick(S.held, at ? at.a : null);
    if (meaning.type === 'open') act('pill', meaning.key, null, target);
    else if (meaning.type === 'hold') {
      if (pivotTo(meaning.p) && meaning.key) act('pill', meaning.key, null, target);
    } else if (meaning.type === 'let') leavePivot();
    else if (meaning.type === 'day') pickDay(meaning.col, meaning.more);
    else if (meaning.type === 'clear') clearFromBand();
    if (meaning.type !== 'none') paintBand();
    return true;
  }

  function smoothScroll(y) {
    const sc = H.scroller;
    const top = clamp(y, 0, Math.max(0, sc.scrollHeight - sc.clientHeight));
    const instant = !!pictureName() || reducedMotion() || motionOff();
    if (typeof sc.scrollTo === 'function') sc.scrollTo({ top, behavior: instant ? 'auto' : 'smooth' });
    else sc.scrollTop = top;
    return top;
  }

  // Where a day (days ago) lands: its group, else the nearest older one,
  // else the list's end.
  function dayTop(day) {
    if (S.LM) {
      const lg = S.D.groups.find((one) => one.day >= day);
      return lg ? lg.y0 - (BARH + 6) : S.D.total;
    }
    reach(day);
    const lg = S.D.groups.find((one) => one.day >= day);
    return lg ? lg.y0 - barH() - RUL : S.D.total;
  }

  function pickDay(col, more) {
    if (!S.D || !H.scroller) return null;
    if (col === 'now') {
      B.pick = null;
      B.press = false;
      paintBand();
      return smoothScroll(0);
    }
    const day = todayCol() - col;
    if (!finite(day) || day < 0 || !B.model || (B.model.days && B.model.days[col] && B.model.days[col].future)) return null;
    const y = dayTop(day);
    B.pick = col;
    B.press = !!more;
    paintBand();
    return smoothScroll(y);
  }

  function bandDate(t) {
    const T = tallyOf();
    return T && typeof T.md === 'function' ? T.md(t, B.model.off != null ? B.model.off : S.ctxOff) : '';
  }

  function clearFromBand() {
    const clearer = global(() => (typeof VornaClear !== 'undefined' ? VornaClear : null));
    const chk = B.D && B.D.chk;
    if (!clearer || typeof clearer.clear !== 'function' || !chk || !B.model) return null;
    let keys = [];
    let words;
    const older = B.model.older;
    if (chk.older && older && Array.isArray(older.list)) {
      keys = older.list.map((one) => one && one.key).filter((key) => typeof key === 'string');
      const off = B.model.off != null ? B.model.off : S.ctxOff;
      const firstDay = B.model.start * DAY - off;
      words = finite(older.newest) && older.newest < firstDay
        ? 'Cleared ' + keys.length + ' waiting since before ' + bandDate(firstDay + 12 * HOUR)
        : 'Cleared ' + keys.length + ' waiting through ' + bandDate(older.newest);
    } else if (chk.key) {
      keys = [chk.key];
    }
    if (!keys.length) return null;
    B.older = false;
    B.hot = null;
    return clearer.clear(keys, words);
  }

  function setUnit(unit) {
    const u = UNITS.includes(unit) ? unit : 'session';
    if (u === bandUnit()) return;
    B.unit = u;
    if (!/-projects[-.]/.test(pictureName())) global(() => (typeof store !== 'undefined' ? store.set('tally', u) : null));
    if (tallyModel()) paintBand();
  }

  // Scrolls to the hovered project's newest row; the hover goes a little later.
  function dockToHot() {
    const name = B.hot ? B.hot.p : null;
    const laid = name != null && S.D && S.D.rowsOf ? S.D.rowsOf[name] : null;
    if (!laid || !laid.length || S.LM) return null;
    const y = smoothScroll(laid[0].y - (GAP + 8) - RUL);
    bandStop();
    B.timer = whileOpen(() => setHot(null), 1200);
    return y;
  }

  const tally = Object.freeze({
    hot: (p, col, i) => setHot(p == null ? null : { p, col: col == null ? null : col, i: i == null ? null : i, fromList: false }),
    day: (col) => pickDay(col, false),
    model: () => B.model,
    unit: setUnit,
    dock: dockToHot,
    ball: (p) => holdName(p),
    hold: (p) => holdName(p),
    clear: () => {
      S.held = lens(lensState(), 'band').held;
      S.LM = null;
      paintBand();
    },
    lens: lensState,
  });

  // --- actions handed to the page ---

  function act(type, key, project, anchor) {
    let k = key;
    const copy = k && S.byKey.get(k);
    if (copy && copy.carry) k = copy.ref;
    const session = (k && S.byKey.get(k)) || null;
    const detail = { type, session, project: project || (session ? session.project : null), anchor: anchor || null };
    if (H.el) H.el.dispatchEvent(new CustomEvent('base:action', { bubbles: true, composed: true, detail }));
    if (type === 'chip' && detail.project) {
      const menu = page('openChipMenu');
      if (typeof menu === 'function') menu(detail.project, anchor);
      return;
    }
    if (typeof onActionFn === 'function') return onActionFn(type, k, detail.project, anchor);
    const fn = type === 'more' ? page('openCtaMenu') : type === 'peek' ? page('openCtaGo') || page('openIn') : type === 'pill' ? page('pickLine') : null;
    if (typeof fn === 'function' && k) fn(k, anchor);
  }

  function toggleRow(key) {
    hidePeek();
    R.forSel.delete(key);
    if (S.open.has(key)) S.open.delete(key);
    else S.open.add(key);
    still(() => drawList(S.scroll), H);
    placeGrip();
  }

  function onClick(e) {
    const target = e.composedPath()[0];
    if (bandClickRoute(e, target) || lensClick(target)) return;
    const hit = target && target.closest ? target.closest('.chip,.pl,.lh,.lv,.cap,.nm') : null;
    if (!S.M || pickClick(e, hit)) return;
    if (!hit || hit.classList.contains('off')) return;
    const kindOf = hit.classList[0];
    if (kindOf === 'chip' && hit.hasAttribute('data-apps')) return toggleRow(hit.getAttribute('data-p'));
    if (kindOf === 'cap') return holdName(rowName(hit.getAttribute('data-p')));
    if (kindOf === 'nm' && !hit.hasAttribute('data-g') && !(e.metaKey || e.ctrlKey || e.shiftKey)) {
      return holdName(rowName(hit.getAttribute('data-p')));
    }
    if (kindOf === 'pl' || kindOf === 'lh' || kindOf === 'lv') return act('pill', hit.getAttribute('data-s'), null, hit);
  }

  function onKey(e) {
    if (lensKey(e)) return;
    if (e.key !== 'Enter' && e.key !== ' ') return;
    const target = e.composedPath()[0];
    if (target && target.classList && target.classList.contains('chip') && target.hasAttribute('data-apps')) {
      e.preventDefault();
      toggleRow(target.getAttribute('data-p'));
    }
  }

  // --- the peek, the count's tip and a line's Open ---
  //
  // Hovering a pill, a ledger line or a bead shows the peek over it: the
  // session's title, its app's mark, its times and one Open. On a ledger
  // line the card keeps only its words and lets the pointer through; the
  // line's own Open stands at the line's right end instead. A dense
  // capsule's peek counts its sessions. The peek's elements are made once
  // with the panel and only set where a value changes.

  const PEEK_HIDE_MS = 140;
  const PEEK_HALF = 135; // the least distance of the peek's centre from the panel's sides
  const PEEK_LIFT = 11; // the peek's bottom above its target's top
  const PEEK_REACH = 40; // the peek points at the middle of its target's first 40 px
  const GO_INSET = 8; // a line's Open stands this far in from the line's right end
  const TIP_GAP = 3;
  const TIP_EDGE = 4;
  const HOVERS = '.pl[data-s],.lh[data-s],.lv[data-s],.cap[data-c]';

  const P = {
    el: null, text: null, title: null, mark: null, time: null, btn: null, icon: null, word: null, go: null, tip: null,
    key: null, cap: null, pending: null, line: null, tipOn: false, tipWords: '', ptr: null,
  };

  // The Open's face for a session: the session actions' own answer, else
  // the session's action word when something can take the session there,
  // else nothing (the button is not shown).
  function openFace(info, line, canGo) {
    if (info && typeof info === 'object') {
      return {
        label: typeof info.label === 'string' ? info.label : '', icon: typeof info.icon === 'string' ? info.icon : '',
        tip: typeof info.tip === 'string' ? info.tip : '', more: !!info.more, app: typeof info.app === 'string' ? info.app : '',
      };
    }
    return { label: canGo && line ? actionOf(line) + ' \u2197' : '', icon: '', tip: '', more: false, app: '' };
  }

  // The peek's time words: a line more than a week back says its date first.
  function peekWords(line, now, off) {
    let words = peekTime(line, now, off);
    if (line.day >= 7 && !line.carry && !line.spans) {
      const d = new Date(line.t1 + off);
      words = MONTHS[d.getUTCMonth()] + ' ' + d.getUTCDate() + ' ' + words;
    }
    return words;
  }

  // A dense capsule's peek: how many sessions and when.
  function capWords(row, index) {
    const cap = row && row.caps ? row.caps[index] : null;
    if (!cap) return null;
    const running = row.day === 0 && cap.live.includes('run');
    return { title: plural(cap.n, 'session'), time: clock(cap.start) + ' \u2013 ' + (running ? 'now' : clock(cap.end)) };
  }

  // The words a line's Open reads out: "Continue in Codex" and the line's title.
  function goLabel(label, app, lineLabel) {
    const own = String(lineLabel || '').replace(/^Open /, '');
    return String(label || '').replace(/ \u2197$/, '') + (app ? ' in ' + app : '') + (own ? ' ' + own : '');
  }

  // Where the peek stands over a point at x on a panel W wide, the card
  // being cardW wide: its centre, and its arrow's offset from the card's
  // middle.
  function peekPlace(x, W, cardW) {
    const half = Math.max(PEEK_HALF, (cardW || 0) / 2 + TIP_EDGE);
    const cx = W < 2 * half ? W / 2 : clamp(x, half, W - half);
    const room = Math.max(0, (cardW || 0) / 2 - 12);
    return { cx, arrow: clamp(x - cx, -room, room) };
  }

  // The count's tip: the row's apps, newest first, each with its mark.
  function appTipWords(apps, n) {
    const list = (apps || []).filter(Boolean);
    if (list.length === 1) return [{ app: list[0], text: n > 1 ? 'All ' + n + ' in ' + appName(list[0]) : appName(list[0]) }];
    return list.map((app) => ({ app, text: appName(app) }));
  }

  function setAttr(node, name, value) {
    if (value == null) {
      if (node.hasAttribute(name)) node.removeAttribute(name);
    } else if (node.getAttribute(name) !== value) node.setAttribute(name, value);
  }

  function bindPeek(panel) {
    const peekEl = panel.querySelector('.peek');
    Object.assign(P, {
      el: peekEl, text: peekEl.firstElementChild, title: peekEl.querySelector('div > b'), mark: peekEl.querySelector('div > span > i'),
      time: peekEl.querySelector('div > span > em'), btn: peekEl.querySelector(':scope > a'), go: panel.querySelector('.lgo'),
      tip: panel.querySelector('.ktip'),
    });
    panel.addEventListener('mouseover', onPeekOver);
    panel.addEventListener('mouseout', onPeekOut);
    for (const button of [P.btn, P.go]) {
      button.addEventListener('click', onOpenClick);
      button.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        e.preventDefault();
        e.stopPropagation();
        onOpenClick(e);
      });
    }
    // Where the pointer is, for the hover that comes back after a menu.
    window.addEventListener('mousemove', (e) => { P.ptr = { x: e.clientX, y: e.clientY }; }, true);
    window.addEventListener('mouseout', (e) => { if (!e.relatedTarget) P.ptr = null; }, true);
  }

  function ctaMenuOpen() {
    const cta = page('__openCta');
    return !!(cta && cta.menu && cta.menu.list);
  }

  function stopHide() {
    if (P.pending) clearTimeout(P.pending);
    P.pending = null;
  }

  function hideSoon() {
    stopHide();
    P.pending = setTimeout(() => {
      P.pending = null;
      hidePeek();
    }, PEEK_HIDE_MS);
  }

  function shownAt(node) {
    if (!node || !node.isConnected || node.classList.contains('off')) return false;
    const r = node.getBoundingClientRect();
    return r.width > 0 || r.height > 0;
  }

  function drawnWith(sel, name, value) {
    if (!H.content) return null;
    const v = typeof CSS !== 'undefined' && CSS.escape ? CSS.escape(value) : String(value).replace(/["\\]/g, '\\$&');
    const node = H.content.querySelector(sel + '[' + name + '="' + v + '"]:not(.off)');
    return shownAt(node) ? node : null;
  }

  function rectIn(node) {
    const r = node.getBoundingClientRect();
    const pr = H.panel.getBoundingClientRect();
    const z = zoom();
    return { left: (r.left - pr.left) / z, top: (r.top - pr.top) / z, width: r.width / z, height: r.height / z, right: (r.right - pr.left) / z, bottom: (r.bottom - pr.top) / z };
  }

  function showCard(yes) {
    put(P.el, 'hidden', !yes);
    flag(P.el, 'on', yes);
  }

  // Stands the peek over its target element.
  function placePeek(target) {
    const r = rectIn(target);
    const x = r.left + Math.min(r.width, PEEK_REACH) / 2;
    showCard(true);
    const at = peekPlace(x, H.panel.offsetWidth, P.el.offsetWidth);
    put(P.el, 'left', num(at.cx) + 'px');
    put(P.el, 'top', num(r.top - PEEK_LIFT) + 'px');
    put(P.el, '--pax', num(at.arrow) + 'px');
  }

  function mainSession(key) {
    const st0 = mainState();
    const ds = (st0 && st0.ds) || global(() => (typeof DS !== 'undefined' ? DS : null));
    return (ds && ds.SBY && (ds.SBY instanceof Map ? ds.SBY.get(key) : ds.SBY[key])) || null;
  }

  function openInfo(key) {
    const info = page('openCtaInfo');
    if (typeof info !== 'function') return null;
    try {
      return info(key) || null;
    } catch (_) {
      return null;
    }
  }

  function setFace(button, face) {
    const icon = button.querySelector('.oci');
    const word = button.querySelector('span > b');
    put(word, 'text', face.label);
    if (face.icon) setAttr(icon, 'src', face.icon);
    put(icon, 'hidden', !face.icon);
    flag(button, 'more', !!face.more);
  }

  function showPeek(key) {
    const line = key != null ? S.byKey.get(key) : null;
    const target = line && (drawnWith('.pl', 'data-s', key) || drawnWith('.lv', 'data-s', key));
    if (!target) return hidePeek();
    P.key = key;
    P.cap = null;
    const own = line.carry ? line.ref : line.key;
    const main = mainSession(own);
    if (!line.title && !(main && main.title)) {
      const want = page('wantFull');
      if (typeof want === 'function') want([own]);
    }
    put(P.title, 'text', line.title || (main && main.title) || 'Untitled session');
    const app = line.app;
    put(P.mark, 'class', markClass(app));
    setAttr(P.mark, 'role', 'img');
    setAttr(P.mark, 'aria-label', appName(app));
    setAttr(P.mark, 'title', appName(app));
    const scanNow = global(() => (typeof NOW === 'number' ? NOW : null));
    put(P.time, 'text', peekWords(line, finite(scanNow) ? scanNow : Date.now(), S.ctxOff || 0));
    const face = openFace(openInfo(own), line, typeof page('openCtaGo') === 'function');
    setFace(P.btn, face);
    put(P.btn, 'hidden', !face.label);
    setAttr(P.btn, 'title', face.tip || null);
    setAttr(P.btn, 'aria-label', null);
    setAttr(P.el, 'data-s', key);
    setAttr(P.el, 'data-p', null);
    flag(P.el, 'cp', false);
    flag(P.el, 'nb', showGo(key, face.label, face.icon, face.app, face.more));
    placePeek(target);
  }

  function showCap(capEl) {
    const rowKey = capEl && capEl.getAttribute('data-p');
    const index = capEl ? Number(capEl.getAttribute('data-c')) : NaN;
    const row = rowKey != null && S.M ? S.M.byKey[rowKey] : null;
    const words = row && Number.isInteger(index) ? capWords(row, index) : null;
    if (!words || !shownAt(capEl)) return hidePeek();
    P.key = 'cap:' + rowKey + ':' + index;
    P.cap = { row: rowKey, index };
    put(P.title, 'text', words.title);
    put(P.time, 'text', words.time);
    put(P.mark, 'class', 'no');
    for (const name of ['role', 'aria-label', 'title']) setAttr(P.mark, name, null);
    setFace(P.btn, { label: 'Show all', icon: '', more: false });
    put(P.btn, 'hidden', false);
    setAttr(P.btn, 'title', null);
    setAttr(P.btn, 'aria-label', 'Show every ' + row.name + ' session');
    setAttr(P.el, 'data-s', null);
    setAttr(P.el, 'data-p', row.name);
    flag(P.el, 'cp', true);
    flag(P.el, 'nb', false);
    hideGo();
    placePeek(capEl);
  }

  function hideGo() {
    if (P.line) flag(P.line, 'on', false);
    P.line = null;
    if (!P.go) return;
    flag(P.go, 'on', false);
    put(P.go, 'hidden', true);
    setAttr(P.go, 'data-s', null);
  }

  // The top of what the list shows: under the ruler and the sticky day
  // while they show.
  function listTop() {
    let top = H.scroller.offsetTop;
    if (H.ruler && H.ruler.classList.contains('on')) top = Math.max(top, H.ruler.offsetTop + H.ruler.offsetHeight);
    if (H.stick && H.stick.classList.contains('on')) top = Math.max(top, H.stick.offsetTop + H.stick.offsetHeight);
    return top;
  }

  // Shows the Open at the end of the ledger line of that key, when the
  // line is in view and the session can be taken somewhere; whether there
  // is such a line.
  function showGo(key, label, icon, app, more) {
    const line = drawnWith('.lh', 'data-s', key);
    if (P.line && P.line !== line) flag(P.line, 'on', false);
    if (!line) {
      hideGo();
      return false;
    }
    const r = rectIn(line);
    const mid = r.top + r.height / 2;
    if (mid < listTop() || mid > H.scroller.offsetTop + H.scroller.clientHeight) {
      hideGo();
      return true;
    }
    if (!label) {
      hideGo();
      return true;
    }
    setFace(P.go, { label, icon, more });
    setAttr(P.go, 'data-s', key);
    setAttr(P.go, 'aria-label', goLabel(label, app, line.getAttribute('aria-label')));
    put(P.go, 'left', num(r.right - GO_INSET) + 'px');
    put(P.go, 'top', num(mid) + 'px');
    put(P.go, 'hidden', false);
    flag(P.go, 'on', true);
    flag(line, 'on', true);
    P.line = line;
    return true;
  }

  function hidePeek() {
    stopHide();
    P.key = null;
    P.cap = null;
    hideGo();
    if (!P.el) return;
    showCard(false);
    flag(P.el, 'nb', false);
    setAttr(P.el, 'data-s', null);
    setAttr(P.el, 'data-p', null);
  }

  // After a redraw the peek stands over its pill's new place, or goes.
  function followPeek() {
    if (P.key == null) return;
    if (P.pending) return hidePeek();
    if (P.cap) {
      const capEl = H.content.querySelector('.cap[data-p="' + (typeof CSS !== 'undefined' && CSS.escape ? CSS.escape(P.cap.row) : P.cap.row) + '"][data-c="' + P.cap.index + '"]:not(.off)');
      return capEl ? showCap(capEl) : hidePeek();
    }
    showPeek(P.key);
  }

  function hoverOf(node) {
    const hit = node && node.closest ? node.closest(HOVERS) : null;
    return hit && !hit.classList.contains('off') && H.content.contains(hit) ? hit : null;
  }

  function capKeyOf(node) {
    return 'cap:' + node.getAttribute('data-p') + ':' + node.getAttribute('data-c');
  }

  function keyOfHover(hit) {
    return hit.classList.contains('cap') ? capKeyOf(hit) : hit.getAttribute('data-s');
  }

  function onPeekOver(e) {
    const target = e.composedPath()[0];
    if (!target || !target.closest) return;
    const chip = target.closest('.content .chip[data-apps]');
    if (chip && !chip.classList.contains('off')) showAppTip(chip);
    if (target.closest('.peek,.lgo')) return stopHide();
    const hit = hoverOf(target);
    if (!hit) return;
    stopHide();
    if (ctaMenuOpen()) return;
    const key = keyOfHover(hit);
    if (P.key === key) return;
    if (hit.classList.contains('cap')) showCap(hit);
    else showPeek(key);
  }

  // Whether the pointer, going onto `to`, stays with the peek's own target.
  function staysWith(to) {
    if (!to || !to.closest || P.key == null) return false;
    if (to.closest('.peek')) return true;
    const go = to.closest('.lgo');
    if (go) return go.getAttribute('data-s') === P.key;
    const hit = hoverOf(to);
    return !!hit && keyOfHover(hit) === P.key;
  }

  function onPeekOut(e) {
    const from = e.composedPath()[0];
    const to = e.relatedTarget;
    if (P.tipOn && from && from.closest) {
      const chip = from.closest('.content .chip[data-apps]');
      if (chip && !(to && chip.contains(to))) hideAppTip();
    }
    if (!from || !from.closest) return;
    const left = from.closest('.peek,.lgo') || hoverOf(from);
    if (!left || (to && left.contains(to))) return;
    if (P.key == null) return;
    if (ctaMenuOpen()) return stopHide();
    if (staysWith(to)) return stopHide();
    if (left === P.el) return hidePeek();
    hideSoon();
  }

  function onOpenClick(e) {
    const button = e.currentTarget;
    e.stopPropagation();
    if (button === P.btn && P.cap) {
      const row = S.M ? S.M.byKey[P.cap.row] : null;
      hidePeek();
      if (row) showAllOf(row);
      return;
    }
    const key = button.getAttribute('data-s') || (button === P.btn ? P.el.getAttribute('data-s') : null);
    if (!key) return;
    const caret = e.composedPath()[0];
    if (caret && caret.closest && caret.closest('.car') && button.classList.contains('more')) {
      act('more', key, null, caret.closest('.car'));
      return;
    }
    act('peek', key, null, button);
  }

  // "Show all" on a capsule: the project held when the list can hold one,
  // else its row opened into lines.
  function showAllOf(row) {
    if (typeof holdName === 'function') return holdName(row.name);
    if (!S.open.has(row.key)) toggleRow(row.key);
  }

  // Back after a menu closed: the peek and the line's Open for what is
  // under the pointer now.
  function rehover() {
    whileOpen(() => {
      if (!H.el || !H.el.isConnected) return;
      const menus = page('openMenus');
      if (typeof menus === 'function' && menus().length) return;
      const under = P.ptr && H.root.elementFromPoint ? H.root.elementFromPoint(P.ptr.x, P.ptr.y) : null;
      if (P.key != null && !staysWith(under)) hidePeek();
      const hit = hoverOf(under);
      if (!hit) return;
      if (hit.classList.contains('cap')) showCap(hit);
      else showPeek(hit.getAttribute('data-s'));
    }, 0);
  }

  function showAppTip(chip) {
    const row = S.M ? S.M.byKey[chip.getAttribute('data-p')] : null;
    const apps = String(chip.getAttribute('data-apps') || '').split(' ').filter(Boolean);
    const words = appTipWords(apps, row ? row.n : 0);
    if (!words.length) return hideAppTip();
    const text = words.map((w) => w.app + '\u0000' + w.text).join('\u0001');
    if (P.tipWords !== text) {
      const parts = [];
      words.forEach((w, i) => {
        if (i) parts.push(document.createTextNode(' \u00b7 '));
        const mark = document.createElement('i');
        mark.className = markClass(w.app);
        parts.push(mark, document.createTextNode(w.text));
      });
      P.tip.replaceChildren(...parts);
      P.tipWords = text;
    }
    flag(P.tip, 'ap', true);
    put(P.tip, 'hidden', false);
    P.tipOn = true;
    const r = rectIn(chip);
    const room = H.panel.offsetWidth - P.tip.offsetWidth - TIP_EDGE;
    put(P.tip, 'left', num(Math.max(TIP_EDGE, Math.min(r.left, room))) + 'px');
    put(P.tip, 'top', num(r.bottom + TIP_GAP) + 'px');
  }

  function hideAppTip() {
    if (!P.tipOn) return;
    P.tipOn = false;
    put(P.tip, 'hidden', true);
    flag(P.tip, 'ap', false);
  }

  function peekScrolled() {
    hidePeek();
    hideAppTip();
  }

  // --- the list's filters: Needs you and App ---
  //
  // Needs you keeps the sessions asking or left mid-work; App keeps the
  // sessions of the picked apps. Both last while the window is open. Their
  // chips stand on the "Filtering on" bar, and their menu, which doubles as
  // the app marks' legend, hangs from the quiet button over the list.

  const F = { needs: false, apps: new Set(), menu: false, before: null };

  function needsYou(s) {
    const state = stateOf(s || {});
    return state === 'ask' || state === 'left';
  }

  function keepsWith(needs, apps) {
    return (s) => (!needs || needsYou(s)) && (!apps || !apps.size || apps.has(appOf(s)));
  }

  function keeps(s) {
    return keepsWith(F.needs, F.apps)(s);
  }

  // The app marks' order, apps it does not know after them, ties by name.
  function appsInOrder(apps) {
    const G = glyphs();
    const order = G && Array.isArray(G.ORDER) ? G.ORDER : [];
    const rank = (app) => {
      const at = order.indexOf(app);
      return at < 0 ? order.length : at;
    };
    return Array.from(apps).sort((a, b) => rank(a) - rank(b) || byText(a, b));
  }

  // The list's words when the filters leave nothing.
  function filterNone(needs, apps) {
    const names = appsInOrder(apps || []).map(appName).join(' or ');
    if (!names) return needs ? 'Nothing waiting on you' : null;
    return needs ? 'No sessions waiting on you from ' + names : 'No sessions from ' + names;
  }

  // What each row of the menu would show when picked, the other filter as
  // it is: Needs you's count and each app's. A sub-agent folds into a parent
  // that counts the same way.
  function filterCounts(projects, needs, apps) {
    const picked = apps || new Set();
    let needN = 0;
    const perApp = new Map();
    for (const app of picked) perApp.set(app, 0);
    for (const p of projects || []) {
      const all = (p && Array.isArray(p.ss) ? p.ss : []).filter((s) => s && (stateOf(s) === 'run' || (finite(s.t) && s.t > 0)));
      const byId = new Map();
      for (const s of all) {
        if (s.lid != null) byId.set(s.lid, s);
        if (s.id != null) byId.set(s.id, s);
      }
      const appPass = (s) => !picked.size || picked.has(appOf(s));
      const needPass = (s) => !needs || needsYou(s);
      for (const s of all) {
        const parent = s.par != null ? byId.get(s.par) : null;
        const par = parent && parent !== s ? parent : null;
        if (needsYou(s) && appPass(s) && !(par && needsYou(par) && appPass(par))) needN++;
        const app = appOf(s);
        if (!perApp.has(app)) perApp.set(app, 0);
        if (needPass(s) && !(par && appOf(par) === app && needPass(par))) perApp.set(app, perApp.get(app) + 1);
      }
    }
    return { needs: needN, apps: appsInOrder(perApp.keys()).map((app) => [app, perApp.get(app)]) };
  }

  function menuRow(kind, on, mark, name, count, role) {
    const checkbox = role !== 'menuitem';
    return '<div class="fmi' + (on ? ' on' : '') + (checkbox ? '' : ' fcl') + '" role="' + (checkbox ? 'menuitemcheckbox' : 'menuitem') + '"' +
      (checkbox ? ' aria-checked="' + (on ? 'true' : 'false') + '"' : '') + ' tabindex="-1" data-f="' + escape(kind) + '">' +
      mark + '<span class="fnm">' + escape(name) + '</span><span class="fct">' + escape(count) + '</span></div>';
  }

  // The menu's markup: Needs you, Clear <n> while it is on, then every app.
  function fMenuHTML(counts, needs, apps, shown) {
    let html = menuRow('needs', needs, '<span class="ring"></span>', 'Needs you', String(counts.needs));
    if (needs && shown > 0) html += menuRow('clear', false, '<span class="fck"></span>', 'Clear ' + shown, 'no longer waiting', 'menuitem');
    html += '<div class="fru" role="separator"></div><div class="fhd" role="presentation">App</div>';
    for (const [app, n] of counts.apps) {
      html += menuRow('app:' + app, apps.has(app), '<i class="' + escape(markClass(app)) + '"></i>', appName(app), String(n));
    }
    return html;
  }

  // The App chip's words: its marks, and its names or how many.
  function appChipWords(apps) {
    const list = appsInOrder(apps);
    return {
      marks: list.slice(0, 3), words: list.length > 2 ? list.length + ' apps' : list.map(appName).join(' + '),
      title: list.map(appName).join(', '),
    };
  }

  function filterOn() {
    return F.needs || F.apps.size > 0;
  }

  function filterState() {
    return { needs: F.needs, apps: appsInOrder(F.apps), menu: F.menu, shown: shownKeys().length };
  }

  function projectsNow() {
    const st0 = mainState();
    const ds = (st0 && st0.ds) || global(() => (typeof DS !== 'undefined' ? DS : null));
    return (ds && ds.PROJ) || [];
  }

  function heldProjects() {
    if (!S.LM) return projectsNow();
    return projectsNow().filter((p) => p && p.name === S.LM.name);
  }

  function nowOf() {
    const scanNow = global(() => (typeof NOW === 'number' ? NOW : null));
    return finite(scanNow) ? scanNow : Date.now();
  }

  function setFilter(kind, on) {
    const was = filterOn();
    const before = JSON.stringify([F.needs, appsInOrder(F.apps)]);
    if (kind === 'needs') F.needs = on == null ? !F.needs : !!on;
    else if (kind === 'apps') F.apps = new Set(Array.isArray(on) ? on.filter((app) => typeof app === 'string' && app) : []);
    else if (kind === 'none') {
      F.needs = false;
      F.apps = new Set();
    } else if (typeof kind === 'string' && kind.startsWith('app:')) {
      const app = kind.slice(4);
      const pick = on == null ? !F.apps.has(app) : !!on;
      if (pick) F.apps.add(app);
      else F.apps.delete(app);
    }
    if (JSON.stringify([F.needs, appsInOrder(F.apps)]) !== before) refilter(was);
    return { needs: F.needs, apps: appsInOrder(F.apps) };
  }

  function refilter(was) {
    hidePeek();
    const now = filterOn();
    S.filter = now ? keeps : null;
    if (!S.LM) {
      if (!was && now) {
        F.before = S.scroll;
        S.scroll = 0;
      } else if (was && !now) {
        S.scroll = F.before || 0;
        F.before = null;
      } else S.scroll = 0;
    }
    const st0 = mainState();
    if (S.M && !(st0 && st0.closed) && H.el) {
      moving(() => {
        S.M = buildModel(nowOf(), S.ctxOff);
        for (const key of Array.from(S.open)) if (!S.M.byKey[key]) S.open.delete(key);
        drawList(S.scroll);
        if (H.scroller.scrollTop !== S.scroll) H.scroller.scrollTop = S.scroll;
        S.scroll = H.scroller.scrollTop;
        placeGrip();
      }, MOTION.filters, H);
    }
    paintFilters();
    selGone();
    reveal(true);
  }

  // Clear N: every session the list shows, in one gesture with one Undo.
  function clearShown() {
    const clear = global(() => (typeof VornaClear !== 'undefined' ? VornaClear : null));
    if (!F.needs || !clear || typeof clear.clear !== 'function') return null;
    const keys = shownKeys();
    setMenu(false);
    if (!keys.length) return null;
    return clear.clear(keys, 'Cleared ' + plural(keys.length, 'session') + ' waiting on you');
  }

  function setMenu(open, byKey) {
    const want = open !== false;
    if (want === F.menu) return;
    F.menu = want;
    if (want) hidePeek();
    paintFMenu();
    const menuEl = H.panel && H.panel.querySelector('.ffm');
    if (want && byKey && menuEl && menuEl.firstElementChild) menuEl.querySelector('.fmi').focus();
    if (!want && byKey) {
      const button = H.panel && H.panel.querySelector('.ffb');
      if (button) button.focus();
    }
  }

  function paintFMenu() {
    if (!H.panel) return;
    const button = H.panel.querySelector('.ffb');
    const menuEl = H.panel.querySelector('.ffm');
    flag(button, 'on', filterOn());
    flag(button, 'open', F.menu);
    setAttr(button, 'aria-expanded', F.menu ? 'true' : 'false');
    if (!F.menu) {
      put(menuEl, 'hidden', true);
      return;
    }
    const html = fMenuHTML(filterCounts(heldProjects(), F.needs, F.apps), F.needs, F.apps, shownKeys().length);
    if (F.menuHTML !== html) {
      const focused = H.root.activeElement && H.root.activeElement.getAttribute ? H.root.activeElement.getAttribute('data-f') : null;
      menuEl.innerHTML = html; // built from escaped words only
      F.menuHTML = html;
      const again = focused && Array.from(menuEl.querySelectorAll('.fmi')).find((row) => row.getAttribute('data-f') === focused);
      if (again) again.focus();
    }
    put(menuEl, 'hidden', false);
    const left = (parseFloat(button.style.left) || 0) - 4;
    put(menuEl, 'left', num(clamp(left, 6, H.panel.offsetWidth - menuEl.offsetWidth - 6)) + 'px');
    put(menuEl, 'top', num((parseFloat(button.style.top) || 0) + 24) + 'px');
  }

  // The bar's filter chips, its total and "Clear <n>".
  function paintChips() {
    if (!H.panel) return;
    const bar = H.panel.querySelector('.lbar');
    const on = filterOn();
    const n = on ? shownKeys().length : 0;
    put(bar.querySelector('.fneeds'), 'hidden', !F.needs);
    const clr = bar.querySelector('.fclr');
    const canClear = F.needs && n > 0 && !!global(() => (typeof VornaClear !== 'undefined' ? VornaClear : null));
    put(clr, 'hidden', !canClear);
    put(clr, 'text', 'Clear ' + n);
    setAttr(clr, 'role', 'button');
    setAttr(clr, 'tabindex', '0');
    setAttr(clr, 'aria-label', 'Clear ' + n + ' waiting on you (they stay in the list as done)');
    setAttr(clr, 'title', 'Clear ' + n + ': no longer waiting on you (they stay in the list, done)');
    const appChip = bar.querySelector('.fapp');
    put(appChip, 'hidden', !F.apps.size);
    if (F.apps.size) {
      const words = appChipWords(F.apps);
      const marks = appChip.querySelector('.fgl');
      const shape = words.marks.join(' ');
      if (marks.getAttribute('data-m') !== shape) {
        marks.replaceChildren(...words.marks.map((app) => {
          const mark = document.createElement('i');
          mark.className = markClass(app);
          return mark;
        }));
        marks.setAttribute('data-m', shape);
      }
      put(appChip.querySelector('.fnm'), 'text', words.words);
      setAttr(appChip, 'title', words.title);
    }
  }

  function paintFilters() {
    paintBar();
    paintChips();
    paintFMenu();
  }

  function onFilterClick(e) {
    const target = e.composedPath()[0];
    if (!target || !target.closest || !S.M) return;
    if (target.closest('.ffb')) {
      e.stopPropagation();
      return setMenu(!F.menu, e.detail === 0);
    }
    const row = target.closest('.ffm .fmi');
    if (row) {
      e.stopPropagation();
      const kind = row.getAttribute('data-f');
      if (kind === 'clear') return clearShown();
      return setFilter(kind);
    }
    if (target.closest('.ffm')) return;
    const off = target.closest('.lbar .fx0');
    if (off) {
      e.stopPropagation();
      return setFilter(off.getAttribute('data-fx') === 'needs' ? 'needs' : 'apps', off.getAttribute('data-fx') === 'needs' ? false : []);
    }
    if (target.closest('.lbar .fclr')) {
      e.stopPropagation();
      clearShown();
    }
  }

  function onMenuKey(e) {
    const target = e.composedPath()[0];
    if (!target || !target.closest) return;
    const row = target.closest('.ffm .fmi');
    if (row && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
      e.preventDefault();
      const rows = Array.from(H.panel.querySelectorAll('.ffm .fmi'));
      const at = rows.indexOf(row);
      rows[(at + (e.key === 'ArrowDown' ? 1 : rows.length - 1)) % rows.length].focus();
      return;
    }
    if (row && e.key === 'Tab') return setMenu(false);
    if ((e.key === 'Enter' || e.key === ' ') && target.closest('.ffb,.ffm .fmi,.lbar a,.lbar .lnm,.content .lh')) {
      e.preventDefault();
      e.stopPropagation();
      target.closest('.ffb,.ffm .fmi,.lbar a,.lbar .lnm,.content .lh').click();
    }
  }

  function onPressOutside(e) {
    if (!F.menu || !H.panel) return;
    const path = e.composedPath ? e.composedPath() : [];
    const menuEl = H.panel.querySelector('.ffm');
    const button = H.panel.querySelector('.ffb');
    if (!path.includes(menuEl) && !path.includes(button)) setMenu(false);
  }

  function bindFilters(panel) {
    panel.addEventListener('click', onFilterClick);
    panel.addEventListener('keydown', onMenuKey);
    panel.addEventListener('contextmenu', onListMenu);
    window.addEventListener('pointerdown', onPressOutside, true);
    window.addEventListener('keydown', onEscape, true);
  }

  // --- right-clicks, Esc and project picks ---

  function onListMenu(e) {
    if (!S.M) return;
    const target = e.composedPath()[0];
    if (!target || !target.closest) return;
    const session = target.closest('.content .lh[data-s],.content .pl[data-s],.content .lv[data-s],.lgo[data-s]');
    const stop = () => {
      e.preventDefault();
      e.stopPropagation();
      hidePeek();
    };
    if (session && !session.classList.contains('off')) {
      const menu = page('openSessionMenu');
      if (typeof menu !== 'function') return;
      stop();
      menu(session.classList.contains('lgo') && P.line ? P.line : session, e.clientX, e.clientY);
      return;
    }
    const named = target.closest('.content .nm[data-p],.content .chip[data-p],.content .cap[data-p]');
    if (named && !named.classList.contains('off')) {
      const row = S.M.byKey[named.getAttribute('data-p')];
      const openIn = page('openInOpen');
      if (!row || row.grp || typeof openIn !== 'function') return;
      const rootOf = page('openInRootOf');
      const root = (typeof rootOf === 'function' && rootOf(row.name)) || row.root;
      if (!root) return;
      stop();
      const toWin = page('winPt');
      const at = typeof toWin === 'function' ? toWin(e.clientX, e.clientY) : { x: e.clientX, y: e.clientY };
      openIn(root, at.x, at.y);
    }
  }

  // Esc, before the page's own: the filter menu, then a held project, then
  // the filters, then opened rows.
  function onEscape(e) {
    if (e.key !== 'Escape' || e.defaultPrevented || !H.el || !H.el.isConnected || !S.M) return;
    const done = () => {
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    if (F.menu) {
      done();
      return setMenu(false, true);
    }
    const st0 = mainState();
    const held = !!S.LM && typeof leavePivot === 'function';
    if (!held && !filterOn() && !S.open.size) return;
    if (st0 && (st0.closed || st0.mode || st0.smenu)) return;
    const menus = page('openMenus');
    if (typeof menus === 'function' && menus().length) return;
    done();
    if (held) return leavePivot();
    if (filterOn()) return setFilter('none');
    S.open.clear();
    R.forSel.clear();
    hidePeek();
    still(() => drawList(S.scroll), H);
    placeGrip();
  }

  // Ctrl-click (or ⌘) on a project's name picks it for the page's
  // multi-selection; any other click in the content lets the picks go.
  function pickClick(e, hit) {
    const st0 = mainState();
    if (!st0) return false;
    const toggle = typeof st0.toggleMultiRoot === 'function' ? st0.toggleMultiRoot : page('toggleMultiRoot');
    const clearAll = typeof st0.clearMulti === 'function' ? st0.clearMulti : page('clearMultiSelect');
    const root = hit && hit.classList.contains('nm') ? hit.getAttribute('data-root') : null;
    if (root && (e.metaKey || e.ctrlKey) && typeof toggle === 'function') {
      toggle(root);
      drawList(S.scroll);
      return true;
    }
    const inContent = e.composedPath().includes(H.content);
    if (inContent && st0.multi instanceof Set && st0.multi.size && typeof clearAll === 'function') {
      clearAll();
      drawList(S.scroll);
    }
    return false;
  }

  // --- the open row: the session the reader reads ---

  const R = { sel: null, forSel: new Set() };

  function selKey() {
    const st0 = mainState();
    const sel = st0 && st0.sfSel ? (st0.sfSel.key || st0.sfSel) : null;
    return typeof sel === 'string' ? sel : null;
  }

  // Opens the row of the reader's session when it holds more than one,
  // and closes the rows opened only for an earlier one; whether it moved.
  function followSel(force) {
    const key = selKey();
    if (!force && key === R.sel) return false;
    R.sel = key;
    if (S.LM || !S.M) return true;
    const rowKey = key ? S.rowOf.get(key) : null;
    for (const k of Array.from(R.forSel)) {
      if (k === rowKey) continue;
      R.forSel.delete(k);
      S.open.delete(k);
    }
    const row = rowKey ? S.M.byKey[rowKey] : null;
    if (row && row.key === rowKey && row.sessions.length + row.kids.length >= 2 && !S.open.has(rowKey)) {
      S.open.add(rowKey);
      R.forSel.add(rowKey);
    }
    return true;
  }

  // Every line the list shows, in its order: { s, depth } entries.
  function orderEntries() {
    if (S.LM) return S.LM.groups.flatMap((g) => g.lines);
    if (!S.M) return [];
    const matched = Q.qm ? new Set(Q.qm) : null;
    const out = [];
    for (const g of S.M.groups) {
      for (const row of g.rows) {
        if (matched && !matched.has(row.key)) continue;
        for (const entry of ledgerLines(row.sessions, row.kids)) out.push(entry);
      }
    }
    return out;
  }

  function selOrder() {
    return orderEntries().filter((entry) => !entry.s.carry).map((entry) => entry.s.key);
  }

  // The sessions the list shows, sub-agents under a shown parent not counted.
  function shownKeys() {
    const entries = orderEntries().filter((entry) => !entry.s.carry);
    const keys = new Set(entries.map((entry) => entry.s.key));
    return entries.filter((entry) => !(entry.depth && keys.has(entry.s.par))).map((entry) => entry.s.key);
  }

  function stepFrom(key, dir) {
    const order = selOrder();
    if (!order.length) return null;
    const at = key ? order.indexOf(key) : -1;
    if (at < 0) return dir < 0 ? order[order.length - 1] : order[0];
    return order[at + (dir < 0 ? -1 : 1)] || null;
  }

  function hasKey(key) {
    if (!key) return true;
    if (!S.LM && !filterOn() && !Q.qm) return true;
    return selOrder().includes(key);
  }

  function selGone() {
    const key = selKey();
    if (key && !hasKey(key) && typeof onLostFn === 'function') onLostFn(key);
  }

  // The reader's session's place in the content: its line, else its row.
  function selPlace(key) {
    const D = S.D;
    if (!key || !D) return null;
    if (D.pivot) {
      for (const lg of D.groups) {
        const j = lg.g.lines.findIndex((entry) => entry.s.key === key);
        if (j >= 0) return { y: lg.yr + 2 + j * LINE, h: LINE };
      }
      return null;
    }
    const rowKey = S.rowOf.get(key);
    const at = rowKey ? D.rowY[rowKey] : null;
    if (!at) return null;
    const row = S.M.byKey[rowKey];
    if (S.open.has(rowKey) && row) {
      const j = ledgerLines(row.sessions, row.kids).findIndex((entry) => entry.s.key === key);
      if (j >= 0) return { y: at.y + HDR + j * LINE, h: LINE };
    }
    return { y: at.y, h: at.h };
  }

  function reveal(smooth) {
    const key = selKey();
    if (!key || !S.D || !H.scroller) return;
    if (!S.LM) {
      const rowKey = S.rowOf.get(key);
      if (rowKey && S.dayOf.has(rowKey)) reach(S.dayOf.get(rowKey));
    }
    const place = selPlace(key);
    if (!place) return;
    const h = viewH();
    const room = (S.D.bar ? BARH : 0) + TOP + RUL;
    const top = S.scroll;
    if (place.y >= top + room && place.y + place.h <= top + h - 16) return;
    const most = Math.max(0, H.scroller.scrollHeight - h);
    const y = Math.round(clamp(place.y + place.h / 2 - h / 2, 0, most));
    const soft = !!smooth && !reducedMotion() && !motionOff();
    H.scroller.scrollTo({ top: y, behavior: soft ? 'smooth' : 'auto' });
  }

  // Scrolls the list at once to the first day group that many days back or
  // further; the scroll.
  function scrollToDay(ago) {
    if (!S.D || S.LM || !finite(ago)) return S.scroll;
    reach(ago);
    const group = S.D.groups.find((g) => g.day >= ago);
    if (!group) return S.scroll;
    const most = Math.max(0, H.scroller.scrollHeight - H.scroller.clientHeight);
    H.scroller.scrollTop = clamp(Math.round(group.y0 - TOP - (S.D.bar || 0)), 0, most);
    S.scroll = H.scroller.scrollTop;
    rewindow();
    paintStick();
    return S.scroll;
  }

  // The page's own Clear or Esc on its selection bar lets picks go: the
  // names' washes follow.
  function watchPicks() {
    const bar = global(() => (typeof selectBar !== 'undefined' ? selectBar : null));
    if (H.picks || !bar || typeof MutationObserver !== 'function') return;
    const rootsNow = () => {
      const st0 = mainState();
      return st0 && st0.multi instanceof Set ? Array.from(st0.multi).sort().join('\n') : '';
    };
    let seen = rootsNow();
    H.picks = new MutationObserver(() => {
      const now = rootsNow();
      if (now === seen) return;
      seen = now;
      if (S.M && H.el && H.el.isConnected) drawList(S.scroll);
    });
    H.picks.observe(bar, { attributes: true, childList: true, subtree: true });
  }

  // A reopen starts with no filter and no row followed.
  function resetFilters() {
    F.needs = false;
    F.apps = new Set();
    F.menu = false;
    F.before = null;
    F.menuHTML = '';
    R.sel = null;
    R.forSel.clear();
    if (H.panel) paintFilters();
  }

  // --- the rendering cycle ---

  function resetForOpen() {
    S.scroll = 0;
    S.open.clear();
    S.held = null;
    S.LM = null;
    S.filter = null;
    lensReset();
    bandReset();
    hideTag();
    hidePeek();
    resetFilters();
    if (H.panel) {
      flag(H.panel, 'nmh', false);
      flag(H.panel, 'nmrs', false);
      H.panel.removeAttribute('title');
      if (H.root && H.root.activeElement && H.root.activeElement.blur) H.root.activeElement.blur();
    }
    const reopen = page('reopenListY') || global(() => (typeof reopenListY === 'function' ? reopenListY : null));
    const y = typeof reopen === 'function' ? Number(reopen()) : 0;
    S.scroll = finite(y) && y > 0 ? y : 0;
  }

  function renderNow(stage, width, height) {
    const st0 = mainState();
    const winEl = stage ? stage.closest('.win') : null;
    if (!on()) {
      if (H.el && H.el.isConnected) H.el.remove();
      if (stage) flag(stage, 'sv-on', false);
      if (winEl) flag(winEl, 'sv-on', false);
      return null;
    }
    if (!stage) return null;
    if (st0 && st0.closed) {
      if (S.M) releaseModels();
      return null;
    }
    if (!H.el) makeHost();
    H.stage = stage;
    H.win = winEl;
    if (!S.M) resetForOpen();
    S.ctxOff = global(() => (typeof OFF === 'number' ? OFF : null));
    if (!finite(S.ctxOff)) S.ctxOff = -new Date().getTimezoneOffset() * 60000;
    const scanNow = global(() => (typeof NOW === 'number' ? NOW : null));
    const now = finite(scanNow) ? scanNow : Date.now();
    S.M = modelFor(now, S.ctxOff);
    lensRender(st0);
    bandRender(width);
    for (const key of Array.from(S.open)) if (!S.M.byKey[key]) S.open.delete(key);
    const selMoved = followSel(false);
    const whole = Math.max(0, width);
    const listW = st0 && finite(st0.listW) ? Math.min(st0.listW, whole) : whole;
    S.W = listW;
    flag(H.panel, 'nmo', listW < NAMES_ONLY);
    const reading = !!(st0 && st0.sfSel);
    put(H.seam, 'hidden', !reading);
    put(H.seam, 'left', num(listW - 0.5) + 'px');
    for (const sel of ['.lbar', '.fnote']) put(H.panel.querySelector(sel), 'right', num(whole - listW) + 'px');
    flag(stage, 'sv-on', true);
    if (winEl) {
      flag(winEl, 'sv-on', true);
      watchTorn(winEl);
    }
    watchPicks();
    const parent = stage.parentNode;
    if (parent && H.el.parentNode !== parent) parent.insertBefore(H.el, stage.nextSibling);
    put(H.el, 'left', num(stage.offsetLeft) + 'px');
    put(H.el, 'top', num(stage.offsetTop) + 'px');
    put(H.el, 'width', num(whole) + 'px');
    put(H.el, 'height', num(Math.max(0, height)) + 'px');
    S.Hh = Math.max(0, height);
    if (!S.drag) S.namesUser = savedNames();
    drawList(S.scroll);
    placeGrip();
    const boot = bootOf();
    if (boot && boot.soak && !S.soakSent && typeof invoke === 'function') {
      S.soakSent = true;
      invoke('timing', { label: 'base view drawn: ' + S.D.items.length + ' items' }).catch(() => {});
    }
    if (H.scroller.scrollTop !== S.scroll) H.scroller.scrollTop = S.scroll;
    S.scroll = H.scroller.scrollTop;
    if (H.scroller.scrollLeft) H.scroller.scrollLeft = 0;
    paintMarks();
    followPeek();
    paintFilters();
    if (selMoved) reveal(true);
    const head = global(() => (typeof HEAD === 'number' ? HEAD : 33));
    S.D.layoutH = Math.max(0, S.D.total + bandH() - head);
    return S.D;
  }

  function render(stage, width, height) {
    const m = S.motion;
    S.motion = null;
    if (m && H.el && H.el.isConnected && S.D && on()) {
      let out = null;
      moving(() => { out = renderNow(stage, width, height); }, m, H);
      return out;
    }
    return renderNow(stage, width, height);
  }

  function releaseModels() {
    S.gen++;
    hideTag();
    hidePeek();
    hideAppTip();
    forgetRows();
    forgetLayout();
    S.madeFrom = null;
    S.M = null;
    S.LM = null;
    S.D = null;
    S.byKey.clear();
    S.rowOf.clear();
    S.dayOf.clear();
    lensRelease();
    bandRelease();
  }

  // A step that runs after the delay only for the panel that queued it.
  function whileOpen(step, ms) {
    const gen = S.gen;
    return setTimeout(() => { if (gen === S.gen && S.M) step(); }, ms);
  }

  function motionNext(m) {
    S.motion = m || null;
  }

  // The week band is the window's handle; without it nothing in the list is.
  function grab(e) {
    if (!bandShown() || !H.panel || !e) return false;
    const target = e.composedPath ? e.composedPath()[0] : null;
    const band = H.panel.querySelector('.band');
    if (!target || !band || !band.contains(target)) return false;
    if (target.closest('.seg,.kl')) return false;
    const p = pointIn(e);
    if (p.x < 6 || p.x > H.panel.offsetWidth - 6 || p.y > H.panel.offsetHeight - 6) return false;
    if (target.closest('.chk')) return false;
    if (target.closest('.bl,.bd,.dl,.nold')) return 'soft';
    // A day's column, a cut pile's top or "now": a click unless it moves.
    const at = bandAt(e);
    if (at && at.a && at.a.chk) return false;
    if (at && at.a && (at.a.ball || at.a.col != null || at.a.older)) return 'soft';
    return true;
  }

  const names = Object.freeze({
    width: () => (S.D ? S.D.X0 : null),
    user: () => S.namesUser,
    lo: namesLo,
    hi: namesHi,
    grip: () => H.grip,
    kind,
    set: setNames,
  });

  const api = {
    // the model and its rules
    URGENT, EST_H, stateOf, appOf, appsOf, model, ledger, ledgerLines, markLabel, dayLabel: markLabel, folderOf,
    endWords, dayOf, hourOf,
    // time and count words
    clock, nowLabel, hm, dur, peekTime, actionOf, plural, escape, num,
    // keyed items and motion
    KINDS, seat, keyed, toHTML, patch, EASE, MOTION, moving, still, motionParts,
    motionRunning: () => running.size,
    // layout and drawing
    H0, RH, GAP, TOP, X0, RX, TAIL, NMK, PIDW, LINE, HDR, OPAD, LPAD, BARH, CHIPW, NAMES_ONLY, RUL,
    namesX0, namesLimits, layout, layoutLedger, draw, dayClash,
    // the host
    render, releaseModels, on, motionNext, grab, act, reach, whileOpen,
    host: () => H.el, root: () => H.root, last: () => S.D,
    // the names column, the ruler and the sticky day
    names, stickAt, hoverLabel, hourAtX,
    // the peek, the count's tip and a line's Open
    peek: (key) => (key == null ? hidePeek() : showPeek(key)), rehover, showPeek, showCap, hidePeek,
    openFace, peekWords, capWords, goLabel, peekPlace, appTipWords,
    // the pivot, the lens and typed words
    QTOP, lens, focusOf, focusItems, filterPlan, queryMatches, nameFirst, pivotTotal, query, catalog, count,
    hold: holdName,
    // the filters, the rows and the open row
    filter: Object.freeze({
      set: setFilter, state: filterState, menu: (open) => setMenu(open !== false), clear: clearShown,
      counts: () => filterCounts(heldProjects(), F.needs, F.apps), needsYou, keeps,
    }),
    rows: Object.freeze(Object.assign({ toggle: toggleRow, ago: scrollToDay }, lensRows)),
    step: stepFrom, reveal, has: hasKey, order: selOrder,
    filterCounts, fMenuHTML, filterNone, appChipWords, appsInOrder, keepsWith,
    // the week band
    tally, bandClick,
  };
  Object.defineProperties(api, {
    force: { get: () => forced, set: (v) => { forced = v === true || v === false ? v : null; }, enumerable: true },
    onAction: { get: () => onActionFn, set: (fn) => { onActionFn = typeof fn === 'function' ? fn : null; }, enumerable: true },
    onNames: { get: () => onNamesFn, set: (fn) => { onNamesFn = typeof fn === 'function' ? fn : null; }, enumerable: true },
    onLost: { get: () => onLostFn, set: (fn) => { onLostFn = typeof fn === 'function' ? fn : null; }, enumerable: true },
  });
  return Object.freeze(api);
})();

if (typeof module !== 'undefined' && module.exports) module.exports = VornaStrata;
