// The self-test's release pass: the tray item's pictures read back from the
// application (a test run has no tray item, the application still holds
// what it would show), what the page meant against what the item was told
// in every state, the empty state of a good scan that found nothing, the
// scheduled update offer, the carry-over of an older installation's files
// and, in an off-screen run, the windows a first launch opens.
// uses: VornaHooks, VornaTray

const VornaSelftestRelease = (() => {
  const json = (value) => JSON.stringify(value);
  const sizeOk = (icon) => !!icon && Array.isArray(icon.px) && icon.px[0] === 44 && icon.px[1] === 36 && icon.drawn > 0;
  const pageState = () => (typeof st === 'object' && st ? st : null);

  // The four pictures: a colour pair whose drawn pixels are all coloured, a
  // mono pair with none, each 44 × 36.
  function checkPictures(ctx, report, icon) {
    const pairs = [['colour', report.colour], ['mono', report.mono]];
    for (const [name, pair] of pairs) {
      const held = !!pair && sizeOk(pair.rest) && sizeOk(pair.asking)
        && (name === 'colour' ? pair.rest.coloured === pair.rest.drawn && pair.asking.coloured === pair.asking.drawn
          : pair.rest.coloured === 0 && pair.asking.coloured === 0);
      ctx.check(held, `release: the ${name} tray pictures are not two 44 × 36 images of their kind: ${json(pair)}`);
    }
    ctx.check(report.icon === icon && report.template === (icon === 'mono') && sizeOk(report.rest) && sizeOk(report.asking_vived),
      `release: with the tray icon set to ${icon} the item would show ${json({ icon: report.icon, template: report.template })}`);
  }

  // What the page last meant for the item and what the application holds.
  async function told(ctx, call, tag) {
    const meant = window.__tray || null;
    const report = await call('debug_tray', {});
    const held = !!meant && report.asking === (meant.vived === 'asking') && report.title === meant.title
      && typeof report.tooltip === 'string' && report.tooltip.startsWith(meant.tip)
      && !!report.vived && report.vived.name === meant.vived;
    ctx.check(held, `release: the tray item was told something else than the page meant at ${tag}: ${json({ meant, told: { asking: report.asking, title: report.title, tooltip: report.tooltip, vived: report.vived && report.vived.name } })}`);
    return { meant, report };
  }

  async function trayGlyphs(ctx, call) {
    const settings = await call('get_settings', {});
    const was = settings && settings.menubar_icon === 'mono' ? 'mono' : 'colour';
    const record = { tag: 'release: tray glyphs (read back from the app; a test run has no tray item)' };
    try {
      if (was !== 'colour') await call('set_setting', { key: 'menubar_icon', value: 'colour' });
      checkPictures(ctx, await call('debug_tray', {}), 'colour');
      await call('set_setting', { key: 'menubar_icon', value: 'mono' });
      checkPictures(ctx, await call('debug_tray', {}), 'mono');
      await call('set_setting', { key: 'menubar_icon', value: 'colour' });
      const sent = await ctx.until(() => window.__tray && window.__tray.vived === 'asking', ctx.limits.page);
      ctx.check(sent, `release: the stand-in data's asking sessions did not reach the tray state: ${json(window.__tray)}`);
      const asking = await told(ctx, call, 'the asking state');
      const n = asking.meant ? asking.meant.n : null;
      ctx.check(!!asking.meant && asking.meant.state === 'ask' && asking.meant.title === String(n) && n > 0,
        `release: the asking state does not show its count as the title: ${json(asking.meant)}`);
      ctx.check(!!asking.meant && asking.meant.tip.startsWith(`Dador Vorna · ${n} asking`),
        `release: the tooltip does not begin "Dador Vorna · ${n} asking": ${json(asking.meant)}`);
      Object.assign(record, { asking: n, title: asking.report.title, mono: true, colour: true });
      Object.assign(record, await staleTitles(ctx, call, n));
    } finally {
      await call('set_setting', { key: 'menubar_icon', value: was });
    }
    ctx.out.push(record);
  }

  // A stand-in run has no scan that could age or fail: the page builds the
  // models its start builds from such a scan status (the stand-in document
  // with its lag set; no document and the failure set) and makes them the
  // tray's count for the check.
  async function staleTitles(ctx, call, asking) {
    const s = pageState();
    const was = VornaTray.trayData;
    const now = s.ds ? s.ds.now : undefined;
    const doc = VornaHooks.call('standinScan', s.standinAt);
    const cases = [
      { name: 'a stale count', model: build(doc, { now, standin: true, lag: 1 }), title: `${asking}?`, tip: `Dador Vorna · ${asking} asking as of ` },
      { name: 'a failed first scan', model: build({ projects: [] }, { now, standin: true, failed: true }), title: '?', tip: 'Dador Vorna · could not read your sessions' },
    ];
    const seen = {};
    try {
      for (const each of cases) {
        VornaTray.setTrayData(each.model);
        VornaTray.trayIcon(true);
        const { meant } = await told(ctx, call, each.name);
        ctx.check(!!meant && meant.state === 'stale' && meant.title === each.title && meant.tip.startsWith(each.tip),
          `release: ${each.name} does not show "${each.title}" with the tooltip "${each.tip}…": ${json(meant)}`);
        seen[each.name === 'a stale count' ? 'stale' : 'failed'] = meant && meant.title;
      }
    } finally {
      VornaTray.setTrayData(was);
      VornaTray.trayIcon(true);
    }
    return { ...seen, staleFrom: 'models built by the page as from a late or failed scan status (a stand-in run has no real scan)' };
  }

  // A good scan without a project: the first-run words, and nothing asking.
  async function emptyState(ctx, call) {
    const s = pageState();
    const record = { tag: 'release: empty state' };
    try {
      window.__standinEmpty = true;
      refresh(true);
      const words = () => ((document.querySelector('.stage') || document.body).textContent || '');
      record.words = await ctx.until(() => /No Claude Code, Codex, or Antigravity sessions found on this computer yet/.test(words()), ctx.limits.page);
      ctx.check(record.words, `release: the empty state does not say no session was found: "${words().slice(0, 300)}"`);
      record.rest = await ctx.until(() => window.__tray && window.__tray.vived === 'rest' && window.__tray.title === '', ctx.limits.page);
      ctx.check(record.rest, `release: with nothing found the tray item still shows something: ${json(window.__tray)}`);
      if (record.rest) await told(ctx, call, 'the empty state');
    } finally {
      delete window.__standinEmpty;
      if (s) refresh(true);
      await ctx.until(() => window.__tray && window.__tray.vived === 'asking', ctx.limits.page);
    }
    ctx.out.push(record);
  }

  // The scheduler's offer as it comes: an "update-ready" event the page did
  // not ask for, shown quietly once, put away by Later. A test run starts no
  // scheduler, so the event's status is handed to the page's listener.
  async function scheduledOffer(ctx, call) {
    const record = { tag: 'release: scheduled update offer (no request made)',
      note: 'a test run starts no update scheduler: its vorna://update-ready status is handed to the page\'s listener' };
    const version = '9.9.9';
    const status = { state: 'available', current: null, available: version, message: `Dador Vorna ${version} is ready` };
    const toast = () => document.querySelector('.toast.on');
    const offered = () => !!toast() && !!toast().querySelector('.upd-later');
    try {
      record.taken = VornaHooks.call('updateReady', status) === true;
      record.offered = await ctx.until(offered, ctx.limits.page);
      const words = toast() ? toast().textContent.replace(/\s+/g, ' ').trim() : '';
      ctx.check(record.taken && record.offered && words.startsWith(`${status.message} · `) && words.endsWith(' · Later'),
        `release: the scheduled offer was not shown as "${status.message} · … · Later": ${json({ taken: record.taken, words })}`);
      const tray = window.__tray || {};
      ctx.check(/↑$/.test(tray.title || '') && (tray.tip || '').includes(`Update ${version} available`),
        `release: with an update ready the tray item says nothing of it: ${json(tray)}`);
      // The application's own record of a check answered: none, so nothing asked.
      const settings = await call('get_settings', {});
      record.asked = settings ? settings.update_available : undefined;
      ctx.check(record.asked === null, `release: the offer made a request the application answered: ${json(record.asked)}`);
      if (record.offered) toast().querySelector('.upd-later').click();
      record.later = await ctx.until(() => !offered(), ctx.limits.page);
      ctx.check(record.later, 'release: Later did not put the scheduled offer away');
    } finally {
      VornaHooks.call('updateCleared');
    }
    record.cleared = await ctx.until(() => !/↑$/.test((window.__tray || {}).title || ''), ctx.limits.page);
    ctx.check(record.cleared, `release: the cleared offer stays on the tray item: ${json(window.__tray)}`);
    ctx.out.push(record);
  }

  // The older installation's files carried into temporary folders once, the
  // older folder left as it was.
  async function carryOver(ctx, call) {
    const record = { tag: 'release: settings carried over from the old identifier (temp folders)' };
    const got = await call('debug_carry_over', {});
    const before = Array.isArray(got.traces_before_the_copy) ? got.traces_before_the_copy : [];
    const older = before.length ? before[0].split('/')[0] : '';
    const expected = {
      traces_before_the_copy: before.length === 2 && before[0] === `${older}/config.json` && before[1] === `${older}/hidden.json`,
      traces_after_the_copy: got.traces_after_the_copy === 4,
      first: json(got.first) === json(['config.json', 'hidden.json']),
      second: json(got.second) === '[]',
      size_read: got.size_read === 1.25,
      kept_newer: got.kept_newer === true,
      old_untouched: got.old_untouched === true,
      in_temp: got.in_temp === true,
    };
    const wrong = Object.keys(expected).filter((key) => !expected[key]);
    ctx.check(!wrong.length, `release: the carry-over did not copy the older files once and leave them be (${wrong.join(', ')}): ${json(got)}`);
    Object.assign(record, { older, first: got.first, second: got.second, in_temp: got.in_temp });
    ctx.out.push(record);
  }

  // --- the windows of a launch, off screen only ---

  const WINDOWS = ['welcome', 'whatsnew', 'about'];
  // The windows' reports come as the pages sent them, as text.
  function readReports(report) {
    for (const label of WINDOWS) {
      const window = report && report[label];
      if (window && typeof window.report === 'string') {
        try { window.report = JSON.parse(window.report); } catch (_) { window.report = null; }
      }
    }
    return report;
  }
  const drive = async (call, args = {}) => readReports(await call('debug_welcome', args));

  // Asks for the windows' report until test holds of it; answers the last.
  // A new window's web view may take seconds to report on a loaded machine.
  async function reportWhen(ctx, call, test, limit = ctx.limits.app) {
    let last = null;
    const held = await ctx.until(async () => {
      last = await drive(call);
      return test(last);
    }, limit);
    return { held, last };
  }

  const pageOf = (label) => (report) => !!report && !!report[label] && report[label].open && !!report[label].report;
  const closed = (label) => (report) => !!report && !report[label].open;

  // The guide closes as it ends (Skip); What's New and About as windows do.
  async function closeWindow(ctx, call, label) {
    const now = await drive(call);
    if (!now[label].open) return true;
    await drive(call, label === 'welcome' ? { action: 'skip' } : { action: 'close', target: label });
    const gone = (await reportWhen(ctx, call, closed(label))).held;
    ctx.check(gone, `release: the ${label} window did not close`);
    return gone;
  }

  // This launch's record in the test folder, and no window opened by itself.
  async function launchRecords(ctx, call) {
    const record = { tag: 'release: launch records' };
    const report = await drive(call);
    const launch = report.launch || {};
    record.launch = { recording: launch.recording, version: launch.version, message_at_start: launch.message_at_start,
      last_launched_at_start: launch.last_launched_at_start, last_launched: launch.last_launched, state_on_disk: launch.state_on_disk };
    ctx.check(report.records_are_temp === true && launch.recording === true,
      `release: the launch record is not kept in the test folder: ${json({ temp: report.records_are_temp, recording: launch.recording })}`);
    record.two_runs = whichLaunch(launch);
    ctx.check(typeof launch.version === 'string' && launch.version.length > 0 && record.two_runs !== null,
      `release: the test folder sees neither a first launch nor a second one: ${json({ ...record.launch, guide_seen_at_start: launch.guide_seen_at_start })}`);
    const open = WINDOWS.filter((label) => report[label] && report[label].open);
    record.opened = open;
    ctx.check(!open.length && report.shown_by_rule === false, `release: a test run opened a window by itself: ${json({ open, shown_by_rule: report.shown_by_rule })}`);
    ctx.out.push(record);
    return record.two_runs;
  }

  // A fresh test folder sees a first launch: no earlier record, the guide
  // to show. A folder an earlier run left (AGENT_VORNA_TEST_DIR given to
  // both) sees a second one: that run's record read back, its guide seen,
  // so the guide is not offered again. Anything else is neither (null).
  function whichLaunch(launch) {
    if (launch.last_launched_at_start === null && launch.guide_seen_at_start === null && launch.message_at_start === 'getting-started') {
      return 'first launch';
    }
    if (typeof launch.last_launched_at_start === 'string' && launch.guide_seen_at_start !== null
      && launch.message_at_start !== 'getting-started') return 'second launch';
    return null;
  }

  // The welcome the launch rule opens, seen, then Skip; opened again, Done.
  // After an earlier run the rule opens nothing by itself: the record of a
  // first launch is pretended first.
  async function welcomeWindow(ctx, call, launch) {
    const record = { tag: 'release: welcome' };
    try {
      if (launch === 'second launch') await drive(call, { pretend: { guide: null, last: null } });
      await drive(call, { open: 'launch' });
      const shown = await reportWhen(ctx, call, (r) => pageOf('welcome')(r) && r.welcome.report.page === 1);
      record.byRule = shown.held && shown.last.shown_by_rule === true;
      ctx.check(record.byRule, `release: the launch rule did not open the guide at its first page: ${json(shown.last && { rule: shown.last.shown_by_rule, welcome: shown.last.welcome })}`);
      // Off screen it is never really in view: the watcher is told it is,
      // and the guide counts as seen after its seconds in view.
      const before = await drive(call, { onScreen: { visible: true, key: true, active_space: true, on_a_screen: true, unobscured: true } });
      record.seenAfterSecs = before.seen_after_secs;
      const seen = await reportWhen(ctx, call, (r) => r.seen_by_rule > before.seen_by_rule, before.seen_after_secs * 1000 + ctx.limits.app);
      record.seen = seen.held;
      ctx.check(seen.held, `release: the guide in view for ${before.seen_after_secs} s was not counted as seen: ${json(seen.last && { seen: seen.last.seen_by_rule, before: before.seen_by_rule })}`);
      await drive(call, { action: 'skip' });
      const skipped = await reportWhen(ctx, call, (r) => r.welcome.report && r.welcome.report.ended === 'skipped');
      record.skipped = skipped.held;
      ctx.check(skipped.held, `release: Skip did not end the guide: ${json(skipped.last && skipped.last.welcome)}`);
      record.skipClosed = await closeWindow(ctx, call, 'welcome');
      await drive(call, { open: '5' });
      const last = await reportWhen(ctx, call, (r) => pageOf('welcome')(r) && r.welcome.report.page === 5 && !r.welcome.report.ended);
      await drive(call, { action: 'next' });
      const done = await reportWhen(ctx, call, (r) => r.welcome.report && r.welcome.report.ended === 'finished');
      record.done = last.held && done.held;
      ctx.check(record.done, `release: Done on the last page did not finish the guide: ${json(done.last && done.last.welcome)}`);
      const saved = await reportWhen(ctx, call, (r) => r.launch && r.launch.state_on_disk && r.launch.state_on_disk.guide_seen !== null);
      record.saved = saved.held ? saved.last.launch.state_on_disk : null;
      ctx.check(saved.held, `release: the guide's end was not saved in the launch record: ${json(saved.last && saved.last.launch)}`);
    } finally {
      await drive(call, { onScreen: null });
      await closeWindow(ctx, call, 'welcome');
    }
    ctx.out.push(record);
  }

  // Each of the guide's pages drawn whole, and the controls of its settings page.
  async function guidePages(ctx, call) {
    const record = { tag: 'release: the guide, page by page', pages: [] };
    try {
      await drive(call, { open: '1' });
      // Its hooks are there once the new page has reported.
      const fresh = await reportWhen(ctx, call, (r) => pageOf('welcome')(r) && r.welcome.report.ended === null);
      ctx.check(fresh.held, 'release: the guide opened at page 1 did not report');
      for (let n = 1; n <= 5; n++) {
        await drive(call, { action: `do:page:${n}` });
        const at = await reportWhen(ctx, call, (r) => pageOf('welcome')(r) && r.welcome.report.page === n);
        const page = at.held ? at.last.welcome.report : null;
        const whole = !!page && page.pages === 5 && page.dots === 5 && page.dotOn === n && page.inside && !page.overflow
          && page.contentAboveFooter && !!page.title;
        ctx.check(whole, `release: the guide's page ${n} is not drawn whole: ${json(page && { pages: page.pages, dots: page.dots, dotOn: page.dotOn, inside: page.inside, overflow: page.overflow, above: page.contentAboveFooter, title: page.title })}`);
        record.pages.push(page ? page.title : null);
        if (page && page.opts) record.opts = await settingsPage(ctx, call, page);
      }
      ctx.check(!!record.opts, 'release: no page of the guide holds its settings');
    } finally {
      await closeWindow(ctx, call, 'welcome');
    }
    ctx.out.push(record);
  }

  // The settings page's controls: the login switch (kept in memory in a
  // test run), the tray picture, the size and the installs, each turned and
  // turned back.
  async function settingsPage(ctx, call, page) {
    const seen = {};
    const at = (test) => reportWhen(ctx, call, (r) => pageOf('welcome')(r) && test(r.welcome.report, r));
    const turns = [
      { name: 'login', on: 'do:login:on', off: 'do:login:off', test: (p, r) => r.autostart === true, back: (p, r) => r.autostart === false },
      { name: 'icon', on: 'do:icon:mono', off: 'do:icon:colour', test: (p) => p.opts.icon === 'mono', back: (p) => p.opts.icon === 'colour' },
      { name: 'size', on: 'do:size:+', off: 'do:size:-', test: (p) => p.opts.size !== page.opts.size, back: (p) => p.opts.size === page.opts.size },
    ];
    for (const turn of turns) {
      await drive(call, { action: turn.on });
      const on = await at(turn.test);
      await drive(call, { action: turn.off });
      const off = await at(turn.back);
      seen[turn.name] = on.held && off.held;
      ctx.check(seen[turn.name], `release: the guide's ${turn.name} control did not turn and turn back: ${json(off.last && off.last.welcome.report && off.last.welcome.report.opts)}`);
    }
    seen.install = page.opts.installDisabled ? 'disabled (no daily check)' : typeof page.opts.install === 'boolean';
    return seen;
  }

  // What's New by hand, and after an update as the launch rule opens it.
  async function whatsNew(ctx, call) {
    const record = { tag: 'release: What\'s New' };
    try {
      await drive(call, { open: 'whatsnew' });
      const shown = await reportWhen(ctx, call, (r) => pageOf('whatsnew')(r) && r.whatsnew.report.cards.length > 0);
      const cards = shown.held ? shown.last.whatsnew.report.cards : [];
      record.cards = cards.length;
      ctx.check(shown.held && cards.every((c) => c.version && c.headline && !c.rawStars),
        `release: What's New by hand shows no whole cards: ${json(cards.slice(0, 3))}`);
      await closeWindow(ctx, call, 'whatsnew');
      const guide = (await drive(call)).launch.guide_version;
      await drive(call, { pretend: { guide, last: '0.0.1' } });
      await drive(call, { open: 'launch' });
      const after = await reportWhen(ctx, call, (r) => pageOf('whatsnew')(r));
      record.afterUpdate = after.held ? after.last.launch.message : null;
      ctx.check(after.held && /^whats-new:/.test(after.last.launch.message || ''),
        `release: a launch after an update did not open What's New: ${json(after.last && { message: after.last.launch.message, whatsnew: after.last.whatsnew.open })}`);
    } finally {
      await closeWindow(ctx, call, 'whatsnew');
    }
    ctx.out.push(record);
  }

  async function aboutWindow(ctx, call) {
    const record = { tag: 'release: About' };
    try {
      await drive(call, { open: 'about' });
      const shown = await reportWhen(ctx, call, pageOf('about'));
      const page = shown.held ? shown.last.about.report : null;
      const version = shown.held ? shown.last.launch.version : '';
      record.version = page && page.version;
      ctx.check(!!page && (page.version || '').includes(version) && page.buttons.includes('Getting started'),
        `release: About does not show the version ${version} and its buttons: ${json(page && { version: page.version, buttons: page.buttons })}`);
    } finally {
      await closeWindow(ctx, call, 'about');
    }
    ctx.out.push(record);
  }

  async function windowSteps(ctx, call) {
    const launch = await launchRecords(ctx, call);
    await welcomeWindow(ctx, call, launch);
    await guidePages(ctx, call);
    await whatsNew(ctx, call);
    await aboutWindow(ctx, call);
  }

  async function releaseSteps(ctx) {
    const call = ctx.call || invoke;
    await trayGlyphs(ctx, call);
    await emptyState(ctx, call);
    await scheduledOffer(ctx, call);
    await carryOver(ctx, call);
    if (window.__VORNA_QUIET === true) await windowSteps(ctx, call);
    else ctx.out.push({ tag: 'release: launch records, welcome, What\'s New and About', skipped: 'not an off-screen run' });
  }

  return Object.freeze({ releaseSteps, whichLaunch });
})();

// The runner finds the step by this name on the page's global object.
function releaseSteps(ctx) { return VornaSelftestRelease.releaseSteps(ctx); }
