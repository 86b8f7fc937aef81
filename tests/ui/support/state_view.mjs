// The page state as the browser suites see it. Every page the suites open
// gets `window.__state` before its own scripts run: it reads the page state
// `st` live, member by member, and refuses every change. A suite changes the
// state only through the owners' named changes (ui/README.md's table of
// owners: `VornaRows.openRow`, `VornaPopdownGeometry.setGeo`, …).
//
//   await page.waitForFunction(() => window.__state.closed);
//   await page.evaluate(() => [...window.__state.os]);
//
// A Set or a Map comes back read-only; any other plain record but the model
// (`ds`, read in place: it is large) comes back as a frozen copy.

export function installStateView() {
  const refused = (what) => {
    throw new TypeError(`window.__state is read-only: ${what} goes through the owner's named change`);
  };
  const mutators = { Set: ['add', 'delete', 'clear'], Map: ['set', 'delete', 'clear'] };
  const readOnlyCollection = (value, kind) => new Proxy(value, {
    get(target, key) {
      if (mutators[kind].includes(key)) return () => refused(`${kind}.${key}`);
      const member = Reflect.get(target, key, target);
      return typeof member === 'function' ? member.bind(target) : member;
    },
  });
  const readOnly = (key, value) => {
    if (value instanceof Set) return readOnlyCollection(value, 'Set');
    if (value instanceof Map) return readOnlyCollection(value, 'Map');
    if (key !== 'ds' && value && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) {
      return Object.freeze({ ...value });
    }
    return value;
  };
  // eslint-disable-next-line no-undef
  const state = () => (typeof st !== 'undefined' && st ? st : null);
  const view = new Proxy({}, {
    get: (_, key) => {
      const s = state();
      return s ? readOnly(key, s[key]) : undefined;
    },
    has: (_, key) => { const s = state(); return !!s && key in s; },
    ownKeys: () => { const s = state(); return s ? Reflect.ownKeys(s) : []; },
    getOwnPropertyDescriptor: (_, key) => {
      const s = state();
      return s && key in s ? { value: readOnly(key, s[key]), enumerable: true, configurable: true, writable: false } : undefined;
    },
    set: (_, key) => refused(`st.${String(key)}`),
    defineProperty: (_, key) => refused(`st.${String(key)}`),
    deleteProperty: (_, key) => refused(`st.${String(key)}`),
  });
  Object.defineProperty(window, '__state', { value: view, configurable: false, writable: false });
}
