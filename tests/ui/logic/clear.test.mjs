// The cleared marks in the page: when a mark holds, which sessions may be
// cleared, the Clear / Undo / "Mark as waiting on you" gestures with and
// without the application, and the revision order of the records.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

// A page with clear.js over a model of the given sessions; `bridge` answers
// the commands when given (else the page keeps the marks itself). The page's
// toasts and redraws are recorded.
function page(sessions, { bridge } = {}) {
  const calls = [];
  const globals = {};
  if (bridge) {
    globals.__VORNA__ = {
      core: { invoke: (name, args) => { calls.push([name, structuredClone(args)]); return bridge(name, args); } },
      event: { listen: () => Promise.resolve() },
    };
  }
  const p = loadPageScripts(['vorna.js.d/00-base.js', 'clear.js'], { globals });
  const SBY = {};
  for (const s of sessions) SBY[s.key] = s;
  const toasts = [];
  let redraws = 0;
  Object.assign(p.context, {
    DS: { SBY }, builtFor: 'tag', VornaMulti: { toast: (html) => { toasts.push(html); } }, refresh: () => { redraws++; },
  });
  return { p, C: p.get('VornaClear'), calls, toasts: () => toasts, redraws: () => redraws, clearToasts: () => { toasts.length = 0; } };
}

// Values made in the page's realm, as plain data.
const plain = (value) => (value === undefined ? value : JSON.parse(JSON.stringify(value)));

const ask = (key, t, extra = {}) => ({ key, st: 'ask', t, why: null, sub: null, kids: [], ...extra });

describe('when a mark holds', () => {
  const { C } = page([]);

  test('a mark holds through its cut-off: the activity seen at the clear, else the clear itself', () => {
    const cases = [
      [{ at: 1000, last: 0 }, 1000, true],
      [{ at: 1000, last: 0 }, 1001, false],
      [{ at: 1000, last: 0 }, 0, true],
      [{ at: 1000, last: 0 }, null, true],
      [{ at: 1000, last: 0 }, NaN, true],
      [{ at: 1000, last: 0 }, -5, true],
      [{ at: 1000, last: 900 }, 900, true],
      [{ at: 1000, last: 900 }, 901, false],
      [{ at: 1000, last: -3 }, 1000, true],
      [null, 5, false],
      [undefined, 0, false],
    ];
    for (const [mark, t, holds] of cases) assert.equal(C.through(mark, t), holds, JSON.stringify([mark, t]));
  });

  test('markOf reads the held record, and keys like __proto__ are only data', () => {
    assert.equal(C.accept({ version: 1, revision: 1, sessions: JSON.parse('{"a":{"at":1000,"last":0},"__proto__":{"at":5,"last":0}}') }), true);
    assert.deepEqual(plain(C.markOf('a', 999)), { at: 1000, last: 0 });
    assert.equal(C.markOf('a', 1001), null);
    assert.deepEqual(plain(C.markOf('__proto__', 1)), { at: 5, last: 0 });
    assert.equal(C.markOf('toString', 1), null);
  });
});

describe('what may be cleared', () => {
  test('asking sessions and sessions left with a reason, never hidden, archived or running ones', () => {
    const { C } = page([]);
    const cases = [
      [{ st: 'ask' }, true],
      [{ st: 'left', why: 'cut off' }, true],
      [{ st: 'left', sub: 'next' }, true],
      [{ st: 'left' }, false],
      [{ st: 'run' }, false],
      [{ st: 'ask', hidden: true }, false],
      [{ st: 'ask', projectHidden: true }, false],
      [{ st: 'ask', arch: true }, false],
      [null, false],
    ];
    for (const [s, yes] of cases) assert.equal(C.clearable(s), yes, JSON.stringify(s));
  });
});

describe('clearing without the application', () => {
  test('one gesture marks a parent and its asking sub-agent with one at; Undo takes both back', async () => {
    const kid = ask('k', 500);
    const parent = ask('p', 900, { kids: [kid, ask('quiet', 10, { st: 'left' })] });
    const { C, toasts, redraws } = page([parent, kid]);
    const record = await C.clear(['p', 'p', 'k', 'missing']);
    assert.equal(record.revision, 1);
    const at = record.sessions.p.at;
    assert.deepEqual(plain(record.sessions), { p: { at, last: 900 }, k: { at, last: 500 } });
    assert.deepEqual(plain(C.last()), { keys: ['p', 'k'], at });
    assert.equal(C.isCleared('p'), true);
    assert.equal(redraws(), 1);
    assert.deepEqual(plain(toasts()), ['<span>Cleared</span> · <button type="button" class="undo" data-undo="clear">Undo</button>']);

    await C.undo();
    assert.deepEqual(plain(C.marks()), { version: 1, revision: 2, sessions: {} });
    assert.equal(C.last(), null);
    assert.equal(toasts()[1], '2 waiting on you again');
    assert.equal(await C.undo(), null, 'a second Undo has nothing to take back');
  });

  test('two Clears in the same millisecond get at values one apart; Undo takes back only the second', async () => {
    const { C, p } = page([ask('a', 100), ask('b', 200)]);
    p.get('Date').now = () => 5000;
    const first = await C.clear(['a'], 'Cleared one');
    const second = await C.clear(['b']);
    assert.equal(first.sessions.a.at, 5000);
    assert.equal(second.sessions.b.at, 5001);
    assert.equal(second.revision, 2);
    await C.undo();
    assert.deepEqual(plain(Object.keys(C.marks().sessions)), ['a']);
  });

  test('a session with unknown activity is sent with last 0; newer activity voids the mark', async () => {
    const s = ask('a', null);
    const { C, p } = page([s]);
    p.get('Date').now = () => 7000;
    await C.clear(['a']);
    assert.deepEqual(plain(C.marks().sessions.a), { at: 7000, last: 0 });
    s.t = 7000;
    assert.equal(C.isCleared('a'), true);
    s.t = 7001;
    assert.equal(C.isCleared('a'), false);
    assert.equal(C.clearable(s), true, 'it may be cleared again');
  });

  test('nothing to clear sends nothing and remembers nothing', async () => {
    const { C, toasts } = page([ask('a', 100), { key: 'r', st: 'run', t: 1, kids: [] }]);
    await C.clear(['a']);
    const held = C.marks();
    assert.equal(await C.clear(['a', 'r', 'nope']), null, 'already cleared, running, unknown');
    assert.equal(C.marks(), held);
    assert.equal(toasts().length, 1);
  });

  test('"Mark as waiting on you" removes the marks of the session and its sub-agents, whatever gesture made them', async () => {
    const kid = ask('k', 50);
    const parent = ask('p', 90, { kids: [kid] });
    const { C, toasts, clearToasts } = page([parent, kid, ask('other', 10)]);
    await C.clear(['k']);
    await C.clear(['p', 'other']);
    clearToasts();
    await C.restore('p');
    assert.deepEqual(plain(Object.keys(C.marks().sessions)), ['other']);
    assert.deepEqual(plain(toasts()), [], 'restore says nothing');
    const before = C.marks();
    await C.restore('p');
    assert.equal(C.marks(), before, 'no mark holds: nothing changes');
  });

  test('the oldest marks go first past 4,096', async () => {
    const sessions = {};
    for (let i = 0; i < 4090; i++) sessions['old' + String(i).padStart(4, '0')] = { at: 10 + (i % 7), last: 0 };
    const fresh = Array.from({ length: 10 }, (_, i) => ask('new' + i, 1));
    const { C } = page(fresh);
    C.accept({ version: 1, revision: 3, sessions });
    const record = await C.clear(fresh.map((s) => s.key));
    const keys = Object.keys(record.sessions);
    assert.equal(keys.length, 4096);
    for (const s of fresh) assert.ok(record.sessions[s.key]);
    // at 10 belongs to i % 7 == 0: old0000, old0007, old0014, old0021 are the oldest by at then key
    for (const gone of ['old0000', 'old0007', 'old0014', 'old0021']) assert.equal(record.sessions[gone], undefined, gone);
    assert.ok(record.sessions.old0028);
  });
});

describe('records from the engine', () => {
  test('an older revision is refused, an equal one taken; a record without the last gesture forgets it', async () => {
    const { C } = page([ask('a', 100)]);
    assert.equal(C.accept(null), false);
    assert.equal(C.accept({ revision: 1, sessions: [] }), false);
    assert.equal(C.accept({ version: 1, revision: 4, sessions: {} }), true);
    assert.equal(C.accept({ version: 1, revision: 3, sessions: { a: { at: 1000, last: 0 } } }), false);
    assert.equal(C.markOf('a', 0), null);
    assert.equal(C.accept({ version: 1, revision: 4, sessions: { a: { at: 1000, last: 0 } } }), true);

    const record = await C.clear(['a']);
    assert.equal(record, null, 'a already holds');
    C.accept({ version: 1, revision: 5, sessions: {} });
    const made = await C.clear(['a']);
    assert.ok(C.last());
    C.accept({ version: 1, revision: made.revision + 1, sessions: { a: { at: made.sessions.a.at + 1, last: 0 } } });
    assert.equal(C.last(), null, 'the gesture\'s marks are gone');
  });
});

describe('clearing in the application', () => {
  const record = (revision, sessions) => ({ version: 1, revision, sessions });

  test('Clear and Undo send the commands and take their answers; a gesture under way drops another', async () => {
    let answer;
    const { C, calls, toasts } = page([ask('a', 100.6), ask('b', 200)], {
      bridge: () => new Promise((resolve) => { answer = resolve; }),
    });
    const clearing = C.clear(['a', 'b']);
    assert.equal(await C.clear(['a']), null, 'busy');
    assert.equal(await C.undo(), null);
    answer(record(8, { a: { at: 42, last: 101 }, b: { at: 42, last: 200 } }));
    assert.equal((await clearing).revision, 8);
    assert.deepEqual(plain(calls), [['clear_sessions', { sessions: [{ key: 'a', last: 101 }, { key: 'b', last: 200 }] }]]);
    assert.deepEqual(plain(C.last()), { keys: ['a', 'b'], at: 42 });

    const undoing = C.undo();
    answer(record(9, {}));
    await undoing;
    assert.deepEqual(plain(calls[1]), ['unclear_sessions', { keys: ['a', 'b'], expectedAt: 42 }]);
    assert.equal(C.marks().revision, 9);
    assert.equal(toasts().at(-1), '2 waiting on you again');
  });

  test('a refused command shows its text escaped and leaves the marks and the gesture', async () => {
    let fail = false;
    const { C, toasts } = page([ask('a', 1), ask('b', 2)], {
      bridge: (name) => (fail ? Promise.reject(new Error('could not save the cleared list: <disk> & "full"'))
        : Promise.resolve(record(1, { a: { at: 5, last: 1 } }))),
    });
    await C.clear(['a']);
    fail = true;
    assert.equal(await C.clear(['b']), null);
    assert.equal(toasts().at(-1), 'could not save the cleared list: &lt;disk&gt; &amp; &quot;full&quot;');
    assert.deepEqual(plain(C.last()), { keys: ['a'], at: 5 });
    assert.equal(C.marks().revision, 1);
    await C.restore('a');
    assert.equal(C.marks().revision, 1);
    assert.equal(await C.clear(['b']), null, 'not left busy');
  });

  test('load asks cleared_get, redraws when taken and ignores failures', async () => {
    let answer = Promise.resolve(record(2, {}));
    const { C, calls, redraws } = page([], { bridge: () => answer });
    assert.equal(await C.load(), true);
    assert.deepEqual(plain(calls), [['cleared_get', {}]]);
    assert.equal(redraws(), 1);
    answer = Promise.resolve(record(1, {}));
    assert.equal(await C.load(), false, 'older than held');
    answer = Promise.reject(new Error('Command cleared_get not found'));
    assert.equal(await C.load(), false);
    assert.equal(redraws(), 1);
  });
});

describe('the count of cleared sessions', () => {
  test('counts the sessions of the model that the build marked cleared', () => {
    const { C } = page([ask('a', 1, { cleared: 5 }), ask('b', 1, { cleared: null }), ask('c', 1)]);
    assert.equal(C.count(), 1);
  });
});
