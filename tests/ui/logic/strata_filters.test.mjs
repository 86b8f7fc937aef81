// The list's filters in node: which sessions count for Needs you, what
// each row of the filter menu would show, the menu's markup, the words of
// an empty filtered list and the App chip's words.

import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';

import { local, project, ses } from '../support/list_fixture.mjs';
import { requireScript, UI } from '../support/page_scripts.mjs';

const require = createRequire(import.meta.url);
globalThis.VornaGlyphs = require(UI + 'glyphs.js');
const S = requireScript('strata.js');

describe('Needs you', () => {
  test('asking and left with a reason or a next step count; running, idle, done, cleared, archived and hidden do not', () => {
    const cases = [
      [{ st: 'ask' }, true],
      [{ st: 'left', why: 'cut off' }, true],
      [{ st: 'left', sub: 'next' }, true],
      [{ st: 'run' }, false],
      [{ st: 'left' }, false], // idle, as a cleared session is built
      [{ st: 'done' }, false],
      [{ st: 'ask', arch: true }, false],
      [{ st: 'ask', hidden: true }, false],
    ];
    for (const [s, counts] of cases) assert.equal(S.filter.needsYou(s), counts, JSON.stringify(s));
    const keep = S.keepsWith(true, new Set(['codex']));
    assert.deepEqual([{ st: 'ask', tool: 'codex' }, { st: 'ask', tool: 'claude' }, { st: 'run', tool: 'codex' }].map(keep), [true, false, false]);
  });
});

describe('the filter menu', () => {
  const projects = () => [
    project('halo', [
      ses(local(0, 10), local(0, 9), { id: 'A', st: 'ask', tool: 'codex' }),
      ses(local(0, 10), local(0, 9), { par: 'A', st: 'ask', tool: 'codex' }), // folds into its asking Codex parent
      ses(local(0, 10), local(0, 9), { par: 'A', st: 'ask', tool: 'claude' }), // folds for Needs you; counts under its own app
      ses(local(0, 11), local(0, 10), { st: 'left', why: 'cut off', tool: 'claude' }),
      ses(local(0, 12), local(0, 11), { tool: 'claude', surface: 'cli' }),
      ses(undefined, null, { st: 'ask', tool: 'gemini' }), // undated: never counted
    ]),
  ];

  test('each row counts what picking it would show, the other filter as it is', () => {
    assert.deepEqual(S.filterCounts(projects(), false, new Set()), { needs: 2, apps: [['claude', 2], ['claude-cli', 1], ['codex', 1]] });
    assert.deepEqual(S.filterCounts(projects(), true, new Set()), { needs: 2, apps: [['claude', 2], ['claude-cli', 0], ['codex', 1]] });
    assert.deepEqual(S.filterCounts(projects(), false, new Set(['codex', 'opencode'])), { needs: 1, apps: [['claude', 2], ['claude-cli', 1], ['codex', 1], ['opencode', 0]] });
  });

  test('its rows: Needs you, Clear while it is on and the list shows any, then each app; picked rows are on', () => {
    const counts = { needs: 3, apps: [['claude', 2], ['codex', 1]] };
    const off = S.fMenuHTML(counts, false, new Set(), 5);
    assert.doesNotMatch(off, /data-f="clear"/);
    assert.match(off, /^<div class="fmi" role="menuitemcheckbox" aria-checked="false" tabindex="-1" data-f="needs"><span class="ring"><\/span><span class="fnm">Needs you<\/span><span class="fct">3<\/span><\/div>/);
    const on = S.fMenuHTML(counts, true, new Set(['codex']), 4);
    assert.match(on, /<div class="fmi fcl" role="menuitem" tabindex="-1" data-f="clear"><span class="fck"><\/span><span class="fnm">Clear 4<\/span><span class="fct">no longer waiting<\/span><\/div>/);
    assert.match(on, /class="fmi on" role="menuitemcheckbox" aria-checked="true" tabindex="-1" data-f="app:codex"><i class="ag m-codex"><\/i><span class="fnm">Codex<\/span>/);
    assert.doesNotMatch(S.fMenuHTML(counts, true, new Set(), 0), /data-f="clear"/, 'nothing shown, nothing to clear');
    const odd = S.fMenuHTML({ needs: 0, apps: [['<b>"x', 1]] }, false, new Set(), 0);
    assert.doesNotMatch(odd, /<b>|"x/, 'an app name from outside is escaped');
  });
});

describe('the filters\' words', () => {
  test('an empty list says what the filters kept out; the App chip names two apps and counts more', () => {
    assert.equal(S.filterNone(true, new Set()), 'Nothing waiting on you');
    assert.equal(S.filterNone(true, new Set(['opencode', 'codex'])), 'No sessions waiting on you from Codex or OpenCode');
    assert.equal(S.filterNone(false, new Set(['codex-cli'])), 'No sessions from Codex CLI');
    assert.deepEqual(S.appChipWords(new Set(['codex-cli', 'codex'])), { marks: ['codex', 'codex-cli'], words: 'Codex + Codex CLI', title: 'Codex, Codex CLI' });
    assert.deepEqual(S.appChipWords(new Set(['opencode', 'claude', 'gemini', 'codex'])),
      { marks: ['claude', 'codex', 'gemini'], words: '4 apps', title: 'Claude, Codex, Gemini, OpenCode' });
  });
});
