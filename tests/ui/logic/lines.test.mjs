// Session lines: time words in the scan's zone, exact stamps in this
// machine's, state words, titles, account marks, and the line's markup.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts, memoryStorage } from '../support/page_scripts.mjs';

// This machine is on the US west coast; the scan was made in India (+5:30).
process.env.TZ = 'America/Los_Angeles';

const HOUR = 3600000;
// 23:00 on Thursday, Nov 19, 2026 in the scan's zone (09:30 PST here).
const NOW = Date.UTC(2026, 10, 19, 17, 30);
const TODAY0 = Date.UTC(2026, 10, 18, 18, 30);

function linesPage({ handoff = null, storage = memoryStorage() } = {}) {
  const globals = {};
  if (handoff) {
    globals.__VORNA__ = {
      core: { invoke: (name) => (name === 'handoff_products' ? Promise.resolve(handoff) : Promise.reject(new Error('Command ' + name + ' not found'))) },
      event: { listen: () => Promise.resolve() },
    };
  }
  const page = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/40-lines.js'], { globals, storage });
  const B = page.get('VornaBase');
  B.setOffset(5.5 * B.HOUR);
  B.setNow(NOW);
  // The page state the lines read: the model's accounts and the Alt key.
  page.st = page.context.st = { ds: { accounts: [], has: {} }, optk: false };
  const L = page.get('VornaLines');
  page.call = (name, ...args) => {
    const value = L[name](...args);
    return value && typeof value === 'object' ? structuredClone(value) : value;
  };
  return page;
}

const settle = async () => { for (let i = 0; i < 4; i++) await new Promise((resolve) => setImmediate(resolve)); };

test('the clock and the day words read in the scan zone', () => {
  const page = linesPage();
  assert.equal(page.get('VornaBase').today0(), TODAY0);
  const clock = [[0, '12:00 am'], [12 * 60, '12:00 pm'], [9 * 60 + 5, '9:05 am'], [13 * 60 + 30, '1:30 pm'], [23 * 60 + 59, '11:59 pm']];
  for (const [minutes, words] of clock) assert.equal(page.call('hm', TODAY0 + minutes * 60000), words, words);
  const days = [
    [TODAY0 + HOUR, 'today', 'today'],
    [TODAY0 - 30 * 60000, 'today', 'Wed'], // half an hour before midnight: yesterday, by its day
    [TODAY0 - 6 * 24 * HOUR, 'Fri', 'Fri'],
    [TODAY0 - 6 * 24 * HOUR - HOUR, 'Thu', 'Nov 12'], // dayLabel rounds the days, dayOf takes the day's start
    [TODAY0 - 7 * 24 * HOUR, 'Nov 12', 'Nov 12'],
  ];
  for (const [t, label, day] of days) {
    assert.equal(page.call('dayLabel', t), label, 'dayLabel ' + label);
    assert.equal(page.call('dayOf', t), day, 'dayOf ' + day);
  }
});

test('short ages across minutes, hours, midnight, days and weeks', () => {
  const page = linesPage();
  const cases = [
    [0, '1 min'],
    [0.2, '12 min'],
    [0.99, '59 min'],
    [1, '1 h'],
    [3.4, '3 h'],
    [19.4, '19 h'],
    [22, '22 h'], // 01:00 today in the scan's zone (yesterday on this machine)
    [23.5, 'Wed'], // 23:30 yesterday
    [6 * 24 + 23, 'Fri'],
    [7 * 24 + 23, 'Nov 12'],
    [30 * 24, 'Oct 20'],
  ];
  for (const [age, words] of cases) assert.equal(page.call('shortWhen', age), words, `${age} h`);
  assert.deepEqual([page.call('f1', 2.25), page.call('f1', 3), page.call('f1', 0.04)], ['2.3', '3', '0']);
});

test('stamps: activity, start only, nothing; the exact time in this machine zone', () => {
  const page = linesPage();
  const cases = [
    [{ t: TODAY0 + 9 * HOUR + 5 * 60000 }, '9:05 am', 'Wed, Nov 18, 2026, 7:35 PM PST'],
    [{ t: TODAY0 - 3 * HOUR }, 'Wed · 9:00 pm', 'Wed, Nov 18, 2026, 7:30 AM PST'],
    [{ t: null, started: TODAY0 + 2 * HOUR }, 'Started today', 'Started Wed, Nov 18, 2026, 12:30 PM PST'],
    [{ t: null, started: TODAY0 - 47 * HOUR }, 'Started Tue', 'Started Mon, Nov 16, 2026, 11:30 AM PST'],
    [{ t: null, started: null }, 'Undated', 'No recorded time'],
  ];
  for (const [session, short, exact] of cases) {
    const stamp = page.call('sessionStamp', session);
    assert.deepEqual([stamp.short, stamp.exact], [short, exact], short);
  }
  // An observed time given stands in for the session's own.
  assert.equal(page.call('sessionStamp', { t: null, started: null }, TODAY0).short, '12:00 am');
});

test('state words follow the state a session shows', () => {
  const page = linesPage();
  const cases = [
    [{ st: 'ask' }, 'asking'],
    [{ st: 'run' }, 'moving'],
    [{ st: 'left', why: 'interrupted' }, 'left, interrupted'],
    [{ st: 'left', why: 'a next step was suggested', sub: 'next' }, 'left, a next step was suggested'],
    [{ st: 'left', why: '' }, 'done'],
    [{ st: 'left', why: 'interrupted', arch: true }, 'archived'],
    [{ st: 'run', arch: true }, 'archived'],
    [{ st: 'ask', hidden: true }, 'done'],
  ];
  for (const [session, word] of cases) assert.equal(page.call('stWord', session), word, word);
});

test('titles keep a leading emoji apart, after the text', () => {
  const page = linesPage();
  const cases = [
    ['🚀 Deploy', '🚀', 'Deploy'],
    ['  👩‍💻 Pairing', '👩‍💻', 'Pairing'],
    ['🇩🇪 Berlin', '🇩🇪', 'Berlin'],
    ['👍🏽 Thanks', '👍🏽', 'Thanks'],
    ['❤️ Notes', '❤️', 'Notes'],
    ['🚀', '', '🚀'],
    ['🚀 ', '', '🚀 '],
    ['Deploy 🚀', '', 'Deploy 🚀'],
    ['🚀Deploy', '', '🚀Deploy'],
  ];
  for (const [title, icon, rest] of cases) assert.deepEqual(page.call('splitIcon', title), { icon, rest }, title);
  assert.equal(page.call('titleHTML', '🚀 <b>&'), '<i>&lt;b&gt;&amp;</i><span class="tic">🚀</span>');
  assert.equal(page.call('titleHTML', '🚀'), '<i>🚀</i>');
});

const ACCOUNTS = [
  { id: 'a1/org1', tool: 'claude', label: 'Home', last_activity: '2026-11-18T10:00:00Z' },
  { id: 'a2', tool: 'claude', label: 'Work', last_activity: '2026-11-19T08:00:00Z' },
  { id: 'cx', tool: 'codex', label: 'Codex', last_activity: '2026-11-19T09:00:00Z' },
];

test('account states: only Claude desktop sessions with an account can differ', () => {
  const page = linesPage();
  const desktop = (account) => ({ tool: 'claude', surface: 'desktop', account });
  const cases = [
    ['a codex session', ACCOUNTS, { last_known_account: 'a2' }, { tool: 'codex', surface: 'desktop', account: 'cx' }, 'na', ''],
    ['a command-line session', ACCOUNTS, { last_known_account: 'a2' }, { tool: 'claude', surface: 'cli', account: 'a1/org1' }, 'na', ''],
    ['no account', ACCOUNTS, { last_known_account: 'a2' }, desktop(null), 'na', ''],
    ['the signed-in account', ACCOUNTS, { last_known_account: 'a1' }, desktop('a1/org1'), 'ok', 'Home'],
    ['another account', ACCOUNTS, { last_known_account: 'a1/org1' }, desktop('a2'), 'other', 'Work'],
    ['one account, unknown sign-in', ACCOUNTS.slice(0, 1), null, desktop('a1/org1'), 'na', 'Home'],
    ['several, the latest used', ACCOUNTS, null, desktop('a2'), 'ok', 'Work'],
    ['several, an older one', ACCOUNTS, null, desktop('a1/org1'), 'doubt', 'Home'],
    ['an account the scan does not list', ACCOUNTS, { last_known_account: 'a2' }, desktop('deadbeef99/x'), 'other', 'deadbeef'],
  ];
  for (const [what, accounts, claudeApp, session, state, label] of cases) {
    page.st.ds = { accounts, claudeApp };
    const acct = page.call('acctOf', session);
    assert.deepEqual([acct.state, acct.label], [state, label], what);
  }

  page.st.ds = { accounts: ACCOUNTS, claudeApp: { last_known_account: 'a2' } };
  assert.equal(page.call('acctMark', desktop('a1/org1')), ' · <span class="acct other" title="Claude is signed in to another account">Home</span>');
  assert.equal(page.call('acctMark', desktop('deadbeef99')), ' · <span class="acct other" title="Claude is signed in to another account">account dead</span>');
  assert.equal(page.call('acctMark', desktop('a2')), '');
  page.st.ds = { accounts: ACCOUNTS, claudeApp: null };
  assert.equal(page.call('acctMark', desktop('a1/org1')), ' · <span class="acct other" title="This may not be the account Claude is signed in to">Home</span>');
  assert.deepEqual([page.call('named', 'DEADBEEF'), page.call('named', 'deadbee'), page.call('named', 'Work')], ['', 'deadbee', 'Work']);
  assert.equal(page.call('otherAcctText', 'Work'), 'In your other Claude account (Work) · switch accounts in Claude to open it');
  assert.equal(page.call('otherAcctText', '0a1b2c3d'), 'In your other Claude account · switch accounts in Claude to open it');
});

const SESSION = {
  key: 'claude:s1', tool: 'claude', id: 's1', root: '/w/app', title: 'Fix the build', t: NOW - 3 * HOUR, a: 3,
  st: 'ask', surface: 'desktop', account: null, arch: false, live: null,
};

// The main action's text and whether the line has its "⋯".
function action(page, session, width) {
  page.s = session;
  const html = page.call('lineHTML', session, { table: true, go: { x: 300, w: width } });
  const acts = /<span class="lacts"[^>]*>(.*)<\/span><\/div>$/.exec(html)[1];
  const main = /<span class="(go[^"]*)"[^>]*>([^<]*)<\/span>$/.exec(acts);
  return [main[1], main[2], acts.includes('session-row-more')];
}

test("a line's main action: open, continue in this account, in a terminal, or hand off with Alt held", async () => {
  const page = linesPage({ handoff: { claude: true, codex: true, antigravity: false } });
  assert.deepEqual(action(page, SESSION, 200), ['go', 'Open in Claude Code ↗', true]);
  assert.deepEqual(action(page, SESSION, 110), ['go', 'Claude Code ↗', true]);
  assert.deepEqual(action(page, { ...SESSION, tool: 'codex', key: 'codex:s1' }, 200), ['go', 'Open in Codex ↗', true]);
  assert.match(page.call('lineHTML', { ...page.s, tool: 'codex' }, { table: true, go: { x: 0, w: 200 } }), /title="Open this thread in Codex"/);
  assert.deepEqual(action(page, { ...SESSION, surface: 'cli', live: { pid: 4 } }, 200), ['goheld', 'in a terminal', true]);

  page.st.ds = { accounts: ACCOUNTS, claudeApp: { last_known_account: 'a1' } };
  const other = { ...SESSION, account: 'a2' };
  assert.deepEqual(action(page, other, 260), ['go other gocont', 'other account · Continue here ↗', true]);
  assert.deepEqual(action(page, other, 140), ['go other gocont', 'Continue here ↗', true]);
  assert.deepEqual(action(page, other, 60), ['go other gocont', 'Continue ↗', true]);

  // Alt held: the hand-off, once the products are known, and no "⋯".
  page.st.optk = true;
  assert.deepEqual(page.call('otherTargetsOf', SESSION), []);
  await settle();
  assert.deepEqual(page.call('otherTargetsOf', SESSION), ['codex']);
  assert.deepEqual(action(page, SESSION, 200), ['go gooth', 'Continue in Codex ↗', false]);
  assert.deepEqual(action(page, SESSION, 100), ['go gooth', 'In Codex ↗', false]);
  assert.match(page.call('lineHTML', page.s, { table: true, go: { x: 0, w: 200 } }),
    /data-to="codex" role="button" tabindex="0" aria-label="Continue in Codex" title="Opens a new thread in Codex, in this project, with a note about this one. You press send."/);
  assert.deepEqual(page.call('otherTargetsOf', { ...SESSION, arch: true }), []);
  assert.equal(page.call('handoffCount'), 2);
});

test('the hand-off target of several is the last one used, else the first in order', async () => {
  const both = { claude: true, codex: true, antigravity: true };
  const used = linesPage({ handoff: both, storage: memoryStorage({ 'vorna.lastHandoff': '"antigravity"' }) });
  used.call('otherTargetsOf', SESSION);
  await settle();
  assert.equal(used.call('otherOf', SESSION), 'antigravity');
  assert.equal(used.call('otherOf', { ...SESSION, tool: 'antigravity' }), 'claude');
  const fresh = linesPage({ handoff: both, storage: memoryStorage({ 'vorna.lastHandoff': '"finder"' }) });
  fresh.call('otherTargetsOf', SESSION);
  await settle();
  assert.equal(fresh.call('otherOf', SESSION), 'codex');
  // Outside the application the products are unknown: nothing to hand off to.
  const none = linesPage();
  none.call('otherTargetsOf', SESSION);
  await settle();
  assert.deepEqual([none.call('otherTargetsOf', SESSION), none.call('handoffCount')], [[], 0]);
});

test("a line's markup: its two forms, and outside text escaped everywhere", () => {
  const page = linesPage();
  const hostile = `"><img src=x onerror=alert(1)> & 'q'`;
  const escaped = '&quot;&gt;&lt;img src=x onerror=alert(1)&gt; &amp; &#39;q&#39;';
  const s = { ...SESSION, key: `claude:"><b>'`, title: hostile, hidden: true };
  const table = page.call('lineHTML', s, { table: true, sel: true, go: { x: 300, w: 200 } });
  const reader = page.call('lineHTML', s, { w: 240, kid: true });
  for (const html of [table, reader]) {
    assert.ok(!html.includes('<img') && !html.includes(hostile), html);
    assert.ok(html.includes(`data-k="claude:&quot;&gt;&lt;b&gt;&#39;"`), html);
    assert.ok(html.includes(`title="${escaped}"`), html);
    assert.ok(html.includes(`<i>${escaped}</i>`), html);
    // Every attribute value is quoted and holds no quote of its own.
    const tag = /<\/?[a-z]+((?:\s[a-zA-Z-]+(?:="[^"]*")?)*)\s*>/g;
    assert.equal(html.replace(tag, '').includes('<'), false, 'only whole tags');
  }
  assert.ok(table.startsWith('<div class="ln lane-line r-done sel" data-k='), table);
  assert.match(table, /<time datetime="2026-11-19T14:30:00.000Z" title="Thu, Nov 19, 2026, 6:30 AM PST">8:00 pm<\/time>/);
  assert.ok(table.includes(`aria-label="${escaped} · Thu, Nov 19, 2026, 6:30 AM PST · Claude Code · done, Hidden"`), table);
  assert.match(table, /<small class="prov">Claude Code<\/small><small class="hidden-session-label">Hidden<\/small><\/button><\/span><span class="lacts" style="left:300px;width:200px">/);
  assert.ok(reader.startsWith('<div class="ln reader-line r-done kid" data-k='), reader);
  assert.match(reader, /<span class="lt" style="width:240px">/);
  assert.ok(reader.includes(`aria-label="${escaped}, done, Claude Code, sub-agent, Hidden"`), reader);
  assert.match(reader, /<time title="Thu, Nov 19, 2026, 6:30 AM PST">3 h<\/time><button type="button" class="session-row-more"/);

  // An archived line says so; a line of a hidden project says that; no time at all is "Undated".
  const undated = { ...SESSION, arch: true, projectHidden: true, t: null, started: null, a: Infinity };
  const archived = page.call('lineHTML', undated, { table: true });
  assert.match(archived, /<time title="No recorded time">Undated<\/time>/);
  assert.match(archived, /aria-label="Fix the build · No recorded time · Claude Code · Archived, Hidden project"/);
  assert.match(archived, /<small>Archived<\/small><small class="hidden-session-label">Hidden project<\/small>/);
  assert.match(page.call('lineHTML', undated, {}), /<time title="No recorded time">Undated<\/time>/);
});
