// The update commands as the page calls them in test runs, which never
// reach the network, never install and never restart, and the update
// members of the settings object.

#include "src/state/app_state.h"
#include "tests/support/app/test_run.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorna {
namespace {

using testing::TestRun;

// Matches the end of a line, so whatever the log puts before the message does not matter.
bool logged(TestRun const& run, std::string const& line)
{
    auto const& lines = run.app.lines();
    return std::ranges::any_of(lines, [&](std::string const& seen) { return seen.ends_with(line); });
}

TEST(UpdateCommandsTest, ATestRunChecksNothingAndSaysSo)
{
    TestRun run;
    EXPECT_TRUE(logged(run, "updates: no automatic check in this run"));
    EXPECT_EQ(run.invoke("update_check"),
        R"({"state":"off","current":"1.0.0","available":null,"message":"Updates are not checked in a test run."})");
    EXPECT_TRUE(logged(run, "update check: off"));
    // Still 0 after the command: a check that was turned off must not count as a check made.
    EXPECT_EQ(run.app.handle().states.update()->state.last_check_secs.load(), 0u);
    EXPECT_EQ(run.invoke("debug_update_fake", {{"version", "9.9.9"}}), "refused: only in --selftest");
}

TEST(UpdateCommandsTest, SelfTestsPretendEachAnswer)
{
    TestRun run({"agent-vorna", "--selftest"});
    // What to pretend, and the whole answer update_check must then give.
    struct Case {
        nlohmann::json fake;
        std::string answer;
    };
    // The cases share one app and run in order. A version is offered as ready and null means up to
    // date. In the last case clear wins over the version beside it and brings back the plain
    // test-run answer, which shows that the earlier pretence is gone.
    Case const cases[] = {
        {{{"version", "9.9.9"}},
            R"({"state":"available","current":"1.0.0","available":"9.9.9","message":"Dador Vorna 9.9.9 is ready"})"},
        {{{"version", nullptr}},
            R"({"state":"current","current":"1.0.0","available":null,"message":"Dador Vorna 1.0.0 is up to date"})"},
        {{{"clear", true}, {"version", "9.9.9"}},
            R"({"state":"off","current":"1.0.0","available":null,"message":"Updates are not checked in a test run."})"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(run.invoke("debug_update_fake", c.fake), "null");
        EXPECT_EQ(run.invoke("update_check"), c.answer) << c.fake.dump();
    }
    // A pretended answer changes nothing of the update state.
    EXPECT_FALSE(run.app.handle().states.update()->state.copy().pending);
}

TEST(UpdateCommandsTest, InstallAndRestartAreRefusedOrWrittenDown)
{
    TestRun run;
    EXPECT_EQ(run.invoke("update_install", {{"version", "1.1.0"}}), "refused: Updates are not installed in a test run.");
    // Only the beginning is compared, which leaves the wording about the missing argument open.
    EXPECT_TRUE(run.invoke("update_install").starts_with("refused: ")) << "the version is required";
    EXPECT_EQ(run.invoke("update_restart"), "null");
    EXPECT_EQ(run.invoke("update_restart"), "null");
    // Compares the whole file: each restart request adds its own line, the second does not replace
    // the first, and the refused installs leave nothing.
    EXPECT_EQ(testing::read_all(run.tree.path("root/cache/fake-sender.log")),
        "{\"restart\":\"asked\"}\n{\"restart\":\"asked\"}\n");
}

TEST(UpdateCommandsTest, TheSettingsObjectShowsThePendingReleaseAndTheInstalledOne)
{
    TestRun run;
    // Reads the settings afresh at each call, so every check sees the state as it is then.
    auto settings = [&] { return nlohmann::json::parse(run.invoke("get_settings")); };
    EXPECT_TRUE(settings()["update_available"].is_null());
    EXPECT_TRUE(settings()["update_installed"].is_null());

    auto& state = run.app.handle().states.update()->state;
    // Puts the release straight into the state, since no check in a test run would ever find one.
    state.with([](updates::UpdateFields& fields) {
        fields.pending = updates::UpdateRecord {"1.1.0", "https://h/agent-vorna/releases/a.tar.gz", "s", {}};
    });
    EXPECT_EQ(settings()["update_available"],
        nlohmann::json::parse(
            R"({"state":"available","current":"1.0.0","available":"1.1.0","message":"Dador Vorna 1.1.0 is ready"})"));

    // Stands for a finished install: the pending release goes and the installed version takes its
    // place, both within one call.
    state.with([](updates::UpdateFields& fields) {
        fields.pending.reset();
        fields.installed = "1.1.0";
    });
    EXPECT_TRUE(settings()["update_available"].is_null());
    // The installed release is shown as a bare version, not as an object like the pending one.
    EXPECT_EQ(settings()["update_installed"], "1.1.0");
}

} // namespace
} // namespace vorna
