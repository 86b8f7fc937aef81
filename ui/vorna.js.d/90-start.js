// The page start and the two-part fetch of the scan document: the thin
// scan event carries the hash, the document itself comes through scan_json
// only when the hash moved.

// The scan document held (its text and value), the hash that names it, the
// newest scan message's number, and the one fetch in flight.
let scanText = null;
let scanDoc = null;
let scanHash = null;
let scanWant = 0;
let scanFetch = null;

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
    scanDoc = JSON.parse(text);
  } catch (error) {
    window.__errs.push('scan JSON: ' + error.message);
    return false;
  }
  scanText = text;
  scanHash = hash;
  return true;
}

function scanFetchOnce() {
  return invoke('scan_json').then((answer) => {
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
  const want = ++scanWant;
  if (msg.json) {
    holdDocument(msg.json, msg.hash || null);
    return;
  }
  if (!msg.hash || msg.hash === scanHash) return;
  while (scanFetch) {
    await scanFetch;
    if (want !== scanWant) return;
  }
  if (msg.hash === scanHash) return;
  scanFetch = scanFetchOnce();
  try {
    await scanFetch;
  } finally {
    scanFetch = null;
  }
}

async function boot() {
  const b = await invoke('boot');
  if (!b) {
    document.body.classList.add('browser');
    return;
  }
  if (b.scan && (b.scan.json || b.scan.error)) onScanEvent(b.scan);
  listen('vorna://scan', (payload) => onScanEvent(payload));
  invoke('timing', { label: 'page ready' });
  window.__boot = b;
}

function startVorna() {
  boot().catch((error) => window.__errs.push('boot: ' + ((error && error.message) || error)));
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', startVorna, { once: true });
else startVorna();
