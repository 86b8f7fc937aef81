// --- Make it mine's menus, project panel and Settings list ---
//
// Every choice goes through VornaMine's operations and lands at once: there
// is no Save button, and Ctrl+Z undoes. The row menu, the group submenu, the
// project panel and the icon picker close the way every menu of the pop-down
// closes, through the menu registry.
//
// uses: VornaHooks, VornaStandin, VornaLanesView, VornaMulti, VornaSettings, VornaHidden, VornaMenus, VornaMine

const VornaMineMenus = (function () {
  const { MINE, OPS } = VornaMine;
  // The modules loaded after this one, reached through the hook table.
  const later = (name) => VornaHooks.get(name);
  const iconPicker = () => later('VornaIconPicker');
  const MENU_W = 228;
  const SUB_W = 204;
  const PANEL_W = 272;
  const EDGE = 6;
  // The list view's row height, for placing beside and under its rows.
  const LIST_ROW_H = 34;
  const HUE_KEEP_MS = 260;
  const REFUSED_MS = 3200;

  const E = { menu: null, sub: null, panel: null, ren: null };
  let lastPanelHTML = '';

  const isGroupKey = (key) => typeof key === 'string' && key.startsWith('g:');

  function host() {
    return (typeof st !== 'undefined' && st && st.win) || document.querySelector('.win') || document.body;
  }

  function hostRect() {
    return host().getBoundingClientRect();
  }

  function made(cls, label, role) {
    const node = document.createElement('div');
    node.className = cls;
    node.setAttribute('role', role || 'menu');
    if (label) node.setAttribute('aria-label', label);
    node.hidden = true;
    node.addEventListener('pointerdown', (e) => e.stopPropagation());
    node.addEventListener('mousedown', (e) => e.stopPropagation());
    host().appendChild(node);
    return node;
  }

  function homed(node) {
    const h = host();
    if (node.parentNode !== h) h.appendChild(node);
    return node;
  }

  function refused(text) {
    if (typeof VornaMulti === 'object' && VornaMulti) VornaMulti.toast(esc(text), REFUSED_MS);
  }

  // The projects picked with Ctrl+click, as keys, when this one is among them.
  function picked(key) {
    const multi = typeof st !== 'undefined' && st && st.multi instanceof Set ? Array.from(st.multi) : [];
    return multi.length > 1 && multi.includes(key) ? multi : null;
  }

  function letPicksGo() {
    if (typeof VornaMulti === 'object' && VornaMulti) VornaMulti.clearMultiSelect();
  }

  // The drawn groups a project may join: the ones in view, then the user's
  // whose members are all out of view.
  function groupChoices() {
    const out = [];
    const seen = new Set();
    const drawn = typeof DS !== 'undefined' && DS && Array.isArray(DS.groups) ? DS.groups : [];
    for (const g of drawn) {
      if (seen.has(g.id)) continue;
      seen.add(g.id);
      const mine = VornaMine.userGroup(g.id);
      out.push({ id: g.id, name: g.name, n: mine ? mine.members.length : g.members.length, icon: mine && mine.icon ? mine.icon.s : null });
    }
    for (const g of MINE.doc.groups) {
      if (seen.has(g.id)) continue;
      seen.add(g.id);
      out.push({ id: g.id, name: g.name, n: g.members.length, icon: g.icon ? g.icon.s : null });
    }
    return out;
  }

  // The band a project sits in now: the user's group, or the registry's.
  function bandOf(key) {
    const mine = VornaMine.groupOfKey(key);
    if (mine) return { id: mine.id, name: mine.name };
    const name = MINE.scanName[key];
    const rec = MINE.doc.projects[key];
    if (name === undefined || (rec && rec.nogroup)) return null;
    const reg = MINE.reg.find((g) => g.members.includes(name) && !MINE.doc.registry_off.includes(g.id));
    return reg ? { id: reg.id, name: reg.name } : null;
  }

  // --- the colour line ---

  function swatchOn(rec, s) {
    if (!rec) return !s;
    if (!s) return !rec.colour && !VornaMine.hueOk(rec.hue);
    return s.c ? rec.colour === s.c : !rec.colour && rec.hue === s.hue;
  }

  function swatchLabel(s) {
    if (!s) return 'No color';
    return s.c ? VornaMine.COLOUR_LABEL[s.c] : VornaMine.tintName({ hue: s.hue });
  }

  function colourLine(key, rec) {
    const all = [null].concat(VornaMine.SWATCHES);
    let focusAt = all.findIndex((s) => swatchOn(rec, s));
    if (focusAt < 0) focusAt = 0;
    let html = '<div class="msw" role="radiogroup" aria-label="Color">';
    all.forEach((s, i) => {
      const on = swatchOn(rec, s);
      const tint = s ? VornaMine.tintOf(s.c ? { colour: s.c } : { hue: s.hue }) : '';
      html += '<button type="button" class="mswc' + (s ? '' : ' none') + (on ? ' on' : '') + '" role="radio" aria-checked="' + on + '" tabindex="' + (i === focusAt ? 0 : -1)
        + '" data-sw="' + i + '" data-key="' + esc(key) + '" title="' + esc(swatchLabel(s)) + '" aria-label="' + esc(swatchLabel(s)) + '"'
        + (tint ? ' style="background:' + esc(tint) + '"' : '') + '></button>';
    });
    html += '</div>';
    const hue = VornaMine.hueOfRecord(rec);
    const name = VornaMine.tintName(rec) || 'None yet';
    html += '<input type="range" class="mhue' + (hue === null ? ' nothumb' : '') + '" min="0" max="359" step="1" value="' + (hue === null ? 20 : hue)
      + '" data-key="' + esc(key) + '" aria-label="Any hue" aria-valuetext="' + esc(name) + '" title="Any hue: drag, or use the arrow keys">';
    return html;
  }

  function takeSwatch(node) {
    const s = [null].concat(VornaMine.SWATCHES)[Number(node.getAttribute('data-sw'))];
    const key = node.getAttribute('data-key');
    OPS.colour(key, s ? (s.c || s.hue) : null);
  }

  // A hue shown on the strip and about to be kept.
  function hueShow(input, keepAfter) {
    const key = input.getAttribute('data-key');
    const v = Number(input.value);
    const was = MINE.huePending;
    if (was && was.timer) clearTimeout(was.timer);
    MINE.huePending = { key, v, timer: keepAfter ? setTimeout(keepHue, keepAfter) : null };
    input.classList.remove('nothumb');
    input.setAttribute('aria-valuetext', VornaMine.tintName({ hue: v }));
    const tint = VornaMine.tintOf({ hue: v });
    const ink = VornaMine.inkOfRecord({ hue: v });
    for (const node of document.querySelectorAll('.mpanel .mtile, .mpanel .mname')) node.style.color = ink;
    for (const bar of document.querySelectorAll('.mpanel .mtile')) bar.style.borderColor = tint;
  }

  function keepHue() {
    const due = MINE.huePending;
    if (!due) return;
    if (due.timer) clearTimeout(due.timer);
    MINE.huePending = null;
    OPS.colour(due.key, due.v, 'hue:' + due.key);
  }

  // --- the row menu ---

  function menuEl() {
    if (!E.menu) {
      E.menu = made('mine-menu menu', 'Project');
      E.menu.addEventListener('click', menuClick);
      E.menu.addEventListener('keydown', menuKeys);
      E.menu.addEventListener('mouseover', (e) => {
        const g = e.target.closest('[data-mm="group"]');
        if (g && MINE.ui.menu && !MINE.ui.menu.sub) openSub(g);
      });
    }
    return homed(E.menu);
  }

  function item(action, label, right, extra) {
    return '<button type="button" class="mi mmi" role="menuitem" tabindex="-1" data-mm="' + action + '"' + (extra || '') + '><span class="mml">' + esc(label)
      + '</span>' + (right ? '<span class="mmr">' + right + '</span>' : '') + '</button>';
  }

  function projectMenuHTML(key, inSettings) {
    let html = '';
    if (VornaHooks.has('openInMineHTML')) html += VornaHooks.call('openInMineHTML', key) || '';
    html += item('panel', 'Rename, color, icon\u2026', VornaMine.markHTML(key, 'well'));
    const band = bandOf(key);
    const pinned = MINE.doc.pins.includes(key);
    html += item('pin', pinned ? 'Unpin' : 'Pin to top', band ? esc((pinned ? 'in ' : 'of ') + band.name) : '');
    if (MINE.groupsOn && !inSettings) {
      const many = picked(key);
      const label = many ? 'Group ' + many.length + ' projects' : 'Group';
      html += item('group', label, (!many && band ? esc(band.name) + ' ' : '') + '\u203a', ' aria-haspopup="menu"');
    }
    html += '<div class="msep" role="separator"></div>';
    const hidden = typeof HIDDEN !== 'undefined' && HIDDEN && HIDDEN.projects ? HIDDEN.projects : {};
    const many = picked(key);
    if (many) {
      const showing = many.filter((k) => !Object.prototype.hasOwnProperty.call(hidden, k));
      if (!showing.length) html += item('show', 'Show ' + many.length + ' projects in Active');
      else html += item('hide', 'Hide ' + showing.length + ' ' + (showing.length === 1 ? 'project' : 'projects') + ' from Vorna');
    } else if (Object.prototype.hasOwnProperty.call(hidden, key)) {
      html += item('show', 'Show project in Active');
    } else {
      html += item('hide', 'Hide project from Vorna\u2026');
    }
    return html;
  }

  function groupMenuHTML(key) {
    const id = key.slice(2);
    const g = VornaMine.userGroup(id);
    const pinned = MINE.doc.pins.includes(key);
    let html = item('pin', pinned ? 'Unpin' : 'Pin');
    html += item('rename', 'Rename');
    html += '<div class="mmc"><div class="mmct">Color <span>' + esc(VornaMine.tintName(g) || 'None') + '</span></div>' + colourLine(key, g) + '</div>';
    html += '<div class="msep" role="separator"></div>';
    html += item('ungroup', 'Ungroup', 'its projects stay');
    return html;
  }

  function openMenu(key, x, y, inSettings) {
    if (!MINE.on || typeof key !== 'string' || !key) return false;
    endRename(true);
    closePicker();
    VornaMenus.menuOpened('row');
    MINE.ui.menu = { key, x, y, sub: false, inSettings: !!inSettings };
    const menu = menuEl();
    menu.setAttribute('aria-label', VornaMine.nameOf(key));
    menu.innerHTML = isGroupKey(key) ? groupMenuHTML(key) : projectMenuHTML(key, inSettings);
    menu.hidden = false;
    placeAt(menu, x, y, MENU_W);
    room();
    placeAt(menu, x, y, MENU_W);
    const first = menu.querySelector('.mmi');
    if (first) first.focus({ preventScroll: true });
    markRows(key);
    return true;
  }

  function placeAt(node, x, y, w) {
    const r = hostRect();
    const W = host().clientWidth || r.width;
    const H = host().clientHeight || r.height;
    node.style.width = w + 'px';
    const h = node.offsetHeight || 0;
    // Where it would end with room enough: a short pop-down grows to it.
    node.dataset.want = String(Math.round(y + h));
    node.style.left = Math.max(EDGE, Math.min(x, W - w - EDGE)) + 'px';
    node.style.top = Math.max(EDGE, Math.min(y, H - h - EDGE)) + 'px';
  }

  function closeMenu(restoreFocus) {
    keepHue();
    const was = MINE.ui.menu;
    MINE.ui.menu = null;
    for (const b of document.querySelectorAll('.mine-more[aria-expanded="true"]')) b.setAttribute('aria-expanded', 'false');
    if (E.menu) E.menu.hidden = true;
    if (E.sub) E.sub.hidden = true;
    closePicker();
    markRows(MINE.ui.panel ? MINE.ui.panel.key : null);
    room();
    if (restoreFocus && was) {
      const back = MINE.ui.panel ? document.querySelector('.mpanel .mtile')
        : was.inSettings ? document.querySelector('[data-mine="customize"]') : rowNode(was.key);
      if (back) back.focus({ preventScroll: true });
    }
  }

  function menuClick(e) {
    const sw = e.target.closest('.mswc');
    if (sw) {
      takeSwatch(sw);
      closeMenu(true);
      return;
    }
    const node = e.target.closest('[data-mm]');
    if (!node || !MINE.ui.menu) return;
    const { key, inSettings } = MINE.ui.menu;
    const action = node.getAttribute('data-mm');
    if (action === 'group') return void openSub(node);
    if (action === 'panel') {
      closeMenu(false);
      if (inSettings) VornaSettings.closeSettings();
      openPanel(key, { focusName: true });
      return;
    }
    // Open in… opens its menu in the row menu's place.
    const corner = E.menu ? E.menu.getBoundingClientRect() : null;
    closeMenu(false);
    if (action === 'pin') OPS.pin(key);
    else if (action === 'rename') startRename(key);
    else if (action === 'ungroup') ungroupWithUndo(key.slice(2));
    else if (action === 'hide') {
      const many = picked(key);
      VornaHidden.applyHideProjects(many || [key]);
    } else if (action === 'show') {
      const many = picked(key);
      VornaHidden.showHiddenProjects(many || [key]);
    } else if (VornaHooks.has('openInMineAction')) {
      VornaHooks.call('openInMineAction', action, key, corner ? { left: corner.left, top: corner.top } : null);
    }
  }

  function ungroupWithUndo(id) {
    const name = VornaMine.nameOf('g:' + id);
    OPS.ungroup(id);
    if (typeof VornaMulti !== 'object' || !VornaMulti) return;
    const t = VornaMulti.toast(esc(name) + ' ungrouped; its projects stay \u00b7 <button type="button" class="undo mine-undo">Undo</button>', 5000, { act: true });
    const b = t && t.querySelector('.mine-undo');
    if (b) b.onclick = () => {
      VornaMine.undo();
      if (typeof VornaMulti === 'object' && VornaMulti.hideToast) VornaMulti.hideToast();
    };
  }

  function menuKeys(e) {
    const items = Array.from(e.currentTarget.querySelectorAll('.mmi'));
    const at = items.indexOf(document.activeElement);
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp' || (e.key === 'Tab' && !e.target.closest('.msw'))) {
      e.preventDefault();
      const dir = e.key === 'ArrowUp' || (e.key === 'Tab' && e.shiftKey) ? -1 : 1;
      const next = items[(at + dir + items.length) % items.length];
      if (next) next.focus();
    } else if (e.key === 'ArrowRight' && document.activeElement && document.activeElement.getAttribute('data-mm') === 'group') {
      e.preventDefault();
      openSub(document.activeElement);
    } else if ((e.key === 'Enter' || e.key === ' ') && document.activeElement && document.activeElement.classList.contains('mmi')) {
      e.preventDefault();
      document.activeElement.click();
    }
  }

  // --- the group submenu, and the panel's group list ---

  function groupListHTML(key) {
    const many = picked(key);
    const keys = many || [key];
    const choices = groupChoices();
    const withIcons = choices.some((g) => g.icon && VornaMine.iconOk(g.icon));
    let html = '';
    for (const g of choices) {
      const holds = keys.every((k) => { const b = bandOf(k); return b && b.id === g.id; });
      html += '<button type="button" class="mi mmi mgl" role="menuitemradio" aria-checked="' + holds + '" tabindex="-1" data-gl="' + esc(g.id) + '">'
        + '<span class="mck">' + (holds ? '\u2713' : '') + '</span>' + (withIcons ? '<span class="mgi">' + (g.icon ? VornaMine.iconSVG(g.icon, 12, 2) : '') + '</span>' : '')
        + '<span class="mml">' + esc(g.name) + '</span><span class="mmr">' + g.n + '</span></button>';
    }
    if (choices.length) html += '<div class="msep" role="separator"></div>';
    html += '<button type="button" class="mi mmi" role="menuitem" tabindex="-1" data-gl-new="1"><span class="mml">New group\u2026</span></button>';
    if (many) {
      if (many.some((k) => bandOf(k))) html += '<button type="button" class="mi mmi" role="menuitem" tabindex="-1" data-gl-out="1"><span class="mml">Remove from their groups</span></button>';
    } else {
      const band = bandOf(key);
      if (band) html += '<button type="button" class="mi mmi" role="menuitem" tabindex="-1" data-gl-out="1"><span class="mml">Remove from ' + esc(band.name) + '</span></button>';
    }
    return html;
  }

  function subEl() {
    if (!E.sub) {
      E.sub = made('mine-sub menu', 'Group');
      E.sub.addEventListener('click', (e) => groupListClick(e, MINE.ui.menu ? MINE.ui.menu.key : null, () => closeMenu(true)));
      E.sub.addEventListener('keydown', (e) => {
        if (e.key === 'ArrowLeft' && !e.target.closest('input')) {
          e.preventDefault();
          E.sub.hidden = true;
          if (MINE.ui.menu) MINE.ui.menu.sub = false;
          const g = E.menu.querySelector('[data-mm="group"]');
          if (g) g.focus();
        } else if (!e.target.closest('input')) {
          menuKeys(e);
        }
      });
    }
    return homed(E.sub);
  }

  function openSub(line) {
    const m = MINE.ui.menu;
    if (!m) return;
    m.sub = true;
    const sub = subEl();
    sub.innerHTML = groupListHTML(m.key);
    sub.hidden = false;
    sub.style.width = SUB_W + 'px';
    const r = hostRect();
    const W = host().clientWidth || r.width;
    const menuLeft = E.menu.offsetLeft;
    let left = menuLeft + MENU_W - 4;
    if (left + SUB_W > W - EDGE) left = menuLeft - SUB_W + 4;
    if (left < EDGE) left = menuLeft + 12;
    const top = E.menu.offsetTop + line.offsetTop - 5;
    const H = host().clientHeight || r.height;
    sub.style.left = left + 'px';
    sub.style.top = Math.max(EDGE, Math.min(top, H - sub.offsetHeight - EDGE)) + 'px';
    const first = sub.querySelector('.mmi');
    if (first) first.focus({ preventScroll: true });
  }

  function groupListClick(e, key, done) {
    if (!key) return;
    const many = picked(key);
    const g = e.target.closest('[data-gl]');
    if (g) {
      if (many) {
        OPS.moveAll(many, g.getAttribute('data-gl'));
        letPicksGo();
      } else {
        OPS.moveTo(key, g.getAttribute('data-gl'));
      }
      done();
      return;
    }
    if (e.target.closest('[data-gl-out]')) {
      if (many) {
        OPS.leaveAll(many);
        letPicksGo();
      } else {
        OPS.leave(key);
      }
      done();
      return;
    }
    const add = e.target.closest('[data-gl-new]');
    if (add) {
      if (MINE.ui.panel || (MINE.ui.menu && MINE.ui.menu.inSettings)) {
        const id = many ? OPS.newGroupOf(many, '') : OPS.newGroup(key);
        done();
        closePanel();
        if (typeof SETP !== 'undefined' && SETP && SETP.open) VornaSettings.closeSettings();
        setTimeout(() => startRename('g:' + id), 0);
        return;
      }
      const field = document.createElement('input');
      field.type = 'text';
      field.className = 'mnewg';
      field.maxLength = 60;
      field.placeholder = 'Group name';
      field.setAttribute('aria-label', 'New group\u2019s name');
      add.replaceWith(field);
      field.focus();
      field.addEventListener('keydown', (k) => {
        k.stopPropagation();
        if (k.key === 'Enter') {
          k.preventDefault();
          OPS.newGroupOf(many || [key], field.value);
          if (many) letPicksGo();
          done();
        } else if (k.key === 'Escape') {
          k.preventDefault();
          done();
        }
      });
    }
  }

  // --- the rename field for groups ---

  function startRename(key) {
    if (!isGroupKey(key)) return openPanel(key, { focusName: true });
    const id = key.slice(2);
    const toggle = document.querySelector('.gtog[data-gt="' + cssValue(id) + '"]');
    if (!E.ren) {
      E.ren = document.createElement('input');
      E.ren.type = 'text';
      E.ren.className = 'mren';
      E.ren.maxLength = 80;
      E.ren.placeholder = 'Group name';
      E.ren.title = '\u21a9 names the group \u00b7 esc leaves it';
      E.ren.setAttribute('aria-label', 'Group name');
      E.ren.addEventListener('keydown', (e) => {
        e.stopPropagation();
        if (e.key === 'Enter') {
          e.preventDefault();
          endRename(true);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          endRename(false);
        }
      });
      E.ren.addEventListener('blur', () => endRename(true));
      E.ren.addEventListener('pointerdown', (e) => e.stopPropagation());
    }
    homed(E.ren);
    MINE.ui.ren = { key };
    E.ren.value = VornaMine.nameOf(key);
    E.ren.hidden = false;
    placeRename(toggle);
    E.ren.focus();
    E.ren.select();
    return undefined;
  }

  function placeRename(toggle) {
    if (!E.ren || !MINE.ui.ren) return;
    const r = hostRect();
    const at = toggle ? toggle.getBoundingClientRect() : null;
    if (toggle && (!at || (!at.width && !at.height))) {
      E.ren.hidden = true;
      return;
    }
    E.ren.hidden = false;
    const left = at ? at.right - r.left + 4 : 24;
    const top = at ? at.top - r.top : 40;
    E.ren.style.left = left + 'px';
    E.ren.style.top = top + 'px';
    E.ren.style.width = Math.max(80, Math.min(220, (host().clientWidth || r.width) - left - EDGE)) + 'px';
  }

  function endRename(keep) {
    const ren = MINE.ui.ren;
    if (!ren) return;
    MINE.ui.ren = null;
    const text = E.ren ? E.ren.value : '';
    if (E.ren) E.ren.hidden = true;
    if (keep) {
      const why = OPS.rename(ren.key, text);
      if (why) refused(why);
    }
  }

  // --- the project panel ---

  function panelEl() {
    if (!E.panel) {
      E.panel = made('mpanel', 'Project', 'dialog');
      E.panel.addEventListener('click', panelClick);
      E.panel.addEventListener('keydown', panelKeys);
      E.panel.addEventListener('input', panelInput);
      E.panel.addEventListener('change', panelChange);
      E.panel.addEventListener('pointerup', (e) => { if (e.target.closest('.mhue')) keepHue(); });
      E.panel.addEventListener('focusout', (e) => {
        if (e.target.classList && e.target.classList.contains('mname') && MINE.ui.panel) keepName(e.target);
      });
    }
    return homed(E.panel);
  }

  function tildePath(key) {
    return String(key).replace(/^\/(?:Users|home)\/[^/]+/, '~');
  }

  function panelHTML(key) {
    const rec = MINE.doc.projects[key] || null;
    const look = VornaMine.ident(key);
    const scan = Object.prototype.hasOwnProperty.call(MINE.scanName, key) ? MINE.scanName[key] : VornaMine.lastPart(key);
    const shown = VornaMine.nameOf(key);
    const icon = look.icon;
    const tileLabel = icon ? 'Icon: ' + icon.replace(/-/g, ' ') + '. Choose another' : 'Choose an icon';
    let html = '<div class="mph"><button type="button" class="mtile' + (MINE.ui.pick ? ' on' : '') + '" data-mp="tile" title="' + esc(tileLabel) + '" aria-label="' + esc(tileLabel) + '"'
      + ' style="' + (look.ink ? 'color:' + esc(look.ink) + ';' : '') + (look.tint ? 'border-color:' + esc(look.tint) : '') + '">'
      + (icon ? VornaMine.iconSVG(icon, 22, 2) : '<span class="mplus">+</span>') + '</button>'
      + '<div class="mpn"><input type="text" class="mname" maxlength="80" data-mp="name" value="' + esc(shown === scan ? '' : shown) + '" placeholder="' + esc(scan)
      + '" aria-label="Name shown in Dador Vorna; the folder is not renamed"' + (look.ink ? ' style="color:' + esc(look.ink) + '"' : '') + '>';
    if (rec && rec.name && shown !== scan) html += '<div class="mpw">' + esc(scan) + ' \u00b7 <button type="button" class="slink" data-mp="usefolder">Use folder name</button></div>';
    else html += '<div class="mpw" title="' + esc(key) + '">' + esc(tildePath(key)) + '</div>';
    html += '</div></div>';
    html += '<div class="mps"><div class="mpt">Color</div>' + colourLine(key, rec) + '</div>';
    html += '<div class="msep" role="separator"></div>';
    const pinned = MINE.doc.pins.includes(key);
    html += '<label class="mpr"><span>Pin to top</span><input type="checkbox" role="switch" class="mswitch" data-mp="pin"' + (pinned ? ' checked' : '') + '></label>';
    if (MINE.groupsOn) {
      const band = bandOf(key);
      html += '<button type="button" class="mpr mpg" data-mp="glist" aria-expanded="' + !!(MINE.ui.panel && MINE.ui.panel.glist) + '"><span>Group</span><span class="mmr">'
        + esc(band ? band.name : 'None') + ' \u203a</span></button>';
      if (MINE.ui.panel && MINE.ui.panel.glist) html += '<div class="mpgl" role="menu">' + groupListHTML(key) + '</div>';
    }
    const resettable = !!rec || pinned || !!VornaMine.groupOfKey(key);
    html += '<div class="mpf">' + (resettable ? '<button type="button" class="slink" data-mp="reset" title="Back to plain: no name, icon, color, pin or group of yours">Reset</button>' : '<span></span>')
      + '<span class="mpz">Ctrl+Z undoes</span></div>';
    return html;
  }

  // fresh: the name field shows the stored name again, not what was typed.
  function drawPanel(fresh) {
    const p = MINE.ui.panel;
    if (!p || !E.panel) return;
    const html = panelHTML(p.key);
    if (html === lastPanelHTML) return;
    const focused = document.activeElement && E.panel.contains(document.activeElement) ? focusKey(document.activeElement) : null;
    const field = E.panel.querySelector('.mname');
    const typing = field && document.activeElement === field ? { v: field.value, s: field.selectionStart, e: field.selectionEnd } : null;
    if (typing && fresh) {
      typing.v = null;
    }
    lastPanelHTML = html;
    E.panel.innerHTML = html;
    if (typing) {
      const f = E.panel.querySelector('.mname');
      if (typing.v !== null) f.value = typing.v;
      f.focus({ preventScroll: true });
      if (typing.v !== null) f.setSelectionRange(typing.s, typing.e);
      else f.select();
    } else if (focused) {
      const again = E.panel.querySelector(focused);
      if (again) again.focus({ preventScroll: true });
    }
  }

  function focusKey(node) {
    if (node.getAttribute('data-mp')) return '[data-mp="' + node.getAttribute('data-mp') + '"]';
    if (node.getAttribute('data-sw')) return '[data-sw="' + node.getAttribute('data-sw') + '"]';
    if (node.getAttribute('data-gl')) return '[data-gl="' + cssValue(node.getAttribute('data-gl')) + '"]';
    if (node.classList.contains('mhue')) return '.mhue';
    return null;
  }

  function openPanel(key, options) {
    const o = options || {};
    if (!MINE.on || isGroupKey(key)) return false;
    keepHue();
    VornaMenus.menuOpened('panel');
    MINE.ui.panel = { key, x: o.x, y: o.y, placed: false, glist: false };
    lastPanelHTML = '';
    const panel = panelEl();
    panel.setAttribute('aria-label', VornaMine.nameOf(key));
    panel.hidden = false;
    VornaMine.needIcons();
    drawPanel();
    placePanel();
    room();
    placePanel();
    markRows(key);
    const name = panel.querySelector('.mname');
    if (o.focusName && name) {
      if (!name.value) name.value = VornaMine.nameOf(key);
      name.focus({ preventScroll: true });
      name.select();
    } else {
      const tile = panel.querySelector('.mtile');
      if (tile) tile.focus({ preventScroll: true });
    }
    return true;
  }

  function rowNode(key) {
    const name = VornaMine.MINE.scanName[key] !== undefined ? VornaMine.MINE.scanName[key] : key;
    return document.querySelector('.lane-row .row-hit[data-p="' + cssValue(name) + '"]');
  }

  // The list view's row of the project that lies topmost in view: its name
  // and its count (the list draws inside its own shadow root), or null.
  function listRowOf(key) {
    if (typeof VornaLanesView !== 'object' || !VornaLanesView || !VornaLanesView.listView()) return null;
    const sv = document.querySelector('.sv');
    const root = sv && sv.shadowRoot;
    if (!root) return null;
    const view = sv.getBoundingClientRect();
    const name = VornaMine.MINE.scanName[key] !== undefined ? VornaMine.MINE.scanName[key] : key;
    let best = null;
    for (const nm of root.querySelectorAll('.content .nm[data-p]')) {
      if (nm.hidden || nm.hasAttribute('data-g')) continue;
      if (nm.getAttribute('data-root') !== key && nm.getAttribute('data-p') !== name) continue;
      const b = nm.getBoundingClientRect();
      if (!b.height || b.bottom <= view.top || b.top >= view.bottom) continue;
      if (best && best.name.top <= b.top) continue;
      const chip = root.querySelector('.content .chip[data-p="' + cssValue(nm.getAttribute('data-p')) + '"]:not([data-g])');
      const c = chip && !chip.hidden ? chip.getBoundingClientRect() : null;
      // The name and the count sit 8 px under the row's top.
      best = { name: b, right: c && c.height ? c.right : b.right, top: b.top - 8, bottom: b.top - 8 + LIST_ROW_H };
    }
    return best;
  }

  // Beside the project's topmost row in view (right of the name in the
  // lanes, of the count in the list), else under the filter chip.
  function placePanel() {
    const p = MINE.ui.panel;
    if (!p || !E.panel) return;
    const r = hostRect();
    const W = host().clientWidth || r.width;
    const H = host().clientHeight || r.height;
    const panel = E.panel;
    panel.style.width = PANEL_W + 'px';
    const h = panel.offsetHeight || 300;
    const row = rowNode(p.key);
    const nm = row ? row.parentNode.querySelector('.nm') : null;
    const listed = nm ? null : listRowOf(p.key);
    let left;
    let top;
    if (listed) {
      const beside = listed.right - r.left + 12;
      if (beside + PANEL_W <= W - EDGE) {
        left = beside;
        top = listed.top - r.top - 12;
      } else {
        left = listed.name.left - r.left;
        top = listed.bottom - r.top + 6;
        if (top + h > H - EDGE && listed.top - r.top - h - 6 >= EDGE) top = listed.top - r.top - h - 6;
      }
      p.want = top + h;
    } else if (nm && nm.getBoundingClientRect().height) {
      const b = nm.getBoundingClientRect();
      const rb = row.getBoundingClientRect();
      const beside = Math.min(b.right, b.left + nm.scrollWidth) - r.left + 12;
      if (beside + PANEL_W <= W - EDGE) {
        left = beside;
        top = rb.top - r.top - 12;
        p.want = top + h;
      } else {
        left = b.left - r.left;
        top = rb.bottom - r.top + 6;
        p.want = top + h;
        if (top + h > H - EDGE && rb.top - r.top - h - 6 >= EDGE) top = rb.top - r.top - h - 6;
      }
    } else if (p.x != null && p.y != null) {
      left = p.x;
      top = p.y;
    } else {
      const chip = document.querySelector('.fchip, .filter-chip');
      const c = chip ? chip.getBoundingClientRect() : null;
      left = c ? c.left - r.left : 16;
      top = c ? c.bottom - r.top + 8 : 40;
    }
    panel.style.left = Math.max(EDGE, Math.min(left, W - PANEL_W - EDGE)) + 'px';
    panel.style.top = Math.max(EDGE, Math.min(top, H - h - EDGE)) + 'px';
    p.placed = true;
    if (MINE.ui.pick) placePicker();
  }

  function closePanel(esc) {
    const p = MINE.ui.panel;
    if (!p) return;
    keepHue();
    if (!esc) {
      const f = E.panel && E.panel.querySelector('.mname');
      if (f && document.activeElement === f) keepName(f);
    }
    MINE.ui.panel = null;
    closePicker();
    if (E.panel) E.panel.hidden = true;
    lastPanelHTML = '';
    markRows(null);
    room();
    if (esc) VornaMine.redraw();
  }

  function keepName(field) {
    const p = MINE.ui.panel;
    if (!p) return;
    const shown = VornaMine.nameOf(p.key);
    const text = field.value.trim() === '' ? '' : field.value;
    if (text === shown || (!text && shown === MINE.scanName[p.key])) return;
    const why = OPS.rename(p.key, text);
    if (why) {
      refused(why);
      lastPanelHTML = '';
      drawPanel(true);
    }
  }

  function panelClick(e) {
    const p = MINE.ui.panel;
    if (!p) return;
    const sw = e.target.closest('.mswc');
    if (sw) return void takeSwatch(sw);
    if (e.target.closest('.mpgl')) {
      return void groupListClick(e, p.key, () => {
        if (MINE.ui.panel) MINE.ui.panel.glist = false;
        drawPanel();
      });
    }
    const node = e.target.closest('[data-mp]');
    const action = node ? node.getAttribute('data-mp') : null;
    if (action !== 'tile' && MINE.ui.pick) closePicker();
    if (action === 'tile') {
      if (MINE.ui.pick) closePicker();
      else openPicker(p.key, node);
    } else if (action === 'usefolder') {
      OPS.rename(p.key, '');
    } else if (action === 'glist') {
      p.glist = !p.glist;
      drawPanel();
    } else if (action === 'reset') {
      OPS.reset(p.key);
    }
  }

  function panelChange(e) {
    const p = MINE.ui.panel;
    if (!p) return;
    if (e.target.matches('[data-mp="pin"]')) OPS.pin(p.key);
  }

  function panelInput(e) {
    if (e.target.classList.contains('mhue')) {
      hueShow(e.target, e.target.matches(':active') ? 0 : HUE_KEEP_MS);
    } else if (e.target.classList.contains('mname')) {
      // The rows show the name as it is typed.
      const p = MINE.ui.panel;
      const row = p && rowNode(p.key);
      const text = row && row.parentNode.querySelector('.mnt');
      if (text) text.textContent = e.target.value || MINE.scanName[p.key] || '';
    }
  }

  function panelKeys(e) {
    if (e.target.classList.contains('mname')) {
      e.stopPropagation();
      if (e.key === 'Enter') {
        e.preventDefault();
        keepName(e.target);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        closePanel(true);
      }
      return;
    }
    swatchKeys(e);
  }

  function swatchKeys(e) {
    const sw = e.target.closest('.mswc');
    if (!sw) return;
    const all = Array.from(sw.parentNode.querySelectorAll('.mswc'));
    const at = all.indexOf(sw);
    let next = null;
    if (e.key === 'ArrowRight') next = all[Math.min(all.length - 1, at + 1)];
    else if (e.key === 'ArrowLeft') next = all[Math.max(0, at - 1)];
    else if (e.key === 'Home') next = all[0];
    else if (e.key === 'End') next = all[all.length - 1];
    else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      e.stopPropagation();
      sw.click();
      return;
    }
    if (next) {
      e.preventDefault();
      e.stopPropagation();
      for (const s of all) s.tabIndex = -1;
      next.tabIndex = 0;
      next.focus();
    }
  }

  // --- the icon picker, from the panel's tile ---

  function openPicker(key, tile) {
    const picker = iconPicker();
    VornaMine.needTags();
    const look = VornaMine.ident(key);
    MINE.ui.pick = { key, rect: tile.getBoundingClientRect(), inSettings: false, shown: true };
    picker.open({
      host: host(), anchor: tile.getBoundingClientRect(), avoid: E.panel ? E.panel.getBoundingClientRect() : null,
      current: look.icon, recents: (MINE.doc.recent_icons || []).filter((ic) => ic.s).map((ic) => ic.s),
      list: () => VornaMine.iconList(),
      groups: () => (Array.isArray(window.MINE_ICON_GROUPS) ? window.MINE_ICON_GROUPS : []),
      syn: () => (window.MINE_ICON_SYN && typeof window.MINE_ICON_SYN === 'object' ? window.MINE_ICON_SYN : {}),
      svg: () => window.MINE_ICON_SVG || null,
      draw: (id, px) => VornaMine.iconSVG(id, px, 1.75),
      name: VornaMine.nameOf(key), ink: look.ink, tint: look.tint,
      onPick: (id) => {
        closePicker();
        OPS.icon(key, id);
        const t = E.panel && E.panel.querySelector('.mtile');
        if (t) t.focus({ preventScroll: true });
      },
    });
    VornaMine.whenTags(() => picker.refresh());
    drawPanel();
    room();
    placePicker();
  }

  function placePicker() {
    if (!MINE.ui.pick || !iconPicker().isOpen()) return;
    const tile = E.panel && !E.panel.hidden ? E.panel.querySelector('.mtile') : null;
    if (tile) iconPicker().place(tile.getBoundingClientRect(), E.panel.getBoundingClientRect());
  }

  function closePicker() {
    if (!MINE.ui.pick) return;
    MINE.ui.pick = null;
    iconPicker().close();
    drawPanel();
  }

  // --- marks on the rows the open pieces belong to ---

  function markRows(key) {
    for (const n of document.querySelectorAll('.lane-row.mine-on')) n.classList.remove('mine-on');
    if (!key || isGroupKey(key)) return;
    const row = rowNode(key);
    if (row && row.parentNode) row.parentNode.classList.add('mine-on');
  }

  // --- opening from the rows ---

  function keyOfRow(node) {
    const gt = node.closest('.gtog[data-gt]');
    if (gt) return 'g:' + gt.getAttribute('data-gt');
    const row = node.closest('.lane-row');
    const hit = row ? row.querySelector('.row-hit') : null;
    if (!hit) return null;
    if (hit.hasAttribute('data-g')) return 'g:' + hit.getAttribute('data-g');
    const name = hit.getAttribute('data-p');
    const key = VornaMine.keyOfName(name);
    return key !== null ? key : name;
  }

  function onContextMenu(e) {
    if (!MINE.on) return;
    const t = e.target;
    if (!t || !t.closest || !(typeof st !== 'undefined' && st && st.stage && st.stage.contains(t))) return;
    if (t.closest('.ln[data-k], .det, .menu, .mpanel, .ipick, .settings')) return;
    if (!t.closest('.lane-row, .gtog[data-gt]')) return;
    const key = keyOfRow(t);
    if (!key) return;
    e.preventDefault();
    e.stopPropagation();
    const r = hostRect();
    openMenu(key, e.clientX - r.left + 2, e.clientY - r.top + 2, false);
  }

  // A row's "more" button: the menu hangs under it, its right edge at the
  // button's; a second press closes it.
  function onMoreClick(e) {
    const b = e.target && e.target.closest ? e.target.closest('.mine-more[data-key]') : null;
    if (!b || !MINE.on) return;
    e.preventDefault();
    e.stopPropagation();
    const key = b.getAttribute('data-key');
    if (MINE.ui.menu && MINE.ui.menu.key === key) {
      closeMenu(false);
      return;
    }
    const r = b.getBoundingClientRect();
    const h = hostRect();
    openMenu(key, r.right - h.left - MENU_W, r.bottom - h.top + 3, false);
    b.setAttribute('aria-expanded', 'true');
  }

  // The ContextMenu key or Shift+F10 on a row or a band's toggle.
  function contextKey(e, fallback) {
    if (!MINE.on || !(e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey))) return false;
    const t = document.activeElement;
    const key = t && t.closest && t.closest('.lane-row, .gtog[data-gt]') ? keyOfRow(t) : fallback || null;
    if (!key) return false;
    const b = t.getBoundingClientRect();
    const r = hostRect();
    e.preventDefault();
    return openMenu(key, b.left - r.left, b.bottom - r.top + 2, false);
  }

  function onKeys(e) {
    if (!MINE.on) return;
    if (contextKey(e)) {
      e.stopPropagation();
      return;
    }
    if (e.key !== 'Escape') return;
    if (MINE.ui.pick) {
      e.preventDefault();
      e.stopPropagation();
      if (!iconPicker().clearText()) {
        closePicker();
        const t = E.panel && E.panel.querySelector('.mtile');
        if (t) t.focus({ preventScroll: true });
      }
      return;
    }
    if (MINE.ui.menu) {
      e.preventDefault();
      e.stopPropagation();
      closeMenu(true);
      return;
    }
    if (MINE.ui.panel) {
      e.preventDefault();
      e.stopPropagation();
      closePanel(true);
    }
  }

  if (typeof document !== 'undefined' && document.addEventListener) {
    document.addEventListener('contextmenu', onContextMenu, true);
    document.addEventListener('click', onMoreClick, true);
    window.addEventListener('keydown', onKeys, true);
    window.addEventListener('blur', () => {
      if (MINE.ui.menu) closeMenu(false);
    });
  }

  function cssValue(v) {
    return String(v).replace(/["\\]/g, '\\$&');
  }

  // --- Settings: Projects ---

  function productWords() {
    const ds = typeof DS !== 'undefined' ? DS : null;
    const has = ds && ds.has && typeof ds.has === 'object' ? ds.has : null;
    const names = { claude: 'Claude Code', codex: 'Codex', opencode: 'OpenCode', antigravity: 'Antigravity' };
    const list = has ? Object.keys(names).filter((k) => has[k]).map((k) => names[k]) : [];
    if (!list.length) return 'Claude Code, Codex, or Antigravity';
    if (list.length === 1) return list[0];
    return list.slice(0, -1).join(', ') + ', or ' + list[list.length - 1];
  }

  function settingsHTML() {
    if (!MINE.on) return '';
    const doc = MINE.doc;
    const projects = Object.keys(MINE.scanName).map((k) => [k, VornaMine.nameOf(k)]).sort((a, b) => a[1].localeCompare(b[1]));
    const chosen = MINE.ui.project && MINE.scanName[MINE.ui.project] !== undefined ? MINE.ui.project : (projects[0] || [null])[0];
    let html = '<div class="ssec mine-set" id="setmine"><div class="ssh">Projects</div>';
    html += '<div class="mrow"><select class="mchoose" data-mine="project" aria-label="Project to customize">'
      + projects.map(([k, n]) => '<option value="' + esc(k) + '"' + (k === chosen ? ' selected' : '') + '>' + esc(n) + '</option>').join('')
      + '</select><button type="button" class="sbtn" data-mine="customize"' + (chosen ? '' : ' disabled') + '>Customize\u2026</button></div>';
    html += '<p class="snote">Your pins, names, colors, icons and groups. Kept on this computer by Dador Vorna; nothing here is written to ' + esc(productWords())
      + ', and no folder is renamed.</p>';
    if (VornaMine.isPlain()) {
      html += '<p class="snote">Nothing changed yet. Right-click a project\u2019s name in the window to pin it, rename it, give it a color or an icon, or put it in a group.</p>';
    } else {
      html += pinnedHTML(doc) + groupsHTML(doc) + recordsHTML(doc);
      html += '<div class="mfoot"><span>Ctrl+Z undoes the last change.</span>';
      if (MINE.ui.confirm) {
        html += '<span class="mconfirm">Reset every pin, name, color, icon and group? <button type="button" class="sbtn danger" data-mine="resetall">Reset</button>'
          + ' <button type="button" class="sbtn" data-mine="cancel">Cancel</button></span>';
      } else {
        html += '<button type="button" class="slink" data-mine="ask">Reset everything\u2026</button>';
      }
      html += '</div>';
    }
    if (MINE.note) html += '<p class="snote mnote2">' + esc(MINE.note) + '</p>';
    return html + '</div>';
  }

  // A Settings line's colour bar and icon.
  function marksOf(key) {
    const look = VornaMine.ident(key);
    return '<i class="mbar' + (look.tint ? '' : ' e') + '"' + (look.tint ? ' style="background:' + esc(look.tint) + '"' : '') + '></i>'
      + '<span class="mico"' + (look.ink ? ' style="color:' + esc(look.ink) + '"' : '') + '>' + (look.icon ? VornaMine.iconSVG(look.icon, 12, 2) : '') + '</span>';
  }

  function pinnedHTML(doc) {
    const pins = doc.pins.filter((p) => !isGroupKey(p) || VornaMine.userGroup(p.slice(2)) || VornaMine.regGroup(p.slice(2)));
    if (!pins.length) return '';
    let html = '<h4 class="msh">Pinned <small>first, in this order</small></h4>';
    pins.forEach((key, i) => {
      const name = VornaMine.nameOf(key);
      const bits = [];
      let sub = '';
      if (isGroupKey(key)) {
        sub = ' <small>group</small>';
      } else {
        const scan = MINE.scanName[key];
        if (scan !== undefined && scan !== name) sub = ' <small>' + esc(scan) + '</small>';
        const g = VornaMine.groupOfKey(key);
        if (g) bits.push('in ' + g.name);
        const colour = VornaMine.tintName(doc.projects[key]);
        if (colour) bits.push(colour);
        if (scan === undefined) bits.push('not on the vorna now');
      }
      html += '<div class="mline">' + (isGroupKey(key) ? '' : marksOf(key)) + '<span class="mln">' + esc(name) + sub
        + (bits.length ? ' <small>' + esc(bits.join(' \u00b7 ')) + '</small>' : '') + '</span>'
        + '<button type="button" class="slink" data-mine="up" data-key="' + esc(key) + '" title="Move up"' + (i === 0 ? ' disabled' : '') + '>\u2191</button>'
        + '<button type="button" class="slink" data-mine="down" data-key="' + esc(key) + '" title="Move down"' + (i === pins.length - 1 ? ' disabled' : '') + '>\u2193</button>'
        + '<button type="button" class="slink" data-mine="unpin" data-key="' + esc(key) + '">Unpin</button></div>';
    });
    return html;
  }

  function groupsHTML(doc) {
    const off = doc.registry_off.filter((id) => !VornaMine.userGroup(id));
    if (!doc.groups.length && !off.length) return '';
    let html = '<h4 class="msh">Groups <small>' + doc.groups.length + '</small></h4>';
    for (const g of doc.groups) {
      const names = g.members.map((k) => VornaMine.nameOf(k));
      const tint = VornaMine.tintOf(g);
      html += '<div class="mline"><i class="mbar' + (tint ? '' : ' e') + '"' + (tint ? ' style="background:' + esc(tint) + '"' : '') + '></i>';
      if (MINE.ui.sren === g.id) {
        html += '<input type="text" class="msren" maxlength="60" data-mine="sren" data-id="' + esc(g.id) + '" value="' + esc(g.name) + '" aria-label="Group name">';
      } else {
        html += '<span class="mln">' + esc(g.name) + ' <small title="' + esc(names.join(', ')) + '">' + g.members.length + ' \u00b7 ' + esc(names.join(', ')) + '</small></span>';
      }
      html += '<button type="button" class="slink" data-mine="grename" data-id="' + esc(g.id) + '">Rename</button>'
        + '<button type="button" class="slink" data-mine="ungroup" data-id="' + esc(g.id) + '" title="Ungroup: its projects stay">Ungroup</button></div>';
    }
    if (off.length) {
      html += '<div class="mline"><span class="mln">' + off.length + (off.length === 1 ? ' registry group is ungrouped here' : ' registry groups are ungrouped here')
        + '</span><button type="button" class="slink" data-mine="regback">Bring back</button></div>';
    }
    return html;
  }

  function recordsHTML(doc) {
    const keys = Object.keys(doc.projects).filter((k) => {
      const r = doc.projects[k];
      return r.name || r.colour || VornaMine.hueOk(r.hue) || r.icon || r.nogroup;
    }).sort((a, b) => VornaMine.nameOf(a).localeCompare(VornaMine.nameOf(b)));
    if (!keys.length) return '';
    let html = '<h4 class="msh">Names, colors and icons</h4>';
    for (const key of keys) {
      const name = VornaMine.nameOf(key);
      const scan = MINE.scanName[key];
      html += '<div class="mline">' + marksOf(key) + '<span class="mln">' + esc(name) + (scan !== undefined && scan !== name ? ' <small>' + esc(scan) + '</small>' : '') + '</span>'
        + '<button type="button" class="slink" data-mine="reset" data-key="' + esc(key) + '" title="Reset this project: no pin, name, color, icon or group">Reset</button></div>';
    }
    return html;
  }

  function settingsClick(e) {
    const node = e.target.closest && e.target.closest('[data-mine]');
    if (!node || !MINE.on || !node.closest('.mine-set') || node.tagName === 'SELECT' || node.tagName === 'INPUT') return;
    const action = node.getAttribute('data-mine');
    const key = node.getAttribute('data-key');
    const id = node.getAttribute('data-id');
    e.stopPropagation();
    if (action === 'customize') {
      const choose = document.querySelector('.mine-set .mchoose');
      const chosen = choose ? choose.value : null;
      if (!chosen) return;
      MINE.ui.project = chosen;
      const b = node.getBoundingClientRect();
      const r = hostRect();
      openMenu(chosen, b.left - r.left, b.bottom - r.top + 2, true);
      return;
    }
    if (action === 'up' || action === 'down') {
      const before = MINE.doc.pins.join('\n');
      OPS.movePin(key, action === 'up' ? -1 : 1);
      if (MINE.doc.pins.join('\n') === before) VornaMine.redraw();
    } else if (action === 'unpin') OPS.pin(key);
    else if (action === 'grename') {
      MINE.ui.sren = id;
      VornaMine.redraw();
      const f = document.querySelector('.mine-set .msren');
      if (f) {
        f.focus();
        f.select();
      }
    } else if (action === 'ungroup') OPS.ungroup(id);
    else if (action === 'regback') OPS.regBack();
    else if (action === 'reset') OPS.reset(key);
    else if (action === 'ask') {
      MINE.ui.confirm = true;
      VornaMine.redraw();
    } else if (action === 'cancel') {
      MINE.ui.confirm = false;
      VornaMine.redraw();
    } else if (action === 'resetall') {
      MINE.ui.confirm = false;
      OPS.resetAll();
    }
  }

  function settingsRename(field, keep) {
    const id = field.getAttribute('data-id');
    if (MINE.ui.sren !== id) return;
    MINE.ui.sren = null;
    if (keep) OPS.rename('g:' + id, field.value);
    else VornaMine.redraw();
  }

  if (typeof document !== 'undefined' && document.addEventListener) {
    document.addEventListener('click', settingsClick, true);
    document.addEventListener('change', (e) => {
      if (e.target && e.target.matches && e.target.matches('.mine-set .mchoose')) MINE.ui.project = e.target.value;
    }, true);
    document.addEventListener('keydown', (e) => {
      const f = e.target;
      if (!f || !f.matches || !f.matches('.mine-set .msren')) return;
      e.stopPropagation();
      if (e.key === 'Enter') {
        e.preventDefault();
        settingsRename(f, true);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        settingsRename(f, false);
      }
    }, true);
    document.addEventListener('focusout', (e) => {
      const f = e.target;
      if (f && f.matches && f.matches('.mine-set .msren')) settingsRename(f, true);
    }, true);
  }

  // --- room: a short pop-down grows to hold what is open ---

  function minH() {
    if (!MINE.on) return 0;
    let need = 0;
    const bottom = (node) => (node && !node.hidden ? Math.max(node.offsetTop + node.offsetHeight, Number(node.dataset.want) || 0) : 0);
    if (MINE.ui.menu) need = Math.max(need, bottom(E.menu) + 18, bottom(E.sub) + 18);
    if (MINE.ui.panel) need = Math.max(need, bottom(E.panel) + 18, (MINE.ui.panel.want || 0) + 18);
    if (MINE.ui.pick && E.panel && !E.panel.hidden) {
      const tile = E.panel.querySelector('.mtile');
      const top = tile ? E.panel.offsetTop + tile.offsetTop + tile.offsetHeight : 0;
      need = Math.max(need, top + 9 + iconPicker().H + 16);
    }
    return need;
  }

  // Asks for a new layout when what is open needs more room than the window
  // has, or when the room it took is no longer needed.
  let grown = false;

  function room() {
    const h = host().clientHeight || 0;
    const need = minH();
    if ((need > h || (grown && !need)) && typeof place === 'function') {
      grown = need > h;
      place();
    }
  }

  // --- after each layout, and when the pop-down closes ---

  function afterPlace() {
    if (MINE.ui.panel) placePanel();
    if (MINE.ui.ren) {
      const id = MINE.ui.ren.key.slice(2);
      placeRename(document.querySelector('.gtog[data-gt="' + cssValue(id) + '"]'));
    }
    if (MINE.ui.menu || MINE.ui.panel) markRows(MINE.ui.menu ? MINE.ui.menu.key : MINE.ui.panel.key);
  }

  function closedAll() {
    endRename(false);
    if (MINE.ui.menu) closeMenu(false);
    closePanel(false);
    MINE.ui.confirm = false;
    MINE.ui.sren = null;
  }

  // The row's "more" button counts as the menu's, so that its second press closes the menu.
  const moreOf = () => (MINE.ui.menu ? document.querySelector('.mine-more[data-key="' + cssValue(MINE.ui.menu.key) + '"]') : null);
  VornaMenus.addMenu({ name: 'row', isOpen: () => !!MINE.ui.menu, close: (back) => closeMenu(back), area: () => [E.menu, E.sub, moreOf()] });
  VornaMenus.addMenu({ name: 'icon', isOpen: () => !!MINE.ui.pick, close: () => closePicker(), area: () => [iconPicker().el, E.panel] });
  VornaMenus.addMenu({ name: 'panel', isOpen: () => !!MINE.ui.panel, close: () => closePanel(false), area: () => [E.panel, iconPicker().el, E.menu, E.sub] });

  // --- the stand-in scenes ---

  const SCENE_WAIT_MS = 5000;

  // Resolves once the icon drawings (and, when asked, the search words) are
  // here, or after a while without them.
  function iconsHere(tags) {
    const here = () => window.MINE_ICON_SVG && (!tags || window.MINE_ICON_TAGS);
    const until = Date.now() + SCENE_WAIT_MS;
    return new Promise((resolve) => {
      const look = () => (here() || Date.now() > until ? resolve() : setTimeout(look, 30));
      look();
    });
  }

  // Where a row's menu opens for a picture: under the start of the
  // project's name, in the lanes or the list.
  function menuPoint(key) {
    const r = hostRect();
    const row = rowNode(key);
    const nm = row ? row.parentNode.querySelector('.nm') : null;
    const listed = nm ? null : listRowOf(key);
    const b = nm ? nm.getBoundingClientRect() : listed ? listed.name : null;
    return b ? { x: b.left - r.left + 16, y: b.bottom - r.top + 2 } : { x: 40, y: 80 };
  }

  // A scene of Make it mine (the name starts with "mine"): the illustration
  // saved over the stand-in projects, then what the name opens.
  async function scene(name) {
    if (!MINE.on || !VornaMine.showStandin(name)) return false;
    const picker = name.startsWith('minepicker');
    if (picker) VornaMine.needTags();
    await iconsHere(picker);
    VornaMine.redraw();
    const SN = VornaStandin.SN;
    const shop = '/Users/example/code/' + SN.site;
    if (name === 'minesettings') {
      await VornaSettings.openSettings();
      const section = document.getElementById('setmine');
      if (section) section.scrollIntoView({ block: 'start' });
    } else if (name === 'minemenu') {
      const at = menuPoint(shop);
      openMenu(shop, at.x, at.y, false);
    } else if (name === 'minecolormenu') {
      openPanel('/Users/example/code/' + SN.family, {});
      const strip = E.panel && E.panel.querySelector('.mhue');
      if (strip) strip.focus({ preventScroll: true });
    } else if (name === 'minepanel' || picker) {
      openPanel(shop, {});
      const tile = picker && E.panel ? E.panel.querySelector('.mtile') : null;
      if (tile) tile.click();
      const field = name === 'minepickersearch' ? document.querySelector('.ipick .ipq') : null;
      if (field) {
        field.value = 'data';
        field.dispatchEvent(new Event('input', { bubbles: true }));
      }
    }
    return true;
  }

  VornaHooks.register('mineMinH', minH);
  VornaHooks.register('mineScene', scene);
  VornaHooks.register('mineOpenMenu', openMenu);
  VornaHooks.register('mineSettingsHTML', settingsHTML);
  VornaHooks.register('mineAfterPlace', afterPlace);
  VornaHooks.register('mineKeepHue', keepHue);
  VornaHooks.register('mineUndone', () => {
    endRename(false);
    if (MINE.ui.menu) closeMenu(false);
    closePicker();
    lastPanelHTML = '';
  });
  VornaHooks.register('mineRenamed', () => { lastPanelHTML = ''; });
  VornaHooks.register('mineRedrawn', () => {
    if (iconPicker().isOpen()) iconPicker().refresh();
    drawPanel();
    afterPlace();
  });
  if (typeof window !== 'undefined') window.__minePanel = { open: openPanel, close: closePanel, get el() { return E.panel; }, rows: markRows };

  return Object.freeze({
    openMenu, closeMenu, openPanel, closePanel, startRename, contextKey, settingsHTML, afterPlace, closedAll, keepHue,
  });
})();
