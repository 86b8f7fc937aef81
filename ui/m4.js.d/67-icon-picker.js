// --- the icon picker: every icon of the set, in groups, searched by name ---
//
// A popover of its own: the Make it mine menus open it from the project
// panel's tile, tell it what is in use and what was picked lately, and take
// the pick. It draws, searches, places itself and handles its keys; the
// icons' drawings and words come from the caller, so nothing here loads.
//
// uses: VornaHooks

const VornaIconPicker = (function () {
  const W = 320;
  const H = 392;
  const COLS = 9;
  const MARGIN = 8;
  const NOTCH = 9;
  const CHUNK = 360;
  const RECENT_MOST = 8;
  const TRIES = ['tool', 'chart', 'star'];

  // --- search ---

  // Per list of icons, what every search reads again: each id's parts and
  // whether a group holds it.
  let prepared = { list: null, groups: null, items: [] };

  function prepare(list, groups) {
    if (prepared.list === list && prepared.groups === groups) return prepared.items;
    const grouped = new Set();
    for (const g of groups || []) for (const id of g.icons || []) grouped.add(id);
    const items = list.map((icon) => ({ id: icon.id, parts: icon.id.split('-'), words: icon.words || [], grouped: grouped.has(icon.id) }));
    prepared = { list, groups, items };
    return items;
  }

  function queryWords(text) {
    return String(text || '').toLowerCase().trim().split(/[\s-]+/).filter(Boolean);
  }

  // The scores the extra words and the groups' titles give for one word.
  function extraScores(word, groups, syn) {
    const out = new Map();
    for (const w of Object.keys(syn || {})) {
      if (w !== word && !(word.length >= 3 && w.startsWith(word))) continue;
      syn[w].forEach((id, i) => { if (!out.has(id)) out.set(id, 1.2 + 0.01 * i); });
    }
    if (word.length >= 3) {
      for (const g of groups || []) {
        const titled = String(g.title || '').toLowerCase().split(/[\s&]+/).some((t) => t && t.startsWith(word));
        if (titled) (g.icons || []).forEach((id, i) => { if (!out.has(id)) out.set(id, 2.6 + 0.001 * i); });
      }
    }
    return out;
  }

  function wordScore(item, word, extra) {
    let s = 9;
    if (item.id === word) s = 0;
    else if (item.parts[0] === word) s = 0.5;
    else if (item.parts.indexOf(word, 1) > 0) s = 1;
    else if (item.parts.some((p) => p.startsWith(word))) s = 1.5;
    if (s > 2 && item.words.includes(word)) s = 2;
    if (s > 3 && word.length >= 2 && item.words.some((w) => w.startsWith(word))) s = 3;
    const e = extra.get(item.id);
    if (e !== undefined && e < s) s = e;
    if (s > 4 && word.length >= 3 && item.id.includes(word)) s = 4;
    return s;
  }

  // text; list: every icon's {id, words}; gives the ids found, best first.
  function search(text, list, groups, syn) {
    const words = queryWords(text);
    if (!words.length || !Array.isArray(list)) return [];
    const items = prepare(list, groups);
    const extras = words.map((w) => extraScores(w, groups, syn));
    const found = [];
    for (const item of items) {
      let total = 0;
      let out = false;
      for (let i = 0; i < words.length; i++) {
        const s = wordScore(item, words[i], extras[i]);
        if (s === 9) {
          out = true;
          break;
        }
        total += s;
      }
      if (out) continue;
      total += (item.grouped ? -0.95 : 0) + 0.02 * item.parts.length;
      found.push({ id: item.id, total });
    }
    found.sort((a, b) => a.total - b.total || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    return found.map((f) => f.id);
  }

  // --- the popover ---

  const P = { el: null, o: null, text: '', kb: null, byHand: false, rest: false, drawn: 0, cells: [], upward: false };

  const num = (n) => Number(n).toLocaleString('en-US');

  function opts() {
    return P.o || {};
  }

  function icons() {
    const o = opts();
    const list = typeof o.list === 'function' ? o.list() : null;
    if (list) return list;
    const svg = typeof o.svg === 'function' ? o.svg() : null;
    return svg ? Object.keys(svg).sort().map((id) => ({ id, words: [] })) : [];
  }

  function groupsOf() {
    const o = opts();
    const g = typeof o.groups === 'function' ? o.groups() : null;
    return Array.isArray(g) ? g : [];
  }

  function synOf() {
    const o = opts();
    const s = typeof o.syn === 'function' ? o.syn() : null;
    return s && typeof s === 'object' ? s : {};
  }

  function has(id) {
    const svg = typeof opts().svg === 'function' ? opts().svg() : null;
    return !!svg && typeof id === 'string' && Object.prototype.hasOwnProperty.call(svg, id);
  }

  function draw(id, px) {
    return typeof opts().draw === 'function' ? opts().draw(id, px) : '';
  }

  function words(id) {
    return id ? String(id).replace(/-/g, ' ') : 'No icon';
  }

  function cellHTML(id) {
    const cls = 'ipc' + (id === opts().current ? ' on' : '') + (id === P.kb ? ' kb' : '');
    return '<button type="button" class="' + cls + '" data-ic="' + esc(id) + '" title="' + esc(words(id)) + '" aria-label="' + esc(words(id)) + '">'
      + draw(id, 18) + '</button>';
  }

  function recentIds() {
    const o = opts();
    const out = [];
    if (o.current && has(o.current)) out.push(o.current);
    for (const id of o.recents || []) if (has(id) && !out.includes(id) && out.length < RECENT_MOST) out.push(id);
    return out;
  }

  function skeleton() {
    const el = document.createElement('div');
    el.className = 'ipick';
    el.setAttribute('role', 'dialog');
    el.setAttribute('aria-label', 'Choose an icon');
    el.hidden = true;
    el.innerHTML = '<div class="ipn" aria-hidden="true"></div>'
      + '<div class="ips"><span class="ipl" aria-hidden="true"></span><input type="text" class="ipq" placeholder="Search icons" aria-label="Search icons" spellcheck="false" autocomplete="off">'
      + '<button type="button" class="ipx" aria-label="Clear" hidden>\u00d7</button></div>'
      + '<div class="ipr" role="group" aria-label="In use and recent"></div>'
      + '<div class="ipt" role="tablist" aria-label="Groups"></div>'
      + '<div class="ipb" role="listbox" aria-label="Icons" tabindex="-1"></div>'
      + '<div class="ipf"><span class="ipfi"></span><span class="ipfn"></span><span class="ipfw"></span></div>';
    el.addEventListener('pointerdown', (e) => e.stopPropagation());
    el.addEventListener('mousedown', (e) => e.stopPropagation());
    el.addEventListener('click', onClick);
    el.addEventListener('mouseover', onOver);
    el.addEventListener('keydown', onKey);
    el.querySelector('.ipq').addEventListener('input', (e) => setText(e.target.value));
    el.querySelector('.ipb').addEventListener('scroll', onScroll);
    return el;
  }

  function open(o) {
    P.o = o || {};
    if (!P.el) P.el = skeleton();
    const host = P.o.host || document.body;
    if (P.el.parentNode !== host) host.appendChild(P.el);
    P.text = '';
    P.kb = null;
    P.byHand = false;
    P.rest = !groupsOf().length;
    P.el.querySelector('.ipq').value = '';
    P.el.hidden = false;
    P.el.style.setProperty('--ipink', P.o.ink || 'var(--ink)');
    P.el.style.setProperty('--iptint', P.o.tint || 'var(--ink2)');
    fill(false);
    place(P.o.anchor, P.o.avoid);
    P.el.querySelector('.ipq').focus({ preventScroll: true });
  }

  function isOpen() {
    return !!P.el && !P.el.hidden;
  }

  function close() {
    if (!P.el) return;
    P.el.hidden = true;
    P.el.querySelector('.ipb').innerHTML = '';
    P.el.querySelector('.ipr').innerHTML = '';
    P.cells = [];
    P.o = null;
  }

  function refresh() {
    if (isOpen()) fill(true);
  }

  function clearText() {
    if (!P.text) return false;
    P.el.querySelector('.ipq').value = '';
    setText('');
    return true;
  }

  function setText(text) {
    P.text = String(text || '');
    P.kb = null;
    P.byHand = false;
    P.el.querySelector('.ipx').hidden = !P.text;
    fill(false);
  }

  // The ids the body shows in order, and its markup.
  function fill(keepScroll) {
    const body = P.el.querySelector('.ipb');
    const top = body.scrollTop;
    const o = opts();
    P.el.querySelector('.ipr').innerHTML = '<button type="button" class="ipc none' + (!o.current ? ' on' : '') + (P.kb === '' ? ' kb' : '')
      + '" data-ic="" title="No icon" aria-label="No icon">\u2205</button>' + recentIds().map(cellHTML).join('');
    const groups = groupsOf();
    const strip = P.el.querySelector('.ipt');
    strip.classList.toggle('dim', !!P.text);
    strip.innerHTML = groups.slice(0, COLS - 1).map((g) => '<button type="button" class="ipg" role="tab" data-g="' + esc(g.id) + '" title="' + esc(g.title)
      + '" aria-label="' + esc(g.title) + '">' + draw(g.rail, 17) + '</button>').join('')
      + '<button type="button" class="ipg" role="tab" data-g="*" title="Everything else, A to Z" aria-label="Everything else, A to Z">' + draw('ellipsis', 17) + '</button>';
    let html = '';
    P.cells = [];
    if (P.text) {
      const list = icons();
      const found = search(P.text, list, groups, synOf());
      if (found.length) {
        if (P.kb === null) P.kb = found[0];
        html += '<div class="iph">' + esc(P.text.trim()) + ' <small>' + num(found.length) + '</small></div>';
        P.cells = found;
        P.drawn = Math.min(found.length, CHUNK);
        html += '<div class="ipgrid">' + found.slice(0, P.drawn).map(cellHTML).join('') + '</div>';
      } else if (typeof o.list === 'function' && !o.list()) {
        html += '<div class="ipnone">Reading the icons\u2019 names\u2026</div>';
      } else {
        html += '<div class="ipnone">' + draw('search', 26) + '<p>No icon for \u201c' + esc(P.text.trim()) + '\u201d</p><p>'
          + TRIES.map((t) => '<button type="button" class="iptry" data-try="' + t + '">' + t + '</button>').join(' ') + '</p></div>';
      }
    } else {
      const inGroups = new Set();
      for (const g of groups) {
        const ids = (g.icons || []).filter(has);
        ids.forEach((id) => inGroups.add(id));
        html += '<div class="iph" data-gh="' + esc(g.id) + '">' + esc(g.title) + '</div><div class="ipgrid">' + ids.map(cellHTML).join('') + '</div>';
        P.cells.push(...ids);
      }
      const rest = icons().map((i) => i.id).filter((id) => !inGroups.has(id));
      html += '<div class="iph" data-gh="*">' + (groups.length ? 'Everything else' : 'All icons') + ' <small>' + num(rest.length) + '</small></div>';
      if (P.rest) {
        P.drawn = P.cells.length + Math.min(rest.length, CHUNK);
        html += '<div class="ipgrid rest">' + rest.slice(0, CHUNK).map(cellHTML).join('') + '</div>';
        P.cells.push(...rest);
      } else {
        P.drawn = P.cells.length;
        html += '<button type="button" class="ipmore" data-more="1">' + draw('chevrons-down', 14) + 'Show ' + num(rest.length) + ' more, A to Z</button>';
      }
    }
    body.innerHTML = html;
    body.scrollTop = keepScroll ? top : 0;
    foot(P.kb);
    markStrip();
  }

  // More cells, CHUNK at a time, as the body nears its end or the keys walk past.
  function more() {
    if (P.drawn >= P.cells.length) return false;
    const grids = P.el.querySelectorAll('.ipb .ipgrid');
    const last = grids[grids.length - 1];
    if (!last) return false;
    const next = P.cells.slice(P.drawn, P.drawn + CHUNK);
    last.insertAdjacentHTML('beforeend', next.map(cellHTML).join(''));
    P.drawn += next.length;
    return true;
  }

  function onScroll(e) {
    const body = e.target;
    if (body.scrollHeight - body.scrollTop - body.clientHeight < 160) more();
    markStrip();
  }

  function markStrip() {
    const body = P.el.querySelector('.ipb');
    let at = null;
    for (const h of body.querySelectorAll('[data-gh]')) if (h.offsetTop - body.offsetTop <= body.scrollTop + 4) at = h.getAttribute('data-gh');
    if (at === null && !P.text) at = (groupsOf()[0] || {}).id || null;
    for (const tab of P.el.querySelectorAll('.ipg')) tab.classList.toggle('on', !P.text && tab.getAttribute('data-g') === at);
  }

  function foot(id) {
    const o = opts();
    const shown = id !== null && id !== undefined && id !== '' ? id : (id === '' ? null : o.current);
    const f = P.el.querySelector('.ipf');
    f.querySelector('.ipfi').innerHTML = shown ? draw(shown, 14) : '';
    f.querySelector('.ipfn').textContent = o.name || '';
    f.querySelector('.ipfw').textContent = words(shown);
  }

  function mark(id, reveal) {
    P.kb = id;
    for (const c of P.el.querySelectorAll('.ipc.kb')) c.classList.remove('kb');
    const node = cellNode(id);
    if (node) {
      node.classList.add('kb');
      if (reveal) node.scrollIntoView({ block: 'nearest' });
    }
    foot(id);
  }

  function cellNode(id) {
    if (id === null) return null;
    const sel = '.ipc[data-ic="' + String(id).replace(/["\\]/g, '\\$&') + '"]';
    return P.el.querySelector('.ipb ' + sel) || P.el.querySelector('.ipr ' + sel);
  }

  function pick(id) {
    const o = opts();
    if (typeof o.onPick === 'function') o.onPick(id ? id : null);
  }

  function onClick(e) {
    const t = e.target;
    const cell = t.closest('.ipc');
    if (cell) return pick(cell.getAttribute('data-ic'));
    const tab = t.closest('.ipg');
    if (tab) return jump(tab.getAttribute('data-g'));
    if (t.closest('.ipx')) {
      clearText();
      P.el.querySelector('.ipq').focus();
      return undefined;
    }
    if (t.closest('.ipmore')) {
      P.rest = true;
      fill(true);
      return undefined;
    }
    const tr = t.closest('.iptry');
    if (tr) {
      P.el.querySelector('.ipq').value = tr.getAttribute('data-try');
      setText(tr.getAttribute('data-try'));
    }
    return undefined;
  }

  function onOver(e) {
    const cell = e.target.closest('.ipc');
    if (cell) {
      P.byHand = true;
      mark(cell.getAttribute('data-ic'), false);
    }
  }

  function jump(gid) {
    if (P.text) return;
    if (gid === '*' && !P.rest) {
      P.rest = true;
      fill(true);
    }
    const body = P.el.querySelector('.ipb');
    const head = body.querySelector('[data-gh="' + String(gid).replace(/["\\]/g, '\\$&') + '"]');
    if (!head) return;
    body.scrollTop = head.offsetTop - body.offsetTop;
    const first = head.nextElementSibling && head.nextElementSibling.querySelector('.ipc');
    if (first) mark(first.getAttribute('data-ic'), false);
    markStrip();
  }

  // The cell nearest in the next or previous row on screen.
  function vertical(dir) {
    const all = Array.from(P.el.querySelectorAll('.ipr .ipc, .ipb .ipc'));
    const now = cellNode(P.kb);
    if (!now) return all[0] || null;
    const r = now.getBoundingClientRect();
    let best = null;
    let bestRow = null;
    for (const c of all) {
      const b = c.getBoundingClientRect();
      if (dir > 0 ? b.top <= r.top + 2 : b.top >= r.top - 2) continue;
      if (bestRow !== null && (dir > 0 ? b.top > bestRow + 2 : b.top < bestRow - 2)) continue;
      if (bestRow === null || (dir > 0 ? b.top < bestRow - 2 : b.top > bestRow + 2)) {
        bestRow = b.top;
        best = c;
        continue;
      }
      if (Math.abs(b.left - r.left) < Math.abs(best.getBoundingClientRect().left - r.left)) best = c;
    }
    return best;
  }

  function onKey(e) {
    const field = P.el.querySelector('.ipq');
    const body = P.el.querySelector('.ipb');
    const go = (node) => {
      e.preventDefault();
      if (!node) return;
      P.byHand = true;
      mark(node.getAttribute('data-ic'), true);
    };
    if (e.key === 'Escape') return undefined;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      let next = vertical(e.key === 'ArrowDown' ? 1 : -1);
      if (!next && e.key === 'ArrowDown' && more()) next = vertical(1);
      return go(next);
    }
    if ((e.key === 'ArrowRight' || e.key === 'ArrowLeft') && (!P.text || P.byHand)) {
      const all = Array.from(P.el.querySelectorAll('.ipr .ipc, .ipb .ipc'));
      const at = all.indexOf(cellNode(P.kb));
      let next = all[at < 0 ? 0 : at + (e.key === 'ArrowRight' ? 1 : -1)];
      if (!next && e.key === 'ArrowRight' && more()) next = Array.from(P.el.querySelectorAll('.ipr .ipc, .ipb .ipc'))[at + 1];
      return go(next || null);
    }
    if (e.key === 'Enter') {
      e.preventDefault();
      if (P.kb !== null) pick(P.kb);
      return undefined;
    }
    if (e.key === 'Tab') {
      e.preventDefault();
      if (P.text) return undefined;
      const groups = groupsOf().map((g) => g.id).concat(['*']);
      const inRecent = !!(P.kb !== null && P.el.querySelector('.ipr') && P.el.querySelector('.ipr').contains(cellNode(P.kb)));
      let at = -1;
      if (P.kb !== null && !inRecent) {
        for (let i = 0; i < groups.length; i++) {
          const head = body.querySelector('[data-gh="' + groups[i] + '"]');
          const grid = head && head.nextElementSibling;
          if (grid && grid.contains(cellNode(P.kb))) at = i;
        }
      }
      if (e.shiftKey) {
        if (at <= 0) {
          const cur = opts().current;
          mark(cur && has(cur) ? cur : '', true);
          body.scrollTop = 0;
          return undefined;
        }
        return jump(groups[at - 1]);
      }
      return jump(groups[Math.min(groups.length - 1, at + 1)]);
    }
    if (e.key === 'PageDown' || e.key === 'PageUp') {
      e.preventDefault();
      body.scrollTop += (e.key === 'PageDown' ? 1 : -1) * Math.max(0, body.clientHeight - 30);
      return undefined;
    }
    if (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey && document.activeElement !== field) {
      field.focus();
    }
    return undefined;
  }

  // --- placing it ---

  function place(anchor, avoid) {
    if (!isOpen() || !anchor) return;
    const o = opts();
    o.anchor = anchor;
    o.avoid = avoid || null;
    const host = o.host || document.body;
    const hr = host.getBoundingClientRect();
    const hw = host.clientWidth || hr.width;
    const hh = host.clientHeight || hr.height;
    const a = { left: anchor.left - hr.left, right: anchor.right - hr.left, top: anchor.top - hr.top, bottom: anchor.bottom - hr.top };
    const width = Math.min(W, hw - 2 * MARGIN);
    const below = hh - a.bottom - NOTCH - MARGIN;
    const above = a.top - NOTCH - MARGIN;
    const up = below < 290 && above > below;
    const room = up ? above : below;
    const el = P.el;
    el.style.width = width + 'px';
    let left;
    let top;
    let height;
    const notch = el.querySelector('.ipn');
    if (avoid && room >= 200) {
      height = Math.min(H, room);
      left = Math.max(MARGIN, Math.min(avoid.left - hr.left, hw - width - MARGIN));
      top = up ? a.top - NOTCH - height : a.bottom + NOTCH;
      notch.hidden = false;
      const mid = (a.left + a.right) / 2 - left;
      notch.style.left = Math.max(16, Math.min(width - 16, mid)) + 'px';
      el.classList.toggle('up', up);
    } else {
      height = Math.min(H, hh - 2 * MARGIN);
      left = Math.max(MARGIN, Math.min(a.left, hw - width - MARGIN));
      top = Math.max(MARGIN, Math.min(a.top, hh - height - MARGIN));
      notch.hidden = true;
      el.classList.remove('up');
    }
    el.style.left = left + 'px';
    el.style.top = top + 'px';
    el.style.height = height + 'px';
  }

  return Object.freeze({
    W, H, search, open, place, refresh, clearText, close, isOpen,
    get el() { return P.el; },
    keyAt: () => (isOpen() ? P.kb : null),
  });
})();
VornaHooks.register('VornaIconPicker', VornaIconPicker);
