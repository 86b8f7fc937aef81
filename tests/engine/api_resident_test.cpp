// What the engine keeps from each good scan document for use between scans.

#include "engine/service/api/resident.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorna::api {
namespace {

using nlohmann::json;

// The sample mixes sound entries with odd ones: two keys that occur in both projects, a status in
// the wrong case, a numeric key, members of the wrong kind and a project without a root.
json two_projects()
{
    return json::parse(R"({
        "accounts": [
            {"id": "ana@example.com", "tool": "claude", "label": "Work", "last_activity": "2026-12-26T05:00:00", "sessions": 2},
            {"id": "codex-1", "tool": "codex", "label": null}
        ],
        "projects": [
            {"root": "/home/ana/code/app", "sessions": [
                {"key": "claude:b", "status": "running", "tool": "claude", "surface": "cli", "id": "b",
                 "cwd": "/home/ana/code/app", "account": "ana@example.com", "archived": false},
                {"key": "claude:a", "status": "running", "archived": true},
                {"key": "codex:c", "status": "Running", "tool": "codex"},
                {"key": "shared", "status": "quiet", "tool": "claude", "id": "first"}
            ]},
            {"root": "/home/ana/code/other", "sessions": [
                {"key": "claude:b", "status": "running", "tool": "claude", "id": "b"},
                {"key": "shared", "status": "waiting", "tool": "codex", "id": "second", "open_url": "codex://threads/second",
                 "cli_session_id": 7, "live": "busy", "archived": "yes"},
                {"key": 12, "status": "running"}
            ]},
            {"name": "no root", "sessions": [{"key": "antigravity:d", "status": "running"}]}
        ]
    })");
}

TEST(ResidentIndexes, RunningKeysAreExactlyRunningAndNotArchived)
{
    // The key claude:b runs in two projects and is listed once. Archived claude:a, "Running" with
    // a capital and the numeric key drop out. The result is sorted, since antigravity:d comes last
    // in the document, and a project without a root still counts.
    EXPECT_EQ(running_session_keys(two_projects()), (std::vector<std::string> {"antigravity:d", "claude:b"}));
    EXPECT_TRUE(running_session_keys(json::array()).empty());
}

TEST(ResidentIndexes, LaterProjectWinsAndMembersOfOtherKindsAreNone)
{
    auto index = resident_index(two_projects());
    // Seven entries become five: two keys occur twice and the numeric key is skipped.
    EXPECT_EQ(index.size(), 5U);
    // The later entry replaces the earlier one whole. Members of the wrong kind count as absent:
    // the number in cli_session_id gives none and the text "yes" in archived gives false.
    EXPECT_EQ(index.at("shared"),
        (ResidentSession {.tool = "codex", .surface = "", .open_url = "codex://threads/second", .live = "busy",
            .cwd = std::nullopt, .cli_session_id = std::nullopt, .archived = false, .account = std::nullopt,
            .id = "second", .root = "/home/ana/code/other"}));
    EXPECT_EQ(index.at("claude:b").root, "/home/ana/code/other");
    // A session without a project root is kept in the index, while project_roots leaves its
    // project out.
    EXPECT_EQ(index.at("antigravity:d").root, std::nullopt);
    EXPECT_TRUE(index.at("claude:a").archived);

    EXPECT_EQ(project_roots(two_projects()),
        (std::unordered_set<std::string> {"/home/ana/code/app", "/home/ana/code/other"}));
}

// A missing or null label and a missing last_activity are fine, but one malformed account empties
// the list.
TEST(ResidentIndexes, AccountsAllOrNothing)
{
    auto accounts = accounts_of(two_projects());
    ASSERT_EQ(accounts.size(), 2U);
    EXPECT_EQ(accounts[0],
        (Account {.id = "ana@example.com", .tool = "claude", .label = "Work", .last_activity = "2026-12-26T05:00:00"}));
    EXPECT_EQ(accounts[1], (Account {.id = "codex-1", .tool = "codex", .label = std::nullopt, .last_activity = {}}));

    // In the first text a sound account stands before the one without a tool, and it is lost too.
    // The others have a label of the wrong kind, a text in place of an account and an object in
    // place of the list.
    for (auto const* bad : {R"({"accounts": [{"id": "a", "tool": "claude"}, {"id": "b"}]})",
             R"({"accounts": [{"id": "a", "tool": "claude", "label": 3}]})", R"({"accounts": ["a"]})",
             R"({"accounts": {"id": "a", "tool": "claude"}})"})
        EXPECT_TRUE(accounts_of(json::parse(bad)).empty()) << bad;
}

// Fractions, negative numbers, digits in a text and a metadata member that is no object all count
// as nothing pending.
TEST(ResidentIndexes, DatesPendingOnlyForAPositiveWholeNumber)
{
    struct Case {
        char const* metadata;
        bool pending;
    };
    for (auto const& c : {Case {R"({"dates_pending": 2})", true}, Case {R"({"dates_pending": 0})", false},
             Case {R"({"dates_pending": 1.5})", false}, Case {R"({"dates_pending": -1})", false},
             Case {R"({"dates_pending": "3"})", false}, Case {R"([])", false}}) {
        json document = {{"metadata", json::parse(c.metadata)}};
        EXPECT_EQ(dates_pending_of(document), c.pending) << c.metadata;
    }
    EXPECT_FALSE(dates_pending_of(json::object()));
}

TEST(ResidentIndexes, VolumeText)
{
    struct Case {
        char const* activity;
        char const* text;
    };
    // Megabytes are whole millions rounded down: 1999999 bytes give 1 MB and 2000000 give 2 MB. In
    // the second row 2.0 and -1 are not whole counts and read as 0, the cache is "?", and saved
    // must be a true boolean to be mentioned.
    Case const cases[] = {
        {R"({"files": 12, "unchanged": 9, "appended": 2, "read": 1, "bytes_read": 1999999, "ms": 35, "cache": "read",
             "saved": true})",
            "12 files (9 unchanged, 2 appended, 1 read whole), 1 MB read, 35 ms, cache read, saved"},
        {R"({"files": 2.0, "unchanged": -1, "bytes_read": 2000000, "cache": 4, "saved": 1})",
            "0 files (0 unchanged, 0 appended, 0 read whole), 2 MB read, 0 ms, cache ?"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(volume_text(json {{"activity", json::parse(c.activity)}}), c.text) << c.activity;
    EXPECT_EQ(volume_text(json {{"activity", nullptr}}), std::nullopt);
    EXPECT_EQ(volume_text(json::object()), std::nullopt);
}

TEST(ResidentIndexes, UpdateReplacesEverythingAndFeedsTheTally)
{
    testing::TempTree tree;
    EngineSetup setup;
    setup.home = tree.mkdir("home");
    setup.data_dir = tree.path("data");
    setup.cache_dir = tree.path("cache");
    auto engine = new_engine(setup);
    auto document = two_projects();
    document["metadata"] = {{"dates_pending", 4}};
    engine->last_scan.with([&](LastScan& last) {
        // These entries are not in the document, so finding them gone shows that the indexes are
        // replaced and not merged.
        last.sessions["stale:key"] = {};
        last.roots.insert("/stale");
        EXPECT_EQ(update_resident_indexes(document, *engine, last), std::nullopt);
    });
    auto const last = engine->last_scan.snapshot();
    EXPECT_FALSE(last.sessions.contains("stale:key"));
    EXPECT_FALSE(last.roots.contains("/stale"));
    EXPECT_EQ(last.accounts.size(), 2U);
    // The update also reaches beyond last: the flag comes from the 4 pending dates, and the
    // running keys go to the tally.
    EXPECT_TRUE(engine->dates_pending.load());
    EXPECT_EQ(engine->tally->running_keys, (std::vector<std::string> {"antigravity:d", "claude:b"}));
}

} // namespace
} // namespace vorna::api
