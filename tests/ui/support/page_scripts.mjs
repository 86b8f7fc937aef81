// The page's classic scripts in node, for tests of their pure logic: the
// files run one after the other in one context, sharing one global scope as
// they do in the page, with a window that has an in-memory storage and an
// error list, and no bridge (invoke resolves to null).
//
//   const page = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/20-model.js']);
//   const { useData, build } = page.context   // a function or var of the page's scope
//   page.get('VornaModel')              // any binding by name: a namespace, a page const
//   page.run('build(doc, spec)')        // any expression, in the page's scope
//   page.set('doc', value)              // a value given to the page's scope

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

import { pageScripts, topLevelNames } from './page_names.mjs';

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

// A stored page file's text as the program packs it: the file itself, or
// for a script or style sheet kept as a folder of parts ("strata.js" in
// "strata.js.d", "vorna.css" in "vorna.css.d") its parts of the same kind
// joined in name order, one line feed between them unless a part ends with one.
export function pageFileText(file) {
  const full = path.join(UI, file);
  const folder = fs.existsSync(full) && fs.statSync(full).isDirectory() ? full
    : !fs.existsSync(full) && fs.existsSync(full + '.d') ? full + '.d' : null;
  if (!folder) return fs.readFileSync(full, 'utf8');
  const kind = path.extname(folder.slice(0, -'.d'.length));
  let text = '';
  for (const name of fs.readdirSync(folder).filter((f) => f.endsWith(kind)).sort()) {
    if (text && !text.endsWith('\n')) text += '\n';
    text += fs.readFileSync(path.join(folder, name), 'utf8');
  }
  return text;
}

// A stored script as a CommonJS module in this process's global scope, as
// require would load the one file: its module.exports.
export function requireScript(file) {
  // The hook table every page script may call through, loaded first as in the page.
  if (file !== 'hooks.js' && !globalThis.VornaHooks) globalThis.VornaHooks = requireScript('hooks.js');
  const module = { exports: {} };
  const wrapped = vm.runInThisContext(`(function (module, exports) {${pageFileText(file)}\n})`,
    { filename: path.join(UI, file) });
  wrapped(module, module.exports);
  return module.exports;
}

// files: paths under ui/ of stored scripts or of single parts; a script kept
// as parts runs them joined, as the page gets it. globals: extra members of
// the window and the global scope.
// Timers that never keep the test's process alive.
const unrefTimeout = (...args) => { const timer = setTimeout(...args); timer.unref?.(); return timer; };
const unrefInterval = (...args) => { const timer = setInterval(...args); timer.unref?.(); return timer; };

const standsIn = (name) => /^Vorna[A-Z]/.test(name) && name !== 'VornaHooks';

// The page's modules: the namespace of each page script, read once.
let modules = null;
function pageModules() {
  if (!modules) modules = [...new Set(pageScripts().flatMap((file) => topLevelNames(file).map(({ name }) => name)).filter(standsIn))];
  return modules;
}

export function loadPageScripts(files, { globals = {}, storage = memoryStorage() } = {}) {
  const window = { localStorage: storage, __errs: [], addEventListener() {}, removeEventListener() {}, ...globals };
  const context = vm.createContext({
    window, console, TextDecoder, TextEncoder, URL, setTimeout: unrefTimeout, clearTimeout, setInterval: unrefInterval,
    clearInterval, performance, structuredClone, Intl, ArrayBuffer, Uint8Array, ...globals,
  });
  window.window = window;
  const scripts = files.includes('hooks.js') ? files : ['hooks.js', ...files];
  for (const file of scripts) {
    vm.runInContext(pageFileText(file), context, { filename: path.join(UI, file) });
    // A module given as a stand-in joins the hook table as the module itself
    // would, for the modules loaded before it that reach it there.
    if (file === 'hooks.js') {
      const hooks = vm.runInContext('VornaHooks', context);
      for (const [name, value] of Object.entries(globals)) if (standsIn(name)) hooks.register(name, value);
    }
  }
  // So does one a suite stands in once the scripts have run, as the page's
  // global of its name (through set, or as a member of the context): each
  // page module the scripts left out is a global that joins the table when
  // it is given, and is undefined until then.
  const hooks = vm.runInContext('VornaHooks', context);
  for (const name of pageModules()) {
    if (vm.runInContext(`typeof ${name}`, context) !== 'undefined') continue;
    let given;
    Object.defineProperty(context, name, {
      configurable: true,
      get: () => given,
      set: (value) => {
        given = value;
        hooks.register(name, value);
      },
    });
  }
  return {
    window,
    context,
    run: (code) => vm.runInContext(code, context),
    get: (name) => {
      if (!/^[A-Za-z_$][\w$]*$/.test(name)) throw new Error(`not a name: ${name}`);
      return vm.runInContext(name, context);
    },
    set: (name, value) => { context.__given = value; vm.runInContext(`var ${name} = __given;`, context); },
  };
}
