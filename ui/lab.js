// The pinch lab's page: one card per lab window that counts the WebKit
// gesture events and the zoom wheels it gets, shows the counts the
// application saw for its window, and reports each to the application
// (`lab_seen`); its link ends the lab (`lab_quit`).

const VornaLab = (() => {
  const LAB = window.__LAB || { tag: 0, name: 'lab' };
  const counts = { page: 0, wheel: 0, native: 0, monitor: 0 };
  const bridge = window.__VORNA__;
  const byId = (id) => document.getElementById(id);

  function report(kind) {
    if (!bridge) return;
    bridge.core.invoke('lab_seen', { tag: LAB.tag, kind }).catch(() => {});
  }

  function draw() {
    const big = byId('page');
    big.textContent = String(counts.page);
    big.classList.toggle('seen', counts.page > 0);
    byId('counts').textContent = `web view ${counts.native} \u00b7 monitor ${counts.monitor} \u00b7 ctrl-scroll ${counts.wheel}`;
  }

  function stop(e) { e.preventDefault(); }

  function start() {
    byId('name').textContent = LAB.name;
    byId('hint').textContent = LAB.tag === 8 ? 'click here first, then pinch' : 'pinch here';
    const capture = { capture: true, passive: false };
    addEventListener('gesturestart', (e) => { stop(e); report('gesturestart'); }, capture);
    addEventListener('gesturechange', (e) => { stop(e); counts.page++; draw(); report('gesturechange'); }, capture);
    addEventListener('gestureend', (e) => { stop(e); report('gestureend'); }, capture);
    addEventListener('wheel', (e) => {
      if (!e.ctrlKey && !e.metaKey) return;
      stop(e);
      counts.wheel++;
      draw();
      report('ctrl_wheel');
    }, capture);
    addEventListener('contextmenu', stop, capture);
    if (LAB.tag === 8) {
      addEventListener('mousedown', () => { byId('hint').textContent = 'now pinch here'; report('clicked'); }, true);
    }
    byId('quit').addEventListener('click', () => { if (bridge) bridge.core.invoke('lab_quit', {}).catch(() => {}); });
    draw();
    report('loaded');
  }

  // The application's numbers for this window.
  window.__lab = (native, monitor) => {
    counts.native = Number(native) || 0;
    counts.monitor = Number(monitor) || 0;
    draw();
  };
  window.__labCounts = counts;

  start();
  return Object.freeze({ counts });
})();
