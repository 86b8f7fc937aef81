// The welcome page in Debian's chromium, served by the bridge host, with
// window.__WELCOME set as the application sets it and the page's commands
// answered by the test: what the guide says it found, its keys and ends,
// its options, What's New's note text and About's keys.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openPage } from './support/browser.mjs';
import { startSuite } from './support/suite.mjs';

const SETTINGS = {
  menubar_icon: 'colour', auto_install: false, auto_update_check: true, size: 1, shortcut_label: 'Ctrl+Alt+Super+V',
  autostart: true,
};

function welcomeObject(over) {
  return {
    view: 'welcome', page: 1, quiet: true, shortcut: 'Ctrl+Alt+Super+V', version: '1.0.0', version_label: '1.0.0',
    daily: true, move: false, vorna_at: null, item_hidden: false, autostart: false, login_offered: false, autoinstall: false,
    settings: SETTINGS, size_steps: [0.8, 0.9, 1, 1.1, 1.25, 1.4, 1.5], standin: false, scene: null, notes: null,
    ...over,
  };
}

const FOUND = {
  state: 'found', claude: { sessions: 12, projects: 4 }, codex: { sessions: 0, projects: 0 },
  antigravity: { sessions: 0, projects: 0 }, history: false,
  products: { claude: 'present', codex: 'absent', antigravity: 'absent' },
};

// The page on the host's origin, its commands kept in order and answered
// here; welcome_set fails for the key given as refuse.
// found: the answer of welcome_found, or a function of how many were asked.
async function openWelcome(suite, over, { refuse = null, found = FOUND } = {}) {
  const url = new URL(suite.host.url);
  url.pathname = '/welcome.html';
  const calls = [];
  const settings = { ...SETTINGS }; // what the application holds, changed by welcome_set
  const page = await suite.browser.newPage();
  page.setDefaultTimeout(10000);
  await page.addInitScript((object) => { window.__WELCOME = object; }, welcomeObject(over));
  await page.route('**/invoke/**', async (route) => {
    const name = route.request().url().split('/invoke/')[1].split('?')[0];
    const args = JSON.parse(route.request().postData() || '{}');
    calls.push({ name, args });
    if (name === 'welcome_set' && args.key === refuse) return route.fulfill({ status: 400, body: 'that did not work' });
    if (name === 'welcome_set') settings[args.key === 'auto_install_updates' ? 'auto_install' : args.key] = args.value;
    const foundNow = typeof found === 'function' ? found(calls.filter((c) => c.name === 'welcome_found').length) : found;
    const answers = { welcome_found: foundNow, get_settings: settings, welcome_set: settings };
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answers[name] ?? null) });
  });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(url.toString());
  await page.waitForFunction(() => document.querySelector('#w h1'));
  const named = (name) => calls.filter((c) => c.name === name);
  const shown = () => page.evaluate(() => document.getElementById('w').dataset.page);
  return { page, calls, named, shown, errors };
}

// Waits for the page's calls to reach the test: the page sends them over
// fetch, so they arrive a moment after the key or click.
async function until(check, what) {
  for (let i = 0; i < 500 && !check(); i++) await new Promise((resolve) => setTimeout(resolve, 10));
  assert.ok(check(), what);
}

describe('the welcome page', () => {
  let suite;

  before(async () => {
    suite = await startSuite();
  });

  after(async () => {
    await suite?.stop();
  });

  test('What it found names all four tools, and says it is still counting while the figures move', async () => {
    const rows = (w) => w.page.evaluate(() => Array.from(document.querySelectorAll('#w .rows .row'))
      .map((row) => [row.dataset.tool, row.querySelector('.what').textContent]));
    const status = (w) => w.page.evaluate(() => document.querySelector('#w .status').textContent);
    // An empty home: every tool named, each where it was looked for.
    const none = { state: 'found', history: false, products: { claude: 'absent', codex: 'absent', antigravity: 'absent', opencode: 'absent' } };
    for (const tool of ['claude', 'codex', 'antigravity', 'opencode']) none[tool] = { sessions: 0, projects: 0 };
    const empty = await openWelcome(suite, { page: 2 }, { found: none });
    await empty.page.waitForFunction(() => document.querySelectorAll('#w .rows .row').length === 4);
    assert.deepEqual(await rows(empty), [
      ['claude', 'not found on this computerLooked in ~/.claude.'], ['codex', 'not found on this computerLooked in ~/.codex.'],
      ['antigravity', 'not found on this computerLooked in ~/.gemini/antigravity.'],
      ['opencode', 'not found on this computerLooked in ~/.local/share/opencode.'],
    ]);
    assert.match(await empty.page.evaluate(() => document.querySelector('#w').textContent), /OpenCode/);
    // In the guide's window, all of it above the footer.
    await empty.page.setViewportSize({ width: 660, height: 682 });
    const below = await empty.page.evaluate(() => {
      const top = document.querySelector('#w .foot').getBoundingClientRect().top;
      return Array.from(document.querySelector('#w .body').children).filter((n) => n.getBoundingClientRect().bottom > top + 1).map((n) => n.className);
    });
    assert.deepEqual(below, []);
    await empty.page.close();

    // A first launch: the scans go on while the page is open, and the
    // figures follow them; a tool given no count is not said to have none.
    const products = { claude: 'present', codex: 'absent', antigravity: 'absent', opencode: 'present' };
    const scan = (n) => ({ state: 'found', history: false, products, claude: { sessions: n, projects: 48 }, codex: { sessions: 0, projects: 0 }, antigravity: { sessions: 0, projects: 0 } });
    const steps = (asked) => (asked <= 1 ? { state: 'reading' } : asked <= 3 ? scan(110) : asked <= 5 ? scan(156) : scan(200));
    const w = await openWelcome(suite, { page: 2 }, { found: steps });
    await w.page.waitForFunction(() => document.querySelector('#w .status').textContent === 'Still counting…');
    await w.page.waitForFunction(() => /200 sessions/.test(document.querySelector('#w .rows').textContent));
    // Once the figures stand still, it stops saying so.
    await w.page.waitForFunction(() => document.querySelector('#w .status').textContent === '', null, { timeout: 8000 });
    assert.deepEqual(await rows(w), [['claude', '200 sessions in 48 projects'], ['opencode', 'found on this computerIts sessions show in Dador Vorna.']]);
    for (const scheme of ['light', 'dark']) {
      await w.page.emulateMedia({ colorScheme: scheme });
      if (process.env.VORNA_SHOTS_DIR) await w.page.screenshot({ path: `${process.env.VORNA_SHOTS_DIR}/welcome-found-${scheme}.png` });
    }
    assert.equal(await status(w), '');
    assert.deepEqual(w.errors, []);
    await w.page.close();
  });

  test('turns its five pages by keys and ends once on Done', async () => {
    const w = await openWelcome(suite, { page: 9 });
    assert.equal(await w.shown(), '5', 'a page past the last opens the last');
    await w.page.keyboard.press('ArrowLeft');
    assert.equal(await w.shown(), '4');
    await w.page.keyboard.press('ArrowLeft');
    await w.page.keyboard.press('ArrowLeft');
    assert.equal(await w.shown(), '2');
    await w.page.waitForFunction(() => document.querySelectorAll('.rows .row').length === 1);
    assert.equal(await w.page.textContent('.rows .row'), 'Claude Code12 sessions in 4 projects');
    await w.page.keyboard.press('ArrowRight');
    await w.page.keyboard.press('Enter');
    await w.page.keyboard.press('Enter');
    assert.equal(await w.shown(), '5');
    await w.page.click('.foot button.blue');
    await w.page.click('.foot button.blue').catch(() => {});
    await until(() => w.named('welcome_done').length > 0, 'Done ends the guide');
    await w.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.equal(w.named('welcome_done').length, 1, 'Done twice ends the guide once');
    assert.deepEqual(w.named('welcome_done')[0].args, { skipped: false, login: true });
    assert.ok(w.named('window_acted').length >= 5, 'each turn counts as use');
    assert.ok(w.named('window_shown').length === 1);
    assert.deepEqual(w.errors, []);
    await w.page.close();
  });

  test('its last page says where vorna is while ~/.local/bin does not link it, and nothing once it does', async () => {
    const at = '/srv/x/lib/dador-vorna/vorna';
    for (const [vornaAt, line] of [[at, `In a terminal, run vorna as ${at} (it is not linked in ~/.local/bin).`], [null, null]]) {
      const w = await openWelcome(suite, { page: 5, vorna_at: vornaAt });
      const shown = await w.page.evaluate(() => document.querySelector('#w .vorna-at')?.textContent ?? null);
      assert.equal(shown, line);
      assert.deepEqual(w.errors, []);
      await w.page.close();
    }
  });

  test('Escape skips, and a guide that never showed its options sends no login choice', async () => {
    const w = await openWelcome(suite, { page: 2 });
    await w.page.keyboard.press('Escape');
    await until(() => w.named('welcome_done').length > 0, 'Escape ends the guide');
    assert.deepEqual(w.named('welcome_done').map((c) => c.args), [{ skipped: true, login: null }]);
    await w.page.close();
  });

  test('its options change the settings, and keys inside them do not turn the page', async () => {
    const w = await openWelcome(suite, { page: 3 }, { refuse: 'size' });
    await w.page.focus('.switch[data-opt="login"]');
    await w.page.keyboard.press('ArrowRight');
    assert.equal(await w.shown(), '3');
    await w.page.click('.switch[data-opt="login"]');
    await w.page.waitForFunction(() => !document.querySelector('.switch[data-opt="login"]').checked);
    await w.page.click('[data-icon="mono"]');
    await w.page.waitForFunction(() => document.querySelector('[data-icon="mono"]').classList.contains('on'));
    await w.page.click('[data-size="1"]');
    await w.page.waitForFunction(() => document.querySelector('.after.error'));
    await until(() => w.named('welcome_set').length === 3, 'three changes');
    assert.equal(await w.page.textContent('.after'), 'that did not work');
    const sets = w.named('welcome_set').map((c) => c.args).sort((a, b) => a.key.localeCompare(b.key));
    assert.deepEqual(sets,
      [{ key: 'autostart', value: false }, { key: 'menubar_icon', value: 'mono' }, { key: 'size', value: 1.1 }]);
    await w.page.click('.foot button.plain'); // Back
    await w.page.keyboard.press('Escape');
    await until(() => w.named('welcome_done').length > 0, 'Escape ends the guide');
    assert.deepEqual(w.named('welcome_done')[0].args, { skipped: true, login: false });
    await w.page.close();
  });

  test('What’s New draws bold and code only, shows markup as text, and Enter closes it', async () => {
    const notes = [{ version: '1.1', badge: 'NEW', headline: 'Later', blocks: [{ p: 'A <b>tag</b> stays text.' },
      { li: '**Bold:** words' }, { li: 'the bundled `vorna` command' }] },
    { version: '1.0', badge: 'INSTALLED', headline: null, blocks: [] }];
    const w = await openWelcome(suite, { view: 'whatsnew', notes });
    const cards = await w.page.evaluate(() => Array.from(document.querySelectorAll('.wn'), (c) => ({
      badge: c.querySelector('.badge').textContent, bold: c.querySelectorAll('b').length,
      code: c.querySelectorAll('code').length,
      items: c.querySelectorAll('li').length, text: c.querySelector('p') ? c.querySelector('p').textContent : null,
    })));
    assert.deepEqual(cards, [{ badge: 'NEW', bold: 1, code: 1, items: 2, text: 'A <b>tag</b> stays text.' },
      { badge: 'INSTALLED', bold: 0, code: 0, items: 0, text: null }]);
    if (process.env.VORNA_SHOTS_DIR) await w.page.screenshot({ path: `${process.env.VORNA_SHOTS_DIR}/whatsnew.png` });
    await w.page.keyboard.press('Enter');
    await until(() => w.named('window_close').length === 1, 'Enter closes What’s New');
    await w.page.close();

    const empty = await openWelcome(suite, { view: 'whatsnew', notes: [] });
    assert.equal(await empty.page.textContent('.empty'), 'No release notes in this build.');
    await empty.page.close();
  });

  test('About opens the guide or What’s New and Escape closes it', async () => {
    const w = await openWelcome(suite, { view: 'about', version_label: '1.0.0 (beta 7)' });
    assert.equal(await w.page.textContent('.version'), 'Version 1.0.0 (beta 7)');
    await w.page.click('[data-act="started"]');
    await w.page.click('[data-act="whatsnew"]');
    await w.page.keyboard.press('Escape');
    await until(() => w.named('window_close').length === 1, 'Escape closes About');
    await until(() => w.named('welcome_open').length === 1 && w.named('whatsnew_open').length === 1, 'both buttons');
    assert.deepEqual(w.named('welcome_open')[0].args, { page: 1 });
    await w.page.close();
  });
});
