// The stored page over vorna-bridge-host in Debian's chromium: it boots
// through the bridge, scan_json brings the document, events reach the page,
// and the host refuses whatever lacks the token or comes under another host
// name.

import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';

import { openBrowser, openPage } from './support/browser.mjs';
import { makeHome } from './support/home.mjs';
import { startHost } from './support/host.mjs';

// One plain request, with any Host header we like: { status, headers, body }.
function request(port, { method = 'GET', path = '/', headers = {}, body = '' } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers, agent: false, timeout: 5000 }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on('timeout', () => req.destroy(new Error(`${method} ${path}: no answer in time`)));
    req.on('error', reject);
    req.end(body);
  });
}

// The page's own fetch of the document, as the page start makes it.
function fetchScanDocument(page) {
  return page.evaluate(async () => {
    for (let attempt = 0; attempt < 100; attempt++) {
      const bytes = await invoke('scan_json');
      const text = new TextDecoder().decode(bytes);
      const newline = text.indexOf('\n');
      if (newline > 0) return { isBytes: bytes instanceof Uint8Array, doc: JSON.parse(text.slice(newline + 1)) };
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return null;
  });
}

describe('the page over vorna-bridge-host', () => {
  let home;
  let host;
  let browser;

  before(async () => {
    home = makeHome();
    host = await startHost({ env: home.env });
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    home?.remove();
  });

  test('boots, fetches the scan document and records no error', async () => {
    const { page, errors } = await openPage(browser, host.url);
    await page.waitForFunction(() => window.__boot, null, { timeout: 10000 });
    const boot = await page.evaluate(() => window.__boot);
    assert.equal(boot.version, '1.0.0');
    assert.equal(boot.standin, false);
    assert.equal(boot.config.test_root, home.testRoot);

    const scan = await fetchScanDocument(page);
    assert.ok(scan, 'a scan finished');
    assert.equal(scan.isBytes, true);
    const project = scan.doc.projects.find((p) => p.root === home.project);
    assert.ok(project, JSON.stringify(scan.doc.projects.map((p) => p.root)));
    assert.equal(project.sessions[0].id, home.session);

    const refusal = await page.evaluate(() =>
      invoke('nope').then(() => 'resolved', (error) => (error instanceof Error ? error.message : 'not an Error')));
    assert.equal(refusal, 'Command nope not found');
    assert.deepEqual(await page.evaluate(() => window.__errs), []);
    // The browser's own notes of the refused call and of its favicon are
    // not the page's errors.
    assert.deepEqual(errors.filter((text) => !text.startsWith('Failed to load resource')), []);
    await page.close();
  });

  test('events reach the listeners of their name', async () => {
    const { page } = await openPage(browser, host.url);
    await page.waitForFunction(() => window.__boot, null, { timeout: 10000 });
    await page.evaluate(async () => {
      window.got = [];
      await window.__VORNA__.event.listen('vorna://scanning', (event) => window.got.push(event));
      await invoke('request_scan');
    });
    await page.waitForFunction(() => window.got.some((event) => event.payload === false), null, { timeout: 20000 });
    const got = await page.evaluate(() => window.got);
    assert.ok(got.every((event) => event.event === 'vorna://scanning'));
    assert.deepEqual(got.slice(-2).map((event) => event.payload), [true, false]);
    await page.close();
  });

  test('every request needs the token and a loopback Host header', async () => {
    const good = `127.0.0.1:${host.port}`;
    const cases = [
      { name: 'no token', headers: { Host: good }, status: 403 },
      { name: 'a wrong token header', headers: { Host: good, 'X-Vorna-Token': '0'.repeat(32) }, status: 403 },
      { name: 'a wrong cookie', headers: { Host: good, Cookie: 'vorna_token=' + '0'.repeat(32) }, status: 403 },
      { name: 'a token one digit short', headers: { Host: good, 'X-Vorna-Token': host.token.slice(1) }, status: 403 },
      { name: 'a foreign host name', headers: { Host: `rebound.example:${host.port}`, 'X-Vorna-Token': host.token }, status: 403 },
      { name: 'a host name without the port', headers: { Host: '127.0.0.1', 'X-Vorna-Token': host.token }, status: 403 },
      { name: 'the token header', headers: { Host: good, 'X-Vorna-Token': host.token }, status: 200 },
      { name: 'the cookie among others', headers: { Host: good, Cookie: `a=b; vorna_token=${host.token}; c=d` }, status: 200 },
      { name: 'localhost', headers: { Host: `localhost:${host.port}`, 'X-Vorna-Token': host.token }, status: 200 },
      { name: 'the query token', path: `/vorna.css?token=${host.token}`, headers: { Host: good }, status: 200 },
      { name: 'an invoke without token', method: 'POST', path: '/invoke/boot', headers: { Host: good }, status: 403 },
      { name: 'the event stream without token', path: '/events', headers: { Host: good }, status: 403 },
      { name: 'the bridge script without token', path: '/__host_bridge.js', headers: { Host: good }, status: 403 },
    ];
    for (const c of cases) {
      const answer = await request(host.port, { method: c.method, path: c.path ?? '/vorna.css', headers: c.headers });
      assert.equal(answer.status, c.status, c.name);
    }
  });

  test('answers: the page with its policy, cookie and bridge script; the stored assets; commands', async () => {
    const headers = { Host: `127.0.0.1:${host.port}`, 'X-Vorna-Token': host.token };

    const page = await request(host.port, { path: '/index.html', headers });
    assert.equal(page.status, 200);
    assert.equal(page.headers['content-type'], 'text/html');
    assert.match(page.headers['content-security-policy'], /^default-src 'self'; script-src 'self'; .*connect-src 'self'/);
    assert.equal(page.headers['set-cookie'], undefined, 'no cookie without the query token');
    assert.match(page.body, /<head><script src="\/__host_bridge.js"><\/script>/);
    assert.equal(page.body.match(/__host_bridge/g).length, 1);

    const entry = await request(host.port, { path: `/?token=${host.token}`, headers: { Host: headers.Host } });
    assert.equal(entry.status, 200);
    assert.deepEqual(entry.headers['set-cookie'], [`vorna_token=${host.token}; HttpOnly; SameSite=Strict; Path=/`]);

    const style = await request(host.port, { path: '/vorna.css', headers });
    assert.equal(style.headers['content-type'], 'text/css');
    assert.equal(style.headers['content-security-policy'], undefined);

    assert.equal((await request(host.port, { path: '/missing.js', headers })).status, 404);

    const cases = [
      { command: 'boot', body: '', status: 200, type: 'application/json', starts: '{"move_to_applications":' },
      { command: 'scan_json', body: '{}', status: 200, type: 'application/octet-stream', starts: '' },
      { command: 'Boot', body: '{}', status: 400, type: 'text/plain; charset=utf-8', starts: 'Command Boot not found' },
      { command: 'timing', body: '[1]', status: 400, type: 'text/plain; charset=utf-8', starts: 'the arguments of timing are not a JSON object' },
      { command: 'timing', body: '{"label":1}', status: 400, type: 'text/plain; charset=utf-8',
        starts: 'invalid args `label` for command `timing`: invalid type: integer `1`, expected a string' },
    ];
    for (const c of cases) {
      const answer = await request(host.port, { method: 'POST', path: `/invoke/${c.command}`, headers, body: c.body });
      assert.deepEqual([answer.status, answer.headers['content-type']], [c.status, c.type], c.command);
      assert.ok(answer.body.startsWith(c.starts), `${c.command}: ${answer.body.slice(0, 80)}`);
    }
  });
});

describe('the host ends', () => {
  const ways = [
    { name: 'when its standard input closes', end: (host) => host.process.stdin.end(), expect: { code: 0, signal: null } },
    { name: 'on SIGTERM', end: (host) => host.process.kill('SIGTERM'), expect: { code: 0, signal: null } },
  ];
  for (const way of ways) {
    test(way.name, async () => {
      const home = makeHome();
      const host = await startHost({ env: home.env });
      way.end(host);
      const timeout = new Promise((resolve) => setTimeout(() => resolve('still running'), 10000).unref());
      const ended = await Promise.race([host.exited, timeout]);
      if (ended === 'still running') host.process.kill('SIGKILL');
      home.remove();
      assert.deepEqual(ended, way.expect);
    });
  }
});
