// The zone every browser suite runs in: the whole-hour zone in which the
// suite's clock reads mid-afternoon, whatever the hour on the machine. The
// suites' fixture homes date their sessions minutes and days before the
// real now, and the page groups them by the local day; in the afternoon no
// session a suite writes crosses a local midnight it does not mean to.
// The bridge host (which stamps the scan with its zone), chromium and this
// process all take it, so the page's zone and the scan's agree.

const AFTERNOON = 15;

// The IANA name of the whole-hour zone whose local hour at `now` is three
// in the afternoon (within half an hour). Etc/GMT names count west as
// positive; they reach from UTC−12 to UTC+14.
export function afternoonZone(now = Date.now()) {
  const utcHours = (now % 86400000) / 3600000;
  let east = Math.round(AFTERNOON - utcHours);
  east = ((east % 24) + 24) % 24;
  if (east > 14) east -= 24;
  if (east === 0) return 'Etc/UTC';
  return east > 0 ? `Etc/GMT-${east}` : `Etc/GMT+${-east}`;
}

let chosen = null;

// The suite's zone, chosen once per test process and given to this process
// too.
export function suiteZone() {
  if (!chosen) {
    chosen = afternoonZone();
    process.env.TZ = chosen;
  }
  return chosen;
}
