// The list's peek in chromium over the bridge host: hovering a pill shows
// its card with the session's Open and leaving hides it a moment later;
// the card follows its pill across a redraw and goes with a scroll; on a
// ledger line it keeps only its words while the line's own Open stands at
// the line's right end; a capsule's card counts its sessions; the Open's
// open menu holds the card still; the hover comes back after a menu; a
// row's count explains its apps. The session actions are stood in for.
// Photographs the peek on a pill, on a line and on a capsule, light and dark
// (/var/tmp/vorna-peek-<where>-<scheme>.png).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openPage } from './support/browser.mjs';
import { drawProjects, settle, spot } from './support/list_page.mjs';
import { startSuite } from './support/suite.mjs';

// In the page: the session actions stood in for, recording what they are asked.
function standInActions() {
  const icon = 'data:image/svg+xml,' + encodeURIComponent("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 14 14'><rect width='14' height='14' rx='3' fill='%23d97757'/></svg>".replace('%23', '#'));
  window.__asked = [];
  window.__openCta = { menu: { list: false } };
  VornaHooks.register('__openCta', window.__openCta);
  VornaHooks.register('openCtaInfo', (key) => (key.endsWith('p3') ? { label: '', icon: '', more: false } : { label: 'Continue', icon, tip: 'Continue in Claude', more: true, app: 'Claude' }));
  VornaHooks.register('openCtaGo', (key) => window.__asked.push(['go', key]));
  VornaHooks.register('openCtaMenu', (key, anchor) => window.__asked.push(['menu', key, anchor.className]));
}

function peekState() {
  const root = VornaStrata.root();
  const peek = root.querySelector('.peek');
  const go = root.querySelector('.lgo');
  const btn = peek.querySelector(':scope > a');
  const box = (node) => {
    const r = node.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, mid: r.top + r.height / 2 };
  };
  return {
    on: peek.classList.contains('on') && !peek.hidden, key: peek.getAttribute('data-s'), p: peek.getAttribute('data-p'),
    cls: peek.className, title: peek.querySelector('b').textContent, time: peek.querySelector('em').textContent,
    mark: [peek.querySelector('div > span > i').className, peek.querySelector('div > span > i').getAttribute('aria-label')],
    button: btn.hidden || getComputedStyle(btn).display === 'none' ? null : btn.textContent, more: btn.classList.contains('more'),
    pointer: getComputedStyle(peek).pointerEvents, box: box(peek), arrow: box(peek.querySelector('.pax')),
    go: go.hidden ? null : { label: go.getAttribute('aria-label'), key: go.getAttribute('data-s'), box: box(go), text: go.textContent },
  };
}

describe('the peek', () => {
  let suite;

  before(async () => {
    suite = await startSuite({ home: { minutesAgo: 8 } });
  });

  after(() => suite?.stop());

  const open = async ({ actions = true, w = 540, h = 600 } = {}) => {
    const { page, errors } = await openPage(suite.browser, suite.host.url);
    await page.setViewportSize({ width: w + 20, height: h + 40 });
    await page.waitForFunction(() => window.__boot && typeof VornaStrata === 'object' && window.__state && window.__state.stage, null, { timeout: 10000 });
    if (actions) await page.evaluate(standInActions);
    else await page.evaluate(() => { for (const name of ['openCtaInfo', 'openCtaGo', 'openCtaMenu', '__openCta']) VornaHooks.register(name, undefined); });
    await page.evaluate(drawProjects, { w, h });
    return { page, errors };
  };

  test('a pill shows its card at once, with the Open; leaving hides it 140 ms later, unless the pointer reaches the card', async () => {
    const { page, errors } = await open();
    await page.evaluate(() => {
      window.__delays = [];
      const real = window.setTimeout;
      window.setTimeout = (fn, ms, ...rest) => {
        window.__delays.push(ms);
        return real(fn, ms, ...rest);
      };
    });
    const pill = await spot(page, '.pl.ask');
    await page.mouse.move(pill.x, pill.y);
    const shown = await page.evaluate(peekState);
    assert.equal(shown.on, true);
    assert.equal(shown.key, pill.key);
    assert.equal(shown.title, 'Draft the release notes for the spring update');
    assert.match(shown.time, /^\d{1,2}:\d\d [AP]M – \d{1,2}:\d\d [AP]M · 1h 30m$/);
    assert.deepEqual(shown.mark, ['ag m-claude', 'Claude']);
    assert.equal(shown.button, 'Continue');
    assert.equal(shown.more, true, 'the caret shows');
    assert.equal(shown.pointer, 'auto');
    assert.ok(Math.abs(shown.box.bottom - (pill.top - 11)) < 1, `the card's bottom 11 px above the pill: ${shown.box.bottom} ${pill.top}`);
    const arrowX = (shown.arrow.left + shown.arrow.right) / 2;
    assert.ok(Math.abs(arrowX - pill.x) < 1.5, `the arrow points at the pill: ${arrowX} ${pill.x}`);

    await page.mouse.move(pill.x, pill.y + 60);
    const left = await page.evaluate(() => [VornaStrata.root().querySelector('.peek').classList.contains('on'), window.__delays.includes(140)]);
    assert.deepEqual(left, [true, true], 'still shown, a hide pending');
    await page.waitForFunction(() => !VornaStrata.root().querySelector('.peek').classList.contains('on'), null, { timeout: 2000 });

    // Up from the pill across the gap to the card's button: it stays; a click takes the session to its app.
    await page.mouse.move(pill.x, pill.y);
    const card = await page.evaluate(() => {
      const face = VornaStrata.root().querySelector('.peek > a > span').getBoundingClientRect();
      const caret = VornaStrata.root().querySelector('.peek .car').getBoundingClientRect();
      return { x: face.left + face.width / 2, y: face.top + face.height / 2, cx: caret.left + caret.width / 2 };
    });
    await page.mouse.move(pill.x, pill.y - 12, { steps: 2 });
    await page.mouse.move(card.x, card.y, { steps: 4 });
    await page.waitForTimeout(200);
    assert.equal((await page.evaluate(peekState)).on, true, 'the card holds while the pointer is on it');
    await page.mouse.click(card.x, card.y);
    await page.mouse.click(card.cx, card.y);
    assert.deepEqual(await page.evaluate(() => window.__asked), [['go', pill.key], ['menu', pill.key, 'car']]);
    // Leaving the card itself hides it at once.
    await page.mouse.move(card.x, card.y - 80);
    assert.equal((await page.evaluate(peekState)).on, false);
    assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), []);
    await page.close();
  });

  test('the card follows its pill across a redraw, goes when the pill does, and goes with a scroll', async () => {
    const { page } = await open();
    const pill = await spot(page, '.pl.ask');
    await page.mouse.move(pill.x, pill.y);
    const before = await page.evaluate(peekState);
    // Read in the redraw's own task: the pill has moved from under the
    // pointer, so the card's hide is pending and would fall due 140 ms on.
    const after = await page.evaluate(`(() => {
      VornaStrata.render(window.__state.stage, 440, 600, null);
      return (${peekState})();
    })()`);
    const moved = await spot(page, '.pl.ask');
    assert.ok(moved.left < pill.left - 10, 'the pill moved');
    assert.equal(after.on, true);
    assert.equal(after.key, before.key);
    assert.ok(Math.abs((after.arrow.left + after.arrow.right) / 2 - (moved.left + Math.min(moved.right - moved.left, 40) / 2)) < 1.5, 'over the pill\'s new place');
    await page.evaluate(drawProjects, { w: 440, h: 600, drop: 'Draft the release notes for the spring update' });
    assert.equal((await page.evaluate(peekState)).on, false, 'the pill is gone, and so is its card');

    const other = await spot(page, '.pl.done');
    await page.mouse.move(other.x, other.y);
    assert.equal((await page.evaluate(peekState)).on, true);
    await page.evaluate(() => {
      const sc = VornaStrata.root().querySelector('.scroll');
      sc.scrollTop = 40;
      sc.dispatchEvent(new Event('scroll'));
    });
    assert.equal((await page.evaluate(peekState)).on, false, 'a scroll takes it away');
    await page.close();
  });

  test('on a ledger line the card keeps its words and the line\'s Open stands at the line\'s right end', async () => {
    const { page } = await open();
    await page.evaluate(() => VornaStrata.root().querySelector('.content > .chip[data-p="halo"]').click());
    await settle(page);
    const line = await spot(page, '.lh[data-s="claude:p2"]');
    await page.mouse.move(line.x + 100, line.y);
    const seen = await page.evaluate(peekState);
    assert.equal(seen.key, 'claude:p2');
    assert.match(seen.cls, /\bnb\b/);
    assert.equal(seen.pointer, 'none');
    assert.equal(seen.button, null, 'no button on the card');
    assert.equal(seen.go.key, 'claude:p2');
    assert.equal(seen.go.label, 'Continue in Claude Draft the release notes for the spring update');
    assert.equal(seen.go.text, 'Continue');
    assert.ok(Math.abs(seen.go.box.right - (line.right - 8)) < 1, `8 px in from the line's end: ${seen.go.box.right} ${line.right}`);
    assert.ok(Math.abs(seen.go.box.mid - line.mid) < 1, 'level with the line');
    assert.equal(await page.evaluate(() => VornaStrata.root().querySelector('.content > .lh[data-s="claude:p2"]').classList.contains('on')), true, 'the line lit');

    // Sideways onto the Open: both stay; a click takes the session to its app.
    await page.mouse.move(seen.go.box.right - 20, line.y, { steps: 6 });
    await page.waitForTimeout(200);
    const onGo = await page.evaluate(peekState);
    assert.deepEqual([onGo.on, onGo.go && onGo.go.key], [true, 'claude:p2']);
    await page.mouse.click(seen.go.box.left + 12, line.y);
    assert.deepEqual(await page.evaluate(() => window.__asked), [['go', 'claude:p2']]);

    // Down to the next line: the card moves there without going away.
    const next = await spot(page, '.lh[data-s="claude:p1"]');
    await page.mouse.move(next.x + 100, next.y, { steps: 3 });
    const moved = await page.evaluate(peekState);
    assert.deepEqual([moved.on, moved.key, moved.go.key], [true, 'claude:p1', 'claude:p1']);

    // A session the actions cannot take anywhere: no Open on its line.
    const bare = await spot(page, '.lh[data-s="claude:p3"]');
    await page.mouse.move(bare.x + 100, bare.y, { steps: 2 });
    const none = await page.evaluate(peekState);
    assert.deepEqual([none.key, none.go, none.title, /\bnb\b/.test(none.cls)], ['claude:p3', null, 'Untitled session', true]);
    assert.ok(await page.evaluate(() => window.__wanted.includes('claude:p3')), 'its row asked of the catalog');
    await page.close();
  });

  test('a line under the ruler shows no Open; the card keeps its words', async () => {
    const { page } = await open({ h: 260 });
    await page.evaluate(() => VornaStrata.root().querySelector('.content > .chip[data-p="halo"]').click());
    const line = await spot(page, '.lh[data-s="claude:p2"]');
    await page.evaluate((line) => {
      const root = VornaStrata.root();
      const ruler = root.querySelector('.ruler').getBoundingClientRect();
      root.querySelector('.scroll').scrollTop = Math.round(line.mid - ruler.bottom + 6);
    }, line);
    await settle(page);
    const under = await page.evaluate(() => {
      const root = VornaStrata.root();
      VornaStrata.peek('claude:p2');
      return { ruler: root.querySelector('.ruler').getBoundingClientRect().bottom, mid: root.querySelector('.content > .lh[data-s="claude:p2"]').getBoundingClientRect().top + 11 };
    });
    assert.ok(under.mid < under.ruler, 'the line\'s middle is under the ruler');
    const seen = await page.evaluate(peekState);
    assert.deepEqual([seen.on, seen.go, /\bnb\b/.test(seen.cls)], [true, null, true]);
    await page.close();
  });

  test('without the session actions a card has no button and a line no Open', async () => {
    const { page } = await open({ actions: false });
    const pill = await spot(page, '.pl.ask');
    await page.mouse.move(pill.x, pill.y);
    const seen = await page.evaluate(peekState);
    assert.deepEqual([seen.on, seen.button], [true, null]);
    await page.evaluate(() => VornaStrata.root().querySelector('.content > .chip[data-p="halo"]').click());
    const line = await spot(page, '.lh[data-s="claude:p2"]');
    await page.mouse.move(line.x + 100, line.y);
    const onLine = await page.evaluate(peekState);
    assert.deepEqual([onLine.key, onLine.go, onLine.button], ['claude:p2', null, null]);
    await page.close();
  });

  test('a capsule\'s card counts its sessions to now; "Show all" holds its project', async () => {
    const { page } = await open();
    const cap = await spot(page, '.cap');
    await page.mouse.move(cap.x, cap.y);
    const seen = await page.evaluate(peekState);
    assert.equal(seen.title, '3 sessions');
    assert.match(seen.time, /^2:1\d PM – now$/);
    assert.equal(seen.mark[0], 'no');
    assert.deepEqual([seen.button, seen.more, seen.key, seen.p, /\bcp\b/.test(seen.cls), seen.go], ['Show all', false, null, 'kite', true, null]);
    const button = await page.evaluate(() => {
      const r = VornaStrata.root().querySelector('.peek > a').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await page.mouse.move(cap.x, cap.y - 12, { steps: 2 });
    await page.mouse.move(button.x, button.y, { steps: 3 });
    await page.mouse.click(button.x, button.y);
    const held = await page.evaluate(() => [VornaStrata.rows.state().held, VornaStrata.root().querySelector('.peek').classList.contains('on')]);
    assert.deepEqual(held, ['kite', false]);
    await page.close();
  });

  test('while the Open\'s menu is open the card stays on its session; after a menu the hover comes back', async () => {
    const { page } = await open();
    const ask = await spot(page, '.pl.ask');
    await page.mouse.move(ask.x, ask.y);
    await page.evaluate(() => { window.__openCta.menu.list = true; });
    const done = await spot(page, '.pl[data-s="claude:p1"]');
    await page.mouse.move(done.x, done.y, { steps: 3 });
    await page.mouse.move(done.x, done.y + 70, { steps: 3 });
    await page.waitForTimeout(250);
    const held = await page.evaluate(peekState);
    assert.deepEqual([held.on, held.key], [true, ask.key]);

    // The menu closes with the pointer elsewhere: the card goes and what is under the pointer shows.
    await page.mouse.move(done.x, done.y);
    await page.evaluate(() => {
      window.__openCta.menu.list = false;
      VornaStrata.rehover();
    });
    await page.waitForFunction((key) => VornaStrata.root().querySelector('.peek').getAttribute('data-s') === key, 'claude:p1', { timeout: 2000 });

    // A menu over a line hides the card; closing it brings the line's Open back without a move.
    await page.evaluate(() => VornaStrata.root().querySelector('.content > .chip[data-p="halo"]').click());
    const line = await spot(page, '.lh[data-s="claude:p2"]');
    await page.mouse.move(line.x + 100, line.y);
    await page.evaluate(() => VornaStrata.peek(null));
    assert.equal((await page.evaluate(peekState)).go, null);
    await page.evaluate(() => VornaStrata.rehover());
    await page.waitForFunction(() => !VornaStrata.root().querySelector('.lgo').hidden, null, { timeout: 2000 });
    assert.equal((await page.evaluate(peekState)).go.key, 'claude:p2');
    await page.close();
  });

  test('a row\'s count explains its apps in a small tip under it', async () => {
    const { page } = await open();
    const chip = await spot(page, '.chip[data-p="halo"]');
    await page.mouse.move(chip.x, chip.y);
    const tip = () => page.evaluate(() => {
      const t = VornaStrata.root().querySelector('.ktip');
      const r = t.getBoundingClientRect();
      return { shown: !t.hidden, text: t.textContent, ap: t.classList.contains('ap'), marks: Array.from(t.querySelectorAll('i')).map((i) => i.className), left: r.left, top: r.top };
    });
    const seen = await tip();
    assert.deepEqual([seen.shown, seen.text, seen.ap, seen.marks], [true, 'Claude · Codex', true, ['ag m-claude', 'ag m-codex']]);
    assert.ok(Math.abs(seen.left - chip.left) < 1 && Math.abs(seen.top - (chip.bottom + 3)) < 1, 'under the count, at its left');
    const one = await spot(page, '.chip[data-p="website"]');
    await page.mouse.move(one.x, one.y);
    assert.equal((await tip()).text, 'All 2 in Claude');
    await page.mouse.move(one.x + 200, one.y + 200);
    assert.equal((await tip()).shown, false);
    await page.close();
  });

  test('photographed on a pill, a line and a capsule, light and dark', async () => {
    const { page, errors } = await open();
    const shots = [
      ['pill', async () => { const p = await spot(page, '.pl.ask'); await page.mouse.move(p.x, p.y); }],
      ['capsule', async () => { const p = await spot(page, '.cap'); await page.mouse.move(p.x, p.y); }],
      ['line', async () => {
        await page.evaluate(() => VornaStrata.root().querySelector('.content > .chip[data-p="halo"]').click());
        const p = await spot(page, '.lh[data-s="claude:p2"]');
        await page.mouse.move(p.x + 100, p.y);
      }],
    ];
    for (const [where, hover] of shots) {
      await page.evaluate(() => VornaStrata.peek(null));
      await hover();
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
        await page.waitForTimeout(60);
        await page.screenshot({ path: `/var/tmp/vorna-peek-${where}-${scheme}.png`, clip: { x: 0, y: 0, width: 560, height: 330 } });
      }
      await page.emulateMedia({ colorScheme: 'light' });
    }
    assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), []);
    await page.close();
  });
});
