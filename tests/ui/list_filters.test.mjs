// The list's filters, clicks, keys and open row in chromium over the bridge
// host: Needs you from a scrolled list and back, with its chips, its count
// and Clear N; Needs you with an app; the filter menu and Esc's order; a
// right-click's session menu; the reader's session opening its row,
// stepping through the list and being lost to a filter.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openPage } from './support/browser.mjs';
import { drawProjects, settle, spot } from './support/list_page.mjs';
import { startSuite } from './support/suite.mjs';

function barState() {
  const root = VornaStrata.root();
  const bar = root.querySelector('.lbar');
  const shown = (sel) => {
    const node = bar.querySelector(sel);
    return !node.hidden && getComputedStyle(node).display !== 'none';
  };
  return {
    on: !bar.hidden && bar.classList.contains('on'), needs: shown('.fneeds'), app: shown('.fapp') ? bar.querySelector('.fapp .fnm').textContent : null,
    clear: shown('.fclr') ? bar.querySelector('.fclr').textContent : null, total: bar.querySelector('.ltot').textContent,
    scroll: root.querySelector('.scroll').scrollTop,
    keys: Array.from(root.querySelectorAll('.scroll > .content > .pl[data-s]:not(.off)')).map((n) => n.getAttribute('data-s')).sort(),
  };
}

describe('the list\'s filters and open row', () => {
  let suite;

  before(async () => {
    suite = await startSuite({ home: { minutesAgo: 8 } });
  });

  after(() => suite?.stop());

  const open = async ({ w = 540, h = 400 } = {}) => {
    const { page, errors } = await openPage(suite.browser, suite.host.url);
    await page.setViewportSize({ width: w + 20, height: h + 40 });
    await page.waitForFunction(() => window.__boot && typeof VornaStrata === 'object' && window.__state && window.__state.stage, null, { timeout: 10000 });
    await page.evaluate(drawProjects, { w, h });
    return { page, errors };
  };

  test('Needs you from a scrolled list shows the list from the top with its chips, and off goes back', async () => {
    const { page, errors } = await open();
    await page.evaluate(() => { VornaStrata.root().querySelector('.scroll').scrollTop = 120; });
    await settle(page);
    await page.evaluate(() => VornaStrata.filter.set('needs', true));
    await settle(page);
    const on = await page.evaluate(barState);
    assert.deepEqual([on.on, on.needs, on.app, on.clear, on.total, on.scroll], [true, true, null, 'Clear 2', '2 sessions', 0]);
    assert.deepEqual(on.keys, ['claude:p2', 'claude:p8']);
    assert.deepEqual(await page.evaluate(() => VornaStrata.filter.state()), { needs: true, apps: [], menu: false, shown: 2 });

    await page.evaluate(() => VornaStrata.filter.set('app:codex', true));
    const both = await page.evaluate(barState);
    assert.deepEqual([both.needs, both.app, both.clear, both.keys], [true, 'Codex', null, []]);
    assert.equal(await page.evaluate(() => VornaStrata.root().querySelector('.content > .tail:not(.off)').textContent), 'No sessions waiting on you from Codex');

    await page.evaluate(() => VornaStrata.filter.set('none'));
    await settle(page);
    const off = await page.evaluate(barState);
    assert.deepEqual([off.on, off.scroll], [false, 120]);
    assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), []);
    await page.close();
  });

  test('Clear N clears exactly what the list shows, in one gesture', async () => {
    const { page } = await open();
    await page.evaluate(() => {
      window.__cleared = [];
      VornaClear = { clear: (keys, words) => { window.__cleared.push([keys, words]); return Promise.resolve(null); } };
      VornaStrata.filter.set('needs', true);
    });
    await page.evaluate(() => VornaStrata.root().querySelector('.lbar .fclr').click());
    assert.deepEqual(await page.evaluate(() => window.__cleared), [[['claude:p2', 'claude:p8'], 'Cleared 2 sessions waiting on you']]);
    await page.close();
  });

  test('the filter menu counts and toggles; Esc closes it, then the filters go, then opened rows close', async () => {
    const { page } = await open();
    await page.evaluate(() => VornaStrata.filter.menu(true));
    const rows = await page.evaluate(() => Array.from(VornaStrata.root().querySelectorAll('.ffm .fmi')).map((n) => [n.getAttribute('data-f'), n.querySelector('.fct').textContent]));
    assert.deepEqual(rows, [['needs', '2'], ['app:claude', '14'], ['app:codex', '8']]);
    await page.evaluate(() => VornaStrata.root().querySelector('.ffm .fmi[data-f="app:codex"]').click());
    const picked = await page.evaluate(() => [VornaStrata.filter.state().apps, VornaStrata.root().querySelector('.ffm .fmi[data-f="app:codex"]').getAttribute('aria-checked'), !VornaStrata.root().querySelector('.ffm').hidden]);
    assert.deepEqual(picked, [['codex'], 'true', true], 'the menu stays to pick another');
    await page.evaluate(() => VornaStrata.root().querySelector('.scroll > .content > .chip[data-p="halo"]').click());
    const esc = async () => {
      await page.keyboard.press('Escape');
      return page.evaluate(() => [VornaStrata.filter.state().menu, VornaStrata.filter.state().apps.length, VornaStrata.root().querySelectorAll('.scroll > .content > .lh:not(.off)').length]);
    };
    assert.deepEqual(await esc(), [false, 1, 1], 'the menu first');
    assert.deepEqual(await esc(), [false, 0, 3], 'then the filter: the opened row holds all three again');
    assert.deepEqual(await esc(), [false, 0, 0], 'then the opened row');
    await page.close();
  });

  test('a right-click on a pill opens the session menu and hides the peek', async () => {
    const { page } = await open();
    await page.evaluate(() => {
      window.__menus = [];
      window.openSessionMenu = (node, x, y) => window.__menus.push([node.getAttribute('data-s'), x, y]);
    });
    const pill = await spot(page, '.pl.ask');
    await page.mouse.move(pill.x, pill.y);
    await page.mouse.click(pill.x, pill.y, { button: 'right' });
    const [menus, peek] = await page.evaluate(() => [window.__menus, VornaStrata.root().querySelector('.peek').classList.contains('on')]);
    assert.equal(menus.length, 1);
    assert.equal(menus[0][0], pill.key);
    assert.ok(Math.abs(menus[0][1] - pill.x) < 1 && Math.abs(menus[0][2] - pill.y) < 1, 'at the pointer');
    assert.equal(peek, false);
    await page.close();
  });

  test('a Ctrl-click picks a project; the page\'s selection bar letting it go clears the wash; rows.ago scrolls to a day', async () => {
    const { page } = await open();
    const name = await spot(page, '.nm[data-p="halo"]');
    await page.keyboard.down('Control');
    await page.mouse.click(name.x, name.y);
    await page.keyboard.up('Control');
    const wash = () => page.evaluate(() => VornaStrata.root().querySelector('.scroll > .content > .nm[data-p="halo"]').classList.contains('gsel'));
    assert.deepEqual(await page.evaluate(() => Array.from(window.__state.multi)), ['/w/halo']);
    assert.equal(await wash(), true);
    await page.evaluate(() => clearMultiSelect());
    await page.waitForFunction(() => !VornaStrata.root().querySelector('.scroll > .content > .nm[data-p="halo"]').classList.contains('gsel'), null, { timeout: 2000 });
    const at = await page.evaluate(() => {
      const y = VornaStrata.rows.ago(1);
      const yesterday = VornaStrata.last().groups.find((g) => g.day === 1);
      return { y, top: VornaStrata.root().querySelector('.scroll').scrollTop, want: yesterday.y0 - VornaStrata.TOP };
    });
    assert.deepEqual([at.y, at.top], [at.want, at.want], 'Yesterday\'s strip where Today\'s stands at the top');
    await page.close();
  });

  test('the reader\'s session opens its row, steps through the list\'s order, and a filter that drops it closes the reader', async () => {
    const { page } = await open();
    const follow = (key) => page.evaluate((key) => {
      VornaRows.followInList(key ? { key } : null);
      VornaStrata.render(window.__state.stage, 540, 400, null);
      const root = VornaStrata.root();
      return { lines: root.querySelectorAll('.scroll > .content > .lh:not(.off)').length, marked: Array.from(root.querySelectorAll('.scroll > .content > .lh.so')).map((n) => n.getAttribute('data-s')) };
    }, key);
    assert.deepEqual(await follow('claude:p1'), { lines: 3, marked: ['claude:p1'] }, 'its row of three opens');
    const order = await page.evaluate(() => VornaStrata.order().slice(0, 5));
    assert.deepEqual(order, ['claude:p6', 'claude:p5', 'claude:p4', 'claude:p2', 'claude:p1'], 'newest row first, its lines newest first');
    const steps = await page.evaluate(() => [VornaStrata.step('claude:p1', 1), VornaStrata.step('claude:p2', -1), VornaStrata.step('claude:p6', -1), VornaStrata.step('nowhere', 1)]);
    assert.deepEqual(steps, ['claude:p3', 'claude:p4', null, 'claude:p6']);
    const last = await page.evaluate(() => VornaStrata.order().at(-1));
    assert.equal(await page.evaluate((key) => VornaStrata.step(key, 1), last), null);
    assert.deepEqual(await follow('claude:p9'), { lines: 0, marked: [] }, 'another row: the one opened for the reader closes');

    const lost = await page.evaluate(() => {
      const seen = [];
      VornaStrata.onLost = (key) => seen.push(key);
      VornaRows.followInList({ key: 'claude:p2' });
      VornaStrata.filter.set('needs', true);
      VornaRows.followInList({ key: 'claude:p1' });
      const has = VornaStrata.has('claude:p1');
      VornaStrata.filter.set('app:claude', true);
      return [seen, has];
    });
    assert.deepEqual(lost, [['claude:p1'], false], 'Needs you kept the asking one; Claude with it lost the done one');
    await page.close();
  });
});
