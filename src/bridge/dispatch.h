#pragma once

// The one door of the pages into the application: the table of named
// commands, matched byte for byte. A known command decodes its arguments,
// passes its gate (self-test commands only in self-test runs), and answers
// at once on the main thread or later from a task on the runtime.

#include "src/bridge/call.h"
#include "src/bridge/runtime.h"
#include "src/state/app_handle.h"

#include <string_view>
#include <vector>

namespace vorna::bridge {

inline constexpr std::string_view kOnlyInSelftest = "only in --selftest";
inline constexpr std::string_view kNotAWindow = "current webview is not a WebviewWindow";

// What a command reaches of the running application.
struct CommandContext {
    lib::AppHandle& app;
    Runtime& runtime;
};

// Takes over the call and answers it, unless the name is not a command:
// then it answers false and leaves the call untouched.
bool dispatch_command(CommandContext context, Call& call);

// "Command <name> not found": the bridge's refusal of an unknown name.
std::string unknown_command_text(std::string_view name);

// How a command runs and who may call it; for the tests and the host.
enum class Runs { Now, Task };
enum class Gate { None, Selftest, SelftestWithTestRoot };
struct CommandFacts {
    std::string_view name;
    Runs runs;
    Gate gate;
    bool needs_window;
};
std::vector<CommandFacts> command_table();

} // namespace vorna::bridge
