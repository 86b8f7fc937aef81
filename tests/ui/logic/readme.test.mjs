// ui/README.md as a map of the code: its hook table names every hook the
// page fills or calls, its owners' table gives each member of the page state
// to the module that writes it and names that module's changes, and each
// module card names its file's namespace, the commands the file sends, the
// hooks it fills and the page globals it declares, and spells no name its
// file lacks. A name the README gives that the code lacks, or one the code
// has that the README leaves out, fails with the name.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { filledHooks, hookCalls } from '../support/page_hooks.mjs';
import { pageScripts, topLevelNames, UI } from '../support/page_names.mjs';
import { loadPageScripts } from '../support/page_scripts.mjs';
import { stateWrites } from '../support/page_writes.mjs';

const README = fs.readFileSync(path.join(UI, 'README.md'), 'utf8');
const ticked = (text) => [...text.matchAll(/`([^`]+)`/g)].map(([, name]) => name);

// The names in the "hooks" column of the hook table.
function tableHooks(text) {
  return tableRows(text, '| fills it | hooks | called by |').flatMap(([, hooks]) => ticked(hooks));
}

// The rows of a table whose head is `head`, each as its cells.
function tableRows(text, head) {
  const lines = text.split('\n');
  const at = lines.indexOf(head);
  assert.ok(at >= 0, `the README has the table ${head}`);
  const rows = [];
  for (let i = at + 2; lines[i] && lines[i].startsWith('|'); i++) rows.push(lines[i].slice(2, -2).split(' | '));
  return rows;
}

// The module cards: a heading "### `file` · `Namespace`" and a list of
// fields ("- sends: `a`, `b`"), a field's text running on in indented lines.
function cards(text) {
  const found = [];
  let card = null;
  let field = null;
  for (const line of text.split('\n')) {
    const heading = /^### `([^`]+)`(?: · `(\w+)`)?$/.exec(line);
    if (heading) {
      card = { file: heading[1], namespace: heading[2] || null, fields: {} };
      found.push(card);
      field = null;
    } else if (/^#/.test(line)) {
      card = null;
    } else if (card) {
      const start = /^- ([a-z ]+): (.*)$/.exec(line);
      if (start) {
        field = start[1];
        card.fields[field] = start[2];
      } else if (field && /^ {2}\S/.test(line)) card.fields[field] += ` ${line.trim()}`;
      else field = null;
    }
  }
  return found.map((one) => ({ ...one, list: (name) => (one.fields[name] ? ticked(one.fields[name]) : []) }));
}

// The files a card stands for: a page script or part, a script kept as
// parts (all its parts), or a script of another page.
function filesOf(card) {
  const scripts = pageScripts();
  if (scripts.includes(card.file)) return [card.file];
  const parts = scripts.filter((file) => file.startsWith(`${card.file}.d/`));
  if (parts.length) return parts;
  return fs.existsSync(path.join(UI, card.file)) ? [card.file] : [];
}

const textOf = (files) => files.map((file) => fs.readFileSync(path.join(UI, file), 'utf8')).join('\n');

// The commands a file sends: a quoted command name as the first argument of
// the bridge's invoke (on any receiver) or of a module's helper over it.
const COMMAND = /(?<![\w$])((?:[\w$]+\.)*)(?:invoke|m4Call|call|send|ask|writeHide)\(\s*'([a-z][a-z0-9_]*)'/g;
function commandsOf(text) {
  const code = text.split('\n').filter((line) => !/^\s*\/\//.test(line)).join('\n');
  return new Set([...code.matchAll(COMMAND)].filter(([, receiver]) => receiver !== 'VornaHooks.').map(([, , name]) => name));
}

// What one set has that the other lacks, each name said with its side.
function drift(where, listed, found) {
  const listedSet = new Set(listed);
  return [
    ...[...listedSet].filter((name) => !found.has(name)).map((name) => `${where}: ${name} is listed, the code has none`),
    ...[...found].filter((name) => !listedSet.has(name)).map((name) => `${where}: ${name} is in the code, not listed`),
  ];
}

const CARDS = cards(README);

test('the hook table names every hook the page fills or calls, and only those', () => {
  const code = new Set([...hookCalls().keys(), ...filledHooks()]);
  assert.deepEqual(drift('hook table', tableHooks(README), code), []);
});

test('every page script has one card, and each card names its file\'s namespace', () => {
  const faults = [];
  const covered = new Map();
  for (const card of CARDS) {
    const files = filesOf(card);
    if (!files.length) {
      faults.push(`${card.file}: no such page file`);
      continue;
    }
    for (const file of files) {
      if (covered.has(file)) faults.push(`${file}: on the cards of ${covered.get(file)} and ${card.file}`);
      covered.set(file, card.file);
    }
    const declared = files.flatMap((file) => topLevelNames(file).map(({ name }) => name)).filter((name) => /^Vorna[A-Z]/.test(name));
    const registered = card.namespace && textOf(files).includes(`VornaHooks.register('${card.namespace}'`);
    if (card.namespace && !declared.includes(card.namespace) && !registered) faults.push(`${card.file}: declares no ${card.namespace}`);
    for (const name of declared) if (name !== card.namespace) faults.push(`${card.file}: its namespace ${name} is not on its card`);
  }
  for (const file of pageScripts()) if (!covered.has(file)) faults.push(`${file}: has no card`);
  assert.deepEqual(faults, []);
});

// A name a card spells that its file never does is a name gone stale. A
// member (`VornaStrata.query`, `window.__tray`) counts by its last word;
// file names are not names of the code.
test('each name a card spells in its text is spelled in its file', () => {
  const faults = [];
  for (const card of CARDS) {
    const words = new Set(textOf(filesOf(card)).match(/[A-Za-z_$][\w$]*/g));
    for (const name of Object.values(card.fields).flatMap(ticked)) {
      if (!/^[A-Za-z_$][\w$.]*$/.test(name) || /\.(?:js|css|html)$/.test(name)) continue;
      if (!words.has(name.split('.').pop())) faults.push(`${card.file}: ${name} is not in its file`);
    }
  }
  assert.deepEqual(faults, []);
});

test('each card\'s sends are the commands its file sends', () => {
  const faults = CARDS.flatMap((card) => drift(`${card.file} sends`, card.list('sends'), commandsOf(textOf(filesOf(card)))));
  assert.deepEqual(faults, []);
});

test('each card\'s page globals are its file\'s top-level names beside the namespace', () => {
  const faults = CARDS.flatMap((card) => {
    const names = filesOf(card).flatMap((file) => topLevelNames(file).map(({ name }) => name));
    return drift(`${card.file} page globals`, card.list('page globals'), new Set(names.filter((name) => !/^Vorna[A-Z]/.test(name))));
  });
  assert.deepEqual(faults, []);
});

test('each hook a card fills is filled and spelled in its file, and each it registers by name is on the card', () => {
  const filled = filledHooks();
  const faults = [];
  for (const card of CARDS) {
    const text = textOf(filesOf(card));
    const words = new Set(text.match(/[A-Za-z_$][\w$]*/g));
    const listed = card.list('fills');
    for (const name of listed) {
      if (!filled.has(name)) faults.push(`${card.file} fills ${name}: no module fills it`);
      else if (!words.has(name)) faults.push(`${card.file} fills ${name}: the file never names it`);
    }
    for (const [, name] of text.matchAll(/VornaHooks\.register\(\s*'(\w+)'/g)) {
      if (name !== card.namespace && !listed.includes(name)) faults.push(`${card.file} registers ${name}, not on its card`);
    }
  }
  assert.deepEqual(faults, []);
});

// The page's elements are the start's to set; drawing into them is everyone's.
const PAGE_ELEMENTS = new Set(['st.win', 'st.stage', 'st.det']);
const STATE_MEMBER = /^(?:st\.\w+|DS|HISTORY|INDEX|M4)$/;

test('the owners\' table gives each member to the module that writes it, and names that module\'s changes', () => {
  const filesOfSpace = new Map(CARDS.filter((card) => card.namespace).map((card) => [card.namespace, filesOf(card)]));
  const page = loadPageScripts([...new Set(pageScripts().map((file) => file.replace(/\.d\/.*$/, '')))]);
  const spaceNamed = (name) => page.run(`typeof ${name} !== 'undefined' ? ${name} : VornaHooks.get('${name}')`);
  const listedBy = new Map();
  const faults = [];
  for (const [owner, writes, through] of tableRows(README, '| owner | writes | the others change it through |')) {
    const space = ticked(owner).find((name) => /^Vorna[A-Z]/.test(name));
    const files = filesOfSpace.get(space);
    if (!files) {
      faults.push(`owner ${space || owner}: no module card`);
      continue;
    }
    const text = textOf(files);
    for (const member of ticked(writes).filter((name) => STATE_MEMBER.test(name))) {
      listedBy.set(member, files);
      const bare = member.replace(/^st\./, '');
      // Named as itself, as a computed key, or set on the state's stand-in.
      const named = text.includes(member) || text.includes(`'${bare}'`) || new RegExp(`\\.${bare} = `).test(text);
      if (!named) faults.push(`${space} writes ${member}: its file never names it`);
    }
    const members = spaceNamed(space) || {};
    for (const name of ticked(through).filter((one) => /^\w+$/.test(one) && !STATE_MEMBER.test(one))) {
      if (!(name in members)) faults.push(`${space} changes it through ${name}: not in ${space}`);
    }
  }
  for (const file of pageScripts()) {
    const strays = new Map();
    for (const { member, deeper, line } of stateWrites(file)) {
      if (deeper && PAGE_ELEMENTS.has(member)) continue;
      if (!(listedBy.get(member) || []).includes(file) && !strays.has(member)) strays.set(member, line);
    }
    for (const [member, line] of strays) faults.push(`${file}:${line} writes ${member}, not given to it in the owners' table`);
  }
  assert.deepEqual(faults, []);
});
