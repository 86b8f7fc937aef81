#pragma once

// The set-up step: on the main thread, before the event loop runs, it turns
// the bare application into the running tray application. It resolves the
// folders, loads the configuration and the hidden list, builds the engine
// with the application's scan listener, registers the shared states, makes
// the pop-down window "main" with its shortcut, menu and tray item, and last
// starts the scan timer.

#include "engine/foundations/result.h"
#include "src/config/run_flags.h"
#include "src/state/app_handle.h"
#include "src/state/instance_lock.h"
#include "src/tray/tray_icons.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace vorna::lib {

inline constexpr std::string_view kMainPageUrl = "vorna://app/index.html";
inline constexpr std::string_view kMainWindowTitle = "Dador Vorna";

// What set-up reads of the process.
struct SetupInputs {
    config::RunMode mode = config::RunMode::Real;
    config::EnvironmentLookup environment;
    std::vector<std::string> arguments; // the program included
    std::optional<std::string> program_path;
};

SetupInputs process_setup_inputs();

// What set-up holds for the run besides the engine: the data folder's lock,
// the test run's event-loop waker, the catalog's move and the update
// scheduler. The threads are stopped and joined when dropped, and the lock
// released after them.
struct SetupThreads {
    InstanceLock instance;
    std::jthread waker;
    std::jthread catalog_move;
    std::jthread update_scheduler;
};

// The application menu, entries in their order, with the show-or-hide label.
platform::Menu application_menu(std::string const& shortcut, bool shortcut_registered);

// Whether the program runs from outside an install: neither a copy as an
// install leaves it (PREFIX/lib/dador-vorna holding product.json, whatever
// the prefix) nor under the places a program is installed to (/usr,
// /usr/local, /opt and ~/.local): a build tree, say.
bool is_outside_applications(std::string const& program_path, std::optional<std::string> const& home);

// The agent folders config.json names under "agent_folders"; none when the
// member is missing or any element is not an agent and a path.
std::optional<std::vector<scanner::AgentFolder>> agent_folders_from(nlohmann::json const& file);

// Puts the picture on the tray item in the style the settings name.
void show_tray_icon(AppHandle const& app, TrayPicture picture);

// Another running program holds the data folder; this start ends with the line.
struct AnotherInstance {
    std::string line;
};
using SetupOutcome = std::variant<SetupThreads, AnotherInstance>;

// The set-up, unless another program already runs on the same data folder:
// then nothing of the application is made.
[[nodiscard]] Result<SetupOutcome> setup_first_instance(AppHandle& app, SetupInputs const& inputs);
// The same, with another program's hold as a failure that carries its line.
[[nodiscard]] Result<SetupThreads> setup_app(AppHandle& app, SetupInputs const& inputs);

} // namespace vorna::lib
