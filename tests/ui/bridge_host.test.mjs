// vorna-bridge-host against its stub commands: the page loads in Debian's
// chromium over the host's bridge, and the host refuses whatever lacks the
// token or comes under another host name.

import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { openBrowser, openPage } from './support/browser.mjs';
import { startHost } from './support/host.mjs';

const FIXTURE = fileURLToPath(new URL('./fixtures/bridge_host/', import.meta.url));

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

describe('vorna-bridge-host with the stub', () => {
  let host;
  let browser;

  before(async () => {
    host = await startHost({ args: ['--assets', FIXTURE] });
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('the page loads with the query token and its own requests pass on the cookie', async () => {
    const { page, errors } = await openPage(browser, host.url);
    await page.waitForFunction(() => window.probe && window.probe.done, null, { timeout: 10000 });
    const probe = await page.evaluate(() => window.probe);
    assert.equal(probe.error, undefined);
    assert.deepEqual(probe.boot, { stub: true });
    assert.equal(probe.scanIsBytes, true);
    assert.equal(probe.scanText, 'h\n{}');

    const color = await page.evaluate(() => getComputedStyle(document.body).color);
    assert.equal(color, 'rgb(1, 2, 3)', 'the style sheet came through');

    // The policy header reached the browser: the inline script did not run,
    // and that refusal is the only error the page saw.
    assert.equal(await page.evaluate(() => window.inlineRan), undefined);
    assert.ok(errors.length > 0 && errors.every((text) => /Content Security Policy/.test(text)), errors.join('\n'));

    const refusal = await page.evaluate(() =>
      window.__VORNA__.core.invoke('nope', {}).then(
        () => 'resolved',
        (error) => (error instanceof Error ? error.message : 'not an Error: ' + error)));
    assert.equal(refusal, 'Command nope not found');
    await page.close();
  });

  test('an emitted event reaches the listeners of its name only, and a refused request emits nothing', async () => {
    const { page } = await openPage(browser, host.url);
    await page.evaluate(async () => {
      window.got = [];
      await window.__VORNA__.event.listen('vorna://scan', (event) => window.got.push(event));
      await window.__VORNA__.event.listen('vorna://other', (event) => window.got.push(event));
    });

    const refused = await request(host.port, {
      method: 'POST',
      path: '/invoke/debug_emit',
      headers: { Host: `127.0.0.1:${host.port}` },
      body: JSON.stringify({ event: 'vorna://scan', payload: 'refused' }),
    });
    assert.equal(refused.status, 403);

    await page.evaluate(() => window.__VORNA__.core.invoke('debug_emit', { event: 'vorna://scan', payload: { hash: 'h1' } }));
    await page.waitForFunction(() => window.got.length > 0, null, { timeout: 5000 });
    // Events keep their order on the stream, so a refused one would have come first.
    assert.deepEqual(await page.evaluate(() => window.got), [{ event: 'vorna://scan', payload: { hash: 'h1' } }]);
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
      { name: 'the query token', path: `/style.css?token=${host.token}`, headers: { Host: good }, status: 200 },
      { name: 'an invoke without token', method: 'POST', path: '/invoke/boot', headers: { Host: good }, status: 403 },
      { name: 'the event stream without token', path: '/events', headers: { Host: good }, status: 403 },
      { name: 'the bridge script without token', path: '/__host_bridge.js', headers: { Host: good }, status: 403 },
    ];
    for (const c of cases) {
      const answer = await request(host.port, { method: c.method, path: c.path ?? '/style.css', headers: c.headers });
      assert.equal(answer.status, c.status, c.name);
    }
  });

  test('answers: the page with its policy, cookie and bridge script; assets; commands', async () => {
    const headers = { Host: `127.0.0.1:${host.port}`, 'X-Vorna-Token': host.token };

    const page = await request(host.port, { path: '/index.html', headers });
    assert.equal(page.status, 200);
    assert.equal(page.headers['content-type'], 'text/html');
    assert.match(page.headers['content-security-policy'], /^default-src 'self'; script-src 'self'; .*connect-src 'self'/);
    assert.equal(page.headers['set-cookie'], undefined, 'no cookie without the query token');
    assert.match(page.body, /<head><script src="\/__host_bridge.js"><\/script>\n<meta charset="utf-8">/);
    assert.equal(page.body.match(/__host_bridge/g).length, 1);

    const entry = await request(host.port, { path: `/?token=${host.token}`, headers: { Host: headers.Host } });
    assert.equal(entry.status, 200);
    assert.deepEqual(entry.headers['set-cookie'], [`vorna_token=${host.token}; HttpOnly; SameSite=Strict; Path=/`]);

    const style = await request(host.port, { path: '/style.css', headers });
    assert.equal(style.headers['content-type'], 'text/css');
    assert.equal(style.headers['content-security-policy'], undefined);

    const script = await request(host.port, { path: '/__host_bridge.js', headers });
    assert.equal(script.headers['content-type'], 'text/javascript');
    assert.match(script.body, /window\.__VORNA__ = /);

    assert.equal((await request(host.port, { path: '/missing.js', headers })).status, 404);

    const cases = [
      { command: 'boot', body: '', status: 200, type: 'application/json', text: '{"stub":true}' },
      { command: 'scan_json', body: '{}', status: 200, type: 'application/octet-stream', text: 'h\n{}' },
      { command: 'Boot', body: '{}', status: 400, type: 'text/plain; charset=utf-8', text: 'Command Boot not found' },
    ];
    for (const c of cases) {
      const answer = await request(host.port, { method: 'POST', path: `/invoke/${c.command}`, headers, body: c.body });
      assert.deepEqual([answer.status, answer.headers['content-type'], answer.body], [c.status, c.type, c.text], c.command);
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
      const host = await startHost({ args: ['--assets', FIXTURE] });
      way.end(host);
      const timeout = new Promise((resolve) => setTimeout(() => resolve('still running'), 5000).unref());
      const ended = await Promise.race([host.exited, timeout]);
      if (ended === 'still running') host.process.kill('SIGKILL');
      assert.deepEqual(ended, way.expect);
    });
  }
});
