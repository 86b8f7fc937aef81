#include "src/diagnostics/input_hooks.h"

#include "engine/foundations/paths.h"
#include "src/config/buildinfo.h"
#include "src/state/launch_clock.h"
#include "src/platform/guard.h"
#include "src/platform/platform.h"

namespace vorna::lib {

namespace {

constexpr char kMainWindow[] = "main";

void record(AppHandle const& app, platform::InputSighting const& sighting)
{
    auto* main = app.platform.windows().find(kMainWindow);
    if (!main)
        return;
    auto const window = take_window_snapshot(app, *main);
    if (sighting.kind == platform::InputSighting::Kind::FirstMouse) {
        inputdiag::record_first_mouse({.answered = true, .at_x = sighting.x, .at_y = sighting.y}, window);
        return;
    }
    inputdiag::record_scroll({.phase = sighting.phase, .momentum = sighting.momentum, .dx = sighting.dx,
                                 .dy = sighting.dy, .precise = sighting.precise, .zoom_keys = sighting.zoom_keys,
                                 .at_x = sighting.x, .at_y = sighting.y},
        window);
}

} // namespace

nlohmann::json input_report_about(bool test_run)
{
    return {
        {"what", "Dador Vorna: what became of each scroll gesture and click over the window. Numbers, phases, "
                 "booleans and element kinds (class names) only."},
        {"version", std::string(buildinfo::kAppVersion)},
        {"test_run", test_run},
        {"how_to_read",
            "native.wheel_gestures: what the web view itself was handed (its scroll events), with the app's active "
            "signals, key window, docked or torn off, frame and screen scale at the gesture's first event. "
            "native.first_mouse: each time a click reached the web view as a first click (window not focused or app not "
            "active). page: what the page decided for each wheel gesture (scrolled N px, panned, zoomed, or ignored "
            "and why) and for each click (a first click or not, what it triggered or that it was held back)."},
        {"keeps", 100},
    };
}

void start_input_diagnostics(std::string const& data_folder, bool test_run)
{
    inputdiag::start_input_report(scanner::join_path(data_folder, inputdiag::kReportName), input_report_about(test_run));
}

inputdiag::WindowSnapshot take_window_snapshot(AppHandle const& app, platform::Window const& window)
{
    auto const facts = window.facts();
    auto const signals = app.platform.focus().signals();
    return {
        .x = facts.frame.x - platform::test_window_offset(),
        .y = facts.frame.y,
        .w = facts.frame.width,
        .h = facts.frame.height,
        .level = facts.level,
        .screen_scale = facts.scale,
        .app_active = signals.app_active,
        .system_active = signals.system_says_active,
        .frontmost_is_us = signals.frontmost_is_us,
        .window_key = facts.focused,
    };
}

std::string install_input_hooks(AppHandle const& app)
{
    auto* main = app.platform.windows().find(kMainWindow);
    std::string const report = main
        ? main->watch_input([&app](platform::InputSighting const& sighting) { record(app, sighting); })
        : std::string("not installed");
    log_line("input diagnostics: " + report);
    return report;
}

} // namespace vorna::lib
