/*
 * Checks how the launch record decides which message a start shows and what is written back
 * afterwards. The early tests call the free functions: reading launch.json, choosing a message
 * from the record, current version and notes, deriving the next record, and writing it. The later
 * ones run the same steps through LaunchState, which loads the file from a data folder, may write
 * during construction, and otherwise waits for save or a setter. Each test builds its own
 * TempTree, so the file on disk is the state shared between the object and the assertions.
 * Expected JSON is compared as exact text, which makes key order and spacing part of what is
 * checked.
 */
#include "src/launch/launch.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

namespace vorna::launch {
namespace {

using testing::read_all;
using testing::TempTree;
using Kind = LaunchMessage::Kind;

// Takes the value without checking it, so pass only texts that parse_version accepts.
DottedVersion v(std::string_view text)
{
    return notes::parse_version(text).value();
}

// Fills in only the version of each note and keeps the given order and any repeats, which the
// message table below depends on.
std::vector<notes::ReleaseNote> notes_for(std::initializer_list<std::string_view> versions)
{
    std::vector<notes::ReleaseNote> notes;
    for (auto text : versions)
        notes.push_back({v(text), {}, std::nullopt});
    return notes;
}

// Sorted because directory_iterator gives no fixed order, and a test below picks a file by its
// index. Only the folder itself is listed, not its subfolders' contents.
std::vector<std::string> files_in(std::string const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

TEST(LaunchRecord, ReadsEachKeyOnlyWhenItQualifies)
{
    struct Case {
        std::string_view file;
        // An empty optional means the key must read as absent, whether it is missing, null, of the
        // wrong type or out of range.
        std::optional<std::uint32_t> guide;
        std::optional<std::string_view> last;
    };
    // The two keys are judged separately. 4294967295 is the largest 32-bit value and is kept,
    // while one more makes the guide number absent instead of wrapping to 0. A number written 3.0
    // does not count as an integer. For the version, outer spaces and a leading v are dropped, so
    // " v2.1 " reads as 2.1, but a suffix such as -beta disqualifies it. Text that is not a JSON
    // object gives a blank record.
    auto const cases = std::to_array<Case>({
        {R"({"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0"})", 3, "1.0.0"},
        {R"({"guideVersionSeen":4294967295})", 4294967295u, std::nullopt},
        {R"({"guideVersionSeen":4294967296})", std::nullopt, std::nullopt},
        {R"({"guideVersionSeen":3.0})", std::nullopt, std::nullopt},
        {R"({"guideVersionSeen":-1})", std::nullopt, std::nullopt},
        {R"({"guideVersionSeen":"3"})", std::nullopt, std::nullopt},
        {R"({"guideVersionSeen":null,"lastLaunchedVersion":null})", std::nullopt, std::nullopt},
        {R"({"lastLaunchedVersion":" v2.1 "})", std::nullopt, "2.1"},
        {R"({"lastLaunchedVersion":"1.0.0-beta"})", std::nullopt, std::nullopt},
        {R"({"lastLaunchedVersion":1})", std::nullopt, std::nullopt},
        {R"([3])", std::nullopt, std::nullopt},
        {"{\"guideVersionSeen\":3", std::nullopt, std::nullopt},
        {"\xff\xfe", std::nullopt, std::nullopt},
    });
    TempTree tree;
    for (auto const& c : cases) {
        auto const record = read_launch_record(tree.write("launch.json", c.file));
        EXPECT_EQ(record.guide_version_seen, c.guide) << c.file;
        // Stops the test before the dereference below could touch an empty optional.
        ASSERT_EQ(record.last_launched_version.has_value(), c.last.has_value()) << c.file;
        if (c.last) {
            EXPECT_EQ(notes::version_text(*record.last_launched_version), *c.last) << c.file;
        }
    }
    // A missing file reads like a blank record and is not an error.
    EXPECT_FALSE(read_launch_record(tree.path("missing.json")).guide_version_seen);
}

// Unlike the guide number, these marks have no absent state: what does not qualify reads as 0 or
// false. Only a JSON true counts as offered, so 1 and "yes" are both false.
TEST(LaunchRecord, ReadsTheTourAndLoginMarks)
{
    struct Case {
        std::string_view file;
        std::uint32_t tour;
        bool login;
    };
    // The tour number is cut to 32 bits where the guide number would be refused: 4294967297 is
    // 2^32 + 1 and so reads as 1. A negative number is not wrapped but gives 0.
    auto const cases = std::to_array<Case>({
        {R"({"tourVersionSeen":1,"loginItemOffered":true})", 1, true},
        {R"({"tourVersionSeen":2})", 2, false},
        {R"({"tourVersionSeen":4294967297})", 1, false}, // the low 32 bits
        {R"({"tourVersionSeen":-1,"loginItemOffered":"yes"})", 0, false},
        {R"({"tourVersionSeen":"1","loginItemOffered":1})", 0, false},
        {R"({"tourVersionSeen":1.5})", 0, false},
    });
    TempTree tree;
    for (auto const& c : cases) {
        auto const path = tree.write("launch.json", c.file);
        EXPECT_EQ(read_tour_version_seen(path), c.tour) << c.file;
        EXPECT_EQ(read_login_item_offered(path), c.login) << c.file;
    }
}

// The guide comes first: a guide number that is absent or below 3 gives getting-started whatever
// the versions say. After that, What's New needs a recorded version lower than the current one; an
// absent, equal or higher one gives none.
TEST(LaunchRecord, DecidesTheMessageForEveryVersionPair)
{
    struct Case {
        std::optional<std::uint32_t> guide;
        std::optional<std::string_view> last;
        std::string_view current;
        std::vector<notes::ReleaseNote> notes;
        std::string_view message;
    };
    // What's New lists the current version first, even when it has no note, then the noted
    // versions above the last launched one, newest first. From 1.0.0 to 1.2.0 with notes 1.3.0,
    // 1.1, 1.1.0 and 1.2: 1.3.0 is newer than the program and drops out, 1.2 equals the current
    // version, and 1.1.0 equals 1.1, whose first spelling stays. That leaves 1.2.0,1.1. Missing
    // parts count as zero, so 1.0 equals 1.0.0.
    auto const cases = std::to_array<Case>({
        {std::nullopt, std::nullopt, "1.0.0", notes_for({"1.0.0"}), "getting-started"},
        {2, "1.0.0", "1.0.0", notes_for({"1.0.0"}), "getting-started"},
        {3, std::nullopt, "1.0.0", notes_for({"1.0.0"}), "none"},
        {3, "1.0.0", "1.0.0", notes_for({"1.0.0"}), "none"},
        {3, "1.0", "1.0.0", notes_for({"1.0.0"}), "none"},
        {4, "2.0.0", "1.0.0", notes_for({"1.0.0"}), "none"}, // a downgrade
        {3, "0.9.0", "1.0.0", notes_for({"1.0.0"}), "whats-new:1.0.0"},
        {3, "0.9.0", "1.0.0", notes_for({"0.9.0", "0.9.5", "1.0.0"}), "whats-new:1.0.0,0.9.5"},
        {3, "0.9.0", "1.1.0", notes_for({"1.0.0"}), "whats-new:1.1.0,1.0.0"},
        {3, "1.0.0", "1.2.0", notes_for({"1.3.0", "1.1", "1.1.0", "1.2"}), "whats-new:1.2.0,1.1"},
        {3, "1.0.0", "1.0.1", {}, "whats-new:1.0.1"},
    });
    for (auto const& c : cases) {
        LaunchRecord record {c.guide, c.last ? std::optional(v(*c.last)) : std::nullopt};
        EXPECT_EQ(launch_message_text(decide_launch_message(record, v(c.current), c.notes)), c.message)
            << c.current;
    }
}

// With no message the version advances whether or not anything was acted on. With a message, the
// record changes only once it is acted on, so an ignored one comes up again at the next start.
TEST(LaunchRecord, FollowsTheRecordOnceTheMessageIsActedOn)
{
    auto const current = v("1.1.0");
    LaunchMessage const none;
    LaunchMessage const guide {Kind::GettingStarted, {}};
    LaunchMessage const whats_new {Kind::WhatsNew, {current}};
    // Both values lie behind the current ones, so each row shows which of the two moved.
    LaunchRecord const old {2, v("1.0.0")};
    LaunchRecord const blank;
    struct Case {
        LaunchMessage message;
        LaunchRecord record;
        bool acted;
        std::optional<std::uint32_t> guide;
        std::optional<std::string_view> last;
    };
    // Finishing the guide raises 2 to 3 but leaves an existing last version at 1.0.0. A later
    // start of 1.1.0 then still finds an older version and can show What's New. Only a blank
    // record gets the current version filled in, as there is nothing older to tell about.
    auto const cases = std::to_array<Case>({
        {none, old, false, 2, "1.1.0"},
        {none, old, true, 2, "1.1.0"},
        {guide, old, true, 3, "1.0.0"},
        {guide, blank, true, 3, "1.1.0"},
        {guide, old, false, 2, "1.0.0"},
        {whats_new, old, true, 2, "1.1.0"},
        {whats_new, old, false, 2, "1.0.0"},
    });
    for (auto const& c : cases) {
        auto const next = next_launch_record(c.message, c.record, current, c.acted);
        EXPECT_EQ(next.guide_version_seen, c.guide) << launch_message_text(c.message) << c.acted;
        ASSERT_TRUE(next.last_launched_version);
        EXPECT_EQ(notes::version_text(*next.last_launched_version), *c.last) << launch_message_text(c.message);
    }
}

// Keys come out sorted at every depth and spaces are dropped, while arrays keep their order. Keys
// the record does not own must survive each write.
TEST(LaunchRecord, WritesCompactSortedJsonAndKeepsUnknownKeys)
{
    TempTree tree;
    auto const path = tree.write("data/launch.json", R"({"zeta":[1, 2], "guideVersionSeen": 1, "foo": {"b":1,"a":2}})");
    ASSERT_TRUE(write_launch_record(path, {3, v("1.0.0")}));
    EXPECT_EQ(read_all(path), R"({"foo":{"a":2,"b":1},"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0","zeta":[1,2]})");
    // A blank record writes null for its two keys instead of removing them; the reader takes null
    // as absent, so the round trip holds.
    ASSERT_TRUE(write_launch_record(path, {}));
    EXPECT_EQ(read_all(path), R"({"foo":{"a":2,"b":1},"guideVersionSeen":null,"lastLaunchedVersion":null,"zeta":[1,2]})");
    // Two writes must leave no helper file beside the record.
    EXPECT_EQ(files_in(tree.path("data")), std::vector<std::string> {"launch.json"});

    // Missing folders are made.
    ASSERT_TRUE(write_launch_object(tree.path("a/b/launch.json"), {{"x", 1}}));
    EXPECT_EQ(read_all(tree.path("a/b/launch.json")), R"({"x":1})");
}

// Covers three kinds of damage: valid JSON that is not an object, JSON cut short, and bytes that
// are not UTF-8. Each counts as a blank record for the message, and its bytes must survive under
// another name.
TEST(LaunchRecord, SetsADamagedFileAsideBeforeWritingOverIt)
{
    for (std::string_view damaged : {"[1,2]", "{\"guideVersionSeen\":", "\xff\xfe"}) {
        TempTree tree;
        auto const path = tree.write("launch.json", damaged);
        LaunchState state(tree.root(), "1.0.0");
        EXPECT_EQ(launch_message_text(state.message()), "getting-started");
        EXPECT_TRUE(state.set_tour_seen(true));
        // Only the tour mark appears, because the guide is still waiting and its keys are written
        // when it is done.
        EXPECT_EQ(read_all(path), R"({"tourVersionSeen":1})");
        auto const names = files_in(tree.root());
        // Guards the index below. In sorted order launch.json comes before launch.unreadable-, so
        // names[1] is the copy set aside.
        ASSERT_EQ(names.size(), 2u) << damaged;
        EXPECT_TRUE(names[1].starts_with("launch.unreadable-")) << names[1];
        EXPECT_EQ(read_all(tree.path(names[1])), damaged);
        // Once replaced, later writes set nothing more aside.
        EXPECT_TRUE(state.set_tour_seen(false));
        EXPECT_EQ(files_in(tree.root()).size(), 2u);
    }
}

TEST(LaunchRecord, AFirstLaunchWritesNothingUntilTheGuideIsDone)
{
    TempTree tree;
    LaunchState state(tree.root(), "1.0.0");
    // With no file the record is blank, which makes the guide due; building the state must not
    // create the file.
    EXPECT_EQ(launch_message_text(state.message_at_start()), "getting-started");
    EXPECT_FALSE(state.settled());
    EXPECT_TRUE(state.guide_due());
    EXPECT_FALSE(std::filesystem::exists(tree.path("launch.json")));

    // The argument names the message being closed: true for What's New, false for the guide. A
    // mismatch returns false and leaves the disk alone.
    EXPECT_FALSE(state.save(true)); // not What's New
    EXPECT_FALSE(std::filesystem::exists(tree.path("launch.json")));
    EXPECT_TRUE(state.save(false));
    EXPECT_EQ(read_all(tree.path("launch.json")), R"({"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0"})");
    EXPECT_TRUE(state.settled());
    EXPECT_FALSE(state.guide_due());
    EXPECT_FALSE(state.save(false)); // already seen
}

// When there is no message to wait for, the current version is written without any call to save.
TEST(LaunchRecord, TheSameVersionAgainIsRecordedAtOnce)
{
    TempTree tree;
    auto const path = tree.write("launch.json", R"({"guideVersionSeen":3})");
    LaunchState state(tree.root(), "1.0.0");
    EXPECT_EQ(launch_message_text(state.message()), "none");
    EXPECT_TRUE(state.settled());
    EXPECT_EQ(read_all(path), R"({"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0"})");

    // A downgrade also records the lower version, 2.0.0 becoming 1.0.0, so going up again later
    // counts as an update.
    auto const newer = tree.write("newer/launch.json", R"({"guideVersionSeen":3,"lastLaunchedVersion":"2.0.0"})");
    LaunchState downgraded(tree.path("newer"), "1.0.0");
    EXPECT_EQ(launch_message_text(downgraded.message()), "none");
    EXPECT_EQ(read_all(newer), R"({"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0"})");
}

TEST(LaunchRecord, AnOldGuideKeepsTheLastLaunchedVersion)
{
    TempTree tree;
    auto const path = tree.write("launch.json", R"({"guideVersionSeen":2,"lastLaunchedVersion":"1.0.0"})");
    LaunchState state(tree.root(), "1.0.0");
    // The versions are equal, so only the guide number 2, below 3, brings this message up.
    EXPECT_EQ(launch_message_text(state.message()), "getting-started");
    EXPECT_TRUE(state.save(false));
    EXPECT_EQ(read_all(path), R"({"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0"})");
}

TEST(LaunchRecord, WhatsNewIsRecordedOncePerProcess)
{
    TempTree tree;
    auto const path = tree.write("launch.json", R"({"guideVersionSeen":3,"lastLaunchedVersion":"0.9.0"})");
    // A build suffix does not hide the version's numeric core.
    LaunchState state(tree.root(), "1.0.0-beta.2");
    EXPECT_EQ(launch_message_text(state.message()), "whats-new:1.0.0");
    // Showing the message is not enough to record it; the old version stays on disk until save.
    EXPECT_EQ(read_all(path), R"({"guideVersionSeen":3,"lastLaunchedVersion":"0.9.0"})");
    EXPECT_TRUE(state.save(true));
    EXPECT_EQ(read_all(path), R"({"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0"})");
    EXPECT_FALSE(state.save(true));
    // The guide was seen already: nothing to mark.
    EXPECT_FALSE(state.save(false));
}

TEST(LaunchRecord, MarksTheTourAndTheLoginOfferKeepingTheRest)
{
    TempTree tree;
    auto const path = tree.write("launch.json", R"({"guideVersionSeen":3,"foo":1})");
    LaunchState state(tree.root(), "1.0.0");
    // Read straight after construction, this shows that the constructor itself writes the version
    // and keeps foo.
    ASSERT_EQ(read_all(path), R"({"foo":1,"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0"})");
    EXPECT_TRUE(state.tour_due());
    EXPECT_TRUE(state.set_tour_seen(true));
    EXPECT_EQ(read_all(path), R"({"foo":1,"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0","tourVersionSeen":1})");
    EXPECT_FALSE(state.tour_due());
    // Unmarking removes the tour key instead of storing 0, as the file text after the login mark
    // shows.
    EXPECT_TRUE(state.set_tour_seen(false));
    EXPECT_TRUE(state.tour_due());

    EXPECT_FALSE(state.login_item_offered());
    state.set_login_item_offered(true);
    EXPECT_TRUE(state.login_item_offered());
    EXPECT_EQ(read_all(path), R"({"foo":1,"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0","loginItemOffered":true})");
    // Clearing the offer likewise drops its key instead of writing false.
    state.set_login_item_offered(false);
    EXPECT_EQ(read_all(path), R"({"foo":1,"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0"})");
}

TEST(LaunchRecord, TheTourIsDueOnlyAfterTheGuide)
{
    struct Case {
        std::string_view file;
        bool due;
    };
    // A tour number of 2 is at or above the tour's version 1 and so counts as seen, while -1 and
    // "1" read as 0 and leave it due. In the last row the tour is unseen too, but the outdated
    // guide holds it back.
    auto const cases = std::to_array<Case>({
        {R"({"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0"})", true},
        {R"({"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0","tourVersionSeen":2})", false},
        {R"({"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0","tourVersionSeen":-1})", true},
        {R"({"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0","tourVersionSeen":"1"})", true},
        {R"({"guideVersionSeen":2,"lastLaunchedVersion":"1.0.0"})", false},
    });
    for (auto const& c : cases) {
        // A fresh folder for each row, because building a LaunchState can rewrite the file.
        TempTree tree;
        tree.write("launch.json", c.file);
        EXPECT_EQ(LaunchState(tree.root(), "1.0.0").tour_due(), c.due) << c.file;
    }
}

// With nowhere to remember an answer, nothing is ever due: the state starts settled with no
// message, and each attempt to record returns false.
TEST(LaunchRecord, WithoutADataFolderNothingIsRecorded)
{
    LaunchState state(std::nullopt, "1.0.0");
    EXPECT_FALSE(state.save(false));
    EXPECT_FALSE(state.save(true));
    EXPECT_FALSE(state.set_tour_seen(true));
    EXPECT_FALSE(state.tour_due());
    EXPECT_FALSE(state.guide_due());
    EXPECT_FALSE(state.login_item_offered());
    auto const report = state.report();
    EXPECT_EQ(report["recording"], false);
    EXPECT_EQ(report["message"], "none");
    EXPECT_EQ(report["message_at_start"], "none");
    EXPECT_EQ(report["settled"], true);
    // Null means unknown here, unlike the 0 reported when a folder exists but holds no tour mark.
    EXPECT_TRUE(report["tour_seen"].is_null());
    EXPECT_TRUE(report["state_on_disk"].is_null());
}

TEST(LaunchRecord, ReportsTheStateAtStartNowAndOnDisk)
{
    TempTree tree;
    tree.write("launch.json", R"({"guideVersionSeen":2,"lastLaunchedVersion":"0.9"})");
    LaunchState state(tree.root(), "1.0.0");
    ASSERT_TRUE(state.save(false));
    auto const report = state.report();
    // After the save, guide_seen is 3 while guide_seen_at_start keeps 2. The message still reads
    // getting-started although the state is settled, and last_launched stays 0.9, in the file's
    // own spelling, because finishing the guide does not advance it. The keys are in alphabetical
    // order, so a new one has to be added at its sorted place.
    EXPECT_EQ(report.dump(), R"({"guide_seen":3,"guide_seen_at_start":2,"guide_version":3,"last_launched":"0.9",)"
                             R"("last_launched_at_start":"0.9","message":"getting-started",)"
                             R"("message_at_start":"getting-started","recording":true,"settled":true,)"
                             R"("state_on_disk":{"guide_seen":3,"last_launched":"0.9"},"tour_seen":0,)"
                             R"("tour_version":1,"version":"1.0.0"})");
}

TEST(LaunchRecord, TracesTheDataFiles)
{
    TempTree tree;
    tree.write("new/config.json", "{}");
    tree.write("other/registry.json", "{}");
    tree.write("old.id/config.json", "{}");
    tree.write("old.id/hidden.json", "{}");
    // Files in the current folders are listed by bare name, those in the old folder with that
    // folder's name in front, so the two config.json files stay apart. The result is sorted across
    // all folders.
    EXPECT_EQ(data_file_traces({tree.path("new"), tree.path("other")}, tree.path("old.id")),
        (std::vector<std::string> {"config.json", "old.id/config.json", "old.id/hidden.json", "registry.json"}));
    // A folder that does not exist adds nothing and raises no error.
    EXPECT_EQ(data_file_traces({tree.path("none")}, std::nullopt), std::vector<std::string> {});
}

} // namespace
} // namespace vorna::launch
