// The list view on the stored page, in chromium over the bridge host: the
// day groups and rows of a home with work on several days, an unchanged
// scan that changes no element, a long list drawn through a bounded number
// of elements, the names column's grip and its saved width, and the
// sticky day and the hour ruler while scrolling. Photographs the list in
// both appearances (/var/tmp/vorna-list-light.png, -dark.png).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { drawStandIn, openListPage, openWindow, standInProjects, startListSuite } from './support/list_suite.mjs';
import { openDocked, openStubbed } from './support/popdown.mjs';

describe('the list view', () => {
  let suite;

  before(async () => {
    suite = await startListSuite();
  });

  after(() => suite?.stop());

  const open = () => openListPage(suite);

  // What the list shows: its day labels and row names, in order.
  const shown = (page) => page.evaluate(() => {
    const root = VornaStrata.root();
    const live = (sel) => Array.from(root.querySelectorAll('.content > ' + sel + ':not(.off):not(.tw)')).map((n) => n.textContent);
    return { days: live('.day'), names: live('.nm') };
  });

  test('a home with work on several days shows a day group per day with its projects, over the lanes', async () => {
    const { page, errors } = await open();
    await page.waitForFunction(() => window.__state.ds && window.__state.ds.PROJ && window.__state.ds.PROJ.length >= 3, null, { timeout: 15000 });
    await page.evaluate(openWindow, [520, 600]);
    const seen = await shown(page);
    assert.equal(seen.days[0], 'Today');
    assert.ok(seen.days.length >= 3, seen.days.join());
    assert.equal(seen.days[1], 'Yesterday');
    assert.deepEqual([...new Set(seen.names)].sort(), ['demo-app', 'halo', 'kite']);
    assert.equal(seen.names.filter((name) => name === 'halo').length, 2, 'halo on Today and Yesterday');
    const frame = await page.evaluate(() => {
      const h = VornaStrata.host();
      return {
        parent: h.parentNode.className, on: window.__state.stage.classList.contains('sv-on'),
        box: [h.offsetWidth, h.offsetHeight], label: h.getAttribute('aria-label'),
        sheets: Array.from(VornaStrata.root().querySelectorAll('link')).map((l) => l.getAttribute('href')),
      };
    });
    assert.deepEqual(frame, { parent: 'clip', on: true, box: [520, 600], label: 'Projects by the day they were worked on', sheets: ['strata.css'] });
    // The wide, hidden box that keeps a scroller's layer tiled is one rule
    // of the page's sheet: it reaches the list's content through its shadow
    // root and draws the detail's scroller's alike.
    const strips = await page.evaluate(() => {
      const look = (style) => ['position', 'left', 'top', 'width', 'height', 'visibility', 'pointer-events']
        .map((name) => style.getPropertyValue(name)).join(' ');
      const detail = document.body.appendChild(document.createElement('div'));
      detail.className = 'dscroll';
      const seen = { list: look(getComputedStyle(VornaStrata.root().querySelector('.content > .wide'))), detail: look(getComputedStyle(detail, '::before')) };
      detail.remove();
      return seen;
    });
    const strip = 'absolute 0px 0px 2101px 1px hidden none';
    assert.deepEqual(strips, { list: strip, detail: strip });
    assert.deepEqual(await page.evaluate(() => window.__errs), []);
    assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), []);
    await page.close();
  });

  test('a redraw of the same scan changes no element; closed, a render draws nothing', async () => {
    const { page } = await open();
    await page.waitForFunction(() => window.__state.ds && window.__state.ds.PROJ && window.__state.ds.PROJ.length >= 3, null, { timeout: 15000 });
    await page.evaluate(openWindow, [520, 600]);
    const changes = await page.evaluate(async () => {
      const minute = () => Math.floor(Date.now() / 60000);
      for (let attempt = 0; attempt < 2; attempt++) {
        const at = minute();
        refresh(true);
        const records = [];
        const watch = new MutationObserver((list) => records.push(...list));
        watch.observe(VornaStrata.root(), { subtree: true, childList: true, attributes: true, characterData: true });
        refresh(true);
        refresh(true);
        await new Promise((resolve) => setTimeout(resolve, 30));
        watch.disconnect();
        if (minute() === at) {
          VornaWindow.setClosed(true);
          const before = VornaStrata.root().querySelector('.content').childElementCount;
          const drawn = VornaStrata.render(window.__state.stage, 300, 300, null);
          return { n: records.length, what: records.slice(0, 5).map((r) => r.type + ' ' + (r.target.className || r.target.nodeName)), closed: drawn, same: before === VornaStrata.root().querySelector('.content').childElementCount };
        }
      }
      return { n: -1 };
    });
    assert.deepEqual(changes, { n: 0, what: [], closed: null, same: true });
    await page.close();
  });

  test('docked, the same scan delivered again changes no node of the window, the lanes\' part and the foot included', async () => {
    const { page } = await openStubbed(suite.browser, suite.host.url, { view: null });
    await page.waitForFunction(() => window.__state.ds && window.__state.ds.PROJ && window.__state.ds.PROJ.length >= 3 && scanMsg, null, { timeout: 15000 });
    await openDocked(page);
    const changes = await page.evaluate(async () => {
      const minute = () => Math.floor(Date.now() / 60000);
      const settle = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 30)));
      for (let attempt = 0; attempt < 2; attempt++) {
        // The first delivery draws the minute the second is compared with.
        const at = minute();
        await onScanEvent({ ...scanMsg, json: undefined });
        await settle();
        const records = [];
        const watch = new MutationObserver((list) => records.push(...list));
        const options = { subtree: true, childList: true, attributes: true, characterData: true };
        watch.observe(document.documentElement, options);
        watch.observe(VornaStrata.root(), options);
        await onScanEvent({ ...scanMsg, json: undefined });
        refresh(true);
        await settle();
        watch.disconnect();
        if (minute() === at) {
          return records.slice(0, 6).map((r) => r.type + ' ' + (r.attributeName || '') + ' of '
            + ((r.target.className && String(r.target.className)) || r.target.nodeName));
        }
      }
      return ['the minute turned twice'];
    });
    assert.deepEqual(changes, []);
    await page.close();
  });

  test('a long list keeps fewer than 200 rows in the page and lays out earlier days as it scrolls', async () => {
    const { page } = await open();
    const projects = await page.evaluate(standInProjects, { count: 260, days: 60 });
    await page.evaluate(drawStandIn, { projects, w: 520, h: 640 });
    const count = () => page.evaluate(() => {
      const content = VornaStrata.root().querySelector('.content');
      return { rows: content.querySelectorAll('.nm:not(.off)').length, elements: content.childElementCount, tail: content.querySelector('.tail:not(.off)')?.textContent || '', height: content.offsetHeight };
    });
    const first = await count();
    assert.ok(first.rows > 20 && first.rows < 200, String(first.rows));
    assert.equal(await page.evaluate(() => VornaStrata.last().more), true, 'two weeks laid out first');
    const scroller = () => page.evaluate(() => {
      const sc = VornaStrata.root().querySelector('.scroll');
      sc.scrollTop = sc.scrollHeight;
      return sc.scrollTop;
    });
    let most = first.elements;
    for (let i = 0; i < 60; i++) {
      await scroller();
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const now = await count();
      most = Math.max(most, now.elements);
      assert.ok(now.rows < 200, `${now.rows} rows in the page`);
      if (!(await page.evaluate(() => VornaStrata.last().more))) break;
    }
    await scroller();
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const end = await count();
    assert.ok(end.rows < 200, `${end.rows} rows in the page`);
    assert.match(end.tail, /^That’s everything, back to /);
    assert.ok(end.height > first.height * 3, 'the content grew with the days');
    const back = await page.evaluate(() => {
      const sc = VornaStrata.root().querySelector('.scroll');
      sc.scrollTop = 0;
      sc.dispatchEvent(new Event('scroll'));
      sc.scrollLeft = 300;
      sc.dispatchEvent(new Event('scroll'));
      return { left: sc.scrollLeft, elements: VornaStrata.root().querySelector('.content').childElementCount };
    });
    assert.equal(back.left, 0, 'no sideways scroll');
    assert.equal(back.elements, end.elements, 'a trip back makes no element');
    assert.ok(end.elements >= most);
    await page.close();
  });

  test('the names grip widens the column, saves the width for the pop-down, and a double-click goes back', async () => {
    const { page } = await open();
    const projects = await page.evaluate(standInProjects, { count: 6, days: 3 });
    await page.evaluate(drawStandIn, { projects, w: 537, h: 600 });
    await page.evaluate(() => {
      window.__calls = [];
      const real = window.invoke;
      window.invoke = (name, args) => {
        window.__calls.push([name, JSON.parse(JSON.stringify(args || null))]);
        return real(name, args);
      };
      if (typeof SETTINGS !== 'undefined') SETTINGS.names_width = {};
    });
    const at = await page.evaluate(() => {
      const box = VornaStrata.host().getBoundingClientRect();
      return { x: box.left + VornaStrata.names.width(), y: box.top + 300, w: VornaStrata.names.width() };
    });
    assert.equal(at.w, 220);
    await page.mouse.move(at.x - 2, at.y);
    assert.equal(await page.evaluate(() => VornaStrata.root().querySelector('.pop').classList.contains('nmh')), true, 'the grip shows');
    await page.mouse.down();
    await page.mouse.move(at.x + 20, at.y, { steps: 3 });
    await page.mouse.move(at.x + 200, at.y, { steps: 3 });
    await page.mouse.up();
    const dragged = await page.evaluate(() => ({ w: VornaStrata.names.width(), calls: window.__calls.filter((c) => c[0] === 'set_setting'), saved: SETTINGS.names_width }));
    assert.equal(dragged.w, 268, 'stops at half the width');
    assert.deepEqual(dragged.calls, [['set_setting', { key: 'names_width', value: { pop: 268 } }]]);
    assert.deepEqual(dragged.saved, { pop: 268 });
    await page.mouse.move(at.x + 46, at.y);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await page.evaluate(() => window.__calls.filter((c) => c[0] === 'set_setting').length), 1, 'a press without a move saves nothing');
    const torn = await page.evaluate(() => {
      const win = document.querySelector('.win');
      win.classList.add('torn');
      return new Promise((resolve) => setTimeout(() => {
        const seen = [VornaStrata.names.kind(), VornaStrata.names.width()];
        win.classList.remove('torn');
        setTimeout(() => resolve(seen.concat(VornaStrata.names.width())), 0);
      }, 0));
    });
    assert.deepEqual(torn, ['torn', 268, 268], 'a torn-off window has no saved width of its own yet, and keeps the drawn one');
    await page.mouse.dblclick(at.x + 46, at.y);
    const reset = await page.evaluate(() => ({ w: VornaStrata.names.width(), last: window.__calls.filter((c) => c[0] === 'set_setting').pop(), user: VornaStrata.names.user() }));
    assert.deepEqual(reset, { w: 220, last: ['set_setting', { key: 'names_width', value: {} }], user: null });
    await page.close();
  });

  test('scrolled into yesterday the sticky strip names it and the ruler shows no now tag', async () => {
    const { page } = await open();
    const projects = await page.evaluate(standInProjects, { count: 8, days: 4 });
    await page.evaluate(drawStandIn, { projects, w: 520, h: 400 });
    const at = async (y) => page.evaluate((y) => {
      const root = VornaStrata.root();
      const sc = root.querySelector('.scroll');
      sc.scrollTop = y;
      sc.dispatchEvent(new Event('scroll'));
      const stick = root.querySelector('.dstick');
      const ruler = root.querySelector('.ruler');
      return {
        stick: stick.classList.contains('on') ? Array.from(stick.children).map((b) => b.textContent) : null,
        clip: stick.style.clipPath, ticks: Array.from(ruler.querySelectorAll('i')).map((i) => i.textContent),
        now: !ruler.querySelector('.rnow').hidden, cls: ruler.className,
      };
    }, y);
    const top = await at(0);
    assert.deepEqual([top.stick, top.now, top.cls], [null, false, 'ruler on'], 'at the top the list\'s own strips name the days');
    const groups = await page.evaluate(() => VornaStrata.last().groups.map((g) => [g.day, g.y0, g.y1]));
    const [, y1Start, y1End] = groups[1];
    const inYesterday = await at(y1Start + 30 - 22);
    assert.deepEqual(inYesterday.stick, ['Yesterday', 'Yesterday']);
    assert.deepEqual(inYesterday.ticks, ['6a', 'noon', '6p']);
    assert.equal(inYesterday.now, false);
    assert.equal(inYesterday.cls, 'ruler on up');
    const pushed = await at(y1End - 22 - 10);
    assert.match(pushed.clip, /^inset\(14px 0(px)? -24px/, 'the next day\'s strip pushes it up under the top');
    const today = await at(10);
    assert.deepEqual([today.stick[0], today.now], ['Today', true]);
    const lanes = await page.evaluate(() => {
      const d = VornaStrata.last();
      const box = VornaStrata.host().getBoundingClientRect();
      return { x: box.left + d.X0 + (d.X1 - d.X0) * 0.35, y: box.top + 200 };
    });
    await page.mouse.move(lanes.x, lanes.y);
    // The labels the tag stands over, by their visibility.
    const covered = () => page.evaluate(() => Array.from(VornaStrata.root().querySelectorAll('.ruler i'))
      .filter((i) => getComputedStyle(i).visibility === 'hidden').map((i) => i.textContent));
    const tag = await page.evaluate(() => {
      const t = VornaStrata.root().querySelector('.rhov');
      return [t.classList.contains('on'), t.textContent, VornaStrata.root().querySelector('.hvl').classList.contains('on')];
    });
    assert.equal(tag[0], true);
    assert.match(tag[1], /^(1[01]:\d\d am|1[01]:\d\d)$/, 'about 11 in the morning');
    assert.equal(tag[2], true);
    assert.deepEqual(await covered(), ['noon'], 'the label under the tag steps aside');
    await page.mouse.move(lanes.x, lanes.y - 400);
    assert.equal(await page.evaluate(() => VornaStrata.root().querySelector('.rhov').classList.contains('on')), false);
    assert.deepEqual(await covered(), []);
    await page.close();
  });

  test('a count opens its row into lines; a pill or a line hands its session to the page', async () => {
    const { page } = await open();
    const projects = await page.evaluate(standInProjects, { count: 4, days: 2 });
    await page.evaluate(drawStandIn, { projects, w: 520, h: 500 });
    const seen = await page.evaluate(() => {
      const root = VornaStrata.root();
      const picked = [];
      const events = [];
      window.pickLine = (key) => picked.push(key);
      VornaStrata.host().addEventListener('base:action', (e) => events.push([e.detail.type, e.detail.session && e.detail.session.key, e.detail.project]));
      const chip = root.querySelector('.content > .chip[data-p="vorna-engine"]');
      chip.click();
      const lines = Array.from(root.querySelectorAll('.content > .lh:not(.off)')).map((n) => n.getAttribute('data-s'));
      const expanded = chip.getAttribute('aria-expanded');
      root.querySelector('.content > .lh[data-s="' + lines[0] + '"]').click();
      const pill = root.querySelector('.content > .pl[data-s]:not(.off):not([data-s="' + lines[0] + '"])');
      const pillKey = pill.getAttribute('data-s');
      pill.click();
      chip.click();
      return { lines, expanded, picked, events, pill: pillKey, after: chip.getAttribute('aria-expanded') };
    });
    assert.equal(seen.expanded, 'true');
    assert.equal(seen.lines.length, 2);
    assert.deepEqual(seen.picked, [seen.lines[0], seen.pill]);
    assert.deepEqual(seen.events[0], ['pill', seen.lines[0], 'vorna-engine']);
    assert.equal(seen.after, 'false');
    await page.close();
  });

  test('a narrow list is its names only, without grip or ruler; the stored choice of lanes takes the list away', async () => {
    const { page } = await open();
    const projects = await page.evaluate(standInProjects, { count: 4, days: 2 });
    await page.evaluate(drawStandIn, { projects, w: 290, h: 400 });
    const narrow = await page.evaluate(() => {
      const root = VornaStrata.root();
      const pill = root.querySelector('.content > .pl:not(.off)');
      return {
        nmo: root.querySelector('.pop').classList.contains('nmo'), grip: root.querySelector('.nmr').hidden,
        ruler: root.querySelector('.ruler').classList.contains('on'), pill: pill ? getComputedStyle(pill).display : 'none',
        names: root.querySelectorAll('.content > .nm:not(.off)').length,
      };
    });
    assert.deepEqual(narrow, { nmo: true, grip: true, ruler: false, pill: 'none', names: 6 });
    const lanes = await page.evaluate(() => {
      store.set('view', 'lanes');
      const drawn = VornaStrata.render(window.__state.stage, 290, 400, null);
      const out = [drawn, VornaStrata.on(), VornaStrata.host().isConnected, window.__state.stage.classList.contains('sv-on')];
      store.remove('view');
      VornaStrata.force = true;
      out.push(VornaStrata.on());
      VornaStrata.force = null;
      return out;
    });
    assert.deepEqual(lanes, [null, false, false, false, true]);
    await page.close();
  });

  test('photographed in light and dark', async () => {
    const { page, errors } = await open();
    await page.setViewportSize({ width: 560, height: 640 });
    const projects = await page.evaluate(standInProjects, { count: 8, days: 4 });
    await page.evaluate(drawStandIn, { projects, w: 540, h: 600 });
    await page.evaluate(() => {
      const name = VornaStrata.root().querySelector('.chip[data-apps]');
      name.click();
    });
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
      await page.waitForTimeout(80);
      await page.screenshot({ path: `/var/tmp/vorna-list-${scheme}.png` });
    }
    const looks = await page.evaluate(() => {
      const root = VornaStrata.root();
      const pick = (sel, prop) => getComputedStyle(root.querySelector(sel)).getPropertyValue(prop);
      return {
        pill: pick('.content > .pl.done', 'border-radius'), name: pick('.content > .nm', 'font-size'), day: pick('.content > .day', 'text-transform'),
        end: pick('.content > .tail.end', 'text-align'),
      };
    });
    assert.deepEqual(looks, { pill: '99px', name: '13px', day: 'uppercase', end: 'center' });
    assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), []);
    await page.close();
  });
});
