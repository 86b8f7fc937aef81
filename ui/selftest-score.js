// The self-test's foot and scoreboard steps: the foot's totals agree with the
// stand-in document the page drew, and the scoreboard opens on the invented
// week, shows a count and closes again.
// uses: VornaHooks

const VornaSelftestScore = (() => {
  const footText = () => ((document.querySelector('.foot .shelf') || {}).textContent || '');
  const numberBefore = (text, words) => {
    const match = new RegExp(`(\\d+) ${words}`).exec(text);
    return match ? Number(match[1]) : null;
  };

  // What the foot should say for the document the page last drew.
  function expectedTotals() {
    if (typeof st !== 'object' || !st || !st.standinAt || !VornaHooks.has('standinScan')) return null;
    const doc = VornaHooks.call('standinScan', st.standinAt);
    const open = doc.projects.reduce((n, p) => n + p.sessions.filter((s) => !s.archived).length, 0);
    return { sessions: open, projects: doc.projects.length };
  }

  async function footSteps(ctx) {
    const drawn = await ctx.until(() => /open session/.test(footText()), ctx.limits.page);
    ctx.check(drawn, `foot: no open sessions count in "${footText()}"`);
    const want = expectedTotals();
    const text = footText();
    const got = { sessions: numberBefore(text, 'open session'), projects: numberBefore(text, 'project') };
    ctx.check(!!want && got.sessions === want.sessions && got.projects === want.projects,
      `counts disagree at foot ${JSON.stringify({ foot: got, document: want })}`);
    ctx.out.push({ tag: 'foot', ...got });
  }

  async function scoreSteps(ctx) {
    const board = () => document.querySelector('.scoreb');
    if (typeof st !== 'object' || typeof st.scoreOpen !== 'function') {
      ctx.check(false, 'score: the scoreboard is not in this page');
      return;
    }
    st.scoreOpen();
    // The card is painted on a canvas: it must be there and have a size.
    const card = () => board() && board().querySelector('canvas');
    const opened = await ctx.until(() => card() && card().width > 0 && card().height > 0, ctx.limits.app);
    ctx.check(opened, 'score: the scoreboard did not open with its card');
    const open = window.__score && window.__score.open;
    const size = opened ? [card().width, card().height] : null;
    st.scoreShut();
    const shut = await ctx.until(() => !(window.__score && window.__score.open), ctx.limits.page);
    ctx.check(shut, 'score: the scoreboard did not close');
    ctx.out.push({ tag: 'score', opened, open: !!open, shut, card: size });
  }

  // On the real scan, counts only: the engine's tally for the fortnight
  // answers, and the scoreboard opens on its card and closes.
  async function scoreLive(ctx) {
    const call = ctx.call || invoke;
    const drawn = await ctx.until(() => typeof DS === 'object' && DS && DS.PROJ && DS.PROJ.length > 0, 30000);
    ctx.check(drawn, 'live share door: no project was drawn');
    if (!drawn) return;
    let days = null;
    let error = null;
    try {
      const answer = await call('tally', { query: { span: 'fortnight' } });
      days = answer && Array.isArray(answer.days) ? answer.days.length : null;
    } catch (e) {
      error = e && e.message ? e.message : String(e);
    }
    ctx.check(!error && days !== null, `live share door: the tally did not answer for the fortnight: ${error || 'no days'}`);
    const board = () => document.querySelector('.scoreb');
    const card = () => board() && board().querySelector('canvas');
    st.scoreOpen();
    const opened = await ctx.until(() => card() && card().width > 0, 30000);
    ctx.check(opened, 'live share door: the scoreboard did not open with its card');
    st.scoreShut();
    await ctx.until(() => !(window.__score && window.__score.open), 2000);
    ctx.out.push({ tag: 'live share door (counts only)', days, opened });
  }

  return Object.freeze({ footSteps, scoreSteps, scoreLive });
})();

// The runner finds a suite by these names on the page's global object.
function footSteps(ctx) { return VornaSelftestScore.footSteps(ctx); }
function scoreSteps(ctx) { return VornaSelftestScore.scoreSteps(ctx); }
function scoreLive(ctx) { return VornaSelftestScore.scoreLive(ctx); }
