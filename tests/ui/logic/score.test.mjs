// The scoreboard's rules in node: when it is offered, and which projects a
// card may name (only those the user gave a colour, by their own colour or
// their group's, never a free-text colour).

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { requireScript } from '../support/page_scripts.mjs';

globalThis.st = { ds: null, standin: false, closed: true };
globalThis.store = { get: (key, fallback) => fallback, set() {} };
const score = requireScript('score.js');
const hooks = globalThis.VornaHooks;

function withMine(mine, names = {}) {
  hooks.register('MINE', mine);
  hooks.register('mineNameOf', (root) => names[root]);
}

describe('the scoreboard', () => {
  test('is offered for a data set read from a scan with a project, or stand-in data', () => {
    const foot = (ds, standin = false) => {
      globalThis.st.standin = standin;
      return hooks.call('scoreFoot', ds);
    };
    assert.equal(foot(null), null);
    assert.equal(foot({ PROJ: [] , raw: {} }), null);
    assert.equal(foot({ PROJ: [{ name: 'a' }] }), null, 'the loading model was not read from a scan');
    assert.deepEqual(foot({ PROJ: [{ name: 'a' }], raw: {} }), { projects: 1 });
    assert.deepEqual(foot({ PROJ: [{ name: 'a' }] }, true), { projects: 1 });
    assert.equal(typeof globalThis.st.scoreOpen, 'function', 'its public functions are on st');
  });

  test('a card names a project by its own colour, else its coloured group, never by free text', () => {
    withMine({
      on: true, groupsOn: true,
      doc: {
        projects: {
          '/code/alpha': { colour: 'blue' }, '/code/beta': { hue: 140 }, '/code/gamma': { colour: 'red' },
          '/code/delta': { colour: 'url(javascript:x)' }, '/code/eps': {},
        },
        groups: [{ id: 'g1', name: 'Team', colour: 'violet', members: ['/code/gamma', '/code/zeta'] }, { id: 'g2', name: 'Plain', members: ['/code/eta'] }],
      },
    }, { '/code/alpha': 'Alpha app' });
    const mark = score.shareMark;
    assert.deepEqual(mark('/code/alpha'), { id: 'p:/code/alpha', label: 'Alpha app', c: { colour: 'blue' } });
    assert.deepEqual(mark('/code/beta'), { id: 'p:/code/beta', label: 'beta', c: { hue: 140 } });
    assert.deepEqual(mark('/code/gamma'), { id: 'g:g1', label: 'Team', c: { colour: 'violet' } }, 'an unknown own colour falls to the group');
    assert.equal(mark('/code/delta'), null);
    assert.equal(mark('/code/eta'), null, 'a group without a colour gives none');
    assert.deepEqual(score.shareRoots(), ['/code/alpha', '/code/beta', '/code/gamma', '/code/zeta']);
  });

  test('without the layer, or with groups off, fewer projects are named', () => {
    withMine({ on: true, groupsOn: false, doc: { projects: { '/a': { colour: 'sky' } }, groups: [{ id: 'g', name: 'G', colour: 'blue', members: ['/b'] }] } });
    assert.deepEqual(score.shareRoots(), ['/a']);
    assert.equal(score.shareMark('/b'), null);
    withMine({ on: false, doc: { projects: { '/a': { colour: 'sky' } } } });
    assert.deepEqual(score.shareRoots(), []);
    const many = {};
    for (let i = 0; i < 5000; i++) many['/p' + i] = { hue: i % 360 };
    withMine({ on: true, doc: { projects: many } });
    assert.equal(score.shareRoots().length, 4096, 'a tally request names at most 4,096 roots');
  });
});
