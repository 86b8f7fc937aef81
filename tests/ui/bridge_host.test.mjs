// The stored page over vorna-bridge-host in Debian's chromium: it boots
// through the bridge, scan_json brings the document, events reach the page,
// and the host refuses whatever lacks the token or comes under another host
// name.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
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

// A raw connection that sends only what it is given, so a test can stop
// half-way: { socket, answer, closed }. `answer` resolves with the status
// of the first response line; `closed` once the host closes the connection.
function rawConnection(port, text = '') {
  const socket = net.connect(port, '127.0.0.1');
  let received = '';
  const answer = new Promise((resolve) => {
    socket.on('data', (chunk) => {
      received += chunk.toString('latin1');
      const line = /^HTTP\/1\.1 (\d{3})/.exec(received);
      if (line) resolve(Number(line[1]));
    });
  });
  const closed = new Promise((resolve) => socket.on('close', () => resolve('closed')));
  socket.on('error', () => {});
  if (text) socket.write(text);
  return { socket, answer, closed };
}

// The promise's value, or `fallback` when it takes longer than `ms`: a bound
// on a wait for something that must happen, never a measure of speed.
function orAfter(promise, ms, fallback) {
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve(fallback), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

const head = (lines) => lines.join('\r\n') + '\r\n\r\n';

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
      { name: 'a wrong cookie', headers: { Host: good, Cookie: `vorna_token_${host.port}=` + '0'.repeat(32) }, status: 403 },
      { name: 'the cookie of another port', headers: { Host: good, Cookie: `vorna_token_${host.port + 1}=${host.token}` }, status: 403 },
      { name: 'a token one digit short', headers: { Host: good, 'X-Vorna-Token': host.token.slice(1) }, status: 403 },
      { name: 'a foreign host name', headers: { Host: `rebound.example:${host.port}`, 'X-Vorna-Token': host.token }, status: 403 },
      { name: 'a host name without the port', headers: { Host: '127.0.0.1', 'X-Vorna-Token': host.token }, status: 403 },
      { name: 'the token header', headers: { Host: good, 'X-Vorna-Token': host.token }, status: 200 },
      { name: 'the cookie among others', headers: { Host: good, Cookie: `a=b; vorna_token_${host.port}=${host.token}; c=d` }, status: 200 },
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

  test('commands come only from the host\'s own origin and only as JSON', async () => {
    const own = `http://127.0.0.1:${host.port}`;
    const origins = [
      { name: 'no origin (not a browser)', headers: {}, allowed: true },
      { name: 'the same origin', headers: { Origin: own, 'Sec-Fetch-Site': 'same-origin' }, allowed: true },
      { name: 'the same host by the name localhost', host: `localhost:${host.port}`,
        headers: { Origin: `http://localhost:${host.port}` }, allowed: true },
      { name: 'another port of 127.0.0.1', headers: { Origin: `http://127.0.0.1:${host.port + 1}`, 'Sec-Fetch-Site': 'same-site' }, allowed: false },
      { name: 'localhost for a 127.0.0.1 host', headers: { Origin: `http://localhost:${host.port}` }, allowed: false },
      { name: 'another host', headers: { Origin: 'http://attacker.example', 'Sec-Fetch-Site': 'cross-site' }, allowed: false },
      { name: 'an opaque origin', headers: { Origin: 'null' }, allowed: false },
      { name: 'no origin but another site', headers: { 'Sec-Fetch-Site': 'same-site' }, allowed: false },
    ];
    const types = [
      { type: 'application/json', json: true },
      { type: 'application/json; charset=utf-8', json: true },
      { type: 'text/plain', json: false },
      { type: 'application/x-www-form-urlencoded', json: false },
      { type: null, json: false },
    ];
    for (const origin of origins) {
      for (const { type, json } of types) {
        const headers = { Host: origin.host ?? `127.0.0.1:${host.port}`, 'X-Vorna-Token': host.token, ...origin.headers };
        if (type) headers['Content-Type'] = type;
        const answer = await request(host.port, { method: 'POST', path: '/invoke/boot', headers, body: '{}' });
        const expected = !origin.allowed ? 403 : json ? 200 : 415;
        assert.equal(answer.status, expected, `${origin.name}, ${type ?? 'no type'}`);
      }
    }
    // A page of another origin is refused its event stream and assets too.
    const foreign = { Host: `127.0.0.1:${host.port}`, 'X-Vorna-Token': host.token, Origin: 'http://attacker.example' };
    assert.equal((await request(host.port, { path: '/events', headers: foreign })).status, 403);
    assert.equal((await request(host.port, { path: '/vorna.css', headers: foreign })).status, 403);
  });

  test('a body is judged by its headers before it is read', async () => {
    const huge = 256 * 1024 * 1024;
    const cases = [
      { name: 'no token', lines: [`Content-Length: ${huge}`, 'Content-Type: application/json'], status: 403 },
      { name: 'a foreign origin', lines: [`X-Vorna-Token: ${host.token}`, 'Origin: http://attacker.example',
        `Content-Length: ${huge}`, 'Content-Type: application/json'], status: 403 },
      { name: 'too large', lines: [`X-Vorna-Token: ${host.token}`, `Content-Length: ${huge}`, 'Content-Type: application/json'], status: 413 },
      { name: 'no length', lines: [`X-Vorna-Token: ${host.token}`, 'Transfer-Encoding: chunked', 'Content-Type: application/json'], status: 411 },
    ];
    for (const c of cases) {
      // Only the headers go out: an answer proves the host did not wait for the body.
      const raw = rawConnection(host.port, head(['POST /invoke/boot HTTP/1.1', `Host: 127.0.0.1:${host.port}`, ...c.lines]));
      const status = await orAfter(raw.answer, 5000, 'no answer before the body');
      raw.socket.destroy();
      assert.equal(status, c.status, c.name);
    }

    // A body sent anyway is not kept: the host's peak memory grows by far
    // less than it (a sanitizer build starts from a high peak of its own).
    const peakKb = () => Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${host.process.pid}/status`, 'utf8'))[1]);
    const before = peakKb();
    const sent = 64 * 1024 * 1024;
    const raw = rawConnection(host.port, head(['POST /invoke/boot HTTP/1.1', `Host: 127.0.0.1:${host.port}`,
      `Content-Length: ${sent}`, 'Content-Type: application/json']));
    const chunk = Buffer.alloc(1024 * 1024, 0x20);
    for (let i = 0; i < sent / chunk.length && !raw.socket.destroyed; i++) {
      if (!raw.socket.write(chunk)) await orAfter(new Promise((resolve) => raw.socket.once('drain', resolve)), 1000, null);
    }
    assert.equal(await orAfter(raw.answer, 5000, 'no answer'), 403);
    raw.socket.destroy();
    const grown = peakKb() - before;
    assert.ok(grown * 1024 < sent / 2, `peak grew by ${grown} kB`);
  });

  test('answers: the page with its policy, cookie and bridge script; the stored assets; commands', async () => {
    const headers = { Host: `127.0.0.1:${host.port}`, 'X-Vorna-Token': host.token };
    const json = { ...headers, 'Content-Type': 'application/json' };

    const page = await request(host.port, { path: '/index.html', headers });
    assert.equal(page.status, 200);
    assert.equal(page.headers['content-type'], 'text/html');
    assert.match(page.headers['content-security-policy'], /^default-src 'self'; script-src 'self'; .*connect-src 'self'/);
    assert.equal(page.headers['set-cookie'], undefined, 'no cookie without the query token');
    assert.match(page.body, /<head><script src="\/__host_bridge.js"><\/script>/);
    assert.equal(page.body.match(/__host_bridge/g).length, 1);

    const entry = await request(host.port, { path: `/?token=${host.token}`, headers: { Host: headers.Host } });
    assert.equal(entry.status, 200);
    assert.deepEqual(entry.headers['set-cookie'], [`vorna_token_${host.port}=${host.token}; HttpOnly; SameSite=Strict; Path=/`]);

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
      const answer = await request(host.port, { method: 'POST', path: `/invoke/${c.command}`, headers: json, body: c.body });
      assert.deepEqual([answer.status, answer.headers['content-type']], [c.status, c.type], c.command);
      assert.ok(answer.body.startsWith(c.starts), `${c.command}: ${answer.body.slice(0, 80)}`);
    }
  });
});

describe('the host under stalled clients and scarce descriptors', () => {
  let home;
  let host;
  const good = () => ({ Host: `127.0.0.1:${host.port}`, 'X-Vorna-Token': host.token, 'Content-Type': 'application/json' });

  before(async () => {
    home = makeHome();
    host = await startHost({ env: home.env, args: ['--idle-timeout', '1'] });
  });

  after(async () => {
    await host?.stop();
    home?.remove();
  });

  test('closes connections that stall while it still answers good requests', async () => {
    const stalled = [
      { name: 'silent', raw: rawConnection(host.port) },
      { name: 'half the headers', raw: rawConnection(host.port, `POST /invoke/boot HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\n`) },
      { name: 'half the body', raw: rawConnection(host.port, head(['POST /invoke/boot HTTP/1.1', `Host: 127.0.0.1:${host.port}`,
        `X-Vorna-Token: ${host.token}`, 'Content-Type: application/json', 'Content-Length: 10']) + '{"a"') },
    ];
    const answer = await request(host.port, { method: 'POST', path: '/invoke/boot', headers: good(), body: '{}' });
    assert.equal(answer.status, 200);
    for (const { name, raw } of stalled) {
      const outcome = await orAfter(raw.closed, 10000, 'still open');
      raw.socket.destroy();
      assert.equal(outcome, 'closed', name);
    }
  });

  test('keeps an idle event stream open past the time-out', async () => {
    const raw = rawConnection(host.port, head(['GET /events HTTP/1.1', `Host: 127.0.0.1:${host.port}`, `X-Vorna-Token: ${host.token}`]));
    let text = '';
    raw.socket.on('data', (chunk) => { text += chunk.toString('utf8'); });
    assert.equal(await orAfter(raw.answer, 5000, 'no answer'), 200);
    // Three time-outs of silence, then an event must still come through.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    await request(host.port, { method: 'POST', path: '/invoke/request_scan', headers: good(), body: '{}' });
    const seen = await orAfter(new Promise((resolve) => {
      const look = () => (text.includes('vorna://scanning') ? resolve('event') : setTimeout(look, 50));
      look();
    }), 10000, 'no event');
    raw.socket.destroy();
    assert.equal(seen, 'event');
  });

  // Under the sanitizers the check of a C++ object's type, the first time
  // it meets that type, reads the object's type table through a pipe it
  // opens; with no descriptor left it takes the table for unreadable and
  // ends the host on "invalid vptr", whatever the host was doing. The step
  // runs in the plain build only.
  const sanitized = process.env.VORNA_SANITIZED === '1';
  test('accepts again once descriptors free up', { skip: sanitized && 'the sanitizers\' type check needs descriptors' }, async () => {
    const pid = host.process.pid;
    const limits = fs.readFileSync(`/proc/${pid}/limits`, 'utf8');
    const [, soft, hard] = /Max open files\s+(\d+)\s+(\d+)/.exec(limits);
    // Only the standard streams fit under this limit, so every new
    // descriptor fails, whatever the application's threads open or close.
    execFileSync('prlimit', [`--pid=${pid}`, `--nofile=3:${hard}`]);
    let waiting;
    try {
      waiting = rawConnection(host.port, head(['POST /invoke/boot HTTP/1.1', `Host: 127.0.0.1:${host.port}`,
        `X-Vorna-Token: ${host.token}`, 'Content-Type: application/json', 'Content-Length: 2']) + '{}');
      // The host tries to accept it and cannot.
      await new Promise((resolve) => setTimeout(resolve, 500));
    } finally {
      execFileSync('prlimit', [`--pid=${pid}`, `--nofile=${soft}:${hard}`]);
    }
    const status = await orAfter(waiting.answer, 10000, 'never accepted');
    waiting.socket.destroy();
    assert.equal(status, 200);
    const after = await request(host.port, { method: 'POST', path: '/invoke/boot', headers: good(), body: '{}' });
    assert.equal(after.status, 200);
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
