// --- the menu registry ---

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

  return Object.freeze({ addMenu, openMenus, closeMenus, menuOpened, inArea, m4Press, m4Swallow });
})();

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
