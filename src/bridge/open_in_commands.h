#pragma once

// The Open-in list as the page manages it (read, reordered, an app added
// through the chooser or taken out again, and the test runs' hook), and a
// project's folder opened in one of its apps.

#include "src/bridge/call.h"
#include "src/bridge/dispatch.h"
#include "src/platform/choosers.h"

#include <functional>
#include <optional>
#include <string>

namespace vorna::bridge {

// The built-in apps found (invented in a test run) when none were yet, or
// again when asked.
void ensure_app_list(CommandContext const& context, bool refresh);

// Every app of the view with its icon, outside test runs.
nlohmann::json open_in_apps_json(CommandContext const& context, nlohmann::json view);

[[nodiscard]] Result<Answer> open_in_get(CommandContext const& context, bool refresh);
[[nodiscard]] Result<Answer> open_in_set(CommandContext const& context, nlohmann::json const& prefs);
[[nodiscard]] Result<Answer> open_in_remove(CommandContext const& context, std::string const& id);
// The task's work: waits for the chooser above the window that asked (or
// the test run's choice).
[[nodiscard]] Result<Answer> open_in_add(CommandContext const& context, platform::AskingWindow const& asking);
[[nodiscard]] Result<Answer> debug_open_in(CommandContext const& context, std::string const& action,
    std::optional<std::string> const& text);
[[nodiscard]] Result<Answer> open_project_in(CommandContext const& context, std::string const& root,
    std::string const& id);

// A chooser's answer, asked on the main thread from a task, waited for.
using Chosen = Result<std::optional<std::string>>;
Chosen choose_on_main_thread(CommandContext const& context, std::function<Chosen()> const& chooser);

} // namespace vorna::bridge
