// The hide commands' engine side: marks, stamps, limits, the cap, a failed
// save, unhide with its tally update, and the stand-in prune.

#include "engine/service/api/hide.h"

#include "engine/service/api/api.h"
#include "engine/service/api/listener.h"
#include "engine/service/store/hidden.h"
#include "engine/service/tally/tally.h"

#include "tests/support/recording_listener.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_engine.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace vorna;
using namespace vorna::api;
using vorna::store::HiddenState;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The engine's clock is pinned to this millisecond, so stamps can be compared exactly. Where a
// test expects kNow + 1, the extra millisecond comes from the engine and not from time passing.
constexpr std::int64_t kNow = 1'772'355'907'000;

// Members are built in the order they stand, so TMPDIR is already replaced when the tree picks its
// folder. They go in reverse order: the engine first, then the listener it reports to, then the
// files it writes.
struct HideFixture {
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    TempTree tree;
    std::shared_ptr<vorna::testing::RecordingListener> listener =
        std::make_shared<vorna::testing::RecordingListener>();
    std::shared_ptr<Engine> engine;

    explicit HideFixture(bool standin = false)
    {
        engine = vorna::testing::test_engine(
            tree, {.listener = listener, .now_ms = kNow, .real_data = !standin, .standin = standin});
    }

    // Counts hidden updates alone, so a test can tell that a call was announced once or not at
    // all, whatever else the listener has received.
    std::size_t announced() const
    {
        std::size_t count = 0;
        for (auto const& update : listener->updates())
            count += std::holds_alternative<HiddenUpdate>(update.kind) ? 1 : 0;
        return count;
    }

    HiddenState live() { return hidden_snapshot(*engine); }
};

// The last activity lies 5 ms before kNow, which keeps the fields at and last from being mistaken
// for each other in a check. An absent account and an empty one are different inputs here, and
// both are tested.
HideSessionTarget session(std::string key, std::optional<std::string> account = std::nullopt)
{
    return {.key = std::move(key), .last = kNow - 5, .title = "title", .project = "app", .account = std::move(account)};
}

// Works on whole pieces because a letter such as "é" takes more than one byte in UTF-8, so the
// string constructor that repeats a single char can't build it.
std::string repeated(std::string_view piece, std::size_t times)
{
    std::string out;
    for (std::size_t n = 0; n < times; ++n)
        out += piece;
    return out;
}

} // namespace

// One gesture with six targets covers the account rule, the shared stamp, the cut texts and the
// three places that must agree afterwards: the answer, the engine's live state and the saved file.
TEST(HideSession, MarksCarryTheAccountRuleOneStampAndCutTexts)
{
    HideFixture fixture;
    std::vector<HideSessionTarget> targets = {
        session("codex:a"),
        session("opencode:b", ""),
        session("antigravity:c"),
        session("claude:d"),
        session("claude:e", "acct"),
        session("claude:f", "unknown"),
    };
    // Both texts are longer than their limits and made of multi-byte letters. The expected 120 and
    // 256 are counts of letters, so a cut by bytes would give a shorter text or split a letter.
    targets[0].title = repeated("é", 200);
    targets[0].project = repeated("ü", 300);

    auto hidden = hide_session(*fixture.engine, targets);
    ASSERT_TRUE(hidden) << hidden.error();
    struct Want {
        std::string mark_key;
        std::string account;
    };
    // Without an account, or with an empty one, the first three tools get "default" and claude
    // gets "unknown". The plain key serves as mark key except for claude with a known account,
    // which is stored under a JSON array of key and account. Giving "unknown" outright leads to
    // the same plain key as giving nothing.
    std::vector<Want> const wants = {{"codex:a", "default"}, {"opencode:b", "default"}, {"antigravity:c", "default"},
        {"claude:d", "unknown"}, {R"(["claude:e","acct"])", "acct"}, {"claude:f", "unknown"}};
    // The equal size together with the lookups below shows that there is no mark beyond the
    // expected six.
    ASSERT_EQ(hidden->sessions.size(), wants.size());
    for (auto const& [mark_key, account] : wants) {
        ASSERT_TRUE(hidden->sessions.contains(mark_key)) << mark_key;
        auto const& mark = hidden->sessions.at(mark_key);
        EXPECT_EQ(mark.account, account) << mark_key;
        EXPECT_EQ(mark.at, kNow) << "one stamp for the whole gesture";
        EXPECT_EQ(mark.last, kNow - 5);
        EXPECT_EQ(mark.seen_at, 0);
    }
    EXPECT_EQ(hidden->sessions.at("codex:a").title, repeated("é", 120));
    EXPECT_EQ(hidden->sessions.at("codex:a").project, repeated("ü", 256));
    // The revision counts gestures and not marks: six new marks move it from 0 to 1.
    EXPECT_EQ(hidden->revision, 1u);
    EXPECT_EQ(fixture.live(), *hidden);
    EXPECT_EQ(store::load_hidden_marks(fixture.tree.path("data/hidden.json")).hidden, *hidden);
    EXPECT_EQ(fixture.announced(), 1u);
    EXPECT_THAT(fixture.listener->lines(), ElementsAre("session selection hidden from Vorna"));
}

// The clock stands still throughout, so growing stamps must come from the engine.
TEST(HideSession, StampsGrowWithinOneMillisecondAndRehidingRenewsTheMark)
{
    HideFixture fixture;
    auto first = hide_session(*fixture.engine, std::vector {session("codex:a")});
    auto second = hide_project(*fixture.engine, {.root = "/w/app", .name = "app", .last = 1});
    auto third = hide_session(*fixture.engine, std::vector {session("codex:a")});
    ASSERT_TRUE(first && second && third);
    // Sessions and projects share one sequence: the session gets kNow, the project kNow + 1, and
    // hiding the same session again replaces its stamp with kNow + 2. Unhide compares against
    // these stamps, so two gestures must not share one.
    EXPECT_EQ(first->sessions.at("codex:a").at, kNow);
    EXPECT_EQ(second->projects.at("/w/app").at, kNow + 1);
    EXPECT_EQ(third->sessions.at("codex:a").at, kNow + 2);
    EXPECT_EQ(third->revision, 3u);
    EXPECT_EQ(fixture.announced(), 3u);

    // A later duplicate within one gesture wins.
    auto twice = hide_projects(*fixture.engine,
        std::vector<HideProjectTarget> {{"/w/x", "first", 1}, {"/w/x", "second", 2}});
    ASSERT_TRUE(twice);
    // Both fields come from the second entry, so the later duplicate replaces the earlier one
    // whole.
    EXPECT_EQ(twice->projects.at("/w/x").name, "second");
    EXPECT_EQ(twice->projects.at("/w/x").last, 2);
}

// Limits are tested on both sides of the edge where possible: the largest accepted size and one
// more.
TEST(HideCommands, LimitsAnswerTheStaleInputTextsAndChangeNothing)
{
    HideFixture fixture;
    auto const session_text = std::string(kSessionListChanged);
    auto const project_text = std::string(kProjectListChanged);
    struct Case {
        std::vector<HideSessionTarget> targets;
        bool passes;
    };
    // The edges are 512 targets, 512 bytes of key and 256 bytes of account. The 513 targets are
    // one session repeated, which would make a single mark, yet they are refused: the list is
    // measured before duplicates fall together.
    std::vector<Case> const sessions = {
        {{}, false},
        {std::vector<HideSessionTarget>(513, session("codex:a")), false},
        {{session("")}, false},
        {{session(std::string(513, 'k'))}, false},
        {{session("claude:a", std::string(257, 'a'))}, false},
        {std::vector<HideSessionTarget>(512, session("codex:a")), true},
        {{session(std::string(512, 'k'), std::string(256, 'a'))}, true},
    };
    for (auto const& [targets, passes] : sessions) {
        auto answer = hide_session(*fixture.engine, targets);
        EXPECT_EQ(answer.has_value(), passes) << targets.size();
        if (!answer) {
            EXPECT_EQ(answer.error(), session_text);
        }
    }
    // An empty root and one of 2049 bytes are refused. In the batch the bad root follows a good
    // one, and the answer is still an error for the whole batch.
    for (auto const& root : {std::string(), std::string(2049, 'r')}) {
        auto one = hide_project(*fixture.engine, {.root = root, .name = "n", .last = 0});
        ASSERT_FALSE(one);
        EXPECT_EQ(one.error(), project_text);
        auto many = hide_projects(*fixture.engine, std::vector<HideProjectTarget> {{"/ok", "n", 0}, {root, "n", 0}});
        ASSERT_FALSE(many);
        EXPECT_EQ(many.error(), project_text);
    }
    // An empty list is refused just as one of 4097 is, again counted with duplicates.
    for (auto count : {std::size_t {0}, std::size_t {4097}}) {
        auto many = hide_projects(*fixture.engine, std::vector<HideProjectTarget>(count, {"/ok", "n", 0}));
        ASSERT_FALSE(many);
        EXPECT_EQ(many.error(), project_text);
    }
    // 2048 bytes is the longest root that passes.
    EXPECT_TRUE(hide_project(*fixture.engine, {.root = std::string(2048, 'r'), .name = "n", .last = 0}));
    // The kind must match exactly: a capital letter, a plural or an empty text is refused even
    // though the id is well formed.
    for (auto const& kind : {"Session", "projects", ""}) {
        auto refused = unhide(*fixture.engine, kind, {"codex:a"}, std::nullopt);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), kHiddenSelectionChanged);
    }
    // The same id 4097 times is too many, so ids are counted before duplicates are dropped.
    auto too_many = unhide(*fixture.engine, "session", std::vector<std::string>(4097, "codex:a"), std::nullopt);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error(), kHiddenSelectionChanged);
}

// The steps build on each other: the revision goes from 9 to 10 with an accepted call, stays there
// through a failed save and reaches 11 with the next accepted one.
TEST(HideCommands, TheCapRefusesGrowthOnlyAndAFailedSaveChangesNothing)
{
    HideFixture fixture;
    // Fills the engine's state directly, without a command, so these 4096 marks are neither saved
    // nor announced. The counts of announcements below rely on that.
    fixture.engine->hidden.with([](HiddenState& hidden) {
        for (int n = 0; n < 4096; ++n)
            hidden.projects[fmt::format("/w/{:04}", n)] = {.at = 1, .last = 1, .name = "p"};
        hidden.revision = 9;
    });
    // The state holds projects alone and a session is refused, so both kinds count towards one
    // cap.
    auto refused = hide_session(*fixture.engine, std::vector {session("codex:new")});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Vorna can keep 4096 hidden items. Show an item in Settings to make room.");
    // This root already has a mark. Replacing it leaves the total at 4096, so it passes with the
    // list full.
    auto again = hide_project(*fixture.engine, {.root = "/w/0000", .name = "p", .last = 5});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->revision, 10u);

    // A file where the data folder's hidden.json should have its folder.
    auto const before = fixture.live();
    fixture.engine->hidden_path = fixture.tree.write("blocked", "") + "/hidden.json";
    auto lines_before = fixture.listener->lines().size();
    auto failed = hide_project(*fixture.engine, {.root = "/w/0001", .name = "p", .last = 7});
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
    // The whole state is compared, so neither the new stamp nor a raised revision may remain after
    // the save fails.
    EXPECT_EQ(fixture.live(), before);
    // The one announcement belongs to the accepted project above; the refused call and the failed
    // save add none.
    EXPECT_EQ(fixture.announced(), 1u);
    EXPECT_EQ(fixture.listener->lines().size(), lines_before) << "no line for a failed call";

    // With the path restored, the same request succeeds and gets revision 11, so the failed
    // attempt used up no number.
    fixture.engine->hidden_path = fixture.tree.path("data/hidden.json");
    auto later = hide_project(*fixture.engine, {.root = "/w/0001", .name = "p", .last = 7});
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(later->revision, 11u);
}

// Checks the stamp bound on unhide and its effect on the tally, where hidden sessions carry flags
// of their own.
TEST(Unhide, RemovesOnlyWhatTheGestureWroteAndClearsTheTallysFlags)
{
    HideFixture fixture;
    auto hidden = hide_session(*fixture.engine, std::vector {session("claude:a", "acct"), session("codex:b")});
    ASSERT_TRUE(hidden);
    // Both marks come from one gesture and share this stamp, so one bound can cover both.
    auto const at = hidden->sessions.at("codex:b").at;
    auto const pair_key = std::string(R"(["claude:a","acct"])");

    // Both sessions counted as hidden on one open day and one sealed day.
    auto digest = [&](std::string const& key) {
        auto tally = tally::load_tally(*fixture.engine->tally);
        return tally::session_digest(tally->key, tally::DigestKind::Session, key);
    };
    auto const a = digest("claude:a");
    auto const b = digest("codex:b");
    {
        // The braces end the life of this handle before unhide is called.
        auto tally = tally::load_tally(*fixture.engine->tally);
        // The first session carries both hidden bits and the second just the session bit, so the
        // test can see which bit gets cleared.
        tally->days[20'000] = tally::OpenDay {{{a, 1, tally::kHiddenFlags, 0}, {b, 1, tally::kHiddenSessionFlag, 0}}};
    }
    // Packs session and flags into one number, 100 for the first session and 200 for the second,
    // and sorts them so that the order of entries doesn't matter.
    auto flags = [&] {
        auto tally = tally::load_tally(*fixture.engine->tally);
        std::vector<int> out;
        for (auto const& entry : std::get<tally::OpenDay>(tally->days.at(20'000)).entries)
            out.push_back(entry.session == a ? 100 + entry.flags : 200 + entry.flags);
        std::ranges::sort(out);
        return out;
    };

    // The bound is one millisecond before the mark's stamp, so the mark counts as newer than what
    // the caller saw and stays. The call still succeeds, with the old revision and no
    // announcement.
    auto stale = unhide(*fixture.engine, "session", {"codex:b"}, at - 1);
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->revision, hidden->revision);
    EXPECT_EQ(fixture.announced(), 1u);
    EXPECT_EQ(flags(), (std::vector<int> {100 + 24, 200 + 8})) << "still hidden: the tally is left alone";

    // ids wins over id; the pair key's session is the first element.
    auto shown = unhide(*fixture.engine, "session", {pair_key, "codex:b"}, at);
    ASSERT_TRUE(shown) << shown.error();
    // The bound equals the stamp of both marks, so it is inclusive. Removing two marks raises the
    // revision by one.
    EXPECT_THAT(shown->sessions, IsEmpty());
    EXPECT_EQ(shown->revision, hidden->revision + 1);
    EXPECT_EQ(fixture.announced(), 2u);
    // The session bit is 8: 24 becomes 16 for the first session and 8 becomes 0 for the second.
    // The other hidden bit must survive.
    EXPECT_EQ(flags(), (std::vector<int> {100 + 16, 200})) << "only the session flag goes";
    EXPECT_TRUE(std::filesystem::exists(fixture.tree.path("data/tally.json"))) << "saved at once";

    // An empty selection succeeds and leaves the revision as it was, unlike the hide commands,
    // which refuse an empty list.
    auto nothing = unhide(*fixture.engine, "project", {}, std::nullopt);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->revision, shown->revision);
}

TEST(HiddenPrune, OnlyInStandinRunsAndOnlyPastTheCoverTime)
{
    HideFixture real;
    real.engine->hidden.with([](HiddenState& hidden) { hidden.sessions["codex:a"] = {.key = "codex:a", .at = 1000}; });
    auto kept = hidden_prune(*real.engine, {{"codex:a", 5000}}, {});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->sessions.size(), 1u);

    struct Case {
        std::int64_t at;
        std::int64_t last;
        std::int64_t time;
        bool stays;
    };
    // The cover time is last, or at when last is 0, and a mark goes when the activity is later
    // than that. With at 1000 and last 900, activity at 901 removes the mark although it is older
    // than at. Activity of zero or below removes nothing.
    std::vector<Case> const cases = {
        {1000, 0, 1000, true}, {1000, 0, 1001, false}, {1000, 0, 0, true}, {1000, 0, -5, true},
        {1000, 900, 900, true}, {1000, 900, 901, false}, {0, 900, 901, false}, {0, 900, 900, true},
    };
    for (auto const& [at, last, time, stays] : cases) {
        // A new fixture for each row starts the revision at 0, which the last check of the loop
        // needs.
        HideFixture standin(true);
        standin.engine->hidden.with([&](HiddenState& hidden) {
            hidden.sessions["codex:a"] = {.key = "codex:a", .at = at, .last = last};
            hidden.projects["/w/app"] = {.at = at, .last = last};
        });
        auto pruned = hidden_prune(*standin.engine, {{"codex:a", time}}, {{"/w/app", time}});
        ASSERT_TRUE(pruned);
        EXPECT_EQ(pruned->sessions.size(), stays ? 1u : 0u) << at << " " << last << " " << time;
        EXPECT_EQ(pruned->projects.size(), stays ? 1u : 0u) << at << " " << last << " " << time;
        // The session and the project go in one step, so the revision reaches 1 and not 2.
        EXPECT_EQ(pruned->revision, stays ? 0u : 1u);
    }
}
