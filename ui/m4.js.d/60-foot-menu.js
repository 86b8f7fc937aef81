// --- the footer menu ---
//
// uses: VornaHooks, VornaBase, VornaModel, VornaPage, VornaSettings, VornaHidden, VornaFilterBar, VornaFocus, VornaMenus, VornaHelp

const VornaFootMenu = (function () {
  const { m4st, q, m4Win, homed, m4Model, m4Toast, m4Call, M4 } = VornaPage;

  function fmenuFacts() {
    const s = m4st();
    const inApp = VornaBase.HAS_BRIDGE;
    const lanes = VornaFocus.m4Lanes();
    return {
      history: inApp && typeof s.toggleHistory === 'function' && (!s.standin || !!s.historyFixture),
      historyOpen: !!s.historyOpen,
      scoreboard: VornaHooks.has('scoreFoot') && !!VornaHooks.call('scoreFoot', m4Model()),
      left: typeof VornaModel === 'object' && VornaModel && m4Model() ? VornaModel.leftList(m4Model()).length : 0,
      asking: typeof VornaModel === 'object' && VornaModel && m4Model() ? VornaModel.askList(m4Model()).length : 0,
      leftAt: typeof s.leftAt === 'number' ? s.leftAt : -1,
      askAt: typeof s.askAt === 'number' ? s.askAt : -1,
      projects: lanes.some((lane) => !(lane.group && lane.folded)),
      installed: UPD.installed,
      available: UPD.available,
      undo: VornaHidden.undoLabel(M4.lastHides),
    };
  }

  function stepping(at, count, word) {
    return at >= 0 ? Math.min(at + 1, count) + ' of ' + count + ' ' + word : count + ' ' + word;
  }

  // The footer menu's items for the facts of the moment: [id, label, hint] or 'sep'.
  function fmenuItems(f) {
    const items = [['settings', 'Settings…', 'Ctrl+,'], ['filter', 'Filter projects and sessions…', 'Ctrl+F']];
    if (f.history) items.push(['history', f.historyOpen ? 'Hide History' : 'History', '']);
    if (f.scoreboard) items.push(['score', 'Scoreboard', '']);
    if (f.left) items.push(['left', stepping(f.leftAt, f.left, 'left'), '']);
    if (f.asking) items.push(['ask', stepping(f.askAt, f.asking, 'asking'), '']);
    if (f.projects) items.push(['openall', 'Open all projects', ''], ['closeall', 'Close all projects', '']);
    items.push('sep', ['help', 'Help', '?'], ['rescan', 'Rescan', 'Ctrl+R']);
    if (f.installed) items.push(['restart', 'Restart to update', '']);
    else if (f.available) items.push(['offer', 'Update available…', '']);
    if (f.undo) items.push(['undo', f.undo, '']);
    items.push('sep', ['whatsnew', 'What’s New', ''], ['welcome', 'Getting started', ''],
      ['check', 'Check for Updates…', ''], ['quit', 'Quit Dador Vorna', '']);
    return items;
  }

  // A menu of the window, hidden until it is filled and placed.
  function newMenu(cls, label) {
    const menu = el('div', cls + ' menu');
    menu.setAttribute('role', 'menu');
    menu.setAttribute('aria-label', label);
    menu.hidden = true;
    m4Win().appendChild(menu);
    return menu;
  }

  function fmenuEl() {
    let menu = q('.fmenu');
    if (!menu) {
      menu = newMenu('fmenu', 'More');
      menu.addEventListener('click', (e) => {
        const item = e.target.closest('[data-do]');
        if (item) fmenuDo(item.getAttribute('data-do'));
      });
      menu.addEventListener('keydown', fmenuKeys);
    }
    return homed(menu);
  }

  // Arrows, Home and End move the focus through a menu's items, wrapping.
  function menuArrows(e, items) {
    const at = items.indexOf(document.activeElement);
    let next = -1;
    if (e.key === 'ArrowDown') next = (at + 1) % items.length;
    else if (e.key === 'ArrowUp') next = (at - 1 + items.length) % items.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = items.length - 1;
    else return false;
    e.preventDefault();
    e.stopPropagation();
    if (items[next]) items[next].focus();
    return true;
  }

  function fmenuKeys(e) {
    const items = Array.from(document.querySelectorAll('.fmenu .fmi'));
    if (menuArrows(e, items)) return;
    const at = items.indexOf(document.activeElement);
    if ((e.key === 'Enter' || e.key === ' ') && at >= 0) {
      e.preventDefault();
      e.stopPropagation();
      VornaPage.setFootMenu(M4.fmenuOpen, true);
      fmenuDo(items[at].getAttribute('data-do'));
    }
  }

  function toggleFmenu(want, byKey) {
    const open = typeof want === 'boolean' ? want : !M4.fmenuOpen;
    const menu = fmenuEl();
    const more = q('.fmore');
    if (open) {
      let html = '';
      for (const item of fmenuItems(fmenuFacts())) {
        if (item === 'sep') {
          html += '<div class="msep" role="separator"></div>';
          continue;
        }
        const [id, label, hint] = item;
        html += '<button type="button" class="fmi mi" role="menuitem" tabindex="-1" data-do="' + esc(id) + '"><span>'
          + esc(label) + '</span>' + (hint ? '<small>' + esc(hint) + '</small>' : '') + '</button>';
      }
      menu.innerHTML = html;
    }
    VornaPage.setFootMenu(open, open && !!byKey);
    menu.hidden = !open;
    if (more) more.setAttribute('aria-expanded', String(open));
    if (open) {
      VornaMenus.menuOpened('more');
      const first = menu.querySelector('.fmi');
      if (first && byKey) first.focus();
    }
    return open;
  }

  function fmenuDo(id) {
    const byKey = M4.fmenuByKey;
    toggleFmenu(false);
    if (byKey) {
      const more = q('.fmore');
      if (more) more.focus();
    }
    const s = m4st();
    switch (id) {
      case 'settings': return VornaSettings.openSettings();
      case 'filter': return VornaFilterBar.openFilter('');
      case 'history': if (typeof s.toggleHistory === 'function') s.toggleHistory(); return undefined;
      case 'score': VornaHooks.call('scoreOpen'); return undefined;
      case 'left': if (typeof s.jumpLeft === 'function') s.jumpLeft(); return undefined;
      case 'ask': if (typeof s.jumpAsk === 'function') s.jumpAsk(); return undefined;
      case 'openall': if (typeof s.setAll === 'function') s.setAll(true); return undefined;
      case 'closeall': if (typeof s.setAll === 'function') s.setAll(false); return undefined;
      case 'help': return VornaHelp.toggleHelp(true);
      case 'rescan': return rescan();
      case 'whatsnew': return invoke('whatsnew_open').catch(() => {});
      case 'welcome': return invoke('welcome_open', { page: 1 }).catch(() => {});
      case 'check': return VornaSettings.checkUpdates();
      case 'offer': return VornaSettings.updateOffer('Dador Vorna ' + UPD.available + ' is ready');
      case 'restart': return VornaSettings.restartUpdate();
      case 'undo': return VornaHidden.undoLast();
      case 'quit': return m4Call('quit_app').then((answer) => {
        if (!answer.ok) m4Toast(answer.error, 4200);
      });
      default: return undefined;
    }
  }

  function rescan() {
    const s = m4st();
    invoke('request_scan').catch(() => {});
    if (!s.standin) VornaPage.setScanning();
    if (typeof place === 'function' && s.geo) place(s.geo);
  }

  // --- the round foot buttons ---

  function footButtons() {
    const win = m4Win();
    let help = q('.qkeys');
    if (!help) {
      help = el('button', 'qkeys', '?');
      help.type = 'button';
      help.setAttribute('aria-label', 'Help: what you are looking at');
      help.setAttribute('aria-expanded', 'false');
      help.title = 'Help';
      help.addEventListener('click', () => VornaHelp.toggleHelp());
      win.appendChild(help);
    }
    let more = q('.fmore');
    if (!more) {
      more = el('button', 'fmore', '⋯');
      more.type = 'button';
      more.setAttribute('aria-haspopup', 'menu');
      more.setAttribute('aria-expanded', 'false');
      more.addEventListener('click', (e) => toggleFmenu(undefined, e.detail === 0));
      more.addEventListener('keydown', (e) => {
        if (e.key === 'ArrowDown' && !M4.fmenuOpen) {
          e.preventDefault();
          toggleFmenu(true, true);
        }
      });
      win.appendChild(more);
    }
    homed(help);
    homed(more);
    VornaSettings.updateBadge();
  }

  return Object.freeze({ fmenuItems, newMenu, menuArrows, toggleFmenu, fmenuDo, rescan, footButtons });
})();

// Page globals other modules call by name (window functions, there from the
// script's start).
function fmenuItems(f) {
  return VornaFootMenu.fmenuItems(f);
}

function toggleFmenu(want, byKey) {
  return VornaFootMenu.toggleFmenu(want, byKey);
}

function fmenuDo(id) {
  return VornaFootMenu.fmenuDo(id);
}
