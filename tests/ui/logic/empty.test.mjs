// What the page says when it has no row to show: the agents it watches and
// the folders it looks in, why nothing shows when everything is hidden, and
// when older history is kept in the catalog; in the lanes' box and in the
// list's words.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const FOLDERS = '~/.claude, ~/.codex, ~/.gemini, and ~/.local/share/opencode';

function emptyPage() {
  const page = loadPageScripts(['vorna.js.d/00-base.js', 'vorna.js.d/20-model.js', 'vorna.js.d/30-catalog.js',
    'vorna.js.d/40-lines.js', 'vorna.js.d/45-morph.js', 'vorna.js.d/50-geometry.js', 'vorna.js.d/52-marks.js',
    'vorna.js.d/55-lanes.js']);
  // The model's facts the words read, as a build of this document makes them.
  const model = page.get('VornaModel');
  const lanes = page.get('VornaLanesView');
  page.words = (doc, facts = {}, inList = false) => {
    const m = { PROJ: [], raw: doc, has: model.productsOf(doc), hid: 0, ...facts };
    const kind = lanes.emptyKind(m, false);
    return { kind, ...JSON.parse(JSON.stringify(lanes.emptyWords(kind, m, inList))) };
  };
  return page;
}

const ABSENT = { claude: 'absent', codex: 'absent', antigravity: 'absent' };

describe('the empty words', () => {
  test('with no agent on this computer, all four agents and the folders the scan looks in', () => {
    const words = emptyPage().words({ products: ABSENT, metadata: { complete: false, indexed_sessions: 0 } });
    assert.deepEqual(words, {
      kind: 'none',
      title: 'No Claude Code, Codex, Antigravity, or OpenCode on this computer yet',
      lines: ['Dador Vorna shows their sessions. It looks in ' + FOLDERS + '.',
        'Start a session in any of them. It shows here within a minute.'],
      rescan: true,
    });
  });

  test('the agents that are there, OpenCode among them, and their own folders', () => {
    const page = emptyPage();
    const cases = [
      [{ ...ABSENT, opencode: 'present' }, 'OpenCode', '~/.local/share/opencode'],
      [{ ...ABSENT, claude: 'present', antigravity: 'present' }, 'Claude Code or Antigravity', '~/.claude and ~/.gemini'],
      [undefined, 'Claude Code, Codex, Antigravity, or OpenCode', FOLDERS],
    ];
    for (const [products, names, folders] of cases) {
      const words = page.words({ products, lookback_days: 14 });
      assert.equal(words.title, 'No ' + names + ' sessions found on this computer yet');
      assert.deepEqual(words.lines, ['Looked at the last 14 days in ' + folders + '.',
        'Start a session in ' + names + '. It shows here within a minute.']);
    }
  });

  test('everything hidden says so, and how to show it again in each view', () => {
    const page = emptyPage();
    const doc = { products: { ...ABSENT, claude: 'present' } };
    const lanes = page.words(doc, { hid: 3 });
    const list = page.words(doc, { hid: 3 }, true);
    assert.equal(lanes.kind, 'hidden');
    assert.equal(lanes.title, 'Everything here is hidden');
    assert.deepEqual(lanes.lines, ['Choose All below to see hidden sessions. New activity also returns a session to Active.']);
    assert.deepEqual(list.lines, ['Open Settings, then Hidden, to bring them back. New activity also returns a session.']);
  });

  test('"No sessions loaded yet" only while the catalog keeps older sessions than the scan shows', () => {
    const page = emptyPage();
    const doc = (metadata) => ({ products: { ...ABSENT, codex: 'present' }, metadata });
    const older = page.words(doc({ complete: false, indexed_sessions: 40, older_exhausted: false }));
    assert.deepEqual([older.title, older.lines], ['No sessions loaded yet',
      ['Use Open Settings and actions, then History, to look further back.']]);
    for (const metadata of [{ complete: false, indexed_sessions: 0 }, { complete: true, indexed_sessions: 40 }, undefined]) {
      assert.equal(page.words(doc(metadata)).title, 'No Codex sessions found on this computer yet', JSON.stringify(metadata));
    }
  });

  test('the list asks for the words of the page\'s model, and none while it has projects', () => {
    const page = emptyPage();
    const { useData, listEmptyWords } = page.context;
    const has = page.get('VornaModel').productsOf({ products: {} });
    useData({ PROJ: [], raw: { products: {} }, has, hid: 2 });
    assert.deepEqual(JSON.parse(JSON.stringify(listEmptyWords())), {
      kind: 'hidden', title: 'Everything here is hidden',
      lines: ['Open Settings, then Hidden, to bring them back. New activity also returns a session.'],
    });
    useData({ PROJ: [{ name: 'p' }], raw: { products: {} }, has, hid: 2 });
    assert.equal(listEmptyWords(), null);
  });
});
