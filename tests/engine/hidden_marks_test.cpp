#include "engine/service/store/hidden.h"

#include "tests/support/temp_tree.h"

#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

using namespace vorna::store;
using vorna::testing::read_all;
using vorna::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kNow = 1'772'355'907'000; // 2026-03-01 09:05:07 UTC

HiddenSession session_mark(std::string key, std::optional<std::string> account, std::int64_t at, std::int64_t last)
{
    HiddenSession mark;
    mark.key = std::move(key);
    mark.account = std::move(account);
    mark.at = at;
    mark.last = last;
    mark.title = "Fix the build";
    mark.project = "app";
    return mark;
}

HiddenProject project_mark(std::int64_t at, std::int64_t last)
{
    HiddenProject mark;
    mark.at = at;
    mark.last = last;
    mark.name = "app";
    return mark;
}

std::vector<std::string> reasons_of(HiddenLoad const& load)
{
    std::vector<std::string> reasons;
    for (auto const& mark : load.left_out)
        reasons.push_back(mark.kind + " " + mark.key + ": " + mark.reason);
    return reasons;
}

} // namespace

// --- mark keys and the touch ---

TEST(HiddenMarkKey, OnlyClaudeSessionsWithARealAccountArePairs)
{
    EXPECT_EQ(hidden_mark_key("claude:abc", "unknown"), "claude:abc");
    EXPECT_EQ(hidden_mark_key("claude:abc", ""), "claude:abc");
    EXPECT_EQ(hidden_mark_key("claude:abc", "work"), R"(["claude:abc","work"])");
    EXPECT_EQ(hidden_mark_key("claude:a\"b", "w\\k"), R"(["claude:a\"b","w\\k"])");
    EXPECT_EQ(hidden_mark_key("codex:abc", "work"), "codex:abc");
    EXPECT_EQ(hidden_mark_key("claude:", "work"), R"(["claude:","work"])");
    EXPECT_EQ(hidden_mark_key("claude", "work"), "claude");
}

TEST(HiddenCutOff, SmallerOfTheSetTimes)
{
    EXPECT_EQ(hidden_cut_off(2000, 1500), 1500);
    EXPECT_EQ(hidden_cut_off(1500, 2000), 1500);
    EXPECT_EQ(hidden_cut_off(2000, 0), 2000);
    EXPECT_EQ(hidden_cut_off(0, 1500), 1500);
    EXPECT_EQ(hidden_cut_off(-4, -3), -4);
}

TEST(TouchHiddenMarks, ProjectComesBackOnlyAfterItsCutOff)
{
    HiddenState hidden;
    hidden.projects["/w/app"] = project_mark(2000, 1500);

    auto kept = hidden;
    touch_hidden_marks(kept, {"codex:t1", "default", "/w/app", 1500}, 2000 + kDay);
    ASSERT_TRUE(kept.projects.contains("/w/app"));
    EXPECT_EQ(kept.projects["/w/app"].seen_at, 2000 + kDay) << "a first sighting a day after hiding refreshes";

    touch_hidden_marks(hidden, {"codex:t1", "default", "/w/app", 1501}, 2000 + kDay);
    EXPECT_THAT(hidden.projects, IsEmpty());
}

TEST(TouchHiddenMarks, SeenAtMovesAtMostDaily)
{
    HiddenState hidden;
    auto mark = session_mark("codex:t1", "default", kNow - 3 * kDay, kNow - 3 * kDay);
    mark.seen_at = kNow - 10 * 3'600'000;
    hidden.sessions["codex:t1"] = mark;

    auto after_ten_hours = hidden;
    touch_hidden_marks(after_ten_hours, {"codex:t1", "default", "", kNow - 5 * kDay}, kNow);
    EXPECT_EQ(after_ten_hours, hidden);

    touch_hidden_marks(hidden, {"codex:t1", "default", "", kNow - 5 * kDay}, mark.seen_at + kDay);
    EXPECT_EQ(hidden.sessions["codex:t1"].seen_at, mark.seen_at + kDay);
}

TEST(TouchHiddenMarks, MissingOrUncheckedMarksAreRefreshedAtOnce)
{
    HiddenState hidden;
    auto mark = session_mark("codex:t1", "default", kNow - kDay, kNow - kDay);
    mark.seen_at = kNow - 1000;
    mark.missing_since = kNow - 500;
    mark.unchecked_since = kNow - 400;
    hidden.sessions["codex:t1"] = mark;

    touch_hidden_marks(hidden, {"codex:t1", "", "", 0}, kNow);
    auto const& touched = hidden.sessions.at("codex:t1");
    EXPECT_EQ(touched.seen_at, kNow);
    EXPECT_EQ(touched.missing_since, 0);
    EXPECT_EQ(touched.unchecked_since, 0);
}

TEST(TouchHiddenMarks, ClaudeAccountsKeepTheirOwnMarks)
{
    auto const stale = kNow - 5 * kDay;
    struct Case {
        char const* name;
        std::string file_key;
        std::optional<std::string> account;
        HiddenSighting sighting;
        bool removed;
        bool refreshed;
    };
    std::vector<Case> cases = {
        {"another account's pair is untouched", R"(["claude:abc","work"])", "work",
            {"claude:abc", "home", "", kNow}, false, false},
        {"own pair comes back", R"(["claude:abc","work"])", "work", {"claude:abc", "work", "", kNow}, true, false},
        {"own pair is refreshed", R"(["claude:abc","work"])", "work", {"claude:abc", "work", "", 1}, false, true},
        {"plain mark of another account is untouched", "claude:abc", "work", {"claude:abc", "home", "", kNow}, false,
            false},
        {"unknown matches a sighting without account", "claude:abc", "unknown", {"claude:abc", "", "", kNow}, true,
            false},
        {"mark without account comes back for any account", "claude:abc", std::nullopt,
            {"claude:abc", "home", "", kNow}, true, false},
        {"mark without account is refreshed only by unknown", "claude:abc", std::nullopt,
            {"claude:abc", "home", "", 1}, false, false},
        {"unknown sighting refreshes a mark without account", "claude:abc", std::nullopt,
            {"claude:abc", "unknown", "", 1}, false, true},
        {"other products ignore the account", "codex:abc", "default", {"codex:abc", "other", "", 1}, false, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        HiddenState hidden;
        hidden.sessions[c.file_key] = session_mark(std::string(c.sighting.key), c.account, stale, stale);
        touch_hidden_marks(hidden, c.sighting, kNow);
        ASSERT_EQ(hidden.sessions.contains(c.file_key), !c.removed);
        if (!c.removed) {
            EXPECT_EQ(hidden.sessions[c.file_key].seen_at, c.refreshed ? kNow : 0);
        }
    }
}

TEST(TouchHiddenMarks, PairAndPlainMarksAreBothVisited)
{
    HiddenState hidden;
    hidden.sessions[R"(["claude:abc","work"])"] = session_mark("claude:abc", "work", 100, 100);
    hidden.sessions["claude:abc"] = session_mark("claude:abc", std::nullopt, 100, 100);
    touch_hidden_marks(hidden, {"claude:abc", "work", "", 200}, kNow);
    EXPECT_THAT(hidden.sessions, IsEmpty());
}

TEST(HiddenCap, RefusesOnlyGrowthPastTheCap)
{
    HiddenState full;
    for (std::size_t i = 0; i < kHiddenMarkCap; ++i)
        full.projects["/p/" + std::to_string(i)] = project_mark(1, 1);
    auto fewer = full;
    fewer.projects.erase(fewer.projects.begin());
    auto more = full;
    more.sessions["codex:x"] = session_mark("codex:x", "default", 1, 1);

    EXPECT_FALSE(hidden_change_over_cap(full, fewer));
    EXPECT_FALSE(hidden_change_over_cap(fewer, full));
    EXPECT_TRUE(hidden_change_over_cap(full, more));
    EXPECT_FALSE(hidden_change_over_cap(more, more)) << "an over-full list may still change without growing";
    EXPECT_EQ(next_hidden_revision(7), 8u);
    EXPECT_EQ(next_hidden_revision(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max());
}

// --- loading hidden.json ---

TEST(LoadHiddenMarks, MissingFileIsCleanAndEmpty)
{
    TempTree tree;
    auto load = load_hidden_marks(tree.path("hidden.json"));
    EXPECT_EQ(load.hidden, HiddenState {});
    EXPECT_FALSE(hidden_load_damaged(load));
    EXPECT_THAT(hidden_load_report(load), IsEmpty());
}

TEST(LoadHiddenMarks, WholeFileProblems)
{
    TempTree tree;
    struct Case {
        char const* content;
        char const* problem;
    };
    std::vector<Case> cases = {
        {"[]", "the file is a list, not an object: no marks could be read"},
        {"null", "the file is null, not an object: no marks could be read"},
        {"{\"revision\": 1} x", "not JSON: no marks could be read"},
        {"", "not JSON: no marks could be read"},
        {"{\"revision\": -3}", "\"revision\" is a number, not a whole number: counting starts again from 0"},
        {"{\"revision\": 1.0}", "\"revision\" is a number, not a whole number: counting starts again from 0"},
        {"{\"revision\": \"7\"}", "\"revision\" is text, not a whole number: counting starts again from 0"},
        {"{\"sessions\": [1]}", "\"sessions\" is a list, not an object: none of its marks could be read"},
        {"{\"projects\": true}", "\"projects\" is a true/false value, not an object: none of its marks could be read"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.content);
        auto load = load_hidden_marks(tree.write("hidden.json", c.content));
        EXPECT_THAT(load.problems, ElementsAre(c.problem));
        EXPECT_EQ(load.hidden.revision, 0u);
        EXPECT_TRUE(hidden_load_damaged(load));
    }

    auto list = load_hidden_marks(tree.write("hidden.json", "[]"));
    EXPECT_THAT(hidden_load_report(list),
        ElementsAre("hidden.json: the file is a list, not an object: no marks could be read",
            "hidden.json: kept 0 readable marks; the original file is kept aside before the next save replaces it"));

    auto folder = load_hidden_marks(tree.mkdir("folder.json"));
    EXPECT_THAT(folder.problems, ElementsAre("could not be read (is a directory)"));
}

TEST(LoadHiddenMarks, ReadsMarksAndLeavesOutTheUnreadable)
{
    TempTree tree;
    auto path = tree.write("hidden.json", R"({
      "revision": 12,
      "other": "ignored",
      "sessions": {
        "codex:good": {"key": "codex:good", "account": "default", "at": 5, "last": -2, "title": "T", "project": "P",
                       "seen_at": 7, "missing_since": 8, "unchecked_since": 9, "extra": [1]},
        "old": {"at": 1, "last": 2, "title": "", "project": "", "account": null},
        "no-title": {"key": "k", "at": 1, "last": 2, "project": "P"},
        "null-at": {"at": null, "last": 2, "title": "T", "project": "P"},
        "text-at": {"at": "1", "last": 2, "title": "T", "project": "P"},
        "fraction": {"at": 1.5, "last": 2, "title": "T", "project": "P"},
        "huge": {"at": 9223372036854775808, "last": 2, "title": "T", "project": "P"},
        "number-key": {"key": 4, "at": 1, "last": 2, "title": "T", "project": "P"},
        "forty-two": 42,
        "flag": true
      },
      "projects": {
        "/w/app": {"at": 3, "last": 4, "name": "app"},
        "/w/nameless": {"at": 3, "last": 4}
      }
    })");
    auto load = load_hidden_marks(path);

    EXPECT_EQ(load.hidden.revision, 12u);
    EXPECT_THAT(load.problems, IsEmpty());
    ASSERT_EQ(load.hidden.sessions.size(), 2u);
    HiddenSession good = session_mark("codex:good", "default", 5, -2);
    good.title = "T";
    good.project = "P";
    good.seen_at = 7;
    good.missing_since = 8;
    good.unchecked_since = 9;
    EXPECT_EQ(load.hidden.sessions["codex:good"], good);
    EXPECT_EQ(load.hidden.sessions["old"].key, "");
    EXPECT_EQ(load.hidden.sessions["old"].account, std::nullopt);
    EXPECT_EQ(load.hidden.projects.size(), 1u);
    EXPECT_EQ(load.hidden.projects["/w/app"].name, "app");

    EXPECT_THAT(reasons_of(load),
        ElementsAre("sessions flag: not readable as a mark", "sessions forty-two: a number, not an object",
            "sessions fraction: invalid type, expected i64", "sessions huge: invalid value, expected i64",
            "sessions no-title: missing field `title`", "sessions null-at: invalid type, expected i64",
            "sessions number-key: invalid type, expected a string", "sessions text-at: invalid type, expected i64",
            "projects /w/nameless: missing field `name`"));
    EXPECT_TRUE(hidden_load_damaged(load));
}

TEST(LoadHiddenMarks, ReportNamesTheFirstTwentyLeftOut)
{
    TempTree tree;
    nlohmann::json file = {{"sessions", nlohmann::json::object()}};
    for (int i = 0; i < 25; ++i)
        file["sessions"][fmt::format("bad-{:02}", i)] = 42;
    for (int i = 0; i < 3; ++i)
        file["sessions"][fmt::format("good-{}", i)] = {{"at", 1}, {"last", 1}, {"title", "t"}, {"project", "p"}};
    auto load = load_hidden_marks(tree.write("hidden.json", file.dump()));

    auto lines = hidden_load_report(load);
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines[0], "hidden.json: left out the session mark bad-00: a number, not an object");
    EXPECT_EQ(lines[19], "hidden.json: left out the session mark bad-19: a number, not an object");
    EXPECT_EQ(lines[20], "hidden.json: and 5 more marks left out");
    EXPECT_EQ(lines[21],
        "hidden.json: kept 3 readable marks; the original file is kept aside before the next save replaces it");
}

TEST(LoadHiddenMarks, ReportedKeysAreCutAndCannotForgeLines)
{
    TempTree tree;
    std::string long_key;
    for (int i = 0; i < 200; ++i)
        long_key += "é";
    nlohmann::json file = {{"projects", {{long_key, 1}, {"a\nhidden.json: forged", 2}}}};
    auto lines = hidden_load_report(load_hidden_marks(tree.write("hidden.json", file.dump())));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "hidden.json: left out the project mark a\\u000ahidden.json: forged: a number, not an object");
    std::string cut;
    for (int i = 0; i < 160; ++i)
        cut += "é";
    EXPECT_EQ(lines[1], "hidden.json: left out the project mark " + cut + ": a number, not an object");
}

// --- saving ---

TEST(SaveHiddenMarks, WritesSortedMembersWithoutUnsetTimes)
{
    TempTree tree;
    HiddenState hidden;
    hidden.revision = 3;
    auto pair = session_mark("claude:abc", "work", 10, 20);
    pair.seen_at = 30;
    hidden.sessions[hidden_mark_key("claude:abc", "work")] = pair;
    hidden.sessions["old"] = session_mark("", std::nullopt, 1, 2);
    auto project = project_mark(5, 6);
    project.missing_since = 7;
    project.unchecked_since = 8;
    hidden.projects["/w/app"] = project;

    auto path = tree.path("state/hidden.json");
    ASSERT_TRUE(save_hidden_marks(hidden, path));
    EXPECT_EQ(read_all(path), R"({
  "projects": {
    "/w/app": {
      "at": 5,
      "last": 6,
      "missing_since": 7,
      "name": "app",
      "unchecked_since": 8
    }
  },
  "revision": 3,
  "sessions": {
    "[\"claude:abc\",\"work\"]": {
      "account": "work",
      "at": 10,
      "key": "claude:abc",
      "last": 20,
      "project": "app",
      "seen_at": 30,
      "title": "Fix the build"
    },
    "old": {
      "at": 1,
      "last": 2,
      "project": "app",
      "title": "Fix the build"
    }
  }
})");
    EXPECT_FALSE(std::filesystem::exists(tree.path("state/hidden.json.tmp")));

    auto load = load_hidden_marks(path);
    EXPECT_EQ(load.hidden, hidden);
    EXPECT_FALSE(hidden_load_damaged(load));
}

TEST(SaveHiddenMarks, APlantedTemporaryLinkLeavesItsTargetAlone)
{
    TempTree tree;
    auto elsewhere = tree.write("outside/.bashrc", "the user's own");
    tree.symlink("state/hidden.json.tmp", elsewhere);
    HiddenState hidden;
    hidden.revision = 1;
    auto path = tree.path("state/hidden.json");

    auto saved = save_hidden_marks(hidden, path);

    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_all(elsewhere), "the user's own");
    EXPECT_EQ(load_hidden_marks(path).hidden, hidden);
    EXPECT_FALSE(std::filesystem::is_symlink(path));
}

TEST(SetAsideDamagedHidden, KeepsACopyOrSaysWhyNot)
{
    TempTree tree;
    constexpr double kSeconds = 1772355907.0;
    auto path = tree.write("hidden.json", "[]");

    auto kept = set_aside_damaged_hidden(path, kSeconds);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, tree.path("hidden.unreadable-20260301T090507Z-0.json"));
    EXPECT_EQ(read_all(**kept), "[]");
    EXPECT_EQ(read_all(path), "[]");

    auto gone = set_aside_damaged_hidden(tree.path("missing.json"), kSeconds);
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_EQ(*gone, std::nullopt);

    for (unsigned n = 1; n < kSetAsideNumbers; ++n)
        tree.write(set_aside_name("hidden.json", kSeconds, n), "");
    auto full = set_aside_damaged_hidden(path, kSeconds);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(),
        "Vorna could not keep a copy of the damaged hidden list, so this change was not saved (entity already "
        "exists).");
}

TEST(FileErrorKind, ReadsTheErrorNumberOfStateFileErrors)
{
    EXPECT_EQ(file_error_kind_of("Permission denied (os error 13)"), "permission denied");
    EXPECT_EQ(file_error_kind_of("No such file or directory (os error 2)"), "entity not found");
    EXPECT_EQ(file_error_kind_of(kTooManySetAsideCopies), "entity already exists");
    EXPECT_EQ(file_error_kind_of("something else"), "other error");
    EXPECT_EQ(file_error_kind_of("cut short (os error 13"), "other error");
    EXPECT_EQ(file_error_kind(ENOSPC), "no storage space");
    EXPECT_EQ(path_file_name("/a/b/hidden.unreadable-x-0.json"), "hidden.unreadable-x-0.json");
    EXPECT_EQ(path_file_name("plain"), "plain");
}
