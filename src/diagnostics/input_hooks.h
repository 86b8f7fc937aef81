#pragma once

// The input diagnostics' ties to the window: the report started in the
// data folder, and the watch on window "main"'s web view that records each
// scroll and each first-mouse ask with a snapshot of the window and of the
// application's activation. Main thread, but for the start.

#include "src/inputdiag/inputdiag.h"
#include "src/state/app_handle.h"

#include <nlohmann/json.hpp>

#include <string>

namespace vorna::platform {
class Window;
}

namespace vorna::lib {

// What the input report says of itself.
nlohmann::json input_report_about(bool test_run);

// Starts the input report in the data folder, once per process.
void start_input_diagnostics(std::string const& data_folder, bool test_run);

// The window as the diagnostics record it: its frame with the test-run
// guard's offset taken off, its level and scale, and the three activation
// signals.
inputdiag::WindowSnapshot take_window_snapshot(AppHandle const& app, platform::Window const& window);

// Watches window "main"'s web view; logs "input diagnostics: <what>" and
// gives the same text ("not installed" without the window).
std::string install_input_hooks(AppHandle const& app);

} // namespace vorna::lib
