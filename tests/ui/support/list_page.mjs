// The list view's stand-in projects and the places of its elements, for
// the browser suites of the list: the page's own refresh is kept from
// drawing over them.

// In the page: projects drawn by the list at a fixed now, today at 3 PM in
// the page's own zone (the scan's, which the list's days and hours follow).
export function drawProjects({ w, h, drop }) {
  const HOUR = 3600000;
  VornaBase.setNow(Date.now());
  const now = VornaBase.today0() + 15 * HOUR;
  const at = (hoursAgo) => now - hoursAgo * HOUR;
  let n = 0;
  const s = (title, tool, from, to, extra) => ({
    key: 'claude:p' + ++n, id: 'p' + n, tool, surface: 'desktop', st: 'left', why: null, t: at(to), started: at(from),
    title, raw: {}, ...extra,
  });
  const projects = [
    { name: 'halo', root: '/w/halo', ss: [
      s('Make the sync engine idempotent', 'codex', 5, 4), s('Draft the release notes for the spring update', 'claude', 3, 1.5, { st: 'ask' }),
      s('', 'claude', 7, 6.5),
    ] },
    { name: 'kite', root: '/w/kite', ss: [
      s('Why does the cache miss?', 'claude', 0.7, 0.6), s('Trace the cold start', 'claude', 0.55, 0.45),
      s('Profile the worker pool', 'claude', 0.4, 0, { st: 'run' }),
    ] },
    { name: 'website', root: '/w/website', ss: [s('Rework the pricing page', 'claude', 6, 5), s('Fix the footer links', 'claude', 2.5, 2, { why: 'cut off' })] },
  ];
  for (let i = 0; i < 14; i++) {
    projects.push({ name: 'older-' + i, root: '/w/older-' + i, ss: [s('Older work ' + i, i % 2 ? 'codex' : 'claude', 26 + i, 25 + i)] });
  }
  if (drop) for (const p of projects) p.ss = p.ss.filter((one) => one.title !== drop);
  // Neither the page's refresh nor a placement (the end of a late first
  // scan asks for one) may draw over them: a placement would lay out the
  // lanes over a model that holds only what the list reads.
  window.refresh = () => {};
  window.place = () => {};
  // Rows asked of the catalog are noted, not fetched: an answer would
  // redraw the main page from its own model.
  window.__wanted = window.__wanted || [];
  window.wantFull = (keys) => window.__wanted.push(...keys);
  VornaBase.setNow(now);
  const win = document.querySelector('.win');
  win.style.width = w + 'px';
  win.style.height = h + 'px';
  VornaWindow.setClosed(false);
  VornaPopdownGeometry.setGeo({ x: 0, y: 25, w, h, hs: h, R: 0, attached: true });
  VornaStart.showModel({ PROJ: projects, SBY: {}, raw: {} });
  if (!drop) VornaStrata.releaseModels();
  VornaStrata.render(window.__state.stage, w, h, null);
  return true;
}

// The middle of the first element the list draws for a selector (at most
// 20 px into it, plus dx), with its box, its key and its label.
export const spot = (page, sel, dx = 0) => page.evaluate(([sel, dx]) => {
  const node = VornaStrata.root().querySelector('.scroll > .content > ' + sel + ':not(.off)');
  const r = node.getBoundingClientRect();
  return {
    x: r.left + Math.min(r.width / 2, 20) + dx, y: r.top + r.height / 2, key: node.getAttribute('data-s'), left: r.left, top: r.top,
    right: r.right, mid: r.top + r.height / 2, bottom: r.bottom, label: node.getAttribute('aria-label'),
  };
}, [sel, dx]);

// Two frames: a scroll's own event has come and gone.
export const settle = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
