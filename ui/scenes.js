// Scenes: on stand-in data, `--scene=<name>` opens the page straight into one
// state, so a picture of that state needs no clicking. A scene applies the
// page switches its name asks for, opens the pop-down under the menu-bar
// item, and then sets its state up once the pop-down has drawn.
// uses: VornaHooks, VornaStandin, VornaCatalog, VornaNavigation, VornaStart, VornaStrata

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
    if (state() && typeof VornaStart === 'object') VornaStart.setStandinAt(Date.now());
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

  // While the history is read the lanes say so in the history bar
  // ("Loading history…", its buttons held), so the loading scene opens it.
  function historyOn(loading) {
    window.__historyFixture = historyFixture(Date.now());
    if (loading && typeof VornaCatalog === 'object' && VornaCatalog) {
      VornaCatalog.startIndexing();
      if (typeof VornaNavigation === 'object' && VornaNavigation) VornaNavigation.setHistoryOpen(true);
    }
    rebuild();
  }

  const HISTORY_SET_UPS = {
    history: () => later(AFTER_DRAW_MS, () => historyOn(false)),
    historyloading: () => later(AFTER_DRAW_MS, () => historyOn(true)),
  };

  // --- the ledger scenes: the `dense` project four months deep ---
  //
  // An invented history behind the scan, as the catalog hands it over: a
  // light index (one short record per session) and whole rows by key.

  const HOUR_MS = 3600000;
  const MINUTE_MS = 60000;
  const LEDGER_TITLES = Object.freeze(['Spacing tokens', 'Icon grid', 'Focus states', 'Color contrast audit', 'Menu keyboard nav',
    'Card radius', 'Docs examples', 'Select component', 'Tabs overflow', 'Dark mode shadows', 'Badge sizes', 'Toast timing',
    'Form field errors', 'Avatar stack', 'Table sorting', 'Popover placement']);
  const LEDGER_KIDS = Object.freeze([['Check every story renders', 6], ['Find unused tokens', 5]]);
  const LEDGER_DEEP_DAY = 31;
  const ledgerId = (n) => '10000000-0000-4000-8000-' + String(n).padStart(12, '0');

  // The sessions of the invented history, newest day first: each with its
  // tool, id, title, folder, start and end (ms), and its parent's id for a
  // sub-agent. `now` only places the days; the rest reads the same every run.
  function ledgerSessions(now, name, root) {
    const midnight = Math.floor(now / DAY_MS) * DAY_MS;
    const out = [];
    let counter = 0;
    const add = (fields) => {
      counter += 1;
      out.push({ id: ledgerId(counter), title: LEDGER_TITLES[(counter * 7) % 16], ...fields });
      return out[out.length - 1];
    };
    for (let d = 2; d <= 121; d++) {
      const k = (d * 37) % 11;
      if (k > 6) continue;
      const deep = d === LEDGER_DEEP_DAY;
      const n = deep ? 14 : 1 + (k % 3);
      const day = midnight - d * DAY_MS;
      for (let j = 0; j < n; j++) {
        const startH = deep ? 13 + 0.2 * j : 9.5 + 2.6 * j + 0.5 * (k % 4);
        const minutes = deep ? 9 + 6 * (j % 4) : 25 + ((13 * k) % 70);
        const start = day + Math.round(startH * HOUR_MS);
        let cwd = root;
        if (d % 9 === 0) cwd = `/Users/example/code/${name}-wt-docs`;
        else if (j === 1 && k === 2) cwd = `${root}/tokens`;
        const parent = add({ tool: (d + j) % 4 === 1 ? 'codex' : 'claude', cwd, start, end: start + minutes * MINUTE_MS });
        if (deep && j === 13) {
          let at = parent.start + 2 * MINUTE_MS;
          for (const [title, length] of LEDGER_KIDS) {
            add({ tool: parent.tool, cwd, start: at, end: at + length * MINUTE_MS, par: parent.id });
            out[out.length - 1].title = title;
            at += MINUTE_MS;
          }
        }
      }
    }
    return out;
  }

  // The catalog's two answers over those sessions: the light index in its
  // full form, and the whole rows by key.
  function ledgerHistory(now, name = SN.dense, root = `/Users/example/code/${name}`) {
    const sessions = ledgerSessions(now, name, root);
    const tools = [];
    const toolAt = (tool) => { if (!tools.includes(tool)) tools.push(tool); return tools.indexOf(tool); };
    const secs = (ms) => Math.round(ms / 1000);
    const index = {
      a: sessions.map(() => 0), accounts: ['personal'], f: sessions.map((x) => (x.tool === 'codex' ? 4 : 0)),
      ids: sessions.map((x) => x.id), lid: [], p: sessions.map(() => 0), par: [], rev: 'standin-ledger', rk: [], roots: [root],
      s: sessions.map((x) => secs(x.start)), st: sessions.map(() => 0), sub: [], t: sessions.map((x) => secs(x.end)),
      tl: sessions.map((x) => toolAt(x.tool)), tools,
    };
    const kids = new Map();
    sessions.forEach((x, i) => {
      if (!x.par) return;
      index.par.push([i, x.par]);
      kids.set(x.par, (kids.get(x.par) || 0) + 1);
    });
    sessions.forEach((x, i) => { if (kids.has(x.id)) index.sub.push([i, kids.get(x.id)]); });
    const rows = new Map(sessions.map((x) => [`${x.tool}:${x.id}`, {
      key: `${x.tool}:${x.id}`, id: x.id, tool: x.tool, title: x.title, root, cwd: x.cwd, account: 'personal',
      started_ts: secs(x.start), updated: secs(x.end), parent: x.par || null, status: 'quiet',
    }]));
    return { index, rows };
  }

  // The history in place: rows asked by key are answered from it, the
  // index goes through the catalog's own adoption, and the model is made
  // again over it.
  function ledgerOn() {
    const { index, rows } = ledgerHistory(Date.now());
    window.__fullTestBridge = ({ keys }) => ({ rows: (keys || []).map((key) => rows.get(key)).filter(Boolean) });
    VornaCatalog.indexAdopt(index);
    rebuild();
  }

  const strata = () => (typeof VornaStrata === 'object' && VornaStrata && typeof VornaStrata.root === 'function' ? VornaStrata : null);
  const listShown = () => !!strata() && !!strata().root();

  function ledgerPivot() {
    if (!listShown() || !strata().rows.pivot(SN.dense)) throw new Error(`the list could not turn into ${SN.dense}`);
  }

  // The pivot's ledger lines top to bottom, one pill each.
  function ledgerPills() {
    const seen = new Set();
    const pills = [...strata().root().querySelectorAll('.pl[data-s]')];
    pills.sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
    return pills.filter((pill) => !seen.has(pill.getAttribute('data-s')) && seen.add(pill.getAttribute('data-s')));
  }

  // The pointer comes to rest on the third line's pill, as a hand's would:
  // the list's own hover shows its preview and keeps it while the pointer
  // stays.
  function ledgerHover() {
    const third = ledgerPills()[2];
    if (!third) throw new Error('the pivot drew fewer than three lines');
    const r = third.getBoundingClientRect();
    const at = { clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, composed: true };
    window.dispatchEvent(new MouseEvent('mousemove', at));
    third.dispatchEvent(new MouseEvent('mouseover', at));
  }

  // The pivot scrolled to the first day at least 31 days back.
  function ledgerDeep() {
    const laid = strata().last();
    const group = laid && Array.isArray(laid.groups) ? laid.groups.find((g) => g.day >= LEDGER_DEEP_DAY) : null;
    const scroller = strata().root().querySelector('.scroll');
    if (!group || !scroller) throw new Error(`the pivot has no day ${LEDGER_DEEP_DAY} days back`);
    scroller.scrollTop = Math.max(0, Math.round(group.y0 - strata().TOP - (laid.bar || 0)));
  }

  const LEDGER_SET_UPS = {
    ledger: () => later(AFTER_DRAW_MS, () => {
      ledgerOn();
      if (listShown()) strata().rows.toggle(SN.dense);
      else openProject(SN.dense);
    }),
    'ledger-pivot': () => later(AFTER_DRAW_MS, () => { ledgerOn(); ledgerPivot(); }),
    'ledger-hover': () => later(AFTER_DRAW_MS, () => { ledgerOn(); ledgerPivot(); }).then(() => later(AFTER_DRAW_MS, ledgerHover)),
    'ledger-deep': () => later(AFTER_DRAW_MS, () => { ledgerOn(); ledgerPivot(); }).then(() => later(200, ledgerDeep)),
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
    const setUp = Object.hasOwn(HISTORY_SET_UPS, name) ? HISTORY_SET_UPS[name]
      : Object.hasOwn(LEDGER_SET_UPS, name) ? LEDGER_SET_UPS[name] : setUpOf(name);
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

  return Object.freeze({ scene, wanted, switchesOf, start, isMineScene, ledgerHistory, SCENES: Object.freeze([...Object.keys(SET_UPS), ...MINE_SCENES]) });
})();

if (typeof window === 'object' && window) {
  window.__scene = VornaScenes.scene;
  VornaScenes.start();
}
