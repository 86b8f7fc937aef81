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

import { pageScripts, topLevelNames, UI } from '../support/page_names.mjs';

// The page globals other modules use by name.
const PAGE_GLOBALS = {
  // the main page's services
  VornaHooks: 'the one door of the optional parts: a later module registers under the name the page calls, an absent hook does nothing',
  invoke: 'a command to the application: a promise of its answer, rejected with the refusal',
  listen: 'a handler for one of the vorna:// events',
  store: 'get and set over local storage under the vorna. prefix',
  toast: 'the one toast at the window\'s foot',
  esc: 'escapes text for markup',
  el: 'an element with a class and markup',
  tilde0: 'a home path written with ~',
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
  last: 'the last layout',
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
  syncMulti: 'the multi-selection after a change', standinCtx: 'a stand-in session\'s context',
  multiProjects: 'the picked projects', pruneMulti: 'drops the picked projects a build lost',
  clearMultiSelect: 'ends the multi-selection and its bar', toggleMultiRoot: 'picks or drops one project',
  rangeMultiRoot: 'picks the projects from the anchor to one',
  continueIn: 'continues a session in a new one', continueOther: 'continues a session in another app',
  setOpt: 'the Alt key held over the window',
  winPt: 'a screen point in the window', laneDot: 'draws a bead', scanMsg: 'the last scan status',
  listView: 'whether the list view is shown', handoffCount: 'how many apps can take a session over',
  drawerClosing: 'the drawer is closing', dismissDrawer: 'closes the drawer',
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
  toggleHelp: 'opens, closes or toggles the help panel', HELP: 'the help panel\'s state',
  toggleFmenu: 'opens or closes the footer menu', fmenuDo: 'a footer menu item\'s action', fmenuItems: 'the footer menu\'s items',
  closeMenus: 'closes every open menu but one', menuOpened: 'a menu that opens closes the others', openMenus: 'the menus open now',
  closeSettings: 'closes the settings view', SETP: 'the settings view\'s state', SETTINGS: 'the page\'s copy of the settings',
  applySize: 'applies an interface size', renderSettings: 'redraws the open settings view',
  startRecording: 'records a new shortcut', reduceMotion: 'whether the system asks for less motion',
  clearItem: 'a session menu\'s clear items', legendHTML: 'the lanes\' state legend', tourKey: 'the guide\'s key hook',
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

// The list view's parts are one closure: a function or constant two parts
// declare is one binding there too, the later replacing the earlier.
test('the list view\'s parts declare each name of their closure once', () => {
  const seen = new Map();
  const clashes = [];
  for (const file of pageScripts().filter((one) => one.startsWith('strata.js.d/'))) {
    fs.readFileSync(path.join(UI, file), 'utf8').split('\n').forEach((line, i) => {
      const match = /^ {2}(?:async\s+)?function\s*\*?\s*(\w+)\s*\(|^ {2}(?:const|let|var|class)\s+(\w+)\b/.exec(line);
      if (!match) return;
      const name = match[1] || match[2];
      const where = `${file}:${i + 1}`;
      if (seen.has(name)) clashes.push(`${name}: ${seen.get(name)} and ${where}`);
      else seen.set(name, where);
    });
  }
  assert.ok(seen.size > 100, 'the closure\'s names are found');
  assert.deepEqual(clashes, []);
});
