#pragma once

// The commands whose work is the dispatcher's own glue: a call or two to a
// service, the checks before it, its log line and its answer.

#include "src/bridge/call.h"
#include "src/bridge/dispatch.h"
#include "src/bridge/session_route.h"

#include <string>
#include <string_view>
#include <vector>

namespace vorna::bridge {

inline constexpr std::string_view kGuideOptionRefusal = " is not one of the guide's options";
inline constexpr std::string_view kStandinNothingToOpen = "Stand-in data: nothing to open.";
inline constexpr std::string_view kFolderGone = "The session's folder is gone.";

// The four settings the welcome guide may change.
bool is_guide_option(std::string_view key);

// The script welcome_set runs in the pop-down's page after a change.
std::string settings_refresh_script(std::string_view key);

// timing's label as it is logged: its first 80 characters, control
// characters removed.
std::string timing_label(std::string_view label);

[[nodiscard]] Result<Answer> quit_app(CommandContext const& context);
[[nodiscard]] Result<Answer> request_scan(CommandContext const& context);
[[nodiscard]] Result<Answer> welcome_set(CommandContext const& context, std::string const& key, nlohmann::json value);
[[nodiscard]] Result<Answer> window_shown(std::string const& window_label);

// The reports side windows hand in during self-test runs, at most one per
// window label, each cut to its first 12,000 characters.
std::vector<lib::WindowReport> window_reports(lib::AppState const& state);
[[nodiscard]] Result<Answer> welcome_report(CommandContext const& context, std::string const& window_label,
    std::string const& report);
[[nodiscard]] Result<Answer> timing(std::string const& label);
[[nodiscard]] Result<Answer> debug_fake_log(CommandContext const& context);

// The session's resume command run in its folder, copied; and the same
// opened in the person's terminal, answering the terminal's name.
[[nodiscard]] Result<Answer> copy_resume_command(CommandContext const& context, std::string const& key,
    std::optional<Standin> const& standin);
[[nodiscard]] Result<Answer> resume_in_terminal(CommandContext const& context, std::string const& key,
    std::optional<std::string> const& terminal, std::optional<Standin> const& standin);
// The self-test's verdict: prints "SELFTEST PASS <report>" or
// "SELFTEST FAIL <report>" and asks the event loop to end with 0 or 1, so the
// ordinary save on exit still runs.
[[nodiscard]] Result<Answer> selftest_report(CommandContext const& context, bool ok, std::string const& report);
// The verdict line as printed, without its newline.
[[nodiscard]] std::string selftest_verdict_line(bool ok, std::string const& report);
// A failed verdict's failed checks and page errors on one short line.
[[nodiscard]] std::string selftest_failure_summary(std::string const& report);

inline constexpr std::string_view kDebugBuildsOnly = "debug builds only";

} // namespace vorna::bridge
