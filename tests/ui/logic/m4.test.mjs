// The settings module's pure logic: size steps, the torn-off record and its
// ranges, the opening scale, panel room, stored values, the shortcut
// recorder's accelerators, the freshness words, the footer menu and the help
// panel's sentences, how a change's answer or refusal is taken, and the session
// menu with the hide it makes.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loadPageScripts, memoryStorage } from '../support/page_scripts.mjs';

const m4 = (options) => loadPageScripts(['vorna.js.d/00-base.js', 'm4.js'], options);

// A value of the page's realm as a plain value of this one.
const plain = (value) => JSON.parse(JSON.stringify(value) ?? 'null');

// An invoke that records each call and answers from `answer(name, args)`:
// a value resolves, an Error rejects.
function stubInvoke(page, answer = () => null) {
  const calls = [];
  page.set('invoke', (name, args = {}) => {
    calls.push([name, structuredClone(args)]);
    const value = answer(name, args);
    return value instanceof Error ? Promise.reject(value) : Promise.resolve(value);
  });
  return calls;
}

describe('interface size', () => {
  test('one step from a size, 100% for Ctrl+0, a size on no step counting as 100%', () => {
    const page = m4();
    const cases = [
      [1, 1, 1.1], [1, -1, 0.9], [1.5, 1, 1.5], [0.8, -1, 0.8], [1.25, -1, 1.1], [1.4, 1, 1.5],
      [1.2, 1, 1.1], [1.2, -1, 0.9], [1.005, 1, 1.1], [0.8, 0, 1], [1.5, 0, 1],
    ];
    for (const [from, dir, want] of cases) {
      assert.equal(page.get('VornaSettings').sizeStepFrom(from, dir), want, `${from} ${dir}`);
    }
  });

  test('quick presses count from the pending size, and the answer is taken', async () => {
    const page = m4();
    const settings = page.get('VornaSettings');
    const calls = stubInvoke(page, (name, args) => ({ ...page.get('SETTINGS'), size: args.value }));
    await Promise.all([settings.stepSize(1), settings.stepSize(1), settings.stepSize(1)]);
    assert.deepEqual(calls.map(([, args]) => args.value), [1.1, 1.25, 1.4]);
    assert.equal(page.get('SETTINGS').size, 1.4);
    assert.equal(page.get('VornaPage').M4.pendingSize, null);
    assert.equal(page.window.__zooming, 0);
  });

  test('the zoom is the base times the size clamped to 80%..150%', () => {
    const page = m4();
    const base = 13 / 12;
    for (const [size, want] of [[1, base], [2, base * 1.5], [0.5, base * 0.8], ['x', base], [NaN, base]]) {
      assert.equal(page.get('VornaSettings').zoomOf(base, size), want, String(size));
    }
  });
});

describe('the torn-off window', () => {
  test('a record is given back only with v 2 and at least 400 by 300 design px', () => {
    const cases = [
      [{ v: 2, w: 400, h: 300, x: 10, y: 20 }, true],
      [{ v: 2, w: 350, h: 500, x: 0, y: 0 }, false],
      [{ v: 2, w: 500, h: 299, x: 0, y: 0 }, false],
      [{ v: 1, w: 500, h: 500 }, false],
      [{ w: 500, h: 500 }, false],
      [{ v: 2, w: '500', h: 500 }, false],
      [{ v: 2, w: 9000, h: 500 }, false],
      ['broken', false],
    ];
    for (const [record, kept] of cases) {
      const page = m4({ storage: memoryStorage({ 'vorna.torn': JSON.stringify(record) }) });
      assert.deepEqual(plain(page.get('tornSize')()), kept ? record : null, JSON.stringify(record));
    }
  });

  test('the stored record as v, w and h, rounded; v 1 when it has none', () => {
    const page = m4({ storage: memoryStorage({ 'vorna.torn': '{"w":400.4,"h":300.6}' }) });
    assert.deepEqual(plain(page.get('VornaSettings').tornRecord()), { v: 1, w: 400, h: 301 });
    assert.equal(plain(m4().get('VornaSettings').tornRecord()), null);
  });

  test('after a layout only a torn-off window of at least 400 by 300 is remembered', () => {
    const cases = [
      // geometry in points at zoom 2, the drawer's height, remembered?
      [{ x: 5, y: 6, w: 800, h: 600, attached: false }, undefined, { v: 2, w: 400, h: 300, x: 5, y: 6 }],
      [{ x: 5, y: 6, w: 700, h: 1000, attached: false }, undefined, null],
      [{ x: 5, y: 6, w: 800, h: 200, attached: false }, 320, { v: 2, w: 400, h: 320, x: 5, y: 6 }],
      [{ x: 5, y: 6, w: 800, h: 600, attached: true }, undefined, null],
    ];
    for (const [geo, drawerHeight, want] of cases) {
      const storage = memoryStorage();
      const page = m4({ storage });
      page.set('st', { closed: false, geo, drawerHeight });
      page.get('VornaBase').setZoom(2);
      page.get('VornaSettings').rememberTorn();
      assert.deepEqual(JSON.parse(storage.getItem('vorna.torn')), want, JSON.stringify(geo));
    }
  });
});

describe('stored values and the opening', () => {
  test('chart brightness: a whole number 0..100, else 46', () => {
    const page = m4();
    const cases = [[0, 0], [100, 100], [73, 73], [101, 46], [-1, 46], [4.5, 46], ['50', 46], [null, 46]];
    for (const [value, want] of cases) assert.equal(page.get('VornaSettings').brightnessOf(value), want);
  });

  test('group folds keep only booleans', () => {
    const page = m4();
    const { groupsOf } = page.get('VornaSettings');
    assert.deepEqual(plain(groupsOf({ a: true, b: false, c: 'yes', d: 1 })), { a: true, b: false });
    assert.deepEqual(plain(groupsOf([true])), {});
  });

  test('the opening scale: 0 fits, hours set, null keeps the last used', () => {
    const page = m4();
    const cases = [[0, 24, null], [24, 3, 24], [null, 72, 72], [null, null, null], ['x', 6, 6], [-5, 6, 6]];
    for (const [setting, current, want] of cases) {
      assert.equal(page.get('VornaSettings').openingScaleOf(setting, current), want);
    }
  });

  test('panel room: 500 for Settings, 210 for brightness, help up to 536, else 0', () => {
    const page = m4();
    const cases = [
      [{ settings: true, activity: false, help: false, helpHeight: 0 }, 500],
      [{ settings: true, activity: true, help: true, helpHeight: 900 }, 210],
      [{ settings: false, activity: false, help: true, helpHeight: 300 }, 348],
      [{ settings: false, activity: false, help: true, helpHeight: 900 }, 536],
      [{ settings: false, activity: false, help: false, helpHeight: 900 }, 0],
    ];
    for (const [state, want] of cases) {
      assert.equal(page.get('VornaSettings').panelNeed(state), want, JSON.stringify(state));
    }
  });
});

test('freshness words', () => {
  const page = m4();
  const now = 10_000_000;
  const cases = [
    [{ good: now - 59_000 }, 'scanned 59 s ago'],
    [{ good: now - 90_000 }, 'scanned 2 min ago'],
    [{ good: now - 5_400_000 }, 'scanned 2 h ago'],
    [{ good: now + 5_000 }, 'scanned 0 s ago'],
    [{ good: null, scanning: true }, 'reading for the first time…'],
    [{ good: null }, 'not read yet'],
    [{ good: now, standin: true }, 'stand-in data'],
  ];
  for (const [facts, want] of cases) {
    assert.equal(page.get('VornaSettings').scanAgeOf({ now, ...facts }), want);
  }
});

test('the recorder turns a key press into an accelerator, or into nothing', () => {
  const page = m4();
  const cases = [
    [{ code: 'KeyK', ctrlKey: true, altKey: true, metaKey: true }, 'Ctrl+Alt+Cmd+K'],
    [{ code: 'KeyK', ctrlKey: true, altKey: true, shiftKey: true, metaKey: true }, 'Ctrl+Alt+Shift+Cmd+K'],
    [{ code: 'Digit7', altKey: true }, 'Alt+7'],
    [{ code: 'F12', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+F12'],
    [{ code: 'Space', metaKey: true }, 'Cmd+Space'],
    [{ code: 'KeyK', shiftKey: true }, null],
    [{ code: 'Tab', ctrlKey: true }, null],
    [{ code: 'ControlLeft', ctrlKey: true }, null],
    [{ code: 'F123', ctrlKey: true }, null],
  ];
  for (const [press, want] of cases) {
    assert.equal(page.get('VornaSettings').acceleratorOf(press), want, JSON.stringify(press));
  }
});

describe('changing a setting', () => {
  test('the answer replaces the settings whole and clears the message', async () => {
    const page = m4();
    const settings = page.get('VornaSettings');
    // An earlier refusal left its words in the view.
    stubInvoke(page, () => new Error('old'));
    await settings.setSetting('interval_secs', 30);
    assert.equal(page.get('SETP').msg, 'old');
    const answer = { appearance: 'dark', interval_secs: 120, fixed_by_env: [] };
    const calls = stubInvoke(page, () => answer);
    await settings.setSetting('appearance', 'dark');
    assert.deepEqual(calls, [['set_setting', { key: 'appearance', value: 'dark' }]]);
    assert.deepEqual(plain(page.get('SETTINGS')), answer);
    assert.equal(page.get('SETP').msg, '');
  });

  test('a refusal keeps the settings and keeps its text as it stands', async () => {
    const page = m4();
    stubInvoke(page, () => new Error('interval_secs is set by an environment variable'));
    const before = JSON.stringify(page.get('SETTINGS'));
    const result = await page.get('VornaSettings').setSetting('interval_secs', 30);
    assert.equal(result.ok, false);
    assert.equal(JSON.stringify(page.get('SETTINGS')), before);
    assert.equal(page.get('SETP').msg, 'interval_secs is set by an environment variable');
  });

  test('a refused or failed update check says it could not check, and is no longer busy', async () => {
    for (const answer of [new Error('Command update_check not found'), null, { state: 'error' }]) {
      const page = m4();
      stubInvoke(page, () => answer);
      await page.get('VornaSettings').checkUpdates();
      assert.equal(page.get('UPD').note, 'Could not check for updates');
      assert.equal(page.get('UPD').busy, false);
    }
  });

  test('a choice is chosen when its JSON text equals the setting', () => {
    const page = m4();
    const cases = [[60, 60, true], [45, 60, false], [null, null, true], [null, 0, false], [1, 1, true], ['1', 1, false]];
    for (const [a, b, want] of cases) assert.equal(page.get('VornaSettings').sameChoice(a, b), want);
  });
});

describe('the footer menu', () => {
  const facts = {
    history: false, historyOpen: false, scoreboard: false, left: 0, asking: 0, leftAt: -1, askAt: -1,
    projects: false, installed: null, available: null, undo: null,
  };
  const labels = (page, more) => plain(page.get('VornaFootMenu').fmenuItems({ ...facts, ...more })).map((item) => (item === 'sep' ? '—' : item[1]));

  test('the items in order, with the ones that depend on the moment', () => {
    const page = m4();
    assert.deepEqual(labels(page, {}), ['Settings…', 'Filter projects and sessions…', '—', 'Help', 'Rescan', '—',
      'What’s New', 'Getting started', 'Check for Updates…', 'Quit Dador Vorna']);
    const busy = labels(page, {
      history: true, historyOpen: true, left: 3, leftAt: 1, asking: 2, projects: true, available: '2.0', installed: '2.1',
      undo: 'Undo Hide 2 projects',
    });
    assert.deepEqual(busy.slice(2, 8), ['Hide History', '2 of 3 left', '2 asking', 'Open all projects',
      'Close all projects', '—']);
    assert.ok(busy.includes('Restart to update') && !busy.includes('Update available…'));
    assert.ok(busy.includes('Undo Hide 2 projects'));
    assert.ok(labels(page, { leftAt: 9, left: 3 }).includes('3 of 3 left'));
  });

  test('the undo item names what the last hide was', () => {
    const page = m4();
    const cases = [
      [[], null],
      [[{ kind: 'project', ids: ['/a'] }], 'Undo Hide project'],
      [[{ kind: 'session', ids: ['k'] }, { kind: 'project', ids: ['/a', '/b'] }], 'Undo Hide 2 projects'],
      [[{ kind: 'session', ids: ['k'] }], 'Undo Hide session'],
    ];
    for (const [hides, want] of cases) {
      assert.equal(page.get('VornaHidden').undoLabel(hides), want);
    }
  });
});

describe('the help panel', () => {
  const facts = {
    label: 'Ctrl+Alt+Super+V', activity: false, lanes: true, mine: false, apps: 0, accounts: 1,
    settings: { auto_update_check: true, auto_install: false, command_line_link: false },
    itemHidden: false, moveNote: false, protectedSkipped: null, mail: 'help@example.org', pinch: false,
  };
  const help = (page, more) => page.get('VornaHelp').helpMarkup({ ...facts, ...more });

  test('what the update server is told depends on the switches', () => {
    const page = m4();
    assert.match(help(page, { settings: { auto_update_check: false, auto_install: true } }),
      /contacts its update server when you check for updates\. Updates install with your approval\./);
    assert.match(help(page, { settings: { auto_update_check: true, auto_install: true, command_line_link: true } }),
      /at launch, every 15 minutes, and when you check for updates\. Signed updates may install automatically\. An installed copy/);
  });

  test('only a second Claude account makes the help speak of another account', () => {
    const page = m4();
    const acct = (tool, id) => ({ id, tool, label: null, signed_in: null, hidden: false });
    const cases = [
      [[acct('claude', 'a'), acct('codex', 'default'), acct('antigravity', 'default')], 1],
      [[acct('claude', 'a'), acct('claude', 'b'), acct('codex', 'default')], 2],
      [[acct('codex', 'default')], 0],
      [{ a: acct('claude', 'a'), d: acct('codex', 'default') }, 1],
      [null, 0],
    ];
    for (const [accounts, want] of cases) {
      assert.equal(page.get('VornaHelp').claudeAccounts(accounts), want, JSON.stringify(accounts));
    }
  });

  test('the moment’s lines come and go, and outside text is escaped', () => {
    const page = m4();
    const plain = help(page, {});
    for (const absent of ['Right-click a project', 'Hold Alt', 'other Claude account', 'tray is hiding',
      'installed in your applications', 'Pinch seen', 'activity chart totals']) {
      assert.ok(!plain.includes(absent), absent);
    }
    const full = help(page, {
      label: '<b>&"', activity: true, mine: true, apps: 2, accounts: 2, itemHidden: true, moveNote: true, pinch: true,
    });
    for (const present of ['Right-click a project', 'Hold Alt', 'other Claude account', 'tray is hiding',
      'installed in your applications (under ~/.local, /usr, /opt or another prefix)', 'tray icon’s right-click menu', 'Pinch seen',
      'activity chart totals', 'Help: help@example.org']) {
      assert.ok(full.includes(present), present);
    }
    for (const word of ['menu bar', 'menu-bar', 'make install', 'Mac']) assert.ok(!full.includes(word), word);
    assert.ok(full.includes('&lt;b&gt;&amp;&quot; shows it.'));
    assert.ok(!full.includes('<b>&"'));
    assert.ok(help(page, { lanes: false }).includes('Hidden sessions come back from Settings.'));
  });

  test('the protected-folder note counts what was not read', () => {
    const page = m4();
    const cases = [
      [null, ''],
      [{ entries: 0, stores: 0, rollouts: 0 }, ''],
      [{ entries: 1 }, '1 session folder there was not read.'],
      [{ entries: 2 }, '2 session folders there were not read.'],
      [{ entries: 1, rollouts: 3 }, '1 session folder and 3 Codex transcripts there were not read.'],
      [{ stores: 1, rollouts: 1 }, '1 session store and 1 Codex transcript there were not read.'],
    ];
    for (const [skipped, tail] of cases) {
      const text = page.get('VornaHelp').protectedNote(skipped);
      if (!tail) assert.equal(text, '');
      else assert.equal(text, 'Dador Vorna leaves system, network and removable folders alone: ' + tail);
    }
  });
});

test('Show again and Undo ask unhide with the kind, an id, the ids and the stamp, and redraw', async () => {
  let redraws = 0;
  const page = m4({ globals: { refresh: (draw) => { if (draw) redraws++; } } });
  const hidden = page.get('VornaHidden');
  let revision = 1;
  const calls = stubInvoke(page, () => ({ revision: ++revision, sessions: {}, projects: {} }));
  // The marks as the engine announced them, at the revision the page holds
  // (the lists of a revision never go back to an older one).
  const marks = () => ({ revision: Math.max(1, page.get('HIDDEN').revision), sessions: { 'claude:a': { at: 5 } }, projects: { '/p': { at: 6 }, '/q': { at: 7 } } });
  hidden.adoptHidden(marks());
  await hidden.showHiddenSession('claude:a');
  hidden.adoptHidden(marks());
  await hidden.showHiddenProjects(['/p', '/q', '/gone']);
  page.get('VornaPage').rememberHide({ kind: 'project', ids: ['/r'], at: 12 });
  await hidden.undoLast();
  const unhides = calls.filter(([name]) => name === 'unhide').map(([, args]) => args);
  assert.deepEqual(unhides, [
    { kind: 'session', id: 'claude:a' },
    { kind: 'project', id: '/p', ids: ['/p', '/q'] },
    { kind: 'project', id: '/r', ids: ['/r'], expectedAt: 12 },
  ]);
  assert.equal(redraws, 3, 'each newer hidden state redraws the lists');
});

// The session menu: what it offers for a session as the model shows it, the
// targets a hide sends, and the hide's answer: its Undo, its toast and its
// refusal, shown as text.

const page = () => loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/20-model.js', 'clear.js', 'm4.js']);

const session = (over = {}) => ({
  key: 'claude:s1', proj: 'demo-app', root: '/code/demo-app', title: 'Add a health check', t: 1_700_000_000_000.4,
  st: 'left', why: null, sub: null, account: null, hidden: false, projectHidden: false, arch: false, cleared: null,
  clearedFrom: null, kids: [], ...over,
});

// The page's model with the given sessions, the window open, nothing
// picked, and a toast and a redraw that only record: the page's state as the
// start holds it, the toasts shown and the count of redraws.
function withModel(p, sessions) {
  const model = { st: { closed: false, sel: null, includeHidden: false, ds: { PROJ: [], SBY: {} } }, toasts: [], redraws: 0 };
  for (const s of sessions) model.st.ds.SBY[s.key] = s;
  p.set('st', model.st);
  p.set('VornaMulti', { toast: (html, ms, o) => { model.toasts.push(html + (o && o.undo ? ' +Undo' : '')); }, clearMultiSelect: () => {} });
  p.set('refresh', (draw) => { if (draw) model.redraws++; });
  return model;
}

describe('an update offered to a copy that is not installed', () => {
  test('names where to install it, in a Linux user\'s words', async () => {
    const page = m4();
    const settings = page.get('VornaSettings');
    const shown = [];
    page.set('VornaMulti', { toast: (text) => shown.push(text) });
    settings.useSettings({ ...page.get('SETTINGS'), outside_applications: true });
    // The page's own check found 1.1.0.
    stubInvoke(page, (name) => (name === 'update_check' ? { state: 'available', available: '1.1.0' } : null));
    await settings.checkUpdates();
    assert.equal(page.get('UPD').available, '1.1.0');
    shown.length = 0;
    settings.updateOffer('Dador Vorna 1.1.0 is out');
    const [text] = shown;
    assert.match(text, /Updates install once Dador Vorna is installed in your applications \(under ~\/\.local, \/usr, \/opt or another prefix\)/);
    assert.ok(!/Applications|make install/.test(text), text);
  });
});

describe('what the session menu offers', () => {
  test('by the state the session shows, in the lanes and in the list', () => {
    const p = page();
    const cases = [
      ['asking', { st: 'ask' }, true, [['clear', 'Clear'], ['hide', 'Hide session', 'Moves it out of Active. Find it in All.']]],
      ['left with words', { st: 'left', why: 'Tests fail' }, false,
        [['clear', 'Clear'], ['hide', 'Hide session', 'Hidden sessions come back from Settings.']]],
      ['quiet', { st: 'left' }, true, [['hide', 'Hide session', 'Moves it out of Active. Find it in All.']]],
      ['archived and asking', { st: 'ask', arch: true }, true, [['hide', 'Hide session', 'Moves it out of Active. Find it in All.']]],
      ['cleared from asking', { cleared: 5, clearedFrom: 'ask' }, true,
        [['restore', 'Mark as waiting on you'], ['hide', 'Hide session', 'Moves it out of Active. Find it in All.']]],
      ['cleared from left', { cleared: 5, clearedFrom: 'left' }, true,
        [['restore', 'Mark as left mid-work'], ['hide', 'Hide session', 'Moves it out of Active. Find it in All.']]],
      ['hidden and asking', { st: 'ask', hidden: true }, true, [['show', 'Show session in Active']]],
      ['cleared, in a hidden project', { cleared: 5, clearedFrom: 'ask', projectHidden: true }, true,
        [['showproject', 'Show project in Active']]],
      ['hidden, in a hidden project', { hidden: true, projectHidden: true }, false,
        [['show', 'Show session in Active'], ['showproject', 'Show project in Active']]],
    ];
    const menu = p.get('VornaSessionMenu');
    for (const [name, over, lanes, want] of cases) {
      const items = plain(menu.sessionMenuItems(menu.sessionMenuTarget(session(over), null), lanes))
        .map(([action, label, note]) => (note ? [action, label, note] : [action, label]));
      assert.deepEqual(items, want, name);
    }
  });

  test('the markup escapes every word and parts the clear items from the rest', () => {
    const p = page();
    const html = p.get('VornaSessionMenu').sessionMenuHTML([['clear', 'Clear', null], ['hide', '<b>x</b>', 'a & b']]);
    assert.equal(html, '<button type="button" class="mi" role="menuitem" tabindex="-1" data-smi="clear">Clear</button>'
      + '<div class="msep" role="separator"></div>'
      + '<button type="button" class="mi" role="menuitem" tabindex="-1" data-smi="hide">&lt;b&gt;x&lt;/b&gt;<small>a &amp; b</small></button>');
  });

  test('a line gives its session by data-k before data-s; a key is taken as it is', () => {
    const p = page();
    const line = (attrs) => ({ getAttribute: (name) => attrs[name] ?? null });
    const lines = [line({ 'data-k': 'claude:a', 'data-s': 'claude:a>3' }), line({ 'data-s': 'codex:b' }), line({}), 'claude:c', null];
    assert.deepEqual(plain(lines.map(p.get('VornaSessionMenu').sessionKeyOf)), ['claude:a', 'codex:b', null, 'claude:c', null]);
  });

  test('nothing opens while the window is closed or for a key the model does not have', () => {
    const p = page();
    const { st } = withModel(p, [session()]);
    const menu = p.get('VornaSessionMenu');
    assert.equal(menu.openSessionMenu('claude:other', 10, 10, null), false);
    st.closed = true;
    assert.equal(menu.openSessionMenu('claude:s1', 10, 10, null), false);
    assert.equal(p.get('menuTarget'), null);
  });
});

describe('hiding a session', () => {
  test('sends the session with its folded sub-agents, remembers the stamp for Undo and toasts', async () => {
    const p = page();
    const kid = session({ key: 'claude:k1', title: 'a sub-agent', t: 1_699_999_999_000, account: 'work' });
    const model = withModel(p, [session({ account: 'work', kids: [kid, session({ key: 'claude:k2', hidden: true })] })]);
    const marks = { 'claude:s1': { at: 900 } };
    marks[JSON.stringify(['claude:s1', 'work'])] = { at: 901 };
    const calls = stubInvoke(p, () => ({ revision: 3, sessions: marks, projects: {} }));
    assert.equal(await p.get('VornaSessionMenu').applyHide('claude:s1'), true);
    assert.deepEqual(calls, [['hide_session', { sessions: [
      { key: 'claude:s1', last: 1_700_000_000_000, title: 'Add a health check', project: 'demo-app', account: 'work' },
      { key: 'claude:k1', last: 1_699_999_999_000, title: 'a sub-agent', project: 'demo-app', account: 'work' },
    ] }]]);
    const { M4 } = p.get('VornaPage');
    assert.deepEqual(plain(M4.lastHides), [{ kind: 'session', at: 901,
      ids: [JSON.stringify(['claude:s1', 'work']), JSON.stringify(['claude:k1', 'work'])] }]);
    assert.equal(p.get('HIDDEN').revision, 3);
    assert.equal(model.redraws, 1);
    assert.deepEqual(model.toasts, ['Session hidden from Vorna +Undo']);
    assert.equal(p.get('VornaHidden').undoLabel(M4.lastHides), 'Undo Hide session');
  });

  test('the lists announced while the hide is written wait for its answer; only a newer revision rebuilds again', async () => {
    const tick = () => new Promise((resolve) => setTimeout(resolve, 5));
    const cases = [
      ['the announcement of the hide itself', 3, 1],
      ['a later change announced meanwhile', 4, 2],
    ];
    for (const [what, announced, redraws] of cases) {
      const p = page();
      const model = withModel(p, [session()]);
      let resets = 0;
      p.set('VornaCatalog', { resetVisibilityPages: () => { resets++; } });
      let answer;
      stubInvoke(p, () => new Promise((resolve) => { answer = resolve; }));
      const hiding = p.get('VornaSessionMenu').applyHide('claude:s1');
      p.get('VornaHidden').onHiddenState({ revision: announced, sessions: { 'claude:s1': { at: 900 } }, projects: {} });
      await tick();
      assert.equal(model.redraws, 0, what + ': nothing before the answer');
      answer({ revision: 3, sessions: { 'claude:s1': { at: 900 } }, projects: {} });
      await hiding;
      await tick();
      assert.equal(p.get('HIDDEN').revision, announced, what);
      assert.equal(model.redraws, redraws, what);
      assert.equal(resets, redraws - 1, what + ': browsed history read again for the later change');
    }
  });

  test('an announcement outside a write adopts a newer revision once, drawn and with history read again', async () => {
    const p = page();
    const model = withModel(p, [session()]);
    const hidden = p.get('VornaHidden');
    let resets = 0;
    p.set('VornaCatalog', { resetVisibilityPages: () => { resets++; } });
    hidden.adoptHidden({ revision: 5, sessions: {}, projects: {} });
    for (const revision of [4, 5, 6, 6]) hidden.onHiddenState({ revision, sessions: {}, projects: {} });
    await new Promise((resolve) => setTimeout(resolve, 5));
    assert.deepEqual([p.get('HIDDEN').revision, model.redraws, resets], [6, 1, 1]);
  });

  test('the detail leaves the session it showed unless hidden sessions are shown', async () => {
    const p = page();
    const { st } = withModel(p, [session()]);
    const menu = p.get('VornaSessionMenu');
    stubInvoke(p, () => ({ revision: 2, sessions: {}, projects: {} }));
    let left = 0;
    p.set('VornaRows', { leave: () => { left++; } });
    st.sel = 'claude:s1';
    await menu.applyHide('claude:s1');
    st.includeHidden = true;
    await menu.applyHide('claude:s1');
    assert.equal(left, 1);
  });

  test('a refusal toasts its words as text and keeps nothing for Undo; one hide at a time', async () => {
    const p = page();
    const model = withModel(p, [session()]);
    const menu = p.get('VornaSessionMenu');
    let release;
    stubInvoke(p, () => new Promise((resolve, reject) => { release = () => reject(new Error('Vorna can keep <4096> hidden items.')); }));
    const first = menu.applyHide('claude:s1');
    assert.equal(await menu.applyHide('claude:s1'), false, 'a second hide while the first is written');
    release();
    assert.equal(await first, false);
    assert.deepEqual(model.toasts, ['Vorna can keep &lt;4096&gt; hidden items.']);
    assert.deepEqual(plain(p.get('VornaPage').M4.lastHides), []);
    assert.equal(p.get('VornaPage').M4.hideBusy, false);
  });

  test('Undo says whether the marks went or a newer choice kept them, and a refusal in its words', async () => {
    const p = page();
    const model = withModel(p, []);
    const cases = [
      [{ revision: 5, sessions: {}, projects: {} }, 'Back in Active'],
      [{ revision: 6, sessions: { 'claude:s1': { at: 77 } }, projects: {} }, 'The most recent visibility choice was kept'],
      [new Error('The hidden selection changed. Open its menu again.'), 'The hidden selection changed. Open its menu again.'],
    ];
    for (const [answer, words] of cases) {
      const calls = stubInvoke(p, () => answer);
      p.get('VornaPage').rememberHide({ kind: 'session', ids: ['claude:s1'], at: 12 });
      model.toasts.length = 0;
      await p.get('VornaHidden').undoLast();
      assert.deepEqual(calls, [['unhide', { kind: 'session', id: 'claude:s1', ids: ['claude:s1'], expectedAt: 12 }]]);
      assert.deepEqual(model.toasts, [words]);
    }
  });

  test('a project hide keeps the stamp of its answer for Undo', async () => {
    const p = page();
    const model = withModel(p, []);
    model.st.ds.PROJ = [{ name: 'demo-app', root: '/code/demo-app' }];
    stubInvoke(p, () => ({ revision: 2, sessions: {}, projects: { '/code/demo-app': { at: 4242 } } }));
    await p.get('VornaHidden').applyHideProjects(['/code/demo-app']);
    assert.deepEqual(plain(p.get('VornaPage').M4.lastHides), [{ kind: 'project', ids: ['/code/demo-app'], at: 4242 }]);
    assert.equal(model.redraws, 1);
  });
});

test('Show again finds a session\'s marks under its account\'s key', async () => {
  const page = m4({ globals: { refresh: () => {} } });
  const hidden = page.get('VornaHidden');
  const scoped = JSON.stringify(['claude:b', 'work']);
  const calls = stubInvoke(page, () => ({ revision: 4, sessions: {}, projects: {} }));
  hidden.adoptHidden({ revision: 2, sessions: { [scoped]: { key: 'claude:b', account: 'work', at: 5 }, 'codex:c': { key: 'codex:c', at: 6 } }, projects: {} });
  await hidden.showHiddenSession('claude:b');
  await hidden.showHiddenSession('codex:c');
  const unhides = calls.filter(([name]) => name === 'unhide').map(([, args]) => args);
  assert.deepEqual(unhides, [{ kind: 'session', id: scoped, ids: [scoped] }, { kind: 'session', id: 'codex:c' }]);
});
