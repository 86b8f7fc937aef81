// The guided tour's commands through the bridge, over marks that stand in
// for the launch record's: due only in a real run, the use recorded and
// logged once written, the self-tests' forget, and the refusals.

#include "src/state/tour_marks.h"

#include "src/bridge/tour_commands.h"

#include "src/config/run_flags.h"
#include "tests/support/app/test_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

using namespace vorna;
using nlohmann::json;
using vorna::testing::TestRun;

namespace {

// Marks kept in memory, starting as someone who has seen the guide but not the tour, so the tour
// is due until set_tour_seen(true) succeeds.
struct FakeMarks : lib::TourMarks {
    bool guide_seen = true;
    std::optional<std::uint64_t> seen;
    // When false, set_tour_seen fails before it touches seen or writes.
    bool writable = true;
    int writes = 0;

    // An absent mark and a stored 0 both count as not seen; any other number ends it.
    bool tour_due() override { return guide_seen && seen.value_or(0) == 0; }
    bool set_tour_seen(bool on) override
    {
        if (!writable)
            return false;
        ++writes;
        // Forgetting clears the mark altogether; report() then shows it as 0.
        seen = on ? std::optional<std::uint64_t>(lib::kTourVersion) : std::nullopt;
        return true;
    }
    lib::TourMarksReport report() override
    {
        // Filled by position, so the order must follow the struct. The two 3s are the guide's seen
        // and current version in this fake.
        return {tour_due(), seen.value_or(0), lib::kTourVersion, guide_seen ? 3u : 0u, 3u};
    }
};

// Puts the marks in place for one scope. The destructor leaves no marks at all; it does not bring
// back those registered before.
struct MarksInPlace {
    explicit MarksInPlace(std::shared_ptr<FakeMarks> given)
        : marks(std::move(given))
    {
        lib::set_tour_marks(marks);
    }
    ~MarksInPlace() { lib::set_tour_marks(nullptr); }
    // Shared with the registered copy, so a test can flip the flags while the commands use them.
    std::shared_ptr<FakeMarks> marks;
};

int lines_with(TestRun const& run, std::string const& text)
{
    // Counts lines that contain the text, so "recorded as seen" finds both the "tour ended" and
    // the "tour finished" line.
    return static_cast<int>(std::ranges::count_if(run.app.lines(),
        [&](std::string const& line) { return line.find(text) != std::string::npos; }));
}

} // namespace

TEST(TourCommands, DueOnlyInARealRunAndUseIsRecordedOnce)
{
    // Set-up registers the launch record's own marks; these take their place.
    TestRun run({"agent-vorna", "--selftest"});
    MarksInPlace in_place(std::make_shared<FakeMarks>());
    EXPECT_EQ(run.invoke("tour_state"), R"({"due":false,"version":1})");
    // Forgetting makes the fake's tour_due() true, yet "due" stays false because this is a
    // self-test; only due_in_a_real_run shows it.
    EXPECT_EQ(run.invoke("debug_tour", {{"forget", true}}),
        R"({"due":false,"due_in_a_real_run":true,"guide_seen":3,"guide_version":3,"seen":0,"version":1})");

    // Leaving the tour early records it as seen too; only the word in the log differs.
    EXPECT_EQ(run.invoke("tour_done", {{"finished", false}}), "null");
    EXPECT_EQ(lines_with(run, "tour ended: recorded as seen"), 1);
    EXPECT_EQ(run.invoke("debug_tour", json::object()),
        R"({"due":false,"due_in_a_real_run":false,"guide_seen":3,"guide_version":3,"seen":1,"version":1})");
    EXPECT_EQ(run.invoke("tour_done", {{"finished", true}}), "null");
    EXPECT_EQ(lines_with(run, "tour finished: recorded as seen"), 1);

    // A launch record that cannot be written: no line, still null.
    in_place.marks->writable = false;
    EXPECT_EQ(run.invoke("tour_done", {{"finished", true}}), "null");
    EXPECT_EQ(lines_with(run, "recorded as seen"), 2);
}

TEST(TourCommands, TheRealRunsAnswer)
{
    MarksInPlace in_place(std::make_shared<FakeMarks>());
    // Calls the command without an app, so the mode and the marks alone decide. std::get throws if
    // the answer is of another kind.
    auto state = [](config::RunMode mode) {
        return std::get<bridge::JsonAnswer>(*bridge::tour_state_command(mode)).text;
    };
    EXPECT_EQ(state(config::RunMode::Real), R"({"due":true,"version":1})");
    EXPECT_EQ(state(config::RunMode::Lab), R"({"due":false,"version":1})");
    // The tour is still unseen here; the unseen guide alone holds it back.
    in_place.marks->guide_seen = false;
    EXPECT_EQ(state(config::RunMode::Real), R"({"due":false,"version":1})");
}

TEST(TourCommands, RefusalsAndNoLaunchRecord)
{
    TestRun run;
    lib::set_tour_marks(nullptr); // as in a run without a data folder
    struct Case {
        char const* name;
        json args;
        std::string answer;
    };
    // Answers are compared by their beginning, so the "yes" case leaves the rest of the parser's
    // message open.
    std::vector<Case> const cases = {
        {"tour_state", json::object(), R"({"due":false,"version":1})"},
        {"tour_done", json::object(),
            "refused: invalid args `finished` for command `tour_done`: command tour_done missing required key finished"},
        {"tour_done", {{"finished", "yes"}}, "refused: invalid args `finished` for command `tour_done`: "},
        {"tour_done", {{"finished", true}}, "null"},
        {"debug_tour", json::object(), "refused: only in --selftest"},
    };
    for (auto const& c : cases)
        EXPECT_TRUE(run.invoke(c.name, c.args).starts_with(c.answer)) << c.name << " " << c.args.dump();
    EXPECT_EQ(lines_with(run, "recorded as seen"), 0);

    // Set-up registers marks again, so they are taken away a second time.
    TestRun selftest({"agent-vorna", "--selftest"});
    lib::set_tour_marks(nullptr);
    EXPECT_TRUE(selftest.invoke("debug_tour", {{"forget", 1}}).starts_with("refused: invalid args `forget`"));
    // A null forget passes as if it were left out, while the number 1 above is refused. Without
    // marks the versions and seen values are null, not 0.
    EXPECT_EQ(selftest.invoke("debug_tour", {{"forget", nullptr}}),
        R"({"due":false,"due_in_a_real_run":false,"guide_seen":null,"guide_version":null,"seen":null,"version":null})");
}
