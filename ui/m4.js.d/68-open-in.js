// --- Open in ---

// The apps a project folder opens in: the page's copy of the application's
// Open-in list (open_in_get), a project's Open-in menu, the lines it adds
// to Make it mine's row menu and to the detail's ⋯ menu, the shortcut
// Shift+Ctrl+O and the Settings
// section "Open in" where apps are shown, hidden, ordered, made the default,
// added through the desktop's chooser and removed.
//
// uses: VornaHooks, VornaBase, VornaMulti, VornaStart, VornaSettings, VornaFocus, VornaMenus
const VornaOpenIn = (function () {
  const STALE_MS = 30000;
  const TOAST_MS = 3200;
  const KEY_TOAST_MS = 2600;
  const NO_FOLDER = 'This session didn\'t record its folder.';
  // The application's own words, so its answer can be recognised; shown as they are.
  const GONE = 'This folder is no longer on this computer.';
  const NO_APP = 'No app to open projects in. Choose them in Settings.';
  const PRODUCT = { 'claude-code': 'claude', 'claude-cowork': 'claude', codex: 'codex' };

  const OI = { view: null, menu: null, at: 0, msg: '', note: '' };
  let menuNode = null;
  let goneRoot = null;
  let registered = false;

  const page = () => (typeof st !== 'undefined' && st ? st : null);
  const model = () => (page() && page().ds) || (typeof DS !== 'undefined' ? DS : null);
  const windowOpen = () => !!page() && !page().closed;
  const settingsOpen = () => typeof SETP !== 'undefined' && SETP.open;
  const textOf = (error) => (typeof VornaStart === 'object' && VornaStart ? VornaStart.errorText(error) : String((error && error.message) || error));
  // The settings view, when the page has it.
  const settings = () => (typeof VornaSettings === 'object' && VornaSettings ? VornaSettings : null);

  // --- the list ---

  function load(refresh) {
    return invoke('open_in_get', { refresh: !!refresh }).then((answer) => {
      if (answer && typeof answer === 'object' && Array.isArray(answer.apps)) {
        OI.view = answer;
        OI.at = Date.now();
      }
      return OI.view;
    }, () => OI.view);
  }

  // An agent app of a product this computer does not have is not offered.
  function gone(app) {
    const ds = model();
    const has = ds && ds.has;
    const product = PRODUCT[app.id];
    if (!has || !product) return false;
    const some = Array.isArray(has.present) ? has.present.length > 0 : !!(has.claude || has.codex || has.antigravity);
    return some && !has[product];
  }

  const allApps = () => (OI.view && Array.isArray(OI.view.apps) ? OI.view.apps : []);
  const offered = () => allApps().filter((a) => a && !gone(a));
  const shown = () => offered().filter((a) => a.shown);

  function defaultApp() {
    const list = shown();
    return list.find((a) => OI.view && a.id === OI.view.default) || list[0] || null;
  }

  function rootOf(name) {
    const mine = VornaHooks.get('MINE');
    if (mine && mine.on && mine.root && Object.hasOwn(mine.root, name)) return mine.root[name];
    const ds = model();
    const p = ds && ds.PBY ? ds.PBY[name] : null;
    return (p && p.root) || null;
  }

  function projectOfRoot(root) {
    const ds = model();
    return ds && Array.isArray(ds.PROJ) ? ds.PROJ.find((p) => p.root === root) || null : null;
  }

  function folderState(root) {
    if (!root || root === '?') return 'none';
    const p = projectOfRoot(root);
    if (p && (p.gone || (p.ss || []).some((s) => s && s.gone))) return 'gone';
    return 'ok';
  }

  function changed() {
    if (settingsOpen() && settings()) settings().renderSettings();
    const cta = VornaHooks.get('__openCta');
    if (cta && typeof cta.redraw === 'function') cta.redraw();
  }

  // --- opening a folder ---

  function goneToast(root) {
    goneRoot = root;
    VornaMulti.toast(esc(GONE) + '<button type="button" class="oigone" data-oigone="copy">Copy path</button>'
      + '<button type="button" class="oigone" data-oigone="reveal-parent">Show enclosing folder</button>', 8000);
  }

  function goneAction(action) {
    const root = goneRoot;
    if (typeof VornaMulti === 'object' && VornaMulti) VornaMulti.hideToast();
    if (!root) return;
    invoke('project_path', { root, action }).then(
      () => VornaMulti.toast(action === 'copy' ? 'Path copied' : 'Shown in the file manager'),
      (error) => VornaMulti.toast(esc(textOf(error)), TOAST_MS),
    );
  }

  function openApp(root, id) {
    const app = offered().find((a) => a.id === id);
    const state = folderState(root);
    if (state === 'none') {
      VornaMulti.toast(esc(NO_FOLDER), TOAST_MS);
      return Promise.resolve(null);
    }
    if (!app) return Promise.resolve(null);
    close(false);
    if (state === 'gone') {
      goneToast(root);
      return Promise.resolve(null);
    }
    return invoke('open_project_in', { root, id }).then(() => true, (error) => {
      const text = textOf(error);
      if (text === GONE) goneToast(root);
      else VornaMulti.toast(esc(text), TOAST_MS);
      return null;
    });
  }

  // With a folder: it opens in the default app. Without: the shortcut's
  // project, found the way the shortcut finds it.
  function openDefault(root) {
    if (!windowOpen()) return null;
    const where = root || keyProject();
    if (!where) {
      VornaMulti.toast('Pick a project first, then Shift+Ctrl+O opens it.', KEY_TOAST_MS);
      return null;
    }
    if (folderState(where) === 'none') {
      VornaMulti.toast(esc(NO_FOLDER), KEY_TOAST_MS);
      return null;
    }
    const def = defaultApp();
    if (!def) {
      VornaMulti.toast(esc(NO_APP), KEY_TOAST_MS);
      return null;
    }
    return openApp(where, def.id);
  }

  function keyProject() {
    if (OI.menu) return OI.menu.root;
    const p = page();
    const focused = document.activeElement && document.activeElement.closest
      ? document.activeElement.closest('.row-hit[data-p]') : null;
    if (focused) return rootOf(focused.dataset.p);
    if (typeof KF !== 'undefined' && KF) {
      if (KF.kind === 'line' && KF.key && model() && model().SBY[KF.key]) return model().SBY[KF.key].root;
      if (KF.name) return rootOf(KF.name);
    }
    return p && p.proj ? rootOf(p.proj) : null;
  }

  // --- the menu ---

  function joinMenus() {
    if (registered || typeof VornaMenus !== 'object') return;
    registered = true;
    VornaMenus.addMenu({ name: 'openin', isOpen: () => !!OI.menu, close: (back) => close(!!back), area: () => [menuNode] });
  }

  function menuEl() {
    if (menuNode && menuNode.isConnected) return menuNode;
    menuNode = document.createElement('div');
    menuNode.className = 'menu oimenu';
    menuNode.setAttribute('role', 'menu');
    menuNode.setAttribute('aria-label', 'Open in');
    menuNode.hidden = true;
    menuNode.addEventListener('pointerdown', (e) => e.stopPropagation());
    menuNode.addEventListener('mousedown', (e) => e.stopPropagation());
    menuNode.addEventListener('click', menuClick);
    menuNode.addEventListener('keydown', menuKeys);
    (document.querySelector('.win') || document.body).appendChild(menuNode);
    return menuNode;
  }

  const line = (what, label, hint, tip, cls) => '<button type="button" class="mi' + (cls ? ' ' + cls : '') + '" role="menuitem" tabindex="-1" data-oi="'
    + esc(what) + '"' + (tip ? ' title="' + esc(tip) + '"' : '') + '><span>' + esc(label) + '</span>'
    + (hint ? '<span class="oihint">' + esc(hint) + '</span>' : '') + '</button>';
  const SEP = '<div class="msep" role="separator"></div>';

  function menuHTML() {
    const list = shown();
    if (!list.length) return '<div class="mnote">' + esc(NO_APP) + '</div>' + SEP + line('settings', 'Open in settings…', '', '', 'oichoose');
    const def = defaultApp();
    let out = line('app:' + def.id, 'Open in ' + def.name, 'Shift+Ctrl+O', def.note);
    const rest = list.filter((a) => a !== def);
    if (rest.length) out += SEP + rest.map((a) => line('app:' + a.id, 'Open in ' + a.name, '', a.note)).join('');
    return out + SEP + line('settings', 'Choose apps…', '', '', 'oichoose');
  }

  function fill(node) {
    node.innerHTML = menuHTML();
    const first = node.querySelector('.mi');
    if (first) first.focus({ preventScroll: true });
  }

  // x, y: a point in the window's own coordinates.
  function openMenu(root, x, y) {
    if (!windowOpen() || !root) return;
    joinMenus();
    if (typeof VornaMenus === 'object' && VornaMenus) VornaMenus.menuOpened('openin');
    const node = menuEl();
    OI.menu = { root, x, y };
    node.hidden = false;
    fill(node);
    const w = node.offsetWidth;
    const h = node.offsetHeight;
    const left = Math.max(8, Math.min(window.innerWidth - w - 8, x));
    const top = Math.max(8, Math.min(window.innerHeight - h - 8, y));
    VornaBase.placeFixed(node, left, top);
    if (typeof VornaFocus === 'object') VornaFocus.setKF(null);
    if (!OI.view || Date.now() - OI.at > STALE_MS) {
      const asked = OI.menu;
      load(true).then(() => { if (OI.menu === asked) fill(node); });
    }
  }

  function close(focusBack) {
    const m = OI.menu;
    if (!m) return;
    OI.menu = null;
    const node = menuEl();
    node.hidden = true;
    node.innerHTML = '';
    if (focusBack) {
      const p = projectOfRoot(m.root);
      const row = p ? document.querySelector('.row-hit[data-p="' + CSS.escape(p.name) + '"]') : null;
      if (row && row.focus) row.focus({ preventScroll: true });
    }
  }

  function press(button) {
    const m = OI.menu;
    if (!m || !button) return;
    const what = button.dataset.oi;
    if (what === 'settings') {
      close(false);
      if (settings()) settings().openSettings('openin');
    } else if (what && what.startsWith('app:')) openApp(m.root, what.slice(4));
  }

  function menuClick(e) {
    e.stopPropagation();
    press(e.target.closest('.mi'));
  }

  function menuKeys(e) {
    VornaBase.menuKeys(e, Array.from(menuEl().querySelectorAll('.mi')), press, close);
  }

  // A right-click on a project's row, where Make it mine does not take it.
  function onContextMenu(e) {
    const mine = VornaHooks.get('MINE');
    if (mine && mine.on) return;
    const t = e.target;
    const p = page();
    if (!t || !t.closest || !p || !p.stage || !p.stage.contains(t) || !windowOpen()) return;
    if (t.closest('.ln[data-k], .det, .menu, .setp')) return;
    const hit = t.closest('.row-hit[data-p]');
    const root = hit ? rootOf(hit.dataset.p) : null;
    if (!root) return;
    e.preventDefault();
    e.stopPropagation();
    openMenu(root, e.clientX + 2, e.clientY + 2);
  }

  // The menu key or Shift+F10 on a focused project row (or the row the
  // keyboard is on), where Make it mine does not take it.
  function onMenuKey(e) {
    if (e.key !== 'ContextMenu' && !(e.key === 'F10' && e.shiftKey)) return;
    const mine = VornaHooks.get('MINE');
    if ((mine && mine.on) || !windowOpen() || OI.menu) return;
    const t = e.target && e.target.closest ? e.target.closest('.row-hit[data-p]') : null;
    const name = t ? t.dataset.p : typeof KF !== 'undefined' && KF && KF.kind === 'row' ? KF.name : null;
    const root = name ? rootOf(name) : null;
    const row = name ? document.querySelector('.row-hit[data-p="' + CSS.escape(name) + '"]') : null;
    if (!root || !row) return;
    e.preventDefault();
    e.stopPropagation();
    const r = row.getBoundingClientRect();
    openMenu(root, r.left + 2, r.bottom + 2);
  }

  // --- Make it mine's row menu ---

  function mineHTML(key) {
    if (!key || String(key).startsWith('g:')) return '';
    const def = defaultApp();
    const item = (action, label, right) => '<button type="button" class="mi mmi" role="menuitem" tabindex="-1" data-mm="' + action
      + '"><span class="mml">' + esc(label) + '</span>' + (right ? '<span class="mmr">' + esc(right) + '</span>' : '') + '</button>';
    return (def ? item('openin-default', 'Open in ' + def.name, 'Shift+Ctrl+O') : '') + item('openin-menu', 'Open in…', '›') + SEP;
  }

  // Make it mine keys a project by its folder.
  function mineRoot(key) {
    const mine = VornaHooks.get('MINE');
    const name = mine && mine.scanName && Object.hasOwn(mine.scanName, key) ? mine.scanName[key] : null;
    return name !== null ? rootOf(name) : key;
  }

  // place: the row menu's top left corner, where "Open in…" opens its menu;
  // without it the menu hangs under the project's row.
  function mineAction(action, key, place) {
    const root = mineRoot(key);
    if (action === 'openin-default') openDefault(root);
    else if (action === 'openin-menu' && root && place) openMenu(root, place.left, place.top);
    else if (action === 'openin-menu' && root) {
      const p = projectOfRoot(root);
      const row = p ? document.querySelector('.row-hit[data-p="' + CSS.escape(p.name) + '"]') : null;
      const at = row ? row.getBoundingClientRect() : { left: 40, bottom: 40 };
      openMenu(root, at.left + 2, at.bottom + 2);
    }
  }

  // --- the detail's ⋯ menu ---

  // Its lines for the project shown (by name; the detail's project when none
  // is given). A folder that cannot be opened leaves them there but
  // disabled, saying why.
  function pmenuHTML(name) {
    const p = page();
    const project = name || (p && p.proj) || null;
    if (!project) return '';
    const root = rootOf(project);
    const state = folderState(root);
    const why = state === 'none' ? NO_FOLDER : state === 'gone' ? GONE : '';
    const def = defaultApp();
    const item = (what, label, hint) => '<button type="button" class="mi oipm" role="menuitem" tabindex="-1" data-oipm="' + what
      + '" data-root="' + esc(root || '') + '"' + (why ? ' aria-disabled="true" title="' + esc(why) + '"' : '') + '><span>'
      + esc(label) + '</span>' + (hint ? '<span class="oihint">' + esc(hint) + '</span>' : '') + '</button>';
    return (def ? item('default', 'Open in ' + def.name, 'Shift+Ctrl+O') : '') + item('menu', 'Open in…');
  }

  // The ⋯ menu is the host's: it closes through its own entry in the menu
  // registry, when it has one.
  function closePmenu() {
    const entry = typeof VornaMenus === 'object' ? VornaMenus.openMenus().find((m) => m.name === 'project') : null;
    if (entry) entry.close(false);
  }

  // "menu" opens the Open-in menu where the ⋯ menu's top left corner was.
  function pmenuAction(what, root, host) {
    if (!root) return null;
    const corner = host ? host.getBoundingClientRect() : { left: 40, top: 40 };
    closePmenu();
    if (what === 'default') return openDefault(root);
    if (what === 'menu') openMenu(root, corner.left, corner.top);
    return null;
  }

  function onPmenuClick(e) {
    const t = e.target && e.target.closest ? e.target.closest('.pmenu [data-oipm]') : null;
    if (!t) return;
    e.preventDefault();
    e.stopPropagation();
    if (t.getAttribute('aria-disabled') === 'true') return;
    pmenuAction(t.dataset.oipm, t.dataset.root || '', t.closest('.pmenu'));
  }

  // --- Settings: Open in ---

  function note() {
    const list = offered();
    let text = list.length ? 'Found on this computer. Right-click a project to open it in one; Shift+Ctrl+O opens it in the default.'
      : 'No app that can open a folder was found.';
    if (OI.view && OI.view.standin) text += ' (Invented apps: a test or a look.)';
    return text;
  }

  function appRow(a, i, list, def) {
    const hidden = !a.shown;
    const act = (what, label, tip, disabled, cls) => '<button type="button" class="oiact' + (cls ? ' ' + cls : '') + '" data-oi-act="' + what
      + '" data-id="' + esc(a.id) + '"' + (tip ? ' title="' + esc(tip) + '" aria-label="' + esc(tip) + '"' : '')
      + (disabled ? ' aria-disabled="true"' : '') + '>' + esc(label) + '</button>';
    return '<div class="oirow' + (hidden ? ' off' : '') + '" data-id="' + esc(a.id) + '">'
      + '<button type="button" class="tog' + (a.shown ? ' on' : '') + '" role="switch" aria-checked="' + !!a.shown + '" data-oi-act="show" data-id="'
      + esc(a.id) + '" aria-label="' + esc('Show ' + a.name + ' in the menu') + '"></button>'
      + (a.icon ? '<img class="oiicon" src="' + esc(a.icon) + '" alt="">' : '<span class="oiicon"></span>')
      + '<span class="oin"><b>' + esc(a.name) + '</b><i>' + esc(a.note || '') + '</i></span>'
      + (def && def.id === a.id ? '<span class="oidef">Default</span>'
        : act('default', 'Make default', 'Make ' + a.name + ' the default', hidden, 'oidef'))
      + act('up', '↑', 'Move up', i === 0, 'oiarrow') + act('down', '↓', 'Move down', i === list.length - 1, 'oiarrow')
      + (a.added ? act('remove', 'Remove', 'Remove ' + a.name, false, 'oirm') : '<span class="oigap"></span>') + '</div>';
  }

  function settingsHTML() {
    if (!OI.view) {
      load(true).then(() => { if (settingsOpen() && OI.view && settings()) settings().renderSettings(); });
      return '';
    }
    if (Date.now() - OI.at > STALE_MS) {
      load(true).then(() => { if (settingsOpen() && settings()) settings().renderSettings(); });
    }
    const list = offered();
    const def = defaultApp();
    let out = '<div class="srw oiset" id="setopenin"><div class="slab">Open in</div><div class="sctl"><div class="oilist">';
    out += list.map((a, i) => appRow(a, i, list, def)).join('');
    out += '</div><button type="button" class="sbtn oiadd" data-oi-act="add">Add an app…</button>';
    out += '<div class="snt">' + esc(note()) + '</div>';
    if (OI.note) out += '<div class="snt oiresult" role="status">' + esc(OI.note) + '</div>';
    if (OI.msg) out += '<div class="snt serr oiresult" role="alert">' + esc(OI.msg) + '</div>';
    if (OI.view.note) out += '<div class="snt">' + esc(OI.view.note) + '</div>';
    return out + '</div></div>';
  }

  function prefsWith(change) {
    const all = allApps();
    const prefs = {
      order: all.map((a) => a.id), hidden: all.filter((a) => !a.shown).map((a) => a.id), default: OI.view.default ?? null,
    };
    change(prefs);
    return prefs;
  }

  function save(prefs) {
    return invoke('open_in_set', { prefs }).then((answer) => {
      if (answer && typeof answer === 'object' && Array.isArray(answer.apps)) {
        OI.view = answer;
        OI.at = Date.now();
      }
      OI.msg = '';
    }, (error) => { OI.msg = textOf(error); }).then(changed);
  }

  // Moves trade places among the offered apps; the others keep theirs.
  function move(id, step) {
    const list = offered();
    const at = list.findIndex((a) => a.id === id);
    const other = list[at + step];
    if (at < 0 || !other) return null;
    return save(prefsWith((prefs) => {
      const i = prefs.order.indexOf(id);
      const j = prefs.order.indexOf(other.id);
      [prefs.order[i], prefs.order[j]] = [prefs.order[j], prefs.order[i]];
    }));
  }

  function afterAdd() {
    if (settingsOpen()) {
      if (settings()) settings().renderSettings();
      const line0 = document.querySelector('.setp .oiresult');
      if (line0) line0.scrollIntoView({ block: 'nearest' });
    } else if (windowOpen() && settings()) settings().openSettings('openin');
  }

  function act(what, id) {
    OI.msg = '';
    const app = allApps().find((a) => a.id === id);
    if (what === 'up' || what === 'down') return move(id, what === 'up' ? -1 : 1);
    if (what === 'default') return save(prefsWith((prefs) => { prefs.default = id; }));
    if (what === 'show' && app) {
      return save(prefsWith((prefs) => {
        prefs.hidden = prefs.hidden.filter((x) => x !== id);
        if (app.shown) prefs.hidden.push(id);
      }));
    }
    if (what === 'remove') {
      return invoke('open_in_remove', { id }).then((answer) => {
        if (answer && typeof answer === 'object' && Array.isArray(answer.apps)) {
          OI.view = answer;
          OI.at = Date.now();
        }
      }, (error) => { OI.msg = textOf(error); }).then(changed);
    }
    if (what === 'add') {
      OI.note = '';
      return invoke('open_in_add', {}).then((answer) => {
        const a = answer && typeof answer === 'object' ? answer : {};
        if (a.view && Array.isArray(a.view.apps)) {
          OI.view = a.view;
          OI.at = Date.now();
        }
        if (a.canceled) OI.note = 'No app was added.';
        else {
          const added = offered().find((x) => x.id === a.added);
          if (added) {
            OI.note = 'Added ' + added.name + '.'
              + (/may not open folders/.test(added.note || '') ? ' It does not say it opens folders, so it may not open the project.' : '');
          }
        }
      }, (error) => { OI.msg = textOf(error); }).then(() => {
        changed();
        afterAdd();
      });
    }
    return null;
  }

  // The section's presses come before Settings' own handler.
  function onSettingsClick(e) {
    const t = e.target && e.target.closest ? e.target.closest('[data-oi-act]') : null;
    if (!t || !t.closest('#setopenin')) return;
    e.preventDefault();
    e.stopPropagation();
    if (t.getAttribute('aria-disabled') === 'true' || t.disabled) return;
    act(t.dataset.oiAct, t.dataset.id || '');
  }

  function onGoneClick(e) {
    const t = e.target && e.target.closest ? e.target.closest('[data-oigone]') : null;
    if (!t) return;
    e.preventDefault();
    e.stopPropagation();
    goneAction(t.dataset.oigone);
  }

  if (typeof document !== 'undefined' && document.addEventListener) {
    document.addEventListener('click', onSettingsClick, true);
    document.addEventListener('click', onGoneClick, true);
    document.addEventListener('click', onPmenuClick, true);
    document.addEventListener('contextmenu', onContextMenu, true);
    window.addEventListener('keydown', onMenuKey, true);
    if (typeof window !== 'undefined') window.__openIn = OI;
    setTimeout(() => load(false), 0);
  }

  for (const [name, fn] of Object.entries({
    openInLoad: load, openInApps: offered, openInShown: shown, openInDefaultApp: defaultApp, openInDefault: openDefault,
    openInRootOf: rootOf, openInApp: openApp, openInOpen: openMenu, openInClose: close, openInMineHTML: mineHTML,
    openInMineAction: mineAction, openInPmenuHTML: pmenuHTML, openInPmenuAction: pmenuAction, openInSettingsHTML: settingsHTML,
  })) VornaHooks.register(name, fn);
  VornaHooks.register('OI', OI);

  return Object.freeze({
    OI, load, offered, shown, defaultApp, rootOf, folderState, openApp, openDefault, openMenu, close, mineHTML, mineAction,
    settingsHTML, act, move, gone, pmenuHTML, pmenuAction,
  });
})();
