// --- the Continue button ---

// The session's one call to action: a split button whose main part goes to
// the default place and whose caret opens a menu of every place the
// session can go now (the planner's rows), with the copy entries. Drawn at
// the detail's foot here and on the list view's lines through the hooks it
// fills; also the Settings section "Accounts".
//
// uses: VornaHooks, VornaBase, VornaOpenCta
const VornaContinue = (() => {
  const OC = VornaOpenCta;
  // The modules loaded after this one (the list view, the menus, the focus
  // ring, the settings, the start), reached through the hook table.
  const later = (name) => VornaHooks.get(name);
  const FAIL_MS = 4200;
  const STALE_MS = 60000;
  const EMPTY_STALE_MS = 3000;

  const S = {
    menu: null,
    targets: null,
    askedAt: -Infinity,
    busy: false,
    current: null,
    invoke: (name, args) => invoke(name, args),
  };
  let menuNode = null;

  const page = () => (typeof st !== 'undefined' && st ? st : null);
  const model = () => (page() && page().ds) || null;

  function sessionOf(key) {
    const ds = model();
    return key && ds && ds.SBY ? ds.SBY[key] || null : null;
  }

  function standinOf(s) {
    const p = page();
    return p && p.standin && VornaHooks.has('standinCtx') ? VornaHooks.call('standinCtx', s) || null : null;
  }

  function currentAccount() {
    const p = page();
    const ds = model();
    if (!p || !p.standin || !ds || !ds.claudeApp) return null;
    return ds.claudeApp.last_known_account || null;
  }

  // --- the places this computer offers ---

  function setTargets(list) {
    const before = JSON.stringify(S.targets);
    S.targets = list;
    if (JSON.stringify(list) !== before) redraw();
  }

  // Without the application behind the page, stand-in data still has its
  // places: the Claude ones only when the stand-in Claude app is signed in.
  function standinPlaces(account) {
    const place = (id, app, kind, acct, agy) => ({ id, app, kind, account: acct, agy, icon: null });
    const list = [];
    if (account) list.push(place('claude', 'Claude', 'session', account, false), place('claude-cli', 'Claude Code', 'session', account, false));
    list.push(place('codex', 'Codex', 'session', null, false), place('antigravity', 'Antigravity', 'session', null, true),
      place('antigravity-ide', 'Antigravity IDE', 'folder', null, false), place('cursor', 'Cursor', 'folder', null, false));
    return list;
  }

  function load() {
    joinMenus();
    if (S.busy || !model()) return Promise.resolve(S.targets);
    S.busy = true;
    S.askedAt = Date.now();
    S.current = currentAccount();
    return S.invoke('open_targets', { current: S.current }).then((answer) => {
      S.busy = false;
      if (Array.isArray(answer)) setTargets(answer);
      else if (!VornaBase.HAS_BRIDGE && page() && page().standin && !(S.targets && S.targets.length)) setTargets(standinPlaces(S.current));
      return S.targets;
    }, () => {
      S.busy = false;
      return S.targets;
    });
  }

  function places() {
    const age = Date.now() - S.askedAt;
    const have = Array.isArray(S.targets) && S.targets.length > 0;
    if (age > (have ? STALE_MS : EMPTY_STALE_MS) || (have && currentAccount() !== S.current)) load();
    return S.targets || [];
  }

  function redraw() {
    const p = page();
    const drawer = VornaHooks.get('VornaDrawer');
    if (drawer && typeof drawer.invalidate === 'function') drawer.invalidate();
    if (p && !p.closed && p.geo && typeof place === 'function') place();
    listHoverAgain();
  }

  function listHoverAgain() {
    const strata = later('VornaStrata') || null;
    if (strata && typeof strata.rehover === 'function') strata.rehover();
  }

  // The window's menu registry loads after this script: the entry joins it
  // on the first ask or opening.
  let registered = false;
  function joinMenus() {
    const menus = later('VornaMenus');
    if (registered || !menus) return;
    registered = true;
    menus.addMenu({
      name: 'open', isOpen: () => !!S.menu, close: (focusBack) => close(!!focusBack),
      area: () => [menuNode, ...document.querySelectorAll('.occ')],
    });
  }

  // --- the plan of one session ---

  function openInApps() {
    const shown = VornaHooks.has('openInShown') ? VornaHooks.call('openInShown') : null;
    const def = VornaHooks.has('openInDefaultApp') ? VornaHooks.call('openInDefaultApp') : null;
    return { openIn: Array.isArray(shown) ? shown : null, openInDefault: def ? def.id : null };
  }

  function planSession(s) {
    const raw = s.raw || {};
    return {
      tool: s.tool, surface: s.surface, account: s.account, link: !!raw.open_url, live: s.live, arch: !!s.arch,
      root: s.root, gone: !!s.gone, purged: !!s.purged, auto: !!s.auto,
    };
  }

  function plan(key) {
    const s = sessionOf(key);
    if (!s) return null;
    const ds = model();
    return OC.plan(planSession(s), places(), ds.accounts, openInApps());
  }

  function info(key) {
    const p = plan(key);
    if (!p) return null;
    const def = p.def;
    return {
      label: def ? 'Continue' : '', icon: def ? def.icon : '', app: def ? def.label : '', tip: def ? def.tip : '',
      more: p.items.length > 1 || (!def && p.items.length > 0), from: '',
    };
  }

  const iconHTML = (icon, size, cls) => (icon
    ? '<img class="' + cls + '" src="' + esc(icon) + '" width="' + size + '" height="' + size + '" alt="">'
    : '');

  function productName(tool) {
    const names = { claude: 'Claude Code', codex: 'Codex', antigravity: 'Antigravity', opencode: 'OpenCode' };
    return names[tool] || tool;
  }

  // The detail's foot: the split button, or the one copy left.
  function html(key, options) {
    const opts = options || {};
    if (opts.to) {
      return '<span class="occ"><button type="button" class="ocgo" data-to="' + esc(opts.to) + '" title="' + esc(opts.tip || '')
        + '">' + esc('Continue in ' + productName(opts.to) + ' ↗') + '</button></span>';
    }
    const p = plan(key);
    if (!p) return '';
    const def = p.def;
    if (!def) {
      const copy = p.items.find((i) => i.act === 'copyid') || p.items.find((i) => i.act === 'copy');
      if (!copy) return '';
      const tip = copy.act === 'copyid' ? 'This conversation can\'t be continued; its id is what is left to find it by' : copy.tip || '';
      return '<button type="button" class="oclink" data-oc="' + esc(copy.act) + '" title="' + esc(tip) + '">' + esc(copy.label) + '</button>';
    }
    const open = S.menu && S.menu.key === key;
    let out = '<span class="occ">';
    out += '<button type="button" class="ocgo' + (def.icon ? ' icon' : '') + '" data-oc="go"' + (def.act === 'resume' ? ' data-a="open"' : '')
      + ' title="' + esc(def.tip) + '" aria-label="' + esc('Continue in ' + def.label) + '">' + iconHTML(def.icon, 16, 'ocicon') + 'Continue</button>';
    if (p.items.length > 1) {
      out += '<button type="button" class="occaret" data-oc="menu" aria-haspopup="menu" aria-expanded="' + !!open
        + '" aria-label="Continue in another app" title="Other apps, and the session link"></button>';
    }
    return out + '</span>';
  }

  // --- running a row ---

  function failed(error, ms) {
    const start = later('VornaStart');
    toast(esc(start ? start.errorText(error) : String((error && error.message) || error)), ms);
    return null;
  }

  function projectOf(s) {
    return s.proj || (s.root ? String(s.root).split('/').pop() : '');
  }

  function markOpened(key) {
    const p = page();
    if (p) p.opened = key;
  }

  function run(key, r) {
    const s = sessionOf(key);
    if (!s || !r) return Promise.resolve(null);
    const standin = standinOf(s);
    const title = '<b>' + esc(s.title || 'Untitled') + '</b>';
    const icon = iconHTML(r.icon, 14, 'octoast');
    const p = plan(key);
    const term = p ? p.terminal : { id: 'terminal', name: 'terminal' };
    const ok = () => true;
    switch (r.act) {
      case 'copy':
        return S.invoke('copy_link', { key, standin }).then(() => { toast('Session link copied'); }, (e) => { failed(e); });
      case 'copyid':
        return S.invoke('copy_session_id', { key, standin }).then(() => { toast('Session id copied'); }, (e) => { failed(e); });
      case 'copycmd':
        return S.invoke('copy_resume_command', { key, standin })
          .then(() => { toast('Resume command copied: paste it in a terminal'); }, (e) => { failed(e, FAIL_MS); });
      case 'term':
        markOpened(key);
        toast(icon + 'Resuming ' + title + ' in ' + esc(term.name));
        return S.invoke('resume_in_terminal', { key, terminal: term.id, standin }).then(ok, (e) => failed(e, FAIL_MS));
      case 'folder':
        return S.invoke('open_project_in', { root: s.root, id: r.id }).then(() => {
          toast(icon + 'Opening the folder of <b>' + esc(projectOf(s)) + '</b> in ' + esc(r.app));
          return true;
        }, (e) => failed(e, FAIL_MS));
      case 'resume':
        markOpened(key);
        toast(icon + 'Continuing ' + title + ' in ' + esc(r.app));
        return S.invoke('open_with', { key, target: r.id, standin }).then(ok, (e) => failed(e, FAIL_MS));
      case 'new':
        toast(icon + 'New session in ' + esc(r.app) + ', in <b>' + esc(projectOf(s)) + '</b>: check the prompt, then send it', FAIL_MS);
        return S.invoke('open_with', { key, target: r.id, standin }).then(ok, (e) => failed(e, FAIL_MS));
      default:
        return Promise.resolve(null);
    }
  }

  function go(key) {
    const p = plan(key);
    return p && p.def ? run(key, p.def) : Promise.resolve(null);
  }

  // --- the menu ---

  function menuEl() {
    if (menuNode && menuNode.isConnected) return menuNode;
    const host = page() && page().win ? page().win : document.querySelector('.win') || document.body;
    menuNode = document.createElement('div');
    menuNode.className = 'menu ocmenu';
    menuNode.setAttribute('role', 'menu');
    menuNode.setAttribute('aria-label', 'Continue in');
    menuNode.hidden = true;
    menuNode.addEventListener('pointerdown', (e) => e.stopPropagation());
    menuNode.addEventListener('mousedown', (e) => e.stopPropagation());
    menuNode.addEventListener('click', menuClick);
    menuNode.addEventListener('keydown', menuKeys);
    host.appendChild(menuNode);
    return menuNode;
  }

  function rowHTML(r, i) {
    const name = r.name ? '<span class="ocacct">' + esc(r.name) + '</span>' : '';
    const aria = r.label + (r.note ? ', ' + r.note : '') + (r.def ? ', what Continue does' : '');
    return '<button type="button" class="mi ocrow' + (r.def ? ' def' : '') + '" role="menuitem" tabindex="-1" data-i="' + i
      + '" title="' + esc(r.tip) + '" aria-label="' + esc(aria) + '"><span class="occheck"></span>'
      + (r.icon ? iconHTML(r.icon, 18, 'ocri') : '<span class="ocri"></span>')
      + '<span class="ocname">' + esc(r.app) + name + '</span>' + (r.note ? '<span class="ocnote">' + esc(r.note) + '</span>' : '') + '</button>';
  }

  function menuHTML(p) {
    let out = '';
    p.items.forEach((item, i) => {
      const isRow = i < p.rows.length;
      if (i === p.rows.length && i > 0) out += '<div class="msep" role="separator"></div>';
      out += isRow ? rowHTML(item, i)
        : '<button type="button" class="mi occopy" role="menuitem" tabindex="-1" data-i="' + i + '"'
          + (item.tip ? ' title="' + esc(item.tip) + '"' : '') + '>' + esc(item.label) + '</button>';
    });
    if (p.from) out += '<div class="msep" role="separator"></div><div class="ocfrom">' + esc(p.from) + '</div>';
    return out;
  }

  function inList(anchor) {
    const root = anchor && anchor.getRootNode ? anchor.getRootNode() : null;
    return !!(root && root !== document && root.host);
  }

  // Under the whole button, from its left edge, kept 8 px inside the window.
  function placeMenu(node, anchor) {
    const whole = (anchor.closest && anchor.closest('.occ')) || anchor;
    const a = whole.getBoundingClientRect();
    const W = window.innerWidth;
    const H = window.innerHeight;
    const w = node.offsetWidth;
    const h = node.offsetHeight;
    const left = Math.max(8, Math.min(W - w - 8, a.left));
    let top = a.bottom + 5;
    if (top + h > H - 8) top = Math.max(8, a.top - 5 - h);
    VornaBase.placeFixed(node, left, top);
  }

  function openMenu(key, anchor) {
    const p0 = page();
    if (!p0 || p0.closed) return;
    if (S.menu && S.menu.key === key) {
      close(false);
      return;
    }
    const p = plan(key);
    if (!p || !p.items.length) return;
    close(false);
    joinMenus();
    load();
    const menus = later('VornaMenus');
    if (menus) menus.menuOpened('open');
    const node = menuEl();
    S.menu = { key, plan: p, anchor, list: inList(anchor) };
    node.innerHTML = menuHTML(p);
    node.hidden = false;
    placeMenu(node, anchor);
    if (anchor && anchor.setAttribute) anchor.setAttribute('aria-expanded', 'true');
    const focus = later('VornaFocus');
    if (focus && typeof focus.setKF === 'function') focus.setKF(null);
    const first = node.querySelector('.mi');
    if (first) first.focus({ preventScroll: true });
  }

  function close(focusBack) {
    const m = S.menu;
    if (!m) return;
    S.menu = null;
    const node = menuEl();
    node.hidden = true;
    node.innerHTML = '';
    listHoverAgain();
    if (m.anchor && m.anchor.isConnected) {
      m.anchor.setAttribute('aria-expanded', 'false');
      if (focusBack) m.anchor.focus({ preventScroll: true });
    }
  }

  function pressRow(button) {
    const m = S.menu;
    if (!m || !button) return;
    const item = m.plan.items[Number(button.dataset.i)];
    close(false);
    if (item) run(m.key, item);
  }

  function menuClick(e) {
    e.stopPropagation();
    pressRow(e.target.closest('.mi'));
  }

  function menuKeys(e) {
    VornaBase.menuKeys(e, Array.from(menuEl().querySelectorAll('.mi')), pressRow, close);
  }

  function click(node, key) {
    const word = node && node.dataset ? node.dataset.oc : null;
    if (word === 'go') return go(key);
    if (word === 'menu') return openMenu(key, node);
    if (word === 'copy' || word === 'copyid') return run(key, { act: word });
    return null;
  }

  // A press on the detail's button goes no further than its own action.
  function onDetailPress(e) {
    const node = e.target && e.target.closest ? e.target.closest('[data-oc]') : null;
    const p = page();
    if (!node || !p || !p.det || !p.det.contains(node) || p.drawerClosing) return;
    e.stopPropagation();
    e.preventDefault();
    const key = p.sel && (p.sel.key || p.sel);
    if (key) click(node, key);
  }

  // --- Settings: Accounts ---

  function claudeAccounts() {
    const ds = model();
    return (ds && Array.isArray(ds.accounts) ? ds.accounts : [])
      .filter((a) => a && a.tool === 'claude' && !a.hidden && typeof a.id === 'string' && a.id.includes('/'));
  }

  function defaultName(a, all) {
    const plain = Object.assign({}, a, { custom: '' });
    plain.label = OC.named(a.scan_label !== undefined ? a.scan_label : a.label) || OC.named(a.default_label) || a.scan_label || null;
    return OC.display(plain, all.map((x) => (x === a ? plain : x)));
  }

  function acctSettingsHTML() {
    const all = claudeAccounts();
    if (!all.length) return '';
    const names = (typeof SETTINGS !== 'undefined' && SETTINGS.account_names) || {};
    const ds = model();
    const signed = ds && ds.claudeApp ? OC.uuidHead(ds.claudeApp.last_known_account) : null;
    let out = '<div class="srw ocset" id="setaccounts"><div class="slab">Accounts</div><div class="sctl"><div class="ocaccts">';
    for (const a of all) {
      const name = defaultName(a, all);
      const org = a.id.slice(a.id.indexOf('/') + 1);
      const bits = [OC.head(a.id).slice(0, 4) + ' / ' + org.slice(0, 4)];
      if (a.sessions > 0) bits.push(a.sessions + (a.sessions === 1 ? ' session' : ' sessions'));
      if (signed && OC.uuidHead(a.id) === signed) bits.push('Claude is signed in here');
      out += '<div class="ocacc"><input type="text" class="ocname-in" maxlength="' + OC.NAME_MAX + '" data-acct="' + esc(a.id)
        + '" value="' + esc(names[a.id] || '') + '" placeholder="' + esc(name) + '" aria-label="' + esc('Name for ' + name) + '">'
        + '<div class="ocaccline">' + esc(bits.join(' · ')) + '</div></div>';
    }
    out += '</div><div class="snt">' + (all.length > 1
      ? 'A session’s detail, and Open’s menu for a session from an account that is not signed in, name the account. A name you give shows there instead of the sign-in’s address. Leave it empty to go back.'
      : 'Leave it empty to use the sign-in’s address.') + '</div></div></div>';
    return out;
  }

  function saveName(id, text) {
    const names = Object.assign({}, (typeof SETTINGS !== 'undefined' && SETTINGS.account_names) || {});
    const value = OC.clean(text);
    if (value) names[id] = value;
    else delete names[id];
    const settings = later('VornaSettings') || null;
    const settingsOpen = () => settings && typeof SETP !== 'undefined' && SETP.open;
    return S.invoke('set_setting', { key: 'account_names', value: names }).then((answer) => {
      if (settings) settings.useSettings(answer && typeof answer === 'object' && answer.account_names ? answer
        : Object.assign({}, SETTINGS, { account_names: names }));
      if (settingsOpen()) settings.setMessage('');
    }, (error) => {
      const start = later('VornaStart');
      const text2 = start ? start.errorText(error) : String(error);
      if (settingsOpen()) settings.setMessage(text2);
      else toast(esc(text2), FAIL_MS);
    }).then(acctRefresh);
  }

  function acctRefresh() {
    const ds = model();
    if (ds) OC.apply(ds.accounts, (typeof SETTINGS !== 'undefined' && SETTINGS.account_names) || {});
    const settings = later('VornaSettings');
    if (typeof SETP !== 'undefined' && SETP.open && settings) settings.renderSettings();
    redraw();
  }

  function onNameChange(e) {
    const field = e.target && e.target.closest ? e.target.closest('input[data-acct]') : null;
    if (field) saveName(field.dataset.acct, field.value);
  }

  function onNameKey(e) {
    const field = e.target && e.target.closest ? e.target.closest('input[data-acct]') : null;
    if (field && e.key === 'Enter') {
      e.preventDefault();
      field.blur();
    }
  }

  // --- start ---

  const state = {
    get menu() { return S.menu; },
    get targets() { return S.targets; },
    get invoke() { return S.invoke; },
    set invoke(fn) { S.invoke = typeof fn === 'function' ? fn : (name, args) => invoke(name, args); },
    redraw, close, menuEl, save: saveName, run, load, setTargets,
  };

  function firstAsk() {
    if (model()) {
      load();
      return;
    }
    setTimeout(firstAsk, 200);
  }

  if (typeof window !== 'undefined' && typeof document !== 'undefined' && document.addEventListener) {
    window.__openCta = state;
    document.addEventListener('click', onDetailPress, true);
    document.addEventListener('change', onNameChange, true);
    document.addEventListener('keydown', onNameKey, true);
    setTimeout(firstAsk, 30);
  }

  for (const [name, fn] of Object.entries({
    openCtaPlan: plan, openCtaInfo: info, openCtaHTML: html, openCtaGo: go, openCtaMenu: openMenu, openCtaClick: click,
    acctSettingsHTML, acctRefresh,
  })) VornaHooks.register(name, fn);
  VornaHooks.register('__openCta', state);

  return Object.freeze({ plan, info, html, go, run, openMenu, close, click, places, load, standinPlaces, acctSettingsHTML, acctRefresh, state });
})();
