// Every JSON file the program reads back goes through the readers' depth
// limit: a file nested one level too deep is damaged like one that is not
// JSON, and one nested as deep as its size cap allows neither crashes the
// read nor anything done later with what was read. Then a launch over a
// data folder holding such files starts, answers the page and sets them
// aside at their first save.

#include "engine/foundations/jsonl.h"
#include "engine/foundations/list_file.h"
#include "engine/readers/activity/cache_file.h"
#include "engine/service/api/status.h"
#include "engine/service/cleared/cleared.h"
#include "engine/service/mine/mine.h"
#include "engine/service/open_in/open_in_prefs.h"
#include "engine/service/store/hidden.h"
#include "engine/service/tally/tally.h"
#include "src/bridge/helpers.h"
#include "src/config/buildinfo.h"
#include "src/config/config.h"
#include "src/launch/launch.h"
#include "tests/support/app/test_app.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace vorna;
using nlohmann::json;
using vorna::testing::TempTree;
using vorna::testing::TestApp;

namespace {

constexpr std::size_t kDeepest = 1'000'000;

// An object holding the members of base (an object's text) and "deep", a
// value nesting arrays so that the whole text is depth levels deep.
std::string with_deep_member(std::string_view base, std::size_t depth)
{
    std::string text = "{\"deep\":";
    text.append(depth - 1, '[');
    text.append(depth - 1, ']');
    if (base != "{}")
        text += ',';
    text.append(base.substr(1));
    return text;
}

// The depth that fills the size cap: each level takes two bytes.
std::size_t deepest_within(std::size_t cap, std::string_view base)
{
    return std::min(kDeepest, (cap - base.size() - 16) / 2);
}

struct StateFile {
    std::string name;
    std::string base;       // a file the reader takes whole
    std::size_t cap;        // the reader's own size limit
    std::string line_end;   // what follows the object (a JSONL file's line feed)
    std::function<bool(std::string const& path)> read; // read as the file it is, not as damaged
};

std::vector<StateFile> state_files()
{
    using store::FileLoadState;
    auto const not_unreadable = [](FileLoadState state) { return state != FileLoadState::Unreadable; };
    return {
        {"config.json", "{}", config::kConfigFileCap, "",
            [](std::string const& path) { return !config::read_config_file_checked(path).damage; }},
        {"launch.json", R"({"guideVersionSeen":3})", std::size_t {1} << 20, "",
            [](std::string const& path) { return launch::read_launch_record(path).guide_version_seen.has_value(); }},
        {"mine.json", "{}", std::size_t {64} << 20, "",
            [=](std::string const& path) { return not_unreadable(mine::load_mine_file(path).state); }},
        {"open-in.json", "{}", std::size_t {64} << 20, "",
            [=](std::string const& path) { return not_unreadable(open_in_prefs::load_open_in_file(path).state); }},
        // The marks files have no cap of their own: the deepest case stays at 2 MB.
        {"hidden.json", "{}", std::size_t {2} << 20, "",
            [](std::string const& path) {
                auto const problems = store::load_hidden_marks(path).problems;
                return std::ranges::find(problems, "not JSON: no marks could be read") == problems.end();
            }},
        {"cleared.json", "{}", std::size_t {2} << 20, "",
            [=](std::string const& path) { return not_unreadable(cleared::read_cleared_file(path).state); }},
        {"tally.json", tally::encode_tally({1, 2}, {}), tally::kTallyFileLimit, "",
            [](std::string const& path) {
                auto state = tally::new_tally(path);
                return tally::load_tally(*state)->status != tally::LoadStatus::Unreadable;
            }},
        {"activity.json", scanner::activity::encode_activity_cache({}).value(), scanner::activity::kCacheFileLimit, "",
            [](std::string const& path) {
                return scanner::activity::load_activity_cache(path).state == scanner::activity::CacheState::Read;
            }},
        {"registry.json", R"({"groups":[{"name":"g"}]})", std::size_t {2} << 20, "",
            [](std::string const& path) { return api::registry_groups(path).size() == 1; }},
        {"fake-log.jsonl", "{}", std::size_t {64} << 20, "\n",
            [](std::string const& path) { return bridge::read_fake_log(path).size() == 1; }},
    };
}

} // namespace

TEST(DeepStateFiles, EachReaderTakesTheLimitAndRefusesOneLevelMore)
{
    TempTree tree;
    for (auto file : state_files()) {
        // The encoders end their texts with a line feed; the object is what counts.
        while (file.base.ends_with('\n'))
            file.base.pop_back();
        struct Depth {
            std::size_t levels;
            bool read;
        };
        for (auto const depth : {Depth {scanner::kJsonDepthLimit, true}, Depth {scanner::kJsonDepthLimit + 1, false},
                 Depth {deepest_within(file.cap, file.base), false}}) {
            auto const folder = file.name + "-" + std::to_string(depth.levels);
            auto const text = with_deep_member(file.base, depth.levels) + file.line_end;
            ASSERT_LE(text.size(), file.cap) << file.name;
            auto const path = tree.write(folder + "/" + file.name, text);
            EXPECT_EQ(file.read(path), depth.read) << file.name << " at " << depth.levels << " levels";
        }
    }
}

TEST(DeepStateFiles, ALaunchOverThemStartsAnswersAndSetsThemAsideAtTheirFirstSave)
{
    TempTree tree;
    auto const version = std::string(buildinfo::kAppVersion);
    // Read whole, this record would be written back at launch, deep member and all.
    auto const launch_base = R"({"guideVersionSeen":3,"lastLaunchedVersion":")" + version + "\"}";
    auto const launch_text = with_deep_member(launch_base, deepest_within(std::size_t {1} << 20, launch_base));
    auto const mine_text = with_deep_member("{}", kDeepest);
    auto const open_in_text = with_deep_member("{}", kDeepest);
    tree.write("root/data/launch.json", launch_text);
    tree.write("root/data/mine.json", mine_text);
    tree.write("root/data/open-in.json", open_in_text);

    TestApp app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}}});
    auto started = app.start();
    ASSERT_TRUE(started) << started.error();
    auto const logged = [&](std::string const& line) {
        return std::ranges::find(app.lines(), line) != app.lines().end();
    };
    EXPECT_TRUE(logged("launch.json could not be read: it is set aside at its next save"));
    EXPECT_TRUE(logged("launch: getting-started")) << "a damaged record counts as none";

    // What the page asks for as it loads.
    auto mine = app.invoke("mine_get");
    ASSERT_TRUE(mine) << mine.error();
    EXPECT_EQ(json::parse(TestApp::answer_text(mine))["note"], mine::kNoteUnreadable);
    auto open_in = app.invoke("open_in_get");
    ASSERT_TRUE(open_in) << open_in.error();

    // The first saves keep each damaged file aside, byte for byte.
    ASSERT_TRUE(app.invoke("mine_set", {{"doc", json::object()}}));
    ASSERT_TRUE(app.invoke("open_in_set", {{"prefs", {{"order", json::array()}}}}));
    ASSERT_TRUE(launch::save_launch_state(false));

    std::vector<std::string> kept;
    for (auto const& entry : std::filesystem::directory_iterator(tree.path("root/data"))) {
        auto const name = entry.path().filename().string();
        if (name.find(".unreadable-") != std::string::npos)
            kept.push_back(vorna::testing::read_all(entry.path().string()));
    }
    std::ranges::sort(kept);
    std::vector<std::string> expected {launch_text, mine_text, open_in_text};
    std::ranges::sort(expected);
    EXPECT_TRUE(kept == expected) << kept.size() << " files kept aside";
    for (auto const* name : {"launch.json", "mine.json", "open-in.json"}) {
        auto const saved = vorna::testing::read_all(tree.path(std::string("root/data/") + name));
        EXPECT_LT(saved.size(), 1000u) << name << " was written anew";
        EXPECT_TRUE(scanner::parse_json_value_lenient(saved)) << name;
    }
}
