// Stand-in data: an invented week of one developer's projects and agent
// sessions, shaped like the scan document, so pictures and self-tests run
// the real page on data that no session store holds and that names no real
// company, product or person. Everything here is a pure function of the
// moment it is asked for: the same `now` gives the same document.

const VornaStandin = (() => {
  const HOUR_MS = 3600000;
  const DAY_MS = 24 * HOUR_MS;
  const TWO32 = 4294967296;

  const pad = (n, width = 2) => String(n).padStart(width, '0');

  // Local time with its offset, whole seconds: "2026-11-14T10:00:00+01:00".
  function isoLocal(ms) {
    const d = new Date(Math.floor(ms / 1000) * 1000);
    const east = -d.getTimezoneOffset();
    const off = Math.abs(east);
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
      + `${east < 0 ? '-' : '+'}${pad(Math.floor(off / 60))}:${pad(off % 60)}`;
  }

  // Projects by the part each plays in the pictures and the steps.
  const SN = Object.freeze({
    site: 'storefront', many: 'billing-api', dense: 'design-system', notes: 'ios-app', api: 'search-service',
    docs: 'data-pipeline', tools: 'infra', long: 'customer-portal-redesign', game: 'marketing-site',
    old: 'analytics-dashboard', quietA: 'dotfiles', quietB: 'recipe-box', left: 'mobile-onboarding',
    family: 'docs-site', replies: 'api-gateway',
    more: Object.freeze(['landing-page', 'auth-service', 'email-templates', 'cli-tools', 'ml-experiments', 'blog', 'status-page', 'notes']),
  });

  // Sessions by the part they play, looked up by title.
  const ST = Object.freeze({
    asking: 'Migrate auth to passkeys', icon: '🧪 Cart totals off by a cent',
    leftHour: 'Shorten the sign-up form', leftYesterday: 'Add a skip button to the tour',
    leftUnread: 'Compare two welcome screens', leftDays: 'Localize the permission prompts',
    parentA: 'Restructure the API reference', kidA1: 'Check every code sample runs', kidA2: 'Find broken links',
    parentB: 'Write the migration guide', kidB1: 'Collect breaking changes from the changelog',
    codexFree: 'Add request tracing headers', codexHeld: 'Tune the retry budget',
    cliIdle: 'Rate limiter drops short bursts', cliLive: 'Load test the rate limiter',
    desktop: 'Deprecate the v1 routes', otherAcct: 'Rotate the signing keys',
  });

  const MORE_TITLES = ['A/B test the headline', 'Session expiry is off by an hour', 'Receipt email in dark mode', 'Add a --json flag',
    'Try a smaller embedding model', 'Write up the redesign', 'Show incident history', 'Weekly review template'];

  // The titles, per project, that sessions without a title of their own take in turn.
  const STANDIN_TITLES = Object.freeze({
    [SN.site]: ['Fix flaky checkout test', 'Migrate auth to passkeys', 'Speed up the product grid', 'Bump Postgres to 17', 'Remove the old coupon code'],
    [SN.many]: ['Proration on plan change', 'Retry failed webhooks', 'Why is the build 4 minutes?', 'Invoice PDF line wrapping',
      'Tax rounding on EU invoices', 'Idempotency keys for refunds', 'Add a dunning schedule', 'Rate-limit the usage endpoint',
      'Nightly reconciliation job', 'Currency formatting in receipts', 'Trial-ending reminder emails', 'Seat count out of sync',
      'Audit log for plan edits', 'Flaky test in the ledger suite', 'Move cron jobs to the queue', 'Card update flow copy',
      'Export usage as CSV', 'Refund partial line items', 'Upgrade the payments SDK', 'Annual plan discount logic',
      'Cache the price list', 'Check webhook signatures', 'Clean up old feature flags', 'Document the billing states'],
    [SN.dense]: ['Button focus ring', 'Dark mode color tokens', 'Tooltip arrow is off-center', 'Rename the spacing scale',
      'Table density options', 'Tidy the icon set', 'Date picker keyboard support', 'Document the grid'],
    [SN.notes]: ['Push notification permission flow', 'Crash on cold start'],
    [SN.api]: ['Typo tolerance for short queries', 'Reindex without downtime', 'Synonyms file format'],
    [SN.docs]: ['Backfill the March events', 'Dedupe late arrivals'],
    [SN.tools]: ['Rotate the staging certificates'],
    [SN.long]: ['Review the onboarding flow', 'Sketch the account page'],
    [SN.game]: ['Draft the pricing page copy', 'Compress the hero images'],
    [SN.old]: ['Funnel chart drops the last step'],
    [SN.quietA]: ['Speed up zsh startup'],
    [SN.quietB]: ['Import a recipe from a photo'],
    ...Object.fromEntries(SN.more.map((name, i) => [name, [MORE_TITLES[i]]])),
  });

  const STANDIN_PROTECTED = SN.more[SN.more.length - 1];
  const STANDIN_SILENT = SN.quietB;

  const STANDIN_ACCT = Object.freeze({
    personal: 'aaaaaaaa-0000-4000-8000-000000000001/bbbbbbbb-0000-4000-8000-000000000002',
    work: 'cccccccc-0000-4000-8000-000000000003/dddddddd-0000-4000-8000-000000000004',
  });

  const STANDIN_GROUPS = Object.freeze([
    Object.freeze({ id: 'ex', name: 'Platform', members: Object.freeze([SN.api, SN.docs, SN.tools]) }),
    Object.freeze({ id: 'exq', name: 'Side projects', members: Object.freeze([SN.quietA, SN.quietB]) }),
  ]);

  const productsRow = (claude, codex, antigravity, twoAccounts) => Object.freeze({
    claude: claude ? 'present' : 'absent', codex: codex ? 'present' : 'absent',
    antigravity: antigravity ? 'present' : 'absent', twoAccounts,
  });
  const STANDIN_PRODUCTS = Object.freeze({
    claude: productsRow(true, false, false, false),
    codex: productsRow(false, true, false, false),
    antigravity: productsRow(false, false, true, false),
    both: productsRow(true, true, false, false),
    all: productsRow(true, true, true, false),
    both2: productsRow(true, true, true, true),
    none: productsRow(false, false, false, false),
  });

  const PRODUCT_BY_TOOL = { claude: 'claude', codex: 'codex', antigravity: 'antigravity' };
  const cycle = (list, i) => list[i % list.length];

  // One session as [hours ago, status, tool, extras]; the table's order is
  // the order the sessions are made in, which their ids follow.
  function inventedSessions() {
    const many = Array.from({ length: 24 }, (_, i) => [0.8 + 2.7 * i,
      cycle(['waiting', 'quiet', 'moved', 'suggested', 'quiet', 'quiet'], i), cycle(['codex', 'claude', 'antigravity'], i)]);
    const dense = [
      ...['moved', 'waiting', 'moved', 'suggested', 'moved'].map((status, i) => [3.5 + 0.01 * i, status, cycle(['codex', 'claude', 'antigravity'], i)]),
      ...['claude', 'claude', 'antigravity'].map((tool, i) => [7.2 + 0.3 * i, 'moved', tool]),
    ];
    return [
      [SN.site, [[0.3, 'running', 'claude'], [2.5, 'waiting', 'claude'], [6, 'moved', 'codex', { title: ST.icon }],
        [11, 'suggested', 'codex'], [30, 'quiet', 'antigravity'], [50, 'quiet', 'claude', { archived: true }]]],
      [SN.many, many],
      [SN.dense, dense],
      [SN.notes, [[1.2, 'waiting', 'codex'], [9.5, 'moved', 'claude']]],
      [SN.api, [[3.4, 'moved', 'claude'], [3.6, 'moved', 'antigravity'], [11, 'suggested', 'codex']]],
      [SN.docs, [[7.8, 'waiting', 'claude'], [13.5, 'moved', 'claude']]],
      [SN.tools, [[26, 'quiet', 'codex']]],
      [SN.long, [[4.6, 'moved', 'claude'], [28, 'quiet', 'codex']]],
      [SN.game, [[40, 'quiet', 'codex'], [41, 'quiet', 'claude']]],
      [SN.old, [[216, 'waiting', 'claude']]],
      [SN.quietA, [[288, 'quiet', 'claude']]],
      [SN.quietB, [[312, 'quiet', 'codex']]],
      [SN.left, [[1.4, 'moved', 'claude', { title: ST.leftHour }],
        [27, 'waiting', 'claude', { title: ST.leftYesterday, reason_kind: 'stopped' }],
        [31, 'waiting', 'codex', { title: ST.leftUnread, reason_kind: 'unread' }],
        [110.4, 'waiting', 'codex', { title: ST.leftDays, reason_kind: 'cut off' }]]],
      [SN.family, [[5.2, 'moved', 'claude', { title: ST.parentA, parent: 'A' }],
        [5.4, 'moved', 'claude', { title: ST.kidA1, kidOf: 'A' }],
        [5.6, 'quiet', 'claude', { title: ST.kidA2, kidOf: 'A' }],
        [2.2, 'moved', 'codex', { title: ST.parentB, parent: 'B' }],
        [0.2, 'running', 'codex', { title: ST.kidB1, kidOf: 'B' }]]],
      [SN.replies, [[0.6, 'waiting', 'codex', { title: ST.codexFree }],
        [1.1, 'waiting', 'codex', { title: ST.codexHeld, live: 'open' }],
        [1.6, 'waiting', 'claude', { title: ST.cliIdle, surface: 'cli', open_url: null }],
        [2.1, 'waiting', 'claude', { title: ST.cliLive, surface: 'cli', open_url: null, live: 'open' }],
        [2.6, 'waiting', 'claude', { title: ST.desktop }],
        [3.1, 'waiting', 'claude', { title: ST.otherAcct, account: STANDIN_ACCT.work }]]],
      ...SN.more.map((name, i) => [name, [[60 + 9 * i, i % 2 === 0 ? 'moved' : 'quiet', cycle(['codex', 'claude', 'antigravity'], i)]]]),
    ];
  }

  const ID_STEM = '00000000-0000-4000-8000-';

  function transcriptOf(tool, id, project) {
    if (tool === 'codex') return `/Users/example/.codex/sessions/2026/11/14/rollout-2026-11-14T10-00-00-${id}.jsonl`;
    if (tool === 'antigravity') return `/Users/example/.gemini/antigravity/brain/${id}/.system_generated/logs/transcript.jsonl`;
    return `/Users/example/.claude/projects/-Users-example-code-${project}/${id}.jsonl`;
  }

  function openUrlOf(tool, id) {
    if (tool === 'codex') return `codex://threads/${id}`;
    if (tool === 'antigravity') return null;
    return `claude://code/continue?session=local_${id}`;
  }

  // The projects as made, before sorting and the products row.
  function makeProjects(now) {
    let k = 0;
    const projects = [];
    for (const [name, specs] of inventedSessions()) {
      const titles = STANDIN_TITLES[name] || [];
      let nextTitle = 0;
      const parents = {};
      const sessions = [];
      for (const [hours, status, tool, extras = {}] of specs) {
        k += 1;
        const id = ID_STEM + pad(k, 12);
        const { parent, kidOf, ...own } = extras;
        const title = own.title || (nextTitle < titles.length ? titles[nextTitle++] : `Untitled session ${k}`);
        const session = {
          key: `${tool}:${id}`, tool, id, title, status,
          last_activity: isoLocal(now - hours * HOUR_MS), archived: false,
          live: status === 'running' ? 'busy' : null, surface: 'desktop',
          open_url: openUrlOf(tool, id), cli_session_id: tool === 'claude' ? id : null,
          account: tool === 'claude' ? STANDIN_ACCT.personal : 'default', cwd: '/tmp', project: name,
          transcript: transcriptOf(tool, id, name),
          ...own,
        };
        if (parent === 'A') session.local_id = `local_${id}`;
        if (parent) parents[parent] = session;
        if (kidOf) {
          const p = parents[kidOf];
          session.spawned_from = { id: p.local_id || p.id, title: p.title };
        }
        session.lastMs = now - hours * HOUR_MS;
        sessions.push(session);
      }
      projects.push({ name, root: name === SN.replies ? '/tmp' : `/Users/example/code/${name}`, sessions });
    }
    return projects;
  }

  const newestText = (texts) => texts.reduce((best, t) => (best === null || t > best ? t : best), null);

  // A generator of draws in [0, 1) from a 32-bit seed.
  function lcg(seed) {
    let s = seed % TWO32;
    return () => {
      s = (s * 1664525 + 1013904223) % TWO32;
      return s / TWO32;
    };
  }

  const WEIGHT = { [SN.site]: 3, [SN.many]: 2, [SN.family]: 3 };

  // Recorded activity in the scanner's shape: per session and per project a
  // list of [bucket, messages, tool steps], ascending, empty buckets left out.
  function standinActivity(projects, now) {
    const start = Math.floor((now / 1000 - 21 * 86400) / 300) * 300;
    let withActivity = 0;
    for (const project of projects) {
      const weight = WEIGHT[project.name] || 1;
      const total = new Map();
      for (const s of project.sessions) {
        const draw = lcg(Number(s.id.slice(-6)) * 2654435761 + 12345);
        const last = Number.isFinite(s.lastMs) ? s.lastMs : Date.parse(s.last_activity);
        const buckets = new Map();
        let earliest = null;
        const stretches = project.name === STANDIN_SILENT ? 0
          : 1 + (weight > 1 ? Math.floor(draw() * weight) : (draw() < 0.25 ? 1 : 0));
        for (let j = 0; j < stretches; j++) {
          const end = j === 0 ? last : last - (j * DAY_MS + (draw() - 0.5) * 4 * HOUR_MS);
          const length = (20 + draw() * 70 * weight) * 60000;
          for (let t = end - length; t <= end; t += 300000) {
            const bucket = Math.floor((t / 1000 - start) / 300);
            if (bucket < 0 || draw() < 0.28) continue;
            const messages = draw() < 0.55 ? 1 : (draw() < 0.5 ? 2 : 0);
            const steps = Math.floor(draw() * draw() * 16 * Math.sqrt(weight));
            if (!messages && !steps) continue;
            const had = buckets.get(bucket) || [0, 0];
            buckets.set(bucket, [had[0] + messages, had[1] + steps]);
            if (earliest === null || t < earliest) earliest = t;
          }
        }
        const kid = !!s.spawned_from;
        s.activity = [...buckets.entries()].sort((a, b) => a[0] - b[0]).map(([b, [m, t]]) => [b, m, t]);
        s.started_at = isoLocal(earliest === null ? last : earliest);
        s.prompts = kid || !s.activity.length ? 0 : 1 + Math.floor(draw() * 4 * weight);
        s.subagents = kid ? 0 : (weight > 1 && draw() < 0.5 ? 1 + Math.floor(draw() * 3) : 0);
        if (s.activity.length) withActivity += 1;
        for (const [b, m, t] of s.activity) {
          const had = total.get(b) || [0, 0];
          total.set(b, [had[0] + m, had[1] + t]);
        }
      }
      for (const s of project.sessions) {
        if (s.tool !== 'codex' || !s.spawned_from) continue;
        const parent = project.sessions.find((p) => p !== s && p.id === s.spawned_from.id);
        if (parent) parent.subagents += 1;
      }
      project.activity = [...total.entries()].sort((a, b) => a[0] - b[0]).map(([b, [m, t]]) => [b, m, t]);
    }
    return { bucket_seconds: 300, window_days: 21, start, sessions_with_activity: withActivity };
  }

  function productsKey() {
    const key = typeof window !== 'undefined' ? window.__standinProducts : undefined;
    return typeof key === 'string' && Object.hasOwn(STANDIN_PRODUCTS, key) ? key : 'both2';
  }

  function accountsOf(projects, key, now) {
    const row = STANDIN_PRODUCTS[key];
    const sessions = projects.flatMap((p) => p.sessions);
    const made = [
      { id: STANDIN_ACCT.personal, tool: 'claude', label: 'Personal', signed_in: true, invented: [30, 0.3] },
      { id: STANDIN_ACCT.work, tool: 'claude', label: 'Work', signed_in: false, invented: [1, 3.1] },
      { id: 'default', tool: 'codex', label: null, signed_in: null, invented: [20, 0.6] },
      { id: 'default', tool: 'antigravity', label: null, signed_in: null, invented: [12, 0.9] },
    ];
    const out = [];
    for (const { id, tool, label, signed_in, invented } of made) {
      let count;
      let last;
      if (key === 'both2') {
        [count] = invented;
        last = isoLocal(now - invented[1] * HOUR_MS);
      } else {
        const own = sessions.filter((s) => s.tool === tool && s.account === id);
        count = own.length;
        last = newestText(own.map((s) => s.last_activity));
      }
      if (row[tool] !== 'present' && key !== 'both2') continue;
      if (!count) continue;
      out.push({ id, tool, label, sessions: count, last_activity: last, signed_in, hidden: false });
    }
    return out;
  }

  // The stand-in scan document for the moment `now` (milliseconds).
  function standinScan(now) {
    const key = productsKey();
    const row = STANDIN_PRODUCTS[key];
    let projects = makeProjects(now);
    for (const p of projects) p.last_activity = newestText(p.sessions.map((s) => s.last_activity));
    projects.sort((a, b) => (a.last_activity === b.last_activity ? 0 : a.last_activity === null ? 1 : b.last_activity === null ? -1
      : a.last_activity > b.last_activity ? -1 : 1));
    for (const p of projects) {
      const own = p.name === STANDIN_PROTECTED;
      if (own) p.root = `/Users/example/Documents/${p.name}`;
      p.protected = own;
      p.protected_reason = own ? 'place' : null;
    }
    if (key !== 'both2') {
      for (const p of projects) {
        p.sessions = p.sessions.filter((s) => row[PRODUCT_BY_TOOL[s.tool]] === 'present');
        if (!row.twoAccounts) for (const s of p.sessions) if (s.account === STANDIN_ACCT.work) s.account = STANDIN_ACCT.personal;
        p.last_activity = newestText(p.sessions.map((s) => s.last_activity));
      }
      projects = projects.filter((p) => p.sessions.length);
    }
    const activity = standinActivity(projects, now);
    const accounts = accountsOf(projects, key, now);
    const empty = typeof window !== 'undefined' && window.__standinEmpty === true;
    const shaped = projects.map((p) => ({
      name: p.name, root: p.root,
      sessions: p.sessions.map(({ lastMs, ...s }) => s),
      last_activity: p.last_activity, protected: p.protected, protected_reason: p.protected_reason, activity: p.activity,
    }));
    const present = (product) => row[product] === 'present';
    return {
      schema_version: 2,
      generated_at: isoLocal(now),
      window_hours: 48,
      stale_days: 5,
      lookback_days: 21,
      protected_skipped: { stores: 0, entries: present('claude') ? 2 : 0, rollouts: present('codex') ? 1 : 0 },
      activity,
      previous_scan_at: null,
      warnings: [],
      projects: empty ? [] : shaped,
      accounts,
      claude_app: present('claude') ? { last_known_account: STANDIN_ACCT.personal.split('/')[0], source: 'stand-in' } : null,
      products: { claude: row.claude, codex: row.codex, antigravity: row.antigravity },
      _standin: 'INVENTED stand-in data: every project, title and line of conversation is made up.',
    };
  }

  function mulberry32(seed) {
    let a = seed >>> 0;
    return () => {
      a = (a + 0x6D2B79F5) | 0;
      let t = Math.imul(a ^ (a >>> 15), 1 | a);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / TWO32;
    };
  }

  const HISTORY_PROJECTS = [['site', 9, 0], ['many', 6, 2], ['dense', 5, 5], ['notes', 4, 0], ['docs', 3, 8],
    ['api', 7, 0], ['tools', 5, 0], ['family', 5, 1], ['game', 3, 4], ['quietA', 1, 0]];

  // Older days for the scoreboard's longer periods: a function from a local
  // day number to that day's balls, or null. A day reads the same in every
  // run, whatever today is.
  function standinHistory(today, ball, depth) {
    const first = today - (Number.isFinite(depth) ? depth : 400);
    const year = new Date(today * DAY_MS).getUTCFullYear();
    const july6 = Date.UTC(year, 6, 6) / DAY_MS;
    const jan1 = Date.UTC(year, 0, 1) / DAY_MS;
    return (k) => {
      if (k < first || k >= today || (k >= july6 && k < july6 + 12)) return null;
      const draw = mulberry32(Number((BigInt(k) * 2654435761n) % 4294967296n));
      const weekday = ((k + 4) % 7 + 7) % 7;
      const weekend = weekday === 0 || weekday === 6;
      if (weekend && draw() < 0.3) return null;
      const ramp = 0.38 + 0.62 * Math.min(1, Math.max(0, (k - jan1) / 340));
      const n = Math.round((weekend ? 1 + draw() * 9 : 9 + draw() * 17) * ramp);
      const month = new Date(k * DAY_MS).getUTCMonth();
      const weights = HISTORY_PROJECTS.map(([role, w, from]) => [SN[role], month >= from ? w * (0.5 + draw()) : 0]);
      const total = weights.reduce((sum, [, w]) => sum + w, 0);
      const balls = [];
      let sub = 0;
      for (let i = 0; i < n; i++) {
        let x = draw() * total;
        let picked = weights[0][0];
        for (const [name, w] of weights) {
          x -= w;
          if (x <= 0) { picked = name; break; }
        }
        balls.push(ball(picked));
        if (draw() < 0.13) sub += 1 + Math.floor(draw() * 3);
      }
      return { balls, sub, hidden: draw() < 0.12 ? 1 : 0 };
    };
  }

  // The last document made, so a session's context can be read back by key.
  let lastDoc = null;
  function scanAndKeep(now) {
    lastDoc = standinScan(now);
    return lastDoc;
  }

  // What a session command carries on stand-in data: the invented record's
  // route, the signed-in account and the document's accounts.
  function standinCtx(s) {
    const doc = lastDoc;
    if (!doc || !s) return null;
    for (const p of doc.projects) {
      const r = p.sessions.find((x) => x.key === s.key);
      if (!r) continue;
      return {
        route: { tool: r.tool, surface: r.surface, open_url: r.open_url, live: r.live, cwd: r.cwd, cli_id: r.cli_session_id,
          archived: r.archived, account: r.account, id: r.id, root: p.root },
        current: doc.claude_app ? doc.claude_app.last_known_account : null,
        accounts: doc.accounts,
        transcript: r.transcript,
      };
    }
    return null;
  }

  return Object.freeze({
    isoLocal, standinScan, standinActivity, standinHistory, standinCtx, scanAndKeep,
    SN, ST, STANDIN_TITLES, STANDIN_PRODUCTS, STANDIN_ACCT, STANDIN_GROUPS, STANDIN_PROTECTED, STANDIN_SILENT,
  });
})();

// The names the scenes, the self-test steps and the welcome page look up.
const SN = VornaStandin.SN;
const ST = VornaStandin.ST;
const standinScan = VornaStandin.standinScan;

if (typeof VornaHooks === 'object') {
  VornaHooks.register('standinScan', VornaStandin.scanAndKeep);
  VornaHooks.register('standinCtx', VornaStandin.standinCtx);
  VornaHooks.register('standinHistory', VornaStandin.standinHistory);
  VornaHooks.register('STANDIN_GROUPS', VornaStandin.STANDIN_GROUPS);
}
if (typeof module === 'object' && module) module.exports = VornaStandin;
