#pragma once

// "Restart to update": the program asks for a restart, its event loop ends
// as at any quit, and once the run has cleaned up the process becomes the
// installed program again, now the new one.

#include <optional>
#include <string>

namespace vorna::updates {

// The program to start in place of this process when the run ends.
void ask_restart(std::string program);
std::optional<std::string> asked_restart();

// Replaces the process with the asked program, passing the same arguments;
// returns only when none was asked or it cannot be started (then it says why).
void restart_if_asked(char** arguments);

// The folder the running program lives in (of /proc/self/exe), or none.
std::optional<std::string> running_program_folder();

} // namespace vorna::updates
