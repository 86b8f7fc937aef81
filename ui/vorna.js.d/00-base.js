'use strict';

// The page's base: the bridge to the application, the page's storage, the
// time base every view reads its clock through, the shared sizes, and the
// two helpers every module builds markup with.
//
// uses: nothing

// --- storage: "vorna." + key, each value as JSON text ---

const store = {
  get(key, fallback) {
    try {
      const text = window.localStorage.getItem('vorna.' + key);
      if (text === null) return fallback;
      return JSON.parse(text);
    } catch (error) {
      return fallback;
    }
  },
  set(key, value) {
    try {
      window.localStorage.setItem('vorna.' + key, JSON.stringify(value));
    } catch (error) {
      // storage full or unavailable: nothing is remembered
    }
  },
  remove(key) {
    try {
      window.localStorage.removeItem('vorna.' + key);
    } catch (error) {
      // nothing to forget
    }
  },
};

const VornaBase = (function () {
  // --- the bridge ---

  const BRIDGE = (typeof window !== 'undefined' && window.__VORNA__) || null;
  const HAS_BRIDGE = !!(BRIDGE && BRIDGE.core && typeof BRIDGE.core.invoke === 'function');

  // A promise of the command's answer; outside the application it resolves to
  // null at once.
  function invoke(name, args) {
    if (!HAS_BRIDGE) return Promise.resolve(null);
    return BRIDGE.core.invoke(name, args || {});
  }

  // Calls the handler with each event's payload; outside the application it
  // does nothing.
  function listen(name, handler) {
    if (!HAS_BRIDGE) return;
    BRIDGE.event.listen(name, (event) => handler(event ? event.payload : undefined)).catch((error) => {
      window.__errs.push('listen ' + name + ': ' + ((error && error.message) || error));
    });
  }


  // Two records with the same members and values; members that are records
  // or lists compare by their JSON text.
  function sameFields(a, b) {
    if (a === b) return true;
    if (!a || !b || typeof a !== 'object' || typeof b !== 'object') return false;
    const keys = Object.keys(a);
    if (keys.length !== Object.keys(b).length) return false;
    for (const key of keys) {
      const x = a[key];
      const y = b[key];
      if (x === y && (x !== undefined || Object.prototype.hasOwnProperty.call(b, key))) continue;
      if (!x || !y || typeof x !== 'object' || typeof y !== 'object' || JSON.stringify(x) !== JSON.stringify(y)) return false;
    }
    return true;
  }

  // The value when it is a finite number within low..high, else null.
  function sane(value, low, high) {
    return typeof value === 'number' && Number.isFinite(value) && value >= low && value <= high ? value : null;
  }

  // --- the time base: ms since the epoch; ages in hours ---

  const HOUR = 3600000;
  let SCAN = Date.now();
  // The scan's zone, from UTC; this machine's until a scan says otherwise.
  let OFF = -new Date().getTimezoneOffset() * 60000;
  let NOW = Date.now();
  let TODAY0 = 0;

  // The wall clock of t in the scan's zone: read it with the UTC getters.
  function L(t) {
    return new Date(t + OFF);
  }

  function setNow(t) {
    NOW = t;
    const d = L(t);
    TODAY0 = t - ((d.getUTCHours() * 60 + d.getUTCMinutes()) * 60 + d.getUTCSeconds()) * 1000 - d.getUTCMilliseconds();
  }
  setNow(NOW);

  // When the pop-down last closed; NaN when it never did.
  let LAST = (() => {
    const t = store.get('lastLooked', null);
    return typeof t === 'number' && Number.isFinite(t) ? t : NaN;
  })();

  // --- sizes, in design px ---

  const HEAD = 33;
  const FOOT0 = 30;
  let FOOT = FOOT0;
  const BANDPAD = 3;
  const MINW = 280;
  const MINH = 130;
  const GLH = 13;
  const ROW = 24;
  const YB = 18;
  const ROW2 = 40;
  const YB2 = 22;
  const CAPN = 6;
  const BR = 3;
  const POPW = 496;
  const NOTCH = 7;
  const WEEK = 168;
  const MINS = 1;
  const STRETCH_H = 12;

  // The time scale's presets, in the scale menu's three rows.
  const UNITS = [
    ['Hours', [[1, '1 hour'], [3, '3 hours'], [6, '6 hours'], [12, '12 hours']]],
    ['Days', [[24, '1 day'], [48, '2 days'], [72, '3 days']]],
    ['Weeks', [[168, '1 week'], [336, '2 weeks'], [504, '3 weeks']]],
  ];
  const SCALES = UNITS.flatMap(([, presets]) => presets);

  // The view the current render uses: S hours across, O hours back from now
  // at the right edge.
  const VIEW = { S: WEEK, O: 0 };

  // The pinch input that reached the application, by layer.
  const PHASES = { 0: 'none', 1: 'began', 2: 'stationary', 4: 'changed', 8: 'ended', 16: 'canceled', 32: 'may begin' };
  const PINCH_SEEN = {
    monitor: 0, webview: 0, page: 0, wheel: 0, gestures: 0, appScroll: 0, zoomed: 0, byPage: 0, byFallback: 0,
    zoomCalls: 0, lastPath: 'none', lastError: '', phase: 'none yet',
  };
  if (typeof window !== 'undefined') window.__pinchSeen = PINCH_SEEN;

  // --- the clock's and the sizes' readers and their one writer each ---

  function now() {
    return NOW;
  }

  function today0() {
    return TODAY0;
  }

  // The scan's zone, as ms from UTC: the start sets it from each scan.
  function offset() {
    return OFF;
  }

  function setOffset(ms) {
    OFF = ms;
  }

  // When the last scan was made, by the scan's clock.
  function scanTime() {
    return SCAN;
  }

  function setScanTime(t) {
    SCAN = t;
  }

  function lastLooked() {
    return LAST;
  }

  // The pop-down closed: remembered for the next opening's "new since".
  function setLastLooked(t) {
    LAST = t;
    store.set('lastLooked', t);
  }

  // The foot's height, which the lanes' layout sets on each draw.
  function foot() {
    return FOOT;
  }

  function setFoot(h) {
    FOOT = h;
  }

  // The page globals of the interface's size (the application's base and
  // points per design px) and of how many hours back the lanes reach: the
  // settings module and the start change them only through these.
  function setSize(base, zoom) {
    BASE = base;
    ZOOM = zoom;
  }

  function setZoom(zoom) {
    ZOOM = zoom;
  }

  function setMaxH(hours) {
    MAXH = hours;
  }

  // A fixed menu's top left at a point of the window. A transform on the
  // window moves the frame a fixed surface is placed in: that offset is
  // taken back. WebKitGTK, painting without compositing, can leave what a
  // press's own handler showed unpainted until something asks for a frame
  // (the menu is there and takes keys, the screen shows nothing), so the
  // placing asks for one.
  function placeFixed(node, left, top) {
    node.style.left = left + 'px';
    node.style.top = top + 'px';
    const r = node.getBoundingClientRect();
    if (Math.abs(r.left - left) > 0.5) node.style.left = 2 * left - r.left + 'px';
    if (Math.abs(r.top - top) > 0.5) node.style.top = 2 * top - r.top + 'px';
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => {});
  }

  // The keys of a small menu of `.mi` items: arrows, Tab and Home/End move
  // the focus round, Escape closes, Enter and Space press the focused item.
  function menuKeys(e, items, press, close) {
    const at = items.indexOf(document.activeElement);
    const take = () => {
      e.preventDefault();
      e.stopPropagation();
    };
    const to = (i) => {
      take();
      if (items.length) items[(i + items.length) % items.length].focus({ preventScroll: true });
    };
    if (e.key === 'ArrowDown' || (e.key === 'Tab' && !e.shiftKey)) to(at + 1);
    else if (e.key === 'ArrowUp' || (e.key === 'Tab' && e.shiftKey)) to(at - 1);
    else if (e.key === 'Home') to(0);
    else if (e.key === 'End') to(items.length - 1);
    else if (e.key === 'Escape') {
      take();
      close(true);
    } else if (e.key === 'Enter' || e.key === ' ') {
      take();
      press(items[at]);
    }
  }

  return Object.freeze({
    HAS_BRIDGE, invoke, listen, sameFields, sane, setSize, setZoom, setMaxH, placeFixed, menuKeys,
    HOUR, L, setNow, now, today0, offset, setOffset, scanTime, setScanTime, lastLooked, setLastLooked,
    HEAD, FOOT0, foot, setFoot, BANDPAD, MINW, MINH, GLH, ROW, YB, ROW2, YB2, CAPN, BR, POPW, NOTCH, WEEK, MINS, STRETCH_H,
    UNITS, SCALES, VIEW, PHASES, PINCH_SEEN,
  });
})();

// Page globals other modules and the modules still to come use by name:
// the bridge, the size globals, and the two markup helpers.

function invoke(name, args) {
  return VornaBase.invoke(name, args);
}

function listen(name, handler) {
  return VornaBase.listen(name, handler);
}

let MAXH = 504;
const POPH = 536;
const LP = 18;
let BASE = 1;
let ZOOM = 1;
const ZSTEPS = [0.8, 0.9, 1, 1.1, 1.25, 1.4, 1.5];

// --- markup ---

// Outside text as markup text or an attribute value: & < > " and ' escaped.
function esc(value) {
  return String(value == null ? '' : value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// An element of the tag, with the class and inner markup when given.
function el(tag, cls, html) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (html != null) node.innerHTML = html;
  return node;
}
