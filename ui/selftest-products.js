// The self-test's products step: on each invented machine (only Claude
// Code, only Codex, only Antigravity, two of them, all three, all three with
// two Claude accounts, none) the pop-down with a row open, the "?" panel and
// Settings name no product the machine does not have, in their text,
// tooltips, labels or placeholders, and speak of another account only where
// there are two. With none, all three are named: that is what the
// application looks for.

const VornaSelftestProducts = (() => {
  const TAG = 'products: what this Mac has (Claude Code, Codex, Antigravity, combinations, two Claude accounts, none)';
  const ROWS = ['claude', 'codex', 'antigravity', 'both', 'all', 'both2', 'none'];
  const PRESENT = {
    claude: ['claude'], codex: ['codex'], antigravity: ['antigravity'], both: ['claude', 'codex'],
    all: ['claude', 'codex', 'antigravity'], both2: ['claude', 'codex', 'antigravity'], none: [],
  };
  // "Antigravity IDE" is an editor, offered by Open in wherever it is
  // installed, whatever agents the computer has: its name is not the agent's.
  const NAMES = { claude: /\bClaude\b/, codex: /\bCodex\b/, antigravity: /\bAntigravity\b(?! IDE)/ };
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
  function wrongWords(row, text) {
    const present = PRESENT[row] || [];
    const wrong = [];
    for (const [product, re] of Object.entries(NAMES)) {
      const named = re.test(text);
      if (row === 'none' ? !named : named && !present.includes(product)) wrong.push(row === 'none' ? `${product} not named` : `${product} named`);
    }
    if (row !== 'both2' && /other account/i.test(text)) wrong.push('"other account" with one account');
    return wrong;
  }

  const pageState = () => (typeof st === 'object' && st ? st : null);
  const rowNames = () => [...document.querySelectorAll('.row-hit[data-p]')].map((e) => e.getAttribute('data-p'));

  async function readPlaces(ctx) {
    const s = pageState();
    const places = {};
    const first = rowNames()[0];
    if (first && !s.os.has(first)) s.toggleRow(first);
    await ctx.wait(150);
    places.popdown = readable(document.body);
    if (first && s.os.has(first)) s.toggleRow(first);
    toggleHelp(true);
    await ctx.wait(120);
    places.help = readable(document.body);
    toggleHelp(false);
    openSettings();
    await ctx.until(() => SETP.open, 1500);
    await ctx.wait(120);
    places.settings = readable(document.body);
    closeSettings();
    return places;
  }

  async function productsSteps(ctx) {
    const s = pageState();
    const was = window.__standinProducts;
    const seen = [];
    try {
      for (const row of ROWS) {
        window.__standinProducts = row;
        refresh(true);
        const drawn = await ctx.until(() => s.ds && (row === 'none' ? s.ds.PROJ.length === 0 : s.ds.PROJ.length > 0), 3000);
        const places = await readPlaces(ctx);
        const wrong = {};
        for (const [place, text] of Object.entries(places)) {
          const words = wrongWords(row, text);
          if (words.length) wrong[place] = words;
        }
        ctx.check(drawn && !Object.keys(wrong).length, `products: on a Mac with ${row} ${drawn ? 'the windows say' : 'the page did not draw'}: ${JSON.stringify(wrong)}`);
        seen.push({ row, projects: s.ds ? s.ds.PROJ.length : null, wrong: Object.keys(wrong).length });
      }
    } finally {
      if (was === undefined) delete window.__standinProducts;
      else window.__standinProducts = was;
      refresh(true);
    }
    ctx.out.push({ tag: TAG, machines: seen, read: ['pop-down with a row open', '"?" panel', 'Settings'],
      note: 'the tour\'s legend, the guide\'s pages and the marks\' shapes are not read by this build' });
  }

  return Object.freeze({ productsSteps, wrongWords, ROWS });
})();

// The runner finds the step by this name on the page's global object.
function productsSteps(ctx) { return VornaSelftestProducts.productsSteps(ctx); }
