// What a click on the week band means to the list, from the held project
// and the band's answer for the point.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { requireScript } from '../support/page_scripts.mjs';

const S = requireScript('strata.js');

test('rings open, balls hold or let go, days and cut piles scroll, the Clear chip clears', () => {
  const ball = (p, extra = {}) => ({ p, col: 5, i: 0, key: null, ...extra });
  const cases = [
    // held, the band's answer, the meaning
    [null, null, { type: 'none' }],
    [null, { chk: true, older: false }, { type: 'clear' }],
    [null, { older: true }, { type: 'none' }],
    [null, { ball: ball('halo', { col: 'now', key: 'claude:1' }), col: 'now' }, { type: 'open', key: 'claude:1' }],
    ['halo', { ball: ball('halo', { col: 'now', key: 'claude:1' }), col: 'now' }, { type: 'open', key: 'claude:1' }],
    [null, { ball: ball('halo', { key: 'claude:2' }), col: 5 }, { type: 'hold', p: 'halo', key: 'claude:2' }],
    ['halo', { ball: ball('halo', { key: 'claude:2' }), col: 5 }, { type: 'let', p: 'halo' }],
    ['kite', { ball: ball('halo'), col: 5 }, { type: 'hold', p: 'halo' }],
    [null, { ball: ball('halo'), col: 5, more: true }, { type: 'day', col: 5, more: true }],
    [null, { col: 3 }, { type: 'day', col: 3, more: false }],
    [null, { col: 'now' }, { type: 'day', col: 'now', more: false }],
    [null, { col: 14 }, { type: 'none' }],
    [null, {}, { type: 'none' }],
  ];
  for (const [held, at, want] of cases) assert.deepEqual(S.bandClick(held, at), want, JSON.stringify([held, at]));
});
