// The peek: one quiet preview for a lane's marks, the time ticks, the now
// control and the project and group names. It waits a breath before it
// first shows, follows the pointer from target to target at once while
// shown, and goes a moment after the pointer leaves. Metadata only: a hover
// never reads a conversation. Its nodes are made once and set in place.
//
// uses: VornaHooks, VornaGlyphs, VornaBase, VornaModel, VornaLines

const VornaPeek = (function () {
  const PEEK_DWELL = 260;
  const PEEK_HIDE = 140;
  const PEEK_ROWS = 4;
  const PEEK_GAP = 7;
  const PEEK_MARGIN = 6;

  const PEEK = { el: null, b: null, meta: null, mg: null, mt: null, list: null, rows: [], more: null, arrow: null,
    target: null, showT: null, hideT: null };

  const PEEK_EDGE = { older: 'older, off to the left', newer: 'newer, off to the right', started: 'start date only',
    undated: 'no recorded time' };

  function peekMake() {
    if (PEEK.el || !st.win) return PEEK.el;
    const node = el('div', 'peek');
    node.id = 'vorna-peek';
    node.setAttribute('role', 'tooltip');
    node.style.position = 'absolute';
    PEEK.b = el('b');
    PEEK.meta = el('div', 'pk-meta');
    PEEK.mg = el('i', 'pk-g');
    PEEK.mt = el('span');
    PEEK.meta.append(PEEK.mg, PEEK.mt);
    PEEK.list = el('div', 'pk-list');
    PEEK.rows = [];
    for (let i = 0; i < PEEK_ROWS; i++) {
      const row = el('div', 'pk-row');
      const part = { row, g: el('i', 'pk-g'), em: el('em'), time: el('time') };
      row.append(part.g, part.em, part.time);
      PEEK.list.appendChild(row);
      PEEK.rows.push(part);
    }
    PEEK.more = el('div', 'pk-more');
    PEEK.arrow = el('s', 'pax');
    node.append(PEEK.b, PEEK.meta, PEEK.list, PEEK.more, PEEK.arrow);
    st.win.appendChild(node);
    PEEK.el = node;
    return node;
  }

  function peekTimersOff() {
    clearTimeout(PEEK.showT);
    clearTimeout(PEEK.hideT);
    PEEK.showT = null;
    PEEK.hideT = null;
  }

  function peekShown() {
    return !!(PEEK.el && PEEK.el.classList.contains('on'));
  }

  function peekHide() {
    peekTimersOff();
    PEEK.target = null;
    if (PEEK.el) PEEK.el.classList.remove('on', 'below');
  }

  // The entry for every hover and focus: a target, or null to let go; `now`
  // shows or hides at once.
  function beadTip(target, now) {
    if (!target) {
      clearTimeout(PEEK.showT);
      PEEK.showT = null;
      if (now) peekHide();
      else if ((peekShown() || PEEK.target) && !PEEK.hideT) PEEK.hideT = setTimeout(peekHide, PEEK_HIDE);
      return;
    }
    clearTimeout(PEEK.hideT);
    PEEK.hideT = null;
    if (peekShown() && PEEK.target === target) return;
    if (now || peekShown()) {
      peekShow(target);
      return;
    }
    clearTimeout(PEEK.showT);
    PEEK.target = target;
    PEEK.showT = setTimeout(() => peekShow(target), PEEK_DWELL);
  }

  // The mark class of a session (or of a tool, given its name).
  function peekMarkClass(s) {
    const G = typeof VornaGlyphs !== 'undefined' ? VornaGlyphs : null;
    if (!G || !s) return 'pk-g';
    if (typeof G.appOf !== 'function' || typeof G.cls !== 'function') return 'pk-g';
    return 'pk-g ' + G.cls(G.appOf(typeof s === 'string' ? { tool: s } : s));
  }

  // "When" of a session: its short time and " ago" under 20 hours, or its
  // short stamp without a known age.
  function peekWhen(s) {
    if (s && typeof s.a === 'number' && Number.isFinite(s.a)) {
      return VornaLines.shortWhen(s.a) + (s.a < 20 ? ' ago' : '');
    }
    return s ? VornaLines.sessionStamp(s).short : '';
  }

  function peekLane(target) {
    const r = st.last();
    const lanes = (r && r.Y && r.Y.lanes) || [];
    const g = target.dataset ? target.dataset.g : '';
    const p = target.dataset ? target.dataset.p : '';
    if (g) return lanes.find((lane) => lane.folded && String(lane.folded.id) === g) || null;
    if (p) return lanes.find((lane) => !lane.folded && lane.p && lane.p.name === p) || null;
    return null;
  }

  function byAgeNewest(x, y) {
    const xa = Number.isFinite(x.a) ? x.a : Infinity;
    const ya = Number.isFinite(y.a) ? y.a : Infinity;
    return xa === ya ? 0 : xa === Infinity ? 1 : ya === Infinity ? -1 : xa - ya;
  }

  function rowContent(target, lane) {
    const p = lane.p;
    const open = (p.open || []).filter((s) => s && !s.arch);
    const newest = open.slice().sort(byAgeNewest)[0] || null;
    const meta = [];
    if (lane.folded) meta.push((lane.folded.members ? lane.folded.members.length : p.count || 0) + ' projects');
    if (lane.of) meta.push(lane.of);
    meta.push(open.length ? open.length + ' open' : 'nothing open');
    if (newest) meta.push(peekWhen(newest));
    const mine = target.closest && target.closest('.lane-row') ? target.closest('.lane-row').querySelector('.mine-cell[title]') : null;
    if (mine) meta.push(String(mine.title).replace(/^ · /, ''));
    const row = target.closest ? target.closest('.lane-row') : null;
    const name = row ? row.querySelector('.nm') : null;
    return { title: lane.folded ? lane.folded.name || p.name : p.name, meta: meta.filter(Boolean).join(' · '), mark: null,
      rows: [], more: '', anchor: name || target };
  }

  function markContent(target) {
    const keys = String(target.dataset.ks || target.dataset.anchor || '').split(',').filter(Boolean);
    const lane = peekLane(target);
    const clusters = lane && Array.isArray(lane.marks) ? lane.marks : [];
    const cluster = clusters.find((c) => c && c.keys && c.keys[0] === target.dataset.anchor) || null;
    const ds = st.ds && st.ds.SBY ? st.ds.SBY : {};
    const sessions = cluster && cluster.items ? cluster.items.map((item) => item.s).filter(Boolean)
      : keys.map((key) => ds[key]).filter(Boolean);
    if (!sessions.length) return { title: target.dataset.tip || target.title || '', meta: '', mark: null, rows: [], more: '', anchor: target };
    const edge = PEEK_EDGE[(cluster && cluster.edge) || target.dataset.edge || ''] || '';
    sessions.sort(byAgeNewest);
    if (sessions.length === 1) {
      const s = sessions[0];
      const kids = (s.kids || []).length;
      const meta = [VornaHooks.get('VornaMulti').productOf(s), VornaLines.stWord(s), peekWhen(s), kids ? '+' + kids + (kids === 1 ? ' sub-agent' : ' sub-agents') : '', edge];
      return { title: s.title || VornaModel.UNTITLED, meta: meta.filter(Boolean).join(' · '), mark: s, rows: [], more: '', anchor: target };
    }
    const asking = sessions.filter((s) => VornaLines.lineState(s) === 'ask').length;
    return {
      title: sessions.length + ' sessions',
      meta: [asking ? asking + ' asking' : '', edge].filter(Boolean).join(' · '),
      mark: null,
      rows: sessions.slice(0, PEEK_ROWS).map((s) => ({ mark: s, title: s.title || VornaModel.UNTITLED, when: peekWhen(s) })),
      more: sessions.length > PEEK_ROWS ? '+' + (sessions.length - PEEK_ROWS) + ' more' : '',
      anchor: target,
    };
  }

  function peekContent(target) {
    if (!target || !target.closest) return null;
    if (target.closest('.lane-tick, .lane-now')) {
      return { title: target.dataset.tip || target.title || '', meta: '', mark: null, rows: [], more: '', anchor: target };
    }
    if (target.classList.contains('bh')) return markContent(target);
    const lane = peekLane(target);
    return lane ? rowContent(target, lane) : null;
  }

  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  function setClass(node, cls) {
    if (node.className !== cls) node.className = cls;
  }

  function setShown(node, on) {
    const value = on ? '' : 'none';
    if (node.style.display !== value) node.style.display = value;
  }

  function peekShow(target) {
    peekTimersOff();
    if (!target || !target.isConnected || st.closed) {
      peekHide();
      return;
    }
    const c = peekContent(target);
    if (!c || !c.title) {
      peekHide();
      return;
    }
    const node = peekMake();
    if (!node) return;
    setText(PEEK.b, c.title);
    setShown(PEEK.meta, !!c.meta);
    setText(PEEK.mt, c.meta);
    setShown(PEEK.mg, !!c.mark);
    if (c.mark) setClass(PEEK.mg, peekMarkClass(c.mark));
    setShown(PEEK.list, c.rows.length > 0);
    PEEK.rows.forEach((part, i) => {
      const row = c.rows[i];
      setShown(part.row, !!row);
      if (!row) return;
      setClass(part.g, peekMarkClass(row.mark));
      setText(part.em, row.title);
      setText(part.time, row.when);
    });
    setShown(PEEK.more, !!c.more);
    setText(PEEK.more, c.more);
    PEEK.target = target;
    peekPlace(c.anchor || target, target);
  }

  // Above what it describes, below it when the header is in the way; always
  // inside the window.
  function peekPlace(anchor, target) {
    const node = PEEK.el;
    node.classList.add('on');
    node.style.left = '0px';
    node.style.top = '0px';
    const w = node.offsetWidth;
    const h = node.offsetHeight;
    const box = st.win.getBoundingClientRect();
    const a = anchor.getBoundingClientRect();
    let mid;
    if (target.classList.contains('row-hit')) {
      const nameW = typeof VornaLines === 'object' ? VornaLines.tw(anchor.textContent || '', 12, 620) : a.width;
      mid = a.left - box.left + Math.min(a.width, nameW) / 2;
    } else mid = a.left - box.left + a.width / 2;
    const top = a.top - box.top;
    const bottom = a.bottom - box.top;
    const place = peekSpot({ mid, top, bottom, w, h, winW: box.width || st.win.offsetWidth });
    node.classList.toggle('below', place.below);
    node.style.left = place.left + 'px';
    node.style.top = place.top + 'px';
    PEEK.arrow.style.left = place.arrow + 'px';
    PEEK.arrow.style.marginLeft = '0px';
  }

  // The peek's place, in design px inside the window, for an anchor whose
  // middle, top and bottom are given.
  function peekSpot({ mid, top, bottom, w, h, winW }) {
    let y = top - h - PEEK_GAP;
    let below = false;
    if (y < VornaBase.HEAD + 2) {
      y = bottom + PEEK_GAP;
      below = true;
    }
    const left = Math.max(PEEK_MARGIN, Math.min(winW - PEEK_MARGIN - w, mid - w / 2));
    const arrow = Math.max(8, Math.min(w - 16, mid - left - 4));
    return { left, top: y, below, arrow };
  }

  return Object.freeze({
    PEEK, beadTip, peekShow, peekHide, peekContent, markContent, peekLane, peekMake, peekSpot, setText,
  });
})();

// The modules loaded before it reach it through the hook table.
VornaHooks.register('VornaPeek', VornaPeek);
