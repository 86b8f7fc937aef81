'use strict';

// The welcome-family windows: the five-page Getting Started guide, What's
// New and About, all drawn from window.__WELCOME, which the application
// sets before this script runs. The page reads nothing from disk, keeps
// nothing in storage and listens to no events: its words are its own, and
// the notes, settings and counts come from the application's commands.
// VornaWelcome holds the pure parts (the words), so that they can be tested
// without a window; the rest runs only in one.

const VornaWelcome = (function () {
  // The agents the program reads, in the order the pop-down names them.
  const TOOLS = ['claude', 'codex', 'antigravity', 'opencode'];
  const NAMES = { claude: 'Claude Code', codex: 'Codex', antigravity: 'Antigravity', opencode: 'OpenCode' };
  const PLACES = {
    claude: '~/.claude',
    codex: '~/.codex',
    antigravity: '~/.gemini/antigravity',
    opencode: '~/.local/share/opencode',
  };
  const STEPS = [0.8, 0.9, 1, 1.1, 1.25, 1.4, 1.5];

  // The view of window.__WELCOME; outside the application, the guide's
  // first page on stand-in data.
  function view(raw) {
    const w = raw && typeof raw === 'object' ? raw : {
      view: 'welcome', page: 1, quiet: false, shortcut: 'Ctrl+Alt+Super+V', version: '', daily: true,
      notes: null, standin: true,
    };
    const kind = w.view === 'about' || w.view === 'whatsnew' ? w.view : 'welcome';
    return Object.assign({}, w, { view: kind });
  }

  function steps(w) {
    return Array.isArray(w.size_steps) && w.size_steps.length ? w.size_steps : STEPS;
  }

  // A tool is there unless the products say it is absent (or leave it out);
  // before the products are known every tool is named.
  function present(products, tool) {
    if (!products || typeof products !== 'object') return true;
    return !!products[tool] && products[tool] !== 'absent';
  }

  function named(products) {
    const there = TOOLS.filter((t) => present(products, t));
    return there.length ? there : TOOLS.slice();
  }

  function joinNames(names) {
    if (names.length <= 1) return names.join('');
    if (names.length === 2) return names[0] + ' and ' + names[1];
    return names.slice(0, -1).join(', ') + ', and ' + names[names.length - 1];
  }

  function plural(n, word) {
    return n + ' ' + word + (n === 1 ? '' : 's');
  }

  // The words of one tool's row on the found page: [main, small or ''].
  function foundRow(found, tool) {
    if (!found || found.state === 'reading') return ['reading…', ''];
    if (found.state === 'failed') return ['not read yet', ''];
    const counted = !!found[tool] && typeof found[tool] === 'object';
    const c = counted ? found[tool] : { sessions: 0, projects: 0 };
    if (c.sessions > 0) return [plural(c.sessions, 'session') + ' in ' + plural(c.projects, 'project'), ''];
    const p = found.products && typeof found.products === 'object' ? found.products[tool] : undefined;
    // A tool the answer gives no count for is not said to have none.
    if (!counted && p === 'present') return ['found on this computer', 'Its sessions show in Dador Vorna.'];
    if (p === 'unread') {
      return ['could not be read', tool === 'codex' ? 'Its folder is there; a newer Dador Vorna may read it.'
        : 'Its folder is there; Dador Vorna keeps trying.'];
    }
    if (p === 'present') return ['no sessions yet', 'Start one and it shows here.'];
    return ['not found on this computer', 'Looked in ' + PLACES[tool] + '.'];
  }

  // moving: the figures changed at a recent reading, as the scans that
  // count them go on.
  function foundStatus(found, moving) {
    if (!found || found.state === 'reading') return 'Reading your sessions…';
    if (found.state === 'failed') return 'Could not read your sessions yet. Dador Vorna keeps trying.';
    if (found.history) return 'Reading 21 days of history, once…';
    if (moving) return 'Still counting…';
    return '';
  }

  // A shortcut's label as keys: "Ctrl+Alt+Super+V" or "⌃⌥⌘V" alike.
  function keysOf(label) {
    const text = String(label || '');
    if (text.includes('+') && text.length > 1) {
      const parts = text.split('+').filter((p) => p !== '');
      if (text.endsWith('++')) parts.push('+');
      return parts;
    }
    const keys = [];
    let rest = '';
    for (const ch of text) {
      if ('⌃⌥⇧⌘'.includes(ch)) keys.push(ch);
      else rest += ch;
    }
    if (rest) keys.push(rest);
    return keys;
  }

  // The step nearest the size (the first of equally near ones), moved by
  // one and kept inside the list.
  function stepFrom(list, size, by) {
    let best = 0;
    for (let i = 1; i < list.length; i++) {
      if (Math.abs(list[i] - size) < Math.abs(list[best] - size)) best = i;
    }
    return list[Math.max(0, Math.min(list.length - 1, best + by))];
  }

  function esc(text) {
    return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
  }

  // Note text is always escaped; only **bold** between double asterisks and
  // `code` between backticks are drawn.
  function noteInline(text) {
    return esc(text).replace(/\*\*([^*]+)\*\*/g, '<b>$1</b>').replace(/`([^`]+)`/g, '<code>$1</code>');
  }

  return Object.freeze({
    TOOLS, NAMES, PLACES, STEPS, view, steps, present, named, joinNames, plural, foundRow, foundStatus, keysOf,
    stepFrom, esc, noteInline,
  });
})();


(function () {
  if (typeof document === 'undefined' || !document.getElementById('w')) return;
  const V = VornaWelcome;
  const esc = V.esc;
  const W = V.view(window.__WELCOME);
  const STEPS = V.steps(W);
  const BRIDGE = window.__VORNA__ || null;
  const HAS_BRIDGE = !!(BRIDGE && BRIDGE.core && typeof BRIDGE.core.invoke === 'function');
  const root = document.getElementById('w');
  const GUIDE = W.view === 'welcome';
  const PAGES = 5;

  function invoke(name, args) {
    if (!HAS_BRIDGE) return Promise.resolve(null);
    return BRIDGE.core.invoke(name, args || {});
  }

  document.documentElement.dataset.view = W.view;
  if (W.quiet) document.documentElement.dataset.quiet = '1';

  const settings = W.settings && typeof W.settings === 'object' ? W.settings : {};
  let page = Math.max(0, Math.min(PAGES - 1, (Number(W.page) || 1) - 1));
  let found = null;
  let foundPretend = null;
  let finished = false;
  let ended = null;
  let shownSent = false;
  let live = null;
  const OPT = {
    login: W.login_offered ? !!W.autostart : true,
    loginSeen: false,
    loginTouched: false,
    icon: settings.menubar_icon === 'mono' ? 'mono' : 'colour',
    install: W.autoinstall === true,
    daily: W.daily !== false,
    size: settings.size > 0 ? settings.size : 1,
    shortcut: W.shortcut || '',
    msg: '',
  };

  // --- drawings ---

  const MARK = '<svg class="mark" viewBox="0 0 104 104" aria-hidden="true"><circle class="ring" cx="52" cy="52" r="38"/>'
    + '<circle class="core" cx="52" cy="52" r="12"/><circle class="moon" cx="79" cy="25" r="9"/></svg>';
  const LOCK = '<svg viewBox="0 0 16 18" aria-hidden="true"><rect x="2" y="8" width="12" height="9" rx="2"/>'
    + '<path d="M5 8V5.5a3 3 0 0 1 6 0V8"/></svg>';
  function trayIcon(kind) {
    return '<svg class="ti ' + kind + '" viewBox="0 0 16 16" aria-hidden="true"><circle class="ring" cx="8" cy="8" r="6"/>'
      + '<circle class="core" cx="8" cy="8" r="2.4"/></svg>';
  }
  const BAR_ICON = '<svg viewBox="0 0 26 26" aria-hidden="true"><circle class="ring" cx="13" cy="13" r="10"/>'
    + '<circle class="core" cx="13" cy="13" r="4"/></svg>';

  function keysHTML(label) {
    return '<span class="keys">' + V.keysOf(label).map((k) => '<kbd>' + esc(k) + '</kbd>').join('') + '</span>';
  }

  const MOVE_LINE = 'Install Dador Vorna (make install, or a package) to open it at login and get updates.';

  // Where the vorna command is, while ~/.local/bin/vorna does not lead to it.
  function vornaLine() {
    const at = typeof W.vorna_at === 'string' ? W.vorna_at : '';
    return at ? '<p class="kept small vorna-at">In a terminal, run vorna as ' + esc(at)
      + ' (it is not linked in ~/.local/bin).</p>' : '';
  }

  // --- the guide's pages ---

  function products() {
    return found && found.state === 'found' ? found.products : null;
  }

  function page1() {
    const names = V.joinNames(V.named(products()).map((t) => V.NAMES[t]));
    return MARK + '<h1>Welcome to Dador Vorna</h1>'
      + '<p class="lead">See where your ' + esc(names) + ' sessions are across every project, and find the work you left.</p>'
      + '<div class="card legend">'
      + '<div class="row"><span class="dot ask"></span><span class="nm">Asking</span><span class="what">has a question</span></div>'
      + '<div class="row"><span class="dot run"></span><span class="nm">Moving</span><span class="what">running right now</span></div>'
      + '<div class="row"><span class="dot left"></span><span class="nm">Left</span><span class="what">open and idle</span></div>'
      + '</div><p class="small">Marks show state and last activity. Select a stack for nearby sessions.</p>'
      + '<p class="note">' + LOCK + '<span>Read-only: Dador Vorna never sends anything into your sessions.</span></p>'
      + '<p class="where">It lives in your panel’s tray. ' + keysHTML(OPT.shortcut) + ' shows or hides it.</p>';
  }

  function page2() {
    movingDrawn = moving();
    const rows = V.named(products()).map((tool) => {
      const [main, small] = V.foundRow(found, tool);
      return '<div class="row" data-tool="' + tool + '"><span class="dot neutral"></span><span class="nm">'
        + esc(V.NAMES[tool]) + '</span><span class="what"><span>' + esc(main) + '</span>'
        + (small ? '<span class="small">' + esc(small) + '</span>' : '') + '</span></div>';
    }).join('');
    const update = OPT.daily ? 'Vorna contacts its update server at launch and every 15 minutes while running.'
      : 'Vorna contacts its update server when you check for updates.';
    return '<h1>What it found</h1><div class="rows">' + rows + '</div>'
      + '<p class="status">' + esc(V.foundStatus(found, movingDrawn)) + '</p>'
      + '<div class="facts">'
      + '<div class="fact"><b>Read-only.</b><span class="small">It never changes your sessions or sends anything into them.</span></div>'
      + '<div class="fact"><b>Session data stays on this computer.</b><span class="small">' + esc(update) + '</span></div>'
      + '<div class="fact"><b>It never reads system, network or removable folders.</b>'
      + '<span class="small">Unless you open a session that lives there.</span></div></div>';
  }

  function page3() {
    OPT.loginSeen = true;
    const login = W.move
      ? '<div class="move">' + esc(MOVE_LINE) + '</div>'
      : '<div class="row"><span class="nm">Opens when you log in</span><input type="checkbox" class="switch" data-opt="login"'
        + ' aria-label="Open Dador Vorna when you log in"' + (OPT.login ? ' checked' : '') + '></div>';
    const installOn = OPT.install && OPT.daily;
    const installNote = OPT.daily ? 'Optional. Signed updates take effect on restart.'
      : 'Needs automatic update checks. Turn them on in Settings.';
    const first = STEPS[0];
    const last = STEPS[STEPS.length - 1];
    const pc = Math.round(OPT.size * 100);
    return '<h1>Make it yours</h1><div class="card opts">' + login
      + '<div class="row"><span class="nm">Tray icon</span><span class="seg">'
      + '<button data-icon="colour"' + (OPT.icon === 'colour' ? ' class="on"' : '') + '>' + trayIcon('colour') + 'Color</button>'
      + '<button data-icon="mono"' + (OPT.icon === 'mono' ? ' class="on"' : '') + '>' + trayIcon('mono') + 'Mono</button></span></div>'
      + '<div class="row"><span class="nm">Install updates automatically<span class="small">' + esc(installNote) + '</span></span>'
      + '<input type="checkbox" class="switch" data-opt="install" aria-label="Install updates automatically"'
      + (installOn ? ' checked' : '') + (OPT.daily ? '' : ' disabled') + '></div>'
      + '<div class="row"><span class="nm">Show or hide</span><span>' + keysHTML(OPT.shortcut)
      + ' <button data-act="shortcut">Change…</button></span></div>'
      + '<div class="row"><span class="nm">Text size</span><span class="size"><button data-size="-1"'
      + (OPT.size <= first ? ' disabled' : '') + ' aria-label="Smaller text">A−</button><span class="pc">' + pc
      + '%</span><button data-size="1"' + (OPT.size >= last ? ' disabled' : '') + ' aria-label="Larger text">A+</button></span></div>'
      + '<div class="sample" style="font-size:' + (13 * OPT.size) + 'px"><span class="dot ask"></span><b>Example project</b>'
      + '<span class="sub">How a row looks at this size</span></div>'
      + '</div><p class="after' + (OPT.msg ? ' error' : ' small') + '">' + esc(OPT.msg || 'All of these are in Settings too.') + '</p>';
  }

  function page4() {
    return '<h1>Find your way</h1><div class="tips">'
      + '<div class="tip"><b>Your week in numbers</b> from the chart button in the footer.</div>'
      + '<div class="tip"><b>Right-click a project</b> to pin, rename or group it.</div>'
      + '<div class="tip"><b>Pinch, or hold Ctrl and scroll,</b> to zoom.</div></div>'
      + '<div class="tour"><button class="blue" data-act="tour">Show me around</button>'
      + '<span class="small">A quick tour of the window, also in the ? panel.</span></div>';
  }

  function page5() {
    const hiding = !!W.item_hidden;
    return '<h1>You’re set</h1><div class="bar">' + BAR_ICON + '<span>'
      + (hiding ? 'Your panel is hiding Dador Vorna’s tray icon. ' + keysHTML(OPT.shortcut) + ' shows it.'
        : 'It lives in your panel’s tray. ' + keysHTML(OPT.shortcut) + ' shows or hides it.')
      + '</span></div>'
      + '<p class="kept">Getting started, What’s New and Help stay in the ⋯ menu, the ? panel and the tray icon’s menu.</p>'
      + (W.move ? '<p class="kept small">' + esc(MOVE_LINE) + '</p>' : '') + vornaLine();
  }

  function footer() {
    let dots = '';
    for (let i = 0; i < PAGES; i++) dots += '<i' + (i === page ? ' class="on"' : '') + '></i>';
    const left = page === 0 ? '<button class="plain" data-act="skip">Skip</button>' : '<button class="plain" data-act="back">Back</button>';
    const right = '<button class="blue" data-act="next">' + (page === PAGES - 1 ? 'Done' : 'Continue') + '</button>';
    return '<div class="foot"><div class="side">' + left + '</div><div class="dots" role="img" aria-label="Page '
      + (page + 1) + ' of ' + PAGES + '">' + dots + '</div><div class="side right">' + right + '</div></div>';
  }

  // --- What's New and About ---

  function versionLine() {
    return W.version_label || W.version || '';
  }

  function whatsNew() {
    const notes = Array.isArray(W.notes) ? W.notes : [];
    const cards = notes.map((n) => {
      const blocks = Array.isArray(n.blocks) ? n.blocks : [];
      const paras = blocks.filter((b) => b && typeof b.p === 'string').map((b) => '<p>' + V.noteInline(b.p) + '</p>').join('');
      const items = blocks.filter((b) => b && typeof b.li === 'string').map((b) => '<li>' + V.noteInline(b.li) + '</li>').join('');
      return '<div class="wn"><div class="top"><span class="ver">' + esc(n.version) + '</span><span class="badge'
        + (n.badge === 'NEW' ? ' new' : '') + '">' + esc(n.badge) + '</span></div>'
        + (n.headline ? '<h2>' + esc(n.headline) + '</h2>' : '') + paras + (items ? '<ul>' + items + '</ul>' : '') + '</div>';
    }).join('');
    return '<div class="body"><div class="head">' + MARK + '<div><h1>What’s New</h1><p class="version">You’re on Dador Vorna '
      + esc(versionLine()) + '</p></div></div><div class="list">'
      + (cards || '<p class="empty">No release notes in this build.</p>') + '</div></div>'
      + '<div class="foot"><span></span><button class="blue" data-act="close">Done</button></div>';
  }

  function about() {
    return '<div class="body">' + MARK + '<h1>Dador Vorna</h1><p class="version">Version ' + esc(versionLine()) + '</p>'
      + '<p class="note">' + LOCK + '<span>Read-only: Dador Vorna never sends anything into your sessions.</span></p>'
      + '<div class="about-btns"><button data-act="started">Getting started</button><button data-act="whatsnew">What’s New</button></div>'
      + '</div><p class="by small">Made by the Dador Vorna team.</p>';
  }

  // --- drawing and turning ---

  const GUIDE_PAGES = [page1, page2, page3, page4, page5];

  // again: the same page drawn anew (new counts or settings), which does
  // not slide in a second time.
  function draw(again) {
    root.classList.toggle('still', !!again);
    if (W.view === 'about') {
      root.innerHTML = about();
      root.dataset.page = 'about';
    } else if (W.view === 'whatsnew') {
      root.innerHTML = whatsNew();
      root.dataset.page = 'whatsnew';
    } else {
      root.innerHTML = '<div class="body">' + GUIDE_PAGES[page]() + '</div>' + footer();
      root.dataset.page = String(page + 1);
    }
    if (W.quiet) setTimeout(report, 60);
  }

  function focusMain() {
    if (W.quiet) return;
    const main = W.view === 'about' ? root.querySelector('button') : root.querySelector('.foot button.blue');
    if (main) main.focus();
  }

  function stopLive() {
    if (live) clearInterval(live);
    live = null;
  }

  function turn() {
    stopLive();
    draw();
    focusMain();
    if (!GUIDE || finished) return;
    if (page === 0 || page === 1) {
      readFound();
      live = setInterval(readFound, 1000);
    } else if (page === 2 || page === 4) {
      readSettings();
      live = setInterval(readSettings, 1000);
    }
  }

  function redrawIfShown(pages) {
    if (GUIDE && pages.includes(page) && !finished) {
      const focused = document.activeElement && document.activeElement.dataset ? Object.assign({}, document.activeElement.dataset) : null;
      draw(true);
      if (focused) {
        const key = Object.keys(focused)[0];
        const again = key ? root.querySelector('[data-' + key + '="' + focused[key] + '"]') : null;
        if (again) again.focus();
      }
    }
  }

  // --- counts and settings ---

  function standinCount() {
    const scan = typeof window.standinScan === 'function' ? window.standinScan(Date.now()) : null;
    const out = { state: 'found', history: false, products: scan && scan.products ? scan.products : null };
    for (const tool of V.TOOLS) out[tool] = { sessions: 0, projects: 0 };
    for (const project of (scan && Array.isArray(scan.projects) ? scan.projects : [])) {
      const seen = {};
      for (const s of (Array.isArray(project.sessions) ? project.sessions : [])) {
        if (!s || s.archived === true || !out[s.tool]) continue;
        out[s.tool].sessions++;
        seen[s.tool] = true;
      }
      for (const tool of Object.keys(seen)) out[tool].projects++;
    }
    return out;
  }

  // The figures of an answer, to tell a change in them; null before any.
  function figures(answer) {
    return answer && answer.state === 'found' ? JSON.stringify(V.TOOLS.map((tool) => answer[tool] || null)) : null;
  }

  // While the figures have changed within the last few readings, the page
  // says it is still counting.
  const STILL_MS = 3000;
  let movedAt = -Infinity;
  let movingDrawn = false;
  const moving = () => Date.now() - movedAt < STILL_MS;

  function takeFound(answer) {
    const before = JSON.stringify(found);
    const then = figures(found);
    const now = figures(answer);
    if (then !== null && now !== null && then !== now) movedAt = Date.now();
    found = answer;
    if (JSON.stringify(found) !== before || moving() !== movingDrawn) redrawIfShown([0, 1]);
  }

  function readFound() {
    if (foundPretend) return takeFound(foundPretend);
    if (W.standin || !HAS_BRIDGE) return takeFound(standinCount());
    invoke('welcome_found').then((answer) => {
      if (!answer || typeof answer !== 'object') return;
      takeFound(answer.state === 'standin' ? standinCount() : answer);
    }).catch(() => {});
  }

  function takeSettings(s, touchedLogin) {
    if (!s || typeof s !== 'object') return;
    const before = JSON.stringify(OPT);
    OPT.icon = s.menubar_icon === 'mono' ? 'mono' : 'colour';
    OPT.install = s.auto_install === true;
    OPT.daily = s.auto_update_check !== false;
    if (s.size > 0) OPT.size = s.size;
    if (typeof s.shortcut_label === 'string') OPT.shortcut = s.shortcut_label;
    if ((touchedLogin || OPT.loginTouched || W.login_offered) && typeof s.autostart === 'boolean') OPT.login = s.autostart;
    if (JSON.stringify(OPT) !== before) redrawIfShown([2, 4]);
  }

  function readSettings() {
    invoke('get_settings').then((s) => takeSettings(s, false)).catch(() => {});
  }

  function setOpt(key, value) {
    invoke('window_acted').catch(() => {});
    return invoke('welcome_set', { key, value }).then((s) => {
      OPT.msg = '';
      takeSettings(s, key === 'autostart');
      redrawIfShown([2]);
    }, (error) => {
      OPT.msg = String((error && error.message) || error || 'That did not work.');
      if (key === 'autostart') OPT.login = false;
      redrawIfShown([2]);
    });
  }

  // --- the guide's ends ---

  function done(skipped) {
    if (finished) return;
    finished = true;
    ended = skipped ? 'skipped' : 'finished';
    stopLive();
    if (W.quiet) report();
    const login = OPT.loginSeen && !W.move ? OPT.login : null;
    invoke('welcome_done', { skipped: !!skipped, login }).catch(() => {});
  }

  function next() {
    if (page === PAGES - 1) return done(false);
    page++;
    invoke('window_acted').catch(() => {});
    turn();
  }

  function back() {
    if (page === 0) return;
    page--;
    invoke('window_acted').catch(() => {});
    turn();
  }

  function tour() {
    invoke('window_acted').catch(() => {});
    const end = () => done(false);
    invoke('welcome_tour').then(end, end);
  }

  function changeShortcut() {
    invoke('window_acted').catch(() => {});
    invoke('welcome_change_shortcut').catch(() => {});
  }

  function closeWindow() {
    invoke('window_close').catch(() => {});
  }

  // --- input ---

  function act(what) {
    switch (what) {
      case 'next': return next();
      case 'back': return back();
      case 'skip': return done(true);
      case 'tour': return tour();
      case 'shortcut': return changeShortcut();
      case 'close': return closeWindow();
      case 'started': return invoke('welcome_open', { page: 1 }).catch(() => {});
      case 'whatsnew': return invoke('whatsnew_open').catch(() => {});
    }
  }

  root.addEventListener('click', (e) => {
    const b = e.target.closest('button');
    if (!b || b.disabled) return;
    if (b.dataset.act) return act(b.dataset.act);
    if (b.dataset.icon) return setOpt('menubar_icon', b.dataset.icon);
    if (b.dataset.size) return setOpt('size', V.stepFrom(STEPS, OPT.size, Number(b.dataset.size)));
  });

  root.addEventListener('change', (e) => {
    const s = e.target;
    if (!s.classList || !s.classList.contains('switch')) return;
    if (s.dataset.opt === 'login') {
      OPT.loginTouched = true;
      OPT.login = s.checked;
      setOpt('autostart', s.checked);
    } else if (s.dataset.opt === 'install') {
      setOpt('auto_install_updates', s.checked);
    }
  });

  function inControls(target) {
    return !!(target && target.closest && target.closest('.opts, .tour'));
  }

  document.addEventListener('keydown', (e) => {
    if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
    if (W.view === 'about') {
      if (e.key === 'Escape') { e.preventDefault(); closeWindow(); }
      return;
    }
    if (W.view === 'whatsnew') {
      if (e.key === 'Escape' || e.key === 'Enter') { e.preventDefault(); closeWindow(); }
      return;
    }
    if (e.key === 'Escape') { e.preventDefault(); return done(true); }
    if (inControls(e.target)) return;
    if (e.key === 'Enter' || e.key === 'ArrowRight') { e.preventDefault(); next(); }
    else if (e.key === 'ArrowLeft') { e.preventDefault(); back(); }
  });

  document.addEventListener('contextmenu', (e) => e.preventDefault());

  // The window moves by its content: a press on anything but a control
  // hands the move to the window manager, as the pop-down's drags do.
  root.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.target.closest('button, input, a, .list')) return;
    invoke('begin_move', { start: [e.clientX, e.clientY], rules: [0, 0, 0, 0, 0, 0, 0, 0] }).catch(() => {});
  });

  window.addEventListener('focus', () => {
    if (GUIDE && (page === 2 || page === 4) && !finished) readSettings();
  });

  // --- the test report (quiet runs only) ---

  function texts(selector) {
    return Array.from(root.querySelectorAll(selector)).map((n) => n.textContent.replace(/\s+/g, ' ').trim());
  }

  function smallestPx() {
    let least = Infinity;
    for (const n of root.querySelectorAll('*')) {
      if (n.closest('.sample') || !n.childNodes.length) continue;
      const hasText = Array.from(n.childNodes).some((c) => c.nodeType === 3 && c.textContent.trim());
      if (!hasText) continue;
      const r = n.getBoundingClientRect();
      if (!r.width || !r.height) continue;
      least = Math.min(least, parseFloat(getComputedStyle(n).fontSize));
    }
    return least === Infinity ? null : least;
  }

  function report() {
    if (!W.quiet) return;
    const all = root.textContent.replace(/\s+/g, ' ').trim();
    const r = root.getBoundingClientRect();
    const inside = Array.from(root.querySelectorAll('*')).every((n) => {
      const b = n.getBoundingClientRect();
      return !b.width || (b.left >= -1 && b.right <= window.innerWidth + 1 && b.top >= -1 && b.bottom <= window.innerHeight + 1)
        || n.closest('.list');
    });
    const h1 = root.querySelector('h1');
    const out = {
      view: W.view,
      page: GUIDE ? page + 1 : 0,
      pages: GUIDE ? PAGES : 0,
      ended,
      shownSent,
      title: h1 ? h1.textContent : null,
      lead: texts('.lead')[0] || null,
      version: texts('.version')[0] || null,
      rowTexts: texts('.legend .row, .rows .row'),
      facts: texts('.fact'),
      bar: texts('.bar')[0] || null,
      keys: texts('.keys kbd'),
      note: texts('.note')[0] || null,
      by: texts('.by')[0] || null,
      move: !!W.move,
      where: texts('.where')[0] || null,
      login: GUIDE && page === 2 && !W.move ? { on: OPT.login, label: 'Open Dador Vorna when you log in' } : null,
      found: GUIDE && page === 1 ? { state: found ? found.state : null, lines: texts('.rows .row'), status: texts('.status')[0] || '',
        history: !!(found && found.history) } : null,
      opts: GUIDE && page === 2 ? { icon: OPT.icon, install: OPT.install && OPT.daily, installDisabled: !OPT.daily,
        size: OPT.size, sizeLabel: texts('.size .pc')[0] || null, keys: texts('.opts kbd') } : null,
      tips: texts('.tip'),
      tourButton: !!root.querySelector('[data-act="tour"]'),
      cards: Array.from(root.querySelectorAll('.wn')).map((c) => ({
        version: c.querySelector('.ver') ? c.querySelector('.ver').textContent : null,
        badge: c.querySelector('.badge') ? c.querySelector('.badge').textContent : null,
        headline: c.querySelector('h2') ? c.querySelector('h2').textContent : null,
        bullets: c.querySelectorAll('li').length,
        bold: c.querySelectorAll('b').length,
        paragraphs: c.querySelectorAll('p').length,
        rawStars: c.textContent.includes('**'),
      })),
      buttons: texts('button'),
      dots: root.querySelectorAll('.dots i').length,
      dotOn: Array.from(root.querySelectorAll('.dots i')).findIndex((d) => d.classList.contains('on')) + 1,
      mark: root.querySelectorAll('svg.mark').length,
      smallestPx: smallestPx(),
      titlePx: h1 ? parseFloat(getComputedStyle(h1).fontSize) : null,
      window: [window.innerWidth, window.innerHeight],
      overflow: root.scrollHeight > root.clientHeight + 1,
      inside,
      dark: !!(window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches),
      products: V.named(products()).map((t) => V.NAMES[t]),
      places: texts('.rows .small').filter((t) => t.startsWith('Looked in')),
      rowBeads: Array.from(root.querySelectorAll('.legend .row, .rows .row'), (r) => r.querySelectorAll('.dot').length),
      beadFills: Array.from(root.querySelectorAll('.legend .dot, .rows .dot'), (d) => {
        const style = getComputedStyle(d);
        return style.backgroundColor !== 'rgba(0, 0, 0, 0)' ? style.backgroundColor : style.borderTopColor;
      }),
      shapes: Array.from(root.querySelectorAll('.legend .dot, .rows .dot'), () => 'round'),
      contentAboveFooter: (() => {
        const body = root.querySelector('.body');
        const foot = root.querySelector('.foot');
        if (!body || !foot) return true;
        const top = foot.getBoundingClientRect().top;
        return Array.from(body.children).every((n) => n.getBoundingClientRect().bottom <= top + 1);
      })(),
      ground: getComputedStyle(document.documentElement).getPropertyValue('--ground').trim(),
      colours: ['--ask', '--run', '--left'].map((v) => getComputedStyle(document.documentElement).getPropertyValue(v).trim()),
      text: all,
      words: all ? all.split(' ').length : 0,
      height: r.height,
    };
    invoke('welcome_report', { report: JSON.stringify(out) }).catch(() => {});
  }

  // --- hooks for the test drive ---

  const FOUND_PRETEND = {
    reading: { state: 'reading' },
    failed: { state: 'failed' },
    nocodex: { state: 'found', claude: { sessions: 12, projects: 4 }, codex: { sessions: 0, projects: 0 },
      antigravity: { sessions: 2, projects: 1 }, history: false, products: null },
    one: { state: 'found', claude: { sessions: 1, projects: 1 }, codex: { sessions: 0, projects: 0 },
      antigravity: { sessions: 0, projects: 0 }, history: false, products: null },
    nothing: { state: 'found', claude: { sessions: 0, projects: 0 }, codex: { sessions: 0, projects: 0 },
      antigravity: { sessions: 0, projects: 0 }, history: false, products: null },
    history: { state: 'found', claude: { sessions: 12, projects: 4 }, codex: { sessions: 3, projects: 2 },
      antigravity: { sessions: 2, projects: 1 }, history: true, products: null },
  };

  // The invented computers a self-test names: the stand-in scan lives in
  // the main window only, so the guide is told which apps the computer has,
  // with one session of each. None of them has OpenCode.
  const THREE = ['claude', 'codex', 'antigravity'];
  const MACHINES = { claude: ['claude'], codex: ['codex'], antigravity: ['antigravity'], both: ['claude', 'codex'],
    all: THREE, both2: THREE, none: [] };

  function machineFound(name) {
    const apps = Object.hasOwn(MACHINES, name) ? MACHINES[name] : null;
    if (!apps) return null;
    const out = { state: 'found', history: false, products: {} };
    for (const tool of V.TOOLS) {
      const there = apps.includes(tool);
      out.products[tool] = there;
      out[tool] = { sessions: there ? 1 : 0, projects: there ? 1 : 0 };
    }
    return out;
  }

  function setSwitch(name, on) {
    const s = root.querySelector('.switch[data-opt="' + name + '"]');
    if (!s || s.disabled) return;
    s.checked = on;
    s.dispatchEvent(new Event('change', { bubbles: true }));
  }

  function press(selector) {
    const b = root.querySelector(selector);
    if (b && !b.disabled) b.click();
  }

  function hookAct(text) {
    const at = String(text).indexOf(':');
    const what = at < 0 ? String(text) : String(text).slice(0, at);
    const value = at < 0 ? '' : String(text).slice(at + 1);
    switch (what) {
      case 'page':
        page = Math.max(0, Math.min(PAGES - 1, (Number(value) || 1) - 1));
        return turn();
      case 'login': return setSwitch('login', value === 'on');
      case 'install': return setSwitch('install', value === 'on');
      case 'icon': return press(value === 'mono' ? '[data-icon="mono"]' : '[data-icon="colour"]');
      case 'size': return press(value === '-' ? '[data-size="-1"]' : '[data-size="1"]');
      case 'shortcut': return press('[data-act="shortcut"]');
      case 'tour': return press('[data-act="tour"]');
      case 'found':
        foundPretend = FOUND_PRETEND[value] || null;
        return readFound();
      case 'products':
        window.__standinProducts = value;
        foundPretend = machineFound(value);
        readFound();
        return draw();
    }
  }

  window.__w = Object.freeze({
    next, back, skip: () => done(true), started: () => act('started'), whatsnew: () => act('whatsnew'),
    close: closeWindow, report, act: hookAct, login: (on) => hookAct(on ? 'login:on' : 'login:off'),
  });

  if (W.standin && typeof W.scene === 'string') {
    const m = /^products-([a-z0-9]+?)(?:-help|-guide)?$/.exec(W.scene);
    if (m) window.__standinProducts = m[1];
  }

  turn();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    shownSent = true;
    invoke('window_shown').catch(() => {});
    if (W.quiet) setTimeout(report, 30);
  }));
})();
