// The list view's lens (held projects and typed words) and the chrome's pure
// rules.
// uses: nothing
(function (table) {
  'use strict';
  const {
    // 00-model.js
    finite, hasOwn, num, plural,
    // 10-drawing.js
    H0, GAP, TOP, clamp, box,
  } = table;

  // --- the lens: held projects and typed words ---
  //
  // Two ways narrow the list. Holding a project (the pivot) draws that
  // project's every session by day as its own list. Typed words keep the
  // list's elements and move the rows that hold them to the top, each under
  // its day's label, hiding the rest in place. The rules here are pure:
  // they read a model or a draw and give keys, shifts and items.

  const QTOP = 26; // room above the matches for the filter field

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

  Object.assign(table, {
    QTOP, lens, focusOf, namesOfRow, queryMatches, nameFirst, filterPlan, focusItems, pivotTotal,
    countOf, stickAt, hourAtX, hoverLabel,
  });
})(VornaStrata);
