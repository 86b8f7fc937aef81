// The application's window commands stood in for in chromium, and the
// pop-down opened the way the application opens it: a `vorna://open` event
// with the tray item's rectangle, the page placing itself and asking for
// win_frame and win_show. The stand-in keeps every call in
// `window.__winCalls`, answers from `window.__winAnswers` (by name: { value },
// { refuse: text } or { hold: true }, released with `window.__winRelease`),
// takes each frame asked for as the window's (win_state answers it), and
// `window.__emit(name, payload)` delivers an event to the page's listeners.

import { openPage } from './browser.mjs';

export const ITEM = { x: 900, y: 0, w: 30, h: 24, wx: 0, wy: 25, ww: 1920, wh: 1055, scale: 1, hidden: false };

export const SCREENS = [{ x: 0, y: 0, w: 1920, h: 1080, wx: 0, wy: 25, ww: 1920, wh: 1055, scale: 1 }];

export function windowStandIn({ screens, view }) {
  if (view) localStorage.setItem('vorna.view', JSON.stringify(view));
  const FRAMED = ['win_frame', 'win_show'];
  window.__winCalls = [];
  window.__winFrame = null;
  window.__winAnswers = {
    win_frame: { value: null }, win_mode: { value: null }, win_show: { value: null }, win_hide: { value: null },
    screens: { value: screens }, item_rect: { value: null }, window_diag: { value: null },
    window_pressed: { value: { first: false, asked: false, app: { active: true, held: false, simulated: true } } },
    begin_move: { refuse: 'released' }, begin_resize: { refuse: 'released' },
  };
  const held = {};
  window.__winRelease = (name, value) => {
    const waiting = held[name] || [];
    delete held[name];
    for (const resolve of waiting) resolve(value);
  };
  const answer = (name, args) => {
    window.__winCalls.push({ name, args: JSON.parse(JSON.stringify(args || {})), t: Date.now() });
    if (FRAMED.includes(name)) window.__winFrame = { x: args.x, y: args.y, w: args.w, h: args.h };
    if (name === 'win_state') {
      const f = window.__winFrame;
      return Promise.resolve(f && { visible: true, focused: true, on_top: true, ...f, scale: 1 });
    }
    const a = window.__winAnswers[name];
    if (a.refuse) return Promise.reject(new Error(a.refuse));
    if (a.hold) return new Promise((resolve) => { (held[name] = held[name] || []).push(resolve); });
    if (FRAMED.includes(name) && typeof window.__followFrame === 'function') window.__followFrame();
    return Promise.resolve(a.value);
  };
  const emitters = {};
  window.__emit = (name, payload) => (emitters[name] || []).forEach((handler) => handler({ event: name, payload }));
  let bridge = null;
  Object.defineProperty(window, '__VORNA__', {
    configurable: true,
    get: () => bridge,
    set(real) {
      bridge = {
        core: {
          invoke: (name, args) => (name in window.__winAnswers || name === 'win_state'
            ? answer(name, args) : real.core.invoke(name, args)),
        },
        event: {
          listen(name, handler) {
            (emitters[name] = emitters[name] || []).push(handler);
            return real.event.listen(name, handler);
          },
        },
      };
    },
  });
}

// A page over the host with the window commands stood in for, booted. The
// window's own suites look at an empty stage: the list view, which would
// cover it, is switched off unless view says otherwise.
export async function openStubbed(browser, url, { viewport = { width: 496, height: 543 }, view = 'lanes' } = {}) {
  const opened = await openPage(browser, url, { init: { script: windowStandIn, arg: { screens: SCREENS, view } } });
  await opened.page.setViewportSize(viewport);
  await opened.page.waitForFunction(() => window.__boot, null, { timeout: 10000 });
  return opened;
}

// The window calls made so far, by name when given.
export function winCalls(page, name) {
  return page.evaluate((n) => window.__winCalls.filter((c) => !n || c.name === n), name);
}

// Opens the docked pop-down under the item as the application does, and
// gives the browser's viewport the frame the page asked for.
export async function openDocked(page, item = ITEM) {
  await page.evaluate((rect) => {
    window.__winCalls.length = 0;
    window.__emit('vorna://open', rect);
  }, item);
  await page.waitForFunction(() => !window.__state.closed && window.__winCalls.some((c) => c.name === 'win_show'));
  await fitViewport(page);
}

// The viewport as large as the window frame the page last asked for.
export async function fitViewport(page) {
  const size = await page.evaluate(() => ({ w: window.__winFrame.w / ZOOM, h: window.__winFrame.h / ZOOM }));
  await page.setViewportSize({ width: Math.round(size.w), height: Math.round(size.h) });
}

// From now on the viewport takes each frame the page asks for as the host
// would, at once, rather than when the suite gets round to fitViewport: the
// page gives a host 650 ms to widen the window before it lays the drawer
// over it, and a suite waiting on the engine can easily take longer.
export async function followFrames(page) {
  await page.exposeBinding('__followFrame', () => fitViewport(page).catch(() => {}));
}

// A stand-in for the lanes' header, so that a press has a header to move.
export function addHeader(page) {
  return page.evaluate(() => {
    let head = document.querySelector('.stage .head');
    if (!head) {
      head = document.createElement('div');
      head.className = 'head';
      head.style.cssText = 'position:absolute;left:0;top:0;right:0;height:33px';
      document.querySelector('.stage').appendChild(head);
    }
    return true;
  });
}
