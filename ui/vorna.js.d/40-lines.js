// What every session line shares: the time words (wall clock in the scan's
// zone, exact stamps in this machine's), the state word, titles with their
// icon set apart, the line's markup, the Claude account a session belongs to
// and the products a session can be continued in.
//
// uses: VornaHooks, VornaBase, VornaModel

const VornaLines = (function () {
  const LINE_DAY = 24 * VornaBase.HOUR;
  const LINE_WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
  const LINE_MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const LINE_FONT = 'Cantarell,"Noto Sans","DejaVu Sans",system-ui,sans-serif';
  const HANDOFF_TOOLS = ['claude', 'codex', 'antigravity'];
  const CONT_TIP = 'Opens a new session here, in the account Claude is signed into. You press send.';

  // --- numbers and time words ---

  function f1(n) {
    return String(Math.round(n * 10) / 10);
  }

  // "9:05 am", "12:30 pm": the clock of t in the scan's zone.
  function hm(t) {
    const d = VornaBase.L(t);
    const h = d.getUTCHours();
    const m = d.getUTCMinutes();
    return (h % 12 || 12) + ':' + String(m).padStart(2, '0') + (h < 12 ? ' am' : ' pm');
  }

  // "today", a weekday within the week, else the month and day.
  function dayLabel(t) {
    const days = Math.round((VornaBase.today0() - t) / LINE_DAY);
    if (days === 0) return 'today';
    const d = VornaBase.L(t);
    if (days < 7) return LINE_WEEKDAYS[d.getUTCDay()];
    return LINE_MONTHS[d.getUTCMonth()] + ' ' + d.getUTCDate();
  }

  // The words of the day t falls in.
  function dayOf(t) {
    if (t >= VornaBase.today0()) return 'today';
    return dayLabel(VornaBase.today0() - Math.ceil((VornaBase.today0() - t) / LINE_DAY) * LINE_DAY);
  }

  // The short time of a line for an age in hours: "12 min", "3 h", "Tue", "Nov 4".
  function shortWhen(a) {
    if (a < 1) return Math.max(1, Math.round(a * 60)) + ' min';
    if (a < 20) return Math.round(a) + ' h';
    const day = dayOf(VornaBase.now() - a * VornaBase.HOUR);
    return day === 'today' ? Math.round(a) + ' h' : day;
  }

  // A US English date and time in this machine's own zone.
  const LINE_EXACT = new Intl.DateTimeFormat('en-US', {
    weekday: 'short', month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit', timeZoneName: 'short',
  });

  function lineExact(t) {
    const lanes = VornaHooks.get('VornaLanes');
    if (lanes && typeof lanes.exact === 'function') return lanes.exact(t);
    if (typeof t !== 'number' || !Number.isFinite(t) || Math.abs(t) > 8.64e15) return '';
    // Newer ICU puts a narrow space before AM and PM; the page writes a plain one.
    return LINE_EXACT.format(t).replace(/\u202f/g, ' ');
  }

  // --- text widths ---

  let twContext = null;
  let twFamily = null;

  // The font the page's text is really set in, as the style sheet names it;
  // the stack of this desktop's usual fonts where there is no sheet.
  function lineFont() {
    if (twFamily === null) {
      const body = typeof document !== 'undefined' && document.body;
      const family = body && typeof getComputedStyle === 'function' ? getComputedStyle(body).fontFamily : '';
      twFamily = family || LINE_FONT;
    }
    return twFamily;
  }
  const twCache = new Map();

  // The width in px of a text at a size and weight, measured on a canvas; a
  // rough estimate where there is no canvas.
  function tw(text, px, weight) {
    const w = weight || 400;
    const key = w + ' ' + px + ' ' + text;
    let width = twCache.get(key);
    if (width !== undefined) return width;
    if (twContext === null && typeof document !== 'undefined' && document.createElement) {
      const canvas = document.createElement('canvas');
      twContext = (canvas.getContext && canvas.getContext('2d')) || false;
    }
    if (twContext) {
      twContext.font = w + ' ' + px + 'px ' + lineFont();
      width = twContext.measureText(String(text)).width;
    } else {
      width = String(text).length * px * 0.56;
    }
    if (twCache.size > 4096) twCache.clear();
    twCache.set(key, width);
    return width;
  }

  // --- products and states ---

  const LINE_PRODUCTS = { claude: 'Claude Code', codex: 'Codex', antigravity: 'Antigravity', opencode: 'OpenCode' };

  function lineProduct(s) {
    if (typeof VornaModel === 'object') return VornaModel.PRODUCT(s);
    const tool = s && s.tool;
    return (tool && LINE_PRODUCTS[tool]) || tool || 'Claude Code';
  }

  function lineNoun(s) {
    if (typeof VornaModel === 'object') return VornaModel.NOUN(s);
    const tool = typeof s === 'string' ? s : s && s.tool;
    return tool === 'codex' ? 'thread' : 'session';
  }

  // The state a session shows: run, ask, left or done.
  function lineState(s) {
    if (typeof VornaModel === 'object') return VornaModel.shownSt(s);
    if (s.st === 'run' && !s.arch) return 'run';
    if (s.arch || s.hidden || s.projectHidden) return 'done';
    if (s.st === 'ask') return 'ask';
    if (s.st === 'left' && (s.why || s.sub === 'next')) return 'left';
    return 'done';
  }

  function stWord(s) {
    const shown = lineState(s);
    if (shown === 'ask') return 'asking';
    if (shown === 'run') return 'moving';
    if (shown === 'left') return s.why ? 'left, ' + s.why : 'left';
    return s.arch ? 'archived' : 'done';
  }

  // --- titles ---

  const ICON_AT_START = /^\s*(?:\p{Extended_Pictographic}|\p{Emoji_Presentation}|\p{Regional_Indicator})(?:\uFE0F|\u20E3|\p{Emoji_Modifier}|\u200D(?:\p{Extended_Pictographic}|\p{Emoji_Presentation})\uFE0F?|\p{Regional_Indicator})*\s+/u;

  // A title's leading emoji apart from the rest; a title that is only an icon
  // keeps it.
  function splitIcon(title) {
    const text = String(title == null ? '' : title);
    const match = ICON_AT_START.exec(text);
    if (!match || match[0].length >= text.length) return { icon: '', rest: text };
    return { icon: match[0].trim(), rest: text.slice(match[0].length) };
  }

  function titleHTML(title) {
    const { icon, rest } = splitIcon(title);
    return '<i>' + esc(rest) + '</i>' + (icon ? '<span class="tic">' + esc(icon) + '</span>' : '');
  }

  // --- stamps ---

  // The line's time: t, the exact words, the short words.
  function sessionStamp(s, observed) {
    let t = observed === undefined ? s.t : observed;
    let start = false;
    if (typeof t !== 'number' || !Number.isFinite(t)) {
      t = typeof s.started === 'number' && Number.isFinite(s.started) ? s.started : null;
      start = t !== null;
    }
    if (t === null) return { t: null, exact: 'No recorded time', short: 'Undated' };
    const exact = (start ? 'Started ' : '') + lineExact(t);
    let short;
    if (start) short = 'Started ' + (t >= VornaBase.today0() ? 'today' : dayOf(t));
    else short = (t < VornaBase.today0() ? dayOf(t) + ' · ' : '') + hm(t);
    return { t, exact, short };
  }

  // --- accounts ---

  function lineModel() {
    return typeof st !== 'undefined' && st && st.ds ? st.ds : null;
  }

  function accountId(id) {
    return String(id == null ? '' : id).split('/')[0];
  }

  // Whether a Claude desktop session is in the account the Claude app uses.
  function acctOf(s) {
    const ds = lineModel();
    const accounts = (ds && Array.isArray(ds.accounts) ? ds.accounts : []).filter((a) => a && (!a.tool || a.tool === 'claude'));
    const several = ds && ds.has && typeof ds.has.several === 'boolean' ? ds.has.several : accounts.length > 1;
    if (!s || s.tool !== 'claude' || s.surface !== 'desktop' || !s.account) return { state: 'na', label: '', several };
    const own = accountId(s.account);
    const account = accounts.find((a) => a.id === s.account) || accounts.find((a) => accountId(a.id) === own) || null;
    let label = '';
    const openCta = VornaHooks.get('OpenCta');
    if (account && openCta && typeof openCta.display === 'function') label = openCta.display(account, accounts) || '';
    if (!label && account && account.label) label = String(account.label);
    if (!label) label = own.slice(0, 8);
    const signedIn = ds && ds.claudeApp && ds.claudeApp.last_known_account;
    let state;
    if (signedIn) state = accountId(signedIn) === own ? 'ok' : 'other';
    else if (!several) state = 'na';
    else {
      let latest = null;
      for (const a of accounts) {
        if (latest === null || String(a.last_activity == null ? '' : a.last_activity) > String(latest.last_activity == null ? '' : latest.last_activity)) latest = a;
      }
      state = latest && accountId(latest.id) === own ? 'ok' : 'doubt';
    }
    return { state, label, several };
  }

  // The label, unless it is only the start of an id.
  function named(label) {
    const text = String(label == null ? '' : label);
    return /^[0-9a-f]{8}$/i.test(text) ? '' : text;
  }

  // The reader's quiet mark for a session that may not be in the signed-in account.
  function acctMark(s) {
    const acct = acctOf(s);
    if ((acct.state !== 'other' && acct.state !== 'doubt') || !acct.label) return '';
    const name = named(acct.label) || 'account ' + acct.label.slice(0, 4);
    const tip = acct.state === 'other' ? 'Claude is signed in to another account' : 'This may not be the account Claude is signed in to';
    return ' · <span class="acct other" title="' + esc(tip) + '">' + esc(name) + '</span>';
  }

  function otherAcctText(label) {
    const name = named(label);
    return 'In your other Claude account' + (name ? ' (' + name + ')' : '') + ' · switch accounts in Claude to open it';
  }

  // --- continuing in another product ---

  let HANDOFF = null;
  let handoffAsked = false;
  let lastHandoff = (() => {
    const value = store.get('lastHandoff', null);
    return HANDOFF_TOOLS.includes(value) ? value : null;
  })();

  function ensureHandoff() {
    if (handoffAsked) return;
    handoffAsked = true;
    invoke('handoff_products', {}).then((answer) => answer, () => null).then((answer) => {
      const known = {};
      if (answer && typeof answer === 'object') for (const tool of HANDOFF_TOOLS) if (typeof answer[tool] === 'boolean') known[tool] = answer[tool];
      HANDOFF = known;
      if (typeof builtFor !== 'undefined') builtFor = null;
      const s = typeof st !== 'undefined' && st ? st : null;
      if (s && !s.closed && s.geo && typeof s.place === 'function') s.place();
    });
  }

  function otherTargetsOf(s) {
    if (HANDOFF === null) {
      ensureHandoff();
      return [];
    }
    if (!s || !s.tool || !s.root || s.arch) return [];
    return HANDOFF_TOOLS.filter((tool) => tool !== s.tool && HANDOFF[tool] === true);
  }

  function otherOf(s) {
    const targets = otherTargetsOf(s);
    if (!targets.length) return null;
    if (targets.length > 1 && lastHandoff && targets.includes(lastHandoff)) return lastHandoff;
    return targets[0];
  }

  function handoffCount() {
    return HANDOFF ? HANDOFF_TOOLS.filter((tool) => HANDOFF[tool] === true).length : 0;
  }

  function otherTip(tool) {
    return 'Opens a new ' + lineNoun(tool) + ' in ' + lineProduct({ tool }) + ', in this project, with a note about this one. You press send.';
  }

  // --- the line ---

  function lineFits(texts, room) {
    for (const text of texts) if (tw(text, 11) <= room) return text;
    return null;
  }

  function linePx(value) {
    const n = Number(value);
    return Number.isFinite(n) ? Math.round(n * 10) / 10 : 0;
  }

  const LINE_MORE = '<button type="button" class="session-row-more" aria-label="More for this session" aria-haspopup="menu" aria-expanded="false" title="Session actions">⋯</button>';

  // The actions column: "⋯" (unless handing off) and the main action.
  function lineActions(s, go) {
    const room = linePx(go.w);
    const s0 = typeof st !== 'undefined' && st ? st : null;
    const target = s0 && s0.optk ? otherOf(s) : null;
    let main;
    let more = true;
    const multi = VornaHooks.get('VornaMulti');
    const offered = (name) => !multi || multi.sessionActionShown(name);
    if (target && offered('continue_other')) {
      const name = lineProduct({ tool: target });
      const texts = ['Continue in ' + name + ' ↗', 'Continue in ' + name, 'In ' + name + ' ↗'];
      const text = lineFits(texts, room - 8) || texts[2];
      main = '<span class="go gooth" data-to="' + esc(target) + '" role="button" tabindex="0" aria-label="' + esc('Continue in ' + name)
        + '" title="' + esc(otherTip(target)) + '">' + esc(text) + '</span>';
      more = false;
    } else if (acctOf(s).state === 'other') {
      const text = lineFits(['other account · Continue here ↗', 'Continue here ↗', 'Continue ↗'], room - 32) || 'Continue ↗';
      main = !offered('continue_session') ? '' : '<span class="go other gocont" role="button" tabindex="0" aria-label="Continue in this account" title="' + esc(CONT_TIP) + '">' + esc(text) + '</span>';
    } else if ((s.tool === 'claude' || s.tool === 'antigravity') && s.surface === 'cli' && s.live) {
      main = '<span class="goheld" title="Running in a terminal: switch to it there">in a terminal</span>';
    } else if (!offered('open_session')) {
      main = '';
    } else {
      const product = lineProduct(s);
      const text = tw('Open in ' + product + ' ↗', 11) <= room - 28 ? 'Open in ' + product + ' ↗' : product + ' ↗';
      main = '<span class="go" role="button" tabindex="0" aria-label="' + esc('Open in ' + product) + '" title="'
        + esc('Open this ' + lineNoun(s) + ' in ' + product) + '">' + esc(text) + '</span>';
    }
    return '<span class="lacts" style="left:' + linePx(go.x) + 'px;width:' + room + 'px">' + (more ? LINE_MORE : '') + main + '</span>';
  }

  // The session's state dot; a plain one when the lane marks are not loaded.
  function lineMark(s) {
    const marks = VornaHooks.get('VornaMarks');
    if (marks) return marks.mark(s);
    return '<svg class="mk mk-' + lineState(s) + '" aria-hidden="true" width="10" height="10" viewBox="0 0 10 10"><circle cx="5" cy="5" r="3"></circle></svg>';
  }

  // One session line: the lanes' list form (table) or the reader's.
  function lineHTML(s, options) {
    const o = options || {};
    const shown = lineState(s);
    const title = s.title || '';
    const word = stWord(s);
    const product = lineProduct(s);
    const stamp = sessionStamp(s);
    const visibility = s.projectHidden ? 'Hidden project' : s.hidden ? 'Hidden' : '';
    const visName = visibility ? ', ' + visibility : '';
    const visTag = visibility ? '<small class="hidden-session-label">' + esc(visibility) + '</small>' : '';
    const prov = '<small class="prov">' + esc(product) + '</small>';
    const cls = (o.sel ? ' sel' : '') + (o.kid ? ' kid' : '');
    if (o.table) {
      const name = [title, stamp.exact, product, s.arch ? 'Archived' : word].join(' · ') + visName;
      const when = stamp.t === null ? '' : ' datetime="' + esc(new Date(stamp.t).toISOString()) + '"';
      return '<div class="ln lane-line r-' + shown + cls + '" data-k="' + esc(s.key) + '"><span class="lt">'
        + '<time' + when + ' title="' + esc(stamp.exact) + '">' + esc(stamp.short) + '</time>'
        + lineMark(s)
        + '<button type="button" class="line-title" aria-keyshortcuts="Shift+F10" aria-label="' + esc(name) + '" title="' + esc(title) + '">'
        + titleHTML(title) + prov + (s.arch ? '<small>Archived</small>' : '') + visTag + '</button></span>'
        + (o.go ? lineActions(s, o.go) : '') + '</div>';
    }
    const name = title + ', ' + word + ', ' + product + (o.kid ? ', sub-agent' : '') + visName;
    const age = typeof s.t === 'number' && Number.isFinite(s.t) ? (typeof s.a === 'number' && Number.isFinite(s.a) ? s.a : (VornaBase.now() - s.t) / VornaBase.HOUR) : null;
    const width = o.w == null ? '' : ' style="width:' + linePx(o.w) + 'px"';
    return '<div class="ln reader-line r-' + shown + cls + '" data-k="' + esc(s.key) + '"><span class="lt"' + width + '>'
      + lineMark(s)
      + '<button type="button" class="line-title" aria-label="' + esc(name) + '" title="' + esc(title) + '">' + titleHTML(title) + prov + visTag + '</button>'
      + '<time title="' + esc(stamp.exact) + '">' + esc(age === null ? stamp.short : shortWhen(age)) + '</time>'
      + LINE_MORE + '</span></div>';
  }

  // The product a session was last continued in, offered first next time.
  function rememberHandoff(to) {
    lastHandoff = to;
  }

  return Object.freeze({
    f1, hm, dayLabel, dayOf, shortWhen, sessionStamp, lineExact, tw, lineProduct, lineState, stWord, splitIcon,
    titleHTML, acctOf, named, acctMark, otherAcctText,
    get HANDOFF() { return HANDOFF; },
    ensureHandoff, rememberHandoff, otherTargetsOf, otherOf, handoffCount, otherTip, CONT_TIP, lineMark, lineHTML,
  });
})();

// A page global other modules call by name (a window function, there from the
// script's start).
function handoffCount() {
  return VornaLines.handoffCount();
}
