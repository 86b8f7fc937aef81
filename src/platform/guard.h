#pragma once

// The test-run guard. A test run must leave nothing a person could see or
// feel: no window on a display, no tray item, no registered shortcut, no
// login item, no clipboard change, no activation. Two layers do it, on any
// platform:
// 1. Every side effect a person would notice asks guard_allows first; outside
//    a Real run it is refused, counted per kind, and the first refusal of a
//    kind prints one "guard: " line on standard error.
// 2. In a Test run, install_guard wraps the platform's windows before any
//    exists (guarded_windows), so that every window stays invisible (fully
//    transparent, passing clicks through, below the desktop) and to the
//    right of every display; a sweep every 250 ms and the display-change
//    handler move windows off again.
// Test windows sit right of every display by test_window_offset: code that
// places a window adds it to x, code that reports a frame subtracts it.

#include "src/config/run_flags.h"
#include "src/platform/geometry.h"
#include "src/platform/windows.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::platform {

class Displays;

enum class GuardAction : std::uint8_t {
    Activate = 0,
    ActivateOther,
    KeyWindow,
    FrontWindow,
    OnADisplay,
    MenuBarItem,
    Shortcut,
    LoginItem,
    Clipboard,
};

inline constexpr std::array<std::string_view, 9> kGuardActionNames = {
    "activate", "activate_other", "key_window", "front_window", "on_a_display", "menu_bar_item", "shortcut",
    "login_item", "clipboard"};

// Where guard lines go; standard error unless a suite captures them.
using GuardLineSink = std::function<void(std::string const& line)>;
void set_guard_line_sink_for_tests(GuardLineSink sink);

// True only in a Real run (by the published run mode; unset is not Real).
bool guard_allows_side_effects();

// Counts one refused action; the first of its kind prints
// "guard: a <Mode> run asked for <action> and was refused".
void guard_refuse(GuardAction action);

// The nine counters by name, keys sorted.
nlohmann::json guard_refusal_counts();
std::uint32_t guard_refusal_count(GuardAction action);

// Further counts of what the guard did.
struct GuardCounts {
    std::uint32_t screen_changes = 0;
    std::uint32_t made_invisible_late = 0;
    std::uint32_t moved_off_before_showing = 0;
};
GuardCounts guard_counts();

bool guard_installed();
double test_window_offset();
void set_test_window_offset(double offset);

// With no displays 4000; otherwise the span from min(0, left edges) to
// max(0, right edges) plus 4000, rounded halves away from zero.
double test_offset_for(std::vector<Rect> const& displays);
// max(0, right edges) plus 2000, rounded the same way.
double off_display_x(std::vector<Rect> const& displays);

// Wraps windows so that, once installed, every ordering, alpha, level and
// focus request passes the guard. The platform gives its windows through
// this wrapper in every run; it changes nothing until install_guard.
std::unique_ptr<Windows> guarded_windows(Windows& inner, Displays& displays);

// Switches the wrapper on: from now on every window of the process is kept
// out of sight. Once per process, on the main thread, before any window.
void install_guard(Displays& displays);

// The 250 ms sweep, posted to the main thread by the event-loop waker.
void guard_sweep_tick(Windows& windows, Displays& displays);

// The snapshot of every window for reports, judged against the real
// displays followed by extra ones.
nlohmann::json window_snapshots_json(Windows& windows, Displays& displays, std::vector<Rect> const& extra = {});

// Suites reset the process-wide counters, the offset and the installation.
void reset_guard_for_tests();

} // namespace vorna::platform
