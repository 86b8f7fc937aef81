#pragma once

// The effective configuration of one run: config.json in the configuration
// folder, the AGENT_VORNA_ environment variables (which win, key by key) and
// a few command-line arguments. Loading never fails and never writes: a
// missing or damaged file counts as absent (a damaged one is named in
// file_damage, for set-up to set aside and log), a value of the wrong type or
// out of range falls back to its default or is clamped, and an environment
// variable that is empty or not valid UTF-8 counts as unset.

#include "src/config/account_names.h"
#include "src/config/run_flags.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::config {

inline constexpr std::uint64_t kIntervalDefault = 60;
inline constexpr std::uint64_t kIntervalMin = 15;
inline constexpr std::uint64_t kIntervalMax = 3600;
inline constexpr double kSizeMin = 0.8;
inline constexpr double kSizeMax = 1.5;
inline constexpr double kDefaultScaleMaxHours = 504;
inline constexpr std::string_view kDefaultShortcut = "Ctrl+Alt+Cmd+V";

struct Config {
    std::string python;
    std::string scan_path;
    std::vector<std::string> scan_args {"--json", "--no-save"};
    std::optional<std::string> registry_path;
    std::string registry_source = "none";
    std::string scanner = "rust";
    std::optional<std::string> state_path;
    bool standin = false;
    std::optional<std::string> selftest;
    bool open_on_launch = false;
    std::uint64_t interval_secs = kIntervalDefault;
    std::string source = "defaults";
    std::string shortcut = std::string(kDefaultShortcut);
    std::string replies = "off";
    std::optional<std::string> fake_sender;
    std::optional<std::string> fake_log;
    std::optional<std::string> codex_path;
    std::optional<std::string> claude_path;
    std::optional<std::string> agy_path;
    std::string menubar = "count";
    std::string menubar_icon = "colour";
    std::string appearance = "system";
    AccountNames account_names;
    NamesWidth names_width;
    std::optional<double> default_scale;
    double size = 1.0;
    bool fake_opener = false;
    std::vector<std::string> env_keys;
    std::optional<std::string> config_file;
    bool quiet = false;
    std::optional<std::string> test_root;
    std::optional<std::string> shot;
    // The memory soak's options, which the page's soak runs on; set by the
    // set-up in a Test run only, and left out of the JSON form.
    std::optional<std::string> soak;
    bool auto_update = true;
    bool auto_install = false;
    bool command_line_link = true;
    // Why config.json was there but could not be used; its defaults apply.
    // The JSON form leaves it out.
    std::optional<std::string> file_damage;

    // Carried to the engine with its scanner and scan settings; no input
    // changes them and the JSON form leaves them out.
    std::chrono::seconds scanner_timeout {60};
    std::chrono::seconds scan_timeout {60};
};

// What a load reads besides the file: the environment, the process's
// arguments (the program path included) and whether a path exists (for the
// interpreter candidates and the registry and state fallbacks).
struct ConfigInputs {
    EnvironmentLookup environment;
    std::vector<std::string> arguments;
    std::function<bool(std::string const&)> exists;
    // The folder the build names as its repository; empty in every build
    // here, so there is no repository folder.
    std::string repository_marker_folder;
};

// The process's own inputs.
ConfigInputs process_config_inputs();

// Larger than any config.json a person keeps; a bigger file is damaged, and
// no save makes the file bigger than this.
inline constexpr std::size_t kConfigFileCap = 4 * 1024 * 1024;

// What reading config.json found: the object it holds (null when the file is
// missing or cannot be used) and, for a file that is there but cannot be
// used, why ("is larger than 4 MB", ...).
struct ConfigFile {
    nlohmann::json value;
    std::optional<std::string> damage;
};

// Reads under kConfigFileCap and the JSON readers' depth limit; a file that
// is unreadable, too large, not JSON, too deep or not an object is damaged.
ConfigFile read_config_file_checked(std::string const& path);

// The object alone; null when missing or damaged.
nlohmann::json read_config_file(std::string const& path);

// Moves a damaged config.json aside under its set-aside name (the file is
// kept byte for byte, the damaged name is freed), and gives the log line that
// says so, or why it could not be done.
std::string set_aside_damaged_config(std::string const& path, std::string_view damage, double now_seconds);

Config load_config(std::optional<std::string> const& folder, ConfigInputs const& inputs);
Config load_config(std::optional<std::string> const& folder);

// The value of variable or else of the file's text member key, appending
// "<variable> (env)" or "<key> (config.json)" to sources when one is used.
std::optional<std::string> config_value(std::string_view variable, std::string_view key, nlohmann::json const& file,
    std::vector<std::string>& sources, EnvironmentLookup const& environment);

// "~/" and the rest become HOME joined with the rest when HOME is usable.
std::string expand_home(std::string_view text, EnvironmentLookup const& environment);

// "dark" or "light" when the value is exactly that JSON text, else "system".
std::string parse_appearance(std::optional<nlohmann::json> const& value);

// The settings keys whose variable is set, valid UTF-8 and not empty.
std::vector<std::string> env_fixed_keys(EnvironmentLookup const& environment);

// "0", "no", "off" or "false", trimmed and with ASCII letters lower-cased.
bool is_off_word(std::string_view text);

// The 35 members in their order.
nlohmann::ordered_json config_json(Config const& config);

// The web engine's processes take their tuning from the environment they
// inherit, so the program sets it in its own: each variable unless the
// person has set it already. The ones it set are its own business and stay
// out of the programs it starts for the person (a terminal, a file manager,
// a browser) and out of its own restart, which sets them afresh.
void set_for_own_helpers(std::string const& name, std::string const& value);

// The variables set_for_own_helpers set, in the order it set them.
std::vector<std::string> own_helper_variables();

// This process's environment without the variables set_for_own_helpers
// set: its "NAME=value" entries, and the list of them ending in a null that
// posix_spawn and execve take.
class ProgramEnvironment {
public:
    explicit ProgramEnvironment(std::vector<std::string> entries);
    ProgramEnvironment(ProgramEnvironment const&) = delete;
    ProgramEnvironment& operator=(ProgramEnvironment const&) = delete;

    std::vector<std::string> const& entries() const { return m_entries; }
    char** envp() { return m_pointers.data(); }

private:
    std::vector<std::string> m_entries;
    std::vector<char*> m_pointers;
};

ProgramEnvironment environment_for_programs();

} // namespace vorna::config
