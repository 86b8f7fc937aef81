#pragma once

// The page's update commands: check now, install and relaunch, restart to
// update, and the self-tests' pretended answer. A run with a private test
// folder never reaches the network, never installs and never restarts.

#include "src/bridge/arguments.h"
#include "src/bridge/call.h"
#include "src/bridge/dispatch.h"

namespace vorna::bridge {

inline constexpr std::string_view kNotInstalledInTestRun = "Updates are not installed in a test run.";
inline constexpr std::string_view kNoUpdateWaiting = "No update is waiting.";

// Answers an update status as JSON, from the blocking pool.
void update_check_task(CommandContext const& context, Responder respond);
// Installs the pending release of the version given and restarts; answers
// only a failure.
void update_install_task(CommandContext const& context, Arguments const& args, Responder respond);
[[nodiscard]] Result<Answer> update_restart(CommandContext const& context);
[[nodiscard]] Result<Answer> debug_update_fake(CommandContext const& context, Arguments const& args);

} // namespace vorna::bridge
