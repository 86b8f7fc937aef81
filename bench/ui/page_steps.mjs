// Times named page functions from inside the page: handed to
// page.addInitScript, before the page's own scripts, it wraps each function
// of `names` so that the time spent in it (nested calls of other names count
// in both) adds up in window[into][name], and with `calls` the number of
// calls in window[into][name + ' calls'].
//
// A page module hands out its functions in a frozen namespace, so they are
// wrapped as the namespace is frozen, by their name in it; the page's global
// functions of those names are wrapped once the page has loaded. A global
// that forwards to its module's function of the same name counts once.
export function timePageSteps({ names, into, calls }) {
  if (window[into]) return;
  const spent = {};
  window[into] = spent;
  const wanted = new Set(names);
  const inside = {};
  const timed = (name, f) => function (...args) {
    if (inside[name]) return f.apply(this, args);
    inside[name] = true;
    const start = performance.now();
    try {
      return f.apply(this, args);
    } finally {
      inside[name] = false;
      spent[name] = (spent[name] || 0) + performance.now() - start;
      if (calls) spent[name + ' calls'] = (spent[name + ' calls'] || 0) + 1;
    }
  };
  const freeze = Object.freeze;
  Object.freeze = (object) => {
    if (object && typeof object === 'object' && !Object.isFrozen(object)) {
      for (const name of Object.keys(object)) {
        const desc = Object.getOwnPropertyDescriptor(object, name);
        if (wanted.has(name) && desc.writable && typeof desc.value === 'function') object[name] = timed(name, desc.value);
      }
    }
    return freeze(object);
  };
  const wrapGlobals = () => {
    for (const name of names) {
      const f = window[name];
      if (typeof f === 'function') window[name] = timed(name, f);
    }
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wrapGlobals, { once: true });
  else wrapGlobals();
}
