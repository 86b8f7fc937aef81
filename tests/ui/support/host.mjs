// Starts vorna-bridge-host for a test and stops it by closing its standard
// input, as its contract asks.

import { spawn } from 'node:child_process';
import path from 'node:path';
import { createInterface } from 'node:readline';

import { suiteZone } from './zone.mjs';

const LISTENING = /^listening (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{32}))$/;

export function hostProgram(buildDir = process.env.VORNA_BUILD_DIR) {
  if (!buildDir) throw new Error('VORNA_BUILD_DIR names no build folder');
  return path.join(buildDir, 'tools', 'vorna-bridge-host');
}

function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing after ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Resolves once the host has printed its address: { url, origin, port,
// token, exited, stop() }. `exited` resolves with { code, signal }.
export async function startHost({ args = [], env = {}, program = hostProgram(), timeoutMs = 10000 } = {}) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, TZ: suiteZone(), ...env } });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const firstLine = new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('error', reject);
    exited.then(({ code, signal }) => reject(new Error(`vorna-bridge-host ended (${code ?? signal}) before listening`)));
  });
  let line;
  try {
    line = await within(firstLine, timeoutMs, 'vorna-bridge-host start');
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }
  const match = LISTENING.exec(line);
  if (!match) {
    child.kill('SIGKILL');
    throw new Error(`vorna-bridge-host: unexpected first line: ${line}`);
  }
  return {
    url: match[1],
    origin: `http://127.0.0.1:${match[2]}`,
    port: Number(match[2]),
    token: match[3],
    process: child,
    exited,
    async stop(ms = 5000) {
      child.stdin.end();
      try {
        return await within(exited, ms, 'vorna-bridge-host stop');
      } catch (error) {
        child.kill('SIGKILL');
        throw error;
      }
    },
  };
}
