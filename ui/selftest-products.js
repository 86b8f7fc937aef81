// The self-test's products step: on each invented machine (only Claude
// Code, only Codex, only Antigravity, two of them, all three, all three with
// two Claude accounts, none) the pop-down with a row open, the "?" panel,
// Settings, the tour's legends (the lanes' and the list view's) and the
// guide's first two pages name no product the machine does not have, in
// their text, tooltips, labels or placeholders, show no app mark of it, and
// speak of another account only where there are two. With none, all three are named: that is what the
// application looks for.
// uses: VornaSettings, VornaHelp

const VornaSelftestProducts = (() => {
  const TAG = 'products: what this computer has (Claude Code, Codex, Antigravity, combinations, two Claude accounts, none)';
  const ROWS = ['claude', 'codex', 'antigravity', 'both', 'all', 'both2', 'none'];
  const PRESENT = {
    claude: ['claude'], codex: ['codex'], antigravity: ['antigravity'], both: ['claude', 'codex'],
    all: ['claude', 'codex', 'antigravity'], both2: ['claude', 'codex', 'antigravity'], none: [],
  };
  // "Antigravity IDE" is an editor, offered by Open in wherever it is
  // installed, whatever agents the computer has: its name is not the agent's.
  const NAMES = { claude: /\bClaude\b/, codex: /\bCodex\b/, antigravity: /\bAntigravity\b(?! IDE)/ };
  // The guide reports its words with the elements' texts run together
  // ("foundClaude Codenot found"): there a name is looked for anywhere.
  const RUN_TOGETHER = { claude: /Claude/, codex: /Codex/, antigravity: /Antigravity(?! IDE)/ };
  const ATTRIBUTES = ['aria-label', 'title', 'placeholder', 'alt', 'data-tip'];

  // Everything a person can read in an element: its text nodes and the
  // attributes that show as tooltips, labels and placeholders.
  function readable(root) {
    if (!root) return '';
    const parts = [];
    const walker = document.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (parent && (/^(SCRIPT|STYLE)$/.test(parent.tagName) || parent.closest('[hidden]'))) continue;
      parts.push(node.nodeValue);
    }
    for (const el of root.querySelectorAll('*')) {
      if (el.closest('[hidden]')) continue;
      for (const name of ATTRIBUTES) {
        const value = el.getAttribute(name);
        if (value) parts.push(value);
      }
    }
    return parts.join('\n');
  }

  // What a machine's places say that they should not: absent products
  // named, another account spoken of without two, and with none a product
  // not named.
  function wrongWords(row, text, runTogether = false) {
    const present = PRESENT[row] || [];
    const wrong = [];
    for (const [product, re] of Object.entries(runTogether ? RUN_TOGETHER : NAMES)) {
      const named = re.test(text);
      if (row === 'none' ? !named : named && !present.includes(product)) wrong.push(row === 'none' ? `${product} not named` : `${product} named`);
    }
    if (row !== 'both2' && /other account/i.test(text)) wrong.push('"other account" with one account');
    return wrong;
  }

  // The app marks under root, the list view's shadow root's included.
  function marksIn(root) {
    const marks = [...root.querySelectorAll('.ag')];
    for (const el of root.querySelectorAll('*')) {
      if (el.shadowRoot) marks.push(...marksIn(el.shadowRoot));
    }
    return marks;
  }

  // The app marks drawn in a place (<i class="ag m-<app>">) whose app the
  // machine does not have; with none, no mark is wrong.
  function wrongMarks(row, root) {
    if (!root || row === 'none') return [];
    const present = PRESENT[row] || [];
    const wrong = [];
    for (const mark of marksIn(root)) {
      if (mark.closest('[hidden]')) continue;
      const app = Object.keys(NAMES).find((name) => mark.classList.contains(`m-${name}`) || mark.classList.contains(`m-${name}-cli`));
      if (app && !present.includes(app) && !wrong.includes(`${app} mark`)) wrong.push(`${app} mark`);
    }
    return wrong;
  }

  const pageState = () => (typeof st === 'object' && st ? st : null);
  const rowNames = () => [...document.querySelectorAll('.row-hit[data-p]')].map((e) => e.getAttribute('data-p'));

  async function readPlaces(ctx, row, marks) {
    const s = pageState();
    const places = {};
    const first = rowNames()[0];
    if (first && !s.os.has(first)) s.toggleRow(first);
    await ctx.until(() => !first || !!document.querySelector('.stage .ln[data-k]'), ctx.limits.page);
    places.popdown = readable(document.body);
    marks.seen = marksIn(document.body).length;
    marks.wrong = wrongMarks(row, document.body);
    if (first && s.os.has(first)) s.toggleRow(first);
    VornaHelp.toggleHelp(true);
    await ctx.until(() => { const help = document.querySelector('.khelp'); return !!help && !help.hidden; }, ctx.limits.page);
    places.help = readable(document.body);
    VornaHelp.toggleHelp(false);
    VornaSettings.openSettings();
    await ctx.until(() => SETP.open, ctx.limits.page);
    await ctx.wait(120);
    places.settings = readable(document.body);
    VornaSettings.closeSettings();
    return places;
  }

  // The tour's legend, drawn alone as its one step, read from its card.
  async function readTourLegend(ctx, row) {
    const tour = window.__tour;
    if (!tour || !tour.steps.includes('beads')) return { drawn: false };
    const card = () => document.querySelector('.tour-card');
    try {
      tour.one('beads');
      const drawn = await ctx.until(() => tour.state().on && !!card() && !card().hidden && /Asking/.test(card().textContent), ctx.limits.page);
      return { drawn, text: drawn ? readable(card()) : '', marks: drawn ? wrongMarks(row, card()) : [] };
    } finally {
      tour.end(false, true);
    }
  }

  // The list view's legend as its card reads now: a self-test run draws the
  // lanes, so the card is built apart from the page and read from there.
  function readListLegend(row) {
    const tour = window.__tour;
    const card = tour && typeof tour.cards === 'function' ? tour.cards('list').find((one) => one.id === 'beads') : null;
    if (!card) return { drawn: false };
    const el = document.createElement('div');
    el.className = 'tour-card';
    el.innerHTML = card.html;
    return { drawn: /Asking/.test(el.textContent), text: readable(el), marks: wrongMarks(row, el) };
  }

  // A new guide's page reports before anything is asked of its hooks.
  async function openGuide(ctx, call) {
    await call('debug_welcome', { open: '1' });
    const fresh = await ctx.until(async () => {
      const answer = await call('debug_welcome', {});
      const w = answer.welcome;
      return !!w && w.open && typeof w.report === 'string' && JSON.parse(w.report).ended === null;
    }, ctx.limits.app);
    ctx.check(fresh, 'products: the guide opened for the machines did not report');
  }

  // The guide's first two pages as its window reports them; the guide is
  // told which machine to draw ("do:products:<name>").
  async function readGuide(ctx, call, row) {
    const pages = {};
    await call('debug_welcome', { action: `do:products:${row}` });
    for (const n of [1, 2]) {
      await call('debug_welcome', { action: `do:page:${n}` });
      let report = null;
      const drawn = await ctx.until(async () => {
        const answer = await call('debug_welcome', {});
        report = answer.welcome && answer.welcome.open && typeof answer.welcome.report === 'string' ? JSON.parse(answer.welcome.report) : null;
        return !!report && report.page === n && !wrongWords(row, report.text, true).length;
      }, ctx.limits.app);
      // Its marks are the state's dots, drawn round; no app mark is there.
      pages[`guide page ${n}`] = { drawn: !!report && report.page === n, held: drawn, text: report ? [report.text, ...report.buttons].join('\n') : '',
        shapes: report ? report.shapes : [] };
    }
    return pages;
  }

  // The places read on one machine and what each says that it should not.
  async function wrongOn(ctx, call, row, guide, counts) {
    const wrong = {};
    const marks = { seen: 0, wrong: [] };
    const places = await readPlaces(ctx, row, marks);
    for (const [place, text] of Object.entries(places)) {
      const words = wrongWords(row, text);
      if (words.length) wrong[place] = words;
    }
    if (marks.wrong.length) wrong['pop-down marks'] = marks.wrong;
    counts.marks = marks.seen;
    // With nothing found there is nothing to show around: no tour.
    if (row !== 'none') {
      const legend = await readTourLegend(ctx, row);
      const legendWrong = legend.drawn ? [...wrongWords(row, legend.text), ...legend.marks] : ['not drawn'];
      if (legendWrong.length) wrong['tour legend'] = legendWrong;
      const list = readListLegend(row);
      const listWrong = list.drawn ? [...wrongWords(row, list.text), ...list.marks] : ['not built'];
      if (listWrong.length) wrong['tour legend of the list view'] = listWrong;
    }
    if (guide) {
      for (const [place, page] of Object.entries(await readGuide(ctx, call, row))) {
        const words = page.drawn ? [...wrongWords(row, page.text, true), ...page.shapes.filter((shape) => shape !== 'round')] : ['not drawn'];
        if (words.length) wrong[place] = words;
      }
    }
    return wrong;
  }

  async function productsSteps(ctx) {
    const call = ctx.call || invoke;
    const s = pageState();
    const was = window.__standinProducts;
    // The guide opens only in an off-screen run.
    const guide = window.__VORNA_QUIET === true;
    const seen = [];
    try {
      if (guide) await openGuide(ctx, call);
      for (const row of ROWS) {
        window.__standinProducts = row;
        refresh(true);
        const drawn = await ctx.until(() => s.ds && (row === 'none' ? s.ds.PROJ.length === 0 : s.ds.PROJ.length > 0), ctx.limits.page);
        const counts = {};
        const wrong = await wrongOn(ctx, call, row, guide, counts);
        ctx.check(drawn && !Object.keys(wrong).length, `products: on a computer with ${row} ${drawn ? 'the windows say' : 'the page did not draw'}: ${JSON.stringify(wrong)}`);
        seen.push({ row, projects: s.ds ? s.ds.PROJ.length : null, marks: counts.marks, wrong: Object.keys(wrong).length });
      }
    } finally {
      if (was === undefined) delete window.__standinProducts;
      else window.__standinProducts = was;
      refresh(true);
      // The guide closes as it ends.
      if (guide) await call('debug_welcome', { action: 'skip' });
    }
    const read = ['pop-down with a row open', '"?" panel', 'Settings', 'the tour\'s legend', 'the list view\'s tour legend (built apart)'];
    ctx.out.push({ tag: TAG, machines: seen, read: guide ? [...read, 'the guide\'s pages 1 and 2'] : read,
      note: `app marks looked for in the pop-down (its list's shadow root too) and the tour's card (marks counts what the pop-down drew); ${
        guide ? 'the guide draws state dots only' : 'not an off-screen run: the guide\'s pages were not opened'}` });
  }

  return Object.freeze({ productsSteps, wrongWords, wrongMarks, ROWS });
})();

// The runner finds the step by this name on the page's global object.
function productsSteps(ctx) { return VornaSelftestProducts.productsSteps(ctx); }
