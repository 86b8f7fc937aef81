// The self-test: in a run started with --selftest the page drives its own
// handlers on stand-in data, checks what comes out and hands one verdict to
// the application (`selftest_report`), which prints it and ends the run. A
// failed check never stops the run; an error thrown by a step skips the rest
// of its mode, and the guard step and the report still run. In any other
// run nothing here starts.
// uses: VornaHooks, VornaStandin, VornaBase, VornaModel, VornaCatalog, VornaLanesView, VornaSettings, VornaHidden, VornaMenus, VornaMine, VornaIconPicker, VornaSessionMenu

const VornaSelftest = (() => {
  const LIVE_MODES = ['live', 'scorelive'];
  const STANDIN_ONLY = 'this self-test mode runs on stand-in data only, and the run has the real scan: nothing was run';

  // What each mode runs, by the step functions' names; "done" marks a mode
  // that ran to its end.
  const MODES = {
    // Spelling comes last: it switches Make it mine on with an invented
    // personalisation and closes the guide, which counts as having seen it.
    standin: ['laneSteps', 'visibilityUiSteps', 'familyMenuSteps', 'readerScrollSteps', 'footSteps', 'scoreSteps',
      'mineSteps', 'openInSteps', 'releaseSteps', 'firstSteps', 'productsSteps', 'inputSteps', 'spellingSteps', 'done'],
    lanes: ['laneSteps', 'visibilityUiSteps', 'familyMenuSteps'],
    resize: ['resizeBench'],
    drags: ['dragSteps'],
    score: ['footSteps', 'scoreSteps', 'done'],
    scorelive: ['scoreLive', 'done'],
    mine: ['mineSteps', 'spellingSteps', 'done'],
    openin: ['openInSteps', 'done'],
    reader: ['readerScrollSteps', 'done'],
    volume: ['volumeSteps', 'done'],
    volume10: ['volumeSteps', 'done'],
    live: ['liveSteps'],
  };

  const VOLUME = { volume: { projects: 520, sessions: 4800 }, volume10: { projects: 5200, sessions: 48000 } };

  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // How long a step waits on what it asked for: a draw or a panel of the
  // page, or work done through the application (a new web view's first
  // report, a native window taking its frame, a file written). Generous, so
  // that a loaded machine only makes a run slower: a wait that holds at once
  // costs nothing. A check that something does not happen keeps its own
  // short wait.
  const LIMITS = Object.freeze({ page: 10000, app: 20000 });

  // Calls `test` every 25 ms until it holds or `limit` ms have passed;
  // answers whether it held. Never fails by itself.
  async function until(test, limit = 3000) {
    const end = Date.now() + limit;
    for (;;) {
      let held = false;
      try { held = !!(await test()); } catch (_) { held = false; }
      if (held) return true;
      if (Date.now() >= end) return false;
      await wait(25);
    }
  }

  const errorText = (error) => (error && error.message ? error.message : String(error));

  // A step function by name: the steps of this file first, then a suite
  // module's global, else none (a build may leave a suite module out).
  function stepNamed(name, own) {
    if (Object.hasOwn(own, name)) return own[name];
    const global = typeof globalThis === 'object' ? globalThis[name] : undefined;
    return typeof global === 'function' ? global : null;
  }

  // The report's text and verdict: passed only with no failure and no page error.
  function verdict(mode, errs, fails, out) {
    return { ok: !fails.length && !errs.length, report: JSON.stringify({ mode, errs, fails, out }) };
  }

  // One mode's steps in order; a step not in this build says so in the
  // record instead of passing silently.
  async function runSteps(names, ctx, own) {
    for (const name of names) {
      if (name === 'done') {
        ctx.out.push({ tag: 'done' });
        continue;
      }
      const step = stepNamed(name, own);
      if (!step) {
        ctx.out.push({ tag: name, built: false, note: 'not in this build: nothing of it was checked' });
        continue;
      }
      await step(ctx);
    }
  }

  // The whole run of one mode, from the open pop-down to the verdict.
  // deps: { boot, call (a command), page (the page's state), own (this
  // file's steps), errs (the page's error list), pause (the timer steps
  // wait on) }.
  async function run({ boot, call, page, own = {}, errs = [], pause = wait }) {
    const mode = boot.selftest;
    const out = [];
    const fails = [];
    const check = (held, text) => { if (!held) fails.push(text); };
    const ctx = { out, check, wait: pause, until, limits: LIMITS, call, b: boot, volume: VOLUME[mode] || null, native: () => call('win_state', {}) };
    try {
      await until(() => page() && !page().closed && page().item, 8000);
      await pause(300);
      if (!boot.standin && !LIVE_MODES.includes(mode)) fails.push(STANDIN_ONLY);
      else await runSteps(MODES[mode] || [], ctx, own);
    } catch (error) {
      fails.push(`threw ${errorText(error)} ${error && error.stack ? error.stack : ''}`.trim());
    }
    try {
      const guard = stepNamed('guardSteps', own);
      if (guard) await guard(ctx);
      else ctx.out.push({ tag: 'guardSteps', built: false, note: 'not in this build: nothing of it was checked' });
    } catch (error) {
      fails.push(`guard: threw ${errorText(error)}`);
    }
    const { ok, report } = verdict(mode, errs.map(String), fails, out);
    await call('selftest_report', { ok, report }).catch(() => {});
    return { ok, report };
  }

  // --- the steps kept here ---

  const shownSt = () => (typeof st === 'object' && st ? st : null);
  const rowNames = () => [...document.querySelectorAll('.row-hit[data-p]')].map((e) => e.getAttribute('data-p'));
  const stageText = () => (document.querySelector('.stage') || document.body).textContent;
  const sessionTitled = (title) => {
    const ds = shownSt() && shownSt().ds;
    return ds && ds.SBY ? Object.values(ds.SBY).find((s) => s && s.title === title) || null : null;
  };

  // The lanes draw every invented project with sessions in the window, a
  // row opens into its lines, and it closes again.
  async function laneSteps(ctx) {
    const drawn = await ctx.until(() => rowNames().length > 0, ctx.limits.page);
    ctx.check(drawn, 'lanes: no project row was drawn');
    const names = rowNames();
    for (const name of [SN.site, SN.many, SN.dense, SN.replies, SN.left]) {
      ctx.check(names.includes(name), `lanes: no row for ${name} among ${JSON.stringify(names)}`);
    }
    const s = shownSt();
    if (s && !s.os.has(SN.site)) s.toggleRow(SN.site);
    const opened = await ctx.until(() => stageText().includes(ST.asking), ctx.limits.page);
    ctx.check(opened, `lanes: opening ${SN.site} did not show "${ST.asking}"`);
    if (s && s.os.has(SN.site)) s.toggleRow(SN.site);
    const shut = await ctx.until(() => !stageText().includes(ST.asking), ctx.limits.page);
    ctx.check(shut, `lanes: closing ${SN.site} left "${ST.asking}" drawn`);
    ctx.out.push({ tag: 'lanes', rows: names.length, opened, shut });
  }

  const sessionNow = (key) => { const ds = shownSt() && shownSt().ds; return ds && ds.SBY ? ds.SBY[key] || null : null; };
  const shownInView = (key) => { const x = sessionNow(key); return !!x && !x.hidden; };
  const sameKeys = (a, b) => JSON.stringify([...a].sort()) === JSON.stringify([...b].sort());
  const visibilityButton = (mode) => document.querySelector(`[data-session-visibility="${mode}"]`);

  // Active or All through the switch's own button (the page's call when
  // the switch is not drawn).
  async function chooseVisibility(ctx, mode) {
    const button = visibilityButton(mode);
    if (button) button.click();
    else VornaLanesView.selectVisibility(mode);
    return ctx.until(() => !!shownSt().includeHidden === (mode === 'all'), ctx.limits.page);
  }

  // Active and All across a session hidden and brought back: in Active a
  // hidden session leaves the lanes, in All it is drawn as hidden, and the
  // hide's Undo brings it back into Active.
  async function visibilityUiSteps(ctx) {
    const s = shownSt();
    const one = sessionTitled(ST.icon);
    ctx.check(!!one, `visibility: no stand-in session "${ST.icon}"`);
    if (!one || !s) return;
    const key = one.key;
    // The lanes draw the title's leading icon apart from its words.
    const words = ST.icon.replace(/^\S+\s+/u, '');
    const wasAll = !!s.includeHidden;
    const seen = {};
    try {
      if (!s.os.has(SN.site)) s.toggleRow(SN.site);
      seen.activeSwitch = await chooseVisibility(ctx, 'active');
      seen.drawnBefore = await ctx.until(() => shownInView(key) && stageText().includes(words), ctx.limits.page);
      seen.hidden = (await VornaSessionMenu.applyHide(key)) === true;
      seen.goneInActive = await ctx.until(() => !shownInView(key) && !stageText().includes(words), ctx.limits.page);
      seen.allSwitch = await chooseVisibility(ctx, 'all');
      seen.hiddenInAll = await ctx.until(() => !!sessionNow(key) && sessionNow(key).hidden === true && stageText().includes(words), ctx.limits.page);
      seen.pressed = !!visibilityButton('all') && visibilityButton('all').getAttribute('aria-pressed') === 'true';
      await chooseVisibility(ctx, 'active');
      seen.goneAgain = await ctx.until(() => !shownInView(key) && !stageText().includes(words), ctx.limits.page);
      await VornaHidden.undoLast();
      seen.backInActive = await ctx.until(() => shownInView(key) && stageText().includes(words), ctx.limits.page);
      for (const [what, held] of Object.entries(seen)) {
        if (what !== 'pressed' || visibilityButton('all')) ctx.check(held, `visibility: "${ST.icon}" across a hide: ${what} did not hold ${JSON.stringify(seen)}`);
      }
    } finally {
      if (!shownInView(key) && sessionNow(key) && sessionNow(key).hidden) await VornaHidden.showHiddenSession(key);
      await chooseVisibility(ctx, wasAll ? 'all' : 'active');
      if (s.os.has(SN.site)) s.toggleRow(SN.site);
    }
    ctx.out.push({ tag: 'visibility: Active and All across a session hide and restore', ...seen });
  }

  const menuHides = () => (menuTarget && Array.isArray(menuTarget.hides) ? menuTarget.hides.map((h) => h.key) : null);
  const menuOpen = () => { const m = document.querySelector('.session-menu'); return !!(m && !m.hidden && menuTarget); };

  async function openMenuOn(ctx, key) {
    const line = await ctx.until(() => document.querySelector(`.stage [data-k="${CSS.escape(key)}"]`), ctx.limits.page)
      ? document.querySelector(`.stage [data-k="${CSS.escape(key)}"]`) : null;
    if (!line) return false;
    const r = line.getBoundingClientRect();
    return VornaSessionMenu.openSessionMenu(line, r.left + 10, r.bottom, null) && menuOpen();
  }

  // The session menu of a parent holds its folded sub-agents: through a
  // rebuild while it is open and when opened again; its Hide hides the
  // family in one gesture, and one Undo brings all of it back.
  async function familyMenuSteps(ctx) {
    const s = shownSt();
    const parent = sessionTitled(ST.parentA);
    const kids = [sessionTitled(ST.kidA1), sessionTitled(ST.kidA2)];
    ctx.check(!!parent && kids.every(Boolean), `family menu: the stand-in family of "${ST.parentA}" is not in the page`);
    if (!parent || !kids.every(Boolean) || !s) return;
    const family = [parent.key, ...kids.map((k) => k.key)];
    const seen = {};
    try {
      if (!s.os.has(SN.family)) s.toggleRow(SN.family);
      seen.opened = await openMenuOn(ctx, parent.key);
      seen.folded = !!menuHides() && sameKeys(menuHides(), family);
      refresh(true);
      await ctx.wait(120);
      seen.keptThroughRebuild = menuOpen() && sameKeys(menuHides() || [], family);
      VornaSessionMenu.closeSessionMenu(false);
      seen.reopened = await openMenuOn(ctx, parent.key) && sameKeys(menuHides() || [], family);
      const hide = document.querySelector('.session-menu [data-smi="hide"]');
      seen.hideOffered = !!hide;
      if (hide) hide.click();
      seen.familyHidden = await ctx.until(() => family.every((k) => !shownInView(k)), ctx.limits.page);
      await VornaHidden.undoLast();
      seen.familyBack = await ctx.until(() => family.every((k) => shownInView(k)), ctx.limits.page);
      for (const [what, held] of Object.entries(seen)) {
        ctx.check(held, `family menu: ${what} did not hold for "${ST.parentA}" ${JSON.stringify({ seen, menu: menuHides(), family })}`);
      }
    } finally {
      if (menuOpen()) VornaSessionMenu.closeSessionMenu(false);
      for (const k of family) {
        const x = sessionNow(k);
        if (x && x.hidden) await VornaHidden.showHiddenSession(k);
      }
      if (s.os.has(SN.family)) s.toggleRow(SN.family);
    }
    ctx.out.push({ tag: 'family menu: the session menu keeps its folded family until reopened', ...seen });
  }

  // --- Make it mine ---

  const mineFiles = (call) => call('debug_mine', { action: 'files' });
  const mineDoc = () => JSON.parse(JSON.stringify(window.__mine.doc));
  async function mineSwitch(call, action) {
    await call('debug_mine', { action });
    VornaMine.use(await call('mine_get', {}));
    refresh(true);
  }
  // What the engine holds once the page's saves in hand have gone out.
  async function mineStored(ctx, call, test) {
    let report = {};
    const held = await ctx.until(async () => {
      report = await mineFiles(call);
      return test(report.file);
    }, 3000);
    return { held, file: report.file, text: report.text };
  }
  const pressKey = (key, extra = {}) => window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...extra }));

  const stageOrder = (a, b) => { const t = stageText(); return t.indexOf(a) >= 0 && t.indexOf(b) >= 0 && t.indexOf(a) < t.indexOf(b); };
  const docGroup = (id) => mineDoc().groups.find((g) => g.id === id) || null;
  const keyOn = (node, key, extra = {}) => node.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...extra }));
  const pickerEl = () => (typeof VornaIconPicker === 'object' && VornaIconPicker.isOpen() ? VornaIconPicker.el : null);
  const pickerCells = (part) => [...(pickerEl() ? pickerEl().querySelectorAll(`${part} .ipc`) : [])].map((c) => c.getAttribute('data-ic'));

  async function openPickerOn(ctx, key) {
    const panel = window.__minePanel;
    if (!panel) return false;
    panel.open(key, {});
    const tile = await ctx.until(() => panel.el && !panel.el.hidden && panel.el.querySelector('.mtile'), ctx.limits.page) ? panel.el.querySelector('.mtile') : null;
    if (!tile) return false;
    tile.click();
    return ctx.until(() => pickerCells('.ipb').length > 0, ctx.limits.app);
  }

  function closePanelAndPicker() {
    if (window.__minePanel) window.__minePanel.close();
    if (typeof VornaIconPicker === 'object' && VornaIconPicker.isOpen()) VornaIconPicker.close();
  }

  // The icon picker from the project panel's tile: a search finds by name,
  // the keyboard walks the cells and Enter takes one, which the project
  // wears and the picker then offers first among the recent ones.
  async function minePicker(ctx, site, seen) {
    try {
      seen.pickerOpened = await openPickerOn(ctx, site);
      if (!seen.pickerOpened) return;
      const field = pickerEl().querySelector('.ipq');
      field.value = 'data';
      field.dispatchEvent(new Event('input', { bubbles: true }));
      seen.pickerSearch = await ctx.until(() => pickerCells('.ipb').includes('database'), ctx.limits.page);
      // Keys go where a person's would: the search field holds the focus.
      const typed = () => (pickerEl() && pickerEl().contains(document.activeElement) ? document.activeElement : field);
      keyOn(typed(), 'ArrowDown');
      keyOn(typed(), 'ArrowDown');
      const chosen = VornaIconPicker.keyAt();
      seen.pickerKeyboard = typeof chosen === 'string' && chosen !== '' && pickerCells('.ipb').includes(chosen);
      keyOn(typed(), 'Enter');
      seen.pickerTook = await ctx.until(() => !pickerEl() && ((mineDoc().projects[site] || {}).icon || {}).s === chosen, ctx.limits.page);
      closePanelAndPicker();
      await openPickerOn(ctx, site);
      seen.pickerRecent = pickerCells('.ipr')[1] === chosen && (mineDoc().recent_icons || [])[0].s === chosen;
    } finally {
      closePanelAndPicker();
    }
  }

  // Groups through the layer's own operations, each drawn: made, named,
  // given a second member, folded and opened from its gutter, coloured,
  // pinned and reordered against a second group, and removed, their
  // projects staying.
  async function mineGroups(ctx, site, other, third, seen) {
    const ops = window.__mineOps;
    const made = [];
    try {
      const gid = ops.newGroupOf([site], 'Invented group');
      made.push(gid);
      refresh(true);
      seen.groupMade = !!docGroup(gid) && await ctx.until(() => stageText().includes('Invented group'), ctx.limits.page);
      ops.rename(`g:${gid}`, 'Renamed group');
      refresh(true);
      seen.groupNamed = (docGroup(gid) || {}).name === 'Renamed group' && await ctx.until(() => stageText().includes('Renamed group'), ctx.limits.page);
      ops.moveTo(other, gid);
      refresh(true);
      seen.groupAssigned = sameKeys((docGroup(gid) || {}).members || [], [site, other]);
      const toggle = (word) => document.querySelector(`.stage .gtog[aria-label="${CSS.escape(`${word} Renamed group`)}"]`);
      const closer = await ctx.until(() => toggle('Close'), ctx.limits.page) ? toggle('Close') : null;
      if (closer) closer.click();
      seen.groupFolded = await ctx.until(() => !!toggle('Open') && !rowNames().includes(SN.many), ctx.limits.page);
      if (toggle('Open')) toggle('Open').click();
      seen.groupOpened = await ctx.until(() => !!toggle('Close') && rowNames().includes(SN.many), ctx.limits.page);
      ops.colour(`g:${gid}`, 'indigo');
      seen.groupColoured = (docGroup(gid) || {}).colour === 'indigo';
      const second = ops.newGroupOf([third], 'Second group');
      made.push(second);
      ops.pin(`g:${gid}`);
      ops.pin(`g:${second}`);
      refresh(true);
      const before = await ctx.until(() => stageOrder('Renamed group', 'Second group'), ctx.limits.page);
      ops.movePin(`g:${second}`, -1);
      refresh(true);
      seen.groupsReordered = before && mineDoc().pins.indexOf(`g:${second}`) < mineDoc().pins.indexOf(`g:${gid}`)
        && await ctx.until(() => stageOrder('Second group', 'Renamed group'), ctx.limits.page);
      ops.ungroup(gid);
      ops.ungroup(second);
      made.length = 0;
      refresh(true);
      seen.groupsRemoved = mineDoc().groups.length === 0 && !mineDoc().pins.some((k) => k.startsWith('g:'))
        && await ctx.until(() => !stageText().includes('Renamed group') && rowNames().includes(SN.site) && rowNames().includes(SN.many), ctx.limits.page);
    } finally {
      for (const id of made) ops.ungroup(id);
    }
  }

  const settingsButton = (action, key) => document.querySelector(`#setmine [data-mine="${action}"]${key ? `[data-key="${CSS.escape(key)}"]` : ''}`);

  // Settings → Projects: one project's reset and the reset of everything,
  // each taken back by Ctrl+Z to the very document before it.
  async function mineSettings(ctx, site, seen) {
    try {
      VornaSettings.openSettings();
      seen.settingsProjects = await ctx.until(() => SETP.open && !!settingsButton('reset', site), ctx.limits.page);
      if (!seen.settingsProjects) return;
      const before = JSON.stringify(mineDoc());
      settingsButton('reset', site).click();
      seen.settingsResetOne = !mineDoc().projects[site] && await ctx.until(() => !settingsButton('reset', site), ctx.limits.page);
      pressKey('z', { ctrlKey: true });
      seen.settingsUndoOne = await ctx.until(() => JSON.stringify(mineDoc()) === before && !!settingsButton('reset', site), ctx.limits.page);
      const ask = settingsButton('ask');
      if (ask) ask.click();
      const confirm = await ctx.until(() => settingsButton('resetall'), ctx.limits.page) ? settingsButton('resetall') : null;
      if (confirm) confirm.click();
      seen.settingsResetAll = !!confirm && VornaMine.isPlain();
      pressKey('z', { ctrlKey: true });
      seen.settingsUndoAll = await ctx.until(() => JSON.stringify(mineDoc()) === before, ctx.limits.page);
      // A registry group ungrouped here, brought back from Settings.
      const registry = VornaHooks.get('STANDIN_GROUPS');
      const reg = Array.isArray(registry) && registry[0] ? registry[0].id : null;
      if (reg) {
        window.__mineOps.ungroup(reg);
        const back = await ctx.until(() => settingsButton('regback'), ctx.limits.page) ? settingsButton('regback') : null;
        if (back) back.click();
        seen.settingsRegistryBack = !!back && !mineDoc().registry_off.includes(reg) && await ctx.until(() => !settingsButton('regback'), ctx.limits.page);
      }
    } finally {
      VornaSettings.closeSettings();
    }
  }

  // A damaged file is set aside, byte for byte, at the first change and the
  // copy is never written again; a newer version's file is never written.
  async function mineFileCare(ctx, call, site, seen) {
    const damaged = '{"version": 1, "pins": ["/Users/example/code/half-written"';
    await call('debug_mine', { action: 'write', text: damaged });
    VornaMine.use(await call('mine_get', {}));
    seen.damagedNoted = /could not be read/.test(window.__mine.note || '');
    window.__mineOps.pin(site);
    const aside = (f) => Array.isArray(f.asides) && f.asides.length === 1 && f.asides[0] === damaged;
    let files = null;
    seen.damagedSetAside = await ctx.until(async () => {
      files = await mineFiles(call);
      return aside(files) && !!files.file && files.file.pins.includes(site);
    }, ctx.limits.app);
    window.__mineOps.pin(site);
    seen.asideNeverWritten = await ctx.until(async () => {
      files = await mineFiles(call);
      return aside(files) && !!files.file && !files.file.pins.includes(site);
    }, ctx.limits.app);

    const newer = JSON.stringify({ version: 2, pins: [], projects: {}, groups: [], later: { kept: true } });
    await call('debug_mine', { action: 'remove' });
    await call('debug_mine', { action: 'write', text: newer });
    VornaMine.use(await call('mine_get', {}));
    seen.newerNoted = /newer version/.test(window.__mine.note || '');
    window.__mineOps.pin(site);
    await VornaMine.whenSaved();
    files = await mineFiles(call);
    seen.newerLeftAlone = files.text === newer && files.asides.length === 0;
  }

  // Make it mine through its own switch, whatever the build's default: off
  // shows and writes nothing; on, the row menu, pins, names, colours and
  // groups reach the lanes and the stored file, Ctrl+Z takes the last change
  // back; off again over a personalised file leaves it exactly as it was.
  async function mineSteps(ctx) {
    const call = ctx.call || invoke;
    const s = shownSt();
    if (!window.__mine || !window.__mineOps || typeof VornaMine !== 'object') {
      ctx.check(false, 'make it mine: the module is not in this page');
      return;
    }
    const before = await mineFiles(call);
    const seen = {};
    try {
      await call('debug_mine', { action: 'remove' });
      await mineSwitch(call, 'off');
      const key = () => window.__mine.root && window.__mine.root[SN.site];
      if (key()) window.__mineOps.pin(key());
      await ctx.wait(200);
      seen.offQuiet = window.__mine.on === false && mineDoc().pins.length === 0 && (await mineFiles(call)).file == null;

      await mineSwitch(call, 'on');
      seen.onEmpty = window.__mine.on === true && mineDoc().pins.length === 0 && mineDoc().groups.length === 0;
      const site = key();
      const other = window.__mine.root && window.__mine.root[SN.many];
      seen.keyed = !!site && !!other;
      if (!site || !other) return;

      const hit = document.querySelector(`.stage .row-hit[data-p="${CSS.escape(SN.site)}"]`);
      if (hit) {
        const r = hit.getBoundingClientRect();
        hit.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + r.height / 2, button: 2 }));
      }
      seen.rowMenu = await ctx.until(() => { const m = document.querySelector('.mine-menu'); return !!(m && !m.hidden && m.querySelector('.mmi')); }, ctx.limits.page);
      VornaMenus.closeMenus(null, false);

      window.__mineOps.pin(other);
      refresh(true);
      seen.pinnedFirst = await ctx.until(() => rowNames()[0] === SN.many, ctx.limits.page);
      seen.pinStored = (await mineStored(ctx, call, (f) => !!f && Array.isArray(f.pins) && f.pins.includes(other))).held;

      const renamed = 'Shop front (invented)';
      window.__mineOps.rename(site, renamed);
      refresh(true);
      seen.renamedDrawn = await ctx.until(() => stageText().includes(renamed), ctx.limits.page);
      window.__mineOps.colour(site, 145);
      seen.hue = (mineDoc().projects[site] || {}).hue === 145;
      window.__mineOps.newGroupOf([site, other], 'Invented group');
      refresh(true);
      seen.grouped = mineDoc().groups.length === 1 && await ctx.until(() => stageText().includes('Invented group'), ctx.limits.page);
      pressKey('z', { ctrlKey: true });
      seen.undoneByKey = await ctx.until(() => mineDoc().groups.length === 0, ctx.limits.page);
      window.__mineOps.pin(other);
      seen.unpinned = !mineDoc().pins.includes(other);
      await minePicker(ctx, site, seen);
      const third = window.__mine.root && window.__mine.root[SN.dense];
      if (third) await mineGroups(ctx, site, other, third, seen);
      seen.thirdKeyed = !!third;
      await mineSettings(ctx, site, seen);

      await VornaMine.whenSaved();
      const kept = await mineStored(ctx, call, (f) => !!f && !!f.projects && !!f.projects[site] && f.projects[site].hue === 145
        && Array.isArray(f.pins) && !f.pins.includes(other) && Array.isArray(f.groups) && f.groups.length === 0);
      seen.personalStored = kept.held;
      await mineSwitch(call, 'off');
      window.__mineOps.pin(site);
      await ctx.wait(200);
      seen.offLeavesFile = typeof kept.text === 'string' && (await mineFiles(call)).text === kept.text;
      seen.offDrawsNoName = !stageText().includes(renamed);
      await mineSwitch(call, 'on');
      await mineFileCare(ctx, call, site, seen);
    } finally {
      await call('debug_mine', { action: 'remove' });
      if (before && before.file) await call('debug_mine', { action: 'write', text: JSON.stringify(before.file) });
      await mineSwitch(call, before && before.on ? 'default' : 'off');
      if (s) refresh(true);
    }
    for (const [what, held] of Object.entries(seen)) ctx.check(held, `make it mine: ${what} did not hold ${JSON.stringify(seen)}`);
    ctx.out.push({ tag: 'make it mine (stand-in data; synthetic events; a real right-click, hover and typing are unverified by hand)', ...seen });
  }

  // --- the volume step: a catalog far larger than any scan, through the page's own path ---

  const HOUR_MS = 3600000;
  const VOLUME_RESIDENT = 256;
  // Fixed spells of holding still, so an outside sampler can read the web
  // content process's memory at known moments.
  const VOLUME_HOLD = Object.freeze({ before: 3000, phase: 2500, record: 8000, after: 20000, restore: 3000 });

  const volumeName = (p) => `Volume project ${p}`;
  const volumeRoot = (p) => `/invented/volume-${p}`;
  const volumeKey = (i) => `claude:volume-${i}`;
  const volumeTitle = (i) => `Invented title ${i}`;
  // Session i's age in hours: the newest an hour old, the oldest about 460
  // days, whatever the count.
  const volumeAge = (i, sessions) => (i * 2.3 * 4800) / sessions + 1;

  // The whole row of session i, as a scan or the catalog hands it over.
  function volumeRow(i, projects, seconds, isoLocal) {
    const p = i % projects;
    const id = `volume-${i}`;
    return {
      key: volumeKey(i), tool: 'claude', id, title: volumeTitle(i), status: 'quiet',
      last_activity: isoLocal(seconds * 1000), started_at: isoLocal((seconds - 600) * 1000), archived: false, live: null,
      surface: 'cli', open_url: null, cli_session_id: id, account: VornaStandin.STANDIN_ACCT.personal,
      cwd: volumeRoot(p), project: volumeName(p),
    };
  }

  // The invented scan and light index: `projects` projects, `sessions`
  // quiet sessions (session i in project i mod projects), whole rows in the
  // scan for the newest 256 only, the catalog's summary of every project and
  // a light index (revision "volume") of every session, shaped as the
  // engine's catalog_index answer. Same input, same document.
  function volumeFixture(projects, sessions, now, base) {
    const isoLocal = VornaStandin.isoLocal;
    const seconds = (i) => Math.round((now - volumeAge(i, sessions) * HOUR_MS) / 1000);
    const perProject = Array.from({ length: projects }, () => ({ count: 0, newest: null }));
    for (let i = 0; i < sessions; i++) {
      const held = perProject[i % projects];
      held.count += 1;
      if (held.newest === null) held.newest = i;
    }
    const residents = new Map();
    for (let i = 0; i < Math.min(VOLUME_RESIDENT, sessions); i++) {
      const p = i % projects;
      if (!residents.has(p)) residents.set(p, []);
      residents.get(p).push(volumeRow(i, projects, seconds(i), isoLocal));
    }
    const docProjects = [...residents.entries()].sort((a, b) => a[0] - b[0]).map(([p, rows]) => ({
      name: volumeName(p), root: volumeRoot(p), sessions: rows, last_activity: rows[0].last_activity,
      protected: false, protected_reason: null, activity: [],
    }));
    const metadataProjects = perProject.map((held, p) => ({
      root: volumeRoot(p), name: volumeName(p), counts: { quiet: held.count },
      last_activity: held.newest === null ? null : isoLocal(seconds(held.newest) * 1000),
    })).filter((m) => m.last_activity !== null);
    const doc = {
      ...base,
      generated_at: isoLocal(now),
      activity: null,
      projects: docProjects,
      metadata: { indexed_sessions: sessions, indexed_projects: metadataProjects.length, indexed_from: isoLocal(seconds(sessions - 1) * 1000), complete: true },
      metadata_projects: metadataProjects,
      index_rev: 'volume',
    };
    doc._standin = 'INVENTED volume data: every project and title is made up.';
    // The index lists sessions in key order, as the catalog does.
    const order = Array.from({ length: sessions }, (_, i) => i).sort((a, b) => {
      const ka = volumeKey(a);
      const kb = volumeKey(b);
      return ka < kb ? -1 : ka > kb ? 1 : 0;
    });
    const index = {
      a: order.map(() => 0), accounts: [VornaStandin.STANDIN_ACCT.personal], f: order.map(() => 0),
      ids: order.map((i) => `volume-${i}`), lid: [], p: order.map((i) => i % projects), par: [], rev: 'volume', rk: [],
      roots: Array.from({ length: projects }, (_, p) => volumeRoot(p)), s: order.map((i) => seconds(i) - 600),
      st: order.map(() => 0), sub: [], t: order.map((i) => seconds(i)), tl: order.map(() => 0), tools: ['claude'],
    };
    const rowOf = (key) => {
      const m = /^claude:volume-(\d+)$/.exec(key);
      const i = m ? Number(m[1]) : -1;
      return i >= 0 && i < sessions && String(i) === m[1] ? volumeRow(i, projects, seconds(i), isoLocal) : null;
    };
    return { doc, index, rowOf, oldestAge: volumeAge(sessions - 1, sessions) };
  }

  // The catalog's rows by key as the page asks for them, with every key
  // asked for recorded.
  function volumeBridge(rowOf) {
    const asked = [];
    const answer = (args) => {
      const keys = Array.isArray(args && args.keys) ? args.keys : [];
      asked.push(...keys);
      return { rows: keys.map(rowOf).filter(Boolean) };
    };
    return { asked, answer };
  }

  const pageNodes = () => document.getElementsByTagName('*').length;
  const lanesBody = () => document.querySelector('.stage > .body');
  const laneNodes = () => [...document.querySelectorAll('.stage .row-hit[data-p]')];
  const footText = () => ((document.querySelector('.stage > .foot .shelf') || {}).textContent || '').replace(/\s+/g, ' ').trim();
  const timed = (work) => { const from = performance.now(); work(); return Math.round((performance.now() - from) * 10) / 10; };
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

  // Whether each of the model's projects carries a mark, and the oldest
  // mark's age, from the lanes as laid out.
  function volumeMarks(render) {
    const lanes = render && render.Y ? render.Y.lanes : [];
    let oldest = -Infinity;
    let bare = 0;
    for (const lane of lanes) {
      if (!lane.marks || !lane.marks.length) bare += 1;
      for (const mark of lane.marks || []) for (const item of mark.items) if (Number.isFinite(item.age)) oldest = Math.max(oldest, item.age);
    }
    return { lanes: lanes.length, bare, oldest };
  }

  // The sessions of a row once opened carry their invented titles, the
  // light ones too (their titles come from the rows asked for).
  function titledSessions(name) {
    const ds = shownSt() && shownSt().ds;
    const p = ds && ds.PBY ? ds.PBY[name] : null;
    const all = p && Array.isArray(p.ss) ? p.ss : [];
    const wrong = all.filter((x) => x.title !== volumeTitle(Number(String(x.id).slice('volume-'.length))));
    return { sessions: all.length, lights: all.filter((x) => x.light).length, untitled: wrong.length };
  }

  // The lanes over a catalog of `projects` × `sessions`: adoption of the
  // index, the model's build, the first draw, a redraw and a scroll draw
  // are timed, with the page's rows kept to a window and the catalog's
  // whole rows asked for only as they come into view.
  async function volumeSteps(ctx) {
    const s = shownSt();
    const { projects, sessions } = ctx.volume || VOLUME.volume;
    ctx.check(!!s && typeof VornaCatalog === 'object', 'volume: the lanes or the catalog are not in this page');
    if (!s || typeof VornaCatalog !== 'object') return;
    const hooked = VornaHooks.get('standinScan');
    const made = performance.now();
    const fixture = volumeFixture(projects, sessions, Date.now(), VornaHooks.call('standinScan', Date.now()));
    const buildFixtureMs = Math.round(performance.now() - made);
    const bridge = volumeBridge(fixture.rowOf);
    const record = { tag: 'volume', projects, sessions, indexBytes: JSON.stringify(fixture.index).length,
      scanBytes: JSON.stringify(fixture.doc).length, fixtureMs: buildFixtureMs };
    const phases = {};
    const seen = {};
    const hold = (ms) => ctx.wait(ms);
    try {
      record.nodesBefore = pageNodes();
      await hold(VOLUME_HOLD.before);
      phases.start = Date.now();
      record.idleAt = phases.start;

      window.__fullTestBridge = bridge.answer;
      VornaHooks.register('standinScan', () => fixture.doc);
      record.indexMs = timed(() => VornaCatalog.indexAdopt(fixture.index));
      await hold(VOLUME_HOLD.phase);
      phases.indexed = Date.now();

      record.buildMs = timed(() => refresh(false));
      await hold(VOLUME_HOLD.phase);
      phases.built = Date.now();

      const body0 = lanesBody();
      if (body0) body0.scrollTop = 0;
      record.drawMs = timed(() => place());
      await nextFrame();
      const rows = laneNodes();
      record.rowsAtTop = rows.length;
      seen.windowedAtTop = rows.length > 0 && rows.length < 200 && rows.length < projects;
      const ds = s.ds;
      const held = ds && Array.isArray(ds.PROJ) ? ds.PROJ.reduce((n, p) => n + (p.ss ? p.ss.length : 0), 0) : 0;
      record.modelProjects = ds && ds.PROJ ? ds.PROJ.length : 0;
      record.modelSessions = held;
      seen.modelCounts = record.modelProjects === projects && held === sessions;
      const marks = volumeMarks(lanesBody() && lanesBody().__render);
      record.oldestMark = Math.round(marks.oldest * 10) / 10;
      seen.everyProjectMarked = marks.lanes === projects && marks.bare === 0;
      seen.oldestMarkAtOldest = Math.abs(marks.oldest - fixture.oldestAge) <= 1;
      record.foot = footText();
      seen.footCounts = record.foot.startsWith(`${sessions} open sessions · ${projects} projects`);
      await hold(VOLUME_HOLD.phase);
      phases.drawn = Date.now();

      const bodyBefore = lanesBody();
      const nodesBefore = laneNodes();
      record.redrawMs = timed(() => place());
      const nodesAfter = laneNodes();
      seen.redrawKeepsNodes = lanesBody() === bodyBefore && nodesAfter.length === nodesBefore.length
        && nodesAfter.every((node, k) => node === nodesBefore[k]);

      const body = lanesBody();
      const last = body && body.__render ? body.__render.Y.lanes.at(-1) : null;
      record.scrollMs = timed(() => {
        body.scrollTop = body.scrollHeight;
        body.dispatchEvent(new Event('scroll'));
      });
      seen.lastDrawn = await ctx.until(() => !!last && laneNodes().some((n) => n.getAttribute('data-p') === last.p.name), 2000);
      record.rowsAtBottom = laneNodes().length;
      seen.windowedAtBottom = record.rowsAtBottom > 0 && record.rowsAtBottom < 200;
      await hold(VOLUME_HOLD.phase);
      phases.scrolled = Date.now();

      body.scrollTop = 0;
      body.dispatchEvent(new Event('scroll'));
      const first = body.__render && body.__render.Y.lanes[0] ? body.__render.Y.lanes[0].p : null;
      if (first && !s.os.has(first.name)) s.toggleRow(first.name);
      const titled = () => (first ? titledSessions(first.name) : { sessions: 0, lights: 0, untitled: 1 });
      seen.lightTitles = await ctx.until(() => titled().lights > 0 && titled().untitled === 0, 4000);
      record.openedRow = titled();
      if (first && s.os.has(first.name)) s.toggleRow(first.name);

      record.rowsAsked = bridge.asked.length;
      record.rowsAskedDistinct = new Set(bridge.asked).size;
      record.rowsHeld = VornaCatalog.FULL.size;
      seen.fewRowsAsked = bridge.asked.length < 2048 && VornaCatalog.FULL.size <= 2048;
      record.nodesLoaded = pageNodes();
      record.loadedAt = Date.now();
      record.phases = phases;
      record.heldUntil = Date.now() + VOLUME_HOLD.record;
      for (const [what, heldOk] of Object.entries(seen)) ctx.check(heldOk, `volume: ${what} did not hold ${JSON.stringify({ seen, record })}`);
      ctx.out.push({ ...record, ...seen });
      await hold(VOLUME_HOLD.record);
      await hold(VOLUME_HOLD.after);
    } finally {
      if (hooked) VornaHooks.register('standinScan', hooked);
      delete window.__fullTestBridge;
      VornaCatalog.indexAdopt({ rev: null });
      VornaCatalog.FULL.clear();
      VornaCatalog.FULL_WANT.length = 0;
      const body = lanesBody();
      if (body) body.scrollTop = 0;
      refresh(true);
      await hold(VOLUME_HOLD.restore);
    }
  }

  // --- the live steps: look only, counts only, on the real scan ---

  const TOOLS = ['claude', 'codex', 'antigravity'];
  const liveModel = () => (typeof DS === 'object' && DS && Array.isArray(DS.PROJ) ? DS : null);
  const liveSessions = () => (liveModel() ? liveModel().PROJ.flatMap((p) => p.ss || []) : []);
  const errorOf = async (promise) => { try { return { answer: await promise }; } catch (error) { return { error: errorText(error) }; } };

  // The fitted view: the scan fresh and the native window the page's size.
  async function liveFitted(ctx, call) {
    const m = liveModel();
    const state = VornaModel.iconState(m);
    ctx.check(!m.lag && !m.drop && !m.failed && !m.loading, `live: the scan is not fresh (${state})`);
    const native = await call('win_state', {});
    const zoom = typeof ZOOM === 'number' && ZOOM > 0 ? ZOOM : 1;
    const w = window.innerWidth * zoom;
    const h = window.innerHeight * zoom;
    const same = !!native && native.visible && Math.abs(native.w - w) <= 2 && Math.abs(native.h - h) <= 2;
    ctx.check(same, `live: native frame differs from the page's: native ${JSON.stringify(native)} page ${JSON.stringify({ w, h })}`);
    const r = typeof st === 'object' && st && typeof st.last === 'function' ? st.last() : null;
    const scale = r && r.G ? r.G.S : null;
    const longest = typeof MAXH === 'number' ? MAXH : null;
    ctx.check(scale != null && longest != null && scale >= 24 - 0.01 && scale <= longest + 0.01,
      `live: the fitted scale ${scale} h is not between 24 h and the longest scale ${longest} h`);
    const marks = liveMarks(r);
    ctx.check(marks.rows > 0 && marks.marked === marks.open, `live: open sessions of drawn rows without a mark ${JSON.stringify(marks)}`);
    return { state, frame: same, scale, marks: marks.marked };
  }

  // Every open session (a family, its sub-agents folded in) of a drawn row
  // stands in one of the row's marks.
  function liveMarks(r) {
    const out = { rows: 0, open: 0, marked: 0 };
    for (const lane of (r && r.Y && r.Y.lanes) || []) {
      if (lane.folded || !lane.p || !lane.p.open.length) continue;
      const members = new Set((lane.marks || []).flatMap((c) => c.keys));
      out.rows += 1;
      out.open += lane.p.open.length;
      out.marked += lane.p.open.filter((x) => members.has(x.key)).length;
    }
    return out;
  }

  // A page of a conversation, as counts.
  function turnCounts(page) {
    const items = Array.isArray(page && page.items) ? page.items : [];
    const turns = items.filter((i) => i.kind === 'turn');
    return {
      turns: turns.length, yours: turns.filter((i) => i.who === 'you').length, agents: turns.filter((i) => i.who === 'agent').length,
      steps: items.filter((i) => i.kind === 'steps').length, cut: turns.filter((i) => i.cut).length, question: !!(page && page.ask),
      bytes: page ? page.bytes_read : null, ms: page ? page.ms : null,
    };
  }

  // Whether a read left its source file as it found it: the same size and
  // modification time before and after.
  const fileUnchanged = (page) => !!page && !!page.before && !!page.after
    && page.before.size === page.after.size && page.before.mtime_ms === page.after.mtime_ms;

  // One read of a session's conversation, recorded as counts; a read must
  // leave the transcript untouched.
  async function liveRead(ctx, call, tool, args, tag) {
    const read = await errorOf(call('session_turns', args));
    const page = read.answer || null;
    ctx.check(!read.error && !!page && page.found, `live: ${tag}: the ${tool} session could not be read: ${read.error || 'not found'}`);
    const unchanged = fileUnchanged(page);
    if (page) ctx.check(unchanged, `live: ${tag}: the ${tool} transcript changed while it was read ${JSON.stringify({ before: page.before, after: page.after })}`);
    ctx.out.push({ tag, ...turnCounts(page), unchanged });
    return page;
  }

  // Each agent's most recent open session that nothing holds, read once and
  // once further back when there is more.
  async function liveTurns(ctx, call) {
    const products = (liveModel().raw && liveModel().raw.products) || {};
    for (const tool of TOOLS) {
      const idle = liveSessions().filter((x) => x.tool === tool && !x.live).sort((a, b) => (b.t || 0) - (a.t || 0))[0];
      if (!idle) {
        ctx.check(tool === 'antigravity' && products.antigravity !== 'present', `no idle ${tool} session to read`);
        continue;
      }
      await errorOf(call('detail_focus', { key: idle.key }));
      const page = await liveRead(ctx, call, tool, { key: idle.key }, `turns ${tool}`);
      const older = page && page.older_cursor;
      if (older) await liveRead(ctx, call, tool, { key: idle.key, cursor: older }, `read further back ${tool}`);
    }
  }

  // How every open session would be opened, tallied; nothing is opened.
  async function liveRoutes(ctx, call) {
    const tally = {};
    let failed = 0;
    for (const x of liveSessions()) {
      const info = await errorOf(call('open_info', { key: x.key }));
      if (info.error) failed += 1;
      const name = `${x.tool}/${x.surface || 'unknown'}/${x.live ? 'live' : 'idle'}`;
      tally[name] = (tally[name] || 0) + 1;
    }
    ctx.check(!failed, `live routes: open_info failed for ${failed} open sessions`);
    ctx.out.push({ tag: 'live routes', sessions: liveSessions().length, failed, tally });
  }

  // The page's asking, left and moving against the menu-bar item's count.
  function liveLeft(ctx) {
    const m = liveModel();
    const counts = { asking: VornaModel.waitingOf(m), left: VornaModel.leftOf(m), moving: VornaModel.movingOf(m) };
    const tray = window.__tray || null;
    const shown = typeof SETTINGS === 'object' && SETTINGS && SETTINGS.menubar === 'icon' ? 0 : counts.asking;
    ctx.check(!!tray && tray.n === shown, `counts disagree at live left ${JSON.stringify({ counts, tray: tray && tray.n })}`);
    ctx.out.push({ tag: 'live left (counts only)', ...counts, tray: tray ? tray.n : null });
  }

  // A sorted list's value at a fraction of its length.
  const percentile = (sorted, q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : null);
  const hasSeries = (p) => Array.isArray(p.act) && p.act.length > 0;
  const round2 = (n) => (n == null ? null : Math.round(n * 100) / 100);

  // Recorded activity as the lanes draw it: series belong to projects, a
  // swell is drawn only for a row whose project (or folded member) has one,
  // and no session carries a series of its own.
  async function liveVolume(ctx) {
    const arrived = await ctx.until(() => {
      const m = liveModel();
      return !!m && !!m.raw && !!m.raw.activity && m.PROJ.some(hasSeries);
    }, 40000);
    ctx.check(arrived, 'live volume: no activity series arrived from the scan');
    const m = liveModel();
    const withSeries = m.PROJ.filter(hasSeries);
    const buckets = withSeries.reduce((n, p) => n + p.act.length, 0);
    const bucketHours = m.raw && m.raw.activity && m.raw.activity.bucket_seconds > 0 ? m.raw.activity.bucket_seconds / 3600 : 5 / 60;
    const rates = withSeries.flatMap((p) => p.act.map((entry) => entry[1] / bucketHours)).sort((a, b) => a - b);
    const sessionSeries = liveSessions().filter((x) => x.act !== undefined || x.activity !== undefined).length;
    ctx.check(!sessionSeries, `live volume: ${sessionSeries} sessions carry a series of their own`);
    const r = typeof st === 'object' && st && typeof st.last === 'function' ? st.last() : null;
    const byName = new Map(m.PROJ.map((p) => [p.name, p]));
    const drawn = [...document.querySelectorAll('.stage path.swell')];
    const foreign = drawn.filter((path) => {
      const p = byName.get(path.getAttribute('data-p'));
      return !p || !(hasSeries(p) || (Array.isArray(p.activityMembers) && p.activityMembers.some(hasSeries)));
    }).length;
    ctx.check(!foreign, `live volume: ${foreign} swells drawn for rows without a project series`);
    let columns = 0;
    if (r && r.activity) {
      for (const path of drawn) {
        const p = byName.get(path.getAttribute('data-p'));
        for (let i = 0; p && i < r.activity.n; i++) if (r.activity.count(p, i) > 0) columns += 1;
      }
    }
    ctx.check(!arrived || drawn.length > 0, 'live volume: the scan has activity series but the lanes draw no swell');
    ctx.out.push({ tag: 'live volume (counts only)', projects: m.PROJ.length, with_series: withSeries.length, buckets,
      rate_p50: round2(percentile(rates, 0.5)), rate_p90: round2(percentile(rates, 0.9)), rate_max: round2(rates.length ? rates[rates.length - 1] : null),
      swells: drawn.length, columns, bins: r && r.activity ? r.activity.n : null, session_series: sessionSeries });
  }

  // What Open would do for every open session, and which app each link
  // scheme goes to: looked up only, nothing is opened.
  async function liveOpenPlans(ctx, call) {
    const tally = {};
    let failed = 0;
    for (const x of liveSessions()) {
      const plan = await errorOf(call('debug_open_plan', { key: x.key }));
      if (plan.error || typeof plan.answer !== 'string') failed += 1;
      const word = typeof plan.answer === 'string' ? plan.answer : 'error';
      const name = `${x.tool}/${x.surface || 'unknown'}: ${word}`;
      tally[name] = (tally[name] || 0) + 1;
    }
    ctx.check(!failed, `live open plans: debug_open_plan failed for ${failed} open sessions`);
    const apps = await errorOf(call('debug_handler_apps', {}));
    ctx.check(!apps.error && !!apps.answer && typeof apps.answer === 'object', `live open plans: debug_handler_apps answered ${apps.error || JSON.stringify(apps.answer)}`);
    const handlers = {};
    for (const tool of TOOLS) {
      const one = apps.answer && apps.answer[tool];
      ctx.check(!!one && typeof one === 'object', `live open plans: no handler report for ${tool}`);
      handlers[tool] = one ? { handled: one.bundle != null, own: one.bundle != null && one.bundle === one.expected_bundle } : null;
    }
    ctx.out.push({ tag: 'live open plans (look only: nothing opened)', sessions: liveSessions().length, failed, tally, handlers });
  }

  // The width a name's text takes laid out on one line, and the scale of
  // the page's drawing (the rectangles carry the interface size).
  function textWidth(el) {
    const range = document.createRange();
    range.selectNodeContents(el);
    const rects = [...range.getClientRects()];
    if (!rects.length) return 0;
    return Math.max(...rects.map((x) => x.right)) - Math.min(...rects.map((x) => x.left));
  }
  const zoomOf = (el, box) => (el.clientWidth > 0 && box > 0 ? box / el.clientWidth : 1);

  // The drawn names against the names column: a name cut short on one line
  // is a fault while the lanes could have wrapped it to two.
  function liveNames(ctx) {
    const r = typeof st === 'object' && st && typeof st.last === 'function' ? st.last() : null;
    const column = r && r.G ? r.G.NW : null;
    const names = [...document.querySelectorAll('.stage .lane-row .nm')];
    const counts = { names: names.length, column, widest_drawn: 0, two_lines: 0, cut_one_line: 0, cut_two_lines: 0 };
    for (const el of names) {
      const text = textWidth(el);
      const box = el.getBoundingClientRect().width;
      counts.widest_drawn = Math.max(counts.widest_drawn, Math.ceil(text / zoomOf(el, box)));
      const two = el.classList.contains('l2');
      if (two) counts.two_lines += 1;
      if (!two && text > box + 1) counts.cut_one_line += 1;
      if (two && el.scrollHeight > el.clientHeight + 1) counts.cut_two_lines += 1;
    }
    ctx.check(names.length > 0, 'live names: no name drawn in the lanes');
    ctx.check(!counts.cut_one_line || counts.two_lines > 0, `live names: names cut on one line while no lane wraps ${JSON.stringify(counts)}`);
    ctx.out.push({ tag: 'live names (counts only)', ...counts });
  }

  async function liveSteps(ctx) {
    const call = ctx.call || invoke;
    const drawn = await ctx.until(() => liveModel() && liveModel().PROJ.length > 0, 30000);
    ctx.check(drawn, 'live: no project was drawn from the scan');
    if (!drawn) return;
    const fitted = await liveFitted(ctx, call);
    await liveTurns(ctx, call);
    await liveRoutes(ctx, call);
    liveLeft(ctx);
    const both = await errorOf(call('debug_scan_both', {}));
    ctx.check(/debug builds only/.test(both.error || ''), `live: the scanner comparison answered ${JSON.stringify(both)}`);
    ctx.out.push({ tag: 'both scanners', skipped: 'release build: the Python scanner is not offered; run the debug build to compare' });
    await liveVolume(ctx);
    await liveOpenPlans(ctx, call);
    liveNames(ctx);
    const score = stepNamed('scoreLive', {});
    if (score) await score(ctx);
    else ctx.out.push({ tag: 'scoreLive', built: false, note: 'not in this build: nothing of it was checked' });
    const m = liveModel();
    ctx.out.push(liveRecord(m, fitted, { open: liveSessions().length, waiting: VornaModel.waitingOf(m),
      scaleName: fitted.scale != null ? VornaModel.scaleName(fitted.scale) : null, scanAt: VornaBase.scanTime(), now: Date.now() }));
  }

  // The live run's last record, in counts and times only: the groups are
  // counted (their names may be the person's own), the scan told by when
  // it was made and how old it was at the end of the run.
  function liveRecord(m, fitted, seen) {
    const at = Number.isFinite(seen.scanAt) ? seen.scanAt : null;
    return {
      tag: 'live', projects: m.PROJ.length, open: seen.open, marks: fitted.marks, waiting: seen.waiting, icon: fitted.state,
      scale: fitted.scale, scale_name: seen.scaleName, groups: Array.isArray(m.groups) ? m.groups.length : 0,
      scan_at: at != null ? new Date(at).toISOString() : null, scan_age_s: at != null ? Math.round((seen.now - at) / 1000) : null,
      frame: fitted.frame,
    };
  }

  // The reader opens a stand-in session's conversation, and closes.
  async function readerScrollSteps(ctx) {
    const s = shownSt();
    const one = sessionTitled(ST.leftHour);
    ctx.check(!!one, `reader: no stand-in session "${ST.leftHour}"`);
    if (!one || !s) return;
    if (!s.os.has(SN.left)) s.toggleRow(SN.left);
    await ctx.until(() => !!document.querySelector(`.stage [data-k="${CSS.escape(one.key)}"]`), ctx.limits.page);
    s.pickLine(one.key);
    const shown = await ctx.until(() => s.sel === one.key && /\S/.test((document.querySelector('.conv, .reader, .det') || {}).textContent || ''), ctx.limits.app);
    ctx.check(shown, `reader: "${ST.leftHour}" did not open in the reader`);
    ctx.out.push({ tag: 'reader', shown });
    if (typeof VornaHooks === 'object' && VornaHooks.has('dismissDrawer')) VornaHooks.call('dismissDrawer');
    else if (typeof s.leave === 'function') s.leave();
    await ctx.wait(300);
    if (s.os.has(SN.left)) s.toggleRow(SN.left);
  }

  const OWN_STEPS = Object.freeze({ laneSteps, visibilityUiSteps, familyMenuSteps, mineSteps, readerScrollSteps, liveSteps, volumeSteps });

  function start() {
    if (typeof window === 'undefined' || typeof invoke !== 'function') return;
    const look = setInterval(() => {
      const boot = window.__boot;
      if (boot === undefined) return;
      clearInterval(look);
      if (!boot || typeof boot.selftest !== 'string' || !boot.selftest) return;
      run({ boot, call: invoke, page: shownSt, own: OWN_STEPS, errs: Array.isArray(window.__errs) ? window.__errs : [] });
    }, 50);
  }

  return Object.freeze({ MODES, LIMITS, run, until, verdict, start, liveRecord, STANDIN_ONLY, VOLUME, volumeFixture, volumeBridge, volumeAge });
})();

VornaSelftest.start();
