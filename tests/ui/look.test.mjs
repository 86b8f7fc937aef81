// The page's look in chromium over the bridge host: the style sheet and the
// app marks load without an error, the light and dark tokens follow the
// system at once, the rules the page's behaviour relies on hold, and a
// still life of the pop-down is photographed in both appearances
// (/var/tmp/vorna-look-light.png, /var/tmp/vorna-look-dark.png), each
// picture showing the grounds of its own.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openBrowser, openPage } from './support/browser.mjs';
import { makeHome } from './support/home.mjs';
import { startHost } from './support/host.mjs';
import { buildSpecimen } from './support/specimen.mjs';

describe('the look of the pop-down', () => {
  let home;
  let host;
  let browser;
  let page;
  let errors;

  before(async () => {
    home = makeHome();
    host = await startHost({ env: home.env });
    browser = await openBrowser();
    ({ page, errors } = await openPage(browser, host.url));
    await page.setViewportSize({ width: 980, height: 800 });
    await page.waitForFunction(() => window.__boot, null, { timeout: 10000 });
    await page.evaluate(buildSpecimen);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    home?.remove();
  });

  // The computed value of each property of the element the selector finds.
  const styleOf = (selector, ...names) => page.evaluate(([selector, names]) => {
    const node = document.querySelector(selector);
    if (!node) return null;
    const style = getComputedStyle(node);
    return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name).trim()]));
  }, [selector, names]);

  test('the sheet and the marks load, with no error', async () => {
    assert.deepEqual(await page.evaluate(() => window.__errs), []);
    assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), []);
    assert.equal(await page.evaluate(() => document.querySelectorAll('style#vorna-glyphs').length), 1);
    assert.deepEqual(await styleOf('body', 'font-size', 'line-height', 'user-select', 'background-color'),
      { 'font-size': '12px', 'line-height': '15.6px', 'user-select': 'none', 'background-color': 'rgba(0, 0, 0, 0)' });
    const markStyle = await styleOf('#reader .rg-a .ag', 'mask-image', 'background-color', 'width', 'display');
    assert.match(markStyle['mask-image'], /^url\("data:image\/svg\+xml,%3Csvg/);
    assert.equal(markStyle.width, '11px');
    assert.equal(markStyle.display, 'block');
  });

  test('light and dark tokens follow the system without a reload', async () => {
    const tokens = () => page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      const reader = getComputedStyle(document.querySelector('#reader'));
      return {
        ink: root.getPropertyValue('--ink').trim(),
        surface: root.getPropertyValue('--lane-surface').trim(),
        tint: root.getPropertyValue('--tint').trim(),
        scheme: root.colorScheme,
        readerGround: reader.backgroundColor,
        win: getComputedStyle(document.querySelector('#w1')).backgroundColor,
      };
    });
    await page.emulateMedia({ colorScheme: 'light' });
    assert.deepEqual(await tokens(), {
      ink: '#22201c', surface: 'rgb(250, 248, 244)', tint: '40, 34, 20', scheme: 'light',
      readerGround: 'rgb(255, 254, 251)', win: 'rgb(250, 248, 244)',
    });
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.deepEqual(await tokens(), {
      ink: '#ebe6de', surface: '#252623', tint: '235, 228, 215', scheme: 'dark',
      readerGround: 'rgb(51, 52, 47)', win: 'rgb(37, 38, 35)',
    });
    await page.emulateMedia({ colorScheme: 'light' });
  });

  test('a docked window has no top handles; a torn-off one shows its close button', async () => {
    const shown = (selector) => page.evaluate((selector) =>
      getComputedStyle(document.querySelector(selector)).display !== 'none', selector);
    for (const d of ['n', 'ne', 'nw']) assert.equal(await shown(`#w1 .hdl.${d}`), false, d);
    for (const d of ['s', 'e', 'w', 'se', 'sw']) assert.equal(await shown(`#w1 .hdl.${d}`), true, d);
    for (const d of ['n', 'ne', 'nw']) assert.equal(await shown(`#w2 .hdl.${d}`), true, d);
    assert.deepEqual(await styleOf('#w2 .close', 'display', 'left', 'top', 'width'),
      { display: 'block', left: '4px', top: '4px', width: '18px' });
    // An edge handle wins over what lies under it at the very edge.
    const hit = await page.evaluate(() => {
      const w = document.querySelector('#w2').getBoundingClientRect();
      const at = document.elementFromPoint(w.right - 2, w.top + 120);
      return at.className;
    });
    assert.equal(hit, 'hdl e');
  });

  test('toasts, the peek and the drawing stay out of the pointer\'s way', async () => {
    const pointer = async (selector) => (await styleOf(selector, 'pointer-events'))['pointer-events'];
    for (const selector of ['#w1 .toast', '.peek', '#w1 .notch', '#w1 .content > svg', '#w1 .lane-row', '#w1 .fade']) {
      assert.equal(await pointer(selector), 'none', selector);
    }
    assert.equal(await pointer('#w1 .lane-row .nh'), 'auto');
    await page.evaluate(() => {
      const toast = document.querySelector('#w1 .toast');
      toast.insertAdjacentHTML('beforeend', '<button class="undo">Undo</button>');
    });
    assert.equal(await pointer('#w1 .toast .undo'), 'none');
    await page.evaluate(() => document.querySelector('#w1 .toast').classList.add('act'));
    assert.equal(await pointer('#w1 .toast .undo'), 'auto');
    await page.evaluate(() => {
      const toast = document.querySelector('#w1 .toast');
      toast.classList.remove('act');
      toast.querySelector('.undo').remove();
    });
  });

  test('a line\'s actions show only on a hovered, focused or chosen line', async () => {
    const acts = () => page.evaluate(() => [...document.querySelectorAll('#w1 .lane-sessions .ln')]
      .map((ln) => getComputedStyle(ln.querySelector('.lacts')).display));
    assert.deepEqual(await acts(), ['flex', 'none', 'none']);
    await page.hover('#w1 .lane-sessions .ln:nth-child(2) .line-title');
    assert.deepEqual(await acts(), ['flex', 'flex', 'none']);
    await page.mouse.move(0, 0);
  });

  test('keyboard focus shows a ring in the action colour, inside for foot controls', async () => {
    const ringAfterTab = async (before, selector) => {
      await page.focus(before);
      await page.keyboard.press('Tab');
      assert.ok(await page.evaluate((selector) => document.activeElement === document.querySelector(selector), selector),
        selector);
      return styleOf(selector, 'outline-style', 'outline-width', 'outline-color', 'outline-offset');
    };
    const ring = { 'outline-style': 'solid', 'outline-width': '2px', 'outline-color': 'rgb(80, 104, 138)' };
    assert.deepEqual(await ringAfterTab('#w1 .lane-now', '#w1 .scl'), { ...ring, 'outline-offset': '1px' });
    assert.deepEqual(await ringAfterTab('#w1 .session-visibility button[aria-pressed="false"]', '#w1 .activity-go'),
      { ...ring, 'outline-offset': '-3px' });
    assert.equal((await ringAfterTab('#detail .ic.on', '#detail .sbar .read-icon'))['outline-style'], 'solid');
    await page.focus('#detail .rp');
    assert.equal((await styleOf('#detail .rp', 'outline-style'))['outline-style'], 'none');
    await page.evaluate(() => document.activeElement.blur());
  });

  test('with reduced motion nothing pulses or fades', async () => {
    const motion = async () => ({
      pulse: (await styleOf('#w1 .foot .scanning', 'animation-name'))['animation-name'],
      closing: (await styleOf('#w1', 'transition-duration'))['transition-duration'],
      glow: (await styleOf('#reader .smk.k-run', 'box-shadow'))['box-shadow'] !== 'none',
    });
    assert.deepEqual(await motion(), { pulse: 'pulse', closing: '0.16s, 0.16s', glow: true });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await motion(), { pulse: 'none', closing: '0s', glow: false });
    await page.emulateMedia({ reducedMotion: 'no-preference' });
  });

  test('narrow lists and feet give up room in their order', async () => {
    const measure = (width) => page.evaluate((width) => {
      const list = document.querySelector('#w1 .lane-sessions');
      const foot = document.querySelector('#w1 .foot');
      list.style.right = 'auto';
      list.style.width = width + 'px';
      foot.style.right = 'auto';
      foot.style.width = width + 86 + 'px';
      const out = {
        time: getComputedStyle(list.querySelector('.ln time')).width,
        totals: getComputedStyle(foot.querySelector('.lane-totals')).display,
        activity: getComputedStyle(foot.querySelector('.activity-go .lbl')).display,
      };
      list.style.width = '';
      list.style.right = '8px';
      foot.style.width = '';
      foot.style.right = '';
      return out;
    }, width);
    // Times are 10.5px text: 9.5em is 99.75px, 8em 84px. The foot is 86px wider than the list here.
    assert.deepEqual(await measure(300), { time: '99.75px', totals: 'block', activity: 'block' });
    assert.deepEqual(await measure(299), { time: '84px', totals: 'none', activity: 'none' });
  });

  test('the detail: its resize strip by side, an empty read-only foot, wide code', async () => {
    const strip = () => page.evaluate(() => {
      const det = document.querySelector('#reader');
      const s = det.querySelector('.shdl');
      if (getComputedStyle(s).display === 'none') return 'none';
      const a = det.getBoundingClientRect();
      const b = s.getBoundingClientRect();
      return b.left === a.left ? 'left' : b.right === a.right ? 'right' : 'elsewhere';
    });
    assert.equal(await strip(), 'left');
    await page.evaluate(() => document.querySelector('#reader').classList.add('flip'));
    assert.equal(await strip(), 'right');
    await page.evaluate(() => {
      const det = document.querySelector('#reader');
      det.classList.remove('flip');
      det.dataset.side = 'over';
    });
    assert.equal(await strip(), 'none');
    await page.evaluate(() => { document.querySelector('#reader').dataset.side = 'right'; });

    const footHeight = await page.evaluate(() => {
      const foot = document.querySelector('#reader .dfoot.ro');
      const kept = foot.innerHTML;
      foot.innerHTML = '';
      const h = foot.getBoundingClientRect().height;
      foot.innerHTML = kept;
      return h;
    });
    assert.equal(footHeight, 0);

    const code = await page.evaluate(() => {
      const pre = document.querySelector('#longcode').parentElement;
      const turn = pre.closest('.tn');
      const scroller = pre.closest('.dscroll');
      return {
        preScrolls: pre.scrollWidth > pre.clientWidth,
        turnFits: turn.scrollWidth <= turn.clientWidth,
        scroller: getComputedStyle(scroller).overflowX,
      };
    });
    assert.deepEqual(code, { preScrolls: true, turnFits: true, scroller: 'hidden' });
  });

  test('a short reader header drops the project, then the time, then the app', async () => {
    const shown = () => page.evaluate(() => ['rg-p', 'rg-t', 'rg-a', 'rrun'].filter((cls) =>
      getComputedStyle(document.querySelector('#reader .rm .' + cls)).display !== 'none'));
    const rm = (cls) => page.evaluate((cls) => { document.querySelector('#reader .rm').className = 'rm ' + cls; }, cls);
    const cases = [['', ['rg-p', 'rg-t', 'rg-a', 'rrun']], ['dp', ['rg-t', 'rg-a', 'rrun']],
      ['dp dt', ['rg-a', 'rrun']], ['dp dt da', ['rrun']]];
    for (const [cls, expected] of cases) {
      await rm(cls);
      assert.deepEqual(await shown(), expected, cls);
    }
    // The drop class for the time is not the detail's big title.
    assert.equal((await styleOf('#reader .rm', 'font-size'))['font-size'], '10.5px');
    await rm('');
  });

  // A point where the element's own ground shows: nothing else drawn there
  // and away from its edges.
  const groundPoint = (selector) => page.evaluate((selector) => {
    const node = document.querySelector(selector);
    const box = node.getBoundingClientRect();
    for (let y = box.top + 6; y < box.bottom - 6; y += 2) {
      for (let x = box.left + 6; x < box.right - 6; x += 2) {
        if (document.elementFromPoint(x, y) === node) return [Math.round(x), Math.round(y)];
      }
    }
    return null;
  }, selector);

  // The colour of the picture at a point, as the browser decodes it.
  const pixelOf = (png, [x, y]) => page.evaluate(async ([data, x, y]) => {
    const image = new Image();
    image.src = 'data:image/png;base64,' + data;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    return Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3));
  }, [png.toString('base64'), x, y]);

  test('photographs in light and dark', async () => {
    // The reader's foot is drawn on the reader's own ground.
    const foot = '#reader .dfoot';
    const shots = {};
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.evaluate((scheme) => {
        document.body.style.background = scheme === 'dark' ? '#3a3d42' : '#d5d3cd';
      }, scheme);
      // Colours that ease (segments, foot buttons) settle before the picture.
      await page.evaluate(() => Promise.all(document.getAnimations()
        .filter((animation) => animation instanceof CSSTransition).map((animation) => animation.finished)));
      const point = await groundPoint(foot);
      assert.ok(point, scheme + ': some of the foot\'s ground shows');
      const ground = (await styleOf(foot, 'background-color'))['background-color'];
      assert.match(ground, /^rgb\(/, scheme);
      shots[scheme] = {
        page: await page.screenshot({ path: `/var/tmp/vorna-look-${scheme}.png` }),
        // The reader is opaque: its picture is the page's paint alone, never
        // the backdrop set above.
        reader: await page.locator('#reader').screenshot(),
        point,
        ground: ground.match(/\d+/g).map(Number),
      };
    }
    // Each picture shows the ground of its own appearance, and the reader
    // looks different in the two.
    for (const [scheme, shot] of Object.entries(shots)) {
      const pixel = await pixelOf(shot.page, shot.point);
      assert.ok(pixel.every((value, channel) => Math.abs(value - shot.ground[channel]) <= 2),
        `${scheme}: the picture has ${pixel} where the foot's ground ${shot.ground} shows`);
    }
    assert.notDeepEqual(shots.light.ground, shots.dark.ground);
    assert.equal(shots.light.reader.equals(shots.dark.reader), false, 'the reader looks the same light and dark');
    await page.emulateMedia({ colorScheme: 'light' });
    assert.deepEqual(await page.evaluate(() => window.__errs), []);
  });
});
