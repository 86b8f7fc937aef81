// The list view's filters: Needs you and App.
// Looked up in the table when called, since later parts give them: shownKeys,
// selGone, reveal, onListMenu, onEscape (90-rows.js).
// uses: VornaBase, VornaClear
(function (table) {
  'use strict';
  const {
    // 00-model.js
    byText, finite, escape, num, plural, stateOf, glyphs, appOf,
    // 10-drawing.js
    clamp, markClass, appName,
    // 30-patching.js
    MOTION, moving,
    // 40-host.js
    H, S, flag, put, global, mainState, buildModel, drawList, placeGrip,
    // 50-lens-host.js
    paintBar,
    // 60-band.js
    tallyModel, paintBand,
    // 70-peek.js
    setAttr, hidePeek,
  } = table;

  // --- the list's filters: Needs you and App ---
  //
  // Needs you keeps the sessions asking or left mid-work; App keeps the
  // sessions of the picked apps. Both last while the window is open. Their
  // chips stand on the "Filtering on" bar, and their menu, which doubles as
  // the app marks' legend, hangs from the quiet button over the list.

  const F = { needs: false, apps: new Set(), menu: false, before: null };

  function needsYou(s) {
    const state = stateOf(s || {});
    return state === 'ask' || state === 'left';
  }

  function keepsWith(needs, apps) {
    return (s) => (!needs || needsYou(s)) && (!apps || !apps.size || apps.has(appOf(s)));
  }

  function keeps(s) {
    return keepsWith(F.needs, F.apps)(s);
  }

  // The app marks' order, apps it does not know after them, ties by name.
  function appsInOrder(apps) {
    const G = glyphs();
    const order = G && Array.isArray(G.ORDER) ? G.ORDER : [];
    const rank = (app) => {
      const at = order.indexOf(app);
      return at < 0 ? order.length : at;
    };
    return Array.from(apps).sort((a, b) => rank(a) - rank(b) || byText(a, b));
  }

  // The list's words when the filters leave nothing.
  function filterNone(needs, apps) {
    const names = appsInOrder(apps || []).map(appName).join(' or ');
    if (!names) return needs ? 'Nothing waiting on you' : null;
    return needs ? 'No sessions waiting on you from ' + names : 'No sessions from ' + names;
  }

  // What each row of the menu would show when picked, the other filter as
  // it is: Needs you's count and each app's. A sub-agent folds into a parent
  // that counts the same way.
  function filterCounts(projects, needs, apps) {
    const picked = apps || new Set();
    let needN = 0;
    const perApp = new Map();
    for (const app of picked) perApp.set(app, 0);
    for (const p of projects || []) {
      const all = (p && Array.isArray(p.ss) ? p.ss : []).filter((s) => s && (stateOf(s) === 'run' || (finite(s.t) && s.t > 0)));
      const byId = new Map();
      for (const s of all) {
        if (s.lid != null) byId.set(s.lid, s);
        if (s.id != null) byId.set(s.id, s);
      }
      const appPass = (s) => !picked.size || picked.has(appOf(s));
      const needPass = (s) => !needs || needsYou(s);
      for (const s of all) {
        const parent = s.par != null ? byId.get(s.par) : null;
        const par = parent && parent !== s ? parent : null;
        if (needsYou(s) && appPass(s) && !(par && needsYou(par) && appPass(par))) needN++;
        const app = appOf(s);
        if (!perApp.has(app)) perApp.set(app, 0);
        if (needPass(s) && !(par && appOf(par) === app && needPass(par))) perApp.set(app, perApp.get(app) + 1);
      }
    }
    return { needs: needN, apps: appsInOrder(perApp.keys()).map((app) => [app, perApp.get(app)]) };
  }

  function menuRow(kind, on, mark, name, count, role) {
    const checkbox = role !== 'menuitem';
    return '<div class="fmi' + (on ? ' on' : '') + (checkbox ? '' : ' fcl') + '" role="' + (checkbox ? 'menuitemcheckbox' : 'menuitem') + '"' +
      (checkbox ? ' aria-checked="' + (on ? 'true' : 'false') + '"' : '') + ' tabindex="-1" data-f="' + escape(kind) + '">' +
      mark + '<span class="fnm">' + escape(name) + '</span><span class="fct">' + escape(count) + '</span></div>';
  }

  // The menu's markup: Needs you, Clear <n> while it is on, then every app.
  function fMenuHTML(counts, needs, apps, shown) {
    let html = menuRow('needs', needs, '<span class="ring"></span>', 'Needs you', String(counts.needs));
    if (needs && shown > 0) html += menuRow('clear', false, '<span class="fck"></span>', 'Clear ' + shown, 'no longer waiting', 'menuitem');
    html += '<div class="fru" role="separator"></div><div class="fhd" role="presentation">App</div>';
    for (const [app, n] of counts.apps) {
      html += menuRow('app:' + app, apps.has(app), '<i class="' + escape(markClass(app)) + '"></i>', appName(app), String(n));
    }
    return html;
  }

  // The App chip's words: its marks, and its names or how many.
  function appChipWords(apps) {
    const list = appsInOrder(apps);
    return {
      marks: list.slice(0, 3), words: list.length > 2 ? list.length + ' apps' : list.map(appName).join(' + '),
      title: list.map(appName).join(', '),
    };
  }

  function filterOn() {
    return F.needs || F.apps.size > 0;
  }

  function filterState() {
    return { needs: F.needs, apps: appsInOrder(F.apps), menu: F.menu, shown: table.shownKeys().length };
  }

  function projectsNow() {
    const st0 = mainState();
    const ds = (st0 && st0.ds) || global(() => (typeof DS !== 'undefined' ? DS : null));
    return (ds && ds.PROJ) || [];
  }

  function heldProjects() {
    if (!S.LM) return projectsNow();
    return projectsNow().filter((p) => p && p.name === S.LM.name);
  }

  function nowOf() {
    const scanNow = global(() => (typeof VornaBase === 'object' ? VornaBase.now() : null));
    return finite(scanNow) ? scanNow : Date.now();
  }

  function setFilter(kind, on) {
    const was = filterOn();
    const before = JSON.stringify([F.needs, appsInOrder(F.apps)]);
    if (kind === 'needs') F.needs = on == null ? !F.needs : !!on;
    else if (kind === 'apps') F.apps = new Set(Array.isArray(on) ? on.filter((app) => typeof app === 'string' && app) : []);
    else if (kind === 'none') {
      F.needs = false;
      F.apps = new Set();
    } else if (typeof kind === 'string' && kind.startsWith('app:')) {
      const app = kind.slice(4);
      const pick = on == null ? !F.apps.has(app) : !!on;
      if (pick) F.apps.add(app);
      else F.apps.delete(app);
    }
    if (JSON.stringify([F.needs, appsInOrder(F.apps)]) !== before) refilter(was);
    return { needs: F.needs, apps: appsInOrder(F.apps) };
  }

  function refilter(was) {
    hidePeek();
    const now = filterOn();
    S.filter = now ? keeps : null;
    if (!S.LM) {
      if (!was && now) {
        F.before = S.scroll;
        S.scroll = 0;
      } else if (was && !now) {
        S.scroll = F.before || 0;
        F.before = null;
      } else S.scroll = 0;
    }
    const st0 = mainState();
    if (S.M && !(st0 && st0.closed) && H.el) {
      moving(() => {
        S.M = buildModel(nowOf(), S.ctxOff);
        for (const key of Array.from(S.open)) if (!S.M.byKey[key]) S.open.delete(key);
        // The band shows what the list keeps.
        tallyModel();
        drawList(S.scroll);
        if (H.scroller.scrollTop !== S.scroll) H.scroller.scrollTop = S.scroll;
        S.scroll = H.scroller.scrollTop;
        placeGrip();
      }, MOTION.filters, H);
    }
    paintFilters();
    paintBand();
    table.selGone();
    table.reveal(true);
  }

  // Clear N: every session the list shows, in one gesture with one Undo.
  function clearShown() {
    const clear = global(() => (typeof VornaClear !== 'undefined' ? VornaClear : null));
    if (!F.needs || !clear || typeof clear.clear !== 'function') return null;
    const keys = table.shownKeys();
    setMenu(false);
    if (!keys.length) return null;
    return clear.clear(keys, 'Cleared ' + plural(keys.length, 'session') + ' waiting on you');
  }

  function setMenu(open, byKey) {
    const want = open !== false;
    if (want === F.menu) return;
    F.menu = want;
    if (want) hidePeek();
    paintFMenu();
    const menuEl = H.menu;
    if (want && byKey && menuEl && menuEl.firstElementChild) menuEl.querySelector('.fmi').focus();
    if (!want && byKey) {
      const button = H.panel && H.panel.querySelector('.ffb');
      if (button) button.focus();
    }
  }

  function paintFMenu() {
    if (!H.panel) return;
    const button = H.panel.querySelector('.ffb');
    const menuEl = H.menu;
    flag(button, 'on', filterOn());
    flag(button, 'open', F.menu);
    setAttr(button, 'aria-expanded', F.menu ? 'true' : 'false');
    if (!F.menu) {
      put(menuEl, 'hidden', true);
      return;
    }
    const html = fMenuHTML(filterCounts(heldProjects(), F.needs, F.apps), F.needs, F.apps, table.shownKeys().length);
    if (F.menuHTML !== html) {
      const focused = H.root.activeElement && H.root.activeElement.getAttribute ? H.root.activeElement.getAttribute('data-f') : null;
      menuEl.innerHTML = html; // built from escaped words only
      F.menuHTML = html;
      const again = focused && Array.from(menuEl.querySelectorAll('.fmi')).find((row) => row.getAttribute('data-f') === focused);
      if (again) again.focus();
    }
    put(menuEl, 'hidden', false);
    const left = (parseFloat(button.style.left) || 0) - 4;
    put(menuEl, 'left', num(clamp(left, 6, H.panel.offsetWidth - menuEl.offsetWidth - 6)) + 'px');
    put(menuEl, 'top', num((parseFloat(button.style.top) || 0) + 24) + 'px');
  }

  // The bar's filter chips, its total and "Clear <n>".
  function paintChips() {
    if (!H.panel) return;
    const bar = H.panel.querySelector('.lbar');
    const on = filterOn();
    const n = on ? table.shownKeys().length : 0;
    put(bar.querySelector('.fneeds'), 'hidden', !F.needs);
    const clr = bar.querySelector('.fclr');
    const canClear = F.needs && n > 0 && !!global(() => (typeof VornaClear !== 'undefined' ? VornaClear : null));
    put(clr, 'hidden', !canClear);
    put(clr, 'text', 'Clear ' + n);
    setAttr(clr, 'role', 'button');
    setAttr(clr, 'tabindex', '0');
    setAttr(clr, 'aria-label', 'Clear ' + n + ' waiting on you (they stay in the list as done)');
    setAttr(clr, 'title', 'Clear ' + n + ': no longer waiting on you (they stay in the list, done)');
    const appChip = bar.querySelector('.fapp');
    put(appChip, 'hidden', !F.apps.size);
    if (F.apps.size) {
      const words = appChipWords(F.apps);
      const marks = appChip.querySelector('.fgl');
      const shape = words.marks.join(' ');
      if (marks.getAttribute('data-m') !== shape) {
        marks.replaceChildren(...words.marks.map((app) => {
          const mark = document.createElement('i');
          mark.className = markClass(app);
          return mark;
        }));
        marks.setAttribute('data-m', shape);
      }
      put(appChip.querySelector('.fnm'), 'text', words.words);
      setAttr(appChip, 'title', words.title);
    }
  }

  function paintFilters() {
    paintBar();
    paintChips();
    paintFMenu();
  }

  function onFilterClick(e) {
    const target = e.composedPath()[0];
    if (!target || !target.closest || !S.M) return;
    if (target.closest('.ffb')) {
      e.stopPropagation();
      return setMenu(!F.menu, e.detail === 0);
    }
    const row = target.closest('.ffm .fmi');
    if (row) {
      e.stopPropagation();
      const kind = row.getAttribute('data-f');
      if (kind === 'clear') return clearShown();
      return setFilter(kind);
    }
    if (target.closest('.ffm')) return;
    const off = target.closest('.lbar .fx0');
    if (off) {
      e.stopPropagation();
      return setFilter(off.getAttribute('data-fx') === 'needs' ? 'needs' : 'apps', off.getAttribute('data-fx') === 'needs' ? false : []);
    }
    if (target.closest('.lbar .fclr')) {
      e.stopPropagation();
      clearShown();
    }
  }

  function onMenuKey(e) {
    const target = e.composedPath()[0];
    if (!target || !target.closest) return;
    const row = target.closest('.ffm .fmi');
    if (row && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
      e.preventDefault();
      const rows = Array.from(H.menu.querySelectorAll('.fmi'));
      const at = rows.indexOf(row);
      rows[(at + (e.key === 'ArrowDown' ? 1 : rows.length - 1)) % rows.length].focus();
      return;
    }
    if (row && e.key === 'Tab') return setMenu(false);
    if ((e.key === 'Enter' || e.key === ' ') && target.closest('.ffb,.ffm .fmi,.lbar a,.lbar .lnm,.content .lh')) {
      e.preventDefault();
      e.stopPropagation();
      target.closest('.ffb,.ffm .fmi,.lbar a,.lbar .lnm,.content .lh').click();
    }
  }

  function onPressOutside(e) {
    if (!F.menu || !H.panel) return;
    const path = e.composedPath ? e.composedPath() : [];
    const menuEl = H.menu;
    const button = H.panel.querySelector('.ffb');
    if (!path.includes(menuEl) && !path.includes(button)) setMenu(false);
  }

  function bindFilters(panel, menu) {
    for (const part of [panel, menu]) {
      part.addEventListener('click', onFilterClick);
      part.addEventListener('keydown', onMenuKey);
    }
    panel.addEventListener('contextmenu', table.onListMenu);
    window.addEventListener('pointerdown', onPressOutside, true);
    window.addEventListener('keydown', table.onEscape, true);
  }

  Object.assign(table, {
    F, needsYou, keepsWith, keeps, appsInOrder, filterNone, filterCounts, fMenuHTML, appChipWords,
    filterOn, filterState, heldProjects, setFilter, clearShown, setMenu, paintFMenu, paintFilters,
    bindFilters,
  });
})(VornaStrata);
