/*
 * Puts the activity cache through its text form and its file form, and checks what is kept,
 * refused or rewritten. The codec tests work on strings alone: sample_cache gives a well-filled
 * cache to encode, and small_cache gives a minimal document whose version or entry can be swapped
 * for a bad one. The file tests use a temporary folder and go in pairs of steps: load then save,
 * or take then keep. The result of the first step is handed to the second, which needs it to tell
 * whether the file has to be written.
 */
#include "engine/readers/activity/cache_file.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <fstream>

#include <filesystem>
#include <string>
#include <sys/stat.h>

using namespace vorna::scanner::activity;
using vorna::testing::read_all;
using vorna::testing::TempTree;

namespace fs = std::filesystem;

namespace {

// Picks values that a careless codec would lose: a key with quotes and a newline that must be
// escaped, an inode number at the top of the unsigned 64-bit range that a double could not hold,
// and a negative modification time. Changing them to ordinary numbers would leave the round trip
// passing while it proves much less.
CacheEntry sample_entry()
{
    CacheEntry e;
    e.kind = ActivityKind::ClaudeSub;
    e.key = "claude:s-1 \"quoted\"\n";
    e.compressed = false;
    e.dev = 2049;
    e.ino = 18'446'744'073'709'551'615ULL;
    e.size = 4'200;
    e.mtime_ns = -5;
    e.birth_ns = 1'700'000'000'000'000'000;
    e.offset = 4'000;
    e.head = 11;
    e.tail = 12;
    e.pending = true;
    e.acc.lines = 7;
    // A bucket number is a time divided by 300 seconds: 5'700'000 times 300 is 1'710'000'000, the
    // value given to first below. The bucket -3 checks that negative keys survive as JSON member
    // names, and 4'294'967'295 is the largest 32-bit count.
    e.acc.b5 = {{-3, {1, 2, 3}}, {5'700'000, {0, 1, 4'294'967'295U}}};
    e.acc.pre = {{5'699'999, {0, 2, 0}}};
    e.acc.first = 1'710'000'000;
    e.acc.last = 1'710'000'600;
    e.acc.last_msg = 99;
    e.acc.pre_records = 2;
    e.acc.first_id = 3;
    e.acc.replayed = 1;
    return e;
}

// Holds three entries that differ in their optional parts: one with no replacement, one whose
// replacement has no prefix, and one with both. The two cursors hold the different numbers 1 to 6
// and 7 to 12, so a member read into the wrong place makes the caches unequal.
ActivityCache sample_cache()
{
    ActivityCache cache;
    cache.day = 20'000;
    cache.historical_partial = true;
    cache.codex_offset = 64;
    cache.claude_cursor = {1, 2, 3, 4, 5, 6};
    cache.backfill.active = true;
    cache.backfill.claude_dirty = true;
    cache.backfill.claude_cursor = {7, 8, 9, 10, 11, 12};
    cache.backfill.codex_offset = 48;
    cache.files["00000000000000aa"] = sample_entry();
    auto replaced = sample_entry();
    replaced.kind = ActivityKind::Codex;
    replaced.compressed = true;
    replaced.replacement = Replacement {"codex:t", ActivityKind::CodexSub, 1, 2, 3, 4, 5, 6, std::nullopt};
    cache.files["00000000000000bb"] = replaced;
    auto with_prefix = replaced;
    with_prefix.replacement->prefix = ReplacementPrefix {100, 200, 300, sample_entry().acc};
    cache.files["00000000000000cc"] = with_prefix;
    return cache;
}

// Leaves out birth_ns, pending, tail_only and the later acc members, so decoding it also exercises
// their defaults. The refusal test edits this text by searching for its first "Codex", "{}" and
// "size":3, so a change here can move those edits elsewhere.
std::string const kSmallEntry =
    R"({"kind":"Codex","key":"codex:x","compressed":false,"dev":1,"ino":2,"size":3,"mtime_ns":4,"offset":3,)"
    R"("head":5,"tail":6,"acc":{"lines":1,"b5":{},"first":0,"last":0,"last_msg":0}})";

// The version goes in without quotes, exactly as given, which lets a caller pass "3.0" to get a
// fractional number. The single entry is stored under the key "k".
std::string small_cache(std::string_view version, std::string_view entry = kSmallEntry)
{
    return std::string(R"({"version":)") + std::string(version) + R"(,"files":{"k":)" + std::string(entry) + "}}";
}

} // namespace

TEST(ActivityCacheCodec, RoundTripsEveryMember)
{
    auto cache = sample_cache();
    auto text = encode_activity_cache(cache);
    ASSERT_TRUE(text) << text.error();
    auto back = decode_activity_cache(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, cache);
    // The sample key ends in a newline, so this holds only if the encoder escapes it and puts no
    // line breaks between members.
    EXPECT_EQ(text->find('\n'), std::string::npos);
}

TEST(ActivityCacheCodec, WritesMembersInTheirOrderAndLeavesOutEmptyOnes)
{
    ActivityCache cache;
    // Starting from a decoded minimal entry means that the members missing from kSmallEntry appear
    // in the expected text with their default values. The empty pre is the one left out there,
    // while the empty b5 is written as {} and the absent prefix as null.
    cache.files["k"] = decode_activity_cache(small_cache("3"))->files.at("k");
    cache.files["k"].replacement = Replacement {"codex:y", ActivityKind::Codex, 1, 2, 3, 4, 5, 6, std::nullopt};
    auto text = encode_activity_cache(cache);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
        R"({"version":3,"day":0,"historical_partial":false,"codex_offset":0,)"
        R"("claude_cursor":{"root":0,"child":0,"sub":0,"root_stamp":0,"child_stamp":0,"sub_stamp":0},)"
        R"("backfill":{"active":false,"claude_done":false,"codex_done":false,"claude_dirty":false,)"
        R"("claude_cursor":{"root":0,"child":0,"sub":0,"root_stamp":0,"child_stamp":0,"sub_stamp":0},"codex_offset":0},)"
        R"("files":{"k":{"kind":"Codex","key":"codex:x","compressed":false,"dev":1,"ino":2,"size":3,"mtime_ns":4,)"
        R"("birth_ns":0,"offset":3,"head":5,"tail":6,"pending":false,"tail_only":false,)"
        R"("acc":{"lines":1,"b5":{},"first":0,"last":0,"last_msg":0,"pre_records":0,"first_id":0,"meta_t":0,)"
        R"("fork_t":0,"replayed":0},"replacement":{"key":"codex:y","kind":"Codex","dev":1,"ino":2,"birth_ns":3,)"
        R"("size":4,"mtime_ns":5,"retry_after":6,"prefix":null}}}})");
}

TEST(ActivityCacheCodec, ReadsDefaultsArraysAnyOrderAndUnknownMembers)
{
    // Version 2 is still readable, and a document without day or backfill gets their defaults
    // instead of being refused.
    auto plain = decode_activity_cache(small_cache("2"));
    ASSERT_TRUE(plain);
    auto const& entry = plain->files.at("k");
    EXPECT_EQ(entry.birth_ns, 0);
    EXPECT_FALSE(entry.pending);
    EXPECT_FALSE(entry.tail_only);
    EXPECT_FALSE(entry.replacement);
    EXPECT_EQ(plain->day, 0);
    EXPECT_EQ(plain->backfill, Backfill {});

    // The same entry with members moved about, an unknown one, white space
    // around the document, and its acc given as an array of members by position.
    auto shuffled = decode_activity_cache(
        "  \n" + small_cache("3",
            R"({"acc":[1,{},0,0,0],"offset":3,"tail":6,"head":5,"future":{"a":[1,2,{"b":null}]},"mtime_ns":4,)"
            R"("size":3,"ino":2,"dev":1,"compressed":false,"key":"codex:x","kind":"Codex"})") + "\t\r\n");
    ASSERT_TRUE(shuffled);
    EXPECT_EQ(shuffled->files.at("k"), entry);
}

TEST(ActivityCacheCodec, RefusesDamagedAndForeignForms)
{
    std::string const entry_twice_key =
        R"({"kind":"Codex","kind":"Codex","key":"codex:x","compressed":false,"dev":1,"ino":2,"size":3,)"
        R"("mtime_ns":4,"offset":3,"head":5,"tail":6,"acc":{"lines":1,"b5":{},"first":0,"last":0,"last_msg":0}})";
    std::string const no_offset =
        R"({"kind":"Codex","key":"codex:x","compressed":false,"dev":1,"ino":2,"size":3,"mtime_ns":4,)"
        R"("head":5,"tail":6,"acc":{"lines":1,"b5":{},"first":0,"last":0,"last_msg":0}})";
    // The search is case-sensitive, so it finds the value of kind and not the "codex:x" of the
    // key. In the next line the first "{}" is b5, whose buckets need three counts, so [1,2] is one
    // short.
    std::string const bad_kind = std::string(kSmallEntry).replace(kSmallEntry.find("Codex"), 5, "Gemini");
    std::string const two_counts = std::string(kSmallEntry).replace(kSmallEntry.find("{}"), 2, R"({"5":[1,2]})");
    std::string const negative_size = std::string(kSmallEntry).replace(kSmallEntry.find("\"size\":3"), 8, "\"size\":-3");
    struct Case {
        char const* what;
        std::string text;
    };
    Case const cases[] = {
        {"version 1", small_cache("1")},
        {"version 4", small_cache("4")},
        {"no version", R"({"files":{}})"},
        {"no files", R"({"version":3})"},
        {"a member twice", entry_twice_key},
        {"a required member missing", no_offset},
        {"an unknown kind", bad_kind},
        {"a bucket of two counts", two_counts},
        {"a negative unsigned member", negative_size},
        {"a fractional version", small_cache("3.0")},
        {"text after the value", small_cache("3") + "x"},
        {"two values", small_cache("3") + small_cache("3")},
        {"cut short", small_cache("3").substr(0, 40)},
        {"not an object", "3"},
    };
    // Cases that start with {"kind are bare entries and are wrapped in a version 3 document first;
    // the others are whole documents already. The one cut at 40 characters ends inside the string
    // "Codex", before its closing quote.
    for (auto const& c : cases) {
        auto text = c.text.starts_with("{\"kind") ? small_cache("3", c.text) : c.text;
        EXPECT_FALSE(decode_activity_cache(text)) << c.what;
    }
}

TEST(ActivityCacheCodec, AcceptsTwentyThousandEntriesAndNoMore)
{
    // Uses the running number as the key, so no two entries share one and the number of entries is
    // exactly count. One entry too many refuses the whole document; it is not cut down to the
    // limit.
    auto many = [](std::size_t count) {
        std::string text = R"({"version":3,"files":{)";
        for (std::size_t i = 0; i < count; ++i)
            text += (i ? ",\"" : "\"") + std::to_string(i) + "\":" + kSmallEntry;
        return text + "}}";
    };
    EXPECT_TRUE(decode_activity_cache(many(kCacheEntryLimit)));
    EXPECT_FALSE(decode_activity_cache(many(kCacheEntryLimit + 1)));
}

TEST(ActivityCacheCodec, EncodingStopsAtItsByteLimit)
{
    auto cache = sample_cache();
    auto text = encode_activity_cache(cache);
    ASSERT_TRUE(text);
    // The limit is inclusive: a cap equal to the text's own size succeeds, and one byte less gives
    // the error word instead of a shortened text.
    EXPECT_TRUE(encode_activity_cache(cache, text->size()));
    auto over = encode_activity_cache(cache, text->size() - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), kCacheByteLimit);
}

TEST(ActivityCacheFile, LoadsByItsStateWords)
{
    TempTree tree;
    // No path at all is told apart from a path with nothing usable behind it. A missing file, a
    // folder and broken JSON all give New, so the caller can start from an empty cache without
    // handling errors.
    EXPECT_EQ(cache_state_word(load_activity_cache(std::nullopt).state), "none");
    EXPECT_EQ(cache_state_word(load_activity_cache(tree.path("missing.json")).state), "new");
    EXPECT_EQ(load_activity_cache(tree.mkdir("folder.json")).state, CacheState::New);
    EXPECT_EQ(load_activity_cache(tree.write("damaged.json", "{\"version\":3,")).state, CacheState::New);

    // Padding with white space makes a file of exactly the limit, then one byte more.
    auto text = small_cache("3");
    text.resize(kCacheFileLimit, ' ');
    auto loaded = load_activity_cache(tree.write("full.json", text));
    EXPECT_EQ(loaded.state, CacheState::Read);
    EXPECT_EQ(loaded.cache.files.size(), 1u);
    // The added space leaves the JSON valid, since white space after the value is accepted, so
    // size is the only reason for refusing this file.
    text += ' ';
    EXPECT_EQ(load_activity_cache(tree.write("over.json", text)).state, CacheState::New);
}

TEST(ActivityCacheFile, SavesPrivatelyOnlyWhatChanged)
{
    TempTree tree;
    auto const path = tree.path("state/activity.json");
    auto first = load_activity_cache(path);
    auto cache = sample_cache();
    auto saved = save_activity_cache(path, cache, first);
    EXPECT_TRUE(saved.written);
    EXPECT_FALSE(saved.note);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may read and write,
    // and nobody else has access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_all(path), *encode_activity_cache(cache));

    // Read back and unchanged: the file is left alone, its time too.
    tree.set_mtime("state/activity.json", 1'000'000);
    // Loaded after the time was set back, so that the result describes the file as it now stands.
    // A needless write would then show up as a recent modification time.
    auto again = load_activity_cache(path);
    ASSERT_EQ(again.state, CacheState::Read);
    EXPECT_FALSE(save_activity_cache(path, again.cache, again).written);
    EXPECT_EQ(fs::last_write_time(path).time_since_epoch(),
        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds {std::chrono::seconds {1'000'000}})
            .time_since_epoch());

    // One member changed: written again. A version 2 file read unchanged is
    // left alone; changed, it is written as version 3.
    auto changed = again.cache;
    changed.day += 1;
    EXPECT_TRUE(save_activity_cache(path, changed, again).written);
    tree.write("state/activity.json", small_cache("2"));
    auto old = load_activity_cache(path);
    ASSERT_EQ(old.state, CacheState::Read);
    EXPECT_FALSE(save_activity_cache(path, old.cache, old).written);
    auto dated = old.cache;
    dated.day = 5;
    EXPECT_TRUE(save_activity_cache(path, dated, old).written);
    EXPECT_TRUE(read_all(path).starts_with(R"({"version":3,"day":5,)"));
}

// The pass keeps the cache it read or wrote in memory; a file changed since,
// even to the same size with its old modification time put back, is read
// again.
TEST(ActivityCacheFile, AFileChangedSinceItWasRememberedIsReadAgain)
{
    TempTree tree;
    auto const path = tree.path("activity.json");
    auto cache = sample_cache();
    ASSERT_TRUE(save_activity_cache(path, cache, load_activity_cache(path)).written);
    EXPECT_EQ(load_activity_cache(path).cache, cache);

    // Going from day 20'000 to 20'001 keeps the number of digits, so both texts have the same
    // length, as the assertion below confirms.
    auto other = cache;
    other.day = cache.day + 1;
    auto const text = *encode_activity_cache(other);
    ASSERT_EQ(text.size(), read_all(path).size());
    auto const before = fs::last_write_time(path);
    {
        // Opening for both reading and writing keeps the existing file and overwrites its bytes in
        // place; plain output mode would truncate it first. The inner block closes the stream
        // before the old time is put back, as a later flush would move the time again.
        std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out << text;
    }
    fs::last_write_time(path, before);
    auto again = load_activity_cache(path);
    EXPECT_EQ(again.state, CacheState::Read);
    EXPECT_EQ(again.cache, other);
    EXPECT_EQ(load_activity_cache(path).cache, other);
}

// A pass takes the remembered cache and gives it back; one generation is
// one cache, and a file replaced while the cache was held is read again.
TEST(ActivityCacheFile, AHeldCacheIsGivenBackUnderTheGenerationOfItsContents)
{
    TempTree tree;
    auto const path = tree.path("activity.json");
    auto const cache = sample_cache();
    auto const written = save_activity_cache(path, cache, load_activity_cache(path));
    ASSERT_TRUE(written.written);
    ASSERT_NE(written.generation, 0u);

    auto held = take_activity_cache(path);
    ASSERT_EQ(held.state, CacheState::Read);
    EXPECT_EQ(held.cache, cache);
    EXPECT_EQ(held.generation, written.generation);
    // The final false says that the cache was not changed while held, so nothing is written and
    // the generation stays. The contents are moved back in, so held.cache must not be read after
    // this call.
    auto kept = keep_activity_cache(path, std::move(held.cache), held, false);
    EXPECT_FALSE(kept.written);
    EXPECT_EQ(kept.generation, written.generation);

    auto again = take_activity_cache(path);
    EXPECT_EQ(again.cache, cache);
    EXPECT_EQ(again.generation, written.generation);
    auto changed = cache;
    changed.day += 1;
    auto rewritten = keep_activity_cache(path, changed, again, true);
    EXPECT_TRUE(rewritten.written);
    EXPECT_NE(rewritten.generation, written.generation);
    EXPECT_EQ(read_all(path), *encode_activity_cache(changed));

    // Replaced while held: what is given back is not taken for the file's.
    auto third = take_activity_cache(path);
    EXPECT_EQ(third.cache, changed);
    EXPECT_EQ(third.generation, rewritten.generation);
    tree.write("activity.json", *encode_activity_cache(cache));
    keep_activity_cache(path, std::move(third.cache), third, false);
    // The file now holds the same contents as the first save, yet it gets a generation of its own.
    // A generation number is not reused for equal contents, so a caller that compares generations
    // sees that the file was read afresh.
    auto fourth = take_activity_cache(path);
    EXPECT_EQ(fourth.cache, cache);
    EXPECT_NE(fourth.generation, rewritten.generation);
    EXPECT_NE(fourth.generation, written.generation);
}

TEST(ActivityCacheFile, ReplacesAForeignVersionAndALeftoverTemporaryFile)
{
    TempTree tree;
    auto const path = tree.write("activity.json", small_cache("4"));
    tree.write("activity.json.tmp", "left by a killed save");
    auto loaded = load_activity_cache(path);
    EXPECT_EQ(loaded.state, CacheState::New);
    // The cache is saved exactly as loaded, but it is written all the same: the New state means
    // that the file does not hold it. After a Read state the same call would leave the file alone.
    EXPECT_TRUE(save_activity_cache(path, loaded.cache, loaded).written);
    EXPECT_EQ(decode_activity_cache(read_all(path)), ActivityCache {});
    EXPECT_FALSE(fs::exists(tree.path("activity.json.tmp")));
}

TEST(ActivityCacheFile, ASaveThatFailsGivesItsNote)
{
    TempTree tree;
    tree.write("blocker", "a file where a folder should be");
    auto const path = tree.path("blocker/activity.json");
    auto loaded = load_activity_cache(path);
    // The parent of the path is a plain file, so the folder for the cache cannot be made there.
    // The failure comes back as a note in the result, with written left false.
    auto saved = save_activity_cache(path, sample_cache(), loaded);
    EXPECT_FALSE(saved.written);
    EXPECT_EQ(saved.note, "activity cache not saved (entity already exists)");

    // A link to a folder others may write to is refused, with no error number.
    fs::permissions(tree.mkdir("real"), fs::perms::all);
    tree.symlink("linked", "real");
    saved = save_activity_cache(tree.path("linked/activity.json"), sample_cache(), loaded);
    EXPECT_EQ(saved.note, "activity cache not saved (other error)");
}
