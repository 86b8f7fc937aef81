#pragma once

// The agent folders the engine reads, as Settings lists them: each home
// with its agent, origin, access and session count; a folder added by hand
// through the desktop's folder chooser (recorded as the agent's home it
// is or holds), and one taken away again. Each change is saved in
// config.json, installed for the next read guard and followed by a scan.

#include "src/bridge/call.h"
#include "src/bridge/dispatch.h"
#include "src/platform/choosers.h"

#include "engine/foundations/guard.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vorna::bridge {

// "~/rest" for a path below the home folder; any other path as it is.
std::string tilde_path(std::string_view path, std::string_view home);

// {"homes": rows, "standin": false}; {"homes": [], "standin": true} on
// stand-in data.
nlohmann::json agent_folder_catalog(bool standin);

// The agent a chosen folder belongs to and the home recorded for it:
// the folder itself, or the agent's home it holds.
std::optional<scanner::AgentFolder> classify_agent_folder(scanner::ReadGuard& guard, std::string const& folder);

[[nodiscard]] Result<Answer> agent_folders(CommandContext const& context);
[[nodiscard]] Result<Answer> agent_folders_add(CommandContext const& context, platform::AskingWindow const& asking,
    std::optional<std::string> const& at);
[[nodiscard]] Result<Answer> agent_folders_remove(CommandContext const& context, std::string const& path);

} // namespace vorna::bridge
