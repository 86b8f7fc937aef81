// The self-test's release pass: the tray item's pictures read back from the
// application (a test run has no tray item, the application still holds
// what it would show), what the page meant against what the item was told,
// and the empty state of a good scan that found nothing. The parts of the
// pass this build has no command for are recorded as not in it.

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
    const record = { tag: 'release: tray glyphs (read back from the app; a test run has no menu-bar item)' };
    try {
      if (was !== 'colour') await call('set_setting', { key: 'menubar_icon', value: 'colour' });
      checkPictures(ctx, await call('debug_tray', {}), 'colour');
      await call('set_setting', { key: 'menubar_icon', value: 'mono' });
      checkPictures(ctx, await call('debug_tray', {}), 'mono');
      await call('set_setting', { key: 'menubar_icon', value: 'colour' });
      const sent = await ctx.until(() => window.__tray && window.__tray.vived === 'asking', 3000);
      ctx.check(sent, `release: the stand-in data's asking sessions did not reach the tray state: ${json(window.__tray)}`);
      const asking = await told(ctx, call, 'the asking state');
      const n = asking.meant ? asking.meant.n : null;
      ctx.check(!!asking.meant && asking.meant.state === 'ask' && asking.meant.title === String(n) && n > 0,
        `release: the asking state does not show its count as the title: ${json(asking.meant)}`);
      ctx.check(!!asking.meant && asking.meant.tip.startsWith(`Dador Vorna · ${n} asking`),
        `release: the tooltip does not begin "Dador Vorna · ${n} asking": ${json(asking.meant)}`);
      Object.assign(record, { asking: n, title: asking.report.title, mono: true, colour: true });
    } finally {
      await call('set_setting', { key: 'menubar_icon', value: was });
    }
    ctx.out.push(record);
  }

  // A good scan without a project: the first-run words, and nothing asking.
  async function emptyState(ctx, call) {
    const s = pageState();
    const record = { tag: 'release: empty state' };
    try {
      window.__standinEmpty = true;
      refresh(true);
      const words = () => ((document.querySelector('.stage') || document.body).textContent || '');
      record.words = await ctx.until(() => /No Claude Code, Codex, or Antigravity sessions found on this computer yet/.test(words()), 3000);
      ctx.check(record.words, `release: the empty state does not say no session was found: "${words().slice(0, 300)}"`);
      record.rest = await ctx.until(() => window.__tray && window.__tray.vived === 'rest' && window.__tray.title === '', 3000);
      ctx.check(record.rest, `release: with nothing found the tray item still shows something: ${json(window.__tray)}`);
      if (record.rest) await told(ctx, call, 'the empty state');
    } finally {
      delete window.__standinEmpty;
      if (s) refresh(true);
      await ctx.until(() => window.__tray && window.__tray.vived === 'asking', 3000);
    }
    ctx.out.push(record);
  }

  const NOT_BUILT = [
    'release: scheduled update offer (no request made)',
    'release: settings carried over from the old identifier (temp folders)',
    'release: launch records, welcome, What\'s New and About',
  ];

  async function releaseSteps(ctx) {
    const call = ctx.call || invoke;
    await trayGlyphs(ctx, call);
    await emptyState(ctx, call);
    for (const tag of NOT_BUILT) ctx.out.push({ tag, built: false, note: 'not in this build: nothing of it was checked' });
  }

  return Object.freeze({ releaseSteps });
})();

// The runner finds the step by this name on the page's global object.
function releaseSteps(ctx) { return VornaSelftestRelease.releaseSteps(ctx); }
