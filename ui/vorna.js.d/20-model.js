// The page's model of the latest scan: projects and their sessions, each
// session with its family, age and marks, each project with its counts and
// its place among the rows. Every view draws from the one model in DS.
//
// uses: VornaHooks, VornaBase

// The model every view draws from, a page global only the model below
// replaces (useData).
let DS = null;

const VornaModel = (function () {
  // A collaborator of a later module, or undefined while that module is
  // missing (or not run yet: its names are still uninitialised).
  function opt(get) {
    try {
      return get();
    } catch (error) {
      return undefined;
    }
  }

  function own(map, key) {
    return map && typeof map === 'object' && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
  }

  function pageState() {
    return opt(() => st) || {};
  }

  // --- product words ---

  // The agents this build watches, in the order the page names them.
  const TOOLS = ['claude', 'codex', 'antigravity', 'opencode'];
  const PNAME = { claude: 'Claude Code', codex: 'Codex', antigravity: 'Antigravity', opencode: 'OpenCode' };
  const PAGENT = { claude: 'Claude', codex: 'Codex', antigravity: 'Antigravity', opencode: 'OpenCode' };
  const PNOUN = { claude: 'session', codex: 'thread', antigravity: 'session', opencode: 'session' };
  // The agents' homes as the scan looks in them, without the folders an
  // environment variable or Settings adds.
  const PDIR = { claude: '~/.claude', codex: '~/.codex', antigravity: '~/.gemini', opencode: '~/.local/share/opencode' };

  function PRODUCT(s) {
    const tool = s && s.tool;
    return own(PNAME, tool) || tool || 'Claude Code';
  }

  function AGENT(s) {
    const tool = s && s.tool;
    return own(PAGENT, tool) || tool || 'Claude';
  }

  function NOUN(x) {
    const tool = typeof x === 'string' ? x : x && x.tool;
    return own(PNOUN, tool) || 'session';
  }

  // "a", "a and b", "a, b, and c".
  function joinWords(words, conjunction) {
    const and = conjunction || 'and';
    const list = words || [];
    if (list.length === 0) return '';
    if (list.length === 1) return String(list[0]);
    if (list.length === 2) return list[0] + ' ' + and + ' ' + list[1];
    return list.slice(0, -1).join(', ') + ', ' + and + ' ' + list[list.length - 1];
  }

  // What this machine has, from the scan's products; a document without them
  // has every product.
  function productsOf(raw) {
    const products = raw && raw.products && typeof raw.products === 'object' ? raw.products : null;
    const has = { unread: {} };
    for (const tool of TOOLS) {
      const word = products ? own(products, tool) : 'present';
      has[tool] = word != null && word !== 'absent';
      has.unread[tool] = word === 'unread';
    }
    has.present = TOOLS.filter((tool) => has[tool]);
    has.multi = has.both = has.present.length >= 2;
    has.one = has.present.length === 1 ? has.present[0] : null;
    has.none = has.present.length === 0;
    const accounts = raw && Array.isArray(raw.accounts) ? raw.accounts : [];
    has.several = accounts.filter((account) => account && account.tool === 'claude').length > 1;
    return has;
  }

  function namedProducts(has) {
    return has && has.present && has.present.length ? has.present : TOOLS;
  }

  function productsWord(has, conjunction) {
    return joinWords(namedProducts(has).map((tool) => PNAME[tool]), conjunction);
  }

  function productDirs(has) {
    return joinWords(namedProducts(has).map((tool) => PDIR[tool]), 'and');
  }

  // --- sessions: status, time, order ---

  const ASK_KINDS = new Set(['ask', 'question', 'plan', 'needs you', 'needs action', 'blocked', 'permission']);
  const LEFT_WHY = {
    error: 'ended with an error',
    'cut off': 'cut off mid-turn',
    aborted: 'aborted',
    'cut short': 'cut short',
    stopped: 'stopped mid-task',
    interrupted: 'interrupted',
    unread: 'unread reply',
  };
  const SUGGESTED_WHY = 'a next step was suggested';
  const UNTITLED = 'untitled session';

  // The lower the more urgent: a question, then anything moving, then left.
  const URG = { ask: 0, run: 1, left: 2 };

  // The scan family of a scan session, with the words for how it stopped.
  function stOf(s) {
    const status = s && s.status;
    if (status === 'running') return { st: 'run', why: null, sub: null };
    if (status === 'waiting') {
      const kind = s.reason_kind;
      if (kind == null || ASK_KINDS.has(kind)) return { st: 'ask', why: null, sub: null };
      return { st: 'left', why: own(LEFT_WHY, kind) || null, sub: null };
    }
    if (status === 'suggested') return { st: 'left', why: SUGGESTED_WHY, sub: 'next' };
    return { st: 'left', why: null, sub: null };
  }

  // The state one session shows; the list view's rule when it is loaded, so
  // that marks, words and the reader agree with the list.
  function shownSt(s) {
    const strata = VornaHooks.get('VornaStrata');
    if (strata && typeof strata.stateOf === 'function') return strata.stateOf(s);
    if (s.st === 'run' && !s.arch) return 'run';
    if (s.arch || s.hidden) return 'done';
    if (s.st === 'ask') return 'ask';
    if (s.st === 'left' && (s.why || s.sub === 'next')) return 'left';
    return 'done';
  }

  function evidenceTime(text) {
    if (typeof text !== 'string') return null;
    const t = Date.parse(text);
    return Number.isFinite(t) ? t : null;
  }

  function ageOf(t, now) {
    if (t == null || !Number.isFinite(t)) return Infinity;
    return Math.max(0, (now - t) / VornaBase.HOUR);
  }

  // Newest first; two undated sessions go by start, the later first.
  function bySessionTime(x, y) {
    const xa = x.a;
    const ya = y.a;
    if (xa === Infinity && ya === Infinity) return (y.started || 0) - (x.started || 0);
    if (xa === ya) return 0;
    if (xa === Infinity) return 1;
    if (ya === Infinity) return -1;
    return xa - ya;
  }

  // The last-activity times that a conversation read found newer than the
  // scan's, by session mark key; times only, never text.
  const confirmedActivity = new Map();

  // --- hidden marks ---

  // A Claude session can be seen through more than one account: its marks
  // are kept per account.
  function sessionMarkKey(key, account) {
    if (typeof key === 'string' && key.startsWith('claude:') && account && account !== 'unknown') {
      return JSON.stringify([key, account]);
    }
    return key;
  }

  function sessionMark(hidden, key, account) {
    const sessions = hidden && hidden.sessions;
    const scoped = sessionMarkKey(key, account);
    if (scoped !== key) {
      const mark = own(sessions, scoped);
      if (mark) return mark;
    }
    const mark = own(sessions, key);
    if (mark && (!mark.account || mark.account === account)) return mark;
    return null;
  }

  // The session key inside a stored mark key with its account, the JSON text
  // of [key, account]; null for any other stored key.
  function scopedMarkKey(stored) {
    if (!stored.startsWith('[')) return null;
    try {
      const scoped = JSON.parse(stored);
      return Array.isArray(scoped) && typeof scoped[0] === 'string' ? scoped[0] : null;
    } catch (error) {
      return null; // not a key with its account
    }
  }

  // Hidden through t: activity newer than the mark's cut-off brings the
  // session back.
  function hiddenThrough(mark, t) {
    if (!mark) return false;
    if (t == null) return true;
    const last = mark.last;
    let cut = mark.at;
    if (typeof last === 'number' && last > 0) cut = Math.min(last, typeof mark.at === 'number' && mark.at !== 0 ? mark.at : last);
    return typeof cut === 'number' && t <= cut;
  }

  // --- families and projects ---

  const NOKIDS = Object.freeze([]);

  function moreUrgent(a, b) {
    return (URG[b] ?? 2) < (URG[a] ?? 2) ? b : a;
  }

  // A project record from its name and sessions; extra.count marks a group's
  // merged record, which keeps the families its members already have.
  function mk(name, sessions, extra) {
    const ss = sessions || [];
    let least = Infinity;
    let firstT = null; // the oldest time among the sessions, whose age is the greatest
    for (const s of ss) {
      if (s.a < least) least = s.a;
      if (Number.isFinite(s.t) && (firstT === null || s.t < firstT)) firstT = s.t;
    }
    const p = Object.assign({ name, ss, lead: least, firstT }, extra || {});
    const openAll = ss.filter((s) => !s.arch).sort(bySessionTime);
    const merged = p.count != null;
    if (!merged) {
      let parented = false;
      for (const s of openAll) {
        s.kids = NOKIDS;
        s.root0 = s;
        if (s.par != null) parented = true;
      }
      if (parented) {
        const byId = new Map();
        for (const s of openAll) {
          if (s.lid != null && !byId.has(s.lid)) byId.set(s.lid, s);
        }
        for (const s of openAll) {
          if (s.id != null && !byId.has(s.id)) byId.set(s.id, s);
        }
        // Each session's top: its parents followed while they are open here,
        // at most 20 steps. A chain that loops, or whose end is not a top
        // itself, leaves the session a family of its own.
        const tops = openAll.map((s) => {
          let top = s;
          const seen = new Set([s]);
          for (let step = 0; step < 20 && top.par != null; step++) {
            const parent = byId.get(top.par);
            if (!parent || parent === top) break;
            if (seen.has(parent)) return s;
            seen.add(parent);
            top = parent;
          }
          return top;
        });
        const topOf = new Map(openAll.map((s, i) => [s, tops[i]]));
        openAll.forEach((s, i) => {
          const top = topOf.get(tops[i]) === tops[i] ? tops[i] : s;
          s.root0 = top;
          if (top !== s) {
            if (top.kids === NOKIDS) top.kids = [];
            top.kids.push(s);
          }
        });
      }
    }
    p.openAll = openAll;
    p.open = [];
    p.lines = [];
    p.asks = [];
    p.lefts = [];
    p.runs = [];
    const inOpen = merged ? new Set(openAll) : null;
    for (const s of openAll) {
      if (!merged && s.root0 !== s) {
        s.fam = undefined;
        continue;
      }
      if (merged && s.root0 && s.root0 !== s && inOpen.has(s.root0)) continue;
      let fam = s.st;
      for (const kid of s.kids || NOKIDS) fam = moreUrgent(fam, kid.st);
      s.fam = fam;
      p.open.push(s);
      p.lines.push(s);
      for (const kid of s.kids || NOKIDS) p.lines.push(kid);
      if (fam === 'ask') p.asks.push(s);
      else if (fam === 'run') p.runs.push(s);
      else p.lefts.push(s);
    }
    p.folded = openAll.length - p.open.length;
    p.archived = ss.length - openAll.length;
    if (openAll.length) p.lead = openAll[0].a;
    return p;
  }

  // --- building the model ---

  function activitySeries(series, activity, now) {
    const out = [];
    if (!Array.isArray(series)) return out;
    for (const entry of series) {
      if (!Array.isArray(entry)) continue;
      const age = (now - (activity.start + entry[0] * activity.bucket_seconds) * 1000) / VornaBase.HOUR;
      const count = (Number(entry[1]) || 0) + (Number(entry[2]) || 0);
      if (Number.isFinite(age) && count > 0) out.push([age, count]);
    }
    return out.sort((x, y) => x[0] - y[0]);
  }

  // The per-hour rate most buckets stay under: the 90th percentile, at least 60.
  function actRef(projects, BH) {
    const rates = [];
    for (const p of projects || []) {
      for (const entry of p.act || []) rates.push(entry[1] / BH);
    }
    if (!rates.length) return 60;
    rates.sort((x, y) => x - y);
    return Math.max(60, rates[Math.min(rates.length - 1, Math.floor(0.9 * rates.length))]);
  }

  function lightOf(root) {
    const index = opt(() => INDEX);
    const byRoot = index && index.byRoot;
    if (!byRoot) return [];
    const list = byRoot instanceof Map ? byRoot.get(root) : own(byRoot, root);
    return Array.isArray(list) ? list : [];
  }

  function clearedMarkOf(key, t) {
    const clear = VornaHooks.get('VornaClear');
    if (!clear || typeof clear.markOf !== 'function') return null;
    return clear.markOf(key, t) || null;
  }

  function surfaceOf(raw) {
    if (raw.app === 'desktop') return 'desktop';
    if (raw.app) return 'cli';
    return raw.surface || 'desktop';
  }

  function residentSession(raw, project, now) {
    const tool = raw.tool || (typeof raw.key === 'string' ? raw.key.split(':')[0] : null);
    const key = raw.key || tool + ':' + raw.id;
    const account = raw.account ?? null;
    const scanT = evidenceTime(raw.last_activity);
    const seen = confirmedActivity.get(sessionMarkKey(key, account));
    let t = scanT;
    if (typeof seen === 'number' && Number.isFinite(seen) && (t == null || seen > t)) t = seen;
    const family = stOf(raw);
    return {
      key,
      id: raw.id ?? null,
      lid: raw.local_id ?? null,
      par: (raw.spawned_from && raw.spawned_from.id) ?? null,
      tool,
      account,
      title: raw.title || UNTITLED,
      t,
      started: evidenceTime(raw.started_at),
      a: ageOf(t, now),
      st: family.st,
      why: family.why,
      sub: family.sub,
      cleared: null,
      clearedFrom: null,
      live: raw.live ?? null,
      surface: surfaceOf(raw),
      auto: raw.app === 'automated',
      purged: raw.purged || null,
      gone: !!(project.gone || raw.folder_gone),
      proj: project.name,
      root: project.root,
      arch: !!raw.archived,
      hidden: false,
      projectHidden: false,
      raw,
    };
  }

  // A session that asks or was left and is cleared through its time shows as
  // left with nothing to say until it moves again.
  function applyCleared(s) {
    if (s.st !== 'ask' && s.st !== 'left') return;
    const mark = clearedMarkOf(s.key, s.t);
    if (!mark) return;
    s.clearedFrom = s.st;
    s.cleared = mark.at ?? null;
    s.st = 'left';
    s.why = null;
    s.sub = null;
  }

  function countsTotal(counts) {
    let total = 0;
    for (const value of Object.values(counts)) if (typeof value === 'number' && Number.isFinite(value)) total += value;
    return total;
  }

  function groupId(group, i) {
    const id = group.id != null && group.id !== '' ? String(group.id) : 'g' + i;
    return id.replace(/[^A-Za-z0-9_-]/g, '_');
  }

  // --- projects kept between builds ---
  //
  // Between two builds most projects of a big catalog change in nothing but
  // the time: a project's record is made of its project in the document (the
  // very same object while the document is), its summary, its light sessions
  // and the marks on them. Its record is kept and handed out again, its ages
  // brought to the new time, while its name, document project, summary, light
  // sessions (the index counts every change to a root's list), the resident
  // keys among them and the hidden and cleared marks stay. Builds of one kind
  // share one store; a project rebuilt by a build of another kind (the other
  // writes its own view onto the shared light sessions) is made again.

  const KEPT_BUILDS = new Map(); // kind -> { byRoot, clear, hidden, projects: Map(root -> entry) }
  const KEPT_KINDS = 4;
  let keptSerial = 0;
  // The writing kind of the latest build, and a count of its changes: while
  // it stays, the shared lists carry no other kind's view.
  let lightWriter = null;
  let lightWriterEpoch = 0;
  // On a root's list of light sessions, which the builds of every kind share:
  // `keptWriter`, the writing kind whose build last made a record of them, and
  // `keptAged`, the time their ages were last reckoned for (builds of two
  // kinds in one refresh share the time).
  const NO_LIGHTS = Object.freeze([]);
  const NO_MARKS = Object.freeze([]);

  // The catalog's summaries as a build reads them, kept while they come in
  // the same lists: the summaries shown (the Active aggregate's, else the
  // catalog's), by root; the first of each root, in order; and for the
  // aggregate, the catalog's summaries it leaves out, counted by root.
  const SUMMARY_GROUNDS = { plain: null, scoped: null };

  function summaryGround(metaSource, scaffoldSource) {
    const slot = scaffoldSource ? 'scoped' : 'plain';
    const held = SUMMARY_GROUNDS[slot];
    if (held && held.metaSource === metaSource && held.scaffoldSource === scaffoldSource) return held;
    const objects = (list) => (Array.isArray(list) ? list.filter((m) => m && typeof m === 'object') : []);
    const metaList = objects(metaSource);
    const summaries = scaffoldSource ? objects(scaffoldSource) : metaList;
    const byRoot = new Map();
    const unique = [];
    for (const m of summaries) {
      if (byRoot.has(m.root)) continue;
      byRoot.set(m.root, m);
      unique.push(m);
    }
    const missingByRoot = new Map();
    let missing = 0;
    if (scaffoldSource) {
      for (const m of metaList) {
        if (byRoot.has(m.root)) continue;
        missing += 1;
        missingByRoot.set(m.root, (missingByRoot.get(m.root) || 0) + 1);
      }
    }
    const ground = { metaSource, scaffoldSource, byRoot, unique, missing, missingByRoot };
    SUMMARY_GROUNDS[slot] = ground;
    return ground;
  }

  function keptIndex() {
    const index = opt(() => INDEX);
    return index && index.byRoot instanceof Map && index.byKey instanceof Map && index.touched instanceof Map ? index : null;
  }

  function keptClearMarks() {
    const clear = VornaHooks.get('VornaClear');
    return clear && typeof clear.marks === 'function' ? clear.marks() : null;
  }

  // Words that change when what a record reads beyond its document project
  // and its light sessions changes: its summary's parts, and which of the
  // keys its project's hidden marks name are resident.
  function keptFacts(summary, marks, residentKeys) {
    let resident = '';
    for (const m of marks) resident += residentKeys.has(m.key) ? '1' : '0';
    if (!summary) return [null, null, null, null, resident];
    return [summary.name, summary.last_activity, summary.last_open_activity, summary.counts, resident];
  }

  function sameFacts(a, b) {
    return a[0] === b[0] && a[1] === b[1] && a[2] === b[2] && a[4] === b[4] && VornaBase.sameFields(a[3], b[3]);
  }

  // The roots and project names whose records may read a mark that differs
  // between two hidden lists. residentRoots: a resident session's key -> its
  // project's root.
  function hiddenChanges(before, after, index, residentRoots) {
    const roots = new Set();
    const names = new Set();
    const text = (mark) => (mark === undefined ? '' : JSON.stringify(mark));
    const sessionKey = (stored, mark) => (mark && typeof mark.key === 'string' ? mark.key : scopedMarkKey(stored) || stored);
    const sessions = [(before && before.sessions) || {}, (after && after.sessions) || {}];
    for (const [i, marks] of sessions.entries()) {
      for (const [stored, mark] of Object.entries(marks)) {
        const other = own(sessions[1 - i], stored);
        if (i === 1 && other !== undefined) continue;
        if (other !== undefined && text(other) === text(mark)) continue;
        for (const one of [mark, other]) {
          if (!one) continue;
          if (one.project != null) names.add(one.project);
          const key = sessionKey(stored, one);
          const light = index.byKey.get(key);
          if (light) roots.add(light.root);
          if (residentRoots.has(key)) roots.add(residentRoots.get(key));
        }
      }
    }
    const projects = [(before && before.projects) || {}, (after && after.projects) || {}];
    for (const [i, marks] of projects.entries()) {
      for (const [root, mark] of Object.entries(marks)) {
        const other = own(projects[1 - i], root);
        if (other === undefined || text(other) !== text(mark)) roots.add(root);
      }
    }
    return { roots, names };
  }

  // The kept records for one kind of build, with what changed since its last
  // build let go; null where nothing may be kept.
  function keptRecords(kind, writes, hidden, residentRoots, residentKeys) {
    const index = keptIndex();
    if (!index) return null;
    const clear = keptClearMarks();
    let store = KEPT_BUILDS.get(kind);
    if (store && (store.byRoot !== index.byRoot || store.clear !== clear)) store = null;
    if (!store) {
      store = { byRoot: index.byRoot, clear, hidden, projects: new Map() };
      KEPT_BUILDS.delete(kind);
      KEPT_BUILDS.set(kind, store);
      while (KEPT_BUILDS.size > KEPT_KINDS) KEPT_BUILDS.delete(KEPT_BUILDS.keys().next().value);
    } else if (store.hidden !== hidden) {
      const changed = hiddenChanges(store.hidden, hidden, index, residentRoots);
      for (const [root, entry] of store.projects) {
        if (changed.roots.has(root) || changed.names.has(entry.name)) store.projects.delete(root);
      }
      store.hidden = hidden;
    }
    // The resident keys that are light sessions too, by the root of those.
    const shadows = new Map();
    for (const key of residentRoots.keys()) {
      const light = index.byKey.get(key);
      if (light) shadows.set(light.root, (shadows.get(light.root) || '') + key + '\n');
    }
    const serial = ++keptSerial;
    const shadowOf = (root) => (shadows.size ? shadows.get(root) || '' : '');
    // A root's list changes in place only with its count in `touched`; the
    // list an entry holds is the root's while that count stays. Without a
    // change to the index since this store's last build, no count moved.
    const lightsOf = (root) => index.byRoot.get(root) || NO_LIGHTS;
    const untouched = typeof index.touchSerial === 'number' && store.touchSerial === index.touchSerial;
    store.touchSerial = index.touchSerial;
    // Every list this store's records hold was written by its last build;
    // while no build of another writing kind ran since, they are still its own.
    if (writes !== lightWriter) {
      lightWriter = writes;
      lightWriterEpoch += 1;
    }
    const ownLists = store.writerEpoch === lightWriterEpoch;
    store.writerEpoch = lightWriterEpoch;
    let handed = 0;
    const wrote = (list, now, aged) => {
      if (list === NO_LIGHTS) return;
      if (list.keptWriter !== writes) list.keptWriter = writes;
      if (aged) list.keptAged = now;
    };
    return {
      // The record of a project as last built, its ages brought to now;
      // undefined when it must be built. doc: its project in the document,
      // or null; marks: the hidden marks of its name.
      take(root, name, doc, summary, marks, now) {
        const entry = store.projects.get(root);
        if (!entry || entry.taken === serial) return undefined;
        const list = entry.list;
        if ((!ownLists && list !== NO_LIGHTS && list.keptWriter !== writes) || entry.name !== name || entry.doc !== doc ||
            (!untouched && entry.touched !== (index.touched.get(root) || 0)) || entry.shadow !== shadowOf(root) ||
            now < entry.now) {
          return undefined;
        }
        // Without marks, the same summary makes the same facts.
        if (entry.summary !== summary || marks.length || entry.marked) {
          const facts = keptFacts(summary, marks, residentKeys);
          if (!sameFacts(entry.facts, facts)) return undefined;
          entry.facts = facts;
          entry.summary = summary;
        }
        entry.taken = serial;
        handed += 1;
        // A record with resident sessions has them to itself; the catalog's
        // sessions are aged again once their ages are a minute behind. Its
        // lead moves with its sessions' ages and its latest open activity.
        const aged = doc !== null || agesBehind(list.keptAged, now);
        if (entry.p && (aged || entry.lastOpen != null || entry.agedAt !== list.keptAged)) {
          agedRecord(entry.p, entry.lastOpen, now, aged);
        }
        wrote(list, now, aged);
        entry.agedAt = list.keptAged;
        entry.now = now;
        return entry;
      },
      // What a build made of a project (p null when it shows nothing), to be
      // handed out next time; a record with a session dated after now is not
      // kept (its age is held at zero).
      keep(root, name, doc, summary, marks, now, record) {
        const list = lightsOf(root);
        wrote(list, now, true);
        const future = record.p && (record.p.ss.some((s) => s.t != null && s.t > now) || (record.lastOpen != null && record.lastOpen > now));
        if (record.p && (record.p.activeWork || future)) {
          store.projects.delete(root);
          return;
        }
        if (record.p) record.p.sealed = true;
        const held = store.projects.get(root);
        if (!held || held.taken !== serial) handed += 1;
        store.projects.set(root, {
          name, doc, list, touched: index.touched.get(root) || 0, shadow: shadowOf(root),
          summary, marked: marks.length > 0, facts: keptFacts(summary, marks, residentKeys),
          now, p: record.p, hid: record.hid, lastOpen: record.lastOpen, taken: serial, agedAt: list.keptAged,
        });
      },
      // A project built without keeping it, over the same light sessions.
      drop(root, now) {
        store.projects.delete(root);
        wrote(lightsOf(root), now, true);
      },
      done() {
        if (handed === store.projects.size) return;
        for (const [root, entry] of store.projects) if (entry.taken !== serial) store.projects.delete(root);
      },
    };
  }

  // Whether light sessions last aged at `aged` are too far behind now. Ages
  // are read to the minute (the list reckons from the minute, time words say
  // minutes), and over a big catalog rewriting every session's age costs a
  // walk of memory that no other part of a refresh needs.
  const AGE_STEP = 60000;

  function agesBehind(aged, now) {
    return typeof aged !== 'number' || now < aged || now - aged >= AGE_STEP;
  }

  // A kept record at a new time: its sessions' ages and its lead, as the
  // build reckons them.
  function agedRecord(p, lastOpen, now, sessionsToo) {
    // ageOf, written out: this runs over every session of a big catalog
    if (sessionsToo) {
      for (const s of p.ss) {
        const t = s.t;
        s.a = typeof t === 'number' && t - t === 0 ? (now > t ? (now - t) / VornaBase.HOUR : 0) : Infinity;
      }
    }
    p.lead = p.openAll.length ? p.openAll[0].a : Infinity;
    if (lastOpen != null) p.lead = Math.min(p.lead, ageOf(lastOpen, now));
  }

  // Lets go of the records kept for builds of other kinds than model's
  // (of all, without a model).
  function forgetKeptBuilds(model) {
    for (const kind of Array.from(KEPT_BUILDS.keys())) if (!model || kind !== model.keptKind) KEPT_BUILDS.delete(kind);
  }

  // What is reckoned of a built model, by name: its records do not change
  // after the build, so each is reckoned once.
  const MODEL_RECKONED = new WeakMap();

  function builtModel(m) {
    return MODEL_RECKONED.has(m);
  }

  function reckonedOnce(m, name, reckon) {
    const held = MODEL_RECKONED.get(m);
    if (!held) return reckon();
    if (!(name in held)) held[name] = reckon();
    return held[name];
  }

  function build(raw, spec) {
    raw = raw && typeof raw === 'object' ? raw : {};
    spec = spec || {};
    const now = typeof spec.now === 'number' ? spec.now : VornaBase.now();
    const all = !!spec.includeHidden;
    const scoped = !all && Array.isArray(spec.activeScaffolds);
    const plain = !all && !scoped;
    const hiddenLists = opt(() => HIDDEN) || null;
    const hiddenProjects = hiddenLists && hiddenLists.projects;
    let hid = 0;

    // 1. recorded activity
    const activity = raw.activity;
    const hasAct = !!(activity && Number.isFinite(activity.start) && activity.bucket_seconds > 0);
    const BH = hasAct ? activity.bucket_seconds / 3600 : 0;

    // 2. hidden session marks by project name, and the sessions they may
    // name (a session named by none is looked up in none)
    const marksByProject = new Map();
    const markedKeys = new Set();
    if (hiddenLists && hiddenLists.sessions) {
      for (const [stored, mark] of Object.entries(hiddenLists.sessions)) {
        markedKeys.add(stored);
        if (mark && typeof mark.key === 'string') markedKeys.add(mark.key);
        const scoped = scopedMarkKey(stored);
        if (scoped) markedKeys.add(scoped);
      }
    }
    if (plain && hiddenLists && hiddenLists.sessions) {
      for (const [stored, mark] of Object.entries(hiddenLists.sessions)) {
        if (!mark || mark.project == null) continue;
        let list = marksByProject.get(mark.project);
        if (!list) marksByProject.set(mark.project, (list = []));
        list.push({ key: mark.key || stored, mark });
      }
    }

    // 3. the document's projects, then the catalog's
    const docProjects = Array.isArray(raw.projects) ? raw.projects.filter((p) => p && typeof p === 'object') : [];
    const docRoots = new Set(docProjects.map((p) => p.root));
    const hasMeta = !!(raw.metadata && typeof raw.metadata === 'object');
    const ground = summaryGround(raw.metadata_projects, scoped ? spec.activeScaffolds : null);
    const summaryBy = ground.byRoot;
    if (scoped) {
      hid += ground.missing;
      for (const root of docRoots) hid -= ground.missingByRoot.get(root) || 0;
    }
    // The catalog's projects come after the document's, those it holds left out.
    const docCount = docProjects.length;
    const sourceCount = docCount + ground.unique.length;

    const residentKeys = new Set();
    const residentRoots = new Map();
    for (const p of docProjects) {
      for (const s of Array.isArray(p.sessions) ? p.sessions : []) {
        if (!s || !s.key) continue;
        residentKeys.add(s.key);
        if (!residentRoots.has(s.key)) residentRoots.set(s.key, p.root);
      }
    }

    const keptKind = JSON.stringify([all, scoped, hasMeta, hasAct, !!raw.history_page, raw.history_root ?? null]);
    // With hidden sessions shown, a build writes another view onto the light
    // sessions (their hidden marks, their families) than the Active builds.
    const kept = keptRecords(keptKind, all ? 'all' : 'active', hiddenLists, residentRoots, residentKeys);
    // The records made afresh by this build.
    const made = [];

    const PROJ = [];
    for (let i = 0; i < sourceCount; i++) {
      const fromDoc = i < docCount;
      const scaffold = fromDoc ? null : ground.unique[i - docCount];
      if (scaffold && docRoots.has(scaffold.root)) continue;
      const docProject = fromDoc ? docProjects[i] : null;
      const doc = docProject || {};
      const root = fromDoc ? docProject.root : scaffold.root;
      const name = fromDoc ? docProject.name : scaffold.name;
      // 4. its summary and its time
      const summary = fromDoc ? summaryBy.get(root) || null : scaffold;
      const hidBefore = hid;
      // A resident's time may come from a conversation read: such records are
      // made afresh.
      const keepable = !!kept && (!fromDoc || !confirmedActivity.size);
      const projectMarks = keepable ? marksByProject.get(name) || NO_MARKS : null;
      if (keepable) {
        const entry = kept.take(root, name, docProject, summary, projectMarks, now);
        if (entry) {
          hid += entry.hid;
          if (entry.p) {
            if (fromDoc && hasAct) entry.p.act = activitySeries(doc.activity, activity, now);
            PROJ.push(entry.p);
          }
          continue;
        }
      } else if (kept) {
        kept.drop(root, now);
      }
      const keepRecord = (p, lastOpen) => {
        if (p) made.push(p);
        if (keepable) kept.keep(root, name, docProject, summary, projectMarks, now, { p, hid: hid - hidBefore, lastOpen });
      };
      const residents = (Array.isArray(doc.sessions) ? doc.sessions : [])
        .filter((s) => s && typeof s === 'object')
        .map((s) => residentSession(s, { name, root, gone: doc.gone }, now));
      let ptime = evidenceTime(doc.last_activity);
      const stime = summary ? evidenceTime(summary.last_activity) : null;
      if (stime != null && (ptime == null || stime > ptime)) ptime = stime;
      for (const s of residents) if (s.t != null && (ptime == null || s.t > ptime)) ptime = s.t;

      // 5. a hidden project
      const pmark = own(hiddenProjects, root);
      const projectHidden = !(scoped && summary) && !!pmark && hiddenThrough(pmark, ptime);
      if (projectHidden && !all) {
        hid += Math.max(1, residents.length);
        keepRecord(null, null);
        continue;
      }

      const sessions = [];
      let hiddenOpen = 0;
      let hiddenArch = 0;
      const keep = (s) => {
        s.projectHidden = projectHidden;
        s.hidden = markedKeys.has(s.key) && hiddenThrough(sessionMark(hiddenLists, s.key, s.account), s.t);
        if (s.hidden) {
          if (s.arch) hiddenArch += 1;
          else hiddenOpen += 1;
          if (!all) {
            hid += 1;
            return;
          }
        }
        sessions.push(s);
      };

      // 6. light sessions the document did not send whole
      const marks = marksByProject.get(name) || [];
      const lightKeys = new Set();
      for (const s of lightOf(root)) {
        if (marks.length) lightKeys.add(s.key);
        if (residentKeys.has(s.key)) continue;
        s.a = ageOf(s.t, now);
        s.proj = name;
        s.root = root;
        if (!s.indexSt) s.indexSt = { st: s.st, why: s.why, sub: s.sub };
        s.st = s.indexSt.st;
        s.why = s.indexSt.why;
        s.sub = s.indexSt.sub;
        s.cleared = null;
        s.clearedFrom = null;
        applyCleared(s);
        keep(s);
      }

      // 7. resident sessions
      for (const s of residents) {
        applyCleared(s);
        keep(s);
      }

      // 8. counts
      const uncounted = (hasMeta && !summary) || marks.some((m) => !residentKeys.has(m.key) && !lightKeys.has(m.key));
      const counts = summary ? summary.counts : !hasMeta && !scoped ? doc.counts : null;
      let total = null;
      let archived = 0;
      if (counts && typeof counts === 'object') {
        total = countsTotal(counts);
        archived = typeof counts.archived === 'number' && Number.isFinite(counts.archived) ? counts.archived : 0;
        if (plain) {
          archived = Math.max(0, archived - hiddenArch);
          total = Math.max(0, total - hiddenOpen - hiddenArch);
        }
      }
      const openCount = total == null || uncounted ? null : total - archived;
      const unarchived = sessions.reduce((n, s) => n + (s.arch ? 0 : 1), 0);
      const partial = openCount != null && unarchived < openCount;

      // 9. nothing to show
      if (!sessions.length && !total) {
        keepRecord(null, null);
        continue;
      }

      // 10. the record
      const p = mk(name, sessions, {
        root,
        hidden: projectHidden,
        projectHidden,
        scaffold: sessions.length === 0,
        indexedCount: uncounted ? null : total,
        indexedOpen: openCount,
        indexedArchived: archived,
        partialOpen: partial,
        uncountedRoot: uncounted,
        prot: doc.protected ? (doc.protected_reason === 'unresolved' ? 'unresolved' : 'place') : null,
        act: hasAct ? activitySeries(doc.activity, activity, now) : null,
        lead: Infinity,
      });

      // 11. recency from the catalog's latest open activity
      const lastOpen = partial && summary ? evidenceTime(summary.last_open_activity) : null;
      let leadFrom = null;
      if (lastOpen != null) {
        const owned = plain && marks.some(({ key, mark }) => {
          if (!hiddenThrough(mark, lastOpen)) return false;
          if (!residentKeys.has(key)) return true;
          const s = sessions.find((x) => x.key === key) || residents.find((x) => x.key === key);
          return !!s && sessionMark(hiddenLists, s.key, s.account) === mark && s.t === lastOpen;
        });
        if (!owned) {
          p.lead = Math.min(p.lead, ageOf(lastOpen, now));
          leadFrom = lastOpen;
        }
      }

      // 12. the work that is neither archived nor hidden, for the counts
      if (all && (projectHidden || hiddenOpen > 0)) {
        const copies = projectHidden ? [] : sessions.filter((s) => !s.arch && !s.hidden).map((s) => Object.assign({}, s));
        p.activeWork = mk(name, copies, { root, lead: Infinity });
      }

      keepRecord(p, leadFrom);
      PROJ.push(p);
    }
    if (kept) kept.done();

    // 13. a page of history laid over the scan
    if (raw.history_page) {
      for (const p of made) {
        if (!p.ss.length) continue;
        if (raw.history_root != null) {
          if (raw.history_root === p.root) p.lines = p.ss.slice().sort(bySessionTime);
        } else {
          p.lines = p.lines.concat(p.ss.filter((s) => s.arch).sort(bySessionTime));
        }
      }
    }

    // 14. the rest of the model
    const PBY = Object.create(null);
    for (const p of PROJ) if (!(p.name in PBY)) PBY[p.name] = p;
    const groups = [];
    (Array.isArray(spec.groups) ? spec.groups : []).forEach((group, i) => {
      if (!group || typeof group.name !== 'string' || !group.name || !Array.isArray(group.members)) return;
      groups.push({ id: groupId(group, i), name: group.name, members: group.members.slice() });
    });
    let accounts = Array.isArray(raw.accounts) ? raw.accounts.filter((a) => a && typeof a === 'object').map((a) => Object.assign({}, a)) : [];
    const openCta = VornaHooks.get('OpenCta');
    if (openCta && typeof openCta.apply === 'function') {
      const settings = opt(() => SETTINGS);
      accounts = openCta.apply(accounts, (settings && settings.account_names) || {}) || accounts;
    }
    const model = Object.assign({ key: 'live', lag: 0, now }, spec, {
      now,
      keptKind,
      hid,
      groups,
      has: productsOf(raw),
      accounts,
      claudeApp: raw.claude_app ?? null,
      protectedSkipped: raw.protected_skipped ?? null,
      act: hasAct ? { BH, ref: actRef(PROJ, BH) } : null,
      raw,
      PROJ,
      PBY,
    });
    MODEL_RECKONED.set(model, Object.create(null));
    // Sessions by key, made when first asked: over tens of thousands of
    // sessions most builds are drawn without one look-up.
    let byKey = null;
    Object.defineProperty(model, 'SBY', {
      get() {
        if (!byKey) {
          byKey = Object.create(null);
          for (const p of PROJ) for (const s of p.ss) byKey[s.key] = s;
        }
        return byKey;
      },
      set(value) { byKey = value; },
      enumerable: true,
      configurable: true,
    });
    return model;
  }

  DS = build({}, { now: VornaBase.scanTime(), loading: true });

  function useData(model) {
    DS = model;
    VornaBase.setNow(model.now);
  }

  // --- rows ---

  function filterWords() {
    const words = pageState().filter;
    return typeof words === 'string' ? words.trim().toLowerCase() : '';
  }

  // Project name to null (its name matched) or to its lines whose titles
  // match; null when nothing is typed.
  function filtered() {
    const words = filterWords();
    if (!words) return null;
    const out = new Map();
    for (const p of DS.PROJ) {
      if (String(p.name).toLowerCase().includes(words)) {
        out.set(p.name, null);
        continue;
      }
      const lines = p.lines.filter((s) => typeof s.title === 'string' && s.title.toLowerCase().includes(words));
      if (lines.length) out.set(p.name, lines);
    }
    return out;
  }

  function byLead(x, y) {
    const xl = x.p.lead;
    const yl = y.p.lead;
    if (xl === yl) return 0;
    if (xl === Infinity) return 1;
    if (yl === Infinity) return -1;
    return xl - yl;
  }

  // The rows to draw: groups and projects, newest work first, then the
  // user's pins. The same for one built model and one filter, without the
  // user's own order.
  // Titles that arrive for light sessions count as a change (the filter
  // reads them).
  let rowsKept = null;

  function model() {
    const words = filterWords();
    const index = opt(() => INDEX);
    const touches = index ? index.touchSerial : null;
    const kept = rowsKept;
    // The user's order is kept with the rows while what it reads holds.
    const ordered = VornaHooks.has('mineOrder');
    const orderKey = ordered && VornaHooks.has('mineOrderKey') ? VornaHooks.call('mineOrderKey') : null;
    if (kept && kept.ds === DS && kept.words === words && kept.touches === touches && (!ordered || (orderKey !== null && kept.orderKey === orderKey))) {
      return kept.out;
    }
    const out = modelRows();
    rowsKept = builtModel(DS) ? { ds: DS, words, touches, out, orderKey } : null;
    return out;
  }

  function modelRows() {
    const match = filtered();
    const passes = (p) => !match || match.has(p.name);
    const projectItem = (p, group) => ({
      kind: 'project',
      key: p.root,
      p,
      name: p.name,
      group: group ? group.name : null,
      gid: group ? group.id : null,
      lines: match ? match.get(p.name) || null : null,
    });
    const items = [];
    const taken = new Set();
    for (const group of DS.groups) {
      const members = [];
      for (const name of group.members) {
        if (taken.has(name)) continue;
        taken.add(name);
        const p = DS.PBY[name];
        if (p && passes(p)) members.push(p);
      }
      members.sort((x, y) => byLead({ p: x }, { p: y }));
      if (members.length >= 2) {
        const merged = mk(group.name, members.flatMap((p) => p.ss), { count: members.length, activityMembers: members, root: null });
        items.push({ kind: 'group', key: 'g:' + group.id, id: group.id, name: group.name, p: merged, members });
      } else if (members.length === 1) {
        items.push(projectItem(members[0], group));
      }
    }
    let shown = 0;
    for (const p of DS.PROJ) {
      if (passes(p)) shown += 1;
      if (taken.has(p.name) || !passes(p)) continue;
      items.push(projectItem(p, null));
    }
    items.sort(byLead);
    VornaHooks.call('mineOrder', items);
    return { items, shown, of: DS.PROJ.length, filtering: !!match };
  }

  // --- the numbers ---

  function work(p) {
    return p.activeWork || p;
  }

  // The asking, left and moving families of a model's projects.
  function familyCounts(m) {
    return reckonedOnce(m, 'families', () => countFamilies(m.PROJ));
  }

  function countFamilies(projects) {
    let asks = 0;
    let lefts = 0;
    let runs = 0;
    for (const p of projects) {
      const w = work(p);
      asks += w.asks.length;
      lefts += w.lefts.length;
      runs += w.runs.length;
    }
    return { asks, lefts, runs };
  }

  function waitingOf(m) {
    return familyCounts(m).asks;
  }

  function leftOf(m) {
    return familyCounts(m).lefts;
  }

  function movingOf(m) {
    return familyCounts(m).runs;
  }

  function byAgeThenKey(x, y) {
    const order = bySessionAge(x, y);
    if (order) return order;
    return x.key < y.key ? -1 : x.key > y.key ? 1 : 0;
  }

  function bySessionAge(x, y) {
    if (x.a === y.a) return 0;
    if (x.a === Infinity) return 1;
    if (y.a === Infinity) return -1;
    return x.a - y.a;
  }

  // The asking families, each as the session in it that asks.
  function askList(m) {
    const out = [];
    for (const p of m.PROJ) {
      for (const top of work(p).asks) {
        out.push(top.st === 'ask' ? top : (top.kids || NOKIDS).find((kid) => kid.st === 'ask') || top);
      }
    }
    return out.sort(byAgeThenKey);
  }

  // The left families: what was left before the current working stretch
  // first, then the stretch itself.
  function leftList(m) {
    const sorted = m.PROJ.flatMap((p) => work(p).lefts).sort(byAgeThenKey);
    return sorted.filter((s) => s.a > VornaBase.STRETCH_H).concat(sorted.filter((s) => !(s.a > VornaBase.STRETCH_H)));
  }

  function openCountOf(p, filtering) {
    const n = p.openAll.length;
    return filtering ? n : Math.max(n, p.indexedOpen || 0);
  }

  // How many project roots a document names, in its catalog's summaries or
  // its own projects; once per document.
  const ROOTS_LISTED = new WeakMap();

  function rootsListed(raw) {
    if (ROOTS_LISTED.has(raw)) return ROOTS_LISTED.get(raw);
    const roots = new Set();
    for (const s of raw.metadata_projects) if (s) roots.add(s.root);
    for (const p of Array.isArray(raw.projects) ? raw.projects : []) if (p) roots.add(p.root);
    ROOTS_LISTED.set(raw, roots.size);
    return roots.size;
  }

  // The lanes' foot: the sessions over the rows laid out, and the projects.
  function footCounts(m, rows, lanes) {
    const filtering = !!(rows && rows.filtering);
    let sessions = 0;
    const laid = lanes || (rows ? rows.items : m.PROJ.map((p) => ({ p })));
    for (const lane of laid) {
      const p = (lane && lane.p) || lane;
      if (!p) continue;
      if (Array.isArray(p.activityMembers)) for (const member of p.activityMembers) sessions += openCountOf(member, filtering);
      else if (p.openAll) sessions += openCountOf(p, filtering);
    }
    const shown = rows ? rows.shown : m.PROJ.length;
    let notDrawn = 0;
    const raw = m.raw || {};
    const indexed = raw.metadata && raw.metadata.indexed_projects;
    if (!filtering && Array.isArray(raw.metadata_projects) && Number.isFinite(indexed)) {
      notDrawn = Math.max(0, indexed - rootsListed(raw));
    }
    const projectsWord = notDrawn > 0
      ? shown + ' of ' + (shown + notDrawn) + ' projects'
      : shown + (shown === 1 ? ' project' : ' projects');
    return { sessions, projects: shown + notDrawn, projectsWord };
  }

  // What the tray item shows.
  function iconState(m) {
    if (m.lag || m.drop || m.failed) return 'stale';
    if (!m.PROJ.length) return 'none';
    if (waitingOf(m) > 0) return 'ask';
    if (movingOf(m) > 0) return 'run';
    return 'quiet';
  }

  // --- spans ---

  // The span that holds everything open and every recorded bucket.
  function fitS() {
    return Math.min(MAXH, Math.max(24, Math.ceil(oldestOpenOf(DS) / 4) * 4));
  }

  // The age of the oldest open work or recorded bucket.
  function oldestOpenOf(m) {
    return reckonedOnce(m, 'oldestOpen', () => oldestOpenIn(m.PROJ));
  }

  function oldestOpenIn(projects) {
    let most = 0;
    for (const p of projects) {
      // the open sessions go by age, the undated last
      const open = p.openAll;
      for (let i = open.length - 1; i >= 0; i--) {
        if (!Number.isFinite(open[i].a)) continue;
        if (open[i].a > most) most = open[i].a;
        break;
      }
      const act = p.act;
      if (act && act.length && Number.isFinite(act[act.length - 1][0]) && act[act.length - 1][0] > most) most = act[act.length - 1][0];
    }
    return most;
  }

  function roundTo(value, decimals) {
    const f = 10 ** decimals;
    return String(Math.round(value * f) / f);
  }

  function scaleName(S) {
    for (const [hours, name] of VornaBase.SCALES) if (Math.abs(S - hours) / hours < 0.03) return name;
    if (S < 23) return roundTo(S, S < 3 ? 1 : 0) + ' hours';
    const days = S / 24;
    return roundTo(days, days < 3 ? 1 : 0) + ' days';
  }

  // The window's size in design px.
  function cw() {
    const geo = pageState().geo;
    return geo && geo.w ? geo.w / ZOOM : VornaBase.POPW;
  }

  function chh() {
    const geo = pageState().geo;
    return geo && geo.h ? geo.h / ZOOM : POPH;
  }

  // --- the pinch report ---

  let pinchTimer = null;

  function pinchDiag() {
    if (pinchTimer) return;
    pinchTimer = setTimeout(() => {
      pinchTimer = null;
      const state = pageState();
      const last = typeof state.last === 'function' ? opt(() => state.last()) : null;
      const page = Object.assign({ shown: !state.closed, hoursAcross: last ? Math.round(VornaBase.VIEW.S * 10) / 10 : null }, VornaBase.PINCH_SEEN);
      try {
        Promise.resolve(invoke('pinch_diag', { page })).catch(() => {});
      } catch (error) {
        // a report that cannot be sent is not sent
      }
    }, 120);
  }

  function pinchLine() {
    const p = VornaBase.PINCH_SEEN;
    return 'monitor ' + p.monitor + ' · web view ' + p.webview + ' · page ' + p.page + ' · Ctrl-scroll ' + p.wheel
      + ' · zoomed ' + p.zoomed + ' · last phase ' + p.phase;
  }

  function pinchMore() {
    const p = VornaBase.PINCH_SEEN;
    return 'pinches driven by the page ' + p.byPage + ' · by the fallback ' + p.byFallback + ' · other gestures '
      + p.gestures + ' · app-level Ctrl-scrolls ' + p.appScroll;
  }

  function pinchSeenShow(quiet) {
    if (!quiet) pinchDiag();
    if (typeof window === 'undefined' || !window.__pinchDebug || typeof document === 'undefined') return;
    const seen = document.querySelector('.pinchseen');
    if (seen) seen.textContent = pinchLine();
    const more = document.querySelector('.pinchmore');
    if (more) more.textContent = pinchMore();
  }

  return Object.freeze({
    opt, own, pageState, TOOLS, PNAME, PAGENT, PNOUN, PDIR, PRODUCT, AGENT, NOUN, joinWords, productsOf,
    namedProducts, productsWord, productDirs, ASK_KINDS, LEFT_WHY, SUGGESTED_WHY, UNTITLED, URG, stOf, shownSt,
    evidenceTime, ageOf, bySessionTime, confirmedActivity, sessionMarkKey, sessionMark, scopedMarkKey,
    hiddenThrough, NOKIDS, moreUrgent, mk, activitySeries, actRef, lightOf, clearedMarkOf, surfaceOf,
    residentSession, applyCleared, countsTotal, groupId, KEPT_BUILDS, KEPT_KINDS, NO_LIGHTS, NO_MARKS,
    SUMMARY_GROUNDS, summaryGround, keptIndex, keptClearMarks, keptFacts, sameFacts, hiddenChanges, keptRecords,
    AGE_STEP, agesBehind, agedRecord, forgetKeptBuilds, MODEL_RECKONED, builtModel, reckonedOnce, build, useData,
    filterWords, filtered, byLead, model, modelRows, work, familyCounts, countFamilies, waitingOf, leftOf,
    movingOf, byAgeThenKey, bySessionAge, askList, leftList, openCountOf, ROOTS_LISTED, rootsListed, footCounts,
    iconState, fitS, oldestOpenOf, oldestOpenIn, roundTo, scaleName, cw, chh, pinchDiag, pinchLine, pinchMore,
    pinchSeenShow,
  });
})();

// The page globals other modules and scripts call by name (window functions,
// there from the script's start).

function opt(get) {
  return VornaModel.opt(get);
}

function own(map, key) {
  return VornaModel.own(map, key);
}

function mk(name, sessions, extra) {
  return VornaModel.mk(name, sessions, extra);
}

function build(raw, spec) {
  return VornaModel.build(raw, spec);
}

function useData(model) {
  return VornaModel.useData(model);
}

function joinWords(words, conjunction) {
  return VornaModel.joinWords(words, conjunction);
}

function filtered() {
  return VornaModel.filtered();
}

function leftList(m) {
  return VornaModel.leftList(m);
}

function askList(m) {
  return VornaModel.askList(m);
}

function cw() {
  return VornaModel.cw();
}

function chh() {
  return VornaModel.chh();
}
