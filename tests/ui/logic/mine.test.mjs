// Make it mine's page side in node: the page's tidy rules, the operations
// and their undo steps, what a save's answer changes, the icon migration,
// and how the layer is laid over a scan (names, groups, order).

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const ICONS = {
  rocket: "<path d='M1 1'/>", star: "<path d='M2 2'/>", zap: "<path d='M3 3'/>", 'map-pin': "<path d='M4 4'/>",
  'folder-open': "<path d='M5 5'/>", folder: "<path d='M6 6'/>",
};
const LEGACY = { s: { bolt: 'zap', pin: 'map-pin' }, e: { '🚀': 'rocket', '⭐': 'star' } };

// A page with the layer on (or off), a fixed clock and a recorded bridge.
function minePage({ view = { on: true, doc: {} }, answer, icons = true } = {}) {
  const page = loadPageScripts(['vorna.js.d/00-base.js', 'm4.js.d/65-mine.js'],
    { globals: icons ? { MINE_ICON_SVG: ICONS, MINE_ICON_LEGACY: LEGACY } : {} });
  if (icons) Object.assign(page.window, { MINE_ICON_SVG: ICONS, MINE_ICON_LEGACY: LEGACY });
  const calls = [];
  page.set('invoke', (name, args) => {
    calls.push([name, structuredClone(args)]);
    const value = answer ? answer(name, args) : { on: true, saved: true, note: '', doc: args.doc };
    return value instanceof Error ? Promise.reject(value) : Promise.resolve(value);
  });
  const clock = { now: 1_000_000 };
  const mine = page.get('VornaMine');
  mine.setClock(() => clock.now);
  mine.use(view);
  const scan = (projects, groups = []) => dataOf(mine.apply({ projects }, groups).groups);
  // The saves in hand answered (the bridge answers at once).
  const settle = async () => {
    for (let i = 0; i < 6; i++) await new Promise((r) => setImmediate(r));
  };
  return { page, mine, calls, clock, scan, ops: mine.OPS, doc: () => dataOf(mine.MINE.doc), settle };
}

// A page value as plain data of this realm, as the engine would read it.
const dataOf = (value) => JSON.parse(JSON.stringify(value) ?? 'null');

const A = '/home/me/code/alpha';
const B = '/home/me/code/beta';
const C = '/home/me/code/gamma';
const PROJECTS = [{ name: 'alpha', root: A }, { name: 'beta', root: B }, { name: 'gamma', root: C }];

describe('the page tidy rules', () => {
  test('pins, groups, records, switched-off ids and recent icons are put in order', () => {
    const { mine } = minePage();
    const doc = dataOf(mine.tidy({
      version: 1, later: { kept: true },
      pins: ['a', '', 'a', 7, 'g:x'],
      groups: [
        { id: 'x', name: 'X', members: ['a', 'b', 'a'], colour: 'sky', hue: 20 },
        { id: 'y', name: 'Y', members: ['b'] },
        { id: '', members: ['c'] }, { id: 'z', members: 'c' },
      ],
      projects: { a: { nogroup: true, name: 'Aye' }, b: { nogroup: true }, c: 'no', d: { colour: 'Blue', hue: 400 }, e: { hue: 300, extra: 1 } },
      registry_off: ['r', 'r', 'q'],
      recent_icons: [{ s: 'rocket', more: 1 }, { s: 'rocket' }, { e: '🚀' }, {}, ...Array.from({ length: 20 }, (_, i) => ({ s: 'i' + i }))],
    }));
    assert.deepEqual(doc.pins, ['a', 'g:x']);
    assert.deepEqual(doc.groups, [{ id: 'x', name: 'X', members: ['a', 'b'], colour: 'sky' }]);
    assert.deepEqual(doc.projects, { a: { name: 'Aye' }, e: { hue: 300, extra: 1 } });
    assert.deepEqual(doc.registry_off, ['r', 'q']);
    assert.equal(doc.recent_icons.length, 16);
    assert.deepEqual(doc.recent_icons.slice(0, 3), [{ s: 'rocket' }, { e: '🚀' }, { s: 'i0' }]);
    assert.deepEqual(doc.later, { kept: true });
  });

  test('a value that is not an object is the empty document', () => {
    const { mine } = minePage();
    assert.deepEqual(dataOf(mine.tidy([1])), { version: 1, pins: [], projects: {}, groups: [], registry_off: [] });
  });
});

describe('laying the layer over a scan', () => {
  test('a name of the user\'s is shown unless a project of the scan or an earlier one has it', () => {
    const { mine, scan } = minePage({
      view: { on: true, doc: { projects: { [A]: { name: 'beta' }, [B]: { name: 'Shop' }, [C]: { name: 'Shop' } } } },
    });
    scan(PROJECTS);
    assert.deepEqual(dataOf(mine.MINE.shown), { [A]: 'alpha', [B]: 'Shop', [C]: 'gamma' });
    assert.equal(mine.nameOf(B), 'Shop');
    assert.equal(mine.nameOf('/far/away/delta/'), 'delta');
  });

  test('user groups come first; registry groups lose their users\' and taken-out projects, or go when switched off', () => {
    const { scan } = minePage({
      view: { on: true, doc: { groups: [{ id: 'mine1', name: 'Mine', members: [A, '/not/here'] }], projects: { [C]: { nogroup: true } }, registry_off: ['off'] } },
    });
    const groups = scan(PROJECTS, [
      { id: 'work', name: 'Work', members: ['alpha', 'beta', 'gamma', 'elsewhere'] },
      { id: 'off', name: 'Off', members: ['beta'] },
    ]);
    assert.deepEqual(groups, [
      { id: 'mine1', name: 'Mine', members: ['alpha'] },
      { id: 'work', name: 'Work', members: ['beta', 'elsewhere'] },
    ]);
  });

  test('the same scan laid again keeps its names; turned on after being laid while off, it knows the projects', () => {
    const { mine, ops } = minePage({ view: null });
    const raw = { projects: PROJECTS };
    mine.apply(raw, []);
    mine.use({ on: true, doc: { projects: { [A]: { name: 'Shop' } } } });
    mine.apply(raw, []);
    assert.deepEqual(dataOf(mine.MINE.shown), { [A]: 'Shop', [B]: 'beta', [C]: 'gamma' });
    ops.rename(A, 'Store');
    mine.apply(raw, []);
    assert.equal(mine.MINE.shown[A], 'Store');
  });

  test('the colour bar and icon slots follow each change of the records on show, and a project not on show counts for none', () => {
    const { mine, ops } = minePage({ view: { on: true, doc: { projects: { [A]: { colour: 'sky' }, '/gone': { colour: 'blue', icon: { s: 'star' } } } } } });
    const raw = { projects: PROJECTS };
    const slots = () => [mine.MINE.slot.bar, mine.MINE.slot.ic, mine.MINE.anyMark, mine.MINE.anyIcon];
    const steps = [
      [() => {}, [7, 0, true, false]],
      [() => ops.colour(B, 40), [7, 0, true, false]],
      [() => ops.colour(A, null), [7, 0, true, false]],
      [() => ops.colour(B, null), [0, 0, false, false]],
      [() => ops.icon(C, 'rocket'), [0, 17, true, true]],
      [() => ops.colour('/gone', null), [0, 17, true, true]],
      [() => ops.icon(C, null), [0, 0, false, false]],
      [() => mine.undo(), [0, 17, true, true]],
    ];
    for (const [step, want] of steps) {
      step();
      mine.apply(raw, []);
      assert.deepEqual(slots(), want, String(step));
    }
  });

  test('a registry group id is made of safe characters and cut to what the engine keeps', () => {
    const { mine, scan } = minePage();
    scan(PROJECTS, [{ id: 'x'.repeat(50) + ' y', name: 'Long', members: ['alpha'] }, { name: 'No id', members: ['beta'] }]);
    assert.deepEqual(dataOf(mine.MINE.reg.map((g) => g.id)), ['x'.repeat(40), 'g1']);
  });

  test('pinned items come first in pin order, a pinned band among them, members by pin inside it', () => {
    const { mine, scan } = minePage({ view: { on: true, doc: { pins: ['g:work', C, 'x'] } } });
    scan(PROJECTS, [{ id: 'work', name: 'Work', members: ['alpha', 'beta'] }]);
    const items = [
      { kind: 'project', key: C, name: 'gamma', p: { root: C, name: 'gamma' } },
      { kind: 'project', key: '/z', name: 'zed', p: { root: '/z', name: 'zed' } },
      { kind: 'group', key: 'g:work', id: 'work', name: 'Work', members: [{ root: A, name: 'alpha' }, { root: B, name: 'beta' }] },
    ];
    mine.order(items);
    assert.deepEqual(items.map((i) => i.key), ['g:work', C, '/z']);
  });
});

describe('the operations', () => {
  test('pin toggles; a pin moves only among pins in the same place', () => {
    const { ops, doc } = minePage({ view: { on: true, doc: { groups: [{ id: 'g1', name: 'G', members: [B] }], pins: [A, B, C] } } });
    ops.movePin(C, -1);
    assert.deepEqual(doc().pins, [C, A, B], 'C skips B, which sits in a band');
    ops.pin(A);
    assert.deepEqual(doc().pins, [C, B]);
    ops.pin(A);
    assert.deepEqual(doc().pins, [C, B, A]);
  });

  test('rename: refused when another project shows the name; the scan name or nothing removes it', () => {
    const { ops, doc, scan } = minePage();
    scan(PROJECTS);
    assert.equal(ops.rename(A, 'beta'), 'Another project already has that name');
    assert.deepEqual(doc().projects, {});
    ops.rename(A, '  Shop \t front  ');
    assert.equal(doc().projects[A].name, 'Shop front');
    scan(PROJECTS);
    ops.rename(A, 'alpha');
    assert.deepEqual(doc().projects, {});
    ops.rename(A, 'x'.repeat(100));
    assert.equal(doc().projects[A].name.length, 80);
    ops.rename(A, '   ');
    assert.deepEqual(doc().projects, {});
  });

  test('moves of one hue gesture are one undo step; a pause of four seconds makes another', () => {
    const { ops, doc, clock, mine } = minePage();
    for (const hue of [10, 20, 30, 40, 50]) {
      clock.now += 500;
      ops.colour(A, hue, 'hue:a');
    }
    assert.equal(mine.MINE.undo.length, 1);
    clock.now += 4000;
    ops.colour(A, 60, 'hue:a');
    assert.equal(mine.MINE.undo.length, 2);
    ops.colour(A, 'violet');
    assert.deepEqual(doc().projects[A], { colour: 'violet' });
    mine.undo();
    assert.deepEqual(doc().projects[A], { hue: 60 });
    mine.undo();
    assert.deepEqual(doc().projects[A], { hue: 50 });
  });

  test('the 41st change drops the oldest undo step; a change that changes nothing makes none', () => {
    const { ops, mine } = minePage();
    for (let i = 0; i < 41; i++) ops.pin(`/p${i}`);
    assert.equal(mine.MINE.undo.length, 40);
    assert.deepEqual(dataOf(mine.MINE.undo[0].pins), ['/p0']);
    ops.regBack();
    assert.equal(mine.MINE.undo.length, 40);
  });

  test('an icon of the set is kept and goes first among the recent ones; one not in the set does nothing', () => {
    const { ops, doc } = minePage({ view: { on: true, doc: { icons: 'lucide', recent_icons: [{ s: 'star' }, { s: 'rocket' }] } } });
    ops.icon(A, 'rocket');
    assert.deepEqual(doc().projects[A], { icon: { s: 'rocket' } });
    assert.deepEqual(doc().recent_icons, [{ s: 'rocket' }, { s: 'star' }]);
    ops.icon(B, 'not-an-icon');
    assert.equal(doc().projects[B], undefined);
    ops.icon(A, null);
    assert.deepEqual(doc().projects, {});
  });

  test('groups: leaving a registry group marks nogroup, going back clears it, ungroup switches it off, Bring back', () => {
    const { ops, doc, scan } = minePage();
    const reg = [{ id: 'work', name: 'Work', members: ['alpha', 'beta', 'gamma'] }];
    scan(PROJECTS, reg);
    ops.leave(A);
    assert.deepEqual(doc().projects[A], { nogroup: true });
    scan(PROJECTS, reg);
    ops.moveTo(A, 'work');
    assert.deepEqual(doc().projects, {});
    assert.deepEqual(doc().groups, [], 'back where the registry has it, no group of the user\'s');
    ops.ungroup('work');
    assert.deepEqual(doc().registry_off, ['work']);
    ops.regBack();
    assert.deepEqual(doc().registry_off, []);
  });

  test('changing a registry group adopts it under its id with the projects its band shows', () => {
    const { ops, doc, scan } = minePage({ view: { on: true, doc: { projects: { [C]: { nogroup: true } } } } });
    scan(PROJECTS, [{ id: 'work', name: 'Work', members: ['alpha', 'beta', 'gamma'] }]);
    ops.colour('g:work', 'indigo');
    assert.deepEqual(doc().groups, [{ id: 'work', name: 'Work', members: [A, B], colour: 'indigo' }]);
    assert.deepEqual(doc().registry_off, ['work']);
  });

  test('new groups, moving several, and reset everything keeping the recent icons', () => {
    const { ops, doc, mine, clock } = minePage({ view: { on: true, doc: { icons: 'lucide', recent_icons: [{ s: 'star' }] } } });
    const id = ops.newGroupOf([A, B], '   ');
    assert.match(id, /^m[0-9a-z]+$/);
    assert.deepEqual(doc().groups, [{ id, name: 'New group', members: [A, B] }]);
    // A group's id is made of the moment and a random part: a moment later
    // the second cannot take the first one's id.
    clock.now += 1;
    const other = ops.newGroup(C);
    ops.moveAll([A], other);
    assert.deepEqual(doc().groups.map((g) => g.members), [[B], [C, A]]);
    ops.pin(A);
    ops.resetAll();
    const after = doc();
    assert.deepEqual([after.pins, after.groups, after.projects, after.registry_off], [[], [], {}, []]);
    assert.deepEqual(after.recent_icons, [{ s: 'star' }]);
    assert.equal(after.icons, 'lucide');
    mine.undo();
    assert.deepEqual(doc().pins, [A]);
  });
});

describe('saving', () => {
  test('each change sends the whole document, in order; the engine\'s trimmed copy replaces the page\'s', async () => {
    const trimmed = (doc) => ({ on: true, saved: true, note: '', doc: Object.assign({}, doc, { pins: doc.pins.slice(0, 1) }) });
    const { ops, doc, calls, settle } = minePage({ answer: (name, args) => trimmed(args.doc) });
    ops.pin(A);
    ops.pin(B);
    await settle();
    await settle();
    assert.deepEqual(calls.map(([name, args]) => [name, args.doc.pins]), [['mine_set', [A]], ['mine_set', [A, B]]]);
    assert.deepEqual(doc().pins, [A]);
  });

  // The engine writes its answer with sorted members: an answer that holds
  // the same is taken as it stands (the page's document and its revision
  // stay), one that differs anywhere replaces the page's, whatever the change.
  test('an answer that holds what was sent keeps the page\'s document; any difference replaces it', async () => {
    const sorted = (value) => (Array.isArray(value) ? value.map(sorted)
      : value && typeof value === 'object' ? Object.fromEntries(Object.keys(value).sort().map((k) => [k, sorted(value[k])])) : value);
    const changes = [
      ['pin', (ops) => ops.pin(B)],
      ['rename', (ops) => ops.rename(A, 'Mine')],
      ['colour', (ops) => ops.colour(A, 'violet')],
      ['hue', (ops) => ops.colour(A, 200)],
      ['icon', (ops) => ops.icon(A, 'rocket')],
      ['group', (ops) => ops.newGroupOf([A, B], 'Work')],
      ['undo', null],
    ];
    const altered = {
      'a record the engine cut': (doc) => ({ ...doc, projects: { ...doc.projects, [A]: { ...doc.projects[A], name: 'cut' } } }),
      'a member the page lacks': (doc) => ({ ...doc, later: 1 }),
      'a pin the engine dropped': (doc) => ({ ...doc, pins: doc.pins.slice(1) }),
    };
    for (const [what, change] of changes) {
      for (const how of ['same', ...Object.keys(altered)]) {
        let answer = (doc) => sorted(doc);
        const { mine, ops, doc, settle } = minePage({ answer: (name, args) => ({ on: true, saved: true, note: '', doc: answer(args.doc) }) });
        ops.pin(A);
        ops.colour(B, 'sky');
        await settle();
        if (how !== 'same') answer = (d) => sorted(altered[how](d));
        if (what === 'undo') mine.undo();
        else change(ops);
        const sent = doc();
        const rev = mine.MINE.rev;
        const sentDoc = mine.MINE.doc;
        await settle();
        const label = `${what}, ${how}`;
        if (how === 'same') {
          assert.equal(mine.MINE.doc === sentDoc, true, label);
          assert.equal(mine.MINE.rev, rev, label);
        } else {
          const fresh = mine.canon(mine.tidy(sorted(altered[how](sent))));
          assert.equal(mine.canon(mine.MINE.doc), fresh, label);
          assert.equal(mine.MINE.rev, rev + 1, label);
        }
      }
    }
  });

  test('a failed save keeps the page\'s document and says why; the next success clears it', async () => {
    let fail = true;
    const { ops, doc, mine, settle } = minePage({
      answer: (name, args) => (fail ? new Error('could not save: disk full') : { on: true, saved: true, note: '', doc: args.doc }),
    });
    ops.pin(A);
    await settle();
    assert.deepEqual(doc().pins, [A]);
    assert.deepEqual([mine.MINE.saved, mine.MINE.note], [false, 'Not saved: could not save: disk full']);
    fail = false;
    ops.pin(B);
    await settle();
    assert.deepEqual([mine.MINE.saved, mine.MINE.note], [true, '']);
  });

  test('with the layer off nothing changes and nothing is sent', async () => {
    const { ops, doc, calls, mine, settle } = minePage({ view: null });
    ops.pin(A);
    ops.rename(A, 'x');
    await settle();
    assert.deepEqual(calls, []);
    assert.deepEqual(doc().pins, []);
    assert.equal(dataOf(mine.mark(A, 'row')), null);
  });
});

describe('the icon migration', () => {
  test('old marks become icons of the set and the file is marked, saved with no undo step', async () => {
    const { doc, calls, mine, settle } = minePage({
      view: {
        on: true, saved: true,
        doc: {
          pins: [A],
          projects: { [A]: { icon: { e: '🚀' } }, [B]: { icon: { e: '🦄' }, name: 'Horn', colour: 'sky' }, [C]: { icon: { s: 'bolt' } } },
          groups: [{ id: 'g1', name: 'G', members: [B], icon: { s: 'pin' } }],
          recent_icons: [{ e: '⭐\uFE0F' }, { e: '🦄' }, { s: 'star' }],
        },
      },
    });
    await settle();
    const after = doc();
    assert.deepEqual(after.projects, { [A]: { icon: { s: 'rocket' } }, [B]: { name: 'Horn', colour: 'sky' }, [C]: { icon: { s: 'zap' } } });
    assert.deepEqual(after.groups[0].icon, { s: 'map-pin' });
    assert.deepEqual(after.recent_icons, [{ s: 'star' }]);
    assert.equal(after.icons, 'lucide');
    assert.equal(calls.length, 1);
    assert.equal(mine.MINE.undo.length, 0);
  });

  test('a file with nothing of the user\'s is not marked and not saved; a newer file is not saved', async () => {
    const plain = minePage({ view: { on: true, doc: {} } });
    await plain.settle();
    assert.equal(plain.doc().icons, undefined);
    assert.deepEqual(plain.calls, []);
    const newer = minePage({ view: { on: true, saved: false, doc: { projects: { [A]: { icon: { e: '🚀' } } } } } });
    await newer.settle();
    assert.deepEqual(newer.doc().projects[A].icon, { s: 'rocket' });
    assert.deepEqual(newer.calls, []);
  });

  test('until the icon set is there, icons wait and are neither drawn nor moved', () => {
    const { doc, mine } = minePage({ icons: false, view: { on: true, doc: { projects: { [A]: { icon: { e: '🚀' } } } } } });
    assert.deepEqual(doc().projects[A].icon, { e: '🚀' });
    assert.equal(mine.iconSVG('rocket', 12), '');
  });
});

describe('the stand-in scenes\' illustration', () => {
  // On the stand-in data's own scripts: the projects it names are theirs.
  function standinPage() {
    const page = loadPageScripts(['standin.js', 'vorna.js.d/00-base.js', 'm4.js.d/65-mine.js']);
    return { mine: page.get('VornaMine'), standin: page.get('VornaStandin'), window: page.window };
  }

  test('each scene gets the same tidy document every time, on stand-in projects', () => {
    const { mine, standin, window } = standinPage();
    const roots = new Set(dataOf(standin.standinScan(Date.UTC(2026, 10, 14, 10)).projects.map((p) => p.root)));
    const hues = (doc) => Object.values(doc.projects).filter((r) => r.hue !== undefined).map((r) => r.hue).sort((a, b) => a - b);
    // [scene, groups, switched-off registry groups, hues, recent icons]
    const cases = [
      ['', [], [], [], 0],
      ['minemenu', [], [], [], 0],
      ['minegroups', ['mlook1:3', 'mlook2:2'], ['ex', 'exq'], [], 0],
      ['minesettings', ['mlook1:3', 'mlook2:2'], ['ex', 'exq'], [], 0],
      ['minecolor', [], [], [20, 55, 145, 190, 335], 0],
      ['minecolormenu', [], [], [20, 55, 145, 190, 335], 0],
      ['minepicker', [], [], [], 5],
      ['minepickersearch', [], [], [], 5],
    ];
    for (const [scene, groups, off, hueList, recent] of cases) {
      const doc = dataOf(mine.standinDoc(scene));
      assert.deepEqual(dataOf(mine.standinDoc(scene)), doc, scene);
      assert.equal(mine.canon(mine.tidy(mine.standinDoc(scene))), mine.canon(mine.standinDoc(scene)), `${scene}: tidy`);
      assert.equal(doc.pins.length, 3, scene);
      assert.deepEqual(doc.groups.map((g) => g.id + ':' + g.members.length), groups, scene);
      assert.deepEqual(doc.registry_off, off, scene);
      assert.deepEqual(hues(doc), hueList, scene);
      assert.equal((doc.recent_icons || []).length, recent, scene);
      const keys = [...doc.pins, ...Object.keys(doc.projects), ...doc.groups.flatMap((g) => g.members)];
      assert.deepEqual(keys.filter((k) => !roots.has(k)), [], `${scene}: every key a stand-in project`);
      const named = Object.values(doc.projects).filter((r) => r.name).map((r) => r.name).sort();
      assert.deepEqual(named, ['Handbook', 'Shop'], scene);
    }
    assert.deepEqual(dataOf(window.__mineStandinDoc), dataOf(mine.standinDoc('')));
  });
});
