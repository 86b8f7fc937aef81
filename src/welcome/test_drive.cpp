/*
 * Drives the welcome windows from a self-test and reports what they did. debug_welcome applies a
 * TestDrive in a fixed order: pretended facts first, then a window to open, then an action in its
 * page, and last the report. Those window steps go through on_main, which posts work to the main
 * thread and blocks the caller until it answers or the time limit passes. Actions reach the page
 * as fixed scripts, or as a checked name when they begin with "do:".
 */
#include "src/welcome/test_drive.h"

#include "src/launch/launch.h"
#include "src/state/settings.h"
#include "src/welcome/windows.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>

namespace vorna::welcome {

namespace {

using lib::AppHandle;
using nlohmann::json;

// Bounds each wait in on_main, not just the opening of a window, so a drive with several steps can
// take a multiple of it.
constexpr auto kOpenLimit = std::chrono::seconds(5);

struct ScriptOfAction {
    std::string_view action;
    std::string_view script;
};

constexpr ScriptOfAction kActions[] = {
    {"next", "window.__w && window.__w.next()"},
    {"back", "window.__w && window.__w.back()"},
    {"skip", "window.__w && window.__w.skip()"},
    {"close", "window.__w && window.__w.close()"},
    {"report", "window.__w && window.__w.report()"},
    {"started", "window.__w && window.__w.started()"},
    {"whatsnew", "window.__w && window.__w.whatsnew()"},
    {"login_on", "window.__w && window.__w.login(true)"},
    {"login_off", "window.__w && window.__w.login(false)"},
    {"esc", "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))"},
};

// An empty optional equals neither label, so target is read only when it holds a value. Anything
// unknown falls back to the guide.
std::string target_label(std::optional<std::string> const& target)
{
    if (target == kWhatsNewLabel || target == kAboutLabel)
        return *target;
    return std::string(kWelcomeLabel);
}

// Runs work on the main thread and waits for its answer; what answers
// late is dropped with the shared record, never written to the caller.
Result<json> on_main(AppHandle const& app, std::function<Result<json>()> work)
{
    struct Shared {
        std::mutex lock;
        std::condition_variable answered;
        std::optional<Result<json>> answer;
    };
    auto shared = std::make_shared<Shared>();
    // The work runs before the lock is taken. Holding the lock meanwhile would keep a caller whose
    // time is up from returning.
    app.platform.app().post([shared, work = std::move(work)] {
        auto answer = work();
        std::lock_guard held(shared->lock);
        shared->answer = std::move(answer);
        shared->answered.notify_all();
    });
    // The condition is tested before the first wait, so an answer that came earlier is not missed,
    // and a spurious wakeup does not end the wait.
    std::unique_lock held(shared->lock);
    if (!shared->answered.wait_for(held, kOpenLimit, [&] { return shared->answer.has_value(); }))
        return fail(std::string(kTimedOut));
    return *shared->answer;
}

// Fits an outcome without a value to on_main's result type: success becomes JSON null, an error
// passes through.
Result<json> done(Result<void> outcome)
{
    if (!outcome)
        return fail(outcome.error());
    return json(nullptr);
}

// text is copied into the work because it can run after this call has timed out and returned; app
// is held by reference and must live on. Text other than the three names is a guide page: "3" asks
// for page 3, "abc" for page 1.
Result<json> open_step(AppHandle const& app, std::string const& text)
{
    return on_main(app, [&app, text]() -> Result<json> {
        if (text == kAboutLabel)
            return done(open_welcome_window(app, WelcomeKind::About, 1));
        if (text == kWhatsNewLabel)
            return done(open_welcome_window(app, WelcomeKind::WhatsNew, 1));
        // open_launch_window hands nothing back here, so this step answers null whether or not a
        // window opened; shown_by_rule in the report is the place to look.
        if (text == "launch") {
            open_launch_window(app);
            return json(nullptr);
        }
        return done(open_welcome_window(app, WelcomeKind::Welcome, page_from_text(text)));
    });
}

Result<json> action_step(AppHandle const& app, std::string const& action, std::optional<std::string> const& target)
{
    // The script is chosen before anything is posted, so an unknown action never reaches the main
    // thread. The window is looked up inside the work, at the time the script is to run.
    auto const chosen = VORNA_TRY(action_script(action, target));
    bool const act = action.starts_with("do:");
    return on_main(app, [&app, chosen, act]() -> Result<json> {
        auto* window = app.platform.windows().find(chosen.label);
        if (!window)
            return fail(act ? std::string("no welcome window") : "no " + chosen.label + " window");
        window->evaluate_script(chosen.script);
        return json(nullptr);
    });
}

// Passing none clears the pretence. in_view_pretend is written under in_view_lock, which other
// code touching it must hold as well.
void pretend_flags(std::optional<ViewFlags> const& flags)
{
    std::lock_guard held(process().in_view_lock);
    process().in_view_pretend = flags;
}

} // namespace

// The name ends up inside a single-quoted script string, and these characters include no quote or
// backslash that could end it. Widening the set has to keep that true. An empty name passes.
bool is_safe_act_name(std::string_view text)
{
    return std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '+'
            || c == '-' || c == '.' || c == '_';
    });
}

// "+3" gives 3; empty text, "abc" and a number past 32 bits give 1. "0" and "9" come back as they
// are, since the range is not checked here.
std::uint32_t page_from_text(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return 1;
    std::uint32_t page = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), page);
    if (error != std::errc() || end != text.data() + text.size())
        return 1;
    return page;
}

Result<ActionScript> action_script(std::string const& action, std::optional<std::string> const& target)
{
    if (action.starts_with("do:")) {
        // Skips the three characters of "do:". These actions go to the guide whatever target says.
        auto const name = action.substr(3);
        if (!is_safe_act_name(name))
            return fail(std::string(kUnknownAction));
        return ActionScript {std::string(kWelcomeLabel), "window.__w && window.__w.act('" + name + "')"};
    }
    for (auto const& known : kActions) {
        if (known.action == action)
            return ActionScript {target_label(target), std::string(known.script)};
    }
    return fail(std::string(kUnknownAction));
}

// The report is found by label apart from the window, so one that was kept can appear beside
// "open": false. It is null when none was kept, and the first match wins.
json welcome_window_state(AppHandle const& app, std::string const& label)
{
    auto* window = app.platform.windows().find(label);
    json report = nullptr;
    for (auto const& kept : app.states.app()->window_reports.copy()) {
        if (kept.label == label) {
            report = kept.report;
            break;
        }
    }
    return {{"open", window != nullptr}, {"focused", window && window->facts().focused}, {"report", report}};
}

json welcome_test_report(AppHandle const& app)
{
    auto const state = app.states.app();
    return {
        {"about", welcome_window_state(app, std::string(kAboutLabel))},
        {"autostart", lib::login_item_enabled(app)},
        {"due", launch::guide_due()},
        {"launch", launch::launch_state_report()},
        {"login_offered", launch::login_item_offered()},
        {"records_are_temp", state->run_config.test_root.has_value()},
        {"seen_after_secs", kSeenAfterSeconds},
        {"seen_by_rule", process().windows_seen_count.load()},
        {"shown_by_rule", process().launch_window_opened.load()},
        {"welcome", welcome_window_state(app, std::string(kWelcomeLabel))},
        {"whatsnew", welcome_window_state(app, std::string(kWhatsNewLabel))},
    };
}

// Refuses before changing anything unless the run is both a self-test and quiet. The pretended
// facts are set before the open step so that the window opens under them, and the action comes
// after it so that it can find a window opened by the same drive.
Result<json> debug_welcome(AppHandle const& app, TestDrive const& drive)
{
    auto const state = app.states.app();
    if (!state->run_config.selftest || !state->run_config.quiet)
        return fail(std::string(kOnlyOffScreenSelftest));
    if (drive.on_screen)
        pretend_flags(*drive.on_screen);
    if (drive.pretend) {
        VORNA_TRY(launch::launch_state().pretend_record(*drive.pretend));
        // Cleared with the new record, so shown_by_rule does not carry over from an earlier one.
        process().launch_window_opened = false;
    }
    if (drive.item_hidden)
        process().item_hidden_pretend = *drive.item_hidden;
    // Forgets both the offer and the setting, so the next welcome_done without a choice is treated
    // as the first again.
    if (drive.login_reset) {
        launch::set_login_item_offered(false);
        state->login_item = false;
    }
    if (drive.open)
        VORNA_TRY(open_step(app, *drive.open));
    if (drive.action)
        VORNA_TRY(action_step(app, *drive.action, drive.target));
    return on_main(app, [&app]() -> Result<json> { return welcome_test_report(app); });
}

// The switch is the one welcome_done reads, so turning it on also keeps the guide from setting the
// login item. The return value is read back from the switches, not echoed from the argument.
bool debug_move_note(AppHandle const& app, bool on)
{
    auto const state = app.states.app();
    state->switches.change([&](lib::ProcessSwitches& switches) { switches.outside_applications = on; });
    return state->switches.copy().outside_applications;
}

} // namespace vorna::welcome
