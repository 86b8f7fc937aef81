'use strict';
// The list view: every project under every day it had work, newest day
// first, each time with that day's sessions only.
//
// This file holds the list's model and its drawing format. The model turns
// the scan's projects into day groups of project rows with session pills,
// dense capsules and two thin sub-lanes, into a day's ledger lines and into
// the pivot (one project's every session, by day); it reads no clock and no
// page element, so the same data gives the same model. The drawing format
// is a flat list of keyed items that `patch` brings a container of kept
// elements in line with, and `moving` animates the change between two of
// them. Nothing here touches the page while the file loads.
//
// Uses, when the page has them: VornaGlyphs (apps and marks), st.closed and
// window.__boot (motion stays off while closed or taking a picture).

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
    const keyOfId = new Map();
    for (const s of all) {
      if (s.lid != null) keyOfId.set(s.lid, s.key);
      if (s.id != null) keyOfId.set(s.id, s.key);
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

  function model(projects, o) {
    const c = clockOf(o);
    const pinAt = typeof o.pinAt === 'function' ? o.pinAt : () => -1;
    const rowsOf = {};
    const byKey = {};
    const gRows = {};
    const days = new Map();
    let undated = 0;
    for (const p of projects || []) {
      if (!p) continue;
      const own = sessionsOf(p, o, true, c);
      undated += own.undated;
      if (!own.sessions.length) continue;
      const rows = byDay(own.sessions, own.kids)
        .filter((entry) => entry.sessions.length)
        .map((entry, i) => rowOf(p, entry, i === 0 ? p.name : p.name + '@' + entry.day));
      rowsOf[p.name] = rows;
      for (const row of rows) {
        byKey[row.key] = row;
        if (!days.has(row.day)) days.set(row.day, []);
        days.get(row.day).push(row);
      }
    }
    const rank = new Map();
    for (const row of Object.values(byKey)) rank.set(row, pinRank(pinAt(row)));
    const groups = Array.from(days.keys()).sort((a, b) => a - b).map((day) => {
      const rows = days.get(day).sort((a, b) => rank.get(a) - rank.get(b) || b.last - a.last || byText(a.name, b.name));
      return { label: markLabel(c.today, day), day, rows };
    });
    const m = { now: c.now, off: c.off, nowH: c.nowH, today: c.today, groups, undated, rowsOf, byKey, gRows };
    if (typeof o.groupOf === 'function') groupDays(m, o.groupOf, pinAt);
    return m;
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
      grp: { id: grp.id, folded: !!grp.folded, n: rows.length },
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
          unit.rows[0].gin = { id, i: 0, n: 1, first: true, last: true, headed: false };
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
          row.gin = { id, i, n, first: i === 0, last: i === n - 1, headed: true };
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

  // Brings the item's element in line with it; the number of changes.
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
    const attrs = item.a ? JSON.stringify(item.a) : '';
    if (attrs !== given.aj) {
      setAttrs(node, item.a, given);
      given.aj = attrs;
      changes++;
    }
    const parts = item.h ? JSON.stringify(item.h) : '';
    if (parts !== given.hj) {
      setParts(node, item.h || [], given);
      given.hj = parts;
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
    const wanted = new Set(items.map((item) => item.k));
    const passOver = (node) => !GIVEN.has(node) || !wanted.has(GIVEN.get(node).k);
    let changes = 0;
    let cursor = box.firstChild;
    for (const item of items) {
      let node = kept.get(item.k);
      const fresh = !node;
      if (fresh) {
        node = box.ownerDocument.createElement('div');
        GIVEN.set(node, { k: item.k, c: '', s: '', aj: '', a: null, hj: '', shape: '' });
        kept.set(item.k, node);
        changes++;
      }
      changes += update(node, item, GIVEN.get(node));
      while (cursor && cursor !== node && passOver(cursor)) cursor = cursor.nextSibling;
      if (cursor === node) {
        cursor = node.nextSibling;
      } else {
        box.insertBefore(node, cursor);
        if (!fresh) changes++;
      }
    }
    for (const [key, node] of kept) {
      if (wanted.has(key)) continue;
      node.remove();
      kept.delete(key);
      changes++;
    }
    return changes;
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

  return Object.freeze({
    // the model and its rules
    URGENT, EST_H, stateOf, appOf, appsOf, model, ledger, ledgerLines, markLabel, dayLabel: markLabel, folderOf,
    endWords, dayOf, hourOf,
    // time and count words
    clock, nowLabel, hm, dur, peekTime, actionOf, plural, escape, num,
    // keyed items and motion
    KINDS, seat, keyed, toHTML, patch, EASE, MOTION, moving, still, motionParts,
    motionRunning: () => running.size,
  });
})();

if (typeof module !== 'undefined' && module.exports) module.exports = VornaStrata;
