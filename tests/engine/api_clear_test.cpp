// The clear commands' engine side: the clear clock, duplicate targets, the
// cap, Undo by gesture, limits and a failed save.

#include "engine/service/api/clear.h"

#include "engine/service/api/api.h"
#include "engine/service/cleared/cleared.h"

#include "tests/support/recording_listener.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_engine.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace vorna;
using namespace vorna::api;
using vorna::cleared::ClearedMarks;
using vorna::cleared::Mark;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using ::testing::ElementsAre;

namespace {

// Milliseconds since the epoch. The engine's clock is pinned to it, so marks can be compared with
// exact times instead of ranges.
constexpr std::int64_t kNow = 1'772'355'907'000;

// Members are built in this order and destroyed in reverse: TMPDIR is set before the tree picks
// its folder, and the fixture lets go of the engine before the tree goes.
struct ClearFixture {
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    TempTree tree;
    std::shared_ptr<vorna::testing::RecordingListener> listener =
        std::make_shared<vorna::testing::RecordingListener>();
    std::shared_ptr<Engine> engine;

    ClearFixture()
    {
        engine = vorna::testing::test_engine(tree, {.listener = listener, .now_ms = kNow});
    }

    Result<ClearedMarks> clear(std::vector<ClearTarget> const& targets) { return clear_sessions(*engine, targets); }
    ClearedMarks marks() { return cleared_marks_snapshot(*engine); }
    std::string file() const { return tree.path("data/cleared.json"); }
};

} // namespace

// The clock stands still between the first two clears, so the second can only be later by counting
// on from the first: kNow, then kNow + 1. Undo tells gestures apart by this time, so two of them
// must not share one.
TEST(ClearSessions, EveryGestureGetsALaterTimeWhateverTheClockDoes)
{
    ClearFixture fixture;
    auto first = fixture.clear({{"claude:a", 0}});
    auto second = fixture.clear({{"claude:b", 0}});
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->sessions.at("claude:a").at, kNow);
    EXPECT_EQ(second->sessions.at("claude:b").at, kNow + 1);
    EXPECT_EQ(second->revision, 2u);

    fixture.engine->pinned_now_ms = kNow - 60'000; // the clock went back
    auto third = fixture.clear({{"claude:c", 0}});
    ASSERT_TRUE(third);
    // The clock now reads kNow - 60'000, yet the new mark still lands one past the last one given
    // out, kNow + 1.
    EXPECT_EQ(third->sessions.at("claude:c").at, kNow + 2);
    // The answer holds the full record, not just this gesture's mark, so it can be compared whole
    // with the saved file.
    EXPECT_EQ(cleared::read_cleared_file(fixture.file()).marks, *third);
}

// A Mark is {at, last}. The two entries for claude:a become one mark with the larger last, 5, and
// the -3 is raised to 0. The whole gesture shares one at, while the log line counts the 3 targets
// passed in, not the 2 marks made.
TEST(ClearSessions, DuplicatesKeepTheLaterLastAndCountInTheLine)
{
    ClearFixture fixture;
    auto marks = fixture.clear({{"claude:a", 0}, {"claude:a", 5}, {"codex:b", -3}});
    ASSERT_TRUE(marks);
    EXPECT_EQ(marks->sessions.at("claude:a"), (Mark {kNow, 5}));
    EXPECT_EQ(marks->sessions.at("codex:b"), (Mark {kNow, 0}));
    EXPECT_THAT(fixture.listener->lines(), ElementsAre("3 session(s) cleared"));
}

TEST(ClearSessions, LimitsAnswerTheListChangedText)
{
    ClearFixture fixture;
    // In order: no targets, one target over the limit of 4096, an empty key, and a key one
    // character over the limit of 512. The 4097 targets share one key, so the limit counts targets
    // before duplicates are merged.
    std::vector<std::vector<ClearTarget>> const refused = {
        {}, std::vector<ClearTarget>(4097, {"claude:a", 0}), {{"", 0}}, {{std::string(513, 'k'), 0}}};
    for (auto const& targets : refused) {
        auto answer = fixture.clear(targets);
        ASSERT_FALSE(answer) << targets.size();
        EXPECT_EQ(answer.error(), "The list changed. Open the menu again to clear this.");
    }
    // Revision 0 and no file show that a refusal comes before anything is changed or saved.
    EXPECT_EQ(fixture.marks().revision, 0u);
    EXPECT_FALSE(std::filesystem::exists(fixture.file()));
    // Both limits at their largest accepted value, 4096 targets and 512 characters, in one call.
    EXPECT_TRUE(fixture.clear(std::vector<ClearTarget>(4096, {std::string(512, 'k'), 0})));

    // Undo has the same limit on the number of keys but its own wording of the answer.
    auto too_many = unclear_sessions(*fixture.engine, std::vector<std::string>(4097, "k"), std::nullopt);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error(), "The list changed. Open the menu again.");
}

TEST(ClearSessions, PastTheCapTheOldestClearsGo)
{
    ClearFixture fixture;
    // Seeded below the clear command so that each pair of marks can have its own old time; a clear
    // would stamp all of them with the same one.
    ASSERT_TRUE(change_cleared_marks(*fixture.engine, [](std::map<std::string, Mark>& marks) {
        for (int n = 0; n < 4090; ++n)
            marks[fmt::format("claude:{:04}", n)] = {1000 + n / 2, 0}; // pairs share an at: ties go by key
    }));
    std::vector<ClearTarget> fresh;
    // 4090 + 10 makes 4100 marks, four over the cap of 4096. The oldest are 0000 and 0001 at 1000,
    // then 0002 and 0003 at 1001, so 0004 at 1002 is the first to stay.
    for (int n = 0; n < 10; ++n)
        fresh.push_back({fmt::format("codex:{}", n), 0});
    auto marks = fixture.clear(fresh);
    ASSERT_TRUE(marks);
    EXPECT_EQ(marks->sessions.size(), 4096u);
    for (auto const* gone : {"claude:0000", "claude:0001", "claude:0002", "claude:0003"})
        EXPECT_FALSE(marks->sessions.contains(gone)) << gone;
    EXPECT_TRUE(marks->sessions.contains("claude:0004"));
    EXPECT_TRUE(marks->sessions.contains("codex:9"));
}

TEST(UnclearSessions, UndoRemovesOnlyItsGesturesMarks)
{
    ClearFixture fixture;
    auto earlier = fixture.clear({{"claude:a", 0}, {"claude:b", 0}});
    auto later = fixture.clear({{"claude:a", 0}});
    ASSERT_TRUE(earlier && later);
    auto const earlier_at = earlier->sessions.at("claude:a").at;

    // The first gesture marked a and b at kNow, and the second marked a again at kNow + 1. Undo
    // with the first time matches only b; claude:x has no mark and is passed over without an
    // error.
    auto undo = unclear_sessions(*fixture.engine, std::vector<std::string> {"claude:a", "claude:b", "claude:x"},
        earlier_at);
    ASSERT_TRUE(undo);
    EXPECT_TRUE(undo->sessions.contains("claude:a")) << "a later clear stays";
    EXPECT_FALSE(undo->sessions.contains("claude:b"));
    EXPECT_EQ(undo->revision, 3u);

    // Unlike a clear, an Undo with no keys succeeds. It changes nothing, so the revision stays at
    // 3.
    auto empty = unclear_sessions(*fixture.engine, std::vector<std::string> {}, std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->revision, 3u);

    // Without a time, the key's mark goes whichever gesture made it.
    auto all = unclear_sessions(*fixture.engine, std::vector<std::string> {"claude:a"}, std::nullopt);
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->sessions.empty());
    EXPECT_EQ(all->revision, 4u);
}

TEST(ClearSessions, AFailedSaveAnswersItsTextAndKeepsTheRecord)
{
    ClearFixture fixture;
    ASSERT_TRUE(fixture.clear({{"claude:a", 0}}));
    auto const before = fixture.marks();
    // write() gives back the path of a regular file, and nothing can be created beneath a regular
    // file, so each save from here on fails.
    fixture.engine->cleared.set_path(fixture.tree.write("blocked", "") + "/cleared.json");
    auto lines_before = fixture.listener->lines().size();

    auto failed = fixture.clear({{"claude:b", 0}});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("could not save the cleared list: ")) << failed.error();
    // The record in memory must not run ahead of the file: marks and revision stay as they were,
    // and no line claims a clear that was not saved.
    EXPECT_EQ(fixture.marks(), before);
    EXPECT_EQ(fixture.listener->lines().size(), lines_before);
    // Undo saves as well, so it fails in the same way and leaves claude:a marked.
    auto unclear = unclear_sessions(*fixture.engine, std::vector<std::string> {"claude:a"}, std::nullopt);
    ASSERT_FALSE(unclear);
    EXPECT_EQ(fixture.marks(), before);
}
