'use strict';

// The page's core. It reaches the application only through the bridge
// object the shell puts on the page; without one (a plain browser) invoke
// answers nothing and listen does nothing, so the page still loads.

const BRIDGE = window.__VORNA__ || null;

function invoke(name, args) {
  if (!BRIDGE) return undefined;
  return BRIDGE.core.invoke(name, args || {});
}

function listen(name, handler) {
  if (!BRIDGE) return;
  BRIDGE.event.listen(name, handler).catch((error) => {
    window.__errs.push('listen ' + name + ': ' + ((error && error.message) || error));
  });
}

// The scan document held, the hash that names it, and the one fetch of it
// in flight.
const SCAN = { text: null, hash: null, doc: null, want: 0, fetch: null };
window.__scan = SCAN;

const DECODER = new TextDecoder('utf-8');

// The bytes of scan_json: the hash, one newline, the document's text.
function splitScanBytes(answer) {
  let bytes = answer;
  if (Array.isArray(answer)) bytes = Uint8Array.from(answer);
  else if (answer instanceof ArrayBuffer) bytes = new Uint8Array(answer);
  if (!(bytes instanceof Uint8Array)) return null;
  const newline = bytes.indexOf(10);
  if (newline <= 0) return null;
  return { hash: DECODER.decode(bytes.subarray(0, newline)), text: DECODER.decode(bytes.subarray(newline + 1)) };
}

function holdDocument(text, hash) {
  try {
    SCAN.doc = JSON.parse(text);
  } catch (error) {
    window.__errs.push('scan JSON: ' + error.message);
    return false;
  }
  SCAN.text = text;
  SCAN.hash = hash;
  return true;
}

function scanFetchOnce() {
  const call = invoke('scan_json');
  if (!call) return Promise.resolve(false);
  return call.then((answer) => {
    const parts = splitScanBytes(answer);
    if (!parts) {
      window.__errs.push('scan_json: no document');
      return false;
    }
    return holdDocument(parts.text, parts.hash);
  }, (error) => {
    window.__errs.push('scan_json: ' + ((error && error.message) || error));
    return false;
  });
}

async function onScanEvent(msg) {
  if (!msg) return;
  const want = ++SCAN.want;
  if (msg.json) {
    holdDocument(msg.json, msg.hash || null);
    return;
  }
  if (!msg.hash || msg.hash === SCAN.hash) return;
  while (SCAN.fetch) {
    await SCAN.fetch;
    if (want !== SCAN.want) return;
  }
  if (msg.hash === SCAN.hash) return;
  SCAN.fetch = scanFetchOnce();
  try {
    await SCAN.fetch;
  } finally {
    SCAN.fetch = null;
  }
}

async function boot() {
  const call = invoke('boot');
  const b = call ? await call : undefined;
  if (!b) {
    document.body.classList.add('browser');
    return;
  }
  if (b.scan && (b.scan.json || b.scan.error)) onScanEvent(b.scan);
  listen('vorna://scan', (event) => onScanEvent(event.payload));
  invoke('timing', { label: 'page ready' });
  window.__boot = b;
}

function startVorna() {
  boot().catch((error) => window.__errs.push('boot: ' + ((error && error.message) || error)));
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', startVorna, { once: true });
else startVorna();
