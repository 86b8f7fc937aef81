// The page's classic scripts share one global scope: a name declared at the
// top of two of them (or of two parts of one script) is one binding, and the
// later declaration silently replaces the earlier one's meaning. Each
// script (and each part) declares one frozen namespace that the others read
// it through; beside it stand only the page globals that other modules and
// the modules still to come call by name, listed here with what they are for.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import vm from 'node:vm';

import { pageScripts, topLevelNames, UI } from '../support/page_names.mjs';
import { loadPageScripts } from '../support/page_scripts.mjs';
import { CALLED_BY_NAME, SHARED_NAMES } from '../support/page_shared.mjs';
import { declaredUses, namespaceOf, usesOf } from '../support/page_uses.mjs';
import { stateWrites } from '../support/page_writes.mjs';

// The page globals other modules use by name. Those that forward to a
// module's namespace stay for the callers that name them: the application
// (the settings' refresh, the welcome's steps), the self-tests and the soak,
// the benchmarks and suites that wrap or stand them in, the list view's
// lookups by name, and the modules still to declare their uses. A module
// that declares its uses calls the namespace instead (below).
const PAGE_GLOBALS = {
  // the main page's services
  VornaHooks: 'the one door of the optional parts: a later module registers under the name the page calls, an absent hook does nothing',
  invoke: 'a command to the application: a promise of its answer, rejected with the refusal',
  listen: 'a handler for one of the vorna:// events',
  store: 'get and set over local storage under the vorna. prefix',
  toast: 'the one toast at the window\'s foot',
  esc: 'escapes text for markup',
  el: 'an element with a class and markup',
  joinWords: 'words joined with commas and a final conjunction',
  opt: 'a later module\'s collaborator, or undefined while it is missing', own: 'a record\'s own member, never an inherited one',
  build: 'the model of a scan document', useData: 'makes a model the one the views draw from', mk: 'a project record from its name and sessions',
  cw: 'the window\'s width in design px', chh: 'the window\'s height in design px',
  geom: 'the lanes\' time geometry for a width and a view', renderInto: 'draws the lanes into a stage',
  listEmptyWords: 'the list view\'s words when it has no row (the list reads it by name)',
  place: 'lays out the page and the native window for a geometry',
  refresh: 'rebuilds the model from the last scan, and draws when asked',
  trayIcon: 'sends the menu-bar state again',
  st: 'the page\'s state record',
  DS: 'the data set: projects, by name, sessions by key',
  ZSTEPS: 'the interface sizes', BASE: 'the base size', ZOOM: 'points per design px',
  POPH: 'the default pop-down height', LP: 'a list line\'s height',
  filtered: 'the lanes view\'s filter',
  HISTORY: 'the history pages on show', historySearch: 'searches the history', historyReset: 'clears the history search',
  INDEX: 'the catalog\'s light index', wantFull: 'asks the catalog for sessions\' whole rows',
  activeScaffoldsFor: 'the Active aggregate for a build',
  indexWanted: 'asks for the light index a document names', resetVisibilityPages: 'reads the browsed history again after a hide',
  projectHistory: 'browses one project\'s history',
  historyLoad: 'loads a history page',
  historyBar: 'the history bar\'s markup',
  // navigation and actions the keyboard and the menus use
  openIn: 'opens a session in its app', pickLine: 'opens a session\'s detail', toggleRow: 'opens or closes a project row',
  step: 'moves the reader\'s row', leftList: 'the sessions left mid-work', askList: 'the sessions asking',
  jumpLeft: 'to the next session left', jumpAsk: 'to the next session asking', setAll: 'opens or closes every row',
  toggleHistory: 'shows or hides the history', selectAllMulti: 'selects every project',
  toNow: 'the time view back to now', setNames: 'the names column\'s width, or its fit',
  releaseZoomFrame: 'ends a gesture frame before a layout',
  triggerMultiAction: 'hides or shows the selected projects', clearMulti: 'ends the multi-selection',
  syncMulti: 'the multi-selection after a change',
  multiProjects: 'the picked projects', pruneMulti: 'drops the picked projects a build lost',
  clearMultiSelect: 'ends the multi-selection and its bar', toggleMultiRoot: 'picks or drops one project',
  rangeMultiRoot: 'picks the projects from the anchor to one',
  continueIn: 'continues a session in a new one', continueOther: 'continues a session in another app',
  setOpt: 'the Alt key held over the window',
  laneDot: 'draws a bead', scanMsg: 'the last scan status',
  listView: 'whether the list view is shown', handoffCount: 'how many apps can take a session over',
  // the calls the main page makes into the settings module, and its globals
  m4Boot: 'the settings module\'s boot', m4Closed: 'the pop-down closed', openingScale: 'the scale it opens at',
  afterPlace: 'after every layout', afterBuild: 'after every build',
  KF: 'the keyboard focus ring\'s target', kfEl: 'the element the focus ring marks', projectAction: 'the reader\'s project menu items',
  openSettings: 'opens the settings view', setSetting: 'changes one setting', checkUpdates: 'checks for updates',
  validateRemembered: 'drops a remembered window that does not fit', panelMinH: 'a floor for the docked height',
  tornSize: 'the torn-off window\'s size', panelRoom: 'the room a panel needs',
  rememberGroups: 'remembers which groups are folded',
  HIDDEN: 'the page\'s copy of the hidden lists',
  openChipMenu: 'a project\'s menu hung from an anchor',
  openSessionMenu: 'the session menu at a point', toggleSessionMenuFromButton: 'the line\'s ⋯ button',
  sessionMenuTarget: 'what the session menu acts on', closeSessionMenu: 'closes the session menu',
  menuTarget: 'the open session menu\'s target', applyHide: 'hides a session with Undo',
  hideDialogOpen: 'whether a hide dialog is open', applyHideProjects: 'hides projects with Undo',
  hideProject: 'hides a project', showHiddenProjects: 'shows hidden projects again', showHiddenProject: 'shows a hidden project again',
  showHiddenSession: 'shows a hidden session again', undoLast: 'undoes the last hide',
  openFilter: 'opens the filter field with a first character', setFilter: 'the filter words',
  clearFilter: 'empties the filter words',
  toggleHelp: 'opens, closes or toggles the help panel',
  toggleFmenu: 'opens or closes the footer menu', fmenuDo: 'a footer menu item\'s action', fmenuItems: 'the footer menu\'s items',
  closeMenus: 'closes every open menu but one', menuOpened: 'a menu that opens closes the others', openMenus: 'the menus open now',
  closeSettings: 'closes the settings view', SETP: 'the settings view\'s state', SETTINGS: 'the page\'s copy of the settings',
  applySize: 'applies an interface size', renderSettings: 'redraws the open settings view',
  startRecording: 'records a new shortcut',
  // what the self-tests and the diagnostics use
  SN: 'the stand-in projects by the role each plays', ST: 'the stand-in sessions by role, looked up by title',
  standinScan: 'the stand-in scan document for a moment',
  footSteps: 'the self-test\'s foot steps', scoreSteps: 'the self-test\'s scoreboard steps',
  scoreLive: 'the self-test\'s scoreboard steps on the real scan',
  guardSteps: 'the self-test\'s guard step, last in every mode',
  spellingSteps: 'the self-test\'s American spelling step',
  releaseSteps: 'the self-test\'s release pass',
  firstSteps: 'the self-test\'s first-open steps',
  productsSteps: 'the self-test\'s step over each invented machine\'s products',
  openInSteps: 'the self-test\'s Open in steps',
  inputSteps: 'the self-test\'s scrolling and first-click steps',
  dragSteps: 'the self-test\'s posted drags on the torn-off window\'s edges',
  resizeBench: 'the self-test\'s resize bench: edge drags through the page and the native live resize',
  win: 'the pop-down\'s window element', stage: 'its stage', leave: 'leaves the open view mode',
  MAXH: 'the longest time window', openPop: 'opens the pop-down at an item', closed: 'the page closed after a hide',
  onScanEvent: 'the page\'s handler of a scan message', onScan: 'a scan message landed: the model built and drawn (the warm draw follows it)',
  renderList: 'draws the list view over the stage (the benchmark counts its draws)', errorText: 'the words of a failure',
  UPD: 'the update state', updateOffer: 'offers an update', restartOffer: 'offers a restart',
  installUpdate: 'installs an update', restartUpdate: 'restarts to update', updateBadge: 'marks the footer menu button',
};

test('every page global listed is one a page script declares', () => {
  const declared = new Set(pageScripts().flatMap((file) => topLevelNames(file).map(({ name }) => name)));
  assert.deepEqual(Object.keys(PAGE_GLOBALS).filter((name) => !declared.has(name)), []);
});

test('no two page scripts declare the same top-level name', () => {
  const seen = new Map();
  const clashes = [];
  for (const file of pageScripts()) {
    for (const { name, line } of topLevelNames(file)) {
      const where = `${file}:${line}`;
      if (seen.has(name)) clashes.push(`${name}: ${seen.get(name)} and ${where}`);
      else seen.set(name, where);
    }
  }
  assert.deepEqual(clashes, []);
});

test('each page script declares one namespace beside the page globals', () => {
  const extra = [];
  for (const file of pageScripts()) {
    const own = topLevelNames(file).filter(({ name }) => !Object.hasOwn(PAGE_GLOBALS, name));
    if (own.length > 1) extra.push(`${file}: ${own.map(({ name }) => name).join(', ')}`);
  }
  assert.deepEqual(extra, []);
});

// --- every page part alone, and the list view's parts ---
//
// A part of a script kept as parts parses alone. Each part of strata.js.d
// is a function of its own, run as the file loads: it takes at its head
// what earlier parts gave to the parts' table (which VornaStrata is until
// the last part turns it into the namespace), gives the table what later
// parts take, and looks up through `table.NAME`, when it is called, what a
// later part gives, naming those in its head. Each part is run here alone,
// in order, over a table that sees what it takes and gives.

test('every page part parses alone', () => {
  const broken = [];
  for (const file of pageScripts()) {
    try {
      new vm.Script(fs.readFileSync(path.join(UI, file), 'utf8'), { filename: file });
    } catch (error) {
      broken.push(`${file}: ${error.message}`);
    }
  }
  assert.deepEqual(broken, []);
});

// The namespace's members, and the members of the records among them.
const STRATA_SURFACE = {
  keys: `URGENT EST_H stateOf appOf appsOf model ledger ledgerLines markLabel dayLabel folderOf
    endWords dayOf hourOf clock nowLabel hm dur peekTime actionOf plural escape num KINDS seat
    keyed toHTML patch EASE MOTION moving still motionParts motionRunning H0 RH GAP TOP X0 RX TAIL
    NMK PIDW LINE HDR OPAD LPAD BARH CHIPW NAMES_ONLY RUL namesX0 namesLimits layout layoutLedger
    draw dayClash render releaseModels on motionNext grab act reach whileOpen host root last names
    stickAt hoverLabel hourAtX peek rehover showPeek showCap hidePeek openFace peekWords capWords
    goLabel peekPlace appTipWords QTOP lens focusOf focusItems filterPlan queryMatches nameFirst
    pivotTotal query catalog count hold filter rows step reveal has order filterCounts fMenuHTML
    filterNone appChipWords appsInOrder keepsWith tally bandClick bandKeep force onAction onNames
    onLost`,
  URGENT: 'ask run left done',
  MOTION: 'filters readerIn readerOut',
  names: 'width user lo hi grip kind set',
  filter: 'set state menu clear counts needsYou keeps',
  rows: 'toggle ago pivot leave state',
  tally: 'hot day model unit dock ball hold clear lens',
  bandKeep: 'kept modelParts make drawParts legendSpan',
};

const LIST_PARTS = pageScripts().filter((one) => one.startsWith('strata.js.d/'));
const words = (text) => text.split(/\s+/).filter(Boolean);

function runListParts() {
  const context = vm.createContext({ window: {} });
  const parts = [];
  let taking = null;
  const watched = (table) => new Proxy(table, {
    get(target, name) {
      if (typeof name === 'string') (name in target ? taking.takes : taking.missing).push(name);
      return target[name];
    },
    set(target, name, value) {
      if (name in target) taking.twice.push(name);
      taking.gives.push(name);
      target[name] = value;
      return true;
    },
  });
  let table = null;
  for (const file of LIST_PARTS) {
    const text = fs.readFileSync(path.join(UI, file), 'utf8');
    taking = { file, text, takes: [], missing: [], gives: [], twice: [] };
    if (table) context.VornaStrata = watched(table);
    new vm.Script(text, { filename: file }).runInContext(context);
    if (!table) {
      // The first part makes the table: what it gives is all the table holds.
      table = context.VornaStrata;
      taking.gives = Object.keys(table);
    }
    parts.push(taking);
  }
  return { parts, table, namespace: context.VornaStrata };
}

test('each part of the list view parses and runs alone over the parts\' table', () => {
  const { parts, table, namespace } = runListParts();
  const given = new Map(parts.flatMap((part) => part.gives.map((name) => [name, part.file])));
  const faults = [];
  for (const part of parts) {
    for (const name of part.missing) faults.push(`${part.file} takes ${name}, which no earlier part gives`);
    for (const name of part.twice) faults.push(`${part.file} gives ${name} again`);
    const head = part.text.slice(0, part.text.indexOf('(function (table)'));
    for (const [, name] of part.text.matchAll(/\btable\.(\w+)/g)) {
      const from = given.get(name);
      if (!from) faults.push(`${part.file} looks up ${name}, which no part gives`);
      else if (from <= part.file) faults.push(`${part.file} looks up ${name} late, which ${from} gave before it`);
      else if (!new RegExp(`\\b${name}\\b`).test(head)) faults.push(`${part.file} does not name ${name} in its head`);
    }
  }
  assert.deepEqual(faults, []);
  // Once the last part has run, the name is the frozen namespace, not the table.
  assert.ok(Object.isFrozen(namespace) && namespace !== table && !Object.hasOwn(namespace, 'H'));
});

test('the list view\'s namespace keeps its members', () => {
  const namespace = loadPageScripts(['strata.js']).get('VornaStrata');
  const { keys, ...records } = STRATA_SURFACE;
  assert.deepEqual(Object.keys(namespace), words(keys));
  for (const [name, members] of Object.entries(records)) {
    assert.ok(Object.isFrozen(namespace[name]), `${name} is frozen`);
    assert.deepEqual(Object.keys(namespace[name]), words(members), name);
  }
});

// The page state's members, each written by one module: the others change
// it only through that module's named changes. The page's elements (win,
// stage, det) are the start's to set; drawing into them is everyone's.
const STATE_OWNERS = {
  'vorna.js.d/20-model.js': ['DS'],
  'vorna.js.d/30-catalog.js': ['HISTORY', 'INDEX'],
  'vorna.js.d/55-lanes.js': ['st.includeHidden', 'st.readerDirty'],
  'vorna.js.d/58-navigation.js': ['st.S', 'st.O', 'st.smenu', 'st.historyOpen'],
  'vorna.js.d/60-popdown-geometry.js': ['st.geo', 'st.mode', 'st.item', 'st.drawerHeight', 'st.corners', 'st.modeSent'],
  'vorna.js.d/60-popdown-window.js': ['st.closed', 'st.adopt', 'st.detW'],
  // with the window's operations it publishes on st
  'vorna.js.d/61-popdown-native.js': ['st.live', 'st.dragged', 'st.sheetW', 'st.itemX', 'st.place', 'st.setPreset', 'st.close', 'st.openPop'],
  'vorna.js.d/65-drags.js': ['st.moving', 'st.docking'],
  'vorna.js.d/66-rows.js': ['st.os', 'st.gs', 'st.cluster', 'st.rowProject', 'st.stepRow', 'st.probe', 'st.proj', 'st.sel', 'st.sfSel', 'st.dst'],
  'vorna.js.d/68-multi.js': ['st.multi', 'st.multiAnchor', 'st.opened', 'st.optk'],
  'vorna.js.d/74-reader-drawer.js': ['st.drawerOverlay', 'st.box', 'st.side', 'st.drawerClosing', 'st.drawerReveal', 'st.closingFocus',
    'st.drawerUserHeight', 'st.listW'],
  'vorna.js.d/90-start.js': ['st.ds', 'st.scanning', 'st.needH', 'st.standin', 'st.standinAt', 'st.last', 'st.win', 'st.stage', 'st.det'],
  'm4.js.d/00-page.js': ['M4'],
};
const PAGE_ELEMENTS = new Set(['st.win', 'st.stage', 'st.det']);

test('the page state is written only by the module that owns each member', () => {
  const owner = new Map(Object.entries(STATE_OWNERS).flatMap(([file, members]) => members.map((m) => [m, file])));
  const strays = [];
  for (const file of pageScripts()) {
    for (const { member, deeper, line } of stateWrites(file)) {
      if (deeper && PAGE_ELEMENTS.has(member)) continue;
      if (owner.get(member) !== file) strays.push(`${file}:${line} writes ${member}${deeper} (owner: ${owner.get(member) || 'none'})`);
    }
  }
  assert.deepEqual(strays, []);
});

// Every page script's head says which modules it uses (`// uses: VornaA,
// VornaB`, or `// uses: nothing`). It names each other module through its
// namespace alone, never through the page globals that forward to it; it
// uses only modules loaded before it, a later one through the hook table;
// and it declares exactly the modules it names.
const DECLARED = pageScripts();

test('a script that declares its uses names earlier modules by namespace, and declares exactly those', () => {
  const order = pageScripts();
  const shared = new Set([...Object.keys(SHARED_NAMES), ...Object.keys(CALLED_BY_NAME)]);
  const faults = [];
  for (const file of DECLARED) {
    const declared = declaredUses(file);
    if (!declared) {
      faults.push(`${file}: its head says nothing of what it uses`);
      continue;
    }
    const named = [];
    for (const [other, names] of usesOf(file, shared)) {
      const space = namespaceOf(other);
      named.push(space);
      const bare = [...names].filter((name) => name !== space);
      if (bare.length) faults.push(`${file}: names ${bare.join(', ')} of ${space} outside its namespace`);
      const later = order.indexOf(other) > order.indexOf(file);
      if (later) faults.push(`${file}: uses ${space}, loaded after it, outside the hook table`);
      // The list view is one closure over its parts: each part's uses are its.
      const parts = other.startsWith('strata.js.d/') ? order.filter((one) => one.startsWith('strata.js.d/')) : [other];
      if (parts.some((part) => usesOf(part, shared).has(file))) faults.push(`${file} and ${space} use each other`);
    }
    const missing = named.filter((space) => !declared.includes(space));
    const stale = declared.filter((space) => !named.includes(space));
    if (missing.length) faults.push(`${file}: uses ${missing.join(', ')} without declaring it`);
    if (stale.length) faults.push(`${file}: declares ${stale.join(', ')} and does not use it`);
  }
  assert.deepEqual(faults, []);
});
