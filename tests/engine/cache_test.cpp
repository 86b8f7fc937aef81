/*
 * Checks when a cached reading may be served again, what a full cache gives up, and that one reset
 * reaches the caches alive. Many tests are tables whose rows prime a cache, change a file or ask
 * in another way, then compare whether the old reading is still served. File changes work on a
 * temporary tree with modification times set by hand, so no test has to wait for a file to settle.
 * The transcript readings outlive a single test, so the tests that use them share that state.
 */
#include "engine/foundations/cache.h"
#include "engine/catalog/database.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/stamp_cache.h"
#include "engine/readers/claude/transcript.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace vorna::scanner;
using vorna::testing::TempTree;

namespace {

std::int64_t seconds_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An hour ago: long settled.
std::int64_t long_ago()
{
    return seconds_now() - 3600;
}

// What is done to a file between two reads through a cache.
struct FileChange {
    // Also becomes part of the file's name in the tests, so within one table it must be unique and
    // free of slashes.
    char const* what;
    std::function<void(TempTree const&, std::string const&)> apply;
};

// The control case: without it, a cache that never serves anything would pass the other rows.
void leave(TempTree const&, std::string const&) {}

void rewrite_same_time(TempTree const& tree, std::string const& name)
{
    // Writing moves the modification time to now, so the time is put back afterwards. The size
    // still differs: 21 bytes instead of 7.
    tree.write(name, "other, longer content");
    tree.set_mtime(name, long_ago());
}

void touch(TempTree const& tree, std::string const& name)
{
    // Moves the time back a further minute. The file stays long settled, so a refusal can only
    // come from the changed stamp.
    tree.set_mtime(name, long_ago() - 60);
}

void replace_by_another_file(TempTree const& tree, std::string const& name)
{
    // Content, size and set time match the old file. Both files exist until the rename, so the new
    // one has an identity of its own, which a comparison of size and time would miss.
    tree.write(name + ".new", "content");
    tree.set_mtime(name + ".new", long_ago());
    std::rename(tree.path(name + ".new").c_str(), tree.path(name).c_str());
}

void remove_file(TempTree const& tree, std::string const& name)
{
    std::remove(tree.path(name).c_str());
}

} // namespace

// Runs two caches side by side, one that stamps the file itself and one that is handed the stamp,
// and expects the same answers from both.
TEST(CacheRules, StampSettledServesOnlyAnUnchangedFileThatHadSettled)
{
    struct Case {
        FileChange change;
        bool settled_before; // the file's time an hour ago when first read, else just now
        bool served;
    } const cases[] = {
        {{"nothing", leave}, true, true},
        {{"nothing, but written just now", leave}, false, false},
        {{"rewritten under the same time", rewrite_same_time}, true, false},
        {{"touched", touch}, true, false},
        {{"replaced by another file", replace_by_another_file}, true, false},
        {{"removed", remove_file}, true, false},
    };
    TempTree tree;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.change.what);
        std::string const name = std::string("f-") + c.change.what;
        tree.write(name, "content");
        // A file that is not set back keeps the time of its writing, which is too recent to count
        // as settled.
        if (c.settled_before)
            tree.set_mtime(name, long_ago());
        StampCache<int> readings(kStampCacheCapacity);
        int reads = 0;
        // Returns the running count, so the value from the cache tells which reading it is: 1 is
        // the kept one, 2 means the file was read again.
        auto read = [&](std::string const&) { return ++reads; };
        // A stamp the caller took serves as the cache's own statement would.
        StampCache<int> given(kStampCacheCapacity);
        int given_reads = 0;
        auto read_given = [&](std::string const&) { return ++given_reads; };
        // Must be taken after the time is set and before the change, so that it describes the file
        // as first read.
        auto const before = file_stamp(tree.path(name));
        ASSERT_TRUE(before);
        EXPECT_EQ(readings.get(tree.path(name), read), 1);
        EXPECT_EQ(given.get(tree.path(name), *before, read_given), 1);
        c.change.apply(tree, name);
        // Asked before the next get, because that get may store a new reading and hide the answer.
        EXPECT_EQ(readings.holds(tree.path(name)), c.served);
        EXPECT_EQ(readings.get(tree.path(name), read), c.served ? 1 : 2);
        // A removed file has no stamp to pass, so only the cache's own lookup can be asked about
        // it.
        if (auto const after = file_stamp(tree.path(name))) {
            EXPECT_EQ(given.holds(tree.path(name), *after), c.served);
            EXPECT_EQ(given.get(tree.path(name), *after, read_given), c.served ? 1 : 2);
        } else {
            EXPECT_FALSE(given.holds(tree.path(name)));
        }
    }
}

TEST(CacheRules, AFileHasSettledOnceStillForTwoSecondsByTheClockGiven)
{
    // A fixed clock reading keeps the boundary cases exact to the nanosecond.
    constexpr std::int64_t kNow = 1'700'000'000'000'000'000;
    struct Case {
        // How long before the clock's reading the file was modified. The bound itself is not
        // enough: it takes one nanosecond more to settle.
        std::int64_t still_ns;
        bool settled;
    } const cases[] = {
        {0, false},
        {kStampSettledNs, false},
        {kStampSettledNs + 1, true},
        {-kStampSettledNs, false}, // modified after the clock's reading
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.still_ns);
        FileStamp stamp;
        stamp.modified_ns = kNow - c.still_ns;
        EXPECT_EQ(stamp_settled_at(stamp, kNow), c.settled);
    }
}

TEST(CacheRules, StampUnchangedServesWhileTheStampHolds)
{
    struct Case {
        FileChange change;
        bool served;
    } const cases[] = {
        {{"nothing", leave}, true},
        {{"rewritten under the same time", rewrite_same_time}, false},
        {{"touched", touch}, false},
        {{"replaced by another file", replace_by_another_file}, false},
    };
    TempTree tree;
    // Shared by all cases; their different paths keep the entries apart.
    cache::Cache<std::string, int, cache::WhileStampUnchanged, cache::NeverFull> kept;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.change.what);
        std::string const name = std::string("f-") + c.change.what;
        auto const path = tree.write(name, "content");
        tree.set_mtime(name, long_ago());
        kept.keep(path, *file_stamp(path), 1);
        c.change.apply(tree, name);
        // The stamp is dereferenced unchecked, so a case that removes the file cannot be added to
        // this table.
        EXPECT_EQ(kept.find(path, *file_stamp(path)).has_value(), c.served);
    }
}

TEST(CacheRules, OneGenerationServesItsOwnGenerationAndKeyOnly)
{
    struct Case {
        char const* what;
        // Generation 0 means unknown: a reading kept at 0 is not served even when 0 and the same
        // key are asked for.
        std::uint64_t kept_at;
        std::uint64_t asked_at;
        std::string asked_key;
        bool served;
    } const cases[] = {
        {"same generation and key", 7, 7, "key", true},
        {"a later generation", 7, 8, "key", false},
        {"another key", 7, 7, "other", false},
        {"generation unknown", 0, 0, "key", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        catalog::GenerationMemo<int> memo;
        memo.keep(c.kept_at, "key", 1);
        EXPECT_EQ(memo.find(c.asked_at, c.asked_key).has_value(), c.served);
    }
    // One reading at a time: a newer one takes the place of the last.
    catalog::GenerationMemo<int> memo;
    memo.keep(7, "key", 1);
    memo.keep(8, "key", 2);
    EXPECT_FALSE(memo.find(7, "key"));
    EXPECT_EQ(memo.find(8, "key"), 2);
}

TEST(CacheRules, ForTheScanAListingStaysAsFirstListedWithTheStampsOfThen)
{
    TempTree tree;
    tree.write("folder/a", "a");
    tree.set_mtime("folder/a", long_ago());
    ListingMemo scan;
    auto first = scan.stamped_entries(tree.path("folder"));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(first->front().stamp, file_stamp(tree.path("folder/a")));

    struct Case {
        char const* what;
        std::function<void()> change;
    } const cases[] = {
        {"a file added", [&] { tree.write("folder/b", "b"); }},
        {"a file rewritten", [&] { tree.write("folder/a", "longer"); }},
    };
    // The changes add up: after the first case the folder holds two files, yet the memo goes on
    // answering with one entry and its first stamp.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        auto again = scan.stamped_entries(tree.path("folder"));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->size(), first->size());
        EXPECT_EQ(again->front().stamp, first->front().stamp);
    }
    // The next scan lists afresh, with the stamps of now.
    ListingMemo next;
    auto fresh = next.stamped_entries(tree.path("folder"));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->size(), 2u);
    // Looks each file up by its name, so the order of the listing does not matter.
    for (auto const& entry : *fresh)
        EXPECT_EQ(entry.stamp, file_stamp(tree.path("folder/" + entry.name)));
    EXPECT_FALSE(next.stamped_entries(tree.path("none")));
}

namespace {

using Keys = std::vector<int>;

// The keys of 1..3 still served after keeping keys in order, two at most.
template <class WhenFull>
Keys served_after(Keys const& kept_in_order)
{
    // Each key is kept with itself as its value and an empty stamp, as this rule has no file to
    // compare.
    cache::Cache<int, int, cache::ForTheRun, WhenFull> kept({.entries = 2});
    for (int key : kept_in_order)
        kept.keep(key, {}, key);
    Keys served;
    for (int key = 1; key <= 3; ++key)
        if (kept.find(key))
            served.push_back(key);
    return served;
}

} // namespace

TEST(CachePolicies, WhatAFullCacheKeeps)
{
    struct Case {
        char const* what;
        // Each policy makes a different cache type; a plain function pointer lets one table hold
        // them all.
        Keys (*served)(Keys const&);
        Keys kept_in_order;
        // In ascending order, because the keys are probed from 1 to 3 whatever order they were
        // kept in. For 1, 2, 1, 3 under drop the oldest, keeping 1 again makes 2 the oldest, so 3
        // pushes out 2 and leaves 1 and 3.
        Keys expected;
    } const cases[] = {
        {"clear all", served_after<cache::ClearAllWhenFull>, {1, 2, 3}, {3}},
        {"drop the oldest", served_after<cache::DropOldestWhenFull>, {1, 2, 3}, {2, 3}},
        {"drop the oldest, kept again is newest", served_after<cache::DropOldestWhenFull>, {1, 2, 1, 3}, {1, 3}},
        {"refuse new entries", served_after<cache::RefuseWhenFull>, {1, 2, 3}, {1, 2}},
        {"never full", served_after<cache::NeverFull>, {1, 2, 3}, {1, 2, 3}},
        {"clear all counts a key kept again", served_after<cache::ClearAllWhenFull>, {1, 2, 2}, {2}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.served(c.kept_in_order), c.expected);
    }
}

TEST(CachePolicies, FullCachesAndByteBounds)
{
    // A full cache that refuses entries keeps its older reading of a key too.
    cache::Cache<int, int, cache::ForTheRun, cache::RefuseWhenFull> refusing({.entries = 2});
    refusing.keep(1, {}, 10);
    refusing.keep(2, {}, 20);
    // Key 1 is already present, but the cache holds its two entries, so the value 11 is refused
    // and 10 stays.
    refusing.keep(1, {}, 11);
    EXPECT_EQ(refusing.find(1), 10);

    // Past the byte bound everything goes; an entry above it on its own is not kept.
    cache::Cache<int, int, cache::ForTheRun, cache::ClearAllWhenFull> bytes({.bytes = 10});
    bytes.keep(1, {}, 1, 6);
    // 6 + 4 = 10 reaches the bound without passing it, so both entries stay.
    bytes.keep(2, {}, 2, 4);
    EXPECT_TRUE(bytes.find(1) && bytes.find(2));
    // 10 + 1 = 11 passes the bound: the older two go and the new entry is kept alone.
    bytes.keep(3, {}, 3, 1);
    EXPECT_FALSE(bytes.find(1) || bytes.find(2));
    EXPECT_EQ(bytes.find(3), 3);
    bytes.keep(4, {}, 4, 11);
    EXPECT_FALSE(bytes.find(4));
    // A key kept again gives back the bytes of its older entry.
    cache::Cache<int, int, cache::ForTheRun, cache::ClearAllWhenFull> again({.bytes = 10});
    again.keep(1, {}, 1, 6);
    again.keep(1, {}, 1, 6);
    // The second keep of key 1 replaced its 6 bytes, so the total is 6 + 4 = 10. Counted twice, it
    // would be 16 and key 1 would be gone.
    again.keep(2, {}, 2, 4);
    EXPECT_TRUE(again.find(1) && again.find(2));
}

TEST(CacheRegistry, OneCallEmptiesEveryCacheAlive)
{
    TempTree tree;
    auto transcript = tree.write("t.jsonl", "{\"type\":\"user\",\"message\":{\"content\":\"hi\"}}\n");
    tree.set_mtime("t.jsonl", long_ago());
    cached_transcript_head(transcript);
    cached_transcript_findings(transcript);
    // Proves there are readings to lose; otherwise the last check would pass without the reset
    // doing anything.
    ASSERT_TRUE(transcript_readings_held(transcript));

    cache::Cache<int, int, cache::ForTheRun, cache::NeverFull> own;
    own.keep(1, {}, 1);
    int hooked = 0;
    cache::ResetHook hook([&] { ++hooked; });
    {
        // Gone before the reset: no longer reached.
        cache::Cache<int, int, cache::ForTheRun, cache::NeverFull> gone;
        // This cache is destroyed at the end of the block, so a reset that still reached it would
        // touch a dead object.
        gone.keep(1, {}, 1);
    }
    cache::reset_all_caches_for_tests();
    EXPECT_FALSE(own.find(1));
    EXPECT_EQ(hooked, 1);
    EXPECT_FALSE(transcript_readings_held(transcript));
}

// A stamp the scan's listing took stands for the transcript as the scan saw
// it: its readings are kept under it, and a later listing's other stamp
// reads the file again.
TEST(TranscriptReadings, AListedStampStandsForTheFileAsListed)
{
    // Readings left by an earlier test must not answer for this one.
    clear_transcript_cache_for_tests();
    TempTree tree;
    auto transcript = tree.write("t.jsonl", "{\"type\":\"user\",\"message\":{\"content\":\"hi\"}}\n");
    tree.set_mtime("t.jsonl", long_ago());
    auto const listed = file_stamp(transcript);
    ASSERT_TRUE(listed);
    EXPECT_FALSE(transcript_readings_held(transcript, &*listed));
    cached_transcript_head(transcript, &*listed);
    // The transcript has no custom title line yet, so the title is null.
    EXPECT_TRUE(cached_transcript_findings(transcript, &*listed).title.is_null());
    EXPECT_TRUE(transcript_readings_held(transcript, &*listed));
    EXPECT_TRUE(transcript_readings_held(transcript)) << "the same stamp as a fresh one";

    tree.write("t.jsonl",
        "{\"type\":\"user\",\"message\":{\"content\":\"hi\"}}\n"
        "{\"type\":\"custom-title\",\"customTitle\":\"Renamed\"}\n");
    // One minute later than the first time, so the stamp differs, and still long settled.
    tree.set_mtime("t.jsonl", long_ago() + 60);
    auto const relisted = file_stamp(transcript);
    ASSERT_TRUE(relisted);
    // Nothing has been read under the new stamp yet, so the older readings are still in place and
    // match the older listing.
    EXPECT_TRUE(transcript_readings_held(transcript, &*listed)) << "as the older listing saw it";
    EXPECT_FALSE(transcript_readings_held(transcript, &*relisted));
    EXPECT_FALSE(transcript_readings_held(transcript));
    // Reading under the new stamp goes back to the file, which is how the added title is found.
    EXPECT_EQ(cached_transcript_findings(transcript, &*relisted).title, "Renamed");
}
