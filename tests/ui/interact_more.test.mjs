// The lanes' interactions in chromium over the bridge host, pressed and
// typed as a person would: the first click into a torn-off window, a
// command's refusal in the toast, the keyboard focus ring, the project
// multi-selection by click and drag box with its bar, and the peek over the
// marks; photographs of the toast, the peek and a selection, light and dark.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';

import { LANES_PROJECTS, makeLanesHome } from './support/lanes_home.mjs';
import { fitViewport, openDocked, openStubbed, winCalls } from './support/popdown.mjs';
import { startSuite } from './support/suite.mjs';

const SHOTS = process.env.VORNA_SHOTS || '/var/tmp';

// Six sessions that ended a minute apart: one stack of marks on its lane.
const CROWD = {
  name: 'crowd',
  sessions: Array.from({ length: 6 }, (_, i) => ({ title: 'Crowd task ' + (i + 1), from: 120 + i, to: 50 + i, every: 10 })),
};
const PROJECTS = [...LANES_PROJECTS, CROWD];

const APP = { active: true, held: false, simulated: true };

let suite;

before(async () => {
  suite = await startSuite({ home: () => makeLanesHome(PROJECTS) });
});

after(() => suite?.stop());

const answer = (page, name, spec) => page.evaluate(([n, s]) => { window.__winAnswers[n] = s; }, [name, spec]);

// A docked pop-down over the lanes of the fixture's scan, at one day.
async function openLanes() {
  const opened = await openStubbed(suite.browser, suite.host.url);
  const { page } = opened;
  await page.waitForFunction((n) => window.__state.ds && window.__state.ds.PROJ && window.__state.ds.PROJ.length >= n,
    PROJECTS.length, { timeout: 15000 });
  await page.evaluate(() => window.__state.pickScale(24));
  await openDocked(page);
  await page.waitForSelector('.stage .lane-row');
  return opened;
}

// Back to a still window: no open rows, selection, cluster, detail or ring.
function calm(page) {
  return page.evaluate(() => {
    const s = window.__state;
    if (s.proj) s.leave();
    VornaRows.setAll(false);
    VornaMulti.clearMultiSelect();
    VornaFocus.setKF(null);
    VornaMulti.hideToast();
    VornaPeek.peekHide();
    document.activeElement?.blur?.();
    place();
  });
}

// The project names in lane order.
const laneNames = (page) => page.evaluate(() => window.__state.last().Y.lanes.filter((l) => !l.folded).map((l) => l.p.name));

const rootOf = (page, name) => page.evaluate((n) => window.__state.ds.PBY[n].root, name);

// The middle of a project's name in the names column.
function namePoint(page, name) {
  return page.evaluate((n) => {
    const hit = [...document.querySelectorAll('.stage .row-hit[data-p]')].find((b) => b.dataset.p === n);
    const r = hit.closest('.lane-row').querySelector('.nm').getBoundingClientRect();
    return { x: Math.round(r.left + Math.min(r.width, 30) / 2 + 4), y: Math.round(r.top + r.height / 2) };
  }, name);
}

async function clickName(page, name, modifiers = []) {
  const at = await namePoint(page, name);
  for (const key of modifiers) await page.keyboard.down(key);
  await page.mouse.click(at.x, at.y);
  for (const key of modifiers.slice().reverse()) await page.keyboard.up(key);
}

const picked = (page) => page.evaluate(() => [...window.__state.multi].map((root) => window.__state.ds.PROJ.find((p) => p.root === root).name).sort());

const opened = (page) => page.evaluate(() => [...window.__state.os].sort());

const shot = async (page, name) => {
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForTimeout(250); // the controls' colour transitions
    await page.screenshot({ path: `${SHOTS}/${name}-${scheme}.png` });
  }
  await page.emulateMedia({ colorScheme: 'light' });
};

describe('the first click', () => {
  // A point of the lanes' header that is no control: a press there moves
  // the window.
  function headerPoint(page) {
    return page.evaluate(() => {
      const head = document.querySelector('.stage .head').getBoundingClientRect();
      const y = head.top + 10;
      for (let x = head.left + 20; x < head.right - 20; x += 4) {
        const t = document.elementFromPoint(x, y);
        if (t && t.closest('.head') && !t.closest('button, a, .lane-tick, .lane-now, .scl, .smenu')) return { x, y };
      }
      return null;
    });
  }

  // Torn off by a header drag that the application takes over.
  async function tearOff(page) {
    await answer(page, 'begin_move', { value: { mode: 'loop', x: 300, y: 400, w: 496, h: 536, px: 450, py: 420, near: false, steps: 4 } });
    const at = await headerPoint(page);
    assert.ok(at, 'a free place in the header');
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x + 40, at.y + 60, { steps: 4 });
    await page.mouse.up();
    await page.waitForFunction(() => window.__state.geo && !window.__state.geo.attached);
    await fitViewport(page);
  }

  test('a click into a torn-off window that is not key only focuses it; the next one acts', async () => {
    const { page, errors } = await openLanes();
    const [name] = await laneNames(page);
    const first = { value: { first: true, asked: true, app: APP } };
    const later = { value: { first: false, asked: false, app: APP } };

    // Docked, every click acts whatever the answer: the person's own click opened it.
    await answer(page, 'window_pressed', first);
    await clickName(page, name);
    assert.deepEqual(await opened(page), [name], 'a docked click acts');
    await calm(page);

    await tearOff(page);
    const cases = [
      ['a first click', first, false, 'held: a first click only focuses'],
      ['an answer still on its way', { hold: true }, false, 'held: a first click only focuses'],
      ['a window_pressed that fails', { refuse: 'no window' }, true, 'acted'],
      ['a click into the key window', later, true, 'acted'],
    ];
    for (const [what, given, acts, decided] of cases) {
      await calm(page);
      await answer(page, 'window_pressed', given);
      const asked = (await winCalls(page, 'window_pressed')).length;
      await clickName(page, name);
      assert.deepEqual(await opened(page), acts ? [name] : [], what);
      const rec = await page.evaluate(() => ({ decided: VornaWiring.PRESS.diag.decided, action: VornaWiring.PRESS.diag.target_action }));
      assert.deepEqual(rec, { decided, action: 'a project row' }, what);
      const calls = await winCalls(page, 'window_pressed');
      assert.equal(calls.length, asked + 1, what);
      assert.deepEqual(calls.at(-1).args, { activate: true });
      if (given.hold) await page.evaluate(() => window.__winRelease('window_pressed', { first: true, asked: true, app: null }));
    }

    // The held click cost one click: the second acts.
    await calm(page);
    await answer(page, 'window_pressed', first);
    await clickName(page, name);
    assert.deepEqual(await opened(page), []);
    await answer(page, 'window_pressed', later);
    await clickName(page, name);
    assert.deepEqual(await opened(page), [name]);

    // A press that moves the window is no click: it moves at once.
    await answer(page, 'window_pressed', first);
    const moves = (await winCalls(page, 'begin_move')).length;
    const at = await headerPoint(page);
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x + 30, at.y + 20, { steps: 3 });
    await page.mouse.up();
    assert.equal((await winCalls(page, 'begin_move')).length, moves + 1, 'a first press still moves the window');
    assert.deepEqual(await page.evaluate(() => window.__errs.slice()), []);
    assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), []);
    await page.close();
  });
});

describe('with the lanes open', () => {
  let page;
  let names;
  before(async () => {
    ({ page } = await openLanes());
    names = await laneNames(page);
  });
  after(() => page?.close());
  beforeEach(() => calm(page));

  describe('the toast', () => {
    // The delays the toast's hide timer was given from now on.
    const watchToastTimer = () => page.evaluate(() => {
      window.__toastMs = [];
      if (window.__toastWatch) return;
      window.__toastWatch = true;
      const plain = window.setTimeout;
      window.setTimeout = function (fn, ms, ...rest) {
        if (fn === VornaMulti.hideToast) window.__toastMs.push(ms);
        return plain.call(this, fn, ms, ...rest);
      };
    });

    const toastNow = () => page.evaluate(() => {
      const all = [...document.querySelectorAll('.toast')];
      const t = all[0];
      return { count: all.length, on: !!t && t.classList.contains('on'), text: t ? t.textContent : '',
        elements: t ? [...t.querySelectorAll('*')].map((n) => n.tagName.toLowerCase()) : [] };
    });

    test("a refusal's text shows as text, once, for 4.2 s; a new toast replaces it", async () => {
      const refusal = 'Could not hide <b>demo</b> & "co" <img src=x>';
      await answer(page, 'hide_projects', { refuse: refusal });
      await watchToastTimer();
      await clickName(page, names[0], ['Control']);
      await clickName(page, names[1], ['Control']);
      await page.click('.select-bar .sb-act');
      await page.waitForFunction(() => document.querySelector('.toast.on'));
      assert.deepEqual(await toastNow(), { count: 1, on: true, text: refusal, elements: [] });
      assert.deepEqual(await page.evaluate(() => window.__toastMs), [4200]);
      assert.deepEqual(await picked(page), [names[0], names[1]].sort(), 'a refused hide keeps the selection');
      // Above the select bar, inside the window.
      const box = await page.evaluate(() => {
        const r = (n) => document.querySelector(n).getBoundingClientRect();
        return { toast: r('.toast'), bar: r('.select-bar'), win: r('.win') };
      });
      assert.ok(box.toast.bottom <= box.bar.top - 5, 'above the select bar');
      assert.ok(box.toast.left >= box.win.left && box.toast.right <= box.win.right, 'inside the window');
      await shot(page, 'toast');

      // A session action refused: the same one toast, its text, its timer again.
      const key = await page.evaluate(() => window.__state.ds.PBY[window.__state.last().Y.lanes[0].p.name].lines[0].key);
      // The command comes with other work: stood in for, and asked about again.
      await answer(page, 'open_session', { refuse: 'No <app> for "this" session' });
      await page.evaluate(() => VornaMulti.askSessionCommandsAgain());
      await page.evaluate((k) => openIn(k), key);
      await page.waitForFunction(() => document.querySelector('.toast').textContent.startsWith('No <app>'));
      const next = await toastNow();
      assert.equal(next.count, 1);
      assert.equal(next.text, 'No <app> for "this" session');
      assert.deepEqual(next.elements, ['svg', 'circle', 'span'], 'the small mark, then the words as text');
      assert.deepEqual((await page.evaluate(() => window.__toastMs)).slice(-1), [4200]);
    });
  });

  describe('the multi-selection', () => {
    const bar = () => page.evaluate(() => {
      const b = document.querySelector('.select-bar');
      return b.hidden ? null : [...b.children].map((n) => n.textContent).join(' | ');
    });

    const rowsMarked = () => page.evaluate(() => [...document.querySelectorAll('.stage .lane-row.is-multi .row-hit')]
      .filter((hit) => hit.getAttribute('aria-selected') === 'true').map((hit) => hit.dataset.p).sort());

    test('Shift-click ranges from the anchor, Ctrl-click toggles, Ctrl+Shift adds a range; a plain click or Esc clears', async () => {
      // The bar floats over the last rows: these five stay clear of it.
      const [a, b, c, d, e] = names;
      await clickName(page, b, ['Shift']);
      assert.deepEqual(await picked(page), [b], 'no anchor: just that row');
      await clickName(page, d, ['Shift']);
      assert.deepEqual(await picked(page), [b, c, d].sort());
      await clickName(page, e, ['Control']);
      assert.deepEqual(await picked(page), [b, c, d, e].sort());
      await clickName(page, c, ['Control']);
      assert.deepEqual(await picked(page), [b, d, e].sort());
      await clickName(page, a, ['Control', 'Shift']);
      assert.deepEqual(await picked(page), [a, b, c, d, e].sort(), 'the range from c added');
      assert.deepEqual(await rowsMarked(), [a, b, c, d, e].sort());
      assert.equal(await bar(), '5 selected | Hide 5 projects | Clear');
      assert.deepEqual(await opened(page), [], 'selecting opens no row');
      await shot(page, 'multi-select');

      await clickName(page, b);
      assert.deepEqual(await picked(page), [], 'a plain click clears');
      assert.deepEqual(await opened(page), [], 'and opens nothing');
      assert.equal(await bar(), null);

      await clickName(page, a, ['Control']);
      assert.equal(await bar(), '1 selected | Hide 1 project | Clear');
      await page.keyboard.press('Escape');
      assert.deepEqual(await picked(page), []);
      assert.deepEqual(await rowsMarked(), []);
      assert.equal(await bar(), null);
      assert.equal(await page.evaluate(() => window.__state.closed), false, 'Esc cleared, the window stays');
    });

    test('a drag box over the names selects the rows it covers, with Ctrl it flips them; a short drag is a click', async () => {
      const drag = async (from, to, modifiers = []) => {
        const p = await namePoint(page, from);
        const q = await namePoint(page, to);
        for (const key of modifiers) await page.keyboard.down(key);
        await page.mouse.move(p.x, p.y - 3);
        await page.mouse.down();
        await page.mouse.move(p.x + 2, p.y - 1);
        const early = await page.evaluate(() => !!document.querySelector('.marquee'));
        await page.mouse.move(q.x + 10, q.y + 3, { steps: 5 });
        const box = await page.evaluate(() => !!document.querySelector('.stage .body .marquee')
          && document.querySelector('.stage .body').classList.contains('marqueedrag'));
        await page.mouse.up();
        for (const key of modifiers.slice().reverse()) await page.keyboard.up(key);
        return { early, box };
      };
      const [a, b, c, d] = names;
      assert.deepEqual(await drag(a, c), { early: false, box: true });
      assert.deepEqual(await picked(page), [a, b, c].sort());
      assert.equal(await page.evaluate(() => document.querySelector('.marquee')), null, 'the box goes on release');
      assert.deepEqual(await opened(page), [], 'the click that ends the drag is swallowed');
      assert.equal(await bar(), '3 selected | Hide 3 projects | Clear');

      await drag(b, d, ['Control']);
      assert.deepEqual(await picked(page), [a, d].sort(), 'flipped against the selection at the press');

      await page.keyboard.press('Escape');
      const p = await namePoint(page, b);
      await page.mouse.move(p.x, p.y);
      await page.mouse.down();
      await page.mouse.move(p.x + 2, p.y + 2);
      await page.mouse.up();
      assert.deepEqual(await picked(page), [], 'under 5 px selects nothing');
      assert.deepEqual(await opened(page), [b], 'and the click acts');
    });
  });

  describe('the keyboard focus ring', () => {
    const ring = () => page.evaluate(() => [...document.querySelectorAll('.stage .kf')].map((n) => (n.dataset.p ? 'row ' + n.dataset.p
      : n.dataset.g ? 'group ' + n.dataset.g : 'line ' + n.dataset.k)));

    test('↑/↓ walk rows and lines, → and Return open, ← climbs and closes, the ring and the focus outlive a redraw', async () => {
      const [a, b] = names;
      const keysOf = await page.evaluate((n) => window.__state.ds.PBY[n].lines.map((s) => s.key), a);
      assert.ok(keysOf.length >= 2, 'the first project has two sessions');
      const press = async (key, want, what) => {
        await page.keyboard.press(key);
        assert.deepEqual(await ring(), want, what || key);
      };
      await press('ArrowDown', ['row ' + a]);
      await press('ArrowDown', ['row ' + b]);
      await press('ArrowUp', ['row ' + a]);
      await press('ArrowRight', ['row ' + a]);
      assert.deepEqual(await opened(page), [a], '→ opens the row');
      await press('ArrowDown', ['line ' + keysOf[0]]);
      await press('ArrowDown', ['line ' + keysOf[1]]);

      // A new scan draws the lanes again: the ring stays where it was.
      await page.evaluate(() => {
        useData(build(structuredClone(window.__state.ds.raw), { now: Date.now() + 1000, includeHidden: false, groups: [] }));
        VornaStart.showModel();
        place();
      });
      assert.deepEqual(await ring(), ['line ' + keysOf[1]], 'kept across a redraw');

      await press('ArrowLeft', ['row ' + a], '← climbs to the row');
      assert.deepEqual(await opened(page), [], 'and closes it');
      await press('Enter', ['row ' + a], 'Return on a row');
      assert.deepEqual(await opened(page), [a], 'opens it');
      await press('ArrowLeft', ['row ' + a], '← on an open row');
      assert.deepEqual(await opened(page), [], 'closes it');
      await press('ArrowRight', ['row ' + a]);
      await press('ArrowDown', ['line ' + keysOf[0]]);
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__state.sel);
      assert.deepEqual(await page.evaluate(() => [window.__state.proj, window.__state.sel]), [a, keysOf[0]], 'Return opens the line');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !window.__state.sel);

      // The control holding the focus is found again after a redraw.
      await page.evaluate((n) => [...document.querySelectorAll('.stage .row-hit[data-p]')].find((h) => h.dataset.p === n).focus(), b);
      await page.evaluate(() => { VornaRows.openRow(window.__state.last().Y.lanes[2].p.name); place(); });
      assert.equal(await page.evaluate(() => document.activeElement.matches('.row-hit') && document.activeElement.dataset.p), b);
    });
  });

  describe('a group', () => {
    before(() => page.evaluate(() => {
      VornaStart.useGroups([{ id: 'writing', name: 'Writing', members: ['notes', 'website'] }]);
      refresh(true);
    }));
    after(() => page.evaluate(() => {
      VornaStart.useGroups([]);
      refresh(true);
    }));

    const folded = () => page.evaluate(() => window.__state.last().Y.lanes.filter((l) => l.folded).map((l) => l.folded.id));

    test('its gutter toggle opens and closes it, and the focus ring opens it with →', async () => {
      await page.waitForSelector('.stage .row-hit[data-g="writing"]');
      assert.deepEqual(await folded(page), ['writing'], 'folded: nothing of it is in view');
      await page.click('.stage .gtog');
      assert.deepEqual(await folded(page), [], 'the toggle opens it');
      assert.equal(await page.evaluate(() => window.__state.gs.writing), true);
      await page.click('.stage .gtog');
      assert.deepEqual(await folded(page), ['writing'], 'and closes it again');

      await page.evaluate(() => document.activeElement.blur());
      const ringOn = () => page.evaluate(() => [...document.querySelectorAll('.stage .kf')].map((n) => n.dataset.g || n.dataset.p));
      const seen = [];
      for (let i = 0; i < 8 && seen.at(-1) !== 'writing'; i++) {
        await page.keyboard.press('ArrowDown');
        seen.push(...(await ringOn()));
      }
      assert.equal(seen.at(-1), 'writing', 'the ring reaches the group: ' + seen.join(', '));
      assert.ok(!seen.includes('notes') && !seen.includes('website'), 'and not its folded members');
      await page.keyboard.press('ArrowRight');
      assert.deepEqual(await folded(page), [], '→ opens it');
      await page.evaluate(() => { VornaRows.toggleGroup('writing', true); place(); });
    });
  });

  describe('the peek', () => {
    const peekNow = () => page.evaluate(() => {
      const p = document.querySelector('#vorna-peek');
      if (!p || !p.classList.contains('on')) return null;
      const shown = (n) => n.style.display !== 'none';
      return {
        title: p.querySelector('b').textContent,
        rows: [...p.querySelectorAll('.pk-row')].filter(shown).map((r) => r.querySelector('em').textContent),
        times: [...p.querySelectorAll('.pk-row')].filter(shown).map((r) => r.querySelector('time').textContent),
        more: shown(p.querySelector('.pk-more')) ? p.querySelector('.pk-more').textContent : '',
        below: p.classList.contains('below'),
      };
    });

    // The middle of a project's mark holding the most sessions.
    const markPoint = (name) => page.evaluate((n) => {
      const marks = [...document.querySelectorAll('.stage .bh[data-ks]')].filter((m) => m.closest('.lane-row')
        .querySelector('.row-hit').dataset.p === n);
      marks.sort((x, y) => y.dataset.ks.split(',').length - x.dataset.ks.split(',').length);
      const r = marks[0].getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, n: marks[0].dataset.ks.split(',').length };
    }, name);

    // When the pointer went over something and when the peek came or went,
    // stamped in the page: the delays are measured where they happen.
    const watch = () => page.evaluate(() => {
      const log = [];
      window.__peekLog = log;
      const stamp = (what) => log.push({ what, t: performance.now() });
      new MutationObserver((list) => {
        for (const m of list) if (m.target.id === 'vorna-peek') stamp(m.target.classList.contains('on') ? 'on' : 'off');
      }).observe(document.querySelector('.win'), { subtree: true, attributes: true, attributeFilter: ['class'] });
      window.addEventListener('mouseover', () => stamp('over'), true);
    });

    // The ms from the last pointer move to the peek's first change after it.
    const delay = () => page.evaluate(() => {
      const log = window.__peekLog;
      const at = log.findLastIndex((e) => e.what === 'over');
      const next = log.slice(at + 1).find((e) => e.what !== 'over');
      return next ? { what: next.what, ms: next.t - log[at].t } : null;
    });

    test('a stack shows after its delay, four rows and "+2 more", beside the mark; it goes after leaving, at once on a press', async () => {
      const crowd = await markPoint('crowd');
      assert.equal(crowd.n, 6, 'one stack of six');
      await watch();
      await page.mouse.move(crowd.x, crowd.y);
      await page.waitForFunction(() => document.querySelector('#vorna-peek.on'));
      const shown = await delay();
      assert.ok(shown.what === 'on' && shown.ms >= 250, 'after its delay: ' + JSON.stringify(shown));
      const peek = await peekNow();
      assert.equal(peek.title, '6 sessions');
      assert.equal(peek.rows.length, 4);
      const minutes = peek.times.map((t) => Number(/^(\d+) min ago$/.exec(t)[1]));
      assert.deepEqual(minutes, minutes.slice().sort((x, y) => x - y), 'the newest first: ' + peek.times.join(', '));
      assert.ok(minutes[0] >= 49 && minutes[3] <= 55, peek.times.join(', '));
      assert.equal(peek.more, '+2 more');
      const place = await page.evaluate(() => {
        const r = (n) => n.getBoundingClientRect();
        const p = r(document.querySelector('#vorna-peek'));
        const m = r(document.querySelector('.stage .bh:hover') || document.elementFromPoint(0, 0));
        const w = r(document.querySelector('.win'));
        return { apart: p.bottom <= m.top || p.top >= m.bottom, inside: p.left >= w.left && p.right <= w.right && p.top >= w.top };
      });
      assert.deepEqual(place, { apart: true, inside: true });
      await shot(page, 'peek');

      // Shown, it follows to the next mark at once.
      const other = await markPoint(names.find((n) => n !== 'crowd'));
      await page.mouse.move(other.x, other.y);
      const moved = await peekNow();
      assert.ok(moved && moved.title !== '6 sessions', 'moved at once');

      // Off every target: it stays a moment, then goes.
      const foot = await page.evaluate(() => {
        const r = document.querySelector('.stage .foot .shelf').getBoundingClientRect();
        return { x: r.left + 20, y: r.top + r.height / 2 };
      });
      await page.mouse.move(foot.x, foot.y);
      await page.waitForFunction(() => !document.querySelector('#vorna-peek.on'), null, { timeout: 1000 });
      const gone = await delay();
      assert.ok(gone.what === 'off' && gone.ms >= 130, 'a moment after leaving: ' + JSON.stringify(gone));

      await page.mouse.move(crowd.x, crowd.y);
      await page.waitForFunction(() => document.querySelector('#vorna-peek.on'));
      await page.mouse.down();
      assert.equal(await peekNow(), null, 'a press hides it at once');
      await page.mouse.up();
      assert.equal(await peekNow(), null, 'and the focus it gave does not bring it back');
      await calm(page);

      // Focus from the keyboard shows it at once, and leaving lets it go.
      await page.mouse.move(1, 1);
      await page.keyboard.press('Shift');
      const title = await page.evaluate(() => {
        const mark = [...document.querySelectorAll('.stage .bh[data-ks]')].find((m) => m.dataset.ks.split(',').length === 6);
        mark.focus();
        return document.querySelector('#vorna-peek.on b')?.textContent;
      });
      assert.equal(title, '6 sessions');
      await page.evaluate(() => document.activeElement.blur());
      await page.waitForFunction(() => !document.querySelector('#vorna-peek.on'), null, { timeout: 1000 });
    });
  });
});
