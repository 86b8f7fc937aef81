// The self-tests and the memory soak, loaded only into a run that asks for
// one: a page a user opens all day does not carry their code. Once the boot
// has said what the run is, a run with a self-test mode or soak options gets
// the scripts, in this order, each running as if listed in the page.
// uses: nothing

const VornaChecks = (() => {
  const SCRIPTS = ['selftest-release.js', 'selftest-first.js', 'selftest-products.js', 'selftest-score.js',
    'selftest-guard.js', 'selftest-spelling.js', 'selftest-openin.js', 'selftest-input.js', 'selftest.js', 'soak.js'];
  const LOOK_MS = 50;

  function asked(boot) {
    return !!boot && ((typeof boot.selftest === 'string' && !!boot.selftest) || (typeof boot.soak === 'string' && !!boot.soak));
  }

  // Scripts added by a script run in the order they were added when none
  // is async.
  function load(doc) {
    for (const src of SCRIPTS) {
      const script = doc.createElement('script');
      script.async = false;
      script.src = src;
      script.onerror = () => { if (Array.isArray(window.__errs)) window.__errs.push('checks: ' + src + ' did not load'); };
      doc.head.appendChild(script);
    }
  }

  function start(win = window) {
    const look = () => {
      const boot = win.__boot;
      if (boot === undefined) return setTimeout(look, LOOK_MS);
      if (asked(boot)) load(win.document);
      return null;
    };
    look();
  }

  return Object.freeze({ SCRIPTS, asked, start });
})();

if (typeof window === 'object' && window && typeof document === 'object') VornaChecks.start();
