// The self-tests' synthetic input commands on the headless desktop: their
// arguments are checked to the step before any event is made, they answer
// only in a self-test run (the input job only with a test root), and the
// job's waits are those it was given, within their limits.

#include "src/inputdiag/inputdiag.h"
#include "src/pointer/synthetic_input.h"
#include "tests/support/app/test_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace vorna;
using namespace std::chrono_literals;

TEST(SyntheticInputCommands, StepsAreCheckedBeforeAnythingIsMade)
{
    // The selftest argument matters here: without it the commands would answer that they run only
    // in a self-test, which would hide the argument errors.
    vorna::testing::TestRun run({"agent-vorna", "--selftest=lanes"});
    struct Case {
        std::string command;
        nlohmann::json args;
        std::string answer;
    };
    // Builds the text for an argument that cannot be read. Refusals of a readable but unacceptable
    // value, such as the kind "swipe", come without this prefix.
    auto const refused = [](std::string const& command, std::string const& key, std::string const& reason) {
        return "refused: invalid args `" + key + "` for command `" + command + "`: " + reason;
    };
    // Numbers are judged by their JSON type and not by their value: 1.0 is refused where a whole
    // number is expected. A negative number is an "invalid type" for a u64 but an "invalid value"
    // for the u32 step count of debug_post_drag. A step of the wrong length is refused as a whole,
    // and a missing key is reported by name.
    std::vector<Case> const cases = {
        {"debug_pinch", {{"x", 1}, {"y", 1}, {"steps", {{1}}}}, refused("debug_pinch", "steps",
            "invalid length 1, expected an array of 2 numbers")},
        {"debug_pinch", {{"x", 1}, {"y", 1}, {"steps", {{-1, 0.5}}}}, refused("debug_pinch", "steps",
            "invalid type: integer `-1`, expected u64")},
        {"debug_pinch", {{"x", 1}, {"y", 1}, {"steps", {{1.0, 0.5}}}}, refused("debug_pinch", "steps",
            "invalid type: floating point `1.0`, expected u64")},
        {"debug_pinch", {{"y", 1}, {"steps", nlohmann::json::array()}}, refused("debug_pinch", "x",
            "command debug_pinch missing required key x")},
        {"debug_input", {{"kind", "scroll"}, {"x", 1}, {"y", 1}, {"steps", {{4, 0, 6}}}}, refused("debug_input",
            "steps", "invalid length 3, expected an array of 4 numbers")},
        {"debug_input", {{"kind", "scroll"}, {"x", 1}, {"y", 1}, {"steps", {{4, 0, "6", 0}}}}, refused("debug_input",
            "steps", "invalid type: string \"6\", expected f64")},
        {"debug_input", {{"kind", "click"}, {"x", 1}, {"y", 1}, {"holdMs", 2.5}}, refused("debug_input", "holdMs",
            "invalid type: floating point `2.5`, expected u64")},
        {"debug_input", {{"kind", "click"}, {"x", 1}, {"y", 1}, {"gapMs", -4}}, refused("debug_input", "gapMs",
            "invalid type: integer `-4`, expected u64")},
        {"debug_input", {{"kind", "swipe"}, {"x", 1}, {"y", 1}}, "refused: scroll, click or report"},
        {"debug_post_drag", {{"x", 1}, {"y", 1}, {"dx", 1}, {"dy", 1}, {"steps", -1}}, refused("debug_post_drag",
            "steps", "invalid value: integer `-1`, expected u32")},
        {"debug_post_drag", {{"x", 1}, {"y", 1}, {"dx", 1}, {"steps", 2}}, refused("debug_post_drag", "dy",
            "command debug_post_drag missing required key dy")},
    };
    for (auto const& each : cases)
        EXPECT_EQ(run.invoke(each.command, each.args), each.answer) << each.command << " " << each.args.dump();
}

TEST(SyntheticInputCommands, TheyAnswerOnlyInASelftestRun)
{
    vorna::testing::TestRun plain;
    // These three argument sets are well formed, so the refusals below can come only from the kind
    // of run.
    nlohmann::json const input {{"kind", "report"}, {"x", 0}, {"y", 0}};
    nlohmann::json const drag {{"x", 0}, {"y", 0}, {"dx", 0}, {"dy", 0}, {"steps", 0}};
    nlohmann::json const pinch {{"x", 0}, {"y", 0}, {"steps", nlohmann::json::array()}};
    EXPECT_EQ(plain.invoke("debug_input", input), "refused: only in --selftest");
    EXPECT_EQ(plain.invoke("debug_post_drag", drag), "refused: only in --selftest");
    EXPECT_EQ(plain.invoke("debug_pinch", pinch), "refused: only in --selftest");
    // A refused drag must not leave the drag marked as under way, since moves and resizes consult
    // that state.
    EXPECT_FALSE(lib::synthetic_drag_in_progress());

    // The report is the process's first run's: start it again for this one.
    inputdiag::reset_for_tests();
    vorna::testing::TestRun selftest({"agent-vorna", "--selftest=lanes"});
    // A refusal is not valid JSON, so parse() throws and fails the test if the command does not
    // answer with its report.
    auto const report = nlohmann::json::parse(selftest.invoke("debug_input", input));
    EXPECT_EQ(report["file_name"], "input-diagnostics.json");
    EXPECT_EQ(report["file_in_data_dir"], true);
    EXPECT_TRUE(report["diag"].contains("native"));
    // With no steps there is nothing to post, so both counts stay at zero and the list of types is
    // empty.
    EXPECT_EQ(selftest.invoke("debug_pinch", pinch), R"({"monitor_saw":0,"types":[],"webview_got":0})");
}

TEST(SyntheticInputJob, TheWaitsAreThoseAskedForWithinTheirLimits)
{
    struct Case {
        lib::InputJob job;
        std::vector<std::chrono::milliseconds> waits;
    };
    // Only the number of steps affects the waits, so the steps themselves are left default-made.
    auto scroll = [](std::optional<std::uint64_t> gap, std::size_t steps) {
        lib::InputJob job {.kind = "scroll", .steps = std::vector<lib::InputStep>(steps), .gap_ms = gap};
        return job;
    };
    // Each job ends with a 60 ms wait. A click first holds for 90 ms unless told otherwise, at
    // most 1000 ms; a scroll waits after each step, 16 ms by default and at most 200 ms. Zero
    // means the wait is not asked for at all, rather than being a wait of 0 ms: three steps with
    // gap 0 leave only the final 60 ms.
    std::vector<Case> const cases = {
        {{.kind = "click"}, {90ms, 60ms}},
        {{.kind = "click", .hold_ms = 0}, {60ms}},
        {{.kind = "click", .hold_ms = 5000}, {1000ms, 60ms}},
        {scroll(std::nullopt, 2), {16ms, 16ms, 60ms}},
        {scroll(0, 3), {60ms}},
        {scroll(500, 1), {200ms, 60ms}},
        {scroll(std::nullopt, 0), {60ms}},
        {{.kind = "report"}, {60ms}},
    };
    vorna::testing::TestRun run({"agent-vorna", "--selftest=lanes"});
    for (auto const& each : cases) {
        std::vector<std::chrono::milliseconds> waited;
        std::optional<Result<void>> ran;
        // Atomic because this thread polls it while the job's thread sets it. The vector and the
        // result need no lock, as they are read only after join().
        std::atomic<bool> finished {false};
        std::thread job([&] {
            // The callback records each span instead of sleeping, so the long holds cost the test
            // no time.
            ran = lib::run_input_job(run.app.handle(), each.job, [&](auto span) { waited.push_back(span); });
            finished.store(true);
        });
        // This thread has to keep running what is posted to the headless app while the job runs on
        // its own thread. Going straight to join() would leave that work undone for as long as the
        // job lasts.
        while (!finished.load())
            run.app.platform().headless_app().run_posted();
        job.join();
        EXPECT_TRUE(*ran);
        EXPECT_EQ(waited, each.waits) << each.job.kind;
    }
    // The busy time is cut to 1500 ms, so 5000 becomes 1500 while 600 passes unchanged, and an
    // unset value means none.
    EXPECT_EQ(lib::busy_of({.busy_ms = 600}), 600ms);
    EXPECT_EQ(lib::busy_of({.busy_ms = 5000}), 1500ms);
    EXPECT_EQ(lib::busy_of({}), 0ms);
}

// A self-test run's move or resize follows a synthetic drag only while one
// is under way (the desktop suite drives one); otherwise the guard keeps
// them from starting, as in any test run.
TEST(SyntheticDragFollowed, WithoutADragUnderWayTheGuardKeepsAMoveAndAResizeFromStarting)
{
    vorna::testing::TestRun run({"agent-vorna", "--selftest=drags"});
    // The drag state is asked for without naming a run, so a drag left over from elsewhere in the
    // process would change the answers below. The test stops here in that case.
    ASSERT_FALSE(lib::synthetic_drag_in_progress());
    EXPECT_EQ(run.invoke("begin_move", {{"start", {40, 300}}, {"rules", {0, 1280, 0, 24, 1000, 90, -4, 68}},
                                           {"frame", nullptr}}),
        "refused: released");
    EXPECT_EQ(run.invoke("begin_resize", {{"dir", "se"}, {"bounds", {200, 150, 2000, 2000}}, {"start", {40, 300}}}),
        "refused: released");
}
