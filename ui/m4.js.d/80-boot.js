// --- boot and close ---
//
// uses: VornaHooks, VornaBase, VornaTray, VornaClear, VornaPage, VornaSettings, VornaHidden, VornaFocus, VornaMenus, VornaHelp, VornaFootMenu

const VornaBoot = (function () {
  const { m4st, q, m4Toast, m4Call, M4 } = VornaPage;
  // The modules loaded after this one, reached through the hook table.
  const later = (name) => VornaHooks.get(name);
  const { brightness, applyBrightness, zoomOf, groupsOf, stopRecording, homeAsTilde } = VornaSettings;

  function m4Boot(b) {
    if (!b || typeof b !== 'object') return;
    VornaPage.setBootFacts(b.move_to_applications, b.selftest);
    if (b.settings && typeof b.settings === 'object') VornaSettings.useSettings(b.settings);
    VornaHooks.call('updateBoot', b.settings, !!b.selftest);
    VornaHidden.adoptHidden(b.hidden);
    if (b.cleared && typeof VornaClear !== 'undefined' && VornaClear && typeof VornaClear.accept === 'function') {
      VornaClear.accept(b.cleared);
    }
    const base = typeof SETTINGS.base === 'number' && SETTINGS.base > 0 ? SETTINGS.base : 1;
    VornaBase.setSize(base, zoomOf(base, SETTINGS.size));
    m4st().gs = groupsOf(store.get('groups', {}));
    VornaSettings.openingScale();
    applyBrightness(brightness());
    VornaFootMenu.footButtons();
    if (typeof refresh === 'function') refresh(false);
    if (typeof VornaTray === 'object' && VornaTray) VornaTray.trayIcon(true);
  }

  function m4Closed() {
    VornaHidden.closeHideDialog();
    VornaMenus.closeMenus();
    VornaHidden.clearMulti();
    VornaPage.holdRoom();
    VornaSettings.closeSettings(true);
    VornaHelp.toggleHelp(false);
    VornaPage.resetRoom();
    const bar = q('.fbar');
    m4st().filter = '';
    if (bar) {
      bar.querySelector('.fin').value = '';
      bar.hidden = true;
    }
    VornaFocus.forget();
  }

  // --- the module's own menus, and wiring ---

  function m4Menus() {
    VornaMenus.addMenu({
      name: 'keys',
      isOpen: () => M4.helpOpen,
      close: (focusBack) => {
        VornaHelp.toggleHelp(false);
        const button = q('.qkeys');
        if (focusBack && button) button.focus();
      },
      area: () => [q('.khelp'), q('.qkeys')],
    });
    VornaMenus.addMenu({
      name: 'session',
      isOpen: () => !!menuTarget,
      close: (focusBack) => later('VornaSessionMenu').closeSessionMenu(focusBack),
      area: () => [q('.session-menu'), menuTarget && menuTarget.origin],
    });
    VornaMenus.addMenu({
      name: 'chip',
      isOpen: () => !!M4.chip,
      close: (focusBack) => closeChipMenu(focusBack),
      area: () => [q('.chip-menu'), M4.chip && M4.chip.anchor],
    });
    VornaMenus.addMenu({
      name: 'shortcut recorder',
      isOpen: () => SETP.recording,
      close: () => stopRecording(),
      area: () => [q('.setp .srec')],
    });
    VornaMenus.addMenu({
      name: 'more',
      isOpen: () => M4.fmenuOpen,
      close: (focusBack) => {
        VornaFootMenu.toggleFmenu(false);
        const more = q('.fmore');
        if (focusBack && more) more.focus();
      },
      area: () => [q('.fmenu'), q('.fmore')],
    });
  }

  // The filter chip's project menu (the list view draws the chip).
  function openChipMenu(project, anchor) {
    if (M4.chip && M4.chip.project === project) {
      closeChipMenu(false);
      return;
    }
    let menu = q('.chip-menu');
    if (!menu) {
      menu = VornaFootMenu.newMenu('chip-menu', 'Project actions');
      menu.addEventListener('pointerdown', (e) => e.stopPropagation());
      menu.addEventListener('click', chipClick);
      menu.addEventListener('keydown', (e) => VornaFootMenu.menuArrows(e, Array.from(menu.querySelectorAll('.mi'))));
    }
    const p = VornaHidden.projectRecord(project) || { name: project, root: project };
    const root = p.root || (p.sessions && p.sessions[0] && p.sessions[0].root) || '';
    let html = '';
    if (root) {
      html += '<button type="button" class="mi" role="menuitem" data-chip="reveal">Show in the file manager<small>'
        + esc(homeAsTilde(root)) + '</small></button><button type="button" class="mi" role="menuitem" data-chip="copy">Copy path</button>';
    }
    html += '<div class="msep" role="separator"></div>';
    html += HIDDEN.projects && HIDDEN.projects[root]
      ? '<button type="button" class="mi" role="menuitem" data-chip="show">Show project in Active</button>'
      : '<button type="button" class="mi" role="menuitem" data-chip="hide">Hide project from Vorna…</button>';
    menu.innerHTML = html;
    menu.hidden = false;
    VornaPage.setChip({ project, root, anchor: anchor || null });
    if (anchor) {
      const r = anchor.getBoundingClientRect();
      const width = menu.offsetWidth || 250;
      menu.style.left = Math.max(8, Math.min(window.innerWidth - width - 8, r.left)) + 'px';
      menu.style.top = r.bottom + 4 + 'px';
    }
    VornaMenus.menuOpened('chip');
    const first = menu.querySelector('.mi');
    if (first) first.focus();
  }

  function closeChipMenu(focusBack) {
    const menu = q('.chip-menu');
    if (menu) menu.hidden = true;
    const anchor = M4.chip && M4.chip.anchor;
    VornaPage.setChip(null);
    if (focusBack && anchor) anchor.focus();
  }

  function chipClick(e) {
    const item = e.target.closest('[data-chip]');
    if (!item || !M4.chip) return;
    const { root } = M4.chip;
    const what = item.getAttribute('data-chip');
    closeChipMenu(false);
    if (what === 'reveal' || what === 'copy') {
      m4Call('project_path', { root, action: what }).then((answer) =>
        m4Toast(answer.ok ? (what === 'reveal' ? 'Shown in the file manager' : 'Path copied') : answer.error, 4200));
    } else if (what === 'hide') VornaHidden.hideProject(root);
    else if (what === 'show') VornaHidden.showHiddenProjects([root]);
    else if (what === 'openin' && VornaHooks.has('openInDefault')) VornaHooks.call('openInDefault', root);
  }

  return Object.freeze({ m4Boot, m4Closed, m4Menus, openChipMenu, closeChipMenu });
})();

// The modules loaded before it reach it through the hook table.
VornaHooks.register('VornaBoot', VornaBoot);

// Page globals other modules call by name (window functions, there from the
// script's start).
function m4Boot(b) {
  return VornaBoot.m4Boot(b);
}

function m4Closed() {
  return VornaBoot.m4Closed();
}

function openChipMenu(project, anchor) {
  return VornaBoot.openChipMenu(project, anchor);
}
