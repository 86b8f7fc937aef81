#pragma once

// The welcome test drive of self-test runs: pretending what the in-view
// watcher sees, a launch record, a hidden tray item or a login item never
// offered; opening a window; pressing the page's buttons through its test
// hook; and a report of the three windows and the launch state.

#include "engine/foundations/result.h"
#include "src/launch/launch.h"
#include "src/state/app_handle.h"
#include "src/welcome/in_view.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::welcome {

inline constexpr std::string_view kOnlyOffScreenSelftest = "only in an off-screen --selftest";
inline constexpr std::string_view kUnknownAction = "unknown action";
inline constexpr std::string_view kTimedOut = "timed out waiting on channel";

// ASCII letters and digits and ":+-._"; an empty text is safe.
bool is_safe_act_name(std::string_view text);

// The guide's page an "open" text names: "+"? and digits, within 32 bits;
// anything else is page 1.
std::uint32_t page_from_text(std::string_view text);

// The window an action goes to and the script run in its page; "unknown
// action" for a text not in the table.
struct ActionScript {
    std::string label;
    std::string script;
};
[[nodiscard]] Result<ActionScript> action_script(std::string const& action, std::optional<std::string> const& target);

// What the test drive was asked; every member may be left out.
struct TestDrive {
    std::optional<std::string> open;
    std::optional<std::string> action;
    std::optional<std::string> target;
    // Given: the record to pretend (each side may be absent).
    std::optional<launch::LaunchRecord> pretend;
    // Given: the flags to pretend, or none to look at the windows again.
    std::optional<std::optional<ViewFlags>> on_screen;
    std::optional<bool> item_hidden;
    bool login_reset = false;
};

// {open, focused, report} of the window of the label. Main thread.
nlohmann::json welcome_window_state(lib::AppHandle const& app, std::string const& label);
// The report of the three windows and the launch state. Main thread.
nlohmann::json welcome_test_report(lib::AppHandle const& app);

// Runs the steps in their order, off the main thread; the answer is the
// report, or the first failure's text.
[[nodiscard]] Result<nlohmann::json> debug_welcome(lib::AppHandle const& app, TestDrive const& drive);

// Sets whether the program counts as running from outside an installed
// folder, and answers the flag read back.
bool debug_move_note(lib::AppHandle const& app, bool on);

} // namespace vorna::welcome
