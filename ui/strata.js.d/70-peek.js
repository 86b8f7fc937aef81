// The list view's actions handed to the page, its peek, the count's tip and a
// line's Open.
// Looked up in the table when called, since later parts give them: R,
// pickClick (90-rows.js).
// uses: VornaBase
(function (table) {
  'use strict';
  const {
    // 00-model.js
    MONTHS, finite, num, plural, clock, peekTime, actionOf,
    // 10-drawing.js
    clamp, markClass, appName,
    // 30-patching.js
    still,
    // 40-host.js
    H, S, wired, flag, put, whileOpen, page, hook, global, mainState, zoom, drawList, placeGrip,
    // 50-lens-host.js
    holdName, rowName, lensClick, lensKey,
    // 60-band.js
    bandClickRoute,
  } = table;

  // --- actions handed to the page ---

  function act(type, key, project, anchor) {
    let k = key;
    const copy = k && S.byKey.get(k);
    if (copy && copy.carry) k = copy.ref;
    const session = (k && S.byKey.get(k)) || null;
    const detail = { type, session, project: project || (session ? session.project : null), anchor: anchor || null };
    if (H.el) H.el.dispatchEvent(new CustomEvent('base:action', { bubbles: true, composed: true, detail }));
    if (type === 'chip' && detail.project) {
      const menu = page('openChipMenu');
      if (typeof menu === 'function') menu(detail.project, anchor);
      return;
    }
    if (typeof wired.onAction === 'function') return wired.onAction(type, k, detail.project, anchor);
    const fn = type === 'more' ? hook('openCtaMenu') : type === 'peek' ? hook('openCtaGo') || page('openIn') : type === 'pill' ? page('pickLine') : null;
    if (typeof fn === 'function' && k) fn(k, anchor);
  }

  function toggleRow(key) {
    hidePeek();
    table.R.forSel.delete(key);
    if (S.open.has(key)) S.open.delete(key);
    else S.open.add(key);
    still(() => drawList(S.scroll), H);
    placeGrip();
  }

  function onClick(e) {
    const target = e.composedPath()[0];
    if (bandClickRoute(e, target) || lensClick(target)) return;
    const hit = target && target.closest ? target.closest('.chip,.pl,.lh,.lv,.cap,.nm') : null;
    if (!S.M || table.pickClick(e, hit)) return;
    if (!hit || hit.classList.contains('off')) return;
    const kindOf = hit.classList[0];
    if (kindOf === 'chip' && hit.hasAttribute('data-apps')) return toggleRow(hit.getAttribute('data-p'));
    if (kindOf === 'cap') return holdName(rowName(hit.getAttribute('data-p')));
    if (kindOf === 'nm' && !hit.hasAttribute('data-g') && !(e.metaKey || e.ctrlKey || e.shiftKey)) {
      return holdName(rowName(hit.getAttribute('data-p')));
    }
    if (kindOf === 'pl' || kindOf === 'lh' || kindOf === 'lv') return act('pill', hit.getAttribute('data-s'), null, hit);
  }

  function onKey(e) {
    if (lensKey(e)) return;
    if (e.key !== 'Enter' && e.key !== ' ') return;
    const target = e.composedPath()[0];
    if (target && target.classList && target.classList.contains('chip') && target.hasAttribute('data-apps')) {
      e.preventDefault();
      toggleRow(target.getAttribute('data-p'));
    }
  }

  // --- the peek, the count's tip and a line's Open ---
  //
  // Hovering a pill, a ledger line or a bead shows the peek over it: the
  // session's title, its app's mark, its times and one Open. On a ledger
  // line the card keeps only its words and lets the pointer through; the
  // line's own Open stands at the line's right end instead. A dense
  // capsule's peek counts its sessions. The peek's elements are made once
  // with the panel and only set where a value changes.

  const PEEK_HIDE_MS = 140;
  const PEEK_HALF = 135; // the least distance of the peek's centre from the panel's sides
  const PEEK_LIFT = 11; // the peek's bottom above its target's top
  const PEEK_REACH = 40; // the peek points at the middle of its target's first 40 px
  const GO_INSET = 8; // a line's Open stands this far in from the line's right end
  const TIP_GAP = 3;
  const TIP_EDGE = 4;
  const HOVERS = '.pl[data-s],.lh[data-s],.lv[data-s],.cap[data-c]';

  const P = {
    el: null, text: null, title: null, mark: null, time: null, btn: null, icon: null, word: null, go: null, tip: null,
    key: null, cap: null, pending: null, line: null, tipOn: false, tipWords: '', ptr: null,
  };

  // The Open's face for a session: the session actions' own answer, else
  // the session's action word when something can take the session there,
  // else nothing (the button is not shown).
  function openFace(info, line, canGo) {
    if (info && typeof info === 'object') {
      return {
        label: typeof info.label === 'string' ? info.label : '', icon: typeof info.icon === 'string' ? info.icon : '',
        tip: typeof info.tip === 'string' ? info.tip : '', more: !!info.more, app: typeof info.app === 'string' ? info.app : '',
      };
    }
    return { label: canGo && line ? actionOf(line) + ' \u2197' : '', icon: '', tip: '', more: false, app: '' };
  }

  // The peek's time words: a line more than a week back says its date first.
  function peekWords(line, now, off) {
    let words = peekTime(line, now, off);
    if (line.day >= 7 && !line.carry && !line.spans) {
      const d = new Date(line.t1 + off);
      words = MONTHS[d.getUTCMonth()] + ' ' + d.getUTCDate() + ' ' + words;
    }
    return words;
  }

  // A dense capsule's peek: how many sessions and when.
  function capWords(row, index) {
    const cap = row && row.caps ? row.caps[index] : null;
    if (!cap) return null;
    const running = row.day === 0 && cap.live.includes('run');
    return { title: plural(cap.n, 'session'), time: clock(cap.start) + ' \u2013 ' + (running ? 'now' : clock(cap.end)) };
  }

  // The words a line's Open reads out: "Continue in Codex" and the line's title.
  function goLabel(label, app, lineLabel) {
    const own = String(lineLabel || '').replace(/^Open /, '');
    return String(label || '').replace(/ \u2197$/, '') + (app ? ' in ' + app : '') + (own ? ' ' + own : '');
  }

  // Where the peek stands over a point at x on a panel W wide, the card
  // being cardW wide: its centre, and its arrow's offset from the card's
  // middle.
  function peekPlace(x, W, cardW) {
    const half = Math.max(PEEK_HALF, (cardW || 0) / 2 + TIP_EDGE);
    const cx = W < 2 * half ? W / 2 : clamp(x, half, W - half);
    const room = Math.max(0, (cardW || 0) / 2 - 12);
    return { cx, arrow: clamp(x - cx, -room, room) };
  }

  // The count's tip: the row's apps, newest first, each with its mark.
  function appTipWords(apps, n) {
    const list = (apps || []).filter(Boolean);
    if (list.length === 1) return [{ app: list[0], text: n > 1 ? 'All ' + n + ' in ' + appName(list[0]) : appName(list[0]) }];
    return list.map((app) => ({ app, text: appName(app) }));
  }

  function setAttr(node, name, value) {
    if (value == null) {
      if (node.hasAttribute(name)) node.removeAttribute(name);
    } else if (node.getAttribute(name) !== value) node.setAttribute(name, value);
  }

  function bindPeek(panel) {
    const peekEl = panel.querySelector('.peek');
    Object.assign(P, {
      el: peekEl, text: peekEl.firstElementChild, title: peekEl.querySelector('div > b'), mark: peekEl.querySelector('div > span > i'),
      time: peekEl.querySelector('div > span > em'), btn: peekEl.querySelector(':scope > a'), go: panel.querySelector('.lgo'),
      tip: panel.querySelector('.ktip'),
    });
    panel.addEventListener('mouseover', onPeekOver);
    panel.addEventListener('mouseout', onPeekOut);
    for (const button of [P.btn, P.go]) {
      button.addEventListener('click', onOpenClick);
      button.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        e.preventDefault();
        e.stopPropagation();
        onOpenClick(e);
      });
    }
    // Where the pointer is, for the hover that comes back after a menu.
    window.addEventListener('mousemove', (e) => { P.ptr = { x: e.clientX, y: e.clientY }; }, true);
    window.addEventListener('mouseout', (e) => { if (!e.relatedTarget) P.ptr = null; }, true);
  }

  function ctaMenuOpen() {
    const cta = hook('__openCta');
    return !!(cta && cta.menu && cta.menu.list);
  }

  function stopHide() {
    if (P.pending) clearTimeout(P.pending);
    P.pending = null;
  }

  function hideSoon() {
    stopHide();
    P.pending = setTimeout(() => {
      P.pending = null;
      hidePeek();
    }, PEEK_HIDE_MS);
  }

  function shownAt(node) {
    if (!node || !node.isConnected || node.classList.contains('off')) return false;
    const r = node.getBoundingClientRect();
    return r.width > 0 || r.height > 0;
  }

  function drawnWith(sel, name, value) {
    if (!H.content) return null;
    const v = typeof CSS !== 'undefined' && CSS.escape ? CSS.escape(value) : String(value).replace(/["\\]/g, '\\$&');
    const node = H.content.querySelector(sel + '[' + name + '="' + v + '"]:not(.off)');
    return shownAt(node) ? node : null;
  }

  function rectIn(node) {
    const r = node.getBoundingClientRect();
    const pr = H.panel.getBoundingClientRect();
    const z = zoom();
    return { left: (r.left - pr.left) / z, top: (r.top - pr.top) / z, width: r.width / z, height: r.height / z, right: (r.right - pr.left) / z, bottom: (r.bottom - pr.top) / z };
  }

  function showCard(yes) {
    put(P.el, 'hidden', !yes);
    flag(P.el, 'on', yes);
  }

  // Stands the peek over its target element.
  function placePeek(target) {
    const r = rectIn(target);
    const x = r.left + Math.min(r.width, PEEK_REACH) / 2;
    showCard(true);
    const at = peekPlace(x, H.panel.offsetWidth, P.el.offsetWidth);
    put(P.el, 'left', num(at.cx) + 'px');
    put(P.el, 'top', num(r.top - PEEK_LIFT) + 'px');
    put(P.el, '--pax', num(at.arrow) + 'px');
  }

  function mainSession(key) {
    const st0 = mainState();
    const ds = (st0 && st0.ds) || global(() => (typeof DS !== 'undefined' ? DS : null));
    return (ds && ds.SBY && (ds.SBY instanceof Map ? ds.SBY.get(key) : ds.SBY[key])) || null;
  }

  function openInfo(key) {
    const info = hook('openCtaInfo');
    if (typeof info !== 'function') return null;
    try {
      return info(key) || null;
    } catch (_) {
      return null;
    }
  }

  function setFace(button, face) {
    const icon = button.querySelector('.oci');
    const word = button.querySelector('span > b');
    put(word, 'text', face.label);
    if (face.icon) setAttr(icon, 'src', face.icon);
    put(icon, 'hidden', !face.icon);
    flag(button, 'more', !!face.more);
  }

  function showPeek(key) {
    const line = key != null ? S.byKey.get(key) : null;
    const target = line && (drawnWith('.pl', 'data-s', key) || drawnWith('.lv', 'data-s', key));
    if (!target) return hidePeek();
    P.key = key;
    P.cap = null;
    const own = line.carry ? line.ref : line.key;
    const main = mainSession(own);
    if (!line.title && !(main && main.title)) {
      const want = page('wantFull');
      if (typeof want === 'function') want([own]);
    }
    put(P.title, 'text', line.title || (main && main.title) || 'Untitled session');
    const app = line.app;
    put(P.mark, 'class', markClass(app));
    setAttr(P.mark, 'role', 'img');
    setAttr(P.mark, 'aria-label', appName(app));
    setAttr(P.mark, 'title', appName(app));
    const scanNow = global(() => (typeof VornaBase === 'object' ? VornaBase.now() : null));
    put(P.time, 'text', peekWords(line, finite(scanNow) ? scanNow : Date.now(), S.ctxOff || 0));
    const face = openFace(openInfo(own), line, typeof hook('openCtaGo') === 'function');
    setFace(P.btn, face);
    put(P.btn, 'hidden', !face.label);
    setAttr(P.btn, 'title', face.tip || null);
    setAttr(P.btn, 'aria-label', null);
    setAttr(P.el, 'data-s', key);
    setAttr(P.el, 'data-p', null);
    flag(P.el, 'cp', false);
    flag(P.el, 'nb', showGo(key, face.label, face.icon, face.app, face.more));
    placePeek(target);
  }

  function showCap(capEl) {
    const rowKey = capEl && capEl.getAttribute('data-p');
    const index = capEl ? Number(capEl.getAttribute('data-c')) : NaN;
    const row = rowKey != null && S.M ? S.M.byKey[rowKey] : null;
    const words = row && Number.isInteger(index) ? capWords(row, index) : null;
    if (!words || !shownAt(capEl)) return hidePeek();
    P.key = 'cap:' + rowKey + ':' + index;
    P.cap = { row: rowKey, index };
    put(P.title, 'text', words.title);
    put(P.time, 'text', words.time);
    put(P.mark, 'class', 'no');
    for (const name of ['role', 'aria-label', 'title']) setAttr(P.mark, name, null);
    setFace(P.btn, { label: 'Show all', icon: '', more: false });
    put(P.btn, 'hidden', false);
    setAttr(P.btn, 'title', null);
    setAttr(P.btn, 'aria-label', 'Show every ' + row.name + ' session');
    setAttr(P.el, 'data-s', null);
    setAttr(P.el, 'data-p', row.name);
    flag(P.el, 'cp', true);
    flag(P.el, 'nb', false);
    hideGo();
    placePeek(capEl);
  }

  function hideGo() {
    if (P.line) flag(P.line, 'on', false);
    P.line = null;
    if (!P.go) return;
    flag(P.go, 'on', false);
    put(P.go, 'hidden', true);
    setAttr(P.go, 'data-s', null);
  }

  // The top of what the list shows: under the ruler and the sticky day
  // while they show.
  function listTop() {
    let top = H.scroller.offsetTop;
    if (H.ruler && H.ruler.classList.contains('on')) top = Math.max(top, H.ruler.offsetTop + H.ruler.offsetHeight);
    if (H.stick && H.stick.classList.contains('on')) top = Math.max(top, H.stick.offsetTop + H.stick.offsetHeight);
    return top;
  }

  // Shows the Open at the end of the ledger line of that key, when the
  // line is in view and the session can be taken somewhere; whether there
  // is such a line.
  function showGo(key, label, icon, app, more) {
    const line = drawnWith('.lh', 'data-s', key);
    if (P.line && P.line !== line) flag(P.line, 'on', false);
    if (!line) {
      hideGo();
      return false;
    }
    const r = rectIn(line);
    const mid = r.top + r.height / 2;
    if (mid < listTop() || mid > H.scroller.offsetTop + H.scroller.clientHeight) {
      hideGo();
      return true;
    }
    if (!label) {
      hideGo();
      return true;
    }
    setFace(P.go, { label, icon, more });
    setAttr(P.go, 'data-s', key);
    setAttr(P.go, 'aria-label', goLabel(label, app, line.getAttribute('aria-label')));
    put(P.go, 'left', num(r.right - GO_INSET) + 'px');
    put(P.go, 'top', num(mid) + 'px');
    put(P.go, 'hidden', false);
    flag(P.go, 'on', true);
    flag(line, 'on', true);
    P.line = line;
    return true;
  }

  function hidePeek() {
    stopHide();
    P.key = null;
    P.cap = null;
    hideGo();
    if (!P.el) return;
    showCard(false);
    flag(P.el, 'nb', false);
    setAttr(P.el, 'data-s', null);
    setAttr(P.el, 'data-p', null);
  }

  // After a redraw the peek stands over its pill's new place, or goes.
  function followPeek() {
    if (P.key == null) return;
    if (P.pending) return hidePeek();
    if (P.cap) {
      const capEl = H.content.querySelector('.cap[data-p="' + (typeof CSS !== 'undefined' && CSS.escape ? CSS.escape(P.cap.row) : P.cap.row) + '"][data-c="' + P.cap.index + '"]:not(.off)');
      return capEl ? showCap(capEl) : hidePeek();
    }
    showPeek(P.key);
  }

  function hoverOf(node) {
    const hit = node && node.closest ? node.closest(HOVERS) : null;
    return hit && !hit.classList.contains('off') && H.content.contains(hit) ? hit : null;
  }

  function capKeyOf(node) {
    return 'cap:' + node.getAttribute('data-p') + ':' + node.getAttribute('data-c');
  }

  function keyOfHover(hit) {
    return hit.classList.contains('cap') ? capKeyOf(hit) : hit.getAttribute('data-s');
  }

  function onPeekOver(e) {
    const target = e.composedPath()[0];
    if (!target || !target.closest) return;
    const chip = target.closest('.content .chip[data-apps]');
    if (chip && !chip.classList.contains('off')) showAppTip(chip);
    if (target.closest('.peek,.lgo')) return stopHide();
    const hit = hoverOf(target);
    if (!hit) return;
    stopHide();
    if (ctaMenuOpen()) return;
    const key = keyOfHover(hit);
    if (P.key === key) return;
    if (hit.classList.contains('cap')) showCap(hit);
    else showPeek(key);
  }

  // Whether the pointer, going onto `to`, stays with the peek's own target.
  function staysWith(to) {
    if (!to || !to.closest || P.key == null) return false;
    if (to.closest('.peek')) return true;
    const go = to.closest('.lgo');
    if (go) return go.getAttribute('data-s') === P.key;
    const hit = hoverOf(to);
    return !!hit && keyOfHover(hit) === P.key;
  }

  function onPeekOut(e) {
    const from = e.composedPath()[0];
    const to = e.relatedTarget;
    if (P.tipOn && from && from.closest) {
      const chip = from.closest('.content .chip[data-apps]');
      if (chip && !(to && chip.contains(to))) hideAppTip();
    }
    if (!from || !from.closest) return;
    const left = from.closest('.peek,.lgo') || hoverOf(from);
    if (!left || (to && left.contains(to))) return;
    if (P.key == null) return;
    if (ctaMenuOpen()) return stopHide();
    if (staysWith(to)) return stopHide();
    if (left === P.el) return hidePeek();
    hideSoon();
  }

  function onOpenClick(e) {
    const button = e.currentTarget;
    e.stopPropagation();
    if (button === P.btn && P.cap) {
      const row = S.M ? S.M.byKey[P.cap.row] : null;
      hidePeek();
      if (row) showAllOf(row);
      return;
    }
    const key = button.getAttribute('data-s') || (button === P.btn ? P.el.getAttribute('data-s') : null);
    if (!key) return;
    const caret = e.composedPath()[0];
    if (caret && caret.closest && caret.closest('.car') && button.classList.contains('more')) {
      act('more', key, null, caret.closest('.car'));
      return;
    }
    act('peek', key, null, button);
  }

  // "Show all" on a capsule: the project held when the list can hold one,
  // else its row opened into lines.
  function showAllOf(row) {
    if (typeof holdName === 'function') return holdName(row.name);
    if (!S.open.has(row.key)) toggleRow(row.key);
  }

  // Back after a menu closed: the peek and the line's Open for what is
  // under the pointer now.
  function rehover() {
    whileOpen(() => {
      if (!H.el || !H.el.isConnected) return;
      const menus = page('openMenus');
      if (typeof menus === 'function' && menus().length) return;
      const under = P.ptr && H.root.elementFromPoint ? H.root.elementFromPoint(P.ptr.x, P.ptr.y) : null;
      if (P.key != null && !staysWith(under)) hidePeek();
      const hit = hoverOf(under);
      if (!hit) return;
      if (hit.classList.contains('cap')) showCap(hit);
      else showPeek(hit.getAttribute('data-s'));
    }, 0);
  }

  function showAppTip(chip) {
    const row = S.M ? S.M.byKey[chip.getAttribute('data-p')] : null;
    const apps = String(chip.getAttribute('data-apps') || '').split(' ').filter(Boolean);
    const words = appTipWords(apps, row ? row.n : 0);
    if (!words.length) return hideAppTip();
    const text = words.map((w) => w.app + '\u0000' + w.text).join('\u0001');
    if (P.tipWords !== text) {
      const parts = [];
      words.forEach((w, i) => {
        if (i) parts.push(document.createTextNode(' \u00b7 '));
        const mark = document.createElement('i');
        mark.className = markClass(w.app);
        parts.push(mark, document.createTextNode(w.text));
      });
      P.tip.replaceChildren(...parts);
      P.tipWords = text;
    }
    flag(P.tip, 'ap', true);
    put(P.tip, 'hidden', false);
    P.tipOn = true;
    const r = rectIn(chip);
    const room = H.panel.offsetWidth - P.tip.offsetWidth - TIP_EDGE;
    put(P.tip, 'left', num(Math.max(TIP_EDGE, Math.min(r.left, room))) + 'px');
    put(P.tip, 'top', num(r.bottom + TIP_GAP) + 'px');
  }

  function hideAppTip() {
    if (!P.tipOn) return;
    P.tipOn = false;
    put(P.tip, 'hidden', true);
    flag(P.tip, 'ap', false);
  }

  function peekScrolled() {
    hidePeek();
    hideAppTip();
  }

  Object.assign(table, {
    act, toggleRow, onClick, onKey, P, openFace, peekWords, capWords, goLabel, peekPlace,
    appTipWords, setAttr, bindPeek, showPeek, showCap, hidePeek, followPeek, rehover, hideAppTip,
    peekScrolled,
  });
})(VornaStrata);
