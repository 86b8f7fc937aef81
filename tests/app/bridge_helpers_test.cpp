/*
 * Tests the small helpers behind the bridge's commands: checking ids, cleaning diagnostic values,
 * finding a folder that exists, the fake log, copying, and finding saved "mine" files. Each test
 * calls the helpers directly, without starting an app, and uses a temporary tree where files are
 * needed. The copy test also changes the guard and the published run mode, which belong to the
 * whole process, so it has to put both back before it ends.
 */
#include "src/bridge/helpers.h"

#include "src/platform/guard.h"
#include "src/platform/headless/desktop.h"
#include "src/platform/headless/sightings.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace vorna;
using vorna::testing::TempTree;

TEST(BridgeHelpers, UuidTextsHaveTheirShapeExactly)
{
    struct Case {
        std::optional<std::string> text;
        bool passes;
    };
    // Letters of either case pass. Several refused texts have the right length of 36 but a space
    // at the end, a hyphen one place early or a "g" among the hex digits, so counting characters
    // is not enough. An absent text is refused as well.
    std::vector<Case> const cases = {
        {"0b4f3c1e-9a2d-4e5f-8a7b-1c2d3e4f5a6b", true},
        {"0B4F3C1E-9a2d-4E5F-8a7b-1C2D3e4f5A6B", true},
        {"{0b4f3c1e-9a2d-4e5f-8a7b-1c2d3e4f5a6b}", false},
        {"0b4f3c1e-9a2d-4e5f-8a7b-1c2d3e4f5a6 ", false},
        {"0b4f3c1e-9a2d-4e5f-8a7b-1c2d3e4f5a6", false},
        {"0b4f3c1-e9a2d-4e5f-8a7b-1c2d3e4f5a6b", false},
        {"0b4f3c1e-9a2d-4e5f-8a7b-1c2d3e4f5a6g", false},
        {std::nullopt, false},
    };
    for (auto const& [text, passes] : cases)
        EXPECT_EQ(bridge::is_uuid_text(text).has_value(), passes) << text.value_or("(none)");
}

TEST(BridgeHelpers, DiagnosticValuesKeepOnlyPlainShortWordsAtEveryDepth)
{
    auto const long_array = nlohmann::json(std::vector<int>(200, 7));
    // The two long words stand on either side of the limit: 48 characters are kept and 49 are not.
    nlohmann::json const value = {
        {"kind", std::string(48, 'a')},
        {"too_long", std::string(49, 'a')},
        {"slash", "/"},
        {"accent", "\u00e9"},
        {"ok", "drag-end 12.5%: x_y"},
        {"nested", {{"deep", {"fine", "<b>"}}}},
        {"n", 3.5},
        {"flag", true},
        {"none", nullptr},
        {"many", long_array},
    };
    auto const clean = bridge::sanitize_diag_value(value);
    EXPECT_EQ(clean["kind"], std::string(48, 'a'));
    // A refused text leaves its member in place with null as the value, so the shape of the report
    // stays the same.
    for (auto const* dropped : {"too_long", "slash", "accent"})
        EXPECT_TRUE(clean[dropped].is_null()) << dropped;
    EXPECT_EQ(clean["ok"], "drag-end 12.5%: x_y");
    // Cleaning goes down into objects and arrays. The refused "<b>" turns into null at its own
    // place, so the entries around it don't move.
    EXPECT_EQ(clean["nested"]["deep"], nlohmann::json::parse(R"(["fine", null])"));
    EXPECT_EQ(clean["n"], 3.5);
    EXPECT_EQ(clean["flag"], true);
    // Of the 200 entries the list is cut to 150.
    EXPECT_EQ(clean["many"].size(), 150u);
}

TEST(BridgeHelpers, TheNearestExistingFolderStartsAtTheParent)
{
    TempTree tree;
    tree.write("kept/file.txt", "x");
    EXPECT_EQ(bridge::nearest_existing_folder("/a"), "/");
    EXPECT_EQ(bridge::nearest_existing_folder("/"), std::nullopt);
    // Neither "deeper" nor "gone" exists, so the search climbs until it reaches "kept".
    EXPECT_EQ(bridge::nearest_existing_folder(tree.path("kept/gone/deeper")), tree.path("kept"));
    EXPECT_EQ(bridge::nearest_existing_folder(tree.path("kept/gone/")), tree.path("kept"));
    // The path itself is not considered even when it exists: "kept" is a folder, and the answer is
    // the one above it. This is also why "/" has no answer.
    EXPECT_EQ(bridge::nearest_existing_folder(tree.path("kept")), tree.path(""));
    EXPECT_EQ(bridge::nearest_existing_folder("relative"), std::nullopt);
}

TEST(BridgeHelpers, TheFakeLogAppendsLinesAndReadsBackWhatParses)
{
    TempTree tree;
    auto const log = tree.path("fake.log");
    ASSERT_TRUE(bridge::append_fake_log(log, {{"open", "x"}, {"a", 1}}));
    {
        // Further lines are written behind the helper's own: one that is no JSON, an empty one,
        // and a good one with a Windows line end. The first two are skipped on reading, and the
        // last is still understood.
        std::ofstream more(log, std::ios::app);
        more << "not json\r\n\r\n{\"clipboard\":\"\"}\r\n";
    }
    EXPECT_EQ(bridge::read_fake_log(log), nlohmann::json::parse(R"([{"a":1,"open":"x"},{"clipboard":""}])"));
    EXPECT_EQ(bridge::read_fake_log(tree.path("missing.log")), nlohmann::json::array());
    // Appending makes the log file but not the folders above it, and the system's error comes back
    // as text.
    auto const refused = bridge::append_fake_log(tree.path("no/such/folder/log"), {{"a", 1}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No such file or directory (os error 2)");
}

TEST(BridgeHelpers, CopiesGoToTheLogTheClipboardOrAreRefused)
{
    TempTree tree;
    platform::headless::Sightings seen;
    platform::headless::HeadlessClipboard clipboard(seen);
    // With a log path the copy is written to that file in place of the clipboard, and an empty
    // text is logged like any other.
    ASSERT_TRUE(bridge::copy_to_clipboard(clipboard, "", tree.path("log")));
    std::ifstream in(tree.path("log"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"clipboard\":\"\"}\n");

    // Refusal counts may be left from earlier tests in the process, and the exact count of 1 below
    // needs a fresh start.
    platform::reset_guard_for_tests();
    std::vector<std::string> lines;
    platform::set_guard_line_sink_for_tests([&](std::string const& line) { lines.push_back(line); });
    config::publish_run_mode(config::RunMode::Test);
    auto refused = bridge::copy_to_clipboard(clipboard, "abc", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "not in a test run");
    EXPECT_EQ(platform::guard_refusal_count(platform::GuardAction::Clipboard), 1u);
    // The sink holds a reference to the local lines, so it has to be taken out before the test
    // ends and they are gone.
    platform::set_guard_line_sink_for_tests({});
    platform::reset_guard_for_tests();

    config::publish_run_mode(config::RunMode::Real);
    auto copied = bridge::copy_to_clipboard(clipboard, "abc", std::nullopt);
    // The run mode is reset before the result is asserted: a failed ASSERT returns at once and
    // would leave the process in real mode for later tests.
    config::reset_published_run_mode_for_tests();
    ASSERT_TRUE(copied) << copied.error();
    // "abc" stands here once, from the real run. Neither the logged copy nor the refused one
    // reached the clipboard.
    EXPECT_EQ(clipboard.written(), (std::vector<std::string> {"abc"}));
}

TEST(BridgeHelpers, MineFilesAreFoundByTheirNames)
{
    // An entry that can't be read comes first, to show that it is passed over and doesn't end the
    // search. "min" is a name that stops just short of matching.
    std::vector<std::optional<Result<std::string>>> entries = {
        Result<std::string>(std::unexpected(std::string("unreadable"))), Result<std::string>("notes.txt"),
        Result<std::string>("min"), Result<std::string>(".mine.json"), Result<std::string>("mine.json")};
    std::size_t next = 0;
    // The listing hands out one entry per call and keeps its place, so repeated searches go on
    // from where the last one stopped. After the end it keeps answering none.
    bridge::FolderListing listing = [&]() -> std::optional<Result<std::string>> {
        return next < entries.size() ? entries[next++] : std::nullopt;
    };
    EXPECT_EQ(bridge::next_mine_file_name(listing), ".mine.json");
    EXPECT_EQ(bridge::next_mine_file_name(listing), "mine.json");
    EXPECT_EQ(bridge::next_mine_file_name(listing), std::nullopt);
    EXPECT_EQ(bridge::next_mine_file_name(listing), std::nullopt);

    TempTree tree;
    tree.write("state/mine.unreadable-1.json", "{broken");
    EXPECT_EQ(bridge::read_unreadable_mine_copy({"mine.json", "mine.unreadable", "mine.unreadable-1.json"},
                  tree.path("state")),
        "{broken");
    // A name that fits but can't be read gives an empty text, while a list without a fitting name
    // gives none. The caller can thus tell that a copy was there.
    EXPECT_EQ(bridge::read_unreadable_mine_copy({"mine.unreadable-2.json"}, tree.path("state")), "");
    EXPECT_EQ(bridge::read_unreadable_mine_copy({"mine.json"}, tree.path("state")), std::nullopt);
}
