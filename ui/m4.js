'use strict';

// The settings view, the page's keyboard map, the filter bar, the interface
// size, the help panel, the footer menu and the one way every menu of the
// page is opened and closed. Loaded after vorna.js: the main page's names
// that other modules build (st, place, refresh, toast, openPop, ...) are
// looked up with typeof before use, so this module also runs on a page that
// does not have them yet.

// --- the main page, as far as it is there ---

// Stands in for the page state record while the main page has none.
const M4_ST = { closed: false, filter: '', gs: {}, S: null, O: 0 };

function m4st() {
  return typeof st !== 'undefined' && st ? st : M4_ST;
}

function popOpen() {
  return !m4st().closed;
}

function q(selector) {
  return typeof document === 'undefined' ? null : document.querySelector(selector);
}

function m4Win() {
  return q('.win') || document.body;
}

// The node inside the window element once the main page has drawn one.
function homed(node) {
  const win = q('.win');
  if (win && node.parentNode !== win) win.appendChild(node);
  return node;
}

// The page's scan model once the main page has built one.
function m4Model() {
  return typeof DS !== 'undefined' && DS && Array.isArray(DS.PROJ) ? DS : null;
}

function m4Doc() {
  const s = m4st();
  if (s.ds) return s.ds;
  return typeof scanDoc !== 'undefined' ? scanDoc : null;
}

// "list" or "lanes": the list view is the default view when it is loaded.
function m4View() {
  const s = m4st();
  if (s.view === 'list' || s.view === 'lanes') return s.view;
  if (typeof VornaStrata === 'undefined' || !VornaStrata) return 'lanes';
  return store.get('view', null) === 'lanes' ? 'lanes' : 'list';
}

function errText(error) {
  if (error && typeof error === 'object' && error.message !== undefined) return String(error.message);
  return String(error == null ? '' : error);
}

// The page's one toast when the main page has it; else the text shows in the
// settings view's status line while that is open.
function m4Toast(text, ms, opts) {
  if (typeof toast === 'function') {
    toast(opts && opts.html ? text : esc(text), ms, opts);
    return;
  }
  M4.note = String(text);
  const line = q('.setp .snote');
  if (line) line.textContent = M4.note;
}

// A command as a promise that never rejects: { ok, value } or { ok: false, error }.
function m4Call(name, args) {
  return invoke(name, args).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: errText(error) }));
}

// Module state that is not the Parts' named records.
const M4 = {
  note: '',
  pendingSize: null,
  sizeTurn: 0,
  moveNote: false,
  selftest: false,
  kf: null,
  helpOpen: false,
  fmenuOpen: false,
  fmenuByKey: false,
  chip: null,
  room: { holding: false, grown: false, pressing: false, shrinkPending: false },
  swallowUntil: 0,
  updEpoch: 0,
  filterTimers: [0, 0],
  lastHides: [],
  hideBusy: false,
};

// --- settings, hidden state and updates as the page holds them ---

const DEFAULT_LABEL = 'Ctrl+Alt+Super+V';

let SETTINGS = {
  appearance: 'system', menubar: 'count', default_scale: null, account_names: {}, size: 1, base: 1,
  replies: 'off', interval_secs: 60, autostart: false, shortcut_label: DEFAULT_LABEL, shortcut_ok: true,
  fixed_by_env: [], saved: true,
};

let HIDDEN = { revision: 0, sessions: {}, projects: {} };

const UPD = { busy: false, note: '', available: null, installed: null };

const SETP = { open: false, activity: false, hidden: false, recording: false, msg: '' };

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
  ZOOM = zoom;
  if (s.geo && old > 0 && Math.abs(zoom / old - 1) > 1e-6) {
    const ratio = zoom / old;
    s.geo.w *= ratio;
    s.geo.h *= ratio;
    if (typeof s.geo.hs === 'number') s.geo.hs *= ratio;
    if (typeof place === 'function') place(s.geo);
  }
}

function stepSize(dir) {
  const current = typeof SETTINGS.size === 'number' ? SETTINGS.size : 1;
  const next = sizeStepFrom(M4.pendingSize != null ? M4.pendingSize : current, dir);
  M4.pendingSize = next;
  const turn = ++M4.sizeTurn;
  m4Toast('Size ' + percentOf(next), 1200);
  return setSetting('size', next).then(() => {
    if (turn === M4.sizeTurn) M4.pendingSize = null;
  });
}

// --- what the page remembers ---

function tornOk(record) {
  return !!record && typeof record === 'object' && record.v === 2
    && sane(record.w, 400, 4000) !== null && sane(record.h, 300, 3000) !== null;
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
  s.S = openingScaleOf(SETTINGS.default_scale, s.S);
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
  return panelNeed({
    settings: SETP.open, activity: SETP.activity, help: M4.helpOpen,
    helpHeight: help && M4.helpOpen ? help.scrollHeight : 0,
  });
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
    M4.room.grown = true;
    place(g);
  } else if (!need && M4.room.grown) {
    if (M4.room.pressing) {
      M4.room.shrinkPending = true;
      return;
    }
    M4.room.grown = false;
    place(Object.assign({}, g, { h: typeof g.hs === 'number' ? g.hs : g.h }));
  }
}

// A press ends at the next turn after pointer up, so the click that follows
// still counts as inside it; a shrink that waited then runs.
function pressEnded() {
  setTimeout(() => {
    M4.room.pressing = false;
    if (!M4.room.shrinkPending) return;
    M4.room.shrinkPending = false;
    panelRoom();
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
  closeMenus('shortcut recorder');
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
      SETTINGS = answer.value;
      SETP.msg = '';
    } else if (!answer.ok) {
      SETP.msg = answer.error;
      if (!SETP.open) m4Toast(answer.error, 4200);
    }
    if (key === 'menubar' && typeof trayIcon === 'function') trayIcon(true);
    if (key === 'size') {
      applySize(SETTINGS.size);
      window.__zooming = Math.max(0, window.__zooming - 1);
    }
    renderSettings();
    return answer;
  });
}

// --- update notices: the page's side of them ---

function updSync(settings, epoch) {
  if (!settings || typeof settings !== 'object') return;
  if (typeof VornaUpdates !== 'undefined' && VornaUpdates && typeof VornaUpdates.sync === 'function') {
    VornaUpdates.sync(settings, epoch, M4.selftest);
    return;
  }
  if (epoch < M4.updEpoch) return;
  UPD.installed = typeof settings.update_installed === 'string' ? settings.update_installed : null;
  UPD.available = typeof settings.update_available === 'string' ? settings.update_available : null;
  updateBadge();
}

function updEpochNow() {
  if (typeof VornaUpdates !== 'undefined' && VornaUpdates && typeof VornaUpdates.epoch === 'function') {
    return VornaUpdates.epoch();
  }
  return M4.updEpoch;
}

function updNotice(kind, value) {
  if (typeof VornaUpdates !== 'undefined' && VornaUpdates && typeof VornaUpdates[kind] === 'function') {
    VornaUpdates[kind](value, true);
    return;
  }
  M4.updEpoch++;
  if (kind === 'ready') {
    UPD.available = value && typeof value.available === 'string' ? value.available : null;
    if (UPD.available) updateOffer(value && value.message ? value.message : 'Dador Vorna ' + UPD.available + ' is ready');
  } else if (kind === 'installed') {
    UPD.installed = typeof value === 'string' ? value : null;
    if (UPD.installed) restartOffer();
  } else {
    UPD.available = null;
  }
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
const INSTALLED_IN = 'installed in your applications (under ~/.local, /usr or /opt)';
const INSTALL_NOTE = 'Dador Vorna opens at login and updates itself once it is ' + INSTALLED_IN + '.';

function updateOffer(message) {
  const install = outsideApplications()
    ? 'Updates install once Dador Vorna is ' + INSTALLED_IN
    : '<button type="button" class="upd-install" data-version="' + esc(UPD.available) + '">Install and relaunch</button>';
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
  if (typeof trayIcon === 'function') trayIcon(true);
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
  const pieces = [['setmine', 'mineSettingsSection'], ['setopenin', 'openInSettingsSection'],
    ['setagentfolders', 'agentFoldersSection'], ['setaccounts', 'accountsSection']];
  for (const [, name] of pieces) {
    const make = window[name];
    if (typeof make === 'function') {
      try {
        html += make() || '';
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
  closeMenus();
  const wanted = section || null;
  if (wanted === 'activity' && m4View() === 'lanes') {
    showSettings(wanted, true);
    return Promise.resolve(true);
  }
  const epoch = updEpochNow();
  return m4Call('get_settings').then((answer) => {
    if (answer.ok && answer.value && typeof answer.value === 'object') {
      SETTINGS = answer.value;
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
  M4.note = '';
  panel.classList.toggle('is-activity-preview', activity);
  panel.setAttribute('aria-label', activity ? 'Activity settings' : 'Settings');
  panel.innerHTML = '';
  panel.hidden = false;
  panelRoom();
  renderSettings();
  if (typeof afterPlace === 'function') afterPlace();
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
  } else if (t.hasAttribute('data-unhide-all')) showHiddenProjects(Object.keys(HIDDEN.projects || {}));
  else if (t.hasAttribute('data-unhide-project')) showHiddenProjects([t.getAttribute('data-unhide-project')]);
  else if (t.hasAttribute('data-unhide-session')) showHiddenSession(t.getAttribute('data-unhide-session'));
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

// --- the hide actions (the commands belong to the hide UI's work) ---

// The lists and the lanes show the hidden lists anew.
function m4Redraw() {
  if (typeof refresh === 'function') refresh(true);
}

function adoptHidden(state) {
  if (!state || typeof state !== 'object') return false;
  const revision = typeof state.revision === 'number' ? state.revision : 0;
  if (revision < (HIDDEN.revision || 0)) return false;
  HIDDEN = { revision, sessions: state.sessions || {}, projects: state.projects || {} };
  return true;
}

// The engine announces the lists a command of the page has just changed
// before that command answers, and the answer rebuilds at once: the
// announcement's rebuild waits for the tasks in hand and is let go when a
// rebuild came first.
// While an unhide of the page's is on its way, the rebuild waits for its
// answer.
let hiddenRebuild = null;
let unhideCalls = 0;

function rebuildForHidden() {
  if (hiddenRebuild !== null) return;
  hiddenRebuild = { from: m4st().ds, timer: null };
  if (!unhideCalls) hiddenRebuild.timer = setTimeout(hiddenRebuilt, 0);
}

// The announced lists take effect: the browsed history is read again with
// them, and the views are rebuilt and drawn.
function hiddenRebuilt() {
  const due = hiddenRebuild;
  hiddenRebuild = null;
  if (!due || m4st().ds !== due.from) return;
  if (typeof resetVisibilityPages === 'function') resetVisibilityPages();
  m4Redraw();
}

// While the page writes the lists itself, the highest revision announced
// meanwhile waits for the write's answer, and applies after it when newer.
let heldHidden = null;

function holdHidden(state) {
  if (!state || typeof state !== 'object' || typeof state.revision !== 'number') return;
  if (!heldHidden || state.revision > heldHidden.revision) heldHidden = state;
}

// The engine's announcement of its lists: a newer revision is adopted,
// then rebuilt and drawn once the tasks in hand are done.
function onHiddenState(state) {
  if (M4.hideBusy) return holdHidden(state);
  if (!state || typeof state.revision !== 'number' || state.revision <= (HIDDEN.revision || 0)) return;
  if (!adoptHidden(state)) return;
  rebuildForHidden();
  renderSettings();
}

function applyHeldHidden() {
  const held = heldHidden;
  heldHidden = null;
  if (!held || held.revision <= (HIDDEN.revision || 0) || !adoptHidden(held)) return;
  rebuildForHidden();
  renderSettings();
}

function unhideCall(args) {
  unhideCalls += 1;
  return m4Call('unhide', args).then((answer) => {
    unhideCalls -= 1;
    if (!unhideCalls && hiddenRebuild && hiddenRebuild.timer === null) hiddenRebuild.timer = setTimeout(hiddenRebuilt, 0);
    return answer;
  });
}

function hideDialogOpen() {
  const dialog = q('.hide-confirm');
  return !!(dialog && !dialog.hidden && dialog.open !== false);
}

function projectRecord(root) {
  const doc = m4Doc();
  const list = (doc && (doc.PROJ || doc.projects)) || [];
  return list.find((p) => p && p.root === root) || null;
}

function clearMulti() {
  if (typeof clearMultiSelect === 'function') clearMultiSelect();
  else if (m4st().multi && typeof m4st().multi.clear === 'function') m4st().multi.clear();
}

function applyHideProjects(roots) {
  if (M4.hideBusy || !popOpen() || hideDialogOpen()) return Promise.resolve(false);
  const picks = [];
  for (const root of roots || []) {
    const p = projectRecord(root);
    if (!p || (HIDDEN.projects && HIDDEN.projects[root])) continue;
    picks.push({ root, name: p.name || root, last: p.last || p.last_ms || 0 });
  }
  if (!picks.length) return Promise.resolve(false);
  return writeHide('hide_projects', { projects: picks }, 'project', picks.map((p) => p.root),
    picks.length === 1 ? 'Project hidden from Vorna' : picks.length + ' projects hidden from Vorna', clearMulti);
}

// One hide written: on its answer the hide is kept for Undo with the stamp
// its marks were given, the page takes the lists and redraws, and the toast
// offers Undo; a refusal toasts its words.
function writeHide(command, args, kind, ids, words, taken) {
  M4.hideBusy = true;
  return m4Call(command, args).then((answer) => {
    M4.hideBusy = false;
    if (!answer.ok) {
      m4Toast(answer.error, 4200);
      applyHeldHidden();
      return false;
    }
    const state = answer.value || {};
    const mark = ownOf(kind === 'project' ? state.projects : state.sessions, ids[0]);
    M4.lastHides.push({ kind, ids, at: mark && typeof mark.at === 'number' ? mark.at : null });
    if (taken) taken();
    if (adoptHidden(state)) m4Redraw();
    m4Toast(words, 4200, { undo: true });
    renderSettings();
    applyHeldHidden();
    return true;
  });
}

function hideProject(root) {
  return applyHideProjects([root]);
}

function showHiddenProjects(roots) {
  const hidden = (roots || []).filter((root) => HIDDEN.projects && HIDDEN.projects[root]);
  clearMulti();
  if (!hidden.length) return Promise.resolve(false);
  return unhideCall({ kind: 'project', id: hidden[0], ids: hidden }).then((answer) => {
    if (!answer.ok) {
      m4Toast(answer.error, 4200);
      return false;
    }
    if (adoptHidden(answer.value)) m4Redraw();
    m4Toast(hidden.length === 1 ? 'Project back in Active' : hidden.length + ' projects back in Active', 4200);
    renderSettings();
    return true;
  });
}

function showHiddenProject(root) {
  return showHiddenProjects([root]);
}

// The keys the hidden list keeps a session's marks under: its key, or its
// key with the account (a Claude session of a named account).
function hiddenMarkKeys(key) {
  const marks = (HIDDEN && HIDDEN.sessions) || {};
  return Object.keys(marks).filter((stored) => stored === key || (marks[stored] && marks[stored].key === key));
}

function showHiddenSession(key) {
  const ids = hiddenMarkKeys(key);
  const args = !ids.length || (ids.length === 1 && ids[0] === key) ? { kind: 'session', id: key } : { kind: 'session', id: ids[0], ids };
  return unhideCall(args).then((answer) => {
    if (!answer.ok) {
      m4Toast(answer.error, 4200);
      return false;
    }
    if (adoptHidden(answer.value)) m4Redraw();
    renderSettings();
    return true;
  });
}

function undoLabel(hides) {
  const last = hides && hides[hides.length - 1];
  if (!last) return null;
  if (last.kind === 'session') return 'Undo Hide session';
  return last.ids.length > 1 ? 'Undo Hide ' + last.ids.length + ' projects' : 'Undo Hide project';
}

function undoLast() {
  const last = M4.lastHides.pop();
  if (!last) return Promise.resolve(false);
  const expectedAt = typeof last.at === 'number' ? last.at : null;
  return unhideCall({ kind: last.kind, id: last.ids[0], ids: last.ids, expectedAt }).then((answer) => {
    if (!answer.ok) {
      m4Toast(answer.error, 4200);
      return false;
    }
    if (adoptHidden(answer.value)) m4Redraw();
    const marks = (answer.value && (last.kind === 'project' ? answer.value.projects : answer.value.sessions)) || {};
    const kept = last.ids.some((id) => Object.prototype.hasOwnProperty.call(marks, id));
    m4Toast(kept ? 'The most recent visibility choice was kept' : 'Back in Active', 4200);
    renderSettings();
    return !kept;
  });
}

function projectAction(what) {
  const s = m4st();
  if (what === 'link') {
    const key = s.sel && (s.sel.key || s.sel);
    return m4Call('copy_link', { key, standin: s.standin ? s.standinAt || null : null }).then((answer) =>
      m4Toast(answer.ok ? 'Session link copied' : answer.error, 4200));
  }
  const project = s.proj || null;
  const root = project && project.sessions && project.sessions[0] ? project.sessions[0].root : project && project.root;
  const action = what === 'reveal' ? 'reveal' : 'copy';
  return m4Call('project_path', { root, action }).then((answer) =>
    m4Toast(answer.ok ? (action === 'reveal' ? 'Shown in the file manager' : 'Path copied') : answer.error, 4200));
}

// --- the filter bar ---

// The list view while it is the base: it narrows itself by the words.
function m4Strata() {
  if (typeof VornaStrata === 'undefined' || !VornaStrata || typeof VornaStrata.query !== 'function') return null;
  const on = VornaStrata.on;
  return (typeof on === 'function' ? on.call(VornaStrata) : on) ? VornaStrata : null;
}

// The list that takes the words itself, as { query, catalog }, or none
// (the lanes: the history search does).
function m4ListFilter() {
  const strata = m4Strata();
  if (strata) {
    return { query: (words) => strata.query(words), catalog: (words) => (typeof strata.catalog === 'function' ? strata.catalog(words) : null) };
  }
  return null;
}

function fbarEl() {
  let bar = q('.fbar');
  if (!bar) {
    bar = el('div', 'fbar', '<span class="flab">Filtering:</span><input class="fin" type="text"'
      + ' placeholder="Filter projects and sessions" aria-label="Filter projects and sessions" spellcheck="false"'
      + ' autocomplete="off" autocorrect="off" autocapitalize="off"><span class="fcount"></span>'
      + '<button type="button" class="fclr" aria-label="Clear the filter" title="Clear the filter (Esc)">×</button>');
    bar.hidden = true;
    m4Win().appendChild(bar);
    const input = bar.querySelector('.fin');
    input.addEventListener('input', () => setFilter(input.value));
    input.addEventListener('blur', () => {
      if (!input.value.trim()) clearFilter();
    });
    bar.querySelector('.fclr').addEventListener('click', () => clearFilter());
  }
  return homed(bar);
}

function openFilter(char) {
  const bar = fbarEl();
  const input = bar.querySelector('.fin');
  bar.hidden = false;
  if (char) input.value += char;
  input.focus();
  setFilter(input.value);
}

function setFilter(text) {
  const s = m4st();
  s.filter = String(text);
  M4.kf = null;
  clearTimeout(M4.filterTimers[0]);
  clearTimeout(M4.filterTimers[1]);
  const list = m4ListFilter();
  if (list) {
    M4.filterTimers[0] = setTimeout(() => {
      list.query(s.filter);
      updateFilterCount();
    }, 90);
    if (s.filter.trim()) {
      M4.filterTimers[1] = setTimeout(() => {
        Promise.resolve(list.catalog(s.filter)).then(updateFilterCount);
      }, 600);
    }
    return;
  }
  if (typeof historySearch === 'function') historySearch(s.filter);
  if (typeof place === 'function' && s.geo) place(s.geo);
  updateFilterCount();
}

function clearFilter() {
  const s = m4st();
  const bar = q('.fbar');
  if (bar) {
    bar.querySelector('.fin').value = '';
    bar.hidden = true;
  }
  const had = !!s.filter;
  s.filter = '';
  clearTimeout(M4.filterTimers[0]);
  clearTimeout(M4.filterTimers[1]);
  const list = m4ListFilter();
  if (list) {
    list.query('');
  } else if (had) {
    if (typeof historySearch === 'function') historySearch('');
    if (!s.standin && typeof refresh === 'function') refresh();
    if (typeof place === 'function' && s.geo) place(s.geo);
  }
  updateFilterCount();
}

function filterCountText(filter, shown, of) {
  return filter && typeof shown === 'number' && typeof of === 'number' ? shown + ' of ' + of : '';
}

function updateFilterCount() {
  const count = q('.fbar .fcount');
  if (!count) return;
  const s = m4st();
  const strata = m4Strata();
  const figures = strata && typeof strata.count === 'function' ? strata.count()
    : typeof filterCounts === 'function' ? filterCounts() : null;
  count.textContent = filterCountText(s.filter, figures && figures.shown, figures && figures.of);
}

// --- keyboard focus over rows, groups and lines ---

let KF = null;
let kfEl = null;

function sameKF(a, b) {
  if (!a || !b || a.kind !== b.kind) return false;
  if (a.kind === 'row') return a.name === b.name;
  if (a.kind === 'group') return a.id === b.id;
  return a.key === b.key;
}

// The navigation list of the last layout's lanes: a folded group or a project
// row, then its session lines while the lane is open.
function navList(lanes) {
  const out = [];
  for (const lane of lanes || []) {
    if (lane.group && lane.folded) {
      out.push({ kind: 'group', id: lane.group });
      continue;
    }
    out.push({ kind: 'row', name: lane.name });
    if (lane.open) for (const key of lane.lines || []) out.push({ kind: 'line', key, name: lane.name });
  }
  return out;
}

function navStep(list, focus, dir) {
  if (!list.length) return null;
  const at = focus ? list.findIndex((item) => sameKF(item, focus)) : -1;
  if (at < 0) return dir > 0 ? list[0] : list[list.length - 1];
  return list[Math.min(list.length - 1, Math.max(0, at + dir))];
}

function m4Lanes() {
  if (typeof navLanes === 'function') return navLanes();
  return typeof last !== 'undefined' && last && Array.isArray(last.lanes) ? last.lanes : [];
}

function kfSelector(focus) {
  if (!focus) return null;
  if (focus.kind === 'row') return '.row-hit[data-p="' + CSS.escape(focus.name) + '"]';
  if (focus.kind === 'group') return '[data-g="' + CSS.escape(focus.id) + '"]';
  return '.ln[data-k="' + CSS.escape(focus.key) + '"]';
}

function moveKF(dir) {
  KF = navStep(navList(m4Lanes()), KF, dir);
  const s = m4st();
  if (typeof place === 'function' && s.geo) place(s.geo);
  else afterPlace();
  if (kfEl) kfEl.scrollIntoView({ block: 'nearest' });
  return KF;
}

function openKF() {
  if (!KF) return;
  const node = kfEl || q(kfSelector(KF));
  if (KF.kind === 'line' && typeof openDetail === 'function') openDetail(KF.key);
  else if (node) node.click();
}

// --- after every layout ---

function afterBuild() {
  // what came back since it was hidden: the hide UI's own work keeps HIDDEN
  showScanAge();
}

function afterPlace() {
  document.querySelectorAll('.kf').forEach((node) => node.classList.remove('kf'));
  if (KF && !navList(m4Lanes()).some((item) => sameKF(item, KF))) KF = null;
  kfEl = KF ? q(kfSelector(KF)) : null;
  if (kfEl) kfEl.classList.add('kf');
  if (typeof syncMulti === 'function') syncMulti();
  const bar = q('.fbar');
  if (bar) {
    const scl = q('.scl');
    const left = scl ? scl.getBoundingClientRect().left : 0;
    bar.style.left = '10px';
    bar.style.maxWidth = Math.max(120, left - 16) + 'px';
  }
  updateFilterCount();
  const s = m4st();
  if (s.geo && !s.geo.attached && !s.closed) rememberTorn();
}

// --- the menu registry ---

const MENU_ORDER = ['scale', 'session', 'project', 'keys', 'chip', 'shortcut recorder', 'more'];
const MENUS = [];

// Adds or replaces one entry: { name, isOpen(), close(focusBack), area() → nodes }.
function addMenu(entry) {
  const old = MENUS.findIndex((m) => m.name === entry.name);
  if (old >= 0) MENUS.splice(old, 1);
  const rank = (name) => {
    const at = MENU_ORDER.indexOf(name);
    return at < 0 ? MENU_ORDER.length : at;
  };
  let at = MENUS.findIndex((m) => rank(m.name) > rank(entry.name));
  if (at < 0) at = MENUS.length;
  MENUS.splice(at, 0, entry);
}

window.__menus = MENUS;

function openMenus() {
  return MENUS.filter((m) => {
    try {
      return m.isOpen();
    } catch (error) {
      return false;
    }
  });
}

function closeMenus(except, focusBack) {
  let closed = 0;
  for (const m of openMenus()) {
    if (m.name === except) continue;
    m.close(!!focusBack);
    closed++;
  }
  return closed;
}

function menuOpened(name) {
  closeMenus(name);
}

function inArea(menu, target) {
  const nodes = menu.area() || [];
  return nodes.some((node) => node && node.contains(target));
}

function m4Press(e) {
  M4.room.pressing = true;
  M4.swallowUntil = 0;
  const open = openMenus();
  if (!open.length) return;
  if (open.some((m) => inArea(m, e.target))) return;
  if (MENUS.some((m) => !open.includes(m) && inArea(m, e.target))) {
    closeMenus(null, false);
    return;
  }
  closeMenus(null, false);
  M4.swallowUntil = performance.now() + 800;
  e.preventDefault();
  e.stopPropagation();
}

function m4Swallow(e) {
  if (!M4.swallowUntil) return;
  if (performance.now() > M4.swallowUntil) {
    M4.swallowUntil = 0;
    return;
  }
  e.preventDefault();
  e.stopPropagation();
  if (e.type === 'click') setTimeout(() => { M4.swallowUntil = 0; }, 0);
  if (e.type === 'dblclick') M4.swallowUntil = 0;
}

// --- the help panel ---

function helpBead(cls) {
  return '<svg class="kbead ' + cls + '" width="14" height="14" viewBox="0 0 14 14" aria-hidden="true">'
    + '<circle cx="7" cy="7" r="5"></circle></svg>';
}

function protectedNote(skipped) {
  if (!skipped || typeof skipped !== 'object') return '';
  const parts = [];
  for (const [key, word] of [['entries', 'session folder'], ['stores', 'session store'], ['rollouts', 'Codex transcript']]) {
    const n = skipped[key];
    if (typeof n === 'number' && n > 0) parts.push(n + ' ' + word + (n === 1 ? '' : 's'));
  }
  if (!parts.length) return '';
  const one = parts.length === 1 && parts[0].startsWith('1 ');
  return 'Dador Vorna leaves system, network and removable folders alone: ' + parts.join(' and ') + ' there '
    + (one ? 'was' : 'were') + ' not read.';
}

function updatesSentence(s) {
  const check = !!s.auto_update_check;
  return 'Session data stays on this computer. Vorna contacts its update server '
    + (check ? 'at launch, every 15 minutes, and when you check for updates' : 'when you check for updates') + '. '
    + (s.auto_install && check ? 'Signed updates may install automatically.' : 'Updates install with your approval.')
    + ' ' + (s.command_line_link ? 'An installed copy can create or repair ~/.local/bin/vorna.' : '');
}

const HELP_KEYS = [
  ['pinch, or hold Ctrl and scroll', 'zoom time'],
  ['drag sideways', 'go back in time; “now” returns'],
  ['click a project', 'its sessions'],
  ['click a session', 'where it stopped, and Open'],
  ['type', 'filter projects'],
  ['↑ ↓ → ←', 'move; open and close a row'],
  ['Enter · Ctrl+O', 'the session’s detail · open it in its app'],
  ['Ctrl+, · Ctrl+R', 'Settings · read again'],
  ['Esc · Ctrl+Q', 'back out · quit'],
];

// The help panel's markup for the facts of the moment (all outside text escaped).
function helpMarkup(f) {
  const p = (text) => '<p>' + esc(text) + '</p>';
  let html = '<h2>What you’re looking at</h2>'
    + p('One line per project. Pins come first, then projects by recent activity. Time runs left to Now.')
    + p('A mark shows a session’s state and when it was last active.')
    + '<dl class="klegend">'
    + '<dt>' + helpBead('k-ask') + 'Asking</dt><dd>a session has a question for you</dd>'
    + '<dt>' + helpBead('k-run') + 'Moving</dt><dd>running right now</dd>'
    + '<dt>' + helpBead('k-left') + 'Left</dt><dd>open and idle: nothing running, nothing asked</dd></dl>'
    + '<dl class="kmarks">'
    + '<dt><svg class="kbead k-stack" width="14" height="14" viewBox="0 0 14 14" aria-hidden="true"><circle cx="5" cy="7" r="4">'
    + '</circle><circle cx="9" cy="7" r="4"></circle></svg></dt><dd>Select a stack to see sessions close together in time.</dd>'
    + '<dt class="kglyph">‹ · ›</dt><dd>sessions outside the visible time window</dd>'
    + '<dt class="kglyph">?</dt><dd>sessions with no recorded time</dd>'
    + '<dt><span class="khatch" aria-hidden="true"></span></dt><dd>hatching: time since your sessions could last be read</dd></dl>';
  if (f.activity && f.lanes) {
    html += '<div class="kswell"><svg width="28" height="14" viewBox="0 0 28 14" aria-hidden="true"><path d="M0 14 C6 14 8 2 14 2'
      + ' S22 12 28 14 Z"></path></svg>' + p('The activity chart totals assistant messages and tool steps. Use Activity to'
      + ' compare projects and Settings to adjust brightness.') + '</div>';
  }
  html += '<h2>Getting around</h2><dl class="kkeys">';
  for (const [keys, meaning] of HELP_KEYS.concat([[f.label, 'show or hide Dador Vorna']])) {
    html += '<dt><kbd>' + esc(keys) + '</kbd></dt><dd>' + esc(meaning) + '</dd>';
  }
  html += '</dl><div class="gs">'
    + '<a class="gslink" role="link" tabindex="0" data-help="tour">Show me around</a>'
    + '<a class="gslink" role="link" tabindex="0" data-help="welcome">Getting started</a>'
    + '<a class="gslink" role="link" tabindex="0" data-help="whatsnew">What’s New</a></div>';
  if (f.mine) html += p('Right-click a project to pin, rename or group it.');
  html += p('Nothing here changes or sends anything to your sessions. ' + (f.lanes
    ? 'Hide session moves it out of Active. Find it in All.' : 'Hidden sessions come back from Settings.'));
  if (f.apps >= 2) {
    html += p('Hold Alt over a session to continue it in another app: a new session there, in the same project, with a'
      + ' note about this one typed in.');
  }
  if (f.accounts > 1) {
    html += p('Open on a session in your other Claude account starts a new session in the account Claude is signed in'
      + ' to: the same project, with a note about the old one typed in, waiting for you. The menu beside Open lists your'
      + ' other accounts.');
  }
  html += p(updatesSentence(f.settings));
  html += p('Open the footer menu for Settings, search and more. Settings, What’s New, updates and Quit are also in the'
    + ' tray icon’s right-click menu.');
  if (f.itemHidden) html += p('Your tray is hiding Dador Vorna’s icon. ' + f.label + ' shows it.');
  if (f.moveNote) html += p(INSTALL_NOTE);
  const note = protectedNote(f.protectedSkipped);
  if (note) html += p(note);
  if (f.mail) html += p('Help: ' + f.mail);
  if (f.pinch) {
    html += '<div class="kpinch"><b>Pinch seen</b><div class="kp1"></div><div class="kp2"></div></div>';
  }
  return html;
}

function helpFacts() {
  const s = m4st();
  const doc = m4Doc() || {};
  const b = window.__boot || {};
  let accounts = 0;
  if (Array.isArray(doc.accounts)) accounts = doc.accounts.length;
  else if (doc.accounts && typeof doc.accounts === 'object') accounts = Object.keys(doc.accounts).length;
  return {
    label: SETTINGS.shortcut_label || b.shortcut || DEFAULT_LABEL,
    activity: !!doc.activity,
    lanes: m4View() === 'lanes',
    mine: typeof VornaMine !== 'undefined' && !!(VornaMine && VornaMine.on),
    apps: typeof openInApps === 'function' ? openInApps().length : 0,
    accounts,
    settings: SETTINGS,
    itemHidden: !!(s.item && s.item.hidden),
    moveNote: M4.moveNote,
    protectedSkipped: doc.protected_skipped || null,
    mail: typeof b.support_email === 'string' ? b.support_email : '',
    pinch: !!(b.config && b.config.pinch_diag),
  };
}

function khelpEl() {
  let panel = q('.khelp');
  if (!panel) {
    panel = el('div', 'khelp');
    panel.setAttribute('role', 'dialog');
    panel.setAttribute('aria-label', 'Help: what you are looking at');
    panel.tabIndex = -1;
    panel.hidden = true;
    m4Win().appendChild(panel);
    panel.addEventListener('click', helpClick);
    panel.addEventListener('keydown', (e) => {
      if ((e.key === 'Enter' || e.key === ' ') && e.target.classList.contains('gslink')) {
        e.preventDefault();
        e.target.click();
      }
    });
  }
  return homed(panel);
}

function pinchCounters() {
  const box = q('.khelp .kpinch');
  if (!box) return;
  const seen = PINCH_SEEN;
  box.querySelector('.kp1').textContent = 'monitor ' + seen.monitor + ' · web view ' + seen.webview + ' · page ' + seen.page
    + ' · wheel ' + seen.wheel;
  box.querySelector('.kp2').textContent = 'zoomed ' + seen.zoomed + ' · last ' + seen.lastPath + ' · ' + seen.phase;
}

function toggleHelp(want) {
  const open = typeof want === 'boolean' ? want : !M4.helpOpen;
  const changed = open !== M4.helpOpen;
  M4.helpOpen = open;
  const panel = khelpEl();
  if (open) panel.innerHTML = helpMarkup(helpFacts());
  panel.hidden = !open;
  const button = q('.qkeys');
  if (button) button.setAttribute('aria-expanded', String(open));
  pinchCounters();
  if (changed) panelRoom();
  if (open) {
    menuOpened('keys');
    panel.focus({ preventScroll: true });
  }
  return open;
}

function helpClick(e) {
  const link = e.target.closest('[data-help]');
  if (!link) return;
  e.preventDefault();
  const what = link.getAttribute('data-help');
  toggleHelp(false);
  if (what === 'tour') {
    if (typeof startTour === 'function') startTour();
  } else if (what === 'whatsnew') invoke('whatsnew_open').catch(() => {});
  else invoke('welcome_open', { page: 1 }).catch(() => {});
}

// --- the footer menu ---

function fmenuFacts() {
  const s = m4st();
  const inApp = HAS_BRIDGE;
  const lanes = m4Lanes();
  return {
    history: inApp && typeof s.toggleHistory === 'function' && (!s.standin || !!s.historyFixture),
    historyOpen: !!s.historyOpen,
    scoreboard: typeof scoreHasSomething === 'function' && !!scoreHasSomething(),
    left: typeof leftList === 'function' && m4Model() ? leftList(m4Model()).length : 0,
    asking: typeof askList === 'function' && m4Model() ? askList(m4Model()).length : 0,
    leftAt: typeof s.leftAt === 'number' ? s.leftAt : -1,
    askAt: typeof s.askAt === 'number' ? s.askAt : -1,
    projects: lanes.some((lane) => !(lane.group && lane.folded)),
    installed: UPD.installed,
    available: UPD.available,
    undo: undoLabel(M4.lastHides),
  };
}

function stepping(at, count, word) {
  return at >= 0 ? Math.min(at + 1, count) + ' of ' + count + ' ' + word : count + ' ' + word;
}

// The footer menu's items for the facts of the moment: [id, label, hint] or 'sep'.
function fmenuItems(f) {
  const items = [['settings', 'Settings…', 'Ctrl+,'], ['filter', 'Filter projects and sessions…', 'Ctrl+F']];
  if (f.history) items.push(['history', f.historyOpen ? 'Hide History' : 'History', '']);
  if (f.scoreboard) items.push(['score', 'Scoreboard', '']);
  if (f.left) items.push(['left', stepping(f.leftAt, f.left, 'left'), '']);
  if (f.asking) items.push(['ask', stepping(f.askAt, f.asking, 'asking'), '']);
  if (f.projects) items.push(['openall', 'Open all projects', ''], ['closeall', 'Close all projects', '']);
  items.push('sep', ['help', 'Help', '?'], ['rescan', 'Rescan', 'Ctrl+R']);
  if (f.installed) items.push(['restart', 'Restart to update', '']);
  else if (f.available) items.push(['offer', 'Update available…', '']);
  if (f.undo) items.push(['undo', f.undo, '']);
  items.push('sep', ['whatsnew', 'What’s New', ''], ['welcome', 'Getting started', ''],
    ['check', 'Check for Updates…', ''], ['quit', 'Quit Dador Vorna', '']);
  return items;
}

// A menu of the window, hidden until it is filled and placed.
function newMenu(cls, label) {
  const menu = el('div', cls + ' menu');
  menu.setAttribute('role', 'menu');
  menu.setAttribute('aria-label', label);
  menu.hidden = true;
  m4Win().appendChild(menu);
  return menu;
}

function fmenuEl() {
  let menu = q('.fmenu');
  if (!menu) {
    menu = newMenu('fmenu', 'More');
    menu.addEventListener('click', (e) => {
      const item = e.target.closest('[data-do]');
      if (item) fmenuDo(item.getAttribute('data-do'));
    });
    menu.addEventListener('keydown', fmenuKeys);
  }
  return homed(menu);
}

// Arrows, Home and End move the focus through a menu's items, wrapping.
function menuArrows(e, items) {
  const at = items.indexOf(document.activeElement);
  let next = -1;
  if (e.key === 'ArrowDown') next = (at + 1) % items.length;
  else if (e.key === 'ArrowUp') next = (at - 1 + items.length) % items.length;
  else if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = items.length - 1;
  else return false;
  e.preventDefault();
  e.stopPropagation();
  if (items[next]) items[next].focus();
  return true;
}

function fmenuKeys(e) {
  const items = Array.from(document.querySelectorAll('.fmenu .fmi'));
  if (menuArrows(e, items)) return;
  const at = items.indexOf(document.activeElement);
  if ((e.key === 'Enter' || e.key === ' ') && at >= 0) {
    e.preventDefault();
    e.stopPropagation();
    M4.fmenuByKey = true;
    fmenuDo(items[at].getAttribute('data-do'));
  }
}

function toggleFmenu(want, byKey) {
  const open = typeof want === 'boolean' ? want : !M4.fmenuOpen;
  const menu = fmenuEl();
  const more = q('.fmore');
  if (open) {
    let html = '';
    for (const item of fmenuItems(fmenuFacts())) {
      if (item === 'sep') {
        html += '<div class="msep" role="separator"></div>';
        continue;
      }
      const [id, label, hint] = item;
      html += '<button type="button" class="fmi mi" role="menuitem" tabindex="-1" data-do="' + esc(id) + '"><span>'
        + esc(label) + '</span>' + (hint ? '<small>' + esc(hint) + '</small>' : '') + '</button>';
    }
    menu.innerHTML = html;
  }
  M4.fmenuOpen = open;
  M4.fmenuByKey = open && !!byKey;
  menu.hidden = !open;
  if (more) more.setAttribute('aria-expanded', String(open));
  if (open) {
    menuOpened('more');
    const first = menu.querySelector('.fmi');
    if (first && byKey) first.focus();
  }
  return open;
}

function fmenuDo(id) {
  const byKey = M4.fmenuByKey;
  toggleFmenu(false);
  if (byKey) {
    const more = q('.fmore');
    if (more) more.focus();
  }
  const s = m4st();
  switch (id) {
    case 'settings': return openSettings();
    case 'filter': return openFilter('');
    case 'history': if (typeof s.toggleHistory === 'function') s.toggleHistory(); return undefined;
    case 'score': if (typeof openScore === 'function') openScore(); return undefined;
    case 'left': if (typeof s.jumpLeft === 'function') s.jumpLeft(); return undefined;
    case 'ask': if (typeof s.jumpAsk === 'function') s.jumpAsk(); return undefined;
    case 'openall': if (typeof s.setAll === 'function') s.setAll(true); return undefined;
    case 'closeall': if (typeof s.setAll === 'function') s.setAll(false); return undefined;
    case 'help': return toggleHelp(true);
    case 'rescan': return rescan();
    case 'whatsnew': return invoke('whatsnew_open').catch(() => {});
    case 'welcome': return invoke('welcome_open', { page: 1 }).catch(() => {});
    case 'check': return checkUpdates();
    case 'offer': return updateOffer('Dador Vorna ' + UPD.available + ' is ready');
    case 'restart': return restartUpdate();
    case 'undo': return undoLast();
    case 'quit': return m4Call('quit_app').then((answer) => {
      if (!answer.ok) m4Toast(answer.error, 4200);
    });
    default: return undefined;
  }
}

function rescan() {
  const s = m4st();
  invoke('request_scan').catch(() => {});
  if (!s.standin) s.scanning = true;
  if (typeof place === 'function' && s.geo) place(s.geo);
}

// --- the round foot buttons ---

function footButtons() {
  const win = m4Win();
  let help = q('.qkeys');
  if (!help) {
    help = el('button', 'qkeys', '?');
    help.type = 'button';
    help.setAttribute('aria-label', 'Help: what you are looking at');
    help.setAttribute('aria-expanded', 'false');
    help.title = 'Help';
    help.addEventListener('click', () => toggleHelp());
    win.appendChild(help);
  }
  let more = q('.fmore');
  if (!more) {
    more = el('button', 'fmore', '⋯');
    more.type = 'button';
    more.setAttribute('aria-haspopup', 'menu');
    more.setAttribute('aria-expanded', 'false');
    more.addEventListener('click', (e) => toggleFmenu(undefined, e.detail === 0));
    more.addEventListener('keydown', (e) => {
      if (e.key === 'ArrowDown' && !M4.fmenuOpen) {
        e.preventDefault();
        toggleFmenu(true, true);
      }
    });
    win.appendChild(more);
  }
  homed(help);
  homed(more);
  updateBadge();
}

// --- the key handler ---

function typingIn(target) {
  if (!target || !target.tagName) return false;
  return target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT'
    || !!target.isContentEditable;
}

function take(e) {
  e.preventDefault();
  e.stopPropagation();
}

function keys(e) {
  const s = m4st();
  if (!popOpen() || hideDialogOpen()) return;
  if (typeof tourKey === 'function' && tourKey(e)) return;
  const mod = e.metaKey || e.ctrlKey;
  const k = e.key;
  const lower = typeof k === 'string' && k.length === 1 ? k.toLowerCase() : k;
  const t = e.target;
  const inFilter = !!(t && t.classList && t.classList.contains('fin'));
  if (mod && !e.shiftKey && !e.altKey && lower === 'q') {
    take(e);
    invoke('quit_app').catch(() => {});
    return;
  }
  if (SETP.recording) {
    take(e);
    recorderKey(e);
    return;
  }
  if (mod && !e.altKey && (k === '=' || k === '+' || k === '-' || k === '0' || e.code === 'NumpadAdd'
    || e.code === 'NumpadSubtract')) {
    take(e);
    stepSize(k === '0' ? 0 : k === '-' || e.code === 'NumpadSubtract' ? -1 : 1);
    return;
  }
  if (mod && !e.altKey && k === ',') {
    take(e);
    if (SETP.open) closeSettings();
    else openSettings();
    return;
  }
  if (k === 'Escape' && openMenus().length) return;
  if (k === 'Escape' && SETP.open) {
    take(e);
    closeSettings();
    return;
  }
  if (k === 'Escape' && M4.helpOpen) {
    take(e);
    toggleHelp(false);
    const button = q('.qkeys');
    if (button) button.focus();
    return;
  }
  if (SETP.open) return;
  const bar = q('.fbar');
  if (k === 'Escape' && (inFilter || s.filter || (bar && !bar.hidden))) {
    take(e);
    clearFilter();
    return;
  }
  const multi = s.multi && (s.multi.size || s.multi.length);
  if (k === 'Escape' && multi) {
    take(e);
    clearMulti();
    return;
  }
  const free = !typingIn(t) && !M4.helpOpen && !s.sel && !(t && t.closest && t.closest('.detail'));
  if (mod && !e.shiftKey && !e.altKey && lower === 'a' && free) {
    take(e);
    if (typeof selectAllMulti === 'function') selectAllMulti();
    return;
  }
  if ((k === 'Backspace' || k === 'Delete') && !e.altKey && !e.ctrlKey && free && multi) {
    take(e);
    if (typeof triggerMultiAction === 'function') triggerMultiAction();
    return;
  }
  if (mod && !e.altKey && !e.shiftKey && lower === 'f') {
    take(e);
    openFilter('');
    return;
  }
  if (mod && !e.altKey && !e.shiftKey && lower === 'r') {
    take(e);
    rescan();
    return;
  }
  if (mod && e.shiftKey && lower === 'o') {
    if (typeof openInDefault === 'function') {
      take(e);
      openInDefault();
    }
    return;
  }
  if (mod && !e.shiftKey && lower === 'o') {
    take(e);
    const key = KF && KF.kind === 'line' ? KF.key : s.sel && (s.sel.key || s.sel);
    if (key && typeof openIn === 'function') openIn(key);
    return;
  }
  if (k === 'ContextMenu' || (k === 'F10' && e.shiftKey)) {
    if (typeof mineMenuKey === 'function') mineMenuKey(e);
    return;
  }
  if (t && t.closest && t.closest('[role="menu"], [aria-haspopup], .fmore, .scl, .smenu, .ndiv')) return;
  if ((k === 'Enter' || k === ' ') && t && t.tagName === 'BUTTON') return;
  if (typingIn(t) && !inFilter) return;
  if ((k === 'ArrowDown' || k === 'ArrowUp') && !e.altKey) {
    if (e.metaKey || (e.ctrlKey && s.proj && s.sel)) return;
    if (!e.ctrlKey && m4View() === 'list' && s.sel && typeof step === 'function' && !s.closingReader) {
      take(e);
      step(k === 'ArrowDown' ? 1 : -1);
      return;
    }
    take(e);
    moveKF(k === 'ArrowDown' ? 1 : -1);
    return;
  }
  if (k === 'Enter' && inFilter) {
    take(e);
    if (!KF) moveKF(1);
    openKF();
    return;
  }
  if (inFilter) return;
  if ((k === 'ArrowRight' || k === ' ') && KF) {
    take(e);
    const node = kfEl;
    if (KF.kind === 'group' && node) node.click();
    else if (KF.kind === 'row' && node && !(s.os && s.os.has && s.os.has(KF.name))) node.click();
    return;
  }
  if (k === 'ArrowLeft' && KF) {
    take(e);
    if (KF.kind === 'line') {
      const name = KF.name;
      KF = { kind: 'row', name };
      const node = q(kfSelector(KF));
      if (s.os && s.os.has && s.os.has(name) && node) node.click();
      else if (typeof place === 'function' && s.geo) place(s.geo);
      else afterPlace();
    } else if (KF.kind === 'row' && kfEl && s.os && s.os.has && s.os.has(KF.name)) kfEl.click();
    else if (typeof place === 'function' && s.geo) place(s.geo);
    else afterPlace();
    return;
  }
  if (k === 'Enter' && KF && !mod) {
    take(e);
    openKF();
    return;
  }
  if (k === '?') {
    take(e);
    toggleHelp();
    return;
  }
  if (typeof k === 'string' && k.length === 1 && k.trim() && !e.metaKey && !e.ctrlKey && !e.altKey) {
    if (k === 'n' && s.O > 0) return;
    take(e);
    openFilter(k);
  }
}

// --- boot and close ---

function m4Boot(b) {
  if (!b || typeof b !== 'object') return;
  M4.moveNote = !!b.move_to_applications;
  M4.selftest = !!b.selftest;
  if (b.settings && typeof b.settings === 'object') {
    SETTINGS = b.settings;
    updSync(SETTINGS, 0);
  }
  adoptHidden(b.hidden);
  if (b.cleared && typeof VornaClear !== 'undefined' && VornaClear && typeof VornaClear.accept === 'function') {
    VornaClear.accept(b.cleared);
  }
  BASE = typeof SETTINGS.base === 'number' && SETTINGS.base > 0 ? SETTINGS.base : 1;
  ZOOM = zoomOf(BASE, SETTINGS.size);
  m4st().gs = groupsOf(store.get('groups', {}));
  openingScale();
  applyBrightness(brightness());
  footButtons();
  if (typeof refresh === 'function') refresh(false);
  if (typeof trayIcon === 'function') trayIcon(true);
}

function m4Closed() {
  if (typeof closeHideDialog === 'function') closeHideDialog();
  closeMenus();
  clearMulti();
  M4.room.holding = true;
  closeSettings(true);
  toggleHelp(false);
  M4.room = { holding: false, grown: false, pressing: false, shrinkPending: false };
  const bar = q('.fbar');
  m4st().filter = '';
  if (bar) {
    bar.querySelector('.fin').value = '';
    bar.hidden = true;
  }
  KF = null;
  kfEl = null;
}

// --- the module's own menus, and wiring ---

function m4Menus() {
  addMenu({
    name: 'keys',
    isOpen: () => M4.helpOpen,
    close: (focusBack) => {
      toggleHelp(false);
      const button = q('.qkeys');
      if (focusBack && button) button.focus();
    },
    area: () => [q('.khelp'), q('.qkeys')],
  });
  addMenu({
    name: 'session',
    isOpen: () => !!menuTarget,
    close: (focusBack) => closeSessionMenu(focusBack),
    area: () => [q('.session-menu'), menuTarget && menuTarget.origin],
  });
  addMenu({
    name: 'chip',
    isOpen: () => !!M4.chip,
    close: (focusBack) => closeChipMenu(focusBack),
    area: () => [q('.chip-menu'), M4.chip && M4.chip.anchor],
  });
  addMenu({
    name: 'shortcut recorder',
    isOpen: () => SETP.recording,
    close: () => stopRecording(),
    area: () => [q('.setp .srec')],
  });
  addMenu({
    name: 'more',
    isOpen: () => M4.fmenuOpen,
    close: (focusBack) => {
      toggleFmenu(false);
      const more = q('.fmore');
      if (focusBack && more) more.focus();
    },
    area: () => [q('.fmenu'), q('.fmore')],
  });
}

// The filter chip's project menu (the list view draws the chip).
function openChipMenu(project, anchor) {
  if (M4.chip && M4.chip.project === project) {
    closeChipMenu(false);
    return;
  }
  let menu = q('.chip-menu');
  if (!menu) {
    menu = newMenu('chip-menu', 'Project actions');
    menu.addEventListener('pointerdown', (e) => e.stopPropagation());
    menu.addEventListener('click', chipClick);
    menu.addEventListener('keydown', (e) => menuArrows(e, Array.from(menu.querySelectorAll('.mi'))));
  }
  const p = projectRecord(project) || { name: project, root: project };
  const root = p.root || (p.sessions && p.sessions[0] && p.sessions[0].root) || '';
  let html = '';
  if (typeof openInDefaultName === 'function' && openInDefaultName()) {
    html += '<button type="button" class="mi" role="menuitem" data-chip="openin">' + esc('Open in ' + openInDefaultName())
      + '<small>Shift+Ctrl+O</small></button>';
  }
  if (root) {
    html += '<button type="button" class="mi" role="menuitem" data-chip="reveal">Show in the file manager<small>'
      + esc(homeAsTilde(root)) + '</small></button><button type="button" class="mi" role="menuitem" data-chip="copy">Copy path</button>';
  }
  html += '<div class="msep" role="separator"></div>';
  html += HIDDEN.projects && HIDDEN.projects[root]
    ? '<button type="button" class="mi" role="menuitem" data-chip="show">Show project in Active</button>'
    : '<button type="button" class="mi" role="menuitem" data-chip="hide">Hide project from Vorna…</button>';
  menu.innerHTML = html;
  menu.hidden = false;
  M4.chip = { project, root, anchor: anchor || null };
  if (anchor) {
    const r = anchor.getBoundingClientRect();
    const width = menu.offsetWidth || 250;
    menu.style.left = Math.max(8, Math.min(window.innerWidth - width - 8, r.left)) + 'px';
    menu.style.top = r.bottom + 4 + 'px';
  }
  menuOpened('chip');
  const first = menu.querySelector('.mi');
  if (first) first.focus();
}

function closeChipMenu(focusBack) {
  const menu = q('.chip-menu');
  if (menu) menu.hidden = true;
  const anchor = M4.chip && M4.chip.anchor;
  M4.chip = null;
  if (focusBack && anchor) anchor.focus();
}

function chipClick(e) {
  const item = e.target.closest('[data-chip]');
  if (!item || !M4.chip) return;
  const { root } = M4.chip;
  const what = item.getAttribute('data-chip');
  closeChipMenu(false);
  if (what === 'reveal' || what === 'copy') {
    m4Call('project_path', { root, action: what }).then((answer) =>
      m4Toast(answer.ok ? (what === 'reveal' ? 'Shown in the file manager' : 'Path copied') : answer.error, 4200));
  } else if (what === 'hide') hideProject(root);
  else if (what === 'show') showHiddenProjects([root]);
  else if (what === 'openin' && typeof openInDefault === 'function') openInDefault(root);
}

// --- the session menu ---

// What the open session menu acts on (a sessionMenuTarget record), else null.
let menuTarget = null;

function ownOf(map, key) {
  return map && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
}

function sessionByKey(key) {
  const s = m4st();
  const ds = s.ds && s.ds.SBY ? s.ds : m4Model();
  return (ds && ownOf(ds.SBY, key)) || null;
}

// The key an element of a line carries: the session itself in data-k, else
// in data-s; a key given as text is taken as it is.
function sessionKeyOf(line) {
  if (typeof line === 'string') return line;
  if (!line || typeof line.getAttribute !== 'function') return null;
  return line.getAttribute('data-k') || line.getAttribute('data-s') || null;
}

// Where the page finds the hidden mark of a session: under its account's
// mark key when there is one, else under the plain key.
function hiddenMarkKey(key, account) {
  const scoped = typeof sessionMarkKey === 'function' ? sessionMarkKey(key, account)
    : typeof key === 'string' && key.startsWith('claude:') && account && account !== 'unknown'
      ? JSON.stringify([key, account]) : key;
  if (scoped !== key && !ownOf(HIDDEN.sessions, scoped) && ownOf(HIDDEN.sessions, key)) return key;
  return scoped;
}

function hideTargetOf(s) {
  const last = typeof s.t === 'number' && Number.isFinite(s.t) ? Math.round(s.t) : 0;
  return { key: s.key, last, title: String(s.title || ''), project: String(s.proj || s.project || ''),
    account: s.account || null };
}

// The record the session menu acts on, taken when it opens: what it offers
// stays what the menu showed, whatever the next scan brings.
function sessionMenuTarget(session, origin) {
  if (!session || !session.key) return null;
  const s = session;
  const kids = Array.isArray(s.kids) ? s.kids.filter((kid) => kid && kid.key && kid.key !== s.key && !kid.hidden) : [];
  const clear = typeof VornaClear !== 'undefined' && VornaClear ? VornaClear : null;
  return {
    key: s.key,
    markKey: hiddenMarkKey(s.key, s.account || null),
    root: s.root || '',
    project: s.proj || s.project || '',
    hidden: !!s.hidden,
    projectHidden: !!s.projectHidden,
    cleared: s.cleared != null,
    clearedFrom: s.clearedFrom || null,
    clearable: !!(clear && typeof clear.clearable === 'function' && clear.clearable(s)),
    hides: [hideTargetOf(s)].concat(kids.map(hideTargetOf)),
    origin: origin || null,
  };
}

// What the menu offers, in order: [action, label, note]. The clear items
// only for a session in view in Active; a hidden one offers its way back.
function sessionMenuItems(target, lanes) {
  if (!target) return [];
  const items = [];
  const away = target.hidden || target.projectHidden;
  if (!away && target.cleared) {
    items.push(['restore', target.clearedFrom === 'left' ? 'Mark as left mid-work' : 'Mark as waiting on you', null]);
  } else if (!away && target.clearable) items.push(['clear', 'Clear', null]);
  if (target.hidden) items.push(['show', 'Show session in Active', null]);
  if (target.projectHidden) items.push(['showproject', 'Show project in Active', null]);
  if (!away) {
    items.push(['hide', 'Hide session',
      lanes ? 'Moves it out of Active. Find it in All.' : 'Hidden sessions come back from Settings.']);
  }
  return items;
}

function sessionMenuHTML(items) {
  let html = '';
  let clearing = false;
  for (const [action, label, note] of items) {
    const clears = action === 'clear' || action === 'restore';
    if (html && clearing && !clears) html += '<div class="msep" role="separator"></div>';
    clearing = clears;
    html += '<button type="button" class="mi" role="menuitem" tabindex="-1" data-smi="' + esc(action) + '">'
      + esc(label) + (note ? '<small>' + esc(note) + '</small>' : '') + '</button>';
  }
  return html;
}

function sessionMenuEl() {
  let menu = q('.session-menu');
  if (!menu) {
    menu = newMenu('session-menu', 'Session actions');
    menu.tabIndex = -1;
    menu.addEventListener('pointerdown', (e) => e.stopPropagation());
    menu.addEventListener('click', sessionMenuClick);
    menu.addEventListener('keydown', sessionMenuKeys);
  }
  return homed(menu);
}

// The menu's top left at the point, kept inside the window: it opens to
// the left of the point or above it where there is no room.
function placeSessionMenu(menu, x, y) {
  const w = menu.offsetWidth || 250;
  const h = menu.offsetHeight || 0;
  const W = window.innerWidth;
  const H = window.innerHeight;
  let left = x + w + 4 > W ? x - w : x;
  let top = y + h + 4 > H ? y - h : y;
  left = Math.max(4, Math.min(W - w - 4, left));
  top = Math.max(4, Math.min(H - h - 4, top));
  menu.style.left = left + 'px';
  menu.style.top = top + 'px';
  // A transform on the window moves the frame a fixed menu is placed in:
  // take that offset back.
  const r = menu.getBoundingClientRect();
  if (Math.abs(r.left - left) > 0.5) menu.style.left = 2 * left - r.left + 'px';
  if (Math.abs(r.top - top) > 0.5) menu.style.top = 2 * top - r.top + 'px';
}

function expanded(origin, open) {
  if (origin && origin.getAttribute && origin.getAttribute('aria-haspopup')) {
    origin.setAttribute('aria-expanded', String(open));
  }
}

// The session menu of a line (an element with the key in data-k or data-s,
// or the key) at a client point; origin is what gets the focus back.
function openSessionMenu(line, x, y, origin) {
  if (!popOpen() || hideDialogOpen()) return false;
  const key = sessionKeyOf(line);
  const session = key ? sessionByKey(key) : null;
  if (!session) return false;
  const from = origin || (line && typeof line === 'object' ? line : null);
  if (menuTarget && menuTarget.key === key && from && menuTarget.origin === from && from.getAttribute
    && from.getAttribute('aria-haspopup')) {
    closeSessionMenu(true);
    return false;
  }
  const target = sessionMenuTarget(session, from);
  const items = sessionMenuItems(target, !listShown());
  if (!items.length) return false;
  if (menuTarget) closeSessionMenu(false);
  if (typeof peekHide === 'function') peekHide();
  const menu = sessionMenuEl();
  menu.innerHTML = sessionMenuHTML(items);
  menu.hidden = false;
  menuTarget = target;
  expanded(from, true);
  placeSessionMenu(menu, Number(x) || 0, Number(y) || 0);
  menuOpened('session');
  // Opened from the keyboard the first item takes the focus; from the
  // pointer the menu holds it, and the first arrow picks an item.
  const first = menu.querySelector('.mi');
  if (first && byKeyboard()) first.focus();
  else menu.focus({ preventScroll: true });
  return true;
}

// Whether the list view is the window's view (else the lanes are).
function listShown() {
  if (typeof VornaStrata !== 'undefined' && VornaStrata && typeof VornaStrata.on === 'function') return !!VornaStrata.on();
  return m4View() === 'list';
}

// Whether the event being handled came from the keyboard: a key, or a
// click a key made (it has no press count).
function byKeyboard() {
  const e = typeof window !== 'undefined' ? window.event : null;
  if (!e || typeof e.type !== 'string') return false;
  return e.type.startsWith('key') || (e.type === 'click' && e.detail === 0);
}

// The line's "⋯": opens the menu under it, or closes the one it opened.
function toggleSessionMenuFromButton(button) {
  if (!button) return false;
  if (menuTarget && menuTarget.origin === button) {
    closeSessionMenu(true);
    return false;
  }
  const line = button.closest ? button.closest('[data-k], [data-s]') : null;
  const r = button.getBoundingClientRect();
  return openSessionMenu(line, r.left, r.bottom, button);
}

function closeSessionMenu(focusBack) {
  const target = menuTarget;
  const menu = q('.session-menu');
  const inside = !!(menu && typeof document !== 'undefined' && menu.contains(document.activeElement));
  if (menu) menu.hidden = true;
  menuTarget = null;
  if (!target) return;
  expanded(target.origin, false);
  if (focusBack || inside) {
    let back = target.origin && target.origin.isConnected ? target.origin : null;
    if (back && !back.matches('button, [tabindex]')) back = back.querySelector('.line-title') || back;
    if (!back && typeof lineTarget === 'function') back = lineTarget(target.key);
    if (back && typeof back.focus === 'function') back.focus();
  }
  if (typeof VornaStrata !== 'undefined' && VornaStrata && typeof VornaStrata.rehover === 'function') VornaStrata.rehover();
}

function sessionMenuDo(action, target) {
  const clear = typeof VornaClear !== 'undefined' && VornaClear ? VornaClear : null;
  switch (action) {
    case 'clear': return clear ? clear.clear([target.key]) : Promise.resolve(null);
    case 'restore': return clear ? clear.restore(target.key) : Promise.resolve(null);
    case 'hide': return applyHide(target);
    case 'show': return showHiddenSession(target.markKey);
    case 'showproject': return showHiddenProject(target.root);
    default: return Promise.resolve(null);
  }
}

function pressSessionItem(item) {
  const target = menuTarget;
  if (!item || !target) return null;
  closeSessionMenu(true);
  return sessionMenuDo(item.getAttribute('data-smi'), target);
}

function sessionMenuClick(e) {
  const item = e.target && e.target.closest ? e.target.closest('[data-smi]') : null;
  if (!item) return;
  e.stopPropagation();
  pressSessionItem(item);
}

// Inside the menu: ↑ and ↓ wrap, Home and End, Return or Space presses.
function sessionMenuKeys(e) {
  const menu = e.currentTarget;
  const items = Array.from(menu.querySelectorAll('.mi'));
  if (!items.length) return;
  if (e.key === 'ArrowUp' && !items.includes(document.activeElement)) {
    take(e);
    items[items.length - 1].focus();
    return;
  }
  if (menuArrows(e, items)) return;
  if (e.key === 'Enter' || e.key === ' ') {
    take(e);
    if (!e.repeat && items.includes(document.activeElement)) pressSessionItem(document.activeElement);
  } else if (e.key === 'Tab') take(e);
}

// Hides a session with its folded sub-agents (a menu's target or a key).
// One gesture, one Undo; the detail leaves a session that goes out of view.
function applyHide(what) {
  if (M4.hideBusy || !popOpen() || hideDialogOpen()) return Promise.resolve(false);
  const target = typeof what === 'string' ? sessionMenuTarget(sessionByKey(what), null) : what;
  if (!target || !Array.isArray(target.hides) || !target.hides.length) return Promise.resolve(false);
  const hides = target.hides;
  return writeHide('hide_session', { sessions: hides }, 'session', hides.map((h) => hiddenMarkKey(h.key, h.account)),
    'Session hidden from Vorna', () => {
      const s = m4st();
      if (!s.includeHidden && s.sel && hides.some((h) => h.key === s.sel) && typeof leave === 'function') leave();
    });
}

function m4Wire() {
  m4Menus();
  window.addEventListener('keydown', keys, true);
  window.addEventListener('click', updateButtons, true);
  window.addEventListener('pointerdown', m4Press, true);
  for (const type of ['mousedown', 'mouseup', 'pointerup', 'click', 'dblclick']) {
    window.addEventListener(type, m4Swallow, true);
  }
  window.addEventListener('pointerup', pressEnded, true);
  window.addEventListener('pointercancel', pressEnded, true);
  // Escape with a menu open: every menu closes, focus goes back to its control.
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented || SETP.recording || !openMenus().length) return;
    take(e);
    closeMenus(null, true);
  }, true);
  window.addEventListener('blur', () => closeMenus());
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) closeMenus();
  });
  window.addEventListener('wheel', (e) => {
    const open = openMenus();
    if (open.length && !open.some((m) => inArea(m, e.target))) closeMenus();
  }, { capture: true, passive: true });
  const panel = setpEl();
  panel.addEventListener('click', settingsClick);
  panel.addEventListener('keydown', settingsKeydown);
  panel.addEventListener('change', settingsChange);
  panel.addEventListener('input', settingsInput);
  footButtons();
  const foot = q('.foot');
  if (foot) {
    foot.addEventListener('pointermove', () => {
      foot.title = scanAge() + (m4st().standin ? '' : ' · Ctrl+R reads again');
    });
  }
  listen('vorna://hidden-state', onHiddenState);
  listen('vorna://settings', (section) => openSettings(typeof section === 'string' ? section : undefined));
  listen('vorna://update-check', () => checkUpdates());
}

if (typeof document !== 'undefined' && document.body) m4Wire();
