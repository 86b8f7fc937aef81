// Lane time geometry and recorded activity: hours back from now to pixels,
// the sections rows fall in by the age of their newest work, the labelled
// ticks of the time axis, and each row's recorded activity gathered into
// at most MAX_BINS bins over the visible time, with its swell along the
// wire. Pure apart from its caches; it draws nothing.
//
// uses: VornaHooks

const VornaLanes = (function () {
  const MINUTE = 60000;
  const HOUR_MS = 3600000;
  const DAY_H = 24;
  const WEEK_H = 168;
  const MAX_BINS = 160;
  const MARGIN_BINS = 8;
  const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

  // --- the linear mapping ---

  function linear(P, S, O) {
    const X = (a) => (a * P) / S;
    const Xi = (u) => (u * S) / P;
    return { X, Xi, pan: X(O), a0: O, a1: O + S };
  }

  // --- exact times and calendar days (this machine's zone) ---

  const EXACT = new Intl.DateTimeFormat('en-US', {
    weekday: 'short', month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit', timeZoneName: 'short',
  });

  function exact(t) {
    if (typeof t !== 'number' || !Number.isFinite(t) || Math.abs(t) > 8.64e15) return '';
    return EXACT.format(t).replace(/\u202f/g, ' ');
  }

  function calendarDay(t) {
    const d = new Date(t);
    return Math.round(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86400000);
  }

  // --- sections ---

  const FIXED = {
    undated: 'No recorded time', today: 'Today', yesterday: 'Yesterday', week: 'Past week', 'week-1-2': '1–2 weeks',
    'week-2-4': '2–4 weeks', earlier: 'Earlier', 'elapsed-0': 'Past 3 hours', 'elapsed-3': '3–12 hours',
    'elapsed-12': '12–24 hours', 'elapsed-24': '1–2 days', 'elapsed-48': '2–3 days', 'elapsed-2d': '2–7 days',
    'elapsed-3d': '3–7 days', 'elapsed-week': '1–4 weeks',
  };
  const SECTIONS = {};
  for (const id of Object.keys(FIXED)) SECTIONS[id] = Object.freeze({ id, label: FIXED[id] });

  let todayFor = { now: NaN, day: 0 };
  function todayOf(now) {
    if (todayFor.now !== now) todayFor = { now, day: calendarDay(now) };
    return todayFor.day;
  }

  function num1(n) {
    return String(Math.round(n * 10) / 10);
  }

  // The elapsed sections of a span of a day or less: [upper bound, section].
  let spanSections = { span: NaN, list: [] };
  function sectionsFor(span) {
    if (spanSections.span === span) return spanSections.list;
    const bounds = span <= 3 ? [0.25, 1] : span <= 12 ? [1, 3] : [3, 6, 12];
    const all = bounds.filter((b) => b < span).concat([span]);
    const list = [];
    let lower = 0;
    for (const upper of all) {
      const minutes = upper <= 1;
      const unit = minutes ? 'minutes' : 'hours';
      const k = minutes ? 60 : 1;
      let label;
      if (!list.length) label = upper === 1 ? 'Past hour' : 'Past ' + num1(upper * k) + ' ' + unit;
      else label = num1(lower * k) + '–' + num1(upper * k) + ' ' + unit;
      list.push([upper, Object.freeze({ id: 'elapsed-' + lower, label })]);
      lower = upper;
    }
    spanSections = { span, list };
    return list;
  }

  function recency(age, now, span, fitted) {
    if (typeof age !== 'number' || !Number.isFinite(age)) return SECTIONS.undated;
    if (fitted || span > 72) {
      const days = todayOf(now) - calendarDay(now - age * HOUR_MS);
      if (days <= 0) return SECTIONS.today;
      if (days === 1) return SECTIONS.yesterday;
      if (days < 7) return SECTIONS.week;
      if (days < 14) return SECTIONS['week-1-2'];
      if (days < 28) return SECTIONS['week-2-4'];
      return SECTIONS.earlier;
    }
    if (span <= 24) {
      if (age > span) return SECTIONS.earlier;
      const list = sectionsFor(span);
      for (const [upper, section] of list) if (upper > age) return section;
      return list[list.length - 1][1];
    }
    if (age < 3) return SECTIONS['elapsed-0'];
    if (age < 12) return SECTIONS['elapsed-3'];
    if (age < 24) return SECTIONS['elapsed-12'];
    if (age < 48 || (age === 48 && span <= 48)) return SECTIONS['elapsed-24'];
    if (span > 48 && age <= 72) return SECTIONS['elapsed-48'];
    if (age < 168) return span > 48 ? SECTIONS['elapsed-3d'] : SECTIONS['elapsed-2d'];
    if (age < 672) return SECTIONS['elapsed-week'];
    return SECTIONS.earlier;
  }

  // --- ticks ---

  function agoLabel(age, t, now, span, used) {
    if (age < 1) return Math.round(age * 60) + 'm ago';
    if (span >= 24) {
      const days = calendarDay(now) - calendarDay(t);
      if (days === 1 && !used.has('Yesterday')) return 'Yesterday';
      if (days >= 2 && days <= 6) {
        const word = 'Last ' + WEEKDAYS[new Date(t).getDay()];
        if (!used.has(word)) return word;
      }
    }
    const weeks = age / WEEK_H;
    if (Math.abs(weeks - Math.round(weeks)) * WEEK_H < 0.00001 && Math.round(weeks) >= 1) {
      const n = Math.round(weeks);
      return n === 1 ? '1 week ago' : n + ' weeks ago';
    }
    if (age >= WEEK_H && span < WEEK_H) {
      const w = Math.floor(age / WEEK_H);
      return w + 'w ' + Math.round(age - w * WEEK_H) + 'h ago';
    }
    if (age >= 48 && Math.abs(age / DAY_H - Math.round(age / DAY_H)) < 1e-9) return Math.round(age / DAY_H) + ' days ago';
    return num1(age) + 'h ago';
  }

  const STEPS = [1 / 6, 0.25, 0.5, 1, 2, 3, 6, 12, 24, 48, 72, 168, 336, 672];

  function tickStep(span) {
    for (const step of STEPS) if (step >= span / 8) return step;
    return Math.ceil(span / (8 * WEEK_H)) * WEEK_H;
  }

  function ticks(G, now, options) {
    const o = options || {};
    const span = G.a1 - G.a0;
    if (!(span > 0) || !Number.isFinite(now)) return [];
    const FS = 10.5;
    const measure = typeof o.measure === 'function' ? o.measure : (text) => text.length * 5.4;
    const left = Math.max(G.x0, Number.isFinite(o.left) ? o.left : G.x0);
    const right = G.x1 - 4;
    const step = tickStep(span);
    const candidates = [];
    const seen = new Set();
    const add = (a, lab) => {
      const key = Math.round(a * 1e7);
      if (seen.has(key)) return;
      seen.add(key);
      candidates.push([a, lab]);
    };
    if (o.lag > 0) add(o.lag, 'Last read');
    if (span >= 24) for (const a of [24, 168, 336]) add(a, null);
    if (span >= 3) for (const a of [3, 1]) add(a, null);
    let k = Math.max(1, Math.ceil(G.a0 / step - 1e-9));
    for (let i = 0; i < 10; i++, k++) {
      const a = k * step;
      if (a > G.a1 + 1e-7) break;
      add(a, null);
    }
    const used = new Set();
    const placed = [];
    for (const [a, fixed] of candidates) {
      if (a < G.a0 - 1e-7 || a > G.a1 + 1e-7) continue;
      const t = Math.round(now - a * HOUR_MS);
      const x = G.x(a);
      if (x < left) continue;
      const lab = fixed || agoLabel(a, t, now, span, used);
      const width = measure(lab, FS);
      if (width > right - left) continue;
      const tx = Math.min(right - width / 2, Math.max(left + width / 2, x));
      const l = tx - width / 2;
      const r = tx + width / 2;
      if (placed.some((p) => l < p.r + 8 && r > p.l - 8)) continue;
      used.add(lab);
      placed.push({ t, a, x, lab, exact: exact(t), tx, fs: FS, l, r });
    }
    return placed.sort((p, q) => p.x - q.x);
  }

  // --- recorded activity in bins ---

  function bucketStep(spanMs, sourceStep, fitted) {
    const h = spanMs / HOUR_MS;
    const minutes = fitted ? 240 : h <= 6 ? 5 : h <= 12 ? 10 : h <= 24 ? 15 : h <= 48 ? 30 : h <= 72 ? 60 : h <= 168 ? 120 : 240;
    const raw = Math.max(minutes * MINUTE, spanMs / (MAX_BINS - 2));
    return Math.max(1, Math.ceil(raw / sourceStep - 1e-9)) * sourceStep;
  }

  // A row's activity as ascending instants and counts, once per list.
  const SOURCES = new WeakMap();
  function sourceOf(list, now) {
    let src = SOURCES.get(list);
    if (src && src.now === now) return src;
    const t = [];
    const c = [];
    for (let i = list.length - 1; i >= 0; i--) {
      const entry = list[i];
      if (!entry) continue;
      const count = entry[1];
      if (typeof count !== 'number' || !Number.isFinite(count) || !(count > 0)) continue;
      const at = Math.round(now - entry[0] * HOUR_MS);
      if (!Number.isFinite(at)) continue;
      t.push(at);
      c.push(count);
    }
    // entries come newest first, so this is ascending unless the list is not
    const order = t.map((_, i) => i).sort((i, j) => t[i] - t[j]);
    src = { now, t: order.map((i) => t[i]), c: order.map((i) => c[i]) };
    SOURCES.set(list, src);
    return src;
  }

  // The first index whose instant is at or after t.
  function lowerBound(arr, t) {
    let lo = 0;
    let hi = arr.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (arr[mid] < t) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // The sum of the entries in [from, to), within the coverage.
  function countRange(src, from, to, cov) {
    const lo = Math.max(from, cov.start);
    const hi = Math.min(to, cov.end + 1);
    let sum = 0;
    if (!(hi > lo)) return 0;
    for (let i = lowerBound(src.t, lo); i < src.t.length && src.t[i] < hi; i++) sum += src.c[i];
    return sum;
  }

  // Counts bins [i0, i1) of a window starting at wstart into counts.
  function countBins(src, counts, wstart, step, i0, i1, cov) {
    let bound = 0;
    const lo = Math.max(wstart + i0 * step, cov.start);
    const hi = Math.min(wstart + i1 * step, cov.end + 1);
    for (let i = i0; i < i1; i++) counts[i] = 0;
    if (hi > lo) {
      for (let k = lowerBound(src.t, lo); k < src.t.length && src.t[k] < hi; k++) {
        const bin = Math.floor((src.t[k] - wstart) / step);
        if (bin >= i0 && bin < i1) counts[bin] += src.c[k];
      }
    }
    for (let i = i0; i < i1; i++) if (counts[i] > bound) bound = counts[i];
    return bound;
  }

  // The window of bins around the view, reusing what the cached one holds.
  function neighborhood(cache, list, src, frame) {
    const { step, first, n, cov } = frame;
    const held = cache.get(list);
    if (held && held.src === src && held.start <= first && held.start + held.len * step >= first + n * step) return held;
    const start = first - MARGIN_BINS * step;
    const len = n + 2 * MARGIN_BINS;
    const counts = new Float64Array(len);
    let bound = 0;
    if (held && held.src === src) {
      const shift = Math.round((held.start - start) / step);
      const from = Math.max(0, shift);
      const to = Math.min(len, shift + held.len);
      if (to > from) {
        for (let i = from; i < to; i++) counts[i] = held.counts[i - shift];
        bound = held.bound;
        if (from > 0) bound = Math.max(bound, countBins(src, counts, start, step, 0, from, cov));
        if (to < len) bound = Math.max(bound, countBins(src, counts, start, step, to, len, cov));
        const win = { src, start, len, counts, bound };
        frame.stats.windows += 1;
        cache.set(list, win);
        return win;
      }
    }
    bound = countBins(src, counts, start, step, 0, len, cov);
    const win = { src, start, len, counts, bound };
    frame.stats.windows += 1;
    cache.set(list, win);
    return win;
  }

  const ZERO_ROWS = new Map();
  function zeros(n) {
    let row = ZERO_ROWS.get(n);
    if (!row) {
      const totals = new Float64Array(n);
      row = Object.freeze({ totals, left: 0, right: 0, peak: 0, partial: false, bound: 0 });
      ZERO_ROWS.set(n, row);
    }
    return row;
  }

  // One row's counts over the view, with exact edge bins.
  function rollup(frame, cache, list) {
    if (!Array.isArray(list)) return null;
    if (!list.length) return zeros(frame.n);
    const src = sourceOf(list, frame.now);
    const win = neighborhood(cache, list, src, frame);
    const { n, step, first, start, end, cov } = frame;
    const off = Math.round((first - win.start) / step);
    const totals = new Float64Array(n);
    for (let i = 0; i < n; i++) totals[i] = win.counts[off + i];
    const firstEnd = first + step;
    if (first < start || (n === 1 && firstEnd > end)) totals[0] = countRange(src, start, Math.min(end, firstEnd), cov);
    const lastStart = first + (n - 1) * step;
    if (n > 1 && lastStart + step > end) totals[n - 1] = countRange(src, lastStart, end, cov);
    let peak = 0;
    for (let i = 0; i < n; i++) if (totals[i] > peak) peak = totals[i];
    return { totals, left: totals[0], right: totals[n - 1], peak, partial: false, bound: win.bound };
  }

  function limitedOf(m) {
    const a = m && m.raw && m.raw.activity;
    if (!a || !Number.isFinite(a.start)) return true;
    if (a.failed || a.skipped_protected) return true;
    return !!(m.drop || m.unread);
  }

  // The frames of a model: one at a time, reused while the window holds.
  const FRAMES = new WeakMap();

  function frameFor(m, G, fitted) {
    const now = m.now;
    const start = Math.round(now - G.a1 * HOUR_MS);
    const end = Math.round(now - G.a0 * HOUR_MS);
    let state = FRAMES.get(m);
    if (state && state.frame.start === start && state.frame.end === end && state.frame.fitted === !!fitted) return state.frame;
    if (!state) {
      state = { frame: null, caches: new Map(), columns: new Map() };
      FRAMES.set(m, state);
    }
    const a = m.raw && m.raw.activity;
    const sourceStep = a && a.bucket_seconds > 0 ? a.bucket_seconds * 1000
      : m.act && m.act.BH > 0 ? m.act.BH * HOUR_MS : 5 * MINUTE;
    const step = bucketStep(end - start, sourceStep, fitted);
    const coverageStart = a && Number.isFinite(a.start) ? a.start * 1000 : -Infinity;
    const generated = m.raw && typeof m.raw.generated_at === 'string' ? Date.parse(m.raw.generated_at) : NaN;
    let coverageEnd = now - (m.lag || 0) * HOUR_MS;
    if (Number.isFinite(generated) && generated < coverageEnd) coverageEnd = generated;
    const origin = Number.isFinite(coverageStart) ? coverageStart : 0;
    const first = origin + Math.floor((start - origin) / step) * step;
    const n = Math.max(1, Math.min(MAX_BINS, Math.ceil((end - first) / step)));
    // bin caches by step: the two most recently used are kept
    let cache = state.caches.get(step);
    if (cache) state.caches.delete(step);
    else cache = new Map();
    state.caches.set(step, cache);
    while (state.caches.size > 2) state.caches.delete(state.caches.keys().next().value);
    let columns = state.columns.get(step);
    if (columns) state.columns.delete(step);
    else columns = { table: null };
    state.columns.set(step, columns);
    while (state.columns.size > 2) state.columns.delete(state.columns.keys().next().value);
    const frame = {
      now, start, end, fitted: !!fitted, sourceStep, step, first, n, coverageStart, coverageEnd, origin,
      cov: { start: coverageStart, end: coverageEnd }, limited: limitedOf(m), cache, columns, rows: new Map(), paths: new Map(),
      stats: { windows: 0, columns: 0 },
    };
    state.frame = frame;
    return frame;
  }

  // A row's result in a frame: its own list, or its members' added up.
  function rowResult(frame, p) {
    if (!p) return null;
    if (frame.rows.has(p)) return frame.rows.get(p);
    let out;
    if (Array.isArray(p.activityMembers)) {
      const totals = new Float64Array(frame.n);
      let partial = false;
      let any = false;
      let bound = 0;
      for (const member of p.activityMembers) {
        const r = rollup(frame, frame.cache, member && member.act);
        if (!r) {
          partial = true;
          continue;
        }
        any = true;
        bound += r.bound;
        for (let i = 0; i < frame.n; i++) totals[i] += r.totals[i];
      }
      let peak = 0;
      for (let i = 0; i < frame.n; i++) if (totals[i] > peak) peak = totals[i];
      out = any ? { totals, left: totals[0], right: totals[frame.n - 1], peak, partial, bound } : null;
    } else {
      out = rollup(frame, frame.cache, p.act);
    }
    frame.rows.set(p, out);
    return out;
  }

  // --- the shared peak by columns ---
  //
  // The largest count any of the given rows has in each bin of a step, over
  // a stretch of several views around the one asked: made once per step,
  // row list and stretch, it gives the shared peak of every view inside it
  // from the view's own bins, without rolling a row up. Only the clipped
  // bins at the view's ends are counted row by row, and only for the rows
  // whose whole bin there is above the peak.

  // The views' worth of bins the table holds on each side of the view.
  const COLUMN_VIEWS = 4;
  // The loudest rows kept per column, for the clipped end bins.
  const TOP = 8;

  // Keeps row (an index into the table's rows) among a column's loudest,
  // in descending order; what falls out raises the column's rest, the
  // largest count of the rows not kept.
  function keepTop(top, col, row, v) {
    const base = col * TOP;
    const { idx, cnt, rest } = top;
    let j = TOP - 1;
    if (idx[base + j] >= 0) {
      if (v <= cnt[base + j]) {
        if (v > rest[col]) rest[col] = v;
        return;
      }
      if (cnt[base + j] > rest[col]) rest[col] = cnt[base + j];
    }
    while (j > 0 && (idx[base + j - 1] < 0 || cnt[base + j - 1] < v)) {
      idx[base + j] = idx[base + j - 1];
      cnt[base + j] = cnt[base + j - 1];
      j--;
    }
    idx[base + j] = row;
    cnt[base + j] = v;
  }

  // The rows as the table was made for them: each project and its lists.
  function rowLists(rows) {
    const out = [];
    for (const p of rows) {
      if (!p) continue;
      if (Array.isArray(p.activityMembers)) out.push(p, p.activityMembers.map((member) => member && member.act));
      else if (Array.isArray(p.act) && p.act.length) out.push(p, p.act);
    }
    return out;
  }

  // Whether rows give the lists a table was made for.
  function sameLists(lists, rows) {
    let i = 0;
    for (const p of rows) {
      if (!p) continue;
      const members = p.activityMembers;
      if (!Array.isArray(members) && !(Array.isArray(p.act) && p.act.length)) continue;
      if (lists[i] !== p) return false;
      const held = lists[i + 1];
      if (Array.isArray(members)) {
        if (held.length !== members.length) return false;
        for (let k = 0; k < members.length; k++) if (held[k] !== (members[k] && members[k].act)) return false;
      } else if (held !== p.act) return false;
      i += 2;
    }
    return i === lists.length;
  }

  // The entries of a source inside the coverage and [lo, hi): [from, to).
  function coveredRange(src, cov, lo, hi) {
    return [lowerBound(src.t, Math.max(cov.start, lo)), lowerBound(src.t, Math.min(cov.end + 1, hi))];
  }

  // Adds one list's bin counts into acc (column 0 being bin k0 from the
  // origin), bin by bin in the order a window counts them, and widens
  // touched to the columns it reached.
  function addBins(src, range, origin, step, k0, acc, touched) {
    const [from, to] = range;
    let col = -1;
    let sum = 0;
    for (let k = from; k < to; k++) {
      const c = Math.floor((src.t[k] - origin) / step) - k0;
      if (c !== col) {
        if (col >= 0) acc[col] += sum;
        col = c;
        sum = 0;
      }
      sum += src.c[k];
    }
    acc[col] += sum;
    const first = Math.floor((src.t[from] - origin) / step) - k0;
    if (first < touched[0]) touched[0] = first;
    if (col > touched[1]) touched[1] = col;
  }

  function columnTable(frame, lists) {
    const { now, cov, origin, step, first, n } = frame;
    const k0 = Math.round((first - origin) / step) - COLUMN_VIEWS * n;
    const len = (2 * COLUMN_VIEWS + 1) * n;
    const lo = origin + k0 * step;
    const hi = lo + len * step;
    const max = new Float64Array(len);
    const acc = new Float64Array(len);
    const top = { idx: new Int32Array(len * TOP).fill(-1), cnt: new Float64Array(len * TOP), rest: new Float64Array(len) };
    for (let i = 0; i < lists.length; i += 2) {
      const group = Array.isArray(lists[i].activityMembers) ? lists[i + 1] : [lists[i + 1]];
      const touched = [Infinity, -Infinity];
      for (const list of group) {
        if (!Array.isArray(list) || !list.length) continue;
        const src = sourceOf(list, now);
        const range = coveredRange(src, cov, lo, hi);
        if (range[1] > range[0]) addBins(src, range, origin, step, k0, acc, touched);
      }
      for (let c = touched[0]; c <= touched[1]; c++) {
        const v = acc[c];
        if (!(v > 0)) continue;
        if (v > max[c]) max[c] = v;
        keepTop(top, c, i / 2, v);
        acc[c] = 0;
      }
    }
    frame.stats.columns += 1;
    return { lists, rows: null, k0, max, top };
  }

  // The exact count of a row over [from, to): its own list, or its
  // members' added up in their order.
  function rowRange(frame, p, from, to) {
    if (!Array.isArray(p.activityMembers)) return countRange(sourceOf(p.act, frame.now), from, to, frame.cov);
    let sum = 0;
    for (const member of p.activityMembers) {
      const list = member && member.act;
      if (Array.isArray(list) && list.length) sum += countRange(sourceOf(list, frame.now), from, to, frame.cov);
    }
    return sum;
  }

  function holdsView(table, frame) {
    const k = Math.round((frame.first - frame.origin) / frame.step) - table.k0;
    return k >= 0 && k + frame.n <= table.max.length;
  }

  function columnPeak(frame, rows) {
    const held = frame.columns.table;
    let table = held && holdsView(held, frame) && held.rows === rows ? held : null;
    if (!table) {
      table = held && holdsView(held, frame) && sameLists(held.lists, rows) ? held : columnTable(frame, rowLists(rows));
      table.rows = rows;
      frame.columns.table = table;
    }
    const lists = table.lists;
    const { n, step, first, start, end, origin } = frame;
    const k0 = Math.round((first - origin) / step) - table.k0;
    const leftCut = first < start || (n === 1 && first + step > end);
    const lastStart = first + (n - 1) * step;
    const rightCut = n > 1 && lastStart + step > end;
    let peak = 0;
    for (let i = leftCut ? 1 : 0; i < (rightCut ? n - 1 : n); i++) if (table.max[k0 + i] > peak) peak = table.max[k0 + i];
    // A clipped bin counts no more than the whole one: only rows whose
    // whole bin is above the peak are counted, the loudest first.
    const edge = (i, from, to) => {
      const c = k0 + i;
      if (!(table.max[c] > peak)) return;
      const { idx, cnt, rest } = table.top;
      for (let j = c * TOP; j < (c + 1) * TOP && idx[j] >= 0 && cnt[j] > peak; j++) {
        const v = rowRange(frame, lists[2 * idx[j]], from, to);
        if (v > peak) peak = v;
      }
      if (!(rest[c] > peak)) return;
      for (let k = 0; k < lists.length; k += 2) {
        const v = rowRange(frame, lists[k], from, to);
        if (v > peak) peak = v;
      }
    };
    if (leftCut) edge(0, start, Math.min(end, first + step));
    if (rightCut) edge(n - 1, lastStart, end);
    return peak;
  }

  function f2(n) {
    return String(Math.round(n * 100) / 100);
  }

  function model(m, G, projects, options) {
    const o = options || {};
    const frame = frameFor(m, G, o.fitted);
    const rows = projects || (m && m.PROJ) || [];
    const { now, first, step, n } = frame;
    const xOf = (t) => G.x((now - t) / HOUR_MS);

    if (frame.peak == null || frame.peakRows !== rows) {
      frame.peak = columnPeak(frame, rows);
      frame.peakRows = rows;
    }
    const peak = frame.peak;

    function bin(i) {
      const k = Math.max(0, Math.min(n - 1, Math.floor(i)));
      const start = Math.max(first + k * step, frame.start);
      const end = Math.min(first + (k + 1) * step, frame.end);
      return { i: k, start, end, x: xOf((start + end) / 2) };
    }

    function probe(px) {
      const t = Math.round(now - G.inv(px) * HOUR_MS);
      return bin(Math.floor((t - first) / step));
    }

    function sample(p, b) {
      const i = typeof b === 'number' ? b : b.i;
      const r = rowResult(frame, p);
      const bs = first + i * step;
      const be = bs + step;
      if (!r || be <= frame.coverageStart || bs > frame.coverageEnd) return { count: null, partial: true };
      const offGrid = Number.isFinite(frame.coverageStart) && (bs - frame.coverageStart) % frame.sourceStep !== 0;
      const partial = frame.limited || r.partial || bs < frame.coverageStart || be > frame.coverageEnd + 1 || offGrid;
      const count = r.totals[i];
      return { count: partial && count === 0 ? null : count, partial };
    }

    function path(p, yb, amp) {
      const h = amp == null ? 18 : amp;
      const r = rowResult(frame, p);
      if (!r || !r.peak || !peak) return '';
      const key = G.x0 + '|' + G.x1 + '|' + yb + '|' + h + '|' + peak;
      const held = frame.paths.get(p);
      if (held && held.key === key) return held.d;
      let d = '';
      let px = 0;
      let py = yb;
      let inRun = false;
      for (let i = 0; i < n; i++) {
        const count = r.totals[i];
        if (!(count > 0)) {
          inRun = false;
          continue;
        }
        const b = bin(i);
        if (!inRun) {
          px = xOf(b.start);
          py = yb;
          d += 'M' + f2(px) + ' ' + f2(yb);
          inRun = true;
        }
        const x = b.x;
        const y = yb - h * Math.sqrt(Math.min(peak, count) / peak);
        const mid = (px + x) / 2;
        d += 'C' + f2(mid) + ' ' + f2(py) + ' ' + f2(mid) + ' ' + f2(y) + ' ' + f2(x) + ' ' + f2(y);
        px = x;
        py = y;
        if (i === n - 1 || !(r.totals[i + 1] > 0)) {
          const ex = xOf(b.end);
          const m2 = (px + ex) / 2;
          d += 'C' + f2(m2) + ' ' + f2(py) + ' ' + f2(m2) + ' ' + f2(yb) + ' ' + f2(ex) + ' ' + f2(yb) + 'Z';
          inRun = false;
        }
      }
      frame.paths.set(p, { key, d });
      return d;
    }

    return {
      start: frame.start, end: frame.end, step, n, first, peak, frame,
      bin, probe, sample, count: (p, b) => sample(p, b).count, path, x: xOf,
    };
  }

  return { linear, recency, exact, ticks, model, bucketStep, agoLabel, tickStep, MAX_BINS };
})();

// The session lines, loaded before it, read the exact time words through the hook table.
VornaHooks.register('VornaLanes', VornaLanes);
