// The lanes view in Debian's chromium over the bridge host, with the
// stored view "lanes": projects and their sessions drawn from a real scan,
// a redraw of the same scan changing no node, panning and zooming by wheel
// and through the monitor's pinch reports, "Now →" and magnetic now, and
// photographs in light and dark.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';

import { LANES_PROJECTS, makeLanesHome } from './support/lanes_home.mjs';
import { fitViewport, openDocked, openStubbed } from './support/popdown.mjs';
import { startSuite } from './support/suite.mjs';

const SHOTS = process.env.VORNA_SHOTS || '/var/tmp';

let suite;

before(async () => {
  suite = await startSuite({ home: makeLanesHome });
});

after(() => suite?.stop());

// A docked pop-down showing the lanes of the fixture's scan.
async function openLanes() {
  const opened = await openStubbed(suite.browser, suite.host.url);
  const { page } = opened;
  await page.evaluate(() => localStorage.setItem('vorna.view', JSON.stringify('lanes')));
  await page.reload();
  await page.waitForFunction(() => window.__boot);
  await page.waitForFunction((n) => window.__state.ds && window.__state.ds.PROJ && window.__state.ds.PROJ.length >= n,
    LANES_PROJECTS.length, { timeout: 15000 });
  await page.evaluate(() => window.__state.pickScale && window.__state.pickScale(24));
  await openDocked(page);
  await page.waitForSelector('.stage .lane-row');
  return opened;
}

// The fixture's scan with recorded activity laid over it: turns every few
// minutes over the last hours, none for the third project.
function withActivity(page) {
  return page.evaluate(() => {
    const raw = structuredClone(window.__state.ds.raw);
    const a = raw.activity;
    const now = Date.now();
    const slotNow = Math.floor((now / 1000 - a.start) / a.bucket_seconds);
    raw.projects.forEach((p, i) => {
      p.activity = [];
      if (i === 2) return;
      for (let k = 0; k < 200; k++) if ((k * 7 + i * 3) % 5 < 2) p.activity.push([slotNow - k - i * 40, 1 + ((k + i) % 6), 0]);
    });
    useData(build(raw, { now, includeHidden: false, groups: [] }));
    VornaStart.showModel();
    place();
  });
}

// The page's own errors and window.__errs, not the host's refusals of
// commands it does not carry (the tray, the pinch report).
async function pageErrors(page, errors) {
  const list = await page.evaluate(() => window.__errs.slice());
  return [...errors.filter((text) => !text.startsWith('Failed to load resource')), ...list];
}

const view = (page) => page.evaluate(() => ({ S: window.__state.S, O: window.__state.O }));

// The centre of the plot, where a wheel is over the rows.
async function plotPoint(page) {
  return page.evaluate(() => {
    const body = document.querySelector('.stage .body').getBoundingClientRect();
    const G = window.__state.last().G;
    return { x: Math.round(body.left + (G.x0 + G.x1) / 2), y: Math.round(body.top + 40) };
  });
}

describe('the lanes view', () => {
  let page;
  let errors;
  before(async () => {
    ({ page, errors } = await openLanes());
  });
  after(() => page?.close());
  beforeEach(() => page.evaluate(() => {
    window.__state.pickScale(24);
    window.__state.toNow();
  }));

  test('draws every project with its name, marks, swell and the foot', async () => {
    const drawn = await page.evaluate(() => ({
      names: [...document.querySelectorAll('.stage .lane-row .nm')].map((n) => n.textContent.trim()),
      marks: document.querySelectorAll('.stage .lane-row .lane-mark').length,
      asking: document.querySelectorAll('.stage .lane-mark .lane-dot.is-asking').length,
      foot: document.querySelector('.stage .foot .shelf').textContent,
      ticks: [...document.querySelectorAll('.stage .head .lane-tick')].map((t) => t.textContent),
      cohorts: [...document.querySelectorAll('.stage .lane-cohort')].map((c) => c.textContent),
      scale: document.querySelector('.stage .head .scl').textContent,
    }));
    assert.deepEqual(drawn.names.slice().sort(), LANES_PROJECTS.map((p) => p.name).sort());
    assert.equal(drawn.names[0], 'demo-app', 'the newest work first');
    assert.ok(drawn.marks >= LANES_PROJECTS.length, `${drawn.marks} marks`);
    assert.equal(drawn.asking, 1);
    assert.match(drawn.foot, /^6 open sessions · 5 projects/);
    assert.ok(drawn.ticks.length >= 3, drawn.ticks.join(', '));
    assert.deepEqual(drawn.cohorts, ['Past 3 hours', 'Earlier']);
    assert.equal(drawn.scale, '1 day');
    assert.deepEqual(await pageErrors(page, errors), []);
  });

  test('recorded activity swells over the wires, none where there is none', async () => {
    await withActivity(page);
    const swells = await page.evaluate(() => {
      const r = window.__state.last();
      return [...document.querySelectorAll('.stage .content svg path.swell')].map((path) => {
        const lane = r.Y.lanes[Number(path.getAttribute('data-i'))];
        const ys = [...path.getAttribute('d').matchAll(/(-?[\d.]+) (-?[\d.]+)/g)].map((m) => Number(m[2]));
        return { name: path.getAttribute('data-p'), top: Math.min(...ys), bottom: Math.max(...ys), yb: lane.yb };
      });
    });
    const names = swells.map((s) => s.name);
    assert.ok(names.includes('demo-app') && !names.includes('notes'), names.join(', '));
    for (const s of swells) {
      assert.ok(s.bottom <= s.yb + 1e-6 && s.top >= s.yb - 17 - 1e-6, `${s.name} on its wire`);
    }
    assert.ok(swells.some((s) => Math.abs(s.top - (s.yb - 17)) < 0.01), 'the loudest reaches 17 px');
  });

  test('pan frames paint the swells and marks a full render paints at the same view', async () => {
    await withActivity(page);
    const painted = await page.evaluate(() => {
      const stage = document.querySelector('.stage');
      const seen = () => ({
        swells: [...stage.querySelectorAll('.content svg path.swell')].map((p) => p.getAttribute('data-p') + ' ' + p.getAttribute('d')).sort(),
        marks: [...stage.querySelectorAll('.content .lane-mark')].map((m) => m.getAttribute('data-ks') + ' ' + m.style.left).sort(),
      });
      const r = window.__state.last();
      const G0 = r.G;
      // a pan back over the last hours a few pixels at a time, past the
      // bins' edges and the newest marks
      let G = G0;
      for (let k = 1; k <= 12; k++) {
        G = geom(G0.w, { S: G0.S, O: G0.O + G0.Xi(11 * k) });
        VornaFrames.drawZoomFrame(r, G, stage);
      }
      const frames = seen();
      renderInto(stage, G.w, parseFloat(stage.style.height), {
        ds: window.__state.ds, gs: window.__state.gs, os: window.__state.os, view: { S: G.S, O: G.O }, fitted: false,
      });
      return { frames, render: seen(), O: G.O };
    });
    assert.ok(painted.O > 1 && painted.render.swells.length >= 2, JSON.stringify(painted.render));
    assert.deepEqual(painted.frames, painted.render);
    await page.evaluate(() => place());
  });

  // With the probe's strip and with the history bar's layer as well: their
  // texts are painted in place and must survive a redraw untouched.
  const STILL = [
    ['with nothing open', {}],
    ['with the probe on', { probe: true }],
    ['with the history bar open', { history: true }],
  ];
  for (const [name, open] of STILL) {
    test(`a redraw of the same scan changes no node ${name}`, async () => {
      const changes = await page.evaluate(async (state) => {
        const stage = document.querySelector('.stage');
        VornaRows.setProbe(state.probe ? Infinity : null);
        VornaNavigation.setHistoryOpen(!!state.history);
        place();
        const watch = (options, work) => {
          const seen = [];
          const observer = new MutationObserver((list) => {
            for (const m of list) seen.push(`${m.type} ${m.target.nodeName} ${m.attributeName || ''}`);
          });
          observer.observe(stage, { subtree: true, ...options });
          work();
          seen.push(...observer.takeRecords().map((m) => `${m.type} ${m.target.nodeName} ${m.attributeName || ''}`));
          observer.disconnect();
          return seen;
        };
        const r = window.__state.last();
        const again = () => renderInto(stage, r.G.w, parseFloat(stage.style.height), {
          ds: window.__state.ds, gs: window.__state.gs, os: window.__state.os, view: { S: window.__state.S, O: window.__state.O }, fitted: false,
        });
        again();
        const rows = [...stage.querySelectorAll('.lane-row, .lane-mark, .lane-tick, .lane-probe-info *, .history-pop *')];
        const render = watch({ childList: true, attributes: true, characterData: true }, again);
        // The placement draws at its full height and again at what the rows
        // need: sizes follow, every node stays.
        const placed = watch({ childList: true, characterData: true }, () => { place(); place(); });
        const seen = { render, placed, kept: rows.every((n) => n.isConnected), layers: stage.querySelectorAll('.lane-probe-info, .history-pop').length };
        VornaRows.setProbe(null);
        VornaNavigation.setHistoryOpen(false);
        place();
        return seen;
      }, open);
      assert.deepEqual(changes, { render: [], placed: [], kept: true, layers: open.probe || open.history ? 1 : 0 });
    });
  }

  test('a sideways wheel goes back and "Now →" returns; a vertical wheel never moves time', async () => {
    const at = await plotPoint(page);
    await page.mouse.move(at.x, at.y);
    await page.mouse.wheel(0, 40);
    assert.deepEqual(await view(page), { S: 24, O: 0 });
    await page.mouse.wheel(-200, 0);
    const back = await view(page);
    assert.ok(back.O > 0, 'went back');
    await page.waitForTimeout(400);
    assert.equal((await view(page)).O, back.O, 'a long way back stays');
    const now = page.locator('.stage .head .lane-now.nowgo');
    assert.equal(await now.textContent(), 'Now →');
    await now.click();
    assert.equal((await view(page)).O, 0);
    assert.equal(await page.locator('.stage .head .lane-now.nowgo').count(), 0);
  });

  test('a short sideways move settles back to now once the gesture ends', async () => {
    const at = await plotPoint(page);
    await page.mouse.move(at.x, at.y);
    await page.mouse.wheel(-20, 0);
    assert.ok((await view(page)).O > 0);
    await page.waitForTimeout(450);
    assert.equal((await view(page)).O, 0);
  });

  test('Ctrl-wheel zooms at the pointer by frames that keep the rows, then settles', async () => {
    const at = await plotPoint(page);
    const before = await page.evaluate(([x]) => {
      window.__rowsBefore = [...document.querySelectorAll('.stage .lane-row')];
      const r = window.__state.last();
      const stageLeft = document.querySelector('.stage').getBoundingClientRect().left;
      return r.G.inv(x - stageLeft);
    }, [at.x]);
    await page.mouse.move(at.x, at.y);
    await page.keyboard.down('Control');
    for (let i = 0; i < 3; i++) await page.mouse.wheel(0, -30);
    await page.keyboard.up('Control');
    await page.waitForTimeout(60);
    const mid = await page.evaluate(([x]) => {
      const r = window.__state.last();
      const stageLeft = document.querySelector('.stage').getBoundingClientRect().left;
      return { S: window.__state.S, at: r.G.inv(x - stageLeft), kept: window.__rowsBefore.every((n) => n.isConnected) };
    }, [at.x]);
    assert.ok(mid.S < 24 / 1.5, `span ${mid.S}`);
    assert.ok(Math.abs(mid.at - before) < 1e-6, `the moment under the pointer stays: ${before} then ${mid.at} (${JSON.stringify(mid)})`);
    assert.ok(mid.kept, 'rows keep their nodes during the gesture');
    await page.waitForTimeout(300);
    const after = await page.evaluate(() => ({ scale: document.querySelector('.stage .head .scl').textContent, stored: localStorage.getItem('vorna.scale') }));
    assert.equal(after.stored, String(mid.S));
    assert.notEqual(after.scale, '1 day');
  });

  test('a pinch reported by the monitor zooms after the grace, and its end finishes it', async () => {
    const seen0 = await page.evaluate(() => window.__pinchSeen.byFallback);
    await page.evaluate(async () => {
      const G = window.__state.last().G;
      const x = (G.x0 + G.x1) / 2 * ZOOM;
      window.__gest(0, 0, 1, 0, x, 50);
      for (let i = 0; i < 6; i++) {
        window.__gest(0, 0, 4, 0.05, x, 50);
        await new Promise((resolve) => setTimeout(resolve, 12));
      }
      window.__gest(0, 0, 8, 0, x, 50);
    });
    await page.waitForTimeout(300);
    const after = await page.evaluate(() => ({ S: window.__state.S, byFallback: window.__pinchSeen.byFallback, path: window.__pinchSeen.lastPath }));
    assert.equal(after.byFallback, seen0 + 1);
    assert.equal(after.path, 'fallback (monitor)');
    assert.ok(Math.abs(after.S - 24 / Math.pow(1.05, 6)) < 1e-6, `span ${after.S}`);
  });

  test('the web view\'s own pinch drives the zoom; a Ctrl-wheel twin during it does not zoom again', async () => {
    // The monitor's last pinch holds the road for 600 ms.
    await page.waitForTimeout(650);
    const at = await plotPoint(page);
    await page.mouse.move(at.x, at.y);
    const seen0 = await page.evaluate(() => ({ ...window.__pinchSeen }));
    const fire = (type, scale) => page.evaluate(([t, sc, x]) => {
      const e = new Event(t, { bubbles: true, cancelable: true });
      Object.defineProperty(e, 'scale', { value: sc });
      Object.defineProperty(e, 'clientX', { value: x });
      document.querySelector('.stage .body').dispatchEvent(e);
      return e.defaultPrevented;
    }, [type, scale, at.x]);
    assert.equal(await fire('gesturestart', 1), true);
    await fire('gesturechange', 1.25);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -40);
    await page.keyboard.up('Control');
    await fire('gesturechange', 1.5);
    await fire('gestureend', 1.5);
    const seen = await page.evaluate(() => ({ ...window.__pinchSeen }));
    assert.ok(Math.abs((await view(page)).S - 16) < 1e-9, 'spreading to 1.5 narrows 24 hours to 16');
    assert.equal(seen.byPage, seen0.byPage + 1);
    assert.equal(seen.wheel, seen0.wheel + 1);
    assert.equal(seen.zoomed, seen0.zoomed + 2);
    assert.equal(seen.lastPath, 'page (WebKit gesture events)');
  });

  test('during a gesture ticks keep their nodes and the Now control keeps the focus', async () => {
    const at = await plotPoint(page);
    await page.focus('.stage .head .lane-now');
    await page.evaluate(() => {
      window.__ticksBefore = new Map([...document.querySelectorAll('.stage .head .lane-tick')].map((n) => [n.dataset.time, n]));
      window.__nowBefore = document.querySelector('.stage .head .lane-now');
    });
    await page.mouse.move(at.x, at.y);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -8);
    await page.keyboard.up('Control');
    await page.waitForTimeout(40);
    const mid = await page.evaluate(() => {
      const ticks = [...document.querySelectorAll('.stage .head .lane-tick')];
      const times = ticks.map((n) => Number(n.dataset.time));
      return {
        focused: document.activeElement === window.__nowBefore,
        kept: ticks.filter((n) => window.__ticksBefore.has(n.dataset.time)).every((n) => window.__ticksBefore.get(n.dataset.time) === n),
        shared: ticks.filter((n) => window.__ticksBefore.has(n.dataset.time)).length,
        ascending: times.every((t, i) => i === 0 || t > times[i - 1]),
      };
    });
    assert.deepEqual(mid, { focused: true, kept: true, shared: mid.shared, ascending: true });
    assert.ok(mid.shared > 0);
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => document.activeElement === window.__nowBefore), true, 'and after the settled draw');
  });

  test('keys on the names divider widen, narrow and fit the names column', async () => {
    const nw = () => page.evaluate(() => window.__state.last().G.NW);
    const fitted = await nw();
    await page.focus('.stage .head .ndiv');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await nw(), fitted + 8);
    await page.keyboard.press('Shift+ArrowRight');
    assert.equal(await nw(), fitted - 24);
    assert.equal(await page.evaluate(() => localStorage.getItem('vorna.namesW')), String(fitted - 24));
    await page.keyboard.press('Home');
    assert.equal(await nw(), fitted);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('ndiv')), true);
  });

  test('a drag of the lanes goes back in time; a short one settles to now', async () => {
    const at = await plotPoint(page);
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x + 90, at.y, { steps: 6 });
    await page.mouse.up();
    const far = await page.evaluate(() => window.__state.last().G.pan);
    assert.ok(Math.abs(far - 90) < 1e-6, `pan ${far}`);
    await page.evaluate(() => window.__state.toNow());
    await page.waitForTimeout(100);
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x + 20, at.y, { steps: 4 });
    await page.mouse.up();
    assert.equal((await view(page)).O, 0);
    await page.waitForTimeout(100);
  });

  test('the scale menu lists the presets and a choice names the span', async () => {
    await page.click('.stage .head .scl');
    const presets = await page.locator('.stage .smenu .smi.sv').count();
    assert.equal(presets, 10);
    await page.click('.stage .smenu .smi[data-s="336"]');
    assert.equal(await page.locator('.stage .head .scl').textContent(), '2 weeks');
    assert.equal(await page.locator('.stage .smenu').count(), 0);
    assert.deepEqual(await pageErrors(page, errors), []);
  });
});

describe('the probe strip and the history bar', () => {
  let page;
  let errors;
  before(async () => {
    ({ page, errors } = await openLanes());
    await withActivity(page);
  });
  after(() => page?.close());

  const strip = () => page.evaluate(() => {
    const info = document.querySelector('.stage > .lane-probe-info');
    const body = document.querySelector('.stage > .body');
    return info && {
      tag: info.tagName,
      height: info.getBoundingClientRect().height,
      // the strip lies on the foot, right under the rows
      onFoot: Math.abs(info.getBoundingClientRect().bottom - document.querySelector('.stage > .foot').getBoundingClientRect().top) < 0.5,
      underRows: Math.abs(info.getBoundingClientRect().top - body.getBoundingClientRect().bottom) < 0.5,
      time: info.querySelector('.lane-probe-time').textContent,
      unit: info.querySelector('.lane-probe-unit').textContent,
      steps: [...info.querySelectorAll('button[data-probe-step]')].map((b) => [b.dataset.probeStep, b.textContent, b.getAttribute('aria-label')]),
    };
  });
  // The rows' height and what the stage leaves them: the header, the foot
  // and the strip when it is shown.
  const rowsRoom = () => page.evaluate(() => {
    const stage = document.querySelector('.stage').getBoundingClientRect().height;
    return { body: document.querySelector('.stage > .body').getBoundingClientRect().height, stage };
  });

  test('Activity lays the strip over the foot with its interval, ‹ and › step it, and off takes it away', async () => {
    await page.click('.stage .foot .activity-go');
    const on = await strip();
    assert.ok(on, 'the strip is shown');
    assert.deepEqual({ ...on, time: '', unit: '' }, {
      tag: 'ASIDE', height: 44, onFoot: true, underRows: true, time: '', unit: '',
      steps: [['-1', '‹', 'Earlier activity interval'], ['1', '›', 'Later activity interval']],
    });
    assert.match(on.time, /^.+ – .+$/);
    assert.match(on.unit, /^Assistant messages and tool steps · (\d+ min|\d+ h) bins( · Full height \d+)?$/);
    const onRoom = await rowsRoom();
    assert.equal(onRoom.body, onRoom.stage - 33 - 30 - 44, 'the rows give the strip its 44 px');
    const painted = await page.evaluate(() => ({
      pressed: document.querySelector('.stage .activity-go').getAttribute('aria-pressed'),
      counts: [...document.querySelectorAll('.stage .lane-probe-count')].filter((c) => !c.hidden).length,
      cursor: getComputedStyle(document.querySelector('.stage .content .lane-probe-cursor')).visibility,
    }));
    assert.deepEqual(painted, { pressed: 'true', counts: 5, cursor: 'visible' });

    await page.evaluate(() => { window.__strip = document.querySelector('.stage > .lane-probe-info'); });
    await page.click('.stage .lane-probe-info [data-probe-step="-1"]');
    const earlier = await strip();
    assert.notEqual(earlier.time, on.time, 'an interval back');
    await page.click('.stage .lane-probe-info [data-probe-step="1"]');
    assert.equal((await strip()).time, on.time, 'and forward again');
    await page.click('.stage .lane-probe-info [data-probe-step="1"]');
    assert.equal((await strip()).time, on.time, 'the last interval holds');
    await page.evaluate(() => place());
    assert.equal(await page.evaluate(() => window.__strip === document.querySelector('.stage > .lane-probe-info')), true, 'a redraw keeps the strip');

    await page.click('.stage .foot .activity-go');
    assert.equal(await strip(), null);
    const offRoom = await rowsRoom();
    assert.equal(offRoom.body, offRoom.stage - 33 - 30);
    const off = await page.evaluate(() => ({
      pressed: document.querySelector('.stage .activity-go').getAttribute('aria-pressed'),
      counts: [...document.querySelectorAll('.stage .lane-probe-count')].filter((c) => !c.hidden).length,
      cursor: getComputedStyle(document.querySelector('.stage .content .lane-probe-cursor')).visibility,
      focus: document.activeElement.classList.contains('activity-go'),
    }));
    assert.deepEqual(off, { pressed: 'false', counts: 0, cursor: 'hidden', focus: true });
    assert.deepEqual(await pageErrors(page, errors), []);
  });

  test('History from the foot menu shows the bar in its layer; Escape closes it onto "⋯"', async () => {
    await page.evaluate(() => { VornaRows.setProbe(Infinity); place(); });
    await page.click('.fmore');
    await page.locator('.fmi', { hasText: /^History$/ }).evaluate((item) => item.click());
    const shown = await page.evaluate(() => {
      const pop = document.querySelector('.stage > .history-pop');
      const bar = pop && pop.querySelector(':scope > .historybar');
      return bar && {
        live: bar.getAttribute('aria-live'),
        status: bar.querySelector('.history-status').textContent,
        buttons: [...bar.querySelectorAll('button')].map((b) => b.dataset.history + ' ' + b.textContent),
        coverage: bar.querySelector('.coverage').textContent,
        focus: document.activeElement === bar.querySelector('button:not([disabled])'),
        probe: window.__state.probe,
        strip: !!document.querySelector('.stage > .lane-probe-info'),
        above: pop.getBoundingClientRect().bottom <= document.querySelector('.stage > .foot').getBoundingClientRect().top,
      };
    });
    assert.ok(shown, 'the history bar is shown');
    assert.equal(shown.live, 'polite');
    assert.equal(shown.status, 'Session history');
    assert.equal(shown.buttons[0], 'browse Browse');
    assert.ok(['History coverage unknown', 'Some history is unavailable', 'All history available', 'Older history can be reloaded',
      'Available history loaded', 'Older history not fully loaded'].some((w) => shown.coverage.startsWith(w)), shown.coverage);
    assert.deepEqual({ focus: shown.focus, probe: shown.probe, strip: shown.strip, above: shown.above },
      { focus: true, probe: null, strip: false, above: true }, 'opening it turns the probe off and focuses its first button');

    await page.keyboard.press('Escape');
    const closed = await page.evaluate(() => ({
      open: window.__state.historyOpen,
      pop: !!document.querySelector('.stage .history-pop'),
      focus: document.activeElement.classList.contains('fmore'),
    }));
    assert.deepEqual(closed, { open: false, pop: false, focus: true });
    assert.deepEqual(await pageErrors(page, errors), []);
  });

  test('photographed, light and dark', async () => {
    await fitViewport(page);
    const shoot = async (name) => {
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.waitForTimeout(50);
        await page.screenshot({ path: `${SHOTS}/lanes-${name}-${scheme}.png` });
      }
    };
    await page.evaluate(() => { VornaRows.setProbe(Infinity); place(); });
    await fitViewport(page);
    await shoot('probe');
    await page.evaluate(() => { VornaRows.setProbe(null); window.__state.toggleHistory(); });
    await fitViewport(page);
    await shoot('history');
    await page.evaluate(() => window.__state.toggleHistory());
    assert.deepEqual(await pageErrors(page, errors), []);
  });
});

describe('the lanes photographed', () => {
  test('light and dark', async () => {
    const { page, errors } = await openLanes();
    await withActivity(page);
    await page.evaluate(() => {
      VornaRows.openRow('demo-app');
      window.__state.pickScale(48);
    });
    await fitViewport(page);
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForTimeout(50);
      await page.screenshot({ path: `${SHOTS}/lanes-${scheme}.png` });
    }
    assert.deepEqual(await pageErrors(page, errors), []);
    await page.close();
  });
});
