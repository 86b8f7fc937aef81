// The self-test's Open in steps, on stand-in data: the invented apps as the
// engine lists them; with Make it mine off a right-click on a project opens
// the Open-in menu and Shift+Ctrl+O opens the keyboard's project (and says
// one quiet line with none); with Make it mine on the row menu and the
// detail's ⋯ menu offer "Open in <default>" and "Open in…"; Settings' Open in
// section shows, hides, orders, makes default, adds and removes through the
// engine; a damaged file is read as nothing and set aside at the next
// change, a newer one is never written; an agent app of a product the
// computer lacks is neither offered nor named. Every open reaches the fake
// opener, whose log names the folder or link by its digest only.
// uses: VornaHooks, VornaRows, VornaSettings, VornaFocus, VornaMenus, VornaMine, VornaOpenIn

const VornaSelftestOpenIn = (() => {
  const TAG = 'open in (stand-in data; synthetic events; a real right-click, key press and the desktop\'s chooser are unverified by hand)';
  const APPS = 9;
  const DEFAULT = 'finder';
  const CLAUDE_APPS = ['claude-code', 'claude-cowork'];
  const DAMAGED = '{"version": 1, "order": ["zed", ';
  const NEWER = '{"version": 2, "order": ["zed"], "hidden": [], "default": "zed"}';
  const NOTE_DAMAGED = /^Your Open in choices could not be read in full\./;
  const NOTE_ASIDE = /^The old Open in file could not be read in full\. It was kept beside the new one, untouched\./;
  const NOTE_NEWER = /^Your Open in choices were saved by a newer version/;
  const NO_PROJECT = 'Pick a project first, then Shift+Ctrl+O opens it.';
  // Each product the invented computer may lack, with the apps that go
  // with it and the words that would name them.
  const ABSENT = [
    { products: 'claude', gone: ['codex'], words: /\bCodex\b/ },
    { products: 'codex', gone: CLAUDE_APPS, words: /\bClaude\b/ },
    { products: 'antigravity', gone: ['codex', ...CLAUDE_APPS], words: /\bClaude\b|\bCodex\b/, kept: 'antigravity-ide' },
  ];

  // FNV-1a over the UTF-8 bytes, 64 bits in 16 hex digits: the digest the
  // fake opener writes in place of a folder.
  function fnv1a64(text) {
    let hash = 0xcbf29ce484222325n;
    for (const byte of new TextEncoder().encode(text)) hash = BigInt.asUintN(64, (hash ^ BigInt(byte)) * 0x100000001b3n);
    return hash.toString(16).padStart(16, '0');
  }

  // A log line speaks of an open by digest, never by the folder or link.
  function digestOnly(line, root) {
    const text = JSON.stringify(line);
    const digest = line.folder_fnv64 || line.url_fnv64;
    return typeof digest === 'string' && /^[0-9a-f]{16}$/.test(digest) && !text.includes(root) && !text.includes(encodeURIComponent(root));
  }

  const hook = (name, ...args) => (VornaHooks.has(name) ? VornaHooks.call(name, ...args) : undefined);
  const pageState = () => (typeof st === 'object' && st ? st : null);
  const menuNode = () => document.querySelector('.oimenu');
  const menuShown = () => { const m = menuNode(); return !!(m && !m.hidden && m.querySelector('.mi')); };
  const menuLines = () => [...document.querySelectorAll('.oimenu:not([hidden]) .mi')].map((m) => m.textContent);
  const rowOf = (name) => document.querySelector(`.stage .row-hit[data-p="${CSS.escape(name)}"]`);
  const defaultId = () => (hook('openInDefaultApp') || {}).id;
  const toastText = () => { const t = document.querySelector('.toast.on'); return t ? t.textContent : ''; };

  function rightClick(name) {
    const hit = rowOf(name);
    if (!hit) return false;
    const r = hit.getBoundingClientRect();
    hit.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + r.height / 2, button: 2 }));
    return true;
  }

  const pressOpenIn = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'O', code: 'KeyO', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));

  // The engine's Open-in file as the hook shows it: its names and its text read.
  async function fileOf(call) {
    const answer = await call('debug_open_in', { action: 'files', text: null });
    let prefs = null;
    try { prefs = answer && answer.text != null ? JSON.parse(answer.text) : null; } catch (_) { prefs = null; }
    return { files: (answer && answer.files) || [], text: answer ? answer.text : null, prefs };
  }

  const fakeLog = async (call) => { const lines = await call('debug_fake_log', {}); return Array.isArray(lines) ? lines : []; };

  // The open lines that came after `from`, once at least one has; a docked
  // pop-down hides after an open, and is opened again under the item.
  async function newOpens(ctx, call, from) {
    let lines = [];
    await ctx.until(async () => {
      lines = (await fakeLog(call)).slice(from).filter((l) => l && l.opener === 'open_in');
      return lines.length > 0;
    }, ctx.limits.app);
    if (lines.length && window.__boot && window.__boot.selftest) await reopen(ctx, call);
    return lines;
  }

  let hides = 0;
  async function reopen(ctx, call) {
    const s = pageState();
    const docked = await call('debug_open_in', { action: 'blur', text: null }).catch(() => null);
    if (docked && docked.attached && await ctx.until(() => s.closed, ctx.limits.app)) hides++;
    if (!s.closed) return;
    const rect = await call('item_rect', {}).catch(() => null);
    await openPop(rect || s.item);
    await ctx.until(() => !s.closed && !!rowOf(SN.site), ctx.limits.app);
  }

  async function mineSwitch(call, action) {
    await call('debug_mine', { action });
    VornaMine.use(await call('mine_get', {}));
    refresh(true);
  }

  // The invented list as the engine gives it on a clean file.
  async function inventedApps(ctx, call, seen) {
    await call('debug_open_in', { action: 'remove', text: null });
    const view = await hook('openInLoad', true);
    const apps = (view && view.apps) || [];
    seen.standinList = !!view && view.standin === true;
    seen.everyApp = apps.length === APPS;
    seen.allShown = apps.every((a) => a.shown);
    seen.defaultFileManager = !!view && view.default === DEFAULT && defaultId() === DEFAULT;
    seen.claudeAppsTwice = apps.filter((a) => CLAUDE_APPS.includes(a.id)).length === 2;
    seen.noAgentAntigravity = !apps.some((a) => a.id === 'antigravity' || (a.name === 'Antigravity'));
    seen.allOffered = (hook('openInApps') || []).length === APPS;
    return apps.map((a) => a.id);
  }

  // Make it mine off: the right-click menu, and the shortcut for the
  // keyboard's project and for none.
  async function mineOff(ctx, call, seen, root) {
    VornaMenus.closeMenus(null, false);
    seen.rightClick = rightClick(SN.site) && await ctx.until(menuShown, ctx.limits.page);
    const lines = menuLines();
    seen.menuLines = lines[0] === 'Open in file managerShift+Ctrl+O' && lines.at(-1) === 'Choose apps…' && lines.length === APPS + 1;
    seen.menuRoot = !!window.__openIn.menu && window.__openIn.menu.root === root;
    VornaMenus.closeMenus(null, false);
    seen.menuClosed = await ctx.until(() => !menuShown(), ctx.limits.page);

    if (document.activeElement && document.activeElement.blur) document.activeElement.blur();
    VornaFocus.setKF({ kind: 'row', name: SN.site });
    const before = (await fakeLog(call)).length;
    pressOpenIn();
    const opened = await newOpens(ctx, call, before);
    seen.keyOpens = opened.length === 1 && opened[0].app === DEFAULT && opened[0].folder_fnv64 === fnv1a64(root) && digestOnly(opened[0], root);
    const linked = (await fakeLog(call)).length;
    await hook('openInApp', root, 'claude-code');
    const link = await newOpens(ctx, call, linked);
    seen.linkByDigest = link.length === 1 && link[0].app === 'claude-code' && typeof link[0].url_fnv64 === 'string' && digestOnly(link[0], root);

    VornaFocus.setKF(null);
    const s = pageState();
    if ((s.proj || s.sel) && typeof VornaRows !== 'undefined') VornaRows.leave();
    const none = !s.proj && !s.sel;
    const count = (await fakeLog(call)).length;
    pressOpenIn();
    seen.keyNoneQuiet = none && await ctx.until(() => toastText() === NO_PROJECT, ctx.limits.page) && (await fakeLog(call)).length === count;
  }

  // The detail's ⋯ menu is not a part of this page: its lines are put in a
  // `.pmenu` of the test's own, which joins the menu registry as "project".
  function hostPmenu(name) {
    const menu = document.createElement('div');
    menu.className = 'menu pmenu';
    menu.setAttribute('role', 'menu');
    menu.style.cssText = 'position: fixed; left: 40px; top: 60px; z-index: 60';
    menu.innerHTML = hook('openInPmenuHTML', name) || '';
    (pageState().win || document.body).appendChild(menu);
    const host = { menu, closed: 0 };
    VornaMenus.addMenu({ name: 'project', isOpen: () => menu.isConnected, close: () => { host.closed++; menu.remove(); }, area: () => [menu] });
    VornaMenus.menuOpened('project');
    return host;
  }

  // Make it mine on: the row menu's and the ⋯ menu's Open-in lines.
  async function mineOn(ctx, call, seen) {
    await mineSwitch(call, 'on');
    const mineRoot = window.__mine && window.__mine.on && window.__mine.root ? window.__mine.root[SN.site] : null;
    seen.mineOn = !!mineRoot;
    if (!mineRoot) return;
    await ctx.until(() => !!rowOf(SN.site), ctx.limits.page);
    rightClick(SN.site);
    const rowMenu = () => document.querySelector('.mine-menu:not([hidden])');
    seen.rowMenu = await ctx.until(() => !!(rowMenu() && rowMenu().querySelector('.mmi')), ctx.limits.page);
    const first = rowMenu() ? [...rowMenu().querySelectorAll('.mmi')].slice(0, 2).map((m) => m.textContent) : [];
    seen.rowMenuLines = first[0] === 'Open in file managerShift+Ctrl+O' && first[1] === 'Open in…›';
    const more = rowMenu() && rowMenu().querySelector('[data-mm="openin-menu"]');
    if (more) more.click();
    seen.rowMenuLeadsToMenu = !!more && await ctx.until(menuShown, ctx.limits.page) && !rowMenu();
    VornaMenus.closeMenus(null, false);

    let host = hostPmenu(SN.site);
    const pmLines = [...host.menu.querySelectorAll('.mi')].map((m) => [m.textContent, m.getAttribute('aria-disabled')]);
    seen.pmenuLines = JSON.stringify(pmLines) === JSON.stringify([['Open in file managerShift+Ctrl+O', null], ['Open in…', null]]);
    const before = (await fakeLog(call)).length;
    const def = host.menu.querySelector('[data-oipm="default"]');
    if (def) def.click();
    const opened = await newOpens(ctx, call, before);
    seen.pmenuDefaultOpens = host.closed === 1 && opened.length === 1 && opened[0].app === DEFAULT && digestOnly(opened[0], mineRoot);

    host = hostPmenu(SN.site);
    const corner = host.menu.getBoundingClientRect();
    const menu = host.menu.querySelector('[data-oipm="menu"]');
    if (menu) menu.click();
    const shown = await ctx.until(menuShown, ctx.limits.page);
    const at = menuNode().getBoundingClientRect();
    const top = Math.max(8, Math.min(window.innerHeight - at.height - 8, corner.top));
    seen.pmenuMenuAtCorner = shown && host.closed === 1 && Math.abs(at.left - corner.left) <= 1 && Math.abs(at.top - top) <= 1;
    VornaMenus.closeMenus(null, false);
  }

  // Settings → Open in, each change pressed on the section's own controls
  // and read back from the engine's file.
  async function settingsSection(ctx, call, seen) {
    await call('debug_open_in', { action: 'remove', text: null });
    await hook('openInLoad', true);
    VornaSettings.openSettings('openin');
    const row = (id) => document.querySelector(`#setopenin .oirow[data-id="${CSS.escape(id)}"]`);
    const press = (selector) => { const b = document.querySelector(selector); if (b) b.click(); return !!b; };
    const view = () => window.__openIn.view || { apps: [] };
    // The engine's file holds the change and the section has drawn its answer.
    const stored = (test, drawn = () => true) => ctx.until(async () => drawn() && test((await fileOf(call)).prefs || {}), ctx.limits.app);
    const off = (id) => !!row(id) && row(id).classList.contains('off');
    seen.settingsDrawn = await ctx.until(() => document.querySelectorAll('#setopenin .oirow').length === APPS, ctx.limits.app);

    press('#setopenin .oirow[data-id="zed"] [data-oi-act="show"]');
    seen.hide = await stored((f) => Array.isArray(f.hidden) && f.hidden.includes('zed'), () => off('zed'));
    press('#setopenin .oirow[data-id="zed"] [data-oi-act="show"]');
    seen.show = await stored((f) => Array.isArray(f.hidden) && !f.hidden.includes('zed'), () => !!row('zed') && !off('zed'));

    press('#setopenin .oirow:first-child [data-oi-act="down"]');
    seen.order = await stored((f) => Array.isArray(f.order) && f.order[0] === 'claude-code' && f.order[1] === DEFAULT,
      () => view().apps[0].id === 'claude-code' && !!document.querySelector('#setopenin .oirow:first-child[data-id="claude-code"]'));
    press('#setopenin .oirow[data-id="cursor"] [data-oi-act="default"]');
    seen.makeDefault = await stored((f) => f.default === 'cursor', () => defaultId() === 'cursor');

    await call('debug_open_in', { action: 'fake-app', text: null });
    press('#setopenin [data-oi-act="add"]');
    seen.add = await stored((f) => Array.isArray(f.added) && f.added.length === 1, () => window.__openIn.note === 'Added Example Editor.');
    await call('debug_open_in', { action: 'fake-app-nofolder', text: null });
    press('#setopenin [data-oi-act="add"]');
    seen.addNoFolders = await ctx.until(() => /^Added Example Viewer\. It does not say it opens folders/.test(window.__openIn.note), ctx.limits.app);
    press('#setopenin [data-oi-act="add"]');
    seen.addCanceled = await ctx.until(() => window.__openIn.note === 'No app was added.', ctx.limits.app);
    for (const app of view().apps.filter((a) => a.added)) {
      press(`#setopenin .oirow[data-id="${CSS.escape(app.id)}"] [data-oi-act="remove"]`);
      await ctx.until(() => !view().apps.some((a) => a.id === app.id), ctx.limits.app);
    }
    seen.remove = await stored((f) => Array.isArray(f.added) && f.added.length === 0) && !view().apps.some((a) => a.added);
    seen.noMessage = window.__openIn.msg === '';
    VornaSettings.closeSettings();
  }

  // A damaged file and a newer one, each through a load and one change.
  async function oddFiles(ctx, call, seen) {
    await call('debug_open_in', { action: 'remove', text: null });
    await call('debug_open_in', { action: 'write', text: DAMAGED });
    let view = await hook('openInLoad', true);
    seen.damagedReadAsNothing = !!view && view.apps.length === APPS && view.apps.every((a) => a.shown) && view.default === DEFAULT
      && NOTE_DAMAGED.test(view.note);
    let file = await fileOf(call);
    seen.damagedLeftAlone = file.text === DAMAGED && JSON.stringify(file.files) === '["open-in.json"]';
    await VornaOpenIn.act('show', 'zed');
    file = await fileOf(call);
    const aside = file.files.filter((f) => f.startsWith('open-in.unreadable-'));
    seen.damagedSetAside = aside.length === 1 && file.files.includes('open-in.json') && !!file.prefs && file.prefs.hidden.includes('zed')
      && NOTE_ASIDE.test(window.__openIn.view.note);

    await call('debug_open_in', { action: 'remove', text: null });
    await call('debug_open_in', { action: 'write', text: NEWER });
    view = await hook('openInLoad', true);
    seen.newerSaysSo = !!view && view.save === false && NOTE_NEWER.test(view.note);
    await VornaOpenIn.act('show', DEFAULT);
    file = await fileOf(call);
    seen.newerNeverWritten = file.text === NEWER && JSON.stringify(file.files) === '["open-in.json"]' && window.__openIn.msg === '';
    await call('debug_open_in', { action: 'remove', text: null });
    await hook('openInLoad', true);
  }

  // Everything the person reads in the menu and Settings.
  async function readMenuAndSettings(ctx, root) {
    hook('openInOpen', root, 40, 40);
    await ctx.until(menuShown, ctx.limits.page);
    const menu = menuNode() ? menuNode().textContent + [...menuNode().querySelectorAll('[title]')].map((e) => e.title).join(' ') : '';
    VornaMenus.closeMenus(null, false);
    VornaSettings.openSettings('openin');
    await ctx.until(() => !!document.querySelector('#setopenin .oirow'), ctx.limits.page);
    const section = document.querySelector('#setopenin');
    const settings = section ? section.textContent + [...section.querySelectorAll('[aria-label]')].map((e) => e.getAttribute('aria-label')).join(' ') : '';
    VornaSettings.closeSettings();
    return { menu, settings };
  }

  // On a computer without a product, its agent apps are not offered and
  // not named; Antigravity IDE, an editor, stays.
  async function absentProducts(ctx, seen) {
    const s = pageState();
    const was = window.__standinProducts;
    const machines = [];
    try {
      for (const row of ABSENT) {
        window.__standinProducts = row.products;
        refresh(true);
        const drawn = await ctx.until(() => s.ds && s.ds.has && s.ds.has.present.join() === row.products && !!document.querySelector('.stage .row-hit[data-p]'), ctx.limits.page);
        const name = document.querySelector('.stage .row-hit[data-p]');
        const root = name ? hook('openInRootOf', name.dataset.p) : null;
        const offered = (hook('openInApps') || []).map((a) => a.id);
        const read = root ? await readMenuAndSettings(ctx, root) : { menu: '', settings: '' };
        const held = drawn && !!root && !row.gone.some((id) => offered.includes(id)) && (!row.kept || offered.includes(row.kept))
          && !!read.menu && !!read.settings && !row.words.test(read.menu) && !row.words.test(read.settings);
        machines.push({ products: row.products, offered: offered.length, held });
      }
    } finally {
      if (was === undefined) delete window.__standinProducts;
      else window.__standinProducts = was;
      refresh(true);
    }
    seen.absentNotOffered = machines.every((m) => m.held);
    return machines;
  }

  async function openInSteps(ctx) {
    const call = ctx.call || invoke;
    const s = pageState();
    if (!VornaHooks.has('openInPmenuHTML') || typeof VornaOpenIn !== 'object' || !window.__mine || typeof VornaMine !== 'object') {
      ctx.check(false, 'open in: the Open in or Make it mine module is not in this page');
      return;
    }
    const before = await fileOf(call);
    const mineBefore = await call('debug_mine', { action: 'files' });
    const seen = {};
    let ids = [];
    let machines = [];
    try {
      ids = await inventedApps(ctx, call, seen);
      await mineSwitch(call, 'off');
      await ctx.until(() => !!rowOf(SN.site), ctx.limits.page);
      const root = hook('openInRootOf', SN.site);
      seen.siteFolder = typeof root === 'string' && root.startsWith('/');
      if (root) await mineOff(ctx, call, seen, root);
      await mineOn(ctx, call, seen);
      await mineSwitch(call, 'off');
      await settingsSection(ctx, call, seen);
      await oddFiles(ctx, call, seen);
      machines = await absentProducts(ctx, seen);
      const opens = (await fakeLog(call)).filter((l) => l && l.opener === 'open_in');
      const roots = s.ds.PROJ.map((p) => p.root).filter((r) => typeof r === 'string' && r.length > 1);
      seen.everyOpenByDigest = opens.length >= 3 && opens.every((l) => roots.every((r) => digestOnly(l, r)));
    } finally {
      VornaMenus.closeMenus(null, false);
      if (typeof SETP === 'object' && SETP.open) VornaSettings.closeSettings();
      await call('debug_open_in', { action: 'remove', text: null });
      if (before.text != null) await call('debug_open_in', { action: 'write', text: before.text });
      await hook('openInLoad', true);
      await mineSwitch(call, mineBefore && mineBefore.on ? 'default' : 'off');
      if (s) refresh(true);
    }
    for (const [what, held] of Object.entries(seen)) ctx.check(held, `open in: ${what} did not hold`);
    ctx.out.push({
      tag: TAG, apps: ids, ...seen, machines, hiddenAfterOpen: hides,
      mapped: {
        shortcut: 'Shift+Ctrl+O, the Linux form of the shortcut',
        pmenu: 'the page has no detail ⋯ menu: its Open-in lines were placed in a .pmenu of the test\'s own, joined to the menu registry as "project"',
        setAside: 'the set-aside file is checked by its name and the view\'s note; its bytes are not readable through debug_open_in',
        chooser: 'Add an app… takes the test run\'s chosen desktop entry (debug_open_in fake-app); the desktop\'s chooser does not open',
      },
    });
  }

  return Object.freeze({ openInSteps, fnv1a64, digestOnly });
})();

// The runner finds the step by this name on the page's global object.
function openInSteps(ctx) { return VornaSelftestOpenIn.openInSteps(ctx); }
