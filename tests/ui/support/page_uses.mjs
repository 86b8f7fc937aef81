// Which page modules each page script uses, read from its text: a module is
// used where its namespace or one of its other top-level names is named.
// The page's shared names (the state record, the bridge, the sizes, …) are
// left out: every module reads them by name. A script's head says what it
// uses in a line `// uses: VornaA, VornaB`. Run it to print each script's
// uses, the declared ones and the later modules among them:
//
//   node tests/ui/support/page_uses.mjs

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { pageScripts, topLevelNames, UI } from './page_names.mjs';

// The code without its comments and the text of its strings: a plain
// string and a template's text are words, only a template's ${} parts are
// code.
export function codeOf(text) {
  let out = '';
  let i = 0;
  let depth = 0; // the braces open in code
  const holes = []; // the depth at each open template's ${
  const templateText = () => {
    while (i < text.length && text[i] !== '`' && !(text[i] === '$' && text[i + 1] === '{')) i += text[i] === '\\' ? 2 : 1;
    if (text[i] === '`') {
      out += '`';
      i++;
    } else if (i < text.length) {
      out += '${';
      i += 2;
      holes.push(depth++);
    }
  };
  while (i < text.length) {
    const c = text[i];
    const next = text[i + 1];
    if (c === '/' && next === '/') {
      while (i < text.length && text[i] !== '\n') i++;
    } else if (c === '/' && next === '*') {
      const end = text.indexOf('*/', i + 2);
      i = end < 0 ? text.length : end + 2;
    } else if (c === '\'' || c === '"') {
      i++;
      while (i < text.length && text[i] !== c && text[i] !== '\n') i += text[i] === '\\' ? 2 : 1;
      i++;
      out += c + c;
    } else if (c === '`') {
      out += c;
      i++;
      templateText();
    } else if (c === '}' && holes.length && depth - 1 === holes[holes.length - 1]) {
      holes.pop();
      depth--;
      out += c;
      i++;
      templateText();
    } else {
      if (c === '{') depth++;
      else if (c === '}') depth--;
      out += c;
      i++;
    }
  }
  return out;
}

// A top-level function that only hands its call on to a namespace.
export function forwardersOf(file) {
  const text = fs.readFileSync(path.join(UI, file), 'utf8');
  const out = new Map();
  for (const [, name, target] of text.matchAll(/^function (\w+)\([^)]*\) \{\n {2}return (Vorna\w+)\.\w+\([^\n]*\);\n\}$/gm))
    out.set(name, target);
  return out;
}

// Every name a script declares anywhere (functions, variables, parameters
// written as simple lists): a use of a global under such a name is its own.
function declaredAnywhere(code) {
  const names = new Set();
  for (const [, name] of code.matchAll(/\b(?:function\s*\*?\s*|const\s+|let\s+|var\s+|class\s+)(\w+)/g)) names.add(name);
  for (const [, list] of code.matchAll(/\b(?:const|let|var)\s*\{([^}=]*)\}\s*=/g))
    for (const part of list.split(',')) {
      const name = part.split(':').pop().trim();
      if (/^\w+$/.test(name)) names.add(name);
    }
  for (const [, list] of code.matchAll(/\b(?:const|let|var)\s*\[([^\]=]*)\]\s*(?:=|of\b)/g))
    for (const part of list.split(',')) if (/^\w+$/.test(part.trim())) names.add(part.trim());
  for (const [, list] of code.matchAll(/\bfunction\s*\*?\s*\w*\s*\(([^)]*)\)/g))
    for (const part of list.split(',')) {
      const name = part.split('=')[0].trim();
      if (/^\w+$/.test(name)) names.add(name);
    }
  for (const [, one] of code.matchAll(/(?:^|[(,=]\s*)(\w+)\s*=>/g)) names.add(one);
  for (const [, list] of code.matchAll(/\(([\w\s,]*)\)\s*=>/g))
    for (const part of list.split(',')) if (/^\w+$/.test(part.trim())) names.add(part.trim());
  return names;
}

// Each script's namespace (its one Vorna… top-level name), if it has one.
export function namespaceOf(file) {
  const found = topLevelNames(file).find(({ name }) => /^Vorna[A-Z]/.test(name));
  return found ? found.name : null;
}

// The modules a script names, as a Map from the other script to the names
// used; `shared` are the names left out.
// The list view's parts are one module (VornaStrata, its internal table
// while it loads): a part naming another part is the module naming itself.
const moduleOf = (file) => (file.startsWith('strata.js.d/') ? 'strata.js' : file);

export function usesOf(file, shared) {
  const owner = new Map();
  for (const other of pageScripts()) {
    if (moduleOf(other) === moduleOf(file)) continue;
    for (const { name } of topLevelNames(other)) if (!shared.has(name)) owner.set(name, other);
  }
  const code = codeOf(fs.readFileSync(path.join(UI, file), 'utf8'));
  const own = declaredAnywhere(code);
  const uses = new Map();
  for (const match of code.matchAll(/(?<![\w$])(?<!\.\s*)([A-Za-z_$][\w$]*)/g)) {
    const name = match[1];
    if (!owner.has(name) || own.has(name)) continue;
    const after = code.slice(match.index + name.length).match(/^\s*(\S)/);
    if (after && after[1] === ':' && /[{,]\s*$/.test(code.slice(Math.max(0, match.index - 40), match.index))) continue;
    const other = owner.get(name);
    if (!uses.has(other)) uses.set(other, new Set());
    uses.get(other).add(name);
  }
  return uses;
}

// The namespaces a script's head says it uses.
export function declaredUses(file) {
  const head = fs.readFileSync(path.join(UI, file), 'utf8').split('\n').slice(0, 40);
  const line = head.find((one) => /^\/\/ uses: /.test(one));
  if (!line) return null;
  return line.replace(/^\/\/ uses: /, '').split(',').map((one) => one.trim()).filter((one) => one && one !== 'nothing');
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const { CALLED_BY_NAME, SHARED_NAMES } = await import('./page_shared.mjs');
  const shared = new Set([...Object.keys(SHARED_NAMES), ...Object.keys(CALLED_BY_NAME)]);
  const order = pageScripts();
  for (const file of order) {
    const uses = usesOf(file, shared);
    const later = [...uses.keys()].filter((other) => order.indexOf(other) > order.indexOf(file));
    const words = [...uses].map(([other, names]) => `${namespaceOf(other) || other}[${[...names].slice(0, 6).join(' ')}${names.size > 6 ? ' …' : ''}]`);
    console.log(file, later.length ? `LATER: ${later.map((one) => namespaceOf(one) || one).join(' ')}` : '');
    console.log('   ', words.join(', '));
  }
}
