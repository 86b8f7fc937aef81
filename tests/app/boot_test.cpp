/*
 * Checks the text the page receives when it boots, both through a started test app and by calling
 * the payload builder directly. The first test fixes the names and order of the members and the
 * values of a plain test run. The second fills the inputs by hand to reach cases such a run
 * doesn't show: a scene argument, a build number, numbers JSON can't write and a path that is not
 * UTF-8. The last covers the switch that can turn off "mine" in a test run, whose state the
 * payload also reports.
 */
#include "src/bridge/boot.h"
#include "src/bridge/mine_commands.h"

#include "tests/support/app/test_app.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace vorna;
using vorna::testing::TempTree;
using vorna::testing::TestApp;

namespace {

// The object has to be an ordered_json, which keeps members as they stood in the text. The default
// json type sorts them by name, and the order checks would then say nothing about the payload.
std::vector<std::string> member_names(nlohmann::ordered_json const& object)
{
    std::vector<std::string> names;
    for (auto const& [name, value] : object.items())
        names.push_back(name);
    return names;
}

} // namespace

TEST(Boot, ThePayloadsMembersComeInTheirOrder)
{
    TempTree tree;
    TestApp app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}}});
    ASSERT_TRUE(app.start());
    auto text = TestApp::answer_text(app.invoke("boot"));
    auto payload = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(member_names(payload),
        (std::vector<std::string> {"move_to_applications", "scan", "standin", "selftest", "open_on_launch",
            "open_session", "soak", "scene", "view", "scanning", "shortcut", "shortcut_ok", "settings", "hidden",
            "cleared", "mine", "version", "build", "version_label", "support_email", "item", "config", "products"}));
    EXPECT_EQ(member_names(payload["config"]),
        (std::vector<std::string> {"python", "scan_path", "scan_args", "registry_path", "registry_source", "scanner",
            "state_path", "standin", "selftest", "open_on_launch", "interval_secs", "source", "shortcut", "replies",
            "fake_sender", "fake_log", "codex_path", "claude_path", "agy_path", "menubar", "menubar_icon",
            "appearance", "account_names", "names_width", "default_scale", "size", "fake_opener", "env_keys",
            "config_file", "quiet", "test_root", "shot", "auto_update", "auto_install", "command_line_link"}));

    // A test run on real-looking data: no stand-in, no self-test, nothing
    // asked to open, no item measured yet.
    for (auto const* member : {"selftest", "open_session", "soak", "scene", "view", "build", "item"})
        EXPECT_TRUE(payload[member].is_null()) << member;
    // No switch was given to this test run, and without one the feature is on.
    EXPECT_EQ(payload["mine"]["on"], true);
    EXPECT_EQ(payload["mine"]["doc"]["pins"], nlohmann::ordered_json::array());
    EXPECT_EQ(payload["standin"], false);
    EXPECT_EQ(payload["version"], "1.0.0");
    EXPECT_EQ(payload["version_label"], "1.0.0");
    EXPECT_EQ(payload["support_email"], "help@dadorvorna.app");
    EXPECT_EQ(payload["config"]["account_names"], nlohmann::ordered_json::object());
    EXPECT_EQ(payload["config"]["names_width"], nlohmann::ordered_json::object());
    EXPECT_EQ(payload["config"]["test_root"], tree.path("root"));
    EXPECT_TRUE(payload["products"].is_object());
    EXPECT_EQ(payload["cleared"], nlohmann::ordered_json::parse(R"({"version":1,"revision":0,"sessions":{}})"));
    // The search covers the whole text, values too, so a single value with a space in it, such as
    // a folder name, would also fail this.
    EXPECT_EQ(text.find(' '), std::string::npos) << "compact";
    EXPECT_NE(std::ranges::find(app.lines(), "page booted"), app.lines().end());
}

TEST(Boot, WritesWhatItIsGivenAndRefusesPathsThatAreNotUtf8)
{
    bridge::BootInputs inputs;
    inputs.config.standin = true;
    // The scene is given twice on purpose: the first one, "lanes", is what the payload must show.
    inputs.arguments = {"agent-vorna", "--scene=lanes", "--scene=other"};
    inputs.build = "42";
    // JSON has no way to write NaN, so the scale is expected as null, while whole numbers keep
    // their decimal point and the fields not set here come out as zero.
    inputs.item = lib::ItemRect {.x = 10, .y = 0, .width = 22, .height = 24, .scale = std::nan("")};
    inputs.engine.products = nullptr;
    inputs.config.default_scale = std::nan("");
    auto payload = nlohmann::ordered_json::parse(bridge::boot_payload_text(inputs).value());
    EXPECT_EQ(payload["view"], "lanes");
    EXPECT_EQ(payload["scene"], nullptr);
    EXPECT_EQ(payload["build"], "42");
    // With a build number the label becomes the version followed by "(beta 42)"; without one, as
    // in the test above, it is the bare version.
    EXPECT_EQ(payload["version_label"], "1.0.0 (beta 42)");
    EXPECT_EQ(payload["item"].dump(), R"({"x":10.0,"y":0.0,"w":22.0,"h":24.0,"wx":0.0,"wy":0.0,"ww":0.0,"wh":0.0,"scale":null,"hidden":false})");
    EXPECT_TRUE(payload["products"].is_null());
    EXPECT_TRUE(payload["config"]["default_scale"].is_null());

    EXPECT_EQ(bridge::scene_view(inputs.config, {"agent-vorna", "--scene="}), "");
    inputs.config.standin = false;
    EXPECT_EQ(bridge::scene_view(inputs.config, {"agent-vorna", "--scene=lanes"}), std::nullopt);

    // The byte 0xff can't occur in UTF-8. One such path makes the whole payload fail with an
    // error, instead of being replaced or left out.
    inputs.config.claude_path = std::string("/home/a\xff/.claude");
    auto refused = bridge::boot_payload_text(inputs);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("invalid UTF-8 byte"), std::string::npos) << refused.error();
}

TEST(Boot, MakeItMineIsOffOnlyWhenATestRunsSwitchSaysSo)
{
    lib::MineState mine;
    // The override is set to off while in_test_run is still false, so this shows that a real run
    // ignores it and stays on.
    mine.override_on.change([](std::optional<bool>& on) { on = false; });
    EXPECT_TRUE(bridge::mine_enabled(mine)) << "a real run has no switch";
    mine.in_test_run = true;
    // From here on it is a test run, and no override, on and off are tried in turn; only the last
    // turns the feature off.
    mine.override_on.change([](std::optional<bool>& on) { on = std::nullopt; });
    EXPECT_TRUE(bridge::mine_enabled(mine));
    mine.override_on.change([](std::optional<bool>& on) { on = true; });
    EXPECT_TRUE(bridge::mine_enabled(mine));
    mine.override_on.change([](std::optional<bool>& on) { on = false; });
    EXPECT_FALSE(bridge::mine_enabled(mine));
}
