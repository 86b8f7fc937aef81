// The list view's host: the shadow root, the sessions' maps, the model and
// the draw, the endless list, the sticky day, the ruler and the names
// column's grip.
// Looked up in the table when called, since later parts give them: lensRoom,
// lensKeep, lensHeight, lensItems, Q (50-lens-host.js); onBandMove,
// onBandLeave, bandScrolled (60-band.js); onClick, onKey, bindPeek,
// peekScrolled, hidePeek (70-peek.js); bindFilters, filterNone, F
// (80-filters.js).
// uses: VornaHooks
(function (table) {
  'use strict';
  const {
    // 00-model.js
    finite, num, glyphs, model,
    // 10-drawing.js
    RX, RUL, NONE, clamp, namesLimits, dd, draw,
    // 20-lens.js
    stickAt, hourAtX, hoverLabel,
    // 30-patching.js
    patch, motionParts,
  } = table;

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
    '<div class="scroll"><div class="content"><i class="wide" part="wide" aria-hidden="true"></i></div></div>' +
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
    el: null, root: null, panel: null, menu: null, scroller: null, content: null, ghosts: null, stick: null, ruler: null,
    hvl: null, grip: null, seam: null, stage: null, win: null, watcher: null,
  };
  const S = {
    M: null, LM: null, D: null, byKey: new LaterMap(), rowOf: new LaterMap(), dayOf: new LaterMap(),
    scroll: 0, drawnAt: 0, ctxOff: 0, W: 0, Hh: 0, horizon: HORIZON, pool: {}, gen: 0,
    open: new Set(), held: null, motion: null, soakSent: false, namesUser: null, drag: null, tagX: null,
    torn: false, hover: null, filter: null, dense: null, madeFrom: null,
  };
  // What the page sets through the namespace: the view forced on or off,
  // and its handlers of an action, a names width and a session lost.
  const wired = { forced: null, onAction: null, onNames: null, onLost: null };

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

  // A step that runs after the delay only for the panel that queued it.
  function whileOpen(step, ms) {
    const gen = S.gen;
    return setTimeout(() => { if (gen === S.gen && S.M) step(); }, ms);
  }

  const page = (name) => (typeof window !== 'undefined' ? window[name] : undefined);
  // What a later module offers through the page's hook table.
  const hook = (name) => VornaHooks.get(name);
  const global = (test) => { try { return test(); } catch (_) { return undefined; } };

  function mainState() {
    return global(() => (typeof st !== 'undefined' ? st : null)) || null;
  }

  function bootOf() {
    return (typeof window !== 'undefined' && window.__boot) || null;
  }

  function on() {
    if (wired.forced === true || wired.forced === false) return wired.forced;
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
    return table.lensRoom();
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
    // The filter menu stands beside the panel, not in it: the panel is one
    // layer of the window, under the reader's drawer and sheet, and a menu
    // opens above every sheet and drawer of the page.
    const menu = document.createElement('div');
    menu.className = 'ffm';
    menu.setAttribute('role', 'menu');
    menu.setAttribute('aria-label', 'Filter the list');
    menu.hidden = true;
    root.appendChild(menu);
    const q = (sel) => panel.querySelector(sel);
    Object.assign(H, {
      el: hostEl, root, panel, menu, scroller: q('.scroll'), content: q('.content'), ghosts: q('.ghosts'), stick: q('.dstick'),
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
    panel.addEventListener('click', table.onClick);
    const band = q('.band');
    band.addEventListener('mousemove', table.onBandMove);
    band.addEventListener('mouseleave', table.onBandLeave);
    panel.addEventListener('keydown', table.onKey);
    table.bindPeek(panel);
    table.bindFilters(panel, menu);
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
    // With Make it mine off its pins and groups move nothing: the model
    // goes without them and keeps the plain order.
    const mine = hook('MINE');
    const rules = !(mine && mine.on === false);
    const pinAt = rules ? hook('minePinAt') : null;
    if (typeof pinAt === 'function') o.pinAt = rowPinAt(pinAt);
    const groupOf = rules ? hook('mineListGroup') : null;
    if (typeof groupOf === 'function') o.groupOf = groupOf;
    if (o.pinAt || o.groupOf) o.order = rulesVersion();
    const m = model(projects, o);
    m.bar = !!S.filter;
    if (S.filter) m.none = table.filterNone(table.F.needs, table.F.apps);
    const emptyWords = page('listEmptyWords');
    m.empty = !S.filter && !m.groups.length && typeof emptyWords === 'function' ? emptyWords() : null;
    // The same model handed back keeps its maps.
    if (m !== S.M) mapsLater(m);
    return m;
  }

  // One row's pin for the model, the same function while the hook is: the
  // model keeps itself only for the very same rules.
  const ROW_PIN = new WeakMap(); // minePinAt -> the row's pin
  function rowPinAt(pinAt) {
    let byRow = ROW_PIN.get(pinAt);
    if (!byRow) ROW_PIN.set(pinAt, (byRow = (row) => pinAt(row.name)));
    return byRow;
  }

  // What the pins and groups read, as one value: Make it mine's order key
  // (its document, pins and groups) and its revision (a fold, a change);
  // null when it cannot say, and the model is then made afresh.
  function rulesVersion() {
    const key = VornaHooks.has('mineOrderKey') ? global(() => VornaHooks.call('mineOrderKey')) : null;
    const mine = hook('MINE');
    if (key == null || !mine || !finite(mine.rev)) return null;
    return mine.rev + '\n' + key;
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
      pinAt: hook('minePinAt'), groupOf: hook('mineListGroup'), mineOn: (hook('MINE') || {}).on,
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
      pinAt: S.M && typeof hook('minePinAt') === 'function' ? (row) => hook('minePinAt')(row.name) : null,
      lookOf: S.M && typeof hook('mineListLook') === 'function' ? hook('mineListLook') : null,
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
    table.lensKeep(o, scroll);
    S.D = draw(S.LM || S.M, S.W, o);
    S.drawnAt = scroll;
    // With no rows, the names column has nothing to set apart.
    flag(H.panel, 'bare', !S.M.groups.length);
    put(H.content, 'height', num(table.lensHeight(S.D)) + 'px');
    patch(H.content, table.lensItems(S.D));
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

  // Draws again when the scroll nears the edge of what was drawn; the
  // pivot is drawn by the same window, but has no horizon to grow.
  function rewindow() {
    if (!S.D) return;
    const h = viewH();
    const top = S.scroll;
    if (table.Q.qm && !S.LM) {
      if (Math.abs(top - S.drawnAt) > h / 4) drawList(top);
      return;
    }
    if (!S.LM && S.D.more && S.D.total - (top + h) < 3 * h) {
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
    table.peekScrolled();
    rewindow();
    table.bandScrolled();
    paintStick();
  }

  // --- the sticky day, the ruler and the time under the pointer ---

  function paintStick() {
    const el = H.stick;
    if (!el) return;
    const D = S.D;
    const nmo = !!(D && D.nmo);
    const y = S.scroll + barH() + (nmo ? 0 : RUL);
    const found = D && !D.pivot && !table.Q.qm ? stickAt(D.groups, y) : null;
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
    table.hidePeek();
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
    if (typeof wired.onNames === 'function') wired.onNames(k, next);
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

  Object.assign(table, {
    H, S, wired, flag, put, whileOpen, page, hook, global, mainState, bootOf, on, bandShown, bandH,
    barH, kind, zoom, pointIn, makeHost, buildModel, modelFor, viewH, drawList, grow, reach,
    rewindow, paintStick, hideTag, placeGrip, namesLo, namesHi, savedNames, setNames, watchTorn,
  });
})(VornaStrata);
