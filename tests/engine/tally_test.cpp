/*
 * Checks the tally from its smallest parts upwards: day numbers and digests, the JSON text,
 * loading and saving that text, and the update that places catalog rows on days. Rows pass through
 * the update into a map of days, which is encoded on saving and decoded on the first load. A
 * loaded tally is reached through a handle that holds its lock, and its dirty and urgent flags
 * decide whether a save writes. Times are passed in: a wall time for day limits and file names, a
 * steady time for the interval between saves.
 */
#include "engine/service/tally/tally.h"

#include "engine/catalog/markers.h"

#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

using namespace vorna::tally;
using vorna::store::HiddenProject;
using vorna::store::HiddenSession;
using vorna::store::HiddenState;
using vorna::testing::read_all;
using vorna::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

// In the file the key is 32 hex digits, the first half followed by the second: 0123456789abcdef,
// then fedcba9876543210.
constexpr TallyKey kKey {0x0123456789abcdefULL, 0xfedcba9876543210ULL};

// The suite runs with TZ=UTC: local days are UTC days.
std::int64_t const kToday = days_from_civil(2025, 6, 18); // a Wednesday
double seconds_at(std::int64_t day, int hour, int minute = 0)
{
    return static_cast<double>(day * 86'400 + hour * 3'600 + minute * 60);
}
// Noon leaves room on both sides: rows at 9:00 or 11:00 are in the past and still on the current
// day.
double const kNow = seconds_at(kToday, 12);

// Hide marks carry milliseconds while rows carry seconds, so times for marks go through this
// conversion.
std::int64_t ms_of(double seconds)
{
    return static_cast<std::int64_t>(seconds * 1000);
}

std::uint64_t s(std::string_view key)
{
    return session_digest(kKey, DigestKind::Session, key);
}
std::uint64_t p(std::string_view root)
{
    return session_digest(kKey, DigestKind::Project, root);
}

// Splits the key at its first colon: "claude:a" gives the tool "claude" and the id "a". Keys
// passed in need that colon. Both parts are copied before the key is moved into the row; moving it
// first would leave nothing to cut them from.
TallyRow row(std::string key, double updated, std::string root = "/w/app")
{
    TallyRow out;
    auto colon = key.find(':');
    out.tool = key.substr(0, colon);
    out.id = key.substr(colon + 1);
    out.key = std::move(key);
    out.root = std::move(root);
    out.updated = updated;
    return out;
}

// An absent day and a sealed day both give an empty list, so a test that must tell them apart
// looks at the day itself. The result is a copy, and front() on it needs a day known to have
// entries.
std::vector<TallyEntry> entries_on(TallyDays const& days, std::int64_t day)
{
    auto it = days.find(day);
    if (it == days.end())
        return {};
    auto const* open = std::get_if<OpenDay>(&it->second);
    return open ? open->entries : std::vector<TallyEntry> {};
}

// Keeps the order of the map, so the ElementsAre checks on the result also require ascending days.
std::vector<std::int64_t> day_numbers(TallyDays const& days)
{
    std::vector<std::int64_t> out;
    for (auto const& [day, value] : days)
        out.push_back(day);
    return out;
}

// Takes the entries as given, without sorting. Callers list them by ascending session, the order
// in which decoding returns them; another order would make comparisons after a round trip fail.
OpenDay open_day(std::vector<TallyEntry> entries)
{
    return OpenDay {std::move(entries)};
}

// A tally with a path in a temporary folder and a known key, loaded.
struct FileFixture {
    TempTree tree;
    TallyState state;
    // Base for simulated waiting: saves name an offset from this instant, so the ten-minute
    // interval is tested without sleeping.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    // Sets the path without creating a file, so a test chooses what is found there: nothing, a
    // text, a folder or a blocked parent.
    explicit FileFixture(std::string_view relative = "data/tally.json") { state.path = tree.path(relative); }

    std::string const& path() const { return *state.path; }

    // The returned handle keeps the mutex locked until it is destroyed. A second load on the same
    // fixture has to wait for that, so tests end the scope of the first handle before they load
    // again.
    LockedTally load()
    {
        auto tally = load_tally(state);
        return tally;
    }

    // A dirty tally of one open day, ready to save.
    void make_dirty(LockedTally& tally, bool urgent = false)
    {
        // Sets the fixed key as well, so that the digests in the entry belong to the key saved
        // with them. The day is the same at each call: a later save writes because of the flag,
        // not because the content differs.
        tally->key = kKey;
        tally->days[kToday] = open_day({{s("claude:a"), p("/w/app"), 0, 0}});
        tally->dirty = true;
        tally->urgent = urgent;
    }

    // The two times do different work: the wall time names a copy of a damaged file, and the
    // steady time decides whether the interval since the last save has passed.
    auto save(LockedTally& tally, std::chrono::seconds after_start = std::chrono::seconds(0))
    {
        return save_tally(tally, kNow, start + after_start);
    }
};

} // namespace

// --- day numbers ---

TEST(TallyCalendar, DateTextsRoundTripAndOnlyExistingDatesParse)
{
    struct Case {
        std::int64_t year;
        unsigned month, day;
        std::string text;
    };
    // The dates cover both sides of day 0, both ends of the four-digit years and 29 February,
    // including that of 2000, a century year that is a leap year.
    for (auto const& c : std::vector<Case> {{1970, 1, 1, "1970-01-01"}, {1969, 12, 31, "1969-12-31"},
             {2024, 2, 29, "2024-02-29"}, {2025, 3, 5, "2025-03-05"}, {0, 1, 1, "0000-01-01"},
             {9999, 12, 31, "9999-12-31"}, {2000, 2, 29, "2000-02-29"}}) {
        auto day = days_from_civil(c.year, c.month, c.day);
        EXPECT_EQ(civil_date_text(day), c.text);
        EXPECT_EQ(civil_from_days(day), (CivilDate {c.year, c.month, c.day})) << c.text;
        EXPECT_EQ(parse_day_key(c.text), day) << c.text;
    }
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    // Worked out: 55 years of 365 days are 20,075, the 14 leap days from 1972 to 2024 make 20,089
    // for 1 January 2025, and 31 + 28 + 4 more days reach 5 March.
    EXPECT_EQ(days_from_civil(2025, 3, 5), 20'152);

    // Some of these have the right shape but name no existing day, such as 29 February 1900; the
    // others break the shape with a missing zero, another separator, a sign or a trailing space.
    // Strictness leaves one text for a day, so two keys in the file cannot mean the same date.
    for (auto text : {"2025-02-30", "2023-02-29", "1900-02-29", "2025-13-01", "2025-00-10", "2025-01-00",
             "2025-1-05", "2025-01-5", "2025/01/05", "2025-01-05 ", "+025-01-05", "2025-01-0x", "", "20250105",
             "2025-04-31"})
        EXPECT_EQ(parse_day_key(text), std::nullopt) << text;
}

// --- digests ---

TEST(TallyDigest, KeyedFortyBitsOverKindZeroAndText)
{
    using vorna::scanner::catalog::sip_hash;
    // The hashed text is the letter of the kind, a zero byte and the key. The zero is appended as
    // a character because a string built from a literal would end at it.
    std::string bytes = std::string("s") + '\0' + "claude:abc";
    // One compression and three finalization rounds, cut to the low 40 bits, which are the ten hex
    // digits a digest takes in the file.
    EXPECT_EQ(s("claude:abc"), sip_hash(bytes, kKey.k0, kKey.k1, 1, 3) & 0xff'ffff'ffffULL);
    EXPECT_LE(s("claude:abc"), kDigestMask);
    // The kind is part of the hashed text, so the same text used as a session and as a project
    // gives two digests.
    EXPECT_NE(s("/w/app"), p("/w/app"));
    EXPECT_NE(session_digest({1, 2}, DigestKind::Session, "x"), session_digest({1, 3}, DigestKind::Session, "x"));
}

TEST(TallyKey, FreshKeysDiffer)
{
    auto a = fresh_tally_key();
    auto b = fresh_tally_key();
    EXPECT_NE(a, b);
    // Creating a tally does not read its file: it stays unloaded, with the status of a missing
    // file, until the first load.
    auto state = new_tally("/nowhere/tally.json");
    EXPECT_EQ(state->path, "/nowhere/tally.json");
    EXPECT_FALSE(state->loaded);
    EXPECT_EQ(state->status, LoadStatus::Missing);
    EXPECT_TRUE(state->days.empty());
}

// --- the file's text ---

TEST(TallyFile, EmptyTallyIsOneCompactLine)
{
    // Member names come in alphabetical order and the line ends with a newline, so equal tallies
    // give equal bytes.
    EXPECT_EQ(encode_tally(kKey, {}),
        "{\"days\":{},\"key\":\"0123456789abcdeffedcba9876543210\",\"projects\":[],\"version\":1}\n");
}

TEST(TallyFile, SealedAndOpenDaysWithProjectsByPosition)
{
    TallyDays days;
    days[days_from_civil(2025, 3, 1)] = SealedDay {{{2, 1, 0, 4}, 3, 2, 7}};
    // Projects are written once, in a table, and entries refer to them by position. Going through
    // the days in order, 0x1234567890 is met first and becomes 0; 0xabc first appears on 3 March
    // and becomes 1, although it is the smaller number.
    days[days_from_civil(2025, 3, 2)] =
        open_day({{0x00a1b2c3d4, 0x1234567890, 0, 0}, {0x0f0e0d0c0b, 0x1234567890, 9, 2}});
    days[days_from_civil(2025, 3, 3)] = open_day({{0x1, 0xabc, 3, 0}, {0x2, 0x1234567890, 1, 5}});
    // Small key halves show the padding: 1 and 2 are written with 16 digits each, as digests are
    // padded to ten.
    auto text = encode_tally({1, 2}, days);
    EXPECT_EQ(text,
        "{\"days\":{\"2025-03-01\":{\"apps\":{\"antigravity\":0,\"claude\":2,\"codex\":1,\"opencode\":4},"
        "\"projects\":2,\"sessions\":3,\"subagents\":7},"
        "\"2025-03-02\":[[\"00a1b2c3d4\",0,0,0],[\"0f0e0d0c0b\",0,9,2]],"
        "\"2025-03-03\":[[\"0000000001\",1,3,0],[\"0000000002\",0,1,5]]},"
        "\"key\":\"00000000000000010000000000000002\",\"projects\":[\"1234567890\",\"0000000abc\"],"
        "\"version\":1}\n");

    auto back = decode_tally(text);
    EXPECT_EQ(back.status, LoadStatus::Clean);
    EXPECT_EQ(back.key, (TallyKey {1, 2}));
    EXPECT_EQ(back.days, days);
}

TEST(TallyFile, LenientReadingMarksWhatItDrops)
{
    // The first half is in capitals and the second in small letters, yet each readable case must
    // give the same key, so hex digits are accepted in either case.
    constexpr std::string_view kKeyText = "\"key\":\"0123456789ABCDEFfedcba9876543210\"";
    // The defaults form a readable file with one project, and a case replaces just the part it
    // tests. Doubled braces are literal ones for fmt.
    auto doc = [&](std::string_view days, std::string_view projects = "[\"00000000aa\"]", int version = 1) {
        return fmt::format("{{\"days\":{{{}}},{},\"projects\":{},\"version\":{}}}", days, kKeyText, projects, version);
    };
    struct Case {
        std::string name;
        std::string text;
        LoadStatus status;
        std::size_t days;
    };
    // Damage is dropped piece by piece. An entry with flags 32 goes while its neighbour keeps the
    // day; if the bad entry was alone, the day goes too. An invalid project slot keeps its place,
    // so position 1 still means the second slot, and it matters only if an entry uses it. A newer
    // version is read but marked. Without a usable key or a whole-number version, the file is
    // unreadable.
    std::vector<Case> const cases = {
        {"clean", doc("\"2025-06-18\":[[\"00000000bb\",0,1,2]]"), LoadStatus::Clean, 1},
        {"version 0", doc("\"2025-06-18\":[[\"00000000bb\",0,1,2]]", "[\"00000000aa\"]", 0), LoadStatus::ReadInPart, 1},
        {"version 2", doc("\"2025-06-18\":[[\"00000000bb\",0,1,2]]", "[\"00000000aa\"]", 2), LoadStatus::Newer, 1},
        {"30 February", doc("\"2025-02-30\":[[\"00000000bb\",0,1,2]]"), LoadStatus::ReadInPart, 0},
        {"unpadded date", doc("\"2025-6-18\":[[\"00000000bb\",0,1,2]]"), LoadStatus::ReadInPart, 0},
        {"project past the end", doc("\"2025-06-18\":[[\"00000000bb\",1,1,2]]"), LoadStatus::ReadInPart, 0},
        {"invalid slot", doc("\"2025-06-18\":[[\"00000000bb\",0,1,2]]", "[\"xyz\"]"), LoadStatus::ReadInPart, 0},
        {"invalid slot unused", doc("\"2025-06-18\":[[\"00000000bb\",1,1,2]]", "[7,\"00000000aa\"]"),
            LoadStatus::Clean, 1},
        {"flags 32", doc("\"2025-06-18\":[[\"00000000bb\",0,32,2],[\"00000000cc\",0,1,0]]"), LoadStatus::ReadInPart, 1},
        {"sub-agents 2^32", doc("\"2025-06-18\":[[\"00000000bb\",0,1,4294967296]]"), LoadStatus::ReadInPart, 0},
        {"short digest", doc("\"2025-06-18\":[[\"0000000bb\",0,1,2]]"), LoadStatus::ReadInPart, 0},
        {"three values", doc("\"2025-06-18\":[[\"00000000bb\",0,1]]"), LoadStatus::ReadInPart, 0},
        {"empty day", doc("\"2025-06-18\":[]"), LoadStatus::Clean, 0},
        {"sealed, apps as array",
            doc("\"2025-06-18\":{\"apps\":[1,2,3,4],\"projects\":1,\"sessions\":10,\"subagents\":0,\"x\":1}"),
            LoadStatus::Clean, 1},
        {"sealed without sessions", doc("\"2025-06-18\":{\"apps\":[1,2,3,4],\"projects\":1,\"subagents\":0}"),
            LoadStatus::ReadInPart, 0},
        {"sealed, negative", doc("\"2025-06-18\":{\"apps\":[1,2,3,-4],\"projects\":1,\"sessions\":1,\"subagents\":0}"),
            LoadStatus::ReadInPart, 0},
        {"day is a number", doc("\"2025-06-18\":5"), LoadStatus::ReadInPart, 0},
        {"days not an object", fmt::format("{{\"days\":[],{},\"version\":1}}", kKeyText), LoadStatus::Clean, 0},
        {"not JSON", "{\"days\":", LoadStatus::Unreadable, 0},
        {"an array", "[1]", LoadStatus::Unreadable, 0},
        {"empty object", "{}", LoadStatus::Unreadable, 0},
        {"no version", fmt::format("{{{}}}", kKeyText), LoadStatus::Unreadable, 0},
        {"version 1.0", fmt::format("{{{},\"version\":1.0}}", kKeyText), LoadStatus::Unreadable, 0},
        {"key of 31", "{\"key\":\"0123456789abcdef0123456789abcde\",\"version\":1}", LoadStatus::Unreadable, 0},
        {"key of 33", "{\"key\":\"0123456789abcdef0123456789abcdef0\",\"version\":1}", LoadStatus::Unreadable, 0},
        {"key not hex", "{\"key\":\"0123456789abcdef0123456789abcdeg\",\"version\":1}", LoadStatus::Unreadable, 0},
    };
    for (auto const& c : cases) {
        auto decoded = decode_tally(c.text);
        EXPECT_EQ(decoded.status, c.status) << c.name;
        // An unreadable text has no key or days to rely on, so just its status is compared.
        if (c.status != LoadStatus::Unreadable) {
            EXPECT_EQ(decoded.days.size(), c.days) << c.name;
            EXPECT_EQ(decoded.key, kKey) << c.name;
        }
    }

    // Picks "sealed, apps as array" by its position, counted from 0. A case added before it shifts
    // the index, which then has to change too. The array holds claude, codex, antigravity and
    // opencode in that order, and the unknown member x is ignored.
    auto sealed = decode_tally(cases[13].text);
    EXPECT_EQ(sealed.days.at(kToday), TallyDay(SealedDay {{{1, 2, 3, 4}, 10, 1, 0}}));
}

TEST(TallyFile, OpenDayKeepsFirst4096SortedEntriesOnePerSession)
{
    std::string entries;
    // Entries run from session 4,999 down to 0, so the expected result depends on sorting before
    // cutting. Cutting first would keep the high sessions and drop session 0.
    for (int i = 4'999; i >= 0; --i)
        entries += fmt::format("{}[\"{:010x}\",0,0,{}]", i == 4'999 ? "" : ",", i, i);
    // A second entry for session 0, which sorts after the first.
    entries += ",[\"0000000000\",0,1,0]";
    auto text = fmt::format(
        "{{\"days\":{{\"2025-06-18\":[{}]}},\"key\":\"{:032x}\",\"projects\":[\"0000000001\"],\"version\":1}}",
        entries, 5);
    auto decoded = decode_tally(text);
    EXPECT_EQ(decoded.status, LoadStatus::ReadInPart);
    auto kept = entries_on(decoded.days, kToday);
    ASSERT_EQ(kept.size(), kDayEntryCap);
    // Of the two entries for session 0 the one with flags 0 sorts first and stays.
    EXPECT_EQ(kept.front(), (TallyEntry {0, 1, 0, 0}));
    // The duplicate takes no place under the cap: sessions 0 to 4,095 fill all 4,096. Had it been
    // counted, the last one would be 4,094.
    EXPECT_EQ(kept.back().session, 4'095u);
}

// --- loading ---

TEST(TallyLoad, FileStatesOnFirstLoad)
{
    {
        FileFixture missing;
        auto tally = missing.load();
        EXPECT_TRUE(tally->loaded);
        EXPECT_EQ(tally->status, LoadStatus::Missing);
    }
    {
        FileFixture oversize;
        auto text = encode_tally(kKey, {});
        // Trailing spaces leave the JSON valid, so nothing but the size, one byte over the limit,
        // can make this file unreadable.
        text.resize(kTallyFileLimit + 1, ' ');
        oversize.tree.write("data/tally.json", text);
        EXPECT_EQ(oversize.load()->status, LoadStatus::Unreadable);
    }
    {
        FileFixture at_limit;
        auto text = encode_tally(kKey, {{kToday, open_day({{1, 2, 0, 0}})}});
        // Padded to exactly the limit, which is still accepted.
        text.resize(kTallyFileLimit, ' ');
        at_limit.tree.write("data/tally.json", text);
        auto tally = at_limit.load();
        EXPECT_EQ(tally->status, LoadStatus::Clean);
        EXPECT_EQ(tally->key, kKey);
        EXPECT_EQ(tally->days.size(), 1u);
    }
    {
        FileFixture folder;
        // Something exists at the path but cannot be read as a file. That must not pass for a
        // missing file, since saving treats the two differently.
        folder.tree.mkdir("data/tally.json");
        EXPECT_EQ(folder.load()->status, LoadStatus::Unreadable);
    }
    {
        // Without a path nothing is read and the set-up's tally stays.
        TallyState memory_only;
        memory_only.key = kKey;
        auto tally = load_tally(memory_only);
        EXPECT_TRUE(tally->loaded);
        EXPECT_EQ(tally->key, kKey);
        EXPECT_EQ(tally->status, LoadStatus::Missing);
    }
}

TEST(TallyLoad, ReadsOnlyOnceAndHoldsTheLock)
{
    FileFixture fixture;
    fixture.tree.write("data/tally.json", encode_tally(kKey, {{kToday, open_day({{1, 2, 0, 0}})}}));
    {
        auto tally = fixture.load();
        EXPECT_FALSE(fixture.state.mutex.try_lock());
        // Memory and file now differ: the file still has one day. If a later load read it again,
        // that day would come back.
        tally->days.clear();
    }
    EXPECT_TRUE(fixture.state.mutex.try_lock());
    // The successful try_lock took the mutex, and the load below would wait for it without this
    // unlock.
    fixture.state.mutex.unlock();
    // The second load keeps what is in memory.
    EXPECT_TRUE(fixture.load()->days.empty());
}

// --- saving ---

TEST(TallySave, FirstSaveAtOnceThenThrottledUnlessUrgent)
{
    FileFixture fixture;
    auto tally = fixture.load();
    // A save has three outcomes: an error, success with nothing written, or success with a message
    // for the log. A clean tally gives the second.
    auto clean = fixture.save(tally);
    ASSERT_TRUE(clean);
    EXPECT_EQ(*clean, std::nullopt) << "not dirty";

    fixture.make_dirty(tally);
    // Not urgent and at offset 0, yet it is written, because no earlier save exists to measure the
    // interval from.
    auto first = fixture.save(tally);
    ASSERT_TRUE(first) << first.error();
    auto text = read_all(fixture.path());
    EXPECT_EQ(*first, fmt::format("tally saved: 1 days, 1 entries, {} bytes", text.size()));
    EXPECT_EQ(decode_tally(text).days, tally->days);
    EXPECT_FALSE(tally->dirty);
    EXPECT_EQ(tally->status, LoadStatus::Clean);

    fixture.make_dirty(tally);
    // One second short of the 600 since the last save. Being held back is no error, and the tally
    // stays dirty so that the change is written later.
    auto held = fixture.save(tally, std::chrono::seconds(599));
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, std::nullopt);
    EXPECT_TRUE(tally->dirty);

    // No new change is needed here: the flag left by the held save is enough once 600 seconds have
    // passed.
    auto due = fixture.save(tally, std::chrono::seconds(600));
    ASSERT_TRUE(due && *due);
    EXPECT_FALSE(tally->dirty);

    fixture.make_dirty(tally, true);
    // One second after the last save, so urgency alone lets it through. Writing clears the flag;
    // otherwise later saves would skip the interval too.
    auto urgent = fixture.save(tally, std::chrono::seconds(601));
    ASSERT_TRUE(urgent && *urgent);
    EXPECT_FALSE(tally->urgent);
}

TEST(TallySave, TheFileIsPrivateToTheUser)
{
    FileFixture fixture;
    auto tally = fixture.load();
    fixture.make_dirty(tally, true);
    auto saved = fixture.save(tally);
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(fs::status(fixture.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(TallySave, WithoutPathNothingIsWritten)
{
    TallyState state;
    auto tally = load_tally(state);
    // With both flags set, the absent path is the one thing left to stop the save. The tally stays
    // dirty since nothing was stored.
    tally->dirty = tally->urgent = true;
    auto saved = save_tally(tally, kNow);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, std::nullopt);
    EXPECT_TRUE(tally->dirty);
}

TEST(TallySave, NewerFileIsUsedButNeverWritten)
{
    FileFixture fixture;
    // The unknown member "more" stands for data that this version cannot keep: writing the tally
    // back would lose it.
    auto original = fmt::format(
        "{{\"days\":{{\"2025-06-18\":[[\"00000000bb\",0,1,2]]}},\"key\":\"{:032x}\",\"projects\":[\"00000000aa\"],"
        "\"version\":2,\"more\":true}}",
        7);
    fixture.tree.write("data/tally.json", original);
    auto tally = fixture.load();
    EXPECT_EQ(tally->status, LoadStatus::Newer);
    // The entries are used all the same: position 0 leads to project 0xaa, with flags 1 and 2
    // sub-agents.
    EXPECT_EQ(entries_on(tally->days, kToday), (std::vector<TallyEntry> {{0xbb, 0xaa, 1, 2}}));

    // As the exit handler does it.
    tally->dirty = tally->urgent = true;
    auto saved = fixture.save(tally);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, std::nullopt);
    EXPECT_EQ(read_all(fixture.path()), original);
}

TEST(TallySave, DamagedOriginalIsKeptAsideBeforeTheFirstSave)
{
    // One text is not JSON at all; the other can be read, but its version 0 marks it as read in
    // part. Both must be copied before the file is replaced, because what was dropped in reading
    // exists nowhere else.
    for (auto damaged : {std::string("{not json"), fmt::format("{{\"key\":\"{:032x}\",\"version\":0}}", 3)}) {
        FileFixture fixture;
        fixture.tree.write("data/tally.json", damaged);
        auto tally = fixture.load();
        fixture.make_dirty(tally);
        auto first = fixture.save(tally);
        ASSERT_TRUE(first) << first.error();
        // 2025-06-18T12:00:00Z names the copy.
        EXPECT_THAT(**first, HasSubstr(" bytes; the damaged original is kept as tally.unreadable-20250618T120000Z-0.json"));
        EXPECT_EQ(read_all(fixture.tree.path("data/tally.unreadable-20250618T120000Z-0.json")), damaged);
        EXPECT_EQ(decode_tally(read_all(fixture.path())).status, LoadStatus::Clean);

        // Later saves write over the file without another copy.
        fixture.make_dirty(tally, true);
        auto second = fixture.save(tally, std::chrono::seconds(1));
        ASSERT_TRUE(second && *second);
        EXPECT_THAT(**second, ::testing::Not(HasSubstr("damaged")));
    }
}

TEST(TallySave, DamagedFileGoneBeforeTheSaveNeedsNoCopy)
{
    FileFixture fixture;
    fixture.tree.write("data/tally.json", "garbage");
    auto tally = fixture.load();
    // The status in memory still says damaged, but there is no original left to keep. The save has
    // to go on instead of failing over the absent file.
    fs::remove(fixture.path());
    fixture.make_dirty(tally);
    auto saved = fixture.save(tally);
    ASSERT_TRUE(saved && *saved);
    EXPECT_THAT(**saved, ::testing::EndsWith(" bytes"));
}

TEST(TallySave, FailuresNameTheirKindAndLeaveTheTallyDirty)
{
    {
        // A folder where tally.json should be: it cannot be kept aside.
        FileFixture fixture;
        fixture.tree.mkdir("data/tally.json");
        auto tally = fixture.load();
        fixture.make_dirty(tally, true);
        auto saved = fixture.save(tally);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "tally.json could not be kept aside (is a directory)");
        // A failed save must not lose the change: the tally stays dirty, and the status stays
        // unreadable, so the next attempt still knows about the original.
        EXPECT_TRUE(tally->dirty);
        EXPECT_EQ(tally->status, LoadStatus::Unreadable);
    }
    {
        // A file where its folder should be.
        FileFixture fixture("blocker/tally.json");
        // A plain file takes the place of the parent folder, so the failure comes while saving and
        // not while keeping an original aside.
        fixture.tree.write("blocker", "x");
        auto tally = fixture.load();
        fixture.make_dirty(tally, true);
        auto saved = fixture.save(tally);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "tally.json could not be saved (entity already exists)");
        EXPECT_TRUE(tally->dirty);
        // Urgency survives the failure as well, so a retry does not have to wait for the interval.
        EXPECT_TRUE(tally->urgent);
    }
}

TEST(TallySave, FailureKindWords)
{
    struct Case {
        std::string message;
        std::string_view words;
    };
    // The cases turn on the error number at the end of the message: 1 and 13 share one wording,
    // and 9999 has a number without a wording of its own. A message with no number, or with an
    // empty one, falls back to "other error".
    for (auto const& c : std::vector<Case> {
             {"Permission denied (os error 13)", "permission denied"},
             {"Operation not permitted (os error 1)", "permission denied"},
             {"No space left on device (os error 28)", "no storage space"},
             {"/x: Not a directory (os error 20)", "not a directory"},
             {"Read-only file system (os error 30)", "read-only filesystem or storage medium"},
             {"Something odd (os error 9999)", "uncategorized error"},
             {"too many set-aside copies", "other error"},
             {"broken (os error )", "other error"},
         })
        EXPECT_EQ(failure_kind(c.message), c.words) << c.message;
}

// --- the update ---

TEST(TallyUpdate, SessionOnItsLastDayAndItsStartDay)
{
    TallyDays days;
    auto a = row("claude:a", seconds_at(kToday - 1, 15));
    a.started_ts = seconds_at(kToday - 3, 9);
    // The result tells first whether anything changed and then whether the change is urgent. Both
    // days touched here are past ones, so both are true.
    auto change = update_tally(kKey, days, {a}, {}, kNow);
    EXPECT_EQ(change, (TallyChange {true, true}));
    EXPECT_THAT(day_numbers(days), ElementsAre(kToday - 3, kToday - 1));
    EXPECT_EQ(entries_on(days, kToday - 1), (std::vector<TallyEntry> {{s("claude:a"), p("/w/app"), 0, 0}}));

    // New activity moves the entry: yesterday's goes, and its day with it, while the start day
    // stays. Without the move, a session would be counted on each day it was ever last seen.
    a.updated = seconds_at(kToday, 10);
    a.subagents = 3;
    update_tally(kKey, days, {a}, {}, kNow);
    ASSERT_THAT(day_numbers(days), ElementsAre(kToday - 3, kToday));
    // The start day's entry carries no sub-agents.
    EXPECT_EQ(entries_on(days, kToday).front().subagents, 3u);
    EXPECT_EQ(entries_on(days, kToday - 3).front().subagents, 0u);
}

TEST(TallyUpdate, RunningSessionCountsTodayUntilItStops)
{
    TallyDays days;
    // Last active a week ago, so today's entry comes from the running flag alone.
    auto a = row("codex:a", seconds_at(kToday - 7, 8));
    a.running = true;
    update_tally(kKey, days, {a}, {}, kNow);
    ASSERT_THAT(day_numbers(days), ElementsAre(kToday));
    EXPECT_EQ(entries_on(days, kToday).front().flags, static_cast<std::uint8_t>(App::Codex));

    // Once stopped, the session goes back to the day of its last activity and today's entry
    // disappears.
    a.running = false;
    update_tally(kKey, days, {a}, {}, kNow);
    EXPECT_THAT(day_numbers(days), ElementsAre(kToday - 7));

    // An undated running row counts now; an undated idle one not at all.
    auto undated = row("codex:b", 0);
    undated.running = true;
    update_tally(kKey, days, {a, undated}, {}, kNow);
    // The one entry is the undated session; a, now idle, is still on its day a week ago.
    EXPECT_EQ(entries_on(days, kToday).size(), 1u);
}

TEST(TallyUpdate, RowsWithoutUsableTimeAndVanishedSessionsKeepTheirEntries)
{
    TallyDays days;
    update_tally(kKey, days, {row("claude:a", seconds_at(kToday - 2, 9)), row("claude:b", seconds_at(kToday, 9))},
        {}, kNow);
    // A copy for comparison, as the update changes the map in place.
    auto const before = days;

    // a is undated now and b left the catalog: both keep their entries.
    auto change = update_tally(kKey, days, {row("claude:a", 0)}, {}, kNow);
    EXPECT_EQ(change, (TallyChange {false, false}));
    EXPECT_EQ(days, before);
    // Infinity has no day number, and converting it to an integer is undefined in C++, so such
    // times must be sorted out first. The row with -5 seconds makes no entry either.
    auto infinite = row("claude:a", std::numeric_limits<double>::infinity());
    EXPECT_EQ(update_tally(kKey, days, {infinite, row("claude:c", -5)}, {}, kNow), (TallyChange {}));
}

TEST(TallyUpdate, SubagentsOnlyUnderTheirOwnRoot)
{
    TallyDays days;
    auto parent = row("claude:p1", seconds_at(kToday, 9));
    auto by_local_id = row("claude:p2", seconds_at(kToday, 9));
    // A session can be named as a parent by its id or by this local id; c1 uses the first way and
    // c2 the second.
    by_local_id.local_id = "local_77";
    auto child = row("claude:c1", seconds_at(kToday, 11));
    child.parent = "p1";
    child.started_ts = seconds_at(kToday - 2, 9);
    auto child_of_local = row("claude:c2", seconds_at(kToday, 11));
    child_of_local.parent = "local_77";
    // Names the same parent as c1 but works under another root, so it counts as a session of its
    // own.
    auto stranger = row("claude:c3", seconds_at(kToday, 11), "/w/other");
    stranger.parent = "p1";
    stranger.started_ts = seconds_at(kToday - 2, 9);
    auto capped = row("claude:big", seconds_at(kToday, 9));
    capped.subagents = 12'000;

    update_tally(kKey, days, {parent, by_local_id, child, child_of_local, stranger, capped}, {}, kNow);
    // Gives -1 for a session without an entry, which flags of 0 could not be told from otherwise.
    auto flags_of = [&](std::string_view key) {
        for (auto const& entry : entries_on(days, kToday))
            if (entry.session == s(key))
                return static_cast<int>(entry.flags);
        return -1;
    };
    // Equality with the bare flag works because claude adds nothing to the flags, as the 0
    // expected for c3 shows.
    EXPECT_EQ(flags_of("claude:c1"), kSubagentFlag);
    EXPECT_EQ(flags_of("claude:c2"), kSubagentFlag);
    EXPECT_EQ(flags_of("claude:c3"), 0);
    // Only the stranger, not a sub-agent, is also on its start day.
    EXPECT_EQ(entries_on(days, kToday - 2), (std::vector<TallyEntry> {{s("claude:c3"), p("/w/other"), 0, 0}}));
    for (auto const& entry : entries_on(days, kToday)) {
        if (entry.session == s("claude:big")) {
            EXPECT_EQ(entry.subagents, kSubagentCap);
        }
    }
}

TEST(TallyUpdate, ProjectMarkHoldsUntilTheProjectIsActiveAgain)
{
    TallyDays days;
    HiddenState hidden;
    // Hidden at 10:00 with the last activity at 9:59. The rows at 9:59 and 9:30 are no later than
    // that and stay hidden.
    hidden.projects["/w/app"] = HiddenProject {.at = ms_of(seconds_at(kToday, 10)), .last = ms_of(seconds_at(kToday, 9, 59))};
    auto a = row("claude:a", seconds_at(kToday, 9, 59));
    auto gone = row("claude:gone", seconds_at(kToday, 9, 30));
    auto elsewhere = row("claude:x", seconds_at(kToday, 11), "/w/other");
    update_tally(kKey, days, {a, gone, elsewhere}, hidden, kNow);
    for (auto const& entry : entries_on(days, kToday))
        EXPECT_EQ((entry.flags & kHiddenProjectFlag) != 0, entry.project == p("/w/app"));

    // Activity at 10:01 in the project: it counts as visible again, also for
    // the entry of a session the catalog no longer offers.
    auto b = row("claude:b", seconds_at(kToday, 10, 1));
    // The session "gone" is missing from these rows, so its entry can lose the mark only if the
    // update also goes over stored entries. The four entries are a, gone, b and x.
    update_tally(kKey, days, {a, b, elsewhere}, hidden, kNow);
    auto today = entries_on(days, kToday);
    EXPECT_EQ(today.size(), 4u);
    for (auto const& entry : today)
        EXPECT_EQ(entry.flags & kHiddenProjectFlag, 0) << entry.session;
}

TEST(TallyUpdate, SessionMarksByKeyAndAccount)
{
    double const updated = seconds_at(kToday, 9);
    auto mark = [&](std::optional<std::string> account, double at = seconds_at(kToday, 10)) {
        return HiddenSession {.key = "", .account = std::move(account), .at = ms_of(at), .last = ms_of(at)};
    };
    struct Case {
        std::string name;
        std::string key;
        std::string account;
        std::string mark_key;
        HiddenSession mark;
        bool hidden;
    };
    // A mark is found under the JSON array of key and account or under the plain key. Under the
    // plain key, a claude mark naming an account hides sessions of that account alone, a mark
    // without one hides them whatever the account, and an empty account on the row matches
    // "unknown". The last case marks at 8:00 a session active at 9:00, which is visible again.
    std::vector<Case> const cases = {
        {"array text of key and account", "claude:s", "work", R"(["claude:s","work"])", mark("work"), true},
        {"plain key without account", "claude:s", "work", "claude:s", mark(std::nullopt), true},
        {"plain key of another account", "claude:s", "work", "claude:s", mark("home"), false},
        {"plain key of the same account", "claude:s", "work", "claude:s", mark("work"), true},
        {"unknown account marked as unknown", "claude:s", "", "claude:s", mark("unknown"), true},
        {"other products ignore the account", "codex:s", "work", "codex:s", mark("home"), true},
        {"active after the mark", "claude:s", "work", "claude:s", mark(std::nullopt, seconds_at(kToday, 8)), false},
    };
    for (auto const& c : cases) {
        TallyDays days;
        HiddenState hidden;
        hidden.sessions[c.mark_key] = c.mark;
        auto r = row(c.key, updated);
        r.account = c.account;
        update_tally(kKey, days, {r}, hidden, kNow);
        auto today = entries_on(days, kToday);
        ASSERT_EQ(today.size(), 1u) << c.name;
        EXPECT_EQ((today.front().flags & kHiddenSessionFlag) != 0, c.hidden) << c.name;
    }
}

TEST(TallyUpdate, OnlyPastDaysMakeTheChangeUrgent)
{
    TallyDays days;
    EXPECT_EQ(update_tally(kKey, days, {row("claude:a", seconds_at(kToday, 9))}, {}, kNow), (TallyChange {true, false}));
    // The same rows again change nothing, so a regular update does not make the tally dirty by
    // itself.
    EXPECT_EQ(update_tally(kKey, days, {row("claude:a", seconds_at(kToday, 9))}, {}, kNow), (TallyChange {}));
    // The new entry falls on yesterday, and one touched past day is enough to make the whole
    // change urgent.
    EXPECT_EQ(update_tally(kKey, days, {row("claude:a", seconds_at(kToday, 9)), row("claude:b", seconds_at(kToday - 1, 9))},
                  {}, kNow),
        (TallyChange {true, true}));
}

TEST(TallyUpdate, DaysLeaveTheWindowOf800)
{
    TallyDays days;
    // Today counts as one of the 800, so the oldest day kept is 799 days back and this one is just
    // outside. Sealed days leave by the same rule.
    days[kToday - 800] = open_day({{1, 2, 0, 0}});
    days[kToday - 799] = open_day({{3, 4, 0, 0}});
    days[kToday - 900] = SealedDay {{{1, 0, 0, 0}, 1, 1, 0}};
    EXPECT_EQ(update_tally(kKey, days, {}, {}, kNow), (TallyChange {true, true}));
    EXPECT_THAT(day_numbers(days), ElementsAre(kToday - 799));

    // Rows outside the window place nothing, however far out their times are.
    auto far = row("claude:far", 1e300);
    far.started_ts = -1e300;
    update_tally(kKey, days, {row("claude:old", seconds_at(kToday - 800, 23)), far}, {}, kNow);
    EXPECT_THAT(day_numbers(days), ElementsAre(kToday - 799));
}

TEST(TallyUpdate, OldestOpenDaysAreSealedBeyond65536Entries)
{
    TallyDays days;
    std::uint64_t session = 1;
    // 20 days of 3,500 entries make 70,000, which is 4,464 over the limit. Sealing the oldest
    // leaves 66,500, still too many; sealing the second leaves 63,000, so the third stays open.
    for (int d = 0; d < 20; ++d) {
        std::vector<TallyEntry> entries;
        for (int i = 0; i < 3'500; ++i) {
            // The first 100 entries of the oldest day are hidden, to show what sealing leaves out.
            // The rest go through the four apps in turn.
            std::uint8_t flags = (d == 0 && i < 100) ? kHiddenSessionFlag : static_cast<std::uint8_t>(i % 4);
            entries.push_back({session++, static_cast<std::uint64_t>(i % 7), flags, 1});
        }
        days[kToday - 30 + d] = open_day(std::move(entries));
    }
    // A sealed day older than all keeps its counts and is not counted as open.
    days[kToday - 40] = SealedDay {{{5, 0, 0, 0}, 5, 1, 0}};

    EXPECT_EQ(update_tally(kKey, days, {}, {}, kNow), (TallyChange {true, true}));
    auto const* first = std::get_if<SealedDay>(&days.at(kToday - 30));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->counts.sessions, 3'400u); // without the hidden ones
    EXPECT_EQ(first->counts.apps.claude + first->counts.apps.codex + first->counts.apps.antigravity
            + first->counts.apps.opencode,
        3'400u);
    // Projects are counted once per day: i % 7 gives seven of them across the 3,400 visible
    // entries.
    EXPECT_EQ(first->counts.projects, 7u);
    EXPECT_EQ(first->counts.subagents, 3'400u);
    EXPECT_TRUE(std::holds_alternative<SealedDay>(days.at(kToday - 29)));
    EXPECT_TRUE(std::holds_alternative<OpenDay>(days.at(kToday - 28)));
    EXPECT_EQ(std::get<SealedDay>(days.at(kToday - 40)).counts.sessions, 5u);

    // A sealed day takes no new entries.
    auto late = row("claude:late", seconds_at(kToday - 30, 9));
    update_tally(kKey, days, {late}, {}, kNow);
    EXPECT_EQ(std::get<SealedDay>(days.at(kToday - 30)).counts.sessions, 3'400u);
}

TEST(TallyUpdate, DayCountsOfOpenAndSealedDays)
{
    TallyDays days;
    // Entries 4 and 5 are sub-agents: each adds 1 to that count and nothing to apps, sessions or
    // projects. The 7 sub-agents stored with entry 4 are not added.
    days[kToday] = open_day({
        {1, 10, static_cast<std::uint8_t>(App::Claude), 2},
        {2, 10, static_cast<std::uint8_t>(App::Codex), 0},
        {3, 11, static_cast<std::uint8_t>(App::OpenCode) | kHiddenProjectFlag, 5},
        {4, 12, static_cast<std::uint8_t>(App::Claude) | kSubagentFlag, 7},
        {5, 13, static_cast<std::uint8_t>(App::Antigravity) | kSubagentFlag | kHiddenSessionFlag, 0},
    });
    days[kToday - 1] = SealedDay {{{1, 1, 1, 1}, 4, 3, 9}};

    // Hidden entries left out: sessions 1 and 2 share project 10, and the sub-agents are 2 from
    // the first plus entry 4 itself, so 3.
    EXPECT_EQ(day_counts(days, kToday, false), (DayCounts {{1, 1, 0, 0}, 2, 1, 3}));
    // Hidden entries included: session 3 adds project 11 and 5 sub-agents, and entry 5 adds
    // itself, so 2 + 5 + 1 + 1 = 9.
    EXPECT_EQ(day_counts(days, kToday, true), (DayCounts {{1, 1, 0, 1}, 3, 2, 9}));
    // Stored totals come back unchanged, as a sealed day has no entries to filter.
    EXPECT_EQ(day_counts(days, kToday - 1, false), (DayCounts {{1, 1, 1, 1}, 4, 3, 9}));
    EXPECT_EQ(day_counts(days, kToday - 2, true), std::nullopt);
}
