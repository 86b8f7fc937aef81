// An agent home with several Claude Code projects for the lanes: sessions
// of different ages, one asking a question, turns spread over time so that
// the projects have recorded activity. Under /var/tmp.

import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const MIN = 60_000;

function record(type, session, cwd, at, message) {
  return {
    parentUuid: null, isSidechain: false, userType: 'external', cwd, sessionId: session, version: '2.1.358',
    gitBranch: 'main', entrypoint: 'cli', type, uuid: randomUUID(), timestamp: new Date(at).toISOString(), message,
  };
}

// One session: turns every `every` minutes from `from` to `to` minutes ago,
// ending with a finished reply or a question.
function transcript(session, cwd, { title, from, to, every = 20, asks = false }) {
  const now = Date.now();
  const lines = [];
  let n = 0;
  for (let ago = from; ago >= to; ago -= every) {
    const at = now - ago * MIN;
    lines.push(record('user', session, cwd, at, { role: 'user', content: n === 0 ? title : 'Go on with the next step' }));
    const last = ago - every < to;
    const content = last && asks
      ? [{ type: 'tool_use', id: 'toolu_' + n, name: 'AskUserQuestion', input: { questions: [{ question: 'Which database should it use?' }] } }]
      : [{ type: 'text', text: 'Done with step ' + (n + 1) + '.' }];
    lines.push(record('assistant', session, cwd, at + 15_000, {
      id: 'msg_' + n, type: 'message', role: 'assistant', model: 'claude-opus-5-6', content,
      stop_reason: last && asks ? 'tool_use' : 'end_turn',
    }));
    n += 1;
  }
  return lines.map((line) => JSON.stringify(line)).join('\n') + '\n';
}

export const LANES_PROJECTS = [
  { name: 'demo-app', sessions: [
    { title: 'Add a health check endpoint', from: 300, to: 4, asks: true },
    { title: 'Tidy the logging setup', from: 200, to: 90 },
  ] },
  { name: 'vorna-engine', sessions: [{ title: 'Speed up the catalog index', from: 600, to: 40 }] },
  { name: 'notes', sessions: [{ title: 'Draft the release notes', from: 30 * 60, to: 26 * 60, every: 60 }] },
  { name: 'website', sessions: [{ title: 'Fix the pricing table', from: 80 * 60, to: 75 * 60, every: 60 }] },
  { name: 'infra-terraform-modules', sessions: [{ title: 'Rotate the staging keys', from: 9 * 24 * 60, to: 9 * 24 * 60 - 120, every: 60 }] },
];

// `projects`: the projects to write, LANES_PROJECTS unless given.
export function makeLanesHome(projects = LANES_PROJECTS) {
  const root = fs.mkdtempSync(path.join('/var/tmp', 'vorna-lanes-'));
  const home = path.join(root, 'home');
  for (const project of projects) {
    const cwd = path.join(root, 'code', project.name);
    fs.mkdirSync(cwd, { recursive: true });
    const folder = path.join(home, '.claude', 'projects', cwd.replaceAll('/', '-'));
    fs.mkdirSync(folder, { recursive: true });
    for (const s of project.sessions) {
      const id = randomUUID();
      const file = path.join(folder, `${id}.jsonl`);
      fs.writeFileSync(file, transcript(id, cwd, s));
      const at = new Date(Date.now() - s.to * MIN);
      fs.utimesSync(file, at, at);
    }
  }
  const testRoot = path.join(root, 'run');
  return {
    root, home, testRoot,
    env: { HOME: home, AGENT_VORNA_TEST_DIR: testRoot, XDG_CONFIG_HOME: path.join(home, '.config') },
    remove() { fs.rmSync(root, { recursive: true, force: true }); },
  };
}
