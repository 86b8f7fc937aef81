// The pivot and the lens in chromium over the bridge host: a click on a
// project's name holds it (its every session by day under the bar) and ×,
// Esc or holding it again goes back to the list at the old scroll; typed
// words move the matching rows to the top and ask the catalog once they
// settle; the projects the catalog names join the matches (their titles
// need not be in the list), and an answer for words since changed is
// dropped. Photographs the
// pivot and the lens in both appearances (/var/tmp/vorna-pivot-*.png,
// /var/tmp/vorna-lens-*.png).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { drawStandIn, longList, openListPage, openWindow, startListSuite } from './support/list_suite.mjs';

// In the page: what the list shows now, top to bottom: the visible day
// labels and names with their tops, the bar and the note.
function seen() {
  const root = VornaStrata.root();
  const panel = root.querySelector('.pop');
  const visible = (node) => getComputedStyle(node).visibility !== 'hidden' && getComputedStyle(node).display !== 'none';
  const list = (sel) => Array.from(root.querySelectorAll('.content > ' + sel)).filter(visible)
    .map((node) => [node.textContent, parseFloat(node.style.top)]).sort((a, b) => a[1] - b[1]);
  const bar = root.querySelector('.lbar');
  return {
    days: list('.day').map(([text]) => text), names: list('.nm').map(([text]) => text),
    lines: list('.ln').length, scroll: root.querySelector('.scroll').scrollTop,
    bar: bar.classList.contains('on') ? [bar.querySelector('.lnm').textContent, bar.querySelector('.ltot').textContent] : null,
    note: root.querySelector('.fnote').textContent, classes: ['hot', 'flt', 'q', 'piv'].filter((c) => panel.classList.contains(c)),
    held: VornaStrata.rows.state().held,
  };
}

describe('the pivot and the lens', () => {
  let suite;

  before(async () => {
    suite = await startListSuite();
  });

  after(() => suite?.stop());

  const open = () => openListPage(suite, { width: 560, height: 640 });

  const clickName = async (page, name) => {
    const box = await page.evaluate((wanted) => {
      const node = Array.from(VornaStrata.root().querySelectorAll('.content > .nm:not(.off)')).find((one) => one.textContent === wanted
        && one.getBoundingClientRect().top > 40 && one.getBoundingClientRect().bottom < innerHeight - 40);
      const r = node.querySelector('.nt').getBoundingClientRect();
      return { x: r.left + 4, y: r.top + r.height / 2 };
    }, name);
    await page.mouse.click(box.x, box.y);
  };

  test('a name holds its project by day under the bar; ×, Esc and holding it again go back to the old scroll', async () => {
    const { page, errors } = await open();
    const projects = await page.evaluate(longList, { count: 40, days: 12, step: 3 });
    await page.evaluate(drawStandIn, { projects, w: 540, h: 600 });
    await page.evaluate(() => {
      const sc = VornaStrata.root().querySelector('.scroll');
      sc.scrollTop = 900;
      sc.dispatchEvent(new Event('scroll'));
    });
    const before = await page.evaluate(seen);
    assert.equal(before.scroll, 900);
    assert.deepEqual(before.classes, []);
    const name = await page.evaluate(() => Array.from(VornaStrata.root().querySelectorAll('.content > .nm:not(.off)'))
      .find((node) => node.getBoundingClientRect().top > 200).textContent);
    const own = projects.find((p) => p.name === name);

    await clickName(page, name);
    const held = await page.evaluate(seen);
    assert.equal(held.held, name);
    assert.equal(held.scroll, 0, 'the pivot opens at its top');
    assert.deepEqual(held.names, [], 'no names in the pivot');
    assert.equal(held.lines, own.ss.length, 'a line per session');
    assert.equal(held.days.length, own.ss.length, 'one day each');
    assert.deepEqual(held.bar, [name, `${own.ss.length} sessions · ${own.ss.length} days`]);
    assert.deepEqual(held.classes, ['piv']);

    const leaveBy = {
      '×': () => page.evaluate(() => VornaStrata.root().querySelector('.lbar .pj > a').click()),
      Esc: () => page.keyboard.press('Escape'),
      'holding it again': () => page.evaluate((again) => VornaStrata.hold(again), name),
    };
    for (const [how, leave] of Object.entries(leaveBy)) {
      if (how !== '×') await clickName(page, name);
      assert.equal(await page.evaluate(() => VornaStrata.rows.state().held), name, how);
      await leave();
      const back = await page.evaluate(seen);
      assert.deepEqual(back, before, how);
    }
    assert.equal(await page.evaluate(() => window.__state.closed), false, 'Esc let the project go, the window stays');
    assert.equal(await page.evaluate(() => VornaStrata.rows.pivot('no such project')), false);
    assert.equal((await page.evaluate(seen)).held, null, 'a project not in the scan is never held');

    // Words in the pivot narrow its own lines by title; the bar keeps to the right.
    await clickName(page, name);
    const first = own.ss[0].title;
    const count = await page.evaluate((words) => VornaStrata.query(words), first);
    const narrowed = await page.evaluate(seen);
    const r = await page.evaluate(() => VornaStrata.root().querySelector('.lbar').classList.contains('r'));
    assert.deepEqual([count, narrowed.lines, narrowed.bar[1], r], [{ shown: 1, of: own.ss.length }, 1, '1 session · 1 day', true]);
    await page.evaluate(() => VornaStrata.query(''));
    assert.equal((await page.evaluate(seen)).lines, own.ss.length);

    // A later scan without the project (renamed or hidden) leaves the pivot for the old scroll.
    const rename = (from, to) => page.evaluate(([a, b]) => {
      window.__state.ds.PROJ.find((one) => one.name === a).name = b;
      VornaStrata.render(window.__state.stage, 540, 600, null);
    }, [from, to]);
    await rename(name, name + '-renamed');
    const gone = await page.evaluate(seen);
    assert.deepEqual([gone.held, gone.scroll, gone.bar], [null, 900, null]);
    await rename(name + '-renamed', name);

    await clickName(page, name);
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
      await page.waitForTimeout(250);
      await page.screenshot({ path: `/var/tmp/vorna-pivot-${scheme}.png` });
    }
    assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), []);
    await page.close();
  });

  test('typed words move the matches to the top, the catalog is asked once they settle, and clearing goes back', async () => {
    const { page, errors } = await open();
    await page.waitForFunction(() => window.__state.ds && window.__state.ds.PROJ && window.__state.ds.PROJ.length >= 3, null, { timeout: 15000 });
    await page.evaluate(openWindow, [540, 600]);
    await page.evaluate(() => {
      window.__asked = [];
      const real = window.invoke;
      window.invoke = (name, args) => {
        const answer = real(name, args);
        if (name === 'history_page') answer.then((page) => window.__asked.push([args.query, page.projects.map((p) => p.name)]), (error) => window.__asked.push([args.query, String(error)]));
        return answer;
      };
    });
    const before = await page.evaluate(seen);
    assert.ok(before.names.includes('halo') && before.names.includes('kite'), before.names.join());

    await page.evaluate(() => openFilter(''));
    await page.keyboard.type('sync');
    await page.waitForFunction(() => VornaStrata.root().querySelector('.pop').classList.contains('flt'));
    const one = await page.evaluate(seen);
    assert.deepEqual([one.days, one.names, one.classes], [['Today'], ['halo'], ['hot', 'flt', 'q']]);
    const lit = await page.evaluate(() => {
      const root = VornaStrata.root();
      const box = (sel) => {
        const node = root.querySelector(sel);
        return getComputedStyle(node).display === 'none' ? null : [parseFloat(node.style.top), parseFloat(node.style.height)];
      };
      return { hl: box('.content > .hl'), fg: box('.content > .fg'), name: parseFloat(root.querySelector('.content > .nm.fx').style.top) };
    });
    assert.deepEqual(lit.hl, [lit.fg[0] + 1, lit.fg[1] - 2], 'the lit card behind the row');
    assert.equal(lit.name, lit.fg[0] + 8);
    await page.waitForFunction(() => window.__asked.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__asked), [['sync', ['halo']]]);
    assert.match(await page.evaluate(() => document.querySelector('.fbar .fcount').textContent), /^1 of 3$/);
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
      await page.waitForTimeout(250);
      await page.screenshot({ path: `/var/tmp/vorna-lens-${scheme}.png` });
    }

    await page.keyboard.press('Control+A');
    await page.keyboard.type('zebra');
    await page.waitForFunction(() => window.__asked.length === 2);
    const none = await page.evaluate(seen);
    assert.deepEqual([none.days, none.names, none.note], [[], [], 'Nothing in the list matches “zebra”']);
    assert.equal(await page.evaluate(() => document.querySelector('.fbar .fcount').textContent), '0 of 3');

    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !VornaStrata.root().querySelector('.pop').classList.contains('flt'));
    assert.deepEqual(await page.evaluate(seen), before);
    assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), []);
    await page.close();
  });

  test('the catalog\'s projects join the matches; an answer for words since changed is dropped', async () => {
    const { page } = await open();
    await page.waitForFunction(() => window.__state.ds && window.__state.ds.PROJ && window.__state.ds.PROJ.length >= 3, null, { timeout: 15000 });
    await page.evaluate(openWindow, [540, 600]);
    const result = await page.evaluate(async () => {
      const waiting = [];
      const asked = [];
      window.invoke = (name, args) => {
        if (name !== 'history_page') return Promise.resolve(null);
        asked.push(args);
        return new Promise((resolve) => waiting.push(resolve));
      };
      // A catalog page naming projects whose older sessions hold the words.
      const answer = (...names) => ({ projects: names.map((name) => ({ name, root: '/x/' + name, sessions: [] })), total: names.length });
      const names = () => Array.from(VornaStrata.root().querySelectorAll('.content > .nm.fx')).map((node) => node.textContent).sort();
      const note = () => VornaStrata.root().querySelector('.fnote').textContent;
      VornaStrata.query('ledger');
      const stale = VornaStrata.catalog('ledger');
      VornaStrata.query('billing');
      waiting[0](answer('halo'));
      const dropped = { count: await stale, names: names(), note: note() };
      const fresh = VornaStrata.catalog('billing');
      waiting[1](answer('', 'kite'));
      const taken = { count: await fresh, names: names(), note: note() };
      return { asked, dropped, taken };
    });
    assert.deepEqual(result.asked[0], { query: 'ledger', cursor: null, roots: [], projectRoot: null, openOnly: false, visibility: 'active' });
    assert.deepEqual(result.dropped, { count: { shown: 0, of: 3 }, names: [], note: 'Nothing in the list matches “billing”' });
    assert.deepEqual(result.taken, { count: { shown: 1, of: 3 }, names: ['kite'], note: '' });
    await page.close();
  });
});
