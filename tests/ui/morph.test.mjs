// Keeping page nodes across renders, in chromium on the stored page: the
// same markup changes nothing, keyed nodes keep their identity and focus
// through reorders, what is gone goes, and the lanes' content patches only
// the rows that changed.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openBrowser, openPage } from './support/browser.mjs';
import { makeHome } from './support/home.mjs';
import { startHost } from './support/host.mjs';

describe('keeping page nodes across renders', () => {
  let home;
  let host;
  let browser;
  let page;

  before(async () => {
    home = makeHome();
    host = await startHost({ env: home.env });
    browser = await openBrowser();
    ({ page } = await openPage(browser, host.url));
    await page.waitForFunction(() => typeof VornaMorph === 'object');
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    home?.remove();
  });

  test('morphing the same markup keeps every node, and a changed one only where it changed', async () => {
    const result = await page.evaluate(() => {
      const box = document.createElement('div');
      document.body.appendChild(box);
      const html = '<p class="a" data-k="one">Hi <b>there</b></p>text<svg viewBox="0 0 4 4"><circle r="1"></circle></svg>';
      box.innerHTML = html;
      const all = () => Array.from(box.querySelectorAll('*')).concat(Array.from(box.childNodes));
      const nodes = all();
      const seen = [];
      const watch = new MutationObserver((records) => seen.push(...records));
      watch.observe(box, { subtree: true, childList: true, attributes: true, characterData: true });
      const tpl = document.createElement('template');
      tpl.innerHTML = html;
      VornaMorph.morphNodes(box, Array.from(box.childNodes), Array.from(tpl.content.childNodes), null);
      const unchanged = watch.takeRecords().length + seen.length;
      const sameNodes = all().every((node, i) => node === nodes[i]);

      const changed = '<p class="b" title="x&quot;" data-k="one">Hi <i>there</i></p>text, more<svg viewBox="0 0 8 8"><circle r="2"></circle></svg>';
      tpl.innerHTML = changed;
      const answered = VornaMorph.morphNodes(box, Array.from(box.childNodes), Array.from(tpl.content.childNodes), null);
      const p = box.firstChild;
      const out = {
        unchanged, sameNodes,
        looksLike: (() => { const want = document.createElement('div'); want.innerHTML = changed; return box.isEqualNode(want); })(),
        keptP: p === nodes.find((n) => n.nodeName === 'P'),
        keptText: box.childNodes[1] === nodes.find((n) => n.nodeType === 3 && n.parentNode === box),
        keptSvg: box.querySelector('circle') === nodes.find((n) => n.nodeName === 'circle'),
        svgNs: box.querySelector('circle').namespaceURI,
        answered: answered.length === 3 && answered.every((n, i) => n === box.childNodes[i]),
      };
      box.remove();
      return out;
    });
    assert.equal(result.unchanged, 0);
    assert.equal(result.sameNodes, true);
    assert.equal(result.looksLike, true);
    assert.deepEqual([result.keptP, result.keptText, result.keptSvg, result.answered], [true, true, true, true]);
    assert.equal(result.svgNs, 'http://www.w3.org/2000/svg');
  });

  test('keyed nodes keep their identity and focus through reorders; removed keys go; new ones come in at the cursor', async () => {
    const result = await page.evaluate(() => {
      const box = document.createElement('div');
      box.innerHTML = '<span>before</span><button data-k="a">A</button><button data-k="b">B</button><button data-k="c">C</button><span>after</span>';
      document.body.appendChild(box);
      const [first, a, b, c, last] = box.children;
      c.focus();
      const tpl = document.createElement('template');
      tpl.innerHTML = '<button data-k="c">C2</button><button data-k="d">D</button><button data-k="b">B</button><div data-k="a">A as a div</div>';
      const fresh = Array.from(tpl.content.childNodes);
      const answered = VornaMorph.morphNodes(box, [a, b, c], fresh, last);
      const kids = Array.from(box.children);
      const out = {
        order: kids.map((n) => n.textContent),
        cStays: kids[1] === c, bStays: kids[3] === b,
        dIsFresh: kids[2] === fresh[1],
        aGone: !a.isConnected,
        edges: kids[0] === first && kids[5] === last,
        focus: document.activeElement === c,
        answered: answered.every((n, i) => n === kids[i + 1]),
      };
      // with no old nodes the fresh ones go before the cursor
      tpl.innerHTML = '<i>x</i>';
      VornaMorph.morphNodes(box, [], Array.from(tpl.content.childNodes), last);
      out.atCursor = last.previousSibling.nodeName;
      box.remove();
      return out;
    });
    assert.deepEqual(result.order, ['before', 'C2', 'D', 'B', 'A as a div', 'after']);
    assert.deepEqual(
      [result.cStays, result.bStays, result.dIsFresh, result.aGone, result.edges, result.focus, result.answered],
      [true, true, true, true, true, true, true],
    );
    assert.equal(result.atCursor, 'I');
  });

  test('the lanes content patches only the rows that changed, moves reordered rows and drops the ones gone', async () => {
    const result = await page.evaluate(() => {
      const content = document.createElement('div');
      document.body.appendChild(content);
      const svg = '<svg width="10" height="10"><path d="M0 0h10"></path></svg>';
      const row = (key, text) => [key, `<div class="row" data-k="${key}"><span class="name">${text}</span></div><div class="lines" data-k="${key}-l"></div>`];
      VornaMorph.patchContent(content, svg, [row('p', 'P'), row('q', 'Q'), row('r', 'R')], '<div class="tail">t</div>');
      const nodeOf = (key) => content.querySelector(`[data-k="${key}"]`);
      const [p, q, r] = ['p', 'q', 'r'].map(nodeOf);
      const svgNode = content.firstChild;
      const tailNode = content.querySelector('.tail');
      const order = () => Array.from(content.childNodes).map((n) => (n.nodeType === 8 ? '#' + n.nodeValue : n.getAttribute('data-k') || n.getAttribute('class') || n.nodeName));
      const first = order();

      const seen = [];
      const watch = new MutationObserver((records) => seen.push(...records));
      watch.observe(content, { subtree: true, childList: true, attributes: true, characterData: true });
      VornaMorph.patchContent(content, svg, [row('p', 'P'), row('q', 'Q'), row('r', 'R')], '<div class="tail">t</div>');
      const samePatchMutations = watch.takeRecords().length + seen.length;

      VornaMorph.patchContent(content, svg, [row('r', 'R'), row('p', 'P2')], '<div class="tail">t</div>');
      const second = order();
      const out = {
        first, second, samePatchMutations,
        kept: nodeOf('r') === r && nodeOf('p') === p && content.firstChild === svgNode && content.querySelector('.tail') === tailNode,
        qGone: !q.isConnected && !nodeOf('q'),
        pText: p.textContent,
        gen: content.__gen,
      };

      // after a gesture moved nodes in place, everything is matched again
      p.querySelector('.name').style.transform = 'translateX(5px)';
      p.querySelector('.name').setAttribute('data-moved', '1');
      content.__dirty = true;
      VornaMorph.patchContent(content, svg, [row('r', 'R'), row('p', 'P2')], '<div class="tail">t</div>');
      out.dirtyReset = !p.querySelector('.name').hasAttribute('style') && !p.querySelector('.name').hasAttribute('data-moved');
      out.dirtyCleared = content.__dirty === false;
      watch.disconnect();
      content.remove();
      return out;
    });
    assert.deepEqual(result.first, ['svg', 'p', 'p-l', 'q', 'q-l', 'r', 'r-l', '#lanes-end', 'tail']);
    assert.equal(result.samePatchMutations, 0);
    assert.deepEqual(result.second, ['svg', 'r', 'r-l', 'p', 'p-l', '#lanes-end', 'tail']);
    assert.equal(result.kept, true);
    assert.equal(result.qGone, true);
    assert.equal(result.pText, 'P2');
    assert.equal(result.gen, 3);
    assert.equal(result.dirtyReset, true);
    assert.equal(result.dirtyCleared, true);
  });

  test('a row in use is replaced by new nodes instead of morphed', async () => {
    const result = await page.evaluate(() => {
      const content = document.createElement('div');
      document.body.appendChild(content);
      VornaMorph.patchContent(content, '', [['p', '<div data-k="p"><button>go</button></div>']], '');
      const before = content.querySelector('[data-k="p"]');
      before.querySelector('button').focus();
      const inUseBefore = VornaMorph.inUse([before]);
      VornaMorph.patchContent(content, '', [['p', '<div data-k="p"><button>go now</button></div>']], '');
      const after = content.querySelector('[data-k="p"]');
      const out = { inUseBefore, replaced: after !== before && !before.isConnected, text: after.textContent, idle: VornaMorph.inUse([after]) };
      content.remove();
      return out;
    });
    assert.deepEqual(result, { inUseBefore: true, replaced: true, text: 'go now', idle: false });
    assert.deepEqual(await page.evaluate(() => window.__errs), []);
  });
});
