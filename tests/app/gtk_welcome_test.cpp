// The welcome-family windows of a real run on a real desktop, as a person
// meets them: the first launch opens the guide, and dismissing it opens the
// pop-down; a launch after an upgrade opens What's New; About comes from
// the tray item's menu.

#include "tests/support/child_process.h"
#include "tests/support/guide_seen.h"
#include "tests/support/temp_tree.h"
#include "tests/support/x11/desktop_program.h"
#include "tests/support/x11/x_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

using namespace std::chrono_literals;
using vorna::testing::ChildProcess;
using vorna::testing::TempTree;

namespace {

// A home of its own, outside /tmp, with the program's folders in it.
struct Home {
    TempTree tree;
    std::string config() const { return tree.path("config"); }
    std::string launch_file() const { return config() + "/dev.dadorvorna.vorna/launch.json"; }
    std::vector<std::string> environment() const
    {
        return {"HOME=" + tree.path("home"), "XDG_CONFIG_HOME=" + config(), "XDG_CACHE_HOME=" + tree.path("cache"),
            "AGENT_VORNA_SHORTCUT=Ctrl+Alt+V"};
    }
    nlohmann::json launch_record() const
    {
        return nlohmann::json::parse(vorna::testing::read_all(launch_file()), nullptr, false);
    }
};

struct Program : vorna::testing::DesktopProgram {
    explicit Program(Home const& home) : DesktopProgram(VORNA_PROGRAM, {}, home.environment()) {}
};

class Welcome : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.connected());
        ASSERT_TRUE(watcher && watcher->read_line(5s) == "ready");
    }

    // The window the program shows now, given the focus as a click would.
    void focus_shown_window(Program const& program)
    {
        std::optional<unsigned long> shown;
        ASSERT_TRUE(vorna::testing::wait_for([&] { return (shown = x.shown_window_of(program.pid())).has_value(); }, 5s));
        x.activate(*shown);
        x.sync();
    }

    // The tray host's answer to a command, past its lines about items.
    std::optional<std::string> watcher_answer()
    {
        while (auto line = watcher->read_line(5s)) {
            if (!line->starts_with("registered") && !line->starts_with("unregistered"))
                return line;
        }
        return std::nullopt;
    }

    vorna::testing::XProbe x;
    vorna::Result<ChildProcess> watcher = ChildProcess::start({VORNA_SNI_WATCHER});
    Home home;
};

TEST_F(Welcome, TheFirstLaunchOpensTheGuideAndDismissingItOpensThePopdown)
{
    Program program(home);
    ASSERT_TRUE(program.saw("launch: getting-started")) << program.log();
    ASSERT_TRUE(program.saw("welcome window shown (page 1)", 15s)) << program.log();
    ASSERT_TRUE(program.saw("welcome has painted", 15s)) << program.log();
    EXPECT_FALSE(std::filesystem::exists(home.launch_file())) << "nothing is written before the guide is done";

    focus_shown_window(program);
    x.press_keys({"Right"});
    ASSERT_TRUE(program.saw("welcome: used, so seen: launch state saved", 5s)
        || program.saw("welcome has been seen (2 s in view): launch state saved", 5s))
        << program.log();
    x.press_keys({"Escape"});
    ASSERT_TRUE(program.saw("welcome skipped", 5s)) << program.log();
    EXPECT_TRUE(program.saw("login item: on (the default, the first time the guide was dismissed)")
        || program.saw("login item: not registered from outside an installed folder"))
        << program.log();
    EXPECT_TRUE(program.saw("first pop-down shown", 10s)) << program.log();

    auto const record = home.launch_record();
    EXPECT_EQ(record["guideVersionSeen"], 3) << record;
    EXPECT_EQ(record["lastLaunchedVersion"], "1.0.0") << record;
}

TEST_F(Welcome, AnUpgradeOpensWhatsNewAndItsDoneRecordsTheVersion)
{
    vorna::testing::write_guide_seen(home.config(), "0.9.0");
    Program program(home);
    ASSERT_TRUE(program.saw("launch: whats-new:1.0.0")) << program.log();
    ASSERT_TRUE(program.saw("whatsnew window shown", 15s)) << program.log();
    ASSERT_TRUE(program.saw("whatsnew has painted", 15s)) << program.log();
    EXPECT_EQ(program.count("welcome window shown"), 0) << "the guide was seen already";

    // Enter is What's New's Done: seen, and closed.
    focus_shown_window(program);
    x.press_keys({"Return"});
    ASSERT_TRUE(vorna::testing::wait_for([&] { return home.launch_record()["lastLaunchedVersion"] == "1.0.0"; }, 5s))
        << program.log();
}

TEST_F(Welcome, AboutComesFromTheTrayMenu)
{
    vorna::testing::write_guide_seen(home.config());
    Program program(home);
    ASSERT_TRUE(program.saw("tray item up", 15s)) << program.log();
    ASSERT_TRUE(program.saw("launch: none")) << program.log();
    watcher->write_line("click About Dador Vorna");
    ASSERT_EQ(watcher_answer(), "clicked About Dador Vorna");
    ASSERT_TRUE(program.saw("about window shown", 10s)) << program.log();
    ASSERT_TRUE(program.saw("about has painted", 15s)) << program.log();

    // About's first button has the focus: Enter on it opens the guide, and
    // About closes.
    focus_shown_window(program);
    x.press_keys({"Return"});
    ASSERT_TRUE(program.saw("welcome window shown (page 1)", 10s)) << program.log();
}

} // namespace
