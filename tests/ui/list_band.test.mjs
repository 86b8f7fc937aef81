// The list's side of the week band in chromium over the bridge host, with a
// small stand-in VornaTally (a ball per project and day, a project list and
// a unit switch): the band shows only with it; hovering a ball lights it in
// the band and changes nothing in the list; a ball or a project row holds
// its project and the same again lets it go; a day scrolls the list to its
// group; the unit switch is kept in the page's storage; Clear beside the
// older label clears what waits under it with its words. Photographs a
// project held from the band (/var/tmp/vorna-band-held-*.png).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { drawStandIn, longList, openListPage, startListSuite } from './support/list_suite.mjs';

// In the page: the stand-in band. Balls sit at x 20 + 20 × column, y 80 −
// 9 × their place in the pile; the project list at the right.
function installTally() {
  const DAY = 86400000;
  window.__tally = { units: [], draws: [] };
  window.VornaTally = {
    BH: 118,
    BASE: 94,
    md: (t, off) => { const d = new Date(t + off); return d.getUTCMonth() + 1 + '/' + d.getUTCDate(); },
    model(projects, o) {
      window.__tally.units.push(o.unit);
      const today = Math.floor((o.now + o.off) / DAY);
      const start = today - 13;
      const touched = {};
      for (const p of projects) {
        for (const s of p.ss) {
          const col = Math.floor((s.t + o.off) / DAY) - start;
          if (col >= 0 && col <= 13) (touched[p.name] || (touched[p.name] = new Set())).add(col);
        }
      }
      const days = Array.from({ length: 14 }, (_, i) => ({ ago: 13 - i, future: false, more: 0, n: 0, per: {} }));
      return { today, start, days, touched, beads: [], older: null, off: o.off };
    },
    draw(model, width, o) {
      window.__tally.draws.push({ hot: o.hot, held: o.held, view: o.view });
      const balls = [];
      const piles = {};
      for (const [p, cols] of Object.entries(model.touched)) {
        for (const col of cols) {
          const i = piles[col] = (piles[col] || 0) + 1;
          balls.push({ p, col, i: i - 1, x: 20 + 20 * col, y: 80 - 9 * (i - 1) });
        }
      }
      const items = balls.map((b, n) => ({
        k: 'bl#' + n, c: 'bl' + (b.p === o.hot ? ' on' : ''), s: `left:${b.x}px;top:${b.y}px;width:7px;height:7px`, a: { 'data-p': b.p },
      }));
      items.push({ k: 'kl', c: 'kl', s: `left:${width - 130}px;top:8px;width:120px;height:80px` });
      items.push({ k: 'seg', c: 'seg', s: `left:${width - 130}px;top:94px`, h: [['b', 'on', 'sessions'], ['b', '', 'projects']] });
      const list = Object.keys(model.touched).map((p, n) => ({ k: 'kr#' + n, c: 'kr' + (p === o.held ? ' held' : ''), a: { 'data-p': p }, h: [['i', '', ''], ['span', '', p]] }));
      return { items, list, G: { compact: false, left: 0, e: [20], cx: (col) => 20 + 20 * col }, chk: null, hits: balls, ro: null, viewS: null };
    },
    at(draw, x, y) {
      const ball = draw.hits.find((b) => Math.hypot(b.x + 3.5 - x, b.y + 3.5 - y) <= 7);
      if (ball) return { ball: { p: ball.p, col: ball.col, i: ball.i, key: null }, col: ball.col, more: false, chk: false, older: false };
      const col = Math.round((x - 23.5) / 20);
      return col >= 0 && col <= 13 && y < 116 ? { ball: null, col, more: false, chk: false, older: false } : null;
    },
  };
  VornaHooks.register('VornaTally', window.VornaTally);
}

// In the page: what the list shows, and the band's box.
function listNow() {
  const root = VornaStrata.root();
  const rows = Array.from(root.querySelectorAll('.content > .nm:not(.off)')).map((n) => [n.textContent, n.style.top, n.className]);
  const panel = root.querySelector('.pop');
  return {
    rows, scroll: root.querySelector('.scroll').scrollTop, classes: ['hot', 'flt', 'q', 'piv'].filter((c) => panel.classList.contains(c)),
    held: VornaStrata.rows.state().held, note: root.querySelector('.fnote').textContent,
  };
}

describe('the week band in the list', () => {
  let suite;

  before(async () => {
    suite = await startListSuite();
  });

  after(() => suite?.stop());

  const open = async () => {
    const { page, errors } = await openListPage(suite, { width: 560, height: 640 });
    await page.evaluate(installTally);
    const projects = await page.evaluate(longList, { count: 12, days: 10 });
    await page.evaluate(drawStandIn, { projects, w: 540, h: 600 });
    return { page, errors };
  };

  const ballAt = (page, p, col) => page.evaluate(([name, column]) => {
    const band = VornaStrata.root().querySelector('.band');
    const node = Array.from(band.children).find((one) => one.getAttribute('data-p') === name && parseFloat(one.style.left) === 20 + 20 * column);
    const r = node.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, [p, col]);

  test('the band shows above the list; a hover lights its project in the band only', async () => {
    const { page, errors } = await open();
    const shown = await page.evaluate(() => {
      const root = VornaStrata.root();
      return { tally: root.querySelector('.pop').classList.contains('tally'), scrollTop: root.querySelector('.scroll').offsetTop, balls: root.querySelectorAll('.band > .bl').length };
    });
    assert.deepEqual([shown.tally, shown.scrollTop], [true, 118]);
    assert.ok(shown.balls > 12, String(shown.balls));
    const before = await page.evaluate(listNow);
    const at = await ballAt(page, 'project-2', 13 - 3);
    await page.mouse.move(at.x, at.y);
    const lit = await page.evaluate(() => ({
      draw: window.__tally.draws[window.__tally.draws.length - 1], sel: VornaStrata.root().querySelector('.band').classList.contains('sel'),
      lens: VornaStrata.tally.lens(),
    }));
    assert.deepEqual([lit.draw.hot, lit.sel, lit.lens], ['project-2', true, { hot: 'project-2', held: null }]);
    assert.deepEqual(await page.evaluate(listNow), before, 'the list does not move, dim or filter');
    await page.mouse.move(at.x, at.y + 300);
    await page.waitForFunction(() => VornaStrata.tally.lens().hot === null);
    assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), []);
    await page.close();
  });

  test('a ball or a project row holds its project; the same again lets it go', async () => {
    const { page } = await open();
    const at = await ballAt(page, 'project-1', 13 - 2);
    await page.mouse.click(at.x, at.y);
    assert.equal((await page.evaluate(listNow)).held, 'project-1');
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
      await page.waitForTimeout(250);
      await page.screenshot({ path: `/var/tmp/vorna-band-held-${scheme}.png` });
    }
    await page.mouse.click(at.x, at.y);
    assert.equal((await page.evaluate(listNow)).held, null);
    const row = () => page.evaluate(() => {
      const node = VornaStrata.root().querySelector('.band .kl [data-p="project-3"]');
      const r = node.getBoundingClientRect();
      return { x: r.left + 10, y: r.top + r.height / 2 };
    });
    const r1 = await row();
    await page.mouse.click(r1.x, r1.y);
    const held = await page.evaluate(() => ({ held: VornaStrata.rows.state().held, row: VornaStrata.root().querySelector('.band .kl [data-p="project-3"]').className }));
    assert.deepEqual(held, { held: 'project-3', row: 'kr held' });
    const r2 = await row();
    await page.mouse.click(r2.x, r2.y);
    assert.equal((await page.evaluate(listNow)).held, null);
    await page.close();
  });

  test('a day scrolls the list to its group; the unit switch is kept in the page\'s storage', async () => {
    const { page } = await open();
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const target = await page.evaluate(() => {
      const D = VornaStrata.last();
      const g = D.groups.find((one) => one.day === 5);
      return g.y0 - 22;
    });
    const day = await page.evaluate(() => {
      const band = VornaStrata.root().querySelector('.band').getBoundingClientRect();
      return { x: band.left + 20 + 20 * 8 + 3, y: band.top + 100 };
    });
    await page.mouse.click(day.x, day.y);
    await page.waitForFunction((want) => Math.abs(VornaStrata.root().querySelector('.scroll').scrollTop - want) < 1, target);
    assert.equal((await page.evaluate(listNow)).held, null, 'a day holds nothing');
    const word = await page.evaluate(() => {
      const node = VornaStrata.root().querySelector('.band .seg > :last-child');
      const r = node.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await page.mouse.click(word.x, word.y);
    const unit = await page.evaluate(() => ({ stored: localStorage.getItem('vorna.tally'), last: window.__tally.units[window.__tally.units.length - 1] }));
    assert.deepEqual(unit, { stored: '"project"', last: 'project' });
    await page.evaluate(() => VornaStrata.tally.unit('session'));
    await page.close();
  });

  test('Clear beside the older label clears every session under it, in one gesture with its words', async () => {
    const { page } = await open();
    const at = await page.evaluate(() => {
      const T = window.VornaTally;
      const [model, draw, where] = [T.model, T.draw, T.at];
      T.model = (projects, o) => {
        const m = model(projects, o);
        // Two sessions waiting since three days before the band's first day.
        m.older = { n: 2, list: [{ key: 'claude:o1' }, { key: 'claude:o2' }], exact: true, start: m.start, newest: (m.start - 3) * 86400000 - o.off };
        return m;
      };
      T.draw = (m, width, o) => Object.assign(draw(m, width, o), { chk: { older: true, key: null } });
      T.at = (d, x, y) => (x < 16 && y < 12 ? { ball: null, col: null, more: false, chk: true, older: false } : where(d, x, y));
      window.__cleared = [];
      window.VornaClear = { clear: (keys, words) => { window.__cleared.push([keys, words]); return Promise.resolve(null); } };
      VornaStrata.render(window.__st.stage, 540, 600, null);
      const m = VornaStrata.tally.model();
      const r = VornaStrata.root().querySelector('.band').getBoundingClientRect();
      return { x: r.left + 6, y: r.top + 6, first: T.md(m.start * 86400000 - m.off + 12 * 3600000, m.off) };
    });
    await page.mouse.click(at.x, at.y);
    assert.deepEqual(await page.evaluate(() => window.__cleared), [[['claude:o1', 'claude:o2'], 'Cleared 2 waiting since before ' + at.first]]);
    assert.equal((await page.evaluate(listNow)).held, null, 'the chip holds nothing');
    await page.close();
  });
});
