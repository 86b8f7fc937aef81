#pragma once

// The vorna command: finds and reads the session history the program keeps,
// from a terminal. It reads the program's own data folder and nothing else,
// read-only, so it works while the program runs and never creates, moves or
// upgrades a file there.
//
//   vorna --help | --version
//   vorna list [--search WORDS] [--limit N] [--json]
//   vorna read SESSION [--json]

#include "src/config/run_flags.h"

#include <string>
#include <string_view>
#include <vector>

namespace vorna::cli {

// The first line of the help; with the tool's name and its version mark it
// is also how the program recognises an older copy of this command.
inline constexpr std::string_view kUsageLine = "usage: vorna <command> [options]";

// Exit statuses: done, a reading that failed, a command line not understood.
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kBadUsage = 2;

inline constexpr std::size_t kDefaultListLimit = 50;
inline constexpr std::size_t kMaxListLimit = 65'536;

struct CliRun {
    int status = kDone;
    std::string out;
    std::string err;
};

// The help text, as `vorna --help` prints it.
std::string_view help_text();
// "vorna-cli/<version> (Dador Vorna <version label>)".
std::string version_text();

// One run over the arguments after the program's name, with the environment
// it reads HOME, the XDG folders and AGENT_VORNA_TEST_DIR from.
CliRun run_cli(std::vector<std::string> const& arguments, config::EnvironmentLookup const& environment);

} // namespace vorna::cli
