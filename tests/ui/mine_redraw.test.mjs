// Make it mine's changes over lanes that do not all fit the window, in
// Debian's chromium over the bridge host: a change of looks draws the rows
// on show again over the kept layout, and what it draws (in view, and in
// rows scrolled into view afterwards) is what the lanes drawn afresh show.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { makeLanesHome } from './support/lanes_home.mjs';
import { openDocked, openStubbed } from './support/popdown.mjs';
import { startSuite } from './support/suite.mjs';

// Enough projects that most lanes lie outside the rows drawn around the view.
const PROJECTS = Array.from({ length: 90 }, (_, n) => ({
  name: 'project-' + String(n).padStart(2, '0'),
  sessions: [{ title: 'Work on part ' + n, from: 60 + n * 30, to: 40 + n * 30 }],
}));

let suite;

before(async () => {
  suite = await startSuite({ home: () => makeLanesHome(PROJECTS) });
});

after(() => suite?.stop());

async function openLanes() {
  const opened = await openStubbed(suite.browser, suite.host.url, { view: 'lanes', viewport: { width: 560, height: 640 } });
  const { page } = opened;
  await page.evaluate(() => invoke('debug_mine', { action: 'remove' }));
  await page.evaluate(() => invoke('mine_get').then((v) => VornaMine.use(v)));
  await page.waitForFunction((n) => window.__state.ds && window.__state.ds.PROJ && window.__state.ds.PROJ.length === n, PROJECTS.length,
    { timeout: 15000 });
  await openDocked(page);
  // The page's clock stands still, so that a draw made later lays out the same time.
  await page.evaluate(() => {
    const at = Date.now();
    Date.now = () => at;
    refresh(true);
  });
  await page.evaluate(async () => {
    VornaMine.needIcons();
    await new Promise((resolve) => {
      const wait = () => (window.MINE_ICON_SVG ? resolve() : setTimeout(wait, 20));
      wait();
    });
  });
  return opened;
}

// The lanes' drawn content, element by element (the SVG's by its parts;
// attributes in name order, as a kept element may hold them in another),
// and the draw it came from.
const drawn = (page) => page.evaluate(() => {
  const text = (node) => {
    if (node.nodeType !== 1) return node.nodeType === 3 ? node.data : '';
    const attrs = Array.from(node.attributes, (a) => a.name + '="' + a.value + '"').sort().join(' ');
    return '<' + node.localName + (attrs ? ' ' + attrs : '') + '>' + Array.from(node.childNodes, text).join('') + '</' + node.localName + '>';
  };
  const body = document.querySelector('.stage .body');
  const parts = [];
  for (const node of body.querySelector('.content').children) {
    if (node.localName === 'svg') for (const part of node.children) parts.push(text(part));
    else parts.push(text(node));
  }
  return { html: parts, render: body.__render.id, rows: body.querySelectorAll('.lane-row').length };
});

// The same lanes built and drawn from nothing kept.
const afresh = async (page) => {
  await page.evaluate(() => refresh(true));
  return (await drawn(page)).html;
};

// Scrolls the lanes and lets them draw the rows that came into range.
const scrollTo = (page, where) => page.evaluate((end) => {
  const body = document.querySelector('.stage .body');
  body.scrollTop = end ? body.scrollHeight : 0;
  body.__render.rewindow(false);
}, where === 'bottom');

test('a change drawn over the kept layout shows what the lanes drawn afresh show, in view and scrolled into view', async () => {
  const { page, errors } = await openLanes();
  const first = await drawn(page);
  assert.ok(first.rows < PROJECTS.length / 2, `only the rows around the view are drawn (${first.rows})`);
  const k = await page.evaluate(() => window.__mine.root);
  // [what, the change, whether it keeps the layout, where to look after it]
  const changes = [
    ['colour in view', `ops.colour(${JSON.stringify(k['project-01'])}, 'violet')`, true, 'top'],
    ['rename in view', `ops.rename(${JSON.stringify(k['project-02'])}, 'Second one')`, true, 'top'],
    ['the first icon widens every row', `ops.icon(${JSON.stringify(k['project-03'])}, 'star')`, true, 'bottom'],
    ['hue out of view', `ops.colour(${JSON.stringify(k['project-88'])}, 200)`, true, 'bottom'],
    ['rename out of view', `ops.rename(${JSON.stringify(k['project-87'])}, 'Far below')`, true, 'bottom'],
    ['pin from below', `ops.pin(${JSON.stringify(k['project-86'])})`, false, 'top'],
    ['group', `ops.newGroupOf([${JSON.stringify(k['project-04'])}, ${JSON.stringify(k['project-05'])}], 'Pair')`, false, 'top'],
    ['group colour', "ops.colour('g:' + window.__mine.doc.groups[0].id, 'indigo')", true, 'top'],
    ['undo', 'VornaMine.undo()', true, 'top'],
    ['undo the group', 'VornaMine.undo()', false, 'bottom'],
  ];
  for (const [what, code, keeps, where] of changes) {
    await scrollTo(page, 'top');
    const before = await drawn(page);
    await page.evaluate((c) => new Function('ops', c)(window.__mineOps), code);
    const after = await drawn(page);
    assert.equal(after.render === before.render, keeps, `${what}: ${keeps ? 'kept the layout' : 'laid out again'}`);
    if (where === 'bottom') {
      await scrollTo(page, 'bottom');
      const below = await drawn(page);
      assert.deepEqual(below.html, await afresh(page), `${what}: scrolled into view`);
      await scrollTo(page, 'top');
      assert.deepEqual(after.html, (await drawn(page)).html, `${what}: in view`);
    } else {
      assert.deepEqual(after.html, await afresh(page), `${what}: in view`);
    }
  }
  await page.evaluate(() => VornaMine.whenSaved());
  assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), []);
  assert.deepEqual(await page.evaluate(() => window.__errs.slice()), []);
  await page.close();
});

// What a change does to the lanes' drawn nodes, recorded as it is drawn:
// the names of the projects whose rows hold a changed node, whether a node
// outside every row changed, and whether the rows were drawn at all (each
// draw keeps a new list of the lanes it drew).
const changedNodes = (page, code) => page.evaluate((c) => {
  const content = document.querySelector('.stage .body .content');
  const render = document.querySelector('.stage .body').__render;
  const drawnBefore = render.drawnIdx;
  const watch = new MutationObserver(() => {});
  watch.observe(content, { subtree: true, childList: true, attributes: true, characterData: true });
  new Function('ops', c)(window.__mineOps);
  const records = watch.takeRecords();
  watch.disconnect();
  const rows = new Set();
  let outside = 0;
  for (const record of records) {
    const node = record.target.nodeType === 1 ? record.target : record.target.parentElement;
    const row = node && node.closest('.lane-row');
    const hit = row && row.querySelector('.row-hit');
    if (hit) rows.add(hit.getAttribute('data-p'));
    else outside++;
  }
  return { rows: Array.from(rows).sort(), outside, any: records.length > 0, drawn: render.drawnIdx !== drawnBefore };
}, code);

test('a change of one record\'s looks changes only its own row, and none at all out of view', async () => {
  const { page, errors } = await openLanes();
  const k = await page.evaluate(() => window.__mine.root);
  const key = (name) => JSON.stringify(k[name]);
  // The first colour bar widens every row; the changes below keep the bars' room.
  await page.evaluate((c) => new Function('ops', c)(window.__mineOps), `ops.colour(${key('project-05')}, 'blue')`);
  // [what, the change, the row it changes (null: none), whether the rows on
  // show are drawn again (an undo is not known to touch one record alone)]
  const changes = [
    ['colour in view', `ops.colour(${key('project-01')}, 'violet')`, 'project-01', true],
    ['hue in view', `ops.colour(${key('project-02')}, 120)`, 'project-02', true],
    ['colour taken off in view', `ops.colour(${key('project-01')}, null)`, 'project-01', true],
    ['colour out of view', `ops.colour(${key('project-88')}, 'sky')`, null, false],
    ['hue out of view', `ops.colour(${key('project-87')}, 40)`, null, false],
    ['undo out of view', 'VornaMine.undo()', null, true],
  ];
  for (const [what, code, row, drawsRows] of changes) {
    await scrollTo(page, 'top');
    const changed = await changedNodes(page, code);
    assert.equal(changed.drawn, drawsRows, `${what}: ${drawsRows ? 'the rows on show drawn' : 'no row drawn'}`);
    if (row === null) {
      assert.equal(changed.any, false, `${what}: no drawn node changed`);
    } else {
      assert.deepEqual(changed.rows, [row], `${what}: its own row changed`);
      assert.equal(changed.outside, 0, `${what}: nothing outside its row changed`);
    }
    const shown = (await drawn(page)).html;
    assert.deepEqual(shown, await afresh(page), `${what}: what the lanes drawn afresh show`);
    await scrollTo(page, 'bottom');
    const below = (await drawn(page)).html;
    assert.deepEqual(below, await afresh(page), `${what}: scrolled into view`);
  }
  await page.evaluate(() => VornaMine.whenSaved());
  assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), []);
  assert.deepEqual(await page.evaluate(() => window.__errs.slice()), []);
  await page.close();
});
