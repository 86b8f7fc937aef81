/*
 * Answers one self-test request with a JSON picture of the run's windows, tray item, shortcut and
 * guard counters, after provoking the guard if asked to. guard_self_check turns down every run but
 * a quiet Test run with a test folder, then may call simulate_display, which has windows moved off
 * a made-up display, and then run_attempt, which looks up a side effect by name in a table. The
 * closing snapshot is taken last, so it shows what both steps changed. An unknown side or attempt,
 * or a step that fails, ends the request with an error instead of a report.
 */
#include "src/selftest/guard_check.h"

#include "src/config/run_flags.h"
#include "src/popdown/activation.h"
#include "src/state/app_state.h"
#include "src/popdown/popdown.h"
#include "src/platform/guard.h"
#include "src/platform/platform.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>
#include <vector>

namespace vorna::lib {

namespace {

using nlohmann::json;

// The answer for calls that give nothing back. It tells just that the call came back; whether the
// guard refused it is seen in the report's "refused" counts.
json returned()
{
    return "returned";
}

// JSON has no number for infinity or NaN, so an offset that is not finite is reported as null.
json offset_json(double offset)
{
    return std::isfinite(offset) ? json(offset) : json(nullptr);
}

bool strictly_overlaps(platform::Rect const& a, platform::Rect const& b)
{
    // Strict on all four sides: rectangles that share just an edge do not overlap. A window
    // starting at x 1920 does not touch a display that spans 0 to 1920.
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The made-up display for a side, from the real displays and the windows.
// Screen coordinates grow downwards here, so "above" lies over the smallest
// y: a strip 1440 high over every display, as wide as displays and windows
// together and 1000 more.
Result<platform::Rect> made_up_display(std::string const& side, std::vector<platform::Rect> const& displays,
    std::vector<platform::Rect> const& windows)
{
    // The bounds start at 0, so they take in the origin even when no display does, and stay 0 when
    // the list is empty.
    double min_x = 0;
    double max_x = 0;
    double min_y = 0;
    double max_y = 0;
    for (auto const& d : displays) {
        min_x = std::min(min_x, d.x);
        max_x = std::max(max_x, d.x + d.width);
        min_y = std::min(min_y, d.y);
        max_y = std::max(max_y, d.y + d.height);
    }
    // Windows may stand outside the displays, so the right and upper strips are stretched to reach
    // over them as well.
    double wide_x = max_x;
    double low_y = max_y;
    double high_y = 0;
    for (auto const& w : windows) {
        wide_x = std::max(wide_x, w.x + w.width);
        low_y = std::max(low_y, w.y + w.height);
        high_y = std::min(high_y, w.y);
    }
    // Ends exactly at the leftmost display's edge, touching it without overlap: with min_x 0 it
    // spans -3840 to 0. The windows play no part in this case.
    if (side == "left")
        return platform::Rect {min_x - 3840, 0, 3840, 2160};
    // With one display of 1440 by 900 at the origin and a window at x 5000, y 100, 400 wide and
    // 300 high, wide_x is 5400 and the strip is {1440, -500, 4960, 1900}. It ends at x 6400 and so
    // covers the window.
    if (side == "right")
        return platform::Rect {max_x, high_y - 500, wide_x - max_x + 1000, low_y - high_y + 1000};
    if (side == "above")
        return platform::Rect {min_x, min_y - 1440, wide_x - min_x + 1000, 1440};
    return fail("no such side: " + side);
}

// A display added on one side, handled as a real display change would be
// (without counting refusals): the windows are moved off it and the rest.
Result<json> simulate_display(AppHandle const& app, std::string const& side)
{
    if (!platform::guard_installed())
        return fail(std::string(kTestRunsOnly));
    if (!app.platform.app().on_main_thread())
        return fail("main thread only");
    auto& windows = app.platform.windows();
    auto& displays = app.platform.displays();
    auto frames = platform::display_frames(displays.displays());
    std::vector<platform::Rect> window_frames;
    for (auto* window : windows.all())
        window_frames.push_back(window->facts().frame);
    auto const added = VORNA_TRY(made_up_display(side, frames, window_frames));
    // Has to use the frames collected before the guard moves anything: it counts the windows that
    // would show on the new display if they stayed where they are.
    auto const stale = std::ranges::count_if(window_frames,
        [&](platform::Rect const& frame) { return strictly_overlaps(added, frame); });
    // The guard gets the real displays and the added one together, so a window moved off the new
    // display is not put on a real one.
    frames.push_back(added);
    auto const change = platform::guard_move_windows_off_displays(windows, frames, platform::CountRefusals::No);
    return json {
        {"display", platform::window_frame_json(added)},
        {"found_on_a_display", change.found},
        {"moved", change.moved},
        {"new_offset", offset_json(change.new_offset)},
        {"old_offset", offset_json(change.old_offset)},
        {"side", side},
        {"stale_would_show", stale},
        {"windows", platform::window_snapshots_json(windows, displays, {added})},
    };
}

// What an attempt may work with, made anew for one request. `main` may be null and `shortcut` is
// empty when the stored text cannot be parsed; an attempt that needs either has to check for it
// and fail.
struct Context {
    AppHandle const& app;
    platform::Window* main = nullptr;
    std::optional<platform::Accelerator> shortcut;
};

// Each attempt calls the application's own function for the side effect;
// in a Test run the guard refuses it and counts it.
using Attempt = std::function<Result<json>(Context const&)>;

Result<json> need_window(Context const& context, std::function<void(platform::Window&)> const& call)
{
    if (!context.main)
        return fail("no window");
    call(*context.main);
    return returned();
}

// Built once, on the first call. The entries capture nothing and get the Context with each call,
// so nothing of one request stays in the table for the next; the names are views of literals,
// which live as long as the program.
std::vector<std::pair<std::string_view, Attempt>> const& attempts()
{
    static std::vector<std::pair<std::string_view, Attempt>> const table = {
        {"activate", [](Context const& c) -> Result<json> { (void)activate_this_app(c.app, false); return returned(); }},
        {"give_back",
            [](Context const& c) -> Result<json> {
                // Carries this process's own pid, so activation is asked to go to the application
                // itself and no other program is named.
                platform::FrontWindow const self {.present = true, .id = 0, .pid = static_cast<int>(::getpid())};
                return json(yield_activation_to(c.app, self));
            }},
        {"key", [](Context const& c) { return need_window(c, [](platform::Window& w) { make_key_window(w); }); }},
        {"front",
            [](Context const& c) {
                return need_window(c, [&c](platform::Window& w) { front_window_under_pointer(c.app, w); });
            }},
        {"show",
            [](Context const& c) { return need_window(c, [](platform::Window& w) { platform::order_front_regardless(&w); }); }},
        {"tray",
            [](Context const& c) -> Result<json> {
                return json(VORNA_TRY(platform::create_tray_item(c.app.platform.tray(), platform::guard_test_menu(), {})));
            }},
        {"shortcut",
            [](Context const& c) -> Result<json> {
                if (!c.shortcut)
                    return fail("no shortcut");
                return json(VORNA_TRY(platform::register_global_shortcut(c.app.platform.shortcut(), *c.shortcut,
                    c.app.shortcut_pressed)));
            }},
        {"login",
            [](Context const& c) -> Result<json> {
                return json(VORNA_TRY(platform::set_login_item(c.app.platform.autostart(), true)));
            }},
    };
    return table;
}

Result<json> run_attempt(Context const& context, std::string const& name)
{
    auto const& table = attempts();
    // Compares the whole name with each row's first member, so case counts and no prefix matches.
    auto const found = std::ranges::find(table, std::string_view(name), [](auto const& row) { return row.first; });
    if (found == table.end())
        return fail("no such attempt: " + name);
    return found->second(context);
}

} // namespace

Result<json> guard_self_check(AppHandle const& app, std::optional<std::string> const& attempt,
    std::optional<std::string> const& simulate)
{
    auto const state = app.states.app();
    auto const& config = state->run_config;
    // A run mode that has not been published counts as Real, which the next check turns down.
    auto const mode = config::published_run_mode().value_or(config::RunMode::Real);
    if (!config.test_root || !config.quiet || mode != config::RunMode::Test)
        return fail(std::string(kTestRunsOnly));

    Context context {.app = app, .main = main_window(app), .shortcut = std::nullopt};
    // A shortcut text that cannot be parsed is no error for the report. It leaves the context
    // without one, and just the "shortcut" attempt then fails with "no shortcut".
    if (auto parsed = platform::parse_accelerator(state->live.copy().shortcut))
        context.shortcut = *parsed;

    // Stays null when neither step is asked for. With both given, the attempt's answer replaces
    // the simulation's, though the windows have been moved all the same.
    json result = nullptr;
    if (simulate)
        result = VORNA_TRY(simulate_display(app, *simulate));
    if (attempt)
        result = VORNA_TRY(run_attempt(context, *attempt));

    auto& platform = app.platform;
    // A quiet run never hands the shortcut to the desktop (its tests drive
    // the handler), so "usable" is not "registered" there.
    bool const shortcut_registered = context.shortcut && state->shortcut_ok.load() && !config.quiet;
    auto const counts = platform::guard_counts();
    // nlohmann's object keeps its keys in byte order.
    return json {
        {"app_active", platform.focus().signals().app_active},
        {"attempt", result},
        {"has_test_folder", config.test_root.has_value()},
        {"made_invisible_late", counts.made_invisible_late},
        {"menu_bar_item", platform.tray().exists()},
        {"moved_off_before_showing", counts.moved_off_before_showing},
        {"refused", platform::guard_refusal_counts()},
        {"run", config::run_mode_name(mode)},
        {"screen_changes", counts.screen_changes},
        {"shortcut_registered", shortcut_registered},
        {"windows", platform::window_snapshots_json(platform.windows(), platform.displays())},
        {"windows_on_a_display",
            platform::guard_visible_window(platform.windows(), platform.displays(), platform::SweepFix::No)},
    };
}

} // namespace vorna::lib
