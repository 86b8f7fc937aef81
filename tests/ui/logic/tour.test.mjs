// The guided tour's pure logic: where the callout goes beside its anchor,
// and the foot step's words from the controls really there.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts, requireScript } from '../support/page_scripts.mjs';

const { tourPlace, footParts } = requireScript('tour.js');

const ROOM = { w: 496, h: 540 };
const CARD = { w: 300, h: 180 };

test('the callout goes below, above, right or left of its anchor, the first that fits', () => {
  const cases = [
    ['a lane at the top: below, its left edge at the anchor', { x: 20, y: 40, w: 200, h: 30 }, { where: 'below', x: 20, y: 80 }],
    ['near the right edge: below, pushed inside the margin', { x: 400, y: 40, w: 60, h: 20 }, { where: 'below', x: 188, y: 70 }],
    ['the foot: above', { x: 0, y: 500, w: 496, h: 30 }, { where: 'above', x: 8, y: 310 }],
    ['a tall thing at the left: to its right', { x: 10, y: 20, w: 100, h: 500 }, { where: 'right', x: 120, y: 20 }],
    ['a tall thing at the right: to its left', { x: 380, y: 20, w: 100, h: 500 }, { where: 'left', x: 70, y: 20 }],
  ];
  for (const [what, anchor, want] of cases) {
    const at = tourPlace(anchor, CARD, ROOM);
    assert.deepEqual({ where: at.where, x: at.x, y: at.y }, want, what);
    assert.equal(at.cover, 0, what);
    assert.ok(at.x >= 8 && at.y >= 8 && at.x + CARD.w <= ROOM.w - 8 && at.y + CARD.h <= ROOM.h - 8, what);
  }
});

test('with no room beside it, the corner that covers the least of the anchor; the first on a tie', () => {
  const small = { w: 320, h: 200 };
  // The whole window: every corner covers the same, so the first.
  assert.deepEqual(tourPlace({ x: 0, y: 0, w: 320, h: 200 }, CARD, small), { where: 'top left', x: 8, y: 8, cover: 300 * 180 });
  // An anchor in the top left: the corner farthest from it covers least.
  const at = tourPlace({ x: 0, y: 0, w: 120, h: 90 }, { w: 300, h: 150 }, small);
  assert.equal(at.where, 'bottom right');
  assert.equal(at.cover, 108 * 48);
  // The right side is free of it: the right corners cover nothing of a left strip.
  assert.deepEqual(tourPlace({ x: 0, y: 0, w: 10, h: 200 }, { w: 300, h: 190 }, small).where, 'top right');
});

test('the foot step says what the footer offers now', () => {
  const buttons = [['Active', 'Show the active sessions'], ['All', 'Include hidden'], ['Activity', 'Compare'], ['More', 'More']];
  const lanes = footParts({ list: false, leftLabel: '', buttons });
  assert.equal(lanes.first, 'The footer shows the number of open sessions and projects.');
  assert.deepEqual(lanes.pairs.map(([name]) => name), ['Active', 'All', 'Activity', 'Menu', '?']);
  assert.deepEqual(lanes.pairs.at(-2), ['Menu', 'Settings, search and sessions to revisit']);

  const left = footParts({ list: false, leftLabel: '2 of 5 left', buttons: [] });
  assert.equal(left.first, 'Choose “2 of 5 left” from the footer menu to step through sessions you left. Choose it again to go'
    + ' to the next session.');

  const list = footParts({ list: true, leftLabel: '', buttons });
  assert.equal(list.first, 'The footer menu holds Settings, search and Help.');
  assert.deepEqual(list.pairs, [['Menu', 'Settings, search, Help and sessions to revisit']]);
});

test('the list view\'s marks are explained for the apps this machine has, and for all of them when it has none', () => {
  const page = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/20-model.js', 'tour.js']);
  const { productsOf } = page.get('VornaModel');
  const line = (products) => page.get('VornaTour').listMarksLine(productsOf({ products }));
  const cases = [
    ['Codex alone', { claude: 'absent', codex: 'present', antigravity: 'absent', opencode: 'absent' }, 'Codex'],
    ['Claude Code and Antigravity', { claude: 'present', codex: 'absent', antigravity: 'present', opencode: 'absent' },
      'Claude Code or Antigravity'],
    ['OpenCode too', { claude: 'present', codex: 'present', antigravity: 'absent', opencode: 'present' },
      'Claude Code, Codex, or OpenCode'],
    ['none found: what the application looks for', { claude: 'absent', codex: 'absent', antigravity: 'absent', opencode: 'absent' },
      'Claude Code, Codex, Antigravity, or OpenCode'],
  ];
  for (const [what, products, apps] of cases) {
    assert.equal(line(products), `The mark beside a project’s count shows its app: ${apps}. Hover a pill to peek at its title, its app`
      + ' and its time.', what);
  }
});
