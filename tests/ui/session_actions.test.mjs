// The session actions in Debian's chromium over the bridge host and the real
// engine: the detail's Continue button and its menu (keys, Escape, the
// terminal resume reaching the fake log), the reader's foot from the route
// info, the Open-in menu and Settings section, and the Agent folders
// section (add cancelled by the test run's chooser, remove reaching
// config.json). Photographs, light and dark.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeLanesHome } from './support/lanes_home.mjs';
import { openDocked, openStubbed } from './support/popdown.mjs';
import { startSuite } from './support/suite.mjs';

const SHOTS = process.env.VORNA_SHOTS || '/var/tmp';

const ACCOUNT = '4c1d5b8e-2f0a-4b7e-9c3d-1e2f3a4b5c6d';
const ORG = '7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d';

let suite;
let fakeLog;
let added;

// The fixture home, with a fake log for the openers and one agent folder
// added by hand.
function home() {
  const h = makeLanesHome();
  fakeLog = path.join(h.root, 'fake-open.log');
  added = path.join(h.root, 'home', 'agents', 'claude-extra');
  fs.mkdirSync(path.join(added, 'projects'), { recursive: true });
  fs.mkdirSync(path.join(h.testRoot, 'config'), { recursive: true });
  fs.writeFileSync(path.join(h.testRoot, 'config', 'config.json'), JSON.stringify({ agent_folders: [{ agent: 'claude', path: added }] }));
  h.env.AGENT_VORNA_FAKE_LOG = fakeLog;
  return h;
}

before(async () => {
  suite = await startSuite({ home });
});

after(() => suite?.stop());

const logLines = () => (fs.existsSync(fakeLog) ? fs.readFileSync(fakeLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);

async function openPopdown({ colorScheme = 'light', on = suite } = {}) {
  const opened = await openStubbed(on.browser, on.host.url, { view: 'lanes', viewport: { width: 560, height: 640 } });
  const { page } = opened;
  await page.emulateMedia({ colorScheme });
  await page.waitForFunction(() => window.__state.ds && window.__state.ds.SBY && Object.keys(window.__state.ds.SBY).length > 0, null, { timeout: 20000 });
  await page.waitForFunction(() => window.__openIn && window.__openIn.view, null, { timeout: 10000 });
  await openDocked(page);
  return opened;
}

// The session's detail with its foot drawn from the route info.
async function openDetail(page) {
  const key = await page.evaluate(() => Object.values(window.__state.ds.SBY).filter((s) => s.proj === 'demo-app').sort((a, b) => a.t - b.t)[0].key);
  await page.evaluate((k) => pickLine(k), key);
  await page.waitForSelector('.det .dfoot .occ');
  return key;
}

const menuState = (page) => page.evaluate(() => {
  const menu = document.querySelector('.ocmenu');
  if (!menu || menu.hidden) return null;
  return {
    rows: Array.from(menu.querySelectorAll('.mi')).map((m) => m.querySelector('.ocname') ? m.querySelector('.ocname').textContent + '|' + (m.querySelector('.ocnote') || {}).textContent : m.textContent),
    def: Array.from(menu.querySelectorAll('.mi.def')).map((m) => m.getAttribute('aria-label')),
    focused: menu.contains(document.activeElement) ? document.activeElement.textContent : null,
    open: openMenus().map((m) => m.name),
  };
});

// A taller window than the docked pop-down chose, for the pictures.
async function tall(page) {
  await page.setViewportSize({ width: 560, height: 520 });
  await page.evaluate(() => { window.__winFrame = { x: 0, y: 0, w: 560, h: 520 }; place(); });
  await page.waitForTimeout(300);
}

const pageErrors = async (page, errors) => [...errors.filter((t) => !t.startsWith('Failed to load resource')), ...await page.evaluate(() => window.__errs.slice())];

describe('the Continue button', () => {
  test('the foot offers Continue; its menu lists the places, walks by keys and closes on Escape; Continue resumes in the terminal', async () => {
    const { page, errors } = await openPopdown();
    const key = await openDetail(page);
    const go = page.locator('.det .ocgo');
    assert.equal(await go.textContent(), 'Continue');
    assert.equal(await go.getAttribute('aria-label'), 'Continue in Resume in terminal');
    assert.equal(await page.evaluate(() => VornaReaderFoot.routes().values().next().value.r.kind), 'open');

    await page.click('.det .occaret');
    let menu = await menuState(page);
    assert.deepEqual(menu.rows, ['Resume in terminal|terminal', 'file manager|folder', 'Claude Code|new session', 'Claude Cowork|new task',
      'Antigravity IDE|folder', 'Visual Studio Code|folder', 'Cursor|folder', 'Zed|folder', 'terminal|folder',
      'Copy resume command']);
    assert.deepEqual(menu.def, ['Resume in terminal, terminal, what Continue does']);
    assert.deepEqual(menu.open, ['open']);
    assert.equal(await page.getAttribute('.det .occaret', 'aria-expanded'), 'true');
    assert.match(menu.focused, /^Resume in terminal/);
    await page.keyboard.press('ArrowUp');
    assert.equal((await menuState(page)).focused, 'Copy resume command', 'Up from the first wraps to the last');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowDown');
    assert.match((await menuState(page)).focused, /^file manager/);
    await page.keyboard.press('Escape');
    assert.equal(await menuState(page), null);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('occaret')), true, 'the focus is back on the caret');
    assert.equal(await page.evaluate(() => !!window.__state.sel), true, 'Escape closed only the menu, not the reader');

    await page.click('.det .occaret');
    await page.evaluate(() => document.querySelector('.det .occaret').click());
    assert.equal(await menuState(page), null, 'a second press of the caret closes it');

    const before = logLines().length;
    await go.click();
    await page.waitForFunction(() => /Resuming/.test(document.querySelector('.toast')?.textContent || ''));
    await page.waitForFunction(() => window.__state.opened);
    await waitFor(() => logLines().length > before);
    const line = logLines().slice(before).find((l) => l.open === 'resume_in_terminal');
    assert.deepEqual([line.tool, line.terminal, /^[0-9a-f]{16}$/.test(line.cmd_fnv64)], ['claude', 'Terminal', true]);
    assert.deepEqual(await pageErrors(page, errors), []);
    await page.close();
  });

  test('Copy resume command asks the application and says so', async () => {
    const { page } = await openPopdown();
    await openDetail(page);
    await page.click('.det .occaret');
    await page.locator('.ocmenu .mi', { hasText: 'Copy resume command' }).click();
    await page.waitForFunction(() => /Resume command copied|resume/i.test(document.querySelector('.toast')?.textContent || ''));
    await page.close();
  });

  test('pictures, light and dark', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { page } = await openPopdown({ colorScheme });
      await openDetail(page);
      await tall(page);
      await page.screenshot({ path: path.join(SHOTS, `vorna-actions-foot-${colorScheme}.png`) });
      await page.click('.det .occaret');
      await page.screenshot({ path: path.join(SHOTS, `vorna-actions-menu-${colorScheme}.png`) });
      await page.close();
    }
  });
});

async function waitFor(check, ms = 5000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('not in time');
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

const settingsRows = (page, selector) => page.$$eval(selector, (rows) => rows.map((r) => r.textContent));

describe('Open in', () => {
  test('the row menu of a project leads to its Open-in menu; an app line opens the folder there', async () => {
    const { page, errors } = await openPopdown();
    const row = page.locator('.stage .row-hit[data-p="demo-app"]');
    await row.click({ button: 'right', position: { x: 12, y: 8 } });
    const mine = await settingsRows(page, '.mine-menu:not([hidden]) .mi');
    assert.deepEqual(mine.slice(0, 2), ['Open in file managerShift+Ctrl+O', 'Open in…›'], 'the row menu starts with the Open-in lines');
    const rowMenu = await page.locator('.mine-menu:not([hidden])').boundingBox();
    await page.locator('.mine-menu .mi', { hasText: 'Open in…' }).click();
    const opened = await page.locator('.oimenu:not([hidden])').boundingBox();
    // In the row menu's place, as far as the window holds it below.
    const room = await page.evaluate(() => window.innerHeight);
    const top = Math.max(8, Math.min(room - opened.height - 8, rowMenu.y));
    assert.deepEqual([Math.round(opened.x), Math.round(opened.y)], [Math.round(rowMenu.x), Math.round(top)], 'in the row menu\'s place');
    const items = await settingsRows(page, '.oimenu:not([hidden]) .mi');
    assert.equal(items[0], 'Open in file managerShift+Ctrl+O');
    assert.equal(items.at(-1), 'Choose apps…');
    assert.deepEqual(await page.evaluate(() => openMenus().map((m) => m.name)), ['openin']);
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Open in Claude Code');
    const before = logLines().length;
    await page.keyboard.press('Enter');
    await waitFor(() => logLines().length > before);
    const line = logLines().at(-1);
    assert.equal(line.app, 'claude-code');
    assert.equal(await page.evaluate(() => document.querySelector('.oimenu').hidden), true);
    assert.deepEqual(await pageErrors(page, errors), []);
    await page.close();
  });

  test('with Make it mine off a right-click opens it at the pointer, the menu key under the row; Escape closes it', async () => {
    const { page, errors } = await openPopdown();
    await page.evaluate(() => { window.__mine.on = false; });
    await tall(page);
    const row = page.locator('.stage .row-hit[data-p="demo-app"]');
    const box = await row.boundingBox();
    await page.mouse.click(box.x + 12, box.y + 8, { button: 'right' });
    const menu = page.locator('.oimenu');
    const at = await menu.boundingBox();
    assert.deepEqual([Math.round(at.x), Math.round(at.y)], [Math.round(box.x + 14), Math.round(box.y + 10)]);
    assert.match(await page.evaluate(() => document.activeElement.textContent), /^Open in /);
    await page.keyboard.press('End');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Choose apps…');
    await page.keyboard.press('Escape');
    assert.equal(await menu.isHidden(), true);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.p), 'demo-app', 'the focus is back on the row');
    await page.keyboard.press('Shift+F10');
    assert.equal(await menu.isHidden(), false);
    const under = await menu.boundingBox();
    assert.ok(Math.abs(under.y - (box.y + box.height + 2)) <= 1, 'under the row');
    await page.mouse.click(5, 5);
    assert.equal(await menu.isHidden(), true, 'a press outside closes it');
    assert.deepEqual(await pageErrors(page, errors), []);
    await page.close();
  });

  test('a project whose folder the scan found gone offers its path instead of opening', async () => {
    const { page, errors } = await openPopdown();
    const before = logLines().length;
    await page.evaluate(() => {
      const website = window.__state.ds.PROJ.find((p) => p.name === 'website');
      website.gone = true;
      VornaHooks.call('openInDefault', website.root);
    });
    await page.waitForSelector('.toast.on [data-oigone="copy"]');
    assert.match(await page.textContent('.toast.on'), /^This folder is no longer on this computer\.Copy pathShow enclosing folder$/);
    await page.click('.toast.on [data-oigone="copy"]');
    await page.waitForFunction(() => /Path copied|copy/i.test(document.querySelector('.toast.on')?.textContent || ''));
    assert.equal(logLines().slice(before).some((l) => l.opener === 'folder' || l.app), false, 'nothing was opened');
    assert.deepEqual(await pageErrors(page, errors), []);
    await page.close();
  });

  test('Settings: hide, reorder and make default through the engine; Add an app… cancelled says so', async () => {
    const { page, errors } = await openPopdown();
    await page.evaluate(() => openSettings('openin'));
    await page.waitForSelector('#setopenin .oirow');
    const names = () => page.$$eval('#setopenin .oirow b', (b) => b.map((x) => x.textContent));
    const first = await names();
    assert.equal(first[0], 'file manager');
    assert.equal(await page.getAttribute('#setopenin .oirow:first-child [data-oi-act="up"]', 'aria-disabled'), 'true');
    assert.equal(await page.getAttribute('#setopenin .oirow:last-child [data-oi-act="down"]', 'aria-disabled'), 'true');

    await page.click('#setopenin .oirow:first-child [data-oi-act="down"]');
    await page.waitForFunction(() => document.querySelector('#setopenin .oirow b').textContent === 'Claude Code');
    assert.deepEqual((await names()).slice(0, 2), ['Claude Code', 'file manager']);

    await page.click('#setopenin .oirow[data-id="finder"] [data-oi-act="show"]');
    await page.waitForSelector('#setopenin .oirow.off[data-id="finder"]');
    assert.equal(await page.evaluate(() => VornaOpenIn.defaultApp().id), 'claude-code', 'a hidden default gives way to the first shown');
    await page.click('#setopenin .oirow[data-id="zed"] [data-oi-act="default"]');
    await page.waitForFunction(() => window.__openIn.view.default === 'zed');
    assert.equal(await page.textContent('#setopenin .oirow[data-id="zed"] .oidef'), 'Default');

    await page.click('#setopenin [data-oi-act="add"]');
    await page.waitForSelector('#setopenin .oiresult');
    assert.equal(await page.textContent('#setopenin .oiresult'), 'No app was added.');
    assert.equal(await page.evaluate(() => SETP.recording), false, 'the shortcut recorder never starts');
    assert.deepEqual(await pageErrors(page, errors), []);
    await page.close();
  });
});

describe('Agent folders', () => {
  test('lists the homes; Add folder… cancelled says so; Remove stops reading an added folder', async () => {
    const { page, errors } = await openPopdown();
    await page.evaluate(() => openSettings('agentfolders'));
    await page.waitForSelector('#setagentfolders .afrow');
    const rows = await settingsRows(page, '#setagentfolders .afrow');
    assert.equal(rows[0], 'Claude Code~/.claude · Default6 sessions');
    assert.equal(rows.length, 2, 'the default homes that are not here are left out');
    assert.match(rows[1], /^Claude Code~\/agents\/claude-extra · Added/);
    assert.equal(await page.textContent('#setagentfolders .slab'), 'Agent folders');

    await page.click('#setagentfolders [data-af-act="add"]');
    await page.waitForSelector('#setagentfolders .afresult');
    assert.equal(await page.textContent('#setagentfolders .afresult'), 'No folder was added.');
    assert.equal(await page.evaluate(() => SETP.recording), false);
    assert.equal(await page.evaluate(() => document.querySelector('#setagentfolders .afadd').disabled), false);
    await page.locator('#setagentfolders').screenshot({ path: path.join(SHOTS, 'vorna-actions-agentfolders-added.png') });

    await page.focus('#setagentfolders u[data-af-act="remove"]');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => /Removed/.test(document.querySelector('#setagentfolders .afresult')?.textContent || ''));
    assert.equal((await settingsRows(page, '#setagentfolders .afrow')).length, 1);
    const config = JSON.parse(fs.readFileSync(path.join(suite.home.testRoot, 'config', 'config.json'), 'utf8'));
    assert.deepEqual(config.agent_folders ?? [], []);
    assert.deepEqual(await pageErrors(page, errors), []);
    await page.close();
  });

  test('pictures of both sections, light and dark', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { page } = await openPopdown({ colorScheme });
      await tall(page);
      for (const section of ['openin', 'agentfolders']) {
        await page.evaluate((name) => openSettings(name), section);
        await page.waitForSelector(section === 'openin' ? '#setopenin .oirow' : '#setagentfolders .afrow');
        await page.screenshot({ path: path.join(SHOTS, `vorna-actions-${section}-${colorScheme}.png`) });
      }
      await page.close();
    }
  });
});

describe('Accounts', () => {
  // The scan's accounts come from the sessions of the Claude app; one is
  // laid into the page's model as such a scan gives it. A later scan would
  // take it away again, so this runs over a home nothing changes, with the
  // timer's scans an hour apart, once the scan of the launch is in.
  let quiet;
  before(async () => {
    const home = makeLanesHome();
    home.env.AGENT_VORNA_INTERVAL = '3600';
    quiet = await startSuite({ home: () => home });
  });
  after(() => quiet?.stop());

  test('a Claude account is named in Settings; Return saves it and the page takes the name', async () => {
    const { page, errors } = await openPopdown({ on: quiet });
    await page.waitForFunction(() => !window.__state.scanning);
    await page.evaluate(() => VornaStart.scanSettled());
    await page.evaluate((id) => window.__state.ds.accounts.push({ tool: 'claude', id, label: null, default_label: 'ann@example.org', sessions: 3, hidden: false }),
      `${ACCOUNT}/${ORG}`);
    await page.evaluate(() => openSettings('accounts'));
    const field = page.locator('#setaccounts input[data-acct]');
    await field.waitFor();
    assert.equal(await field.getAttribute('placeholder'), 'ann@example.org');
    assert.equal(await field.getAttribute('aria-label'), 'Name for ann@example.org');
    assert.match(await page.textContent('#setaccounts .ocaccline'), /^4c1d \/ 7a8b · 3 sessions$/);
    await field.fill('  Work   laptop ');
    await field.press('Enter');
    await page.waitForFunction(() => SETTINGS.account_names && Object.values(SETTINGS.account_names)[0] === 'Work laptop');
    const label = await page.evaluate((id) => window.__state.ds.accounts.find((a) => a.id === id).label, `${ACCOUNT}/${ORG}`);
    assert.equal(label, 'Work laptop');
    const stored = await page.evaluate(() => invoke('get_settings'));
    assert.deepEqual(stored.account_names, { [`${ACCOUNT}/${ORG}`]: 'Work laptop' });
    await page.locator('#setaccounts input[data-acct]').fill('');
    await page.locator('#setaccounts input[data-acct]').press('Enter');
    await page.waitForFunction(() => Object.keys(SETTINGS.account_names || {}).length === 0);
    assert.deepEqual(await pageErrors(page, errors), []);
    await page.close();
  });
});

describe('the detail\'s ⋯ menu', () => {
  // The page has no ⋯ menu of its own yet: the test plays its host, putting
  // the Open-in lines in a `.pmenu` under the detail's header and joining the
  // menu registry as "project", whose closing it counts.
  const hostPmenu = (page, name) => page.evaluate((project) => {
    const menu = document.createElement('div');
    menu.className = 'menu pmenu';
    menu.setAttribute('role', 'menu');
    menu.style.cssText = 'position: absolute; top: 38px; left: 150px';
    menu.innerHTML = VornaHooks.call('openInPmenuHTML', project);
    document.querySelector('.det').appendChild(menu);
    window.__pmClosed = 0;
    VornaMenus.addMenu({
      name: 'project', isOpen: () => menu.isConnected, close: () => { window.__pmClosed++; menu.remove(); }, area: () => [menu],
    });
    menuOpened('project');
    // The corner once the detail has slid in.
    return Promise.all(document.getAnimations().map((a) => a.finished.catch(() => null))).then(() => {
      const r = menu.getBoundingClientRect();
      return { x: r.left, y: r.top };
    });
  }, name);

  test('Open in the default reaches the fake opener; Open in… opens the Open-in menu at the ⋯ menu\'s corner', async () => {
    const { page, errors } = await openPopdown();
    await tall(page);
    await openDetail(page);
    await hostPmenu(page, 'demo-app');
    // The suite's engine keeps the default an earlier test chose.
    const def = await page.evaluate(() => ({ id: VornaOpenIn.defaultApp().id, name: VornaOpenIn.defaultApp().name }));
    assert.deepEqual(await settingsRows(page, '.pmenu .mi'), [`Open in ${def.name}Shift+Ctrl+O`, 'Open in…']);
    const before = logLines().length;
    await page.click('.pmenu .mi[data-oipm="default"]');
    await waitFor(() => logLines().slice(before).some((l) => l.app));
    assert.equal(logLines().slice(before).find((l) => l.app).app, def.id);
    assert.equal(await page.evaluate(() => window.__pmClosed), 1, 'choosing closed the ⋯ menu');

    const corner = await hostPmenu(page, 'demo-app');
    await page.locator('.pmenu .mi[data-oipm="menu"]').click();
    const menu = page.locator('.oimenu');
    assert.equal(await menu.isHidden(), false);
    const at = await menu.boundingBox();
    assert.deepEqual([Math.round(at.x), Math.round(at.y)], [Math.round(corner.x), Math.round(corner.y)]);
    assert.deepEqual(await page.evaluate(() => [window.__pmClosed, openMenus().map((m) => m.name), document.querySelectorAll('.pmenu').length]),
      [1, ['openin'], 0]);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), `Open in ${def.name}Shift+Ctrl+O`);
    assert.deepEqual(await pageErrors(page, errors), []);
    await page.close();
  });

  test('a gone folder leaves both lines disabled, saying why, and nothing opens; pictures light and dark', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { page, errors } = await openPopdown({ colorScheme });
      await tall(page);
      await openDetail(page);
      await page.evaluate(() => { window.__state.ds.PROJ.find((p) => p.name === 'website').gone = true; });
      await hostPmenu(page, 'demo-app');
      await page.screenshot({ path: path.join(SHOTS, `vorna-actions-pmenu-${colorScheme}.png`) });
      await page.evaluate(() => document.querySelector('.pmenu').remove());
      await hostPmenu(page, 'website');
      const lines = await page.$$eval('.pmenu .mi', (l) => l.map((m) => [m.textContent, m.getAttribute('aria-disabled'), m.title]));
      const name = await page.evaluate(() => VornaOpenIn.defaultApp().name);
      assert.deepEqual(lines, [[`Open in ${name}Shift+Ctrl+O`, 'true', 'This folder is no longer on this computer.'],
        ['Open in…', 'true', 'This folder is no longer on this computer.']]);
      await page.screenshot({ path: path.join(SHOTS, `vorna-actions-pmenu-gone-${colorScheme}.png`) });
      const before = logLines().length;
      // Pressed as a pointer would, though the lines say they are disabled.
      await page.click('.pmenu .mi[data-oipm="default"]', { force: true });
      await page.click('.pmenu .mi[data-oipm="menu"]', { force: true });
      assert.deepEqual(await page.evaluate(() => [window.__pmClosed, !!window.__openIn.menu]), [0, false], 'disabled lines do nothing');
      assert.equal(logLines().length, before);
      assert.deepEqual(await pageErrors(page, errors), []);
      await page.close();
    }
  });
});
