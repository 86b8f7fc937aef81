// The release pass's reading of the launch record: a fresh test folder
// sees a first launch, a folder an earlier run left sees a second one.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPageScripts } from '../support/page_scripts.mjs';

const { whichLaunch } = loadPageScripts(['selftest-release.js']).get('VornaSelftestRelease');

test('a launch is a first one over a fresh test folder and a second one over a folder an earlier run left', () => {
  const fresh = { last_launched_at_start: null, guide_seen_at_start: null, message_at_start: 'getting-started' };
  const cases = [
    ['a fresh folder', fresh, 'first launch'],
    ['after a run that saw the guide', { last_launched_at_start: '1.0.0', guide_seen_at_start: 3, message_at_start: 'none' }, 'second launch'],
    ['after a run that ended on What\'s New', { last_launched_at_start: '0.0.1', guide_seen_at_start: 3, message_at_start: 'whats-new:1.0.0' },
      'second launch'],
    ['an earlier record whose guide was never seen', { last_launched_at_start: '1.0.0', guide_seen_at_start: null, message_at_start: 'none' }, null],
    ['an earlier guide but still offered again', { last_launched_at_start: '1.0.0', guide_seen_at_start: 2, message_at_start: 'getting-started' },
      null],
    ['no earlier record, yet nothing to show', { ...fresh, message_at_start: 'none' }, null],
  ];
  for (const [what, launch, want] of cases) assert.equal(whichLaunch(launch), want, what);
});
