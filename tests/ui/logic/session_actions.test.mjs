// The session actions' pure rules in node: the Continue button's planner
// (rows, default, from line, copy entries) over fixture places, accounts and
// Open-in apps; the account names; the Agent folders section's words.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const page = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/76-open-cta.js']);
const OC = page.get('VornaOpenCta');

const ACCT = '1a2b3c4d-0000-4000-8000-000000000001';
const OTHER = '9f8e7d6c-0000-4000-8000-000000000002';
const ORG = 'aaaa1111-0000-4000-8000-00000000000a';

const place = (id, app, kind = 'session', account = null, extra = {}) => ({ id, app, kind, account, agy: false, icon: 'data:' + id, ...extra });
const EVERYTHING = [
  place('claude', 'Claude', 'session', ACCT + '/' + ORG),
  place('claude-cli', 'Claude Code', 'session', ACCT + '/' + ORG),
  place('codex', 'Codex'),
  place('antigravity', 'Antigravity', 'session', null, { agy: true }),
];
const app = (id, name) => ({ id, name, how: 'folder', icon: '' });
const OPEN_IN = {
  openIn: [app('finder', 'Files'), app('claude-code', 'Claude Code'), app('codex', 'Codex'), app('antigravity-ide', 'Antigravity IDE'),
    app('claude-cowork', 'Claude Cowork'), app('vscode', 'Visual Studio Code')],
  openInDefault: 'finder',
};
const session = (fields) => ({ tool: 'claude', surface: 'cli', account: null, link: false, live: null, arch: false, root: '/work/demo', gone: false, purged: false, auto: false, ...fields });
const rows = (plan) => JSON.parse(JSON.stringify(plan.items.map((i) => [i.act, i.label ?? i.app, i.note || '', !!i.def])));

describe('the Continue planner', () => {
  const cases = [
    {
      name: 'a Codex thread with its own link, everything signed in: Codex first, never twice, then the apps',
      s: session({ tool: 'codex', surface: 'desktop', link: true }), places: EVERYTHING, o: OPEN_IN,
      want: [['resume', 'Codex', '', true], ['folder', 'Files', 'folder', false], ['new', 'Claude Code', 'new session', false],
        ['folder', 'Antigravity IDE', 'folder', false], ['folder', 'Claude Cowork', 'new task', false],
        ['folder', 'Visual Studio Code', 'folder', false], ['copy', 'Copy session link', '', false]],
      from: '',
    },
    {
      name: 'the same thread with no place: the Open-in default leads, Codex becomes a folder row',
      s: session({ tool: 'codex', surface: 'desktop', link: true }), places: [], o: OPEN_IN,
      want: [['folder', 'Files', 'folder', true], ['folder', 'Claude Code', 'new session', false], ['folder', 'Codex', 'new session', false],
        ['folder', 'Antigravity IDE', 'folder', false], ['folder', 'Claude Cowork', 'new task', false],
        ['folder', 'Visual Studio Code', 'folder', false], ['copy', 'Copy session link', '', false]],
      from: 'Started in Codex',
    },
    {
      name: 'a Claude app session of an account not signed in: no resume, Claude Code carries it on',
      s: session({ surface: 'desktop', account: OTHER + '/' + ORG, link: true }), places: EVERYTHING, o: { openIn: [app('claude-code', 'Claude Code')], openInDefault: 'claude-code' },
      want: [['new', 'Claude Code', 'new session', true], ['copy', 'Copy session link', '', false]],
      from: 'Started in Claude · work',
    },
    {
      name: 'a Claude Code terminal session with no account: the terminal first, the copy command last',
      s: session({}), places: [], o: { openIn: [app('finder', 'Files'), app('terminal', 'Xfce Terminal')], openInDefault: 'finder' },
      want: [['term', 'Resume in terminal', 'Xfce Terminal', true], ['folder', 'Files', 'folder', false], ['folder', 'Xfce Terminal', 'folder', false],
        ['copycmd', 'Copy resume command', '', false]],
      from: '',
    },
    {
      name: 'the same session while it runs: no terminal row, no copy command',
      s: session({ live: { pid: 4 } }), places: [], o: { openIn: [app('finder', 'Files')], openInDefault: 'finder' },
      want: [['folder', 'Files', 'folder', true]],
      from: 'Running in a terminal',
    },
    {
      name: 'a session whose folder is gone offers no folder rows',
      s: session({ tool: 'codex', surface: 'desktop', link: true, gone: true }), places: [], o: OPEN_IN,
      want: [['copy', 'Copy session link', '', false]],
      from: 'Started in Codex',
    },
    {
      name: 'a session with no folder recorded, and no Open-in list yet',
      s: session({ tool: 'codex', surface: 'desktop', root: '?' }), places: EVERYTHING, o: { openIn: null },
      want: [],
      from: 'Started in Codex',
    },
    {
      name: 'a purged session keeps only its id',
      s: session({ purged: 'claude-cleanup', link: true }), places: EVERYTHING, o: OPEN_IN,
      want: [['copyid', 'Copy session id', '', false]],
      from: '',
    },
    {
      name: 'an Antigravity terminal session resumes only where the place takes terminal sessions',
      s: session({ tool: 'antigravity' }), places: [place('antigravity', 'Antigravity', 'session', null, { agy: true })], o: { openIn: [] },
      want: [['resume', 'Antigravity', '', true]],
      from: '',
    },
    {
      name: 'an automated session says a program started it',
      s: session({ tool: 'codex', surface: 'desktop', auto: true }), places: [], o: { openIn: [] },
      want: [],
      from: 'Started by a program',
    },
  ];
  const accounts = [
    { tool: 'claude', id: ACCT + '/' + ORG, label: 'me@home.org' },
    { tool: 'claude', id: OTHER + '/' + ORG, label: 'me@work.com' },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const plan = OC.plan(c.s, c.places, accounts, c.o);
      assert.deepEqual(rows(plan), c.want);
      assert.equal(plan.from, c.from);
      assert.equal(plan.def, plan.rows.find((r) => r.def) || null);
    });
  }

  test('the resume row needs the signed-in account, compared by its UUID head in any case', () => {
    const s = session({ surface: 'desktop', account: ACCT.toUpperCase() + '/' + ORG, link: true });
    const plan = OC.plan(s, EVERYTHING, [], { openIn: [] });
    assert.deepEqual(rows(plan).map((r) => r[0]), ['resume', 'copy']);
    assert.equal(plan.def.tip, 'Continue this session in Claude');
  });
});

describe('account names', () => {
  const a = (id, label, extra = {}) => ({ tool: 'claude', id, label, ...extra });
  test('display and brief tell accounts apart', () => {
    const table = [
      { accounts: [a(ACCT + '/' + ORG, 'Work'), a(OTHER + '/' + 'bbbb2222', 'work')], display: 'Work (aaaa)', brief: 'Work (aaaa)' },
      { accounts: [a(ACCT + '/' + ORG, '1a2b3c4d'), a(OTHER + '/' + ORG, null)], display: 'account 1a2b', brief: 'account 1a2b' },
      { accounts: [a(ACCT + '/' + ORG, null), a('1a2b0000-0000-4000-8000-000000000009/cccc', null)], display: 'account 1a2b/aaaa', brief: 'account 1a2b/aaaa' },
      { accounts: [a(ACCT + '/' + ORG, 'me@home.org'), a(OTHER + '/' + ORG, 'you@home.org')], display: 'me@home.org', brief: 'me' },
      { accounts: [a(ACCT + '/' + ORG, 'me@home.org'), a(OTHER + '/' + ORG, 'me@work.com')], display: 'me@home.org', brief: 'home' },
      { accounts: [a(ACCT + '/' + ORG, 'me@home.org'), a(OTHER + '/' + ORG, 'me@home.com')], display: 'me@home.org', brief: 'me@home.org' },
    ];
    for (const row of table) {
      assert.equal(OC.display(row.accounts[0], row.accounts), row.display, JSON.stringify(row.accounts));
      assert.equal(OC.brief(row.accounts[0], row.accounts), row.brief, JSON.stringify(row.accounts));
    }
  });

  test('apply lays the person\'s names over the scan\'s and gives them back when cleared', () => {
    const accounts = [a(ACCT + '/' + ORG, '1a2b3c4d', { default_label: 'me@home.org' }), { tool: 'codex', id: 'x', label: 'kept' }];
    OC.apply(accounts, { [ACCT + '/' + ORG]: '  Home   laptop  ' });
    assert.equal(accounts[0].label, 'Home laptop');
    assert.equal(accounts[1].label, 'kept');
    OC.apply(accounts, { [ACCT + '/' + ORG]: '  Home   laptop  ' });
    assert.equal(accounts[0].label, 'Home laptop', 'the same names give the same labels');
    OC.apply(accounts, {});
    assert.equal(accounts[0].label, 'me@home.org');
    assert.equal(OC.clean('x'.repeat(40)).length, OC.NAME_MAX);
  });
});

describe('the Agent folders section', () => {
  const af = loadPageScripts(['vorna.js.d/00-base.js', 'm4.js.d/69-agent-folders.js'], {});
  const AFM = af.get('VornaAgentFolders');
  // Without the application the section loads the invented view.
  AFM.load();

  test('the invented rows are those of the invented computer\'s products (Gemini standing for Antigravity)', () => {
    const cases = [
      [undefined, ['claude', 'codex', 'gemini', 'claude', 'claude', 'codex']],
      ['claude', ['claude', 'claude', 'claude']],
      ['codex', ['codex', 'codex']],
      ['antigravity', ['gemini']],
      ['none', []],
      ['no such set', ['claude', 'codex', 'gemini', 'claude', 'claude', 'codex']],
    ];
    for (const [products, agents] of cases) {
      const globals = products === undefined ? {} : { __standinProducts: products };
      const p = loadPageScripts(['standin.js', 'vorna.js.d/00-base.js', 'm4.js.d/69-agent-folders.js'], { globals });
      assert.deepEqual(Array.from(p.get('VornaAgentFolders').standinHomes(), (h) => h.agent), agents, String(products));
    }
  });

  test('the invented view: six rows with their words, Remove only where added, Allow where waiting', () => {
    const html = AFM.settingsHTML();
    const rowsOf = [...html.matchAll(/<span class="afrow[^"]*" data-state="([^"]+)">(.*?)<\/span><\/span>|<span class="afrow[^"]*" data-state="([^"]+)">(.*?)(?=<span class="afrow|<\/div>)/g)];
    assert.equal(rowsOf.length, 6);
    assert.match(html, /<b>Claude Code<\/b><i title="\/home\/you\/.claude">~\/.claude · Default<\/i><\/span><span class="afn">1,284 sessions<\/span>/);
    assert.equal((html.match(/data-af-act="remove"/g) || []).length, 1);
    assert.match(html, /data-af-act="remove" data-path="\/home\/you\/Projects\/agents\/claude"/);
    assert.match(html, /Needs your OK<\/span><button type="button" class="sbtn afok" data-af-act="allow" data-path="\/home\/you\/Documents\/agents\/codex"/);
    assert.match(html, /Set by CODEX_HOME/);
    assert.match(html, /\(Invented folders: a test or a look.\)/);
    assert.match(html, /<div class="slab">Agent folders<\/div>/);
  });

  test('counts and sources in words', () => {
    assert.deepEqual([0, 1, 2, 12345, null].map((n) => AFM.count(n)), ['0 sessions', '1 session', '2 sessions', '12,345 sessions', '— sessions']);
    assert.deepEqual(['default', 'added', 'found', 'env:CODEX_HOME', 'CLAUDE_CONFIG_DIR'].map((source) => AFM.source({ source })),
      ['Default', 'Added', 'Found', 'Set by CODEX_HOME', 'Set by CLAUDE_CONFIG_DIR']);
  });

  test('a missing default home is left out, a missing added one shows as not found; outside text is escaped', async () => {
    const view = { homes: [
      { agent: 'codex', label: 'Codex', path: '/h/.codex', shown: '~/.codex', source: 'default', state: 'missing', sessions: null, removable: false },
      { agent: 'claude', label: 'Claude Code', path: '/h/<b>"x"', shown: '~/<b>"x"', source: 'added', state: 'missing', sessions: null, removable: true },
    ] };
    // The application answers the section's question with these homes.
    const bridge = { core: { invoke: (name) => Promise.resolve(name === 'agent_folders' ? view : null) }, event: { listen: () => Promise.resolve() } };
    const answered = loadPageScripts(['vorna.js.d/00-base.js', 'm4.js.d/69-agent-folders.js'], { globals: { __VORNA__: bridge } });
    const folders = answered.get('VornaAgentFolders');
    await folders.load();
    const html = folders.settingsHTML();
    assert.doesNotMatch(html, /~\/.codex/);
    assert.match(html, /<span class="afstate">Not found<\/span><u /);
    assert.doesNotMatch(html, /class="afn"/);
    assert.match(html, /title="\/h\/&lt;b&gt;&quot;x&quot;"/);
    assert.doesNotMatch(html, /<b>"x"/);
  });
});

describe('the reader\'s foot', () => {
  // A page with the foot module over one session; open_info answers from
  // `answers` by key, each call held until released.
  function footPage() {
    const asked = [];
    const pending = [];
    const globals = {
      __VORNA__: {
        core: {
          invoke: (name, args) => new Promise((resolve, reject) => {
            asked.push([name, JSON.parse(JSON.stringify(args))]);
            pending.push({ resolve, reject });
          }),
        },
        event: { listen: () => Promise.resolve() },
      },
    };
    const drawn = { places: 0 };
    const clock = { now: 1000 };
    const st = { sel: 'claude:a', closed: false, standin: false, geo: { w: 400, h: 300 } };
    globals.st = st;
    globals.place = () => { drawn.places++; };
    const p = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/78-reader-foot.js'], { globals });
    const F = p.get('VornaReaderFoot');
    F.setClock(() => clock.now);
    const answer = async (value) => { pending.shift().resolve(value); await new Promise((r) => setTimeout(r, 0)); };
    return { p, st, drawn, clock, asked, answer, F };
  }
  const s = { key: 'claude:a', tool: 'claude' };
  const RUNNING = { kind: 'none', label: '', hint: 'running in a terminal: switch to it there', open: false, account: { state: 'na', label: null, several: false } };

  test('empty until the route is known, then the hint escaped; no footer when nothing is offered', async () => {
    const { p, drawn, asked, answer, F } = footPage();
    assert.equal(F.footHTML(s), '');
    assert.deepEqual(asked, [['open_info', { key: 'claude:a', standin: null }]]);
    assert.equal(F.footHTML(s), '', 'no second question while one is out');
    assert.equal(asked.length, 1);
    await answer(RUNNING);
    assert.equal(drawn.places, 1, 'the detail is drawn again with the answer');
    assert.equal(F.footHTML(s), '<div class="cannot">running in a terminal: switch to it there</div>');
    const hooks = p.get('VornaHooks');
    hooks.register('openCtaHTML', () => '<b>go</b>');
    assert.equal(F.footHTML(s), '<div class="acts"><b>go</b></div><div class="cannot">running in a terminal: switch to it there</div>');
    hooks.register('openCtaHTML', () => '');
    F.released();
    F.footHTML(s);
    await answer(Object.assign({}, RUNNING, { hint: '' }));
    assert.equal(F.footHTML(s), '');
    assert.equal(F.routeOk(s), false, 'no route allows a send');
  });

  test('an answer for an older generation, another session or a closed window is dropped', async () => {
    const changes = {
      'released()': (F) => F.released(),
      'another session': (F, st) => { st.sel = 'claude:b'; },
      'closed': (F, st) => { st.closed = true; },
    };
    for (const [change, make] of Object.entries(changes)) {
      const { st, answer, F } = footPage();
      F.footHTML(s);
      make(F, st);
      await answer(RUNNING);
      st.sel = 'claude:a';
      st.closed = false;
      assert.equal(F.routeOf(s), undefined, change);
    }
  });

  test('asked again after 15 s, keeping the old answer meanwhile; a failure leaves the foot empty', async () => {
    const { clock, asked, answer, F } = footPage();
    F.footHTML(s);
    await answer(RUNNING);
    clock.now += 15001;
    assert.equal(F.routeOf(s).kind, 'none', 'the old answer stays usable');
    assert.equal(asked.length, 2);
    await answer(undefined);
    assert.equal(F.footHTML(s), '', 'a failed question leaves no route');
  });
});

describe('the Agent folders actions', () => {
  function actPage(reply) {
    const drawn = { settings: 0 };
    const p = loadPageScripts(['vorna.js.d/00-base.js', 'm4.js.d/69-agent-folders.js'],
      { globals: { SETP: { open: true }, VornaSettings: { renderSettings: () => { drawn.settings++; } } } });
    const sent = [];
    const AFM = p.get('VornaAgentFolders');
    AFM.setSend((name, args) => { sent.push([name, JSON.parse(JSON.stringify(args))]); return reply(name, args); });
    AFM.load();
    return { drawn, AFM, sent };
  }

  test('each action sends its command and says what happened', async () => {
    const cases = [
      { act: ['add', ''], reply: () => Promise.resolve({ canceled: true, view: { homes: [] } }), sent: ['agent_folders_add', { at: null }], note: 'No folder was added.' },
      { act: ['allow', '/home/you/Documents/agents/codex'], reply: () => Promise.resolve({ added: '/x', label: 'Codex', view: { homes: [] } }),
        sent: ['agent_folders_add', { at: '/home/you/Documents/agents/codex' }], note: 'Added a Codex folder. Its sessions show at the next scan.' },
      { act: ['remove', '/home/you/Projects/agents/claude'], reply: () => Promise.resolve({ homes: [] }),
        sent: ['agent_folders_remove', { path: '/home/you/Projects/agents/claude' }], note: 'Removed. Its sessions leave the list at the next scan.' },
      // OpenCode's sessions name no folder: the note says they stay.
      { act: ['remove', '/home/you/Projects/agents/opencode'], view: { homes: [{ agent: 'opencode', path: '/home/you/Projects/agents/opencode' }] },
        reply: () => Promise.resolve({ homes: [] }), sent: ['agent_folders_remove', { path: '/home/you/Projects/agents/opencode' }],
        note: 'Removed. No more sessions are read from it; the OpenCode sessions already listed stay in the list.' },
    ];
    for (const c of cases) {
      const { AFM, sent } = actPage(c.reply);
      if (c.view) AFM.AF.view = c.view;
      await AFM.act(...c.act);
      assert.deepEqual(sent, [c.sent]);
      assert.deepEqual([AFM.AF.note, AFM.AF.msg, AFM.AF.busy], [c.note, '', false]);
    }
  });

  test('a refused add is an alert, keeps the view and gives Add folder… back', async () => {
    const { drawn, AFM } = actPage(() => Promise.reject(new Error('Choose a folder inside your home folder.')));
    const view = AFM.AF.view;
    const running = AFM.act('add', '');
    assert.equal(AFM.AF.busy, true);
    assert.match(AFM.settingsHTML(), /data-af-act="add" disabled>/);
    await running;
    assert.deepEqual([AFM.AF.msg, AFM.AF.note, AFM.AF.view === view], ['Choose a folder inside your home folder.', '', true]);
    assert.match(AFM.settingsHTML(), /role="alert">Choose a folder inside your home folder.<\/div>/);
    assert.doesNotMatch(AFM.settingsHTML(), /disabled>/);
    assert.ok(drawn.settings >= 2);
  });
});

describe('the Continue button\'s page half', () => {
  const KEY = 'claude:' + ACCT;
  function ctaPage({ standin = true, account = ACCT } = {}) {
    const toasts = [];
    const st = { standin, closed: false, ds: { SBY: {}, accounts: [], claudeApp: { last_known_account: account } } };
    st.ds.SBY[KEY] = { key: KEY, tool: 'claude', surface: 'desktop', account: account + '/' + ORG, live: null, arch: false,
      root: '/work/<demo>', gone: false, purged: null, auto: false, proj: '<demo>', title: 'Fix <the> build', raw: { open_url: 'claude://x' } };
    const p = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/76-open-cta.js', 'vorna.js.d/77-continue.js'],
      { globals: { st, toast: (html, ms) => { toasts.push([html, ms ?? null]); } } });
    return { st, toasts, C: p.get('VornaContinue') };
  }

  test('without the application, stand-in data has its six places and the session resumes in Claude', async () => {
    const { C } = ctaPage();
    await C.load();
    assert.deepEqual(JSON.parse(JSON.stringify(C.state.targets.map((t) => [t.id, t.account]))), [['claude', ACCT], ['claude-cli', ACCT],
      ['codex', null], ['antigravity', null], ['antigravity-ide', null], ['cursor', null]]);
    const html = C.html(KEY);
    assert.match(html, /data-oc="go" data-a="open" title="Continue this session in Claude" aria-label="Continue in Claude">Continue<\/button>/);
    assert.match(html, /data-oc="menu"/, 'a caret, for the session link');
    assert.deepEqual(JSON.parse(JSON.stringify(C.info(KEY))), { label: 'Continue', icon: '', app: 'Claude', tip: 'Continue this session in Claude', more: true, from: '' });
  });

  test('no places while the stand-in Claude app is signed out; a purged session keeps its id as a plain link', async () => {
    const { st, C } = ctaPage({ account: null });
    await C.load();
    assert.deepEqual(JSON.parse(JSON.stringify(C.state.targets.map((t) => t.id))), ['codex', 'antigravity', 'antigravity-ide', 'cursor']);
    st.ds.SBY[KEY].purged = 'claude-cleanup';
    assert.match(C.html(KEY), /^<button type="button" class="oclink" data-oc="copyid" title="This conversation can(&#39;|')t be continued; its id is what is left to find it by">Copy session id<\/button>$/);
    assert.equal(C.html('claude:missing'), '', 'a session not in the model has no button');
    assert.equal(C.info('claude:missing'), null);
  });

  test('a run toasts with the outside words escaped and sends its command', async () => {
    const { toasts, C } = ctaPage();
    const sent = [];
    C.state.invoke = (name, args) => {
      if (name !== 'open_targets') sent.push([name, JSON.parse(JSON.stringify(args))]);
      return Promise.resolve(null);
    };
    await C.run(KEY, { act: 'new', id: 'claude', app: 'Claude Code', icon: '' });
    await C.run(KEY, { act: 'folder', id: 'cursor', app: 'Cursor', icon: '' });
    assert.deepEqual(sent, [['open_with', { key: KEY, target: 'claude', standin: null }], ['open_project_in', { root: '/work/<demo>', id: 'cursor' }]]);
    assert.deepEqual(JSON.parse(JSON.stringify(toasts)), [
      ['New session in Claude Code, in <b>&lt;demo&gt;</b>: check the prompt, then send it', 4200],
      ['Opening the folder of <b>&lt;demo&gt;</b> in Cursor', null],
    ]);
    C.state.invoke = () => Promise.reject(new Error('That session is not in the available metadata.'));
    assert.equal(await C.run(KEY, { act: 'resume', id: 'claude', app: 'Claude', icon: '' }), null);
    assert.deepEqual(JSON.parse(JSON.stringify(toasts.slice(-2))), [
      ['Continuing <b>Fix &lt;the&gt; build</b> in Claude', null], ['That session is not in the available metadata.', 4200]]);
  });
});

describe('the Open-in lines of the detail\'s ⋯ menu', () => {
  // The module over one project; the bridge records what is sent, and the
  // host's ⋯ menu is an entry of the menu registry that records its closing.
  function pmenuPage({ apps, def = null, root = '/work/<a>"b', gone = false, proj = 'site' }) {
    const sent = [];
    const closed = [];
    const globals = {
      __VORNA__: {
        core: { invoke: (name, args) => { sent.push([name, JSON.parse(JSON.stringify(args))]); return Promise.resolve(null); } },
        event: { listen: () => Promise.resolve() },
      },
      VornaMenus: { openMenus: () => [{ name: 'project', close: (back) => closed.push(back) }] },
    };
    const p = loadPageScripts(['vorna.js.d/00-base.js', 'm4.js.d/68-open-in.js'], { globals });
    const project = { name: 'site', root, gone, ss: [] };
    p.set('st', { closed: false, proj, ds: { PROJ: [project], PBY: { site: project } } });
    p.set('VornaMulti', { toast: () => {} });
    const OIM = p.get('VornaOpenIn');
    OIM.OI.view = { apps, default: def };
    return { OIM, sent, closed, hooks: p.get('VornaHooks') };
  }
  const app = (id, name, shown = true) => ({ id, name, shown, note: 'folder' });
  const lines = (html) => Array.from(html.matchAll(/<button [^>]*data-oipm="(\w+)"([^>]*)><span>([^<]*)<\/span>(?:<span class="oihint">([^<]*)<\/span>)?/g),
    (m) => [m[1], m[3], m[4] || '', (/title="([^"]*)"/.exec(m[2]) || [])[1] || '', /aria-disabled="true"/.test(m[2])]);

  test('the default and the menu, disabled with the reason while the folder is unknown or gone; outside text escaped', () => {
    const both = [app('files', 'Files'), app('ed', 'Ed <i>"x"</i>')];
    const cases = [
      { name: 'a default, a folder', o: { apps: both, def: 'ed' },
        want: [['default', 'Open in Ed &lt;i&gt;&quot;x&quot;&lt;/i&gt;', 'Shift+Ctrl+O', '', false], ['menu', 'Open in…', '', '', false]] },
      { name: 'the default hidden: the first shown', o: { apps: [app('files', 'Files'), app('ed', 'Ed', false)], def: 'ed' },
        want: [['default', 'Open in Files', 'Shift+Ctrl+O', '', false], ['menu', 'Open in…', '', '', false]] },
      { name: 'no app shown: the menu line only', o: { apps: [app('files', 'Files', false)] }, want: [['menu', 'Open in…', '', '', false]] },
      { name: 'no folder recorded', o: { apps: both, root: '?' },
        want: [['default', 'Open in Files', 'Shift+Ctrl+O', 'This session didn&#39;t record its folder.', true],
          ['menu', 'Open in…', '', 'This session didn&#39;t record its folder.', true]] },
      { name: 'the folder gone', o: { apps: both, gone: true },
        want: [['default', 'Open in Files', 'Shift+Ctrl+O', 'This folder is no longer on this computer.', true],
          ['menu', 'Open in…', '', 'This folder is no longer on this computer.', true]] },
    ];
    for (const c of cases) {
      const { hooks } = pmenuPage(c.o);
      const html = hooks.call('openInPmenuHTML');
      assert.deepEqual(lines(html), c.want, c.name);
      assert.doesNotMatch(html, /<i>|="[^"]*"x"/, c.name);
    }
    const { hooks } = pmenuPage({ apps: both });
    assert.match(hooks.call('openInPmenuHTML', 'site'), /data-root="\/work\/&lt;a&gt;&quot;b"/, 'the folder is carried escaped');
    assert.equal(pmenuPage({ apps: both, proj: null }).hooks.call('openInPmenuHTML'), '', 'no project shown, no lines');
  });

  test('choosing the default closes the ⋯ menu through its registry entry and opens the folder in the default app', async () => {
    const { OIM, sent, closed } = pmenuPage({ apps: [app('files', 'Files'), app('ed', 'Ed')], def: 'ed' });
    await OIM.pmenuAction('default', '/work/<a>"b', null);
    assert.deepEqual(closed, [false]);
    assert.deepEqual(sent, [['open_project_in', { root: '/work/<a>"b', id: 'ed' }]]);
    await OIM.pmenuAction('default', '', null);
    assert.equal(sent.length, 1, 'a line without a folder does nothing');
  });
});
