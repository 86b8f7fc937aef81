/*
 * Runs the whole set-up of the application on the headless platform and checks what it logs,
 * creates and registers in test and real runs. RunningSetup publishes the run mode, catches log
 * lines and prepares the inputs; a test may adjust these before run() calls setup_app, and
 * afterwards reads the result through states and platform. The folders come from HOME or
 * AGENT_VORNA_TEST_DIR in a fixed environment, so each run stays inside its TempTree. The tree is
 * declared before the set-up that uses it and therefore outlives it. Two tests call helpers beside
 * the set-up or start several set-ups to check the lock on the data folder.
 */
#include "src/setup/setup.h"

#include "engine/service/api/api.h"
#include "src/state/app_context.h"
#include "src/state/launch_clock.h"
#include "src/platform/guard.h"
#include "src/platform/headless/platform.h"
#include "tests/support/fixed_environment.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <unistd.h>
#include <string>
#include <vector>

using namespace vorna;
using namespace vorna::lib;
using platform::headless::HeadlessPlatform;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;

namespace {

struct RunningSetup {
    // The mode goes to two places, the published one and the inputs, and both must agree. The
    // default program path lies under /usr and so counts as installed.
    RunningSetup(config::RunMode mode, std::map<std::string, std::string> environment)
    {
        config::publish_run_mode(mode);
        platform::reset_guard_for_tests();
        platform::set_guard_line_sink_for_tests([](std::string const&) {});
        set_log_sink_for_tests([this](std::string const& line) { lines.push_back(line.substr(line.find("] ") + 2)); });
        inputs.mode = mode;
        inputs.environment = vorna::testing::fixed_environment(environment);
        inputs.arguments = {"agent-vorna"};
        inputs.program_path = "/usr/bin/agent-vorna";
    }

    ~RunningSetup()
    {
        // A set-up that was refused has no application, so there is no engine to stop.
        if (states.has_app())
            api::stop_engine(*states.app()->engine);
        // The threads go after the engine is stopped and while lines and the sinks still exist,
        // since they may log until the end.
        threads.reset();
        set_log_sink_for_tests({});
        platform::set_guard_line_sink_for_tests({});
        config::reset_published_run_mode_for_tests();
    }

    // Keeps the started threads in this object so that they live as long as the fixture; on
    // failure threads stays empty and the message is passed on.
    Result<void> run()
    {
        auto started = setup_app(handle, inputs);
        if (!started)
            return fail(started.error());
        threads.emplace(std::move(*started));
        return {};
    }

    HeadlessPlatform platform;
    SharedStates states;
    AppHandle handle {platform, states, [] {}, {}};
    SetupInputs inputs;
    std::optional<SetupThreads> threads;
    std::vector<std::string> lines;
};

// Compares whole lines without their prefix; a partial match does not count.
bool has_line(std::vector<std::string> const& lines, std::string const& wanted)
{
    return std::ranges::find(lines, wanted) != lines.end();
}

} // namespace

TEST(Setup, ATestRunKeepsItsWindowOffEveryDisplayAndRegistersNothing)
{
    TempTree tree;
    RunningSetup run(config::RunMode::Test, {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}});
    // Installed before the set-up, so the guard is already in place when the window is created.
    platform::install_guard(run.platform.windows(), run.platform.displays());
    ASSERT_TRUE(run.run());

    // None of these folders is made by the test; the set-up has to create them under the test
    // root.
    for (auto const* folder : {"config", "data", "cache"})
        EXPECT_TRUE(std::filesystem::is_directory(tree.path(std::string("root/") + folder))) << folder;
    auto const expected = std::vector<std::string> {
        "config: built-in scanner every 60 s, registry: none (defaults)",
        "updates: no automatic check in this run",
        "test mode: off-screen (x + 5440), no focus, temp data folder, private web storage",
        "shortcut Ctrl+Alt+Super+V not registered (test mode: its tests drive the handler)",
        "test mode: no tray item",
        "window: panel",
        "test mode: web view keeps painting off-screen: false",
        "pinch: touchpad pinch and Ctrl+wheel watched on the web view (looks only, swallows nothing but the web "
        "view's own zoom); web view magnification off",
        "interface size 100% (one design px is 1.083 pt)",
    };
    std::vector<std::string> own;
    // Keeps the logged lines that are expected, in the order they were logged. The comparison then
    // catches a missing, repeated or misplaced line, while other log lines do not matter.
    std::ranges::copy_if(run.lines, std::back_inserter(own), [&](auto const& line) { return has_line(expected, line); });
    EXPECT_EQ(own, expected) << ::testing::PrintToString(run.lines);

    auto state = run.states.app();
    EXPECT_EQ(state->run_config.test_root, tree.path("root"));
    EXPECT_TRUE(state->run_config.quiet);
    // True without any registration, because a test run drives the handler itself.
    EXPECT_TRUE(state->shortcut_ok.load());
    EXPECT_EQ(platform::test_window_offset(), 5440);
    auto* main = run.platform.headless_window("main");
    ASSERT_NE(main, nullptr);
    // The offset of 5440 added to an x of 100, which puts the window beyond the displays.
    EXPECT_EQ(main->facts().frame.x, 5540);
    EXPECT_FALSE(main->facts().visible);
    EXPECT_TRUE(main->options().transparent);

    // The window's page comes from the stored assets, under the policy.
    auto const& windows = run.platform.headless_windows();
    auto page = windows.fetch(main->options().url);
    ASSERT_TRUE(page) << main->options().url;
    EXPECT_EQ(page->body, stored_assets().get("/index.html"));
    EXPECT_EQ(page->headers, (std::vector<std::pair<std::string, std::string>> {
                                 {"Content-Security-Policy", content_security_policy(kWebViewConnectSources)}}));
    // A path without a stored asset gives no page at all.
    EXPECT_FALSE(windows.fetch("vorna://app/missing.js"));
    EXPECT_TRUE(run.platform.headless_shortcut().attempts().empty());
    EXPECT_FALSE(run.platform.headless_tray().exists());
    EXPECT_EQ(run.platform.seen().all().size(), 0u) << "nothing a person could see";
    auto menu = state->menu.copy();
    // The menu is built even though no tray item shows it. Entry 8 is the one that carries the
    // shortcut, and the test of a taken shortcut below relies on the same position.
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->size(), 11u);
    EXPECT_EQ((*menu)[8].text, "Show or hide \u00B7 Ctrl+Alt+Super+V");
}

TEST(Setup, ARealRunCarriesOverRegistersAndShowsItsTrayItem)
{
    TempTree tree;
    // Written under the earlier identifier; the folder of the new one does not exist yet, which is
    // what makes this a first launch.
    tree.write("home/.config/dev.dadorvorna.app/config.json", R"({"menubar":"icon","appearance":"dark"})");
    RunningSetup run(config::RunMode::Real, {{"HOME", tree.path("home")}});
    ASSERT_TRUE(run.run());

    EXPECT_TRUE(has_line(run.lines, "first launch under the new identifier: carried over config.json"))
        << ::testing::PrintToString(run.lines);
    // Either wording passes: menubar must be named as coming from config.json, appearance may be.
    EXPECT_TRUE(has_line(run.lines, "config: built-in scanner every 60 s, registry: none (appearance (config.json), menubar (config.json))")
            || has_line(run.lines, "config: built-in scanner every 60 s, registry: none (menubar (config.json))"))
        << ::testing::PrintToString(run.lines);
    EXPECT_TRUE(has_line(run.lines, "shortcut Ctrl+Alt+Super+V registered"));
    EXPECT_TRUE(has_line(run.lines, "tray item up"));
    auto state = run.states.app();
    EXPECT_EQ(state->data_dir, tree.path("home/.config/dev.dadorvorna.vorna"));
    EXPECT_EQ(state->run_config.config_file, tree.path("home/.config/dev.dadorvorna.vorna/config.json"));
    EXPECT_EQ(state->live.copy().menubar, "icon");
    EXPECT_FALSE(state->switches.copy().outside_applications) << "installed under /usr";
    // Applied during set-up from the carried-over file; the test does not have to run the posted
    // work first.
    EXPECT_EQ(run.platform.headless_look().applied(), std::vector {platform::Appearance::Dark});
    EXPECT_TRUE(run.platform.headless_tray().exists());
    EXPECT_TRUE(run.platform.headless_shortcut().registered());
}

TEST(Setup, ARealRunKeepsTheUpdateBookkeepingAndSaysWhenItChecks)
{
    struct Case {
        std::string config;
        std::string line;
    };
    // An empty object leaves automatic checks on, so the first case covers the default and the
    // second the explicit choice.
    Case const cases[] = {
        {"{}", "updates: checked at launch, every 15 minutes, and when asked"},
        {R"({"auto_update_check":false})", "updates: only when asked (automatic checks are off)"},
    };
    for (auto const& c : cases) {
        TempTree tree;
        tree.write("home/.config/dev.dadorvorna.vorna/config.json", c.config);
        RunningSetup run(config::RunMode::Real, {{"HOME", tree.path("home")}});
        ASSERT_TRUE(run.run());
        EXPECT_TRUE(has_line(run.lines, c.line)) << ::testing::PrintToString(run.lines);
        // The path is recorded whether or not automatic checks are on.
        EXPECT_EQ(run.states.update()->state.copy().updates_path,
            tree.path("home/.config/dev.dadorvorna.vorna/updates.json"));
    }
}

TEST(Setup, ADamagedConfigFileIsLoggedAndMovedAsideAtLaunch)
{
    struct Case {
        std::string file;
        std::string damage;
    };
    // Left open inside a string; the second case fills that string and closes it.
    std::string const big_head = R"({"menubar":"icon","pad":")";
    // Each file breaks one rule. The first nests a million levels but has only about 2 million
    // bytes, so its size is fine. The second is valid JSON, but its padding alone reaches the cap
    // and the text around it goes past.
    std::vector<Case> const cases = {
        {R"({"menubar":"icon","junk":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}",
            "is not JSON or nests deeper than 128 levels"},
        {big_head + std::string(config::kConfigFileCap, 'x') + "\"}", "is larger than 4 MB"},
    };
    for (auto const& c : cases) {
        TempTree tree;
        auto const folder = tree.path("home/.config/dev.dadorvorna.vorna");
        tree.write("home/.config/dev.dadorvorna.vorna/config.json", c.file);
        RunningSetup run(config::RunMode::Real, {{"HOME", tree.path("home")}});
        ASSERT_TRUE(run.run()) << c.damage;

        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // The prefix also fits config.json itself, so the checks on the full name and on the
        // missing original are both needed.
        auto const aside = std::ranges::find_if(names, [](auto const& name) { return name.starts_with("config."); });
        ASSERT_NE(aside, names.end()) << c.damage;
        // The middle of the name differs from run to run, so only its two ends are compared.
        EXPECT_TRUE(aside->starts_with("config.unreadable-") && aside->ends_with("-0.json")) << *aside;
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes on a failure.
        EXPECT_TRUE(vorna::testing::read_all(folder + "/" + *aside) == c.file) << "the person's text is kept";
        EXPECT_FALSE(std::filesystem::exists(folder + "/config.json")) << c.damage;
        EXPECT_TRUE(has_line(run.lines, "config.json " + c.damage + ": kept aside as " + *aside + "; using the defaults"))
            << ::testing::PrintToString(run.lines);
        // Both files say "icon"; "count" shows that nothing was taken over from the damaged text.
        EXPECT_EQ(run.states.app()->live.copy().menubar, "count") << c.damage;
    }
}

TEST(Setup, ATakenShortcutIsLoggedAndNamedInTheMenu)
{
    TempTree tree;
    RunningSetup run(config::RunMode::Real, {{"HOME", tree.path("home")}});
    // Has to come before run(), since the set-up itself tries to register the shortcut.
    run.platform.headless_shortcut().set_taken(true);
    run.inputs.program_path = tree.path("build/agent-vorna");
    ASSERT_TRUE(run.run());
    EXPECT_TRUE(has_line(run.lines, "shortcut Ctrl+Alt+Super+V not registered: taken"));
    auto state = run.states.app();
    // A taken shortcut does not end the set-up; it is noted here, in the log and in the menu.
    EXPECT_FALSE(state->shortcut_ok.load());
    EXPECT_EQ((*state->menu.copy())[8].text, "Show or hide (Ctrl+Alt+Super+V is taken)");
    EXPECT_TRUE(state->switches.copy().outside_applications) << "a build tree is no installed place";
}

TEST(Setup, InstalledPlacesAndAgentFolders)
{
    struct Case {
        std::string path;
        bool outside;
    };
    // The last path shows that .local is matched as a whole folder name: .localx merely begins the
    // same way and counts as outside.
    std::vector<Case> const cases = {
        {"/usr/bin/agent-vorna", false},
        {"/usr/local/bin/agent-vorna", false},
        {"/opt/vorna/agent-vorna", false},
        {"/home/ada/.local/bin/agent-vorna", false},
        {"/home/ada/src/vorna/build/agent-vorna", true},
        {"/home/ada/.localx/agent-vorna", true},
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_outside_applications(c.path, "/home/ada"), c.outside) << c.path;
    {
        // An install into a prefix of the person's choosing: its folder
        // with the product facts is what counts, not where the prefix is.
        ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
        TempTree tree;
        // Both prefixes hold the same program in the same layout; product.json, written for x
        // alone, makes the difference.
        tree.write("srv/x/lib/dador-vorna/agent-vorna", "program");
        tree.write("srv/y/lib/dador-vorna/agent-vorna", "program");
        tree.write("srv/x/lib/dador-vorna/product.json", R"({"identifier":"dev.dadorvorna.vorna","version":"1.0.0"})");
        EXPECT_FALSE(is_outside_applications(tree.path("srv/x/lib/dador-vorna/agent-vorna"), "/home/ada"));
        EXPECT_TRUE(is_outside_applications(tree.path("srv/y/lib/dador-vorna/agent-vorna"), "/home/ada"))
            << "no product facts";
    }

    using nlohmann::json;
    using Folders = std::vector<scanner::AgentFolder>;
    // An entry may be an object or a pair of agent and path. Unknown keys such as x are ignored,
    // and the order is kept.
    EXPECT_EQ(agent_folders_from(json::parse(R"({"agent_folders":[{"agent":"codex","path":"/a","x":1},["claude","/b"]]})")),
        (Folders {{"codex", "/a"}, {"claude", "/b"}}));
    // A missing path, a pair of one, an object in place of the list, no list, a root that is no
    // object, and an agent that is not text. Each gives no value, which is different from an empty
    // list.
    for (auto const* text : {R"({"agent_folders":[{"agent":"codex"}]})", R"({"agent_folders":[["claude"]]})",
             R"({"agent_folders":{}})", R"({})", R"([1])", R"({"agent_folders":[{"agent":1,"path":"/a"}]})"})
        EXPECT_EQ(agent_folders_from(json::parse(text)), std::nullopt) << text;
}

// Without a session bus nothing else keeps a second program off the folders
// of the first: the data folder's lock does, for as long as the first runs.
TEST(Setup, ASecondSetUpOnTheSameDataFolderEndsWhileTheFirstRuns)
{
    TempTree tree;
    std::map<std::string, std::string> const environment = {{"HOME", tree.path("home")}};
    auto const data_folder = tree.path("home/.config/dev.dadorvorna.vorna");
    // Held by pointer so that the test can end it before its scope closes.
    auto first = std::make_unique<RunningSetup>(config::RunMode::Real, environment);
    ASSERT_TRUE(first->run());
    {
        RunningSetup second(config::RunMode::Real, environment);
        auto refused = second.run();
        ASSERT_FALSE(refused);
        // Both set-ups live in this process, so the pid named is the test's own. The lock
        // therefore has to hold between two set-ups of one process, not just between processes.
        EXPECT_EQ(refused.error(), "agent-vorna: not started. Dador Vorna already runs on the data folder " + data_folder
                + " (pid " + std::to_string(::getpid()) + ").");
        // This is also why the destructor asks has_app() before it stops an engine.
        EXPECT_FALSE(second.states.has_app()) << "nothing of the second application is made";
        EXPECT_FALSE(second.platform.headless_tray().exists());
    }
    EXPECT_TRUE(first->states.app()->engine);
    EXPECT_TRUE(first->platform.headless_tray().exists()) << "the first goes on";
    first.reset();

    RunningSetup third(config::RunMode::Real, environment);
    EXPECT_TRUE(third.run()) << "the lock ends with the first";
}

TEST(Setup, ALockFileThatCannotBeOpenedIsLoggedAndTheRunGoesOn)
{
    TempTree tree;
    // A folder at the path of the lock file makes opening it fail, whatever rights the test runs
    // with.
    tree.mkdir("root/data/instance.lock");
    RunningSetup run(config::RunMode::Test, {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}});
    ASSERT_TRUE(run.run());
    EXPECT_TRUE(has_line(run.lines,
        "instance lock: cannot open the instance lock " + tree.path("root/data/instance.lock")
            + ": Is a directory; going on without it"))
        << ::testing::PrintToString(run.lines);
}

TEST(Setup, TheTemporaryFilesOfSavesCutShortAreSweptOnceTheDataFolderIsOurs)
{
    struct Case {
        config::RunMode mode;
        std::string data;   // the data folder, under the tree
        std::string config; // the configuration folder
        // False when a folder blocks the lock file; the run then goes on without the lock and must
        // leave the temporary files alone, as they may belong to another run.
        bool lock_taken;
    };
    Case const cases[] = {
        {config::RunMode::Real, "home/.config/dev.dadorvorna.vorna", "home/.config/dev.dadorvorna.vorna", true},
        {config::RunMode::Test, "root/data", "root/config", true},
        {config::RunMode::Test, "root/data", "root/config", false},
    };
    for (auto const& c : cases) {
        TempTree tree;
        // Three files in the data folder and one in the configuration folder. In the real run both
        // are the same folder, so one sweep finds four.
        std::vector<std::string> const stale = {c.data + "/.mine.json.101.7.tmp", c.data + "/.open-in.json.102.8.tmp",
            c.data + "/.launch.json.103.9.tmp", c.config + "/.config.json.104.10.tmp"};
        for (auto const& file : stale)
            tree.write(file, "cut short");
        auto const outside = tree.write("outside/keep", "kept");
        // Shaped like a left-over file but a link: neither the link nor the file it points to may
        // be removed.
        tree.symlink(c.data + "/.cleared.json.105.11.tmp", outside);
        tree.write(c.data + "/.notes.json.106.12.tmp", "not one of its state files");
        if (!c.lock_taken)
            tree.mkdir(c.data + "/instance.lock");

        std::map<std::string, std::string> environment = {{"HOME", tree.path("home")}};
        // A test run takes its folders from this variable, a real run from HOME.
        if (c.mode == config::RunMode::Test)
            environment["AGENT_VORNA_TEST_DIR"] = tree.path("root");
        RunningSetup run(c.mode, environment);
        ASSERT_TRUE(run.run());
        // With the lock the four files are gone, without it they are all still there.
        for (auto const& file : stale)
            EXPECT_EQ(std::filesystem::exists(tree.path(file)), !c.lock_taken) << file;
        EXPECT_TRUE(std::filesystem::is_symlink(tree.path(c.data + "/.cleared.json.105.11.tmp")));
        EXPECT_EQ(vorna::testing::read_all(outside), "kept");
        EXPECT_TRUE(std::filesystem::exists(tree.path(c.data + "/.notes.json.106.12.tmp")));
        if (c.lock_taken) {
            auto const swept_line = [&](std::string const& folder, int count) {
                return "swept " + std::to_string(count) + " left-over temporary file(s) of unfinished saves from "
                    + tree.path(folder);
            };
            // One folder gives a single line with 4; separate folders give one line with 3 and
            // another with 1.
            bool const one_folder = c.data == c.config;
            EXPECT_TRUE(has_line(run.lines, swept_line(c.data, one_folder ? 4 : 3)))
                << ::testing::PrintToString(run.lines);
            if (!one_folder) {
                EXPECT_TRUE(has_line(run.lines, swept_line(c.config, 1))) << ::testing::PrintToString(run.lines);
            }
        }
    }
}
