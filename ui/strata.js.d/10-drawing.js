// The list view's keyed items, its layout on a width and its drawing.
// uses: nothing
(function (table) {
  'use strict';
  const {
    // 00-model.js
    finite, escape, num, plural, nowLabel, hm, glyphs, byStart, ledgerLines, endWords, folderOf,
  } = table;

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
    // The user's own name, ink and icon for the project, when any.
    const look = c.lookOf && !row.grp ? c.lookOf(row) : null;
    const parts = [['span', 'mk ' + row.state, '']];
    if (look && look.mark) parts.push(['i', 'pid ' + look.mark.c, '', look.mark.s]);
    parts.push(['span', 'nt', look && look.name ? look.name : row.name, look && look.ink ? 'color:' + look.ink : '']);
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
    // An opened row keeps its lines when the list shows names only (beside
    // the reader): the reader's session is one of them, and the names-only
    // style hides their pills, times and folders.
    if (opened) {
      c.b.add('trunk', { c: 'trunk dim', s: box(RX + 9.5, y + 26, 1, Math.max(0, h - 26 - 11 - OPAD - 3)), p: row.key });
      const lines = ledgerLines(row.sessions, row.kids);
      lines.forEach((entry, j) => ledgerLine(c, entry.s, entry.depth, y + HDR + j * LINE, RX + 6 + NMK, day, true, row.root, row.name, RX + 20, row.key));
      return;
    }
    if (c.nmo) return;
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
  // none, sel, user, badge, band, torn, pinAt, multi, lookOf }.
  function draw(m, W, o) {
    const opts = o || {};
    const ax = axes(W, opts);
    const nowH = m.nowH || 0;
    const c = {
      b: keyed(), W, XL: ax.XL, X1: ax.X1, hx: ax.hx, xn: ax.hx(nowH), nowH, nmo: ax.nmo, nowLab: nowLabel(nowH),
      r0: finite(opts.r0) ? opts.r0 : -Infinity, r1: finite(opts.r1) ? opts.r1 : Infinity, sel: opts.sel || null,
      want: new Set(), live: [], nowTag: false, pinAt: opts.pinAt || null, multi: opts.multi || null, lookOf: opts.lookOf || null,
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

  Object.assign(table, {
    KINDS, seat, keyed, TAG, toHTML, H0, RH, GAP, TOP, X0, RX, TAIL, NMK, PIDW, LINE, HDR, OPAD,
    LPAD, BARH, CHIPW, NAMES_ONLY, RUL, NONE, clamp, box, namesLimits, namesX0, layout,
    layoutLedger, forgetLayout, dayClash, dd, markClass, appName, colourOf, draw,
  });
})(VornaStrata);
