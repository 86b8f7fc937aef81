// A small agent home for page tests: one Claude Code project with a
// finished session, as Claude Code writes its transcript, under /var/tmp
// (sessions in temporary folders are left out by design).

import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

function record(type, session, cwd, at, message) {
  return {
    parentUuid: null, isSidechain: false, userType: 'external', cwd, sessionId: session, version: '2.1.358',
    gitBranch: 'main', entrypoint: 'cli', type, uuid: randomUUID(), timestamp: new Date(at).toISOString(), message,
  };
}

// { root, home, project, session, testRoot, remove() }
export function makeHome({ minutesAgo = 5 } = {}) {
  const root = fs.mkdtempSync(path.join('/var/tmp', 'vorna-ui-'));
  const home = path.join(root, 'home');
  const project = path.join(root, 'code', 'demo-app');
  fs.mkdirSync(project, { recursive: true });
  const session = randomUUID();
  const folder = path.join(home, '.claude', 'projects', project.replaceAll('/', '-'));
  fs.mkdirSync(folder, { recursive: true });
  const at = Date.now() - minutesAgo * 60_000;
  const lines = [
    record('user', session, project, at, { role: 'user', content: 'Add a health check endpoint' }),
    record('assistant', session, project, at + 20_000, {
      id: 'msg_01', type: 'message', role: 'assistant', model: 'claude-opus-5-6',
      content: [{ type: 'text', text: 'Done: the endpoint answers 200.' }], stop_reason: 'end_turn',
    }),
  ];
  fs.writeFileSync(path.join(folder, `${session}.jsonl`), lines.map((line) => JSON.stringify(line)).join('\n') + '\n');
  const testRoot = path.join(root, 'run');
  return {
    root, home, project, session, testRoot,
    env: { HOME: home, AGENT_VORNA_TEST_DIR: testRoot, XDG_CONFIG_HOME: path.join(home, '.config') },
    remove() { fs.rmSync(root, { recursive: true, force: true }); },
  };
}


// A home without any agent's folder: the lanes show the empty state.
// { root, home, env, remove() }
export function emptyHome() {
  const root = fs.mkdtempSync(path.join('/var/tmp', 'vorna-ui-'));
  const home = path.join(root, 'home');
  fs.mkdirSync(home, { recursive: true });
  return {
    root, home,
    env: { HOME: home, AGENT_VORNA_TEST_DIR: path.join(root, 'run'), XDG_CONFIG_HOME: path.join(home, '.config') },
    remove() { fs.rmSync(root, { recursive: true, force: true }); },
  };
}
