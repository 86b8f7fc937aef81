// The list view's right-clicks, Esc and project picks, and its open row.
// uses: VornaStart
(function (table) {
  'use strict';
  const {
    // 00-model.js
    finite, ledgerLines,
    // 10-drawing.js
    TOP, LINE, HDR, BARH, RUL, clamp,
    // 30-patching.js
    motionOff, reducedMotion, still,
    // 40-host.js
    H, S, wired, page, hook, global, mainState, viewH, drawList, reach, rewindow, paintStick,
    placeGrip,
    // 50-lens-host.js
    Q, leavePivot,
    // 70-peek.js
    P, hidePeek,
    // 80-filters.js
    F, filterOn, setFilter, setMenu, paintFilters,
  } = table;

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
      // With Make it mine on, a project's or a group's own menu.
      const mineMenu = hook('mineOpenMenu');
      const mine = hook('MINE');
      if (row && typeof mineMenu === 'function' && mine && mine.on) {
        const key = row.grp ? 'g:' + row.grp.id : row.root || row.name;
        // Make it mine places its menu in the window's own coordinates.
        const box = H.el && H.el.ownerDocument ? H.el.ownerDocument.querySelector('.win') : null;
        const r = box ? box.getBoundingClientRect() : { left: 0, top: 0 };
        stop();
        mineMenu(key, e.clientX - r.left + 2, e.clientY - r.top + 2, false);
        return;
      }
      const openIn = hook('openInOpen');
      if (!row || row.grp || typeof openIn !== 'function') return;
      const rootOf = hook('openInRootOf');
      const root = (typeof rootOf === 'function' && rootOf(row.name)) || row.root;
      if (!root) return;
      stop();
      // Open in measures its menu where it lands and corrects it onto the
      // pointer, so it takes the pointer's own point.
      openIn(root, e.clientX, e.clientY);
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
    if (key && !hasKey(key) && typeof wired.onLost === 'function') wired.onLost(key);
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
    const bar = global(() => (typeof VornaStart === 'object' ? VornaStart.selectBar : null));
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

  Object.assign(table, {
    onListMenu, onEscape, pickClick, R, followSel, selOrder, shownKeys, stepFrom, hasKey, selGone,
    reveal, scrollToDay, watchPicks, resetFilters,
  });
})(VornaStrata);
