// --- the Continue button's planner ---

// Pure: from a session, the places this computer offers (open_targets), the
// Claude accounts and the person's Open-in apps, the rows of the session's
// Continue button and its menu. No page state; node tests run it as it is.
//
// uses: VornaHooks
const VornaOpenCta = (() => {
  const OWN_APP = { codex: 'codex', antigravity: 'antigravity' };
  const OWN_NAME = { claude: 'Claude', 'claude-cli': 'Claude Code', codex: 'Codex', antigravity: 'Antigravity' };
  const RESUME = { claude: 'claude --resume', codex: 'codex resume' };
  const VIA = { 'claude-code': 'claude', codex: 'codex' };
  const GREY = { 'claude-code': 'new session', codex: 'new session', 'claude-cowork': 'new task' };
  const TERMINALS = ['terminal', 'iterm'];
  const NAME_MAX = 32;
  const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

  function ownOf(s) {
    if (!s) return null;
    if (s.tool === 'claude') return s.surface === 'cli' ? 'claude-cli' : 'claude';
    return OWN_APP[s.tool] || null;
  }

  const isTerminal = (s) => !!s && s.surface === 'cli';

  function head(id) {
    const text = typeof id === 'string' ? id : '';
    const at = text.indexOf('/');
    return at < 0 ? text : text.slice(0, at);
  }

  // An account's UUID head in lower case, or null when it has none.
  function uuidHead(id) {
    const h = head(id);
    return UUID.test(h) ? h.toLowerCase() : null;
  }

  const orgOf = (id) => {
    const text = typeof id === 'string' ? id : '';
    const at = text.indexOf('/');
    return at < 0 ? '' : text.slice(at + 1);
  };

  // An id's start (8 hexadecimal digits) is never a name.
  function named(label) {
    return typeof label === 'string' && label && !/^[0-9a-f]{8}$/i.test(label) ? label : '';
  }

  function clean(text) {
    if (text == null) return '';
    return String(text).replace(/\s+/g, ' ').trim().slice(0, NAME_MAX);
  }

  function nameOf(account) {
    return named(account && account.label) || 'account ' + head(account && account.id).slice(0, 4);
  }

  const isClaudeAccount = (a) => !!a && a.tool === 'claude' && !a.hidden && typeof a.id === 'string' && a.id.includes('/');

  function apply(accounts, names) {
    const list = Array.isArray(accounts) ? accounts : [];
    const given = names && typeof names === 'object' ? names : {};
    for (const a of list) {
      if (!isClaudeAccount(a)) continue;
      if (!('scan_label' in a)) a.scan_label = a.label ?? null;
      a.custom = clean(Object.hasOwn(given, a.id) ? given[a.id] : '');
      a.label = a.custom || named(a.scan_label) || named(a.default_label) || a.scan_label || null;
    }
    return list;
  }

  function given(account) {
    return !!account && (!!account.custom || !!named(account.scan_label !== undefined ? account.scan_label : account.label));
  }

  const claudeOthers = (account, accounts) => (Array.isArray(accounts) ? accounts : [])
    .filter((a) => isClaudeAccount(a) && a !== account && a.id !== account.id);

  function display(account, accounts) {
    if (!account) return '';
    const label = named(account.label);
    const others = claudeOthers(account, accounts);
    if (label) {
      const twin = others.some((a) => named(a.label) && named(a.label).toLowerCase() === label.toLowerCase());
      return twin ? label + ' (' + orgOf(account.id).slice(0, 4) + ')' : label;
    }
    const h4 = head(account.id).slice(0, 4);
    const twin = others.some((a) => !named(a.label) && head(a.id).slice(0, 4) === h4);
    return nameOf(account) + (twin ? '/' + orgOf(account.id).slice(0, 4) : '');
  }

  const EMAIL = /^([^@\s]+)@([^@\s]+)$/;
  const domainStem = (domain) => domain.split('.').slice(0, -1).join('.') || domain;

  function brief(account, accounts) {
    const shown = display(account, accounts);
    const label = named(account && account.label);
    const mail = label && !account.custom ? EMAIL.exec(label) : null;
    if (!mail) return shown;
    const tail = shown.slice(label.length);
    const others = claudeOthers(account, accounts).filter((a) => head(a.id) !== head(account.id))
      .map((a) => EMAIL.exec(named(a.label) || '')).filter(Boolean);
    const user = mail[1].toLowerCase();
    if (!others.some((m) => m[1].toLowerCase() === user)) return mail[1] + tail;
    const stem = domainStem(mail[2]).toLowerCase();
    if (!others.some((m) => domainStem(m[2]).toLowerCase() === stem)) return domainStem(mail[2]) + tail;
    return shown;
  }

  // The terminal the terminal row uses: the default when it is a terminal,
  // else the first shown terminal, else a plain terminal without an icon.
  function terminalOf(apps, def) {
    const shown = (Array.isArray(apps) ? apps : []).filter((a) => a && TERMINALS.includes(a.id));
    const chosen = shown.find((a) => a.id === def) || shown[0];
    return chosen ? { id: chosen.id, name: chosen.name, icon: chosen.icon || '' } : { id: 'terminal', name: 'terminal', icon: '' };
  }

  function row(fields) {
    return Object.assign({ act: '', id: '', app: '', icon: '', note: '', tip: '', account: null, name: '', label: '', def: false }, fields);
  }

  // s: {tool, surface, account, link, live, arch, root, gone, purged, auto};
  // places: open_targets rows; o: {openIn: shown apps or null, openInDefault}.
  function plan(s, places, accounts, o) {
    const targets = Array.isArray(places) ? places : [];
    const opts = o || {};
    const shownApps = Array.isArray(opts.openIn) ? opts.openIn : null;
    if (s.purged) {
      return { rows: [], def: null, from: '', items: [{ act: 'copyid', label: 'Copy session id' }], terminal: terminalOf(shownApps, opts.openInDefault) };
    }
    const own = ownOf(s);
    const acct = uuidHead(s.account);
    const terminal = isTerminal(s);
    const root = s.root && s.root !== '?' && !s.gone ? s.root : null;
    const place = (id) => targets.find((p) => p && p.id === id && p.kind === 'session') || null;
    const sameAccount = (p) => !!acct && uuidHead(p && p.account) === acct;
    const rows = [];

    const command = terminal && !s.arch && !s.live ? RESUME[s.tool] || null : null;
    const term = terminalOf(shownApps, opts.openInDefault);
    if (command) {
      const cli = place('claude-cli');
      if (s.tool !== 'claude' || !acct || !cli || uuidHead(cli.account) === acct) {
        rows.push(row({
          act: 'term', id: 'term', app: 'Resume in terminal', icon: term.icon || (cli && cli.icon) || '', note: term.name,
          tip: 'Run ' + command + ' in ' + term.name + ', in the session\'s folder',
        }));
      }
    }
    for (const p of targets) {
      if (!p || p.kind !== 'session' || p.id !== own) continue;
      let ok = false;
      if (s.tool === 'claude') ok = sameAccount(p) && !!s.link && !s.arch;
      else if (s.tool === 'codex') ok = !!s.link && !s.arch;
      else if (s.tool === 'antigravity') ok = !s.arch && (!terminal || (!s.live && !!p.agy));
      if (ok) {
        rows.push(row({
          act: 'resume', id: p.id, app: p.app, icon: p.icon || '', tip: 'Continue this session in ' + p.app, account: p.account ?? null,
        }));
      }
    }

    if (root && shownApps) {
      for (const a of shownApps) {
        if (!a) continue;
        const via = VIA[a.id] || null;
        if (via && rows.some((r) => (r.act === 'resume' || r.act === 'term') && r.id === via)) continue;
        const grey = GREY[a.id] || 'folder';
        const viaPlace = via ? place(via) : null;
        if (viaPlace && (via !== own || via === 'claude')) {
          rows.push(row({
            act: 'new', id: via, app: a.name, icon: viaPlace.icon || '', note: grey, account: viaPlace.account ?? null,
            tip: 'A new session in ' + a.name + ', in the project folder, carrying on from this one',
          }));
        } else {
          const same = targets.find((p) => p && p.id === a.id);
          rows.push(row({
            act: 'folder', id: a.id, app: a.name, icon: a.icon || (same && same.icon) || '', note: grey,
            tip: GREY[a.id] ? 'A ' + grey + ' in ' + a.name + ', in the project folder' : 'Open the project folder in ' + a.name,
          }));
        }
      }
    }

    const claude = (Array.isArray(accounts) ? accounts : []).filter(isClaudeAccount);
    for (const r of rows) {
      const h = uuidHead(r.account);
      const account = h ? claude.find((a) => uuidHead(a.id) === h) : null;
      if (account && rows.some((x) => x !== r && x.app === r.app)) r.name = brief(account, claude);
      r.label = r.app + (r.name ? ' (' + r.name + ')' : '');
    }

    const defApp = opts.openInDefault || null;
    const defVia = defApp ? VIA[defApp] || null : null;
    const def = rows.find((r) => r.act === 'term' || r.act === 'resume') || rows.find((r) => r.act === 'new')
      || rows.find((r) => (r.act === 'folder' && r.id === defApp) || (defVia && r.id === defVia)) || rows[0] || null;
    if (def) {
      def.def = true;
      rows.splice(rows.indexOf(def), 1);
      rows.unshift(def);
    }

    let from = '';
    if (own && !rows.some((r) => r.act === 'term' || r.act === 'resume')) {
      if (terminal && s.live) from = 'Running in a terminal';
      else if (s.auto) from = 'Started by a program';
      else {
        from = 'Started in ' + OWN_NAME[own] + (terminal && own !== 'claude-cli' ? ' in a terminal' : '');
        if ((own === 'claude' || own === 'claude-cli') && acct) {
          const account = claude.find((a) => uuidHead(a.id) === acct);
          const name = account ? brief(account, claude) : '';
          if (name) from += ' · ' + name;
        }
      }
    }

    const items = rows.slice();
    if (command) {
      items.push({ act: 'copycmd', label: 'Copy resume command', tip: command + ' in the session\'s folder, to paste in any terminal (VS Code\'s too)' });
    }
    if (s.link) items.push({ act: 'copy', label: 'Copy session link' });
    return { rows, def, from, items, terminal: term };
  }

  return Object.freeze({ plan, ownOf, isTerminal, terminalOf, apply, display, brief, given, clean, nameOf, named, head, uuidHead, NAME_MAX, OWN_NAME });
})();

VornaHooks.register('OpenCta', VornaOpenCta);
