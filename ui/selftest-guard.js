// The self-test's guard step, last in every mode: nothing of a test run may
// reach the person's screen or system. It reads the guard's report at rest,
// tries each guarded side effect once (each must be refused and counted
// under its own name, "show" excepted: a test run orders its window in
// where no display shows it), checks that every visible window is invisible
// by its own traits, and hands the guard a display as if one had just been
// added on each side.
// uses: nothing

const VornaSelftestGuard = (() => {
  const TAG = 'guard: nothing of a test run reaches the screen';

  // attempt, the answer it must give, the refusal count it must raise.
  const ATTEMPTS = Object.freeze([
    ['activate', 'returned', 'activate'],
    ['give_back', false, 'activate_other'],
    ['key', 'returned', 'key_window'],
    ['front', 'returned', 'front_window'],
    ['show', 'returned', null],
    ['tray', false, 'menu_bar_item'],
    ['shortcut', false, 'shortcut'],
    ['login', false, 'login_item'],
  ]);
  const SIDES = Object.freeze(['right', 'left', 'above']);

  const errorText = (error) => (error && error.message ? error.message : String(error));
  const json = (value) => JSON.stringify(value);

  function clean(a) {
    return !!a && a.run === 'Test' && a.has_test_folder === true && a.menu_bar_item === false
      && a.windows_on_a_display === 0 && a.app_active === false && a.shortcut_registered === false;
  }

  const refused = (a) => (a && a.refused && typeof a.refused === 'object' ? a.refused : {});
  const raised = (a) => Object.entries(refused(a)).filter(([, n]) => n > 0);

  // The counts an attempt changed, by name: after minus before.
  function countChanges(before, after) {
    const names = new Set([...Object.keys(refused(before)), ...Object.keys(refused(after))]);
    const changes = {};
    for (const name of names) {
      const d = (refused(after)[name] || 0) - (refused(before)[name] || 0);
      if (d) changes[name] = d;
    }
    return changes;
  }

  const visible = (a) => (Array.isArray(a && a.windows) ? a.windows.filter((w) => w && w.visible) : []);
  const seeable = (w) => !(w.alpha === 0 && w.ignores_mouse === true && w.level < 0);

  // One call of the guard's command; a refusal becomes its text.
  async function ask(call, args) {
    try {
      return { answer: await call('debug_guard', args) };
    } catch (error) {
      return { error: errorText(error) };
    }
  }

  // Step 2: each attempt answers as listed, raises its own count by one and
  // nothing else, and leaves the run clean. Answers the last report.
  async function tryAttempts(ctx, call, start, record) {
    let before = start;
    for (const [name, want, counted] of ATTEMPTS) {
      const { answer, error } = await ask(call, { attempt: name });
      const got = error !== undefined ? { error } : answer.attempt;
      const changes = error !== undefined ? null : countChanges(before, answer);
      const expected = counted ? { [counted]: 1 } : {};
      const held = error === undefined && answer.attempt === want && json(changes) === json(expected) && clean(answer);
      ctx.check(held, `guard: a test run tried "${name}" and it answered ${json(got)} (refusals changed ${json(changes)}, clean ${clean(answer)})`);
      record.push({ attempt: name, answer: got, counted: changes });
      if (answer) before = answer;
    }
    return before;
  }

  // Step 3: a visible window must be invisible by its own traits.
  function checkTraits(ctx, a) {
    const shown = visible(a).filter(seeable);
    const late = a ? a.made_invisible_late : null;
    ctx.check(!shown.length && late === 0,
      `guard: a test window could be seen if a display showed it (alpha, clicks or level): ${json({ windows: shown, made_invisible_late: late })}`);
  }

  // Step 4: a display added on each side in turn.
  async function simulateSides(ctx, call, start, record) {
    let before = start;
    for (const side of SIDES) {
      const { answer, error } = await ask(call, { simulate: side });
      const sim = answer && answer.attempt;
      const windows = sim && Array.isArray(sim.windows) ? sim.windows : [];
      const onDisplay = windows.filter((w) => w.on_a_display);
      const shown = windows.filter((w) => w.visible && seeable(w));
      const held = error === undefined && !!sim && windows.length > 0 && !onDisplay.length && !shown.length
        && answer.screen_changes === before.screen_changes + 1
        && refused(answer).on_a_display === refused(before).on_a_display && clean(answer)
        && (side === 'right' || sim.found_on_a_display === 0);
      const details = error !== undefined ? { error } : {
        windows: windows.length, on_a_display: onDisplay, seeable: shown, found: sim && sim.found_on_a_display,
        screen_changes: [before.screen_changes, answer.screen_changes], clean: clean(answer),
      };
      ctx.check(held, `guard: after a display was (as if) added ${side}, a test window was on a display or could be seen: ${json(details)}`);
      if (side === 'right') {
        ctx.check(!!sim && sim.stale_would_show > 0 && sim.moved > 0,
          `guard: the display added to the right did not reach over the test windows, so the case was not tested: ${json(sim || details)}`);
      }
      record.push(sim ? { side, display: sim.display, stale_would_show: sim.stale_would_show, moved: sim.moved,
        found_on_a_display: sim.found_on_a_display, windows: windows.length } : { side, error });
      if (answer) before = answer;
    }
  }

  async function guardSteps(ctx) {
    const call = ctx.call || invoke;
    let rest;
    try {
      rest = await call('debug_guard', {});
    } catch (error) {
      if (/not found/.test(errorText(error))) {
        ctx.out.push({ tag: TAG, built: false, note: 'the guard\'s check is not in this build' });
        return;
      }
      throw error;
    }
    ctx.check(clean(rest), `guard: something of this test run is on the person’s screen or system: ${json(rest)}`);
    const early = raised(rest);
    ctx.check(!early.length, `guard: during the run the app asked for something only the person’s own app may do (it was refused): ${json(early)}`);
    const attempts = [];
    const afterAttempts = await tryAttempts(ctx, call, rest, attempts);
    checkTraits(ctx, afterAttempts);
    const simulations = [];
    await simulateSides(ctx, call, afterAttempts, simulations);
    ctx.out.push({ tag: TAG, windows: Array.isArray(rest && rest.windows) ? rest.windows.length : null, attempts, simulations });
  }

  return Object.freeze({ guardSteps, ATTEMPTS, SIDES, TAG });
})();

// The runner finds the step by this name on the page's global object.
function guardSteps(ctx) { return VornaSelftestGuard.guardSteps(ctx); }
