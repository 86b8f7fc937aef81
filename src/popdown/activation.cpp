/*
 * Asks the desktop for the focus when a person shows or uses the pop-down, and works out whom to
 * hand it back to when the pop-down is hidden. On the way in, remember_front_now stores the window
 * in front before run_activation asks, because afterwards that window would be this application's
 * own. On the way out, take_due_give_back takes that memory and run_activation is called again in
 * its GiveBack mode. The pending give-back, the time of the last request and the simulated desktop
 * live in the shared application state. A run with a test root reads and changes the simulated
 * desktop instead of the real one.
 */
#include "src/popdown/activation.h"

#include "src/state/launch_clock.h"
#include "src/pinchdiag/pinchdiag.h"
#include "src/popdown/popdown.h"
#include "src/popdown/window_commands.h"
#include "src/popdown/window_events.h"
#include "src/platform/guard.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <unistd.h>

namespace vorna::lib {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kSecondLook = 100ms;
constexpr auto kLastEarlyLook = 400ms; // 500 ms after the show
constexpr auto kWhileVisiblePeriod = 2000ms;
// The loop in follow_up adds 2000 to this before each sample, so the samples are labelled 2500,
// 4500 and so on up to 30500. The last pass starts at 28500, just under the bound below, which
// makes 15 samples.
constexpr std::int64_t kFirstSampleAfterMs = 500;
constexpr std::int64_t kLastSampleBeforeMs = 28'501;

void note_activation_request(AppHandle const& app)
{
    app.states.app()->activation_asked.change(
        [](std::optional<std::chrono::steady_clock::time_point>& at) { at = std::chrono::steady_clock::now(); });
}

bool is_simulated(AppHandle const& app)
{
    return app.states.app()->run_config.test_root.has_value();
}

// Stricter than the held flag in front_snapshot: a single missing signal is enough to make the
// application ask.
bool all_three(platform::ActivationSignals const& signals)
{
    return signals.app_active && signals.system_says_active && signals.frontmost_is_us;
}

// Under the pending give-back lock: remembers the window in front unless
// this application is already fully active; true when it should ask.
bool remember_front(AppHandle const& app, PendingGiveBack& pending)
{
    auto const snapshot = front_snapshot(app);
    // Already fully active: the pending give-back is left as it is, so a click in an open pop-down
    // does not wipe out the window remembered when it opened.
    if (snapshot.all_three)
        return false;
    // With nothing in front, or with this process itself in front, there is nobody to hand the
    // focus back to. The application still asks, but no give-back becomes due.
    pending.due = snapshot.has_front && snapshot.front.pid != snapshot.my_pid;
    pending.front = snapshot.front;
    return true;
}

bool remember_front_now(AppHandle const& app)
{
    bool ask = false;
    // The desktop is read inside the change, so the snapshot and the stored give-back belong
    // together; take_due_give_back does the same from the other side.
    app.states.app()->give_back.change([&](PendingGiveBack& pending) { ask = remember_front(app, pending); });
    return ask;
}

json activation_note(std::optional<json> const& request, bool person_asked)
{
    if (request)
        return {{"asked_for", true}, {"request", *request}};
    // Without a request there are two cases: the person did ask, and then remember_front found all
    // three signals on, or nobody asked and the signals were not looked at.
    return {{"asked_for", false},
        {"because", person_asked ? "all three signals already said active" : "the person did not ask for this show"}};
}

// 100 ms after a person's show: when the application is still not fully
// active, it asks once more.
void second_look(AppHandle const& app, std::uint64_t n, bool person_asked)
{
    // Noted before anything is asked, so the record shows what the first request achieved by
    // itself.
    show_gate(app, n, "after_100_ms", activation_snapshot(app));
    if (!person_asked || is_simulated(app) || all_three(app.platform.focus().signals()))
        return;
    auto* main = main_window(app);
    // A pop-down hidden within the 100 ms must not pull the focus back to this application.
    if (!main || !main->facts().visible)
        return;
    pinchdiag::count_event("activation.asked_again");
    note_activation_request(app);
    // The window in front is not remembered again here: by now it may be this application's, and
    // the one stored at the opening is still the one to return to.
    auto const report = activate_this_app(app, true);
    make_key_window(*main);
    show_gate(app, n, "asked_again_at_100_ms", activation_report_json(report));
}

// The notes of one show: at 100 and 500 ms, then every 2 s while the
// pop-down stays open and no later show took the number.
void follow_up(AppHandle const& app, std::uint64_t n, bool person_asked)
{
    // The thread keeps the state, not the handle: it may outlive the loop,
    // whose closing drops the work it still posts.
    auto const state = app.states.app();
    auto const ticket = delayed_actions_ticket(*state);
    // Set to false by the posted work and read by the thread, so both share ownership. The thread
    // sees the change after its next sleep, up to one period later.
    auto const still_open = std::make_shared<std::atomic<bool>>(true);
    std::thread([&app, state, n, person_asked, ticket, still_open] {
        std::this_thread::sleep_for(kSecondLook);
        if (!post_on_ticket(*state, ticket, [&app, n, person_asked] { second_look(app, n, person_asked); }))
            return;
        std::this_thread::sleep_for(kLastEarlyLook);
        if (!post_on_ticket(*state, ticket, [&app, n] { show_gate(app, n, "after_500_ms", activation_snapshot(app)); }))
            return;
        for (auto at = kFirstSampleAfterMs; at < kLastSampleBeforeMs;) {
            std::this_thread::sleep_for(kWhileVisiblePeriod);
            // Checked before posting, so a newer show ends the samples of the older one instead of
            // having two threads report on the same window.
            if (!still_open->load() || state->shows_so_far.load() != n)
                return;
            // This is the planned time since the show, not a measured one; delays in sleeping or
            // posting do not appear in at_plus_ms.
            at += kWhileVisiblePeriod.count();
            bool const posted = post_on_ticket(*state, ticket, [&app, n, at, still_open] {
                auto* main = main_window(app);
                // Asked again inside the posted work, since the pop-down may have been hidden or
                // shown anew between the post and its turn.
                if (!main || !main->facts().visible || show_count(app) != n) {
                    still_open->store(false);
                    return;
                }
                auto sample = activation_snapshot(app);
                sample["at_plus_ms"] = at;
                show_gate(app, n, "while_visible", std::move(sample));
            });
            if (!posted)
                return;
        }
    }).detach();
}

} // namespace

// In a simulated run one flag stands for all three signals, and the panel counts as having the
// keyboard when that flag is on and the window is visible. Otherwise the signals come from the
// platform and the keyboard state from the window's own facts. A missing window means no keyboard
// focus in both cases.
ActivationFlags activation_flags(AppHandle const& app)
{
    auto* main = main_window(app);
    if (is_simulated(app)) {
        bool const active = simulated_activation(app).active;
        return {active, active, active, active && main && main->facts().visible};
    }
    auto const signals = app.platform.focus().signals();
    return {signals.app_active, signals.system_says_active, signals.frontmost_is_us, main && main->facts().focused};
}

json activation_snapshot(AppHandle const& app)
{
    auto const flags = activation_flags(app);
    return {{"nsapp_active", flags.nsapp_active}, {"system_says_active", flags.system_says_active},
        {"frontmost_is_us", flags.frontmost_is_us}, {"panel_key", flags.panel_key}};
}

FrontSnapshot front_snapshot(AppHandle const& app)
{
    FrontSnapshot snapshot;
    snapshot.my_pid = static_cast<int>(::getpid());
    if (is_simulated(app)) {
        auto const state = simulated_activation(app);
        snapshot.has_front = state.has_front;
        snapshot.front = {.present = state.has_front, .id = 0, .pid = state.front_pid};
        snapshot.all_three = state.active;
        snapshot.held = state.active;
        return snapshot;
    }
    auto const signals = app.platform.focus().signals();
    snapshot.front = app.platform.focus().front();
    // A window without a positive process id does not count as being in front, so it never makes a
    // give-back due.
    snapshot.has_front = snapshot.front.present && snapshot.front.pid > 0;
    snapshot.all_three = all_three(signals);
    // Looser than all_three on purpose of the two decisions it serves: with app_active on and
    // frontmost_is_us off, a show still asks for activation, while a hide may already give the
    // focus back.
    snapshot.held = signals.app_active || signals.system_says_active;
    return snapshot;
}

json activation_report_json(ActivationReport const& report)
{
    return {{"sent", report.sent}, {"told_inactive_first", report.told_inactive_first},
        {"modern_activate", report.modern_activate}, {"system_request_answered", report.system_request_answered}};
}

// The desktop has one way to activate: presenting window "main" to the
// window manager with the time of the last event.
ActivationReport activate_this_app(AppHandle const& app, bool)
{
    // A refusal returns the default report, in which every member is false, and leaves the window
    // untouched.
    if (!platform::guard_allows_side_effects()) {
        platform::guard_refuse(platform::GuardAction::Activate);
        return {};
    }
    ActivationReport report;
    report.sent = true;
    if (auto* main = main_window(app)) {
        main->make_key();
        // Says that window "main" existed and was told to take the keyboard; no answer from the
        // window manager is awaited.
        report.system_request_answered = true;
    }
    return report;
}

// False covers a refusal by the guard as well as a focus that could not be handed over.
bool yield_activation_to(AppHandle const& app, platform::FrontWindow const& front)
{
    if (!platform::guard_allows_side_effects()) {
        platform::guard_refuse(platform::GuardAction::ActivateOther);
        return false;
    }
    return app.platform.focus().give_to(front);
}

void make_key_window(platform::Window& window)
{
    if (!platform::guard_allows_side_effects()) {
        platform::guard_refuse(platform::GuardAction::KeyWindow);
        return;
    }
    window.make_key();
}

// The answer is empty only for None, which activation_note relies on to tell a request from no
// request. The window in "to" is read only when giving back, so callers that ask pass an empty
// one.
std::optional<json> run_activation(AppHandle const& app, ActivationMode mode, platform::FrontWindow const& to,
    std::string_view why)
{
    if (mode == ActivationMode::None)
        return std::nullopt;
    if (mode == ActivationMode::Ask) {
        pinchdiag::count_event("activation." + std::string(why));
        if (is_simulated(app)) {
            // Putting this process in front makes the next front_snapshot report full activity, so
            // a second click in a simulated run asks for nothing, as on a real desktop that
            // granted the request.
            change_simulated_activation(app, [&](SimulatedActivation& state) {
                state.active = true;
                state.has_front = true;
                state.front_pid = static_cast<int>(::getpid());
                state.log.push_back(fmt::format("activate ({})", why));
            });
            return json {{"sent", false}, {"simulated", true}};
        }
        // Only real requests are stamped; a simulated one returned above and leaves
        // last_activation_request unchanged.
        note_activation_request(app);
        auto const report = activate_this_app(app, false);
        if (auto* main = main_window(app))
            make_key_window(*main);
        log_line(fmt::format("activation: asked for ({}); the system's request answered {}", why,
            report.system_request_answered));
        return activation_report_json(report);
    }
    pinchdiag::count_event("activation.given_back");
    if (is_simulated(app)) {
        change_simulated_activation(app, [&](SimulatedActivation& state) {
            state.active = false;
            state.has_front = true;
            state.front_pid = to.pid;
            state.log.push_back(fmt::format("give back to {} ({})", to.pid, why));
        });
    } else if (!yield_activation_to(app, to)) {
        pinchdiag::count_event("activation.give_back_failed");
        log_line(fmt::format("activation: given back ({}): the app that was in front is gone", why));
    } else {
        log_line(fmt::format("activation: given back ({})", why));
    }
    return json {{"given_back", true}};
}

void activate_after_show(AppHandle const& app, std::uint64_t n, bool person_asked)
{
    // The order of the operands matters: for a show nobody asked for, remember_front_now does not
    // run and an earlier pending give-back stays untouched.
    bool const ask = person_asked && remember_front_now(app);
    auto const request = run_activation(app, ask ? ActivationMode::Ask : ActivationMode::None, {}, "on_open");
    show_gate(app, n, "activation", activation_note(request, person_asked));
    show_gate(app, n, "right_after", activation_snapshot(app));
    follow_up(app, n, person_asked);
}

void activate_on_page_input(AppHandle const& app, std::string_view kind)
{
    auto* main = main_window(app);
    // Input that arrives once the pop-down is hidden must neither ask for the focus nor replace
    // the remembered window.
    if (!main || !main->facts().visible)
        return;
    bool const ask = remember_front_now(app);
    (void)run_activation(app, ask ? ActivationMode::Ask : ActivationMode::None, {},
        kind == "scroll" ? "on_scroll" : "on_click");
}

void bring_window_forward(AppHandle const& app, platform::Window& window)
{
    if (is_simulated(app)) {
        window.make_key();
        return;
    }
    // Only the counting depends on the answer. The window is brought forward even when the
    // application is already active.
    if (remember_front_now(app))
        pinchdiag::count_event("activation.for_a_window");
    front_window_under_pointer(app, window);
}

platform::Point origin_under_pointer(std::vector<platform::Display> const& displays, platform::PointerState pointer,
    double width, double height)
{
    if (displays.empty())
        return {};
    // The right and bottom edges are excluded, so a pointer at x 1920 belongs to the display
    // starting there and not to the one ending there. An unknown position matches no display.
    auto const holds = [&](platform::Display const& display) {
        auto const& f = display.frame;
        auto const& p = pointer.position;
        return pointer.known && f.x <= p.x && p.x < f.x + f.width && f.y <= p.y && p.y < f.y + f.height;
    };
    auto found = std::ranges::find_if(displays, holds);
    auto const& area = (found != displays.end() ? *found : displays.front()).work_area;
    // The display is found by its full frame but the window is placed in the work area. For a 600
    // by 400 window in an area at 0, 30 of 1920 by 1050, x is 1320 * 0.5 = 660 and y is 30 + 650 *
    // 0.44 = 316.
    return {std::round(area.x + (area.width - width) * 0.5), std::round(area.y + (area.height - height) * 0.44)};
}

void front_window_under_pointer(AppHandle const& app, platform::Window& window)
{
    if (!platform::guard_allows_side_effects()) {
        platform::guard_refuse(platform::GuardAction::FrontWindow);
        return;
    }
    auto const frame = window.facts().frame;
    // Position and level are set before the window is ordered in, so that it does not first appear
    // elsewhere or beneath others.
    window.set_origin(origin_under_pointer(app.platform.displays().displays(), app.platform.displays().pointer(),
        frame.width, frame.height));
    window.set_level(platform::kFloatingLevel);
    app.platform.focus().activate_app();
    window.order_in(platform::Window::Order::Above);
    window.make_key();
}

bool gives_back(bool due, bool held, std::string_view why)
{
    // Without held, the person has already moved on to another application and a give-back would
    // disturb them. After a "blur" the focus has left by itself.
    return due && held && why != "blur" && why != "open";
}

std::optional<platform::FrontWindow> take_due_give_back(AppHandle const& app, std::string_view why)
{
    FrontSnapshot snapshot;
    bool due = false;
    platform::FrontWindow front;
    app.states.app()->give_back.change([&](PendingGiveBack& pending) {
        snapshot = front_snapshot(app);
        // Cleared whatever the answer turns out to be. A hide by "blur" thus also drops the
        // memory, and a later hide cannot send the focus to a window remembered for an earlier
        // show.
        due = std::exchange(pending.due, false);
        front = pending.front;
    });
    if (!gives_back(due, snapshot.held, why))
        return std::nullopt;
    return front;
}

std::optional<int> remembered_give_back_pid(AppHandle const& app)
{
    // Reads a copy and leaves the give-back pending, unlike take_due_give_back.
    auto const pending = app.states.app()->give_back.copy();
    return pending.due ? std::optional(pending.front.pid) : std::nullopt;
}

std::optional<std::chrono::steady_clock::time_point> last_activation_request(AppHandle const& app)
{
    return app.states.app()->activation_asked.copy();
}

SimulatedActivation simulated_activation(AppHandle const& app)
{
    return app.states.app()->simulated_activation.copy();
}

void change_simulated_activation(AppHandle const& app, std::function<void(SimulatedActivation&)> const& change)
{
    app.states.app()->simulated_activation.change(change);
}

} // namespace vorna::lib
