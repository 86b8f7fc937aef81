#pragma once

// Pinches over the pop-down. The page reads pinches from the web view's own
// events first; this side watches window "main"'s web view for touchpad
// pinches and zoom scrolls (Ctrl held) as well, keeps the web view's own
// pinch zoom off, counts every observation in the run's pinch diagnostics
// and tells the page of each through window.__gest(kind, src, phase, m, x, y),
// which the page uses when its own events do not come. A scroll over the
// pop-down while the application is not fully active is handed to the
// scroll sink. Everything here runs on the main thread.

#include "src/state/app_handle.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vorna::lib {

// What one observation hands to gesture_to_page.
struct GestureRecord {
    std::string src = "monitor";
    std::string kind;      // "magnify" or "zoom_scroll"
    bool known = false;    // over a watched window
    std::int32_t tag = 0;  // 0 for the pop-down
    std::string place;     // "window", "other_window", ...
    std::optional<std::string> window_class = {};
    std::uint32_t phase = 0; // magnify: 1 began, 4 changed, 8 ended, 16 cancelled
    double magnification = 0;
    double x = 0;
    double y = 0;
    bool key = false; // the window had the focus
};

// Told when a scroll over the pop-down finds the application not fully
// active (at most every 1.2 s); the activation code's answer to page input.
using ScrollSink = std::function<void()>;

// Watches window "main"'s gestures; sets the pinch fact "installed" to the
// report line and logs "pinch: <report>". Gives the report.
std::string install_webview_hooks(AppHandle const& app, ScrollSink scroll_over_inactive_window);

// Counts and notes the record, then tells the page when it belongs to the
// pop-down.
void gesture_to_page(AppHandle const& app, GestureRecord const& record);

// The page script for a record of the pop-down; none for records the page
// is not told of.
std::optional<std::string> gesture_script(GestureRecord const& record);

// How many page calls were made for magnify steps.
std::uint64_t magnify_page_calls();

// The name of a magnify phase: "none", "began", "stationary", "changed",
// "ended", "cancelled", "may begin" or "other".
std::string phase_name(std::uint32_t phase);

} // namespace vorna::lib
