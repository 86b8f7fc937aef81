// --- Settings: Agent folders ---

// Every agent home folder the engine knows, with where it came from, whether
// it is read and how many sessions it holds; "Add folder…" through the
// desktop's folder chooser, "Allow…" for a folder waiting for the person's
// OK and "Remove" for one added by hand (agent_folders, agent_folders_add,
// agent_folders_remove).
//
// uses: VornaHooks, VornaStandin, VornaBase, VornaStart, VornaSettings
const VornaAgentFolders = (function () {
  const STALE_MS = 60000;
  const STANDIN_HOMES = [
    ['claude', 'Claude Code', '/home/you/.claude', '~/.claude', 'default', 'read', 1284, false],
    ['codex', 'Codex', '/home/you/.codex', '~/.codex', 'default', 'read', 412, false],
    ['gemini', 'Gemini', '/home/you/.gemini', '~/.gemini', 'default', 'read', 9, false],
    ['claude', 'Claude Code', '/home/you/.claude-work', '~/.claude-work', 'found', 'read', 96, false],
    ['claude', 'Claude Code', '/home/you/Projects/agents/claude', '~/Projects/agents/claude', 'added', 'read', 37, true],
    ['codex', 'Codex', '/home/you/Documents/agents/codex', '~/Documents/agents/codex', 'env:CODEX_HOME', 'needs_ok', null, false],
  ].map(([agent, label, path, shown, source, state, sessions, removable]) => ({ agent, label, path, shown, source, state, sessions, removable }));
  const STANDIN = Object.freeze({ standin: true, homes: STANDIN_HOMES });

  const AF = { view: null, at: 0, msg: '', note: '', busy: false };
  let send = (name, args) => invoke(name, args);

  const bridged = () => typeof VornaBase !== 'object' || !VornaBase || VornaBase.HAS_BRIDGE !== false;
  const settingsOpen = () => typeof SETP !== 'undefined' && SETP.open;
  const textOf = (error) => (typeof VornaStart === 'object' && VornaStart ? VornaStart.errorText(error) : String((error && error.message) || error));
  // The settings view, when the page has it.
  const settings = () => (typeof VornaSettings === 'object' && VornaSettings ? VornaSettings : null);

  function load() {
    if (!bridged()) {
      AF.view = STANDIN;
      AF.at = Date.now();
      return Promise.resolve(AF.view);
    }
    return send('agent_folders', {}).then((answer) => {
      if (answer && answer.standin === true) AF.view = STANDIN;
      else AF.view = answer && typeof answer === 'object' ? answer : { homes: [] };
    }, (error) => {
      AF.msg = textOf(error);
      if (!AF.view) AF.view = { homes: [] };
    }).then(() => {
      AF.at = Date.now();
      return AF.view;
    });
  }

  // The invented rows that fit the invented computer's products.
  function standinHomes() {
    const sets = typeof VornaStandin === 'object' && VornaStandin ? VornaStandin.STANDIN_PRODUCTS : null;
    const key = typeof window !== 'undefined' ? window.__standinProducts : undefined;
    const has = sets && typeof key === 'string' && Object.hasOwn(sets, key) ? sets[key] : null;
    if (!has) return STANDIN_HOMES;
    const product = (agent) => (agent === 'gemini' ? 'antigravity' : agent);
    return STANDIN_HOMES.filter((h) => has[product(h.agent)] === 'present');
  }

  function source(row) {
    const words = { default: 'Default', added: 'Added', found: 'Found' };
    const from = String((row && row.source) || '');
    return words[from] || 'Set by ' + from.replace(/^env:/, '');
  }

  const COUNT = new Intl.NumberFormat('en-US');

  function count(n) {
    return (n == null ? '—' : COUNT.format(n)) + ' ' + (n === 1 ? 'session' : 'sessions');
  }

  function rowHTML(h) {
    const state = String(h.state || '');
    let out = '<span class="afrow' + (state === 'read' ? '' : ' off') + '" data-state="' + esc(state) + '">'
      + '<span class="afn0"><b>' + esc(h.label) + '</b><i title="' + esc(h.path) + '">' + esc(h.shown + ' · ' + source(h)) + '</i></span>';
    if (state === 'needs_ok') out += '<span class="afstate warn">Needs your OK</span>';
    else if (state === 'missing') out += '<span class="afstate">Not found</span>';
    if (state === 'read') out += '<span class="afn">' + esc(count(h.sessions)) + '</span>';
    if (state === 'needs_ok') {
      out += '<button type="button" class="sbtn afok" data-af-act="allow" data-path="' + esc(h.path) + '" aria-label="'
        + esc('Allow Dador Vorna to read ' + h.shown + ': opens the folder chooser there') + '">Allow…</button>';
    } else if (h.removable) {
      out += '<u class="oiact afact" role="button" tabindex="0" data-af-act="remove" data-path="' + esc(h.path) + '" aria-label="'
        + esc('Stop reading ' + h.shown) + '">Remove</u>';
    } else out += '<span class="afrm"></span>';
    return out + '</span>';
  }

  function redrawLater() {
    if (settingsOpen() && settings()) settings().renderSettings();
  }

  function settingsHTML() {
    if (!AF.view) {
      load().then(redrawLater);
      return '';
    }
    if (Date.now() - AF.at > STALE_MS) load().then(redrawLater);
    const standin = AF.view.standin === true;
    const homes = (standin ? standinHomes() : Array.isArray(AF.view.homes) ? AF.view.homes : [])
      .filter((h) => h && !(h.source === 'default' && h.state === 'missing'));
    let out = '<div class="srw afset" id="setagentfolders"><div class="slab">Agent folders</div><div class="sctl"><div class="aflist">';
    out += homes.map(rowHTML).join('') + '</div>';
    out += '<button type="button" class="sbtn afadd" data-af-act="add"' + (AF.busy ? ' disabled' : '') + '>Add folder…</button>';
    let words = 'Where your agents keep their sessions. A folder outside the places Dador Vorna reads on its own is read only after you pick it here.';
    if (homes.some((h) => h.state === 'needs_ok')) words += ' Allow… opens the folder chooser at it.';
    if (standin) words += ' (Invented folders: a test or a look.)';
    out += '<div class="snt">' + esc(words) + '</div>';
    if (AF.note) out += '<div class="snt snote afresult" role="status">' + esc(AF.note) + '</div>';
    if (AF.msg) out += '<div class="snt snote serr afresult" role="alert">' + esc(AF.msg) + '</div>';
    return out + '</div></div>';
  }

  function finish() {
    AF.busy = false;
    if (settingsOpen()) {
      if (settings()) settings().renderSettings();
      const line = typeof document !== 'undefined' ? document.querySelector('.setp .afresult') : null;
      if (line) line.scrollIntoView({ block: 'nearest' });
    } else if (typeof st !== 'undefined' && st && !st.closed && settings()) settings().openSettings('agentfolders');
  }

  // What becomes of a removed folder's sessions. OpenCode's sessions do
  // not record which folder they were read from, so those already listed
  // cannot be told apart from the others' and stay.
  function removedNote(row) {
    if (row && row.agent === 'opencode')
      return 'Removed. No more sessions are read from it; the OpenCode sessions already listed stay in the list.';
    return 'Removed. Its sessions leave the list at the next scan.';
  }

  function act(what, path) {
    AF.msg = '';
    AF.note = '';
    if (what === 'remove') {
      const homes = AF.view && Array.isArray(AF.view.homes) ? AF.view.homes : [];
      const row = homes.find((h) => h && h.path === path);
      return send('agent_folders_remove', { path }).then((answer) => {
        if (answer && typeof answer === 'object' && Array.isArray(answer.homes)) AF.view = answer;
        AF.note = removedNote(row);
      }, (error) => { AF.msg = textOf(error); }).then(finish);
    }
    if (what !== 'add' && what !== 'allow') return Promise.resolve();
    AF.busy = true;
    redrawLater();
    return send('agent_folders_add', { at: what === 'allow' ? path : null }).then((answer) => {
      if (!answer || typeof answer !== 'object') return;
      if (answer.view && typeof answer.view === 'object') AF.view = answer.view.standin === true ? STANDIN : answer.view;
      AF.note = answer.canceled ? 'No folder was added.' : 'Added a ' + answer.label + ' folder. Its sessions show at the next scan.';
    }, (error) => { AF.msg = textOf(error); }).then(finish);
  }

  // Taken before Settings' own handler sees the press.
  function onClick(e) {
    const t = e.target && e.target.closest ? e.target.closest('[data-af-act]') : null;
    if (!t || !t.closest('.setp')) return;
    e.preventDefault();
    e.stopPropagation();
    if (t.disabled) return;
    act(t.dataset.afAct, t.dataset.path || '');
  }

  function onKey(e) {
    const t = e.target;
    if ((e.key !== 'Enter' && e.key !== ' ') || !t || !t.matches || !t.matches('.setp u[data-af-act]')) return;
    e.preventDefault();
    e.stopPropagation();
    t.click();
  }

  if (typeof document !== 'undefined' && document.addEventListener) {
    document.addEventListener('click', onClick, true);
    document.addEventListener('keydown', onKey, true);
    if (typeof window !== 'undefined') window.__agentFolders = AF;
  }

  VornaHooks.register('agentFoldersSettingsHTML', settingsHTML);

  return Object.freeze({
    AF, STANDIN, load, source, count, standinHomes, settingsHTML, act,
    setSend(fn) { send = typeof fn === 'function' ? fn : (name, args) => invoke(name, args); },
  });
})();
