// The spelling step's list of British forms: its probe, what its entries
// stand for, and how a text is split into words.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const spelling = loadPageScripts(['selftest-spelling.js']).get('VornaSelftestSpelling');
const found = (text) => JSON.parse(JSON.stringify(spelling.findings(text, 'here')));

test('the probe finds exactly its eleven British words and none of the American ones', () => {
  const { british, american } = JSON.parse(JSON.stringify(spelling.probe()));
  assert.equal(british.length, 11);
  assert.deepEqual(american, []);
});

test('entries stand for their stems and endings, and a text is read word by word', () => {
  const cases = [
    ['Colourful labels', ['here: colourful']],
    ['the reorganisation of a catalogue', ['here: reorganisation', 'here: catalogue']],
    ['Whilst ageing, the tyres', ['here: whilst', 'here: ageing', 'here: tyres']],
    ['re-colour/GREY', ['here: colour', 'here: grey']],
    // American forms, and words that only contain a British stem, are fine.
    ['color gray center organize programmer emphasis analysis colorless', []],
    ['colours2centre', ['here: colours', 'here: centre']],
    ['', []],
  ];
  for (const [text, want] of cases) assert.deepEqual(found(text), want, text);
  assert.ok(spelling.WORDS.has('customisation') && !spelling.WORDS.has('customis'), 'a "~" entry is never its bare stem');
});

test('a window report is read through every string but the members that hold no words a person reads', () => {
  const report = {
    view: 'colour', ground: 'grey', colours: ['centre'], state: 'cancelled', ended: 'favourite',
    title: 'Pick a colour', cards: [{ headline: 'Behaviour', icon: 'grey-square', bullets: 3 }], keys: ['Ctrl', 'Alt'],
    found: { state: 'organised', lines: ['Looked in the centre'] }, window: [300, 200], move: false, note: null,
  };
  const read = JSON.parse(JSON.stringify(spelling.reportWords(report, 'page')));
  assert.deepEqual(read.found, ['page: colour', 'page: behaviour', 'page: centre']);
  assert.equal(read.words, 10);
  // Nothing but skipped members and numbers: no words, which the step reports.
  assert.equal(spelling.reportWords({ view: 'guide', page: 2, ended: true, colours: ['#fff'] }, 'page').words, 0);
});
