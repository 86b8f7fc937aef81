// Lane marks and beads: one round mark per family on a row's wire at the
// age of its newest work, families within 16 px of one another stacked in
// one mark, and edge marks at the wire's ends for what lies outside the
// view. The bead is the small state dot that starts a session line; the
// hatch covers the time the page cannot vouch for.
//
// uses: VornaHooks, VornaBase, VornaModel, VornaLines, VornaLanes

const VornaMarks = (function () {
  const MARK_JOIN_PX = 16;

  function familyKeys(s) {
    const keys = [s.key];
    for (const kid of s.kids || []) keys.push(kid.key);
    return keys;
  }

  function familyAge(s) {
    let age = Number.isFinite(s.a) ? s.a : Infinity;
    for (const kid of s.kids || []) if (Number.isFinite(kid.a) && kid.a < age) age = kid.a;
    return age;
  }

  function familyStarted(s) {
    if (s.started != null) return true;
    return (s.kids || []).some((kid) => kid.started != null);
  }

  function markCluster(items, x, edge) {
    const keys = [];
    for (const item of items) for (const key of familyKeys(item.s)) keys.push(key);
    return { items, keys, members: new Set(keys), x, edge };
  }

  // The row's clusters, in drawing order: the edge marks, the visible marks
  // left to right, then "newer".
  function laneMarks(G, families) {
    const started = [];
    const undated = [];
    const older = [];
    const newer = [];
    const visible = [];
    for (const s of families || []) {
      const age = familyAge(s);
      const item = { s, age };
      if (!Number.isFinite(age)) (familyStarted(s) ? started : undated).push(item);
      else if (age > G.a1) older.push(item);
      else if (age < G.a0) newer.push(item);
      else visible.push(item);
    }
    const out = [];
    if (started.length) out.push(markCluster(started, G.x0 - 39, 'started'));
    if (undated.length) out.push(markCluster(undated, G.x0 - 25, 'undated'));
    if (older.length) out.push(markCluster(older, G.x0 - 11, 'older'));
    visible.sort((p, q) => q.age - p.age);
    const right = newer.length ? G.x1 - 20 : G.x1 - 5;
    let run = null;
    const close = () => {
      if (!run) return;
      const x = run.xs.reduce((sum, v) => sum + v, 0) / run.xs.length;
      out.push(markCluster(run.items, x, ''));
    };
    for (const item of visible) {
      const x = Math.max(G.x0 + 5, Math.min(right, G.x(item.age)));
      if (run && x - run.xs[0] < MARK_JOIN_PX) {
        run.items.push(item);
        run.xs.push(x);
      } else {
        close();
        run = { items: [item], xs: [x] };
      }
    }
    close();
    if (newer.length) out.push(markCluster(newer, G.x1 - 4, 'newer'));
    return out;
  }

  const MARK_URGENCY = { ask: 0, run: 1, left: 2 };

  // The family that speaks for a mark: the most urgent, then the newest.
  function markSpeaker(c) {
    let best = null;
    for (const item of c.items) {
      if (!best) {
        best = item;
        continue;
      }
      const u = MARK_URGENCY[item.s.fam] ?? 2;
      const v = MARK_URGENCY[best.s.fam] ?? 2;
      if (u < v || (u === v && item.age < best.age)) best = item;
    }
    return best;
  }

  const EDGE_WORDS = {
    older: 'older, off to the left', newer: 'newer, off to the right', started: 'start date only', undated: 'no recorded time',
  };
  const EDGE_SIGNS = { older: '‹', newer: '›', started: '◷', undated: '?' };

  function markExact(t) {
    if (typeof VornaLanes !== 'undefined' && VornaLanes) return VornaLanes.exact(t);
    return '';
  }

  function laneMarkTip(c) {
    let words;
    if (c.keys.length === 1) {
      const s = c.items[0].s;
      const state = typeof VornaLines === 'object' ? VornaLines.stWord(s) : '';
      const product = typeof VornaLines === 'object' ? VornaLines.lineProduct(s) : '';
      const parts = [s.title || '', state, product];
      const when = markExact(s.t);
      if (when) parts.push(when);
      words = parts.filter((part) => part !== '').join(' · ');
    } else {
      words = c.keys.length + ' sessions';
    }
    if (c.edge && (c.edge !== 'undated' || c.keys.length > 1)) words += ' · ' + EDGE_WORDS[c.edge];
    return words;
  }

  function markNum(n) {
    return String(Math.round(n * 10) / 10);
  }

  // One SVG circle; every product draws the same shape.
  function shape(x, y, r, tool, attrs) {
    return '<circle cx="' + markNum(x) + '" cy="' + markNum(y) + '" r="' + markNum(r) + '"' + (attrs ? ' ' + attrs : '') + '></circle>';
  }

  function laneDot(state, x, y, r, stacked) {
    const kind = state === 'ask' ? 'asking' : state === 'run' ? 'moving' : 'neutral';
    let out = '<g class="lane-dot is-' + kind + '">';
    if (stacked) {
      out += shape(x - 2.7, y + 0.5, r - 0.15, null,
        'class="dot-back" style="fill:var(--lane-surface,var(--panel));stroke:var(--lane-dot-neutral,var(--leftc));stroke-width:.85"');
    }
    out += shape(x, y, r, null, 'class="dot-rim" style="fill:var(--lane-surface,var(--panel))"');
    out += shape(x, y, r - 0.85, null, 'class="dot-core"');
    return out + '</g>';
  }

  function laneMarkHTML(row, c, options) {
    const o = options || {};
    const edge = !!c.edge;
    const hit = edge ? 14 : 16;
    const top = row.yb - row.y - 7;
    const speaker = markSpeaker(c);
    const stacked = !edge && c.items.length > 1;
    const sel = o.sel && c.members.has(o.sel);
    const cls = 'bh lane-mark' + (edge ? ' mark-edge' : stacked ? ' mark-stack' : '') + (sel ? ' sel' : '');
    const symbol = edge
      ? '<span aria-hidden="true">' + EDGE_SIGNS[c.edge] + '</span>'
      : '<svg width="' + hit + '" height="14" viewBox="0 0 ' + hit + ' 14" aria-hidden="true">'
        + laneDot(speaker ? speaker.s.fam : null, hit / 2, 7, 3.8, stacked) + '</svg>';
    const rowName = row.folded ? row.folded.name : row.p.name;
    const tip = laneMarkTip(c);
    const picked = !!(row.picked && row.picked.keys[0] === c.keys[0]);
    return '<button type="button" class="' + cls + '" style="left:' + markNum(c.x - hit / 2) + 'px;top:' + markNum(top)
      + 'px;width:' + hit + 'px;height:14px" aria-label="' + esc(rowName + ', ' + tip) + '" aria-expanded="' + picked
      + '" data-ks="' + esc(c.keys.join(',')) + '" data-anchor="' + esc(c.keys[0]) + '" data-p="' + esc(row.p.name)
      + '" data-g="' + esc(row.folded ? row.folded.id : '') + '" data-tip="' + esc(tip) + '">' + symbol + '</button>';
  }

  // A session's state dot: asking and moving discs, a small grey disc when
  // done, a hollow ring when left.
  function bead(s, x, y, r) {
    const R = r == null ? VornaBase.BR : r;
    const state = typeof VornaModel === 'object' ? VornaModel.shownSt(s) : 'done';
    let out = shape(x, y, R + 0.9, s && s.tool, 'style="fill:var(--panel)"');
    if (state === 'ask') out += shape(x, y, R, s && s.tool, 'style="fill:var(--ask)"');
    else if (state === 'run') out += shape(x, y, R, s && s.tool, 'style="fill:var(--run)"');
    else if (state === 'left') {
      out += shape(x, y, R - 0.45, s && s.tool, 'style="fill:var(--panel);stroke:var(--leftc);stroke-width:1.2"');
    } else out += shape(x, y, R * 0.62, s && s.tool, 'class="mk-done"');
    return out;
  }

  // The bead as this part made it, kept for `mark` should a later script
  // declare another global of the same name.
  const laneBead = bead;

  function mark(s, size) {
    const n = size == null ? 10 : size;
    const state = typeof VornaModel === 'object' ? VornaModel.shownSt(s) : 'done';
    return '<svg class="mk mk-' + state + '" aria-hidden="true" width="' + n + '" height="' + n + '" viewBox="0 0 10 10">'
      + laneBead(s, 5, 5, 3) + '</svg>';
  }

  const HATCH = '<defs><pattern id="lanehatch" width="6" height="6" patternUnits="userSpaceOnUse" patternTransform="rotate(45)">'
    + '<rect width="6" height="6" style="fill:rgba(var(--tint),.02)"></rect>'
    + '<line x1="0" y1="0" x2="0" y2="6" style="stroke:rgba(var(--tint),.085);stroke-width:1.4"></line></pattern></defs>';

  // The hatch over the time since the last good read, while the scan is late.
  function blind(G, y0, y1, lag) {
    const late = lag == null ? (typeof DS !== 'undefined' && DS ? DS.lag : 0) : lag;
    if (!(late > 0)) return '';
    const x = Math.max(G.x0, Math.min(G.x1, G.x(late)));
    if (!(G.x1 > x)) return '';
    return '<rect class="lane-hatch" x="' + markNum(x) + '" y="' + markNum(y0) + '" width="' + markNum(G.x1 - x) + '" height="'
      + markNum(y1 - y0) + '" fill="url(#lanehatch)"></rect>'
      + '<line class="lane-hatch-edge" x1="' + markNum(x) + '" x2="' + markNum(x) + '" y1="' + markNum(y0) + '" y2="' + markNum(y1)
      + '" style="stroke:var(--ink3);stroke-opacity:.8;stroke-dasharray:2 2"></line>';
  }

  return Object.freeze({
    familyKeys, laneMarks, laneMarkTip, laneMarkHTML, markNum, laneDot, shape, bead, mark, HATCH, blind,
  });
})();

// The session lines, loaded before it, draw their state dots through the hook table.
VornaHooks.register('VornaMarks', VornaMarks);

// A page global other modules call by name (a window function, there from the
// script's start).
function laneDot(state, x, y, r, stacked) {
  return VornaMarks.laneDot(state, x, y, r, stacked);
}
