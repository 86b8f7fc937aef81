// The settings view, the help panel and the footer menu in Debian's chromium
// over the bridge host: keys open and close them, changes go to set_setting
// and its answer is what the panel shows, refusals show their text, and the
// focus lands where a keyboard user expects it.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openBrowser } from './support/browser.mjs';
import { makeHome } from './support/home.mjs';
import { startHost } from './support/host.mjs';
import { openDocked, openStubbed } from './support/popdown.mjs';

const SHOTS = process.env.VORNA_SHOTS || '/var/tmp';

// The page booted and its pop-down opened the way the application opens
// it, the window commands stood in for.
async function ready(browser, url) {
  const { page, errors } = await openStubbed(browser, url);
  await openDocked(page);
  return { page, errors };
}

const shown = (page, selector) => page.evaluate((s) => {
  const node = document.querySelector(s);
  return !!node && !node.hidden && node.getClientRects().length > 0;
}, selector);

const focused = (page) => page.evaluate(() => {
  const node = document.activeElement;
  return node ? node.className + '|' + (node.textContent || '').trim() : '';
});

async function openSettingsByKey(page) {
  await page.keyboard.press('Control+Comma');
  await page.waitForFunction(() => SETP.open && document.querySelector('.setp .sbody'));
}

describe('settings, help and the footer menu', () => {
  let home;
  let host;
  let browser;

  before(async () => {
    home = makeHome();
    // The scan interval is fixed by the environment, so its choices are off.
    host = await startHost({ env: { ...home.env, AGENT_VORNA_INTERVAL: '60' } });
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    home?.remove();
  });

  test('Ctrl+, opens Settings with the chosen choice focused; Escape and Ctrl+, close it', async () => {
    const { page } = await ready(browser, host.url);
    await openSettingsByKey(page);
    assert.equal(await shown(page, '.setp'), true);
    assert.equal(await page.getAttribute('.setp', 'role'), 'dialog');
    assert.equal(await page.getAttribute('.setp', 'aria-label'), 'Settings');
    assert.equal(await focused(page), 'sopt on|Match system');
    const labels = await page.$$eval('.setp .slab', (nodes) => nodes.map((n) => n.textContent).filter(Boolean));
    assert.deepEqual(labels, ['Appearance', 'Chart brightness', 'Launch at login', 'Show or hide', 'Scan every', 'Tray',
      'Tray icon', 'Time shown', 'Size', 'Updates', 'Open in', 'Agent folders', 'About']);
    assert.match(await page.textContent('.setp .sfoot'), /^Saved on this computer · Dador Vorna 1\.0\.0/);

    await page.keyboard.press('Escape');
    assert.equal(await shown(page, '.setp'), false);
    assert.equal(await focused(page), 'fmore|⋯');

    await openSettingsByKey(page);
    await page.keyboard.press('Control+Comma');
    assert.equal(await shown(page, '.setp'), false);
    assert.deepEqual(await page.evaluate(() => window.__errs), []);
    await page.close();
  });

  test('a choice goes to set_setting and the panel redraws from its answer', async () => {
    const { page } = await ready(browser, host.url);
    await openSettingsByKey(page);
    await page.click('.setp .sopt[data-key="menubar"][data-value="\\"icon\\""]');
    await page.waitForFunction(() => SETTINGS.menubar === 'icon');
    assert.equal(await page.getAttribute('.setp .sopt[data-key="menubar"][data-value="\\"icon\\""]', 'aria-checked'), 'true');
    assert.equal(await page.evaluate(() => invoke('get_settings').then((s) => s.menubar)), 'icon');
    // Its note is gone with "Icon only".
    assert.equal(await page.evaluate(() => document.querySelector('.setp').textContent.includes('beside the icon')), false);

    await page.selectOption('.setp select[data-select="default_scale"]', { label: '1 day' });
    await page.waitForFunction(() => SETTINGS.default_scale === 24);

    // Arrow keys move through a radio group and choose.
    await page.focus('.setp .sopt[data-key="appearance"].on');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => SETTINGS.appearance === 'light');
    assert.equal(await focused(page), 'sopt on|Light');
    await page.click('.setp .sopt[data-key="appearance"][data-value="\\"system\\""]');
    await page.waitForFunction(() => SETTINGS.appearance === 'system');
    await page.close();
  });

  test('a fixed setting is dimmed and sends nothing; refusals show their text under the shortcut', async () => {
    const { page } = await ready(browser, host.url);
    await page.evaluate(() => {
      window.sent = [];
      const real = invoke;
      window.invoke = (name, args) => {
        window.sent.push(name);
        return real(name, args);
      };
    });
    await openSettingsByKey(page);
    const interval = await page.$$eval('.setp .sopt[data-key="interval_secs"]', (nodes) => nodes.map((n) => n.disabled));
    assert.deepEqual(interval, [true, true, true, true, true]);
    await page.click('.setp .sopt[data-key="interval_secs"][data-value="30"]', { force: true });
    assert.deepEqual(await page.evaluate(() => window.sent.filter((name) => name === 'set_setting')), []);

    const refusals = [
      ['interval_secs', 30, 'interval_secs is set by an environment variable'],
      ['default_scale', -4, 'hours, fitted or last used'],
      ['menubar', 'both', 'count or icon'],
    ];
    for (const [key, value, text] of refusals) {
      const before = await page.evaluate(() => JSON.stringify(SETTINGS));
      await page.evaluate(([k, v]) => setSetting(k, v), [key, value]);
      assert.equal(await page.textContent('.setp .snt.serr'), text);
      assert.equal(await page.evaluate(() => JSON.stringify(SETTINGS)), before);
    }
    // The next successful change clears it.
    await page.click('.setp .sopt[data-key="menubar_icon"][data-value="\\"mono\\""]');
    await page.waitForFunction(() => SETTINGS.menubar_icon === 'mono' && !document.querySelector('.setp .serr'));
    await page.close();
  });

  test('the shortcut recorder waits for a modifier, Escape cancels it alone, and a chord is sent', async () => {
    const { page } = await ready(browser, host.url);
    await openSettingsByKey(page);
    await page.evaluate(() => {
      window.sent = [];
      const real = invoke;
      window.invoke = (name, args) => {
        window.sent.push([name, args]);
        return real(name, args);
      };
    });
    await page.click('.setp .srec');
    assert.equal(await page.textContent('.setp .srec'), 'Press the new keys…');
    await page.keyboard.press('Shift+K');
    await page.keyboard.press('Control+Tab');
    assert.equal(await page.evaluate(() => SETP.recording), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => SETP.recording), false);
    assert.equal(await shown(page, '.setp'), true, 'Escape cancels the recording and leaves Settings open');

    await page.click('.setp .srec');
    await page.keyboard.press('Control+Alt+KeyK');
    await page.waitForFunction(() => !SETP.recording && window.sent.filter(([n]) => n === 'shortcut_pause').length === 4);
    const sent = (await page.evaluate(() => window.sent)).filter(([name]) => name === 'shortcut_pause' || name === 'set_setting');
    assert.deepEqual(sent.map(([name]) => name), ['shortcut_pause', 'shortcut_pause', 'shortcut_pause', 'set_setting',
      'shortcut_pause']);
    assert.deepEqual(sent[3][1], { key: 'shortcut', value: 'Ctrl+Alt+K' });
    assert.deepEqual(sent.filter(([n]) => n === 'shortcut_pause').map(([, a]) => a.paused), [true, false, true, false]);
    // Whatever the run decides, the button shows the settings' own label or
    // the refusal's text under it.
    const label = await page.evaluate(() => SETTINGS.shortcut_label);
    assert.equal(await page.textContent('.setp .srec'), label);
    await page.close();
  });

  test('? opens the help panel with the keys; the footer menu and help close each other', async () => {
    const { page } = await ready(browser, host.url);
    await page.keyboard.press('?');
    assert.equal(await shown(page, '.khelp'), true);
    assert.equal(await page.getAttribute('.khelp', 'aria-label'), 'Help: what you are looking at');
    assert.equal(await focused(page), 'khelp|' + (await page.textContent('.khelp')).trim());
    const keys = await page.$$eval('.khelp .kkeys kbd', (nodes) => nodes.map((n) => n.textContent));
    const label = await page.evaluate(() => SETTINGS.shortcut_label);
    assert.deepEqual(keys, ['pinch, or hold Ctrl and scroll', 'drag sideways', 'click a project', 'click a session', 'type',
      '↑ ↓ → ←', 'Enter · Ctrl+O', 'Ctrl+, · Ctrl+R', 'Esc · Ctrl+Q', label]);

    await page.click('.fmore');
    assert.equal(await shown(page, '.fmenu'), true);
    assert.equal(await shown(page, '.khelp'), false, 'opening the footer menu closes help');
    await page.click('.qkeys');
    assert.equal(await shown(page, '.fmenu'), false);
    assert.equal(await shown(page, '.khelp'), true, 'the press on ? closes the menu and opens help');

    await page.keyboard.press('Escape');
    assert.equal(await shown(page, '.khelp'), false);
    assert.equal(await focused(page), 'qkeys|?');
    assert.deepEqual(await page.evaluate(() => window.__errs), []);
    await page.close();
  });

  test('the footer menu by keyboard, and a press outside closes it without reaching the page', async () => {
    const { page } = await ready(browser, host.url);
    await page.focus('.fmore');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(page), 'fmi mi|Settings…Ctrl+,');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(page), 'fmi mi|Quit Dador Vorna');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(page), 'fmi mi|Filter projects and sessions…Ctrl+F');
    await page.keyboard.press('Escape');
    assert.equal(await shown(page, '.fmenu'), false);
    assert.equal(await focused(page), 'fmore|⋯');

    await page.keyboard.press('Enter');
    assert.equal(await focused(page), 'fmi mi|Settings…Ctrl+,', 'a keyboard press on ⋯ focuses the first item');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => SETP.open);

    await page.keyboard.press('Escape');
    await page.click('.fmore');
    await page.evaluate(() => {
      window.clicks = 0;
      document.body.addEventListener('click', () => window.clicks++);
    });
    await page.mouse.click(150, 200);
    assert.equal(await shown(page, '.fmenu'), false);
    assert.equal(await page.evaluate(() => window.clicks), 0);
    await page.close();
  });

  test('typing opens the filter, Escape clears it; Ctrl+= and Ctrl+0 step the size', async () => {
    const { page } = await ready(browser, host.url);
    await page.keyboard.press('g');
    assert.equal(await shown(page, '.fbar'), true);
    assert.equal(await page.inputValue('.fbar .fin'), 'g');
    assert.equal(await focused(page), 'fin|');
    await page.keyboard.type('it');
    assert.equal(await page.evaluate(() => window.__state.filter), 'git');
    await page.keyboard.press('Escape');
    assert.equal(await shown(page, '.fbar'), false);
    assert.equal(await page.evaluate(() => window.__state.filter), '');

    // Back in time, n returns to now and does not filter.
    await page.evaluate(() => { VornaNavigation.setBack(5); });
    await page.keyboard.press('n');
    assert.equal(await shown(page, '.fbar'), false);
    await page.evaluate(() => { VornaNavigation.setBack(0); });
    await page.keyboard.press('Control+f');
    assert.equal(await shown(page, '.fbar'), true);
    await page.keyboard.press('Escape');

    await page.keyboard.press('Control+Equal');
    await page.waitForFunction(() => SETTINGS.size === 1.1);
    await page.keyboard.press('Control+0');
    await page.waitForFunction(() => SETTINGS.size === 1);
    assert.equal(await page.evaluate(() => window.__zooming), 0);
    await page.close();
  });

  test('a short docked pop-down grows for Settings and shrinks back only after the closing click', async () => {
    const { page } = await ready(browser, host.url);
    await page.evaluate(() => {
      window.places = [];
      // The page's own state, docked and 300 design px tall.
      VornaWindow.setClosed(false);
      VornaPopdownGeometry.setGeo({ x: 0, y: 0, w: 496 * ZOOM, h: 300 * ZOOM, hs: 300 * ZOOM, attached: true });
      // The layout takes the panel's room as its floor; called bare, it lays
      // out the window where it is.
      window.place = (g = window.__state.geo) => {
        window.places.push({ h: Math.round(g.h / ZOOM), open: SETP.open, pressing: VornaPage.M4.room.pressing });
        VornaPopdownGeometry.setGeo({ ...window.__state.geo, h: Math.max(g.h, panelMinH() * ZOOM) });
      };
      window.addEventListener('click', () => window.places.push('click'));
    });
    await openSettingsByKey(page);
    assert.equal(await page.evaluate(() => Math.round(window.__state.geo.h / ZOOM)), 500);
    await page.click('.setp .sclose');
    await page.waitForFunction(() => places.length === 3);
    assert.deepEqual(await page.evaluate(() => places), [
      { h: 300, open: true, pressing: false },
      'click',
      { h: 300, open: false, pressing: false },
    ]);
    // Opened again, a tall enough window is not laid out for the panel.
    await page.evaluate(() => { VornaPopdownGeometry.updateGeo({ h: 600 * ZOOM, hs: 600 * ZOOM }); });
    await openSettingsByKey(page);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => places.length), 3);
    await page.close();
  });

  test('light and dark pictures of Settings and help', async () => {
    for (const scheme of ['light', 'dark']) {
      const { page } = await ready(browser, host.url);
      await page.emulateMedia({ colorScheme: scheme });
      // A ground where the lanes would be, so the panels are seen over something.
      await page.evaluate((dark) => {
        document.body.style.cssText = 'min-height:100vh;background:' + (dark ? '#1f1d1b' : '#f3f1ec');
      }, scheme === 'dark');
      await openSettingsByKey(page);
      await page.screenshot({ path: `${SHOTS}/settings-${scheme}.png` });
      await page.click('.setp [data-section="activity"]');
      await page.waitForFunction(() => SETP.activity && document.activeElement.classList.contains('srange'));
      await page.keyboard.press('ArrowLeft');
      assert.equal(await page.textContent('.setp .sread'), '45%');
      await page.screenshot({ path: `${SHOTS}/brightness-${scheme}.png` });
      await page.keyboard.press('Escape');
      // With the focus on ⋯, ? belongs to the button: type it on the page.
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press('?');
      await page.waitForFunction(() => VornaPage.M4.helpOpen);
      await page.screenshot({ path: `${SHOTS}/help-${scheme}.png` });
      await page.evaluate(() => { document.querySelector('.khelp').scrollTop = 1e6; });
      await page.screenshot({ path: `${SHOTS}/help-end-${scheme}.png` });
      await page.keyboard.press('Escape');
      await page.click('.fmore');
      await page.screenshot({ path: `${SHOTS}/fmenu-${scheme}.png` });
      assert.deepEqual(await page.evaluate(() => window.__errs), []);
      await page.close();
    }
  });
});
