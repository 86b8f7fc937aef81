#pragma once

// The small shell scripts a terminal runs to resume an agent's session: each
// deletes itself when it runs, and older ones left behind are swept away.
// And the person's terminal, which is handed the script.

#include "engine/foundations/result.h"
#include "src/open/plans.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::open {

// A script another command wrote is swept only once it is this old.
inline constexpr auto kScriptSweepAge = std::chrono::seconds(60);

// "resume-<8 hex>.command" or "handoff-<8 hex>.command", either case.
bool is_script_name(std::string_view name);

// Removes the scripts in the folder whose last change is at least min_age
// old (never one dated in the future, never a link); gives how many went.
std::size_t sweep_old_scripts(std::string const& folder, std::chrono::seconds min_age);

// "could not write <path>: <error>".
std::string could_not_write_text(std::string const& path, std::string const& error);

// The first line: zsh as a login shell where the system has zsh, else sh.
std::string script_shebang();

// Writes the three lines (the shell, the self-removal, the command). An
// earlier file of the name is removed first (a link is never followed) and
// the new one is created private, mode 0700, so no other user reads or
// swaps it; fails with could_not_write_text.
[[nodiscard]] Result<void> write_script(std::string const& path, std::string const& command_line);

// "resume-" and the id's first 8 characters, ".command".
std::string resume_script_name(std::string_view session_id);

// "handoff-" and the first 8 hex digits of the prompt's FNV-1a hash: the
// name depends on the prompt alone.
std::string handoff_script_name(std::string_view prompt);

// The file name and the command line of a step that runs in a terminal;
// agy is the Antigravity program to run. None for the other steps.
struct StepScript {
    std::string name;
    std::string command_line;
    bool operator==(StepScript const&) const = default;
};
std::optional<StepScript> step_script(OpenStep const& step, std::string const& agy);

// The folders of a PATH value, in order; empty entries kept as they stand.
std::vector<std::string> path_folders(std::optional<std::string> const& path_variable);

// The agy program: the configured path when it names a regular file (and
// then no search), else the first regular file named agy on PATH, in
// ~/.local/bin, /opt/homebrew/bin or /usr/local/bin.
std::optional<std::string> find_agent_binary(std::optional<std::string> const& configured,
    std::optional<std::string> const& path_variable, std::optional<std::string> const& home);

// The found program, else the bare name "agy".
std::string agy_command(std::optional<std::string> const& configured, std::optional<std::string> const& path_variable,
    std::optional<std::string> const& home);

// The terminal program and the arguments that come before the script.
struct Terminal {
    std::string program;
    std::vector<std::string> before_script;
    bool operator==(Terminal const&) const = default;
};

// The system's default terminal (x-terminal-emulator), else the first known
// one on PATH; none when there is none.
std::optional<Terminal> find_terminal(std::optional<std::string> const& path_variable);

// Starts the terminal on the script without waiting for it to end (a
// terminal runs as long as its window is open); fails when it cannot start.
[[nodiscard]] Result<void> start_terminal(Terminal const& terminal, std::string const& script);

} // namespace vorna::open
