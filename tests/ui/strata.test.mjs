// The list view's keyed items in chromium, on the stored page: patching
// kept elements (nothing changes for the same items, only what differs is
// set, elements are kept across moves, seats are reused), and the motion
// between two patches (slides, fades, the leaving copies, reduced motion).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openPage } from './support/browser.mjs';
import { startSuite } from './support/suite.mjs';

// In the page: a panel like the list's, inside a shadow root with the
// list's style sheet, as window.__fix; helpers to make items.
function setUpFixture() {
  const host = document.createElement('div');
  host.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:300px';
  document.body.appendChild(host);
  const root = host.attachShadow({ mode: 'open' });
  const sheet = document.createElement('link');
  sheet.rel = 'stylesheet';
  sheet.href = 'strata.css';
  const panel = document.createElement('div');
  panel.className = 'pop strata base';
  panel.style.cssText = 'position:absolute;inset:0;overflow:hidden';
  panel.innerHTML = '<div class="scroll" style="position:absolute;left:0;right:0;top:40px;bottom:0;overflow-y:auto">' +
    '<div class="content" style="position:relative;height:900px"></div></div><div class="ghosts" aria-hidden="true"></div>';
  root.append(sheet, panel);
  const parts = {
    panel, scroller: panel.querySelector('.scroll'), content: panel.querySelector('.content'), ghosts: panel.querySelector('.ghosts'),
  };
  // A row of the list: its name and a pill, in seats.
  const rows = (names, pool) => {
    const b = VornaStrata.keyed();
    names.forEach((name, i) => {
      b.add('pl', { c: 'pl done', s: `position:absolute;left:200px;top:${i * 34 + 10}px;width:40px;height:12px;background:#888`, a: { 'data-s': 's-' + name } });
      b.add('nm', { c: 'nm', s: `position:absolute;left:4px;top:${i * 34 + 8}px`, a: { 'data-p': name, title: name }, h: [['span', 'mk done', ''], ['span', 'nt', name]] });
    });
    return b.done(pool);
  };
  window.__fix = { host, parts, rows };
  return new Promise((resolve) => { sheet.onload = () => resolve(true); sheet.onerror = () => resolve(false); });
}

describe('keyed items in the page', () => {
  let suite;
  let page;
  let errors;

  before(async () => {
    suite = await startSuite();
    ({ page, errors } = await openPage(suite.browser, suite.host.url));
    await page.waitForFunction(() => typeof VornaStrata === 'object' && typeof VornaClear === 'object' && window.__state);
    assert.equal(await page.evaluate(setUpFixture), true, 'strata.css is served');
  });

  after(async () => {
    await suite?.stop();
  });

  test('the same items change nothing; a rename sets one text; moves keep elements; only gone keys go', async () => {
    const result = await page.evaluate(() => {
      const box = document.createElement('div');
      const mark = document.createElement('i'); // a child the patch did not make
      box.appendChild(mark);
      document.body.appendChild(box);
      const item = (k, text, extra = {}) => ({ k, c: 'nm', s: 'left:4px', a: { 'data-p': k }, h: [['span', 'mk run', ''], ['span', 'nt', text]], ...extra });
      const first = [item('a', 'alpha'), item('b', 'bravo'), item('c', 'charlie')];
      const made = VornaStrata.patch(box, first);
      const [a, b, c] = ['a', 'b', 'c'].map((k) => box.querySelector(`[data-p="${k}"]`));
      const aText = a.lastChild.firstChild;
      const seen = [];
      const watch = new MutationObserver((records) => seen.push(...records));
      watch.observe(box, { subtree: true, childList: true, attributes: true, characterData: true });
      const take = () => { const out = seen.concat(watch.takeRecords()); seen.length = 0; return out; };

      const again = VornaStrata.patch(box, first.map((one) => structuredClone(one)));
      const againRecords = take().length;

      const renamed = VornaStrata.patch(box, [item('a', 'alpine'), item('b', 'bravo'), item('c', 'charlie')]);
      const renameRecords = take().map((r) => [r.type, r.target === aText]);

      // c moves first, b goes, d comes in; a and c keep their elements and children
      const moved = VornaStrata.patch(box, [item('c', 'charlie'), item('a', 'alpine'), item('d', 'delta')]);
      const moveRecords = take();
      const touched = new Set(moveRecords.filter((r) => r.type !== 'childList').map((r) => r.target));
      const kids = Array.from(box.children);
      const order = kids.map((n) => n.getAttribute('data-p') || n.nodeName);
      const kept = kids[1] === c && kids[2] === a && a.lastChild.firstChild === aText;
      const d = box.querySelector('[data-p="d"]');

      // an attribute gone is removed; parts of another shape are made again once
      const shaped = VornaStrata.patch(box, [item('c', 'charlie', { a: { title: 'x' } }), item('a', 'alpine', { h: [['i', 'ic', ''], 'alpine'] }), item('d', 'delta')]);
      const shapedAgain = VornaStrata.patch(box, [item('c', 'charlie', { a: { title: 'x' } }), item('a', 'alpine', { h: [['i', 'ic', ''], 'alpine'] }), item('d', 'delta')]);
      const out = {
        made, again, againRecords, renamed, renameRecords, moved,
        order,
        kept,
        bGone: !b.isConnected,
        untouched: !touched.has(a) && !touched.has(c) && !touched.has(aText),
        dFresh: d !== null && ![a, b, c].includes(d),
        shaped, shapedAgain,
        cAttrs: Array.from(c.attributes).map((at) => at.name).sort(),
        aHtml: a.innerHTML,
        sameAsMarkup: (() => {
          const t = document.createElement('template');
          t.innerHTML = VornaStrata.toHTML([item('c', 'charlie', { a: { title: 'x' } }), item('a', 'alpine', { h: [['i', 'ic', ''], 'alpine'] }), item('d', 'delta')]);
          return Array.from(t.content.children).every((n, i) => n.isEqualNode(box.children[i + 1]));
        })(),
      };
      watch.disconnect();
      box.remove();
      return out;
    });
    assert.equal(result.made, 15, 'three elements, each with its class, style, attributes and parts');
    assert.deepEqual([result.again, result.againRecords], [0, 0]);
    assert.equal(result.renamed, 1);
    assert.deepEqual(result.renameRecords, [['characterData', true]], 'only the name\'s text node changes');
    assert.deepEqual(result.order, ['I', 'c', 'a', 'd']);
    assert.deepEqual([result.kept, result.bGone, result.untouched, result.dFresh], [true, true, true, true]);
    assert.deepEqual([result.shaped, result.shapedAgain], [2, 0]);
    assert.deepEqual(result.cAttrs, ['class', 'style', 'title']);
    assert.equal(result.aHtml, '<i class="ic"></i>alpine');
    assert.equal(result.sameAsMarkup, true, 'the patched elements are what the markup form says');
  });

  test('with a pool, rows move up through the same seats and the seat left over stays hidden', async () => {
    const result = await page.evaluate(() => {
      const { parts, rows } = window.__fix;
      const pool = {};
      VornaStrata.patch(parts.content, rows(['halo', 'kite', 'moss'], pool));
      const before = Array.from(parts.content.children);
      const seen = [];
      const watch = new MutationObserver((records) => seen.push(...records));
      watch.observe(parts.content, { subtree: true, childList: true, attributes: true, characterData: true });
      VornaStrata.patch(parts.content, rows(['kite', 'moss'], pool));
      const records = seen.concat(watch.takeRecords());
      watch.disconnect();
      const after = Array.from(parts.content.children);
      const lastSeats = after.slice(-1).concat(after.slice(2, 3)).map((n) => n.className);
      const shown = after.filter((n) => n.getBoundingClientRect().height > 0).map((n) => n.textContent || n.getAttribute('data-s'));
      // and scrolling back to the first list makes nothing either
      const back = VornaStrata.patch(parts.content, rows(['halo', 'kite', 'moss'], pool));
      return {
        same: after.length === before.length && after.every((n, i) => n === before[i]),
        madeOrRemoved: records.filter((r) => r.type === 'childList' && r.target === parts.content).length,
        lastSeats,
        shown,
        backElements: Array.from(parts.content.children).every((n, i) => n === before[i]),
        back,
        pool: { ...pool },
      };
    });
    assert.equal(result.same, true, 'the same elements in the same order');
    assert.equal(result.madeOrRemoved, 0);
    assert.deepEqual(result.lastSeats, ['nm off', 'pl off']);
    assert.deepEqual(result.shown, ['s-kite', 's-moss', 'kite', 'moss'], 'the hidden seats take no room');
    assert.equal(result.backElements, true);
    assert.ok(result.back > 0);
    assert.deepEqual(result.pool, { pl: 3, nm: 3 });
  });

  test('a change in motion slides what stays, fades in what comes and fades out a copy of what went', async () => {
    const result = await page.evaluate(async () => {
      const { parts, rows } = window.__fix;
      VornaWindow.setClosed(false);
      const pool = {};
      VornaStrata.patch(parts.content, rows(['halo', 'kite', 'moss'], pool));
      const kite = parts.content.querySelector('[data-p="kite"]');
      VornaStrata.moving(() => VornaStrata.patch(parts.content, rows(['kite', 'moss', 'nova'], pool)), VornaStrata.MOTION.filters, parts);
      const slide = kite.getAnimations()[0];
      const nova = parts.content.querySelector('[data-p="nova"]');
      const fade = nova.getAnimations()[0];
      const layer = parts.ghosts.querySelector('.content.gh');
      const copies = layer ? Array.from(layer.children) : [];
      const out = {
        slide: slide && slide.effect.getKeyframes().map((f) => f.translate),
        slideTiming: slide && [slide.effect.getTiming().duration, slide.effect.getTiming().easing],
        fade: fade && [fade.effect.getKeyframes().map((f) => Number(f.opacity)), fade.effect.getTiming().duration, fade.effect.getTiming().delay],
        copies: copies.map((n) => [n.className, n.textContent || '', n.hasAttribute('data-p') || n.hasAttribute('data-s')]),
        ghostsTop: parts.ghosts.style.top,
        running: VornaStrata.motionRunning(),
      };
      for (const animation of document.getAnimations().concat(parts.panel.getAnimations({ subtree: true }))) animation.finish();
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      out.afterRunning = VornaStrata.motionRunning();
      out.layerLeft = parts.ghosts.children.length;
      out.styleLeft = kite.getAttribute('style').includes('translate');
      VornaWindow.setClosed(true);
      return out;
    });
    assert.deepEqual(result.slide, ['0px 34px', '0px'], 'kite slides up from the row it was in');
    assert.deepEqual(result.slideTiming, [240, 'cubic-bezier(0.2, 0.8, 0.2, 1)']);
    assert.deepEqual(result.fade, [[0, 1], 180, 60 + 12 * 3], 'nova fades in, late by its row');
    assert.deepEqual(result.copies, [['pl done', '', false], ['nm', 'halo', false]], 'halo\'s pill and name, without their data');
    assert.equal(result.ghostsTop, '40px', 'under the scroller\'s top');
    assert.ok(result.running >= 3);
    assert.deepEqual([result.afterRunning, result.layerLeft, result.styleLeft], [0, 0, false]);
  });

  test('with reduced motion nothing slides and every fade lasts 100 ms; still stops motion; closed, nothing moves', async () => {
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const result = await page.evaluate(() => {
      const { parts, rows } = window.__fix;
      VornaWindow.setClosed(false);
      const pool = {};
      VornaStrata.patch(parts.content, rows(['halo', 'kite', 'moss'], pool));
      VornaStrata.moving(() => VornaStrata.patch(parts.content, rows(['kite', 'moss', 'nova'], pool)), VornaStrata.MOTION.filters, parts);
      const animations = parts.panel.getAnimations({ subtree: true });
      const out = {
        kinds: animations.map((a) => Object.keys(a.effect.getKeyframes()[0]).filter((k) => k === 'translate' || k === 'opacity')[0]),
        timings: [...new Set(animations.map((a) => [a.effect.getTiming().duration, a.effect.getTiming().delay].join('/')))],
      };
      let ran = false;
      VornaStrata.still(() => { ran = true; }, parts);
      out.afterStill = [ran, VornaStrata.motionRunning(), parts.ghosts.children.length, parts.panel.getAnimations({ subtree: true }).length];
      VornaWindow.setClosed(true);
      VornaStrata.moving(() => VornaStrata.patch(parts.content, rows(['moss'], pool)), VornaStrata.MOTION.filters, parts);
      out.closed = parts.panel.getAnimations({ subtree: true }).length;
      return out;
    });
    await page.emulateMedia({ reducedMotion: null });
    assert.ok(result.kinds.length > 0);
    assert.ok(result.kinds.every((kind) => kind === 'opacity'), result.kinds.join());
    assert.deepEqual(result.timings, ['100/0']);
    assert.deepEqual(result.afterStill, [true, 0, 0, 0]);
    assert.equal(result.closed, 0);
  });

  test('the page loaded both modules without an error', async () => {
    assert.deepEqual(await page.evaluate(() => window.__errs), []);
    // commands the fixture's application lacks answer 400; those are the page's ordinary failures
    assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), []);
  });
});
