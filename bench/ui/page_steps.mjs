// Times named page functions from inside the page: handed to
// page.evaluate, it wraps each global function of `names` so that the time
// spent in it (nested calls count in both) adds up in window[into][name],
// and with `calls` the number of calls in window[into][name + ' calls'].
// Installed once a page: a second call leaves the first wrappers alone.
export function timePageSteps({ names, into, calls }) {
  if (window[into]) return;
  const spent = {};
  window[into] = spent;
  for (const name of names) {
    const f = window[name];
    if (typeof f !== 'function') continue;
    window[name] = function (...args) {
      const start = performance.now();
      try {
        return f.apply(this, args);
      } finally {
        spent[name] = (spent[name] || 0) + performance.now() - start;
        if (calls) spent[name + ' calls'] = (spent[name + ' calls'] || 0) + 1;
      }
    };
  }
}
