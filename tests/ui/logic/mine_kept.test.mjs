// A change of a few records tidies, compares and counts only those records
// and takes the rest from the document before. After every kind of change
// the document must be what tidying it whole gives, and the facts kept of
// its records (kept out of a group, icons) what counting them afresh gives.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const ICONS = { rocket: "<path d='M1 1'/>", star: "<path d='M2 2'/>", folder: "<path d='M6 6'/>", 'folder-open': "<path d='M5 5'/>" };

const A = '/home/me/code/alpha';
const B = '/home/me/code/beta';
const C = '/home/me/code/gamma';
const D = '/home/me/code/delta';
const PROJECTS = [{ name: 'alpha', root: A }, { name: 'beta', root: B }, { name: 'gamma', root: C }, { name: 'delta', root: D }];
const REGISTRY = [{ id: 'work', name: 'Work', members: ['alpha', 'beta', 'gamma'] }];

function minePage(doc) {
  const page = loadPageScripts(['vorna.js.d/00-base.js', 'm4.js.d/65-mine.js'], { globals: { MINE_ICON_SVG: ICONS, MINE_ICON_LEGACY: { s: {}, e: {} } } });
  Object.assign(page.window, { MINE_ICON_SVG: ICONS, MINE_ICON_LEGACY: { s: {}, e: {} } });
  page.set('invoke', () => new Promise(() => {}));
  let now = 1_000_000;
  page.set('__clock', () => (now += 5000));
  page.run('VornaMine.setClock(__clock)');
  page.set('__view', { on: true, doc });
  page.run('VornaMine.use(__view)');
  page.set('__raw', { projects: PROJECTS });
  page.set('__groups', REGISTRY);
  page.run('VornaMine.apply(__raw, __groups)');
  return page;
}

const q = JSON.stringify;
const CHANGES = [
  ['pin', `OPS.pin(${q(A)})`],
  ['rename', `OPS.rename(${q(B)}, 'Bee')`],
  ['rename back to the scan name', `OPS.rename(${q(B)}, 'beta')`],
  ['colour', `OPS.colour(${q(C)}, 'sky')`],
  ['hue', `OPS.colour(${q(D)}, 200)`],
  ['icon', `OPS.icon(${q(A)}, 'rocket')`],
  ['icon again, another', `OPS.icon(${q(B)}, 'star')`],
  ['leave the registry group', `OPS.leave(${q(C)})`],
  ['new group of a project kept out of its group', `OPS.newGroup(${q(C)})`],
  ['move into the registry group', `OPS.moveTo(${q(A)}, 'work')`],
  ['reset one', `OPS.reset(${q(B)})`],
  ['undo', 'undo()'],
  ['undo again', 'undo()'],
  ['ungroup', 'OPS.ungroup("work")'],
  ['reset everything', 'OPS.resetAll()'],
  ['undo the reset', 'undo()'],
];

test('after each kind of change the kept document and facts agree with fresh ones', () => {
  const page = minePage({ projects: { [D]: { nogroup: true, name: 'Dee' } } });
  const state = () => JSON.parse(page.run(`JSON.stringify({
    doc: VornaMine.canon(VornaMine.MINE.doc),
    whole: VornaMine.canon(VornaMine.tidy(JSON.parse(JSON.stringify(VornaMine.MINE.doc)))),
    facts: VornaMine.recordFacts(VornaMine.MINE.doc),
  })`));
  for (const [what, code] of CHANGES) {
    page.run(`VornaMine.${code}; VornaMine.apply(__raw, __groups)`);
    const { doc, whole, facts } = state();
    assert.equal(doc, whole, `${what}: the document is tidy as a whole`);
    assert.deepEqual(facts.kept, facts.fresh, `${what}: the facts of its records`);
  }
});

test('a group change tidies away a kept-out mark of a record the change did not touch', () => {
  const page = minePage({ projects: { [C]: { nogroup: true } }, groups: [{ id: 'mine', name: 'Mine', members: [A] }] });
  // A change of the groups alone: the record itself is not copied.
  page.run(`VornaMine.change((doc) => { doc.groups[0].members.push(${q(C)}); })`);
  const doc = JSON.parse(page.run('JSON.stringify(VornaMine.MINE.doc)'));
  assert.deepEqual(doc.groups[0].members, [A, C]);
  assert.equal(doc.projects[C], undefined, 'grouped by the user: no longer kept out');
  const facts = JSON.parse(page.run('JSON.stringify(VornaMine.recordFacts(VornaMine.MINE.doc))'));
  assert.deepEqual(facts.kept, facts.fresh);
  assert.deepEqual(facts.kept, { nogroup: [], icons: 0 });
});
