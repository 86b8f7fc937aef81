#pragma once

// The command lines that carry a session on outside the application: the
// agent's own resume command and the shell line that runs it in its folder.

#include "engine/foundations/result.h"
#include "src/open/route.h"

#include <string>
#include <string_view>

namespace vorna::open {

struct ResumeCommand {
    std::string folder;
    std::string command;    // "codex resume <id>"
    std::string program;    // "codex resume"
    std::string session_id; // "<id>"
    bool operator==(ResumeCommand const&) const = default;
};

// "claude --resume <id>" or "codex resume <id>" with the folder to run it
// in; refused for archived or live sessions, ids of the wrong shape, other
// products and sessions without a recorded folder. The folder is not looked
// for on disk.
[[nodiscard]] Result<ResumeCommand> terminal_resume_command(Route const& route);

// The text single-quoted for the shell, a quote inside written as '\''.
std::string shell_quote(std::string_view text);

// "cd <quoted folder> && <command>".
std::string cd_and_run(std::string_view folder, std::string_view command);

// The line a terminal script runs: in the quoted folder, exec the program
// with the quoted session id.
std::string script_line(ResumeCommand const& resume);

} // namespace vorna::open
