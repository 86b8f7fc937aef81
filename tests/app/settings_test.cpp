/*
 * Checks how settings are reported, validated, applied to a running application and written to
 * config.json. Each test builds an App on the headless platform in its own temporary folder,
 * mostly changes it through apply_setting, and compares the answer with the live state, the file,
 * the log lines and what the headless platform recorded. Run mode, guard and log sinks are
 * process-wide: the App constructor sets them and its destructor puts them back. Two Apps may be
 * alive in one test, but no test reads log lines once it has made a second one.
 */
#include "src/state/settings.h"

#include "src/state/launch_clock.h"
#include "src/platform/guard.h"
#include "src/platform/headless/platform.h"
#include "tests/support/fixed_environment.h"
#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace vorna;
using namespace vorna::lib;
using nlohmann::json;
using platform::headless::HeadlessPlatform;
using vorna::testing::read_all;
using vorna::testing::TempTree;

namespace {

// RealSaving is the one kind that writes config.json. The other three count as test runs: they
// load as quiet, get a test root and publish RunMode::Test. StandIn and SelfTest differ from Test
// by an extra argument.
enum class Run { RealSaving, StandIn, Test, SelfTest };

// One running application on the headless platform, with its config.json in
// a temporary folder.
struct App {
    // The configuration is loaded first, then the mode is published and the guard reset, and only
    // then is the state built from the loaded values. setup_app is not called here, so no shortcut
    // is registered and no menu is filled; a test that needs either arranges it itself.
    explicit App(Run run, std::map<std::string, std::string> environment = {}, std::string file = "")
    {
        // An empty text means no config.json at all, so has_file() can later tell whether anything
        // was saved.
        if (!file.empty())
            tree.write("config/config.json", file);
        config::ConfigInputs inputs;
        inputs.environment = vorna::testing::fixed_environment(environment);
        inputs.arguments = {"agent-vorna"};
        if (run == Run::StandIn)
            inputs.arguments.push_back("--standin");
        if (run == Run::SelfTest)
            inputs.arguments.push_back("--selftest=live");
        inputs.exists = [](std::string const&) { return false; };
        auto loaded = config::load_config(tree.path("config"), inputs);
        bool const test_run = run != Run::RealSaving;
        loaded.quiet = test_run;
        if (test_run)
            loaded.test_root = tree.root();
        config::publish_run_mode(test_run ? config::RunMode::Test : config::RunMode::Real);
        platform::reset_guard_for_tests();
        platform::set_guard_line_sink_for_tests([](std::string const&) {});
        // Cuts the prefix up to the first "] ", so tests compare the message alone: "[x]
        // appearance: dark" is kept as "appearance: dark".
        set_log_sink_for_tests([this](std::string const& line) { lines.push_back(line.substr(line.find("] ") + 2)); });

        api::EngineSetup setup;
        setup.home = tree.root();
        setup.data_dir = tree.path("data");
        setup.cache_dir = tree.path("cache");
        setup.interval_secs = loaded.interval_secs;
        state = std::make_shared<AppState>(loaded, setup.data_dir, setup.cache_dir, api::new_engine(setup));
        states.register_app(state);
        // Replaces the switches as a whole. outside_applications starts as false, so turning
        // launch at login on is not refused unless a test sets it.
        state->switches.change([&](ProcessSwitches& switches) {
            switches = {.auto_update_check = loaded.auto_update, .auto_install = loaded.auto_install,
                .outside_applications = false};
        });
    }

    ~App()
    {
        // The sink holds the address of this App, so it has to go before lines is destroyed.
        set_log_sink_for_tests({});
        platform::set_guard_line_sink_for_tests({});
        config::reset_published_run_mode_for_tests();
    }

    // Gives the full settings object after the change, or the message of the refusal.
    Result<json> set(std::string const& key, json value) { return apply_setting(handle, key, std::move(value)); }
    json file() const { return json::parse(read_all(tree.path("config/config.json"))); }
    bool has_file() const { return std::filesystem::exists(tree.path("config/config.json")); }

    TempTree tree;
    HeadlessPlatform platform;
    SharedStates states;
    std::shared_ptr<AppState> state;
    std::vector<std::string> lines;
    int presses = 0;
    // Declared last because it is built from platform and states; members are created in
    // declaration order and destroyed in reverse. The callback counts presses of the shortcut.
    AppHandle handle {platform, states, [this] { ++presses; }, {}};
};

// Folds both outcomes into one text, so a value that is wrongly let through shows as "accepted"
// next to the expected message.
std::string refusal(App& app, std::string const& key, json value)
{
    auto answer = app.set(key, std::move(value));
    return answer ? std::string("accepted") : answer.error();
}

} // namespace

TEST(Settings, TheDefaultsAsThePageSeesThem)
{
    App app(Run::RealSaving);
    auto settings = settings_json(app.handle);
    // A setting added to or removed from the page's object has to change this count too.
    EXPECT_EQ(settings.size(), 24u);
    // The JSON object keeps its keys sorted, which makes the start of the dump predictable.
    EXPECT_TRUE(settings.dump().starts_with(R"({"account_names":{},"appearance":"system",)"));
    EXPECT_EQ(settings["shortcut"], "Ctrl+Alt+Cmd+V");
    // The setting keeps the spelling Cmd, while the label shown to the person says Super.
    EXPECT_EQ(settings["shortcut_label"], "Ctrl+Alt+Super+V");
    EXPECT_EQ(settings["menubar"], "count");
    EXPECT_EQ(settings["menubar_icon"], "colour");
    EXPECT_EQ(settings["default_scale"], nullptr);
    EXPECT_EQ(settings["size"], 1.0);
    EXPECT_EQ(settings["interval_secs"], 60);
    // The factor between size and window zoom: size 1.0 gives a zoom of about 1.083.
    EXPECT_EQ(settings["base"], 13.0 / 12.0);
    EXPECT_EQ(settings["fixed_by_env"], json::array());
    EXPECT_EQ(settings["saved"], true);
    EXPECT_EQ(settings["replies"], "off");
    EXPECT_EQ(settings["update_available"], nullptr);
    EXPECT_EQ(settings["config_file"], app.tree.path("config/config.json"));

    App fixed(Run::RealSaving, {{"AGENT_VORNA_SHORTCUT", "Alt+K"}});
    EXPECT_EQ(settings_json(fixed.handle)["fixed_by_env"], json::array({"shortcut"}));
    // Alt+J is well formed; it is refused because the environment has already fixed the shortcut.
    EXPECT_EQ(refusal(fixed, "shortcut", "Alt+J"), "shortcut is set by an environment variable");
}

TEST(Settings, ValuesOutsideEachRuleAreRefusedWithItsMessage)
{
    App app(Run::RealSaving);
    struct Case {
        std::string key;
        json value;
        std::string message;
    };
    // 14 and 3601 sit just outside the interval's range, and 60.0 fails although it equals 60,
    // because a whole number is required. Choices are case sensitive. "off" is refused for replies
    // even though it is the value reported. The size row is text on purpose: a number that is too
    // large is clamped, not refused.
    std::vector<Case> const cases = {
        {"interval_secs", 14, "15 to 3600 seconds"},
        {"interval_secs", 3601, "15 to 3600 seconds"},
        {"interval_secs", -60, "15 to 3600 seconds"},
        {"interval_secs", 60.0, "15 to 3600 seconds"},
        {"interval_secs", "60", "15 to 3600 seconds"},
        {"size", "1.2", "a number"},
        {"default_scale", 0.5, "hours, fitted or last used"},
        {"default_scale", 505, "hours, fitted or last used"},
        {"default_scale", -1, "hours, fitted or last used"},
        {"default_scale", true, "hours, fitted or last used"},
        {"default_scale", "24", "hours, fitted or last used"},
        {"menubar", "Count", "count or icon"},
        {"menubar_icon", "color", "Color or Mono"},
        {"appearance", "Dark", "Match system, Light or Dark"},
        {"replies", "off", "replies are not part of this build"},
        {"command_line_link", false, "unknown setting command_line_link"},
        {"auto_install", true, "unknown setting auto_install"},
        {"shortcut", 5, "expected text"},
        {"account_names", json::array(), "account names: an object of id and name"},
        {"names_width", 3, "expected an object"},
        {"autostart", "yes", "true or false"},
        {"auto_update_check", 1, "true or false"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(refusal(app, c.key, c.value), c.message) << c.key << " " << c.value.dump();
    // The cases share one App that started without a file, so a single write by any of them would
    // show here.
    EXPECT_FALSE(app.has_file()) << "a refusal writes nothing";
    App fixed(Run::RealSaving, {{"AGENT_VORNA_INTERVAL", "90"}});
    EXPECT_EQ(refusal(fixed, "interval_secs", 120), "interval_secs is set by an environment variable");
}

TEST(Settings, AcceptedChangesApplyAtOnceAndReachConfigJson)
{
    // agent_folders is not touched by this test and has to survive the rewriting of the file.
    App app(Run::RealSaving, {}, R"({"agent_folders":[],"menubar":"count"})");
    // The zoom is read from this window further down, so it must exist before the size changes.
    ASSERT_TRUE(app.platform.windows().create({.label = "main"}));

    ASSERT_TRUE(app.set("interval_secs", 15));
    EXPECT_EQ(app.state->engine->interval_secs.load(), 15u);
    // 2 is above the largest size, so 1.5 is stored, and the answer carries the stored value.
    auto settings = app.set("size", 2);
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)["size"], 1.5);
    // 1.5 times 13/12 is 1.625.
    EXPECT_DOUBLE_EQ(*app.platform.headless_window("main")->zoom(), 1.625);
    ASSERT_TRUE(app.set("default_scale", nullptr));
    // Runs of spaces shrink to one and the ends are trimmed; a name that is blank after that is
    // dropped, which leaves one entry.
    ASSERT_TRUE(app.set("account_names", json {{"acct", "  Ada   Lovelace "}, {"other", "   "}}));
    ASSERT_TRUE(app.set("names_width", json {{"pop", 260.4}, {"torn", 50}, {"side", 300}}));
    ASSERT_TRUE(app.set("appearance", "dark"));
    // The new look is posted to the application's queue, so nothing is applied until the queue
    // runs.
    app.platform.headless_app().run_posted();
    EXPECT_EQ(app.platform.headless_look().applied(), std::vector {platform::Appearance::Dark});

    // 260.4 is saved as 260, while the widths 50 and 300 are left out. The null scale is written
    // as null, and size brings size_base along. Parsed values are compared, so spacing and key
    // order in the file do not matter.
    EXPECT_EQ(app.file(), json::parse(R"({"account_names":{"acct":"Ada Lovelace"},"agent_folders":[],)"
                                      R"("appearance":"dark","default_scale":null,"interval_secs":15,)"
                                      R"("menubar":"count","names_width":{"pop":260},"size":1.5,"size_base":13})"));
    EXPECT_EQ(app.lines, (std::vector<std::string> {"account names: 1 named", "appearance: dark"}));
}

TEST(Settings, ARunWithoutRealDataChangesLiveStateOnly)
{
    App app(Run::StandIn);
    ASSERT_TRUE(app.set("menubar", "icon"));
    // The answer says true although the platform is never asked: without real data, the wish is
    // only recorded.
    auto settings = app.set("autostart", true);
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)["menubar"], "icon");
    EXPECT_EQ((*settings)["saved"], false);
    EXPECT_EQ((*settings)["autostart"], true) << "the recorded value";
    EXPECT_FALSE(app.has_file());
    EXPECT_TRUE(app.platform.headless_autostart().requests().empty()) << "the real login item is not touched";
    EXPECT_EQ(app.lines, std::vector<std::string> {"launch at login on (not saved: stand-in)"});
}

TEST(Settings, AFailedSaveKeepsTheLiveChangeButNotAnUpdateSwitch)
{
    App app(Run::RealSaving);
    // A plain file in place of the folder makes the save fail whatever rights the test runs with.
    std::filesystem::remove_all(app.tree.path("config"));
    app.tree.write("config", "a file where the folder should be");
    auto menubar = app.set("menubar", "icon");
    ASSERT_FALSE(menubar);
    EXPECT_TRUE(menubar.error().starts_with(app.tree.path("config/config.json") + ": ")) << menubar.error();
    // The live value changes before the save and is not rolled back when the save fails.
    EXPECT_EQ(app.state->live.copy().menubar, "icon");

    // For this switch the save has to succeed first, so it stays on.
    ASSERT_FALSE(app.set("auto_update_check", false));
    EXPECT_TRUE(app.state->switches.copy().auto_update_check);
    EXPECT_TRUE(app.lines.empty());
}

TEST(Settings, AChangeThatWouldOutgrowTheFileIsRefusedAndChangesNothing)
{
    std::string const before = R"({"menubar":"icon"})";
    App app(Run::RealSaving, {}, before);
    json names = json::object();
    // Each key has 75 characters, so 60,000 of them come to 4.5 million bytes before any name is
    // counted, which is past the limit.
    for (int i = 0; i < 60'000; ++i)
        names[fmt::format("account-{:06}-{}", i, std::string(60, 'a'))] = fmt::format("Name {}", i);
    auto refused = app.set("account_names", names);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
        app.tree.path("config/config.json")
            + ": this change would make the file larger than the 4 MB it is read back at, so nothing was changed");
    EXPECT_EQ(read_all(app.tree.path("config/config.json")), before);
    // Unlike a save that fails on disk, this refusal comes before the live state is changed.
    EXPECT_TRUE(app.state->live.copy().account_names.empty());
    EXPECT_EQ(settings_json(app.handle)["account_names"], json::object());

    ASSERT_TRUE(app.set("account_names", {{"a", "Ada"}})) << "a change that fits is saved";
    EXPECT_EQ(app.file()["account_names"], json({{"a", "Ada"}}));
}

TEST(Settings, ATakenShortcutKeepsThePreviousOne)
{
    App app(Run::RealSaving);
    // Stands in for the menu that set-up would build; the text "?" shows whether the entry gets
    // rewritten.
    app.state->menu.change([](auto& menu) { menu = platform::Menu {{.id = "toggle", .text = "?"}}; });
    ASSERT_TRUE(change_shortcut(app.handle, "Ctrl+Alt+Cmd+V"));
    app.state->shortcut_ok = true;

    // From here on each registration fails, including the attempt to take the old shortcut back.
    app.platform.headless_shortcut().set_taken(true);
    EXPECT_EQ(refusal(app, "shortcut", "Ctrl+Alt+K"), "Ctrl+Alt+K is taken by another app or the system");
    EXPECT_FALSE(app.state->shortcut_ok.load()) << "the previous one is taken now too";
    EXPECT_EQ(app.state->live.copy().shortcut, "Ctrl+Alt+Cmd+V");
    // The entry names the shortcut still in the settings, not the one that was asked for.
    EXPECT_EQ(app.state->menu.copy()->front().text, "Show or hide (Ctrl+Alt+Super+V is taken)");

    app.platform.headless_shortcut().set_taken(false);
    ASSERT_TRUE(app.set("shortcut", "Ctrl+Alt+K"));
    EXPECT_TRUE(app.state->shortcut_ok.load());
    EXPECT_EQ(app.file()["shortcut"], "Ctrl+Alt+K");
    EXPECT_EQ(app.state->menu.copy()->front().text, "Show or hide \u00B7 Ctrl+Alt+K");
    EXPECT_EQ(app.lines.back(), "shortcut changed to Ctrl+Alt+K");
    EXPECT_TRUE(app.platform.headless_shortcut().press());
    EXPECT_EQ(app.presses, 1);
    EXPECT_TRUE(refusal(app, "shortcut", "Ctrl+Nope+").starts_with("not a shortcut: "));
}

TEST(Settings, ATestRunAcceptsAShortcutWithoutRegisteringIt)
{
    App app(Run::Test);
    ASSERT_TRUE(app.set("shortcut", "Alt+Space"));
    // Counts as held although the platform saw no attempt; the text is still parsed, so an empty
    // one is refused below.
    EXPECT_TRUE(app.state->shortcut_ok.load());
    EXPECT_TRUE(app.platform.headless_shortcut().attempts().empty());
    EXPECT_TRUE(refusal(app, "shortcut", "").starts_with("not a shortcut: "));
}

TEST(Settings, LaunchAtLoginInARealRun)
{
    App app(Run::RealSaving);
    app.state->switches.change([](ProcessSwitches& switches) { switches.outside_applications = true; });
    EXPECT_EQ(refusal(app, "autostart", true),
        "Dador Vorna opens at login once it is installed in your applications (under ~/.local, /usr, /opt or another prefix).");
    EXPECT_EQ(refusal(app, "autostart", false), "accepted") << "turning it off is never refused";
    app.state->switches.change([](ProcessSwitches& switches) { switches.outside_applications = false; });
    auto on = app.set("autostart", true);
    ASSERT_TRUE(on);
    EXPECT_EQ((*on)["autostart"], true);
    EXPECT_TRUE(app.platform.headless_autostart().enabled());
    app.platform.headless_autostart().fail_with("no autostart folder");
    EXPECT_EQ(refusal(app, "autostart", false), "launch at login: no autostart folder");
    // The refusal and the platform failure log nothing, so two lines remain from three later
    // calls.
    EXPECT_EQ(app.lines, (std::vector<std::string> {"launch at login off", "launch at login on"}));
}

TEST(Settings, DebugAppearanceOnlyInSelfTests)
{
    App plain(Run::Test);
    auto refused = debug_appearance(plain.handle, "dark");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "only in --selftest");

    App self(Run::SelfTest);
    // Anything but "dark" and "system" ends up as Light here, even an unknown or empty word. The
    // five changes wait in the queue and are applied in order by one run.
    for (auto mode : {"light", "sepia", "", "dark", "system"})
        ASSERT_TRUE(debug_appearance(self.handle, mode));
    self.platform.headless_app().run_posted();
    using platform::Appearance;
    EXPECT_EQ(self.platform.headless_look().applied(),
        (std::vector {Appearance::Light, Appearance::Light, Appearance::Light, Appearance::Dark, Appearance::System}));
    EXPECT_EQ(self.state->live.copy().appearance, "system") << "the live setting is not touched";
}

TEST(Settings, ShortcutPauseLetsGoAndTakesBackOnlyAHeldShortcut)
{
    App app(Run::RealSaving);
    auto& shortcut = app.platform.headless_shortcut();
    shortcut_pause(app.handle, true);
    // Pausing unregisters even though nothing was held.
    EXPECT_EQ(shortcut.unregistrations(), 1);
    shortcut_pause(app.handle, false);
    EXPECT_TRUE(shortcut.attempts().empty()) << "shortcut_ok is false: it was taken";
    app.state->shortcut_ok = true;
    shortcut_pause(app.handle, false);
    EXPECT_TRUE(shortcut.registered());
}
