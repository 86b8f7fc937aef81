// A stand-in for the application's `debug_guard`, behaving as a sound
// guard does: each attempt is refused and counted under its own name
// ("show" is not counted), and a display added on a side moves the test
// windows past it. `faults` bends one behaviour so a test can show that the
// guard step notices.

const COUNTED = {
  activate: 'activate', give_back: 'activate_other', key: 'key_window', front: 'front_window', show: null,
  tray: 'menu_bar_item', shortcut: 'shortcut', login: 'login_item',
};
const ANSWER = { give_back: false, tray: false, shortcut: false, login: false };
const NAMES = ['activate', 'activate_other', 'clipboard', 'front_window', 'key_window', 'login_item', 'menu_bar_item',
  'on_a_display', 'shortcut'];

export function fakeGuard(faults = {}) {
  const refused = Object.fromEntries(NAMES.map((n) => [n, 0]));
  let screenChanges = 0;
  let x = 5380;
  const window = () => ({
    alpha: faults.alpha ?? 0, class: 'GtkWindow', frame: { x, y: 100, w: 420, h: 600 }, ignores_mouse: true,
    level: faults.level ?? -2147483624, on_a_display: false, visible: true,
  });
  const report = (attempt) => ({
    app_active: false, attempt, has_test_folder: true, made_invisible_late: faults.late ?? 0, menu_bar_item: false,
    moved_off_before_showing: 1, refused: { ...refused }, run: 'Test', screen_changes: screenChanges,
    shortcut_registered: false, windows: [window()], windows_on_a_display: 0,
  });
  return async (name, args = {}) => {
    if (name !== 'debug_guard') return null;
    if (args.simulate) {
      const side = args.simulate;
      const display = side === 'right' ? { x: 1280, y: -500, w: 5520, h: 1800 }
        : side === 'left' ? { x: -3840, y: 0, w: 3840, h: 2160 } : { x: 0, y: -1440, w: 6800, h: 1440 };
      const reaches = side === 'right' && !faults.shortRight;
      if (!faults.stuck) x += display.w;
      if (!faults.noChangeCount) screenChanges += 1;
      const windows = [{ ...window(), on_a_display: !!faults.stuck }];
      return report({ display, found_on_a_display: reaches ? 1 : 0, moved: faults.stuck ? 0 : 1, new_offset: x - 100,
        old_offset: x - 100 - display.w, side, stale_would_show: reaches ? 1 : 0, windows });
    }
    if (args.attempt) {
      const counted = faults.wrongCount === args.attempt ? 'clipboard' : COUNTED[args.attempt];
      if (counted && faults.uncounted !== args.attempt) refused[counted] += 1;
      const answer = faults.answers && Object.hasOwn(faults.answers, args.attempt) ? faults.answers[args.attempt]
        : Object.hasOwn(ANSWER, args.attempt) ? ANSWER[args.attempt] : 'returned';
      return report(answer);
    }
    return report(null);
  };
}
