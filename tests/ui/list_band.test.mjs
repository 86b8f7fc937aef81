// The week band over the list in chromium over the bridge host, drawn by
// the page's own VornaTally: the two weeks show above the list; hovering a
// ball lights its project in the band and changes nothing in the list; a
// ball or a legend row holds its project and the same again lets it go; a
// day scrolls the list to its group; the unit switch is kept in the page's
// storage; Clear beside the older label clears what waits under it with its
// words; the filter button in the band's header opens the Needs you and App
// filters, the gear opens the window's menu, and a drag on the band tears
// the docked window off. Photographs the band, light and dark
// (/var/tmp/vorna-band-*.png).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { drawStandIn, openListPage, standInProjects, startListSuite } from './support/list_suite.mjs';
import { openDocked, openStubbed, winCalls } from './support/popdown.mjs';

const SHOTS = process.env.VORNA_SHOTS || '/var/tmp';

// In the page: where the band draws each ball, from the page's own module
// drawn again at the band's width (the drawing is the same for a hover).
function bandBalls() {
  const T = VornaHooks.get('VornaTally');
  const band = VornaStrata.root().querySelector('.band');
  const D = T.draw(VornaStrata.tally.model(), band.clientWidth, {});
  const r = band.getBoundingClientRect();
  return D.hits.map((hit) => ({ p: hit.p, col: hit.col, key: hit.key, s: hit.s, x: r.left + hit.x, y: r.top + hit.y }));
}

// In the page: what the list shows.
function listNow() {
  const root = VornaStrata.root();
  const rows = Array.from(root.querySelectorAll('.content > .nm:not(.off)')).map((n) => [n.textContent, n.style.top, n.className]);
  const panel = root.querySelector('.pop');
  return {
    rows, scroll: root.querySelector('.scroll').scrollTop, classes: ['hot', 'flt', 'q', 'piv'].filter((c) => panel.classList.contains(c)),
    held: VornaStrata.rows.state().held, note: root.querySelector('.fnote').textContent,
  };
}

const centreOf = (page, selector) => page.evaluate((sel) => {
  const node = VornaStrata.root().querySelector(sel);
  if (!node || node.hidden) return null;
  const r = node.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, top: r.top, left: r.left };
}, selector);

describe('the week band in the list', () => {
  let suite;

  before(async () => {
    suite = await startListSuite();
  });

  after(() => suite?.stop());

  const open = async (extra = []) => {
    const { page, errors } = await openListPage(suite, { width: 620, height: 640 });
    const projects = await page.evaluate(standInProjects, { count: 8, days: 12 });
    projects.push(...extra);
    await page.evaluate(drawStandIn, { projects, w: 600, h: 600 });
    return { page, errors };
  };

  test('the two weeks show above the list; a hover lights its project in the band only', async () => {
    const { page, errors } = await open();
    const shown = await page.evaluate(() => {
      const root = VornaStrata.root();
      const band = root.querySelector('.band');
      return {
        tally: root.querySelector('.pop').classList.contains('tally'), scrollTop: root.querySelector('.scroll').offsetTop,
        letters: Array.from(band.querySelectorAll('.dl')).map((n) => n.textContent).join(''),
        balls: band.querySelectorAll('.bl').length, beads: band.querySelectorAll('.bd').length, legend: band.querySelectorAll('.kl .kr').length,
      };
    });
    assert.deepEqual([shown.tally, shown.scrollTop, shown.letters], [true, 118, 'MTWTFSSMTWTFSSnow']);
    assert.ok(shown.balls > 20 && shown.beads > 0 && shown.legend === 8, JSON.stringify(shown));
    const before = await page.evaluate(listNow);
    const ball = (await page.evaluate(bandBalls)).find((one) => one.p === 'halo' && one.col !== 'now');
    await page.mouse.move(ball.x, ball.y);
    const lit = await page.evaluate(() => {
      const band = VornaStrata.root().querySelector('.band');
      return {
        sel: band.classList.contains('sel'), lens: VornaStrata.tally.lens(), ro: band.querySelector('.ro.on b').textContent,
        hot: band.querySelectorAll('.bl.hot').length, legend: band.querySelector('.kl').classList.contains('off'),
      };
    });
    assert.deepEqual(lit, { sel: true, lens: { hot: 'halo', held: null }, ro: 'halo', hot: 1, legend: true });
    assert.deepEqual(await page.evaluate(listNow), before, 'the list does not move, dim or filter');
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
      await page.waitForTimeout(200);
      await page.screenshot({ path: `${SHOTS}/vorna-band-hover-${scheme}.png`, clip: { x: 0, y: 0, width: 620, height: 300 } });
    }
    await page.mouse.move(ball.x, ball.y + 300);
    await page.waitForFunction(() => VornaStrata.tally.lens().hot === null);
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
      await page.waitForTimeout(200);
      await page.screenshot({ path: `${SHOTS}/vorna-band-${scheme}.png` });
    }
    assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), []);
    await page.close();
  });

  test('a ball or a legend row holds its project; the same again lets it go', async () => {
    const { page } = await open();
    const ball = (await page.evaluate(bandBalls)).find((one) => one.p === 'website' && one.col !== 'now');
    await page.mouse.click(ball.x, ball.y);
    const held = await page.evaluate(() => ({ held: VornaStrata.rows.state().held, open: window.__state.sfSel || null }));
    assert.equal(held.held, 'website');
    await page.mouse.click(ball.x, ball.y);
    assert.equal((await page.evaluate(listNow)).held, null);
    // The legend comes back once the hover has let go.
    await page.mouse.move(ball.x, ball.y + 300);
    await page.waitForFunction(() => !VornaStrata.root().querySelector('.band .kl').classList.contains('off'));
    const name = await page.evaluate(() => VornaStrata.root().querySelector('.band .kl .kr').getAttribute('data-p'));
    const row = `.band .kl [data-p="${name}"]`;
    await page.mouse.click(...Object.values(await centreOf(page, row)).slice(0, 2));
    const byRow = await page.evaluate((sel) => ({ held: VornaStrata.rows.state().held, row: VornaStrata.root().querySelector(sel).className }), row);
    assert.equal(byRow.held, name);
    assert.match(byRow.row, /\bh\b/);
    await page.mouse.click(...Object.values(await centreOf(page, row)).slice(0, 2));
    assert.equal((await page.evaluate(listNow)).held, null);
    await page.close();
  });

  test('a day scrolls the list to its group; the unit switch is kept in the page\'s storage', async () => {
    const { page } = await open();
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const day = await page.evaluate(() => {
      const m = VornaStrata.tally.model();
      const col = m.today - m.start - 5;
      const T = VornaHooks.get('VornaTally');
      const band = VornaStrata.root().querySelector('.band');
      const D = T.draw(m, band.clientWidth, {});
      const r = band.getBoundingClientRect();
      const g = VornaStrata.last().groups.find((one) => one.day === 5);
      return { x: r.left + D.G.c[col], y: r.top + 108, target: g.y0 - 22 };
    });
    await page.mouse.click(day.x, day.y);
    await page.waitForFunction((want) => Math.abs(VornaStrata.root().querySelector('.scroll').scrollTop - want) < 1, day.target);
    assert.equal((await page.evaluate(listNow)).held, null, 'a day holds nothing');
    const picked = await page.evaluate(() => VornaStrata.root().querySelectorAll('.band .colsel.on, .band .dl.sl').length);
    assert.equal(picked, 2, 'the day is marked in the band');
    await page.mouse.click(...Object.values(await centreOf(page, '.band .seg > :last-child')).slice(0, 2));
    const unit = await page.evaluate(() => ({
      stored: localStorage.getItem('vorna.tally'), unit: VornaStrata.tally.model().unit,
      on: VornaStrata.root().querySelector('.band .seg > .on').textContent,
    }));
    assert.deepEqual(unit, { stored: '"project"', unit: 'project', on: 'projects' });
    await page.evaluate(() => VornaStrata.tally.unit('session'));
    await page.close();
  });

  test('Clear beside the older label clears every session under it, in one gesture with its words', async () => {
    const DAY = 86400000;
    const now = Date.now();
    const old = (n) => ({ key: 'claude:o' + n, id: 'o' + n, tool: 'claude', st: 'ask', t: now - (20 + n) * DAY, title: 'Old ask ' + n, raw: {} });
    const { page } = await open([{ name: 'attic', root: '/w/attic', ss: [old(1), old(2)] }]);
    const label = await centreOf(page, '.band .nold.is');
    assert.ok(label, 'the older label shows');
    await page.evaluate(() => {
      window.__cleared = [];
      window.VornaClear = { clear: (keys, words) => { window.__cleared.push([keys, words]); return Promise.resolve(null); } };
    });
    await page.mouse.move(label.left + 3, label.y);
    const chip = await centreOf(page, '.band .chk.on');
    assert.ok(chip, 'the Clear chip shows over the older label');
    // Straight onto the chip: a path through the now column passes over the
    // beads waiting there, and each of those shows its own Clear instead.
    await page.mouse.move(chip.x, chip.y);
    await page.mouse.click(chip.x, chip.y);
    const cleared = await page.evaluate(() => {
      const m = VornaStrata.tally.model();
      return { cleared: window.__cleared, first: VornaHooks.get('VornaTally').md(m.start * 86400000 - m.off + 12 * 3600000, m.off) };
    });
    assert.deepEqual(cleared.cleared, [[['claude:o1', 'claude:o2'], 'Cleared 2 waiting since before ' + cleared.first]]);
    assert.equal((await page.evaluate(listNow)).held, null, 'the chip holds nothing');
    await page.close();
  });

  test('the filter button in the band\'s header opens the Needs you and App filters', async () => {
    const { page } = await open();
    const all = await page.evaluate(() => VornaStrata.tally.model().days.reduce((n, d) => n + d.n, 0));
    const button = await centreOf(page, '.ffb');
    assert.ok(button, 'the filter button shows');
    assert.ok(button.top < 30, 'in the band\'s header row: ' + JSON.stringify(button));
    await page.mouse.click(button.x, button.y);
    const menu = await page.evaluate(() => Array.from(VornaStrata.root().querySelectorAll('.ffm:not([hidden]) .fmi')).map((n) => n.getAttribute('data-f')));
    assert.ok(menu.includes('needs') && menu.length > 2, JSON.stringify(menu));
    await page.mouse.click(...Object.values(await centreOf(page, '.ffm .fmi[data-f="needs"]')).slice(0, 2));
    assert.equal(await page.evaluate(() => VornaStrata.filter.state().needs), true);
    // The band shows what the list keeps: only what needs you.
    const kept = await page.evaluate(() => ({
      n: VornaStrata.tally.model().days.reduce((n, d) => n + d.n, 0),
      legend: Array.from(VornaStrata.root().querySelectorAll('.band .kl .kr')).map((row) => row.getAttribute('data-p')),
    }));
    assert.ok(kept.n > 0 && kept.n < all, JSON.stringify([kept, all]));
    assert.ok(kept.legend.length < 8, JSON.stringify(kept.legend));
    await page.screenshot({ path: `${SHOTS}/vorna-band-filter.png`, clip: { x: 0, y: 0, width: 620, height: 300 } });
    await page.close();
  });

  test('the gear sits in the band\'s header and opens the window\'s menu; compact, it moves to the left', async () => {
    const { page } = await open();
    const gear = await page.evaluate(() => {
      const r = document.querySelector('.fmore').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, left: Math.round(r.left), top: Math.round(r.top) };
    });
    assert.ok(gear.top < 30 && gear.left > 100 && gear.left < 140, JSON.stringify(gear));
    await page.mouse.click(gear.x, gear.y);
    await page.waitForFunction(() => { const m = document.querySelector('.fmenu'); return m && !m.hidden; });
    await page.keyboard.press('Escape');
    await page.evaluate(drawStandIn, { projects: await page.evaluate(standInProjects, { count: 4, days: 6 }), w: 300, h: 600 });
    const compact = await page.evaluate(() => ({
      cls: document.querySelector('.win').classList.contains('sv-compact'), left: Math.round(document.querySelector('.fmore').getBoundingClientRect().left),
      legend: !!VornaStrata.root().querySelector('.band .kl'), seg: VornaStrata.root().querySelector('.band .seg').style.top,
    }));
    assert.deepEqual(compact, { cls: true, left: 6, legend: false, seg: '104px' });
    await page.close();
  });
});

describe('the week band as the window\'s handle', () => {
  let suite;

  before(async () => {
    suite = await startListSuite();
  });

  after(() => suite?.stop());

  test('a drag on the band tears the docked window off and hands the move over', async () => {
    const { page } = await openStubbed(suite.browser, suite.host.url, { view: null });
    await openDocked(page);
    await page.waitForFunction(() => VornaStrata.root() && VornaStrata.root().querySelector('.pop.tally'));
    await page.evaluate(() => {
      window.__winAnswers.begin_move = { value: { mode: 'loop', x: 300, y: 400, w: 496, h: 536, px: 450, py: 420, near: false, steps: 4 } };
    });
    const at = await page.evaluate(() => {
      const r = VornaStrata.root().querySelector('.band').getBoundingClientRect();
      return { x: r.right - 30, y: r.top + 16 };
    });
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x + 40, at.y + 60, { steps: 4 });
    await page.mouse.up();
    await page.waitForFunction(() => window.__winCalls.some((c) => c.name === 'begin_move'));
    const [move] = await winCalls(page, 'begin_move');
    assert.equal(move.args.frame.length, 4, 'the tear-off frame goes first');
    assert.equal(await page.evaluate(() => window.__state.geo.attached), false);
    await page.close();
  });
});
