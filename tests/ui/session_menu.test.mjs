// The session menu in Debian's chromium over the bridge host: a right-click
// on a session line opens it at the pointer, the context-menu key under the
// focused line, a line's ⋯ under the button; its keys; "Hide session"
// through hide_session with its toast and Undo; a refused hide toasts the
// refusal as text; Escape closes it with the focus back where it was; a
// list view's line opens it by its element. Photographs, light and dark.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { makeLanesHome } from './support/lanes_home.mjs';
import { openDocked, openStubbed } from './support/popdown.mjs';
import { startSuite } from './support/suite.mjs';

const SHOTS = process.env.VORNA_SHOTS || '/var/tmp';

let suite;

before(async () => {
  suite = await startSuite({ home: makeLanesHome });
});

after(() => suite?.stop());

// The lanes with demo-app opened into its session lines.
async function openLanes({ colorScheme = 'light' } = {}) {
  const opened = await openStubbed(suite.browser, suite.host.url, { view: 'lanes' });
  const { page } = opened;
  await page.emulateMedia({ colorScheme });
  await page.waitForFunction(() => window.__state.ds && window.__state.ds.PROJ && window.__state.ds.PROJ.length > 0, null,
    { timeout: 15000 });
  await page.evaluate(() => window.__state.pickScale && window.__state.pickScale(24));
  await openDocked(page);
  await page.evaluate(() => document.querySelector('.stage .row-hit[data-p="demo-app"]').click());
  await page.waitForSelector('.stage .ln[data-k]');
  return opened;
}

// demo-app's asking session and its quiet one, by their keys.
const keysOf = (page) => page.evaluate(() => {
  const [asking, quiet] = Object.values(window.__state.ds.SBY).filter((s) => s.proj === 'demo-app')
    .sort((a, b) => b.t - a.t).map((s) => s.key);
  return { asking, quiet };
});

const lineOf = (page, key) => page.locator(`.stage .ln[data-k="${key}"]`);

const menuState = (page) => page.evaluate(() => {
  const menu = document.querySelector('.session-menu');
  if (!menu || menu.hidden) return null;
  const r = menu.getBoundingClientRect();
  return {
    left: Math.round(r.left), top: Math.round(r.top), right: r.right, bottom: r.bottom,
    items: Array.from(menu.querySelectorAll('.mi')).map((item) => item.firstChild.textContent),
    focused: document.activeElement === menu ? 'the menu'
      : menu.contains(document.activeElement) ? document.activeElement.firstChild.textContent : null,
    open: openMenus().map((m) => m.name),
  };
});

async function pageErrors(page, errors) {
  const list = await page.evaluate(() => window.__errs.slice());
  return [...errors.filter((text) => !text.startsWith('Failed to load resource')), ...list];
}

describe('the session menu', () => {
  test('a right-click opens it at the pointer; its keys move, wrap and press; Escape gives the focus back', async () => {
    const { page, errors } = await openLanes();
    const { asking } = await keysOf(page);
    const line = lineOf(page, asking);
    const box = await line.boundingBox();
    const at = { x: Math.round(box.x + 60), y: Math.round(box.y + box.height / 2) };
    await page.mouse.click(at.x, at.y, { button: 'right' });
    let menu = await menuState(page);
    assert.ok(menu, 'the menu shows');
    assert.deepEqual([menu.left, menu.top], [at.x, at.y]);
    assert.deepEqual(menu.items, ['Clear', 'Hide session']);
    assert.deepEqual(menu.open, ['session']);
    assert.equal(menu.focused, 'the menu', 'opened by the pointer, no item is picked yet');
    const walk = [];
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'End', 'Home']) {
      await page.keyboard.press(key);
      walk.push((await menuState(page)).focused);
    }
    assert.deepEqual(walk, ['Clear', 'Hide session', 'Clear', 'Hide session', 'Hide session', 'Clear']);

    await page.keyboard.press('Escape');
    assert.equal(await menuState(page), null);
    assert.equal(await page.evaluate(() => window.__state.closed), false, 'Escape closed the menu only');
    assert.equal(await page.evaluate(() => document.activeElement.closest('.ln').dataset.k), asking);

    // The context-menu key on the focused line: 12 px in from its left edge, at its bottom.
    await page.keyboard.press('Shift+F10');
    menu = await menuState(page);
    const r = await line.boundingBox();
    assert.deepEqual([menu.left, menu.top], [Math.round(r.x + 12), Math.round(r.y + r.height)]);
    assert.equal(menu.focused, 'Clear');

    // Return presses Clear: the session no longer waits, and its menu says so.
    await page.keyboard.press('Enter');
    assert.equal(await menuState(page), null);
    await page.waitForFunction((k) => window.__state.ds.SBY[k] && window.__state.ds.SBY[k].cleared != null, asking);
    await line.click({ button: 'right', position: { x: 60, y: 5 } });
    assert.deepEqual((await menuState(page)).items, ['Mark as waiting on you', 'Hide session']);
    await page.mouse.click(5, 5);
    assert.equal(await menuState(page), null, 'a press outside closes it');
    await line.click({ button: 'right', position: { x: 60, y: 5 } });
    await page.click('.session-menu .mi[data-smi="restore"]');
    await page.waitForFunction((k) => window.__state.ds.SBY[k] && window.__state.ds.SBY[k].cleared == null, asking);
    assert.equal(await page.locator('.stage .ln.r-ask').count(), 1, 'waiting on you again');
    assert.deepEqual(await pageErrors(page, errors), []);
    await page.close();
  });

  test('Hide session: hide_session runs, the line leaves, the toast has Undo and Undo brings it back', async () => {
    const { page, errors } = await openLanes();
    const { quiet: key } = await keysOf(page);
    await lineOf(page, key).click({ button: 'right', position: { x: 60, y: 5 } });
    await page.click('.session-menu .mi[data-smi="hide"]');
    await page.waitForFunction((k) => !document.querySelector(`.stage .ln[data-k="${k}"]`), key);
    const marks = await page.evaluate(() => invoke('hidden_get', {}).then((h) => Object.values(h.sessions)));
    assert.deepEqual(marks.map((m) => [m.key, m.project]), [[key, 'demo-app']]);
    assert.equal(await page.textContent('.toast'), 'Session hidden from Vorna · Undo');
    await page.screenshot({ path: `${SHOTS}/session-menu-hidden.png` });

    await page.click('.toast .undo');
    await page.waitForSelector(`.stage .ln[data-k="${key}"]`);
    await page.waitForFunction(() => document.querySelector('.toast').textContent === 'Back in Active');
    assert.deepEqual(await page.evaluate(() => invoke('hidden_get', {}).then((h) => Object.keys(h.sessions))), []);
    assert.deepEqual(await pageErrors(page, errors), []);
    await page.close();
  });

  test('a line\'s ⋯ opens it under the button and closes it again', async () => {
    const { page, errors } = await openLanes();
    const { quiet } = await keysOf(page);
    // The ⋯ of the line's actions column, shown while the line is hovered.
    await lineOf(page, quiet).hover({ position: { x: 60, y: 5 } });
    const more = lineOf(page, quiet).locator('.session-row-more');
    const r = await more.boundingBox();
    await more.click();
    const menu = await menuState(page);
    // With no room right of the button in this narrow window it opens to its left.
    assert.deepEqual([Math.round(menu.right), menu.top], [Math.round(r.x), Math.round(r.y + r.height)]);
    assert.equal(await more.getAttribute('aria-expanded'), 'true');
    await more.click();
    assert.equal(await menuState(page), null);
    assert.equal(await more.getAttribute('aria-expanded'), 'false');
    await more.focus();
    await page.keyboard.press('Enter');
    assert.equal((await menuState(page)).focused, 'Hide session', 'opened by a key, the first item has the focus');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'session-row-more');
    assert.deepEqual(await pageErrors(page, errors), []);
    await page.close();
  });

  test('a refused hide toasts the refusal as text and the line stays', async () => {
    const { page } = await openLanes();
    const { quiet } = await keysOf(page);
    await page.evaluate(() => { window.__winAnswers.hide_session = { refuse: 'Vorna can keep <b>4096</b> hidden items.' }; });
    await lineOf(page, quiet).click({ button: 'right', position: { x: 60, y: 5 } });
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press(' ');
    await page.waitForFunction(() => document.querySelector('.toast.on'));
    assert.equal(await page.textContent('.toast'), 'Vorna can keep <b>4096</b> hidden items.');
    assert.equal(await page.locator('.toast b, .toast .undo').count(), 0);
    assert.equal(await lineOf(page, quiet).count(), 1);
    await page.close();
  });

  test('a list view line opens it by its element; nothing opens for a line the page does not know', async () => {
    const opened = await openStubbed(suite.browser, suite.host.url, { view: 'list' });
    const { page } = opened;
    await page.waitForFunction(() => window.__state.ds && window.__state.ds.PROJ && window.__state.ds.PROJ.length > 0, null,
      { timeout: 15000 });
    await openDocked(page);
    await page.waitForFunction(() => typeof VornaStrata !== 'undefined' && VornaStrata.root()
      && VornaStrata.root().querySelector('.lh[data-s], .pl[data-s]'));
    const result = await page.evaluate(() => {
      const hit = VornaStrata.root().querySelector('.lh[data-s], .pl[data-s]');
      const stray = document.createElement('div');
      stray.setAttribute('data-s', 'claude:nobody');
      const none = openSessionMenu(stray, 30, 40);
      const opened = openSessionMenu(hit, 30, 40);
      const menu = document.querySelector('.session-menu');
      return { none, opened, key: menuTarget && menuTarget.key, want: hit.getAttribute('data-k') || hit.getAttribute('data-s'),
        items: Array.from(menu.querySelectorAll('.mi')).map((item) => item.textContent) };
    });
    assert.equal(result.none, false);
    assert.equal(result.opened, true);
    assert.equal(result.key, result.want);
    assert.equal(result.items.at(-1), 'Hide sessionHidden sessions come back from Settings.');
    await page.close();
  });

  for (const colorScheme of ['light', 'dark']) {
    test(`the menu photographed, ${colorScheme}`, async () => {
      const { page } = await openLanes({ colorScheme });
      await lineOf(page, (await keysOf(page)).asking).click({ button: 'right', position: { x: 90, y: 6 } });
      await page.keyboard.press('ArrowDown');
      await page.screenshot({ path: `${SHOTS}/session-menu-${colorScheme}.png` });
      await page.close();
    });
  }
});
