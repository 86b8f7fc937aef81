// The catalog data commands' readings: history pages, the light index, rows
// by key and the project scaffolds, over a catalog written by the engine's
// own writer.

#include "engine/catalog/database.h"
#include "engine/catalog/writer.h"
#include "engine/foundations/cache.h"
#include "engine/foundations/sqlite.h"
#include "engine/service/api/api.h"
#include "engine/service/api/catalog_index.h"
#include "engine/service/api/history.h"
#include "engine/service/api/scaffolds.h"

#include "tests/support/catalog_rows.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_engine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace vorna;
using namespace vorna::api;
using nlohmann::json;
using vorna::scanner::catalog::Row;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;

namespace {

using RowSpec = vorna::testing::CatalogRowSpec;
using vorna::testing::catalog_row;

// An engine whose catalog is written by the catalog's own writer.
struct CatalogFixture {
    // Members are built in this order and destroyed in reverse. TMPDIR is set before the tree is
    // made, HOME needs the tree's root, and the engine comes last, so it starts with both
    // variables in place. Moving a member changes what the ones after it see.
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    TempTree tree;
    ScopedEnv home {"HOME", tree.root().c_str()};
    std::shared_ptr<Engine> engine = vorna::testing::test_engine(tree, {.real_data = false});

    // Opens a writer of its own on each call, so a test can add again between readings. With no
    // specs the loop is skipped but the catalog has still been opened, which is why a zero-row
    // test reads an empty page and not the "metadata cache unavailable" error. A failed ASSERT
    // here leaves only this function; the calling test goes on.
    void add(std::vector<RowSpec> const& specs)
    {
        auto writer = scanner::catalog::open_catalog(catalog_path(*engine));
        ASSERT_TRUE(writer) << writer.error();
        // The writer takes a scan's worth of rows per call.
        for (std::size_t start = 0; start < specs.size(); start += 256) {
            // For 600 specs the batches are 256, 256 and 88; std::min keeps the last one from
            // running past the end.
            std::vector<Row> rows;
            for (auto n = start; n < std::min(specs.size(), start + 256); ++n)
                rows.push_back(catalog_row(specs[n]));
            auto written = scanner::catalog::write_catalog_rows(*writer, rows);
            ASSERT_TRUE(written) << written.error();
        }
    }

    // Runs plain SQL on the writer's connection, for states the row writer is not asked to produce
    // here: deleted rows, damaged row text, a date repair entry.
    void exec(std::string const& sql)
    {
        auto writer = scanner::catalog::open_catalog(catalog_path(*engine));
        ASSERT_TRUE(writer) << writer.error();
        auto done = scanner::sqlite_exec(writer->conn, sql);
        ASSERT_TRUE(done) << done.error().message;
    }

    // The page, checked to be written as its own document dumps: compact,
    // members in byte order, texts escaped as the JSON library escapes them.
    json page(HistoryQuery const& query)
    {
        auto text = history_page(*engine, query);
        EXPECT_TRUE(text) << text.error();
        // A failed reading is recorded above and comes back as a null document. keys_of cannot
        // index that, so the JSON library throws there and the test does not pass on an empty
        // answer.
        if (!text)
            return json();
        auto page = json::parse(*text);
        EXPECT_EQ(compact(page), *text);
        return page;
    }

    static std::string compact(json const& value)
    {
        // An indent of -1 gives the compact form, false leaves non-ASCII text as UTF-8, and the
        // replace handler puts U+FFFD for invalid bytes where the default would throw.
        return value.dump(-1, ' ', false, json::error_handler_t::replace);
    }

    // Writes the mark straight into the engine's hidden state. Marks are in milliseconds while row
    // dates are in seconds: a mark at 100'000 covers a row dated 100 but not one dated 101. Each
    // call raises the revision by one, and tests count on that number. A second mark on the same
    // root replaces the first.
    void hide_project(std::string const& root, std::int64_t at)
    {
        engine->hidden.with([&](store::HiddenState& hidden) {
            hidden.revision += 1;
            hidden.projects[root] = {.at = at, .last = at, .name = "x"};
        });
    }

    // The same for one session, in the same milliseconds. The key need not be in the catalog; such
    // a mark hides no row but still raises the revision.
    void hide_session(std::string const& key, std::int64_t at)
    {
        engine->hidden.with([&](store::HiddenState& hidden) {
            hidden.revision += 1;
            hidden.sessions[key] = {.key = key, .account = "acct", .at = at, .last = at};
        });
    }
};

// Flattens a page project by project, so the result follows root order first and date order only
// inside a project. An older row can come before a newer one from a later root.
std::vector<std::string> keys_of(json const& page)
{
    std::vector<std::string> keys;
    for (auto const& project : page["projects"])
        for (auto const& session : project["sessions"])
            keys.push_back(session["key"].get<std::string>());
    return keys;
}

// Later rows are newer: row n is dated 1000 + n. The number is padded to four digits so that keys
// sort as their numbers do. Roots alternate, so many(257) gives 129 rows in /w/even and 128 in
// /w/odd.
std::vector<RowSpec> many(int count)
{
    std::vector<RowSpec> specs;
    for (int n = 0; n < count; ++n)
        specs.push_back({fmt::format("codex:{:04}", n), 1'000.0 + n, n % 2 ? "/w/odd" : "/w/even"});
    return specs;
}

using Keys = std::vector<std::string>;

} // namespace

TEST(HistoryPage, PagesOf256NewestFirstWithACursorAndTheTotal)
{
    struct Case {
        int rows;
        std::size_t first_page;
        bool next;
    };
    // The sizes sit on the page boundary. 256 rows fill one page exactly and must not offer a
    // cursor to an empty second one; 257 is the smallest count that needs one; 600 takes three
    // pages, 256 + 256 + 88.
    for (auto const& [rows, first_page, next] : std::vector<Case> {{0, 0, false}, {256, 256, false}, {257, 256, true},
             {600, 256, true}}) {
        CatalogFixture fixture;
        fixture.add(many(rows));
        auto first = fixture.page({});
        EXPECT_EQ(first["total"], rows);
        EXPECT_EQ(keys_of(first).size(), first_page) << rows;
        EXPECT_EQ(first["next_cursor"].is_string(), next) << rows;
        EXPECT_FALSE(first.contains("revision")) << "visibility absent reads as all";
        EXPECT_TRUE(first["coverage"].is_object());

        // Every page handed back in turn gives every row once, newest first.
        Keys walked;
        // Starts from the page already read and leaves after the one whose cursor is null, so the
        // last page's keys are counted too.
        for (auto page = first;; page = fixture.page({.cursor = page["next_cursor"].get<std::string>()})) {
            auto keys = keys_of(page);
            EXPECT_LE(keys.size(), 256u);
            walked.insert(walked.end(), keys.begin(), keys.end());
            if (page["next_cursor"].is_null())
                break;
        }
        EXPECT_EQ(walked.size(), static_cast<std::size_t>(rows));
        Keys newest_first;
        for (int n = rows - 1; n >= 0; --n)
            newest_first.push_back(fmt::format("codex:{:04}", n));
        // Within a page the sessions are grouped by root; across the walk each appears once.
        std::ranges::sort(walked);
        // Sorting keeps duplicates, so the comparison below fails if a row is given twice as well
        // as when one is lost.
        std::ranges::sort(newest_first);
        EXPECT_EQ(walked, newest_first);
    }
}

// Every page of a query walked with its cursors: the keys in page order
// (within a page, as the page's projects hold them), and each page's total.
struct Walk {
    Keys keys;
    // One entry per page read, so its size also serves as the page count in walk_pages.
    std::vector<std::uint64_t> totals;
};

// Takes the query by value because it writes each page's cursor into it; the filters stay the same
// for the whole walk.
Walk walk_pages(CatalogFixture& fixture, HistoryQuery query)
{
    Walk walk;
    for (;;) {
        auto page = fixture.page(query);
        auto keys = keys_of(page);
        walk.keys.insert(walk.keys.end(), keys.begin(), keys.end());
        walk.totals.push_back(page["total"].get<std::uint64_t>());
        // The second condition stops a cursor that never ends: the walk gives up after 17 pages.
        // The largest walk here, 1,600 rows, needs seven, so the bound does not cut a correct one
        // short.
        if (!page["next_cursor"].is_string() || walk.totals.size() > 16)
            return walk;
        query.cursor = page["next_cursor"].get<std::string>();
    }
}

TEST(HistoryPage, CursorsCrossTiesAndTotalsCountEveryMatch)
{
    // Many rows share a date, undated ones share a start, a quarter are
    // archived, and the titles and names match a search in several cases.
    CatalogFixture fixture;
    std::vector<RowSpec> specs;
    // The count is large enough for the narrowest case to cross a page. The search of open rows in
    // /w/even starts from the 400 rows with n % 4 == 2; 266 match by title and 19 more only by the
    // name "Fixtures", which makes 285, just above 256.
    for (int n = 0; n < 1'600; ++n) {
        std::string const title = n % 3 == 0 ? "Fix bug" : (n % 3 == 1 ? "the FIX" : "other");
        // n / 9 is integer division, so up to nine neighbours share a date. Every fifth row has
        // date 0, meaning undated, and those 320 rows share only three start times. Both ties
        // leave the key to decide the order, which is where a cursor could skip or repeat rows.
        specs.push_back({.key = fmt::format("claude:{:04}", n),
            .updated = n % 5 == 0 ? 0.0 : 1'000.0 + n / 9,
            .root = n % 2 ? "/w/odd" : "/w/even",
            .title = title,
            .project_name = n % 7 == 0 ? "Fixtures" : "app",
            .archived = n % 4 == 0,
            .started_ts = 100.0 + n % 3});
    }
    fixture.add(specs);

    struct Case {
        std::string name;
        HistoryQuery query;
    };
    std::vector<Case> const cases = {
        {"everything", {}},
        {"a project", {.project_root = "/w/even"}},
        {"a project's open rows", {.project_root = "/w/even", .open_only = true}},
        {"a search", {.query = "fIx"}},
        {"a search widened by a root", {.query = "fix", .roots = {"/w/odd"}}},
        {"a search of open rows in a project", {.query = "FIX", .project_root = "/w/even", .open_only = true}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const& q = c.query;
        // A plain restatement of the filter to check the engine against. Roots only widen a
        // search: a row in a listed root counts even if its text does not match. Project and
        // open_only then narrow the result, roots included.
        auto matches = [&](RowSpec const& spec) {
            auto const lower = [](std::string text) {
                // The cast to unsigned char is needed because std::tolower is undefined for
                // negative values, which a plain char may hold.
                for (auto& ch : text)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                return text;
            };
            bool const searched = !q.query || lower(spec.title).find(lower(*q.query)) != std::string::npos
                || lower(spec.project_name).find(lower(*q.query)) != std::string::npos
                || std::ranges::count(q.roots, spec.root) > 0;
            return searched && (!q.project_root || spec.root == *q.project_root) && (!q.open_only || !spec.archived);
        };
        std::vector<RowSpec> want;
        std::ranges::copy_if(specs, std::back_inserter(want), matches);
        // The start time takes part in the order only for undated rows inside one project.
        // Elsewhere it is 0 for both sides, so equal dates fall through to the key.
        auto const undated = [&](RowSpec const& spec) {
            return q.project_root && spec.updated == 0 ? spec.started_ts : 0.0;
        };
        // Comparing with > sorts newest first, with ties broken by the larger key. In /w/even,
        // claude:1580 (start 102) comes before claude:1590 (start 100) although its key is
        // smaller, because both are undated and the start is compared first.
        std::ranges::sort(want, [&](RowSpec const& a, RowSpec const& b) {
            return std::tuple(a.updated, undated(a), a.key) > std::tuple(b.updated, undated(b), b.key);
        });

        auto const walk = walk_pages(fixture, q);
        ASSERT_GT(want.size(), 256u) << "the walk crosses a page";
        // Must be an ASSERT: the loop below indexes both lists by the same n.
        ASSERT_EQ(walk.keys.size(), want.size());
        // A page groups its rows by root; with one root the walk is in page order.
        if (q.project_root) {
            for (std::size_t n = 0; n < want.size(); ++n)
                ASSERT_EQ(walk.keys[n], want[n].key) << n;
        } else {
            Keys sorted = walk.keys;
            Keys wanted;
            for (auto const& spec : want)
                wanted.push_back(spec.key);
            std::ranges::sort(sorted);
            std::ranges::sort(wanted);
            EXPECT_EQ(sorted, wanted);
        }
        // The total on a later page is still the count of all matches, not of the rows left after
        // the cursor.
        for (auto total : walk.totals)
            EXPECT_EQ(total, want.size());
    }
}

TEST(HistoryPage, CoverageAndTotalFollowEveryCommitOfTheCatalog)
{
    CatalogFixture fixture;
    fixture.add({{"claude:a", 300, "/w/a"}, {"codex:b", 200, "/w/b"}});
    // Reads a new page each time and returns its figures in a fixed order: total, indexed
    // sessions, indexed projects, pending dates, unavailable dates, and whether indexed_to holds a
    // text. A vector of json lets numbers and the final bool be compared together.
    auto figures = [&] {
        auto page = fixture.page({});
        auto const& coverage = page["coverage"];
        return std::vector<json> {page["total"], coverage["indexed_sessions"], coverage["indexed_projects"],
            coverage["dates_pending"], coverage["dates_unavailable"], coverage["indexed_to"].is_string()};
    };
    EXPECT_EQ(figures(), (std::vector<json> {2, 2, 2, 0, 0, true}));
    EXPECT_EQ(figures(), (std::vector<json> {2, 2, 2, 0, 0, true})) << "read again, unchanged";

    // A date of 0 makes the row undated, so it is counted as a session and a project and also as
    // one pending date.
    fixture.add({{"claude:u", 0, "/w/c"}});
    EXPECT_EQ(figures(), (std::vector<json> {3, 3, 3, 1, 0, true})) << "a scan's write";
    // A repair entry for the same key moves that row from pending to unavailable; the session
    // counts stay at 3.
    fixture.exec("INSERT INTO date_repair VALUES('claude:u','',0)");
    EXPECT_EQ(figures(), (std::vector<json> {3, 3, 3, 0, 1, true})) << "the date repair gave up";
    // Only catalog rows are deleted by this statement. The repair entry must not be counted once
    // its row is gone, so dates_unavailable falls to 0 too.
    fixture.exec("DELETE FROM catalog");
    EXPECT_EQ(figures(), (std::vector<json> {0, 0, 0, 0, 0, false})) << "an empty catalog";
}

TEST(HistoryPage, EachTotalIsCountedForItsOwnFilterMarksAndCatalogState)
{
    CatalogFixture fixture;
    fixture.add({{"claude:a", 300, "/w/a", "Fix it"}, {"claude:b", 200, "/w/b", "other"}});
    auto total = [&](HistoryQuery const& query) { return fixture.page(query)["total"].get<int>(); };
    HistoryQuery const fix {.query = "fix"};
    // Differs from fix only in visibility, so a total kept for one must not be returned for the
    // other.
    HistoryQuery const active_fix {.query = "fix", .visibility = HistoryVisibility::Active};
    EXPECT_EQ(total(fix), 1);
    EXPECT_EQ(total({.query = "fix", .roots = {"/w/b"}}), 2);
    EXPECT_EQ(total({.query = "other"}), 1);
    EXPECT_EQ(total(fix), 1) << "asked again after other filters";
    EXPECT_EQ(total({.project_root = "/w/a"}), 1);

    // The mark lies far beyond the row's date, 300 s or 300'000 ms, so it holds. claude:a was the
    // only title matching "fix", which leaves 0.
    fixture.hide_project("/w/a", 4'000'000'000'000);
    EXPECT_EQ(total(active_fix), 0);
    // Clears the marks without raising the revision; the hide_project call that follows raises it.
    // There is again exactly one project mark, but on the other root, so the count of marks alone
    // cannot tell the two states apart.
    fixture.engine->hidden.with([](store::HiddenState& hidden) { hidden.projects.clear(); });
    fixture.hide_project("/w/b", 4'000'000'000'000);
    EXPECT_EQ(total(active_fix), 1) << "other marks, the same catalog";
    EXPECT_EQ(total({.query = "fix", .roots = {"/w/b"}}), 2) << "visibility all counts the hidden project";

    // A write to the catalog must reach totals already asked for: "Fix it" and "fix more" now both
    // match, and /w/a holds two rows.
    fixture.add({{"claude:c", 400, "/w/a", "fix more"}});
    EXPECT_EQ(total(fix), 2);
    EXPECT_EQ(total({.project_root = "/w/a"}), 2);
}

TEST(HistoryPage, ProjectsInRootOrderNamedAfterTheirFirstRow)
{
    CatalogFixture fixture;
    fixture.add({{"claude:a", 300, "/w/b", "one", "bee"}, {"claude:b", 200, "/w/b", "two", "bee old"},
        {"claude:c", 250, "/w/a", "three", "ay"}});
    auto page = fixture.page({});
    ASSERT_EQ(page["projects"].size(), 2u);
    EXPECT_EQ(page["projects"][0]["root"], "/w/a");
    EXPECT_EQ(page["projects"][1]["root"], "/w/b");
    EXPECT_EQ(page["projects"][1]["name"], "bee");
    // claude:c (250) comes before the newer claude:a (300) because /w/a sorts before /w/b; inside
    // /w/b the newer row leads and gives the project its name.
    EXPECT_EQ(keys_of(page), (Keys {"claude:c", "claude:a", "claude:b"}));
    EXPECT_EQ(page.dump().substr(0, 12), R"({"coverage":)") << "members in byte order";
}

TEST(HistoryPage, AwkwardTextsAreWrittenAsTheirDocumentDumpsThem)
{
    CatalogFixture fixture;
    std::vector<RowSpec> specs = {
        {"claude:q\"uote", 5000, "/w/z", "say \"hi\" \\ back\nnext\ttab\x01\x1f\x7f", "zed"},
        {"claude:accent", 4000, "/w/\xC3\xA9t\xC3\xA9", "caf\xC3\xA9 \xF0\x9F\x9A\x80 \xE2\x80\xA8", "\xC3\xA9t\xC3\xA9"},
        {"claude:plain", 3000, "/w/a", "", ""},
    };
    // These rows are dated 1000 to 1299, older than the three above, so the awkward texts land on
    // the first page together with 253 of the 300.
    auto more = many(300);
    specs.insert(specs.end(), more.begin(), more.end());
    fixture.add(specs);
    // Marks a key that is not in the catalog: active visibility then has a mark to weigh and a
    // revision of 1, yet no row drops out.
    fixture.hide_session("claude:none", 1);

    // fixture.page compares each page with its own document's dump.
    auto page = fixture.page({.visibility = HistoryVisibility::Active});
    ASSERT_EQ(page["projects"].size(), 5u);
    Keys roots;
    for (auto const& project : page["projects"])
        roots.push_back(project["root"].get<std::string>());
    // The accented root comes last because its first UTF-8 byte, 0xC3, is greater than 'z'.
    EXPECT_EQ(roots, (Keys {"/w/a", "/w/even", "/w/odd", "/w/z", "/w/\xC3\xA9t\xC3\xA9"})) << "byte order";
    EXPECT_EQ(page["projects"][3]["sessions"][0]["title"], "say \"hi\" \\ back\nnext\ttab\x01\x1f\x7f");
    EXPECT_EQ(page["revision"], 1);
    ASSERT_TRUE(page["next_cursor"].is_string());
    // The cursor came from an active page and is used here without visibility. It still fits,
    // since neither query names a project; 303 - 256 leaves 47 rows.
    auto next = fixture.page({.cursor = page["next_cursor"].get<std::string>()});
    EXPECT_EQ(keys_of(next).size(), 303u - 256u);
    EXPECT_TRUE(next["next_cursor"].is_null());
}

TEST(HistoryPage, SearchWordsAreMatchedAsWritten)
{
    CatalogFixture fixture;
    // Dates fall from 10 to 4 in the order written, so rows within /w/app keep this order on a
    // page. claude:name has no match in its title and is found through its project name.
    fixture.add({
        {"claude:fix", 10, "/w/app", "Fix the build"},
        {"claude:quote", 9, "/w/app", "it's done"},
        {"claude:percent", 8, "/w/app", "100% green"},
        {"claude:under", 7, "/w/app", "a_b"},
        {"claude:name", 6, "/w/fixer", "other", "FIXER"},
        {"claude:alias", 5, "/w/alias", "nothing"},
        {"claude:plain", 4, "/w/app", "plain words"},
    });
    struct Case {
        std::optional<std::string> query;
        std::vector<std::string> roots;
        Keys want;
    };
    // The percent sign and the underscore would match far more if they acted as SQL wildcards;
    // each must find only the row that contains it. The quoted OR text must be searched for as
    // text and find nothing. A query of spaces counts as no search, so the root beside it has
    // nothing to widen and all seven rows come back.
    std::vector<Case> const cases = {
        {"fix", {}, {"claude:fix", "claude:name"}},
        {"FIX", {"/w/alias"}, {"claude:alias", "claude:fix", "claude:name"}},
        {"it's", {}, {"claude:quote"}},
        {"0%", {}, {"claude:percent"}},
        {"%", {}, {"claude:percent"}},
        {"_", {}, {"claude:under"}},
        {"x' OR '1'='1", {}, {}},
        {"   ", {"/w/alias"}, {"claude:alias", "claude:fix", "claude:name", "claude:percent", "claude:plain",
                                  "claude:quote", "claude:under"}},
    };
    for (auto const& [query, roots, want] : cases) {
        auto page = fixture.page({.query = query, .roots = roots});
        auto keys = keys_of(page);
        if (query && !query->starts_with(" ")) {
            EXPECT_EQ(keys, want) << *query;
        } else {
            // The expected list for this case is in key order, while the page is in root and date
            // order, so the keys are sorted first. The other cases are compared in page order.
            std::ranges::sort(keys);
            EXPECT_EQ(keys, want) << "white space is no search";
        }
        EXPECT_EQ(page["total"], want.size()) << query.value_or("");
    }
}

TEST(HistoryPage, OneProjectsHistoryPutsUndatedRowsLastAndItsCursorStaysInScope)
{
    CatalogFixture fixture;
    // Rows given only a key and a date fall in /w/app, the spec's default root. The two undated
    // rows differ only in their start, 5 and 9, and the later start must come first.
    fixture.add({{"claude:new", 50}, {"claude:archived", 40, "/w/app", "w", "app", true},
        {"claude:undated-early", 0, "/w/app", "w", "app", false, 5},
        {"claude:undated-late", 0, "/w/app", "w", "app", false, 9}, {"claude:elsewhere", 60, "/w/other"}});

    auto all = fixture.page({.project_root = "/w/app"});
    EXPECT_EQ(keys_of(all), (Keys {"claude:new", "claude:archived", "claude:undated-late", "claude:undated-early"}));
    auto open = fixture.page({.project_root = "/w/app", .open_only = true});
    EXPECT_EQ(keys_of(open), (Keys {"claude:new", "claude:undated-late", "claude:undated-early"}));
    EXPECT_EQ(open["total"], 3);

    // A cursor of one scope is not a cursor of the other.
    for (auto const& [cursor, project] : std::vector<std::pair<std::string, std::optional<std::string>>> {
             {R"([50,"claude:new"])", "/w/app"}, {R"([50,0,"claude:new"])", std::nullopt}, {"[1e999,\"k\"]", {}},
             {"not json", {}}, {R"([50])", {}}}) {
        // Calls history_page directly because fixture.page would count the error as a failure. The
        // history of all projects takes a cursor of date and key, one project's takes date, start
        // and key, so each form is refused in the other scope. The rest fail by a number too large
        // for a double, by not being JSON, and by having too few members.
        auto failed = history_page(*fixture.engine, {.cursor = cursor, .project_root = project});
        ASSERT_FALSE(failed) << cursor;
        EXPECT_EQ(failed.error(), "invalid metadata cursor") << cursor;
    }
    // The row a cursor names is not repeated: the page begins just after claude:new. A dated row
    // has 0 in the start place.
    EXPECT_EQ(keys_of(fixture.page({.cursor = R"([50,0,"claude:new"])", .project_root = "/w/app"})).front(),
        "claude:archived");
}

TEST(HistoryPage, ActiveVisibilityLeavesOutWhatTheMarksStillCover)
{
    CatalogFixture fixture;
    fixture.add({{"claude:a", 100, "/w/hidden"}, {"claude:b", 90, "/w/hidden"}, {"claude:c", 80, "/w/app"},
        {"claude:d", 70, "/w/app"}});

    auto nothing_hidden = fixture.page({.visibility = HistoryVisibility::Active});
    EXPECT_EQ(nothing_hidden["revision"], 0) << "present even with nothing hidden";
    EXPECT_EQ(nothing_hidden["total"], 4);

    // The mark equals the date of the project's newest row, 100 s, and still covers it; equality
    // counts as hidden. The same holds for claude:d at 70'000.
    fixture.hide_project("/w/hidden", 100'000);
    fixture.hide_session("claude:d", 70'000);
    auto active = fixture.page({.visibility = HistoryVisibility::Active});
    EXPECT_EQ(keys_of(active), (Keys {"claude:c"}));
    EXPECT_EQ(active["total"], 1);
    EXPECT_EQ(active["revision"], 2);

    // Once one of its sessions is newer than the mark, the whole project is back.
    fixture.add({{"claude:b", 101, "/w/hidden"}});
    // claude:b now has the date 101, past the mark at 100'000, and brings claude:a back with it
    // although that row is still dated 100. claude:d stays out under its own session mark.
    EXPECT_EQ(keys_of(fixture.page({.visibility = HistoryVisibility::Active})),
        (Keys {"claude:c", "claude:b", "claude:a"}));

    auto all = fixture.page({.visibility = HistoryVisibility::All});
    // Adding claude:b a second time replaced its row, so there are still four.
    EXPECT_EQ(all["total"], 4);
    EXPECT_FALSE(all.contains("revision"));
}

TEST(HistoryPage, LimitsAndTheCatalogsOwnErrors)
{
    // Every field is at its limit at once, which shows that the limits are inclusive and checked
    // separately, with no smaller bound on their sum. Each query in the loop below exceeds one
    // limit by one.
    HistoryQuery const within {.query = std::string(512, 'q'), .cursor = std::string(2048, 'c'),
        .roots = std::vector<std::string>(256, std::string(2048, 'r')), .project_root = std::string(2048, 'p')};
    EXPECT_TRUE(history_query_in_budget(within));
    for (auto over : {HistoryQuery {.query = std::string(513, 'q')}, HistoryQuery {.cursor = std::string(2049, 'c')},
             HistoryQuery {.roots = std::vector<std::string>(257, "/r")},
             HistoryQuery {.roots = {std::string(2049, 'r')}}, HistoryQuery {.project_root = std::string(2049, 'p')}})
        EXPECT_FALSE(history_query_in_budget(over));

    CatalogFixture fixture;
    // Nothing has been added yet, so there is no catalog to read, and that is an error instead of
    // an empty page.
    auto missing = history_page(*fixture.engine, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "metadata cache unavailable");

    fixture.add({{"claude:a", 1}});
    // Replaces the stored row text with broken JSON. One unreadable row fails the whole page; it
    // is not skipped silently.
    fixture.exec("UPDATE catalog SET row='{not a row' WHERE key='claude:a'");
    auto damaged = history_page(*fixture.engine, {});
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error(), "metadata cache row invalid");
}

TEST(CatalogIndex, WholeThenChangesSinceTheRevisionThePageHolds)
{
    CatalogFixture fixture;
    fixture.add({{"claude:a", 10}, {"claude:b", 20}, {"claude:c", 30}});
    // Without a revision the answer is the whole index and has no base member; the presence of
    // base tells a reader that the answer is only a set of changes.
    auto whole = catalog_index(*fixture.engine, std::nullopt);
    ASSERT_TRUE(whole) << whole.error();
    auto index = json::parse(*whole);
    EXPECT_FALSE(index.contains("base"));
    auto const rev = index["rev"].get<std::string>();

    auto unchanged = json::parse(*catalog_index(*fixture.engine, rev));
    EXPECT_EQ(unchanged["base"], rev);
    EXPECT_EQ(unchanged["gone"], json::array());

    fixture.add({{"claude:b", 25}});
    // The row is removed by SQL, not by the row writer, and must still be listed under gone.
    fixture.exec("DELETE FROM catalog WHERE key='claude:c'");
    auto changes = json::parse(*catalog_index(*fixture.engine, rev));
    EXPECT_EQ(changes["base"], rev) << "base is the page's text as sent";
    EXPECT_EQ(changes["gone"], json::array({"claude:c"}));
    EXPECT_NE(changes["rev"], rev);
    EXPECT_EQ(changes.dump().find("claude:a"), std::string::npos) << "only the changed entries";

    // A revision is a number, a colon and a hash. The loop changes one part at a time: no colon, a
    // number that is not one, a number ahead of the catalog, a different hash. Each gets the whole
    // index, not an error, so a page holding an outdated revision can recover.
    auto const hash = rev.substr(rev.find(':') + 1);
    for (auto const& other :
        std::vector<std::string> {"no colon", "x:" + hash, "999999:" + hash, "1:0000000000000000"}) {
        auto answer = json::parse(*catalog_index(*fixture.engine, other));
        EXPECT_FALSE(answer.contains("base")) << other;
    }
    // 128 characters is the longest revision accepted. It has no colon, but only its length can
    // make the call fail, as the next one does.
    EXPECT_TRUE(catalog_index(*fixture.engine, std::string(128, '1')));
    auto too_long = catalog_index(*fixture.engine, std::string(129, '1'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "The index revision is too long.");
}

TEST(CatalogRows, RowsByKeyAsWrittenEachOnce)
{
    CatalogFixture fixture;
    fixture.add({{"claude:a", 10}, {"claude:it's", 20}, {"codex:b", 30}});
    struct Case {
        std::vector<std::string> keys;
        Keys want;
    };
    // Repeated keys give one row, unknown keys are left out without an error, and no keys give an
    // empty list. Quotes belong to the key: the doubled form in "it''s" is a different key and
    // finds nothing.
    std::vector<Case> const cases = {
        {{}, {}},
        {{"claude:a", "claude:a", "claude:missing"}, {"claude:a"}},
        {{"claude:it's"}, {"claude:it's"}},
        {{"claude:it''s", "claude:a' OR '1'='1"}, {}},
        {{"codex:b", "claude:a", "claude:it's"}, {"claude:a", "claude:it's", "codex:b"}},
    };
    for (auto const& [keys, want] : cases) {
        auto text = catalog_rows(*fixture.engine, keys);
        ASSERT_TRUE(text) << text.error();

        Keys found;
        auto const answer = json::parse(*text);
        EXPECT_EQ(CatalogFixture::compact(answer), *text);
        for (auto const& row : answer["rows"])
            found.push_back(row["key"].get<std::string>());
        // Both sides are compared in key order, so the test does not fix the order in which rows
        // are returned.
        std::ranges::sort(found);
        EXPECT_EQ(found, want);
    }
    EXPECT_TRUE(row_request_in_budget(std::vector<std::string>(256, std::string(512, 'k'))));
    EXPECT_FALSE(row_request_in_budget(std::vector<std::string>(257, "k")));
    EXPECT_FALSE(row_request_in_budget(std::vector<std::string> {std::string(513, 'k')}));
}

TEST(ActiveProjectScaffolds, CountsByStatusWithoutWhatIsHiddenTaggedWithTheirInputs)
{
    CatalogFixture fixture;
    // The values after the project name are archived, start and status. claude:old is both
    // archived and running, and the counts below expect it under archived only, which leaves
    // running at 1.
    fixture.add({
        {"claude:run", 100, "/w/app", "t", "app", false, 0, "running"},
        {"claude:wait", 90, "/w/app", "t", "app", false, 0, "waiting"},
        {"claude:old", 80, "/w/app", "t", "app", true, 0, "running"},
        {"claude:hidden", 70, "/w/app", "t", "app", false, 0, "quiet"},
        {"claude:gone", 60, "/w/secret"},
        {"claude:nofolder", 0, "?"},
    });
    // Both marks equal their row's date in milliseconds and therefore hold: the quiet session is
    // not counted, and /w/secret, whose only row is covered, disappears as a project. Two marks
    // make revision 2.
    fixture.hide_session("claude:hidden", 70'000);
    fixture.hide_project("/w/secret", 60'000);
    fixture.engine->last_scan.with([](LastScan& last) { last.seq = 7; });

    auto text = active_project_scaffolds(*fixture.engine);
    ASSERT_TRUE(text) << text.error();
    auto answer = json::parse(*text);
    EXPECT_EQ(answer["seq"], 7);
    EXPECT_EQ(answer["revision"], 2);
    ASSERT_EQ(answer["projects"].size(), 2u) << answer.dump();
    auto const& app = answer["projects"][0];
    auto const& none = answer["projects"][1];
    EXPECT_EQ(none["root"], "?");
    EXPECT_EQ(none["name"], "No folder recorded");
    EXPECT_TRUE(none["last_activity"].is_null());
    EXPECT_EQ(app["counts"], json({{"archived", 1}, {"moved", 0}, {"quiet", 0}, {"running", 1}, {"suggested", 0},
                                 {"waiting", 1}}));
    // A scaffold carries counts only; its sessions list is present but empty.
    EXPECT_EQ(app["sessions"], json::array());
    EXPECT_EQ(text->substr(0, 12), R"({"projects":)");
}

// The answer kept for an unchanged catalog must follow every change that
// moves the counts: a write, a mark added or taken off, a mark that stops
// holding once its session is newer, while the tags are always the call's own.
TEST(ActiveProjectScaffolds, AKeptAnswerFollowsWritesMarksAndTags)
{
    CatalogFixture fixture;
    fixture.add({
        {"claude:a", 100, "/w/app", "t", "app", false, 0, "running"},
        {"claude:b", 90, "/w/app", "t", "app", false, 0, "waiting"},
        {"claude:c", 80, "/w/lib", "t", "lib", false, 0, "quiet"},
    });
    // On failure this returns an empty string, which json::parse then rejects by throwing, so a
    // failed call cannot pass as an answer without projects.
    auto const scaffolds = [&] {
        auto text = active_project_scaffolds(*fixture.engine);
        EXPECT_TRUE(text) << text.error();
        return text ? *text : std::string();
    };
    // Empties the caches first, so the answer is worked out anew. Comparing it with the answer
    // just given shows that a kept one has not gone stale.
    auto const fresh = [&] {
        scanner::cache::reset_all_caches_for_tests();
        return scaffolds();
    };
    // Gives an empty object when the root is not listed, which cannot equal the six counts that
    // counted builds.
    auto const counts = [](std::string const& text, std::string const& root) {
        json out = json::object();
        auto const answer = json::parse(text);
        for (auto const& project : answer["projects"])
            if (project["root"] == root)
                out = project["counts"];
        return out;
    };
    auto const counted = [&](int running, int waiting) {
        return json({{"archived", 0}, {"moved", 0}, {"quiet", 0}, {"running", running}, {"suggested", 0},
            {"waiting", waiting}});
    };

    auto const first = scaffolds();
    EXPECT_EQ(scaffolds(), first);
    EXPECT_EQ(fresh(), first);

    // 95'000 ms covers the row dated 90, so the waiting count drops to 0 while the running session
    // stays.
    fixture.hide_session("claude:b", 95'000);
    auto const hidden = scaffolds();
    EXPECT_EQ(counts(hidden, "/w/app"), counted(1, 0));
    EXPECT_EQ(json::parse(hidden)["revision"], 1);
    EXPECT_EQ(fresh(), hidden);

    // The session moves past its mark: counted again, the marks as they were.
    fixture.add({{"claude:b", 120, "/w/app", "t", "app", false, 0, "waiting"}});
    // The revision has not changed here; only the row's date has, from 90 to 120, past the mark at
    // 95. An answer kept by revision alone would still show waiting as 0.
    EXPECT_EQ(counts(scaffolds(), "/w/app"), counted(1, 1));

    // The mark is on /w/lib only. claude:b in /w/app is dated below 200 as well and is not
    // affected.
    fixture.hide_project("/w/lib", 200'000);
    auto const without_lib = json::parse(scaffolds());
    ASSERT_EQ(without_lib["projects"].size(), 1u);
    EXPECT_EQ(without_lib["projects"][0]["root"], "/w/app");

    // Taking marks off must raise the revision by hand, since this does not go through the
    // fixture's helpers: two marks and this change give the 3 expected below. The session mark on
    // claude:b stays but no longer holds.
    fixture.engine->hidden.with([](store::HiddenState& state) {
        state.projects.clear();
        state.revision += 1;
    });
    // Changes a tag and none of the counts; the next answer must carry 9 even where the counts
    // could be reused.
    fixture.engine->last_scan.with([](LastScan& last) { last.seq = 9; });
    auto const again = scaffolds();
    EXPECT_EQ(json::parse(again)["projects"].size(), 2u);
    EXPECT_EQ(json::parse(again)["seq"], 9);
    EXPECT_EQ(json::parse(again)["revision"], 3);
    EXPECT_EQ(fresh(), again);
}
