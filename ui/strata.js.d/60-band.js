// The week band in the list view.
// Looked up in the table when called, since later parts give them: act
// (70-peek.js); F, appsInOrder, paintFMenu (80-filters.js).
// uses: VornaClear
(function (table) {
  'use strict';
  const {
    // 00-model.js
    DAY, HOUR, finite, num,
    // 10-drawing.js
    GAP, BARH, RUL, clamp, colourOf,
    // 20-lens.js
    lens, focusOf, namesOfRow,
    // 30-patching.js
    KEPT, patch, motionOff, reducedMotion,
    // 40-host.js
    H, S, flag, put, whileOpen, hook, global, mainState, bootOf, bandShown, barH, kind, pointIn,
    viewH, reach,
    // 50-lens-host.js
    Q, isClosed, dataModel, lensState, holdName, pivotTo, leavePivot,
  } = table;

  // --- the week band in the list ---
  //
  // The band (VornaTally's model and drawing) lives in its own box over the
  // scroller and points into the list: a hovered ball lights its project in
  // the band only, a clicked ball or project row holds its project, a
  // clicked day scrolls the list to that day's group, a now ring opens its
  // session in the reader. Without VornaTally there is no band.

  const BAND_LEAVE_MS = 160;
  const GEAR_LEFT = 121; // the gear in the band's header row
  const GEAR_W = 15;
  const UNITS = Object.freeze(['session', 'project']);
  const B = {
    model: null, D: null, hot: null, pick: null, press: false, older: false, timer: 0, view: '', unit: null, fbAt: '',
    made: keptBy(), drawn: keptBy(), legendFrom: null, legendIn: null,
    legend: { el: null, rows: null, at: '', top: 0, scale: 1 },
  };

  // --- the band's model and drawing, kept ---
  //
  // A render that changes nothing the band shows neither models nor draws
  // it again. What each is made from is read as a list of parts compared
  // one by one. The page keeps an unchanged project's record from one build
  // to the next; one it makes afresh (the scan's own projects every scan, a
  // project a history page adds old sessions to) is compared by what the
  // model reads of it (VornaTally.reads), read again from a record it
  // shares sessions with when the model was made, as the page may write
  // over a session in place.

  function sameValues(a, b) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  // The projects as a part: their list, and what was read of each when
  // the model was made (filled then).
  function recordsPart(list, T, from) {
    return { records: true, list, T, from, read: null };
  }

  // What was read of a sealed record (one the page hands out again only
  // while nothing it is made of changed, as the list's rows trust), for the
  // first midnight it was read from.
  const READ = new WeakMap();

  function readOf(part, p) {
    if (!p || typeof p !== 'object' || !p.sealed) return part.T.reads(p, part.from);
    const held = READ.get(p);
    if (held && held.from === part.from && held.T === part.T) return held.read;
    const read = part.T.reads(p, part.from);
    READ.set(p, { from: part.from, T: part.T, read });
    return read;
  }

  function readAll(part) {
    if (part.read) return;
    part.read = part.list.map((p) => readOf(part, p));
  }

  function sameRecords(a, b) {
    if (!a.read || a.T !== b.T || a.from !== b.from || a.list.length !== b.list.length) return false;
    const read = new Array(b.list.length);
    for (let i = 0; i < b.list.length; i++) {
      const q = b.list[i];
      read[i] = a.list[i] === q ? a.read[i] : readOf(b, q);
      if (read[i] !== a.read[i] && !sameValues(read[i], a.read[i])) return false;
    }
    b.read = read;
    return true;
  }

  const isRecords = (x) => !!x && typeof x === 'object' && x.records === true;

  // The plain parts first: a changed count or minute needs no look at the
  // records.
  function sameBandParts(a, b) {
    if (!a || !b || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i] && !(isRecords(a[i]) && isRecords(b[i]))) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i] && !sameRecords(a[i], b[i])) return false;
    return true;
  }

  // One kept value and the parts it was made from: fresh when made again.
  function keptBy() {
    let from = null;
    let value = null;
    return Object.freeze({
      get(parts, make) {
        if (from && sameBandParts(from, parts)) {
          from = parts; // the newer records, found the same at once next time
          return { value, fresh: false };
        }
        from = null;
        value = make();
        from = parts;
        return { value, fresh: true };
      },
      drop() {
        from = null;
        value = null;
      },
    });
  }

  // What the band's model is made from: the projects (record by record), the
  // hidden count, the scan's minute and zone, the unit, the filters, Make it
  // mine's marks and the colour scheme its tints follow. make: the model,
  // made when these differ from the kept one's.
  function bandModelParts(i, T) {
    const mine = i.mine || null;
    const hid = finite(i.hid) ? i.hid : Array.isArray(i.hid) ? i.hid.length : null;
    const projects = recordsPart(Array.isArray(i.projects) ? i.projects : [], T, T.firstShown(i.now, i.off));
    return [projects, hid, i.now, i.off, i.unit, i.filter || '',
      mine ? mine.on : null, mine ? mine.doc : null, mine ? mine.rev : null, !!i.dark];
  }

  // The model made from its parts: what is read of the projects is kept
  // beside it first.
  function bandMake(parts, make) {
    readAll(parts[0]);
    return make();
  }

  // What the band's drawing is made from: the model, the width, the names
  // column the user set, the box and window it goes in, and the view's
  // options (what the pointer, the held project and typed words light).
  function bandDrawParts(i) {
    const o = i.view || {};
    const lit = o.lit && o.lit.size ? JSON.stringify(Array.from(o.lit).sort()) : '';
    const view = Array.isArray(o.view) ? o.view.join(',') : '';
    return [i.model, i.width, i.names, i.box, i.win, o.hot, o.held, o.rd, lit, o.col, o.idx, o.pick, o.press, view,
      o.ro, o.viewS, o.inset, o.older, o.sel];
  }

  let darkQuery = null;

  function darkScheme() {
    if (darkQuery === null) {
      darkQuery = global(() => (typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null)) || false;
    }
    return !!(darkQuery && darkQuery.matches);
  }

  function tallyOf() {
    const T = hook('VornaTally');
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
  // Its colour is the one Make it mine gives the project's look (where its
  // name's ink comes from): a stored record holds only the colour's word or
  // hue, never the colour drawn.
  function bandMarkOf(p) {
    const mine = hook('MINE');
    if (!mine || !mine.on || !p) return null;
    const groupOf = hook('mineListGroup');
    const grp = typeof groupOf === 'function' ? groupOf(p.name) : null;
    const gTint = grp ? colourOf(grp.tint) : null;
    if (grp && grp.folded) return gTint ? { id: 'g:' + grp.id, label: grp.name, tint: gTint } : null;
    const key = p.root || (mine.root && mine.root[p.name]) || p.name;
    const lookOf = hook('mineKeyMark');
    const look = typeof lookOf === 'function' ? lookOf(key) : null;
    const tint = look ? colourOf(look.tint) : null;
    if (tint) return { id: grp ? 'g:' + grp.id + '/' + key : 'p:' + key, label: p.name, tint };
    return gTint ? { id: 'g:' + grp.id, label: grp.name, tint: gTint } : null;
  }

  // The band's model from the main page's projects, narrowed by the list's
  // filters; a hover whose project left the band goes. A render with the
  // same inputs keeps the model: only a new scan's changed projects, the
  // minute, the unit, a mark, a filter or the colour scheme makes another.
  function tallyModel() {
    const T = tallyOf();
    if (!T || !S.M) {
      B.model = null;
      B.made.drop();
      return null;
    }
    const ds = dataModel();
    const all = (ds && ds.PROJ) || [];
    const mine = hook('MINE');
    const from = bandModelParts({
      projects: all, hid: ds ? ds.hid : null, now: S.M.now, off: S.M.off, unit: bandUnit(),
      filter: S.filter ? JSON.stringify([table.F.needs, table.appsInOrder(table.F.apps)]) : '', mine, dark: darkScheme(),
    }, T);
    const made = B.made.get(from, () => bandMake(from, () => T.model(S.filter ? keptProjects(all, S.filter) : all, bandModelOptions(ds))));
    B.model = made.value;
    if (made.fresh && B.hot && !bandHas(B.model, B.hot.p)) B.hot = null;
    return B.model;
  }

  function keptProjects(all, keeps) {
    return all.map((p) => Object.assign({}, p, { ss: (Array.isArray(p.ss) ? p.ss : []).filter(keeps) }));
  }

  function bandModelOptions(ds) {
    const o = { now: S.M.now, off: S.M.off, unit: bandUnit(), markOf: bandMarkOf };
    const hid = ds ? ds.hid : null;
    if (finite(hid)) o.hid = hid;
    else if (Array.isArray(hid)) o.hid = hid.length;
    const ident = hook('mineKeyMark');
    if (typeof ident === 'function') {
      const mine = hook('MINE');
      o.identOf = (p) => ident(p.root || (mine && mine.root ? mine.root[p.name] : null) || p.name);
    }
    // The tally asks with the project; the user's groups are found by name.
    const groupOf = hook('mineListGroup');
    if (typeof groupOf === 'function') o.groupOf = (p) => groupOf(p && typeof p === 'object' ? p.name : p);
    return o;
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
    const width = S.Wwhole || S.W;
    const o = {
      hot: focus, held: S.held, rd: !!B.hot && !B.hot.fromList, lit, col: B.hot ? B.hot.col : null,
      idx: B.hot ? B.hot.i : null, pick: B.pick, press: B.press, view,
      ro: !B.hot && prev ? prev.ro : null, viewS: !B.hot && prev ? prev.viewS : null,
      inset: kind() === 'torn' ? 18 : 0, older: B.older, sel: st0 && st0.sfSel ? (st0.sfSel.key || st0.sfSel) : null,
    };
    const from = bandDrawParts({ model: B.model, width, names: S.namesUser, box, win: H.win, view: o });
    // The legend's rows follow only the model, the hovered and held project
    // and the band's size (compact, it has none): a scroll or a pick leaves
    // them as they are.
    const legendFrom = [B.model, focus, S.held, width, S.namesUser, o.inset];
    const sameLegend = !!(prev && Array.isArray(prev.list) && B.legendFrom && sameValues(B.legendFrom, legendFrom));
    const drawn = B.drawn.get(from, () => T.draw(B.model, width, Object.assign(o, { list: sameLegend ? prev.list : null })) || null);
    // The same drawing is already in the box, the filter button beside it.
    if (!drawn.fresh) return;
    B.D = drawn.value;
    if (!B.D) return;
    flag(box, 'sel', focus != null || !!(lit && lit.size));
    if (H.win) flag(H.win, 'sv-compact', !!(B.D.G && B.D.G.compact));
    patch(box, Array.isArray(B.D.items) ? B.D.items : []);
    const kept = KEPT.get(box);
    const list = kept ? kept.get('kl') : null;
    if (list && Array.isArray(B.D.list)) paintLegend(list, B.D.list, !(list === B.legendIn && prev && B.D.list === prev.list));
    B.legendFrom = legendFrom;
    B.legendIn = list;
    placeFb();
  }

  // --- the legend's rows in view ---
  //
  // The legend's box shows about five rows; two weeks of a big catalog
  // list a thousand projects. Only the rows in and around the box's view
  // are in the page; two spacers stand for the others above and below, so
  // its scroll, its bar and what it shows are as with every row in it.

  const LEGEND_ROW = 16; // a legend row's height (.band .kr)
  const LEGEND_MORE = 8; // rows kept past each edge of the view

  // The rows to put in the page, [first, end), for count rows in a box of
  // height scrolled to top, and the room of those left out above and below.
  function legendSpan(count, top, height) {
    const most = Math.max(0, count * LEGEND_ROW - height);
    const y = Math.min(Math.max(0, top), most);
    const first = Math.min(count, Math.max(0, Math.floor(y / LEGEND_ROW) - LEGEND_MORE));
    const end = Math.min(count, Math.max(first, Math.ceil((y + height) / LEGEND_ROW) + LEGEND_MORE));
    return { first, end, above: first * LEGEND_ROW, below: (count - end) * LEGEND_ROW };
  }

  function legendHeight() {
    const T = tallyOf();
    return T && T.LEGEND && finite(T.LEGEND.h) ? T.LEGEND.h : 76;
  }

  // The items of the span: its rows between their spacers.
  function legendItems(rows, span) {
    if (span.first === 0 && span.end === rows.length) return rows;
    const items = rows.slice(span.first, span.end);
    if (span.above) items.unshift({ k: 'ksp0', c: 'ksp', s: 'height:' + num(span.above) + 'px' });
    if (span.below) items.push({ k: 'ksp1', c: 'ksp', s: 'height:' + num(span.below) + 'px' });
    return items;
  }

  // Puts the rows' span in view into the box when the span or the rows
  // (changed: other than the box was last given) differ. The scroll is
  // read only once the box has been scrolled (the last scroll says so), so
  // a draw of an unscrolled legend asks for no layout.
  function paintLegend(list, rows, changed) {
    const L = B.legend;
    if (L.el !== list) {
      Object.assign(L, { el: list, rows: null, at: '', top: 0, scale: 1 });
      list.addEventListener('scroll', onLegendScroll, { passive: true });
    }
    const top = L.top > 0 ? list.scrollTop / L.scale : 0;
    const span = legendSpan(rows.length, top, legendHeight());
    const at = span.first + ' ' + span.end;
    if (!changed && rows === L.rows && at === L.at) return;
    L.rows = rows;
    L.at = at;
    patch(list, legendItems(rows, span));
  }

  // The box's px per design px (the interface's size) comes from its full
  // height.
  function onLegendScroll() {
    const L = B.legend;
    const list = L.el;
    if (!list || !L.rows) return;
    const full = L.rows.length * LEGEND_ROW;
    L.scale = full > 0 && list.scrollHeight > 0 ? list.scrollHeight / full : 1;
    L.top = list.scrollTop / L.scale;
    paintLegend(list, L.rows, false);
  }

  // The filter button rides in the band's header row: right of the gear,
  // or beside the unit switch under the axis while the band is compact.
  // Both are placed from the switch as the band's own box lays it out, and
  // again whenever the band lays it out afresh (its style sheet arriving, a
  // font, its words): a switch measured before the list's styles apply
  // spans the whole band and would put both past the window's edge.
  function placeFb() {
    const button = H.panel ? H.panel.querySelector('.ffb') : null;
    if (!button) return;
    const box = bandBox();
    const kept = box ? KEPT.get(box) : null;
    const seg = kept ? kept.get('seg') : null;
    const G = B.D && B.D.G;
    if (!G || !seg || !bandShown()) {
      put(button, 'hidden', true);
      B.fbAt = '';
      return;
    }
    watchSeg(seg);
    const inset = finite(G.L) ? G.L : 0;
    // The switch's size follows its words and the font: it is measured
    // again (a layout) only when its place, its class or its words change,
    // or the band lays it out again.
    const size = global(() => (typeof ZOOM !== 'undefined' ? ZOOM : null));
    const at = [S.Wwhole, G.compact, inset, G.left, seg.getAttribute('style'), seg.className, seg.textContent, size].join('|');
    if (at === B.fbAt) return;
    // Until the band's box holds the switch (laid out, its styles applied)
    // the gear keeps its usual place and the button waits.
    if (!seg.offsetWidth || seg.offsetParent !== box) {
      B.fbAt = '';
      if (H.win) put(H.win, '--band-gear', null);
      put(button, 'hidden', true);
      return;
    }
    B.fbAt = at;
    // The gear stands right of the switch, which the system's font may make
    // wider than its usual 113 px; the page places it from --band-gear.
    const segRight = seg.offsetLeft + seg.offsetWidth;
    const gear = Math.max(GEAR_LEFT + inset, segRight + 3);
    if (H.win) put(H.win, '--band-gear', G.compact ? null : num(gear) + 'px');
    const left = G.compact ? segRight + 6
      : Math.max(gear + GEAR_W + 1, Math.min(GEAR_LEFT + GEAR_W + 4 + inset, G.left - 24));
    put(button, 'left', num(left) + 'px');
    put(button, 'top', num(seg.offsetTop + (seg.offsetHeight - 20) / 2) + 'px');
    put(button, 'hidden', false);
    if (table.F.menu) table.paintFMenu();
  }

  // The switch as the band lays it out: a change of its size places the
  // gear and the button again.
  let segWatch = null;
  let segWatched = null;

  function watchSeg(seg) {
    if (segWatched === seg) return;
    if (!segWatch) {
      const Observer = global(() => (typeof ResizeObserver === 'function' ? ResizeObserver : null));
      if (!Observer) return;
      segWatch = new Observer(() => {
        B.fbAt = '';
        if (S.M && !isClosed()) placeFb();
      });
    }
    if (segWatched) segWatch.unobserve(segWatched);
    segWatched = seg;
    segWatch.observe(seg);
  }

  // A render: the band comes with VornaTally, as wide as the window.
  function bandRender(width) {
    S.Wwhole = Math.max(0, width);
    const on = !!tallyOf();
    flag(H.panel, 'tally', on);
    if (H.win) flag(H.win, 'sv-band', on);
    if (!on) {
      B.model = null;
      B.made.drop();
      B.drawn.drop();
      B.D = null;
      placeFb();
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
    B.made.drop();
    B.drawn.drop();
    B.D = null;
    B.hot = null;
  }

  function bandReset() {
    bandStop();
    B.hot = null;
    B.pick = null;
    B.press = false;
    B.older = false;
    B.drawn.drop();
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
      const fold = hook('mineFoldGroup');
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
    if (meaning.type === 'open') table.act('pill', meaning.key, null, target);
    else if (meaning.type === 'hold') {
      if (pivotTo(meaning.p) && meaning.key) table.act('pill', meaning.key, null, target);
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

  Object.assign(table, {
    B, keptBy, bandModelParts, bandMake, bandDrawParts, tallyModel, paintBand, legendSpan,
    bandRender, bandScrolled, bandStop, bandRelease, bandReset, bandAt, onBandMove, onBandLeave,
    bandClick, bandClickRoute, tally,
  });
})(VornaStrata);
