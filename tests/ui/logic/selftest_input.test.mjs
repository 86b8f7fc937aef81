// The input suite's own rules: the gesture it makes, when rows count as
// having followed it, the order of a gesture's phases, and what the input
// recorder's report must hold at the end (each fault named).

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const input = loadPageScripts(['selftest-input.js']).get('VornaSelftestInput');
// Values made inside the page's context, as plain values here.
const plain = (value) => JSON.parse(JSON.stringify(value));
const failures = (report, names) => plain(input.reportFailures(report, names));

test('the gesture: fingers down, began, twenty changed steps, ended, a glide of six half steps and its end', () => {
  const steps = plain(input.gesture(6));
  assert.deepEqual(steps.slice(0, 3), [[32, 0, 0, 0], [1, 0, 3, 0], [4, 0, 6, 0]]);
  assert.equal(steps.filter((s) => s[0] === 4).length, 20);
  assert.deepEqual(steps.slice(22), [[8, 0, 0, 0], [0, 1, 3, 0], [0, 4, 3, 0], [0, 4, 3, 0],
    [0, 4, 3, 0], [0, 4, 3, 0], [0, 4, 3, 0], [0, 8, 0, 0]]);
  assert.equal(input.carried(steps), 141);
  assert.equal(input.moving(steps), 27, 'every step that carries a distance reaches the page');
});

test('rows follow a gesture by 80% of what was handed to the page, or to the end of their room', () => {
  const cases = [
    { moved: 120, handed: 141, atEnd: false, held: true },
    { moved: 112.5, handed: 141, atEnd: false, held: true },
    { moved: 108, handed: 141, atEnd: false, held: false },
    { moved: 40, handed: 141, atEnd: true, held: true },
    { moved: 0, handed: 141, atEnd: true, held: false },
    { moved: -120, handed: 141, atEnd: false, held: false },
    { moved: 0, handed: 0, atEnd: false, held: false },
  ];
  for (const c of cases) assert.equal(input.movedEnough(c.moved, c.handed, c.atEnd), c.held, JSON.stringify(c));
});

test('a gesture\'s phases are in the order a gesture has them', () => {
  const cases = [
    [['changed', 'ended'], true],
    [['may begin', 'began', 'changed', 'ended', 'momentum'], true],
    [['changed'], true],
    [['ended', 'changed'], false],
    [['changed', 'whirl'], false],
    [[], false],
    [null, false],
  ];
  for (const [phases, held] of cases) assert.equal(input.phasesInOrder(phases), held, JSON.stringify(phases));
});

const windowSeen = () => ({ app_active: { frontmost_is_us: false, nsapp: false, system: false }, window_key: false, docked: false });

function soundReport() {
  const gestures = Array.from({ length: 12 }, (_, i) => ({ events: 27, first: { ...windowSeen(), phase: 'changed' }, phases: ['changed', 'ended'], t_ms: i }));
  const wheels = Array.from({ length: 12 }, () => ({ kind: 'wheel', decided: 'scrolled', under: 'div.body' }));
  const clicks = [{ kind: 'click', decided: 'held: a first click only focuses', target_action: 'a session line' },
    { kind: 'click', decided: 'acted', target_action: 'a session line' }];
  return {
    file_name: 'input-diagnostics.json', file_in_data_dir: true,
    diag: { native: { wheel_gestures: gestures, first_mouse: [{ answered: true }, { answered: true }] }, page: [...wheels, ...clicks] },
  };
}

test('a sound input report passes; each way it falls short is a failure naming it', () => {
  assert.deepEqual(failures(soundReport(), ['Invented project']), []);
  const cases = [
    [(r) => { r.file_name = 'other.json'; }, /not "input-diagnostics.json" in the data folder/],
    [(r) => { r.file_in_data_dir = false; }, /in the data folder/],
    [(r) => { r.diag.native.wheel_gestures.length = 9; }, /9 web-view gestures recorded, not 10 to 100/],
    [(r) => { r.diag.native.wheel_gestures[3].first = { ...windowSeen(), window_key: true }; }, /1 gestures without the window's state/],
    [(r) => { r.diag.native.wheel_gestures[0].first.app_active.nsapp = true; }, /without the window's state/],
    [(r) => { r.diag.native.wheel_gestures[5].phases = ['ended', 'changed']; }, /1 gestures with their phases out of order/],
    [(r) => { r.diag.native.first_mouse.pop(); }, /1 first-click questions answered/],
    [(r) => { r.diag.page.splice(0, 3); }, /9 of the page's wheel decisions/],
    [(r) => { delete r.diag.page.at(-1).target_action; }, /2 click decisions, 1 with what they did/],
    [(r) => { r.diag.page.push({ kind: 'wheel', decided: 'scrolled', under: 'Invented project' }); }, /1 project names or session titles/],
  ];
  for (const [spoil, fail] of cases) {
    const report = soundReport();
    spoil(report);
    const fails = failures(report, ['Invented project']);
    assert.equal(fails.length, 1, `${fail}: ${JSON.stringify(fails)}`);
    assert.match(fails[0], fail);
  }
  assert.match(failures(null, [])[0], /no answer/);
  assert.match(failures({ file_name: 'input-diagnostics.json', file_in_data_dir: true, diag: null }, [])[0], /holds nothing/);
});

const drags = input.drags;

test('an edge drag asks for the frame whose held edges follow the pointer', () => {
  const f = { x: 200, y: 85, w: 620, h: 480 };
  const cases = [
    ['s', 0, 80, { x: 200, y: 85, w: 620, h: 560 }],
    ['sw', -100, 60, { x: 100, y: 85, w: 720, h: 540 }],
    ['w', -120, 0, { x: 80, y: 85, w: 740, h: 480 }],
    ['ne', 30, -20, { x: 200, y: 65, w: 650, h: 500 }],
    ['e', -50, 99, { x: 200, y: 85, w: 570, h: 480 }],
  ];
  for (const [dir, dx, dy, want] of cases) assert.deepEqual(plain(drags.draggedFrame(f, dir, dx, dy)), want, dir);
  assert.equal(drags.edgeOff({ x: 82, y: 85, w: 738, h: 480 }, { x: 80, y: 85, w: 740, h: 480 }), 2, 'the left edge 2 pt short');
  assert.equal(drags.edgeOff({ x: 80, y: 85, w: 740, h: 481 }, { x: 80, y: 85, w: 740, h: 480 }), 1);
  assert.equal(drags.edgeOff(null, { x: 0, y: 0, w: 1, h: 1 }), Infinity);
});

test('a posted drag is counted under its first miss: press not seen, not live, wrong move, not filling', () => {
  const want = { x: 80, y: 85, w: 740, h: 480 };
  const good = { pressSeen: true, live: true, after: { ...want, h: 481 }, want, fills: true };
  const cases = [
    [{}, null],
    [{ pressSeen: false, live: false }, 'pressNotSeen'],
    [{ live: false }, 'notLive'],
    [{ after: { ...want, x: 82, w: 738 } }, 'wrongMove'],
    [{ after: null }, 'wrongMove'],
    [{ fills: false }, 'notFilling'],
    [{ after: { ...want, x: 82, w: 738 }, fills: false }, 'wrongMove'],
  ];
  for (const [change, miss] of cases) assert.equal(drags.stressMiss({ ...good, ...change }), miss, JSON.stringify(change));
});

test('the resize bench fails a drag on the edge at the release, a moving now line or a window left unsettled; speed is a figure', () => {
  const left = drags.BENCH_DRAGS.find((d) => d.dir === 'w' && d.form === 'torn');
  const right = drags.BENCH_DRAGS.find((d) => d.dir === 'e');
  const sound = { moves: 30, edge_off_max: 0.3, edge_off_end: 0, layouts: 30, drift_max: 0, fills: true };
  const verdict = (drag, change) => plain(drags.benchVerdict(drag, { ...sound, ...change }));
  assert.deepEqual(verdict(left, {}), { fails: [], figures: { edge_within_1pt_each_move: true, laid_out_80pct: true } });
  assert.deepEqual(verdict(left, { edge_off_max: 6.7, layouts: 11 }),
    { fails: [], figures: { edge_within_1pt_each_move: false, laid_out_80pct: false } }, 'a slow machine is a figure, not a failure');
  const cases = [
    [left, { edge_off_end: 2 }, /at the release the edge was 2 pt from the pointer/],
    [left, { drift_max: 1.5 }, /the now line moved 1.5 pt/],
    [left, { fills: false }, /does not fill the window/],
  ];
  for (const [drag, change, fail] of cases) {
    const { fails } = verdict(drag, change);
    assert.equal(fails.length, 1, JSON.stringify(fails));
    assert.match(fails[0], fail);
  }
  assert.deepEqual(verdict(right, { drift_max: 135 }).fails, [], 'a right edge carries the now line with it');
  assert.match(plain(drags.benchVerdict(left, { error: 'no window' })).fails[0], /the native resize did not run/);
});

test('a posted drag through the page counts only when the application carried it out and the window followed the pointer', () => {
  const header = drags.FOLLOWED.find((d) => !d.dir);
  const corner = drags.FOLLOWED.find((d) => d.dir === 'sw');
  const before = { x: 200, y: 85, w: 620, h: 480 };
  const moved = { pressed: true, before, after: { x: 270, y: 115, w: 620, h: 480 }, handed: { n: 3, kind: 'move', steps: 8 } };
  const grown = { pressed: true, before, after: { x: 160, y: 85, w: 660, h: 510 }, handed: { n: 4, kind: 'resize', dir: 'sw', steps: 8 } };
  const misses = (drag, seen) => plain(drags.followedVerdict(drag, seen).misses);
  assert.deepEqual(misses(header, moved), []);
  assert.deepEqual(misses(corner, grown), []);
  const cases = [
    [header, { ...moved, pressed: false }, /the press never reached the page/],
    [header, { ...moved, handed: null }, /the application did not carry out the move/],
    [corner, { ...grown, handed: { n: 4, kind: 'move' } }, /did not carry out the resize/],
    [corner, { ...grown, handed: { n: 4, kind: 'resize', dir: 's' } }, /resized by s/],
    [header, { ...moved, after: { x: 272, y: 115, w: 620, h: 480 } }, /2 pt off the pointer's frame/],
    [corner, { ...grown, after: { x: 200, y: 85, w: 620, h: 480 } }, /40 pt off/],
  ];
  for (const [drag, seen, miss] of cases) {
    const found = misses(drag, seen);
    assert.equal(found.length, 1, JSON.stringify(found));
    assert.match(found[0], miss);
  }
});

test('the edge dragged back across the line is the one facing the first display, taken that far past it', () => {
  const main = { x: 0, y: 0, w: 1280, h: 800 };
  const f = { x: 1340, y: 120, w: 620, h: 480 };
  const cases = [
    ['right of the first', { x: 1280, y: 0, w: 1280, h: 800 }, { dir: 'w', dx: 1280 - 150 - 1340, dy: 0 }],
    ['left of the first', { x: -1920, y: 0, w: 1920, h: 1080 }, { dir: 'e', dx: 150 - (1340 + 620), dy: 0 }],
    ['above the first', { x: 0, y: -1080, w: 1920, h: 1080 }, { dir: 's', dx: 0, dy: 150 - (120 + 480) }],
    ['below the first', { x: 0, y: 800, w: 1280, h: 800 }, { dir: 'n', dx: 0, dy: 800 - 150 - 120 }],
  ];
  for (const [name, second, want] of cases) assert.deepEqual(plain(drags.edgeToward(f, main, second, 150)), want, name);
});
