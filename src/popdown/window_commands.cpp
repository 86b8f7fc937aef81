/*
 * Carries out the page's commands on window "main" and keeps the history of its shows. A show sets
 * the frame, then the mode, numbers and records itself, brings the window up and posts the
 * activation; a failure on the way ends it before it is counted. The docked flag, the window
 * block, the show counter and the records live in the shared AppState, where the blur rule reads
 * the docked flag too. Work posted to the main loop looks the window up again when it runs. The
 * debug commands drive the same paths and refuse outside a self-test.
 */
#include "src/popdown/window_commands.h"

#include "src/popdown/panel.h"

#include "src/popdown/activation.h"
#include "src/state/launch_clock.h"
#include "src/inputdiag/inputdiag.h"
#include "src/diagnostics/window_report.h"
#include "src/pinchdiag/pinchdiag.h"
#include "src/popdown/placement.h"
#include "src/popdown/popdown.h"
#include "src/state/settings.h"
#include "src/platform/guard.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <unistd.h>

namespace vorna::lib {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Makes room before it appends, so the list stays within kShowsKept: with 8 held, 8 - 8 + 1 = 1
// record goes from the front, the oldest, and the new one takes the last place.
void record_show(AppState& state, ShowRecord record)
{
    state.shows.change([&](std::vector<ShowRecord>& shows) {
        if (shows.size() >= kShowsKept)
            shows.erase(shows.begin(), shows.begin() + static_cast<std::ptrdiff_t>(shows.size() - kShowsKept + 1));
        shows.push_back(std::move(record));
    });
}

void log_first_show(AppState& state, WindowFrame const& frame)
{
    bool first = false;
    // exchange gives back the old value while setting the flag, so first is true for one show
    // only; the line is logged after the change has ended.
    state.window.change([&](WindowBlock& block) { first = !std::exchange(block.shown_once, true); });
    // fmt writes the shortest form: 600, not 600.0.
    if (first)
        log_line(fmt::format("first pop-down shown ({}x{})", frame.w, frame.h));
}

} // namespace

ordered_json window_state_json(WindowState const& state)
{
    ordered_json out = ordered_json::object();
    out["visible"] = state.visible;
    out["focused"] = state.focused;
    out["on_top"] = state.on_top;
    out["x"] = finite_or_null(state.x);
    out["y"] = finite_or_null(state.y);
    out["w"] = finite_or_null(state.w);
    out["h"] = finite_or_null(state.h);
    out["scale"] = finite_or_null(state.scale);
    return out;
}

// The notes go in first and the fixed members after them, so a note named "n" or "before" cannot
// replace the record's own value. Notes that are not an object are dropped.
json show_record_json(ShowRecord const& record)
{
    json out = record.notes.is_object() ? record.notes : json::object();
    out["n"] = record.n;
    out["at_ms"] = record.at_ms;
    out["opened_by"] = record.opened_by;
    out["the_person_asked"] = record.the_person_asked;
    out["before"] = record.before;
    return out;
}

std::uint64_t show_count(AppHandle const& app)
{
    return app.states.app()->shows_so_far.load();
}

std::vector<ShowRecord> last_shows(AppHandle const& app)
{
    return app.states.app()->shows.copy();
}

void apply_popdown_level(AppHandle const& app, bool attached)
{
    if (!main_window(app))
        return;
    // The window is looked up again inside the closure because it may be gone by the time the loop
    // gets there. The closure holds app by reference, so the handle must outlive the posted work.
    app.platform.app().post([&app, attached] {
        if (auto* main = main_window(app))
            set_mode_level(main, attached);
    });
}

// Tries to place the window at once and falls back to a posted size and origin when that is
// refused. An empty result therefore means the frame was set or is queued, so a caller cannot
// count on reading the new bounds straight away.
Result<void> win_frame(AppHandle const& app, WindowFrame frame)
{
    auto* main = main_window(app);
    if (!main)
        return fail(std::string(kNoWindow));
    // Width and height are raised to at least 1: a frame of 0 x 400 becomes 1 x 400.
    platform::Rect const rect {frame.x, frame.y, std::max(frame.w, 1.0), std::max(frame.h, 1.0)};
    auto& loop = app.platform.app();
    if (place_window_on_first_screen(loop, *main, rect))
        return {};
    // The flag is exchanged, so the fallback is logged once per AppState however often it is
    // taken.
    if (!app.states.app()->two_step_frame_logged.exchange(true))
        log_line("window frame set in two steps (not on the main thread)");
    loop.post([&app, rect] {
        if (auto* window = main_window(app)) {
            window->set_size(rect.width, rect.height);
            // The origin set here has the test offset added to x; the rectangle handed to
            // place_window_on_first_screen goes without it.
            window->set_origin({rect.x + platform::test_window_offset(), rect.y});
        }
    });
    return {};
}

Result<void> win_mode(AppHandle const& app, bool attached)
{
    auto* main = main_window(app);
    if (!main)
        return fail(std::string(kNoWindow));
    // The docked flag is what apply_blur_rule and win_state read, so it is stored before the level
    // changes: true lets a lost focus hide the window, false keeps it open.
    app.states.app()->docked.exchange(attached);
    main->set_level(attached ? platform::kFloatingLevel : platform::kNormalLevel);
    apply_popdown_level(app, attached);
    return {};
}

// The order matters: frame and mode are set before the window is ordered in, so it does not come
// up with those of the last show, and the record is made before it too.
Result<void> win_show(AppHandle const& app, ShowRequest const& request)
{
    auto const state = app.states.app();
    state->window.change([](WindowBlock& block) { block.open_pending = false; });
    VORNA_TRY(win_frame(app, request.frame));
    VORNA_TRY(win_mode(app, request.attached));
    auto* main = main_window(app);
    if (!main)
        return fail(std::string(kNoWindow));
    // Reading the flag also clears it, so one request by the person marks one show; the next
    // counts as unasked unless the flag is set again.
    bool person_asked = false;
    state->window.change([&](WindowBlock& block) { person_asked = std::exchange(block.person_asked, false); });
    // fetch_add returns the count before the addition, hence the + 1: the first show is number 1,
    // and 0 stays free to mean none yet.
    auto const n = state->shows_so_far.fetch_add(1) + 1;
    auto cause = take_show_cause(app);
    // The snapshot is taken before the window is ordered in and activation is posted, so "before"
    // tells the state the show started from. Taking the cause also resets it for the next show.
    record_show(*state, {.n = n, .at_ms = wall_clock_ms(), .opened_by = std::move(cause), .the_person_asked = person_asked,
        .before = activation_snapshot(app)});
    main->order_in(platform::Window::Order::Above);
    apply_popdown_level(app, request.attached);
    // Posted after the ordering-in; n goes along so that the activation can be tied to this show's
    // record.
    app.platform.app().post([&app, n, person_asked] { activate_after_show(app, n, person_asked); });
    pinchdiag::count_event("pop_down_shown");
    report_main_window(app, "window_when_last_shown");
    log_first_show(*state, request.frame);
    return {};
}

void win_hide(AppHandle const& app)
{
    hide_popdown(app, "page");
}

Result<WindowState> win_state(AppHandle const& app)
{
    auto* main = main_window(app);
    if (!main)
        return fail(std::string(kNoWindow));
    auto const facts = main->facts();
    auto const bounds = guarded_window_bounds(*main);
    // on_top repeats the docked flag and not the level the window reports, so it follows the mode
    // last asked for.
    return WindowState {
        .visible = facts.visible,
        .focused = facts.focused,
        .on_top = app.states.app()->docked.load(),
        .x = bounds.x,
        .y = bounds.y,
        .w = bounds.width,
        .h = bounds.height,
        .scale = facts.scale,
    };
}

ordered_json screens(AppHandle const& app)
{
    ordered_json out = ordered_json::array();
    for (auto const& display : app.platform.displays().displays()) {
        ordered_json one = ordered_json::object();
        one["x"] = finite_or_null(display.frame.x);
        one["y"] = finite_or_null(display.frame.y);
        one["w"] = finite_or_null(display.frame.width);
        one["h"] = finite_or_null(display.frame.height);
        one["wx"] = finite_or_null(display.work_area.x);
        one["wy"] = finite_or_null(display.work_area.y);
        one["ww"] = finite_or_null(display.work_area.width);
        one["wh"] = finite_or_null(display.work_area.height);
        one["scale"] = finite_or_null(display.scale);
        out.push_back(std::move(one));
    }
    return out;
}

// A failed measurement returns early and leaves the last good rectangle in the window block. An
// item found but hidden is still kept and returned, with its hidden flag set.
std::optional<ItemRect> item_rect(AppHandle const& app)
{
    auto const item = read_item_rect(app, std::nullopt);
    if (!item)
        return std::nullopt;
    if (item->hidden)
        log_line("the tray item is off-screen (the panel is full, or its tray hides the item)");
    app.states.app()->window.change([&](WindowBlock& block) { block.last_item_rect = item; });
    return item;
}

// A press is a first click when it comes less than a second after the web
// view was handed a press into the window while it was not active.
ordered_json window_pressed(AppHandle const& app, std::optional<bool> activate)
{
    auto const press = inputdiag::take_press();
    bool const simulated = app.states.app()->run_config.test_root.has_value();
    auto const flags = activation_flags(app);
    // active needs all three signs, held just one of the first two. If the application counts
    // itself active while another is in front, active is false and held is true.
    bool const active = flags.nsapp_active && flags.system_says_active && flags.frontmost_is_us;
    bool const held = flags.nsapp_active || flags.system_says_active;
    // No value counts as yes. The flags were read above, before this is posted, so the reply tells
    // how things stood at the press and not after the activation.
    if (activate.value_or(true))
        app.platform.app().post([&app] { activate_on_page_input(app, "click"); });
    ordered_json state = ordered_json::object();
    state["active"] = active;
    state["held"] = held;
    state["simulated"] = simulated;
    ordered_json out = ordered_json::object();
    out["first"] = press.first_click;
    out["asked"] = press.asked;
    out["app"] = std::move(state);
    return out;
}

Result<ordered_json> debug_focus(AppHandle const& app, FocusInput const& input)
{
    auto const& config = app.states.app()->run_config;
    if (!config.selftest || !config.test_root)
        return fail("only in --selftest");
    // Fields left out keep their simulated value. The log is cleared before the input below is
    // played, so a call with both clear and input replies with the log of that input alone.
    change_simulated_activation(app, [&](SimulatedActivation& state) {
        if (input.active)
            state.active = *input.active;
        if (input.front) {
            state.has_front = true;
            state.front_pid = *input.front;
        }
        if (input.clear.value_or(false))
            state.log.clear();
    });
    if (input.input == "click")
        activate_on_page_input(app, "click");
    else if (input.input == "scroll")
        activate_on_page_input(app, "scroll");
    // Read after the input has been played, so the reply shows its effect.
    auto const state = simulated_activation(app);
    auto const remembered = remembered_give_back_pid(app);
    ordered_json counts = ordered_json::object();
    counts["on_open"] = pinchdiag::event_count("activation.on_open");
    counts["on_scroll"] = pinchdiag::event_count("activation.on_scroll");
    counts["on_click"] = pinchdiag::event_count("activation.on_click");
    counts["given_back"] = pinchdiag::event_count("activation.given_back");
    ordered_json out = ordered_json::object();
    out["active"] = state.active;
    out["front"] = state.has_front ? ordered_json(state.front_pid) : ordered_json(nullptr);
    out["me"] = static_cast<int>(::getpid());
    out["log"] = state.log;
    out["remembered"] = remembered ? ordered_json(*remembered) : ordered_json(nullptr);
    out["counts"] = std::move(counts);
    return out;
}

Result<void> debug_item_click(AppHandle const& app)
{
    if (!app.states.app()->run_config.selftest)
        return fail("only in --selftest");
    // The cause is noted first because a show takes it when it is made. No rectangle is passed, so
    // the item is measured as the tray reports it.
    note_show_cause(app, kCauseItemClick);
    toggle_popdown(app, std::nullopt);
    return {};
}

Result<void> debug_shortcut(AppHandle const& app)
{
    if (!app.states.app()->run_config.selftest)
        return fail("only in --selftest");
    note_show_cause(app, kCauseShortcut);
    // Unlike the item's click, this goes through toggle_main_window, which hides a visible
    // pop-down whether docked or torn off.
    toggle_main_window(app);
    return {};
}

} // namespace vorna::lib
