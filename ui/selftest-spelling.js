// The self-test's spelling step: every word the windows show a person is
// American English. The list of British forms checks itself on a probe
// first, then the step reads the pop-down in each of its states (rows open,
// details, Settings, the "?" panel, the menus, the scoreboard, the tour's
// cards, Make it mine's menus, panel and icon picker) text node by text node
// and attribute by attribute, and the guide, About and What's New through
// their windows' own reports.
// uses: VornaHooks, VornaRows, VornaSettings, VornaMenus, VornaHelp, VornaFootMenu, VornaMine, VornaIconPicker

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
      await ctx.until(() => s.sel === first.key, ctx.limits.page);
      await readAt(ctx, `the detail of ${name}'s first session`, out, places);
    }
    if (typeof VornaHooks === 'object' && VornaHooks.has('dismissDrawer')) VornaHooks.call('dismissDrawer');
    else if (typeof VornaRows !== 'undefined') VornaRows.leave();
    await ctx.wait(300);
    for (const n of opened) if (s.os.has(n)) s.toggleRow(n);
  }

  async function panels(ctx, out, places) {
    VornaSettings.openSettings();
    await ctx.until(() => SETP.open, ctx.limits.page);
    await readAt(ctx, 'Settings', out, places);
    VornaSettings.closeSettings();
    VornaHelp.toggleHelp(true);
    await readAt(ctx, 'the "?" panel', out, places);
    VornaHelp.toggleHelp(false);
    VornaFootMenu.toggleFmenu(true);
    await readAt(ctx, 'the ⋯ menu', out, places);
    VornaFootMenu.toggleFmenu(false);
    const s = pageState();
    if (s && typeof s.scoreOpen === 'function') {
      s.scoreOpen();
      await ctx.until(() => window.__score && window.__score.open, ctx.limits.page);
      await readAt(ctx, 'the scoreboard', out, places);
      s.scoreShut();
      await ctx.until(() => !(window.__score && window.__score.open), ctx.limits.page);
    }
  }

  const minePanel = () => (window.__minePanel && window.__minePanel.el && !window.__minePanel.el.hidden ? window.__minePanel.el : null);
  const pickerOpen = () => typeof VornaIconPicker === 'object' && VornaIconPicker.isOpen();

  function openRowMenu(name) {
    const hit = document.querySelector(`.stage .row-hit[data-p="${CSS.escape(name)}"]`);
    if (!hit) return false;
    const r = hit.getBoundingClientRect();
    hit.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + r.height / 2, button: 2 }));
    return true;
  }

  // Every icon's name as the picker shows it and every group's title, read
  // from the set itself: the picker draws its cells a chunk at a time. The
  // set's search words are never shown, so they are not read.
  function iconSetWords(out) {
    const list = VornaMine.iconList() || [];
    for (const icon of list) out.push(...findings(icon.id.replace(/-/g, ' '), 'the icon picker'));
    const groups = Array.isArray(window.MINE_ICON_GROUPS) ? window.MINE_ICON_GROUPS : [];
    for (const g of groups) out.push(...findings(g.title || '', 'the icon picker\'s groups'));
    return { icons: list.length, groups: groups.length };
  }

  // Make it mine's row menu, its group submenu, the project panel with its
  // group list, and the icon picker, over the module's own invented
  // personalisation (pins, names, colours, icons, two groups).
  async function mineParts(ctx, out, places, seen) {
    if (!window.__mine || !window.__mine.on || !window.__minePanel) return;
    const key = window.__mine.root && window.__mine.root[SN.site];
    if (!key) return;
    if (openRowMenu(SN.site) && await ctx.until(() => document.querySelector('.mine-menu:not([hidden]) .mmi'), ctx.limits.page)) {
      await readAt(ctx, 'the row menu', out, places);
      const group = document.querySelector('.mine-menu [data-mm="group"]');
      if (group) {
        group.click();
        await readAt(ctx, 'the row menu\'s groups', out, places);
      }
      VornaMenus.closeMenus(null, false);
    }
    window.__minePanel.open(key, {});
    if (await ctx.until(minePanel, ctx.limits.page)) {
      await readAt(ctx, 'the project panel', out, places);
      const list = minePanel().querySelector('[data-mp="glist"]');
      if (list) list.click();
      seen.panelGroups = await ctx.until(() => minePanel() && minePanel().querySelector('.mpgl'), ctx.limits.page);
      if (seen.panelGroups) await readAt(ctx, 'the project panel\'s group list', out, places);
      const tile = minePanel() && minePanel().querySelector('.mtile');
      if (tile) tile.click();
      seen.picker = await ctx.until(() => pickerOpen() && VornaIconPicker.el.querySelector('.ipb .ipc')
        && Array.isArray(window.MINE_ICON_GROUPS) && (VornaMine.iconList() || []).length > 0, ctx.limits.app);
      if (seen.picker) {
        await readAt(ctx, 'the icon picker', out, places);
        Object.assign(seen, iconSetWords(out));
      }
    }
    window.__minePanel.close();
    if (pickerOpen()) VornaIconPicker.close();
  }

  // Every card of the tour, each shown alone (a card shown alone reports no
  // use of the tour).
  async function tourCards(ctx, out, places, seen) {
    const tour = window.__tour;
    if (!tour) return;
    const steps = [...tour.steps];
    let read = 0;
    for (const id of steps) {
      if (!tour.one(id)) continue;
      const card = await ctx.until(() => { const c = document.querySelector('.tour-card'); return c && !c.hidden && /\S/.test(c.textContent); }, ctx.limits.page)
        ? document.querySelector('.tour-card') : null;
      if (card) {
        readElement(card, `the tour card "${id}"`, out);
        places.push(`the tour card "${id}"`);
        read += 1;
      }
      tour.end(false, true);
    }
    seen.tourCards = `${read} of ${steps.length}`;
    ctx.check(steps.length > 0 && read === steps.length, `spelling: the tour's cards could not all be read (${read} of ${steps.length})`);
    otherTourCards(tour, out, places, seen);
  }

  // The cards of the set the page is not in (a self-test run draws the
  // lanes, so the list view's), built apart from the page and read there.
  function otherTourCards(tour, out, places, seen) {
    const other = tour.set === 'list' ? 'lanes' : 'list';
    const cards = typeof tour.cards === 'function' ? tour.cards(other) : [];
    for (const card of cards) {
      const el = document.createElement('div');
      el.innerHTML = card.html;
      readElement(el, `the ${other} tour card "${card.id}"`, out);
      places.push(`the ${other} tour card "${card.id}"`);
    }
    seen.otherTourCards = `${other}: ${cards.length}`;
  }

  // The members of a welcome-family report that hold no words a person reads.
  const REPORT_SKIP = new Set(['icon', 'view', 'ground', 'colours', 'state', 'ended']);

  function reportStrings(value, into) {
    if (typeof value === 'string') into.push(value);
    else if (Array.isArray(value)) for (const v of value) reportStrings(v, into);
    else if (value && typeof value === 'object') {
      for (const [k, v] of Object.entries(value)) if (!REPORT_SKIP.has(k)) reportStrings(v, into);
    }
    return into;
  }

  // A report's findings and its count of words.
  function reportWords(report, where) {
    const strings = reportStrings(report, []);
    const words = strings.reduce((n, t) => n + t.split(/[^A-Za-z]+/).filter(Boolean).length, 0);
    return { found: strings.flatMap((t) => findings(t, where)), words };
  }

  const windowReport = (answer, label) => {
    const text = answer && answer[label] ? answer[label].report : null;
    try { return text ? JSON.parse(text) : null; } catch (_) { return null; }
  };

  // Asks the window for its report until one comes that `fits`; a new
  // window's web view may take seconds to report on a loaded machine.
  async function askReport(ctx, call, label, fits) {
    let report = null;
    await ctx.until(async () => {
      await call('debug_welcome', { action: 'report', target: label }).catch(() => null);
      await ctx.wait(120);
      report = windowReport(await call('debug_welcome', {}).catch(() => null), label);
      return !!report && fits(report);
    }, ctx.limits.app);
    return report;
  }

  // Each page of the guide, then About and What's New, through the
  // windows' own reports; a page that reports no words is a finding too.
  async function welcomePages(ctx, call, out, places, seen) {
    const read = (report, where) => {
      if (!report) {
        out.push(`${where}: no report`);
        return;
      }
      const { found, words } = reportWords(report, where);
      out.push(...found);
      if (!words) out.push(`${where}: no words`);
      places.push(where);
    };
    const opened = await call('debug_welcome', { open: '1' }).catch((error) => String(error));
    if (!opened || typeof opened !== 'object') {
      out.push(`the guide: could not be opened (${opened})`);
      return;
    }
    let report = await askReport(ctx, call, 'welcome', (r) => r.page === 1);
    const pages = report && report.pages > 0 ? report.pages : 5;
    seen.guidePages = pages;
    for (let page = 1; page <= pages; page++) {
      if (page > 1) {
        await call('debug_welcome', { action: 'next', target: 'welcome' }).catch(() => null);
        report = await askReport(ctx, call, 'welcome', (r) => r.page === page);
      }
      read(report && report.page === page ? report : null, `the guide, page ${page}`);
    }
    await call('debug_welcome', { action: 'close', target: 'welcome' }).catch(() => null);
    for (const [label, where] of [['about', 'About'], ['whatsnew', 'What\u2019s New']]) {
      const shown = await call('debug_welcome', { open: label }).catch((error) => String(error));
      if (!shown || typeof shown !== 'object') {
        out.push(`${where}: could not be opened (${shown})`);
        continue;
      }
      // Opening a window forgets its earlier report: any report now is the
      // new page's, even one that reads the same as the last window's.
      report = await askReport(ctx, call, label, () => true);
      read(report, where);
      await call('debug_welcome', { action: 'close', target: label }).catch(() => null);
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
    const seen = {};
    try {
      if (before) {
        await call('debug_mine', { action: 'on' });
        VornaMine.use(await call('mine_get', {}));
        refresh(true);
        // The layer's own invented personalisation, groups included.
        seen.personalised = VornaMine.showStandin('minegroups');
      }
      out.push(...findings(document.title, 'the page title'));
      await readAt(ctx, 'the pop-down', out, places);
      await rowsAndDetails(ctx, out, places);
      await panels(ctx, out, places);
      await tourCards(ctx, out, places, seen);
      await mineParts(ctx, out, places, seen);
      await welcomePages(ctx, call, out, places, seen);
    } finally {
      VornaMenus.closeMenus(null, false);
      if (before) {
        await call('debug_mine', { action: 'remove' });
        await call('debug_mine', { action: before.on ? 'default' : 'off' });
        VornaMine.use(await call('mine_get', {}));
        refresh(true);
      }
    }
    const distinct = [...new Set(out)];
    ctx.out.push({ tag: TAG, places: places.length, words: WORDS.size, findings: distinct.length, ...seen });
    ctx.check(!distinct.length, `spelling: a British spelling where a person reads it: ${distinct.slice(0, 30).join(' · ')}`);
  }

  return Object.freeze({ spellingSteps, expand, findings, probe, reportWords, WORDS, BRITISH_SPELLINGS });
})();

// The runner finds the step by this name on the page's global object.
function spellingSteps(ctx) { return VornaSelftestSpelling.spellingSteps(ctx); }
