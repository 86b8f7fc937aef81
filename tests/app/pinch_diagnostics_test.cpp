// The pinch report: a store of counters and facts that does nothing before
// it is started, one file written whole after each change (keys in byte
// order, two-space indentation, no newline at the end) through a temporary
// file and a rename, and the page's commands that feed and read it.

#include "src/pinchdiag/pinchdiag.h"
#include "src/pinchdiag/report_file.h"
#include "tests/support/app/test_run.h"
#include "tests/support/file_limits.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace vorna;
using vorna::testing::TempTree;

namespace {

// nlohmann::json walks an object in sorted key order, so the lists compared with this result must
// be written in byte order, whatever order the text had.
std::vector<std::string> keys_of(nlohmann::json const& object)
{
    std::vector<std::string> keys;
    for (auto const& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// Each case starts from no store at all.
struct PinchReport : ::testing::Test {
    // The store is reached through free functions and outlives a case, so it is dropped on both
    // sides: one left running would make the next start do nothing.
    void SetUp() override { pinchdiag::reset_for_tests(); }
    void TearDown() override { pinchdiag::reset_for_tests(); }

    nlohmann::json on_disk() const { return nlohmann::json::parse(vorna::testing::read_all(path)); }

    TempTree tree;
    // Built from tree, so tree must stay declared above it. Naming the path makes no folder: data
    // is absent until the report starts.
    std::string path = tree.path("data/pinch-diagnostics.json");
};

} // namespace

TEST_F(PinchReport, BeforeItStartsNothingIsCountedOrWritten)
{
    pinchdiag::count_event("monitor.magnify.window");
    pinchdiag::set_fact("page", {{"shown", true}});
    EXPECT_EQ(pinchdiag::event_count("monitor.magnify.window"), 0u);
    EXPECT_TRUE(pinchdiag::snapshot().is_null());
    EXPECT_FALSE(pinchdiag::write_pinch_report());
    EXPECT_FALSE(std::filesystem::exists(tree.path("data")));
}

TEST_F(PinchReport, TheFileIsThereRightAfterTheStartInItsOneForm)
{
    // Without a thread the test decides when a write happens. A background write could take a
    // change first, and the test's own write_pinch_report would then return false.
    pinchdiag::start_pinch_report(path, {{"what", "w"}, {"build", "b"}}, pinchdiag::ReportThread::No);
    auto const text = vorna::testing::read_all(path);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    // Fourteen bytes: brace and newline, two spaces, the seven of "about" with its quotes, a
    // colon, a space and the inner brace. They pin the indentation and the first key.
    EXPECT_EQ(text.substr(0, 14), "{\n  \"about\": {");
    auto const report = nlohmann::json::parse(text);
    EXPECT_EQ(keys_of(report), (std::vector<std::string> {"about", "counts", "started_ms", "updated_ms"}));
    EXPECT_EQ(keys_of(report["about"]), (std::vector<std::string> {"build", "what"}));
    EXPECT_EQ(report["counts"], nlohmann::json::object());
    EXPECT_TRUE(report["started_ms"].is_number_unsigned());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.path("data")), {}), 1) << "no temporary file";

    // A second start, elsewhere, changes nothing.
    pinchdiag::start_pinch_report(tree.path("other/pinch-lab.json"), {{"what", "other"}}, pinchdiag::ReportThread::No);
    // A change is needed here, as a write with nothing new returns false and would prove nothing
    // about where the file goes.
    pinchdiag::count_event("pop_down_shown");
    EXPECT_TRUE(pinchdiag::write_pinch_report());
    EXPECT_FALSE(std::filesystem::exists(tree.path("other/pinch-lab.json")));
    EXPECT_EQ(on_disk()["about"]["what"], "w");
}

TEST_F(PinchReport, OneWriteTakesEveryChangeSinceTheLastAndNoChangeWritesNothing)
{
    pinchdiag::start_pinch_report(path, {{"what", "w"}}, pinchdiag::ReportThread::No);
    for (int i = 0; i < 3; ++i)
        pinchdiag::count_event("activation.on_open");
    pinchdiag::set_fact("last_phase_monitor", "ended");
    EXPECT_TRUE(pinchdiag::write_pinch_report());
    EXPECT_FALSE(pinchdiag::write_pinch_report());
    auto const written = on_disk();
    EXPECT_EQ(written["counts"]["activation.on_open"], 3);
    EXPECT_EQ(written["last_phase_monitor"], "ended");
    EXPECT_EQ(pinchdiag::event_count("activation.on_open"), 3u);
    EXPECT_EQ(on_disk()["updated_ms"], written["updated_ms"]);

    // Facts named as the report's own members are hidden by them.
    pinchdiag::set_fact("counts", "mine");
    pinchdiag::write_pinch_report();
    EXPECT_TRUE(on_disk()["counts"].is_object());
}

TEST_F(PinchReport, AFailedWriteKeepsTheFileAndTheNextChangeWritesAgain)
{
    pinchdiag::start_pinch_report(path, {{"what", "w"}}, pinchdiag::ReportThread::No);
    auto const first = vorna::testing::read_all(path);
    // No room for the new text: the write fails, silently.
    {
        // Sixteen bytes end just after the report's opening, so no complete text fits. The limit
        // must end with this scope, or the later write would fail too.
        vorna::testing::ScopedFileSizeLimit full_disk(16);
        pinchdiag::count_event("bridge.failed");
        EXPECT_FALSE(pinchdiag::write_pinch_report());
    }
    EXPECT_EQ(vorna::testing::read_all(path), first);
    pinchdiag::count_event("bridge.failed");
    EXPECT_TRUE(pinchdiag::write_pinch_report());
    // The count made before the failed write was kept in memory: one from inside the limit and one
    // after it give 2.
    EXPECT_EQ(on_disk()["counts"]["bridge.failed"], 2);
}

TEST(PinchCommands, ThePagesCountsAreKeptUpTo2000BytesAndEveryAnswerIsNull)
{
    // No fixture here, so the reset is by hand. It comes before TestRun so that a store left
    // running does not keep its own path and facts.
    pinchdiag::reset_for_tests();
    vorna::testing::TestRun run;
    // The empty form {"k":""} takes 8 bytes, so sized(2000) holds 1992 letters and dumps to
    // exactly 2000. A size below 8 would wrap round.
    auto sized = [](std::size_t bytes) { return nlohmann::json {{"k", std::string(bytes - 8, 'x')}}; };
    struct Case {
        nlohmann::json page;
        bool kept;
    };
    std::vector<Case> const cases = {
        {sized(2000), true}, {sized(2001), false}, {nlohmann::json::array({1, 2}), false}, {7, false},
        {nlohmann::json {{"shown", false}, {"monitor", 3}}, true}};
    for (auto const& each : cases) {
        // A page that is not kept must leave the last kept one in place: after the 2001-byte page
        // the store still holds the 2000-byte one.
        auto const before = pinchdiag::snapshot()["page"];
        EXPECT_EQ(run.invoke("pinch_diag", {{"page", each.page}}), "null") << each.page.dump().substr(0, 40);
        EXPECT_EQ(pinchdiag::snapshot()["page"], each.kept ? each.page : before) << each.page.dump().substr(0, 40);
    }
    EXPECT_EQ(run.invoke("pinch_diag"),
        "refused: invalid args `page` for command `pinch_diag`: command pinch_diag missing required key page");
    EXPECT_EQ(run.invoke("debug_pinch_report"), "refused: only in --selftest");
    EXPECT_EQ(run.invoke("soak_gc"), "false");
    pinchdiag::reset_for_tests();
}

TEST(PinchCommands, TheSelftestsReadTheFlushedReportBackFromTheDataFolder)
{
    pinchdiag::reset_for_tests();
    vorna::testing::TestRun run({"agent-vorna", "--selftest=lanes"});
    auto const answer = nlohmann::json::parse(run.invoke("debug_pinch_report"));
    EXPECT_EQ(keys_of(answer), (std::vector<std::string> {"diag", "file_in_data_dir", "file_name", "on_disk"}));
    EXPECT_EQ(answer["file_name"], "pinch-diagnostics.json");
    EXPECT_EQ(answer["file_in_data_dir"], true);
    // Found in the file as well as in memory, the mark shows that the command wrote the report
    // before reading it back.
    EXPECT_EQ(answer["on_disk"]["flushed_for_test"], true);
    EXPECT_EQ(answer["diag"]["flushed_for_test"], true);
    EXPECT_EQ(answer["on_disk"]["about"]["test_run"], true);
    EXPECT_TRUE(std::filesystem::exists(run.tree.path("root/data/pinch-diagnostics.json")));
    pinchdiag::reset_for_tests();
}
