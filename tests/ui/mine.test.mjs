// Make it mine in Debian's chromium over the bridge host (the real engine
// keeps mine.json in the run's test folder): pin, rename, colour, icon and
// group a project from its row menu and from the project panel; the icon
// picker's search, keys and recent icons; the Settings list; the lanes and
// the list showing pins, names, colours and icons. Photographs, light and
// dark (/var/tmp/vorna-mine-*.png).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { makeLanesHome } from './support/lanes_home.mjs';
import { fitViewport, openDocked, openStubbed } from './support/popdown.mjs';
import { startSuite } from './support/suite.mjs';

const SHOTS = process.env.VORNA_SHOTS || '/var/tmp';

let suite;

before(async () => {
  suite = await startSuite({ home: makeLanesHome });
});

after(() => suite?.stop());

// The lanes (or the list), docked, with mine.json emptied first.
async function openMine({ colorScheme = 'light', view = 'lanes' } = {}) {
  const opened = await openStubbed(suite.browser, suite.host.url, { view, viewport: { width: 560, height: 640 } });
  const { page } = opened;
  await page.emulateMedia({ colorScheme });
  await page.evaluate(() => invoke('debug_mine', { action: 'remove' }));
  await page.evaluate(() => invoke('mine_get').then((v) => VornaMine.use(v)));
  await page.waitForFunction(() => window.__state.ds && window.__state.ds.PROJ && window.__state.ds.PROJ.length > 0, null, { timeout: 15000 });
  await openDocked(page);
  await page.evaluate(() => refresh(true));
  return opened;
}

const keyOf = (page, name) => page.evaluate((n) => window.__mine.root[n], name);
const doc = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__mine.doc)));
// What the engine stored, once the saves in hand are answered (a save
// answered may have queued another behind it).
const stored = (page) => page.evaluate(async () => {
  for (let pending = VornaMine.whenSaved(); ; pending = VornaMine.whenSaved()) {
    await pending;
    if (pending === VornaMine.whenSaved()) break;
  }
  return (await invoke('debug_mine', { action: 'files' })).file;
});
const rowHit = (page, name) => page.locator(`.stage .lane-row .row-hit[data-p="${name}"]`);
const menuItems = (page, cls = '.mine-menu') => page.evaluate((c) => {
  const m = document.querySelector(c);
  return m && !m.hidden ? Array.from(m.querySelectorAll('.mmi .mml')).map((n) => n.textContent) : null;
}, cls);

async function rightClick(page, name) {
  const box = await rowHit(page, name).boundingBox();
  await page.mouse.click(box.x + 30, box.y + box.height / 2, { button: 'right' });
}

async function menuPick(page, label, cls = '.mine-menu') {
  await page.locator(`${cls} .mmi`, { hasText: label }).first().click();
}

async function pageErrors(page, errors) {
  const list = await page.evaluate(() => window.__errs.slice());
  return [...errors.filter((text) => !text.startsWith('Failed to load resource')), ...list];
}

// The lanes' rows from the top: each one's shown name and its marks.
const laneRows = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.stage .lane-row'))
  .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
  .map((row) => {
    const nm = row.querySelector('.nm');
    return {
      name: (nm.querySelector('.mnt') || nm).textContent.replace(/Hidden$/, '').trim(),
      pin: !!nm.querySelector('.mpin'), icon: !!nm.querySelector('.mico svg'), ink: (nm.querySelector('.mnt') || nm).style.color || '',
      bar: !!nm.querySelector('.mbar:not(.e)'),
    };
  }));

describe('the row menu', () => {
  test('pins a project, moves it into a new group and out again, all saved by the engine', async () => {
    const { page, errors } = await openMine();
    const key = await keyOf(page, 'notes');
    await rightClick(page, 'notes');
    assert.deepEqual(await menuItems(page), ['Open in file manager', 'Open in…', 'Rename, color, icon\u2026', 'Pin to top', 'Group', 'Hide project from Vorna\u2026']);
    await menuPick(page, 'Pin to top');
    assert.equal(await menuItems(page), null, 'the menu closes');
    const rows = await laneRows(page);
    assert.deepEqual([rows[0].name, rows[0].pin], ['notes', true]);
    assert.deepEqual((await stored(page)).pins, [key]);

    await rightClick(page, 'notes');
    await menuPick(page, 'Unpin');
    await rightClick(page, 'website');
    await page.locator('.mine-menu [data-mm="group"]').click();
    assert.deepEqual(await menuItems(page, '.mine-sub'), ['New group\u2026']);
    await page.locator('.mine-sub [data-gl-new]').click();
    await page.locator('.mine-sub .mnewg').fill('  Client   work ');
    await page.keyboard.press('Enter');
    let after = await doc(page);
    assert.deepEqual(after.groups.map((g) => [g.name, g.members]), [['Client work', [await keyOf(page, 'website')]]]);
    assert.deepEqual(after.pins, []);

    await rightClick(page, 'notes');
    await page.locator('.mine-menu [data-mm="group"]').hover();
    assert.deepEqual(await menuItems(page, '.mine-sub'), ['Client work', 'New group\u2026']);
    await page.locator('.mine-sub [data-gl]').click();
    after = await doc(page);
    assert.deepEqual(after.groups[0].members, [await keyOf(page, 'website'), key]);
    await page.waitForSelector('.stage .glab');
    assert.match(await page.locator('.stage .glab').first().textContent(), /Client work/);

    await rightClick(page, 'notes');
    await page.locator('.mine-menu [data-mm="group"]').click();
    assert.deepEqual(await menuItems(page, '.mine-sub'), ['Client work', 'New group\u2026', 'Remove from Client work']);
    await page.locator('.mine-sub [data-gl-out]').click();
    assert.deepEqual((await stored(page)).groups[0].members, [await keyOf(page, 'website')]);
    assert.deepEqual(await pageErrors(page, errors), []);
    await page.close();
  });

  test('a row\'s more button opens it under the button and a second press closes it', async () => {
    const { page } = await openMine();
    const row = page.locator('.stage .lane-row', { has: page.locator('.row-hit[data-p="website"]') });
    const hit = await rowHit(page, 'website').boundingBox();
    await page.mouse.move(hit.x + 30, hit.y + hit.height / 2);
    const more = row.locator('.mine-more');
    assert.match(await more.getAttribute('aria-label'), /^More for website: pin, rename, color, icon, group, hide$/);
    await more.click();
    const b = await more.boundingBox();
    const m = await page.locator('.mine-menu').boundingBox();
    assert.ok(Math.abs(m.x + m.width - (b.x + b.width)) <= 7 && Math.abs(m.y - (b.y + b.height + 3)) <= 7, 'under the button, right edges level');
    assert.equal((await menuItems(page))[3], 'Pin to top');
    await page.locator('.stage .lane-row', { has: page.locator('.row-hit[data-p="website"]') }).locator('.mine-more').click();
    assert.equal(await menuItems(page), null);
    await page.close();
  });

  test('Escape closes it and Ctrl+Z undoes the last change with a toast', async () => {
    const { page } = await openMine();
    await rightClick(page, 'notes');
    await page.keyboard.press('Escape');
    assert.equal(await menuItems(page), null);
    assert.equal(await page.evaluate(() => window.__state.closed), false, 'the pop-down stays open');
    await rightClick(page, 'notes');
    await menuPick(page, 'Pin to top');
    await page.keyboard.press('Control+z');
    assert.deepEqual((await doc(page)).pins, []);
    assert.match(await page.locator('.toast').textContent(), /Undone/);
    await page.close();
  });
});

describe('a band\'s menu', () => {
  test('renames the group in place, colours it, and ungroups it with a toast whose Undo brings it back', async () => {
    const { page } = await openMine();
    const keys = await page.evaluate(() => window.__mine.root);
    const id = await page.evaluate((k) => window.__mineOps.newGroupOf([k.website, k.notes], 'Side'), keys);
    const toggle = page.locator(`.stage .gtog[data-gt="${id}"]`);
    const box = await toggle.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + 4, { button: 'right' });
    assert.deepEqual(await menuItems(page), ['Pin', 'Rename', 'Ungroup']);
    await page.locator('.mine-menu .mswc[aria-label="Indigo"]').click();
    assert.equal((await doc(page)).groups[0].colour, 'indigo');
    await page.mouse.click(box.x + box.width / 2, box.y + 4, { button: 'right' });
    await menuPick(page, 'Rename');
    const field = page.locator('.mren');
    assert.equal(await field.inputValue(), 'Side');
    await field.fill('Clients');
    await page.keyboard.press('Enter');
    assert.equal((await doc(page)).groups[0].name, 'Clients');
    await page.mouse.click(box.x + box.width / 2, box.y + 4, { button: 'right' });
    await menuPick(page, 'Ungroup');
    assert.deepEqual((await doc(page)).groups, []);
    assert.match(await page.locator('.toast').textContent(), /Clients ungrouped; its projects stay/);
    await page.locator('.toast .mine-undo').click();
    assert.deepEqual((await doc(page)).groups.map((g) => g.name), ['Clients']);
    await page.close();
  });
});

describe('the project panel and the icon picker', () => {
  test('rename, colour, icon and pin from the panel land at once on the rows', async () => {
    const { page, errors } = await openMine();
    const key = await keyOf(page, 'demo-app');
    await rightClick(page, 'demo-app');
    await menuPick(page, 'Rename, color, icon');
    const name = page.locator('.mpanel .mname');
    assert.equal(await name.evaluate((n) => document.activeElement === n), true, 'the name is ready to type');
    await name.fill('Shop');
    await page.keyboard.press('Enter');
    await page.locator('.mpanel .mswc[aria-label="Violet"]').click();
    await page.locator('.mpanel [data-mp="pin"]').check();
    let rows = await laneRows(page);
    assert.equal(rows[0].name, 'Shop');
    assert.ok(rows[0].pin && rows[0].bar && rows[0].ink, 'pinned first, with its bar and ink');
    assert.equal(await page.locator('.mpanel .mpw').textContent(), 'demo-app \u00b7 Use folder name');

    // A name another project shows is refused and the field goes back.
    await name.fill('notes');
    await page.keyboard.press('Enter');
    assert.match(await page.locator('.toast').textContent(), /Another project already has that name/);
    assert.equal(await page.locator('.mpanel .mname').inputValue(), 'Shop');

    // The icon: search, keys, pick.
    await page.locator('.mpanel .mtile').click();
    await page.waitForFunction(() => window.MINE_ICON_SVG && window.MINE_ICON_TAGS);
    const q = page.locator('.ipick .ipq');
    await q.fill('rocket');
    assert.equal(await page.evaluate(() => VornaIconPicker.keyAt()), 'rocket', 'the id itself comes first');
    await q.fill('git bra');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    const picked = (await doc(page)).projects[key].icon.s;
    assert.match(picked, /^git-/);
    assert.equal(await page.evaluate(() => VornaIconPicker.isOpen()), false);
    rows = await laneRows(page);
    assert.equal(rows[0].icon, true);
    const saved = await stored(page);
    assert.deepEqual(saved.projects[key], { name: 'Shop', colour: 'violet', icon: { s: picked } });
    assert.equal(saved.icons, 'lucide');
    assert.deepEqual(await pageErrors(page, errors), []);
    await page.close();
  });

  test('the panel\'s group list moves the project into a group, and New group opens the new group\'s name', async () => {
    const { page } = await openMine();
    const keys = await page.evaluate(() => window.__mine.root);
    await page.evaluate((k) => window.__mineOps.newGroupOf([k.website, k.notes], 'Side'), keys);
    await page.evaluate((k) => window.__minePanel.open(k, {}), keys['demo-app']);
    await page.locator('.mpanel [data-mp="glist"]').click();
    assert.deepEqual(await page.locator('.mpanel .mpgl .mml').allTextContents(), ['Side', 'New group\u2026']);
    await page.locator('.mpanel .mpgl [data-gl]').click();
    assert.deepEqual((await doc(page)).groups[0].members, [keys.website, keys.notes, keys['demo-app']]);
    assert.match(await page.locator('.mpanel [data-mp="glist"]').textContent(), /Side/);
    await page.locator('.mpanel [data-mp="glist"]').click();
    await page.locator('.mpanel .mpgl [data-gl-new]').click();
    await page.waitForSelector('.mren:not([hidden])');
    assert.equal(await page.evaluate(() => !!window.__mine.ui.panel), false, 'the panel closes');
    assert.equal(await page.locator('.mren').inputValue(), 'New group');
    await page.locator('.mren').fill('Solo');
    await page.keyboard.press('Enter');
    const groups = (await doc(page)).groups;
    assert.deepEqual(groups.map((g) => [g.name, g.members.length]), [['Side', 2], ['Solo', 1]]);
    await page.close();
  });

  test('the hue strip\'s keys show the hue at once and keep it as one undo step', async () => {
    const { page } = await openMine();
    const key = await keyOf(page, 'notes');
    await page.evaluate((k) => window.__minePanel.open(k, {}), key);
    const strip = page.locator('.mpanel .mhue');
    await strip.focus();
    for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowRight');
    await page.waitForFunction((k) => (window.__mine.doc.projects[k] || {}).hue === 25, key);
    assert.equal(await page.evaluate(() => window.__mine.undo.length), 1);
    assert.equal(await strip.getAttribute('aria-valuetext'), 'Hue 25\u00b0');
    await page.close();
  });

  test('the picker: Escape clears the search, then closes leaving the panel; recent icons, at most eight', async () => {
    const { page } = await openMine();
    const key = await keyOf(page, 'notes');
    await page.evaluate(async (k) => {
      await new Promise((resolve) => {
        VornaMine.needIcons();
        const wait = () => (window.MINE_ICON_SVG ? resolve() : setTimeout(wait, 20));
        wait();
      });
      const ids = ['star', 'rocket', 'database', 'compass', 'store', 'book', 'zap', 'palette', 'briefcase', 'leaf', 'not-an-icon'];
      VornaMine.change((d) => { d.recent_icons = ids.map((s) => ({ s })); d.icons = 'lucide'; });
      window.__mineOps.icon(k, 'compass');
      window.__minePanel.open(k, {});
    }, key);
    await page.locator('.mpanel .mtile').click();
    await page.waitForSelector('.ipick:not([hidden]) .ipr .ipc');
    const recent = await page.evaluate(() => Array.from(document.querySelectorAll('.ipick .ipr .ipc')).map((c) => c.getAttribute('data-ic')));
    assert.equal(recent[0], '', '"No icon" first');
    assert.equal(recent[1], 'compass', 'then the one in use');
    assert.equal(recent.length, 9);
    assert.ok(!recent.includes('not-an-icon'));

    await page.keyboard.type('zzzzq');
    await page.waitForSelector('.ipick .iptry');
    assert.deepEqual(await page.locator('.ipick .iptry').allTextContents(), ['tool', 'chart', 'star']);
    await page.locator('.ipick .iptry', { hasText: 'star' }).click();
    assert.equal(await page.locator('.ipick .ipq').inputValue(), 'star');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.ipick .ipq').inputValue(), '');
    assert.equal(await page.evaluate(() => VornaIconPicker.isOpen()), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => VornaIconPicker.isOpen()), false);
    assert.equal(await page.evaluate(() => !!window.__mine.ui.panel), true, 'the panel stays');
    await page.close();
  });
});

describe('the Settings list', () => {
  test('lists pins and groups with their actions; Reset everything asks, Cancel keeps, Reset empties', async () => {
    const { page } = await openMine();
    const [a, b] = [await keyOf(page, 'notes'), await keyOf(page, 'website')];
    await page.evaluate(([ka, kb]) => {
      window.__mineOps.pin(ka);
      window.__mineOps.pin(kb);
      window.__mineOps.colour(kb, 145);
      window.__mineOps.newGroupOf([window.__mine.root['demo-app'], window.__mine.root['vorna-engine']], 'Side');
      return openSettings();
    }, [a, b]);
    await page.waitForSelector('.mine-set');
    const lines = await page.locator('.mine-set .mline .mln').allTextContents();
    assert.deepEqual(lines.slice(0, 3), ['notes', 'website Green', 'Side 2 \u00b7 demo-app, vorna-engine']);
    await page.locator('.mine-set [data-mine="down"]').first().click();
    assert.deepEqual((await doc(page)).pins, [b, a]);
    await page.locator('.mine-set [data-mine="ask"]').click();
    await page.locator('.mine-set [data-mine="cancel"]').click();
    assert.deepEqual((await doc(page)).pins, [b, a]);
    await page.locator('.mine-set [data-mine="ask"]').click();
    await page.locator('.mine-set [data-mine="resetall"]').click();
    const after = await doc(page);
    assert.deepEqual([after.pins, after.groups, after.projects], [[], [], {}]);
    assert.match(await page.locator('.mine-set').textContent(), /Nothing changed yet/);
    await page.close();
  });
});

// A customised still life: pins, names, colours, icons and a group.
async function dress(page) {
  const keys = await page.evaluate(() => window.__mine.root);
  await page.evaluate(async (k) => {
    VornaMine.needIcons();
    await new Promise((resolve) => {
      const wait = () => (window.MINE_ICON_SVG ? resolve() : setTimeout(wait, 20));
      wait();
    });
    const ops = window.__mineOps;
    ops.rename(k['demo-app'], 'Shop');
    ops.colour(k['demo-app'], 'blue');
    ops.icon(k['demo-app'], 'store');
    ops.pin(k['demo-app']);
    ops.colour(k.notes, 'sky');
    ops.icon(k.notes, 'book');
    ops.newGroupOf([k.website, k.notes], 'Client work');
    const g = window.__mine.doc.groups[0].id;
    ops.colour('g:' + g, 'indigo');
    ops.colour(k['vorna-engine'], 190);
    ops.icon(k['vorna-engine'], 'zap');
  }, keys);
  return keys;
}

// Photographs the page light then dark (NAME-light.png, NAME-dark.png),
// drawn again in each, and leaves it light.
async function shootSchemes(page, name, clip = undefined) {
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
    await page.evaluate(() => refresh(true));
    await page.waitForTimeout(150);
    await page.screenshot({ path: `${SHOTS}/${name}-${scheme}.png`, clip });
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await page.evaluate(() => refresh(true));
}

// In the page: each of four dressed projects' colours in the band, named by
// the colour Make it mine draws (blue, sky, indigo, hue 190): its balls' and
// its legend dot's.
function bandTints() {
  const tintOf = VornaMine.tintOf;
  const words = [['blue', { colour: 'blue' }], ['sky', { colour: 'sky' }], ['indigo', { colour: 'indigo' }], ['hue 190', { hue: 190 }]];
  const root = VornaStrata.root();
  const probe = document.createElement('i');
  root.appendChild(probe);
  const drawn = (value) => {
    probe.style.background = value || '';
    return getComputedStyle(probe).backgroundColor;
  };
  const named = (value) => (words.find(([, rec]) => drawn(tintOf(rec)) === drawn(value)) || [value || 'none'])[0];
  const balls = {};
  for (const day of VornaStrata.tally.model().days) {
    for (const ball of day.all) (balls[ball.p] = balls[ball.p] || new Set()).add(named(ball.mark ? ball.mark.tint : ''));
  }
  const out = {};
  for (const name of ['demo-app', 'notes', 'website', 'vorna-engine']) {
    const dot = root.querySelector(`.band .kl .kr[data-p="${name}"] > i`);
    out[name] = { balls: Array.from(balls[name] || []), dot: dot ? named(getComputedStyle(dot).backgroundColor) : null };
  }
  probe.remove();
  return out;
}

describe('the icon set\'s data', () => {
  test('is not loaded while no project has an icon, and arrives when the picker opens', async () => {
    const { page } = await openMine();
    const loaded = () => page.evaluate(() => ({
      svg: !!window.MINE_ICON_SVG, tags: !!window.MINE_ICON_TAGS,
      scripts: Array.from(document.scripts).map((s) => s.getAttribute('src')).filter((src) => src && src.includes('icons/')),
    }));
    assert.deepEqual(await loaded(), { svg: false, tags: false, scripts: [] });
    await page.evaluate((k) => window.__minePanel.open(k, {}), await keyOf(page, 'notes'));
    await page.locator('.mpanel .mtile').click();
    await page.waitForFunction(() => window.MINE_ICON_SVG && window.MINE_ICON_TAGS);
    assert.deepEqual((await loaded()).scripts, ['icons/lucide.js', 'icons/lucide-tags.js']);
    await page.close();
  });
});

describe('the customised views', () => {
  test('the lanes and the list show pins, names, colours, icons and groups; photographed light and dark', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { page, errors } = await openMine({ colorScheme });
      const keys = await dress(page);
      const rows = await laneRows(page);
      assert.deepEqual([rows[0].name, rows[0].pin, rows[0].icon, !!rows[0].ink], ['Shop', true, true, true]);
      const engine = rows.find((r) => r.name === 'vorna-engine');
      assert.ok(engine.icon && engine.bar, 'a hue draws the bar and the icon');
      assert.match(await page.locator('.stage .glab').first().innerHTML(), /Client work/);
      await page.screenshot({ path: `${SHOTS}/vorna-mine-lanes-${colorScheme}.png` });

      await rightClick(page, 'notes');
      await page.locator('.mine-menu [data-mm="group"]').hover();
      await page.waitForSelector('.mine-sub:not([hidden])');
      await fitViewport(page);
      await page.screenshot({ path: `${SHOTS}/vorna-mine-menu-${colorScheme}.png` });
      await page.keyboard.press('Escape');

      await page.mouse.move(1, 1);
      await page.evaluate(() => {
        if (document.activeElement) document.activeElement.blur();
        VornaPeek.peekHide();
      });
      await page.evaluate((k) => window.__minePanel.open(k, {}), keys['demo-app']);
      await fitViewport(page);
      await page.screenshot({ path: `${SHOTS}/vorna-mine-panel-${colorScheme}.png` });
      await page.locator('.mpanel .mtile').click();
      await page.waitForSelector('.ipick:not([hidden]) .ipgrid .ipc');
      await fitViewport(page);
      await page.mouse.move(1, 1);
      await page.screenshot({ path: `${SHOTS}/vorna-mine-picker-${colorScheme}.png` });
      await page.keyboard.type('data');
      await page.screenshot({ path: `${SHOTS}/vorna-mine-picker-search-${colorScheme}.png` });
      assert.deepEqual(await pageErrors(page, errors), []);
      await page.close();
    }
  });

  // The main page keeps its ordered rows between draws while what the
  // order reads holds: after each kind of change they agree with rows built
  // afresh, and with nothing changed they are kept.
  test('the rows kept between draws agree with rows built afresh after every kind of change', async () => {
    const { page, errors } = await openMine();
    const keys = await dress(page);
    const compare = () => page.evaluate(() => {
      const names = (m) => m.items.map((it) => (it.kind === 'group' ? 'g:' + it.id + '[' + it.members.map((p) => p.name).join(',') + ']' : it.name));
      const kept = VornaModel.model();
      return { same: VornaModel.model() === kept, kept: names(kept), fresh: names(VornaModel.modelRows()) };
    });
    const changes = [
      ['pin', 'window.__mineOps.pin(k.notes)'],
      ['rename', "window.__mineOps.rename(k.website, 'Site')"],
      ['colour', "window.__mineOps.colour(k.website, 'violet')"],
      ['icon', "window.__mineOps.icon(k.website, 'star')"],
      ['group', "window.__mineOps.moveTo(k['vorna-engine'], window.__mine.doc.groups[0].id)"],
      ['group pin', "window.__mineOps.pin('g:' + window.__mine.doc.groups[0].id)"],
      ['leave', 'window.__mineOps.leave(k.website)'],
      ['undo', 'VornaMine.undo()'],
      ['unpin', "window.__mineOps.pin(k['demo-app'])"],
    ];
    let orders = new Set();
    for (const [what, code] of changes) {
      await page.evaluate(([c, k]) => new Function('k', c)(k), [code, keys]);
      const { same, kept, fresh } = await compare();
      assert.deepEqual(kept, fresh, what);
      assert.equal(same, true, what);
      orders.add(kept.join('|'));
    }
    assert.ok(orders.size > 3, 'the changes moved the rows');
    assert.deepEqual(await pageErrors(page, errors), []);
    await page.close();
  });

  test('the detail\'s header shows the icon, the user\'s name in its ink and the scan\'s own name beside it', async () => {
    const { page, errors } = await openMine();
    await dress(page);
    await page.evaluate(() => refresh(true));
    await page.evaluate(() => VornaRows.enter('demo-app', null, false));
    await page.waitForFunction(() => document.querySelector('.det .dh .pj'));
    const head = await page.evaluate(() => {
      const pj = document.querySelector('.det .dh .pj');
      const was = pj.querySelector('.mwas');
      return { name: pj.querySelector('.mnt').textContent, ink: !!pj.querySelector('.mnt').style.color, icon: !!pj.querySelector('.mico svg'),
        was: was && was.textContent, title: was && was.title };
    });
    assert.deepEqual(head, { name: 'Shop', ink: true, icon: true, was: 'demo-app',
      title: 'This project\u2019s own name. Yours is only shown here in Dador Vorna.' });
    await page.locator('.det').screenshot({ path: `${SHOTS}/vorna-mine-detail-light.png` });
    assert.deepEqual(await pageErrors(page, errors), []);
    await page.close();
  });

  test('in the list view the project panel opens beside the row it came from, inside the window', async () => {
    const { page, errors } = await openMine({ view: 'list' });
    await page.waitForFunction(() => { const sv = document.querySelector('.sv'); return sv && sv.shadowRoot && sv.shadowRoot.querySelector('.nm[data-root]'); });
    const placed = (name) => page.evaluate((n) => {
      const root = document.querySelector('.sv').shadowRoot;
      const nm = Array.from(root.querySelectorAll('.content .nm[data-root]')).find((x) => x.getAttribute('data-root').endsWith('/' + n));
      const chip = root.querySelector('.content .chip[data-p="' + CSS.escape(nm.getAttribute('data-p')) + '"]');
      const panel = document.querySelector('.mpanel');
      const win = document.querySelector('.win').getBoundingClientRect();
      const [a, c, w] = [panel.getBoundingClientRect(), chip.getBoundingClientRect(), nm.getBoundingClientRect()];
      return { beside: a.left - c.right, above: w.top - 8 - a.top, inside: a.left >= win.left + 6 && a.right <= win.right - 6 && a.top >= win.top + 6 && a.bottom <= win.bottom - 6 };
    }, name);
    // Opened from the row's menu, then for a row further down.
    const nm = await page.evaluateHandle(() => Array.from(document.querySelector('.sv').shadowRoot.querySelectorAll('.content .nm[data-root]'))
      .find((x) => x.getAttribute('data-root').endsWith('/demo-app')));
    const box = await nm.asElement().boundingBox();
    await page.mouse.click(box.x + 20, box.y + box.height / 2, { button: 'right' });
    await menuPick(page, 'Rename, color, icon');
    assert.deepEqual(await placed('demo-app'), { beside: 12, above: 12, inside: true });
    await page.screenshot({ path: `${SHOTS}/vorna-mine-list-panel-light.png` });
    await page.keyboard.press('Escape');
    const key = await keyOf(page, 'website');
    await page.evaluate((k) => window.__minePanel.open(k, {}), key);
    const far = await placed('website');
    assert.equal(far.beside, 12);
    assert.equal(far.inside, true);
    assert.ok(far.above >= 12, 'level with the row, or moved up to stay inside the window');
    assert.deepEqual(await pageErrors(page, errors), []);
    await page.close();
  });

  test('the list view and its band\'s legend show the names, inks, icons, pins and the user\'s group with its folder', async () => {
    const { page, errors } = await openMine({ view: 'list' });
    await page.evaluate(() => store.set('view', 'list'));
    const keys = await dress(page);
    await page.evaluate(() => refresh(true));
    const row = () => page.evaluate(() => {
      const root = Array.from(document.querySelectorAll('*')).map((n) => n.shadowRoot).find(Boolean);
      const nm = root && Array.from(root.querySelectorAll('.nm[data-root]')).find((n) => n.getAttribute('data-root').endsWith('/demo-app'));
      if (!nm) return null;
      return { name: nm.querySelector('.nt').textContent, ink: !!nm.querySelector('.nt').style.color, icon: !!nm.querySelector('.pid.sy'), pin: !!nm.querySelector('.mpin') };
    });
    await page.waitForFunction(() => Array.from(document.querySelectorAll('*')).some((n) => n.shadowRoot && n.shadowRoot.querySelector('.nm[data-root]')));
    assert.deepEqual(await row(), { name: 'Shop', ink: true, icon: true, pin: true });
    assert.equal((await page.evaluate(() => VornaHooks.call('mineListGroup', 'website'))).name, 'Client work');
    // The band's legend: the user's names, and the group as one line with its folder.
    const legendRows = () => page.evaluate(() => {
      const root = Array.from(document.querySelectorAll('*')).map((n) => n.shadowRoot).find((r) => r && r.querySelector('.kr'));
      return root ? Array.from(root.querySelectorAll('.kr')).map((r) => ({
        name: (r.querySelector('span') || r).textContent, head: r.classList.contains('gh'), folder: !!r.querySelector('.pid.sy'),
      })) : null;
    });
    const legend = await legendRows();
    assert.deepEqual(legend.slice(0, 4).map(({ name, head }) => [name, head]),
      [['Shop', false], ['Client work', true], ['notes', false], ['website', false]]);
    assert.equal(legend[1].folder, true);
    // The band's balls and legend dots take each project's colour from where
    // its name's comes from: its own, else its group's.
    assert.deepEqual(await page.evaluate(bandTints), {
      'demo-app': { balls: ['blue'], dot: 'blue' }, notes: { balls: ['sky'], dot: 'sky' },
      website: { balls: ['indigo'], dot: 'indigo' }, 'vorna-engine': { balls: ['hue 190'], dot: 'hue 190' },
    });
    await shootSchemes(page, 'vorna-mine-band', { x: 0, y: 0, width: 560, height: 160 });
    // With one member left in view the user's group shows that member alone,
    // as the list and the lanes show it.
    await page.evaluate((k) => window.__mineOps.leave(k), keys.notes);
    await page.evaluate(() => refresh(true));
    const after = await legendRows();
    assert.equal(after.some((r) => r.head), false, JSON.stringify(after));
    assert.ok(after.some((r) => r.name === 'website'), JSON.stringify(after));
    await shootSchemes(page, 'vorna-mine-list');
    assert.deepEqual(await pageErrors(page, errors), []);
    await page.close();
  });
});
