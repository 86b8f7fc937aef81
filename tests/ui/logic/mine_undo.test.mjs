// Make it mine's undo keeps, per step, only the records a change wrote,
// over a map of records the page changes in place. A run of changes, undos
// and answers that replace the document must give, at every point, the
// document an undo stack of whole documents gives; a change must leave
// every record it did not write, and the map itself, as they were, and
// never write in a map the page was handed; the layer laid again must show
// what laying it afresh shows; and a save waiting behind another must still
// send its own change's document.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const ICONS = { rocket: "<path d='M1 1'/>", star: "<path d='M2 2'/>", folder: "<path d='M6 6'/>", 'folder-open': "<path d='M5 5'/>" };
const A = '/home/me/code/alpha';
const B = '/home/me/code/beta';
const C = '/home/me/code/gamma';
const D = '/home/me/code/delta';
const E = '/home/me/code/epsilon';
const MORE = Array.from({ length: 40 }, (_, i) => `/home/me/code/more-${i}`);
const PROJECTS = [A, B, C, D, E, ...MORE].map((root) => ({ name: root.split('/').pop(), root }));
const REGISTRY = [{ id: 'work', name: 'Work', members: ['alpha', 'beta', 'gamma'] }];

// A document with a record for most projects, one kept out of its
// registry group, and a member of the file the page does not know.
function startDoc() {
  const projects = { [D]: { nogroup: true, name: 'Dee' } };
  MORE.forEach((key, i) => { projects[key] = i % 2 ? { colour: 'slate' } : { name: `More ${i}` }; });
  return { version: 1, icons: 'lucide', later: { kept: true }, pins: [MORE[0]], projects, groups: [], registry_off: [] };
}

// The page with a bridge whose answer can be made to differ from what was
// sent (answer.edit), and a clock moved by hand.
function minePage() {
  const page = loadPageScripts(['vorna.js.d/00-base.js', 'm4.js.d/65-mine.js'], { globals: { MINE_ICON_SVG: ICONS, MINE_ICON_LEGACY: { s: {}, e: {} } } });
  Object.assign(page.window, { MINE_ICON_SVG: ICONS, MINE_ICON_LEGACY: { s: {}, e: {} } });
  const answer = { edit: null };
  const sent = [];
  page.set('invoke', (name, args) => {
    sent.push(JSON.stringify(args.doc));
    const doc = answer.edit ? answer.edit(JSON.parse(JSON.stringify(args.doc))) : args.doc;
    answer.edit = null;
    return Promise.resolve({ on: true, saved: true, note: '', doc });
  });
  const clock = { now: 1_000_000 };
  const mine = page.get('VornaMine');
  mine.setClock(() => clock.now);
  const view = { on: true, doc: startDoc() };
  mine.use(view);
  // The same scan each time, as the page lays it again after a change.
  const raw = { projects: PROJECTS };
  const reapply = () => mine.apply(raw, REGISTRY);
  reapply();
  const settle = async () => {
    for (let i = 0; i < 6; i++) await new Promise((r) => setImmediate(r));
  };
  return { page, mine, clock, answer, sent, view, reapply, settle };
}

// What the layer shows: the marks' slots and the names, as laid again over
// the scan it was laid over, and as laid afresh over a scan it never saw.
function laidAgainAndAfresh({ mine, reapply }) {
  const shows = () => JSON.stringify([mine.MINE.slot, mine.MINE.anyIcon, mine.MINE.anyMark, mine.MINE.shown]);
  reapply();
  const again = shows();
  mine.apply({ projects: PROJECTS.map((p) => ({ ...p })) }, REGISTRY);
  const afresh = shows();
  reapply();
  return { again, afresh };
}

const GESTURE_MS = 4000;
const UNDO_MOST = 40;

// The undo of whole documents, as canonical texts: each change that
// changes anything pushes the document before it unless it continues the
// last change's gesture; an undo pops one.
function wholeUndo() {
  const stack = [];
  let tag = null;
  let at = 0;
  return {
    changed(before, after, stepTag, now) {
      if (before === after) return;
      const merge = !!stepTag && stepTag === tag && now - at < GESTURE_MS && stack.length > 0;
      if (!merge) {
        stack.push(before);
        if (stack.length > UNDO_MOST) stack.shift();
      }
      tag = stepTag || null;
      at = now;
    },
    undo(current) {
      tag = null;
      return stack.length ? stack.pop() : current;
    },
    get size() { return stack.length; },
  };
}

// [what, what it does, the gesture's tag (a change's), how far the clock
// moves first]. ANSWERED: a change whose answer then puts another document
// in place; VIEW: a document put in place from outside alone.
const ANSWERED = Symbol('answered');
const VIEW = Symbol('view');
const RUN = [
  ['pin', ({ ops }) => ops.pin(A)],
  ['rename', ({ ops }) => ops.rename(B, 'Bee')],
  ['colour', ({ ops }) => ops.colour(C, 'sky')],
  ['hue, a gesture begun', ({ ops }) => ops.colour(D, 100, 'hue:d'), 'hue:d', 500],
  ['hue, the same gesture', ({ ops }) => ops.colour(D, 120, 'hue:d'), 'hue:d', 500],
  ['a record the gesture had not written, under its tag', ({ ops }) => ops.colour(E, 130, 'hue:d'), 'hue:d', 500],
  ['icon', ({ ops }) => ops.icon(A, 'rocket')],
  ['leave the registry group (kept-out mark)', ({ ops }) => ops.leave(C)],
  ['switch the registry group off', ({ ops }) => ops.ungroup('work')],
  ['bring it back', ({ ops }) => ops.regBack()],
  ['group create', (ctx) => { ctx.gid = ctx.ops.newGroupOf([A, B], 'Pair'); }],
  ['group rename', (ctx) => ctx.ops.rename('g:' + ctx.gid, 'Two')],
  ['group assign of a kept-out project', (ctx) => ctx.ops.moveTo(C, ctx.gid)],
  ['group pinned', (ctx) => ctx.ops.pin('g:' + ctx.gid)],
  ['reorder the pins', ({ ops }) => ops.movePin(A, -1)],
  ['a change that changes nothing', ({ ops }) => ops.regBack()],
  ['the engine\'s answer differs', async ({ ops, answer, settle }) => {
    answer.edit = (doc) => ({ ...doc, pins: doc.pins.slice(1), projects: { ...doc.projects, [E]: { name: 'From the engine' } } });
    ops.colour(E, 'violet');
    await settle();
  }, ANSWERED],
  ['undo over the engine\'s document', 'undo'],
  ['undo again', 'undo'],
  ['reset one', ({ ops }) => ops.reset(A)],
  ['undo the reset of one', 'undo'],
  ['group colour', (ctx) => ctx.ops.colour('g:' + ctx.gid, 'indigo')],
  ['group remove', (ctx) => ctx.ops.ungroup(ctx.gid)],
  ['reset everything', ({ ops }) => ops.resetAll()],
  ['a change after the reset', ({ ops }) => ops.colour(B, 'blue')],
  ['undo it', 'undo'],
  ['undo the reset of everything', 'undo'],
  ['the engine\'s view taken again', ({ mine }) => mine.use({ on: true, doc: { ...JSON.parse(JSON.stringify(mine.MINE.doc)), registry_off: ['elsewhere'] } }), VIEW],
  ['a change over it', ({ ops }) => ops.rename(MORE[1], 'Changed over the view')],
  ['undo that', 'undo'],
  ['undo over the view taken again', 'undo'],
  ['a new change after undos', ({ ops }) => ops.icon(MORE[2], 'star')],
  ['undo the new change', 'undo'],
  ...Array.from({ length: 28 }, (_, i) => [`undo ${i + 1} more, past the first step`, 'undo']),
  ['a change after undoing everything', ({ ops }) => ops.pin(E)],
  ['undo it too', 'undo'],
];

test('a run of changes and undos gives at every step the document whole-document undo gives', async () => {
  const ctx = minePage();
  const { mine, clock, reapply } = ctx;
  ctx.ops = mine.OPS;
  const model = wholeUndo();
  const now = () => mine.canon(mine.MINE.doc);
  let undoneAtStart = 0;
  for (const [what, act, tag, moves = 5000] of RUN) {
    clock.now += moves;
    const before = now();
    if (act === 'undo') {
      const expected = model.undo(before);
      const had = model.size;
      const undone = mine.undo();
      if (!undone) undoneAtStart++;
      assert.equal(now(), expected, `${what}: the document`);
      assert.equal(mine.MINE.undo.length, had, `${what}: the steps left`);
    } else {
      await act(ctx);
      // A document put in place from outside is not a step of the person's;
      // the change before the answer is.
      if (tag === ANSWERED || tag === VIEW) {
        assert.notEqual(now(), before, `${what}: took the engine's document`);
        if (tag === ANSWERED) model.changed(before, null, null, clock.now);
      } else {
        model.changed(before, now(), tag, clock.now);
      }
      assert.equal(mine.MINE.undo.length, model.size, `${what}: the steps`);
    }
    const laid = laidAgainAndAfresh(ctx);
    assert.equal(laid.again, laid.afresh, `${what}: the marks and names laid again`);
    const whole = mine.canon(mine.tidy(JSON.parse(JSON.stringify(mine.MINE.doc))));
    assert.equal(now(), whole, `${what}: the document is tidy as a whole`);
    const facts = JSON.parse(JSON.stringify(mine.recordFacts(mine.MINE.doc)));
    assert.deepEqual(facts.kept, facts.fresh, `${what}: the facts of its records`);
  }
  assert.ok(undoneAtStart > 0, 'the run undoes past the first step');
  assert.equal(mine.MINE.undo.length, 0);
});

test('a change writes only its own records, in the same map; every other record stays the same object', () => {
  const ctx = minePage();
  const { mine, reapply } = ctx;
  const ops = mine.OPS;
  // The first record written makes the page's own copy of the map it was given.
  ops.colour(MORE[10], 'blue');
  const map = mine.MINE.doc.projects;
  // [what, the change, the keys whose records it may write (null: none, and
  // the document stays the same)]
  const changes = [
    ['rename', () => ops.rename(MORE[3], 'Three'), [MORE[3]]],
    ['colour', () => ops.colour(MORE[4], 'sky'), [MORE[4]]],
    ['hue', () => ops.colour(MORE[5], 200), [MORE[5]]],
    ['icon', () => ops.icon(MORE[6], 'rocket'), [MORE[6]]],
    ['pin', () => ops.pin(MORE[7]), []],
    ['group of a kept-out project', () => ops.newGroup(D), [D]],
    ['leave the registry group', () => ops.leave(A), [A]],
    ['reset one', () => ops.reset(MORE[8]), [MORE[8]]],
    ['undo', () => mine.undo(), [MORE[8]]],
    ['undo a rename', () => { ops.rename(MORE[9], 'Nine'); mine.undo(); }, [MORE[9]]],
    ['a colour the record has already', () => ops.colour(MORE[4], 'sky'), null],
  ];
  for (const [what, fn, writes] of changes) {
    const records = Object.assign({}, map);
    const before = mine.MINE.doc;
    fn();
    reapply();
    assert.equal(mine.MINE.doc === before, writes === null, `${what}: ${writes ? 'a new document' : 'the same document'}`);
    assert.equal(mine.MINE.doc.projects, map, `${what}: the same map of records, not a copy`);
    for (const key of Object.keys(records)) {
      if (writes && writes.includes(key)) continue;
      assert.equal(map[key], records[key], `${what}: ${key} untouched`);
    }
  }
});

test('a save waiting behind another sends the document of its own change', async () => {
  const { mine, sent, settle } = minePage();
  const ops = mine.OPS;
  ops.colour(MORE[0], 'blue');
  await settle();
  sent.length = 0;
  const docs = [];
  // Changes in one go: every save after the first waits for the one before,
  // while the next change (or undo) writes the records in place.
  for (const fn of [() => ops.colour(A, 'sky'), () => ops.rename(A, 'Aye'), () => ops.colour(A, 'violet'), () => mine.undo(), () => mine.undo()]) {
    fn();
    docs.push(mine.canon(mine.MINE.doc));
  }
  await settle();
  await settle();
  assert.deepEqual(sent.map((text) => mine.canon(JSON.parse(text))), docs);
});

test('changes made before the layer is laid again show, once it is, what laying it afresh shows', async () => {
  // [what, the changes made with no lay between them]
  const cases = [
    ['an icon then a colour on one record', ({ mine }) => { mine.OPS.icon(A, 'rocket'); mine.OPS.colour(A, 'sky'); }],
    ['a named record reset, then the engine\'s answer puts another map in place', async ({ mine, answer, settle }) => {
      answer.edit = (doc) => ({ ...doc, pins: [] });
      mine.OPS.reset(D);
      await settle();
    }],
    ['renames and colours with undos between', ({ mine }) => {
      mine.OPS.rename(B, 'Bee');
      mine.OPS.colour(B, 'violet');
      mine.undo();
      mine.OPS.rename(MORE[4], 'Four');
      mine.OPS.icon(MORE[5], 'star');
      mine.undo();
      mine.undo();
    }],
  ];
  for (const [what, act] of cases) {
    const ctx = minePage();
    // Laid over the page's own map of records, which the changes then write in.
    ctx.mine.OPS.colour(MORE[0], 'blue');
    await ctx.settle();
    ctx.reapply();
    await act(ctx);
    const laid = laidAgainAndAfresh(ctx);
    assert.equal(laid.again, laid.afresh, what);
  }
});

test('a change and its undo leave the maps of records the page was handed as they were', async () => {
  const { mine, answer, view, settle } = minePage();
  const ops = mine.OPS;
  const handed = [[view.doc, JSON.stringify(view.doc)]];
  ops.colour(A, 'sky');
  ops.rename(MORE[0], 'Zero');
  mine.undo();
  await settle();
  // The engine trims what it was sent: the page takes its document, map and all.
  answer.edit = (doc) => {
    const theirs = { ...doc, pins: [] };
    handed.push([theirs, JSON.stringify(theirs)]);
    return theirs;
  };
  ops.pin(B);
  await settle();
  assert.equal(mine.MINE.doc.projects, handed[1][0].projects, 'the page holds the answer\'s map');
  ops.colour(B, 'blue');
  ops.reset(D);
  mine.undo();
  mine.undo();
  mine.undo();
  await settle();
  for (const [doc, text] of handed) assert.equal(JSON.stringify(doc), text);
});
