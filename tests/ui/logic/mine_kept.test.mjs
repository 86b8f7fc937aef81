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
  const mine = page.get('VornaMine');
  let now = 1_000_000;
  mine.setClock(() => (now += 5000));
  mine.use({ on: true, doc });
  const raw = { projects: PROJECTS };
  page.reapply = () => mine.apply(raw, REGISTRY);
  page.reapply();
  return page;
}

const CHANGES = [
  ['pin', (mine) => mine.OPS.pin(A)],
  ['rename', (mine) => mine.OPS.rename(B, 'Bee')],
  ['rename back to the scan name', (mine) => mine.OPS.rename(B, 'beta')],
  ['colour', (mine) => mine.OPS.colour(C, 'sky')],
  ['hue', (mine) => mine.OPS.colour(D, 200)],
  ['icon', (mine) => mine.OPS.icon(A, 'rocket')],
  ['icon again, another', (mine) => mine.OPS.icon(B, 'star')],
  ['leave the registry group', (mine) => mine.OPS.leave(C)],
  ['new group of a project kept out of its group', (mine) => mine.OPS.newGroup(C)],
  ['move into the registry group', (mine) => mine.OPS.moveTo(A, 'work')],
  ['reset one', (mine) => mine.OPS.reset(B)],
  ['undo', (mine) => mine.undo()],
  ['undo again', (mine) => mine.undo()],
  ['ungroup', (mine) => mine.OPS.ungroup('work')],
  ['reset everything', (mine) => mine.OPS.resetAll()],
  ['undo the reset', (mine) => mine.undo()],
];

// The page's own copy of a value of its realm, so its checks see plain records of their own kind.
const pageCopy = (page, value) => page.get('JSON').parse(page.get('JSON').stringify(value));

test('after each kind of change the kept document and facts agree with fresh ones', () => {
  const page = minePage({ projects: { [D]: { nogroup: true, name: 'Dee' } } });
  const mine = page.get('VornaMine');
  const state = () => ({
    doc: mine.canon(mine.MINE.doc),
    whole: mine.canon(mine.tidy(pageCopy(page, mine.MINE.doc))),
    facts: structuredClone(mine.recordFacts(mine.MINE.doc)),
  });
  for (const [what, change] of CHANGES) {
    change(mine);
    page.reapply();
    const { doc, whole, facts } = state();
    assert.equal(doc, whole, `${what}: the document is tidy as a whole`);
    assert.deepEqual(facts.kept, facts.fresh, `${what}: the facts of its records`);
  }
});

test('a group change tidies away a kept-out mark of a record the change did not touch', () => {
  const page = minePage({ projects: { [C]: { nogroup: true } }, groups: [{ id: 'mine', name: 'Mine', members: [A] }] });
  const mine = page.get('VornaMine');
  // A change of the groups alone: the record itself is not copied.
  mine.change((doc) => { doc.groups[0].members.push(C); });
  const doc = structuredClone(mine.MINE.doc);
  assert.deepEqual(doc.groups[0].members, [A, C]);
  assert.equal(doc.projects[C], undefined, 'grouped by the user: no longer kept out');
  const facts = structuredClone(mine.recordFacts(mine.MINE.doc));
  assert.deepEqual(facts.kept, facts.fresh);
  assert.deepEqual(facts.kept, { nogroup: [], icons: 0 });
});

test('a redraw with nothing changed keeps the marks and names a fresh page finds', () => {
  const page = minePage({ projects: { [D]: { nogroup: true, name: 'Dee' } } });
  const mine = page.get('VornaMine');
  const drawn = (m) => JSON.parse(JSON.stringify({ slot: m.MINE.slot, anyMark: m.MINE.anyMark, anyIcon: m.MINE.anyIcon, shown: m.MINE.shown }));
  for (const [what, change] of CHANGES) {
    change(mine);
    page.reapply();
    page.reapply();
    const fresh = minePage(JSON.parse(JSON.stringify(mine.MINE.doc)));
    assert.deepEqual(drawn(mine), drawn(fresh.get('VornaMine')), what);
  }
});
