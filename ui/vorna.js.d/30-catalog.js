// The catalog beyond the scan's window: the light index (one short record
// per indexed session, patched by revision), the whole rows of the sessions
// on screen, the Active aggregate while something is hidden, and the history
// pages the user browses and searches.
//
// Every answer is checked against what is current when it lands: an index
// change for another base, a row batch after the cache moved on, a history
// page of an older generation are dropped.
//
// uses: VornaHooks, VornaBase, VornaModel

// The page globals this part owns, which other modules read by name: the
// light index and the history pages on show.
// touched: root -> how many times its list or one of its records changed
// in place, for the model's kept records.
// touchSerial: every such change.
const INDEX = { rev: null, pending: null, retryAt: 0, byRoot: new Map(), byKey: new Map(), touched: new Map(), touchSerial: 0 };

const HISTORY = {
  page: null, pages: [], cursors: [], cursor: null, query: '', projectRoot: null, openOnly: true,
  busy: false, indexing: false, error: '', generation: 0, timer: null, inFlight: false, pending: null,
  retries: 0, namesWidth: null,
};

const VornaCatalog = (function () {
  // --- what the page around this part offers, each optional ---

  function catalogState() {
    return typeof st !== 'undefined' && st ? st : null;
  }

  function catalogStandin() {
    const s = catalogState();
    return !!(s && s.standin);
  }

  function catalogOpen() {
    const s = catalogState();
    return !(s && s.closed);
  }

  function catalogAllView() {
    const s = catalogState();
    return !!(s && s.includeHidden);
  }

  // The hidden lists as the page holds them now.
  function catalogHidden() {
    if (typeof HIDDEN !== 'undefined' && HIDDEN) return HIDDEN;
    if (typeof window !== 'undefined' && window.__boot && window.__boot.hidden) return window.__boot.hidden;
    return null;
  }

  // The document the model was built from.
  function catalogDocument() {
    const s = catalogState();
    return (s && s.ds && s.ds.raw) || null;
  }

  // The filter bar's words emptied, when the bar is loaded.
  function clearFilterWords() {
    const bar = VornaHooks.get('VornaFilterBar');
    if (bar) bar.clearFilter();
  }

  // Rebuild the model and redraw.
  function catalogRefresh() {
    if (typeof refresh === 'function') refresh(true);
  }

  // Draw again without a rebuild (the history bar's busy and error states).
  function catalogDraw() {
    const s = catalogState();
    if (s && !s.closed && s.geo && typeof s.place === 'function') s.place();
  }

  function catalogFailure(error) {
    if (error && typeof error === 'object' && error.message) return String(error.message);
    return String(error == null ? 'failed' : error);
  }

  // --- the Active aggregate: the catalog's project summaries without what is hidden ---

  const activeIndex = { requested: null, pending: null, ready: null, projects: null, retryAt: 0 };

  function activeTag(doc, msg, hidden) {
    if (!VornaBase.HAS_BRIDGE || catalogStandin() || catalogAllView() || !catalogOpen()) return null;
    if (!doc || !doc.metadata || typeof doc.metadata !== 'object' || !Array.isArray(doc.metadata_projects)) return null;
    if (!msg || !Number.isInteger(msg.seq) || !hidden || !Number.isInteger(hidden.revision)) return null;
    const some = (record) => !!record && typeof record === 'object' && Object.keys(record).length > 0;
    if (!some(hidden.sessions) && !some(hidden.projects)) return null;
    return msg.seq + '/' + hidden.revision;
  }

  // The aggregate's project summaries for this scan and hidden revision when
  // held, else null (asking for them when that is due).
  function activeScaffoldsFor(doc, msg, hidden) {
    const tag = activeTag(doc, msg, hidden);
    if (tag !== activeIndex.requested) activeIndex.retryAt = 0;
    activeIndex.requested = tag;
    if (tag === null) return null;
    if (tag === activeIndex.ready) return activeIndex.projects;
    if (activeIndex.pending !== null || Date.now() < activeIndex.retryAt) return null;
    activeIndex.pending = tag;
    const seq = msg.seq;
    const revision = hidden.revision;
    const settle = (adopted) => {
      activeIndex.pending = null;
      if (adopted || (activeIndex.requested !== tag && activeIndex.requested !== null && catalogOpen())) catalogRefresh();
    };
    invoke('active_project_scaffolds', {}).then((answer) => {
      if (activeIndex.requested !== tag || !catalogOpen() || catalogAllView()) return settle(false);
      if (answer && answer.seq === seq && answer.revision === revision && Array.isArray(answer.projects)) {
        activeIndex.ready = tag;
        activeIndex.projects = answer.projects;
        return settle(true);
      }
      activeIndex.retryAt = Date.now() + 3000;
      return settle(false);
    }, () => {
      if (activeIndex.requested === tag) activeIndex.retryAt = Date.now() + 3000;
      settle(false);
    });
    return null;
  }

  // --- the light index ---


  function indexTouch(root) {
    INDEX.touched.set(root, (INDEX.touched.get(root) || 0) + 1);
    INDEX.touchSerial++;
  }

  // The family of an index state code (a light session never runs), with the
  // model's words for the waiting kinds.
  function indexFamily(code, kind) {
    if (code === 1) return { st: 'ask', why: '', sub: '' };
    if (code === 2) return { st: 'left', why: VornaModel.SUGGESTED_WHY, sub: 'next' };
    if (code === 4) {
      const k = typeof kind === 'string' ? kind : '';
      if (VornaModel.ASK_KINDS.has(k)) return { st: 'ask', why: '', sub: '' };
      return { st: 'left', why: Object.prototype.hasOwnProperty.call(VornaModel.LEFT_WHY, k) ? VornaModel.LEFT_WHY[k] : '', sub: '' };
    }
    return { st: 'left', why: '', sub: '' };
  }

  function indexList(value) {
    return Array.isArray(value) ? value : [];
  }

  function indexSparse(value) {
    const pairs = new Map();
    for (const pair of indexList(value)) if (Array.isArray(pair) && pair.length >= 2) pairs.set(pair[0], pair[1]);
    return pairs;
  }

  // One light session per row of an index text, handed to each(record, row).
  function lightRows(ix, each) {
    const ids = indexList(ix && ix.ids);
    const roots = indexList(ix.roots);
    const accounts = indexList(ix.accounts);
    const tools = Array.isArray(ix.tools) && Array.isArray(ix.tl) ? ix.tools : null;
    const p = indexList(ix.p);
    const tl = indexList(ix.tl);
    const t = indexList(ix.t);
    const s = indexList(ix.s);
    const codes = indexList(ix.st);
    const flags = indexList(ix.f);
    const acct = indexList(ix.a);
    const lid = indexSparse(ix.lid);
    const par = indexSparse(ix.par);
    const sub = indexSparse(ix.sub);
    const rk = indexSparse(ix.rk);
    const ms = (value) => (typeof value === 'number' && value > 0 ? value * 1000 : null);
    for (let i = 0; i < ids.length; i++) {
      const f = Number.isInteger(flags[i]) ? flags[i] : 0;
      let tool;
      if (tools) tool = typeof tools[tl[i]] === 'string' && tools[tl[i]] ? tools[tl[i]] : 'claude';
      else tool = f & 4 ? 'codex' : 'claude';
      const id = String(ids[i]);
      const key = tool + ':' + id;
      const family = indexFamily(codes[i], rk.get(i));
      const held = FULL.get(key);
      const account = Number.isInteger(acct[i]) && acct[i] >= 0 && acct[i] < accounts.length ? accounts[acct[i]] : null;
      each({
        key,
        id,
        lid: lid.has(i) ? lid.get(i) : null,
        par: par.has(i) ? par.get(i) : null,
        tool,
        account: account == null ? null : account,
        title: held ? held.title || 'untitled session' : '',
        t: ms(t[i]),
        started: ms(s[i]),
        a: Infinity,
        st: family.st,
        why: family.why,
        sub: family.sub,
        cleared: null,
        clearedFrom: null,
        fam: null,
        kids: [],
        root0: null,
        live: null,
        surface: f & 2 ? 'desktop' : 'cli',
        auto: !!(f & 8),
        purged: f & 16 ? (f & 64 ? 'claude-cleanup' : 'gone') : null,
        gone: !!(f & 32),
        proj: null,
        root: Number.isInteger(p[i]) && p[i] >= 0 && p[i] < roots.length ? String(roots[p[i]]) : '',
        arch: !!(f & 1),
        hidden: false,
        projectHidden: false,
        subagents: typeof sub.get(i) === 'number' ? sub.get(i) : 0,
        raw: held || null,
        light: true,
      }, i);
    }
  }

  // Where a key stands in a key-ordered list: its place, or where it would go.
  function indexPlace(list, key) {
    let lo = 0;
    let hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid].key < key) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  function indexDrop(key) {
    const old = INDEX.byKey.get(key);
    if (!old) return null;
    INDEX.byKey.delete(key);
    indexTouch(old.root);
    const list = INDEX.byRoot.get(old.root);
    if (list) {
      const at = indexPlace(list, key);
      if (list[at] === old) list.splice(at, 1);
      else {
        const found = list.indexOf(old);
        if (found >= 0) list.splice(found, 1);
      }
      if (!list.length) INDEX.byRoot.delete(old.root);
    }
    return old;
  }

  function indexInsert(record) {
    let list = INDEX.byRoot.get(record.root);
    if (!list) INDEX.byRoot.set(record.root, (list = []));
    list.splice(indexPlace(list, record.key), 0, record);
    INDEX.byKey.set(record.key, record);
    indexTouch(record.root);
  }

  // A whole index replaces the one held.
  function indexAdopt(ix) {
    const byRoot = new Map();
    const byKey = new Map();
    lightRows(ix, (record) => {
      const list = byRoot.get(record.root);
      if (list) list.push(record);
      else byRoot.set(record.root, [record]);
      byKey.set(record.key, record);
    });
    INDEX.byRoot = byRoot;
    INDEX.byKey = byKey;
    INDEX.touched = new Map();
    INDEX.rev = ix.rev == null ? null : ix.rev;
  }

  // A change over the index held: gone keys leave, changed rows are made anew
  // at their place; every other light session stays the very same record.
  function indexPatch(ix) {
    const again = [];
    for (const key of indexList(ix.gone)) {
      indexDrop(key);
      FULL.delete(key);
    }
    lightRows(ix, (record) => {
      const old = indexDrop(record.key);
      if (FULL.has(record.key)) {
        // A whole row held: its title may have changed, so it is read again;
        // meanwhile the old title shows.
        if (FULL.get(record.key) !== null) again.push(record.key);
        FULL.delete(record.key);
        if (old) {
          record.title = old.title;
          record.raw = old.raw;
        }
      }
      indexInsert(record);
    });
    INDEX.rev = ix.rev == null ? null : ix.rev;
    if (again.length) wantFull(again);
  }

  function indexParse(answer) {
    if (answer && typeof answer === 'object') return answer;
    if (typeof answer !== 'string') return null;
    try {
      const ix = JSON.parse(answer);
      return ix && typeof ix === 'object' ? ix : null;
    } catch (error) {
      return null;
    }
  }

  // Asks for the index when the document (or the revision it names) names a
  // revision not held or asked.
  function indexWanted(doc) {
    const rev = doc !== null && typeof doc === 'object' ? doc.index_rev : doc;
    if (rev == null || rev === INDEX.rev || rev === INDEX.pending) return;
    if (Date.now() < INDEX.retryAt || !VornaBase.HAS_BRIDGE) return;
    INDEX.pending = rev;
    invoke('catalog_index', { since: INDEX.rev }).then((answer) => {
      INDEX.pending = null;
      const ix = indexParse(answer);
      if (!ix) return;
      if (ix.base == null) indexAdopt(ix);
      else if (ix.base === INDEX.rev) indexPatch(ix);
      else return;
      catalogRefresh();
    }, () => {
      INDEX.pending = null;
      INDEX.retryAt = Date.now() + 3000;
    });
  }

  // The light sessions of a project root, in key order.
  function indexSessions(root) {
    return INDEX.byRoot.get(root) || [];
  }

  // --- whole rows, by key ---

  const FULL_MAX = 2048;
  const FULL_WANT_MAX = 1024;
  const FULL_BATCH = 256;
  // Key to its whole row, or to null for a key the catalog lacks; oldest first.
  const FULL = new Map();
  const FULL_WANT = [];
  // Keys waiting or in flight: a key joins once.
  const fullNoted = new Set();
  let fullBusy = false;

  function fullCaller() {
    const stand = typeof window !== 'undefined' && typeof window.__fullTestBridge === 'function' ? window.__fullTestBridge : null;
    if (VornaBase.HAS_BRIDGE && !catalogStandin()) return (args) => invoke('catalog_rows', args);
    if (stand) return (args) => Promise.resolve().then(() => stand(args));
    return null;
  }

  function wantFull(keys) {
    for (const key of keys || []) {
      if (typeof key !== 'string' || FULL.has(key) || fullNoted.has(key)) continue;
      if (FULL_WANT.length >= FULL_WANT_MAX) break;
      FULL_WANT.push(key);
      fullNoted.add(key);
    }
    fullNext();
  }

  function fullNext() {
    if (fullBusy || !FULL_WANT.length) return;
    const call = fullCaller();
    if (!call) return;
    const batch = FULL_WANT.splice(0, FULL_BATCH);
    fullBusy = true;
    const done = () => {
      for (const key of batch) fullNoted.delete(key);
      fullBusy = false;
      fullNext();
    };
    call({ keys: batch }).then((answer) => {
      fullArrived(answer && Array.isArray(answer.rows) ? answer.rows : [], batch);
      done();
      catalogDraw();
    }, done);
  }

  function fullPut(key, row) {
    FULL.delete(key);
    FULL.set(key, row);
  }

  // A history page's sessions are the catalog's own rows: their light
  // sessions take the titles and records the list would otherwise ask for.
  function historyRowsKnown(answer) {
    const rows = [];
    for (const project of indexList(answer.projects)) {
      for (const s of indexList(project && project.sessions)) if (s && typeof s === 'object' && typeof s.key === 'string') rows.push(s);
    }
    fullArrived(rows, []);
  }

  // Rows into the cache and onto their light sessions; keys no row answered
  // are held as missing and never asked again.
  function fullArrived(rows, asked) {
    const answered = new Set();
    for (const row of rows || []) {
      if (!row || typeof row !== 'object' || typeof row.key !== 'string') continue;
      answered.add(row.key);
      fullPut(row.key, row);
      const light = INDEX.byKey.get(row.key);
      const title = row.title || VornaModel.UNTITLED;
      // The same row again changes nothing the model was made of.
      if (light && (light.title !== title || !VornaBase.sameFields(light.raw, row))) {
        light.title = title;
        light.raw = row;
        indexTouch(light.root);
      }
    }
    for (const key of asked || []) if (!answered.has(key) && !FULL.has(key)) FULL.set(key, null);
    while (FULL.size > FULL_MAX) {
      const oldest = FULL.keys().next().value;
      FULL.delete(oldest);
      const light = INDEX.byKey.get(oldest);
      if (light) {
        light.title = '';
        light.raw = null;
        indexTouch(light.root);
      }
    }
  }

  // --- history pages ---

  const HISTORY_WAY_BACK = 64;
  const HISTORY_WAIT = 180;
  const HISTORY_RETRIES = 3;
  const HISTORY_VISIBILITY = 'Visibility changed while reading history. Please browse again.';
  const HISTORY_BUSY = /busy|already.*progress|already.*read|history is loading/i;

  // The replacement for history_page on stand-in data, else the command; null
  // when there is none to ask.
  function historyCaller() {
    if (!VornaBase.HAS_BRIDGE) return null;
    if (!catalogStandin()) return (args) => invoke('history_page', args);
    const stand = typeof window !== 'undefined' && typeof window.__historyTestBridge === 'function' ? window.__historyTestBridge : null;
    return stand ? (args) => Promise.resolve().then(() => stand(args)) : null;
  }

  // The names column is held still while browsing, and let go at a reset.
  function historyHoldNames() {
    const s = catalogState();
    let width = null;
    const last = s && typeof s.last === 'function' ? s.last() : null;
    if (last && typeof last.NW === 'number') width = last.NW;
    else if (last && last.G && typeof last.G.NW === 'number') width = last.G.NW;
    if (width === null) return;
    HISTORY.namesWidth = width;
    const lanes = VornaHooks.get('VornaLanesView');
    if (lanes) lanes.fixNames(width);
  }

  function historyReleaseNames() {
    const lanes = VornaHooks.get('VornaLanesView');
    if (HISTORY.namesWidth !== null && lanes && lanes.NW_FIX === HISTORY.namesWidth) lanes.fixNames(null);
    HISTORY.namesWidth = null;
  }

  function historyReset() {
    historyReleaseNames();
    if (HISTORY.timer) clearTimeout(HISTORY.timer);
    HISTORY.timer = null;
    HISTORY.generation++;
    Object.assign(HISTORY, {
      page: null, pages: [], cursors: [], cursor: null, query: '', projectRoot: null, openOnly: true,
      busy: false, indexing: false, error: '', pending: null, retries: 0,
    });
  }

  // The catalog's first indexing is over (the scan that ran it ended).
  function endIndexing() {
    HISTORY.indexing = false;
  }

  // The history marked as being read while the catalog indexes (a scene
  // shows the history bar's loading state this way).
  function startIndexing() {
    HISTORY.busy = true;
    HISTORY.indexing = true;
  }

  // Reads the browsed scope again after the visibility or the hidden lists changed.
  function resetVisibilityPages() {
    if (!HISTORY.page && !HISTORY.busy && !HISTORY.error) return;
    const keep = { query: HISTORY.query, projectRoot: HISTORY.projectRoot, openOnly: HISTORY.openOnly, indexing: HISTORY.indexing };
    historyReset();
    Object.assign(HISTORY, keep);
    if (!catalogOpen()) return;
    if (HISTORY.indexing) {
      HISTORY.busy = true;
      catalogDraw();
      return;
    }
    historyLoad(null, 'first');
  }

  function projectHistory(project, openOnly) {
    if (!project || !project.root) return;
    const s = catalogState();
    clearFilterWords();
    if (s && (s.proj || s.sel) && typeof s.leave === 'function') s.leave();
    historyReset();
    HISTORY.projectRoot = project.root;
    HISTORY.openOnly = openOnly !== false;
    if (s) {
      VornaHooks.get('VornaRows').showProjectRow(project);
      VornaHooks.get('VornaNavigation').setHistoryOpen(true);
    }
    historyLoad(null, 'first');
  }

  function historySearch(words) {
    historyReset();
    HISTORY.query = String(words == null ? '' : words).trim();
    if (!historyCaller()) return;
    if (!HISTORY.query) {
      catalogRefresh();
      return;
    }
    HISTORY.busy = true;
    const generation = HISTORY.generation;
    HISTORY.timer = setTimeout(() => {
      HISTORY.timer = null;
      if (generation === HISTORY.generation) historyLoad(null, 'first');
    }, HISTORY_WAIT);
    catalogDraw();
  }

  // The project roots whose names hold the words: the user's own names, then
  // the scan's projects; each once, at most 256.
  function historyRoots(words) {
    const want = words.toLowerCase();
    const roots = [];
    const seen = new Set();
    const add = (root, name) => {
      if (roots.length >= 256 || typeof root !== 'string' || !root || seen.has(root)) return;
      if (String(name == null ? '' : name).toLowerCase().includes(want)) {
        seen.add(root);
        roots.push(root);
      }
    };
    const mine = VornaHooks.get('MINE');
    if (mine && mine.on && mine.doc && mine.doc.projects) {
      for (const [root, own] of Object.entries(mine.doc.projects)) add(root, own && own.name);
    }
    const s = catalogState();
    const tray = VornaHooks.get('VornaTray');
    const model = (tray && tray.trayData) || (s && s.ds) || null;
    for (const p of (model && model.PROJ) || []) add(p.root, p.name);
    return roots;
  }

  // The row the user is looking at: its root and its offset from the top.
  function historyAnchor() {
    const s = catalogState();
    const body = s && s.stage && typeof s.stage.querySelector === 'function' ? s.stage.querySelector('.body') : null;
    if (!body) return null;
    const top = body.scrollTop;
    for (const row of body.querySelectorAll('[data-root]')) {
      if (row.offsetTop + row.offsetHeight > top) return { body, top, root: row.getAttribute('data-root'), offset: row.offsetTop - top };
    }
    return { body, top, root: null, offset: 0 };
  }

  function historyRestore(anchor) {
    if (!anchor) return;
    const s = catalogState();
    const body = (s && s.stage && s.stage.querySelector('.body')) || anchor.body;
    let row = null;
    if (anchor.root !== null) {
      for (const candidate of body.querySelectorAll('[data-root]')) {
        if (candidate.getAttribute('data-root') === anchor.root) {
          row = candidate;
          break;
        }
      }
    }
    body.scrollTop = row ? row.offsetTop - anchor.offset : anchor.top;
  }

  // The held pages' projects merged: each root once, the first page's fields,
  // the sessions of every page, each key once.
  function historyMerge(pages) {
    const byRoot = new Map();
    const projects = [];
    for (const held of pages) {
      for (const project of indexList(held.answer.projects)) {
        if (!project || typeof project !== 'object') continue;
        let merged = byRoot.get(project.root);
        if (!merged) {
          merged = { entry: Object.assign({}, project, { sessions: [] }), keys: new Set() };
          byRoot.set(project.root, merged);
          projects.push(merged.entry);
        }
        for (const session of indexList(project.sessions)) {
          const key = session && session.key;
          if (key != null && merged.keys.has(key)) continue;
          if (key != null) merged.keys.add(key);
          merged.entry.sessions.push(session);
        }
      }
    }
    return projects;
  }

  // The document as the lanes show it while history is browsed: the page's
  // projects with what the scan knows of them laid under, each session the
  // scan also has taking its later activity and its start; the scan's other
  // projects stay (without sessions unless one project's history is shown).
  // The document's projects emptied for the history, one copy per project:
  // the same copy while the document holds the same project, so that the
  // model keeps its record from page to page.
  const historyEmptied = new WeakMap();
  let historyLaid = null; // the last overlay: { doc, page, root, out }

  function emptiedForHistory(known) {
    let copy = historyEmptied.get(known);
    if (!copy) historyEmptied.set(known, (copy = Object.assign({}, known, { sessions: [] })));
    return copy;
  }

  function historyOverlay(doc, page, root) {
    const laid = historyLaid;
    if (laid && laid.doc === doc && laid.page === page && laid.root === root) return laid.out;
    const out = historyOverlayMade(doc, page, root);
    historyLaid = { doc, page, root, out };
    return out;
  }

  function historyOverlayMade(doc, page, root) {
    const docProjects = indexList(doc && doc.projects);
    const byRoot = new Map(docProjects.map((p) => [p && p.root, p]));
    const seen = new Set();
    const projects = [];
    for (const project of indexList(page && page.projects)) {
      if (!project || typeof project !== 'object') continue;
      const known = byRoot.get(project.root);
      seen.add(project.root);
      if (!known) {
        projects.push(project);
        continue;
      }
      const sessions = indexList(project.sessions).map((session) => historyWithScan(session, known));
      projects.push(Object.assign({}, known, project, { name: known.name, sessions }));
    }
    for (const known of docProjects) {
      if (!known || seen.has(known.root)) continue;
      projects.push(root != null && known.root !== root ? known : emptiedForHistory(known));
    }
    return Object.assign({}, doc, { projects, history_page: true, history_root: root != null ? root : null });
  }

  // While history is browsed (or the lanes were last built from it), the
  // reader's session keeps its place: a session that the document in hand no
  // longer has is put back into its project with its own record, when it fits
  // the project history and the words shown. s: the reader's session of the
  // current model. Answers the document to build from, or null.
  function readerCarry(doc, s, history) {
    if (!doc || !s || !s.raw || typeof s.key !== 'string') return null;
    if (history.projectRoot != null && (s.root !== history.projectRoot || (history.openOnly && s.arch))) return null;
    const words = typeof history.query === 'string' ? history.query.trim().toLowerCase() : '';
    const holds = (text) => typeof text === 'string' && text.toLowerCase().includes(words);
    if (words && !holds(s.proj) && !holds(s.title)) return null;
    const projects = indexList(doc.projects);
    if (projects.some((p) => p && indexList(p.sessions).some((one) => one && one.key === s.key))) return null;
    let found = false;
    const next = projects.map((p) => {
      if (!p || p.root !== s.root) return p;
      found = true;
      return Object.assign({}, p, { sessions: indexList(p.sessions).concat([s.raw]) });
    });
    if (!found) next.push({ root: s.root, name: s.proj, sessions: [s.raw] });
    return Object.assign({}, doc, { projects: next });
  }

  function historyWithScan(session, known) {
    if (!session || typeof session !== 'object') return session;
    const account = session.account ?? null;
    const twin = indexList(known.sessions).find((s) => s && s.key === session.key && (s.account ?? null) === account);
    if (!twin) return session;
    const theirs = VornaModel.evidenceTime(twin.last_activity);
    const ours = VornaModel.evidenceTime(session.last_activity);
    const later = theirs != null && (ours == null || theirs > ours);
    const copy = Object.assign({}, session);
    if (later) copy.last_activity = twin.last_activity;
    if (copy.started_at == null && twin.started_at != null) copy.started_at = twin.started_at;
    return copy;
  }

  function historyHeld(loaded, direction, answer) {
    const fresh = { cursor: loaded, answer };
    const current = HISTORY.pages.find((held) => held.cursor === HISTORY.cursor) || null;
    let pages;
    if (HISTORY.projectRoot || direction === 'first' || !current) pages = [fresh];
    else if (direction === 'next') pages = [current, fresh];
    else pages = [fresh, current];
    const kept = [];
    for (const held of pages) if (!kept.some((other) => other.cursor === held.cursor)) kept.push(held);
    return kept.slice(-2);
  }

  function historyLoad(cursor, direction) {
    const dir = direction || 'first';
    const loaded = cursor == null ? null : cursor;
    const call = historyCaller();
    if (!call) return;
    if (HISTORY.inFlight) {
      HISTORY.pending = { cursor: loaded, direction: dir };
      HISTORY.busy = true;
      return;
    }
    HISTORY.inFlight = true;
    const generation = ++HISTORY.generation;
    const query = HISTORY.query;
    HISTORY.busy = true;
    HISTORY.error = '';
    const visibility = catalogAllView() ? 'all' : 'active';
    const args = {
      query: query || null,
      cursor: loaded,
      roots: query ? historyRoots(query) : [],
      projectRoot: HISTORY.projectRoot || null,
      openOnly: !!HISTORY.projectRoot && HISTORY.openOnly,
      visibility,
    };
    const current = () => generation === HISTORY.generation;
    const asked = call(args);
    // The busy state is drawn once the request is on its way.
    if (catalogOpen()) catalogDraw();
    asked.then((answer) => {
      if (!current() || !catalogOpen()) return;
      if (!answer || typeof answer !== 'object' || !Array.isArray(answer.projects)) throw new Error('history_page: no page');
      const hidden = catalogHidden();
      if (visibility === 'active' && hidden && Number.isInteger(answer.revision) && Number.isInteger(hidden.revision)
        && answer.revision !== hidden.revision) throw new Error(HISTORY_VISIBILITY);
      if (dir === 'next') {
        HISTORY.cursors.push(HISTORY.cursor);
        if (HISTORY.cursors.length > HISTORY_WAY_BACK) HISTORY.cursors.shift();
      } else if (dir === 'prev') {
        HISTORY.cursors.pop();
      }
      historyRowsKnown(answer);
      const anchor = historyAnchor();
      HISTORY.pages = historyHeld(loaded, dir, answer);
      HISTORY.page = Object.assign({}, answer, { projects: historyMerge(HISTORY.pages) });
      HISTORY.cursor = loaded;
      HISTORY.busy = false;
      HISTORY.retries = 0;
      historyHoldNames();
      catalogRefresh();
      historyRestore(anchor);
    }).catch((error) => {
      if (!current()) return;
      const text = catalogFailure(error);
      if (HISTORY_BUSY.test(text) && HISTORY.retries < HISTORY_RETRIES && catalogOpen()) {
        HISTORY.retries++;
        HISTORY.timer = setTimeout(() => {
          HISTORY.timer = null;
          if (current() && catalogOpen()) historyLoad(loaded, dir);
        }, HISTORY_WAIT);
        return;
      }
      HISTORY.busy = false;
      HISTORY.error = text;
      catalogDraw();
    }).then(() => {
      HISTORY.inFlight = false;
      const next = HISTORY.pending;
      HISTORY.pending = null;
      if (next && catalogOpen()) historyLoad(next.cursor, next.direction);
    });
  }

  // What the catalog says of older history: the page's, else the document's.
  function historyCoverage() {
    if (HISTORY.page && HISTORY.page.coverage && typeof HISTORY.page.coverage === 'object') return HISTORY.page.coverage;
    const doc = catalogDocument();
    return doc && doc.metadata && typeof doc.metadata === 'object' ? doc.metadata : null;
  }

  function historyOlder() {
    const coverage = historyCoverage();
    if (HISTORY.busy) return;
    if (coverage && coverage.older_exhausted && !coverage.window_evicted) return;
    HISTORY.busy = true;
    HISTORY.indexing = true;
    HISTORY.error = '';
    const generation = HISTORY.generation;
    catalogDraw();
    invoke('load_older_history', {}).then(null, (error) => {
      if (generation !== HISTORY.generation || !catalogOpen()) return;
      HISTORY.busy = false;
      HISTORY.indexing = false;
      HISTORY.error = catalogFailure(error);
      catalogDraw();
    });
  }

  function coverageWords(coverage) {
    if (!coverage) return 'History coverage unknown';
    if (coverage.sources_unavailable) {
      return 'Some history is unavailable' + (coverage.window_evicted ? ' · older history can be reloaded' : '');
    }
    if (coverage.complete) return 'All history available';
    if (coverage.older_exhausted && coverage.window_evicted) return 'Older history can be reloaded';
    if (coverage.older_exhausted) return 'Available history loaded';
    return 'Older history not fully loaded';
  }

  function historyCount(n) {
    return Number(n).toLocaleString('en-US');
  }

  // The history bar's markup; the empty text when there is no history to show.
  function historyBar() {
    const fixture = typeof window !== 'undefined' && window.__historyFixture;
    if (!VornaBase.HAS_BRIDGE || (catalogStandin() && !fixture)) return '';
    const coverage = historyCoverage();
    const words = coverageWords(coverage);
    const page = HISTORY.page;
    const total = page && typeof page.total === 'number' && Number.isFinite(page.total) ? page.total : null;
    const off = HISTORY.busy ? ' disabled' : '';
    const button = (action, label, extra) => `<button type="button" data-history="${action}"${extra || ''}${off}>${esc(label)}</button>`;
    const prev = HISTORY.cursors.length
      ? button('prev', '‹', ' aria-label="Previous history page"') : '';
    const next = page && page.next_cursor != null
      ? button('next', '›', ' aria-label="Next history page"') : '';
    const coverageSpan = `<span class="coverage">${esc(words)}</span>`;
    const parts = [];
    if (HISTORY.projectRoot) {
      let status;
      if (HISTORY.error) status = HISTORY.error;
      else if (HISTORY.busy) status = 'Loading project history…';
      else if (total === null) status = 'Project history';
      else if (HISTORY.openOnly) status = historyCount(total) + ' indexed open sessions';
      else status = historyCount(total) + ' indexed sessions including archived';
      parts.push(`<span class="history-status">${esc(status)}</span>`);
      if (HISTORY.error) parts.push(button('retry', 'Retry'));
      parts.push(button('scope', HISTORY.openOnly ? 'Include archived' : 'Open only'));
      parts.push(prev, next, button('recent', 'Back to recent'));
      if (coverage && !coverage.complete) parts.push(coverageSpan);
    } else {
      let status;
      if (HISTORY.error) status = HISTORY.error;
      else if (HISTORY.busy) status = 'Loading history…';
      else if (total !== null && HISTORY.query) status = total === 1 ? '1 match' : historyCount(total) + ' matches';
      else if (total !== null) status = total === 1 ? '1 session' : historyCount(total) + ' sessions';
      else status = 'Session history';
      parts.push(`<span class="history-status" title="${esc(words)}">${esc(status)}</span>`);
      if (HISTORY.error) parts.push(button('retry', 'Retry'));
      parts.push(page || HISTORY.error ? button('recent', 'Recent') : button('browse', 'Browse'));
      parts.push(prev, next);
      if (!coverage || !coverage.complete) {
        const exhausted = !!(coverage && coverage.older_exhausted);
        const evicted = !!(coverage && coverage.window_evicted);
        if (exhausted && evicted) parts.push(button('older', 'Reload history'));
        else parts.push(button('older', 'Load older', exhausted ? ' disabled' : ''));
      }
      parts.push(coverageSpan);
    }
    return `<div class="historybar" aria-live="polite">${parts.join('')}</div>`;
  }

  // A history bar button's action; false when it was not one (or while busy).
  function historyAction(action) {
    if (HISTORY.busy) return false;
    switch (action) {
      case 'browse':
        historyReset();
        historyLoad(null, 'first');
        return true;
      case 'retry':
        resetVisibilityPages();
        catalogRefresh();
        return true;
      case 'scope':
        HISTORY.openOnly = !HISTORY.openOnly;
        resetVisibilityPages();
        catalogRefresh();
        return true;
      case 'recent':
        historyReset();
        clearFilterWords();
        catalogRefresh();
        return true;
      case 'next':
        if (!HISTORY.page || HISTORY.page.next_cursor == null) return false;
        historyLoad(HISTORY.page.next_cursor, 'next');
        return true;
      case 'prev':
        if (!HISTORY.cursors.length) return false;
        historyLoad(HISTORY.cursors[HISTORY.cursors.length - 1], 'prev');
        return true;
      case 'older':
        historyOlder();
        return true;
      default:
        return false;
    }
  }

  return Object.freeze({
    endIndexing,
    startIndexing,
    catalogHidden, activeIndex, activeScaffoldsFor, indexTouch, lightRows, indexAdopt, indexPatch, indexWanted, indexSessions,
    FULL, FULL_WANT, get fullBusy() { return fullBusy; }, wantFull, historyRowsKnown, fullArrived, historyReset, resetVisibilityPages,
    projectHistory, historySearch, emptiedForHistory, historyOverlay, readerCarry, historyLoad, historyOlder, historyBar, historyAction,
  });
})();

// Page globals other modules call by name (window functions, there from the
// script's start).
function activeScaffoldsFor(doc, msg, hidden) {
  return VornaCatalog.activeScaffoldsFor(doc, msg, hidden);
}

function indexWanted(doc) {
  return VornaCatalog.indexWanted(doc);
}

function wantFull(keys) {
  return VornaCatalog.wantFull(keys);
}

function historyReset() {
  return VornaCatalog.historyReset();
}

function resetVisibilityPages() {
  return VornaCatalog.resetVisibilityPages();
}

function projectHistory(project, openOnly) {
  return VornaCatalog.projectHistory(project, openOnly);
}

function historySearch(words) {
  return VornaCatalog.historySearch(words);
}

function historyLoad(cursor, direction) {
  return VornaCatalog.historyLoad(cursor, direction);
}

function historyBar() {
  return VornaCatalog.historyBar();
}

