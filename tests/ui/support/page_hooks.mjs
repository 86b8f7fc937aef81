// The hook table as the page's code uses it: the names each script asks the
// table for, and the names the modules fill. Read from the scripts' text and
// from the table as it stands once every page script has run in node.

import fs from 'node:fs';
import path from 'node:path';

import { pageScripts, UI } from './page_names.mjs';
import { loadPageScripts } from './page_scripts.mjs';

// The hook names each page script or part asks the table for: through the
// table itself, or through a `hook(name)` helper over it, the file's own or
// one it takes from its script's table of parts (the list view's).
const HOOK_HELPER = /const hook = \([^)]*\) =>[^\n]*VornaHooks\./;
const HOOK_TAKEN = /const \{[^}]*\bhook\b[^}]*\} = table;/;
const scriptText = (file) => fs.readFileSync(path.join(UI, file), 'utf8');

// A Map from each hook name the page calls, asks for or reads to the files
// that do.
export function hookCalls() {
  const calls = new Map();
  for (const file of pageScripts()) {
    const text = scriptText(file);
    const helper = HOOK_HELPER.test(text) || HOOK_TAKEN.test(text);
    const found = [...text.matchAll(/VornaHooks\.(?:call|has|get)\(\s*'(\w+)'/g)]
      .concat(helper ? [...text.matchAll(/\bhook\(\s*'(\w+)'/g)] : []);
    for (const [, name] of found) {
      if (!calls.has(name)) calls.set(name, new Set());
      calls.get(name).add(file);
    }
  }
  return calls;
}

// The names the modules fill: the table as it stands once every page script
// has run (in node, without a document), and the names a module registers by
// name when it wires itself into the document (the tour, the first-run
// notices). The table does not list itself, so it is asked for every word
// the page's scripts spell: a module registers under a name it writes down.
export function filledHooks() {
  const scripts = [...new Set(pageScripts().map((file) => file.replace(/\.d\/.*$/, '')))];
  const table = loadPageScripts(scripts).get('VornaHooks');
  const filled = new Set();
  for (const file of pageScripts()) {
    const text = scriptText(file);
    for (const [, name] of text.matchAll(/VornaHooks\.register\(\s*'(\w+)'/g)) filled.add(name);
    for (const [word] of text.matchAll(/[A-Za-z_$][\w$]*/g)) if (table.has(word)) filled.add(word);
  }
  return filled;
}

// The same as a question: is this hook filled?
export function hookFills() {
  const filled = filledHooks();
  return (name) => filled.has(name);
}
