// Sessions for the list view's tests in node. The scan's zone is UTC+5:30,
// so local days and UTC days differ; now is Sunday 6 December 2026,
// 6:30 PM local.

export const OFF = 5.5 * 3600000;
export const local = (daysAgo, h, m = 0) => Date.UTC(2026, 11, 6 - daysAgo, h, m) - OFF;
export const NOW = local(0, 18, 30);
export const O = { now: NOW, off: OFF };

let serial = 0;
// A scan session ending at `t`, started at `started`.
export function ses(t, started, extra = {}) {
  serial++;
  return { key: 'claude:' + serial, id: 's' + serial, st: 'left', t, started, title: 'task ' + serial, ...extra };
}

export const project = (name, ss, root = '/w/' + name) => ({ name, root, ss });
