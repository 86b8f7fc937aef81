'use strict';
// The share cards: a period's sessions as a picture made to be posted, one
// ball per top-level session on the day of its last activity, in piles by
// day (heaps by month for a year), with a big number, the period's words
// and a foot line. `card` turns a period's data into a list of plain marks
// on the card's own grid; `paint` draws such a list on a canvas of any
// size, so the board's small canvas and the export's large one show the
// same card. Every number printed is the count of the balls in the piles it
// sits under, and the card says which piles those are (`facts`).
//
// A project reaches a card only as an opaque token and, when the user gave
// it a colour, its mark; the mark's label is drawn only with names on.
//
// Pure: nothing is kept between calls but the canvas that measures text.
// The page reads it through the hook table as 'VornaShare'; a plain script
// host gets it from module.exports.
//
// uses: VornaHooks

(function () {
  const DAY_MS = 86400000;
  const KINDS = Object.freeze(['day', 'fortnight', 'month', 'year']);
  const FONT = '-apple-system, BlinkMacSystemFont, "SF Pro Display", "Helvetica Neue", Helvetica, Arial, sans-serif';
  const SIZES = Object.freeze({ day: [1080, 1080, 1], fortnight: [1600, 900, 1], month: [1600, 900, 1], year: [1600, 900, 2] });

  const THEMES = Object.freeze({
    dark: Object.freeze({ ground: '#24221e', ink: '#f3efe6', a2: 0.66, a3: 0.46, wire: 0.26, stone: '#65615a' }),
    paper: Object.freeze({ ground: '#f3f0e9', ink: '#22201c', a2: 0.68, a3: 0.50, wire: 0.30, stone: '#b9b4aa' }),
  });

  // Card colours of the named marks: [on dark, on paper].
  const COLOURS = Object.freeze({
    blue: ['#7c9fe2', '#3f73cf'], sky: ['#62aed2', '#2f8fbd'], indigo: ['#9395e3', '#5a5fc8'],
    violet: ['#ae90dc', '#8657c4'], slate: ['#98a6b8', '#64758a'],
  });

  const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const MONTHS_LONG = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
    'October', 'November', 'December'];
  const WEEKDAYS = ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday'];
  const LETTERS = ['M', 'T', 'W', 'T', 'F', 'S', 'S'];
  // A tally answer names at most 4,096 sessions a day; anything far beyond
  // that is a broken answer, not a bigger pile.
  const MOST_BALLS = 65536;

  const themeOf = (name) => (name === 'paper' ? 'paper' : 'dark');
  const own = (object, key) => (object && Object.prototype.hasOwnProperty.call(object, key) ? object[key] : undefined);
  const count = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.min(Math.floor(v), MOST_BALLS) : 0);
  const isDay = (k) => typeof k === 'number' && Number.isInteger(k);

  // --- days ---

  function dateOf(k) {
    return new Date(k * DAY_MS);
  }

  // Monday 0 … Sunday 6.
  function weekday(k) {
    return (dateOf(k).getUTCDay() + 6) % 7;
  }

  function kOf(year, month, day) {
    return Math.floor(Date.UTC(year, month, day) / DAY_MS);
  }

  const pad = (n, w) => String(n).padStart(w, '0');

  function dayName(k) {
    const d = dateOf(k);
    return pad(d.getUTCFullYear(), 4) + '-' + pad(d.getUTCMonth() + 1, 2) + '-' + pad(d.getUTCDate(), 2);
  }

  function parseDay(text) {
    const match = typeof text === 'string' ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(text) : null;
    if (!match) return null;
    const k = kOf(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
    return dayName(k) === text ? k : null;
  }

  function md(k) {
    const d = dateOf(k);
    return MONTHS[d.getUTCMonth()] + ' ' + d.getUTCDate();
  }

  function range(a, b, withYear = true) {
    const da = dateOf(a);
    const db = dateOf(b);
    const same = da.getUTCFullYear() === db.getUTCFullYear() && da.getUTCMonth() === db.getUTCMonth();
    const words = md(a) + ' – ' + (same ? String(db.getUTCDate()) : md(b));
    return withYear ? words + ', ' + db.getUTCFullYear() : words;
  }

  function fmt(n) {
    return String(Math.round(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  }

  // --- periods ---

  function bounds(kind, at) {
    const d = dateOf(at);
    const y = d.getUTCFullYear();
    const m = d.getUTCMonth();
    if (kind === 'fortnight') {
      const monday = at - weekday(at);
      return [monday - 7, monday + 6];
    }
    if (kind === 'month') return [kOf(y, m, 1), kOf(y, m + 1, 0)];
    if (kind === 'year') return [kOf(y, 0, 1), kOf(y, 11, 31)];
    return [at, at];
  }

  function current(kind, today) {
    const d = dateOf(today);
    if (kind === 'month') return kOf(d.getUTCFullYear(), d.getUTCMonth(), 1);
    if (kind === 'year') return kOf(d.getUTCFullYear(), 0, 1);
    return today;
  }

  // The day a period ends on as the card shows it.
  function shownEnd(period) {
    return period.kind === 'day' || period.kind === 'fortnight' ? period.at : bounds(period.kind, period.at)[1];
  }

  // The period d steps away (−1 earlier, +1 later), or null with nowhere to go.
  function step(period, d, today, earliest) {
    const { kind, at } = period;
    const date = dateOf(at);
    let next;
    if (kind === 'day') next = at + d;
    else if (kind === 'fortnight') {
      const sunday = at - weekday(at) + 6;
      if (d > 0 && at >= today) return null;
      next = d < 0 ? sunday - 7 : Math.min(today, sunday + 7);
    } else if (kind === 'month') next = kOf(date.getUTCFullYear(), date.getUTCMonth() + d, 1);
    else next = kOf(date.getUTCFullYear() + d, 0, 1);
    const moved = { kind, at: next };
    if (d > 0 && bounds(kind, next)[0] > today && kind !== 'fortnight') return null;
    if (d < 0 && (earliest === null || earliest === undefined || shownEnd(moved) < earliest)) return null;
    return moved;
  }

  function label(period, today) {
    const { kind, at } = period;
    if (kind === 'day') return at === today ? 'Today' : WEEKDAYS[weekday(at)].slice(0, 3) + ', ' + md(at);
    if (kind === 'fortnight') return at === today ? 'This week and last' : range(bounds(kind, at)[0], at);
    const d = dateOf(at);
    if (kind === 'month') return MONTHS_LONG[d.getUTCMonth()] + ' ' + d.getUTCFullYear();
    return String(d.getUTCFullYear());
  }

  function yearOK(today, earliest) {
    return isDay(earliest) && isDay(today) && today - earliest + 1 >= 31;
  }

  function hiddenNote(n) {
    const hidden = count(n);
    if (!hidden) return '';
    return hidden === 1 ? '1 hidden session isn’t included' : fmt(hidden) + ' hidden sessions aren’t included';
  }

  function query(period, roots) {
    return { span: period.kind, at: dayName(period.at), piles: true, roots: Array.isArray(roots) ? roots.slice() : [] };
  }

  // --- colours ---

  function tintOf(c, theme) {
    const paper = themeOf(typeof theme === 'string' ? theme : theme && theme.name) === 'paper';
    if (!c || typeof c !== 'object') return null;
    const colour = own(c, 'colour');
    if (typeof colour === 'string' && Object.prototype.hasOwnProperty.call(COLOURS, colour)) return COLOURS[colour][paper ? 1 : 0];
    const hue = own(c, 'hue');
    if (Number.isInteger(hue) && hue >= 0 && hue <= 359) return paper ? 'oklch(.56 .095 ' + hue + ')' : 'oklch(.72 .10 ' + hue + ')';
    return null;
  }

  // --- card data ---

  // The band's order within a pile: marked balls first, marks by id, then
  // by project token (none last), so a project's balls lie together.
  function orderBalls(balls) {
    // One text key a ball: "0<mark id>" or "1", a NUL, "0<token>" or "1".
    const keyOf = (b) => (b.mark ? '0' + b.mark.id : '1') + '\u0000' + (b.p === null || b.p === undefined ? '1' : '0' + b.p);
    return balls.map((b) => ({ b, k: keyOf(b) })).sort((x, y) => (x.k < y.k ? -1 : x.k > y.k ? 1 : 0)).map((e) => e.b);
  }

  function fromTally(answer, markOf) {
    const a = answer && typeof answer === 'object' ? answer : {};
    const projects = Array.isArray(a.projects) ? a.projects : [];
    const marks = projects.map((i) => (Number.isInteger(i) && i >= 0 && typeof markOf === 'function' ? markOf(i) || null : null));
    const days = {};
    for (const pile of Array.isArray(a.piles) ? a.piles : []) {
      const k = pile && typeof pile === 'object' ? parseDay(pile.day) : null;
      if (k === null) continue;
      const day = days[k] || (days[k] = { balls: [], sub: 0 });
      for (const pair of Array.isArray(pile.balls) ? pile.balls : []) {
        if (!Array.isArray(pair) || !Number.isInteger(pair[0]) || pair[0] < 0) continue;
        const j = pair[0];
        const mark = marks[j] || null;
        for (let n = count(pair[1]); n > 0 && day.balls.length < MOST_BALLS; n--) day.balls.push({ p: 'p' + j, mark });
      }
      for (let n = count(pile.other); n > 0 && day.balls.length < MOST_BALLS; n--) day.balls.push({ p: null, mark: null });
      day.sub += count(pile.subagents);
    }
    for (const day of Object.values(days)) day.balls = orderBalls(day.balls);
    return { today: parseDay(a.today), earliest: parseDay(a.earliest), hidden: count(a.hidden), days };
  }

  const running = (s) => s.st === 'run' || s.st === 'running';

  function fromSessions(projects, options = {}) {
    const now = Number(options.now);
    const off = Number.isFinite(options.off) ? options.off : 0;
    const markOf = typeof options.markOf === 'function' ? options.markOf : () => null;
    const today = Math.floor((now + off) / DAY_MS);
    const days = {};
    const dayAt = (k) => days[k] || (days[k] = { balls: [], sub: 0, hidden: 0 });
    let earliest = null;
    let hidden = 0;
    for (const project of Array.isArray(projects) ? projects : []) {
      if (!project || !Array.isArray(project.ss)) continue;
      const ids = new Set();
      for (const s of project.ss) {
        if (s && s.id != null) ids.add(s.id);
        if (s && s.lid != null) ids.add(s.lid);
      }
      const mark = markOf(project) || null;
      const token = 'n:' + (project.root || project.name);
      for (const s of project.ss) {
        if (!s || typeof s.t !== 'number') continue;
        const end = running(s) ? Math.max(now, s.t) : s.t;
        if (!Number.isFinite(end)) continue;
        const k = Math.floor((end + off) / DAY_MS);
        if (k > today) continue;
        const isHidden = !!(s.hidden || s.projectHidden || project.projectHidden);
        if (s.par != null && ids.has(s.par)) {
          if (!isHidden) dayAt(k).sub += 1;
          continue;
        }
        if (earliest === null || k < earliest) earliest = k;
        if (isHidden) {
          hidden++;
          dayAt(k).hidden++;
          continue;
        }
        const day = dayAt(k);
        day.balls.push({ p: token, mark });
        day.sub += count(s.subagents !== undefined ? s.subagents : s.raw && s.raw.subagents);
      }
    }
    if (typeof options.older === 'function') {
      for (let k = (earliest !== null ? earliest : today) - 1; k >= today - 800; k--) {
        const old = options.older(k);
        if (!old || typeof old !== 'object') continue;
        days[k] = { balls: Array.isArray(old.balls) ? old.balls.slice() : [], sub: count(old.sub), hidden: count(old.hidden) };
        earliest = k;
        hidden += days[k].hidden;
      }
    }
    for (const k of Object.keys(days)) {
      const day = days[k];
      if (!day.balls.length && !day.sub && !day.hidden) delete days[k];
      else day.balls = orderBalls(day.balls);
    }
    return { today, earliest, hidden, days };
  }

  function stats(list) {
    let sessions = 0;
    let subagents = 0;
    const projects = new Set();
    const rows = new Map();
    for (const day of list) {
      if (!day) continue;
      subagents += count(day.sub);
      for (const b of day.balls || []) {
        sessions++;
        if (b.p !== null && b.p !== undefined) projects.add(b.p);
        if (!b.mark) continue;
        let row = rows.get(b.mark.id);
        if (!row) rows.set(b.mark.id, row = { id: b.mark.id, label: String(b.mark.label || ''), c: b.mark.c, n: 0, ps: new Set() });
        row.n++;
        if (b.p !== null && b.p !== undefined) row.ps.add(b.p);
      }
    }
    const sorted = Array.from(rows.values()).map((r) => ({ ...r, ps: Array.from(r.ps) }))
      .sort((a, b) => b.n - a.n || (a.label < b.label ? -1 : a.label > b.label ? 1 : 0));
    return { sessions, subagents, projects: projects.size, rows: sorted };
  }

  // --- text widths ---

  let measurer;
  function measureCtx() {
    if (measurer !== undefined) return measurer;
    measurer = null;
    try {
      if (typeof OffscreenCanvas === 'function') measurer = new OffscreenCanvas(1, 1).getContext('2d');
      else if (typeof document !== 'undefined' && document.createElement) measurer = document.createElement('canvas').getContext('2d');
    } catch (error) {
      measurer = null;
    }
    return measurer;
  }

  // A text's width at its size and weight, letter spacing left out.
  function widthOf(words, px, wt = 450) {
    const ctx = measureCtx();
    if (!ctx) return words.length * px * 0.54;
    ctx.font = wt + ' ' + px + 'px ' + FONT;
    return ctx.measureText(words).width;
  }

  // --- marks ---

  const r1 = (v) => Math.round(v * 10) / 10;

  function text(T, x, y, px, parts, o = {}) {
    return {
      type: 'text', x: r1(x), y: r1(y), px, wt: o.wt || 450, fill: T.ink, alpha: o.alpha === undefined ? 1 : o.alpha,
      align: o.align || 'left', ls: o.ls || 0, parts,
    };
  }

  function line(T, x1, y1, x2, y2, o = {}) {
    return { type: 'line', x1: r1(x1), y1: r1(y1), x2: r1(x2), y2: r1(y2), stroke: T.ink, alpha: o.alpha === undefined ? T.wire : o.alpha, width: o.width || 2 };
  }

  const unit = (n, one, many) => (n === 1 ? one : many);

  // rnd(a, b): a steady jitter in [−0.5, 0.5).
  function rnd(a, b) {
    const v = Math.sin(127.1 * a + 311.7 * b) * 43758.5453;
    return v - Math.floor(v) - 0.5;
  }

  function ballFill(ctx, b) {
    if (!b.mark) return ctx.T.stone;
    let fill = ctx.fills.get(b.mark);
    if (fill === undefined) ctx.fills.set(b.mark, fill = tintOf(b.mark.c, ctx.theme) || ctx.T.stone);
    return fill;
  }

  function pile(ctx, id, balls, nc, cx, y0, dd, s) {
    const n = balls.length;
    for (let i = 0; i < n; i++) {
      const row = Math.floor(i / nc);
      const inRow = Math.min(nc, n - row * nc);
      const col = i - row * nc;
      const sway = (row % 2 ? 1.1 : -1.1) + 1.5 * rnd(dd, i);
      const x = cx + (col - (inRow - 1) / 2) * 6.6 * s + sway * s * (inRow < nc ? 0.4 : 1);
      const y = y0 - 2.9 * s - 0.6 * s - row * 5.6 * s + 1.2 * rnd(i, dd) * s;
      ctx.list.push({ type: 'dot', x: r1(x), y: r1(y), r: Math.round(290 * s) / 100, fill: ballFill(ctx, balls[i]), pile: id });
    }
    ctx.drawn.push({ id, n });
  }

  function heapRows(n, nc) {
    const tops = [nc - 2, nc - 4, nc - 6].filter((w) => w >= 3);
    const topHold = tops.reduce((a, b) => a + b, 0);
    const rows = [];
    let left = Math.max(0, Math.floor(n));
    while (left > topHold) {
      const take = Math.min(nc, left);
      rows.push(take);
      left -= take;
    }
    for (let t = 0; left > 0; t++) {
      const take = Math.min(t < tops.length ? tops[t] : 3, left);
      rows.push(take);
      left -= take;
    }
    return rows;
  }

  function heap(ctx, id, balls, nc, cx, y0, dd, s) {
    let j = 0;
    heapRows(balls.length, nc).forEach((c, row) => {
      for (let col = 0; col < c; col++, j++) {
        const x = cx + (col - (c - 1) / 2) * 6.6 * s + ((row % 2 ? 1.1 : -1.1) + 1.5 * rnd(dd, j)) * s;
        const y = y0 - 2.9 * s - 0.6 * s - row * 5.6 * s + 1.2 * rnd(j, dd) * s;
        ctx.list.push({ type: 'dot', x: r1(x), y: r1(y), r: Math.round(290 * s) / 100, fill: ballFill(ctx, balls[j]), pile: id });
      }
    });
    ctx.drawn.push({ id, n: balls.length });
  }

  // One scale for every pile of a wide card: none wider than its slot less
  // its air, none taller than 380, none under the big number reaching it.
  function wideS(piles, nc, air, bigRight) {
    let s = Infinity;
    for (const p of piles) {
      const rows = Math.ceil(Math.max(1, p.n) / nc);
      s = Math.min(s, (p.w * (1 - air)) / (nc * 6.6), 380 / (rows * 5.6 + 1));
      if (p.x < bigRight) s = Math.min(s, 196 / (rows * 5.6 + 1));
    }
    return Number.isFinite(s) ? s : 1;
  }

  // The big number and its unit; answers its right edge.
  function big(ctx, n, P) {
    const { T, list } = ctx;
    const words = fmt(n);
    list.push(text(T, P - 6, 360, 176, [['number', words]], { wt: 640, ls: -6 }));
    const unitWords = unit(n, 'agent session', 'agent sessions');
    list.push(text(T, P, 418, 34, [['unit', unitWords]], { alpha: T.a2 }));
    return P + Math.max(widthOf(words, 176, 640) - 6 * words.length, widthOf(unitWords, 34)) + 20;
  }

  function brand(ctx, P, y) {
    const { T, list } = ctx;
    const k = 52 / 640;
    const top = y - 41;
    list.push({ type: 'arc', x: r1(P + 320 * k), y: r1(top + 320 * k), r: r1(225 * k), a0: 0, a1: 1.5 * Math.PI, stroke: T.ink, width: r1(100 * k), cap: 'round', alpha: 1 });
    list.push({ type: 'dot', x: r1(P + 320 * k), y: r1(top + 320 * k), r: r1(60 * k), fill: T.ink });
    list.push({ type: 'dot', x: r1(P + 479.1 * k), y: r1(top + 160.9 * k), r: r1(96 * k), fill: T.ink });
    list.push(text(T, P + 68, y, 32, [['brand', 'Dador Vorna']], { wt: 600 }));
  }

  // The period's title and its dates at the card's right.
  function heading(ctx, Rx, y1, title, y2, dates) {
    const { T, list } = ctx;
    list.push(text(T, Rx, y1, 32, [['period', title]], { wt: 600, align: 'right' }));
    list.push(text(T, Rx, y2, 27, [['period', dates]], { alpha: T.a3, align: 'right' }));
  }

  function foot(ctx, S, y, f, P, Rx) {
    const { T, list } = ctx;
    if (!ctx.names) {
      list.push(text(T, P, y, f, [['number', fmt(S.projects)], ['unit', unit(S.projects, ' project', ' projects')]], { alpha: T.a2 }));
      if (S.subagents > 0) {
        list.push(text(T, Rx, y, f, [['number', fmt(S.subagents)], ['unit', unit(S.subagents, ' sub-agent', ' sub-agents')]], { alpha: T.a2, align: 'right' }));
      }
      return;
    }
    const r = Math.round(0.37 * f);
    const covered = new Set();
    let x = P;
    const moreWidth = (n) => 2 * r + 10 + widthOf(fmt(n) + ' more', f - 1) + 34;
    const left = () => S.projects - covered.size;
    for (const row of S.rows) {
      const words = String(row.label);
      const w = 2 * r + 10 + widthOf(words, f - 1, 500);
      const after = new Set(covered);
      for (const p of row.ps) after.add(p);
      const remaining = S.projects - after.size;
      if (x + w + (remaining > 0 ? moreWidth(remaining) : 0) > Rx) break;
      list.push({ type: 'dot', x: r1(x + r), y: r1(y - r + 1), r, fill: tintOf(row.c, ctx.theme) || T.stone });
      list.push(text(T, x + 2 * r + 10, y, f - 1, [['name', words]], { wt: 500, alpha: 0.86 }));
      for (const p of row.ps) covered.add(p);
      x += w + 34;
    }
    if (left() > 0) {
      list.push({ type: 'arc', x: r1(x + r), y: r1(y - r + 1), r: r - 1.5, a0: 0, a1: 2 * Math.PI, stroke: T.ink, width: 3, cap: 'butt', alpha: T.a3 });
      list.push(text(T, x + 2 * r + 10, y, f - 1, [['number', fmt(left())], ['unit', ' more']], { alpha: T.a2 }));
    }
  }

  const dayOf = (data, k) => own(data.days, k) || null;
  const ballsOf = (data, k) => (dayOf(data, k) || { balls: [] }).balls || [];

  // --- the four cards ---

  function dayCard(ctx, data, at) {
    const { T, list } = ctx;
    const P = 88;
    const Rx = 992;
    brand(ctx, P, 125);
    const d = dateOf(at);
    heading(ctx, Rx, 125, at === data.today ? 'Today' : WEEKDAYS[weekday(at)], 168, md(at) + ', ' + d.getUTCFullYear());
    const balls = ballsOf(data, at);
    const n = balls.length;
    list.push(text(T, P - 12, 452, 290, [['number', fmt(n)]], { wt: 640, ls: -10 }));
    list.push(text(T, P, 512, 40, [['unit', unit(n, 'agent session', 'agent sessions')]], { alpha: T.a2 }));
    list.push(line(T, P, 950, Rx, 950));
    const width = Rx - P - 36;
    let s = width / 66;
    const want = Math.ceil(Math.sqrt(2.6 * n));
    let nc = Math.min(10, Math.max(3, want));
    for (let guard = 0; guard < 2000 && Math.ceil(n / nc) * 5.6 * s + s > 402; guard++) {
      s *= 0.97;
      nc = Math.max(nc, Math.min(Math.floor(width / (6.6 * s)), want));
    }
    pile(ctx, 'day', balls, nc, P + 18 + (nc * 6.6 * s) / 2, 950, 5, s);
    foot(ctx, stats([dayOf(data, at)]), 1018, 30, P, Rx);
    ctx.facts.push({ what: 'big', n, piles: ['day'] });
  }

  function fortnightCard(ctx, data, at) {
    const { T, list } = ctx;
    const P = 96;
    const Rx = 1504;
    const today = data.today;
    const endsToday = at === today;
    const first = at - weekday(at) - 7;
    brand(ctx, P, 125);
    heading(ctx, Rx, 132, endsToday ? 'This week and last' : 'Two weeks', 174, range(first, at));
    const happened = (i) => first + i <= at;
    let h = 0;
    for (let i = 0; i < 14; i++) if (happened(i)) h++;
    const pitch = (Rx - P - 64 - 44 * (14 - h)) / h;
    const slots = [];
    let x = P;
    for (let i = 0; i < 14; i++) {
      if (i === 7) x += 64;
      const w = happened(i) ? pitch : 44;
      slots.push({ x, w, k: first + i });
      x += w;
    }
    const shown = [];
    for (let i = 0; i < 14; i++) if (happened(i)) shown.push(dayOf(data, first + i));
    const n = shown.reduce((sum, d) => sum + (d ? d.balls.length : 0), 0);
    list.push(line(T, slots[0].x, 640, slots[6].x + slots[6].w, 640));
    list.push(line(T, slots[7].x, 640, Rx, 640));
    const bigRight = big(ctx, n, P);
    const piles = slots.filter((sl, i) => happened(i)).map((sl) => ({ n: ballsOf(data, sl.k).length, w: sl.w, x: sl.x }));
    const s = wideS(piles, 3, 0.2, bigRight);
    const weeks = [[], []];
    slots.forEach((sl, i) => {
      const cx = sl.x + sl.w / 2;
      const isToday = sl.k === today;
      if (!happened(i)) {
        list.push(text(T, cx, 684, 24, [['period', LETTERS[i % 7]]], { wt: 650, ls: 1, align: 'center', alpha: T.a3 * 0.55 }));
        return;
      }
      const balls = ballsOf(data, sl.k);
      pile(ctx, 'd' + i, balls, 3, cx, 640, i, s);
      list.push(text(T, cx, 684, 24, [['period', LETTERS[i % 7]]], { wt: 650, ls: 1, align: 'center', alpha: isToday ? 1 : T.a3 }));
      list.push(text(T, cx, 718, 22, [['number', fmt(balls.length)]], { wt: 500, align: 'center', alpha: isToday ? T.a2 : T.a3 }));
      ctx.facts.push({ what: 'day', n: balls.length, piles: ['d' + i] });
      weeks[i < 7 ? 0 : 1].push({ i, sl, n: balls.length });
    });
    weeks.forEach((week, w) => {
      if (!week.length) return;
      const a = week[0].sl;
      const b = week[week.length - 1].sl;
      list.push(line(T, a.x + 14, 744, b.x + pitch - 14, 744, { alpha: T.wire * 0.6 }));
      const total = week.reduce((sum, d) => sum + d.n, 0);
      const words = endsToday ? (w === 0 ? 'last week' : 'this week') : range(a.k, b.k, false);
      const nw = widthOf(fmt(total), 24, 600);
      const ww = widthOf(words, 24);
      const x0 = (a.x + 14 + b.x + pitch - 14) / 2 - (nw + 8 + ww) / 2;
      list.push(text(T, x0, 780, 24, [['number', fmt(total)]], { wt: 600, alpha: T.a2 }));
      list.push(text(T, x0 + nw + 8, 780, 24, [['period', words]], { alpha: T.a3 }));
      ctx.facts.push({ what: 'week', n: total, piles: week.map((d) => 'd' + d.i) });
    });
    ctx.facts.push({ what: 'big', n, piles: weeks[0].concat(weeks[1]).map((d) => 'd' + d.i) });
    foot(ctx, stats(shown), 846, 27, P, Rx);
  }

  function monthCard(ctx, data, at) {
    const { T, list } = ctx;
    const P = 96;
    const Rx = 1504;
    const today = data.today;
    const [first, last] = bounds('month', at);
    const d0 = dateOf(first);
    const weeks = [];
    for (let k = first; k <= last; k++) {
      if (k === first || weekday(k) === 0) weeks.push([]);
      weeks[weeks.length - 1].push(k);
    }
    const future = (k) => k > today;
    let h = 0;
    for (let k = first; k <= last; k++) if (!future(k)) h++;
    const lastHappened = Math.min(last, today);
    brand(ctx, P, 125);
    heading(ctx, Rx, 132, MONTHS_LONG[d0.getUTCMonth()], 174, range(first, Math.max(first, lastHappened)));
    const room = Rx - P - 24 * (weeks.length - 1) - 18 * (last - first + 1 - h);
    const pitch = h > 0 ? Math.min(117, room / h) : 117;
    const wide = pitch >= 80;
    const nc = wide ? 3 : 2;
    const air = wide ? 0.2 : 0.14;
    const lettersAt = wide ? [24, 684] : [19, 680];
    const countsAt = wide ? [22, 718] : [18, 710];
    const slots = [];
    let x = P;
    weeks.forEach((week, w) => {
      if (w > 0) x += 24;
      for (const k of week) {
        const sw = future(k) ? 18 : pitch;
        slots.push({ k, x, w: sw, week: w });
        x += sw;
      }
    });
    const shown = slots.filter((sl) => !future(sl.k)).map((sl) => dayOf(data, sl.k));
    const n = shown.reduce((sum, d) => sum + (d ? d.balls.length : 0), 0);
    weeks.forEach((week, w) => {
      const inWeek = slots.filter((sl) => sl.week === w);
      const done = inWeek.filter((sl) => !future(sl.k));
      const toCome = inWeek.filter((sl) => future(sl.k));
      if (done.length) list.push(line(T, done[0].x, 640, done[done.length - 1].x + done[done.length - 1].w, 640));
      if (toCome.length) list.push(line(T, toCome[0].x, 640, toCome[toCome.length - 1].x + toCome[toCome.length - 1].w, 640, { alpha: T.wire * 0.45 }));
    });
    const bigRight = big(ctx, n, P);
    const s = wideS(slots.filter((sl) => !future(sl.k)).map((sl) => ({ n: ballsOf(data, sl.k).length, w: sl.w, x: sl.x })), nc, air, bigRight);
    const perWeek = weeks.map(() => []);
    for (const sl of slots) {
      if (future(sl.k)) continue;
      const offset = sl.k - first;
      const cx = sl.x + sl.w / 2;
      const isToday = sl.k === today;
      const balls = ballsOf(data, sl.k);
      pile(ctx, 'k' + offset, balls, nc, cx, 640, offset, s);
      list.push(text(T, cx, lettersAt[1], lettersAt[0], [['period', LETTERS[weekday(sl.k)]]], { wt: 650, ls: 1, align: 'center', alpha: isToday ? 1 : T.a3 }));
      list.push(text(T, cx, countsAt[1], countsAt[0], [['number', fmt(balls.length)]], { wt: 500, align: 'center', alpha: isToday ? T.a2 : T.a3 }));
      ctx.facts.push({ what: 'day', n: balls.length, piles: ['k' + offset] });
      perWeek[sl.week].push({ sl, n: balls.length, id: 'k' + offset });
    }
    perWeek.forEach((week) => {
      if (!week.length) return;
      const inset = week.length === 1 ? 4 : 8;
      const a = week[0].sl;
      const b = week[week.length - 1].sl;
      list.push(line(T, a.x + inset, 740, b.x + b.w - inset, 740));
      const total = week.reduce((sum, e) => sum + e.n, 0);
      list.push(text(T, (a.x + b.x + b.w) / 2, 778, 24, [['number', fmt(total)]], { wt: 600, alpha: T.a2, align: 'center' }));
      ctx.facts.push({ what: 'week', n: total, piles: week.map((e) => e.id) });
    });
    ctx.facts.push({ what: 'big', n, piles: perWeek.flat().map((e) => e.id) });
    foot(ctx, stats(shown), 846, 27, P, Rx);
  }

  function yearCard(ctx, data, at) {
    const { T, list } = ctx;
    const P = 96;
    const Rx = 1504;
    const today = data.today;
    const y = dateOf(at).getUTCFullYear();
    const jan1 = kOf(y, 0, 1);
    const dec31 = kOf(y, 11, 31);
    const start = isDay(data.earliest) && data.earliest > jan1 ? data.earliest : jan1;
    const end = Math.min(today, dec31);
    ctx.since = start > jan1 ? start : null;
    brand(ctx, P, 125);
    heading(ctx, Rx, 132, String(y), 174, ctx.since !== null ? 'Since ' + md(start) : range(jan1, end));
    const slotW = (Rx - P - 11 * 30) / 12;
    const months = [];
    for (let m = 0; m < 12; m++) {
      const a = Math.max(kOf(y, m, 1), start);
      const b = Math.min(kOf(y, m + 1, 0), end);
      const balls = [];
      const days = [];
      for (let k = a; k <= b; k++) {
        const day = dayOf(data, k);
        days.push(day);
        if (day) for (const ball of day.balls) balls.push(ball);
      }
      months.push({ m, x: P + m * (slotW + 30), inHistory: a <= b, balls: orderBalls(balls), days });
    }
    const n = months.reduce((sum, mo) => sum + mo.balls.length, 0);
    const bigRight = big(ctx, n, P);
    let best = { s: -1, c: 6 };
    for (let c = 6; c <= 24; c++) {
      let s = Infinity;
      for (const mo of months) {
        const rows = heapRows(mo.balls.length, c).length;
        s = Math.min(s, (slotW * 0.97) / (c * 6.6), 380 / (rows * 5.6 + 1));
        if (mo.x < bigRight) s = Math.min(s, 196 / (rows * 5.6 + 1));
      }
      if (s > best.s) best = { s, c };
    }
    const thisMonth = dateOf(today).getUTCFullYear() === y ? dateOf(today).getUTCMonth() : -1;
    for (const mo of months) {
      const cx = mo.x + slotW / 2;
      const isNow = mo.m === thisMonth;
      list.push(line(T, mo.x, 672, mo.x + slotW, 672, { alpha: mo.inHistory ? T.wire : T.wire * 0.45 }));
      heap(ctx, 'm' + mo.m, mo.balls, best.c, cx, 672, mo.m, best.s);
      const nameAlpha = isNow ? 1 : mo.inHistory ? T.a3 : T.a3 * 0.55;
      list.push(text(T, cx, 716, 24, [['period', MONTHS[mo.m]]], { wt: 650, align: 'center', alpha: nameAlpha }));
      if (!mo.inHistory) continue;
      list.push(text(T, cx, 750, 22, [['number', fmt(mo.balls.length)]], { wt: 500, align: 'center', alpha: isNow ? T.a2 : T.a3 }));
      ctx.facts.push({ what: 'month', n: mo.balls.length, piles: ['m' + mo.m] });
    }
    ctx.facts.push({ what: 'big', n, piles: months.filter((mo) => mo.inHistory).map((mo) => 'm' + mo.m) });
    foot(ctx, stats(months.flatMap((mo) => mo.days)), 846, 27, P, Rx);
  }

  const LAYOUTS = { day: dayCard, fortnight: fortnightCard, month: monthCard, year: yearCard };

  function card(kind, data, options = {}) {
    const theme = themeOf(options.theme);
    const T = THEMES[theme];
    const today = isDay(data && data.today) ? data.today : isDay(options.today) ? options.today : 0;
    const shown = { today, earliest: data && isDay(data.earliest) ? data.earliest : null, days: (data && data.days) || {} };
    const at = isDay(options.at) ? options.at : current(kind, today);
    const [W, H, scale] = SIZES[kind];
    const ctx = { T, theme, names: !!options.names, list: [{ type: 'rect', x: 0, y: 0, w: W, h: H, fill: T.ground }], facts: [], drawn: [], since: null, fills: new Map() };
    LAYOUTS[kind](ctx, shown, at);
    const period = { kind, at };
    const periodFirst = bounds(kind, at)[0];
    const big = ctx.facts.find((f) => f.what === 'big');
    const S = statsOfCard(kind, shown, at);
    const sessions = big ? big.n : 0;
    const words = label(period, today);
    const say = words + ': ' + fmt(sessions) + unit(sessions, ' agent session', ' agent sessions') + ', ' + fmt(S.projects)
      + unit(S.projects, ' project', ' projects') + (S.subagents > 0 ? ', ' + fmt(S.subagents) + unit(S.subagents, ' sub-agent', ' sub-agents') : '') + '.';
    const result = {
      kind, W, H, scale, list: ctx.list, facts: ctx.facts, drawn: ctx.drawn, S, label: words, say,
      name: 'agent-vorna-' + kind + '-' + dayName(kind === 'month' || kind === 'year' ? periodFirst : at),
    };
    if (kind === 'year') result.since = ctx.since;
    return result;
  }

  // The stats of the days a card shows.
  function statsOfCard(kind, data, at) {
    const days = [];
    if (kind === 'day') days.push(dayOf(data, at));
    else if (kind === 'fortnight') for (let k = at - weekday(at) - 7; k <= at; k++) days.push(dayOf(data, k));
    else {
      const [a, b] = bounds(kind, at);
      const from = kind === 'year' && isDay(data.earliest) ? Math.max(a, data.earliest) : a;
      for (let k = from; k <= Math.min(b, data.today); k++) days.push(dayOf(data, k));
    }
    return stats(days);
  }

  // --- painting ---

  function paint(canvas, c) {
    const g = canvas.getContext('2d');
    if (!g) return;
    g.setTransform(canvas.width / c.W, 0, 0, canvas.height / c.H, 0, 0);
    g.clearRect(0, 0, c.W, c.H);
    const spacing = 'letterSpacing' in g;
    const tabular = 'fontVariantNumeric' in g;
    const list = c.list;
    for (let i = 0; i < list.length; i++) {
      const m = list[i];
      g.globalAlpha = m.alpha === undefined ? 1 : m.alpha;
      if (m.type === 'dot') {
        // A run of dots of one colour fills as one path: a Year card's
        // thousands of balls take a handful of fills.
        g.fillStyle = m.fill;
        g.beginPath();
        let j = i;
        for (; j < list.length; j++) {
          const d = list[j];
          if (d.type !== 'dot' || d.fill !== m.fill || d.alpha !== m.alpha) break;
          g.moveTo(d.x + d.r, d.y);
          g.arc(d.x, d.y, d.r, 0, 2 * Math.PI);
        }
        g.fill();
        i = j - 1;
      } else if (m.type === 'rect') {
        g.fillStyle = m.fill;
        g.fillRect(m.x, m.y, m.w, m.h);
      } else if (m.type === 'line') {
        g.strokeStyle = m.stroke;
        g.lineWidth = m.width;
        g.lineCap = 'butt';
        g.beginPath();
        g.moveTo(m.x1, m.y1);
        g.lineTo(m.x2, m.y2);
        g.stroke();
      } else if (m.type === 'arc') {
        g.strokeStyle = m.stroke;
        g.lineWidth = m.width;
        g.lineCap = m.cap || 'butt';
        g.beginPath();
        g.arc(m.x, m.y, m.r, m.a0, m.a1);
        g.stroke();
      } else if (m.type === 'text') {
        g.fillStyle = m.fill;
        g.font = m.wt + ' ' + m.px + 'px ' + FONT;
        g.textAlign = m.align;
        g.textBaseline = 'alphabetic';
        if (spacing) g.letterSpacing = (m.ls || 0) + 'px';
        if (tabular) g.fontVariantNumeric = 'tabular-nums';
        g.fillText(m.parts.map((p) => p[1]).join(''), m.x, m.y);
        if (spacing) g.letterSpacing = '0px';
      }
    }
    g.globalAlpha = 1;
    g.textAlign = 'left';
  }

  const api = Object.freeze({
    THEMES, KINDS, card, paint, hiddenNote, fromTally, fromSessions, stats, current, step, label, bounds, yearOK,
    query, parseDay, dayName, kOf, tintOf, heapRows,
  });
  if (typeof VornaHooks !== 'undefined' && VornaHooks) VornaHooks.register('VornaShare', api);
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})();
