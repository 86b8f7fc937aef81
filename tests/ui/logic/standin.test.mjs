// The stand-in document: the same moment gives the same document, the
// products rows drop what the invented machine lacks, and the tables the
// scenes and steps go through name what the document holds.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const NOW = Date.UTC(2026, 10, 14, 15, 0, 0);

// Values out of the page's context, as plain values of this one.
function page(globals = {}) {
  const loaded = loadPageScripts(['standin.js'], { globals });
  const plain = (value) => JSON.parse(JSON.stringify(value ?? null));
  const S = loaded.get('VornaStandin');
  return { S, plain, scan: (now) => plain(S.standinScan(now)), get: (name) => plain(loaded.get(name)) };
}

const sessionsOf = (doc) => doc.projects.flatMap((p) => p.sessions);

test('the same moment gives the same document, activity included, in two pages', () => {
  const a = page().scan(NOW);
  const b = page().scan(NOW);
  assert.deepEqual(a, b);
  assert.ok(a.activity.sessions_with_activity > 40);
  const later = page().scan(NOW + 3600000);
  assert.notDeepEqual(later.generated_at, a.generated_at);
});

test('the document holds every role and title the tables name, newest project first', () => {
  const p = page();
  const doc = p.scan(NOW);
  const SN = p.get('SN');
  const ST = p.get('ST');
  const names = doc.projects.map((x) => x.name);
  for (const [role, name] of Object.entries(SN)) {
    for (const one of [].concat(name)) assert.ok(names.includes(one), `${role}: ${one}`);
  }
  const titles = sessionsOf(doc).map((s) => s.title);
  for (const [role, title] of Object.entries(ST)) assert.ok(titles.includes(title), `${role}: ${title}`);
  const lasts = doc.projects.map((x) => x.last_activity);
  assert.deepEqual(lasts, [...lasts].sort().reverse());
  const site = doc.projects.find((x) => x.name === SN.site);
  assert.deepEqual(site.sessions.map((s) => s.title).slice(0, 4),
    ['Fix flaky checkout test', ST.asking, ST.icon, 'Speed up the product grid']);
  assert.equal(site.sessions[1].status, 'waiting');
  assert.equal(doc.projects.find((x) => x.name === SN.many).sessions.length, 24);
  // A session with a title of its own leaves its project's titles to the others.
  assert.equal(site.sessions.at(-1).title, 'Remove the old coupon code');
  const notes = doc.projects.find((x) => x.name === SN.more.at(-1));
  assert.deepEqual([notes.protected, notes.protected_reason, notes.root], [true, 'place', '/Users/example/Documents/notes']);
  assert.deepEqual(doc.projects.find((x) => x.name === SN.quietB).activity, []);
});

test('sub-agents point at their parents, and a running Codex sub-agent counts for its parent', () => {
  const p = page();
  const doc = p.scan(NOW);
  const ST = p.get('ST');
  const byTitle = Object.fromEntries(sessionsOf(doc).map((s) => [s.title, s]));
  assert.equal(byTitle[ST.kidA1].spawned_from.id, byTitle[ST.parentA].local_id);
  assert.equal(byTitle[ST.kidB1].spawned_from.id, byTitle[ST.parentB].id);
  assert.ok(byTitle[ST.parentB].subagents >= 1);
  assert.deepEqual([byTitle[ST.kidA1].prompts, byTitle[ST.kidA1].subagents], [0, 0]);
  assert.equal(byTitle[ST.otherAcct].account, p.plain(p.S.STANDIN_ACCT.work));
});

test('each products row keeps only what the invented machine has', () => {
  const cases = [
    { key: 'both2', tools: ['antigravity', 'claude', 'codex'], accounts: 4 },
    { key: 'nonsense', tools: ['antigravity', 'claude', 'codex'], accounts: 4 },
    { key: 'claude', tools: ['claude'], accounts: 1 },
    { key: 'both', tools: ['claude', 'codex'], accounts: 2 },
    { key: 'none', tools: [], accounts: 0 },
  ];
  for (const { key, tools, accounts } of cases) {
    const p = page({ __standinProducts: key });
    const doc = p.scan(NOW);
    const acct = p.plain(p.S.STANDIN_ACCT);
    assert.deepEqual([...new Set(sessionsOf(doc).map((s) => s.tool))].sort(), tools, key);
    assert.equal(doc.accounts.length, accounts, key);
    assert.ok(doc.projects.every((x) => x.sessions.length), key);
    if (key !== 'both2' && key !== 'nonsense') {
      assert.ok(sessionsOf(doc).every((s) => s.tool !== 'claude' || s.account === acct.personal), key);
      for (const a of doc.accounts) {
        const own = sessionsOf(doc).filter((s) => s.tool === a.tool && s.account === a.id);
        assert.equal(a.sessions, own.length, key);
      }
    }
  }
  const none = page({ __standinProducts: 'none' }).scan(NOW);
  assert.deepEqual([none.claude_app, none.protected_skipped], [null, { stores: 0, entries: 0, rollouts: 0 }]);
});

test('an empty machine lists no project but still its accounts', () => {
  const doc = page({ __standinEmpty: true }).scan(NOW);
  assert.deepEqual([doc.projects.length, doc.accounts.length], [0, 4]);
});

test('local times are whole seconds with the zone\'s offset, west written with a minus', () => {
  const p = page();
  const text = p.plain(p.S.isoLocal(NOW + 999));
  const offset = -new Date(NOW).getTimezoneOffset();
  assert.match(text, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$/);
  assert.equal(Date.parse(text), NOW);
  assert.equal(text.slice(-6, -5), offset < 0 ? '-' : '+');
});

test('the invented history is the same for a day whatever today is, and empty where it should be', () => {
  const p = page();
  const today = Math.floor(NOW / 86400000);
  const july6 = Date.UTC(2026, 6, 6) / 86400000;
  const day = p.S.standinHistory(today, (n) => n, 120);
  const sooner = p.S.standinHistory(today - 3, (n) => n, 120);
  assert.equal(day(today), null);
  for (let k = july6; k < july6 + 12; k++) assert.equal(day(k), null);
  assert.equal(day(today - 121), null);
  const days = [today - 20, today - 30, today - 40];
  const shown = JSON.parse(JSON.stringify(days.map((k) => day(k))));
  assert.deepEqual(shown, JSON.parse(JSON.stringify(days.map((k) => sooner(k)))));
  assert.ok(shown.some((d) => d && d.balls.length > 0));
});
