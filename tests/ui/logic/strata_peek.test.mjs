// The list's peek in node: its time words (a date first for a line more
// than a week back), a dense capsule's words, the Open's face and the words
// a line's Open reads out, where the card stands over its target, and the
// count's tip.

import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';

import { local, NOW, O, OFF, project, ses } from '../support/list_fixture.mjs';
import { requireScript, UI } from '../support/page_scripts.mjs';

const require = createRequire(import.meta.url);
globalThis.VornaGlyphs = require(UI + 'glyphs.js');
const S = requireScript('strata.js');

const lineOf = (m, key) => Object.values(m.byKey).flatMap((row) => row.sessions).find((line) => line.key === key);

describe('the peek\'s words', () => {
  test('a line a week back or more says its date first; a copy, a line across days and a recent one do not', () => {
    const week = ses(local(7, 11), local(7, 10, 15));
    const six = ses(local(6, 11), local(6, 10, 15));
    const across = ses(local(8, 1), local(9, 23));
    const m = S.model([project('halo', [week, six, across])], O);
    const cases = [
      [week.key, 'Nov 29 10:15 AM \u2013 11:00 AM \u00b7 45m'],
      [six.key, '10:15 AM \u2013 11:00 AM \u00b7 45m'],
      [across.key, 'Nov 27 11:00 PM \u2013 1:00 AM \u00b7 2h 0m'],
      [across.key + '>9', '11:00 PM \u2192 Nov 28 1:00 AM \u00b7 2h 0m'],
    ];
    for (const [key, words] of cases) assert.equal(S.peekWords(lineOf(m, key), NOW, OFF), words, key);
  });

  test('a capsule counts its sessions and runs to now while a member runs on Today', () => {
    const busy = [ses(local(0, 18, 8), local(0, 18, 2)), ses(local(0, 18, 15), local(0, 18, 10)), ses(NOW, local(0, 18, 20), { st: 'run' })];
    const today = S.model([project('halo', busy)], O).byKey.halo;
    assert.deepEqual(S.capWords(today, 0), { title: '3 sessions', time: '6:02 PM \u2013 now' });
    const done = [ses(local(2, 9, 30), local(2, 9)), ses(local(2, 9, 40), local(2, 9, 20)), ses(local(2, 10, 5), local(2, 9, 45))];
    const older = S.model([project('kite', done)], O).byKey.kite;
    assert.deepEqual(S.capWords(older, 0), { title: '3 sessions', time: '9:00 AM \u2013 10:05 AM' });
    assert.equal(S.capWords(older, 1), null, 'no such capsule');
  });
});

describe('the Open', () => {
  test('its face is the session actions\' answer, else the action word when something can act, else nothing', () => {
    const asking = { state: 'ask' };
    const info = { label: 'Continue', icon: 'data:image/png;base64,AA==', tip: 'Continue in Codex', more: 1, app: 'Codex' };
    assert.deepEqual(S.openFace(info, asking, false), { label: 'Continue', icon: info.icon, tip: 'Continue in Codex', more: true, app: 'Codex' });
    assert.deepEqual(S.openFace({ label: 'Continue', icon: 5 }, asking, true), { label: 'Continue', icon: '', tip: '', more: false, app: '' });
    assert.equal(S.openFace({ label: '' }, asking, true).label, '', 'no label: no button');
    const fallbacks = [[{ state: 'ask' }, 'Answer \u2197'], [{ state: 'left' }, 'Resume \u2197'], [{ state: 'done' }, 'Open \u2197']];
    for (const [line, label] of fallbacks) assert.equal(S.openFace(null, line, true).label, label);
    assert.equal(S.openFace(null, asking, false).label, '', 'nothing to take it there');
  });

  test('a line\'s Open reads out where it goes and the line\'s title', () => {
    const cases = [
      ['Continue', 'Codex', 'Open Fix the cache miss', 'Continue in Codex Fix the cache miss'],
      ['Resume \u2197', '', 'Open this session', 'Resume this session'],
      ['Continue', 'Claude Code', '', 'Continue in Claude Code'],
      ['Answer \u2197', '', 'Opening ceremony', 'Answer Opening ceremony'],
    ];
    for (const [label, app, line, words] of cases) assert.equal(S.goLabel(label, app, line), words);
  });
});

describe('where the peek stands', () => {
  test('centred over its point, kept 135 px (or half the card) from the sides, its arrow on the point', () => {
    const cases = [
      // point, panel, card -> centre, arrow
      [300, 540, 200, 300, 0],
      [20, 540, 200, 135, -88], // the arrow stays on the card
      [60, 540, 200, 135, -75],
      [530, 540, 200, 405, 88],
      [60, 540, 380, 194, -134],
      [100, 240, 200, 120, -20], // a panel narrower than the margins
    ];
    for (const [x, W, cardW, cx, arrow] of cases) assert.deepEqual(S.peekPlace(x, W, cardW), { cx, arrow }, `${x} ${W} ${cardW}`);
  });
});

describe('the count\'s tip', () => {
  test('several apps newest first with their names; one app says how many', () => {
    assert.deepEqual(S.appTipWords(['codex', 'claude', 'gemini-cli', 'opencode'], 9).map((w) => w.text), ['Codex', 'Claude', 'Gemini CLI', 'OpenCode']);
    assert.deepEqual(S.appTipWords(['claude'], 6), [{ app: 'claude', text: 'All 6 in Claude' }]);
    assert.deepEqual(S.appTipWords(['codex-cli'], 1), [{ app: 'codex-cli', text: 'Codex CLI' }]);
    assert.deepEqual(S.appTipWords([], 3), []);
  });
});
