#pragma once

// The run mode of the process and the command-line flags that choose it.
// The program takes no arguments in ordinary use; the flags that exist select
// test runs, and a flag the program does not know refuses the start.

#include "engine/foundations/result.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::config {

enum class RunMode : std::uint8_t { Real = 0, Test = 1, Lab = 2, Refused = 3 };

std::string_view run_mode_name(RunMode mode);

enum class ValueKind : std::uint8_t {
    None,     // written bare, without "="
    Required, // written with "=" and a value
    Optional, // either form
};

struct RunFlag {
    std::string_view name;
    ValueKind kind;
    std::string_view description;
};

inline constexpr std::array<RunFlag, 17> kRunFlags = {{
    {"--selftest", ValueKind::Optional,
        "the self-tests (stand-in data; =lanes, =live, =resize, =drags, =score, =scorelive, =mine, =openin, "
        "=reader, =volume, =volume10)"},
    {"--test-offscreen", ValueKind::None, "off every display (what every flag here already means; kept for the scripts)"},
    {"--standin", ValueKind::None, "stand-in data"},
    {"--scene", ValueKind::Required, "a stand-in scene, for the pictures"},
    {"--size", ValueKind::Required, "the interface size, with stand-in data"},
    {"--appearance", ValueKind::Required, "light or dark, for the pictures"},
    {"--shot", ValueKind::Required, "write a picture of the app's own window, then quit (debug or test-shots builds)"},
    {"--open", ValueKind::None, "show the pop-down as soon as the first data is in (timing)"},
    {"--open-session", ValueKind::Required, "debug builds: put one session through the page's Open path (a fake opener)"},
    {"--welcome", ValueKind::Optional, "open the guide (=2: its second page), for the pictures"},
    {"--whatsnew", ValueKind::None, "open What's New, for the pictures"},
    {"--about", ValueKind::None, "open About, for the pictures"},
    {"--pretend-elsewhere", ValueKind::None, "draw the lines of a copy that is not installed, for the pictures"},
    {"--mine", ValueKind::Required, "make it mine on or off for this run"},
    {"--turns-check", ValueKind::Required, "debug builds: print counts for some sessions' turns, then exit (no window)"},
    {"--updater-selftest", ValueKind::Optional,
        "builds with the updater-selftest feature: the headless updater check (=auto: the automatic path), then exit "
        "(no window)"},
    {"--pinch-lab", ValueKind::None,
        "THE ONE MODE ON SCREEN, and only when it is alone on the command line: eight windows to pinch over. Beside any "
        "other flag: the lab's own check, off every display"},
}};

// The suites accepted after "--selftest=", in the order the refusal names them.
inline constexpr std::array<std::string_view, 12> kSelftestSuites = {
    "standin", "lanes", "resize", "drags", "score", "mine", "openin", "reader", "volume", "volume10", "live",
    "scorelive"};

// An argument of at least two bytes that begins with "--".
bool is_flag_argument(std::string_view argument);

// Success, or the message of the first argument that fails the flag table.
[[nodiscard]] Result<void> parse_run_flags(std::span<std::string const> arguments);

// One flag's presence: absent, present bare, or present with a value text.
struct FlagLookup {
    bool present = false;
    std::optional<std::string> value;
    bool operator==(FlagLookup const&) const = default;
};

// The first argument whose name (the part before its first "=") is name;
// the argument's form is not checked.
FlagLookup find_flag_in(std::span<std::string const> arguments, std::string_view name);

// The process's arguments without the program name, read afresh, and
// find_flag_in over them.
std::vector<std::string> process_arguments();
FlagLookup find_flag(std::string_view name);

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view)>;

// A variable that is set, valid UTF-8 and not empty; none otherwise.
std::optional<std::string> environment_value(EnvironmentLookup const& environment, std::string_view name);

// AGENT_VORNA_STANDIN exactly "1", or AGENT_VORNA_TEST_DIR not empty; a
// value that is not valid UTF-8 counts as unset.
bool test_environment_on(EnvironmentLookup const& environment);

// The run mode for these arguments (without the program name) and this
// environment.
RunMode run_mode_for(std::span<std::string const> arguments, bool test_environment);

// The process's run mode, computed on the first call and kept.
RunMode load_run_config();
RunMode run_mode();

// The published run mode: unset until the start sequence stores the computed
// mode, once, before any other thread exists. Guarded side effects read this
// cell; unset counts as not Real.
std::optional<RunMode> published_run_mode();
void publish_run_mode(RunMode mode);

// Clears the published cell so that a suite can publish another mode.
void reset_published_run_mode_for_tests();

} // namespace vorna::config
