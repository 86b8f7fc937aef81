#pragma once

// The three folders every file of the application lives in: configuration
// (config.json), data (the catalog and the state files) and cache. A Real
// run uses the per-user XDG folders under the application identifier, with
// configuration and data in one folder; a Test run uses three folders in a
// private test root, so that a test never touches the person's own state.

#include "engine/foundations/result.h"
#include "src/config/run_flags.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorna::config {

// Today's identifier; the older one, whose folder beside the data folder the
// carry-over reads, is the engine's store::kAppIdentifier.
inline constexpr std::string_view kAppIdentifier = "dev.dadorvorna.vorna";

struct AppFolders {
    std::optional<std::string> config; // none when no home can be found
    std::optional<std::string> data;
    std::string cache;
};

// TMPDIR when set and absolute, else "/tmp".
std::string temporary_folder(config::EnvironmentLookup const& environment);

// HOME when set and not empty, else the account's home; none without either.
std::optional<std::string> home_folder(config::EnvironmentLookup const& environment);

// A real folder (no link) owned by this user that nobody else may write to.
bool is_private_folder(std::string const& path);

// Makes path with mode 0700 when missing; gives it only when it then is a
// private folder. For folders in a shared temporary folder, where someone
// else may have made the name first.
std::optional<std::string> private_folder(std::string const& path);

// AGENT_VORNA_TEST_DIR when set, valid UTF-8 and not empty (taken as it is);
// otherwise "<temporary folder>/agent-vorna-test-<pid>", or a fresh private
// folder beside it when that name is taken by a folder that is not ours.
// Creates its config, data and cache folders; never fails.
std::string make_test_root(config::EnvironmentLookup const& environment);
std::string make_test_root();

AppFolders test_run_folders(std::string const& root);

// Removes a test root the run made for itself in the temporary folder, at
// its end: nothing else would ever clear it. A root the environment named
// is the caller's and stays.
void remove_own_test_root(std::string const& root, config::EnvironmentLookup const& environment);
void remove_own_test_root(std::string const& root);

// $XDG_CONFIG_HOME/<id> (default ~/.config/<id>) for configuration and data,
// $XDG_CACHE_HOME/<id> (default ~/.cache/<id>) for the cache; without a home
// the data folder is the cache folder and that is "<temporary>/agent-vorna".
// Creates nothing but the private fallback.
AppFolders real_run_folders(config::EnvironmentLookup const& environment);

// $XDG_CONFIG_HOME when absolute, else ~/.config; none without a home.
std::optional<std::string> xdg_config_home(config::EnvironmentLookup const& environment);

// The running program's own path, by /proc/self/exe.
[[nodiscard]] Result<std::string> running_program_path();

} // namespace vorna::config
