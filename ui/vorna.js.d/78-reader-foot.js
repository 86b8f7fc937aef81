// --- the reader's foot ---
//
// uses: VornaHooks, VornaLines

// The last part of a session's detail: the session's Continue button and,
// when nothing can be done from here, the line that says why. What the
// session allows comes from the application's route info (open_info), kept
// per session for 15 s and forgotten whenever the reader lets its
// conversations go. Replies are not part of this program: no route allows a
// send, so a pending question's choices are always quoted, never buttons.
const VornaReaderFoot = (() => {
  const FRESH_MS = 15000;
  const ROUTES = new Map();
  let generation = 0;
  let clock = () => Date.now();

  const page = () => (typeof st !== 'undefined' && st ? st : null);

  function selectedKey() {
    const p = page();
    return p && p.sel ? p.sel.key || p.sel : null;
  }

  function standinOf(s) {
    const p = page();
    return p && p.standin && VornaHooks.has('standinCtx') ? VornaHooks.call('standinCtx', s) || null : null;
  }

  function repliesBuilt() {
    return typeof SETTINGS !== 'undefined' && SETTINGS && SETTINGS.replies_built === true;
  }

  // Drawn again with the answer, when the detail still shows the session.
  function detailAgain(key) {
    const p = page();
    if (!p || p.closed || p.drawerClosing || selectedKey() !== key) return;
    const drawer = VornaHooks.get('VornaDrawer');
    if (drawer && typeof drawer.invalidate === 'function') drawer.invalidate();
    if (p.geo && typeof place === 'function') place();
  }

  function ask(s, entry) {
    const key = s.key;
    const gen = generation;
    ROUTES.set(key, Object.assign({}, entry || {}, { busy: true, at: clock() }));
    const command = repliesBuilt() ? 'reply_route' : 'open_info';
    const holds = () => gen === generation && selectedKey() === key && !(page() && page().closed);
    const done = (fresh) => {
      if (holds()) ROUTES.set(key, Object.assign(fresh, { at: clock() }));
      detailAgain(key);
    };
    invoke(command, { key, standin: standinOf(s) }).then(
      (answer) => done(answer && typeof answer === 'object' ? { r: answer } : { err: 'no route' }),
      (error) => done({ err: VornaHooks.has('VornaStart') ? VornaHooks.get('VornaStart').errorText(error) : String(error) }),
    );
  }

  // The route known now (asking again when due), or undefined.
  function routeOf(s) {
    if (!s || !s.key) return undefined;
    const entry = ROUTES.get(s.key);
    const known = entry ? entry.r : undefined;
    if (!entry || (!entry.busy && clock() - entry.at > FRESH_MS)) ask(s, entry);
    return entry && !entry.err ? known : undefined;
  }

  // Whether a reply may be sent: only on a route of kind "send", which this
  // program never answers. Asking keeps the route fresh all the same.
  function routeOk(s) {
    const r = routeOf(s);
    return !!(r && r.kind === 'send');
  }

  function footHTML(s) {
    const r = routeOf(s);
    if (!r) return '';
    const lines = typeof VornaLines === 'object' && VornaLines ? VornaLines : null;
    if (lines && lines.HANDOFF === null) lines.ensureHandoff();
    const p = page();
    let options;
    if (p && p.optk && lines) {
      const to = lines.otherOf(s);
      if (to) options = { to, tip: lines.otherTip(to) };
    }
    const control = VornaHooks.has('openCtaHTML') ? VornaHooks.call('openCtaHTML', s.key, options) || '' : '';
    const hint = typeof r.hint === 'string' ? r.hint : '';
    if (!control && !hint) return '';
    return (control ? '<div class="acts">' + control + '</div>' : '') + (hint ? '<div class="cannot">' + esc(hint) + '</div>' : '');
  }

  function released() {
    generation++;
    ROUTES.clear();
  }

  VornaHooks.register('readerFoot', footHTML);
  VornaHooks.register('replyRoute', routeOk);
  VornaHooks.register('sentTurnHTML', () => '');
  VornaHooks.register('replyDraft', () => undefined);
  VornaHooks.register('convReleased', released);

  return Object.freeze({
    FRESH_MS, routeOf, routeOk, footHTML, released,
    routes: () => ROUTES,
    setClock(fn) { clock = typeof fn === 'function' ? fn : () => Date.now(); },
  });
})();
