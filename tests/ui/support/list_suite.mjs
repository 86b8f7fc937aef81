// The list view's test helpers: sessions added to a fixture home before
// the host reads it, a suite over a home with work on three days and its
// pages, and, run in the page, the pop-down opened over the scan or over a
// stand-in model of projects.

import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { openPage } from './browser.mjs';
import { startSuite } from './suite.mjs';

// A finished Claude Code session in a project of the home, ended at `at`,
// titled by its first words.
export function addSession(home, name, at, text) {
  const project = path.join(home.root, 'code', name);
  fs.mkdirSync(project, { recursive: true });
  const folder = path.join(home.home, '.claude', 'projects', project.replaceAll('/', '-'));
  fs.mkdirSync(folder, { recursive: true });
  const id = randomUUID();
  const line = (type, t, message) => JSON.stringify({
    parentUuid: null, isSidechain: false, userType: 'external', cwd: project, sessionId: id, version: '2.1.358',
    gitBranch: 'main', entrypoint: 'cli', type, uuid: randomUUID(), timestamp: new Date(t).toISOString(), message,
  });
  const file = path.join(folder, `${id}.jsonl`);
  fs.writeFileSync(file, [
    line('user', at - 40 * 60000, { role: 'user', content: text }),
    line('assistant', at, { id: 'msg_' + id.slice(0, 8), type: 'message', role: 'assistant', model: 'claude-opus-5-6', content: [{ type: 'text', text: 'Done.' }], stop_reason: 'end_turn' }),
    JSON.stringify({ type: 'ai-title', aiTitle: text, sessionId: id }),
  ].join('\n') + '\n');
  fs.utimesSync(file, new Date(at), new Date(at));
}

// In the page: the pop-down open at a size, drawn from the scan.
export function openWindow([w, h]) {
  const win = document.querySelector('.win');
  win.style.width = w + 'px';
  win.style.height = h + 'px';
  VornaWindow.setClosed(false);
  refresh(true);
}

// In the page: a stand-in model of projects drawn instead of the scan's
// (the page's own refresh is kept from redrawing over it).
export function drawStandIn({ projects, w, h }) {
  // Neither the page's refresh nor a placement (the end of a late first
  // scan asks for one) may draw over them: a placement would lay out the
  // lanes over a model that holds only what the list reads.
  window.refresh = () => {};
  window.place = () => {};
  const win = document.querySelector('.win');
  win.style.width = w + 'px';
  win.style.height = h + 'px';
  VornaWindow.setClosed(false);
  // Docked, as the pop-down opens: a click into it is never held back.
  VornaPopdownGeometry.setGeo({ x: 0, y: 25, w, h, hs: h, R: 0, attached: true });
  VornaStart.showModel({ PROJ: projects, raw: {} });
  VornaStrata.releaseModels();
  return VornaStrata.render(window.__state.stage, w, h, null) ? true : false;
}

// Projects over many days, in every state, as the page's model holds them.
export function standInProjects({ count = 6, days = 4, now = Date.now() } = {}) {
  const DAY = 86400000;
  const names = ['vorna-engine', 'halo', 'website', 'infra-terraform-modules-shared', 'notes', 'kite-ios', 'billing-api', 'docs'];
  const states = [['run', null], ['ask', null], ['left', 'cut off'], ['done', null]];
  const projects = [];
  let n = 0;
  for (let i = 0; i < count; i++) {
    const name = i < names.length ? names[i] : 'project-' + i;
    const ss = [];
    for (let d = 0; d < days; d++) {
      if ((i + d) % 3 === 2) continue;
      const [st, why] = states[(i + d) % 4];
      const end = d === 0 ? now - (i * 47 + 5) * 60000 : now - d * DAY - (i * 53) * 60000;
      ss.push({
        key: 'claude:s' + ++n, id: 's' + n, tool: i % 3 === 1 ? 'codex' : 'claude', surface: i % 2 ? 'cli' : 'desktop',
        st: d === 0 ? st : 'left', why: d === 0 ? why : null, t: end, started: end - (30 + (n % 5) * 25) * 60000,
        title: 'Session ' + n + ' of ' + name, raw: { cwd: '/w/' + name },
      });
      if (d === 0 && i % 2 === 0) {
        ss.push({ key: 'claude:t' + n, id: 't' + n, tool: 'claude', st: 'left', t: end - 3 * 3600000, started: end - 4 * 3600000, title: 'Earlier work on ' + name, raw: {} });
      }
    }
    projects.push({ name, root: '/w/' + name, ss });
  }
  return projects;
}

// The suite over a home with work on three days: halo today and yesterday,
// kite two days ago (and the home's own demo-app).
export function startListSuite() {
  const DAY = 86400000;
  return startSuite({
    home: { minutesAgo: 8 },
    prepare(home) {
      const now = Date.now();
      addSession(home, 'halo', now - 30 * 60000, 'Make the sync engine idempotent');
      addSession(home, 'halo', now - DAY - 2 * 3600000, 'Draft the release notes');
      addSession(home, 'kite', now - 2 * DAY - 3600000, 'Why does the cache miss?');
    },
  });
}

// A page of the suite once the list view's module is there, at the
// viewport's size when one is given.
export async function openListPage(suite, viewport = null) {
  const { page, errors } = await openPage(suite.browser, suite.host.url);
  await page.waitForFunction(() => window.__boot && typeof VornaStrata === 'object', null, { timeout: 10000 });
  if (viewport) await page.setViewportSize(viewport);
  return { page, errors };
}

// In the page: a long list, project-i worked on every step-th day from day
// i % step, each session titled "Step <n> of project-<i>.".
export function longList({ count, days, step = 1 }) {
  const now = Date.now();
  const projects = [];
  let n = 0;
  for (let i = 0; i < count; i++) {
    const ss = [];
    for (let d = i % step; d < days; d += step) {
      const end = now - d * 86400000 - (i * 7 + 10) * 60000;
      ss.push({ key: 'claude:p' + ++n, id: 'p' + n, tool: 'claude', st: 'left', t: end, started: end - 40 * 60000, title: 'Step ' + n + ' of project-' + i + '.', raw: {} });
    }
    projects.push({ name: 'project-' + i, root: '/w/project-' + i, ss });
  }
  return projects;
}
