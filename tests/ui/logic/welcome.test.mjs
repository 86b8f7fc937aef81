// The welcome page's words: which tools are named and how, the found page's
// rows, a shortcut as keys, the text size's steps, and release-note text
// drawn with bold only.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const V = loadPageScripts(['welcome.js']).get('VornaWelcome');
// The page's arrays come from its own realm.
const plain = (value) => JSON.parse(JSON.stringify(value));
const row = (found, tool) => plain(V.foundRow(found, tool));

describe('the welcome page', () => {
  test('names the tools that are there, or all four while none is', () => {
    const cases = [
      [null, 'Claude Code, Codex, Antigravity, and OpenCode'],
      [{ claude: 'present', codex: 'absent', antigravity: 'absent' }, 'Claude Code'],
      [{ claude: 'present', codex: 'unread' }, 'Claude Code and Codex'],
      [{ opencode: 'present', codex: 'absent' }, 'OpenCode'],
      [{ claude: 'absent', codex: 'absent', antigravity: 'absent', opencode: 'absent' }, 'Claude Code, Codex, Antigravity, and OpenCode'],
    ];
    for (const [products, words] of cases) {
      assert.equal(V.joinNames(V.named(products).map((t) => V.NAMES[t])), words, JSON.stringify(products));
    }
  });

  test('says for each tool what the last scan found', () => {
    const found = {
      state: 'found', claude: { sessions: 12, projects: 4 }, codex: { sessions: 0, projects: 0 },
      antigravity: { sessions: 1, projects: 1 }, products: { codex: 'unread' }, history: false,
    };
    assert.deepEqual(row(found, 'claude'), ['12 sessions in 4 projects', '']);
    assert.deepEqual(row(found, 'antigravity'), ['1 session in 1 project', '']);
    assert.deepEqual(row(found, 'codex'), ['could not be read', 'Its folder is there; a newer Dador Vorna may read it.']);
    assert.deepEqual(row({ ...found, products: { codex: 'present' } }, 'codex'),
      ['no sessions yet', 'Start one and it shows here.']);
    assert.deepEqual(row({ ...found, products: null }, 'codex'),
      ['not found on this computer', 'Looked in ~/.codex.']);
    assert.deepEqual(row({ ...found, opencode: { sessions: 44, projects: 9 } }, 'opencode'), ['44 sessions in 9 projects', '']);
    assert.deepEqual(row({ ...found, products: { opencode: 'present' } }, 'opencode'),
      ['found on this computer', 'Its sessions show in Dador Vorna.']);
    assert.deepEqual(row({ ...found, products: { opencode: 'absent' } }, 'opencode'),
      ['not found on this computer', 'Looked in ~/.local/share/opencode.']);
    assert.equal(V.foundStatus(found, true), 'Still counting…');
    assert.deepEqual(row(null, 'claude'), ['reading…', '']);
    assert.deepEqual(row({ state: 'failed' }, 'claude'), ['not read yet', '']);
    assert.equal(V.foundStatus(null), 'Reading your sessions…');
    assert.equal(V.foundStatus({ state: 'failed' }), 'Could not read your sessions yet. Dador Vorna keeps trying.');
    assert.equal(V.foundStatus({ ...found, history: true }), 'Reading 21 days of history, once…');
    assert.equal(V.foundStatus(found), '');
  });

  test('shows a shortcut as its keys', () => {
    assert.deepEqual(plain(V.keysOf('Ctrl+Alt+Super+V')), ['Ctrl', 'Alt', 'Super', 'V']);
    assert.deepEqual(plain(V.keysOf('Ctrl++')), ['Ctrl', '+']);
    assert.deepEqual(plain(V.keysOf('⌃⌥⌘V')), ['⌃', '⌥', '⌘', 'V']);
    assert.deepEqual(plain(V.keysOf('F5')), ['F5']);
  });

  test('moves the text size from the nearest step, inside the list', () => {
    const steps = V.STEPS;
    assert.equal(V.stepFrom(steps, 1, 1), 1.1);
    assert.equal(V.stepFrom(steps, 1.17, -1), 1); // nearest is 1.1
    assert.equal(V.stepFrom(steps, 1.175, 1), 1.25); // equally near 1.1 and 1.25: the first
    assert.equal(V.stepFrom(steps, 0.8, -1), 0.8);
    assert.equal(V.stepFrom(steps, 3, 1), 1.5);
  });

  test('draws a note with bold only, everything else as text', () => {
    assert.equal(V.noteInline('**Every project:** see <b>all</b> & more'),
      '<b>Every project:</b> see &lt;b&gt;all&lt;/b&gt; &amp; more');
    assert.equal(V.noteInline('a ** lone'), 'a ** lone');
    assert.equal(V.noteInline('the bundled `vorna` command, a ` lone'), 'the bundled <code>vorna</code> command, a ` lone');
    assert.equal(V.noteInline('`<i>`'), '<code>&lt;i&gt;</code>');
  });

  test('outside the application it shows the guide on stand-in data', () => {
    const w = V.view(undefined);
    assert.equal(w.view, 'welcome');
    assert.equal(w.page, 1);
    assert.equal(w.standin, true);
    assert.equal(V.view({ view: 'other' }).view, 'welcome');
    assert.equal(V.view({ view: 'about' }).view, 'about');
  });
});
