/*
 * Runs count_file_activity over real files in a temporary home and checks which bytes it reads,
 * what it counts and what it leaves for a later pass. A test writes files, lists them as
 * ActivityFile records with chosen times, and passes them in with a cache and a window. The cache
 * in the outcome is the input of the next pass, so most tests are a chain of passes in which a
 * file is appended to, moved, rewritten or deleted in between. Times are set relative to kNow, not
 * to the real clock.
 */
#include "engine/readers/activity/file_counting.h"

#include "engine/foundations/timefmt.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zstd.h>

#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <vector>

using namespace vorna::scanner::activity;
using vorna::scanner::FileStamp;
using vorna::testing::TempTree;

namespace fs = std::filesystem;

namespace {

// The suite runs with TZ=UTC. Now: 2025-06-15 15:10 UTC, a bucket boundary.
constexpr std::int64_t kNow = 1'750'000'200;
// With these values kToday is 20'254 and kTodayStart is 1'749'945'600, which leaves 54'600
// seconds, or 15 hours and 10 minutes, up to kNow. Times up to that far back belong to today.
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kToday = kNow / kDay;
constexpr std::int64_t kTodayStart = kToday * kDay;

// Buckets are 300 seconds long, so today starts at bucket 5'833'152 and kNow is the start of
// bucket 5'833'334. Passing false for historical forbids the counting of older files.
CountWindow window(bool historical = true)
{
    return {(kNow - kWindowSeconds) / 300, kToday, kTodayStart / 300, historical};
}

// Formats in UTC whatever the local zone is, and drops nothing since times are whole seconds. The
// text always has 20 characters, so changing only the time leaves the length of a line unchanged.
std::string iso(std::int64_t seconds)
{
    std::time_t t = seconds;
    std::tm parts {};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Makes one complete JSON record with its closing newline. The text can be made long to fill a
// file past the byte budget with few lines.
std::string claude_line(std::string const& session, std::int64_t at, std::string const& text = "go on")
{
    return nlohmann::json {{"type", "user"}, {"timestamp", iso(at)}, {"sessionId", session},
        {"message", {{"role", "user"}, {"content", text}}}}
               .dump()
        + "\n";
}

// Spaces the records one second apart, starting at the given time: three lines from kNow - 600 end
// at kNow - 598.
std::string claude_lines(std::string const& session, std::int64_t at, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += claude_line(session, at + i);
    return text;
}

struct Home {
    TempTree tree;

    // Writes a file with its modified time, and lists it as the inventory would.
    ActivityFile file(std::string const& relative, std::string const& content, std::int64_t mtime,
        std::string const& key, ActivityKind kind = ActivityKind::Claude, std::int64_t birth = kTodayStart)
    {
        tree.write(relative, content);
        return listed(relative, mtime, key, kind, birth);
    }

    // Sets the modified time before taking the stamp, as the stamp would otherwise carry the time
    // of writing. The birth time is put into the stamp by hand, because it cannot be set on the
    // file itself. By default it is the start of today, so a test about a file born earlier must
    // pass its own. The file must exist, since the stamp is dereferenced unchecked.
    ActivityFile listed(std::string const& relative, std::int64_t mtime, std::string const& key,
        ActivityKind kind = ActivityKind::Claude, std::int64_t birth = kTodayStart)
    {
        tree.set_mtime(relative, mtime);
        ActivityFile f;
        f.path = tree.path(relative);
        f.key = key;
        f.stamp = *vorna::scanner::file_stamp(f.path);
        f.stamp.birth_ns = birth * 1'000'000'000;
        f.compressed = relative.ends_with(".zst");
        f.kind = kind;
        return f;
    }
};

// Adds up the first count of the b5 buckets, which is the number of prompts. A path without a
// cache entry makes at() throw, so a missing entry fails the test instead of passing as zero.
std::uint32_t prompts_of(CountOutcome const& outcome, std::string const& path)
{
    std::uint32_t total = 0;
    for (auto const& [bucket, counts] : outcome.cache.files.at(cache_key_of(path)).acc.b5)
        total += counts[0];
    return total;
}

} // namespace

TEST(ActivityFileCounting, KeepsUnchangedFilesAndContinuesAppendedOnes)
{
    Home home;
    auto file = home.file("p/s1.jsonl", claude_lines("s1", kNow - 600, 3), kNow - 60, "claude:s1");
    auto first = count_file_activity({}, {file}, window());
    EXPECT_EQ(first.counts.read, 1u);
    EXPECT_EQ(prompts_of(first, file.path), 3u);
    EXPECT_TRUE(first.cache.historical_partial) << "no cache before";
    EXPECT_EQ(first.cache.day, kToday);

    // Same stamp, same file: the entry is carried over and not one byte is read. files_unchanged
    // is true only because the entries equal those of the cache passed in.
    auto again = count_file_activity(first.cache, {file}, window());
    EXPECT_EQ(again.counts.unchanged, 1u);
    EXPECT_EQ(again.counts.bytes_read, 0u);
    EXPECT_EQ(again.cache.files, first.cache.files);
    EXPECT_TRUE(again.files_unchanged);
    EXPECT_FALSE(first.files_unchanged);
    // Counting from a cache given over moves what stands instead of copying it.
    auto given = first.cache;
    auto by_move = count_file_activity(std::move(given), {file}, window());
    EXPECT_EQ(by_move.cache, again.cache);
    EXPECT_TRUE(by_move.files_unchanged);

    // Appended: only the new line is read.
    auto const more = claude_line("s1", kNow - 30);
    // The temporary stream is closed at the end of this statement, so the line is on disk before
    // the file is stamped again. The byte count below then equals this one line, and the total
    // goes from 3 to 4 prompts.
    std::ofstream(file.path, std::ios::app) << more;
    file = home.listed("p/s1.jsonl", kNow - 20, "claude:s1");
    auto appended = count_file_activity(again.cache, {file}, window());
    EXPECT_EQ(appended.counts.appended, 1u);
    EXPECT_EQ(appended.counts.bytes_read, more.size());
    EXPECT_EQ(prompts_of(appended, file.path), 4u);
    EXPECT_FALSE(appended.files_unchanged);

    // Rewritten at its start: read again from the beginning.
    home.file("p/s1.jsonl", claude_lines("s1", kNow - 300, 2), kNow - 10, "claude:s1");
    // The new content has two lines where the cache had counted four, so continuing from the old
    // offset would be wrong. The result of 2 shows that the old counts were replaced, not added
    // to.
    file = home.listed("p/s1.jsonl", kNow - 10, "claude:s1");
    auto rewritten = count_file_activity(appended.cache, {file}, window());
    EXPECT_EQ(rewritten.counts.reread, 1u);
    EXPECT_EQ(prompts_of(rewritten, file.path), 2u);
}

TEST(ActivityFileCounting, FollowsAMovedFileAndACompressedCopy)
{
    Home home;
    auto file = home.file("a/s1.jsonl", claude_lines("s1", kNow - 600, 2), kNow - 60, "claude:s1");
    auto first = count_file_activity({}, {file}, window());
    fs::create_directories(home.tree.path("b"));
    // A rename keeps the inode, size and modified time, while the cache key follows the path. The
    // entry therefore has to pass to the new key, and the size of 1 below shows that the old key
    // is gone.
    fs::rename(file.path, home.tree.path("b/s1.jsonl"));
    auto moved_file = home.listed("b/s1.jsonl", kNow - 60, "claude:s1");
    auto moved = count_file_activity(first.cache, {moved_file}, window());
    EXPECT_EQ(moved.counts.moved, 1u);
    EXPECT_EQ(moved.counts.bytes_read, 0u);
    EXPECT_EQ(moved.cache.files.size(), 1u);
    EXPECT_EQ(prompts_of(moved, moved_file.path), 2u);

    // A rollout replaced by its Zstandard copy keeps its counts.
    auto reply = nlohmann::json {{"timestamp", iso(kNow - 100)}, {"type", "response_item"},
        {"payload", {{"type", "message"}, {"role", "assistant"}, {"content", "ok"}}}}
                     .dump()
        + "\n";
    std::string content;
    for (int i = 0; i < 200; ++i)
        content += reply;
    auto rollout = home.file("sessions/r.jsonl", content, kNow - 50, "codex:t", ActivityKind::Codex);
    auto counted = count_file_activity({}, {rollout}, window());
    // The buffer is made large enough for the worst case and then cut to the length that the
    // compressor returns. Without the cut, zero bytes would follow the frame in the file.
    std::string packed(ZSTD_compressBound(content.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), content.data(), content.size(), 3));
    fs::remove(rollout.path);
    // The copy has a new path, inode and size; the key "codex:t" is what it shares with the plain
    // file. Its entry must hold the same acc as before and be marked as compressed.
    auto copy = home.file("sessions/r.jsonl.zst", packed, kNow - 40, "codex:t", ActivityKind::Codex);
    auto carried = count_file_activity(counted.cache, {copy}, window());
    EXPECT_EQ(carried.counts.compressed, 1u);
    EXPECT_EQ(carried.cache.files.size(), 1u);
    auto const& entry = carried.cache.files.at(cache_key_of(copy.path));
    EXPECT_TRUE(entry.compressed);
    EXPECT_EQ(entry.acc, counted.cache.files.begin()->second.acc);
}

TEST(ActivityFileCounting, DefersHistoryWhenItMayNotBeCounted)
{
    Home home;
    auto today = home.file("s1.jsonl", claude_lines("s1", kNow - 60, 1), kNow - 60, "claude:s1");
    auto old = home.file("s2.jsonl", claude_lines("s2", kNow - 3 * kDay, 1), kNow - 3 * kDay, "claude:s2");
    // The old file was modified three days ago, so it counts as history and is put off without an
    // entry, while the one from today is read. The outcome still says that history is partial.
    auto outcome = count_file_activity({}, {old, today}, window(false));
    EXPECT_EQ(outcome.counts.read, 1u);
    EXPECT_EQ(outcome.counts.deferred, 1u);
    EXPECT_FALSE(outcome.counts.claude) << "history not allowed is not postponed history";
    EXPECT_TRUE(outcome.cache.historical_partial);
    EXPECT_FALSE(outcome.cache.files.contains(cache_key_of(old.path)));

    auto allowed = count_file_activity({}, {old, today}, window(true));
    EXPECT_EQ(allowed.counts.read, 2u);
}

TEST(ActivityFileCounting, StopsAtItsReadAndByteBudgets)
{
    Home home;
    std::vector<ActivityFile> files;
    // The times rise with i, so files[0] is the oldest although it comes first in the list. That
    // it is the one deferred shows that the newest files are taken first, whatever the order
    // passed in.
    for (int i = 0; i < 129; ++i)
        files.push_back(home.file("p/s" + std::to_string(i) + ".jsonl", claude_line("s", kNow - 100), kNow - 1'000 + i,
            "claude:s" + std::to_string(i)));
    auto outcome = count_file_activity({}, files, window());
    EXPECT_EQ(outcome.counts.read, 128u);
    EXPECT_EQ(outcome.counts.deferred, 1u);
    EXPECT_FALSE(outcome.cache.files.contains(cache_key_of(files[0].path))) << "the oldest waits";

    // A file past the byte budget is read up to it and goes on next time;
    // every later file waits.
    std::string big;
    auto const line = claude_line("big", kNow - 200, std::string(1'000, 'x'));
    while (big.size() <= kPassByteBudget)
        big += line;
    auto large = home.file("q/big.jsonl", big, kNow - 10, "claude:big");
    auto small = home.file("q/small.jsonl", claude_line("small", kNow - 100), kNow - 20, "claude:small");
    // The large file is ten seconds newer, so it goes first and uses up the whole budget; the
    // small one is deferred.
    auto budgeted = count_file_activity({}, {small, large}, window());
    EXPECT_EQ(budgeted.counts.bytes_read, kPassByteBudget);
    EXPECT_EQ(budgeted.counts.deferred, 1u);
    auto const& entry = budgeted.cache.files.at(cache_key_of(large.path));
    EXPECT_TRUE(entry.pending);
    // All lines have the same length, so a remainder of zero means that the offset stands at the
    // end of a complete line. The part of a line read up to the budget is read again in the next
    // pass.
    EXPECT_EQ(entry.offset % line.size(), 0u);
    auto next = count_file_activity(budgeted.cache, {small, large}, window());
    EXPECT_EQ(next.counts.appended, 1u);
    EXPECT_EQ(next.counts.read, 1u);
    EXPECT_FALSE(next.cache.files.at(cache_key_of(large.path)).pending);
}

TEST(ActivityFileCounting, ALongRewrittenFileKeepsItsOldCountsUntilReReadWhole)
{
    Home home;
    auto file = home.file("s.jsonl", claude_lines("s", kNow - 900, 3), kNow - 100, "claude:s");
    auto first = count_file_activity({}, {file}, window());

    std::string big;
    auto const line = claude_line("s", kNow - 500, std::string(1'000, 'y'));
    while (big.size() <= kPassByteBudget)
        big += line;
    file = home.file("s.jsonl", big, kNow - 50, "claude:s");
    // The new content does not fit in one pass. The progress is kept in the replacement's prefix,
    // beside the old acc, so that totals do not drop while the file is only half read.
    auto held = count_file_activity(first.cache, {file}, window());
    auto const& kept = held.cache.files.at(cache_key_of(file.path));
    ASSERT_TRUE(kept.replacement);
    ASSERT_TRUE(kept.replacement->prefix);
    EXPECT_EQ(kept.acc, first.cache.files.begin()->second.acc) << "the old counts stay in force";
    EXPECT_EQ(held.counts.deferred, 1u);

    // The second pass continues from the prefix and reaches the end. Only then do the new counts
    // take the place of the old ones and the replacement goes away.
    auto finished = count_file_activity(held.cache, {file}, window());
    auto const& done = finished.cache.files.at(cache_key_of(file.path));
    EXPECT_FALSE(done.replacement);
    EXPECT_EQ(done.offset, big.size());
    EXPECT_EQ(done.acc.lines, big.size() / line.size());
}

TEST(ActivityFileCounting, ProbesColdFilesAndCountsATodayTail)
{
    Home home;
    // Older than the window: its last 64 KiB show that, and nothing more is read.
    auto const cold_at = kNow - 30 * kDay;
    auto cold = home.file("cold.jsonl", claude_lines("cold", cold_at, 2'000), cold_at, "claude:cold", ActivityKind::Claude,
        cold_at - 100);
    ASSERT_GT(cold.stamp.size, static_cast<std::int64_t>(kProbeBytes));
    auto probed = count_file_activity({}, {cold}, window());
    EXPECT_EQ(probed.counts.read, 1u);
    EXPECT_EQ(probed.counts.bytes_read, kProbeBytes);
    auto const& entry = probed.cache.files.at(cache_key_of(cold.path));
    // The offset is the full size although only the end was read. The entry thus stands for the
    // whole file, with empty counts.
    EXPECT_EQ(entry.offset, static_cast<std::uint64_t>(cold.stamp.size));
    EXPECT_EQ(entry.acc, Acc {});

    // Born before today and written today: only today's records count.
    auto tail = home.file("tail.jsonl", claude_lines("tail", kNow - 2 * kDay, 3) + claude_lines("tail", kNow - 60, 2),
        kNow - 50, "claude:tail", ActivityKind::Claude, kNow - 2 * kDay);
    auto tailed = count_file_activity({}, {tail}, window());
    auto const& tail_entry = tailed.cache.files.at(cache_key_of(tail.path));
    EXPECT_TRUE(tail_entry.tail_only);
    EXPECT_EQ(prompts_of(tailed, tail.path), 2u);
    // The file was read, yet it also counts as deferred: its three older records are still to be
    // counted. The entry is marked tail_only to tell this state apart from a fully counted file.
    EXPECT_EQ(tailed.counts.deferred, 1u);
}

TEST(ActivityFileCounting, CountsOneOfTwoCopiesAndKeepsStaleEntriesWhileTheyCount)
{
    Home home;
    auto older = home.file("a/s.jsonl", claude_lines("s", kNow - 900, 2), kNow - 400, "claude:s");
    auto newer = home.file("b/s.jsonl", claude_lines("s", kNow - 900, 2), kNow - 300, "claude:s");
    // Both copies have the key "claude:s", and the one modified later supplies the counts. The
    // other still gets an entry, but with no prompts, so the total is 2 and not 4.
    auto outcome = count_file_activity({}, {older, newer}, window());
    EXPECT_EQ(prompts_of(outcome, newer.path), 2u);
    EXPECT_EQ(prompts_of(outcome, older.path), 0u);
    EXPECT_EQ(outcome.cache.files.size(), 2u);

    // The newer copy is deleted: its entry stays while it has buckets in the window.
    fs::remove(newer.path);
    auto after = count_file_activity(outcome.cache, {older}, window());
    EXPECT_TRUE(after.cache.files.contains(cache_key_of(newer.path)));
    EXPECT_EQ(after.cache.files, outcome.cache.files);
    EXPECT_TRUE(after.files_unchanged);
    auto later = window();
    // The records lie in bucket 5'833'331 and the window now starts at 5'833'334, so the deleted
    // copy has nothing left inside it and its entry is dropped.
    later.start_bucket = (kNow + 1) / 300;
    later.today = kToday + 30;
    auto gone = count_file_activity(after.cache, {older}, later);
    EXPECT_FALSE(gone.cache.files.contains(cache_key_of(newer.path)));
    EXPECT_FALSE(gone.files_unchanged);
}

TEST(ActivityFileCounting, LeavesNewFilesOutWhenTheCacheIsFull)
{
    Home home;
    ActivityCache full;
    full.day = kToday;
    CacheEntry recent;
    recent.mtime_ns = kNow * 1'000'000'000;
    // Fills the cache to its limit with entries under distinct 16-digit hexadecimal keys, dated
    // now. None of them is pushed out for the new file, which is deferred although it is recent
    // and small.
    for (std::size_t i = 0; i < kCacheEntryLimit; ++i)
        full.files.emplace(fmt::format("{:016x}", i), recent);
    auto file = home.file("s.jsonl", claude_line("s", kNow - 60), kNow - 60, "claude:s");
    auto outcome = count_file_activity(full, {file}, window());
    EXPECT_EQ(outcome.counts.deferred, 1u);
    EXPECT_FALSE(outcome.cache.files.contains(cache_key_of(file.path)));
    EXPECT_EQ(outcome.cache.files.size(), kCacheEntryLimit);
}

TEST(ActivityFileCounting, TellsAnUnchangedEntryAndAFramesContentSize)
{
    Home home;
    auto file = home.file("s.jsonl", claude_line("s", kNow - 60), kNow - 60, "claude:s");
    auto outcome = count_file_activity({}, {file}, window());
    EXPECT_TRUE(entry_unchanged(outcome.cache.files, file.path, file.stamp, ActivityKind::Claude, false));
    auto touched = file.stamp;
    // A single nanosecond is enough to make the entry stale, and so is a different kind with the
    // same stamp.
    touched.modified_ns += 1;
    EXPECT_FALSE(entry_unchanged(outcome.cache.files, file.path, touched, ActivityKind::Claude, false));
    EXPECT_FALSE(entry_unchanged(outcome.cache.files, file.path, file.stamp, ActivityKind::Codex, false));

    // The sizes reach different widths of the size field in a Zstandard frame header: one byte up
    // to 255, two bytes from 256, where 300 is stored as 44, and four bytes for 70'000. An empty
    // content must give 0, not the missing value that a file without a frame gives.
    for (std::size_t size : {0u, 200u, 300u, 70'000u}) {
        std::string content(size, 'z');
        std::string packed(ZSTD_compressBound(size), '\0');
        packed.resize(ZSTD_compress(packed.data(), packed.size(), content.data(), content.size(), 1));
        EXPECT_EQ(zstd_content_size(home.tree.write("f.zst", packed)), size);
    }
    EXPECT_EQ(zstd_content_size(home.tree.write("plain", "not zstd at all")), std::nullopt);
}
