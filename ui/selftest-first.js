// The self-test's first-open steps: the "?" panel a first-time person opens
// from the foot, its legend and explanations, its sizes and its place; the
// guided tour; the note while the history is read; what Open promises for a
// session a terminal runs; the guide's shortcut, login switch and hidden
// tray item line; an update installed by itself.
// uses: VornaHooks, VornaContinue, VornaTray, VornaSettings, VornaHelp

const VornaSelftestFirst = (() => {
  const LEGEND = ['Asking', 'Moving', 'Left'];
  const SMALLEST_PT = 12.9;

  // Text in the panel smaller than the floor, in points (the page's design
  // px times points per design px).
  function smallText(panel) {
    const small = [];
    const zoom = typeof ZOOM === 'number' && ZOOM > 0 ? ZOOM : 1;
    for (const el of [panel, ...panel.querySelectorAll('*')]) {
      const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.nodeValue.trim());
      if (!own) continue;
      const pt = parseFloat(getComputedStyle(el).fontSize) * zoom;
      if (!(pt >= SMALLEST_PT)) small.push({ text: el.textContent.trim().slice(0, 40), pt: Math.round(pt * 10) / 10 });
    }
    return small;
  }

  async function helpPanel(ctx) {
    const button = document.querySelector('.qkeys');
    const panel = () => document.querySelector('.khelp');
    const shown = () => !!panel() && !panel().hidden;
    const record = { tag: 'first open: the "?" panel' };
    ctx.check(!!button && button.title === 'Help' && /^Help\b/.test(button.getAttribute('aria-label') || ''),
      `first open: the "?" control is not labelled "Help": ${JSON.stringify(button && { title: button.title, label: button.getAttribute('aria-label') })}`);
    if (!button) return record;
    try {
      button.click();
      record.opened = await ctx.until(shown, ctx.limits.page);
      ctx.check(record.opened, 'first open: the "?" control did not open the help panel');
      if (!record.opened) return record;
      const terms = [...panel().querySelectorAll('dt')].map((dt) => dt.textContent.trim());
      const explained = [...panel().querySelectorAll('dt')].filter((dt) => dt.nextElementSibling && dt.nextElementSibling.tagName === 'DD'
        && dt.nextElementSibling.textContent.trim()).length;
      record.legend = LEGEND.filter((word) => terms.includes(word));
      ctx.check(record.legend.length === LEGEND.length && explained >= LEGEND.length,
        `first open: the help's legend does not explain ${LEGEND.join(', ')}: ${JSON.stringify(terms)}`);
      const small = smallText(panel());
      record.small = small.length;
      ctx.check(!small.length, `first open: help text under ${SMALLEST_PT} pt: ${JSON.stringify(small.slice(0, 8))}`);
      // The window makes room for the panel as it opens, through the native window.
      const inside = () => {
        const r = panel().getBoundingClientRect();
        return r.left >= -0.5 && r.top >= -0.5 && r.right <= window.innerWidth + 0.5 && r.bottom <= window.innerHeight + 0.5;
      };
      record.inside = await ctx.until(inside, ctx.limits.app);
      const r = panel().getBoundingClientRect();
      ctx.check(record.inside, `first open: the help panel reaches out of the window: ${JSON.stringify({ left: r.left, top: r.top, right: r.right, bottom: r.bottom, w: window.innerWidth, h: window.innerHeight })}`);
      button.click();
      record.closed = await ctx.until(() => !shown(), ctx.limits.page);
      ctx.check(record.closed, 'first open: a second press of "?" did not close the help panel');
    } finally {
      if (shown()) VornaHelp.toggleHelp(false);
    }
    return record;
  }

  const json = (value) => JSON.stringify(value);

  // The card of each of the tour's steps drawn inside the window with its
  // title, step after step, then ended. A self-test run never starts it by
  // itself (the first opening would), so it is started as the "?" panel does.
  async function tour(ctx) {
    const record = { tag: 'first open: the tour', started: 'by hand: a self-test run never starts the tour by itself' };
    const face = window.__tour;
    const card = () => document.querySelector('.tour-card');
    const drawnAt = (i) => face.state().on && face.state().i === i && !!card() && !card().hidden && card().textContent.trim().length > 0;
    if (!face) return { ...record, built: false, note: 'not in this build: nothing of it was checked' };
    try {
      record.on = face.start() !== false && await ctx.until(() => drawnAt(0), ctx.limits.page);
      ctx.check(record.on, `first open: the tour did not start: ${json(face.state())}`);
      if (!record.on) return record;
      const n = face.state().n;
      record.steps = [];
      for (let i = 0; i < n; i++) {
        if (i > 0) face.go(1);
        const drawn = await ctx.until(() => drawnAt(i), ctx.limits.page);
        const r = card() ? card().getBoundingClientRect() : null;
        const inside = !!r && r.left >= -0.5 && r.top >= -0.5 && r.right <= window.innerWidth + 0.5 && r.bottom <= window.innerHeight + 0.5;
        record.steps.push(face.state().id);
        ctx.check(drawn && inside, `first open: the tour's step ${i + 1} of ${n} (${face.state().id}) is not drawn inside the window: ${json(r && { left: r.left, top: r.top, right: r.right, bottom: r.bottom, w: window.innerWidth, h: window.innerHeight })}`);
      }
      ctx.check(n >= 4, `first open: the tour has ${n} steps: ${json(face.steps)}`);
    } finally {
      face.end(true);
    }
    record.ended = await ctx.until(() => !face.state().on && (!card() || card().hidden), ctx.limits.page);
    ctx.check(record.ended, 'first open: the tour did not end');
    return record;
  }

  // The quiet note while the history is read the first time.
  async function whatToExpect(ctx) {
    const record = { tag: 'first open: what to expect' };
    const vol = window.__vol;
    if (!vol) return { ...record, built: false, note: 'not in this build: nothing of it was checked' };
    try {
      vol.reading(true);
      record.shown = await ctx.until(() => vol.shown(), ctx.limits.page);
      const note = document.querySelector('.tour-note');
      record.text = note ? note.textContent : null;
      ctx.check(record.shown && /^Reading \d+ days of history, once…$/.test(record.text || ''),
        `first open: while the history is read the window does not say so: ${json(record)}`);
    } finally {
      vol.reading(false);
    }
    record.gone = await ctx.until(() => !vol.shown(), ctx.limits.page);
    ctx.check(record.gone, 'first open: the history note stays once the history is read');
    return record;
  }

  // A Claude Code session a terminal runs can only be switched to there:
  // nothing offers to open or resume it, while one no terminal holds is
  // offered its resume command.
  function openWhereItWorks(ctx) {
    const record = { tag: 'first open: Open only where it works' };
    const s = typeof st === 'object' && st ? st : null;
    const sessions = s && s.ds && s.ds.SBY ? Object.values(s.ds.SBY) : [];
    const cli = (live) => sessions.find((one) => one.tool === 'claude' && one.surface === 'cli' && !one.arch && !!one.live === live);
    const held = cli(true);
    const free = cli(false);
    ctx.check(!!held && !!free, `first open: the stand-in data has no Claude Code session in a terminal, live and not: ${json({ live: !!held, idle: !!free })}`);
    if (!held || !free) return record;
    const plan = VornaContinue.plan(held.key);
    const promised = plan.rows.filter((row) => row.act === 'term' || row.act === 'resume').map((row) => row.label);
    // Its Continue, if any, starts a new session elsewhere; it never claims this one.
    record.live = { from: plan.from, promised, continues: plan.def ? plan.def.act : null };
    ctx.check(!promised.length && plan.from === 'Running in a terminal',
      `first open: a Claude Code session a terminal runs is promised an open: ${json(record.live)}`);
    const idle = VornaContinue.plan(free.key);
    record.idle = idle.rows.filter((row) => row.act === 'term').map((row) => row.label);
    ctx.check(record.idle.length === 1, `first open: a Claude Code session no terminal runs is not offered its resume: ${json(idle.rows.map((row) => row.label))}`);
    return record;
  }

  // The guide's windows, through the application's test drive (off screen only).
  async function guideReport(ctx, call, test) {
    let report = null;
    const held = await ctx.until(async () => {
      const answer = await call('debug_welcome', {});
      const w = answer.welcome;
      report = w && w.open && typeof w.report === 'string' ? { ...answer, page: JSON.parse(w.report) } : null;
      return !!report && test(report.page, report);
    }, ctx.limits.app);
    return { held, report };
  }

  async function closeWelcome(ctx, call) {
    const open = async () => (await call('debug_welcome', {})).welcome.open;
    if (!(await open())) return true;
    // The guide closes as it ends.
    await call('debug_welcome', { action: 'skip' });
    const gone = await ctx.until(async () => !(await open()), ctx.limits.app);
    ctx.check(gone, 'first open: the guide did not close on Skip');
    return gone;
  }

  // The shortcut the guide shows on its pages, its login switch (a test run
  // keeps the login item in memory) and the line for a tray item the panel hides.
  async function guide(ctx, call) {
    const record = { tag: 'first open: the guide' };
    try {
      await closeWelcome(ctx, call);
      await call('debug_welcome', { itemHidden: false, open: '1' });
      // A new guide's page reports before anything is asked of its hooks.
      const first = await guideReport(ctx, call, (page) => page.ended === null && page.page === 1 && page.keys.length > 0);
      const keys = first.held ? first.report.page.keys : [];
      record.keys = keys;
      ctx.check(first.held, `first open: the guide's first page shows no shortcut: ${json(first.report && { page: first.report.page.page, keys: first.report.page.keys, where: first.report.page.where })}`);
      await call('debug_welcome', { action: 'do:page:3' });
      const third = await guideReport(ctx, call, (page) => page.page === 3 && !!page.opts);
      ctx.check(third.held && json(third.report.page.opts.keys) === json(keys),
        `first open: the guide's settings page shows another shortcut than its first: ${json(third.report && third.report.page.opts)}`);
      const before = third.held ? third.report.autostart : null;
      await call('debug_welcome', { action: 'do:login:on' });
      const on = await guideReport(ctx, call, (page, r) => r.autostart === true && !!page.login && page.login.on === true);
      await call('debug_welcome', { action: 'do:login:off' });
      const off = await guideReport(ctx, call, (page, r) => r.autostart === false && !!page.login && page.login.on === false);
      record.login = { before, on: on.held, off: off.held, kept: 'in memory: a test run writes no login item' };
      ctx.check(on.held && off.held, `first open: the guide's login switch does not turn the login item on and off: ${json(record.login)}`);
      // The hidden item is told to the window as it opens.
      record.closed = await closeWelcome(ctx, call);
      await call('debug_welcome', { itemHidden: true, open: '5' });
      const hidden = await guideReport(ctx, call, (page) => page.ended === null && page.page === 5 && /hiding Dador Vorna’s tray icon/.test(page.bar || ''));
      record.hiddenLine = hidden.held ? hidden.report.page.bar : null;
      ctx.check(hidden.held, `first open: with the tray icon hidden the guide's last page does not say so: ${json(hidden.report && { page: hidden.report.page.page, bar: hidden.report.page.bar, open: hidden.report.welcome.open })}`);
    } finally {
      await call('debug_welcome', { itemHidden: false });
      await closeWelcome(ctx, call);
    }
    return record;
  }

  // An update the scheduler installed by itself: "Restart to update" offered
  // once, the tray item's tooltip saying so.
  async function installedUpdate(ctx) {
    const record = { tag: 'first open: updates install by themselves',
      note: 'a test run installs nothing: the scheduler\'s vorna://update-installed event is handed to the page\'s listener' };
    const version = '9.9.9';
    const toast = () => document.querySelector('.toast.on');
    try {
      record.taken = VornaHooks.call('updateInstalled', { version }) === true;
      record.offered = await ctx.until(() => !!toast() && !!toast().querySelector('.upd-restart'), ctx.limits.page);
      const words = toast() ? toast().textContent.replace(/\s+/g, ' ').trim() : '';
      record.words = words;
      ctx.check(record.taken && record.offered && words.startsWith(`Dador Vorna ${version} is installed · Restart to update`),
        `first open: an update installed by itself does not offer "Restart to update": ${json({ taken: record.taken, words })}`);
      const tray = window.__tray || {};
      ctx.check((tray.tip || '').includes(`Restart to update to ${version}`), `first open: the tray item does not say to restart: ${json(tray)}`);
      const later = toast() && toast().querySelector('.upd-later');
      if (later) later.click();
      record.later = await ctx.until(() => !toast() || !toast().querySelector('.upd-restart'), ctx.limits.page);
    } finally {
      // Only a restart forgets an installed update; the notices module puts
      // the page back as one would.
      VornaHooks.call('updateForgetInstalled');
      VornaTray.trayIcon(true);
    }
    return record;
  }

  // The reader opened beside the list keeps to the window's right edge at
  // every interface size from 80% to 150%, its conversation drawn.
  async function edgeTranscript(ctx) {
    const record = { tag: 'right-edge transcript, 80% to 150% (stand-in data; unverified by hand)', sizes: [] };
    const s = typeof st === 'object' && st ? st : null;
    const one = s && s.ds && s.ds.SBY ? Object.values(s.ds.SBY).find((session) => session && session.title === ST.leftHour) : null;
    ctx.check(!!one, `right-edge transcript: no stand-in session "${ST.leftHour}"`);
    if (!one) return record;
    const reader = () => document.querySelector('.det');
    const was = typeof SETTINGS.size === 'number' ? SETTINGS.size : 1;
    // The reader's box against the window's own, which fills the view.
    const at = () => {
      const el = reader();
      const win = document.querySelector('.win');
      if (!el || !win || !/\S/.test(el.textContent || '')) return null;
      const r = el.getBoundingClientRect();
      const w = win.getBoundingClientRect();
      return { zoom: ZOOM, reader: [Math.round(r.left), Math.round(r.right)], win: [Math.round(w.left), Math.round(w.right)],
        edge: Math.abs(r.right - w.right) <= 1.5 && r.left >= w.left - 0.5 && r.width > 0
          && w.left >= -0.5 && Math.abs(w.right - window.innerWidth) <= 1.5 };
    };
    try {
      if (!s.os.has(SN.left)) s.toggleRow(SN.left);
      await ctx.until(() => !!document.querySelector('.row-hit'), ctx.limits.page);
      s.pickLine(one.key);
      record.opened = await ctx.until(() => s.sel === one.key && !!at(), ctx.limits.app);
      ctx.check(record.opened, `right-edge transcript: "${ST.leftHour}" did not open in the reader`);
      if (!record.opened) return record;
      // As Settings changes it: the application sizes the view, the page follows.
      for (const size of ZSTEPS) {
        await VornaSettings.setSetting('size', size);
        const held = await ctx.until(() => { const now = at(); return !!now && now.edge && Math.abs(now.zoom - VornaSettings.zoomOf(BASE, size)) < 1e-6; }, ctx.limits.app);
        const now = at();
        record.sizes.push({ size, reader: now && now.reader, win: now && now.win, w: window.innerWidth, held });
        ctx.check(held, `right-edge transcript: at ${Math.round(size * 100)}% the reader leaves the window's right edge: ${json(now)}`);
      }
    } finally {
      await VornaSettings.setSetting('size', was);
      if (VornaHooks.has('dismissDrawer')) VornaHooks.call('dismissDrawer');
      else if (typeof s.leave === 'function') s.leave();
      await ctx.until(() => !reader() || !/\S/.test(reader().textContent || ''), ctx.limits.page);
      if (s.os.has(SN.left)) s.toggleRow(SN.left);
    }
    return record;
  }

  async function firstSteps(ctx) {
    const call = ctx.call || invoke;
    ctx.out.push(await helpPanel(ctx));
    ctx.out.push(await tour(ctx));
    ctx.out.push(await whatToExpect(ctx));
    ctx.out.push(openWhereItWorks(ctx));
    if (window.__VORNA_QUIET === true) ctx.out.push(await guide(ctx, call));
    else ctx.out.push({ tag: 'first open: the guide', skipped: 'not an off-screen run' });
    ctx.out.push(await installedUpdate(ctx));
    ctx.out.push(await edgeTranscript(ctx));
  }

  return Object.freeze({ firstSteps });
})();

// The runner finds the step by this name on the page's global object.
function firstSteps(ctx) { return VornaSelftestFirst.firstSteps(ctx); }
