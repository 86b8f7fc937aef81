// The list view's patching of kept elements, its seats and its motion.
// uses: nothing
(function (table) {
  'use strict';
  const {
    // 00-model.js
    num,
    // 10-drawing.js
    TAG,
  } = table;

  // --- patching kept elements ---

  const KEPT = new WeakMap(); // container -> key -> element
  const GIVEN = new WeakMap(); // element -> what the patch last set on it

  function shapeOf(parts) {
    return parts.map((part) => (Array.isArray(part) ? part[0] : '#')).join(' ');
  }

  function partNode(doc, part) {
    if (!Array.isArray(part)) return doc.createTextNode(String(part));
    const node = doc.createElement(TAG.test(part[0]) ? part[0] : 'span');
    if (part[1]) node.className = part[1];
    if (part[3]) node.setAttribute('style', part[3]);
    if (part[2] != null && part[2] !== '') node.textContent = String(part[2]);
    return node;
  }

  function setText(node, text) {
    const only = node.firstChild;
    if (only && only === node.lastChild && only.nodeType === 3) {
      if (only.data !== text) only.data = text;
    } else if (node.textContent !== text) {
      node.textContent = text;
    }
  }

  function setParts(node, parts, given) {
    const shape = shapeOf(parts);
    if (shape !== given.shape) {
      while (node.firstChild) node.removeChild(node.firstChild);
      for (const part of parts) node.appendChild(partNode(node.ownerDocument, part));
      given.shape = shape;
      return;
    }
    let child = node.firstChild;
    for (const part of parts) {
      if (!Array.isArray(part)) {
        const text = String(part);
        if (child.data !== text) child.data = text;
      } else {
        const cls = part[1] || '';
        if (child.className !== cls) child.className = cls;
        const style = part[3] || '';
        const had = child.getAttribute('style') || '';
        if (style !== had) {
          if (style) child.setAttribute('style', style);
          else child.removeAttribute('style');
        }
        setText(child, part[2] == null ? '' : String(part[2]));
      }
      child = child.nextSibling;
    }
  }

  function setAttrs(node, attrs, given) {
    const was = given.a || {};
    const now = attrs || {};
    for (const name of Object.keys(was)) if (!Object.prototype.hasOwnProperty.call(now, name)) node.removeAttribute(name);
    for (const [name, value] of Object.entries(now)) {
      if (was[name] !== value) node.setAttribute(name, String(value));
    }
    given.a = attrs || null;
  }

  // Whether two attribute sets, or two lists of parts, are the same as
  // JSON texts would be.
  function sameAttrs(a, b) {
    if (!a || !b) return !a === !b;
    let n = 0;
    for (const name in a) {
      if (!Object.prototype.hasOwnProperty.call(a, name)) continue;
      if (!Object.prototype.hasOwnProperty.call(b, name) || a[name] !== b[name]) return false;
      n++;
    }
    for (const name in b) if (Object.prototype.hasOwnProperty.call(b, name)) n--;
    return n === 0;
  }

  function sameParts(a, b) {
    if (!a || !b) return !a === !b;
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) {
      const x = a[i];
      const y = b[i];
      if (Array.isArray(x) !== Array.isArray(y)) return false;
      if (!Array.isArray(x)) {
        if (x !== y) return false;
        continue;
      }
      if (x.length !== y.length) return false;
      for (let j = 0; j < x.length; j++) if (x[j] !== y[j]) return false;
    }
    return true;
  }

  // Whether the element already shows the item.
  function shows(given, item) {
    return given.c === (item.c || '') && given.s === (item.s || '') && sameAttrs(item.a, given.a) && sameParts(item.h, given.h);
  }

  // Brings the item's element in line with it; the number of changes. What
  // it sets is remembered as copies, so an item changed later by its maker
  // still compares against what the element shows.
  function update(node, item, given) {
    let changes = 0;
    const cls = item.c || '';
    if (cls !== given.c) {
      node.className = cls;
      given.c = cls;
      changes++;
    }
    const style = item.s || '';
    if (style !== given.s) {
      if (style) node.setAttribute('style', style);
      else node.removeAttribute('style');
      given.s = style;
      changes++;
    }
    if (!sameAttrs(item.a, given.a)) {
      setAttrs(node, item.a, given);
      given.a = item.a ? Object.assign({}, item.a) : null;
      changes++;
    }
    if (!sameParts(item.h, given.h)) {
      setParts(node, item.h || [], given);
      given.h = item.h ? item.h.map((part) => (Array.isArray(part) ? part.slice() : part)) : null;
      changes++;
    }
    return changes;
  }

  // Brings the container's kept elements in line with the items: the
  // number of changes made (0 when everything already matched). Children
  // the patch did not make are left where they are.
  function patch(box, items) {
    let kept = KEPT.get(box);
    if (!kept) KEPT.set(box, (kept = new Map()));
    const n = items.length;
    const wanted = new Set();
    for (let i = 0; i < n; i++) wanted.add(items[i].k);
    let changes = 0;
    for (const [key, node] of kept) {
      if (wanted.has(key)) continue;
      node.remove();
      kept.delete(key);
      changes++;
    }
    const at = places(box);
    const nodes = seatNodes(kept, items, at);
    for (let i = 0; i < n; i++) {
      const item = items[i];
      let node = nodes[i];
      if (!node) {
        node = box.ownerDocument.createElement('div');
        GIVEN.set(node, { k: item.k, c: '', s: '', a: null, h: null, shape: '' });
        nodes[i] = node;
        changes++;
      }
      const given = GIVEN.get(node);
      given.k = item.k;
      kept.set(item.k, node);
      changes += update(node, item, given);
    }
    return changes + order(box, nodes, at);
  }

  // --- seats following what they show ---
  //
  // Scrolling a screen shifts every numbered seat onto what the next seat
  // showed. Before anything is written, an item whose own seat shows
  // something else takes the seat of its kind that already shows exactly
  // it, and the seat it leaves goes to the item whose seat it took; only
  // what came into the window is then written, and the few seats that
  // change places move. Fixed keys keep their own element.

  // The element for each item: its own seat when that already shows it,
  // else a seat of its kind showing it, else its own seat or one let go;
  // none for an item that needs a new element. Hidden seats are given out
  // last, so what comes into the window takes the seats already past the
  // ones that stay, and it is hidden seats that change places. at: each
  // child's place in the container.
  function seatNodes(kept, items, at) {
    const n = items.length;
    const nodes = new Array(n).fill(null);
    const taken = new Set();
    let loose = 0;
    for (let i = 0; i < n; i++) {
      const node = kept.get(items[i].k);
      if (node && shows(GIVEN.get(node), items[i])) {
        nodes[i] = node;
        taken.add(node);
      } else loose++;
    }
    if (!loose) return nodes;
    for (let i = 0; i < n; i++) {
      if (nodes[i] && hidden(items[i])) {
        taken.delete(nodes[i]);
        nodes[i] = null;
      }
    }
    const showing = new Map(); // kind -> style -> its numbered seats not yet taken
    for (const [key, node] of kept) {
      if (taken.has(node) || key.indexOf('#') < 0) continue;
      const kind = kindOf(key);
      let byStyle = showing.get(kind);
      if (!byStyle) showing.set(kind, (byStyle = new Map()));
      const style = GIVEN.get(node).s;
      const list = byStyle.get(style);
      if (list) list.push(node);
      else byStyle.set(style, [node]);
    }
    for (let i = 0; i < n; i++) {
      const item = items[i];
      if (nodes[i] || item.k.indexOf('#') < 0 || hidden(item)) continue;
      const byStyle = showing.get(kindOf(item.k));
      const list = byStyle && byStyle.get(item.s || '');
      if (!list) continue;
      for (let j = list.length - 1; j >= 0; j--) {
        const node = list[j];
        if (taken.has(node) || !shows(GIVEN.get(node), item)) continue;
        list.splice(j, 1);
        nodes[i] = node;
        taken.add(node);
        break;
      }
    }
    for (let i = 0; i < n; i++) {
      if (nodes[i] || hidden(items[i])) continue;
      const own = kept.get(items[i].k);
      if (own && !taken.has(own)) {
        nodes[i] = own;
        taken.add(own);
      }
    }
    const spare = new Map(); // kind -> seats left without an item, in the container's order
    for (const [key, node] of kept) {
      if (taken.has(node)) continue;
      const kind = kindOf(key);
      const list = spare.get(kind);
      if (list) list.push(node);
      else spare.set(kind, [node]);
    }
    const place = (node) => (at.has(node) ? at.get(node) : -1);
    for (const list of spare.values()) list.sort((x, y) => place(x) - place(y));
    let past = -1; // the place of the last element given out
    for (let i = 0; i < n; i++) {
      if (!nodes[i]) {
        const list = spare.get(kindOf(items[i].k));
        if (!list || !list.length) continue;
        let j = list.findIndex((node) => place(node) > past);
        if (j < 0) j = 0;
        nodes[i] = list[j];
        list.splice(j, 1);
      }
      past = Math.max(past, place(nodes[i]));
    }
    return nodes;
  }

  function hidden(item) {
    return !item.s && (' ' + (item.c || '') + ' ').indexOf(' off ') >= 0;
  }

  function places(box) {
    const at = new Map();
    let i = 0;
    for (let child = box.firstChild; child; child = child.nextSibling) at.set(child, i++);
    return at;
  }

  function kindOf(key) {
    const at = key.indexOf('#');
    return at < 0 ? key : key.slice(0, at);
  }

  // Puts the elements in the items' order, moving as few as it can: those
  // outside the longest run already in order. The number of moves.
  function order(box, nodes, at) {
    const n = nodes.length;
    // The longest increasing run of places, by patience sorting.
    const tails = [];
    const back = new Array(n).fill(-1);
    for (let j = 0; j < n; j++) {
      const p = at.get(nodes[j]);
      if (p == null) continue;
      let lo = 0;
      let hi = tails.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (at.get(nodes[tails[mid]]) < p) lo = mid + 1;
        else hi = mid;
      }
      back[j] = lo > 0 ? tails[lo - 1] : -1;
      tails[lo] = j;
    }
    const stays = new Set();
    for (let j = tails.length ? tails[tails.length - 1] : -1; j >= 0; j = back[j]) stays.add(nodes[j]);
    let moves = 0;
    let last = null;
    for (let j = n - 1; j >= 0 && !last; j--) if (stays.has(nodes[j])) last = nodes[j];
    for (let j = n - 1; j >= 0; j--) {
      const node = nodes[j];
      if (stays.has(node)) continue;
      const before = j + 1 < n ? nodes[j + 1] : last ? last.nextSibling : null;
      if (before === node) continue;
      const fresh = !node.parentNode;
      box.insertBefore(node, before);
      if (!fresh) moves++;
    }
    return moves;
  }

  // --- motion ---

  const EASE = 'cubic-bezier(.2,.8,.2,1)';
  const MOTION = Object.freeze({
    filters: Object.freeze({ ms: 240, enter: 180, leave: 120, stagger: 12 }),
    readerIn: Object.freeze({ ms: 280, enter: 180, leave: 120 }),
    readerOut: Object.freeze({ ms: 200, enter: 160, leave: 120 }),
  });
  const REDUCED_MS = 100;
  const GHOSTS_MAX = 400;
  const LINE_H = 22; // a stagger row
  const STAGGER_ROWS = 10;
  const STRIP = ['data-s', 'data-p', 'data-k', 'role', 'tabindex', 'aria-label', 'aria-current', 'aria-expanded'];

  const running = new Set();
  let host = null; // { panel, scroller, content, ghosts }, set by the list's host

  function motionParts(parts) {
    host = parts || null;
  }

  function motionOff() {
    if (typeof document === 'undefined' || document.hidden) return true;
    const boot = typeof window !== 'undefined' ? window.__boot : null;
    if (boot && boot.config && boot.config.shot) return true;
    return typeof st !== 'undefined' && !!st && st.closed === true;
  }

  function reducedMotion() {
    return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  }

  // What an element draws, since seats are recycled.
  function identity(node) {
    const kind = node.classList[0] || '';
    const session = node.getAttribute('data-s');
    if (session !== null) return kind + '\u0000s' + session;
    const row = node.getAttribute('data-p');
    if (row !== null) return kind + '\u0000p' + row;
    if (kind === 'day' || kind === 'dayr') return kind + '\u0000d' + node.textContent + (node.classList.contains('tw') ? ':tw' : '');
    if (kind === 'nowt') return kind + '\u0000n' + node.textContent;
    return null;
  }

  function shown(node) {
    if (typeof node.checkVisibility === 'function') return node.checkVisibility({ visibilityProperty: true, checkVisibilityCSS: true });
    const style = getComputedStyle(node);
    return style.display !== 'none' && style.visibility !== 'hidden';
  }

  // The content's elements that show within the scroller, 2 px either way.
  function inView(parts, fn) {
    const view = parts.scroller.getBoundingClientRect();
    for (let node = parts.content.firstElementChild; node; node = node.nextElementSibling) {
      const box = node.getBoundingClientRect();
      if (!box.width && !box.height) continue;
      if (box.bottom < view.top - 2 || box.top > view.bottom + 2 || box.right < view.left - 2 || box.left > view.right + 2) continue;
      if (shown(node)) fn(node, box, view);
    }
  }

  function snapshot(parts) {
    const list = [];
    inView(parts, (node, box) => {
      let copy = null;
      if (list.length < GHOSTS_MAX) {
        copy = node.cloneNode(true);
        for (const name of STRIP) copy.removeAttribute(name);
      }
      list.push({ node, box, id: identity(node), copy, used: false });
    });
    return { list, scroll: parts.scroller.scrollTop };
  }

  function track(animation, done) {
    running.add(animation);
    const end = () => {
      animation.onfinish = null;
      animation.oncancel = null;
      running.delete(animation);
      if (done) done();
    };
    animation.onfinish = end;
    animation.oncancel = end;
  }

  function stopAll(parts) {
    for (const animation of Array.from(running)) animation.cancel();
    running.clear();
    if (parts && parts.ghosts) parts.ghosts.replaceChildren();
  }

  function zoomOf(parts) {
    const panel = parts.panel || parts.scroller;
    const w = panel.offsetWidth;
    const z = w ? panel.getBoundingClientRect().width / w : 1;
    return z > 0 ? z : 1;
  }

  // What stays slides from where it was, what comes fades in.
  function animateStaying(parts, before, m, reduced) {
    const zoom = zoomOf(parts);
    const own = new Map(before.list.map((entry) => [entry.node, entry]));
    const byId = new Map();
    for (const entry of before.list) {
      if (entry.id === null) continue;
      if (!byId.has(entry.id)) byId.set(entry.id, []);
      byId.get(entry.id).push(entry);
    }
    const now = [];
    inView(parts, (node, box, view) => {
      const id = identity(node);
      const mine = own.get(node);
      const entry = mine && mine.id === id ? mine : null;
      if (entry) entry.used = true;
      now.push({ node, box, view, id, entry });
    });
    for (const one of now) {
      if (!one.entry && one.id !== null) one.entry = (byId.get(one.id) || []).find((entry) => !entry.used) || null;
      if (one.entry) {
        one.entry.used = true;
        if (reduced) continue;
        const dx = (one.entry.box.left - one.box.left) / zoom;
        const dy = (one.entry.box.top - one.box.top) / zoom;
        if (Math.abs(dx) <= 0.5 && Math.abs(dy) <= 0.5) continue;
        track(one.node.animate([{ translate: num(dx) + 'px ' + num(dy) + 'px' }, { translate: '0px 0px' }],
          { duration: m.ms, easing: EASE }));
        continue;
      }
      const opacity = getComputedStyle(one.node).opacity;
      const row = Math.min(STAGGER_ROWS, Math.max(0, Math.floor((one.box.top - one.view.top) / zoom / LINE_H)));
      const delay = !reduced && m.stagger ? 60 + m.stagger * row : 0;
      track(one.node.animate([{ opacity: 0 }, { opacity }],
        { duration: reduced ? REDUCED_MS : m.enter, delay, easing: EASE, fill: 'backwards' }));
    }
  }

  // What went fades out where it was, in a layer over the list.
  function animateLeaving(parts, before, m, reduced) {
    const gone = before.list.filter((entry) => !entry.used && entry.copy);
    if (!gone.length || !parts.ghosts) return;
    const layer = parts.ghosts.ownerDocument.createElement('div');
    layer.className = 'content gh';
    layer.style.top = -before.scroll + 'px';
    layer.style.height = parts.content.offsetHeight + 'px';
    for (const entry of gone) layer.appendChild(entry.copy);
    parts.ghosts.style.top = parts.scroller.offsetTop + 'px';
    parts.ghosts.appendChild(layer);
    track(layer.animate([{ opacity: 1 }, { opacity: 0 }], { duration: reduced ? REDUCED_MS : m.leave, easing: EASE }),
      () => layer.remove());
  }

  // Runs the change, then animates the list from how it looked to how it
  // looks. m: { ms, enter, leave, stagger }.
  function moving(change, m, parts) {
    const p = parts || host;
    if (!p || !p.content || !p.scroller || !p.content.firstElementChild || motionOff()) return change();
    const before = snapshot(p);
    stopAll(p);
    const result = change();
    if (!before.list.length) return result;
    const reduced = reducedMotion();
    const numbers = m || MOTION.filters;
    animateStaying(p, before, numbers, reduced);
    animateLeaving(p, before, numbers, reduced);
    return result;
  }

  function still(change, parts) {
    stopAll(parts || host);
    return change();
  }

  Object.assign(table, {
    KEPT, patch, EASE, MOTION, running, motionParts, motionOff, reducedMotion, moving, still,
  });
})(VornaStrata);
