// --- the session menu ---
//
// uses: VornaHooks, VornaBase, VornaModel, VornaPeek, VornaRows, VornaClear, VornaStrata, VornaPage, VornaSettings, VornaHidden, VornaMenus, VornaFootMenu, VornaKeys, VornaBoot

// What the open session menu acts on (a sessionMenuTarget record), else null:
// a page global the menu alone writes.
let menuTarget = null;

const VornaSessionMenu = (function () {
  const { m4st, popOpen, q, homed, m4Model, m4View, M4 } = VornaPage;
  const { scanAge, pressEnded, setpEl, settingsClick, settingsKeydown, settingsChange, settingsInput, updateButtons } = VornaSettings;

  function ownOf(map, key) {
    return map && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
  }

  function sessionByKey(key) {
    const s = m4st();
    const ds = s.ds && s.ds.SBY ? s.ds : m4Model();
    return (ds && ownOf(ds.SBY, key)) || null;
  }

  // The key an element of a line carries: the session itself in data-k, else
  // in data-s; a key given as text is taken as it is.
  function sessionKeyOf(line) {
    if (typeof line === 'string') return line;
    if (!line || typeof line.getAttribute !== 'function') return null;
    return line.getAttribute('data-k') || line.getAttribute('data-s') || null;
  }

  // Where the page finds the hidden mark of a session: under its account's
  // mark key when there is one, else under the plain key.
  function hiddenMarkKey(key, account) {
    const scoped = typeof VornaModel === 'object' ? VornaModel.sessionMarkKey(key, account)
      : typeof key === 'string' && key.startsWith('claude:') && account && account !== 'unknown'
        ? JSON.stringify([key, account]) : key;
    if (scoped !== key && !ownOf(HIDDEN.sessions, scoped) && ownOf(HIDDEN.sessions, key)) return key;
    return scoped;
  }

  function hideTargetOf(s) {
    const last = typeof s.t === 'number' && Number.isFinite(s.t) ? Math.round(s.t) : 0;
    return { key: s.key, last, title: String(s.title || ''), project: String(s.proj || s.project || ''),
      account: s.account || null };
  }

  // The record the session menu acts on, taken when it opens: what it offers
  // stays what the menu showed, whatever the next scan brings.
  function sessionMenuTarget(session, origin) {
    if (!session || !session.key) return null;
    const s = session;
    const kids = Array.isArray(s.kids) ? s.kids.filter((kid) => kid && kid.key && kid.key !== s.key && !kid.hidden) : [];
    const clear = typeof VornaClear !== 'undefined' && VornaClear ? VornaClear : null;
    return {
      key: s.key,
      markKey: hiddenMarkKey(s.key, s.account || null),
      root: s.root || '',
      project: s.proj || s.project || '',
      hidden: !!s.hidden,
      projectHidden: !!s.projectHidden,
      cleared: s.cleared != null,
      clearedFrom: s.clearedFrom || null,
      clearable: !!(clear && typeof clear.clearable === 'function' && clear.clearable(s)),
      hides: [hideTargetOf(s)].concat(kids.map(hideTargetOf)),
      origin: origin || null,
    };
  }

  // What the menu offers, in order: [action, label, note]. The clear items
  // only for a session in view in Active; a hidden one offers its way back.
  function sessionMenuItems(target, lanes) {
    if (!target) return [];
    const items = [];
    const away = target.hidden || target.projectHidden;
    if (!away && target.cleared) {
      items.push(['restore', target.clearedFrom === 'left' ? 'Mark as left mid-work' : 'Mark as waiting on you', null]);
    } else if (!away && target.clearable) items.push(['clear', 'Clear', null]);
    if (target.hidden) items.push(['show', 'Show session in Active', null]);
    if (target.projectHidden) items.push(['showproject', 'Show project in Active', null]);
    if (!away) {
      items.push(['hide', 'Hide session',
        lanes ? 'Moves it out of Active. Find it in All.' : 'Hidden sessions come back from Settings.']);
    }
    return items;
  }

  function sessionMenuHTML(items) {
    let html = '';
    let clearing = false;
    for (const [action, label, note] of items) {
      const clears = action === 'clear' || action === 'restore';
      if (html && clearing && !clears) html += '<div class="msep" role="separator"></div>';
      clearing = clears;
      html += '<button type="button" class="mi" role="menuitem" tabindex="-1" data-smi="' + esc(action) + '">'
        + esc(label) + (note ? '<small>' + esc(note) + '</small>' : '') + '</button>';
    }
    return html;
  }

  function sessionMenuEl() {
    let menu = q('.session-menu');
    if (!menu) {
      menu = VornaFootMenu.newMenu('session-menu', 'Session actions');
      menu.tabIndex = -1;
      menu.addEventListener('pointerdown', (e) => e.stopPropagation());
      menu.addEventListener('click', sessionMenuClick);
      menu.addEventListener('keydown', sessionMenuKeys);
    }
    return homed(menu);
  }

  // The menu's top left at the point, kept inside the window: it opens to
  // the left of the point or above it where there is no room.
  function placeSessionMenu(menu, x, y) {
    const w = menu.offsetWidth || 250;
    const h = menu.offsetHeight || 0;
    const W = window.innerWidth;
    const H = window.innerHeight;
    let left = x + w + 4 > W ? x - w : x;
    let top = y + h + 4 > H ? y - h : y;
    left = Math.max(4, Math.min(W - w - 4, left));
    top = Math.max(4, Math.min(H - h - 4, top));
    VornaBase.placeFixed(menu, left, top);
  }

  function expanded(origin, open) {
    if (origin && origin.getAttribute && origin.getAttribute('aria-haspopup')) {
      origin.setAttribute('aria-expanded', String(open));
    }
  }

  // The session menu of a line (an element with the key in data-k or data-s,
  // or the key) at a client point; origin is what gets the focus back.
  function openSessionMenu(line, x, y, origin) {
    if (!popOpen() || VornaHidden.hideDialogOpen()) return false;
    const key = sessionKeyOf(line);
    const session = key ? sessionByKey(key) : null;
    if (!session) return false;
    const from = origin || (line && typeof line === 'object' ? line : null);
    if (menuTarget && menuTarget.key === key && from && menuTarget.origin === from && from.getAttribute
      && from.getAttribute('aria-haspopup')) {
      closeSessionMenu(true);
      return false;
    }
    const target = sessionMenuTarget(session, from);
    const items = sessionMenuItems(target, !listShown());
    if (!items.length) return false;
    if (menuTarget) closeSessionMenu(false);
    if (typeof VornaPeek === 'object') VornaPeek.peekHide();
    const menu = sessionMenuEl();
    menu.innerHTML = sessionMenuHTML(items);
    menu.hidden = false;
    menuTarget = target;
    expanded(from, true);
    placeSessionMenu(menu, Number(x) || 0, Number(y) || 0);
    VornaMenus.menuOpened('session');
    // Opened from the keyboard the first item takes the focus; from the
    // pointer the menu holds it, and the first arrow picks an item.
    const first = menu.querySelector('.mi');
    if (first && byKeyboard()) first.focus();
    else menu.focus({ preventScroll: true });
    return true;
  }

  // Whether the list view is the window's view (else the lanes are).
  function listShown() {
    if (typeof VornaStrata !== 'undefined' && VornaStrata && typeof VornaStrata.on === 'function') return !!VornaStrata.on();
    return m4View() === 'list';
  }

  // Whether the event being handled came from the keyboard: a key, or a
  // click a key made (it has no press count).
  function byKeyboard() {
    const e = typeof window !== 'undefined' ? window.event : null;
    if (!e || typeof e.type !== 'string') return false;
    return e.type.startsWith('key') || (e.type === 'click' && e.detail === 0);
  }

  // The line's "⋯": opens the menu under it, or closes the one it opened.
  function toggleSessionMenuFromButton(button) {
    if (!button) return false;
    if (menuTarget && menuTarget.origin === button) {
      closeSessionMenu(true);
      return false;
    }
    const line = button.closest ? button.closest('[data-k], [data-s]') : null;
    const r = button.getBoundingClientRect();
    return openSessionMenu(line, r.left, r.bottom, button);
  }

  function closeSessionMenu(focusBack) {
    const target = menuTarget;
    const menu = q('.session-menu');
    const inside = !!(menu && typeof document !== 'undefined' && menu.contains(document.activeElement));
    if (menu) menu.hidden = true;
    menuTarget = null;
    if (!target) return;
    expanded(target.origin, false);
    if (focusBack || inside) {
      let back = target.origin && target.origin.isConnected ? target.origin : null;
      if (back && !back.matches('button, [tabindex]')) back = back.querySelector('.line-title') || back;
      if (!back && typeof VornaRows === 'object') back = VornaRows.lineTarget(target.key);
      if (back && typeof back.focus === 'function') back.focus();
    }
    if (typeof VornaStrata !== 'undefined' && VornaStrata && typeof VornaStrata.rehover === 'function') VornaStrata.rehover();
  }

  function sessionMenuDo(action, target) {
    const clear = typeof VornaClear !== 'undefined' && VornaClear ? VornaClear : null;
    switch (action) {
      case 'clear': return clear ? clear.clear([target.key]) : Promise.resolve(null);
      case 'restore': return clear ? clear.restore(target.key) : Promise.resolve(null);
      case 'hide': return applyHide(target);
      case 'show': return VornaHidden.showHiddenSession(target.markKey);
      case 'showproject': return VornaHidden.showHiddenProject(target.root);
      default: return Promise.resolve(null);
    }
  }

  function pressSessionItem(item) {
    const target = menuTarget;
    if (!item || !target) return null;
    closeSessionMenu(true);
    return sessionMenuDo(item.getAttribute('data-smi'), target);
  }

  function sessionMenuClick(e) {
    const item = e.target && e.target.closest ? e.target.closest('[data-smi]') : null;
    if (!item) return;
    e.stopPropagation();
    pressSessionItem(item);
  }

  // Inside the menu: ↑ and ↓ wrap, Home and End, Return or Space presses.
  function sessionMenuKeys(e) {
    const menu = e.currentTarget;
    const items = Array.from(menu.querySelectorAll('.mi'));
    if (!items.length) return;
    if (e.key === 'ArrowUp' && !items.includes(document.activeElement)) {
      VornaKeys.take(e);
      items[items.length - 1].focus();
      return;
    }
    if (VornaFootMenu.menuArrows(e, items)) return;
    if (e.key === 'Enter' || e.key === ' ') {
      VornaKeys.take(e);
      if (!e.repeat && items.includes(document.activeElement)) pressSessionItem(document.activeElement);
    } else if (e.key === 'Tab') VornaKeys.take(e);
  }

  // Hides a session with its folded sub-agents (a menu's target or a key).
  // One gesture, one Undo; the detail leaves a session that goes out of view.
  function applyHide(what) {
    if (M4.hideBusy || !popOpen() || VornaHidden.hideDialogOpen()) return Promise.resolve(false);
    const target = typeof what === 'string' ? sessionMenuTarget(sessionByKey(what), null) : what;
    if (!target || !Array.isArray(target.hides) || !target.hides.length) return Promise.resolve(false);
    const hides = target.hides;
    const ids = hides.map((h) => hiddenMarkKey(h.key, h.account));
    return VornaHidden.writeHide('hide_session', { sessions: hides }, 'session', ids,
      'Session hidden from Vorna', () => {
        const s = m4st();
        if (!s.includeHidden && s.sel && hides.some((h) => h.key === s.sel) && typeof VornaRows === 'object' && VornaRows) VornaRows.leave();
      });
  }

  function m4Wire() {
    VornaBoot.m4Menus();
    window.addEventListener('keydown', VornaKeys.keys, true);
    window.addEventListener('click', updateButtons, true);
    window.addEventListener('pointerdown', VornaMenus.m4Press, true);
    for (const type of ['mousedown', 'mouseup', 'pointerup', 'click', 'dblclick']) {
      window.addEventListener(type, VornaMenus.m4Swallow, true);
    }
    window.addEventListener('pointerup', pressEnded, true);
    window.addEventListener('pointercancel', pressEnded, true);
    // Escape with a menu open: every menu closes, focus goes back to its control.
    window.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || e.defaultPrevented || SETP.recording || !VornaMenus.openMenus().length) return;
      VornaKeys.take(e);
      VornaMenus.closeMenus(null, true);
    }, true);
    window.addEventListener('blur', () => VornaMenus.closeMenus());
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) VornaMenus.closeMenus();
    });
    window.addEventListener('wheel', (e) => {
      const open = VornaMenus.openMenus();
      if (open.length && !open.some((m) => VornaMenus.inArea(m, e.target))) VornaMenus.closeMenus();
    }, { capture: true, passive: true });
    const panel = setpEl();
    panel.addEventListener('click', settingsClick);
    panel.addEventListener('keydown', settingsKeydown);
    panel.addEventListener('change', settingsChange);
    panel.addEventListener('input', settingsInput);
    VornaFootMenu.footButtons();
    const foot = q('.foot');
    if (foot) {
      foot.addEventListener('pointermove', () => {
        foot.title = scanAge() + (m4st().standin ? '' : ' · Ctrl+R reads again');
      });
    }
    listen('vorna://hidden-state', VornaHidden.onHiddenState);
    listen('vorna://settings', (section) => VornaSettings.openSettings(typeof section === 'string' ? section : undefined));
    listen('vorna://update-check', () => VornaSettings.checkUpdates());
  }

  if (typeof document !== 'undefined' && document.body) m4Wire();

  return Object.freeze({
    ownOf, sessionKeyOf, sessionMenuTarget, sessionMenuItems, sessionMenuHTML, openSessionMenu, toggleSessionMenuFromButton, closeSessionMenu, applyHide,
  });
})();

// Page globals other modules call by name (window functions, there from the
// script's start).
function openSessionMenu(line, x, y, origin) {
  return VornaSessionMenu.openSessionMenu(line, x, y, origin);
}

function toggleSessionMenuFromButton(button) {
  return VornaSessionMenu.toggleSessionMenuFromButton(button);
}

function sessionMenuTarget(session, origin) {
  return VornaSessionMenu.sessionMenuTarget(session, origin);
}

function closeSessionMenu(focusBack) {
  return VornaSessionMenu.closeSessionMenu(focusBack);
}

function applyHide(what) {
  return VornaSessionMenu.applyHide(what);
}

VornaHooks.register('VornaSessionMenu', VornaSessionMenu);
