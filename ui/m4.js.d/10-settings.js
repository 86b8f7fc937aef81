// --- settings, hidden state and updates as the page holds them ---
//
// uses: VornaHooks, VornaBase, VornaPopdownGeometry, VornaTray, VornaPage

const VornaSettings = (function () {
  const { m4st, popOpen, q, m4Win, homed, m4View, errText, m4Toast, m4Call, M4 } = VornaPage;
  // The modules loaded after this one, reached through the hook table.
  const later = (name) => VornaHooks.get(name);

  const DEFAULT_LABEL = 'Ctrl+Alt+Super+V';

  window.__zooming = 0;

  // --- choice tables ---

  const APPEARANCES = [['system', 'Match system'], ['light', 'Light'], ['dark', 'Dark']];
  const INTERVALS = [[30, '30 s'], [60, '1 min'], [120, '2 min'], [300, '5 min'], [600, '10 min']];
  const MENUBARS = [['count', 'Asking count'], ['icon', 'Icon only']];
  const MENUBAR_ICONS = [['colour', 'Color'], ['mono', 'Mono']];
  const TIME_SHOWN = [[null, 'Last used'], [0, 'Fit to what is open'], [3, '3 hours'], [24, '1 day'], [72, '3 days'],
    [168, '1 week'], [336, '2 weeks']];

  function percentOf(size) {
    return Math.round(size * 100) + '%';
  }

  const SIZES = ZSTEPS.map((size) => [size, percentOf(size)]);

  // Two values are the same choice when their JSON texts agree.
  function sameChoice(a, b) {
    return JSON.stringify(a === undefined ? null : a) === JSON.stringify(b === undefined ? null : b);
  }

  function isFixed(key) {
    return Array.isArray(SETTINGS.fixed_by_env) && SETTINGS.fixed_by_env.includes(key);
  }

  // --- chart brightness ---

  function brightnessOf(value) {
    return Number.isInteger(value) && value >= 0 && value <= 100 ? value : 46;
  }

  function brightness() {
    return brightnessOf(store.get('activityBrightness', 46));
  }

  function applyBrightness(value) {
    document.documentElement.style.setProperty('--activity-opacity', String(value / 100));
  }

  // --- interface size ---

  function zoomOf(base, size) {
    const n = typeof size === 'number' && Number.isFinite(size) ? size : 1;
    return base * Math.min(1.5, Math.max(0.8, n));
  }

  // The size one step from `from` (dir +1 or -1), or 100% for dir 0. A size on
  // no step counts as 100%.
  function sizeStepFrom(from, dir) {
    if (dir === 0) return 1;
    let at = ZSTEPS.findIndex((step) => Math.abs(step - from) <= 0.01);
    if (at < 0) at = ZSTEPS.indexOf(1);
    return ZSTEPS[Math.min(ZSTEPS.length - 1, Math.max(0, at + dir))];
  }

  function applySize(size) {
    const zoom = zoomOf(BASE, size);
    const s = m4st();
    const old = ZOOM;
    VornaBase.setZoom(zoom);
    if (s.geo && old > 0 && Math.abs(zoom / old - 1) > 1e-6) {
      const ratio = zoom / old;
      const scaled = { w: s.geo.w * ratio, h: s.geo.h * ratio };
      if (typeof s.geo.hs === 'number') scaled.hs = s.geo.hs * ratio;
      VornaPopdownGeometry.updateGeo(scaled);
      if (typeof place === 'function') place(s.geo);
    }
  }

  function stepSize(dir) {
    const current = typeof SETTINGS.size === 'number' ? SETTINGS.size : 1;
    const next = sizeStepFrom(M4.pendingSize != null ? M4.pendingSize : current, dir);
    const turn = VornaPage.askSize(next);
    m4Toast('Size ' + percentOf(next), 1200);
    return setSetting('size', next).then(() => VornaPage.sizeAnswered(turn));
  }

  // --- what the page remembers ---

  function tornOk(record) {
    return !!record && typeof record === 'object' && record.v === 2
      && VornaBase.sane(record.w, 400, 4000) !== null && VornaBase.sane(record.h, 300, 3000) !== null;
  }

  // The record of a torn-off window: its size in design px, its place in points.
  function tornRecordOf(geo, zoom, drawerHeight) {
    const h = typeof drawerHeight === 'number' && drawerHeight > 0 ? drawerHeight : geo.h / zoom;
    return { v: 2, w: geo.w / zoom, h, x: geo.x, y: geo.y };
  }

  function rememberTorn() {
    const s = m4st();
    if (!s.geo || s.geo.attached || s.live || s.closed) return false;
    const record = tornRecordOf(s.geo, ZOOM, s.drawerHeight);
    if (record.w < 400 || record.h < 300) return false;
    store.set('torn', record);
    return true;
  }

  function tornSize() {
    const record = store.get('torn', null);
    return tornOk(record) ? record : null;
  }

  function tornRecord() {
    const record = store.get('torn', null);
    if (!record || typeof record !== 'object') return null;
    if (typeof record.w !== 'number' || typeof record.h !== 'number') return null;
    return { v: typeof record.v === 'number' ? record.v : 1, w: Math.round(record.w), h: Math.round(record.h) };
  }

  function groupsOf(value) {
    const out = {};
    if (!value || typeof value !== 'object' || Array.isArray(value)) return out;
    for (const [id, open] of Object.entries(value)) if (typeof open === 'boolean') out[id] = open;
    return out;
  }

  function rememberGroups() {
    store.set('groups', groupsOf(m4st().gs));
  }

  // --- the scale the window opens at ---

  // 0: fitted (null); hours: that many; null or anything else: the scale kept.
  function openingScaleOf(defaultScale, current) {
    if (defaultScale === 0) return null;
    if (typeof defaultScale === 'number' && defaultScale > 0) return defaultScale;
    return current;
  }

  function openingScale() {
    const s = m4st();
    const S = openingScaleOf(SETTINGS.default_scale, s.S);
    VornaPage.setScale(S);
    return s.S;
  }

  // --- freshness ---

  function scanAgeOf({ standin, good, scanning, now }) {
    if (standin) return 'stand-in data';
    if (typeof good !== 'number' || !Number.isFinite(good) || good <= 0) {
      return scanning ? 'reading for the first time…' : 'not read yet';
    }
    const s = Math.max(0, Math.round((now - good) / 1000));
    if (s < 60) return 'scanned ' + s + ' s ago';
    if (s < 3600) return 'scanned ' + Math.round(s / 60) + ' min ago';
    return 'scanned ' + Math.round(s / 3600) + ' h ago';
  }

  // The status of the last scan the page heard of: each scan's event
  // carries it; the boot payload's only until the first event.
  function lastScanStatus() {
    const heard = typeof scanMsg !== 'undefined' ? scanMsg : null;
    return heard || (window.__boot && window.__boot.scan) || null;
  }

  function scanAge() {
    const s = m4st();
    const status = lastScanStatus();
    return scanAgeOf({ standin: !!s.standin, good: status && status.good_ms, scanning: !!s.scanning, now: Date.now() });
  }

  // The "Scan every" note follows each scan while Settings is open.
  function showScanAge() {
    const note = SETP.open && !SETP.activity ? q('.setp [data-scan-age]') : null;
    if (!note) return;
    const words = scanAge();
    if (note.textContent !== words) note.textContent = words;
  }

  // --- panel room ---

  function panelNeed({ settings, activity, help, helpHeight }) {
    if (settings) return activity ? 210 : 500;
    if (help) return Math.min(POPH, helpHeight + 48);
    return 0;
  }

  function panelMinH() {
    const help = q('.khelp');
    const need = panelNeed({
      settings: SETP.open, activity: SETP.activity, help: M4.helpOpen,
      helpHeight: help && M4.helpOpen ? help.scrollHeight : 0,
    });
    // An open Make it mine menu, panel or icon picker holds the pop-down open too.
    return Math.max(need || 0, VornaHooks.call('mineMinH') || 0);
  }

  function panelRoom() {
    const s = m4st();
    const g = s.geo;
    const win = q('.win');
    if (M4.room.holding || !g || !g.attached || s.live || s.closed || (win && win.classList.contains('closing'))) return;
    if (typeof place !== 'function') return;
    const need = panelMinH();
    const pageH = g.h / (ZOOM || 1);
    if (need > pageH + 1) {
      VornaPage.setRoomGrown(true);
      place(g);
    } else if (!need && M4.room.grown) {
      if (M4.room.pressing) {
        VornaPage.deferShrink();
        return;
      }
      VornaPage.setRoomGrown(false);
      place(Object.assign({}, g, { h: typeof g.hs === 'number' ? g.hs : g.h }));
    }
  }

  // A press ends at the next turn after pointer up, so the click that follows
  // still counts as inside it; a shrink that waited then runs.
  function pressEnded() {
    setTimeout(() => {
      if (VornaPage.endPress()) panelRoom();
    }, 0);
  }

  // --- the shortcut recorder ---

  // The accelerator of a key press, or null when it makes none.
  function acceleratorOf(e) {
    const code = String(e.code || '');
    let key = null;
    let m;
    if ((m = /^Key([A-Z])$/.exec(code))) key = m[1];
    else if ((m = /^Digit([0-9])$/.exec(code))) key = m[1];
    else if (/^F[0-9]{1,2}$/.test(code)) key = code;
    else if (code === 'Space') key = 'Space';
    if (!key || !(e.ctrlKey || e.altKey || e.metaKey)) return null;
    const parts = [];
    if (e.ctrlKey) parts.push('Ctrl');
    if (e.altKey) parts.push('Alt');
    if (e.shiftKey) parts.push('Shift');
    if (e.metaKey) parts.push('Cmd');
    parts.push(key);
    return parts.join('+');
  }

  function startRecording() {
    later('VornaMenus').closeMenus('shortcut recorder');
    SETP.recording = true;
    SETP.msg = '';
    invoke('shortcut_pause', { paused: true }).catch(() => {});
    renderSettings();
  }

  function stopRecording() {
    if (!SETP.recording) return;
    SETP.recording = false;
    invoke('shortcut_pause', { paused: false }).catch(() => {});
    renderSettings();
  }

  function recorderKey(e) {
    if (e.key === 'Escape') {
      stopRecording();
      return;
    }
    const accelerator = acceleratorOf(e);
    if (!accelerator) return;
    SETP.recording = false;
    setSetting('shortcut', accelerator).then(() => invoke('shortcut_pause', { paused: false }).catch(() => {}));
  }

  // --- changing a setting ---

  function setSetting(key, value) {
    if (key === 'size') window.__zooming++;
    return m4Call('set_setting', { key, value }).then((answer) => {
      if (answer.ok && answer.value && typeof answer.value === 'object') {
        useSettings(answer.value);
        SETP.msg = '';
      } else if (!answer.ok) {
        SETP.msg = answer.error;
        if (!SETP.open) m4Toast(answer.error, 4200);
      }
      if (key === 'menubar' && typeof VornaTray === 'object' && VornaTray) VornaTray.trayIcon(true);
      if (key === 'size') {
        applySize(SETTINGS.size);
        window.__zooming = Math.max(0, window.__zooming - 1);
      }
      renderSettings();
      return answer;
    });
  }

  // --- update notices: the page's side of them; the notices themselves
  // (the offer waiting for the window, the epoch of the last event) are a
  // later module's, joined through the hooks ---

  function updSync(settings, epoch, test) {
    if (VornaHooks.has('updateSync')) VornaHooks.call('updateSync', settings, epoch, test);
  }

  function updEpochNow() {
    return VornaHooks.has('updateEpoch') ? VornaHooks.call('updateEpoch') : 0;
  }

  // An answer of the page's own check: shown at once, and taken as offered.
  function updNotice(kind, value) {
    const hook = { ready: 'updateReady', installed: 'updateInstalled' }[kind] || 'updateCleared';
    if (VornaHooks.has(hook)) {
      VornaHooks.call(hook, kind === 'installed' ? { version: value } : value, true);
      return;
    }
    // Without the notices module the answer is still shown.
    UPD.available = kind === 'ready' && value && value.available ? String(value.available) : null;
    if (kind === 'installed') UPD.installed = value == null ? null : String(value);
    if (UPD.installed) restartOffer();
    else if (UPD.available) updateOffer(value.message || 'Dador Vorna ' + UPD.available + ' is ready');
    updateBadge();
  }

  function checkUpdates() {
    if (UPD.busy || !popOpen()) return Promise.resolve(null);
    UPD.busy = true;
    UPD.note = 'Checking for updates…';
    if (SETP.open) renderSettings();
    m4Toast('Checking for updates…', 20000);
    return m4Call('update_check').then((answer) => {
      UPD.busy = false;
      const r = answer.ok && answer.value && typeof answer.value === 'object' ? answer.value : null;
      const state = r ? r.state : undefined;
      if (!r || state === 'error' || state === 'busy') {
        if (r && state === 'error' && !r.available) updNotice('cleared');
        UPD.note = (r && r.message) || 'Could not check for updates';
        m4Toast(UPD.note, 4200);
      } else if (state === 'available') {
        updNotice('ready', r);
      } else if (state === 'installed') {
        updNotice('installed', r.available);
      } else {
        updNotice('cleared');
        UPD.note = r.message ? String(r.message) : '';
        if (UPD.note) m4Toast(UPD.note, 4200);
      }
      if (SETP.open) renderSettings();
      return r;
    });
  }

  function outsideApplications() {
    return !!SETTINGS.outside_applications;
  }

  // Where an installed copy lives: the places the application counts as
  // installed.
  const INSTALLED_IN = 'installed in your applications (under ~/.local, /usr, /opt or another prefix)';
  const INSTALL_NOTE = 'Dador Vorna opens at login and updates itself once it is ' + INSTALLED_IN + '.';

  function updateOffer(message) {
    const install = outsideApplications()
      ? 'Updates install once Dador Vorna is ' + INSTALLED_IN
      : '<button type="button" class="upd-install updgo" data-version="' + esc(UPD.available) + '">Install and relaunch</button>';
    m4Toast(esc(message) + ' · ' + install + ' · <button type="button" class="upd-later">Later</button>', 600000,
      { html: true, act: true, update: true });
  }

  function restartOffer() {
    m4Toast('Dador Vorna ' + esc(UPD.installed) + ' is installed · '
      + '<button type="button" class="upd-restart">Restart to update</button> · '
      + '<button type="button" class="upd-later">Later</button>', 600000, { html: true, act: true, update: true });
  }

  function installUpdate(version) {
    if (UPD.busy || !version || version !== UPD.available) return Promise.resolve();
    UPD.busy = true;
    UPD.note = 'Installing Dador Vorna ' + version + '…';
    renderSettings();
    m4Toast(UPD.note, 600000);
    return m4Call('update_install', { version }).then((answer) => {
      if (!answer.ok) {
        UPD.note = answer.error;
        m4Toast(answer.error, 5000);
      }
      UPD.busy = false;
      renderSettings();
    });
  }

  function restartUpdate() {
    return m4Call('update_restart').then((answer) => {
      if (!answer.ok) m4Toast(answer.error, 4200);
    });
  }

  function badgeText() {
    if (UPD.installed) return 'Restart to update to ' + UPD.installed;
    if (UPD.available) return 'Update ' + UPD.available + ' available';
    return 'Settings and actions';
  }

  function updateBadge() {
    const more = q('.fmore');
    if (more) {
      const text = badgeText();
      more.title = text;
      more.setAttribute('aria-label', 'More: ' + text);
      more.classList.toggle('update-pending', !!(UPD.installed || UPD.available));
    }
    if (typeof VornaTray === 'object' && VornaTray) VornaTray.trayIcon(true);
  }

  // --- the settings view ---

  function versionLabel() {
    const b = window.__boot || {};
    return b.version_label || b.version || '';
  }

  function homeAsTilde(path) {
    const home = window.__boot && window.__boot.config && window.__boot.config.home;
    const text = String(path == null ? '' : path);
    if (typeof home === 'string' && home && (text === home || text.startsWith(home + '/'))) {
      return '~' + text.slice(home.length);
    }
    return text;
  }

  function choiceGroup(key, table, chosen, label) {
    const fixed = isFixed(key);
    const any = table.some(([value]) => sameChoice(chosen, value));
    let html = '<div class="sseg' + (fixed ? ' fixed' : '') + '" role="radiogroup" aria-label="' + esc(label) + '">';
    table.forEach(([value, text], i) => {
      const on = sameChoice(chosen, value);
      const reachable = on || (!any && i === 0);
      html += '<button type="button" class="sopt' + (on ? ' on' : '') + '" role="radio" aria-checked="' + on
        + '" data-key="' + esc(key) + '" data-value="' + esc(JSON.stringify(value)) + '"'
        + (fixed ? ' disabled' : '') + (reachable ? '' : ' tabindex="-1"') + '>' + esc(text) + '</button>';
    });
    return html + '</div>';
  }

  function toggle(key, on, label, disabled, text) {
    return '<label class="stog' + (disabled ? ' off' : '') + '"><button type="button" class="tog' + (on ? ' on' : '')
      + '" role="switch" aria-checked="' + !!on + '" aria-label="' + esc(label) + '" data-toggle="' + esc(key) + '"'
      + (disabled ? ' disabled' : '') + '></button>' + (text ? '<span>' + esc(text) + '</span>' : '') + '</label>';
  }

  function row(label, control, note, warn) {
    return '<div class="srw"><div class="slab">' + esc(label) + '</div><div class="sctl">' + control
      + (note ? '<div class="snt' + (warn ? ' serr' : '') + '">' + note + '</div>' : '') + '</div></div>';
  }

  function versionLine(inHeader) {
    const label = versionLabel();
    if (inHeader) {
      return '<span class="sver" role="button" tabindex="0" data-copy="1" title="' + esc('Copy Dador Vorna ' + label)
        + '" aria-label="' + esc('Dador Vorna ' + label + '. Copy') + '">' + esc(label) + '</span>';
    }
    return '<span class="sver" role="button" tabindex="0" data-copy="1" title="Copy this version" aria-label="'
      + esc('Dador Vorna ' + label + '. Copy') + '">' + esc('Dador Vorna ' + label) + '</span>';
  }

  function hiddenSection() {
    const projects = Object.entries((HIDDEN && HIDDEN.projects) || {});
    const sessions = Object.entries((HIDDEN && HIDDEN.sessions) || {});
    const count = projects.length + sessions.length;
    let html = '<div class="ssec" id="sethidden"><div class="ssh">' + esc('Hidden · ' + count) + '</div>';
    if (!count) {
      html += '<div class="snt">Nothing hidden.' + (m4View() === 'list' ? '' : ' Hidden items are available in All.')
        + '</div>';
    }
    if (projects.length > 1) {
      html += '<div class="shr"><span>' + esc(projects.length + ' hidden projects') + '</span>'
        + '<span class="slink" role="button" tabindex="0" data-unhide-all="1">Show all</span></div>';
    }
    for (const [root, mark] of projects) {
      html += '<div class="shr"><span class="shn">' + esc((mark && mark.name) || root) + '</span><small>project</small>'
        + '<span class="slink" role="button" tabindex="0" data-unhide-project="' + esc(root) + '">Show again</span></div>';
    }
    for (const [key, mark] of sessions) {
      const title = (mark && (mark.title || mark.key)) || key;
      html += '<div class="shr"><span class="shn">' + esc(title) + '</span><small>' + esc((mark && mark.project) || '')
        + '</small><span class="slink" role="button" tabindex="0" data-unhide-session="' + esc(key) + '">Show again</span></div>';
    }
    return html + '</div>';
  }

  function moduleSections() {
    let html = '';
    const pieces = ['mineSettingsHTML', 'openInSettingsHTML', 'agentFoldersSettingsHTML', 'acctSettingsHTML'];
    for (const name of pieces) {
      if (VornaHooks.has(name)) {
        try {
          html += VornaHooks.call(name) || '';
        } catch (error) {
          window.__errs.push('settings section ' + name + ': ' + errText(error));
        }
      }
    }
    return html;
  }

  function updateRows() {
    const s = SETTINGS;
    const autoCheck = !!s.auto_update_check;
    const fixed = isFixed('auto_update_check');
    let checkNote;
    if (fixed) checkNote = 'Set by how Dador Vorna was started; it can’t be changed here.';
    else if (autoCheck) checkNote = 'At launch and every 15 minutes while running.';
    else checkNote = 'Off: nothing is asked for unless you press Check for Updates.';
    let html = row('Updates', toggle('auto_update_check', autoCheck, 'Check for updates automatically', fixed,
      'Check automatically'), esc(checkNote));
    let installNote;
    if (UPD.installed) installNote = 'Dador Vorna ' + UPD.installed + ' is installed. Restart to update.';
    else if (!autoCheck) installNote = 'Needs automatic checks. Turn on Check automatically to use it.';
    else if (s.auto_install) installNote = 'Signed updates install and take effect the next time Dador Vorna starts.';
    else installNote = 'Off: an update is offered, and installed only when you say so.';
    html += row('', toggle('auto_install_updates', !!(s.auto_install && autoCheck), 'Install updates automatically',
      !autoCheck, 'Install updates automatically'), esc(installNote));
    let buttons = '';
    if (UPD.installed) {
      buttons += '<button type="button" class="sbtn upd-restart">Restart to update</button>';
    } else if (UPD.available && !outsideApplications()) {
      buttons += '<button type="button" class="sbtn upd-install" data-version="' + esc(UPD.available)
        + '" aria-label="Install the update and relaunch"' + (UPD.busy ? ' disabled' : '') + '>Install and relaunch</button>';
    }
    buttons += '<button type="button" class="sbtn" data-check="1" aria-label="Check for updates"'
      + (UPD.busy ? ' disabled' : '') + '>Check for Updates…</button>';
    let note;
    if (UPD.busy) note = esc(UPD.note);
    else if (UPD.available && outsideApplications()) note = 'Dador Vorna updates itself once it is ' + INSTALLED_IN + '.';
    else if (UPD.note) note = esc(UPD.note);
    else note = versionLine(false);
    return html + row('', '<div class="sbtns">' + buttons + '</div>', note);
  }

  function fullPanel() {
    const s = SETTINGS;
    const lanes = m4View() === 'lanes';
    const appearance = s.appearance === 'light' || s.appearance === 'dark' ? s.appearance : 'system';
    let body = row('Appearance', choiceGroup('appearance', APPEARANCES, appearance, 'Appearance'));
    if (lanes) {
      const b = brightness();
      body += row('Chart brightness', '<button type="button" class="sbtn" data-section="activity" aria-label="'
        + esc('Adjust the activity chart\'s brightness, currently ' + b + '%') + '">' + esc(b + '% · Adjust…') + '</button>',
      'How strongly the activity chart behind each project shows.');
    }
    const outside = outsideApplications();
    body += row('Launch at login', toggle('autostart', !!s.autostart, 'Launch at login', outside),
      outside ? INSTALL_NOTE : '');
    const label = s.shortcut_label || DEFAULT_LABEL;
    const shortcutFixed = isFixed('shortcut');
    let shortcutNote = '';
    let warn = false;
    if (SETP.msg) {
      shortcutNote = esc(SETP.msg);
      warn = true;
    } else if (s.shortcut_ok === false) {
      shortcutNote = 'taken by another app; record another';
      warn = true;
    } else if (shortcutFixed) {
      shortcutNote = 'Set by how Dador Vorna was started; it can’t be changed here.';
    }
    body += row('Show or hide', '<button type="button" class="srec' + (SETP.recording ? ' recording' : '')
      + '" data-record="1" aria-label="' + esc('Shortcut ' + label + '; press to record a new one') + '"'
      + (shortcutFixed ? ' disabled' : '') + '>' + esc(SETP.recording ? 'Press the new keys…' : label) + '</button>',
    shortcutNote, warn);
    body += row('Scan every', choiceGroup('interval_secs', INTERVALS, s.interval_secs, 'Scan every'),
      '<span data-scan-age="1">' + esc(scanAge()) + '</span>');
    body += row('Tray', choiceGroup('menubar', MENUBARS, s.menubar, 'Tray'),
      s.menubar === 'icon' ? '' : 'How many sessions are asking you, beside the icon.');
    body += row('Tray icon', choiceGroup('menubar_icon', MENUBAR_ICONS, s.menubar_icon === 'mono' ? 'mono' : 'colour',
      'Tray icon'));
    const scaleFixed = isFixed('default_scale');
    let select = '<select class="ssel" data-select="default_scale" aria-label="The time shown when the window opens"'
      + (scaleFixed ? ' disabled' : '') + '>';
    TIME_SHOWN.forEach(([value, text], i) => {
      select += '<option value="' + i + '"' + (sameChoice(s.default_scale, value) ? ' selected' : '') + '>' + esc(text)
        + '</option>';
    });
    body += row('Time shown', select + '</select>', 'when the window opens');
    body += row('Size', choiceGroup('size', SIZES, s.size, 'Size'), 'Ctrl++  Ctrl+−  Ctrl+0');
    body += updateRows();
    body += moduleSections();
    body += hiddenSection();
    body += row('About', '<div class="sbtns"><span class="slink" role="button" tabindex="0" data-link="whatsnew">What’s New</span>'
      + '<span class="slink" role="button" tabindex="0" data-link="welcome">Getting started</span></div>');
    const saved = s.saved !== false
      ? '<span title="' + esc(homeAsTilde(s.config_file || '')) + '">Saved on this computer</span>'
      : '<span>Stand-in or self-test: nothing is saved</span>';
    const foot = '<div class="sfoot">' + saved + ' · ' + versionLine(false) + '</div>'
      + '<div class="snote" role="status">' + esc(M4.note) + '</div>';
    return '<div class="sh"><b>Settings</b>' + versionLine(true)
      + '<button type="button" class="sclose" data-close="1" aria-label="Close settings" title="Close (esc)">×</button></div>'
      + '<div class="sbody">' + body + foot + '</div>';
  }

  function activityPanel() {
    const b = brightness();
    return '<div class="sh"><b>Chart brightness</b><button type="button" class="sbtn" data-section="all">All Settings…</button>'
      + '<button type="button" class="sclose" data-close="1" aria-label="Close chart brightness" title="Close (esc)">×</button></div>'
      + '<div class="sbody sbright"><input type="range" class="srange" min="0" max="100" step="1" value="' + b
      + '" aria-label="Chart brightness" aria-valuetext="' + b + '%"><span class="sread">' + b + '%</span></div>';
  }

  function setpEl() {
    let panel = q('.setp');
    if (!panel) {
      panel = el('div', 'setp');
      panel.setAttribute('role', 'dialog');
      panel.hidden = true;
      m4Win().appendChild(panel);
    }
    return homed(panel);
  }

  function renderSettings() {
    if (!SETP.open) return;
    const panel = setpEl();
    if (SETP.activity) {
      if (!panel.querySelector('.srange')) panel.innerHTML = activityPanel();
      return;
    }
    const body = panel.querySelector('.sbody');
    const scroll = body ? body.scrollTop : 0;
    const focused = document.activeElement && panel.contains(document.activeElement) ? focusKey(document.activeElement) : null;
    panel.innerHTML = fullPanel();
    const again = panel.querySelector('.sbody');
    if (again) again.scrollTop = scroll;
    if (focused) {
      const back = panel.querySelector(focused);
      if (back) back.focus({ preventScroll: true });
    }
  }

  // A selector that finds the same control after a redraw.
  function focusKey(node) {
    for (const name of ['data-key', 'data-toggle', 'data-record', 'data-select', 'data-section', 'data-check', 'data-close']) {
      if (node.hasAttribute(name)) {
        const value = name === 'data-key' ? '[data-value="' + CSS.escape(node.getAttribute('data-value')) + '"]' : '';
        return '[' + name + '="' + CSS.escape(node.getAttribute(name)) + '"]' + value;
      }
    }
    return null;
  }

  function openSettings(section) {
    if (!popOpen()) return Promise.resolve(false);
    later('VornaMenus').closeMenus();
    const wanted = section || null;
    if (wanted === 'activity' && m4View() === 'lanes') {
      showSettings(wanted, true);
      return Promise.resolve(true);
    }
    const epoch = updEpochNow();
    return m4Call('get_settings').then((answer) => {
      if (answer.ok && answer.value && typeof answer.value === 'object') {
        useSettings(answer.value);
        updSync(SETTINGS, epoch);
      }
      if (!popOpen()) return false;
      showSettings(wanted, false);
      return true;
    });
  }

  function showSettings(section, activity) {
    const panel = setpEl();
    if (!SETP.open) SETP.hidden = section === 'hidden';
    SETP.open = true;
    SETP.activity = activity;
    SETP.msg = '';
    VornaPage.setNote('');
    panel.classList.toggle('is-activity-preview', activity);
    panel.setAttribute('aria-label', activity ? 'Activity settings' : 'Settings');
    panel.innerHTML = '';
    panel.hidden = false;
    panelRoom();
    renderSettings();
    if (later('VornaFocus')) later('VornaFocus').afterPlace();
    const anchors = { hidden: 'sethidden', openin: 'setopenin', accounts: 'setaccounts', agentfolders: 'setagentfolders' };
    const anchor = anchors[section] ? document.getElementById(anchors[section]) : null;
    if (anchor) {
      anchor.scrollIntoView({ block: section === 'hidden' ? 'center' : 'start' });
      const first = anchor.querySelector('button, [tabindex="0"], input, select');
      if (first) first.focus({ preventScroll: true });
    } else if (activity) {
      const slider = panel.querySelector('.srange');
      if (slider) slider.focus();
    } else {
      const chosen = panel.querySelector('.sopt.on:not([disabled])') || panel.querySelector('.sclose');
      if (chosen) chosen.focus({ preventScroll: true });
    }
  }

  function closeSettings(windowClosing) {
    if (SETP.recording) stopRecording();
    if (!SETP.open) return;
    const fromHidden = SETP.hidden;
    SETP.open = false;
    SETP.activity = false;
    SETP.hidden = false;
    const panel = setpEl();
    panel.hidden = true;
    panel.innerHTML = '';
    panelRoom();
    if (windowClosing) return;
    const all = fromHidden ? q('.session-visibility [data-vis="all"]') : null;
    const back = all || q('.fmore');
    if (back) back.focus({ preventScroll: true });
  }

  function copyVersion() {
    return m4Call('copy_version').then((answer) => m4Toast(answer.ok ? 'Copied' : answer.error, answer.ok ? 1600 : 4200));
  }

  function settingsClick(e) {
    const panel = e.currentTarget;
    const t = e.target.closest('button, [role="button"]');
    if (!t || !panel.contains(t) || t.disabled) return;
    if (t.hasAttribute('data-close')) closeSettings();
    else if (t.hasAttribute('data-section')) openSettings(t.getAttribute('data-section'));
    else if (t.hasAttribute('data-key')) {
      let value;
      try {
        value = JSON.parse(t.getAttribute('data-value'));
      } catch (error) {
        return;
      }
      setSetting(t.getAttribute('data-key'), value);
    } else if (t.hasAttribute('data-toggle')) {
      const key = t.getAttribute('data-toggle');
      setSetting(key, t.getAttribute('aria-checked') !== 'true');
    } else if (t.hasAttribute('data-record')) {
      if (SETP.recording) stopRecording();
      else startRecording();
    } else if (t.hasAttribute('data-check')) checkUpdates();
    else if (t.hasAttribute('data-copy')) copyVersion();
    else if (t.hasAttribute('data-link')) {
      const link = t.getAttribute('data-link');
      closeSettings();
      if (link === 'whatsnew') invoke('whatsnew_open').catch(() => {});
      else invoke('welcome_open', { page: 1 }).catch(() => {});
    } else if (t.hasAttribute('data-unhide-all')) later('VornaHidden').showHiddenProjects(Object.keys(HIDDEN.projects || {}));
    else if (t.hasAttribute('data-unhide-project')) later('VornaHidden').showHiddenProjects([t.getAttribute('data-unhide-project')]);
    else if (t.hasAttribute('data-unhide-session')) later('VornaHidden').showHiddenSession(t.getAttribute('data-unhide-session'));
  }

  function settingsKeydown(e) {
    const t = e.target;
    if ((e.key === 'Enter' || e.key === ' ') && t.getAttribute && t.getAttribute('role') === 'button' && t.tagName !== 'BUTTON') {
      e.preventDefault();
      t.click();
      return;
    }
    // Arrows move within a radio group and choose, as radio buttons do.
    if (t.classList && t.classList.contains('sopt') && /^Arrow(Left|Right|Up|Down)$/.test(e.key)) {
      const options = Array.from(t.parentNode.querySelectorAll('.sopt:not([disabled])'));
      const at = options.indexOf(t);
      if (at < 0) return;
      const step = e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? -1 : 1;
      const next = options[(at + step + options.length) % options.length];
      e.preventDefault();
      e.stopPropagation();
      next.focus();
      next.click();
    }
  }

  function settingsChange(e) {
    const t = e.target;
    if (t.matches('select[data-select="default_scale"]')) {
      const entry = TIME_SHOWN[Number(t.value)];
      if (entry) setSetting('default_scale', entry[0]);
    }
  }

  function settingsInput(e) {
    const t = e.target;
    if (!t.classList.contains('srange')) return;
    const value = brightnessOf(Number(t.value));
    applyBrightness(value);
    store.set('activityBrightness', value);
    t.setAttribute('aria-valuetext', value + '%');
    const read = t.parentNode.querySelector('.sread');
    if (read) read.textContent = value + '%';
  }

  // Install, restart and later work the same in the panel and in toasts.
  function updateButtons(e) {
    const t = e.target && e.target.closest ? e.target.closest('.upd-install, .upd-restart, .upd-later') : null;
    if (!t || t.disabled) return;
    e.preventDefault();
    e.stopPropagation();
    if (t.classList.contains('upd-install')) installUpdate(t.getAttribute('data-version'));
    else if (t.classList.contains('upd-restart')) restartUpdate();
    else {
      const pill = t.closest('.toast');
      if (pill) pill.classList.remove('on');
    }
  }

  // The page's copy of the settings, from the boot or from an answer.
  function useSettings(value) {
    SETTINGS = value;
  }

  // The line under the settings view's sections: a failure, or '' once a change went through.
  function setMessage(text) {
    SETP.msg = text;
  }

  return Object.freeze({
    DEFAULT_LABEL, INSTALL_NOTE, useSettings, setMessage, sameChoice, brightnessOf, brightness, applyBrightness, zoomOf, sizeStepFrom, applySize, stepSize,
    rememberTorn, tornSize, tornRecord, groupsOf, rememberGroups, openingScaleOf, openingScale, scanAgeOf, scanAge, showScanAge,
    panelNeed, panelMinH, panelRoom, pressEnded, acceleratorOf, startRecording, stopRecording, recorderKey, setSetting, updSync,
    checkUpdates, updateOffer, restartOffer, installUpdate, restartUpdate, updateBadge, homeAsTilde, setpEl, renderSettings,
    openSettings, closeSettings, settingsClick, settingsKeydown, settingsChange, settingsInput, updateButtons,
  });
})();

// The modules loaded before it reach it through the hook table.
VornaHooks.register('VornaSettings', VornaSettings);

// The page's copies of the settings and the hidden lists, the update state and
// the settings view's state: page globals the other modules read by name.
let SETTINGS = {
  appearance: 'system', menubar: 'count', default_scale: null, account_names: {}, size: 1, base: 1,
  replies: 'off', interval_secs: 60, autostart: false, shortcut_label: VornaSettings.DEFAULT_LABEL, shortcut_ok: true,
  fixed_by_env: [], saved: true,
};

let HIDDEN = { revision: 0, sessions: {}, projects: {} };

const UPD = { busy: false, note: '', available: null, installed: null };

const SETP = { open: false, activity: false, hidden: false, recording: false, msg: '' };

// Page globals other modules call by name (window functions, there from the
// script's start).
function applySize(size) {
  return VornaSettings.applySize(size);
}

function tornSize() {
  return VornaSettings.tornSize();
}

function rememberGroups() {
  return VornaSettings.rememberGroups();
}

function openingScale() {
  return VornaSettings.openingScale();
}

function panelMinH() {
  return VornaSettings.panelMinH();
}

function panelRoom() {
  return VornaSettings.panelRoom();
}

function startRecording() {
  return VornaSettings.startRecording();
}

function setSetting(key, value) {
  return VornaSettings.setSetting(key, value);
}

function checkUpdates() {
  return VornaSettings.checkUpdates();
}

function updateOffer(message) {
  return VornaSettings.updateOffer(message);
}

function restartOffer() {
  return VornaSettings.restartOffer();
}

function installUpdate(version) {
  return VornaSettings.installUpdate(version);
}

function restartUpdate() {
  return VornaSettings.restartUpdate();
}

function updateBadge() {
  return VornaSettings.updateBadge();
}

function renderSettings() {
  return VornaSettings.renderSettings();
}

function openSettings(section) {
  return VornaSettings.openSettings(section);
}

function closeSettings(windowClosing) {
  return VornaSettings.closeSettings(windowClosing);
}
