// The carry-over's self-check: an older identifier's folder beside a stand-in
// data folder inside the run's own test folder, carried over twice; what it
// reports, what it leaves behind, and who may ask for it.

#include "src/selftest/carry_over_check.h"
#include "tests/support/app/test_run.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace vorna;
using vorna::testing::TempTree;

namespace {

// The returned lookup owns the map it was given, so it stays usable after the caller's map is
// gone. A name that is not in the map answers nullopt, as an unset variable would; a name mapped
// to an empty text answers that empty text.
config::EnvironmentLookup environment_of(std::map<std::string, std::string> values)
{
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto found = values.find(std::string(name));
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
}

// The JSON library keeps an object's members sorted by key, so the names come out in alphabetical
// order and can be compared to a fixed list.
std::vector<std::string> keys_of(nlohmann::json const& object)
{
    std::vector<std::string> keys;
    for (auto const& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// Cases compare the whole report to this value, so a member that is added, lost or changed fails
// them. The order of members plays no part in that comparison.
nlohmann::json const kPassing = nlohmann::json::parse(R"({
    "first": ["config.json", "hidden.json"],
    "in_temp": true,
    "kept_newer": true,
    "menubar_read": "icon",
    "old_untouched": true,
    "second": [],
    "size_read": 1.25,
    "traces_after_the_copy": 4,
    "traces_before_the_copy": ["dev.dadorvorna.app/config.json", "dev.dadorvorna.app/hidden.json"]
})");

} // namespace

TEST(CarryOverCheck, ASelftestRunReportsOneCopyNoSecondAndLeavesNothingBehind)
{
    vorna::testing::TestRun run({"agent-vorna", "--selftest=release"});
    auto const base = run.tree.path("root/carry-over");
    // The second call on the same run must give the same report as the first, which it can do only
    // if the first left nothing that counts. The folder is therefore looked for after each call,
    // not once at the end.
    for (int call = 0; call < 2; ++call) {
        auto const answer = run.invoke("debug_carry_over");
        // A refusal is plain text and not JSON, so the test stops here with that text instead of
        // failing inside the parser.
        ASSERT_TRUE(answer.starts_with("{")) << answer;
        auto const report = nlohmann::json::parse(answer);
        EXPECT_EQ(keys_of(report),
            (std::vector<std::string> {"first", "in_temp", "kept_newer", "menubar_read", "old_untouched", "second",
                "size_read", "traces_after_the_copy", "traces_before_the_copy"}));
        EXPECT_EQ(report, kPassing) << "call " << call;
        EXPECT_FALSE(std::filesystem::exists(base)) << "call " << call;
    }
}

TEST(CarryOverCheck, OnlyASelftestRunWithATestFolderMayAsk)
{
    // A run without the selftest argument is refused by name, and the refusal has to come before
    // any folder is made.
    vorna::testing::TestRun plain;
    EXPECT_EQ(plain.invoke("debug_carry_over"), "refused: only in --selftest");
    EXPECT_FALSE(std::filesystem::exists(plain.tree.path("root/carry-over")));
}

TEST(CarryOverCheck, WhatAnEarlierCallLeftDoesNotChangeTheReport)
{
    TempTree tree;
    // A call that stopped after the first copy left a carried target and a
    // changed older folder behind.
    tree.write("carry-over/dev.dadorvorna.vorna/config.json", R"({"size":0.9})");
    // kPassing names no registry.json among its traces, so the report can match only if this
    // leftover stays out of it.
    tree.write("carry-over/dev.dadorvorna.app/registry.json", "{}");
    auto const environment = environment_of({{"TMPDIR", tree.root()}});
    auto const report = lib::carry_over_check(tree.root(), environment);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(*report, kPassing);
}

TEST(CarryOverCheck, TheFoldersCountAsTemporaryByWholeComponentsOfEitherPlace)
{
    TempTree tree;
    auto const root = tree.mkdir("runs/test");
    struct Case {
        std::map<std::string, std::string> environment;
        bool in_temp;
    };
    // Each case runs over the same root, runs/test. A TMPDIR of "runs" holds it, with or without a
    // closing slash, while "run" and "runs/tes" are only prefixes of its text and must not count.
    // In the third case the test folder alone is enough.
    std::vector<Case> const cases = {
        {{{"TMPDIR", tree.path("runs")}}, true},
        {{{"TMPDIR", tree.path("runs") + "/"}}, true},
        {{{"TMPDIR", "/nowhere"}, {"AGENT_VORNA_TEST_DIR", root}}, true},
        {{{"TMPDIR", "/nowhere"}}, false},
        {{{"TMPDIR", tree.path("run")}, {"AGENT_VORNA_TEST_DIR", tree.path("runs/tes")}}, false},
        // A relative TMPDIR counts as unset: the system's /tmp.
        {{{"TMPDIR", "relative"}, {"AGENT_VORNA_TEST_DIR", ""}}, root.starts_with("/tmp/")},
    };
    for (auto const& each : cases) {
        auto const report = lib::carry_over_check(root, environment_of(each.environment));
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ((*report)["in_temp"], each.in_temp) << nlohmann::json(each.environment).dump();
    }
}

TEST(CarryOverCheck, AFolderThatCannotBeMadeAnswersTheSystemsMessage)
{
    TempTree tree;
    // The root handed over is itself a file, so no folder can be made below it, whatever rights
    // the test runs with.
    auto const not_a_folder = tree.write("root", "a file where the test folder goes");
    auto const report = lib::carry_over_check(not_a_folder, environment_of({}));
    ASSERT_FALSE(report);
    // The first letter is left out so that the text matches whether the system's message starts
    // with a capital or not.
    EXPECT_NE(report.error().find("ot a directory"), std::string::npos) << report.error();
    EXPECT_EQ(vorna::testing::read_all(not_a_folder), "a file where the test folder goes");
}
