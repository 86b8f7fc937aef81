// The week band: the last two weeks at a glance, Monday first, each day a
// loose pile of balls (one per session, or one per project worked that day),
// the sessions running now and waiting on you beside the now line, and a
// legend of the projects worked. Pure: `model` turns the page's projects into
// fourteen days, `draw` turns a model and a width into keyed items for the
// list view's band, `at` says what lies under a point. It keeps nothing but
// which sealed projects had nothing to show from a first midnight and what
// each sealed project gave it for a clock and a zone, touches no element
// and stores nothing; the list view hosts it.

// It declares no page-wide name: the page reaches it through its hook.
//
// uses: VornaHooks, VornaStrata
(() => {
  'use strict';

  const DAY = 86400000;
  const HOUR = 3600000;
  const MIN = 60000;

  const BH = 118; // the band's height
  const BASE = 94; // the axis, from the band's top
  const TOPY = 30; // the tops of the piles
  const SLOT = 32; // the now slot
  const PILE_H = BASE - TOPY;
  const HEADROOM = 11; // room over a pile for its count
  const FUTURE_W = 14; // a day still to come
  const ACROSS_MAX = 6;
  const SCALE_MAX = 1.45;
  const GEAR_RIGHT = 136; // the header gear's right edge
  const NAMES_LEAST = 136;
  const SUNDAY_ROOM = 14; // kept at the right on a Sunday, for the Clear chip
  const LEGEND = Object.freeze({ left: 6, top: 34, h: 76 });
  const BALL = Object.freeze({
    session: Object.freeze({ d: 5.8, px: 6.6, py: 5.6 }),
    project: Object.freeze({ d: 6.6, px: 7.4, py: 6.4 }),
  });
  const BEAD = Object.freeze({ d: 5.4, row: 5.8, across: 3, pitch: 6.2, rows: 8 });
  const RUNS_MAX = BEAD.rows * BEAD.across;
  const HIT_R2 = 49; // a ball within 7 px is under the pointer
  const LETTERS = Object.freeze(['M', 'T', 'W', 'T', 'F', 'S', 'S']);
  const WEEKDAYS = Object.freeze(['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat']);
  const MONTHS = Object.freeze(['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']);

  const finite = (x) => typeof x === 'number' && Number.isFinite(x);
  const r1 = (x) => Math.round(x * 10) / 10;
  const px = (x) => r1(x) + 'px';
  const plural = (n, one, many) => n + ' ' + (n === 1 ? one : many);

  // A host function that may be missing or fail on odd data: the band goes on.
  function safe(fn, fallback) {
    if (typeof fn !== 'function') return () => fallback;
    return (...args) => {
      try {
        const out = fn(...args);
        return out === undefined ? fallback : out;
      } catch (_) {
        return fallback;
      }
    };
  }

  function strata() {
    return typeof VornaStrata !== 'undefined' && VornaStrata ? VornaStrata : null;
  }

  // The list view's reading of a session's state, else the session's own.
  function stateOf(s) {
    const host = strata();
    if (host && typeof host.stateOf === 'function') return host.stateOf(s);
    if (s.st === 'run' && !s.arch) return 'run';
    if (s.arch || s.hidden) return 'done';
    return s.st === 'ask' ? 'ask' : 'done';
  }

  // Deterministic jitter in [-0.5, 0.5): a redraw puts every ball back.
  function rnd(a, b) {
    const v = Math.sin(127.1 * a + 311.7 * b) * 43758.5453;
    return v - Math.floor(v) - 0.5;
  }

  const dayOf = (t, off) => Math.floor((t + off) / DAY);
  const weekdayOf = (k) => new Date(k * DAY).getUTCDay();

  // "Oct 18": an instant's date in the scan's zone.
  function md(t, off) {
    const d = new Date(t + (finite(off) ? off : 0));
    return MONTHS[d.getUTCMonth()] + ' ' + d.getUTCDate();
  }

  // A day of the band as words: Today, Yesterday, a weekday of this week,
  // "Last Wed" for last week.
  function dayWords(day) {
    if (!day) return '';
    if (day.ago === 0) return 'Today';
    if (day.ago === 1) return 'Yesterday';
    return day.i >= 7 ? day.name : 'Last ' + day.name;
  }

  // How long a ring has waited.
  function since(at, now, off) {
    const o = finite(off) ? off : 0;
    const days = dayOf(now, o) - dayOf(at, o);
    if (days <= 0) {
      const wait = Math.max(0, now - at);
      if (wait < HOUR) return Math.max(1, Math.floor(wait / MIN)) + ' min';
      return Math.round(wait / HOUR) + ' h';
    }
    if (days === 1) return 'since yesterday';
    if (days < 14) return days + ' days';
    return 'since ' + md(at, o);
  }

  // --- the model ---

  function newDay(i, k, today) {
    return {
      i, k, ago: today - k, letter: LETTERS[i % 7], name: WEEKDAYS[weekdayOf(k)], future: k > today, today: k === today,
      ss: [], per: {}, all: [], balls: [], more: 0, moreP: [], moreBy: {}, n: 0,
    };
  }

  function byNewest(a, b) {
    if (a.at !== b.at) return b.at - a.at;
    return a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
  }

  function ballOrder(a, b) {
    if (!!a.mark !== !!b.mark) return a.mark ? -1 : 1;
    if (a.mark && b.mark && a.mark.id !== b.mark.id) return a.mark.id < b.mark.id ? -1 : 1;
    return a.p < b.p ? -1 : a.p > b.p ? 1 : 0;
  }

  function idsIn(ss) {
    const ids = new Set();
    for (const s of ss) {
      if (!s) continue;
      if (s.id != null) ids.add(s.id);
      if (s.lid != null) ids.add(s.lid);
    }
    return ids;
  }

  // The first midnight the band shows, for a clock and a zone.
  function firstShown(now, off) {
    const today = dayOf(now, off);
    return (today - ((weekdayOf(today) + 6) % 7) - 7) * DAY - off;
  }

  // Most of a long history ended before the band's first day: only a ring
  // still waiting or a running session from then matters (only a session
  // marked so can be either).
  function passedOver(s, from) {
    return s.t < from && s.st !== 'run' && s.st !== 'ask';
  }

  const SESSION_READ = Object.freeze(['key', 'id', 'lid', 'par', 'st', 'arch', 'hidden', 'projectHidden', 't', 'started', 'title']);

  // What the model reads of a project, as a flat list of values: its name,
  // root and hidden mark, and of each session it does not pass over (from
  // the first midnight shown on) the fields it reads and whether its parent
  // is in the project. The same reading makes the same part of the model.
  function reads(project, from) {
    if (!project || typeof project !== 'object') return [project];
    const out = [project.name, project.root, project.projectHidden];
    const ss = Array.isArray(project.ss) ? project.ss : [];
    let ids = null;
    for (const s of ss) {
      if (!s || typeof s !== 'object' || passedOver(s, from)) continue;
      for (const name of SESSION_READ) out.push(s[name]);
      out.push(s.par != null && (ids || (ids = idsIn(ss))).has(s.par));
    }
    return out;
  }

  // A sealed project (the page hands one out again only while nothing it
  // is made of changed) whose every session was passed over from a first
  // midnight is passed over whole from that midnight on: a big catalog's
  // thousands of older projects are not read session by session each time.
  const QUIET = new WeakMap(); // sealed project -> the first midnight it showed nothing from

  // What one project gives the band for a clock and a zone: the balls it
  // places (day, key, instant, in its sessions' order), its running and
  // waiting sessions, its hidden sessions within the days shown, and
  // whether anything of it showed at all. Marks, names and groups are laid
  // on when the model joins the projects, so a part holds only what the
  // project's own sessions say.
  function projectPart(project, name, frame) {
    const { now, off, start, today, firstMidnight } = frame;
    const part = { shown: false, places: [], runs: [], asks: [], olderList: [], hiddenHere: 0 };
    const ss = Array.isArray(project.ss) ? project.ss : [];
    // The project's session ids, gathered when a child first asks.
    let ids = null;
    const idsOf = () => ids || (ids = idsIn(ss));
    const placeAt = (k, key, at) => {
      if (k >= start && k <= today) part.places.push({ k, key, at });
    };
    for (const s of ss) {
      if (!s || typeof s !== 'object') continue;
      if (passedOver(s, firstMidnight)) continue;
      part.shown = true;
      const state = stateOf(s);
      const t = finite(s.t) ? s.t : null;
      const running = state === 'run';
      const end = running ? Math.max(now, t === null ? -Infinity : t) : t;
      if (!finite(end)) continue;
      const k = dayOf(end, off);
      if (k < start && state !== 'ask') continue;
      if (s.par != null && idsOf().has(s.par)) continue; // its parent's ball speaks for it
      const key = s.key != null ? String(s.key) : String(s.id == null ? '' : s.id);
      const hidden = !!(s.hidden || s.projectHidden || project.projectHidden);
      if (!hidden && (running || state === 'ask')) {
        const bead = { p: name, s: running ? 'run' : 'ask', at: end, key, title: typeof s.title === 'string' ? s.title : '', days: today - k };
        if (running) part.runs.push(bead);
        else (k >= start ? part.asks : part.olderList).push(bead);
      }
      if (hidden) {
        if (k >= start && k <= today) part.hiddenHere++;
        continue;
      }
      placeAt(k, key, end);
      if (finite(s.started) && s.started <= end) {
        const k0 = dayOf(s.started, off);
        if (k0 < k) placeAt(k0, key, s.started);
      }
    }
    return part;
  }

  // A sealed project's part, kept for the clock and zone it was made for:
  // a model made again after a change to a few projects (a hide, a new
  // hidden count) reads only those projects' sessions again.
  const PARTS = new WeakMap(); // sealed project -> { now, off, name, part }

  function partOf(project, name, frame) {
    if (project.sealed !== true) return projectPart(project, name, frame);
    const held = PARTS.get(project);
    if (held && held.now === frame.now && held.off === frame.off && held.name === name) return held.part;
    const part = projectPart(project, name, frame);
    PARTS.set(project, { now: frame.now, off: frame.off, name, part });
    return part;
  }

  const nameOf = (project) => String(project.name == null ? '' : project.name);

  const beadCopies = (list) => list.map((bead) => Object.assign({}, bead));

  function model(projects, options) {
    const o = options || {};
    const now = finite(o.now) ? o.now : 0;
    const off = finite(o.off) ? o.off : 0;
    const unit = o.unit === 'project' ? 'project' : 'session';
    const markOf = safe(o.markOf, null);
    const identOf = safe(o.identOf, null);
    const groupOf = safe(o.groupOf, null);
    const today = dayOf(now, off);
    const start = today - ((weekdayOf(today) + 6) % 7) - 7;
    const days = [];
    for (let i = 0; i < 14; i++) days.push(newDay(i, start + i, today));
    const firstMidnight = start * DAY - off;
    const frame = { now, off, start, today, firstMidnight };

    const touched = {};
    const legend = new Map();
    const markCounts = new Map();
    const markByName = {};
    const runs = [];
    const asks = [];
    const olderList = [];
    let hiddenHere = 0;

    const place = (k, name, mark, key, at, project) => {
      const day = days[k - start];
      const entry = { key, p: name, mark, at };
      day.ss.push(entry);
      (day.per[name] || (day.per[name] = [])).push(entry);
      (touched[name] || (touched[name] = new Set())).add(day.i);
      let rec = legend.get(name);
      if (!rec) {
        const ident = identOf(project) || {};
        const g = groupOf(project);
        rec = {
          p: name, n: 0, last: -1, mark, keys: new Set(), pin: finite(ident.pin) ? ident.pin : -1,
          icon: ident.icon || null, ink: typeof ident.ink === 'string' ? ident.ink : '', g: g && typeof g === 'object' ? g : null,
          label: typeof ident.name === 'string' && ident.name ? ident.name : name,
        };
        legend.set(name, rec);
      }
      rec.keys.add(key);
      rec.n = rec.keys.size;
      rec.last = Math.max(rec.last, day.i);
      if (!(name in markByName)) markByName[name] = mark;
      if (mark && mark.id != null) {
        const counted = markCounts.get(mark.id);
        if (counted) counted.n++;
        else markCounts.set(mark.id, { id: mark.id, label: mark.label, tint: mark.tint, n: 1 });
      }
    };

    for (const project of Array.isArray(projects) ? projects : []) {
      if (!project || typeof project !== 'object') continue;
      const name = nameOf(project);
      const sealed = project.sealed === true;
      if (sealed && QUIET.get(project) === firstMidnight) continue;
      const part = partOf(project, name, frame);
      if (sealed && !part.shown) QUIET.set(project, firstMidnight);
      if (part.runs.length) runs.push(...beadCopies(part.runs));
      if (part.asks.length) asks.push(...beadCopies(part.asks));
      if (part.olderList.length) olderList.push(...beadCopies(part.olderList));
      hiddenHere += part.hiddenHere;
      if (!part.places.length) continue;
      const mark = markOf(project) || null;
      for (const one of part.places) place(one.k, name, mark, one.key, one.at, project);
    }

    for (const day of days) {
      day.ss.sort((a, b) => a.at - b.at);
      let balls;
      if (unit === 'session') balls = day.ss.map((e) => ({ p: e.p, mark: e.mark, key: e.key }));
      else {
        const seen = new Set();
        balls = [];
        for (const e of day.ss) {
          if (seen.has(e.p)) continue;
          seen.add(e.p);
          balls.push({ p: e.p, mark: e.mark });
        }
      }
      balls.sort(ballOrder);
      day.all = balls;
      day.balls = balls;
      day.n = day.ss.length;
    }

    runs.sort(byNewest);
    asks.sort(byNewest);
    olderList.sort(byNewest);
    const shownRuns = runs.slice(0, RUNS_MAX);
    const room = (BEAD.rows - Math.ceil(shownRuns.length / BEAD.across)) * BEAD.across;
    const shownAsks = asks.slice(0, room);
    const older = asks.slice(room).concat(olderList);

    const groups = {};
    for (const rec of legend.values()) {
      if (!rec.g || rec.g.name == null) continue;
      const gname = String(rec.g.name);
      let grp = groups[gname];
      if (!grp) grp = groups[gname] = Object.assign({}, rec.g, { members: [], keys: new Set(), days: new Set(), last: -1 });
      grp.members.push(rec.p);
      for (const key of rec.keys) grp.keys.add(key);
      for (const i of touched[rec.p] || []) grp.days.add(i);
      grp.last = Math.max(grp.last, rec.last);
    }
    // A group's line lights its members' days, unless a project has its name.
    const grouped = Object.entries(groups);
    if (grouped.length) {
      const names = new Set();
      for (const project of Array.isArray(projects) ? projects : []) if (project && typeof project === 'object') names.add(nameOf(project));
      for (const [gname, grp] of grouped) if (!names.has(gname)) touched[gname] = new Set(grp.days);
    }

    const marks = Array.from(markCounts.values()).sort((a, b) => b.n - a.n || String(a.label).localeCompare(String(b.label)));
    return {
      unit, today, start, now, off, days,
      beads: shownRuns.concat(shownAsks), runs: shownRuns.length,
      older: older.length ? {
        n: older.length, list: older, newest: older[0].at, oldest: older[older.length - 1].at, start: firstMidnight,
        exact: older[0].at < firstMidnight,
      } : null,
      hidden: hiddenHere || (finite(o.hid) ? o.hid : 0), hiddenWindowed: hiddenHere > 0,
      touched, used: Array.from(legend.values()), groups, marks, markOf: markByName,
    };
  }

  // --- the geometry ---

  // The names column's edge: the list view's own rule, else the fallback.
  function namesEdge(W, L) {
    const host = strata();
    if (host && typeof host.namesX0 === 'function') {
      const user = host.names && typeof host.names.user === 'function' ? host.names.user() : null;
      const x = host.namesX0(W, { band: true, torn: L > 0, user });
      if (finite(x)) return x;
    }
    return namesX0(W);
  }

  function namesX0(W) {
    const b = 0.375 * W;
    return Math.round(Math.max(NAMES_LEAST, Math.min(220, b + 24, Math.max(b, W - 250))));
  }

  function geom(W, L, t, XL) {
    const inset = finite(L) ? L : 0;
    const nf = 13 - t;
    const right = W - 8 - (nf === 0 ? SUNDAY_ROOM : 0);
    const edge = finite(XL) ? XL : namesX0(W);
    const least = 138 + inset;
    const compact = right - 228 < least || edge < least;
    const left = compact ? 24 + inset : Math.max(least, Math.min(edge, right - 228));
    const slot = Math.max(28, Math.min(SLOT, right - left - 200));
    let gap = 4;
    let pitch = (right - left - FUTURE_W * nf - slot - gap) / (14 - nf);
    if (pitch >= 26) {
      gap = Math.round(Math.min(18, 0.3 * pitch));
      pitch = (right - left - FUTURE_W * nf - slot - gap) / (14 - nf);
    }
    const e = [];
    const c = [];
    const w = [];
    let x = left;
    let NOWX = 0;
    for (let i = 0; i < 14; i++) {
      if (i === 7) x += gap;
      const width = i > t ? FUTURE_W : pitch;
      e.push(x);
      w.push(width);
      c.push(x + width / 2);
      x += width;
      if (i === t) {
        NOWX = x + slot / 2;
        x += slot;
      }
    }
    const nowX = Math.round(2 * (NOWX + slot / 2 - 7)) / 2;
    return { W, L: inset, t, nf, right, XL: edge, compact, left, slot, gap, pitch, e, c, w, NOWX, nowX };
  }

  // --- the pile build ---

  function seats(pw, maxN, unit) {
    const u = BALL[unit === 'project' ? 'project' : 'session'];
    const build = (room) => {
      let first = null;
      let best = null;
      for (let n = 2; n <= ACROSS_MAX; n++) {
        const raw = Math.min(SCALE_MAX, room / (Math.ceil(maxN / n) * u.py), (pw - Math.max(3, 0.26 * pw)) / (n * u.px));
        const scale = Math.floor(raw * 100) / 100;
        if (!(scale >= 1)) continue;
        const cand = { across: n, scale, tight: false, px: u.px, py: u.py, d: u.d, cut: null };
        if (!first && scale >= 1.25) first = cand;
        if (!best || scale > best.scale) best = cand;
      }
      if (first || best) return first || best;
      const across = Math.min(ACROSS_MAX, Math.max(2, Math.floor((pw - 3.5) / (u.px - 0.3))));
      const rise = u.py - 0.3;
      const fits = Math.ceil(maxN / across) * rise <= room;
      const cut = fits ? null : Math.max(across, Math.floor((PILE_H - HEADROOM) / rise) * across);
      return { across, scale: 1, tight: true, px: across > 2 ? u.px - 0.3 : u.px, py: rise, d: u.d, cut };
    };
    const whole = build(PILE_H);
    return whole.cut != null ? whole : build(PILE_H - HEADROOM);
  }

  function litHalf(G, S) {
    return Math.max(7, Math.min(G.pitch / 2 - 1, (S.across * S.px * S.scale + 2) / 2 + 2));
  }

  // Where ball i of a pile of n sits in day column c.
  function seatOf(S, d, centre, c, i, n) {
    const PX = S.px * S.scale;
    const R = S.py * S.scale;
    const row = Math.floor(i / S.across);
    const inRow = Math.min(S.across, n - row * S.across);
    const col = i - row * S.across;
    const loose = S.tight ? 0.45 : 1;
    const full = inRow === S.across ? 1 : 0.4;
    const x = centre + (col - (inRow - 1) / 2) * PX + ((row % 2 ? 1.1 : -1.1) + 1.5 * rnd(c, i)) * S.scale * loose * full;
    const y = BASE - d / 2 - 0.6 - row * R + 1.2 * rnd(i, c) * S.scale;
    return { x: r1(x), y: r1(y), row };
  }

  // --- the drawing ---

  function box(x, y, w, h) {
    let s = 'left:' + px(x) + ';top:' + px(y);
    if (w != null) s += ';width:' + px(w);
    if (h != null) s += ';height:' + px(h);
    return s;
  }

  function litSet(m, o) {
    if (o.hot != null) {
      const grp = m.groups[o.hot];
      return grp ? new Set(grp.members.concat([o.hot])) : new Set([o.hot]);
    }
    if (o.lit && o.lit.size) return o.lit;
    return null;
  }

  function olderWords(older, off) {
    if (!older) return { title: '', clear: '', through: '' };
    const through = older.exact ? 'since before ' + md(older.start + 12 * HOUR, off) : 'through ' + md(older.newest, off);
    return {
      through,
      title: older.n + ' waiting on you ' + through,
      clear: 'Clear ' + older.n + ' waiting on you ' + through,
    };
  }

  function segItem(m, G) {
    const parts = [['span', m.unit === 'session' ? 'on' : '', 'sessions'], ['span', m.unit === 'project' ? 'on' : '', 'projects']];
    return {
      k: 'seg', c: 'seg' + (G.compact ? ' sm' : ''), s: G.compact ? box(8, 104) : box(8 + G.L, 5), h: parts,
      a: { role: 'group', 'aria-label': 'One ball per session or per project' },
    };
  }

  function draw(m, width, view) {
    const o = view || {};
    const W = Math.max(0, finite(width) ? width : 0);
    const t = Math.max(0, Math.min(13, m.today - m.start));
    const G = geom(W, o.inset, t, namesEdge(W, finite(o.inset) ? o.inset : 0));
    const maxN = Math.max(0, ...m.days.map((d) => d.all.length));
    const S = seats(G.pitch, maxN, m.unit);
    const d = r1(BALL[m.unit].d * S.scale);
    const PX = S.px * S.scale;
    const R = S.py * S.scale;
    const half = litHalf(G, S);
    const lit = litSet(m, o);
    const isOn = (p) => !lit || lit.has(p);
    const sel = !!(o.hot != null || (o.lit && o.lit.size));
    const items = [];
    const hits = [];
    const mores = [];

    items.push(segItem(m, G));
    const pick = finite(o.pick) && o.pick >= 0 && o.pick <= 13 ? o.pick : null;
    const selCol = pick == null ? t : pick;
    const selW = Math.max(20, 2 * half + 4);
    items.push({ k: 'colsel', c: 'colsel' + (pick != null ? ' on' : ''), s: box(G.c[selCol] - selW / 2, 25, selW, 88) });
    for (const day of m.days) {
      const cls = 'dl' + (day.today ? ' t' : '') + (day.future ? ' fut' : '') + (pick === day.i ? ' sl' : '');
      items.push({ k: 'dl:' + day.i, c: cls, s: box(G.c[day.i] - 7, 7, 14), h: [day.letter] });
    }
    items.push({ k: 'dl:now', c: 'dl nw', s: box(G.NOWX - 12, 7, 24), h: ['now'] });

    // The handle under the days the list shows now.
    const shown = Array.isArray(o.view) ? o.view.filter((i) => finite(i) && i >= 0 && i <= 13) : [];
    let viewS = o.viewS || '';
    if (shown.length) {
      const a = Math.min(...shown);
      const b = Math.max(...shown);
      viewS = box(G.c[a] - half, G.compact ? 116 : 115, G.c[b] - G.c[a] + 2 * half);
    }
    items.push({ k: 'view', c: 'view' + (shown.length ? ' on' : '') + (G.compact ? ' sm' : ''), s: viewS || box(G.c[t] - half, 115, 2 * half) });
    items.push({ k: 'axis', c: 'axis', s: box(G.e[0], BASE, G.e[6] + G.w[6] - G.e[0], 1) });
    items.push({ k: 'axis2', c: 'axis', s: box(G.e[7], BASE, G.right - G.e[7], 1) });

    // The piles.
    const cut = S.cut;
    for (const day of m.days) {
      const all = day.all;
      const n = cut == null ? all.length : Math.min(all.length, cut);
      const centre = G.c[day.i];
      let top = BASE;
      const topRow = n ? Math.floor((n - 1) / S.across) : 0;
      const isCut = cut != null && all.length > cut;
      for (let i = 0; i < n; i++) {
        const ball = all[i];
        const at = seatOf(S, d, centre, day.i, i, n);
        top = Math.min(top, at.y - d / 2);
        const hot = o.col === day.i && o.idx === i;
        const cls = 'bl f' + (ball.mark ? ' u' : '') + (isOn(ball.p) ? ' on' : '') + (isCut && at.row === topRow ? ' cut' : '') + (hot ? ' hot' : '');
        const tint = ball.mark && typeof ball.mark.tint === 'string' ? ';background:' + ball.mark.tint : '';
        items.push({ k: 'b:' + day.i + ':' + i, c: cls, s: box(at.x, at.y, d, d) + tint });
        hits.push({ x: at.x, y: at.y, p: ball.p, col: day.i, i, key: m.unit === 'session' ? ball.key : null, s: null });
      }
      if (isCut) {
        const extra = Math.min(all.length, n + 2 * S.across);
        for (let i = n; i < extra; i++) {
          const ball = all[i];
          const at = seatOf(S, d, centre, day.i, i, extra);
          const faint = at.row - topRow <= 1 ? 'x0' : 'x1';
          const tint = ball.mark && typeof ball.mark.tint === 'string' ? ';background:' + ball.mark.tint : '';
          items.push({ k: 'x:' + day.i + ':' + (i - n), c: 'bl x ' + faint + (ball.mark ? ' u' : '') + (isOn(ball.p) ? ' on' : ''), s: box(at.x, at.y, d, d) + tint });
        }
        mores.push({ day: day.i, x: centre, y: r1(BASE - 0.6 - d - topRow * R - (G.compact ? 12 : 14)) });
      }
      // The day's count, seen while the pointer is over the days.
      if (!day.future && all.length) {
        let count;
        if (m.unit === 'project') count = all.length;
        else if (lit) count = day.ss.filter((e) => lit.has(e.p)).length;
        else count = day.n;
        if (count) {
          const small = G.compact || G.w[day.i] < 19;
          items.push({
            k: 'n:' + day.i, c: 'dn' + (lit && count ? ' on' : '') + (small ? ' sm' : ''),
            s: box(centre - 12, top - (G.compact ? 10 : 12) - 9, 24), h: [String(count)],
          });
        }
      }
    }

    // The weeks' totals: a session that crossed midnight counts once.
    const measure = Math.max(7, Math.min(G.pitch / 2 - 1, (S.across * PX + 2) / 2 + 2));
    for (let wk = 0; wk < 2; wk++) {
      const first = wk * 7;
      const last = Math.min(first + 6, t);
      if (last < first) continue;
      const seen = new Set();
      for (let i = first; i <= last; i++) {
        for (const e of m.days[i].ss) {
          if (lit && m.unit === 'session' && !lit.has(e.p)) continue;
          seen.add(m.unit === 'project' ? e.p : e.key);
        }
      }
      if (!seen.size) continue;
      const x0 = G.c[first] - measure;
      items.push({
        k: 'w:' + wk, c: 'wk' + (lit ? ' on' : '') + (G.compact ? ' sm' : ''),
        s: box(x0, G.compact ? 95 : 98, G.c[last] + measure - x0), h: [String(seen.size)],
      });
    }

    items.push({ k: 'nowrule', c: 'nl', s: box(G.nowX - 0.75, 22, 1.5, BASE - 22) });
    if (G.nf > 0) items.push({ k: 'hatch', c: 'hatch', s: box(G.nowX, 26, G.right + 4 - G.nowX, BASE - 26) });

    // The now column: running dots at the foot, rings above, newest lowest.
    const upRow = Math.ceil(m.runs / BEAD.across);
    let hotRing = null;
    m.beads.forEach((bead, n) => {
      const running = n < m.runs;
      const idx = running ? n : n - m.runs;
      const row = running ? Math.floor(idx / BEAD.across) : upRow + Math.floor(idx / BEAD.across);
      const col = idx % BEAD.across;
      const x = r1(G.nowX - 4.6 - BEAD.pitch * col);
      const y = r1(BASE - 2.7 - 0.6 - BEAD.row * row - (!running && m.runs ? 1.5 : 0));
      const hot = o.col === 'now' && o.idx === n;
      const age = !running && bead.days > 13 ? ' e2' : !running && bead.days >= 1 ? ' e1' : '';
      const cls = 'bd f ' + bead.s + (isOn(bead.p) ? ' on' : '') + (hot ? ' hot' : '') + age + (o.sel != null && o.sel === bead.key ? ' sl' : '');
      items.push({ k: 'nw:' + n, c: cls, s: box(x, y, BEAD.d, BEAD.d) });
      const hit = { x, y, p: bead.p, col: 'now', i: n, key: bead.key, s: bead.s };
      hits.push(hit);
      if (hot && !running) hotRing = hit;
    });

    // The older label and its Clear chip.
    const ow = olderWords(m.older, m.off);
    const oldX = Math.round(2 * (G.nowX - G.slot + 9)) / 2;
    const oldText = m.older ? m.older.n + ' older' : '';
    const oldBox = m.older ? { x0: oldX - 2, x1: oldX + 5.6 * oldText.length + 2, y0: 95, y1: 108 } : null;
    items.push({
      k: 'old', c: 'nold f' + (m.older ? ' is' : '') + (o.hot == null ? ' on' : '') + (o.older && m.older ? ' hot' : ''),
      s: box(oldX, 96), h: [oldText], a: m.older ? { title: ow.title } : null,
    });
    let chk = null;
    if (hotRing || (o.older && m.older)) {
      const words = hotRing ? 'Clear' : 'Clear ' + m.older.n;
      const y = hotRing ? hotRing.y : 84;
      const x = G.nowX + 5;
      const top = Math.max(27, y - 7.5);
      const roomy = 20 + 5.5 * words.length <= G.right - 6 - G.nowX;
      const w = roomy ? 20 + 5.5 * words.length : 15;
      const label = hotRing ? 'Clear: no longer waiting on you' : ow.clear;
      items.push({
        k: 'chk', c: 'chk on' + (roomy ? ' many' : ''), s: box(x, top, w), h: roomy ? ['\u2713 ' + words] : ['\u2713'],
        a: { role: 'button', 'aria-label': label, title: words },
      });
      chk = { box: { x0: x, y0: top, x1: x + w, y1: top + 15 }, hit: hotRing, key: hotRing ? hotRing.key : null, older: !hotRing };
    }

    // The legend, or the readout while a ball or ring is hovered.
    const hovered = o.col != null ? hits.find((h) => h.col === o.col && h.i === o.idx) || null : null;
    const reading = o.rd !== false && (!!hovered || !!(o.older && m.older));
    const legendW = Math.floor(Math.min(G.XL - 4, G.left - 5) - 6);
    let list = [];
    let ro = o.ro || null;
    if (!G.compact) {
      items.push({ k: 'kl', c: 'kl' + (reading ? ' off' : ''), s: box(LEGEND.left, LEGEND.top, Math.max(0, legendW), LEGEND.h) });
      // The rows drawn last for the same model, hovered and held project
      // are given back as they were.
      list = Array.isArray(o.list) ? o.list : legendRows(m, o);
      if (reading) ro = readout(m, hovered, o);
      items.push({ k: 'ro', c: 'ro' + (reading ? ' on' : ''), s: box(15, 30, Math.max(0, Math.floor(G.left - 26))), h: ro ? ro.h : [] });
    }

    // Hidden work: never a ball, only a seam and its count.
    if (m.hidden) {
      const x0 = G.compact ? 124 : G.e[0];
      items.push({ k: 'seam', c: 'seam f' + (sel ? '' : ' on'), s: box(x0, 114, Math.max(0, W - 53 - x0), 0) });
      items.push({
        k: 'hid', c: 'q hid f' + (sel ? '' : ' on'), s: box(W - 50, 108, 46), h: [m.hidden + ' hidden'],
        a: { title: m.hiddenWindowed ? 'Hidden sessions in these two weeks: not drawn' : 'Sessions hidden in Vorna: not drawn' },
      });
    }

    return {
      items, list, hits, mores, ro, viewS, G, seats: S, height: BH, sel, oldBox, chk,
      d, rise: R, half,
    };
  }

  // --- the legend ---

  function legendOrder(m, a, b) {
    const pa = a.pin >= 0 ? a.pin : Infinity;
    const pb = b.pin >= 0 ? b.pin : Infinity;
    if (pa !== pb) return pa - pb;
    if (m.unit === 'project') {
      const da = (m.touched[a.p] || new Set()).size;
      const db = (m.touched[b.p] || new Set()).size;
      if (da !== db) return db - da;
    }
    if (a.n !== b.n) return b.n - a.n;
    if (a.last !== b.last) return b.last - a.last;
    return a.p < b.p ? -1 : a.p > b.p ? 1 : 0;
  }

  function daysOf(m, name) {
    const days = m.touched[name];
    return days ? days.size : 0;
  }

  function projectRow(m, rec, o, extra) {
    const d = daysOf(m, rec.p);
    const count = m.unit === 'project' ? d : rec.n;
    const held = o.held === rec.p;
    const dot = ['i', '', '', rec.mark && typeof rec.mark.tint === 'string' ? 'background:' + rec.mark.tint : ''];
    const parts = [dot];
    if (Array.isArray(rec.icon) || typeof rec.icon === 'string') parts.push(rec.icon);
    const label = rec.label || rec.p;
    parts.push(['span', '', label, rec.ink ? 'color:' + rec.ink : '']);
    parts.push(['b', '', String(count)]);
    return {
      k: 'r:' + rec.p, c: 'kr' + (o.hot === rec.p ? ' on' : '') + (held ? ' h' : '') + (extra ? ' ' + extra.c : ''),
      s: extra && extra.s ? extra.s : '', h: parts,
      a: {
        'data-p': rec.p, role: 'button', 'aria-pressed': held ? 'true' : 'false',
        'aria-label': label + ', ' + plural(rec.n, 'session', 'sessions') + ', ' + d + ' of 14 days',
      },
    };
  }

  function legendRows(m, o) {
    const sorted = m.used.slice().sort((a, b) => legendOrder(m, a, b));
    const units = [];
    const byGroup = new Map();
    sorted.forEach((rec, at) => {
      if (!rec.g || rec.g.name == null) {
        units.push({ rec, at, pin: rec.pin, count: m.unit === 'project' ? daysOf(m, rec.p) : rec.n });
        return;
      }
      const gname = String(rec.g.name);
      let u = byGroup.get(gname);
      if (!u) {
        u = { grp: m.groups[gname], members: [], at, pin: finite(rec.g.pin) && rec.g.pin >= 0 ? rec.g.pin : -1, count: 0 };
        byGroup.set(gname, u);
        units.push(u);
      }
      u.members.push(rec);
    });
    for (const u of units) {
      if (!u.grp) continue;
      u.count = m.unit === 'project' ? u.grp.days.size : u.grp.keys.size;
    }
    units.sort((a, b) => {
      const pa = a.pin >= 0 ? a.pin : Infinity;
      const pb = b.pin >= 0 ? b.pin : Infinity;
      if (pa !== pb) return pa - pb;
      if (a.count !== b.count) return b.count - a.count;
      return a.at - b.at;
    });
    const rows = [];
    for (const u of units) {
      if (!u.grp) {
        rows.push(projectRow(m, u.rec, o));
        continue;
      }
      const grp = u.grp;
      const rail = typeof grp.tint === 'string' && grp.tint ? '--gt:' + grp.tint : '';
      // A group with one member in the two weeks shows that member alone,
      // on the group's rail, as the list and the lanes show it.
      if (u.members.length === 1) {
        rows.push(projectRow(m, u.members[0], o, { c: 'gm gl', s: rail }));
        continue;
      }
      const open = !grp.folded;
      const nP = grp.members.length;
      const nS = grp.keys.size;
      const dN = grp.days.size;
      const icon = typeof grp.icon === 'function' ? safe(grp.icon, null)(open) : null;
      const parts = [['i', 'fold', open ? '\u25be' : '\u25b8']];
      if (icon) parts.push(icon);
      parts.push(['span', '', grp.name, grp.ink ? 'color:' + grp.ink : '']);
      parts.push(['b', '', String(m.unit === 'project' ? dN : nS)]);
      rows.push({
        k: 'g:' + grp.name, c: 'kr gh' + (o.hot === grp.name ? ' on' : ''), s: rail, h: parts,
        a: {
          'data-g': grp.id == null ? grp.name : String(grp.id), 'data-p': grp.name, role: 'button',
          'aria-label': (open ? 'Fold ' : 'Unfold ') + grp.name + ': ' + plural(nP, 'project', 'projects') + ', ' +
            plural(nS, 'session', 'sessions') + ', ' + dN + ' of 14 days',
        },
      });
      if (!open) continue;
      u.members.forEach((rec, i) => rows.push(projectRow(m, rec, o, { c: i === u.members.length - 1 ? 'gm gl' : 'gm', s: rail })));
    }
    return rows;
  }

  // --- the readout ---

  function readout(m, hit, o) {
    if (!hit && o.older && m.older) {
      const ow = olderWords(m.older, m.off);
      return {
        key: 'older',
        h: [['b', '', m.older.n + ' waiting longer'], ['span', '', 'Waiting on you \u00b7 ' + ow.through.replace('since before', 'before')],
          ['span', 'q', 'oldest ' + md(m.older.oldest, m.off)]],
      };
    }
    if (!hit) return o.ro || null;
    const mark = m.markOf[hit.p] || null;
    const id = mark && typeof mark.id === 'string' ? mark.id : '';
    const own = !!id && (!id.startsWith('g:') || id.includes('/')); // the project's own colour, not its group's
    const title = ['b', '', hit.p, own && typeof mark.tint === 'string' ? 'text-decoration:underline;text-decoration-color:' + mark.tint : ''];
    const parts = [title];
    if (mark && !own && mark.label) parts.push(['span', 'q', String(mark.label)]);
    if (hit.col === 'now') {
      const bead = m.beads[hit.i];
      if (bead) {
        const state = bead.s === 'run' ? 'Running' : 'Waiting on you \u00b7 ' + since(bead.at, m.now, m.off);
        parts.push(['span', '', state]);
        parts.push(['span', 'q', bead.title || 'untitled session']);
      }
    } else {
      const day = m.days[hit.col];
      const n = day && day.per[hit.p] ? new Set(day.per[hit.p].map((e) => e.key)).size : 0;
      parts.push(['span', '', dayWords(day) + ' \u00b7 ' + plural(n, 'session', 'sessions')]);
      parts.push(['span', 'q', daysOf(m, hit.p) + ' of 14 days']);
    }
    return { key: hit.p + ':' + hit.col + ':' + hit.i, h: parts };
  }

  // --- the hit test ---

  function at(D, x, y) {
    if (!D || !D.G) return null;
    const G = D.G;
    const chk = D.chk;
    if (chk) {
      const b = chk.box;
      if (x >= b.x0 - 1 && x <= b.x1 + 1 && y >= b.y0 - 1 && y <= b.y0 + 16) return { ball: null, col: null, more: false, chk: true };
      if (chk.hit && x >= chk.hit.x - 3 && x <= b.x0 && Math.abs(y - chk.hit.y) <= 3) return { ball: chk.hit, col: 'now', more: false };
    }
    const ob = D.oldBox;
    if (ob && x >= ob.x0 && x <= ob.x1 && y >= ob.y0 && y <= ob.y1) return { ball: null, col: null, more: false, older: true };
    for (const top of D.mores) {
      if (Math.abs(x - top.x) <= 11 && y >= top.y - 1 && y <= top.y + 13) return { ball: null, col: top.day, more: true };
    }
    let near = null;
    let best = HIT_R2;
    for (const hit of D.hits) {
      const dx = hit.x - x;
      const dy = hit.y - y;
      const d2 = dx * dx + dy * dy;
      if (d2 < best) {
        best = d2;
        near = hit;
      }
    }
    if (near) return { ball: near, col: near.col, more: false };
    if (y > 0 && y < 116) {
      if (Math.abs(x - G.NOWX) <= G.slot / 2) return { ball: null, col: 'now', more: false };
      for (let i = 0; i < 14; i++) if (x >= G.e[i] && x < G.e[i] + G.w[i]) return { ball: null, col: i, more: false };
    }
    return null;
  }

  const VornaTally = Object.freeze({
    model, draw, at, geom, seats, namesX0, dayWords, since, md, rnd, firstShown, reads, BH, BASE, SLOT, LEGEND,
  });
  if (typeof VornaHooks !== 'undefined' && VornaHooks && typeof VornaHooks.register === 'function') VornaHooks.register('VornaTally', VornaTally);
  if (typeof module !== 'undefined' && module.exports) module.exports = VornaTally;
})();
