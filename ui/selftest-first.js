// The self-test's first-open steps: the "?" panel a first-time person opens
// from the foot, its legend and explanations, its sizes and its place.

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
      record.opened = await ctx.until(shown, 2000);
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
      record.inside = await ctx.until(inside, 3000);
      const r = panel().getBoundingClientRect();
      ctx.check(record.inside, `first open: the help panel reaches out of the window: ${JSON.stringify({ left: r.left, top: r.top, right: r.right, bottom: r.bottom, w: window.innerWidth, h: window.innerHeight })}`);
      button.click();
      record.closed = await ctx.until(() => !shown(), 2000);
      ctx.check(record.closed, 'first open: a second press of "?" did not close the help panel');
    } finally {
      if (shown()) toggleHelp(false);
    }
    return record;
  }

  const NOT_BUILT = [
    'first open: the tour', 'first open: what to expect', 'first open: Open only where it works', 'first open: the guide',
    'first open: updates install by themselves', 'right-edge transcript, 80% to 150% (stand-in data; unverified by hand)',
  ];

  async function firstSteps(ctx) {
    ctx.out.push(await helpPanel(ctx));
    for (const tag of NOT_BUILT) ctx.out.push({ tag, built: false, note: 'not in this build: nothing of it was checked' });
  }

  return Object.freeze({ firstSteps });
})();

// The runner finds the step by this name on the page's global object.
function firstSteps(ctx) { return VornaSelftestFirst.firstSteps(ctx); }
