// The self-test's spelling step: every word the windows show a person is
// American English. The list of British forms checks itself on a probe
// first, then the step reads the pop-down in each of its states (rows open,
// details, Settings, the "?" panel, the menus, the scoreboard, Make it mine's
// menus and panel) text node by text node and attribute by attribute.

const VornaSelftestSpelling = (() => {
  const TAG = 'American spelling (every word the windows show, stand-in data)';

  // "+" stands for the stem and the stem with each common ending; "~" for a
  // stem in -is with the endings of -ise words; anything else for itself.
  const BRITISH_SPELLINGS = `colour+ behaviour+ favour+ honour+ labour+ neighbour+ flavour+ humour+ rumour+ harbour+ odour+
    vapour+ vigour+ savour+ endeavour+ armour+ parlour+ splendour+ tumour+ clamour+ saviour+ valour+ rancour+ candour+ grey+
    greyish centre+ centred theatre+ metre+ litre+ fibre+ calibre+ sabre+ spectre+ lustre+ meagre sombre licence+ defence+
    offence+ pretence+ cancelled cancelling travelled travelling traveller+ labelled labelling modelled modelling signalled
    signalling levelled levelling fuelled fuelling totalled totalling counselled counselling channelled channelling tunnelled
    marshalled fulfil fulfils fulfilment enrol enrols enrolment instalment+ skilful wilful judgement+ acknowledgement+ ageing
    artefact+ sceptic+ sceptical scepticism jewellery manoeuvre+ aluminium cheque+ chequered speciality whilst amongst learnt
    spelt spoilt programme+ catalogue+ dialogue+ analyse analysed analysing paralyse paralysed catalyse practise practised
    practising enquiry enquiries enquire enquired enquiring storey+ plough+ aeroplane+ mould+ mouldy draught+ cosy tyre+ kerb+
    pyjamas moustache+ sulphur organis~ reorganis~ recognis~ customis~ personalis~ realis~ prioritis~ summaris~ authoris~
    minimis~ maximis~ optimis~ synchronis~ initialis~ finalis~ apologis~ visualis~ categoris~ emphasis~ specialis~ standardis~
    normalis~ utilis~ serialis~ memoris~ capitalis~ characteris~ criticis~ familiaris~ stabilis~ neutralis~ sanitis~ tokenis~
    centralis~ localis~ globalis~ internalis~ harmonis~ modernis~ legalis~ sympathis~ jeopardis~ patronis~ scrutinis~ itemis~
    theoris~ symbolis~ rationalis~ penalis~ mobilis~ materialis~ hypothesis~ economis~ energis~ fertilis~ italicis~ monopolis~
    privatis~ socialis~ subsidis~ dramatis~ empathis~ formalis~ humanis~ magnetis~ metabolis~ miniaturis~ nationalis~
    ostracis~ oxidis~ plagiaris~ polaris~ popularis~ randomis~ romanticis~ sensitis~ stigmatis~ synthesis~ systematis~
    vocalis~ digitis~ parameteris~ virtualis~ anonymis~ colonis~ agonis~ antagonis~ brutalis~ demonis~ vaporis~ pressuris~
    pasteuris~ vandalis~ terroris~ tantalis~ sterilis~ trivialis~ victimis~ euthanis~ fantasis~ glamoris~`;

  const PLUS = ['s', 'd', 'ed', 'ing', 'er', 'ers', 'es', 'ful', 'fully', 'less', 'ite', 'ites', 'able', 'al', 'ally', 'ly',
    'ment', 'ments', 'ish', 'y'];
  const TILDE = ['e', 'ed', 'es', 'ing', 'er', 'ers', 'ation', 'ations', 'able'];

  const PROBE_BRITISH = 'Colour, colours, grey, centre, behaviour, favourite, licence, cancelled, organise, customised, dialogue';
  const PROBE_AMERICAN = 'Color, colors, gray, center, behavior, favorite, license, canceled, organize, customized, dialog, analysis, emphasis, programmer, toward';

  function expand(list) {
    const words = new Set();
    for (const entry of list.split(/\s+/).filter(Boolean)) {
      if (entry.endsWith('+')) {
        const stem = entry.slice(0, -1);
        words.add(stem);
        for (const end of PLUS) words.add(stem + end);
      } else if (entry.endsWith('~')) {
        const stem = entry.slice(0, -1);
        for (const end of TILDE) words.add(stem + end);
      } else {
        words.add(entry);
      }
    }
    return words;
  }

  const WORDS = expand(BRITISH_SPELLINGS);

  // The British words of a text, as "<where>: <word>".
  function findings(text, where, words = WORDS) {
    return String(text).toLowerCase().split(/[^a-z]+/).filter((w) => w && words.has(w)).map((w) => `${where}: ${w}`);
  }

  const ATTRIBUTES = ['aria-label', 'title', 'placeholder', 'alt', 'aria-valuetext', 'aria-description', 'data-n'];

  // Every text node (script and style left out) and every read attribute of
  // an element and its descendants, each on its own so that neighbouring
  // words never run together.
  function readElement(root, where, out) {
    if (!root) return;
    const doc = root.ownerDocument || document;
    const walker = doc.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (parent && /^(SCRIPT|STYLE)$/.test(parent.tagName)) continue;
      out.push(...findings(node.nodeValue, where));
    }
    const elements = [root, ...root.querySelectorAll('*')];
    for (const el of elements) {
      for (const name of ATTRIBUTES) {
        const value = el.getAttribute && el.getAttribute(name);
        if (value) out.push(...findings(value, `${where} [${name}]`));
      }
    }
  }

  function probe() {
    return { british: findings(PROBE_BRITISH, 'probe'), american: findings(PROBE_AMERICAN, 'probe') };
  }

  const pageState = () => (typeof st === 'object' && st ? st : null);
  const rowNames = () => [...document.querySelectorAll('.row-hit[data-p]')].map((e) => e.getAttribute('data-p'));

  // Reads the page once a state has drawn; counts the places read.
  async function readAt(ctx, where, out, places) {
    await ctx.wait(120);
    readElement(document.body, where, out);
    places.push(where);
  }

  async function rowsAndDetails(ctx, out, places) {
    const s = pageState();
    const names = rowNames().slice(0, 10);
    const opened = names.filter((n) => !s.os.has(n));
    for (const n of opened) s.toggleRow(n);
    await readAt(ctx, 'the first ten rows opened', out, places);
    for (const name of names.slice(0, 4)) {
      const p = s.ds && s.ds.PROJ ? s.ds.PROJ.find((x) => x.name === name) : null;
      const first = p && p.ss && p.ss[0];
      if (!first) continue;
      s.pickLine(first.key);
      await ctx.until(() => s.sel === first.key, 1500);
      await readAt(ctx, `the detail of ${name}'s first session`, out, places);
    }
    if (typeof VornaHooks === 'object' && VornaHooks.has('dismissDrawer')) VornaHooks.call('dismissDrawer');
    else if (typeof leave === 'function') leave();
    await ctx.wait(300);
    for (const n of opened) if (s.os.has(n)) s.toggleRow(n);
  }

  async function panels(ctx, out, places) {
    openSettings();
    await ctx.until(() => SETP.open, 1500);
    await readAt(ctx, 'Settings', out, places);
    closeSettings();
    toggleHelp(true);
    await readAt(ctx, 'the "?" panel', out, places);
    toggleHelp(false);
    toggleFmenu(true);
    await readAt(ctx, 'the ⋯ menu', out, places);
    toggleFmenu(false);
    const s = pageState();
    if (s && typeof s.scoreOpen === 'function') {
      s.scoreOpen();
      await ctx.until(() => window.__score && window.__score.open, 2000);
      await readAt(ctx, 'the scoreboard', out, places);
      s.scoreShut();
      await ctx.until(() => !(window.__score && window.__score.open), 2000);
    }
  }

  // Make it mine's menus and panel over a small invented personalisation.
  async function mineParts(ctx, out, places) {
    if (!window.__mine || !window.__mine.on || !window.__mineOps) return;
    const key = window.__mine.root && window.__mine.root[SN.site];
    if (!key) return;
    window.__mineOps.pin(key);
    window.__mineOps.colour(key, 145);
    refresh(true);
    const hit = document.querySelector(`.stage .row-hit[data-p="${CSS.escape(SN.site)}"]`);
    if (hit) {
      const r = hit.getBoundingClientRect();
      hit.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + r.height / 2, button: 2 }));
      await readAt(ctx, 'the row menu', out, places);
      closeMenus(null, false);
    }
    if (window.__minePanel) {
      window.__minePanel.open(key, {});
      await readAt(ctx, 'the project panel', out, places);
      if (typeof window.__minePanel.close === 'function') window.__minePanel.close();
      else closeMenus(null, false);
    }
  }

  async function spellingSteps(ctx) {
    const checked = probe();
    ctx.check(checked.british.length === 11 && checked.american.length === 0,
      `spelling: the list does not find exactly the British words of the probe: ${JSON.stringify(checked)}`);
    const out = [];
    const places = [];
    const call = ctx.call || invoke;
    const before = await call('debug_mine', { action: 'files' }).catch(() => null);
    try {
      if (before) {
        await call('debug_mine', { action: 'on' });
        VornaMine.use(await call('mine_get', {}));
        refresh(true);
      }
      out.push(...findings(document.title, 'the page title'));
      await readAt(ctx, 'the pop-down', out, places);
      await rowsAndDetails(ctx, out, places);
      await panels(ctx, out, places);
      await mineParts(ctx, out, places);
    } finally {
      closeMenus(null, false);
      if (before) {
        await call('debug_mine', { action: 'remove' });
        await call('debug_mine', { action: before.on ? 'default' : 'off' });
        VornaMine.use(await call('mine_get', {}));
        refresh(true);
      }
    }
    const distinct = [...new Set(out)];
    ctx.out.push({ tag: TAG, places: places.length, words: WORDS.size, findings: distinct.length });
    ctx.check(!distinct.length, `spelling: a British spelling where a person reads it: ${distinct.slice(0, 30).join(' · ')}`);
  }

  return Object.freeze({ spellingSteps, expand, findings, probe, WORDS, BRITISH_SPELLINGS });
})();

// The runner finds the step by this name on the page's global object.
function spellingSteps(ctx) { return VornaSelftestSpelling.spellingSteps(ctx); }
