/*
 * Checks how load_config merges defaults, config.json, environment variables and command-line
 * arguments into one Config. Most tests describe a run as an Inputs value and pass it to load,
 * which builds a temporary folder and injected lookups, so the result does not depend on the
 * machine's own variables. The rejection of a file and its later move aside are covered
 * separately, through file_damage and set_aside_damaged_config. The last test works on the real
 * process environment and starts a real child process, so it sets and clears its own variables.
 */
#include "src/config/config.h"
#include "src/open/scripts.h"

#include "tests/support/fixed_environment.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace vorna::config;
using nlohmann::json;
using vorna::testing::TempTree;

namespace {

// Each member has a default, so a case names just what it changes. Designated initialisers must
// follow the declaration order, so reordering these members breaks the cases that name several of
// them.
struct Inputs {
    std::map<std::string, std::string> environment = {};
    std::vector<std::string> arguments = {};
    std::optional<std::string> file = {}; // config.json's text; none: no file
    std::set<std::string> existing = {};
};

// The folder lives only for this call: the file has to be written before load_config runs, and the
// returned Config must not be used to reach it afterwards.
Config load(Inputs const& run)
{
    TempTree tree;
    std::optional<std::string> folder = tree.root();
    // An empty string still writes a file, one of zero bytes; only an unset optional leaves the
    // folder without config.json.
    if (run.file)
        tree.write("config.json", *run.file);
    ConfigInputs inputs;
    inputs.environment = vorna::testing::fixed_environment(run.environment);
    // The program's name takes the first place, as in argv, and the case's options follow it.
    inputs.arguments = {"agent-vorna"};
    inputs.arguments.insert(inputs.arguments.end(), run.arguments.begin(), run.arguments.end());
    // The set is copied into the lambda, and a path exists only if the case lists it, so the disk
    // is not consulted through this probe.
    inputs.exists = [existing = run.existing](std::string const& path) { return existing.contains(path); };
    auto config = load_config(folder, inputs);
    config.config_file.reset(); // the temporary folder's name differs per run
    return config;
}

Config load_file(std::string file)
{
    return load({.file = std::move(file)});
}

// An object whose member "junk" holds arrays nested to the given depth.
std::string nested_file(std::size_t arrays)
{
    // The surrounding object is a level of its own: 127 arrays give 128 levels. At least one array
    // is needed, since zero would leave "junk" without a value.
    return "{\"menubar\":\"icon\",\"junk\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

// An object of exactly the given length.
std::string file_of_length(std::size_t length)
{
    std::string const head = R"({"menubar":"icon","pad":")";
    // The 2 stands for the closing quote and brace. The head is 25 characters long, so the
    // shortest possible result is 27; a smaller length would wrap round in the unsigned
    // subtraction.
    return head + std::string(length - head.size() - 2, 'x') + "\"}";
}

} // namespace

TEST(Config, DefaultsWithoutFolderEnvironmentOrArguments)
{
    ConfigInputs inputs;
    inputs.environment = [](std::string_view) { return std::nullopt; };
    inputs.arguments = {"agent-vorna"};
    inputs.exists = [](std::string const& path) { return path == "/usr/local/bin/python3"; };
    auto config = load_config(std::nullopt, inputs);
    // Comparing the dumped text pins the member order and number forms such as 1.0 as well as the
    // values, so a new member in config_json has to be added here at its place.
    EXPECT_EQ(config_json(config).dump(),
        R"({"python":"/usr/local/bin/python3","scan_path":"","scan_args":["--json","--no-save"],)"
        R"("registry_path":null,"registry_source":"none","scanner":"rust","state_path":null,"standin":false,)"
        R"("selftest":null,"open_on_launch":false,"interval_secs":60,"source":"defaults",)"
        R"("shortcut":"Ctrl+Alt+Cmd+V","replies":"off","fake_sender":null,"fake_log":null,"codex_path":null,)"
        R"("claude_path":null,"agy_path":null,"menubar":"count","menubar_icon":"colour","appearance":"system",)"
        R"("account_names":{},"names_width":{},"default_scale":null,"size":1.0,"fake_opener":false,"env_keys":[],)"
        R"("config_file":null,"quiet":false,"test_root":null,"shot":null,"auto_update":true,"auto_install":false,)"
        R"("command_line_link":true})");
    // With no path reported as existing, python still gets a value instead of being left empty.
    inputs.exists = [](std::string const&) { return false; };
    EXPECT_EQ(load_config(std::nullopt, inputs).python, "/usr/bin/python3");
}

TEST(Config, IntervalComesFromTextThenTheFilesIntegerAndIsClamped)
{
    struct Case {
        Inputs run;
        std::uint64_t interval;
        std::string source;
    };
    // Text is clamped to 15 to 3600, but text that is no number gives 60. 18446744073709551616 is
    // 2^64, one more than 64 bits hold, so it counts as unreadable and is not clamped to 3600.
    // "-5" falls through to the file's 90 while the source still names the variable. In the file,
    // the string "120" is recorded as a source but the integer 120 is not, and 120.0 is no
    // integer.
    std::vector<Case> const cases = {
        {{.environment = {{"AGENT_VORNA_INTERVAL", "5"}}}, 15, "AGENT_VORNA_INTERVAL (env)"},
        {{.environment = {{"AGENT_VORNA_INTERVAL", "99999"}}}, 3600, "AGENT_VORNA_INTERVAL (env)"},
        {{.environment = {{"AGENT_VORNA_INTERVAL", "+120"}}}, 120, "AGENT_VORNA_INTERVAL (env)"},
        {{.environment = {{"AGENT_VORNA_INTERVAL", "-5"}}, .file = R"({"interval_secs":90})"}, 90,
            "AGENT_VORNA_INTERVAL (env)"},
        {{.environment = {{"AGENT_VORNA_INTERVAL", "abc"}}}, 60, "AGENT_VORNA_INTERVAL (env)"},
        {{.environment = {{"AGENT_VORNA_INTERVAL", " 120"}}}, 60, "AGENT_VORNA_INTERVAL (env)"},
        {{.file = R"({"interval_secs":120})"}, 120, "defaults"},
        {{.file = R"({"interval_secs":"120"})"}, 120, "interval_secs (config.json)"},
        {{.file = R"({"interval_secs":120.0})"}, 60, "defaults"},
        {{.file = R"({"interval_secs":-30})"}, 60, "defaults"},
        {{.environment = {{"AGENT_VORNA_INTERVAL", "18446744073709551616"}}}, 60, "AGENT_VORNA_INTERVAL (env)"},
    };
    for (auto const& c : cases) {
        auto config = load(c.run);
        EXPECT_EQ(config.interval_secs, c.interval) << c.run.file.value_or("") << " " << c.source;
        EXPECT_EQ(config.source, c.source);
    }
}

TEST(Config, SizeIsClampedConvertedFromTheOlderUnitAndSetByArgumentInStandIn)
{
    struct Case {
        std::string file;
        std::vector<std::string> arguments;
        double size;
    };
    // A size is taken as it stands only beside an integer size_base of 13; otherwise it is
    // converted, so 1.25 becomes 1.1, and 13.0 does not count as 13. The --size argument works
    // only together with --standin, replaces the file's value without conversion and is clamped,
    // as 9 to 1.5. An unreadable one is passed over for the next, and nan leaves 1.0.
    std::vector<Case> const cases = {
        {R"({"size":1.25,"size_base":13})", {}, 1.25},
        {R"({"size":1.25})", {}, 1.1},
        {R"({"size":1.5})", {}, 1.4},
        {R"({"size":2})", {}, 1.4},
        {R"({"size":0.5})", {}, 0.8},
        {R"({"size":1.05})", {}, 1.0},
        {R"({"size":0.9})", {}, 0.9},
        {R"({"size":0.9,"size_base":13})", {}, 0.9},
        {R"({"size":1.25,"size_base":13.0})", {}, 1.1},
        {R"({"size":"1.25"})", {}, 1.0},
        {R"({"size":1.25})", {"--size=1.3", "--standin"}, 1.3},
        {R"({"size":1.25})", {"--size=1.3"}, 1.1},
        {"", {"--size=abc", "--size=1.2", "--standin"}, 1.2},
        {"", {"--size=9", "--standin"}, 1.5},
        {"", {"--size=nan", "--standin"}, 1.0},
    };
    // The comparison allows a few units in the last place, so a converted size need not match the
    // literal bit for bit.
    for (auto const& c : cases)
        EXPECT_DOUBLE_EQ(load({.arguments = c.arguments, .file = c.file}).size, c.size)
            << c.file << " " << ::testing::PrintToString(c.arguments);
}

TEST(Config, DefaultScaleKeepsZeroAndOneTo504Hours)
{
    // Values outside the range are dropped, not clamped: 505 gives no scale instead of 504. The
    // text is spliced in raw, so the quoted 24 reaches the loader as a JSON string and is refused
    // for its type.
    std::vector<std::pair<std::string, std::optional<double>>> const cases = {
        {"0", 0.0}, {"0.5", std::nullopt}, {"505", std::nullopt}, {"504", 504.0}, {"1", 1.0}, {"\"24\"", std::nullopt}};
    for (auto const& [value, scale] : cases)
        EXPECT_EQ(load_file(R"({"default_scale":)" + value + "}").default_scale, scale) << value;
}

TEST(Config, EnvironmentWinsKeyByKeyAndIsRecordedInOrder)
{
    auto config = load({.environment = {{"AGENT_VORNA_SCAN", "x"}, {"AGENT_VORNA_SHORTCUT", ""}},
        .file = R"({"menubar":"icon","shortcut":"Ctrl+Alt+K","replies":"On"})"});
    // The order is the loader's own, not the file's, where menubar comes first. A key is recorded
    // for having been given, even if its value is then refused, as "On" is for replies.
    EXPECT_EQ(config.source, "AGENT_VORNA_SCAN (env), shortcut (config.json), replies (config.json), menubar (config.json)");
    EXPECT_EQ(config.scan_path, "x");
    EXPECT_EQ(config.shortcut, "Ctrl+Alt+K") << "an empty variable leaves the file in force";
    EXPECT_EQ(config.replies, "off") << "only exactly on";
    EXPECT_EQ(config.menubar, "icon");
    // AGENT_VORNA_SCAN is set, yet it is not among the keys that env_keys reports.
    EXPECT_TRUE(config.env_keys.empty());

    auto fixed = load({.environment = {{"AGENT_VORNA_MENUBAR", "bar"}, {"AGENT_VORNA_SHORTCUT", "Alt+K"},
                           {"AGENT_VORNA_AUTO_UPDATE", "  "}, {"AGENT_VORNA_SCANNER", "python"}},
        .file = R"({"auto_update_check":"off"})"});
    // Two spaces are enough to list auto_update_check here, although the variable decides nothing
    // and is missing from source. The refused "bar" still lists menubar.
    EXPECT_EQ(fixed.env_keys, (std::vector<std::string> {"shortcut", "menubar", "auto_update_check"}));
    // An unknown word from the environment gives the default.
    EXPECT_EQ(fixed.menubar, "count");
    EXPECT_EQ(fixed.scanner, "rust");
    EXPECT_EQ(fixed.source, "AGENT_VORNA_SCANNER (env), AGENT_VORNA_SHORTCUT (env), AGENT_VORNA_MENUBAR (env)");
    EXPECT_FALSE(fixed.auto_update) << "blank variable: the file decides";
}

TEST(Config, HomeExpansionOnlyForTildeSlash)
{
    // HOME comes from the injected environment, and values from the file are expanded in the same
    // way as those from variables.
    auto config = load({.environment = {{"HOME", "/home/ada"}, {"AGENT_VORNA_CODEX", "~/bin/codex"},
                            {"AGENT_VORNA_CLAUDE", "~"}, {"AGENT_VORNA_AGY", "~x/agy"}},
        .file = R"({"fake_log":"~/log.txt"})"});
    EXPECT_EQ(config.codex_path, "/home/ada/bin/codex");
    EXPECT_EQ(config.claude_path, "~");
    EXPECT_EQ(config.agy_path, "~x/agy");
    EXPECT_EQ(config.fake_log, "/home/ada/log.txt");
    // Without HOME the path is kept as written, tilde included.
    EXPECT_EQ(load({.environment = {{"AGENT_VORNA_CODEX", "~/bin/codex"}}}).codex_path, "~/bin/codex");
}

TEST(Config, SwitchesReadOffWordsBooleansAndOtherTypes)
{
    struct Case {
        std::string file;
        bool auto_update;
        bool auto_install;
    };
    // The defaults are on for auto_update and off for auto_install, so each expected value that
    // differs from them shows a word or boolean that was understood. Words are trimmed and matched
    // in any case; "y", a blank string and the numbers 0 and 1 leave the default.
    std::vector<Case> const cases = {
        {R"({"auto_update_check":"Off ","auto_install_updates":"YES"})", false, true},
        {R"({"auto_update_check":" ","auto_install_updates":"y"})", true, false},
        {R"({"auto_update_check":false,"auto_install_updates":true})", false, true},
        {R"({"auto_update_check":0,"auto_install_updates":1})", true, false},
        {R"({"auto_update_check":"no","auto_install_updates":" on "})", false, true},
    };
    for (auto const& c : cases) {
        auto config = load_file(c.file);
        EXPECT_EQ(config.auto_update, c.auto_update) << c.file;
        EXPECT_EQ(config.auto_install, c.auto_install) << c.file;
    }
    EXPECT_FALSE(load({.environment = {{"AGENT_VORNA_COMMAND_LINE_LINK", "FALSE"}}}).command_line_link);
    // A variable with an unknown word hides the file and gives the default, unlike a blank
    // variable, which lets the file decide.
    EXPECT_TRUE(load({.environment = {{"AGENT_VORNA_AUTO_UPDATE", "later"}}, .file = R"({"auto_update_check":false})"})
                    .auto_update);
}

TEST(Config, ArgumentsDecideSelfTestStandInOpenAndAppearance)
{
    auto selftest = load({.arguments = {"--selftest"}});
    EXPECT_EQ(selftest.selftest, "standin");
    EXPECT_TRUE(selftest.standin);
    EXPECT_FALSE(load({.arguments = {"--selftest=live"}}).standin);
    EXPECT_TRUE(load({.arguments = {"--selftest=live", "--scene=a"}}).standin);
    EXPECT_TRUE(load({.environment = {{"AGENT_VORNA_STANDIN", "1"}}, .arguments = {"--selftest=live"}}).standin);
    EXPECT_TRUE(load({.arguments = {"--selftest=lanes"}}).standin);
    // The first self-test option wins; the later bare one does not reset it.
    EXPECT_EQ(load({.arguments = {"--selftest=mine", "--selftest"}}).selftest, "mine");
    EXPECT_TRUE(load({.arguments = {"--open"}}).open_on_launch);
    // The option must match as a whole: sharing the prefix "--open" is not enough.
    EXPECT_FALSE(load({.arguments = {"--open-session=a"}}).open_on_launch);
    EXPECT_EQ(load({.arguments = {"--appearance=dark"}, .file = R"({"appearance":"light"})"}).appearance, "dark");
    // An unknown value in the argument gives the default and does not fall back to the file's
    // "light".
    EXPECT_EQ(load({.arguments = {"--appearance=Dark"}, .file = R"({"appearance":"light"})"}).appearance, "system");
    EXPECT_EQ(load_file(R"({"appearance":"light"})").appearance, "light");
    EXPECT_EQ(load_file(R"({"menubar_icon":"mono"})").menubar_icon, "mono");
    EXPECT_EQ(load_file(R"({"menubar_icon":"Mono"})").menubar_icon, "colour");
}

TEST(Config, RegistryFallsBackToTheAppsOwnFolder)
{
    TempTree tree;
    tree.write("registry.json", "{}");
    // load's probe knows only paths named beforehand, and this folder's name is not known until it
    // is made, so the process's own inputs are used. The environment is then blanked to keep a
    // variable on the machine from naming another registry.
    ConfigInputs inputs = process_config_inputs();
    inputs.environment = [](std::string_view) { return std::nullopt; };
    auto own = load_config(tree.root(), inputs);
    EXPECT_EQ(own.registry_path, tree.root() + "/registry.json");
    EXPECT_EQ(own.registry_source, "the app's own folder");
    EXPECT_EQ(own.config_file, tree.root() + "/config.json") << "named whether or not it exists";
    EXPECT_EQ(own.state_path, std::nullopt);

    // A configured path is kept although the probe reports no such file; existence is not a
    // condition for it.
    auto configured = load({.environment = {{"AGENT_VORNA_REGISTRY", "/nowhere/r.json"}}});
    EXPECT_EQ(configured.registry_path, "/nowhere/r.json");
    EXPECT_EQ(configured.registry_source, "set in config or environment");
}

TEST(Config, AFileThatIsNoObjectCountsAsAbsent)
{
    // The dump leaves file_damage out, which is why a damaged file and a missing one can compare
    // equal here. It also relies on load clearing config_file, as each run has a different folder.
    auto none = config_json(load({})).dump();
    for (std::string file : {"[1,2]", "not json", "", R"("text")", "{\"size\":"})
        EXPECT_EQ(config_json(load_file(file)).dump(), none) << file;
}

TEST(Config, AFileTooDeepOrTooLargeIsDamagedAndGivesTheDefaults)
{
    std::string const too_deep = "is not JSON or nests deeper than 128 levels";
    struct Case {
        std::string name;
        std::string file;
        std::optional<std::string> damage;
    };
    // Each limit is tested on both sides. The million-level file holds about two million brackets
    // and is still refused for its depth, not its size. Broken JSON and excessive depth share one
    // message.
    std::vector<Case> const cases = {
        {"128 levels", nested_file(127), std::nullopt},
        {"129 levels", nested_file(128), too_deep},
        {"a million levels", nested_file(1'000'000), too_deep},
        {"exactly the cap", file_of_length(kConfigFileCap), std::nullopt},
        {"one byte over the cap", file_of_length(kConfigFileCap + 1), "is larger than 4 MB"},
        {"not JSON", "{\"menubar\":", too_deep},
        {"no object", "[1,2]", "does not hold a JSON object"},
    };
    for (auto const& c : cases) {
        auto config = load_file(c.file);
        EXPECT_EQ(config.file_damage, c.damage) << c.name;
        // Accepted files all ask for "icon", so "count" shows that nothing from a damaged file was
        // used.
        EXPECT_EQ(config.menubar, c.damage ? "count" : "icon") << c.name;
    }
    EXPECT_EQ(load({}).file_damage, std::nullopt) << "a missing file is no damage";
}

TEST(Config, ADamagedFileIsMovedAsideWithItsBytesKept)
{
    constexpr double kNow = 1'798'000'000; // 2026-12-23T04:26:40Z
    TempTree tree;
    auto const damaged = nested_file(1000);
    auto const path = tree.write("config.json", damaged);
    // The caller's reason is put into the message as given, and the time goes into the file name
    // in compact UTC form, so 04:26:40 appears as 042640.
    EXPECT_EQ(set_aside_damaged_config(path, "is not JSON", kNow),
        "config.json is not JSON: kept aside as config.unreadable-20261223T042640Z-0.json; using the defaults");
    EXPECT_FALSE(std::filesystem::exists(path)) << "the next save starts a fresh file";
    EXPECT_EQ(vorna::testing::read_all(tree.path("config.unreadable-20261223T042640Z-0.json")), damaged);

    // The first call has already moved the file, so this one has nothing to move and must report
    // that in its text. Only the start is compared, leaving the detail in the brackets free.
    auto const gone = set_aside_damaged_config(path, "is not JSON", kNow);
    EXPECT_TRUE(gone.starts_with("config.json is not JSON and could not be kept aside (")) << gone;
}

TEST(Config, AccountNamesAndWidthsAreNormalised)
{
    // In the raw string, \t and \n are JSON escapes, so the name really holds a tab and a line
    // break; that run becomes one space and the ends are trimmed. Names that are not strings, are
    // blank after trimming or have an empty key are dropped. For widths, 123.5 rounds to 124,
    // while 59.9 is dropped instead of being rounded up to 60, and the key "POP" is not accepted.
    auto config = load_file(R"({"account_names":{"a":"  Ada\t\nLovelace ","b":3,"c":"   ","":"x"},)"
                            R"("names_width":{"pop":59.9,"torn":123.5,"POP":100}})");
    EXPECT_EQ(config.account_names, (AccountNames {{"a", "Ada Lovelace"}}));
    EXPECT_EQ(config.names_width, (NamesWidth {{"torn", 124}}));
}

// Variables set for the program's own helpers (the web engine's processes)
// stay out of what the person's programs are started with; the person's own
// values, even of the same names, reach them.
TEST(OwnHelpers, SetWhatThePersonLeftUnsetAndKeepItFromTheirPrograms)
{
    ::unsetenv("VORNA_TEST_HELPER_OURS");
    ::setenv("VORNA_TEST_HELPER_THEIRS", "mine", 1);
    // The variables must be prepared before these two calls, because what is already set decides
    // the outcome: the unset one is set and remembered, the other keeps its value and is not
    // remembered.
    set_for_own_helpers("VORNA_TEST_HELPER_OURS", "1");
    set_for_own_helpers("VORNA_TEST_HELPER_THEIRS", "2");
    EXPECT_STREQ(std::getenv("VORNA_TEST_HELPER_OURS"), "1");
    EXPECT_STREQ(std::getenv("VORNA_TEST_HELPER_THEIRS"), "mine");
    auto const ours = own_helper_variables();
    EXPECT_NE(std::find(ours.begin(), ours.end(), "VORNA_TEST_HELPER_OURS"), ours.end());
    EXPECT_EQ(std::find(ours.begin(), ours.end(), "VORNA_TEST_HELPER_THEIRS"), ours.end());

    auto environment = environment_for_programs();
    auto const& entries = environment.entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "VORNA_TEST_HELPER_THEIRS=mine"), entries.end());
    // Searching for the name with its equals sign finds the variable whatever its value.
    EXPECT_EQ(std::find_if(entries.begin(), entries.end(),
                  [](std::string const& e) { return e.starts_with("VORNA_TEST_HELPER_OURS="); }),
        entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "PATH=" + std::string(std::getenv("PATH"))), entries.end());
    // The pointer array must end in a null, as the exec functions expect. The assertion stops the
    // test here, before the array is read further.
    ASSERT_EQ(environment.envp()[entries.size()], nullptr);
    EXPECT_STREQ(environment.envp()[0], entries[0].c_str());

    // A terminal started for a session gets that environment.
    TempTree tree;
    auto const out = tree.path("env.txt");
    // After -c, "sh" fills $0, so the path given to start_terminal arrives as $1. The output is
    // written under another name and then renamed, so the final name appears only once the text is
    // complete.
    vorna::open::Terminal const terminal {"/bin/sh", {"-c", "env > \"$1\".part && mv \"$1\".part \"$1\"", "sh"}};
    ASSERT_TRUE(vorna::open::start_terminal(terminal, out).has_value());
    // The child runs on its own, so the test polls for the file, for at least 20 seconds (1000
    // waits of 20 ms) before giving up.
    for (int waited = 0; waited < 1000 && !std::filesystem::exists(out); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto const seen = vorna::testing::read_all(out);
    // The line break in the search text makes sure that the value is exactly "mine" and not merely
    // begins with it.
    EXPECT_NE(seen.find("VORNA_TEST_HELPER_THEIRS=mine\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("VORNA_TEST_HELPER_OURS="), std::string::npos) << seen;
    ::unsetenv("VORNA_TEST_HELPER_OURS");
    ::unsetenv("VORNA_TEST_HELPER_THEIRS");
}
