// The page's shared names: the state record, the bridge, the sizes and the
// copies of what the application keeps. Every module reads them by name, as
// the modules still to come and the self-tests do; they are not a module's
// calls, so the uses a script's head declares leave them out.
export const SHARED_NAMES = {
  st: 'the page\'s state record, each member written by its owner',
  win: 'the pop-down\'s window element', stage: 'its stage',
  invoke: 'a command to the application', listen: 'a handler for one of the vorna:// events',
  store: 'get and set over local storage', esc: 'escapes text for markup', el: 'an element with a class and markup',
  ZSTEPS: 'the interface sizes', BASE: 'the base size', ZOOM: 'points per design px', POPH: 'the default pop-down height',
  LP: 'a list line\'s height', MAXH: 'the longest time window',
  DS: 'the data set', HISTORY: 'the history pages on show', INDEX: 'the catalog\'s light index',
  SETTINGS: 'the page\'s copy of the settings', HIDDEN: 'the page\'s copy of the hidden lists', UPD: 'the update state',
  SETP: 'the settings view\'s state', HELP: 'the help panel\'s state', KF: 'the keyboard focus ring\'s target',
  kfEl: 'the element the focus ring marks', menuTarget: 'the open session menu\'s target', scanMsg: 'the last scan status',
  SN: 'the stand-in projects by role', ST: 'the stand-in sessions by role',
};

// The page globals every caller calls by name, never through their module:
// the warm draw wraps onScan; the list's and the settings' suites and the
// node suites stand in for refresh, place, wantFull, build and useData, the
// node suites for toast, askList and leftList too; the benchmarks wrap
// refresh, place, renderInto, renderList and build to time and count them;
// the scenes' suite stands in openPop, the first-run notices' suite the
// update offers, and the soak's suite wraps closeSessionMenu. A call through
// the namespace would slip past them all.
export const CALLED_BY_NAME = {
  refresh: 'rebuilds the model from the last scan, and draws when asked',
  renderList: 'draws the list view over the stage (the benchmark counts its draws)',
  onScan: 'a scan message landed: the model built and drawn (the warm draw follows it)',
  place: 'lays out the page and the native window for a geometry',
  renderInto: 'draws the lanes into a stage',
  wantFull: 'asks the catalog for sessions\' whole rows',
  build: 'the model of a scan document',
  useData: 'makes a model the one the views draw from',
  toast: 'the one toast at the window\'s foot (the node suites of the Continue button and of the settings read what it shows)',
  askList: 'the sessions asking, in the order a step walks them (the node suites of the rows give their own)',
  leftList: 'the sessions left mid-work, in the order a step walks them (the node suites of the rows give their own)',
  openPop: 'opens the pop-down at an item (the scenes open it so)',
  updateOffer: 'offers an update', restartOffer: 'offers a restart', updateBadge: 'marks the footer menu button',
  closeSessionMenu: 'closes the session menu (the soak\'s focus check runs over it)',
};
