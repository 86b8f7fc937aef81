// The page's classic scripts in node, for tests of their pure logic: the
// files run one after the other in one context, sharing one global scope as
// they do in the page, with a window that has an in-memory storage and an
// error list, and no bridge (invoke resolves to null).
//
//   const page = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/20-model.js']);
//   page.run('build(doc, spec)')        // any expression, in the page's scope
//   page.set('doc', value)              // a value given to the page's scope

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

export const UI = fileURLToPath(new URL('../../../ui/', import.meta.url));

export function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return {
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => { items.set(key, String(value)); },
    removeItem: (key) => { items.delete(key); },
    clear: () => items.clear(),
    get length() { return items.size; },
    key: (i) => Array.from(items.keys())[i] ?? null,
  };
}

// files: paths under ui/; a folder of parts ("vorna.js.d") runs its parts in
// order. globals: extra members of the window and the global scope.
// Timers that never keep the test's process alive.
const unrefTimeout = (...args) => { const timer = setTimeout(...args); timer.unref?.(); return timer; };
const unrefInterval = (...args) => { const timer = setInterval(...args); timer.unref?.(); return timer; };

export function loadPageScripts(files, { globals = {}, storage = memoryStorage() } = {}) {
  const window = { localStorage: storage, __errs: [], addEventListener() {}, removeEventListener() {}, ...globals };
  const context = vm.createContext({
    window, console, TextDecoder, TextEncoder, URL, setTimeout: unrefTimeout, clearTimeout, setInterval: unrefInterval,
    clearInterval, performance, structuredClone, Intl, ArrayBuffer, Uint8Array, ...globals,
  });
  window.window = window;
  for (const file of files) {
    const full = path.join(UI, file);
    const parts = fs.statSync(full).isDirectory()
      ? fs.readdirSync(full).sort().map((name) => path.join(full, name))
      : [full];
    for (const part of parts) vm.runInContext(fs.readFileSync(part, 'utf8'), context, { filename: part });
  }
  return {
    window,
    context,
    run: (code) => vm.runInContext(code, context),
    set: (name, value) => { context.__given = value; vm.runInContext(`var ${name} = __given;`, context); },
  };
}
