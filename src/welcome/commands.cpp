/*
 * Carries out what the guide, What's New and About pages ask for. Finishing the guide closes its
 * window, settles the login item through login_choice and then reports the dismissal. The two ways
 * into the pop-down save the launch state and post a script that waits for the pop-down's page by
 * polling. The running state comes from app.states.app(), while launch keeps the record of the
 * login offer.
 */
#include "src/welcome/commands.h"

#include "engine/service/api/api.h"
#include "src/launch/launch.h"
#include "src/state/launch_clock.h"
#include "src/popdown/popdown.h"
#include "src/platform/guard.h"
#include "src/welcome/found.h"
#include "src/welcome/windows.h"

#include <fmt/format.h>

namespace vorna::welcome {

namespace {

using lib::AppHandle;

// Every 50 ms, at most 80 times: once the pop-down is open with its
// projects laid out, the tour starts unless it runs already.
constexpr std::string_view kTourScript
    = "(function(){let n=0;const t=setInterval(function(){const up=!st.closed&&typeof st.last==='function'"
      "&&st.last()&&typeof DS!=='undefined'&&DS&&DS.PROJ&&DS.PROJ.length;if(up||++n>80){clearInterval(t);"
      "const tour=window.__tour;if(up&&tour&&!tour.state().on)tour.start();}},50);})()";
// Two waits of about three seconds each (60 ticks of 50 ms): first for the pop-down to be open,
// then for its settings. Recording starts only if the settings opened and none is running.
constexpr std::string_view kChangeShortcutScript
    = "(function(){let n=0;const t=setInterval(function(){if(!st.closed||++n>60){clearInterval(t);if(st.closed)"
      "return;openSettings();let m=0;const u=setInterval(function(){if(SETP.open||++m>60){clearInterval(u);"
      "if(SETP.open&&!SETP.recording)startRecording();}},50);}},50);})()";

// Opens the pop-down unless it is up, then runs the script in its page.
void into_popdown(AppHandle const& app, std::string_view cause, std::string_view script)
{
    auto* main = lib::main_window(app);
    if (!main)
        return;
    // Toggling is kept for a window that is not visible, since it could close one that is up. The
    // script runs either way and does its own waiting, as the page may not be ready yet.
    if (!main->facts().visible) {
        lib::note_show_cause(app, cause);
        lib::toggle_popdown(app, std::nullopt);
    }
    main->evaluate_script(std::string(script));
}

// Gates the platform call in welcome_done: a run that does not save, or has a test root, changes
// only state->login_item.
bool real_run(lib::AppState const& state)
{
    return state.saving && !state.run_config.test_root;
}

} // namespace

// No choice the first time means on; no choice after an earlier offer leaves the item alone and
// logs nothing. Outside an install even an explicit choice sets nothing and returns only the line.
LoginChoice login_choice(std::optional<bool> login, bool offered_before, bool outside_install)
{
    if (!login && offered_before)
        return {};
    if (outside_install)
        return {std::nullopt, false, std::string(kLoginOutsideInstall)};
    return {login.value_or(true), true, std::nullopt};
}

std::string login_line(bool on, std::optional<bool> login, bool offered_before)
{
    auto const reason = !login && !offered_before && on ? kReasonFirstDefault : kReasonChosen;
    return fmt::format("login item: {} ({})", on ? "on" : "off", reason);
}

void welcome_done(AppHandle const& app, bool skipped, std::optional<bool> login)
{
    auto const state = app.states.app();
    close_window(app, kWelcomeLabel);
    // Read before set_login_item_offered(true) below, because login_choice and login_line both
    // need the answer from before this dismissal.
    bool const offered_before = launch::login_item_offered();
    auto const choice = login_choice(login, offered_before, state->switches.copy().outside_applications);
    if (choice.line)
        lib::log_line(*choice.line);
    if (choice.set) {
        bool const on = *choice.set;
        bool failed = false;
        if (real_run(*state)) {
            auto done = platform::set_login_item(app.platform.autostart(), on);
            if (!done) {
                lib::log_line(fmt::format("login item: could not be {} ({})", on ? "registered" : "removed", done.error()));
                failed = true;
            } else if (!*done) {
                state->login_item = on;
            }
        } else {
            state->login_item = on;
        }
        // Recorded after a failed registration too, so a later dismissal without a choice does not
        // try again.
        launch::set_login_item_offered(true);
        // After a failure the line above says what happened; "on" would not.
        if (!failed)
            lib::log_line(login_line(on, login, offered_before));
    }
    guide_dismissed(app, skipped ? "skipped" : "finished");
}

// Other labels, About among them, save nothing. The flag passed on tells What's New (true) from
// the guide (false).
void window_acted(std::string_view label)
{
    bool saved = false;
    if (label == kWelcomeLabel)
        saved = launch::save_launch_state(false);
    else if (label == kWhatsNewLabel)
        saved = launch::save_launch_state(true);
    if (saved)
        lib::log_line(std::string(label) + ": used, so seen: launch state saved");
}

// The guide's label is ignored here: it closes through welcome_done, which also settles the login
// item.
void window_close(AppHandle const& app, std::string_view label)
{
    if (label != kWhatsNewLabel && label != kAboutLabel)
        return;
    whatsnew_dismissed(label);
    close_window(app, label);
}

Result<void> welcome_tour(AppHandle const& app)
{
    (void)launch::save_launch_state(false);
    // Success means the work was posted, not that the tour began. The lambda holds app by
    // reference, so the handle must outlive it.
    app.platform.app().post([&app] { into_popdown(app, kCauseShowMeAround, kTourScript); });
    return {};
}

Result<void> welcome_change_shortcut(AppHandle const& app)
{
    (void)launch::save_launch_state(false);
    app.platform.app().post([&app] { into_popdown(app, kCauseChangeShortcut, kChangeShortcutScript); });
    return {};
}

std::string_view tour_script()
{
    return kTourScript;
}

std::string_view change_shortcut_script()
{
    return kChangeShortcutScript;
}

nlohmann::json catalog_counts(AppHandle const& app)
{
    auto const state = app.states.app();
    ScanFacts facts;
    facts.standin = state->run_config.standin;
    if (!facts.standin) {
        auto const status = api::current_scan_status(*state->engine);
        facts.document = status.json;
        facts.error = status.error;
        facts.in_flight = state->engine->scan_flight.in_flight();
    }
    return found_counts(facts);
}

} // namespace vorna::welcome
