#pragma once

// Process checks and the agent process scan. The engine never talks to the
// agents' processes; it only asks the system which processes exist, when they
// started and which files the `codex` processes hold open. Where the answers
// come from is a `ProcessEvidence`: the live system, or a fixed table handed
// in by whoever builds the configuration.
//
// Where the live system's answers come from:
//   a process's program (full path)  -> /proc/<pid>/exe, else cmdline, else comm
//                                       (the Codex scan: the task name in stat)
//   the files a process holds open   -> readlink of /proc/<pid>/fd/*, or one
//                                       `lsof` run in the form that asks for it
//   the lsof program                 -> /usr/sbin/lsof tried first, else "lsof"
//                                       through PATH

#include "engine/foundations/detached_worker.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorna::scanner {

// ---------------------------------------------------------------------------
// Process evidence

struct ProcessEvidence {
    // The live system; the Codex open-file scan reads /proc.
    struct System {
        bool operator==(System const&) const = default;
    };
    // The live system; the Codex open-file scan runs `lsof`.
    struct SystemWithLsof {
        bool operator==(SystemWithLsof const&) const = default;
    };
    // A fixed table: a pid is alive exactly when it is a key of start_times.
    // The Antigravity app and its command-line tool both count as running.
    struct Fixed {
        std::map<std::int64_t, double> start_times;
        std::optional<std::set<std::string>> open_paths;
        bool operator==(Fixed const&) const = default;
    };
    // As Fixed, with given answers to the Antigravity question.
    struct FixedWithApps {
        std::map<std::int64_t, double> start_times;
        std::optional<std::set<std::string>> open_paths;
        bool antigravity_app = false;
        bool antigravity_cli = false;
        bool operator==(FixedWithApps const&) const = default;
    };

    std::variant<System, SystemWithLsof, Fixed, FixedWithApps> form;

    ProcessEvidence() = default;
    ProcessEvidence(System f) : form(f) {}
    ProcessEvidence(SystemWithLsof f) : form(f) {}
    ProcessEvidence(Fixed f) : form(std::move(f)) {}
    ProcessEvidence(FixedWithApps f) : form(std::move(f)) {}

    bool is_fixed() const { return form.index() >= 2; }
    // True exactly for SystemWithLsof.
    bool uses_lsof() const { return std::holds_alternative<SystemWithLsof>(form); }
    // The table of a fixed form; null for the system forms.
    std::map<std::int64_t, double> const* start_times() const;
    // The open paths of a fixed form (possibly none); none for the system forms.
    std::optional<std::set<std::string>> open_paths() const;

    bool operator==(ProcessEvidence const&) const = default;
};

// ---------------------------------------------------------------------------
// System tools

// A program to start: `absolute` when a stat of it succeeds (links followed),
// otherwise `bare` looked up through PATH.
struct ToolPath {
    std::string absolute;
    std::string bare;
};

// Where the system answers come from; tests point these at fake tools and
// fake process trees.
struct ToolPaths {
    ToolPath ps { "/bin/ps", "ps" };
    ToolPath lsof { "/usr/sbin/lsof", "lsof" };
    std::string proc_root = "/proc";
};

// Starts the program without a shell, stdin and stderr on /dev/null, captures
// stdout whole and waits for the child; the exit status is not looked at.
// None when it cannot be started or the output is not valid UTF-8.
std::optional<std::string> run_tool(ToolPath const& program, std::vector<std::string> const& args);

// Splits at "\n", dropping a "\r" before it; a last line without "\n" counts,
// an empty text after the last "\n" does not.
std::vector<std::string_view> split_lines(std::string_view text);

// ---------------------------------------------------------------------------
// Process checks

struct LstartFields {
    std::int64_t year = 0;
    std::uint32_t month = 0;  // 1..12
    std::uint32_t day = 0;    // 1..31
    std::uint32_t hour = 0;   // 0..23
    std::uint32_t minute = 0; // 0..59
    std::uint32_t second = 0; // 0..61
    bool operator==(LstartFields const&) const = default;
};

struct AntigravityRunning {
    bool app = false;
    bool cli = false;
    bool operator==(AntigravityRunning const&) const = default;
};

// System forms: signal 0 to a pid in 1..2147483647 (EPERM counts as alive).
bool pid_alive(ProcessEvidence const& evidence, std::int64_t pid);

// Start times (seconds since 1970 UTC, whole seconds) of the listed pids that
// have one: in the system forms the boot time (<proc_root>/stat) plus the
// start in ticks of each <proc_root>/<pid>/stat, as ps gives it as lstart.
std::map<std::int64_t, double> process_start_times(
    ProcessEvidence const& evidence, std::vector<std::int64_t> const& pids, ToolPaths const& tools = {});

// The boot time, seconds since 1970 UTC, from the btime line of
// <proc_root>/stat; none when it does not read.
std::optional<std::int64_t> boot_seconds(std::string const& proc_root);

// Start times in clock ticks since boot (field 22 of <proc_root>/<pid>/stat,
// the unit Claude Code writes as procStart) of the listed pids that have one.
// The fixed forms record no ticks and give none.
std::map<std::int64_t, std::uint64_t> process_start_ticks(
    ProcessEvidence const& evidence, std::vector<std::int64_t> const& pids, ToolPaths const& tools = {});

// Field 22 (the start time in ticks) of a /proc/<pid>/stat text. The command
// name in field 2 may hold spaces and parentheses, so the fields are counted
// from its last ')'.
std::optional<std::uint64_t> stat_start_ticks(std::string_view stat_text);

// Reads the output of `ps -o pid=,lstart=`: lines whose pid or start text
// does not read are skipped; start texts are converted as local time.
std::map<std::int64_t, double> parse_start_time_lines(std::string_view text);

// Reads the start-time text of ps's "lstart" column ("Mon Jan  1 09:05:00 2024").
std::optional<LstartFields> parse_lstart(std::string_view text);

// Whether a pid file's procStart (null when absent) and a live process, by its
// start time and its start in ticks (none when not known), belong to the same
// process. A text of digits is a start in ticks: it agrees when it is within
// one tick of start_ticks, and is not compared when those are not known. A
// date text that parses agrees when its reading as UTC or as local time is
// within 3 seconds of start. Anything else agrees.
bool start_time_agrees(nlohmann::json const* proc_start, double start,
    std::optional<std::uint64_t> start_ticks = std::nullopt);

std::optional<std::int64_t> json_integer(nlohmann::json const& value);

// Whether the Antigravity app and its command-line tool run. System forms
// look at every process of /proc (executable path, else first word of the
// command line, else the task name) and stop as soon as both are known. A
// process's line is read once while its stat tells the same start and task
// name; one whose stat does not read is read each time.
AntigravityRunning antigravity_app_running(ProcessEvidence const& evidence, ToolPaths const& tools = {});

// Gives the next line of a listing, or none at its end.
using LineSource = std::function<std::optional<std::string>()>;

// The Antigravity tests on each line of a process listing; pulls no further lines
// once both answers are true.
AntigravityRunning antigravity_in_listing(LineSource const& next_line);

// The "line" of one process: readlink of <proc_root>/<pid>/exe, else the first
// NUL-separated word of its cmdline, else its comm; none when the process has
// none of them (it ended, or is not readable).
std::optional<std::string> proc_command_line(std::string const& proc_root, std::string_view pid);

// ---------------------------------------------------------------------------
// Agent process scan

// The paths that running `codex` processes hold open; none when they could
// not be learned, an empty set when no `codex` process runs.
using OpenPaths = std::optional<std::set<std::string>>;

inline constexpr std::chrono::milliseconds LSOF_TIME_LIMIT { 10'000 };
inline constexpr std::chrono::milliseconds AGENT_SCAN_WAIT { 16'000 };

// Finds the processes named exactly "codex" in <proc_root> and sends the
// paths they hold open (read from /proc, or from one `lsof` run when use_lsof
// is set); none when <proc_root> cannot be listed. Sends exactly one answer; any `lsof` child is reaped
// before it is sent, and killed first when it runs past lsof_limit.
void scan_agent_processes(bool use_lsof, OneShotSender<OpenPaths> sender, ToolPaths const& tools = {},
    std::chrono::milliseconds lsof_limit = LSOF_TIME_LIMIT);

// The pid texts of the lines of `ps -axo pid=,comm=` whose command is named
// exactly "codex", in output order.
std::vector<std::string> codex_pids_in_listing(std::string_view text);

// The pids of <proc_root> whose task name (field 2 of their stat file, what
// `ps -o comm=` prints) is exactly "codex", smallest pid first; none when the
// folder cannot be listed. A process whose stat does not read is passed over.
std::optional<std::vector<std::string>> codex_pids_in_proc(std::string const& proc_root);

// The absolute paths that the listed processes hold open, from the
// descriptor links under <proc_root>/<pid>/fd. Pid texts that do not read as
// 32-bit integers, and processes that vanished, contribute nothing.
std::set<std::string> descriptor_paths(std::string const& proc_root, std::vector<std::string> const& pid_texts);

// The paths of `lsof -Fn` output: the rest of every line that begins with "n".
std::set<std::string> lsof_paths(std::string_view text);

} // namespace vorna::scanner
