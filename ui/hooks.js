// The one door the page's optional parts join through. A later module (the
// conversation reader, the scoreboard, Make it mine, …) registers what it
// offers under the name the page calls it by; the page calls through this
// table, so the core never names a module that is not loaded, and an
// absent hook does nothing.
//
// uses: nothing
const VornaHooks = (() => {
  const table = new Map();

  // impl: a function to call, or a record the page reads.
  function register(name, impl) {
    table.set(name, impl);
  }

  function has(name) {
    return table.has(name);
  }

  function get(name) {
    return table.get(name);
  }

  // The hook's answer, or undefined when no function is registered.
  function call(name, ...args) {
    const impl = table.get(name);
    return typeof impl === 'function' ? impl(...args) : undefined;
  }

  return Object.freeze({ register, has, get, call });
})();

if (typeof module !== 'undefined' && module.exports) module.exports = VornaHooks;
