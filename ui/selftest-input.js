// The self-test's input suite: two-finger scrolls and first clicks made as
// GDK events inside the application and handed to the off-screen window
// (`debug_input`), the input recorder read back at the end. The window is
// never the active window of a test run and the application never becomes
// active; activation is the simulated world of `debug_focus`.
//
// X11 has no gesture phases of its own: a smooth scroll is a run of steps
// and a stop. The gesture below is written in the phases the recorder
// names and the application maps it to what GDK carries (see X11_MAPPING).
// uses: VornaHooks, VornaBase, VornaPopdownGeometry, VornaNative, VornaWiring, VornaSettings

const VornaSelftestInput = (() => {
  const scrolls = (() => {
    const TAG = 'scrolling and the first click (GDK events made in the app and handed to the off-screen window, not a hand)';
    const TORN = Object.freeze({ w: 983, h: 177 });
    const STEP_PT = 6;
    const CHANGED_STEPS = 20;
    const GLIDE_STEPS = 6;
    const GAP_MS = 16;
    const ENOUGH = 0.8;
    const SPELL_GAP_MS = 450;
    const NO_CLICK = 'no click (a drag or a press)'; // the page's word for a press no click followed
    const SIZES = Object.freeze([1, 1.25]);
    // Phases as the recorder numbers them.
    const PHASE = Object.freeze({ none: 0, began: 1, changed: 4, ended: 8, mayBegin: 32 });
    const PHASE_ORDER = Object.freeze(['may begin', 'began', 'stationary', 'changed', 'ended', 'canceled', 'momentum']);
    const X11_MAPPING = Object.freeze({
      'may begin': 'a smooth scroll step of no distance (X11 has no fingers-down event)',
      began: 'a smooth scroll step (X11 has no began phase)',
      changed: 'smooth scroll steps, deltas in points over 40 a wheel step; WebKitGTK scales a smooth step by its own scroll step (from the view\'s height, as GTK does), so what a gesture carries is what the web view hands the page',
      ended: 'the scroll stop (is_stop)',
      momentum: 'no source: X11 has no glide; its steps are more smooth steps and its end another stop',
    });
    // A scroll gesture's places and the page's work around it.
    const SPOTS = Object.freeze(['name', 'lanes', 'header', 'foot', 'bottom edge']);
    const LOADS = Object.freeze([
      { load: 'idle', busyMs: 0, draws: [] },
      { load: 'a draw 40 ms in', busyMs: 0, draws: [40] },
      { load: 'main thread busy 400 ms and a draw', busyMs: 400, draws: [40] },
      { load: 'main thread busy 600 ms and two draws', busyMs: 600, draws: [40, 200] },
    ]);

    const json = (value) => JSON.stringify(value);
    const errorText = (error) => (error && error.message ? error.message : String(error));

    // The gesture for one spell of scrolling: fingers down, began with half a
    // step, the changed steps, ended, then the glide of half steps and its end.
    function gesture(dy = STEP_PT) {
      const steps = [[PHASE.mayBegin, 0, 0, 0], [PHASE.began, 0, dy / 2, 0]];
      for (let i = 0; i < CHANGED_STEPS; i += 1) steps.push([PHASE.changed, 0, dy, 0]);
      steps.push([PHASE.ended, 0, 0, 0]);
      steps.push([PHASE.none, PHASE.began, dy / 2, 0]);
      for (let i = 1; i < GLIDE_STEPS; i += 1) steps.push([PHASE.none, PHASE.changed, dy / 2, 0]);
      steps.push([PHASE.none, PHASE.ended, 0, 0]);
      return steps;
    }

    // The distance a gesture carries, in points.
    const carried = (steps) => steps.reduce((sum, step) => sum + Math.abs(step[2]), 0);

    // The steps that carry a distance: each reaches the page as a wheel event.
    const moving = (steps) => steps.filter((step) => step[2] !== 0 || step[3] !== 0).length;

    // The rows moved far enough: 80% of what the web view handed the page,
    // or to the end of their room. All in points.
    function movedEnough(moved, handed, atEnd) {
      return handed > 0 && (moved >= ENOUGH * handed - 0.5 || (atEnd && moved > 0));
    }

    // A gesture's phases, as the recorder kept them, follow the order a
    // gesture has: fingers down, began, changed, ended, then the glide.
    function phasesInOrder(phases) {
      if (!Array.isArray(phases) || !phases.length) return false;
      const at = phases.map((p) => PHASE_ORDER.indexOf(p));
      return at.every((i, n) => i >= 0 && (n === 0 || i > at[n - 1]));
    }

    // The recorder's report against what the suite did: the checks' failure
    // texts, none when it holds. `names` are the project names and session
    // titles that must appear nowhere in it.
    function reportFailures(answer, names) {
      const fails = [];
      if (!answer || typeof answer !== 'object') return [`input report: no answer ${json(answer)}`];
      if (answer.file_name !== 'input-diagnostics.json' || answer.file_in_data_dir !== true) {
        fails.push(`input report: not "input-diagnostics.json" in the data folder ${json({ file_name: answer.file_name, in_data: answer.file_in_data_dir })}`);
      }
      const diag = answer.diag;
      if (!diag || typeof diag !== 'object') return fails.concat(`input report: the recorder holds nothing ${json(diag)}`);
      const gestures = (diag.native && Array.isArray(diag.native.wheel_gestures)) ? diag.native.wheel_gestures : [];
      if (gestures.length < 10 || gestures.length > 100) fails.push(`input report: ${gestures.length} web-view gestures recorded, not 10 to 100`);
      const unwatched = gestures.filter((g) => !g.first || g.first.window_key !== false || !g.first.app_active
        || g.first.app_active.nsapp !== false || g.first.app_active.system !== false || g.first.app_active.frontmost_is_us !== false);
      if (unwatched.length) fails.push(`input report: ${unwatched.length} gestures without the window's state (not key, app not active) ${json(unwatched[0])}`);
      const disordered = gestures.filter((g) => !phasesInOrder(g.phases));
      if (disordered.length) fails.push(`input report: ${disordered.length} gestures with their phases out of order ${json(disordered[0].phases)}`);
      const asks = (diag.native && Array.isArray(diag.native.first_mouse)) ? diag.native.first_mouse.filter((a) => a && a.answered !== false) : [];
      if (asks.length < 2) fails.push(`input report: ${asks.length} first-click questions answered, not two or more`);
      const page = Array.isArray(diag.page) ? diag.page : [];
      const wheels = page.filter((r) => r && r.kind === 'wheel' && typeof r.decided === 'string' && r.decided);
      if (wheels.length < 10) fails.push(`input report: ${wheels.length} of the page's wheel decisions, not ten or more`);
      const clicks = page.filter((r) => r && r.kind === 'click');
      const told = clicks.filter((r) => typeof r.decided === 'string' && r.decided && typeof r.target_action === 'string');
      if (!clicks.length || told.length !== clicks.length) fails.push(`input report: ${clicks.length} click decisions, ${told.length} with what they did`);
      const text = json(diag);
      const named = names.filter((name) => name && text.includes(name));
      if (named.length) fails.push(`input report: it holds ${named.length} project names or session titles`);
      return fails;
    }

    // --- the page ---

    const state = () => (typeof st === 'object' && st ? st : null);
    const zoom = () => (typeof ZOOM === 'number' && ZOOM > 0 ? ZOOM : 1);
    const body = () => (typeof VornaPopdownGeometry === 'object' ? VornaPopdownGeometry.rowsBody() : null);

    // A page point (CSS pixels times the zoom) inside an element.
    function pointIn(el, across = 0.5, down = 0.5) {
      if (!el) return null;
      const r = el.getBoundingClientRect();
      if (r.width <= 0 || r.height <= 0) return null;
      const x = Math.min(Math.max(r.left + r.width * across, 1), window.innerWidth - 2);
      const y = Math.min(Math.max(r.top + r.height * down, 1), window.innerHeight - 2);
      return { x: x * zoom(), y: y * zoom() };
    }

    // Where a gesture is made for each place.
    function spotPoint(spot) {
      const stage = state() && state().stage;
      if (!stage) return null;
      if (spot === 'name') return pointIn(stage.querySelector('.body .row-hit[data-p]'), 0.85, 0.5);
      if (spot === 'lanes') return pointIn(stage.querySelector('.body'), 0.3, 0.5);
      if (spot === 'header') return pointIn(stage.querySelector('.head'), 0.5, 0.5);
      if (spot === 'foot') return pointIn(stage.querySelector('.foot'), 0.3, 0.5);
      if (spot === 'bottom edge') return { x: (window.innerWidth / 2) * zoom(), y: (window.innerHeight - 2) * zoom() };
      return null;
    }

    // The rows' scroll and room, in points.
    function rowsAt() {
      const b = body();
      return b ? { top: b.scrollTop * zoom(), room: Math.max(0, b.scrollHeight - b.clientHeight) * zoom(),
        atEnd: b.scrollTop + b.clientHeight >= b.scrollHeight - 1.5 } : null;
    }

    function rowsToTop() {
      const b = body();
      if (b) b.scrollTop = 0;
    }

    const redraw = () => { if (typeof place === 'function') place(); };

    // The interface size through the application's own setting, which zooms
    // the web view; the page follows its answer.
    async function sizeTo(ctx, size) {
      const from = zoom();
      const held = typeof SETTINGS === 'object' && SETTINGS && SETTINGS.size === size;
      if (!held) await VornaSettings.setSetting('size', size);
      return ctx.until(() => typeof SETTINGS === 'object' && SETTINGS.size === size && (held || zoom() !== from), ctx.limits.app);
    }

    // The docked geometry the run started with, at 100%; a torn-off start
    // goes back to its own frame.
    let docked = null;

    // Puts the window in the form the scrolls run in: docked, or torn off at
    // the given size, and settled there natively.
    async function windowAs(ctx, call, torn) {
      const s = state();
      const g = s.geo;
      const Z = zoom();
      const want = torn
        ? { x: g.x, y: g.y + 40, w: TORN.w, h: TORN.h, hs: TORN.h, attached: false }
        : Object.assign({}, docked || g, { attached: true, w: (docked || g).w * Z, h: (docked || g).h * Z, hs: ((docked || g).hs || (docked || g).h) * Z });
      place(want);
      return ctx.until(async () => {
        const n = await call('win_state', {});
        const f = s.geo;
        return !!n && n.visible && !!f && !!f.attached === !torn && (!torn || (Math.abs(n.w - f.w) <= 1.5 && Math.abs(n.h - f.h) <= 1.5))
          && Math.abs(window.innerWidth * Z - n.w) <= 1.5 && Math.abs(window.innerHeight * Z - n.h) <= 1.5;
      }, ctx.limits.app);
    }

    // One gesture at a place under a load: how far the rows went against
    // what the gesture carried and the room they had.
    async function scrollOnce(ctx, call, spot, load) {
      rowsToTop();
      // Apart enough to be a gesture of its own, for the page and the recorder.
      await ctx.wait(SPELL_GAP_MS);
      const at = spotPoint(spot);
      if (!at) return { spot, load: load.load, skipped: 'nothing drawn there' };
      const before = rowsAt();
      const steps = gesture();
      const timers = load.draws.map((ms) => setTimeout(redraw, ms));
      const saw = { events: 0, dy: 0 };
      const count = (e) => { saw.events += 1; saw.dy += e.deltaY; };
      window.addEventListener('wheel', count, { capture: true, passive: true });
      let error = null;
      try {
        await call('debug_input', { kind: 'scroll', x: at.x, y: at.y, steps, gapMs: GAP_MS, busyMs: load.busyMs });
      } catch (e) {
        error = errorText(e);
      }
      timers.forEach(clearTimeout);
      // The web view hands the page the gesture's wheel events after the
      // call has returned, later still on a loaded machine: wait for all of
      // them and the rows' move, then a short spell in which no more may come.
      const followed = () => {
        const now = rowsAt();
        return saw.events === moving(steps) && !!before && !!now && movedEnough(now.top - before.top, saw.dy, now.atEnd);
      };
      if (!error) await ctx.until(followed, ctx.limits.page);
      await ctx.wait(120);
      window.removeEventListener('wheel', count, { capture: true });
      const after = rowsAt();
      const moved = before && after ? Math.round((after.top - before.top) * 10) / 10 : null;
      const room = before ? Math.round((before.room - before.top) * 10) / 10 : null;
      const handed = Math.round(saw.dy * 10) / 10;
      const held = !error && moved !== null && saw.events === moving(steps) && movedEnough(moved, handed, !!after && after.atEnd);
      return { spot, load: load.load, moved, handed, events: saw.events, room, at_end: !!after && after.atEnd, held, error };
    }

    // Every place and load in one form of the window; the failures go to ctx.
    async function scrollsIn(ctx, call, form) {
      const results = [];
      for (const spot of SPOTS) {
        const loads = spot === 'name' ? LOADS : LOADS.slice(0, 1);
        for (const load of loads) {
          const r = await scrollOnce(ctx, call, spot, load);
          results.push(r);
          if (!r.skipped) ctx.check(r.held, `input: the rows did not follow a scroll ${json({ form, ...r })}`);
        }
      }
      rowsToTop();
      return results;
    }

    // A click at a session line: the page's selection after it.
    async function clickLine(ctx, call, key) {
      const lineOf = () => state().stage.querySelector(`.ln[data-k="${CSS.escape(key)}"]`);
      await ctx.until(lineOf, ctx.limits.page);
      await ctx.until(lineStill(lineOf), ctx.limits.page);
      const line = lineOf();
      const at = pointIn(line && (line.querySelector('.line-title') || line), 0.2, 0.5);
      if (!at) return { clicked: false };
      // The press of this click, not one before it, decided.
      const earlier = typeof VornaWiring === 'object' ? VornaWiring.PRESS : null;
      await call('debug_input', { kind: 'click', x: at.x, y: at.y });
      await ctx.until(() => !!(typeof VornaWiring === 'object' && VornaWiring.PRESS && VornaWiring.PRESS !== earlier && VornaWiring.PRESS.decided), ctx.limits.page);
      const press = typeof VornaWiring === 'object' && VornaWiring.PRESS ? VornaWiring.PRESS.diag : null;
      return { clicked: true, selected: state().sel === key, decided: press ? press.decided : null, asked: press ? press.activate === true : null };
    }

    // A test of whether the line has been the same node at the same place
    // for the last few looks (the waits look every 25 ms): a click is made
    // only once the page has stopped redrawing it, since a line drawn again
    // between the press and the release takes no click.
    function lineStill(lineOf, looks = 4) {
      let last = null;
      let same = 0;
      return () => {
        const line = lineOf();
        const r = line ? line.getBoundingClientRect() : null;
        const now = r ? { line, x: r.left, y: r.top, w: r.width, h: r.height } : null;
        const kept = !!now && !!last && now.line === last.line && now.x === last.x && now.y === last.y && now.w === last.w && now.h === last.h;
        same = kept ? same + 1 : 0;
        last = now;
        return same >= looks;
      };
    }

    // The click on the active window, made again when the page took no
    // click from it at all (a press whose release a redraw of the line
    // came between): how many it took is kept in the record.
    async function clickOnceActive(ctx, call, key) {
      let again = null;
      let tries = 0;
      while (tries < 3) {
        tries += 1;
        again = await clickLine(ctx, call, key);
        if (!again.clicked || again.decided !== NO_CLICK) break;
      }
      return { ...again, tries };
    }

    // The first click on the inactive torn-off window only activates; once
    // active, a click selects the session. A test run's window never becomes
    // the active X11 window, so every press into the torn-off window is a
    // first click: the click once active is made in the docked pop-down,
    // which never holds a click back.
    async function firstClicks(ctx, call, key) {
      const s = state();
      const seen = {};
      window.__pressActivates = true;
      try {
        s.leave();
        await call('debug_focus', { active: false, clear: true });
        const before = await call('debug_focus', {});
        seen.torn = await windowAs(ctx, call, true);
        if (!s.os.has(SN.site)) s.toggleRow(SN.site);
        await ctx.wait(150);
        const first = await clickLine(ctx, call, key);
        const after = await ctx.until(async () => (await call('debug_focus', {})).counts.on_click > before.counts.on_click, ctx.limits.app);
        const focus = await call('debug_focus', {});
        seen.first = { ...first, activated: after && focus.active === true };
        ctx.check(first.clicked && first.asked && !first.selected && seen.first.activated && /^held/.test(first.decided || ''),
          `input: the first click on the inactive torn-off window did more than activate ${json(seen.first)}`);
        seen.docked = await windowAs(ctx, call, false);
        if (!s.os.has(SN.site)) s.toggleRow(SN.site);
        await ctx.wait(150);
        const again = await clickOnceActive(ctx, call, key);
        await ctx.until(() => s.sel === key, ctx.limits.page);
        seen.onceActive = { ...again, selected: s.sel === key };
        ctx.check(again.clicked && seen.onceActive.selected && again.decided === 'acted',
          `input: a click once active did not select the session ${json(seen.onceActive)}`);
        seen.onceActiveWhere = 'the docked pop-down: a test run\'s torn-off window never becomes the active X11 window';
      } finally {
        delete window.__pressActivates;
        s.leave();
        if (s.os.has(SN.site)) s.toggleRow(SN.site);
        await call('debug_focus', { active: false, clear: true }).catch(() => {});
      }
      return seen;
    }

    // Project names and session titles of the stand-in data.
    function shownNames() {
      const ds = state() && state().ds;
      const names = [];
      if (ds && Array.isArray(ds.PROJ)) for (const p of ds.PROJ) names.push(p.name);
      if (ds && ds.SBY) for (const x of Object.values(ds.SBY)) if (x && x.title) names.push(x.title);
      return names.filter((n) => typeof n === 'string' && n.length >= 4);
    }

    async function inputSteps(ctx) {
      const call = ctx.call || invoke;
      const s = state();
      if (!s || !s.geo || typeof place !== 'function' || typeof VornaSettings === 'undefined') {
        ctx.check(false, 'input: the pop-down is not in this page');
        return;
      }
      const startGeo = Object.assign({}, s.geo);
      const startZoom = zoom();
      docked = Object.assign({}, startGeo, { w: startGeo.w / startZoom, h: startGeo.h / startZoom, hs: (startGeo.hs || startGeo.h) / startZoom });
      const startSize = typeof SETTINGS === 'object' && SETTINGS && typeof SETTINGS.size === 'number' ? SETTINGS.size : 1;
      const record = { tag: TAG, gesture: { steps: gesture().length, carried_pt: carried(gesture()), gap_ms: GAP_MS }, x11: X11_MAPPING, forms: [] };
      const line = Object.values(s.ds.SBY || {}).find((x) => x && x.title === ST.asking);
      try {
        for (const size of SIZES) {
          await sizeTo(ctx, size);
          for (const torn of [false, true]) {
            const form = `${Math.round(size * 100)}% ${torn ? `torn off ${TORN.w} × ${TORN.h}` : 'docked'}`;
            const settled = await windowAs(ctx, call, torn);
            ctx.check(settled, `input: the window did not settle ${form} ${json(s.geo)}`);
            record.forms.push({ form, settled, scrolls: await scrollsIn(ctx, call, form) });
          }
        }
        await sizeTo(ctx, 1);
        ctx.check(!!line, `input: no stand-in session "${ST.asking}"`);
        if (line) record.clicks = await firstClicks(ctx, call, line.key);
        // The page hands its input records on in batches a moment after the
        // last: the report is read once it holds them all.
        await ctx.until(() => typeof VornaWiring !== 'object' || VornaWiring.IQ.length === 0, ctx.limits.page);
        const report = await call('debug_input', { kind: 'report', x: 0, y: 0 });
        for (const text of reportFailures(report, shownNames())) ctx.check(false, text);
        const diag = report && report.diag;
        record.report = {
          file: report && report.file_name, in_data: report && report.file_in_data_dir,
          gestures: diag && diag.native ? diag.native.wheel_gestures.length : null,
          first_mouse: diag && diag.native ? diag.native.first_mouse.length : null,
          page: diag && Array.isArray(diag.page) ? diag.page.length : null,
        };
      } finally {
        await sizeTo(ctx, startSize);
        await windowAs(ctx, call, !startGeo.attached);
      }
      ctx.out.push(record);
    }

    return Object.freeze({ TAG, PHASE, X11_MAPPING, gesture, carried, moving, movedEnough, phasesInOrder, reportFailures, inputSteps });
  })();

  // The window's own drags under synthetic input: the drag stress (posted
  // press-drag-release gestures on the edges of a torn-off window) and the
  // resize bench (edge drags through the page's own path and the native live
  // resize, with their figures). The moves and resizes of the undecorated
  // window are the application's own tracking of the synthetic pointer.
  const drags = (() => {
    const STRESS_TAG = 'drag stress (posted events; unverified by hand)';
    const STRESS_ROUNDS = 14;
    const STRESS_STEPS = 20;
    const TORN_FRAME = Object.freeze({ w: 620, h: 480 });
    // handle, pointer travel in points.
    const STRESS_DRAGS = Object.freeze([
      { name: 'bottom edge +80 pt', dir: 's', dx: 0, dy: 80 },
      { name: 'bottom-left corner (-100, +60)', dir: 'sw', dx: -100, dy: 60 },
      { name: 'left edge -120 pt', dir: 'w', dx: -120, dy: 0 },
    ]);
    const OFF_PT = 2;

    const json = (value) => JSON.stringify(value);
    const state = () => (typeof st === 'object' && st ? st : null);
    const zoom = () => (typeof ZOOM === 'number' && ZOOM > 0 ? ZOOM : 1);
    const near = (a, b, within) => Number.isFinite(a) && Number.isFinite(b) && Math.abs(a - b) <= within;

    // The frame an edge drag asks for: the edges the handle holds follow the
    // pointer, the others stay. Frames {x, y, w, h} in points.
    function draggedFrame(f, dir, dx, dy) {
      const g = { x: f.x, y: f.y, w: f.w, h: f.h };
      if (dir.includes('e')) g.w = f.w + dx;
      if (dir.includes('w')) { g.x = f.x + dx; g.w = f.w - dx; }
      if (dir.includes('s')) g.h = f.h + dy;
      if (dir.includes('n')) { g.y = f.y + dy; g.h = f.h - dy; }
      return g;
    }

    // How far the window's frame lies from the one asked for: the largest
    // difference of its edges, in points.
    function edgeOff(got, want) {
      if (!got || !want) return Infinity;
      return Math.max(Math.abs(got.x - want.x), Math.abs(got.y - want.y),
        Math.abs(got.x + got.w - want.x - want.w), Math.abs(got.y + got.h - want.y - want.h));
    }

    // One posted gesture's verdict from what was seen: the first miss by the
    // order of the counts, or null when it held.
    function stressMiss(seen) {
      if (!seen.pressSeen) return 'pressNotSeen';
      if (!seen.live) return 'notLive';
      if (!(edgeOff(seen.after, seen.want) < OFF_PT)) return 'wrongMove';
      if (!seen.fills) return 'notFilling';
      return null;
    }

    // --- the window ---

    // The native window has the frame the page asked for, the page's layout
    // its size, and nothing is in flight: three reads in a row, 40 ms apart.
    async function settle(ctx, call, limit = 6000) {
      let inRow = 0;
      return ctx.until(async () => {
        const held = await settledOnce(call);
        inRow = held ? inRow + 1 : 0;
        if (inRow < 3) await ctx.wait(40);
        return inRow >= 3;
      }, limit);
    }

    async function settledOnce(call) {
      const s = state();
      const f = VornaPopdownGeometry.frame();
      if (!s || !f || s.live || VornaPopdownGeometry.framePending()) return false;
      const n = await call('win_state', {});
      const Z = zoom();
      return !!n && n.visible && near(n.x, f.x, 1.5) && near(n.y, f.y, 1.5) && near(n.w, f.w, 1.5) && near(n.h, f.h, 1.5)
        && near(window.innerWidth * Z, n.w, 1) && near(window.innerHeight * Z, n.h, 1);
    }

    // A torn-off window at a frame in points, well inside the display.
    function tornAt(w, h) {
      const I = VornaPopdownGeometry.item();
      place({ x: I.wx + 200, y: I.wy + 60, w, h, hs: h, attached: false });
    }

    // The layout fills the window, and the window has the page's size.
    function fills(native) {
      const s = state();
      const Z = zoom();
      const r = s && s.win ? s.win.getBoundingClientRect() : null;
      return !!native && !!r && near(r.width, window.innerWidth, OFF_PT) && near(r.height, window.innerHeight, OFF_PT)
        && near(window.innerWidth * Z, native.w, OFF_PT) && near(window.innerHeight * Z, native.h, OFF_PT);
    }

    // The middle of an edge's handle, in page points, at the whole point an
    // X11 pointer would be at.
    function handlePoint(dir) {
      const s = state();
      const h = s && s.win ? s.win.querySelector(`.hdl[data-d="${dir}"]`) : null;
      if (!h) return null;
      const r = h.getBoundingClientRect();
      return { x: Math.round((r.left + r.width / 2) * zoom()), y: Math.round((r.top + r.height / 2) * zoom()) };
    }

    // One posted press-drag-release on an edge of a settled window.
    async function postedDrag(ctx, call, drag) {
      const seen = { settled: await settle(ctx, call), pressSeen: false, live: false };
      const before = await call('win_state', {});
      const at = handlePoint(drag.dir);
      seen.at = at; seen.before = before;
      let presses = 0;
      const count = (e) => { if (e.isTrusted) presses += 1; seen.pressAt = [e.clientX, e.clientY, e.screenX, e.screenY]; };
      window.addEventListener('pointerdown', count, true);
      try {
        if (!at) return { ...seen, error: 'no handle' };
        await call('debug_post_drag', { x: at.x, y: at.y, dx: drag.dx, dy: drag.dy, steps: STRESS_STEPS });
        seen.live = await ctx.until(() => !!state().live, 3000);
        seen.pressSeen = presses > 0;
        seen.ended = await ctx.until(() => !state().live, 6000);
        await ctx.wait(200);
      } finally {
        window.removeEventListener('pointerdown', count, true);
      }
      seen.after = await call('win_state', {});
      seen.want = draggedFrame(before, drag.dir, drag.dx, drag.dy);
      seen.fills = fills(seen.after);
      return seen;
    }

    // 14 rounds of the three posted drags, each from the 620 × 480 window.
    async function dragSteps(ctx) {
      const call = ctx.call || invoke;
      const s = state();
      if (!s || !s.geo || typeof VornaPopdownGeometry !== 'object') {
        ctx.check(false, 'posted drags: the pop-down is not in this page');
        return;
      }
      const startGeo = Object.assign({}, s.geo);
      const counts = { pressNotSeen: 0, notLive: 0, wrongMove: 0, notFilling: 0 };
      const misses = [];
      const started = performance.now();
      try {
        for (let round = 1; round <= STRESS_ROUNDS; round += 1) {
          for (const drag of STRESS_DRAGS) {
            tornAt(TORN_FRAME.w, TORN_FRAME.h);
            const seen = await postedDrag(ctx, call, drag);
            const miss = stressMiss(seen);
            if (!miss) continue;
            counts[miss] += 1;
            misses.push(`round ${round}, ${drag.name}: ${miss} ${json({ settled: seen.settled, after: seen.after, want: seen.want, pressAt: seen.pressAt, at: seen.at, before: seen.before })}`);
          }
        }
      } finally {
        place(startGeo);
        await settle(ctx, call, 3000);
      }
      const record = { tag: STRESS_TAG, rounds: STRESS_ROUNDS, drags: STRESS_DRAGS.map((d) => d.name), steps: STRESS_STEPS,
        ...counts, misses, seconds: Math.round((performance.now() - started) / 100) / 10 };
      ctx.check(Object.values(counts).every((n) => n === 0), `posted drags: ${json(record)}`);
      ctx.out.push(record);
    }

    // --- the resize bench ---

    const BENCH_TAG = 'resize bench';
    const BENCH_MOVES = 30;
    const FRAME_GAP_MS = 20;
    // The drags, their handles and travel in points; `still`: the now line
    // must stay where it is on screen.
    const BENCH_DRAGS = Object.freeze([
      { name: 'torn: left edge out 200 pt', form: 'torn', dir: 'w', dx: -200, dy: 0, still: true },
      { name: 'torn: right edge in 150 pt', form: 'torn', dir: 'e', dx: -150, dy: 0, still: false },
      { name: 'torn: bottom-left corner', form: 'torn', dir: 'sw', dx: -120, dy: 100, still: true },
      { name: 'docked: left edge out 150 pt', form: 'docked', dir: 'w', dx: -150, dy: 0, still: true },
      { name: 'docked: bottom edge down 100 pt', form: 'docked', dir: 's', dx: 0, dy: 100, still: false },
      { name: 'sheet open: panel left edge out 100 pt', form: 'sheet', dir: 'w', dx: -100, dy: 0, still: true },
      { name: 'sheet open: the sheet outer edge out 120 pt', form: 'sheet', dir: 'sheet', dx: 120, dy: 0, still: true, nativeOnly: true },
    ]);

    const round1 = (n) => (Number.isFinite(n) ? Math.round(n * 10) / 10 : null);
    // A frame as [x, y, w, h]; none stays none.
    const frameList = (f) => f && [f.x, f.y, f.w, f.h];
    // What a posted move's record tells of the press and of who carried it out.
    const postedFields = (seen) => ({ pressed: seen.pressed, by: seen.handed ? seen.handed.kind : null,
      app_steps: seen.handed ? seen.handed.steps : null });
    const most = (list) => (list.length ? round1(Math.max(...list)) : null);
    const mean = (list) => (list.length ? round1(list.reduce((a, b) => a + b, 0) / list.length) : null);

    // The native path's verdict on one drag's figures. The Part's three
    // checks are each recorded; those that hang on the machine's speed (the
    // edge at every move, read a step's time after it was asked for, and
    // the share of moves the page laid out) are figures of the bench and
    // never fail a run. The now line's place and the edge at the release
    // do not hang on speed and are checked.
    function benchVerdict(drag, r) {
      if (!r || r.error) return { fails: [`resize bench: ${drag.name}: the native resize did not run ${json(r)}`], figures: {} };
      const figures = { edge_within_1pt_each_move: r.edge_off_max <= 1, laid_out_80pct: r.layouts >= 0.8 * r.moves };
      const fails = [];
      if (!(r.edge_off_end <= 1)) fails.push(`resize bench: ${drag.name}: at the release the edge was ${r.edge_off_end} pt from the pointer`);
      if (drag.still && !(r.drift_max < 1)) fails.push(`resize bench: ${drag.name}: the now line moved ${r.drift_max} pt`);
      if (!r.fills) fails.push(`resize bench: ${drag.name}: after the drag the layout does not fill the window`);
      return { fails, figures };
    }

    // Painted frames' gaps over a spell, counted from animation frames.
    function frameClock() {
      const gaps = [];
      let last = null;
      let on = true;
      const tick = (t) => {
        if (last !== null) gaps.push(t - last);
        last = t;
        if (on) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      return () => { on = false; return { frames: gaps.length, over_20ms: gaps.filter((g) => g > FRAME_GAP_MS).length, longest_ms: most(gaps) }; };
    }

    const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

    // The now line's place on screen, in points.
    function nowLineX(native) {
      const line = state() && state().stage ? state().stage.querySelector('.lane-now') : null;
      if (!line || !native) return null;
      const r = line.getBoundingClientRect();
      return native.x + (r.left + r.width / 2) * zoom();
    }

    function pointerEvent(type, x, y) {
      const Z = zoom();
      return new PointerEvent(type, { bubbles: true, cancelable: true, composed: true, pointerId: 7, isPrimary: true,
        button: 0, buttons: type === 'pointerup' ? 0 : 1, clientX: x / Z, clientY: y / Z, screenX: x / Z, screenY: y / Z });
    }

    // The page's own path: page pointer events on the handle, the native
    // frame read after each move and one frame later.
    async function pagePath(ctx, call, drag) {
      const at = handlePoint(drag.dir);
      const handle = state().win.querySelector(`.hdl[data-d="${drag.dir}"]`);
      if (!at || !handle) return { error: 'no handle' };
      const f0 = await call('win_state', {});
      const x0 = nowLineX(f0);
      handle.dispatchEvent(pointerEvent('pointerdown', at.x, at.y));
      // The application declines a resize without a pointer of its own: the page carries on.
      await ctx.until(() => !state().live, 2000);
      const ms = [];
      const atMove = [];
      const later = [];
      const drift = [];
      const clock = frameClock();
      for (let i = 1; i <= BENCH_MOVES; i += 1) {
        const t = i / BENCH_MOVES;
        const started = performance.now();
        window.dispatchEvent(pointerEvent('pointermove', at.x + drag.dx * t, at.y + drag.dy * t));
        ms.push(performance.now() - started);
        const want = draggedFrame(f0, drag.dir, drag.dx * t, drag.dy * t);
        atMove.push(edgeOff(await call('win_state', {}), want));
        await nextFrame();
        const n = await call('win_state', {});
        later.push(edgeOff(n, want));
        if (x0 !== null) drift.push(Math.abs(nowLineX(n) - x0));
      }
      window.dispatchEvent(pointerEvent('pointerup', at.x + drag.dx, at.y + drag.dy));
      const frames = clock();
      return { moves: BENCH_MOVES, ms_per_move: mean(ms), ms_most: most(ms), edge_off_at_move: most(atMove),
        edge_off_frame_later: most(later), drift_max: most(drift), ...frames };
    }

    // The native live resize, the pointer's path played by the application.
    async function nativePath(drag) {
      const clock = frameClock();
      let r;
      try {
        r = await VornaNative.nativeResizeDrag.simulate(drag.dir, drag.dx, drag.dy, BENCH_MOVES);
      } catch (error) {
        clock();
        return { error: error && error.message ? error.message : String(error) };
      }
      const frames = clock();
      if (!r) return { error: 'the window was not ready for a resize' };
      const edges = Array.isArray(r.edgeOff) ? r.edgeOff : [];
      return { moves: BENCH_MOVES, ms_per_move: mean(r.js), ms_most: most(r.js), edge_off_max: most(edges),
        edge_off_end: edges.length ? round1(edges[edges.length - 1]) : null, layouts: r.layouts, drift_max: most(r.drift), ...frames };
    }

    // The window in a drag's starting form.
    async function benchForm(ctx, call, form, docked) {
      const s = state();
      if (VornaHooks.has('dismissDrawer') && s.sel) VornaHooks.call('dismissDrawer');
      else if (s.sel) s.leave();
      await ctx.until(() => !s.sel && !s.drawerClosing, 2000);
      if (form === 'torn') tornAt(TORN_FRAME.w, TORN_FRAME.h);
      else if (form === 'docked') place(Object.assign({}, docked));
      else {
        tornAt(docked.w, 500 * zoom());
        if (!s.os.has(SN.site)) s.toggleRow(SN.site);
        await ctx.until(() => s.stage.querySelectorAll(`.ln[data-k]`).length > 1, 2000);
        const lines = [...s.stage.querySelectorAll('.ln[data-k]')].map((l) => l.dataset.k)
          .filter((k) => s.ds.SBY && s.ds.SBY[k] && s.ds.SBY[k].p === SN.site);
        const second = lines[1] || lines[0] || [...s.stage.querySelectorAll('.ln[data-k]')].map((l) => l.dataset.k)[1];
        if (second) s.pickLine(second);
        await ctx.until(() => s.sel && s.mode === 'sheet' && s.side === 'right', 3000);
      }
      if (await settle(ctx, call, 4000)) return true;
      // Asked once more: a frame the page thinks it sent already is sent again.
      if (form !== 'docked') tornAt(form === 'torn' ? TORN_FRAME.w : docked.w, form === 'torn' ? TORN_FRAME.h : 500 * zoom());
      return settle(ctx, call, 4000);
    }

    async function resizeBench(ctx) {
      const call = ctx.call || invoke;
      const s = state();
      if (!s || !s.geo || typeof VornaNative !== 'object' || !VornaNative.nativeResizeDrag) {
        ctx.check(false, 'resize bench: the pop-down\'s native resize is not in this page');
        return;
      }
      const startGeo = Object.assign({}, s.geo);
      const results = [];
      let split = null;
      let torn = null;
      try {
        torn = await tornSteps(ctx, call, startGeo);
        for (const drag of BENCH_DRAGS) {
          const result = { name: drag.name };
          if (!drag.nativeOnly) {
            result.settled_page = await benchForm(ctx, call, drag.form, startGeo);
            result.page = await pagePath(ctx, call, drag);
          }
          result.settled_native = await benchForm(ctx, call, drag.form, startGeo);
          if (drag.form === 'sheet') result.sheet = { mode: s.mode, side: s.side || null };
          result.native = await nativePath(drag);
          if (result.native && !result.native.error) {
            // The window comes to rest at the page's frame, laid out at its size.
            result.native.fills = await settle(ctx, call, 3000);
            const n = await call('win_state', {});
            const f = VornaPopdownGeometry.frame();
            result.after = { native: frameList(n), page: frameList(f), viewport: [window.innerWidth * zoom(), window.innerHeight * zoom()].map(round1) };
          }
          if (drag.form === 'sheet') ctx.check(s.mode === 'sheet' && s.side === 'right', `resize bench: ${drag.name}: no sheet open on the right ${json(result.sheet)}`);
          const verdict = benchVerdict(drag, result.native);
          result.judged = verdict.figures;
          for (const text of verdict.fails) ctx.check(false, `${text} ${json(result)}`);
          results.push(result);
        }
        split = await splitDrag(ctx, call);
      } finally {
        if (s.sel && VornaHooks.has('dismissDrawer')) VornaHooks.call('dismissDrawer');
        if (s.os.has(SN.site)) s.toggleRow(SN.site);
        place(startGeo);
        await settle(ctx, call, 3000);
      }
      if (torn) ctx.out.push(torn);
      ctx.out.push({ tag: BENCH_TAG, moves: BENCH_MOVES, results, split });
    }

    const SPLIT = Object.freeze({ w: 1040, h: 600, moves: 20, step: 3, gapMs: 16 });

    // The split between the detail inside the window and the lanes, dragged
    // 60 px out with page pointer events: the detail widens by as much and
    // its width is remembered.
    async function splitDrag(ctx, call) {
      const s = state();
      const Z = zoom();
      const kept = store.get('detW', null);
      const seen = { name: 'the split between detail and lanes dragged 60 px out' };
      try {
        tornAt(SPLIT.w * Z, SPLIT.h * Z);
        await settle(ctx, call, 4000);
        if (!s.os.has(SN.site)) s.toggleRow(SN.site);
        await ctx.until(() => s.stage.querySelectorAll('.ln[data-k]').length > 0, 2000);
        const first = s.stage.querySelector('.ln[data-k]');
        if (first) s.pickLine(first.dataset.k);
        seen.inside = await ctx.until(() => s.sel && s.side === 'inside' && !!s.det.querySelector('.shdl'), 3000);
        ctx.check(seen.inside, `resize bench: no detail inside the ${SPLIT.w} × ${SPLIT.h} window ${json({ side: s.side, mode: s.mode })}`);
        if (!seen.inside) return seen;
        await ctx.wait(300);
        const handle = s.det.querySelector('.shdl');
        const r = handle.getBoundingClientRect();
        const x = r.left + r.width / 2;
        const y = r.top + r.height / 2;
        const w0 = s.det.getBoundingClientRect().width;
        handle.dispatchEvent(pointerEvent('pointerdown', x * Z, y * Z));
        for (let i = 1; i <= SPLIT.moves; i += 1) {
          window.dispatchEvent(pointerEvent('pointermove', (x - SPLIT.step * i) * Z, y * Z));
          await ctx.wait(SPLIT.gapMs);
        }
        window.dispatchEvent(pointerEvent('pointerup', (x - SPLIT.step * SPLIT.moves) * Z, y * Z));
        await nextFrame();
        seen.wider_px = round1(s.det.getBoundingClientRect().width - w0);
        seen.remembered = store.get('detW', null);
        ctx.check(near(seen.wider_px, SPLIT.moves * SPLIT.step, 2), `resize bench: the detail widened by ${seen.wider_px} px, not 60 ${json(seen)}`);
        ctx.check(seen.remembered === s.detW, `resize bench: the detail's width was not remembered ${json({ remembered: seen.remembered, detW: s.detW })}`);
      } finally {
        if (s.sel && VornaHooks.has('dismissDrawer')) VornaHooks.call('dismissDrawer');
        else if (s.sel) s.leave();
        if (s.os.has(SN.site)) s.toggleRow(SN.site);
        if (kept === null) store.remove('detW');
        else store.set('detW', kept);
      }
      return seen;
    }

    // --- the torn-off window's own steps ---

    const TORN_TAG = 'torn-off window (synthetic and posted gestures, not a hand)';
    const HANDLE_EDGES = Object.freeze({ n: 'n', s: 's', e: 'e', w: 'w' });

    // A point of the header that moves the window: none of its controls.
    function headerPoint() {
      const head = state() && state().stage ? state().stage.querySelector('.head') : null;
      if (!head) return null;
      const r = head.getBoundingClientRect();
      const y = r.top + r.height / 2;
      for (let x = r.left + 20; x < r.right - 20; x += 6) {
        const hit = document.elementFromPoint(x, y);
        if (hit && hit.closest('.head') && !hit.closest('button, a, input, .scl, .close, .gtog, .lane-now, .now-go, .smenu, .hdl')) {
          return { x: Math.round(x * zoom()), y: Math.round(y * zoom()) };
        }
      }
      return null;
    }

    // One posted press-drag-release and the window at rest after it. A
    // press that never reached the page is posted once more after 400 ms
    // and counted; a press that reached it and did nothing is not.
    async function postedMove(ctx, call, pointOf, dx, dy, retries) {
      await settle(ctx, call, 4000);
      const before = await call('win_state', {});
      const handedBefore = handedCount();
      // Where to press is read from the settled layout.
      const at = pointOf();
      if (!at) return { before, after: null, error: 'no point to press' };
      let presses = 0;
      const count = (e) => { if (e.isTrusted) presses += 1; };
      window.addEventListener('pointerdown', count, true);
      try {
        for (let attempt = 0; attempt < 2; attempt += 1) {
          await call('debug_post_drag', { x: at.x, y: at.y, dx, dy, steps: STRESS_STEPS });
          await ctx.until(() => presses > 0 && (!!state().live || !!state().moving), 3000);
          if (presses > 0) break;
          retries.count += 1;
          await ctx.wait(400);
        }
        await ctx.until(() => !state().live && !state().moving, 6000);
      } finally {
        window.removeEventListener('pointerdown', count, true);
      }
      await ctx.wait(200);
      await settle(ctx, call, 3000);
      const handed = VornaNative.lastHanded();
      return { before, after: await call('win_state', {}), pressed: presses > 0,
        handed: handed && handed.n > handedBefore ? handed : null };
    }

    const handedCount = () => (VornaNative.lastHanded() || { n: 0 }).n;

    // The page's own header and edges, pressed by posted gestures: each
    // move and resize is the application's own tracking of the pointer,
    // which the page asked for, and the window follows the pointer exactly.
    const FOLLOWED = Object.freeze([
      { name: 'header (+70, +30)', dir: null, dx: 70, dy: 30 },
      { name: 'right edge +60 pt', dir: 'e', dx: 60, dy: 0 },
      { name: 'left edge -60 pt', dir: 'w', dx: -60, dy: 0 },
      { name: 'top edge -40 pt', dir: 'n', dx: 0, dy: -40 },
      { name: 'bottom edge +50 pt', dir: 's', dx: 0, dy: 50 },
      { name: 'top-right corner (+40, -30)', dir: 'ne', dx: 40, dy: -30 },
      { name: 'bottom-left corner (-40, +30)', dir: 'sw', dx: -40, dy: 30 },
    ]);

    // One posted drag's figures and its misses (none when it held).
    function followedVerdict(drag, seen) {
      const kind = drag.dir ? 'resize' : 'move';
      const want = seen.before && (drag.dir ? draggedFrame(seen.before, drag.dir, drag.dx, drag.dy)
        : { x: seen.before.x + drag.dx, y: seen.before.y + drag.dy, w: seen.before.w, h: seen.before.h });
      const off = edgeOff(seen.after, want);
      const result = { name: drag.name, ...postedFields(seen), edge_off: round1(off),
        before: frameList(seen.before), after: frameList(seen.after) };
      const misses = [];
      if (!seen.pressed) misses.push('the press never reached the page');
      else if (!seen.handed || seen.handed.kind !== kind) misses.push(`the application did not carry out the ${kind}`);
      else if (drag.dir && seen.handed.dir !== drag.dir) misses.push(`the application resized by ${seen.handed.dir}`);
      if (!(off < OFF_PT)) misses.push(`the window lies ${result.edge_off} pt off the pointer's frame`);
      return { result, misses };
    }

    async function followedDrags(ctx, call, retries) {
      const results = [];
      for (const drag of FOLLOWED) {
        tornAt(TORN_FRAME.w, TORN_FRAME.h);
        const seen = await postedMove(ctx, call, () => (drag.dir ? handlePoint(drag.dir) : headerPoint()), drag.dx, drag.dy, retries);
        const verdict = followedVerdict(drag, seen);
        ctx.check(!verdict.misses.length, `resize bench: ${drag.name} through the page: ${verdict.misses.join('; ')} ${json(verdict.result)}`);
        results.push(verdict.result);
      }
      return results;
    }

    // --- across two displays ---

    const ACROSS = Object.freeze({ inset: 60, below: 120, beyond: 150 });

    // The work areas as the page knows them, in points.
    const areaOf = (d) => ({ x: d.wx, y: d.wy, w: d.ww, h: d.wh });
    const inside = (f, d) => !!f && f.x >= d.wx - 0.5 && f.y >= d.wy - 0.5 && f.x + f.w <= d.wx + d.ww + 0.5 && f.y + f.h <= d.wy + d.wh + 0.5;
    const sameDisplay = (a, b) => !!a && !!b && a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;
    const overlaps = (f, d) => !!f && Math.min(f.x + f.w, d.wx + d.ww) > Math.max(f.x, d.wx) && Math.min(f.y + f.h, d.wy + d.wh) > Math.max(f.y, d.wy);

    // The item's display and another, when the desktop has two.
    async function twoDisplays() {
      await VornaPopdownGeometry.readScreens();
      const list = VornaPopdownGeometry.screens();
      if (!Array.isArray(list) || list.length < 2) return null;
      const I = VornaPopdownGeometry.item();
      const main = VornaPopdownGeometry.screenAt(VornaPopdownGeometry.itemX(), I.y + I.h / 2) || list[0];
      const second = list.find((d) => !sameDisplay(d, main));
      return second ? { main, second, count: list.length } : null;
    }

    // The edge of a window on the second display that faces the first, and
    // the travel that takes it `beyond` pt past the line between them.
    function edgeToward(f, main, second, beyond) {
      if (second.x >= main.x + main.w) return { dir: 'w', dx: second.x - beyond - f.x, dy: 0 };
      if (second.x + second.w <= main.x) return { dir: 'e', dx: second.x + second.w + beyond - (f.x + f.w), dy: 0 };
      if (second.y + second.h <= main.y) return { dir: 's', dx: 0, dy: second.y + second.h + beyond - (f.y + f.h) };
      return { dir: 'n', dx: 0, dy: second.y - beyond - f.y };
    }

    // A posted header drag takes the torn-off window from the item's
    // display to the second, where it lies whole inside that display's work
    // area at its size; then the edge facing the first display is dragged
    // back across the line, and the window keeps the size and place the
    // pointer gave it.
    async function acrossDisplays(ctx, call, retries) {
      const pair = await twoDisplays();
      if (!pair) return null;
      const { main, second } = pair;
      const s = state();
      const rec = { displays: pair.count, first: areaOf(main), second: areaOf(second) };
      place({ x: main.wx + main.ww - TORN_FRAME.w - 40, y: main.wy + 100, w: TORN_FRAME.w, h: TORN_FRAME.h, attached: false });
      await settle(ctx, call, 4000);
      const from = await call('win_state', {});
      const travel = { dx: second.wx + ACROSS.inset - from.x, dy: second.wy + ACROSS.below - from.y };
      const moved = await postedMove(ctx, call, headerPoint, travel.dx, travel.dy, retries);
      const a = moved.after;
      const onSecond = VornaPopdownGeometry.screenOf(s.geo);
      rec.move = { travel, before: frameList(from), after: frameList(a), ...postedFields(moved),
        whole_on_second: inside(a, second), page_display: sameDisplay(onSecond, second) ? 'second' : (sameDisplay(onSecond, main) ? 'first' : 'other'),
        off_pt: a ? round1(Math.max(Math.abs(a.x - (from.x + travel.dx)), Math.abs(a.y - (from.y + travel.dy)))) : null };
      ctx.check(moved.pressed && !!moved.handed && moved.handed.kind === 'move' && !!a && near(a.w, from.w, 1) && near(a.h, from.h, 1)
        && rec.move.off_pt < OFF_PT && rec.move.whole_on_second && sameDisplay(onSecond, second) && !s.geo.attached,
      `resize bench: the torn-off window dragged to the second display does not lie there whole at its size where the pointer took it ${json(rec.move)}`);
      if (!a) return rec;
      // Its edge grown back across the line between the two.
      const grow = edgeToward(a, main, second, ACROSS.beyond);
      const grown = await postedMove(ctx, call, () => handlePoint(grow.dir), grow.dx, grow.dy, retries);
      const want = draggedFrame(a, grow.dir, grow.dx, grow.dy);
      const g = grown.after;
      const off = edgeOff(g, want);
      rec.grow = { edge: grow.dir, travel: [grow.dx, grow.dy], after: frameList(g), ...postedFields(grown),
        edge_off: round1(off), on_both: overlaps(g, main) && overlaps(g, second) };
      ctx.check(grown.pressed && !!grown.handed && grown.handed.kind === 'resize' && off < OFF_PT && rec.grow.on_both,
        `resize bench: the edge dragged across the line between the displays did not keep the frame the pointer gave ${json(rec.grow)}`);
      return rec;
    }

    // Every point 2 px inside an edge belongs to that edge's handle, or to a
    // corner's where two edges meet.
    function edgeHandles() {
      const w = window.innerWidth;
      const h = window.innerHeight;
      const misses = [];
      const probe = (x, y, edge) => {
        const hit = document.elementFromPoint(x, y);
        const d = hit && hit.closest ? (hit.closest('.hdl') || {}).dataset : null;
        const got = d ? d.d : null;
        if (!got || !got.includes(edge)) misses.push({ at: [x, y], edge, got });
      };
      for (let y = 2; y < h - 2; y += 1) { probe(2, y, HANDLE_EDGES.w); probe(w - 3, y, HANDLE_EDGES.e); }
      for (let x = 2; x < w - 2; x += 1) { probe(x, 2, HANDLE_EDGES.n); probe(x, h - 3, HANDLE_EDGES.s); }
      return { probed: 2 * (h - 4) + 2 * (w - 4), misses: misses.slice(0, 6), missed: misses.length };
    }

    // The size a torn-off window remembers (design px), put in place for the
    // tear-off and the person's own record given back after it.
    const REMEMBERED = Object.freeze({ w: 700, h: 520 });
    const TEAR_TRAVEL = Object.freeze({ dx: -60, dy: 90 });

    async function tearAtRemembered(ctx, call, retries) {
      const kept = store.get('torn', undefined);
      const g = state().geo;
      store.set('torn', { v: 2, w: REMEMBERED.w, h: REMEMBERED.h, x: g.x, y: g.y });
      try {
        await settle(ctx, call, 4000);
        const before = await call('win_state', {});
        const at = headerPoint();
        if (!at) return { ok: false, error: 'no point of the header to press' };
        const headTop = () => { const head = state().stage && state().stage.querySelector('.head'); return head ? head.getBoundingClientRect().top * zoom() : 0; };
        const topBefore = headTop();
        const torn = await postedMove(ctx, call, () => at, TEAR_TRAVEL.dx, TEAR_TRAVEL.dy, retries);
        // The docked pop-down's strip above the header is not part of the torn-off window.
        const strip = topBefore - headTop();
        const after = torn.after;
        const pointer = { x: before.x + at.x + TEAR_TRAVEL.dx, y: before.y + at.y + TEAR_TRAVEL.dy };
        const room = VornaPopdownGeometry.screenAt(pointer.x, pointer.y) || VornaPopdownGeometry.item();
        const want = { w: Math.min(REMEMBERED.w * zoom(), room.ww - VornaPopdownGeometry.TORN_MARGIN),
          h: Math.min(REMEMBERED.h * zoom(), room.wh - VornaPopdownGeometry.TORN_MARGIN) };
        // The held point: as far across the torn-off window as it was across the pop-down.
        const held = after ? { x: after.x + (at.x / before.w) * after.w, y: after.y + at.y - strip } : null;
        const ok = !!after && torn.pressed && !state().geo.attached && near(after.w, want.w, OFF_PT) && near(after.h, want.h, OFF_PT)
          && near(held.x, pointer.x, OFF_PT) && near(held.y, pointer.y, OFF_PT);
        return { ok, before: frameList(before), after: frameList(after), want,
          pointer, held: held && { x: round1(held.x), y: round1(held.y) }, strip: round1(strip), pressed: torn.pressed };
      } finally {
        if (kept === undefined) store.remove('torn');
        else store.set('torn', kept);
      }
    }

    async function tornSteps(ctx, call, docked) {
      const s = state();
      const I = VornaPopdownGeometry.item();
      const retries = { count: 0 };
      const rec = { tag: TORN_TAG, pressRetries: retries };
      tornAt(TORN_FRAME.w, TORN_FRAME.h);
      // Moving changes only the place.
      const moved = await postedMove(ctx, call, headerPoint, 80, 40, retries);
      rec.move = { before: moved.before, after: moved.after, pressed: moved.pressed };
      ctx.check(!!moved.after && near(moved.after.x - moved.before.x, 80, OFF_PT) && near(moved.after.y - moved.before.y, 40, OFF_PT)
        && near(moved.after.w, moved.before.w, 1) && near(moved.after.h, moved.before.h, 1) && !s.geo.attached,
      `resize bench: a move of the torn-off window changed more than its place ${json(rec.move)}`);
      // Dragged up to the bar away from the item: torn off still, under the bar, at its size.
      const f = await call('win_state', {});
      const toBar = { x: I.wx + 40 - f.x, y: I.y - f.y };
      const barred = await postedMove(ctx, call, headerPoint, toBar.x, toBar.y, retries);
      rec.toBar = { after: barred.after, attached: !!s.geo.attached, bar_bottom: VornaPopdownGeometry.barBottom() };
      ctx.check(!!barred.after && !s.geo.attached && barred.after.y >= VornaPopdownGeometry.barBottom() - 1
        && near(barred.after.w, barred.before.w, 1) && near(barred.after.h, barred.before.h, 1),
      `resize bench: the torn-off window dragged to the bar did not stay torn off under it at its size ${json(rec.toBar)}`);
      // The bottom edge grows it, also from its smallest height.
      const minH = VornaBase.MINH * zoom();
      tornAt(TORN_FRAME.w, minH);
      const grown = await postedMove(ctx, call, () => handlePoint('s'), 0, 60, retries);
      rec.fromMinimum = { before: grown.before, after: grown.after, pressed: grown.pressed };
      ctx.check(!!grown.after && near(grown.after.h - grown.before.h, 60, OFF_PT) && near(grown.after.y, grown.before.y, 1),
        `resize bench: the bottom edge did not grow the window from its smallest height ${json(rec.fromMinimum)}`);
      // A move by the system is adopted, and the next drag starts there.
      tornAt(TORN_FRAME.w, TORN_FRAME.h);
      await settle(ctx, call, 4000);
      const sys = await call('win_state', {});
      const there = { x: sys.x + 60, y: sys.y + 30, w: sys.w, h: sys.h };
      await call('win_frame', there);
      rec.systemMove = { adopted: await ctx.until(() => near(s.geo.x, there.x, 1.5) && near(s.geo.y, there.y, 1.5), 3000) };
      const next = await postedMove(ctx, call, headerPoint, 40, 20, retries);
      rec.systemMove.after = next.after;
      ctx.check(rec.systemMove.adopted && !!next.after && near(next.after.x, there.x + 40, OFF_PT) && near(next.after.y, there.y + 20, OFF_PT),
        `resize bench: a move by the system was not adopted, or the next drag did not start there ${json({ there, ...rec.systemMove })}`);
      // Every point 2 px inside an edge is that edge's handle.
      rec.edges = edgeHandles();
      ctx.check(rec.edges.missed === 0, `resize bench: points 2 px inside an edge that are not its handle ${json(rec.edges)}`);
      // Back at the item, it docks again.
      const g = await call('win_state', {});
      const at = headerPoint();
      const docks = at ? await postedMove(ctx, call, () => at, VornaPopdownGeometry.itemX() - (g.x + at.x), I.y + 10 - (g.y + at.y), retries) : null;
      rec.redock = { attached: !!s.geo.attached, after: docks && docks.after };
      ctx.check(!!s.geo.attached, `resize bench: the torn-off window brought back to the item did not dock ${json(rec.redock)}`);
      // Torn off from the docked pop-down by its header: the size remembered
      // from last time, with the held point kept under the pointer.
      if (s.geo.attached) {
        rec.tearOff = await tearAtRemembered(ctx, call, retries);
        ctx.check(rec.tearOff.ok, `resize bench: the tear-off from the pop-down did not take the remembered size with the held point under the pointer ${json(rec.tearOff)}`);
      }
      // The page's header and edges drive the application's own tracking.
      rec.followed = await followedDrags(ctx, call, retries);
      // Across the line between two displays, where the desktop has them.
      const across = await acrossDisplays(ctx, call, retries);
      if (across) rec.across = across;
      else rec.not_here = { second_display: 'one display on this desktop: nothing crossed the line between two' };
      place(Object.assign({}, docked));
      await settle(ctx, call, 3000);
      // A posted drag stays the one a resize follows for 1.5 s after its
      // release; the bench's own drags start after that.
      await ctx.wait(1600);
      return rec;
    }


    return Object.freeze({ STRESS_TAG, STRESS_DRAGS, draggedFrame, edgeOff, stressMiss, settle, dragSteps, BENCH_DRAGS, benchVerdict,
      FOLLOWED, followedVerdict, edgeToward, resizeBench });
  })();

  return Object.freeze({ ...scrolls, drags });
})();

// The runner finds the steps by these names on the page's global object.
function inputSteps(ctx) { return VornaSelftestInput.inputSteps(ctx); }
function dragSteps(ctx) { return VornaSelftestInput.drags.dragSteps(ctx); }
function resizeBench(ctx) { return VornaSelftestInput.drags.resizeBench(ctx); }
