/*
 * Keeps at most one program path behind a lock and, at the end of the run, replaces the process
 * with that program. A later ask overwrites an earlier one, and restart_if_asked works on a copy,
 * so the lock is not held while execve runs.
 */
#include "src/updates/restart.h"

#include "src/config/config.h"
#include "src/updates/updater.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace vorna::updates {

namespace {

std::mutex restart_lock;
std::optional<std::string> restart_program;

} // namespace

void ask_restart(std::string program)
{
    std::lock_guard lock(restart_lock);
    restart_program = std::move(program);
}

std::optional<std::string> asked_restart()
{
    std::lock_guard lock(restart_lock);
    return restart_program;
}

void restart_if_asked(char** arguments)
{
    auto const program = asked_restart();
    if (!program)
        return;
    // Used when the caller has no arguments, so that the new program still gets a path as its
    // argv[0].
    char* fallback[] = {const_cast<char*>(program->c_str()), nullptr};
    // The new program sets its helpers' variables afresh; handed on, they
    // would look like the person's and reach the programs it starts.
    auto environment = config::environment_for_programs();
    ::execve(program->c_str(), arguments && arguments[0] ? arguments : fallback, environment.envp());
    // A successful execve does not return, so this line is reached only when the old program is
    // still running.
    say_on_stderr("restart to update failed: " + *program + ": " + std::strerror(errno));
}

std::optional<std::string> running_program_folder()
{
    std::error_code error;
    auto const program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.has_parent_path())
        return std::nullopt;
    return program.parent_path().string();
}

} // namespace vorna::updates
