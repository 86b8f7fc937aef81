// --- the help panel ---
//
// uses: VornaHooks, VornaBase, VornaPage, VornaSettings, VornaMenus

const VornaHelp = (function () {
  const { m4st, q, m4Win, homed, m4Doc, m4View, M4 } = VornaPage;
  const { DEFAULT_LABEL, INSTALL_NOTE } = VornaSettings;

  function helpBead(cls) {
    return '<svg class="kbead ' + cls + '" width="14" height="14" viewBox="0 0 14 14" aria-hidden="true">'
      + '<circle cx="7" cy="7" r="5"></circle></svg>';
  }

  function protectedNote(skipped) {
    if (!skipped || typeof skipped !== 'object') return '';
    const parts = [];
    for (const [key, word] of [['entries', 'session folder'], ['stores', 'session store'], ['rollouts', 'Codex transcript']]) {
      const n = skipped[key];
      if (typeof n === 'number' && n > 0) parts.push(n + ' ' + word + (n === 1 ? '' : 's'));
    }
    if (!parts.length) return '';
    const one = parts.length === 1 && parts[0].startsWith('1 ');
    return 'Dador Vorna leaves system, network and removable folders alone: ' + parts.join(' and ') + ' there '
      + (one ? 'was' : 'were') + ' not read.';
  }

  function updatesSentence(s) {
    const check = !!s.auto_update_check;
    return 'Session data stays on this computer. Vorna contacts its update server '
      + (check ? 'at launch, every 15 minutes, and when you check for updates' : 'when you check for updates') + '. '
      + (s.auto_install && check ? 'Signed updates may install automatically.' : 'Updates install with your approval.')
      + ' ' + (s.command_line_link ? 'An installed copy can create or repair ~/.local/bin/vorna.' : '');
  }

  const HELP_KEYS = [
    ['pinch, or hold Ctrl and scroll', 'zoom time'],
    ['drag sideways', 'go back in time; “now” returns'],
    ['click a project', 'its sessions'],
    ['click a session', 'where it stopped, and Open'],
    ['type', 'filter projects'],
    ['↑ ↓ → ←', 'move; open and close a row'],
    ['Enter · Ctrl+O', 'the session’s detail · open it in its app'],
    ['Ctrl+, · Ctrl+R', 'Settings · read again'],
    ['Esc · Ctrl+Q', 'back out · quit'],
  ];

  // The help panel's markup for the facts of the moment (all outside text escaped).
  function helpMarkup(f) {
    const p = (text) => '<p>' + esc(text) + '</p>';
    let html = '<h2>What you’re looking at</h2>'
      + p('One line per project. Pins come first, then projects by recent activity. Time runs left to Now.')
      + p('A mark shows a session’s state and when it was last active.')
      + '<dl class="klegend">'
      + '<dt>' + helpBead('k-ask') + 'Asking</dt><dd>a session has a question for you</dd>'
      + '<dt>' + helpBead('k-run') + 'Moving</dt><dd>running right now</dd>'
      + '<dt>' + helpBead('k-left') + 'Left</dt><dd>open and idle: nothing running, nothing asked</dd></dl>'
      + '<dl class="kmarks">'
      + '<dt><svg class="kbead k-stack" width="14" height="14" viewBox="0 0 14 14" aria-hidden="true"><circle cx="5" cy="7" r="4">'
      + '</circle><circle cx="9" cy="7" r="4"></circle></svg></dt><dd>Select a stack to see sessions close together in time.</dd>'
      + '<dt class="kglyph">‹ · ›</dt><dd>sessions outside the visible time window</dd>'
      + '<dt class="kglyph">?</dt><dd>sessions with no recorded time</dd>'
      + '<dt><span class="khatch" aria-hidden="true"></span></dt><dd>hatching: time since your sessions could last be read</dd></dl>';
    if (f.activity && f.lanes) {
      html += '<div class="kswell"><svg width="28" height="14" viewBox="0 0 28 14" aria-hidden="true"><path d="M0 14 C6 14 8 2 14 2'
        + ' S22 12 28 14 Z"></path></svg>' + p('The activity chart totals assistant messages and tool steps. Use Activity to'
        + ' compare projects and Settings to adjust brightness.') + '</div>';
    }
    html += '<h2>Getting around</h2><dl class="kkeys">';
    for (const [keys, meaning] of HELP_KEYS.concat([[f.label, 'show or hide Dador Vorna']])) {
      html += '<dt><kbd>' + esc(keys) + '</kbd></dt><dd>' + esc(meaning) + '</dd>';
    }
    html += '</dl><div class="gs">'
      + '<a class="gslink" role="link" tabindex="0" data-help="tour">Show me around</a>'
      + '<a class="gslink" role="link" tabindex="0" data-help="welcome">Getting started</a>'
      + '<a class="gslink" role="link" tabindex="0" data-help="whatsnew">What’s New</a></div>';
    if (f.mine) html += p('Right-click a project to pin, rename or group it.');
    html += p('Nothing here changes or sends anything to your sessions. ' + (f.lanes
      ? 'Hide session moves it out of Active. Find it in All.' : 'Hidden sessions come back from Settings.'));
    if (f.apps >= 2) {
      html += p('Hold Alt over a session to continue it in another app: a new session there, in the same project, with a'
        + ' note about this one typed in.');
    }
    if (f.accounts > 1) {
      html += p('Open on a session in your other Claude account starts a new session in the account Claude is signed in'
        + ' to: the same project, with a note about the old one typed in, waiting for you. The menu beside Open lists your'
        + ' other accounts.');
    }
    html += p(updatesSentence(f.settings));
    html += p('Open the footer menu for Settings, search and more. Settings, What’s New, updates and Quit are also in the'
      + ' tray icon’s right-click menu.');
    if (f.itemHidden) html += p('Your tray is hiding Dador Vorna’s icon. ' + f.label + ' shows it.');
    if (f.moveNote) html += p(INSTALL_NOTE);
    const note = protectedNote(f.protectedSkipped);
    if (note) html += p(note);
    if (f.mail) html += p('Help: ' + f.mail);
    if (f.pinch) {
      html += '<div class="kpinch"><b>Pinch seen</b><div class="kp1"></div><div class="kp2"></div></div>';
    }
    return html;
  }

  // The paragraph on another account is about Claude accounts: Codex's and
  // Antigravity's single "default" accounts do not make a second one.
  function claudeAccounts(accounts) {
    const listed = Array.isArray(accounts) ? accounts
      : accounts && typeof accounts === 'object' ? Object.values(accounts) : [];
    return listed.filter((a) => !a || typeof a !== 'object' || !a.tool || a.tool === 'claude').length;
  }

  function helpFacts() {
    const s = m4st();
    const doc = m4Doc() || {};
    const b = window.__boot || {};
    const accounts = claudeAccounts(doc.accounts);
    return {
      label: SETTINGS.shortcut_label || b.shortcut || DEFAULT_LABEL,
      activity: !!doc.activity,
      lanes: m4View() === 'lanes',
      mine: !!(VornaHooks.get('MINE') || {}).on,
      apps: VornaHooks.has('openInApps') ? VornaHooks.call('openInApps').length : 0,
      accounts,
      settings: SETTINGS,
      itemHidden: !!(s.item && s.item.hidden),
      moveNote: M4.moveNote,
      protectedSkipped: doc.protected_skipped || null,
      mail: typeof b.support_email === 'string' ? b.support_email : '',
      pinch: !!(b.config && b.config.pinch_diag),
    };
  }

  function khelpEl() {
    let panel = q('.khelp');
    if (!panel) {
      panel = el('div', 'khelp');
      panel.setAttribute('role', 'dialog');
      panel.setAttribute('aria-label', 'Help: what you are looking at');
      panel.tabIndex = -1;
      panel.hidden = true;
      m4Win().appendChild(panel);
      panel.addEventListener('click', helpClick);
      panel.addEventListener('keydown', (e) => {
        if ((e.key === 'Enter' || e.key === ' ') && e.target.classList.contains('gslink')) {
          e.preventDefault();
          e.target.click();
        }
      });
    }
    return homed(panel);
  }

  function pinchCounters() {
    const box = q('.khelp .kpinch');
    if (!box) return;
    const seen = VornaBase.PINCH_SEEN;
    box.querySelector('.kp1').textContent = 'monitor ' + seen.monitor + ' · web view ' + seen.webview + ' · page ' + seen.page
      + ' · wheel ' + seen.wheel;
    box.querySelector('.kp2').textContent = 'zoomed ' + seen.zoomed + ' · last ' + seen.lastPath + ' · ' + seen.phase;
  }

  function toggleHelp(want) {
    const open = typeof want === 'boolean' ? want : !M4.helpOpen;
    const changed = open !== M4.helpOpen;
    VornaPage.setHelpOpen(open);
    const panel = khelpEl();
    if (open) panel.innerHTML = helpMarkup(helpFacts());
    panel.hidden = !open;
    const button = q('.qkeys');
    if (button) button.setAttribute('aria-expanded', String(open));
    pinchCounters();
    if (changed) VornaSettings.panelRoom();
    if (open) {
      VornaMenus.menuOpened('keys');
      panel.focus({ preventScroll: true });
    }
    return open;
  }

  function helpClick(e) {
    const link = e.target.closest('[data-help]');
    if (!link) return;
    e.preventDefault();
    const what = link.getAttribute('data-help');
    toggleHelp(false);
    if (what === 'whatsnew') invoke('whatsnew_open').catch(() => {});
    else if (what === 'tour') VornaHooks.call('tourStart');
    else invoke('welcome_open', { page: 1 }).catch(() => {});
  }

  return Object.freeze({ helpMarkup, protectedNote, toggleHelp, claudeAccounts });
})();

// A page global other modules call by name (a window function, there from the
// script's start).
function toggleHelp(want) {
  return VornaHelp.toggleHelp(want);
}
