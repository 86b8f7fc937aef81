#include "engine/service/cleared/cleared.h"

#include "engine/foundations/store.h"
#include "engine/service/api/api.h"
#include "engine/service/api/scan_thread.h"

#include "tests/support/temp_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace vorna::cleared;
using vorna::api::ClearedSighting;
using vorna::testing::read_all;
using vorna::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kNowMs = 1'772'355'907'000; // 2026-03-01 09:05:07 UTC
constexpr double kNowSeconds = 1772355907.0;
constexpr char const* kFirstCopy = "cleared.unreadable-20260301T090507Z-0.json";

class LinesListener : public vorna::api::ScanListener {
public:
    void on_update(vorna::api::ScanUpdate const&) override { ++updates; }
    void log(std::string const& line) override
    {
        std::lock_guard lock(m_lock);
        lines.push_back(line);
    }
    std::vector<std::string> lines;
    int updates = 0;

private:
    std::mutex m_lock;
};

std::vector<std::string> folder_names(std::string const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

struct EngineFixture {
    TempTree tree;
    std::shared_ptr<LinesListener> listener = std::make_shared<LinesListener>();
    std::shared_ptr<vorna::api::Engine> engine;

    explicit EngineFixture(bool real_data = true)
    {
        vorna::api::EngineSetup setup;
        setup.home = tree.root();
        setup.data_dir = tree.path("data");
        setup.cache_dir = tree.path("cache");
        setup.pinned_now_ms = kNowMs;
        setup.listener = listener;
        setup.real_data = real_data;
        engine = vorna::api::new_engine(setup);
    }

    std::string cleared_path() const { return tree.path("data/cleared.json"); }
    void write_cleared(std::string const& text) const { tree.write("data/cleared.json", text); }
};

} // namespace

TEST(ClearedThrough, MarkHoldsUntilNewerActivity)
{
    Mark with_last {1000, 900};
    Mark without_last {1000, 0};
    EXPECT_TRUE(through(with_last, 900));
    EXPECT_FALSE(through(with_last, 901));
    EXPECT_TRUE(through(without_last, 1000));
    EXPECT_FALSE(through(without_last, 1001));
    EXPECT_TRUE(through(with_last, 0));
    EXPECT_TRUE(through(without_last, -5));
    EXPECT_EQ(next_revision(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max());
}

TEST(ReadClearedFile, LoadStates)
{
    TempTree tree;
    std::string long_key(513, 'k');
    std::string key_512(512, 'k');
    struct Case {
        char const* name;
        std::string content;
        FileLoadState state;
        std::map<std::string, Mark> marks;
        std::uint64_t revision = 0;
    };
    std::vector<Case> cases = {
        {"whole", R"({"version": 1, "revision": 4, "sessions": {"claude:a": {"at": 5000, "last": 0}}})",
            FileLoadState::Whole, {{"claude:a", {5000, 0}}}, 4},
        {"whole and empty", R"({"version":1,"revision":4,"sessions":{}})", FileLoadState::Whole, {}, 4},
        {"a key of 512 bytes", R"({"version":1,"revision":0,"sessions":{")" + key_512 + R"(":{"at":1,"last":-3}}})",
            FileLoadState::Whole, {{key_512, {1, -3}}}},
        {"newer, still used", R"({"version": 3, "revision": 9, "sessions": {"claude:a": [7, 1]}})",
            FileLoadState::Newer, {{"claude:a", {7, 1}}}, 9},
        {"version 1.0", R"({"version": 1.0, "revision": 4, "sessions": {}})", FileLoadState::ReadInPart, {}, 4},
        {"no version", R"({"revision": 4, "sessions": {}})", FileLoadState::ReadInPart, {}, 4},
        {"unknown member", R"({"version":1,"revision":4,"sessions":{},"x":1})", FileLoadState::ReadInPart, {}, 4},
        {"pair form", R"({"version":1,"revision":0,"sessions":{"claude:a":[5000,0]}})", FileLoadState::ReadInPart,
            {{"claude:a", {5000, 0}}}},
        {"extra mark member", R"({"version":1,"revision":0,"sessions":{"claude:a":{"at":5,"last":0,"x":1}}})",
            FileLoadState::ReadInPart, {{"claude:a", {5, 0}}}},
        {"overlong key dropped", R"({"version":1,"revision":0,"sessions":{")" + long_key
                + R"(":{"at":1,"last":1},"b":{"at":2,"last":2}}})",
            FileLoadState::ReadInPart, {{"b", {2, 2}}}},
        {"empty key dropped", R"({"version":1,"revision":0,"sessions":{"":{"at":1,"last":1}}})",
            FileLoadState::ReadInPart, {}},
        {"bad marks dropped",
            R"({"version":1,"revision":0,"sessions":{"zero":{"at":0,"last":0},"neg":{"at":-5,"last":0},
               "exp":{"at":5e3,"last":0},"frac":{"at":5000.0,"last":0},"text":{"at":"5","last":0},
               "nolast":{"at":5},"triple":[1,2,3],"big":{"at":9223372036854775808,"last":0}}})",
            FileLoadState::ReadInPart, {}},
        {"revision as text", R"({"version":1,"revision":"7","sessions":{}})", FileLoadState::ReadInPart, {}, 0},
        {"sessions not an object", R"({"version":1,"revision":2,"sessions":[]})", FileLoadState::ReadInPart, {}, 2},
        {"a list", "[]", FileLoadState::Unreadable, {}},
        {"null", "null", FileLoadState::Unreadable, {}},
        {"not JSON", "{\"version\":1", FileLoadState::Unreadable, {}},
        {"trailing text", R"({"version":1,"revision":0,"sessions":{}} x)", FileLoadState::Unreadable, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto load = read_cleared_file(tree.write("cleared.json", c.content));
        EXPECT_EQ(load.state, c.state);
        EXPECT_EQ(load.marks.sessions, c.marks);
        EXPECT_EQ(load.marks.revision, c.revision);
        EXPECT_EQ(load.marks.version, 1u);
    }
    EXPECT_EQ(read_cleared_file(tree.path("missing.json")).state, FileLoadState::Absent);
    EXPECT_EQ(read_cleared_file(tree.mkdir("folder")).state, FileLoadState::Unreadable);
}

TEST(ReadClearedFile, AFileOverTheCapKeepsTheNewestMarks)
{
    // 50,000 marks, each "at" shared by two keys and scattered over the key order.
    constexpr int kMarks = 50'000;
    std::string text = R"({"version":1,"revision":7,"sessions":{)";
    std::map<std::string, Mark> newest;
    for (int n = 0; n < kMarks; ++n) {
        auto key = fmt::format("claude:{:05}", n);
        std::int64_t at = (n * 7919LL) % kMarks % (kMarks / 2) + 1;
        text += fmt::format(R"({}"{}":{{"at":{},"last":{}}})", n ? "," : "", key, at, at - 1);
        if (at > kMarks / 2 - std::int64_t(kClearedMarkCap) / 2)
            newest[key] = {at, at - 1};
    }
    text += "}}";
    ASSERT_EQ(newest.size(), kClearedMarkCap);

    EngineFixture fixture;
    fixture.write_cleared(text);
    auto load = read_cleared_file(fixture.cleared_path());
    EXPECT_EQ(load.state, FileLoadState::ReadInPart) << "the dropped marks are kept aside at the next save";
    EXPECT_EQ(load.marks.revision, 7u);
    EXPECT_TRUE(load.marks.sessions == newest);

    auto snapshot = cleared_marks_snapshot(*fixture.engine);
    EXPECT_TRUE(snapshot.sessions == newest);
    auto answer = nlohmann::json::parse(cleared_marks_answer(snapshot));
    EXPECT_EQ(answer["sessions"].size(), kClearedMarkCap);
    for (auto const& [key, mark] : newest)
        EXPECT_EQ(answer["sessions"][key], (nlohmann::json {{"at", mark.at}, {"last", mark.last}})) << key;
}

TEST(ClearedMarksAnswer, CompactFixedOrderWithBadBytesReplaced)
{
    ClearedMarks marks;
    marks.revision = 2;
    marks.sessions["codex:b"] = {20, 0};
    marks.sessions["claude:\xff"] = {10, 9};
    EXPECT_EQ(cleared_marks_answer(marks),
        "{\"version\":1,\"revision\":2,\"sessions\":{\"claude:\xEF\xBF\xBD\":{\"at\":10,\"last\":9},"
        "\"codex:b\":{\"at\":20,\"last\":0}}}");
    EXPECT_EQ(cleared_marks_answer(ClearedMarks {}), R"({"version":1,"revision":0,"sessions":{}})");
    EXPECT_FALSE(cleared_marks_text(marks)) << "the file is never written with bytes that are not UTF-8";
}

TEST(ClearedMarksText, PrettyFixedOrderWithFinalLineFeed)
{
    ClearedMarks marks;
    marks.revision = 2;
    marks.sessions["codex:b"] = {20, 0};
    marks.sessions["claude:é"] = {10, 9};
    auto text = cleared_marks_text(marks);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, R"({
  "version": 1,
  "revision": 2,
  "sessions": {
    "claude:é": {
      "at": 10,
      "last": 9
    },
    "codex:b": {
      "at": 20,
      "last": 0
    }
  }
}
)");
    EXPECT_EQ(*cleared_marks_text(ClearedMarks {}), "{\n  \"version\": 1,\n  \"revision\": 0,\n  \"sessions\": {}\n}\n");

    TempTree tree;
    auto path = tree.write("cleared.json", *text);
    EXPECT_EQ(read_cleared_file(path).state, FileLoadState::Whole);
}

TEST(SaveClearedMarks, FollowsTheLoadState)
{
    TempTree tree;
    ClearedMarks marks;
    marks.sessions["claude:a"] = {5, 0};
    auto const path = tree.path("cleared.json");

    auto absent = save_cleared_marks(path, marks, FileLoadState::Absent, kNowSeconds);
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_EQ(*absent, std::nullopt);
    EXPECT_EQ(read_cleared_file(path).marks, marks);

    tree.write("cleared.json", "[]");
    auto damaged = save_cleared_marks(path, marks, FileLoadState::Unreadable, kNowSeconds);
    ASSERT_TRUE(damaged) << damaged.error();
    EXPECT_EQ(*damaged, tree.path(kFirstCopy));
    EXPECT_EQ(read_all(tree.path(kFirstCopy)), "[]");
    EXPECT_EQ(read_cleared_file(path).state, FileLoadState::Whole);

    fs::remove(path);
    auto deleted = save_cleared_marks(path, marks, FileLoadState::ReadInPart, kNowSeconds);
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(*deleted, std::nullopt);

    tree.write("cleared.json", R"({"version": 2})");
    auto newer = save_cleared_marks(path, marks, FileLoadState::Newer, kNowSeconds);
    ASSERT_FALSE(newer);
    EXPECT_EQ(newer.error(), kClearedNewerRefused);
    EXPECT_EQ(read_all(path), R"({"version": 2})");

    for (unsigned n = 0; n < vorna::store::kSetAsideNumbers; ++n)
        tree.write(vorna::store::set_aside_name("cleared.json", kNowSeconds, n), "");
    auto full = save_cleared_marks(path, marks, FileLoadState::ReadInPart, kNowSeconds);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(),
        "Vorna could not keep a copy of the damaged cleared list, so this change was not saved (entity already "
        "exists).");
    EXPECT_EQ(read_all(path), R"({"version": 2})");

    auto unwritable = save_cleared_marks(tree.write("file", "x") + "/cleared.json", marks, FileLoadState::Absent,
        kNowSeconds);
    ASSERT_FALSE(unwritable);
    EXPECT_THAT(unwritable.error(), ::testing::StartsWith("could not save the cleared list: "));
}

// --- the store in the engine ---

TEST(ClearedStore, LoadsOnceAndLogsItsState)
{
    struct Case {
        char const* content;
        std::vector<std::string> lines;
    };
    std::vector<Case> cases = {
        {R"({"version":1,"revision":0,"sessions":{}})", {}},
        {R"({"revision":0,"sessions":{}})",
            {"cleared.json was read in part: the original is kept aside at the next Clear"}},
        {"nope", {"cleared.json could not be read: it is kept as it is until the next Clear, then set aside"}},
        {R"({"version":2})", {"cleared.json was written by a newer version: read, never written"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.content);
        EngineFixture fixture;
        fixture.write_cleared(c.content);
        cleared_marks_snapshot(*fixture.engine);
        cleared_marks_snapshot(*fixture.engine);
        EXPECT_EQ(fixture.listener->lines, c.lines);
    }

    EngineFixture memory_only(false);
    memory_only.write_cleared(R"({"version":1,"revision":3,"sessions":{"a":{"at":1,"last":1}}})");
    EXPECT_EQ(cleared_marks_snapshot(*memory_only.engine), ClearedMarks {}) << "a run without real data reads nothing";
}

TEST(ClearedStore, ChangesAreSavedBeforeTheyCount)
{
    EngineFixture fixture;
    fixture.write_cleared("[]");
    auto& engine = *fixture.engine;

    auto unchanged = change_cleared_marks(engine, [](auto& marks) { marks.erase("nothing"); });
    ASSERT_TRUE(unchanged) << unchanged.error();
    EXPECT_FALSE(*unchanged);
    EXPECT_EQ(read_all(fixture.cleared_path()), "[]");

    auto added = change_cleared_marks(engine, [](auto& marks) { marks["claude:a"] = {100, 50}; });
    ASSERT_TRUE(added) << added.error();
    EXPECT_TRUE(*added);
    EXPECT_THAT(fixture.listener->lines,
        ElementsAre("cleared.json could not be read: it is kept as it is until the next Clear, then set aside",
            std::string("cleared.json: the damaged original is kept as ") + kFirstCopy));
    auto snapshot = cleared_marks_snapshot(engine);
    EXPECT_EQ(snapshot.revision, 1u);
    EXPECT_EQ(read_cleared_file(fixture.cleared_path()).marks, snapshot);

    ASSERT_TRUE(change_cleared_marks(engine, [](auto& marks) { marks["claude:b"] = {100, 0}; }));
    EXPECT_EQ(folder_names(fixture.tree.path("data")), (std::vector<std::string> {"cleared.json", kFirstCopy}))
        << "only the first save over a damaged file keeps it aside";
    EXPECT_EQ(cleared_marks_snapshot(engine).revision, 2u);
}

TEST(ClearedStore, ScanDropsMarksOfSessionsThatMovedAgain)
{
    EngineFixture fixture;
    auto& engine = *fixture.engine;
    ASSERT_TRUE(change_cleared_marks(engine, [](auto& marks) {
        marks["claude:same"] = {1000, 900};
        marks["claude:newer"] = {1000, 900};
        marks["claude:at-only"] = {1000, 0};
        marks["claude:unseen"] = {1000, 0};
    }));
    std::vector<ClearedSighting> sessions = {
        {"claude:same", 900}, {"claude:newer", 901}, {"claude:at-only", 1001}, {"claude:other", 5000}};
    update_cleared_marks_after_scan(engine, sessions);

    auto marks = cleared_marks_snapshot(engine);
    EXPECT_THAT(marks.sessions,
        ElementsAre(::testing::Pair("claude:same", Mark {1000, 900}), ::testing::Pair("claude:unseen", Mark {1000, 0})));
    EXPECT_EQ(marks.revision, 2u);
    EXPECT_EQ(read_cleared_file(fixture.cleared_path()).marks, marks);

    update_cleared_marks_after_scan(engine, sessions);
    EXPECT_EQ(cleared_marks_snapshot(engine).revision, 2u) << "a scan that voids nothing writes nothing";
    EXPECT_THAT(fixture.listener->lines, IsEmpty());
}

TEST(ClearedStore, NewerFileIsNeverWritten)
{
    EngineFixture fixture;
    auto const newer = R"({"version": 2, "revision": 5, "sessions": {"claude:a": {"at": 1000, "last": 0}}})";
    fixture.write_cleared(newer);
    update_cleared_marks_after_scan(*fixture.engine, std::vector<ClearedSighting> {{"claude:a", 2000}});

    EXPECT_THAT(fixture.listener->lines,
        ElementsAre("cleared.json was written by a newer version: read, never written",
            "cleared marks not updated: cleared.json was written by a newer version of Dador Vorna: this version "
            "leaves it as it is"));
    auto marks = cleared_marks_snapshot(*fixture.engine);
    EXPECT_EQ(marks.revision, 5u);
    EXPECT_EQ(marks.sessions.size(), 1u);
    EXPECT_EQ(read_all(fixture.cleared_path()), newer);
}

TEST(ClearedStore, MemoryOnlyRunsChangeWithoutAFile)
{
    EngineFixture fixture(false);
    auto& engine = *fixture.engine;
    {
        auto access = cleared_access(engine);
        std::lock_guard lock(access.lists_lock);
        load_cleared_marks(access.store, {});
        access.store.marks.revision = std::numeric_limits<std::uint64_t>::max();
        access.store.marks.sessions["claude:a"] = {1000, 0};
    }
    update_cleared_marks_after_scan(engine, std::vector<ClearedSighting> {{"claude:a", 1001}});
    auto marks = cleared_marks_snapshot(engine);
    EXPECT_THAT(marks.sessions, IsEmpty());
    EXPECT_EQ(marks.revision, std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(fs::exists(fixture.cleared_path()));
}
