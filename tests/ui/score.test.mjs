// The scoreboard in chromium over the bridge host, with the tally and the
// card export stood in for: the tally answers a fixed history whose today
// is Wednesday 16 December 2026, so the periods do not follow the clock.
// It opens from the footer menu, from the menu-bar event and from
// st.scoreOpen, walks its keys, and hands cards to score_export as PNG
// files of their real sizes. Photographs the board (light, dark, paper) and
// keeps each card's exported PNG (/var/tmp/vorna-score-*.png).

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';

import { openDocked, openStubbed, winCalls } from './support/popdown.mjs';
import { startSuite } from './support/suite.mjs';

const SHOTS = process.env.VORNA_SHOTS || '/var/tmp';
const TODAY = '2026-12-16';

// In the page: the tally stood in for by a history from 1 October 2025 to
// today, a few sessions a day in three projects (the first root named).
function standInTally(today) {
  const DAY = 86400000;
  const day = (text) => Math.floor(Date.parse(text + 'T00:00:00Z') / DAY);
  const name = (k) => new Date(k * DAY).toISOString().slice(0, 10);
  const first = () => day(window.__tallyFirst || '2025-10-01');
  const now = day(today);
  const range = (q) => {
    const at = day(q.at || today);
    const d = new Date(at * DAY);
    const y = d.getUTCFullYear();
    const m = d.getUTCMonth();
    const monday = at - ((d.getUTCDay() + 6) % 7);
    if (q.span === 'fortnight') return [monday - 7, monday + 6];
    if (q.span === 'month') return [Math.floor(Date.UTC(y, m, 1) / DAY), Math.floor(Date.UTC(y, m + 1, 0) / DAY)];
    if (q.span === 'year') return [Math.floor(Date.UTC(y, 0, 1) / DAY), Math.floor(Date.UTC(y, 11, 31) / DAY)];
    return [at, at];
  };
  window.__tallyAnswer = (q) => {
    const [from, to] = range(q);
    const piles = [];
    for (let k = Math.max(from, first()); k <= Math.min(to, now); k++) {
      const n = (k * 7) % 5;
      if (!n) continue;
      piles.push({ day: name(k), balls: [[0, n], [1, (k % 3) + 1], [2, 1]], other: 0, subagents: k % 2 });
    }
    return {
      from: name(from), to: name(to), today, earliest: name(first()), totals: {}, active_days: piles.length, days: [],
      hidden: 2, piles, projects: [q.roots && q.roots.length ? 0 : null, null, null],
    };
  };
  const calls = () => window.__winCalls;
  window.__winAnswers.tally = { get value() { return window.__tallyAnswer(calls().filter((c) => c.name === 'tally').at(-1).args.query); } };
  window.__winAnswers.score_export = { value: { state: 'copied', bytes: 1, width: 1600, height: 900, test: true } };
}

// The width and height of a PNG sent as Base64.
function pngSize(base64) {
  const bytes = Buffer.from(base64, 'base64');
  return { png: bytes.subarray(1, 4).toString('latin1'), ihdr: bytes.subarray(12, 16).toString('latin1'), w: bytes.readUInt32BE(16), h: bytes.readUInt32BE(20), end: bytes.subarray(-8).toString('hex') };
}

const board = (page) => page.evaluate(() => {
  const b = document.querySelector('.scoreb');
  if (!b || b.hidden) return null;
  return {
    period: b.querySelector('.sbp.on')?.dataset.p,
    theme: b.querySelector('.sbt.on')?.dataset.theme,
    when: b.querySelector('.sbwhen').textContent,
    say: b.querySelector('canvas').getAttribute('aria-label'),
    note: b.querySelector('.sbnote').textContent,
    later: !b.querySelector('.sbs[data-s="1"]').disabled,
    yearOff: b.querySelector('.sbp[data-p="year"]').disabled,
    scoreon: document.querySelector('.win').classList.contains('scoreon'),
  };
});

async function settled(page) {
  await page.waitForFunction(() => {
    const b = document.querySelector('.scoreb');
    return window.__score.asked === null && !!window.__score.card && b && getComputedStyle(b).opacity === '1';
  });
}

describe('the scoreboard', () => {
  let suite;
  let page;
  let errors;

  before(async () => {
    suite = await startSuite();
    ({ page, errors } = await openStubbed(suite.browser, suite.host.url, { view: 'list' }));
    await page.evaluate(standInTally, TODAY);
    await page.waitForFunction(() => window.__state.ds && window.__state.ds.raw && window.__state.ds.PROJ.length > 0, null, { timeout: 15000 });
    await openDocked(page);
  });

  after(async () => {
    await suite?.stop();
  });

  // Each test starts from a closed board, nothing stored, the tally's full
  // history and no marks.
  beforeEach(async () => {
    await page.emulateMedia({ colorScheme: 'light' });
    await page.evaluate(() => {
      if (window.__score.open) window.__state.scoreShut(false);
      localStorage.removeItem('vorna.sharePeriod');
      localStorage.removeItem('vorna.scoreTheme');
      window.__tallyFirst = null;
      VornaStart.setStandin(false);
      VornaHooks.register('MINE', null);
      VornaHooks.register('standinHistory', null);
      window.__winAnswers.score_export = { value: { state: 'copied', bytes: 1, width: 1600, height: 900, test: true } };
      window.__winCalls.length = 0;
    });
  });

  test('opens from the footer menu on the stored period and counts it from the tally', async () => {
    await page.evaluate(() => localStorage.removeItem('vorna.sharePeriod'));
    await page.click('.fmore');
    await page.locator('.fmi', { hasText: /^Scoreboard$/ }).evaluate((item) => item.click());
    await settled(page);
    const shown = await board(page);
    assert.deepEqual(shown, {
      period: 'fortnight', theme: 'dark', when: 'This week and last', note: '2 hidden sessions aren’t included', later: false,
      yearOff: false, scoreon: true,
      say: shown.say,
    });
    assert.match(shown.say, /^This week and last: \d+ agent sessions, 3 projects, \d+ sub-agents\.$/);
    const asked = (await winCalls(page, 'tally')).at(-1).args.query;
    assert.deepEqual(asked, { span: 'fortnight', at: TODAY, piles: true, roots: [] });
    const inert = await page.evaluate(() => document.querySelector('.fmore').closest('[inert]') !== null || document.querySelector('.fmore').inert);
    assert.equal(inert, true, 'the controls under the board are out of reach');
    await page.screenshot({ path: path.join(SHOTS, 'vorna-score-light.png') });
    await page.keyboard.press('Escape');
    assert.equal(await board(page), null);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('fmore')), true, 'the focus goes back to ⋯');
  });

  test('with 20 kept days Year is shut with its reason, and a stored Year shows Fortnight', async () => {
    await page.evaluate(() => {
      window.__tallyFirst = '2026-11-27';
      localStorage.setItem('vorna.sharePeriod', '"year"');
      window.__state.scoreOpen();
    });
    await settled(page);
    const shown = await board(page);
    assert.deepEqual([shown.period, shown.yearOff], ['fortnight', true]);
    assert.equal(await page.evaluate(() => document.querySelector('.sbp[data-p="year"]').title), 'Year opens after a month of history');
    await page.keyboard.press('Control+4');
    assert.equal((await board(page)).period, 'fortnight');
    assert.equal(await page.evaluate(() => localStorage.getItem('vorna.sharePeriod')), '"year"', 'the stored choice stays');
    await page.keyboard.press('Escape');
    await page.evaluate(() => {
      window.__tallyFirst = null;
      localStorage.removeItem('vorna.sharePeriod');
    });
  });

  test('the menu-bar event and st.scoreOpen open it afresh, names off and on the current period', async () => {
    await page.evaluate(() => window.__emit('vorna://score'));
    await settled(page);
    await page.keyboard.press('ArrowLeft');
    await page.click('.sbnames .tog');
    assert.equal((await board(page)).when, 'Nov 30 – Dec 13, 2026');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.__state.scoreOpen()), true);
    await settled(page);
    assert.equal((await board(page)).when, 'This week and last');
    assert.equal(await page.evaluate(() => window.__score.names), false);
    assert.equal(await page.evaluate(() => window.__state.scoreOpen()), false, 'a second opening while up does nothing');
    await page.keyboard.press('Escape');
  });

  test('keys: Ctrl+1 to 4 choose the period, arrows step, a letter is swallowed, Escape turns back', async () => {
    await page.evaluate(() => window.__state.scoreOpen());
    await settled(page);
    const seen = [];
    for (const [key, want] of [['Control+3', 'December 2026'], ['ArrowLeft', 'November 2026'], ['ArrowRight', 'December 2026'],
      ['ArrowRight', 'December 2026'], ['Control+1', 'Today'], ['ArrowLeft', 'Tue, Dec 15'], ['Control+4', '2026'], ['Control+2', 'This week and last']]) {
      await page.keyboard.press(key);
      await settled(page);
      seen.push([key, (await board(page)).when]);
      assert.equal(seen.at(-1)[1], want, key);
    }
    assert.equal(await page.evaluate(() => localStorage.getItem('vorna.sharePeriod')), '"fortnight"');
    await page.focus('.sbt[data-theme="paper"]');
    await page.keyboard.press(' ');
    assert.equal((await board(page)).theme, 'paper', 'Space presses the focused control, once');
    await page.keyboard.press('Enter');
    assert.equal((await board(page)).theme, 'paper');
    await page.focus('.sbnames .tog');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => window.__score.names), true, 'Return presses it, once');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'sbb sbcopy', 'Tab moves on');
    await page.keyboard.press('a');
    assert.equal(await page.evaluate(() => !!document.querySelector('.scoreb') && !document.querySelector('.scoreb').hidden), true);
    assert.equal(await page.evaluate(() => document.querySelector('.filter-bar:not([hidden]), .fbar.on, .sv-filter.on') === null), true,
      'a letter does not start the filter under the board');
    await page.keyboard.press('Escape');
    assert.equal(await board(page), null);
  });

  test('Copy and Save send the card as a PNG of its real size, once per press, and say how it went', async () => {
    await page.evaluate(() => window.__state.scoreOpen());
    await settled(page);
    await page.evaluate(() => { window.__winCalls.length = 0; window.__winAnswers.score_export = { hold: true }; });
    await page.dblclick('.sbcopy');
    await page.waitForFunction(() => window.__winCalls.some((c) => c.name === 'score_export'));
    await page.evaluate(() => window.__winRelease('score_export', { state: 'copied', bytes: 1, width: 1600, height: 900, test: true }));
    await page.waitForFunction(() => document.querySelector('.sbnote').textContent === 'Copied');
    const sent = await winCalls(page, 'score_export');
    assert.equal(sent.length, 1, 'two quick clicks send one export');
    assert.equal(sent[0].args.kind, 'copy');
    assert.equal(sent[0].args.name, 'agent-vorna-fortnight-2026-12-16.png');
    assert.deepEqual(pngSize(sent[0].args.png), { png: 'PNG', ihdr: 'IHDR', w: 1600, h: 900, end: '49454e44ae426082' });
    assert.equal(await page.evaluate(() => document.querySelector('.sbnote').classList.contains('msg')), true);

    await page.evaluate(() => { window.__winAnswers.score_export = { value: { state: 'cancelled', bytes: 1, width: 1600, height: 900, test: false } }; });
    await page.evaluate(() => { window.__score.msg = ''; });
    await page.click('.sbsave');
    await page.waitForFunction(() => !window.__score.busy && window.__winCalls.filter((c) => c.name === 'score_export').length === 2);
    assert.equal(await page.evaluate(() => window.__score.msg), '', 'a cancelled save says nothing');

    await page.evaluate(() => { window.__winAnswers.score_export = { refuse: 'not the card: a 1600 × 901 image' }; });
    await page.click('.sbsave');
    await page.waitForFunction(() => document.querySelector('.sbnote').textContent === 'not the card: a 1600 × 901 image');
    await page.keyboard.press('Escape');
  });

  test('each card goes out at its size; a Year card at twice its layout', async () => {
    await page.evaluate(() => window.__state.scoreOpen());
    await page.evaluate(() => { window.__winAnswers.score_export = { value: { state: 'saved', bytes: 1, width: 1, height: 1, test: true } }; });
    const sizes = {};
    for (const [n, kind] of [[1, 'day'], [2, 'fortnight'], [3, 'month'], [4, 'year']]) {
      await page.keyboard.press('Control+' + n);
      await settled(page);
      await page.evaluate(() => { window.__winCalls.length = 0; });
      await page.click('.sbsave');
      await page.waitForFunction(() => !window.__score.busy && window.__winCalls.some((c) => c.name === 'score_export'));
      const args = (await winCalls(page, 'score_export'))[0].args;
      const size = pngSize(args.png);
      sizes[kind] = [size.w, size.h, args.name];
      fs.writeFileSync(path.join(SHOTS, `vorna-score-card-${kind}.png`), Buffer.from(args.png, 'base64'));
    }
    assert.deepEqual(sizes, {
      day: [1080, 1080, 'agent-vorna-day-2026-12-16.png'], fortnight: [1600, 900, 'agent-vorna-fortnight-2026-12-16.png'],
      month: [1600, 900, 'agent-vorna-month-2026-12-01.png'], year: [3200, 1800, 'agent-vorna-year-2026-01-01.png'],
    });
    assert.equal(await page.evaluate(() => document.querySelector('.sbnote').textContent), 'Saved');
    await page.keyboard.press('Control+2');
    await page.keyboard.press('Escape');
  });

  test('a failed count leaves no card and says so; the next choice asks again', async () => {
    await page.evaluate(() => {
      window.__keptTally = window.__winAnswers.tally;
      window.__winAnswers.tally = { refuse: 'The tally request is too long.' };
      window.__winCalls.length = 0;
      window.__state.scoreOpen();
    });
    await page.waitForFunction(() => document.querySelector('.sbnote').textContent === 'The counts could not be read. Try again.');
    const shown = await page.evaluate(() => ({
      asks: window.__winCalls.filter((c) => c.name === 'tally').length,
      card: window.__score.card, label: document.querySelector('.scoreb canvas').getAttribute('aria-label'),
      copy: document.querySelector('.sbcopy').disabled,
    }));
    assert.deepEqual(shown, { asks: 1, card: null, label: 'Counting…', copy: true });
    await page.evaluate(() => { window.__winAnswers.tally = window.__keptTally; });
    await page.click('.sbt[data-theme="paper"]');
    await settled(page);
    assert.equal((await board(page)).note, '2 hidden sessions aren’t included');
    await page.click('.sbt[data-theme="dark"]');
    await page.keyboard.press('Escape');
  });

  test('with Settings open over the board, Escape closes Settings first', async () => {
    await page.evaluate(() => window.__state.scoreOpen());
    await settled(page);
    await page.evaluate(() => openSettings());
    await page.waitForFunction(() => SETP.open);
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => [SETP.open, window.__score.open]), [false, true]);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.__score.open), false);
  });

  test('names on: the projects the user coloured are sent as roots and named in the foot', async () => {
    await page.evaluate((root) => VornaHooks.register('MINE', { on: true, groupsOn: false, doc: { projects: { [root]: { colour: 'blue' } } } }),
      suite.home.project);
    await page.evaluate(() => window.__state.scoreOpen());
    await settled(page);
    assert.deepEqual((await winCalls(page, 'tally')).at(-1).args.query.roots, [suite.home.project]);
    await page.click('.sbnames .tog');
    await settled(page);
    const names = await page.evaluate(() => window.__score.card.list.filter((m) => m.type === 'text' && m.parts[0][0] === 'name').map((m) => m.parts[0][1]));
    assert.deepEqual(names, ['demo-app']);
    await page.evaluate(() => { window.__winCalls.length = 0; window.__winAnswers.score_export = { value: { state: 'saved' } }; });
    await page.click('.sbsave');
    await page.waitForFunction(() => !window.__score.busy && window.__winCalls.some((c) => c.name === 'score_export'));
    fs.writeFileSync(path.join(SHOTS, 'vorna-score-card-names.png'), Buffer.from((await winCalls(page, 'score_export'))[0].args.png, 'base64'));
    await page.screenshot({ path: path.join(SHOTS, 'vorna-score-names.png') });
    await page.keyboard.press('Escape');
    await page.evaluate(() => VornaHooks.register('MINE', null));
  });

  test('a stand-in run counts the page\'s own sessions and its invented history, and its export scene saves the card', async () => {
    await page.evaluate(() => {
      VornaStart.setStandin(true);
      window.__historyAsked = [];
      VornaHooks.register('standinHistory', (today, ball, depth) => {
        window.__historyAsked.push(depth);
        return (k) => (k === today - 3 ? { balls: [ball('demo-app'), ball('demo-app')], sub: 0, hidden: 1 } : null);
      });
      window.__winCalls.length = 0;
      window.__winAnswers.score_export = { value: { state: 'saved' } };
    });
    assert.equal(await page.evaluate(() => window.__score.scene('scoreexport')), true);
    await page.waitForFunction(() => !window.__score.busy && window.__winCalls.some((c) => c.name === 'score_export'));
    const calls = await page.evaluate(() => window.__winCalls.map((c) => c.name).filter((n) => n === 'tally' || n === 'score_export'));
    assert.deepEqual(calls, ['score_export'], 'no tally request with stand-in data');
    const sent = (await winCalls(page, 'score_export'))[0].args;
    assert.equal(sent.kind, 'save');
    assert.deepEqual([pngSize(sent.png).w, pngSize(sent.png).h], [1600, 900]);
    assert.match(await page.evaluate(() => window.__score.card.say), /: 3 agent sessions, 1 project\.$/);
    assert.equal(await page.evaluate(() => window.__score.cardData.hidden), 1, 'the period\'s hidden sessions, for its note');
    assert.deepEqual(await page.evaluate(() => window.__historyAsked), [400]);
    assert.deepEqual(await page.evaluate(() => {
      const { card, painted } = window.__score;
      place();
      return [window.__score.card === card, window.__score.painted === painted];
    }), [true, true], 'a draw with nothing changed makes no new card and paints nothing');
    assert.equal(await page.evaluate(() => window.__score.scene('nosuchscene')), false);
    await page.keyboard.press('Escape');
    await page.evaluate(() => { VornaStart.setStandin(false); });
  });

  test('the window closing under the board releases it at once and gives the page back', async () => {
    await page.evaluate(() => window.__state.scoreOpen());
    await settled(page);
    const after = await page.evaluate(() => {
      closed();
      const canvas = document.querySelector('.scoreb canvas');
      return {
        open: window.__score.open, hidden: document.querySelector('.scoreb').hidden, bitmap: [canvas.width, canvas.height],
        inert: document.querySelectorAll('.win [inert]').length, scoreon: document.querySelector('.win').classList.contains('scoreon'),
        needH: window.__state.needH === 470,
      };
    });
    assert.deepEqual(after, { open: false, hidden: true, bitmap: [0, 0], inert: 0, scoreon: false, needH: false });
    await openDocked(page);
  });

  test('photographs: dark and paper cards in the dark and light page', async () => {
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.evaluate(() => window.__state.scoreOpen());
    await settled(page);
    await page.screenshot({ path: path.join(SHOTS, 'vorna-score-dark.png') });
    await page.click('.sbt[data-theme="paper"]');
    await settled(page);
    assert.equal((await board(page)).theme, 'paper');
    assert.equal(await page.evaluate(() => localStorage.getItem('vorna.scoreTheme')), '"paper"');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.screenshot({ path: path.join(SHOTS, 'vorna-score-paper.png') });
    await page.click('.sbt[data-theme="dark"]');
    await page.keyboard.press('Escape');
    const list = await page.evaluate(() => window.__errs.slice());
    assert.deepEqual([...errors.filter((text) => !text.startsWith('Failed to load resource')), ...list], []);
  });
});
