// Makes a fixture home for the self-test's two live modes, which read the
// real scan: conversations of every agent under /var/tmp (sessions in
// temporary folders are left out by design), and prints its root folder.
//     node live-home.mjs    → /var/tmp/vorna-reader-XXXXXX
//
// The conversations are long enough that each transcript reads in more
// than one page, and recent enough that the scan records activity for
// them. One more Claude Code project has a folder name too long for one
// line of the names column.

import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { makeReaderHome } from '../ui/support/reader_home.mjs';

const LONG_NAME = 'invoice-export-and-customer-billing-reconciliation';

// A short finished Claude Code conversation, written as Claude Code writes
// its transcript, whose last line is `minutesAgo` minutes old.
function writeClaudeProject(root, minutesAgo) {
  const cwd = path.join(root, 'code', LONG_NAME);
  fs.mkdirSync(cwd, { recursive: true });
  const session = randomUUID();
  const dir = path.join(root, 'home', '.claude', 'projects', cwd.replaceAll('/', '-'));
  fs.mkdirSync(dir, { recursive: true });
  let at = Date.now() - minutesAgo * 60_000 - 6 * 20_000;
  let parent = null;
  const lines = [];
  const rec = (type, message) => {
    const uuid = randomUUID();
    lines.push(JSON.stringify({
      parentUuid: parent, isSidechain: false, userType: 'external', cwd, sessionId: session, version: '2.1.358',
      gitBranch: 'main', entrypoint: 'cli', type, uuid, timestamp: new Date(at).toISOString(), message,
    }));
    parent = uuid;
    at += 20_000;
  };
  for (let i = 1; i <= 3; i++) {
    rec('user', { role: 'user', content: `Check the export of batch ${i}` });
    rec('assistant', {
      id: `msg_long_${i}`, type: 'message', role: 'assistant', model: 'claude-sonnet-4-20250514',
      content: [{ type: 'text', text: `Batch ${i} exports cleanly; the totals match the ledger.` }], stop_reason: 'end_turn',
    });
  }
  const file = path.join(dir, `${session}.jsonl`);
  fs.writeFileSync(file, lines.join('\n') + '\n');
  fs.utimesSync(file, new Date(at), new Date(at));
}

const home = makeReaderHome({ turns: 24, minutesAgo: 30 });
writeClaudeProject(home.root, 90);
process.stdout.write(`${home.root}\n`);
