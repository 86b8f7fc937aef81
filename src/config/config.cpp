/*
 * Builds one Config from the environment, the program's arguments, config.json and built-in
 * defaults, and renders it as JSON. Text settings go through config_value, where the environment
 * wins over the file, and each value found there is noted in a list that ends up in config.source.
 * Other settings have their own small functions, which fall back instead of failing on bad input.
 * A damaged file is reported beside the settings and moved aside by a separate call. The last part
 * tracks variables set for the program's own helpers and leaves them out of the environment given
 * to other programs.
 */
#include "src/config/config.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/homes.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/store.h"
#include "engine/foundations/text.h"
#include "src/config/ascii.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vorna::config {

namespace {

namespace text = scanner::text;
using config::lower_ascii;
using nlohmann::json;


// In order of preference: python_of takes the first one that exists.
constexpr std::array<std::string_view, 3> kPythonCandidates = {
    "/opt/homebrew/bin/python3", "/usr/local/bin/python3", "/usr/bin/python3"};

constexpr std::array<double, 5> kSizeSteps = {1.0, 1.1, 1.25, 1.4, 1.5};

// The suites that run on stand-in data; "live" and "scorelive" read the
// person's own files.
constexpr std::array<std::string_view, 10> kStandinSuites = {
    "mine", "lanes", "drags", "score", "resize", "openin", "reader", "volume", "standin", "volume10"};

// A variable and the settings key it overrides, as env_fixed_keys reports them.
struct EnvKeyPair {
    std::string_view variable;
    std::string_view key;
};
constexpr std::array<EnvKeyPair, 5> kEnvFixedPairs = {{
    {"AGENT_VORNA_SHORTCUT", "shortcut"},
    {"AGENT_VORNA_REPLIES", "replies"},
    {"AGENT_VORNA_INTERVAL", "interval_secs"},
    {"AGENT_VORNA_MENUBAR", "menubar"},
    {"AGENT_VORNA_AUTO_UPDATE", "auto_update_check"},
}};


// The member key of an object file; null for anything else.
json const* file_member(json const& file, std::string_view key)
{
    if (!file.is_object())
        return nullptr;
    auto found = file.find(key);
    // The pointer leads into file, so it holds only while file lives and stays unchanged.
    return found == file.end() ? nullptr : &*found;
}

std::optional<json> file_member_value(json const& file, std::string_view key)
{
    auto const* member = file_member(file, key);
    return member ? std::optional<json>(*member) : std::nullopt;
}

bool is_non_negative_integer(json const& value)
{
    // The parser stores integers without a minus sign as unsigned, while values built in code may
    // be signed, so both kinds are tested. A number written as 30.0 is a float and does not pass.
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

std::optional<std::uint64_t> parse_unsigned(std::string_view digits)
{
    // from_chars takes no plus sign, so one is removed here; "++5" still fails.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be used up, so "15s" gives none, as do "-5" and a number too big for 64
    // bits.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::optional<double> parse_decimal(std::string_view number)
{
    if (number.starts_with('+'))
        number.remove_prefix(1);
    if (number.empty())
        return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // NaN is refused because a later clamp would let it through: it compares false with both
    // bounds. Infinity is accepted and ends at a bound when clamped.
    if (error != std::errc() || end != number.data() + number.size() || std::isnan(value))
        return std::nullopt;
    return value;
}

std::optional<std::string> expanded(std::optional<std::string> const& value, EnvironmentLookup const& environment)
{
    if (!value)
        return std::nullopt;
    return expand_home(*value, environment);
}

std::uint64_t interval_of(std::optional<std::string> const& configured, json const& file)
{
    std::optional<std::uint64_t> number;
    if (configured)
        number = parse_unsigned(*configured);
    // config_value hands over strings only, so a plain JSON number in the file is read here. Text
    // that does not parse also lands here: "abc" in the environment with 30 in the file uses 30.
    if (!number) {
        if (auto const* member = file_member(file, "interval_secs"); member && is_non_negative_integer(*member))
            number = member->get<std::uint64_t>();
    }
    if (!number)
        return kIntervalDefault;
    // A number outside the range moves to the nearer bound; the default is only for when no number
    // was found.
    return std::clamp(*number, kIntervalMin, kIntervalMax);
}

// Sizes of files from before the unit changed are in twelfths of today's.
double nearest_size_step(double value)
{
    double best = kSizeSteps.front();
    for (auto step : kSizeSteps) {
        // The strict comparison keeps the smaller step on a tie.
        if (std::abs(step - value) < std::abs(best - value))
            best = step;
    }
    return best;
}

double file_size(json const& file)
{
    auto const* member = file_member(file, "size");
    if (!member || !member->is_number())
        return 1.0;
    auto const clamped = std::clamp(member->get<double>(), kSizeMin, kSizeMax);
    auto const* base = file_member(file, "size_base");
    // A size_base of 13 marks a size already in today's unit; a missing or different base means
    // the older one.
    bool const current_unit = base && is_non_negative_integer(*base) && base->get<std::uint64_t>() == 13;
    // Sizes up to 1.0 are taken as they are in either unit. Only a larger old size is converted:
    // 1.35 divided by 13/12 is about 1.246, which becomes the step 1.25.
    if (clamped <= 1.0 || current_unit)
        return clamped;
    return nearest_size_step(clamped / (13.0 / 12.0));
}

std::optional<double> size_argument(std::vector<std::string> const& arguments)
{
    for (auto const& argument : arguments) {
        if (!argument.starts_with("--size="))
            continue;
        // An argument that does not parse is passed over and the search goes on, so "--size=big
        // --size=1.2" gives 1.2.
        if (auto number = parse_decimal(std::string_view(argument).substr(7)))
            return number;
    }
    return std::nullopt;
}

std::optional<double> default_scale_of(json const& file)
{
    auto const* member = file_member(file, "default_scale");
    if (!member || !member->is_number())
        return std::nullopt;
    auto const hours = member->get<double>();
    // Zero is a value of its own, apart from the range that starts at 1. Anything else, such as
    // 0.5, is dropped and not moved to a bound.
    if (hours == 0 || (hours >= 1 && hours <= kDefaultScaleMaxHours))
        return hours;
    return std::nullopt;
}

bool has_argument(std::vector<std::string> const& arguments, std::string_view exact)
{
    return std::ranges::find(arguments, exact) != arguments.end();
}

std::optional<std::string> selftest_of(std::vector<std::string> const& arguments)
{
    for (auto const& argument : arguments) {
        // The bare form names the suite "standin"; the first argument of either form decides.
        if (argument == "--selftest")
            return "standin";
        if (argument.starts_with("--selftest="))
            return argument.substr(11);
    }
    return std::nullopt;
}

bool standin_of(std::vector<std::string> const& arguments, std::optional<std::string> const& selftest,
    EnvironmentLookup const& environment)
{
    bool const by_argument = std::ranges::any_of(
        arguments, [](auto const& a) { return a == "--standin" || a.starts_with("--scene="); });
    if (by_argument)
        return true;
    if (auto standin = environment("AGENT_VORNA_STANDIN"); standin && *standin == "1")
        return true;
    return selftest && std::ranges::find(kStandinSuites, *selftest) != kStandinSuites.end();
}

std::string appearance_of(std::vector<std::string> const& arguments, json const& file)
{
    for (auto const& argument : arguments) {
        // The first such argument settles the matter even when its word is unknown:
        // "--appearance=blue" gives "system" and the file is not asked.
        if (argument.starts_with("--appearance="))
            return parse_appearance(json(argument.substr(13)));
    }
    return parse_appearance(file_member_value(file, "appearance"));
}

bool switch_of(EnvironmentLookup const& environment, std::string_view variable, json const& file, std::string_view key)
{
    // A blank variable counts as unset and leaves the choice to the file. Other text means on
    // unless it is an off word, so "maybe" turns the switch on.
    if (auto value = environment_value(environment, variable); value && !text::trim(*value).empty())
        return !is_off_word(*value);
    auto const* member = file_member(file, key);
    if (!member)
        return true;
    if (member->is_string())
        return !is_off_word(member->get_ref<std::string const&>());
    if (member->is_boolean())
        return member->get<bool>();
    // These switches are on by default, so a member of another type leaves them on.
    return true;
}

// The reverse of switch_of: installing needs a clear yes, so a missing member, an unknown word or
// another type means off. No environment variable is consulted.
bool install_switch_of(json const& file)
{
    auto const* member = file_member(file, "auto_install_updates");
    if (!member)
        return false;
    if (member->is_boolean())
        return member->get<bool>();
    if (!member->is_string())
        return false;
    auto word = lower_ascii(text::trim(member->get_ref<std::string const&>()));
    return word == "1" || word == "on" || word == "yes" || word == "true";
}

std::string python_of(std::optional<std::string> const& configured, ConfigInputs const& inputs)
{
    // A configured path is used without checking that it exists, so that a mistyped one is not
    // silently replaced.
    if (configured)
        return *configured;
    for (auto candidate : kPythonCandidates) {
        if (inputs.exists(std::string(candidate)))
            return std::string(candidate);
    }
    // Returned even when no candidate exists, so the setting is never left blank by the search.
    return "/usr/bin/python3";
}

// The parent of the build's repository marker folder, when it holds scan.py.
std::optional<std::string> repository_folder(ConfigInputs const& inputs)
{
    if (inputs.repository_marker_folder.empty())
        return std::nullopt;
    auto parent = scanner::paths::dirname(inputs.repository_marker_folder);
    if (parent.empty() || !inputs.exists(scanner::join_path(parent, "scan.py")))
        return std::nullopt;
    return parent;
}

void settle_registry(Config& config, std::optional<std::string> configured, std::optional<std::string> const& folder,
    std::optional<std::string> const& repository, ConfigInputs const& inputs)
{
    // A configured path wins and is not tested for existence. The other two places count only when
    // the file is there, the app's own folder first; if none fits, both registry fields keep the
    // values they started with.
    if (configured) {
        config.registry_path = std::move(configured);
        config.registry_source = "set in config or environment";
        return;
    }
    if (folder) {
        auto own = scanner::join_path(*folder, "registry.json");
        if (inputs.exists(own)) {
            config.registry_path = own;
            config.registry_source = "the app's own folder";
            return;
        }
    }
    if (repository) {
        auto shared = scanner::join_path(*repository, "registry.json");
        if (inputs.exists(shared)) {
            config.registry_path = shared;
            config.registry_source = "vorna/registry.json in this repo";
        }
    }
}

std::string joined_sources(std::vector<std::string> const& sources)
{
    return sources.empty() ? std::string("defaults") : fmt::format("{}", fmt::join(sources, ", "));
}

json optional_text(std::optional<std::string> const& value)
{
    return value ? json(*value) : json(nullptr);
}

bool path_exists(std::string const& path)
{
    struct stat facts {};
    // stat follows links, so a link to a missing target counts as absent, as does a path whose
    // folder may not be searched.
    return ::stat(path.c_str(), &facts) == 0;
}

} // namespace

ConfigFile read_config_file_checked(std::string const& path)
{
    // A missing file is the normal first run, not damage. The damage texts further down are
    // phrases that follow a file name, as in "config.json does not hold a JSON object".
    if (!path_exists(path))
        return {};
    auto opened = scanner::open_for_reading(path);
    if (!opened)
        return {nullptr, "cannot be read (" + opened.error() + ")"};
    // One byte past the cap tells a file that is too large from one that fits.
    auto content = scanner::read_to_end(opened->get(), path, kConfigFileCap + 1);
    if (!content)
        return {nullptr, "cannot be read (" + content.error() + ")"};
    // A file of exactly the cap passes. The shift by 20 turns bytes into megabytes for the
    // message.
    if (content->size() > kConfigFileCap)
        return {nullptr, fmt::format("is larger than {} MB", kConfigFileCap >> 20)};
    // The reader stops at the first level past its limit, so a deeply nested
    // file never builds a value whose copy or destruction could overflow the
    // stack.
    auto parsed = scanner::parse_json_value_lenient(*content);
    if (!parsed)
        return {nullptr, fmt::format("is not JSON or nests deeper than {} levels", scanner::kJsonDepthLimit)};
    // Valid JSON such as a list is refused as well, since settings are looked up by member name.
    if (!parsed->is_object())
        return {nullptr, "does not hold a JSON object"};
    return {std::move(*parsed), std::nullopt};
}

json read_config_file(std::string const& path)
{
    return read_config_file_checked(path).value;
}

std::string set_aside_damaged_config(std::string const& path, std::string_view damage, double now_seconds)
{
    auto const name = scanner::file_name_of(path);
    // The copy must succeed before anything is removed; if it fails, the original stays where it
    // is.
    auto kept = store::set_aside_copy(path, now_seconds);
    if (!kept)
        return fmt::format("{} {} and could not be kept aside ({}); using the defaults", name, damage, kept.error());
    // The copy holds the person's text; the damaged name goes, so that the
    // next save starts a fresh file and the next launch reads that one.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        // Saved at once, because building the message could overwrite errno.
        int const error = errno;
        return fmt::format("{} {}: copied to {} but not removed ({}); using the defaults", name, damage,
            scanner::file_name_of(*kept), std::strerror(error));
    }
    return fmt::format("{} {}: kept aside as {}; using the defaults", name, damage, scanner::file_name_of(*kept));
}

ConfigInputs process_config_inputs()
{
    // Collects the real environment, arguments and file check in one value, so that load_config
    // can also run on inputs supplied by a caller.
    ConfigInputs inputs;
    inputs.environment = scanner::process_env;
    inputs.arguments = process_arguments();
    inputs.arguments.insert(inputs.arguments.begin(), "agent-vorna"); // the argument rules count the program too
    inputs.exists = path_exists;
    return inputs;
}

std::optional<std::string> config_value(std::string_view variable, std::string_view key, json const& file,
    std::vector<std::string>& sources, EnvironmentLookup const& environment)
{
    // A source is noted only when a value is returned, so the list names what was really found.
    if (auto value = environment_value(environment, variable)) {
        sources.push_back(std::string(variable) + " (env)");
        return value;
    }
    // A member that is not a string gives none and is not noted; interval_of reads a numeric
    // interval by itself.
    if (auto const* member = file_member(file, key); member && member->is_string()) {
        sources.push_back(std::string(key) + " (config.json)");
        return member->get<std::string>();
    }
    return std::nullopt;
}

std::string expand_home(std::string_view value, EnvironmentLookup const& environment)
{
    // Only a leading "~/" is expanded: "~" alone and "~ann/x" stay as written. With HOME at
    // "/Users/me", "~/bin/tool" becomes "/Users/me/bin/tool". A missing HOME, or one that is not
    // valid UTF-8, leaves the text unchanged.
    if (value.size() < 2 || !value.starts_with("~/"))
        return std::string(value);
    auto home = environment("HOME");
    if (!home || !text::is_valid_utf8(*home))
        return std::string(value);
    return scanner::join_path(*home, value.substr(2));
}

std::string parse_appearance(std::optional<json> const& value)
{
    if (value && value->is_string()) {
        auto const& word = value->get_ref<std::string const&>();
        // The match is exact, so "Dark" gives "system".
        if (word == "dark" || word == "light")
            return word;
    }
    return "system";
}

std::vector<std::string> env_fixed_keys(EnvironmentLookup const& environment)
{
    std::vector<std::string> keys;
    for (auto const& pair : kEnvFixedPairs) {
        if (environment_value(environment, pair.variable))
            keys.emplace_back(pair.key);
    }
    return keys;
}

bool is_off_word(std::string_view value)
{
    // Trimmed and lowered first, so " OFF " counts as an off word.
    auto word = lower_ascii(text::trim(value));
    return word == "0" || word == "no" || word == "off" || word == "false";
}

Config load_config(std::optional<std::string> const& folder, ConfigInputs const& inputs)
{
    auto const& environment = inputs.environment;
    auto const& arguments = inputs.arguments;
    // Without a folder there is no file to read, and the lookups below find no members.
    auto const read = folder ? read_config_file_checked(scanner::join_path(*folder, "config.json")) : ConfigFile {};
    // A reference into read, which therefore has to live as long as the lookups do.
    json const& file = read.value;
    std::vector<std::string> sources;
    // Each call may add to sources, so the order of the calls below is the order shown in
    // config.source.
    auto value = [&](std::string_view variable, std::string_view key) {
        return config_value(variable, key, file, sources, environment);
    };

    Config config;
    config.scan_path = expanded(value("AGENT_VORNA_SCAN", "scan_path"), environment).value_or("");
    config.python = python_of(expanded(value("AGENT_VORNA_PYTHON", "python"), environment), inputs);
    auto const repository = repository_folder(inputs);
    settle_registry(config, expanded(value("AGENT_VORNA_REGISTRY", "registry_path"), environment), folder,
        repository, inputs);
    if (repository) {
        auto state = scanner::join_path(*repository, ".state/last_scan.json");
        if (inputs.exists(state))
            config.state_path = state;
    }
    (void)value("AGENT_VORNA_SCANNER", "scanner"); // recorded; the engine scans with its own reader only
    config.interval_secs = interval_of(value("AGENT_VORNA_INTERVAL", "interval_secs"), file);

    if (auto shortcut = value("AGENT_VORNA_SHORTCUT", "shortcut"))
        config.shortcut = *shortcut;
    // Replies are on only for the exact word "on"; a missing value or any other spelling means
    // off.
    config.replies = value("AGENT_VORNA_REPLIES", "replies") == "on" ? "on" : "off";
    config.fake_sender = expanded(value("AGENT_VORNA_FAKE_SENDER", "fake_sender"), environment);
    config.fake_log = expanded(value("AGENT_VORNA_FAKE_LOG", "fake_log"), environment);
    config.codex_path = expanded(value("AGENT_VORNA_CODEX", "codex_path"), environment);
    auto menubar = value("AGENT_VORNA_MENUBAR", "menubar");
    config.menubar = menubar == "icon" ? "icon" : "count";

    config.default_scale = default_scale_of(file);
    config.size = file_size(file);
    if (auto asked = size_argument(arguments); asked && has_argument(arguments, "--standin"))
        config.size = std::clamp(*asked, kSizeMin, kSizeMax);

    auto fake_opener = environment("AGENT_VORNA_FAKE_OPENER");
    config.fake_opener = fake_opener && *fake_opener == "1";
    config.claude_path = expanded(value("AGENT_VORNA_CLAUDE", "claude_path"), environment);
    config.agy_path = expanded(value("AGENT_VORNA_AGY", "agy_path"), environment);

    // Has to come before standin_of, which looks at the chosen suite.
    config.selftest = selftest_of(arguments);
    config.standin = standin_of(arguments, config.selftest, environment);
    config.open_on_launch = has_argument(arguments, "--open");
    // Joined after the last call of value, or later sources would be missing from the text.
    config.source = joined_sources(sources);

    auto const* icon = file_member(file, "menubar_icon");
    config.menubar_icon = icon && icon->is_string() && icon->get_ref<std::string const&>() == "mono" ? "mono" : "colour";
    config.appearance = appearance_of(arguments, file);
    config.account_names = read_account_names(file_member_value(file, "account_names"));
    config.names_width = read_names_width(file_member_value(file, "names_width"));
    config.env_keys = env_fixed_keys(environment);
    config.auto_update = switch_of(environment, "AGENT_VORNA_AUTO_UPDATE", file, "auto_update_check");
    config.auto_install = install_switch_of(file);
    config.command_line_link = switch_of(environment, "AGENT_VORNA_COMMAND_LINE_LINK", file, "command_line_link");
    if (folder)
        config.config_file = scanner::join_path(*folder, "config.json");
    // Damage is only passed on here. Loading carries on with the defaults and leaves the file
    // untouched; set_aside_damaged_config does the moving.
    config.file_damage = read.damage;
    return config;
}

Config load_config(std::optional<std::string> const& folder)
{
    return load_config(folder, process_config_inputs());
}

nlohmann::ordered_json config_json(Config const& config)
{
    // The ordered type keeps keys in the order they are added. Optional texts without a value are
    // written as null, so their keys are present in every result.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["python"] = config.python;
    out["scan_path"] = config.scan_path;
    out["scan_args"] = config.scan_args;
    out["registry_path"] = optional_text(config.registry_path);
    out["registry_source"] = config.registry_source;
    out["scanner"] = config.scanner;
    out["state_path"] = optional_text(config.state_path);
    out["standin"] = config.standin;
    out["selftest"] = optional_text(config.selftest);
    out["open_on_launch"] = config.open_on_launch;
    out["interval_secs"] = config.interval_secs;
    out["source"] = config.source;
    out["shortcut"] = config.shortcut;
    out["replies"] = config.replies;
    out["fake_sender"] = optional_text(config.fake_sender);
    out["fake_log"] = optional_text(config.fake_log);
    out["codex_path"] = optional_text(config.codex_path);
    out["claude_path"] = optional_text(config.claude_path);
    out["agy_path"] = optional_text(config.agy_path);
    out["menubar"] = config.menubar;
    out["menubar_icon"] = config.menubar_icon;
    out["appearance"] = config.appearance;
    out["account_names"] = account_names_json(config.account_names);
    out["names_width"] = names_width_json(config.names_width);
    // Tests whether a value is present, not whether it is nonzero, so a scale of 0 is written as 0
    // and only a missing one as null.
    out["default_scale"] = config.default_scale ? nlohmann::ordered_json(*config.default_scale) : nullptr;
    out["size"] = config.size;
    out["fake_opener"] = config.fake_opener;
    out["env_keys"] = config.env_keys;
    out["config_file"] = optional_text(config.config_file);
    out["quiet"] = config.quiet;
    out["test_root"] = optional_text(config.test_root);
    out["shot"] = optional_text(config.shot);
    out["auto_update"] = config.auto_update;
    out["auto_install"] = config.auto_install;
    out["command_line_link"] = config.command_line_link;
    return out;
}

namespace {

// Guards the list below, and is held while the functions here read or change the environment, so
// the two stay in step with each other.
std::mutex own_helpers_lock;
std::vector<std::string> own_helpers;

} // namespace

void set_for_own_helpers(std::string const& name, std::string const& value)
{
    std::lock_guard lock(own_helpers_lock);
    // A variable that already exists was not set here, so it is neither changed nor listed, and
    // other programs still receive it. A failed setenv is not listed either.
    if (std::getenv(name.c_str()) != nullptr || ::setenv(name.c_str(), value.c_str(), 0) != 0)
        return;
    own_helpers.push_back(name);
}

std::vector<std::string> own_helper_variables()
{
    std::lock_guard lock(own_helpers_lock);
    // Returns a copy, so the caller can go through it without the lock.
    return own_helpers;
}

ProgramEnvironment::ProgramEnvironment(std::vector<std::string> entries)
    : m_entries(std::move(entries))
{
    // The pointers lead into the strings of m_entries, so those must not be changed or moved to
    // other storage afterwards. They are taken only once the vector is complete.
    for (auto& entry : m_entries)
        m_pointers.push_back(entry.data());
    // The null pointer ends the array, as the exec family of calls expects.
    m_pointers.push_back(nullptr);
}

ProgramEnvironment environment_for_programs()
{
    std::lock_guard lock(own_helpers_lock);
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view const text(*entry);
        // Whole names are compared, so listing "AB" does not remove "ABC=1". An entry without an
        // equals sign counts as a name in full.
        auto const name = text.substr(0, text.find('='));
        if (std::find(own_helpers.begin(), own_helpers.end(), name) == own_helpers.end())
            entries.emplace_back(text);
    }
    return ProgramEnvironment(std::move(entries));
}

} // namespace vorna::config
