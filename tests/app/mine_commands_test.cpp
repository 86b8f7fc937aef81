/*
 * Runs the commands that read, save and debug the "make it mine" document and checks their answers
 * against the saved file, the log lines and each other. Most of it goes through a started test app
 * with a temporary folder of its own, where a document passes from mine_set into the file and
 * comes back through mine_get and boot. The debug_mine command plants, lists and removes files and
 * flips the switch between those calls. One test builds the state by hand, to show what changes
 * outside a test run.
 */
#include "src/bridge/mine_commands.h"

#include "engine/service/api/api.h"
#include "tests/support/app/test_app.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace vorna;
using nlohmann::json;
using vorna::testing::TempTree;
using vorna::testing::TestApp;

namespace {

// A refusal's text is not JSON, so using this on a refused call throws and fails the test.
json answer_json(Result<bridge::Answer> const& answer)
{
    return json::parse(TestApp::answer_text(answer));
}

std::string refusal(Result<bridge::Answer> const& answer)
{
    return answer ? std::string("(answered)") : answer.error();
}

struct MineApp {
    explicit MineApp(std::vector<std::string> arguments = {"agent-vorna"})
        : app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}},
            .arguments = std::move(arguments)})
    {
        started = app.start();
    }
    std::string mine_file() const { return state().engine->mine.path; }
    // TestApp hands out its state from a non-const object; the cast lets mine_file stay const.
    lib::AppState& state() const { return const_cast<TestApp&>(app).state(); }

    // The order matters: `app` is built from the tree's paths, so the tree must be constructed
    // first, and it is destroyed last.
    TempTree tree;
    TestApp app;
    Result<void> started;
};

TEST(MineCommands, TheSwitchTurnsTheLayerOffAndOnInATestRun)
{
    MineApp run({"agent-vorna", "--mine=off"});
    ASSERT_TRUE(run.started) << run.started.error();
    auto& app = run.app;
    EXPECT_TRUE(answer_json(app.invoke("boot"))["mine"].is_null());
    EXPECT_TRUE(answer_json(app.invoke("mine_get")).is_null());
    EXPECT_EQ(refusal(app.invoke("mine_set", {{"doc", json::object()}})), bridge::kMineSwitchedOff);
    EXPECT_FALSE(std::filesystem::exists(run.mine_file())) << "nothing touched";

    auto report = answer_json(app.invoke("debug_mine", {{"action", "on"}}));
    EXPECT_EQ(report["on"], true);
    // The constant stays true although the run was started with --mine=off: the argument overrides
    // it and does not change it.
    EXPECT_EQ(report["constant"], true);
    EXPECT_EQ(answer_json(app.invoke("boot"))["mine"]["on"], true);
    EXPECT_TRUE(app.invoke("mine_set", {{"doc", json::object()}}));

    EXPECT_EQ(answer_json(app.invoke("debug_mine", {{"action", "off"}}))["on"], false);
    // "default" goes back to the constant, which is true, and not to the --mine=off the run began
    // with.
    EXPECT_EQ(answer_json(app.invoke("debug_mine", {{"action", "default"}}))["on"], true);
    EXPECT_EQ(refusal(app.invoke("debug_mine", {{"action", "explode"}})), bridge::kUnknownAction);
}

TEST(MineCommands, SetAnswersTheViewAndLogsWhatItSaved)
{
    MineApp run;
    ASSERT_TRUE(run.started) << run.started.error();
    auto& app = run.app;
    auto doc = json::parse(R"({"pins":["/a","g:work"],"projects":{"/a":{"name":"A"},"/b":{"colour":"sky"}},
      "groups":[{"id":"work","name":"Work","members":["/c"]}],"extra_from_page":1})");
    auto view = answer_json(app.invoke("mine_set", {{"doc", doc}}));
    EXPECT_EQ(view["saved"], true);
    EXPECT_EQ(view["note"], "");
    EXPECT_EQ(view["file"], run.mine_file());
    EXPECT_FALSE(view["doc"].contains("extra_from_page")) << "the page cannot add top-level members";
    EXPECT_EQ(answer_json(app.invoke("mine_get")), view);
    auto const& lines = app.lines();
    // The counts come from the document above: pins /a and g:work, projects /a and /b, and the
    // group "work".
    EXPECT_NE(std::ranges::find(lines, "make it mine: saved (2 pins, 2 projects, 1 groups)"), lines.end());
    EXPECT_EQ(json::parse(vorna::testing::read_all(run.mine_file())), view["doc"]);

    // Just the member's name is looked for, so the bridge may word its refusal freely.
    EXPECT_EQ(refusal(app.invoke("mine_set", json::object())).find("doc") != std::string::npos, true)
        << "a missing doc is the bridge's own refusal";
    // Anything but an object reads as the empty document, and is saved.
    auto cleared = answer_json(app.invoke("mine_set", {{"doc", "nonsense"}}));
    EXPECT_EQ(cleared["doc"]["pins"], json::array());
}

TEST(MineCommands, PlantedFilesThroughTheHook)
{
    MineApp run;
    ASSERT_TRUE(run.started) << run.started.error();
    auto& app = run.app;
    auto report = answer_json(app.invoke("debug_mine", {{"action", "write"}, {"text", "{oops"}}));
    EXPECT_EQ(report["exists"], true);
    // `file` is the parsed content, null for damaged text, while `text` repeats the bytes as
    // planted.
    EXPECT_TRUE(report["file"].is_null());
    EXPECT_EQ(report["text"], "{oops");
    EXPECT_EQ(answer_json(app.invoke("mine_get"))["note"], mine::kNoteUnreadable);

    // Saving over an unreadable file must not lose it: the old text is moved aside first, and the
    // next report finds it there unchanged.
    auto view = answer_json(app.invoke("mine_set", {{"doc", {{"pins", {"/x"}}}}}));
    EXPECT_EQ(view["note"], mine::kNoteKeptAside);
    report = answer_json(app.invoke("debug_mine", {{"action", "files"}}));
    EXPECT_EQ(report["asides"], json::array({"{oops"}));

    report = answer_json(app.invoke("debug_mine", {{"action", "remove"}}));
    // Removing takes the kept-aside copy as well, so the next reading starts from an empty
    // document.
    EXPECT_EQ(report["names"], json::array());
    EXPECT_EQ(answer_json(app.invoke("mine_get"))["doc"]["pins"], json::array());
}

TEST(MineCommands, ARealRunHasNoSwitchAndNoHook)
{
    TempTree tree;
    api::EngineSetup setup;
    setup.home = tree.root();
    setup.data_dir = tree.path("data");
    setup.cache_dir = tree.path("cache");
    lib::MineState mine;
    mine.engine = api::new_engine(setup);
    mine.in_test_run = false;
    // The override says off, yet a view is still given below, because outside a test run it has no
    // effect.
    mine.override_on.change([](std::optional<bool>& on) { on = false; });
    EXPECT_TRUE(bridge::mine_view(mine).has_value());
    json const args = {{"action", "off"}};
    EXPECT_EQ(refusal(bridge::debug_mine_command(mine, bridge::Arguments("debug_mine", args))),
        bridge::kOnlyInTestRun);
}

} // namespace
