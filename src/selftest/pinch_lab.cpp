/*
 * Opens a grid of windows that differ in a few traits and counts, window by window, where a pinch
 * arrives, so that a trait that stops it can be told from the counts. lab_setup starts the report,
 * serves the pages, creates a window for each row of lab_windows and queues its hooks. Counts come
 * in from two sides, lab_gesture for events the platform sees and lab_message through lab_seen for
 * those a page reports, both under the window's tag. In a test run a thread running run_pinch_lab
 * sends the pinches itself, prints the counts and quits; otherwise the windows stay up for pinches
 * by hand.
 */
#include "src/selftest/pinch_lab.h"

#include "engine/foundations/paths.h"
#include "src/config/buildinfo.h"
#include "src/state/app_context.h"
#include "src/diagnostics/gestures.h"
#include "src/state/launch_clock.h"
#include "src/pointer/synthetic_input.h"
#include "src/pinchdiag/pinchdiag.h"
#include "src/pinchdiag/report_file.h"
#include "src/platform/guard.h"
#include "src/platform/platform.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace vorna::lib {

namespace {

using namespace std::chrono_literals;

// Steps from one window's left or top edge to the next. With the window size below they leave a
// gap of 16 both ways: 252 - 236 and 194 - 178.
constexpr double kColumn = 252;
constexpr double kRow = 194;
// The size of the whole grid, four columns by two rows: 3 * 252 + 236 = 992 and 194 + 178 = 372. A
// new window size or step has to be worked into both, or the grid is no longer centred.
constexpr double kBlockWidth = 992;
constexpr double kBlockHeight = 372;
constexpr double kWindowWidth = 236;
constexpr double kWindowHeight = 178;
constexpr std::uint32_t kHighestTag = 16;
// A page's text becomes part of a counter's name, so just these kinds are taken; lab_seen drops
// the rest.
constexpr std::array kPageKinds {"loaded", "clicked", "gesturestart", "gesturechange", "gestureend", "ctrl_wheel"};

// The window's key: lab_gesture finds the window by it and run_pinch_lab aims its pinches with it.
std::string label_of(std::uint32_t tag)
{
    return "lab" + std::to_string(tag);
}

// The front part of every counter of a window, as in "window 3.page_clicked".
std::string who_of(std::uint32_t tag)
{
    return "window " + std::to_string(tag);
}

// The lab's record of a pinch over one of its windows, and the window's
// page told its two numbers.
void lab_gesture(AppHandle const& app, std::uint32_t tag, platform::GestureEvent const& event)
{
    using Kind = platform::GestureEvent::Kind;
    if (event.kind == Kind::Scroll)
        return;
    auto const who = who_of(tag);
    std::string const kind = event.kind == Kind::ZoomScroll ? "zoom_scroll" : "magnify";
    pinchdiag::count_event(who + ".monitor_" + kind);
    if (event.focused)
        pinchdiag::count_event(who + ".while_key");
    // A zoom scroll ends here: it is counted, but it has no pinch phase and does not change the
    // two numbers the page shows.
    if (kind != "magnify")
        return;
    // 1 is begin, 4 update, 8 end, and 16 stands for whatever kind is left. The steps in
    // run_pinch_lab use the same 1, 4 and 8.
    std::uint32_t const phase = event.kind == Kind::PinchBegin ? 1
        : event.kind == Kind::PinchUpdate                     ? 4
        : event.kind == Kind::PinchEnd                        ? 8
                                                              : 16;
    pinchdiag::set_fact("last_phase_monitor", phase_name(phase));
    auto* window = app.platform.windows().find(label_of(tag));
    // The event is already counted at this point; without the window just the page's display is
    // left out.
    if (!window)
        return;
    // The leading test of window.__lab makes the script do nothing while the page has not defined
    // it. The web view's count goes first, the monitor's second.
    window->evaluate_script("window.__lab && window.__lab(" + std::to_string(pinchdiag::event_count(who + ".webview_magnify"))
        + ", " + std::to_string(pinchdiag::event_count(who + ".monitor_magnify")) + ")");
}

// The lab's pages reach the application through the page bridge with two
// commands of their own; every other name is unknown here.
void lab_message(AppHandle& app, std::string const& body, platform::PageAnswer const& answer)
{
    // With exceptions off, text that is no JSON gives a discarded value. That is no object either,
    // so one check answers both cases.
    auto const message = nlohmann::json::parse(body, nullptr, false);
    if (!message.is_object())
        return answer(fail("a message of the page is a JSON object"));
    auto const kind = message.value("kind", std::string());
    if (kind == "listen")
        return answer(platform::PageReply {"null"});
    auto const command = message.value("cmd", std::string());
    auto const args = message.value("args", nlohmann::json::object());
    if (command == "lab_seen") {
        auto const tag = args.find("tag");
        auto const seen = args.find("kind");
        // Negative numbers and fractions fail this test, and so does 3.0, which is parsed as
        // floating point.
        if (tag == args.end() || !tag->is_number_unsigned() || seen == args.end() || !seen->is_string())
            return answer(fail("invalid args for command lab_seen: tag is a whole number and kind a text"));
        // Compared at 64 bits before it is narrowed: 4294967297 cut to 32 bits would be 1 and
        // count for window 1. A tag that is too high is answered like a good one but not counted.
        auto const number = tag->get<std::uint64_t>();
        if (number <= kHighestTag)
            lab_seen(static_cast<std::uint32_t>(number), seen->get<std::string>());
        return answer(platform::PageReply {"null"});
    }
    if (command == "lab_quit") {
        // Set before the report is written, so that the file names the reason for the end.
        pinchdiag::set_fact("ended", "quit from a lab window");
        pinchdiag::write_pinch_report();
        app.platform.app().quit(0);
        return answer(platform::PageReply {"null"});
    }
    answer(fail("Command " + command + " not found"));
}

// Work from another thread is queued and not waited for, so it must own or outlive what it uses.
void on_main_thread(AppHandle& app, std::function<void()> work)
{
    if (app.platform.app().on_main_thread()) {
        work();
        return;
    }
    app.platform.app().post(std::move(work));
}

// The lab's own check: every window pinched, handed straight to it and
// then through the event queue.
void run_pinch_lab(AppHandle& app)
{
    // The windows' hooks are queued and their pages still have to load; pinches sent at once could
    // arrive before anything counts them.
    std::this_thread::sleep_for(2500ms);
    // One whole pinch: begin, two updates of 0.1 each, end.
    constexpr std::array<PinchStep, 4> kPinch {{{1, 0.0}, {4, 0.1}, {4, 0.1}, {8, 0.0}}};
    for (auto const& row : lab_windows()) {
        // Each window takes two pinches of 4 * 70 + 150 = 430 ms. Eight windows make 6.88 s, and
        // with the waits before and after the check lasts a little over 10 s.
        for (bool const direct : {true, false}) {
            for (auto const& step : kPinch) {
                // The label and the step are copied, as the queued work may run when the loop has
                // already moved on.
                on_main_thread(app, [&app, label = label_of(row.tag), step, direct] {
                    post_pinch_to_window(app, label, step, direct);
                });
                std::this_thread::sleep_for(70ms);
            }
            std::this_thread::sleep_for(150ms);
        }
    }
    // Leaves the last queued events time to be counted before the report and the snapshot are
    // taken.
    std::this_thread::sleep_for(800ms);
    pinchdiag::set_fact("ended", "the lab's own check finished");
    pinchdiag::write_pinch_report();
    auto const snapshot = pinchdiag::snapshot();
    auto const counts = snapshot.is_object() && snapshot.contains("counts") ? snapshot["counts"] : nlohmann::json();
    // Indent -1 keeps the counts on one line after the marker, and bytes that are not valid UTF-8
    // are replaced instead of making dump throw. Without counts the line reads "null".
    std::printf("PINCH-LAB %s\n", counts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    // Output to a pipe is buffered in blocks; flushing before the quit is queued makes sure the
    // line gets out.
    std::fflush(stdout);
    app.platform.app().post([&app] { app.platform.app().quit(0); });
}

platform::WindowOptions lab_window_options(LabWindow const& row, WindowSpec const& main, platform::Point place,
    bool test_run)
{
    platform::WindowOptions options;
    // Window 7 keeps the defaults of WindowOptions as the plain window to compare with, so its
    // row's title bar and transparency are not applied.
    if (row.tag != 7) {
        options.title = main.title;
        options.focused = main.focused;
        options.resizable = main.resizable;
        options.decorations = row.title_bar;
        options.transparent = row.transparent;
    }
    options.label = label_of(row.tag);
    options.url = std::string(kPageOrigin) + "/lab.html";
    options.width = kWindowWidth;
    options.height = kWindowHeight;
    options.position = place;
    options.private_storage = test_run;
    // The name goes through JSON so that it arrives as a quoted and escaped script string.
    options.init_scripts.push_back("window.__LAB = { tag: " + std::to_string(row.tag) + ", name: "
        + nlohmann::json(row.name).dump() + " };");
    return options;
}

void lab_window_hooks(AppHandle& app, platform::Window& window, std::uint32_t tag)
{
    window.on_gesture([&app, tag](platform::GestureEvent const& event) { lab_gesture(app, tag, event); });
    // A fact about the whole lab, so one window sets it for all.
    if (tag == 1)
        pinchdiag::set_fact("installed", "touchpad pinch and Ctrl+wheel watched on the web view; its own zoom off");
    window.order_in(platform::Window::Order::Above);
    pinchdiag::set_fact("window " + std::to_string(tag) + " report", window.report_lines());
}

} // namespace

// After tag and name a row gives level, title bar, transparency, panel swap and mode. Rows 2 to 6
// each change one of these against row 1, so a difference in counts points at that one trait. Row
// 8 has the traits of row 1 and differs in how it is to be used.
std::vector<LabWindow> const& lab_windows()
{
    static std::vector<LabWindow> const kRows = {
        {1, "1 \u00b7 ours as is", {}, false, true, true, LabMode::Docked},
        {2, "2 \u00b7 ours, floating level", 3, false, true, true, LabMode::Docked},
        {3, "3 \u00b7 ours, as torn off", {}, false, true, true, LabMode::TornOff},
        {4, "4 \u00b7 ours, not transparent", {}, false, false, true, LabMode::Docked},
        {5, "5 \u00b7 ours, with a title bar", {}, true, true, true, LabMode::Docked},
        {6, "6 \u00b7 ours, no panel swap", {}, false, true, false, LabMode::Docked},
        {7, "7 \u00b7 plain GTK window with a web view", {}, true, false, false, LabMode::Untouched},
        {8, "8 \u00b7 ours as is, clicked first", {}, false, true, true, LabMode::Docked},
    };
    return kRows;
}

// The text under "how_to_read" spells out counter names that lab_gesture and lab_seen put
// together, so a renamed counter has to be changed here too.
nlohmann::json lab_report_about(bool test_run)
{
    return {
        {"what", "Dador Vorna pinch lab: one pinch over each window says which trait of the app's window stops a "
                 "real pinch. Counts, phases, class names and window traits only."},
        {"version", std::string(buildinfo::kAppVersion)},
        {"build", "try-3 (pinch, fourth attempt: page handles WebKit gesture events; monitor looks only; no global "
                  "monitor)"},
        {"test_run", test_run},
        {"how_to_read", "counts: window N.page_gesturechange = WebKit gesture events that page received (the big "
                        "number); window N.webview_magnify = magnify events that window's web view was handed; "
                        "window N.monitor_magnify = magnify events the app-level monitor saw for it. A window where "
                        "all three stay 0 after a pinch over it does not get the pinch at all."},
    };
}

std::vector<platform::Point> lab_positions(std::optional<platform::Rect> main_display, double offset)
{
    // The corner used when there is no display. It is what the formula below gives for 1440 by 900
    // at the origin: (1440 - 992) / 2 = 224 and (900 - 372) / 2 = 264.
    double x0 = 224;
    double y0 = 264;
    if (main_display) {
        x0 = main_display->x + (main_display->width - kBlockWidth) / 2;
        y0 = main_display->y + (main_display->height - kBlockHeight) / 2;
    }
    std::vector<platform::Point> places;
    // Index 5 is column 1 of row 1, so x0 + 252 and y0 + 194; the offset shifts x alone. lab_setup
    // picks places by row index, so the 8 here must not fall below the number of rows in
    // lab_windows.
    for (int i = 0; i < 8; ++i)
        places.push_back({x0 + (i % 4) * kColumn + offset, y0 + (i / 4) * kRow});
    return places;
}

void lab_seen(std::uint32_t tag, std::string const& kind)
{
    if (tag > kHighestTag || std::ranges::find(kPageKinds, kind) == kPageKinds.end())
        return;
    pinchdiag::count_event(who_of(tag) + ".page_" + kind);
}

Result<void> lab_setup(AppHandle& app, std::string const& data_folder, bool test_run)
{
    auto& platform = app.platform;
    platform.app().make_accessory();
    pinchdiag::start_pinch_report(scanner::join_path(data_folder, kLabReportName), lab_report_about(test_run));

    auto const context = generated_context(stored_assets());
    // Has to be in place before the first window is created, since each one is given a page
    // address of this scheme.
    platform.windows().serve_scheme(std::string(kPageScheme),
        asset_server(context.assets, context.content_security_policy));
    auto const main = window_spec(context, "main");
    if (!main)
        return fail("no window config");
    auto const displays = platform.displays().displays();
    double offset = 0;
    if (test_run) {
        // Worked out once and given both to the platform and to lab_positions, so that they agree
        // on where the test windows stand. It stays 0 outside a test run.
        offset = platform::test_offset_for(platform::display_frames(displays));
        platform::set_test_window_offset(offset);
    }
    auto const places = lab_positions(displays.empty() ? std::nullopt : std::optional(displays.front().frame), offset);

    nlohmann::json windows = nlohmann::json::object();
    for (std::size_t i = 0; i < lab_windows().size(); ++i) {
        auto const& row = lab_windows()[i];
        auto* window = VORNA_TRY(platform.windows().create(lab_window_options(row, *main, places[i], test_run)));
        window->on_page_message([&app](std::string const& body, platform::PageAnswer answer) {
            lab_message(app, body, answer);
        });
        std::string const swap = row.panel_swap ? window->make_panel() : "left as the plain window";
        if (row.mode == LabMode::Docked) {
            window->set_panel_mode(platform::PanelMode::Docked);
            window->set_level(platform::kPopUpMenuLevel);
        } else if (row.mode == LabMode::TornOff) {
            window->set_panel_mode(platform::PanelMode::TornOff);
            window->set_level(platform::kFloatingLevel);
        }
        // Must come after the mode's own level: window 2 is Docked and first gets the pop-up menu
        // level, which its row then replaces with 3.
        if (row.level)
            window->set_level(*row.level);
        windows[who_of(row.tag)] = {{"name", row.name}, {"panel_swap", swap}};
        platform.app().post([&app, window, tag = row.tag] { lab_window_hooks(app, *window, tag); });
    }
    pinchdiag::set_fact("windows", std::move(windows));
    log_line("pinch lab: 8 windows up; counts go to pinch-lab.json in the data folder");
    // The check sleeps for seconds between its steps. On the main thread that would hold up the
    // very queue its events go through.
    if (test_run)
        std::thread([&app] { run_pinch_lab(app); }).detach();
    return {};
}

} // namespace vorna::lib
