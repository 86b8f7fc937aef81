// --- the menu registry ---
//
// uses: VornaHooks, VornaPage

const VornaMenus = (function () {
  const { M4 } = VornaPage;

  const MENU_ORDER = ['scale', 'session', 'project', 'keys', 'chip', 'shortcut recorder', 'more'];
  const MENUS = [];

  // Adds or replaces one entry: { name, isOpen(), close(focusBack), area() → nodes }.
  function addMenu(entry) {
    const old = MENUS.findIndex((m) => m.name === entry.name);
    if (old >= 0) MENUS.splice(old, 1);
    const rank = (name) => {
      const at = MENU_ORDER.indexOf(name);
      return at < 0 ? MENU_ORDER.length : at;
    };
    let at = MENUS.findIndex((m) => rank(m.name) > rank(entry.name));
    if (at < 0) at = MENUS.length;
    MENUS.splice(at, 0, entry);
  }

  window.__menus = MENUS;

  function openMenus() {
    return MENUS.filter((m) => {
      try {
        return m.isOpen();
      } catch (error) {
        return false;
      }
    });
  }

  function closeMenus(except, focusBack) {
    let closed = 0;
    for (const m of openMenus()) {
      if (m.name === except) continue;
      m.close(!!focusBack);
      closed++;
    }
    return closed;
  }

  function menuOpened(name) {
    closeMenus(name);
    holdTips(pointedAt);
  }

  // --- the tooltips of a menu's control ---
  //
  // The desktop shows an element's title as a tooltip where the pointer
  // rests, and a control's would stand over the menu it just opened. While
  // a menu is open, the titles of what lies under the pointer (the control,
  // and its ancestors, across the list's shadow root) are set aside; one
  // the page sets again meanwhile is set aside too. They come back at the
  // first move, press or key once no menu is open.

  let pointedAt = null;
  const HELD = [];

  function titled(node) {
    const out = [];
    for (let n = node; n; n = n.parentElement || (n.parentNode && n.parentNode.host) || null) {
      if (n.nodeType === 1 && n.hasAttribute('title')) out.push(n);
    }
    return out;
  }

  function holdTips(node) {
    releaseTips();
    for (const n of titled(node)) {
      const held = { node: n, title: n.getAttribute('title'), watch: null };
      n.removeAttribute('title');
      if (typeof MutationObserver === 'function') {
        held.watch = new MutationObserver(() => {
          if (!n.hasAttribute('title')) return;
          held.title = n.getAttribute('title');
          n.removeAttribute('title');
        });
        held.watch.observe(n, { attributes: true, attributeFilter: ['title'] });
      }
      HELD.push(held);
    }
  }

  function releaseTips() {
    for (const held of HELD.splice(0)) {
      if (held.watch) held.watch.disconnect();
      if (!held.node.hasAttribute('title')) held.node.setAttribute('title', held.title);
    }
  }

  // What the pointer is over, and the tips given back once the menus closed.
  function watchPointer(e) {
    if (e.type === 'pointermove' || e.type === 'pointerover') {
      const path = typeof e.composedPath === 'function' ? e.composedPath() : [];
      pointedAt = path.length && path[0].nodeType === 1 ? path[0] : e.target;
    }
    if (HELD.length && !openMenus().length) releaseTips();
  }

  if (typeof window !== 'undefined' && window.addEventListener) {
    for (const type of ['pointerover', 'pointermove', 'pointerdown', 'keydown']) window.addEventListener(type, watchPointer, true);
  }

  function inArea(menu, target) {
    const nodes = menu.area() || [];
    return nodes.some((node) => node && node.contains(target));
  }

  function m4Press(e) {
    VornaPage.pressInRoom();
    VornaPage.swallowUntil(0);
    const open = openMenus();
    if (!open.length) return;
    if (open.some((m) => inArea(m, e.target))) return;
    if (MENUS.some((m) => !open.includes(m) && inArea(m, e.target))) {
      closeMenus(null, false);
      return;
    }
    closeMenus(null, false);
    VornaPage.swallowUntil(performance.now() + 800);
    e.preventDefault();
    e.stopPropagation();
  }

  function m4Swallow(e) {
    if (!M4.swallowUntil) return;
    if (performance.now() > M4.swallowUntil) {
      VornaPage.swallowUntil(0);
      return;
    }
    e.preventDefault();
    e.stopPropagation();
    if (e.type === 'click') setTimeout(() => VornaPage.swallowUntil(0), 0);
    if (e.type === 'dblclick') VornaPage.swallowUntil(0);
  }

  return Object.freeze({ addMenu, openMenus, closeMenus, menuOpened, inArea, m4Press, m4Swallow, heldTips: () => HELD.map((h) => h.node) });
})();

// The modules loaded before it reach it through the hook table.
VornaHooks.register('VornaMenus', VornaMenus);

// Page globals other modules call by name (window functions, there from the
// script's start).
function openMenus() {
  return VornaMenus.openMenus();
}

function closeMenus(except, focusBack) {
  return VornaMenus.closeMenus(except, focusBack);
}

function menuOpened(name) {
  return VornaMenus.menuOpened(name);
}
