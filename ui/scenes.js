// Scenes: on stand-in data, `--scene=<name>` opens the page straight into one
// state, so a picture of that state needs no clicking. A scene applies the
// page switches its name asks for, opens the pop-down under the menu-bar
// item, and then sets its state up once the pop-down has drawn.

const VornaScenes = (() => {
  const AFTER_DRAW_MS = 300;
  const later = (ms, fn) => new Promise((resolve, reject) => {
    setTimeout(() => { try { resolve(fn()); } catch (error) { reject(error); } }, ms);
  });
  const pageCall = (name, ...args) => (typeof window[name] === 'function' ? window[name](...args) : undefined);
  const state = () => (typeof st === 'object' && st ? st : null);

  function sessionTitled(title) {
    const ds = state() && state().ds;
    if (!ds || !ds.SBY) return null;
    return Object.values(ds.SBY).find((s) => s && s.title === title) || null;
  }

  function openProject(name) {
    const s = state();
    if (s && typeof s.toggleRow === 'function' && !(s.os && s.os.has(name))) s.toggleRow(name);
  }

  function pickTitled(title) {
    const one = sessionTitled(title);
    if (!one) throw new Error(`no stand-in session "${title}"`);
    if (typeof state().pickLine === 'function') state().pickLine(one.key);
  }

  async function openPopdown() {
    if (typeof invoke !== 'function' || typeof openPop !== 'function') return;
    const rect = await invoke('item_rect').catch(() => null);
    await openPop(rect || (state() && state().item));
  }

  function rebuild() {
    const s = state();
    if (s) s.standinAt = Date.now();
    if (typeof refresh === 'function') refresh(true);
  }

  // Set-ups after the pop-down has drawn, by scene name.
  const SET_UPS = {
    pop: () => {},
    empty: () => {},
    settings: () => later(AFTER_DRAW_MS, () => pageCall('openSettings')),
    help: () => later(AFTER_DRAW_MS, () => pageCall('toggleHelp', true)),
    rowopen: () => later(AFTER_DRAW_MS, () => { openProject(SN.site); openProject(SN.replies); }),
    left: () => later(AFTER_DRAW_MS, () => { openProject(SN.left); openProject(SN.family); }),
    nameswide: () => later(AFTER_DRAW_MS, () => pageCall('setNames', 290)),
    namesnarrow: () => later(AFTER_DRAW_MS, () => pageCall('setNames', 126)),
    sheet: () => later(AFTER_DRAW_MS, () => { openProject(SN.site); pickTitled(ST.asking); }),
    leftdetail: () => later(AFTER_DRAW_MS, () => { openProject(SN.left); pickTitled(ST.leftYesterday); }),
    chat: () => later(AFTER_DRAW_MS, () => { openProject(SN.left); pickTitled(ST.leftHour); }),
    filter: () => later(AFTER_DRAW_MS, () => pageCall('openFilter', 'r')),
  };

  // Make it mine's scenes, set up by its page module (with the layer on):
  // these names, and any other that starts with "minecolor" or "minepicker".
  const MINE_SCENES = Object.freeze(['minegroups', 'minesettings', 'minecolor', 'minemenu', 'minepanel', 'minecolormenu',
    'minepicker', 'minepickersearch']);
  const isMineScene = (name) => MINE_SCENES.includes(name) || /^mine(color|picker)/.test(name);
  const mineSetUp = (name) => later(AFTER_DRAW_MS, () => (typeof VornaHooks === 'object' ? VornaHooks.call('mineScene', name) : undefined));

  function setUpOf(name) {
    if (Object.hasOwn(SET_UPS, name)) return SET_UPS[name];
    return isMineScene(name) ? () => mineSetUp(name) : null;
  }


  // --- the history scenes: an invented catalog behind the stand-in scan ---

  const DAY_MS = 24 * 3600000;

  // The catalog's metadata and one older project it knows beyond the scan's
  // window ("Archive project", last active 12 days ago).
  function historyFixture(now) {
    return {
      metadata: { indexed_sessions: 5840, indexed_from: '2025-01-01', complete: false },
      metadata_projects: [{
        root: '/invented/archive', name: 'Archive project', counts: { quiet: 240, archived: 12 },
        last_activity: VornaStandin.isoLocal(now - 12 * DAY_MS),
      }],
    };
  }

  function historyOn(loading) {
    window.__historyFixture = historyFixture(Date.now());
    if (loading && typeof HISTORY === 'object' && HISTORY) {
      HISTORY.busy = true;
      HISTORY.indexing = true;
    }
    rebuild();
  }

  const HISTORY_SET_UPS = {
    history: () => later(AFTER_DRAW_MS, () => historyOn(false)),
    historyloading: () => later(AFTER_DRAW_MS, () => historyOn(true)),
  };

  // The page switches a name asks for, before anything is drawn.
  function switchesOf(name) {
    if (name === 'empty') return { empty: true };
    const products = /^products-([a-z0-9]+)(-help|-guide)?$/.exec(name);
    if (products) return { products: products[1], then: products[2] || '' };
    return {};
  }

  // Puts the page into the scene `name`; answers when it is set up.
  async function scene(name) {
    const switches = switchesOf(name);
    if (switches.empty) window.__standinEmpty = true;
    if (switches.products) window.__standinProducts = switches.products;
    if (switches.empty || switches.products) rebuild();
    if (switches.then === '-guide') return;
    await openPopdown();
    if (switches.then === '-help') return SET_UPS.help();
    const setUp = Object.hasOwn(HISTORY_SET_UPS, name) ? HISTORY_SET_UPS[name] : setUpOf(name);
    if (setUp) await setUp();
  }

  function failed(name, error) {
    if (Array.isArray(window.__errs)) window.__errs.push(`scene ${name}: ${error && error.message ? error.message : error}`);
  }

  // The boot payload decides: stand-in data, a scene named, and no self-test.
  function wanted(boot) {
    return !!boot && boot.standin === true && typeof boot.view === 'string' && boot.view !== '' && !boot.selftest;
  }

  function start() {
    if (typeof window === 'undefined' || typeof invoke !== 'function' || !state()) return;
    const look = setInterval(() => {
      const boot = window.__boot;
      if (boot === undefined) return;
      clearInterval(look);
      if (wanted(boot)) scene(boot.view).catch((error) => failed(boot.view, error));
    }, 30);
  }

  return Object.freeze({ scene, wanted, switchesOf, start, isMineScene, SCENES: Object.freeze([...Object.keys(SET_UPS), ...MINE_SCENES]) });
})();

if (typeof window === 'object' && window) {
  window.__scene = VornaScenes.scene;
  VornaScenes.start();
}
