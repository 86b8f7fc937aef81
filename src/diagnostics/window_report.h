#pragma once

// Two looks at the pop-down window itself. The window report: the lines
// that describe window "main" and its web view as the toolkit sees them,
// kept as a fact of the pinch diagnostics under a label ("window_at_start"
// at set-up, "window_when_last_shown" after each show). The window log:
// the torn-off window's last 50 resizes and moves as the page tells them,
// geometry only, written with the displays to window-diagnostics.json.

#include "src/state/app_handle.h"
#include "src/platform/displays.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vorna::lib {

inline constexpr char kWindowReportName[] = "window-diagnostics.json";

// On the main thread, soon: the lines of window "main" under the label.
// Nothing without the window.
void report_main_window(AppHandle const& app, std::string const& label);

// The display object of the display that overlaps the frame most (the
// first of equal overlaps; never one that does not overlap); null when
// none does.
nlohmann::json display_under_rect(std::vector<platform::Display> const& displays, platform::Rect const& frame);
nlohmann::json display_json(platform::Display const& display, std::size_t index);

// The page's event with "press_display", "release_display" (for the
// members it has) and "at_ms" added; to be sanitised before it is kept.
nlohmann::json window_event_with_displays(std::vector<platform::Display> const& displays, nlohmann::json event);

// Keeps the event (the last 50) and writes the log's file in the data
// folder; a failed write is left for the next event.
void keep_window_event(std::string const& data_folder, std::vector<platform::Display> const& displays,
    nlohmann::json event);

// Empties the log, for the suites.
void reset_window_log_for_tests();

} // namespace vorna::lib
