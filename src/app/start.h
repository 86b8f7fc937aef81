#pragma once

// The path from the process entry to the running event loop: the launch
// clock, the published run mode, the refused command line, the guard of a
// test run and the flags that end the process early.

#include "engine/foundations/result.h"
#include "src/config/run_flags.h"
#include "src/platform/platform.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorna::lib {

inline constexpr std::string_view kTurnsCheckLine = "turns-check: not in this binary (debug builds only)";
inline constexpr std::string_view kUpdaterSelftestLine =
    "updater-selftest: refused: not in this binary (it needs the updater-selftest feature)";
inline constexpr int kStatusRefused = 2;
inline constexpr int kStatusFatal = 101;

// "agent-vorna: not started. <message>. The app itself takes no arguments;
// the test modes are listed in README.md."
std::string refusal_line(std::string_view message);

// What the start does before the application context exists: the status and
// the lines of an early end, or none to go on.
struct EarlyEnd {
    int status = 0;
    std::string standard_output;
    std::string standard_error;
    bool operator==(EarlyEnd const&) const = default;
};
std::optional<EarlyEnd> end_before_context(std::span<std::string const> arguments);
// After the context: --updater-selftest ends the run.
std::optional<EarlyEnd> end_after_context(std::span<std::string const> arguments);

using PlatformOpener = std::function<Result<std::unique_ptr<platform::Platform>>()>;

// From the process entry to the end of the event loop; gives the process's
// exit status. The platform is opened once the command line passed.
int run_app(PlatformOpener const& open_platform);

} // namespace vorna::lib
