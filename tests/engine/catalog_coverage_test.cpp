/*
 * Checks the coverage summary computed from a catalog's rows and markers, and the restart that
 * deletes discovery markers. Each test fills its own fixture through the fixture's writer, then
 * asks for the summary either over a fresh reader or on the writer itself, and compares fields,
 * the chosen note and, in two tests, the whole JSON text. The writer is asked where a marker or a
 * dropped view would stop a reader from giving the case under test. The restart tests hand over a
 * connection and count this process's open descriptors to see that it gets closed, after a success
 * and after a failure alike.
 */
#include "engine/catalog/coverage.h"

#include "engine/catalog/markers.h"
#include "engine/catalog/views.h"
#include "engine/catalog/writer.h"

#include "tests/support/catalog_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::catalog;
using json = nlohmann::json;

namespace {

// Splits the key at its first colon, so "claude:a" gives tool "claude" and id "a". An updated time
// of 0 is how the tests below write a row that has no date.
Row make_row(std::string const& key, std::string const& root, double updated)
{
    Row row;
    row.key = key;
    row.tool = key.substr(0, key.find(':'));
    row.id = key.substr(key.find(':') + 1);
    row.root = root;
    row.updated = updated;
    return row;
}

struct CoverageFixture : vorna::testing::CatalogFixture {
    MetadataCatalog& writer = catalog; // beside the readers the suite opens

    // Passing nullopt deletes the row, which lets a test tell a missing marker from one that holds
    // an empty text. The assertion leaves this helper alone; the calling test runs on after a
    // failure.
    void set(std::string const& key, std::optional<std::string> const& value)
    {
        if (value) {
            ASSERT_TRUE(set_marker(catalog, key, *value));
        } else {
            exec("DELETE FROM markers WHERE key=?1", {key});
        }
    }

    // Opens a new reader for each call, so the summary shows what is committed by then, and closes
    // it on return. A reader left open would keep its read transaction and block the fixture's
    // next write.
    CatalogCoverage read()
    {
        auto opened = open_catalog_reader(path);
        EXPECT_TRUE(opened) << opened.error();
        return opened ? catalog_coverage(*opened) : CatalogCoverage {};
    }

    // Reads the table directly, so that comparing two of these maps notices a marker that was
    // lost, added or changed, whatever its key.
    std::map<std::string, std::string> markers()
    {
        auto rows = sqlite_query_rows(catalog.conn, "SELECT key,value FROM markers");
        EXPECT_TRUE(rows) << rows.error();
        std::map<std::string, std::string> out;
        // After a failed query this loops over nothing: the expectation above has recorded the
        // failure and the caller gets an empty map.
        for (auto const& row : rows.value_or(SqliteRows {}))
            out[*row[0].as_text()] = *row[1].as_text();
        return out;
    }
};

// Descriptors of this process open on a file.
int descriptors_on(std::string const& file)
{
    int count = 0;
    std::error_code error;
    // With the error_code overload a folder that cannot be read gives no entries, hence a count of
    // 0, instead of an exception. The descriptor that the iteration itself holds points at the
    // folder and does not match.
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code link_error;
        // The link target is compared as a path, without resolving the argument, so callers must
        // pass the absolute path under which the file was opened. An entry that cannot be read
        // yields an empty path and is not counted.
        if (std::filesystem::read_symlink(entry.path(), link_error) == file)
            ++count;
    }
    return count;
}

TEST(CatalogCoverage, EmptyCatalogWithoutMarkers)
{
    CoverageFixture fx;
    // Comparing the dumped text pins key names, order, number formats and nulls at once. With no
    // markers at all nothing proves that a walk finished, so has_more and unindexed_older are true
    // even though there are no rows.
    EXPECT_EQ(coverage_json(fx.read()).dump(),
        "{\"complete\":false,\"dates_pending\":0,\"dates_unavailable\":0,\"disk_limit_bytes\":134217728,"
        "\"full_skipped\":0,\"has_more\":true,\"indexed_from\":null,\"indexed_projects\":0,\"indexed_sessions\":0,"
        "\"indexed_to\":null,\"note\":\"Catalog coverage is partial; older metadata is indexed only on request. "
        "At capacity, loading a range evicts distant metadata whose source files still exist.\","
        "\"older_exhausted\":false,\"page_limit\":256,\"partial\":true,\"resident_limit\":512,"
        "\"scaffold_limit\":8192,\"sources_unavailable\":false,\"unavailable_sources\":0,"
        "\"unindexed_older\":true,\"window_evicted\":false}");
}

TEST(CatalogCoverage, MembersOfASmallCatalog)
{
    CoverageFixture fx;
    // Six rows in three roots, two of them dated. The fraction in 1'700'003'600.7 checks that
    // times are cut to whole seconds: the end reads 23:13:20, one hour after the start at
    // 22:13:20.
    fx.write({
        make_row("claude:a", "/r1", 1'700'000'000),
        make_row("codex:b", "/r2", 1'700'003'600.7),
        make_row("claude:c", "/r1", 0),      // pending: never tried
        make_row("codex:d", "/r2", 0),       // given up
        make_row("antigravity:e", "/r2", 0), // pending: repair resumes
        make_row("opencode:f", "/r3", 0),    // no repair reads OpenCode: never pending
    });
    // The two repair rows part the undated ones: codex:d, with boundary 0, counts as unavailable,
    // while antigravity:e, with boundary 1234, still counts as pending.
    fx.exec("INSERT INTO date_repair VALUES('codex:d','',0),('antigravity:e','1:2:3:4',1234)");
    fx.set("claude_discovery", R"({"phase":2,"stack":[],"unavailable":2})");
    fx.set("codex_exhausted", "true");
    fx.set("evicted", "true");

    // Pending are claude:c and antigravity:e, unavailable are codex:d and opencode:f. Both walks
    // are finished, so has_more is false, but the two unavailable sources choose the note about
    // skipped sources.
    EXPECT_EQ(coverage_json(fx.read()).dump(),
        "{\"complete\":false,\"dates_pending\":2,\"dates_unavailable\":2,\"disk_limit_bytes\":134217728,"
        "\"full_skipped\":0,\"has_more\":false,\"indexed_from\":\"2023-11-14T22:13:20+00:00\","
        "\"indexed_projects\":3,\"indexed_sessions\":6,\"indexed_to\":\"2023-11-14T23:13:20+00:00\","
        "\"note\":\"Permitted metadata discovery finished; protected, unreadable or unsupported sources were "
        "skipped. Coverage remains incomplete.\",\"older_exhausted\":true,\"page_limit\":256,\"partial\":true,"
        "\"resident_limit\":512,\"scaffold_limit\":8192,\"sources_unavailable\":true,\"unavailable_sources\":2,"
        "\"unindexed_older\":false,\"window_evicted\":true}");

    // Only the available rows count: hiding OpenCode leaves its row and root out.
    fx.set("filters", R"([["opencode"],[],[],[]])");
    // Hiding the one OpenCode row takes 6 sessions to 5, 3 roots to 2 and 2 unavailable dates to
    // 1; the pending dates stay at 2 because that row was not among them.
    auto hidden = fx.read();
    EXPECT_EQ(hidden.indexed_sessions, 5u);
    EXPECT_EQ(hidden.indexed_projects, 2u);
    EXPECT_EQ(hidden.dates_pending, 2u);
    EXPECT_EQ(hidden.dates_unavailable, 1u);
}

TEST(CatalogCoverage, UndatedRowsOnlyGiveNoTimes)
{
    CoverageFixture fx;
    fx.write({make_row("claude:a", "/r", 0), make_row("codex:b", "/r", 0)});
    // A time of 0 means no date. If such rows entered the range, both ends would read as 1970
    // instead of being absent.
    auto coverage = fx.read();
    EXPECT_EQ(coverage.indexed_from, std::nullopt);
    EXPECT_EQ(coverage.indexed_to, std::nullopt);
    EXPECT_EQ(coverage.dates_pending, 2u);
    EXPECT_EQ(coverage.dates_unavailable, 0u);
}

TEST(CatalogCoverage, WhenOlderHistoryIsExhausted)
{
    auto const scopes_with = [](bool ag_app, bool ag_cli) {
        SourceScopes scopes;
        scopes.ag_app = ag_app;
        scopes.ag_cli = ag_cli;
        return *encode_source_scopes(scopes);
    };
    using Markers = std::vector<std::pair<std::string, std::optional<std::string>>>;
    struct Case {
        char const* name;
        Markers markers; // on top of a complete Claude walk and an exhausted Codex walk
        bool exhausted;
    };
    // The rules differ by source. Claude needs a whole-number phase, where 2 and 3 pass but 1 and
    // 2.0 do not; Codex needs exactly "true". OpenCode, and Antigravity when out of scope, are
    // held open by "false" alone, so a missing flag or other text passes. With either Antigravity
    // scope on, its flag must be exactly "true".
    std::vector<Case> const cases {
        {"complete walks", {}, true},
        {"phase 3", {{"claude_discovery", R"({"phase":3})"}}, true},
        {"floating phase", {{"claude_discovery", R"({"phase":2.0})"}}, false},
        {"phase 1", {{"claude_discovery", R"({"phase":1})"}}, false},
        {"no phase", {{"claude_discovery", R"({"unavailable":0})"}}, false},
        {"phase as text", {{"claude_discovery", R"({"phase":"2"})"}}, false},
        {"cursor not an object", {{"claude_discovery", "[2]"}}, false},
        {"cursor not JSON", {{"claude_discovery", "phase 2"}}, false},
        {"no cursor", {{"claude_discovery", std::nullopt}}, false},
        {"codex walk unfinished", {{"codex_exhausted", "false"}}, false},
        {"codex flag missing", {{"codex_exhausted", std::nullopt}}, false},
        {"codex flag upper case", {{"codex_exhausted", "TRUE"}}, false},
        {"opencode walk unfinished", {{"opencode_exhausted", "false"}}, false},
        {"opencode walk finished", {{"opencode_exhausted", "true"}}, true},
        {"opencode flag of another text", {{"opencode_exhausted", "no"}}, true},
        {"antigravity out of scope, unfinished", {{"source_scopes", scopes_with(false, false)},
                                                     {"antigravity_exhausted", "false"}},
            false},
        {"antigravity out of scope, no flag", {{"source_scopes", scopes_with(false, false)}}, true},
        {"antigravity out of scope, other text",
            {{"source_scopes", scopes_with(false, false)}, {"antigravity_exhausted", "no"}}, true},
        {"antigravity app in scope, no flag", {{"source_scopes", scopes_with(true, false)}}, false},
        {"antigravity command line in scope, no flag", {{"source_scopes", scopes_with(false, true)}}, false},
        {"antigravity in scope, other text",
            {{"source_scopes", scopes_with(true, true)}, {"antigravity_exhausted", "yes"}}, false},
        {"antigravity in scope, finished",
            {{"source_scopes", scopes_with(true, true)}, {"antigravity_exhausted", "true"}}, true},
        {"scopes that do not read count as out of scope", {{"source_scopes", "{"}}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh catalog for each case, so that no marker of one case reaches the next.
        CoverageFixture fx;
        fx.set("claude_discovery", R"({"phase":2,"stack":[]})");
        fx.set("codex_exhausted", "true");
        // Applied after the two defaults above, because several cases overwrite or delete those
        // same keys.
        for (auto const& [key, value] : c.markers)
            fx.set(key, value);
        // On the writer: unreadable scopes would keep a reader from opening.
        auto coverage = catalog_coverage(fx.writer);
        EXPECT_EQ(coverage.older_exhausted, c.exhausted);
        auto object = coverage_json(coverage);
        EXPECT_EQ(object["has_more"], !c.exhausted);
        EXPECT_EQ(object["unindexed_older"], !c.exhausted);
        EXPECT_EQ(coverage.note, c.exhausted ? kCoverageNoteExhausted : kCoverageNotePartial);
    }
}

TEST(CatalogCoverage, FullSkippedEvictedAndUnavailableSources)
{
    CoverageFixture fx;
    fx.set("claude_discovery", R"({"phase":2})");
    fx.set("codex_exhausted", "true");

    struct Skipped {
        char const* text;
        std::uint64_t count;
    };
    // The count must be a whole decimal text that fits 64 bits. A plus sign and leading zeros
    // pass; a minus sign, a space, an exponent or nothing at all reads as 0, and so does
    // 18446744073709551616, one above the maximum, rather than wrapping.
    Skipped const skipped[] {
        {"12", 12},
        {"+7", 7},
        {"007", 7},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"0", 0},
        {"-3", 0},
        {"", 0},
        {"+", 0},
        {"1e3", 0},
        {" 5", 0},
        {"18446744073709551616", 0},
    };
    for (auto const& s : skipped) {
        SCOPED_TRACE(s.text);
        fx.set("full_skipped", s.text);
        auto coverage = catalog_coverage(fx.writer);
        EXPECT_EQ(coverage.full_skipped, s.count);
        // The full catalog outranks every other note.
        EXPECT_EQ(coverage.note, s.count ? kCoverageNoteFull : kCoverageNoteExhausted);
    }
    // Removed so that the full-catalog note, which outranks the others, cannot hide the notes
    // checked below.
    fx.set("full_skipped", std::nullopt);

    // Just the exact text "true" counts; another case, a digit or a trailing space reads as false.
    for (auto const& [text, evicted] : std::vector<std::pair<std::string, bool>> {
             {"true", true}, {"True", false}, {"1", false}, {"true ", false}}) {
        SCOPED_TRACE(text);
        fx.set("evicted", text);
        EXPECT_EQ(catalog_coverage(fx.writer).window_evicted, evicted);
    }

    struct Unavailable {
        char const* cursor;
        std::uint64_t count;
        std::string_view note;
    };
    // A negative or floating count reads as 0. The last case shows the ranking: an unfinished walk
    // keeps the partial note even with 2 unavailable sources, while the count itself is still
    // reported.
    Unavailable const unavailable[] {
        {R"({"phase":2,"unavailable":2})", 2, kCoverageNoteSkippedSources},
        {R"({"phase":2,"unavailable":0})", 0, kCoverageNoteExhausted},
        {R"({"phase":2,"unavailable":-1})", 0, kCoverageNoteExhausted},
        {R"({"phase":2,"unavailable":2.0})", 0, kCoverageNoteExhausted},
        {R"({"phase":1,"unavailable":2})", 2, kCoverageNotePartial},
    };
    for (auto const& u : unavailable) {
        SCOPED_TRACE(u.cursor);
        fx.set("claude_discovery", u.cursor);
        auto coverage = catalog_coverage(fx.writer);
        EXPECT_EQ(coverage.unavailable_sources, u.count);
        EXPECT_EQ(coverage_json(coverage)["sources_unavailable"], u.count != 0);
        EXPECT_EQ(coverage.note, u.note);
    }
}

TEST(CatalogCoverage, AFailedAggregateLeavesTimesAndCountsEmpty)
{
    CoverageFixture fx;
    fx.write({make_row("claude:a", "/r", 1'700'000'000)});
    fx.set("evicted", "true");
    // The temporary view belongs to this one connection, so the summary below must be asked of the
    // writer. Without the view the query over the rows fails, while the markers can still be read.
    fx.exec("DROP VIEW temp.available_catalog");
    auto coverage = catalog_coverage(fx.writer);
    EXPECT_EQ(coverage.indexed_from, std::nullopt);
    EXPECT_EQ(coverage.indexed_to, std::nullopt);
    EXPECT_EQ(coverage.indexed_sessions, 0u);
    EXPECT_EQ(coverage.indexed_projects, 0u);
    EXPECT_TRUE(coverage.window_evicted);
}

TEST(RestartDiscovery, DeletesTheHomeStoresWalksAndClosesTheConnection)
{
    CoverageFixture fx;
    fx.write({make_row("claude:a", "/r", 100)});
    std::vector<std::string> const walks {"claude_discovery", "claude_before", "codex_before", "codex_exhausted",
        "antigravity_before", "antigravity_exhausted", "opencode_before", "opencode_exhausted"};
    for (auto const& key : walks)
        fx.set(key, key == "claude_discovery" ? R"({"phase":2})" : "true");
    // These must survive the restart. The keys with a "#" suffix begin like deleted ones, so they
    // show that the deletion matches whole keys and not prefixes.
    for (auto const& key : {"claude_discovery#claude-0123456789ab", "codex_before#codex-0123456789ab",
             "codex_exhausted#codex-0123456789ab", "full_skipped", "local_day", "desktop_dates"})
        fx.set(key, "1");
    fx.set("evicted", "true");
    fx.set("filters", "[[],[],[],[]]");
    auto before = fx.markers();
    // Establishes that the walks count as finished beforehand; otherwise the false expected at the
    // end would prove nothing.
    ASSERT_TRUE(fx.read().older_exhausted);

    auto closing = CoverageFixture::open_writer(fx.path);
    ASSERT_GT(descriptors_on(fx.path), 1);
    // The descriptors that should remain once the connection being handed over is closed: the
    // current count less that one.
    int const others = descriptors_on(fx.path) - 1;
    auto restarted = restart_discovery(std::move(closing));
    ASSERT_TRUE(restarted) << restarted.error();
    EXPECT_EQ(descriptors_on(fx.path), others);

    // The snapshot less the eight walk markers, so the comparison fails both on a walk marker left
    // behind and on another marker lost.
    auto expected = before;
    for (auto const& key : walks)
        expected.erase(key);
    EXPECT_EQ(fx.markers(), expected);
    auto coverage = fx.read();
    EXPECT_FALSE(coverage.older_exhausted);
    EXPECT_TRUE(coverage.window_evicted);
}

TEST(RestartDiscovery, AFailedDeletionIsSqlitesTextAndStillCloses)
{
    CoverageFixture fx;
    fx.set("codex_exhausted", "true");
    auto before = fx.markers();
    // A read-only connection makes the deletion fail in SQLite itself, without damaging the
    // catalog.
    auto reader = open_catalog_reader(fx.path);
    ASSERT_TRUE(reader) << reader.error();
    int const others = descriptors_on(fx.path) - 1;

    auto restarted = restart_discovery(std::move(*reader));
    ASSERT_FALSE(restarted);
    EXPECT_NE(restarted.error().find("readonly"), std::string::npos) << restarted.error();
    // The variable reader is still in scope here, so the drop in descriptors must come from the
    // call and not from the end of the test.
    EXPECT_EQ(descriptors_on(fx.path), others);
    EXPECT_EQ(fx.markers(), before);
}

} // namespace
