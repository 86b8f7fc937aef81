/*
 * Checks the JSON that a session catalog gives out: one summary per project root and one view per
 * row. Most tests write rows into a SQLite catalog through a fixture, read them back through the
 * fixture's own handle or a separately opened reader, and compare with literal JSON, down to
 * member order. The later tests compare with a second way of reaching the same answer: a single
 * GROUP BY query whose rows are folded into objects here, run over values drawn by a seeded
 * generator. Errors are turned into strings as well, so both sides must also agree on how they
 * fail. A change to the summary rules has to be made in that folding code too, or these
 * comparisons break.
 */
#include "engine/catalog/row_views.h"
#include "engine/catalog/summaries.h"

#include "engine/catalog/views.h"
#include "engine/catalog/writer.h"

#include "tests/support/catalog_fixture.h"

#include "engine/foundations/timefmt.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::catalog;
using json = nlohmann::json;

namespace {

// 2023-11-14T22:13:20Z
constexpr double kT = 1'700'000'000;

// Defaults let a test name just the members it cares about. Designated initializers must follow
// the declaration order, so moving a member here breaks the calls below.
struct RowSpec {
    std::string key = {};
    std::string root = "/w/app";
    std::string project_name = "app";
    std::string status = "quiet";
    // Seconds since the epoch; 0 stands for a row with no known time, which the summaries show as
    // a null last_activity.
    double updated = 0;
    bool archived = false;
};

// Splits the key at its first colon: "claude:r1" gives tool "claude" and id "r1". With no colon,
// find returns npos, npos + 1 wraps to 0, and both tool and id become the whole key.
Row make_row(RowSpec const& spec)
{
    Row row;
    row.key = spec.key;
    row.tool = spec.key.substr(0, spec.key.find(':'));
    row.id = spec.key.substr(spec.key.find(':') + 1);
    row.account = "acct";
    row.root = spec.root;
    row.project_name = spec.project_name;
    row.status = spec.status;
    row.updated = spec.updated;
    row.archived = spec.archived;
    return row;
}

struct SummaryFixture : vorna::testing::CatalogFixture {
    void add(std::vector<RowSpec> const& specs)
    {
        std::vector<Row> rows;
        for (auto const& spec : specs)
            rows.push_back(make_row(spec));
        write(rows);
    }

    // A failed read is recorded as a test failure and then replaced by an empty array, so the
    // calling test runs on and its own checks fail as well. Taking the handle as a parameter lets
    // one test compare the fixture's catalog with a reader.
    json summaries(MetadataCatalog& handle)
    {
        auto list = project_summaries(handle);
        EXPECT_TRUE(list) << list.error();
        return list.value_or(json::array());
    }
};

// Linear search by root. A root that is not listed comes back as JSON null, so tests check for
// absence with is_null().
json summary_of(json const& list, std::string const& root)
{
    for (auto const& summary : list)
        if (summary["root"] == root)
            return summary;
    return nullptr;
}

// Fills nearly every member with a distinct value, so that a mixed-up member shows in the expected
// text. The quotes in the title exercise escaping, and the quarter second in the updated time
// exercises milliseconds.
Row claude_row()
{
    Row row;
    row.key = "claude:3f2a";
    row.tool = "claude";
    row.id = "3f2a";
    row.title = "Fix the \"build\"";
    row.account = "acct-1";
    row.local_id = "local_abc";
    row.cli_id = "cli-1";
    row.cwd = "/w/app/sub";
    row.root = "/w/app";
    row.project_name = "app";
    row.source = "/h/.claude/projects/-w-app/3f2a.jsonl";
    row.parent = "p-1";
    row.subagents = 2;
    row.prompts = 3;
    row.source_ts = kT;
    row.updated = kT + 0.25;
    row.status = "running";
    row.surface = "desktop";
    row.started_ts = kT - 10'000;
    row.wait_kind = "ask";
    row.entry = "claude-desktop";
    row.folder_gone = true;
    return row;
}

// The sparse counterpart: it sets no root, times or ids of other sessions, so its view shows what
// unset members turn into, such as a project_root of "?" and a null last_activity.
Row codex_row()
{
    Row row;
    row.key = "codex:019a";
    row.tool = "codex";
    row.id = "019a";
    row.title = "Refactor";
    row.account = "default";
    row.codex_store = "12:34";
    row.archived = true;
    row.status = "waiting";
    row.purged = "gone";
    return row;
}

SqliteRow text_row(std::string text)
{
    return {SqliteValue::text(std::move(text))};
}

// The stored text of a row, for feeding row_views without a database. If encoding fails, the test
// is marked failed and an empty text is returned.
std::string encoded(Row const& row)
{
    auto text = encode_row(row);
    EXPECT_TRUE(text) << text.error();
    return text.value_or("");
}

} // namespace

// For /w/app the two archived rows count only under "archived", whatever their status, yet still
// move last_activity: kT + 300 is 22:18:20. The newest open row is at kT + 200.25, hence
// last_open_activity 22:16:40.250. A root with only archived or undated rows has no
// last_open_activity member at all, and a status outside the known counters adds to no count but
// its time still matters, as kT + 400 does for /w/odd.
TEST(ProjectSummaries, CountsAndTimesPerRoot)
{
    SummaryFixture fixture;
    fixture.add({
        {.key = "claude:r1", .status = "running", .updated = kT},
        {.key = "claude:r2", .status = "running", .updated = kT + 100},
        {.key = "codex:r3", .status = "running", .updated = kT + 200.25},
        {.key = "claude:a1", .status = "waiting", .updated = kT + 300, .archived = true},
        {.key = "claude:a2", .status = "running", .updated = kT + 50, .archived = true},
        {.key = "claude:o1", .root = "/w/old", .project_name = "old", .updated = 1'600'000'000, .archived = true},
        {.key = "claude:u1", .root = "/w/undated", .project_name = "undated", .status = "waiting"},
        {.key = "claude:u2", .root = "/w/undated", .project_name = "undated", .status = "suggested"},
        {.key = "claude:n1", .root = "?", .project_name = "something", .updated = kT},
        {.key = "claude:x1", .root = "/w/odd", .project_name = "odd", .status = "unknown", .updated = kT + 400},
        {.key = "claude:x2", .root = "/w/odd", .project_name = "odd", .status = "moved", .updated = kT},
    });
    // A name that is not text falls back to the root's last part.
    fixture.exec("INSERT INTO catalog VALUES('claude:f1',?1,'/w/from-root//','t','quiet',0,'{}',x'00')", {kT});

    auto list = project_summaries(fixture.catalog);
    ASSERT_TRUE(list) << list.error();
    // Compared as one string, so the order of roots and members is part of the check. Roots are in
    // byte order, which puts "?" (0x3F) after everything starting with "/" (0x2F).
    EXPECT_EQ(list->dump(),
        "["
        R"({"counts":{"archived":2,"moved":0,"quiet":0,"running":3,"suggested":0,"waiting":0},)"
        R"("last_activity":"2023-11-14T22:18:20+00:00","last_open_activity":"2023-11-14T22:16:40.250+00:00",)"
        R"("name":"app","root":"/w/app","sessions":[]},)"
        R"({"counts":{"archived":0,"moved":0,"quiet":1,"running":0,"suggested":0,"waiting":0},)"
        R"("last_activity":"2023-11-14T22:13:20+00:00","last_open_activity":"2023-11-14T22:13:20+00:00",)"
        R"("name":"from-root","root":"/w/from-root//","sessions":[]},)"
        R"({"counts":{"archived":0,"moved":1,"quiet":0,"running":0,"suggested":0,"waiting":0},)"
        R"("last_activity":"2023-11-14T22:20:00+00:00","last_open_activity":"2023-11-14T22:20:00+00:00",)"
        R"("name":"odd","root":"/w/odd","sessions":[]},)"
        R"({"counts":{"archived":1,"moved":0,"quiet":0,"running":0,"suggested":0,"waiting":0},)"
        R"("last_activity":"2020-09-13T12:26:40+00:00","name":"old","root":"/w/old","sessions":[]},)"
        R"({"counts":{"archived":0,"moved":0,"quiet":0,"running":0,"suggested":1,"waiting":1},)"
        R"("last_activity":null,"name":"undated","root":"/w/undated","sessions":[]},)"
        R"({"counts":{"archived":0,"moved":0,"quiet":1,"running":0,"suggested":0,"waiting":0},)"
        R"("last_activity":"2023-11-14T22:13:20+00:00","last_open_activity":"2023-11-14T22:13:20+00:00",)"
        R"("name":"No folder recorded","root":"?","sessions":[]})"
        "]");

    // A reader opened on the same file must give the same answer as the handle that wrote the
    // rows.
    auto reader = open_catalog_reader(fixture.path);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(fixture.summaries(*reader), *list);
}

TEST(ProjectSummaries, HiddenMarksLeaveOutProjectsAndSessions)
{
    SummaryFixture fixture;
    fixture.add({
        {.key = "claude:r1", .status = "running", .updated = kT},
        {.key = "claude:r2", .status = "running", .updated = kT + 100},
        {.key = "claude:h1", .root = "/w/hidden", .project_name = "hidden", .updated = kT},
    });
    HiddenFilterLists lists;
    // Marks are in milliseconds while rows hold seconds: 1'700'000'100'000 is kT + 100, exactly
    // the time of claude:r2. A mark as old as the row's last activity is therefore enough to hide
    // it.
    lists.sessions = {{"claude:r2", std::nullopt, 1'700'000'100'000}};
    lists.projects = {{"/w/hidden", 1'700'000'000'000}};
    auto reader = apply_hidden_filter(fixture.path, lists);
    ASSERT_TRUE(reader) << reader.error();

    auto list = fixture.summaries(*reader);
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["root"], "/w/app");
    EXPECT_EQ(list[0]["counts"]["running"], 1);
    // With claude:r2 hidden, the time falls back from kT + 100 to that of claude:r1, so hidden
    // sessions affect times as well as counts.
    EXPECT_EQ(list[0]["last_activity"], "2023-11-14T22:13:20+00:00");

    // The marks belong to the reader they were applied to; the fixture's own handle still lists
    // both projects.
    EXPECT_EQ(fixture.summaries(fixture.catalog).size(), 2u);
}

TEST(ProjectSummaries, KeepsTheMostRecentlyActiveRootsUpToTheCap)
{
    SummaryFixture fixture;
    // The cap's worth of roots less one, all newer than the two that share the oldest time.
    fixture.exec("INSERT INTO catalog WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1) "
                 "SELECT 'claude:r'||i,1000+i,printf('/r/%05d',i),'t','quiet',0,'{}','p' FROM n",
        {kSummaryRootCap - 1});
    // These two make one root more than the cap, so one must go. Both have time 10, and the tie is
    // settled by root, which keeps /s/a. Inserting /s/b first shows that insertion order does not
    // decide it.
    fixture.exec("INSERT INTO catalog VALUES('claude:b','10','/s/b','t','quiet',0,'{}','p'),"
                 "('claude:a','10','/s/a','t','quiet',0,'{}','p')");

    auto list = fixture.summaries(fixture.catalog);
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kSummaryRootCap));
    EXPECT_FALSE(summary_of(list, "/s/a").is_null());
    EXPECT_TRUE(summary_of(list, "/s/b").is_null());
    EXPECT_FALSE(summary_of(list, "/r/00001").is_null());
}

// The status is stored as "running" but shown as "quiet", and the wait kind "ask" then gives no
// reason_kind. The start time is 10'000 seconds, or 2:46:40, before kT, which gives 19:26:40.
TEST(RowView, ClaudeRowMembersInByteOrder)
{
    EXPECT_EQ(row_view(claude_row()),
        R"({"account":"acct-1","app":"desktop","archived":false,"cli_session_id":"cli-1","cwd":"/w/app/sub",)"
        R"("entry":"claude-desktop","folder_gone":true,"id":"3f2a","key":"claude:3f2a","kind":"human",)"
        R"("last_activity":"2023-11-14T22:13:20.250+00:00","live":null,"local_id":"local_abc","new":false,)"
        R"("project":"app","project_root":"/w/app","prompts":3,"purged":null,"reason":null,"reason_kind":null,)"
        R"("spawned_from":{"id":"p-1"},"started_at":"2023-11-14T19:26:40+00:00","status":"quiet","subagents":2,)"
        R"("surface":"desktop","time_bucket":"older","title":"Fix the \"build\"","tool":"claude"})");
}

TEST(RowView, CodexRowMembersInByteOrder)
{
    EXPECT_EQ(row_view(codex_row()),
        R"({"account":"default","app":"terminal","archived":true,"cli_session_id":null,"cwd":null,"entry":null,)"
        R"("folder_gone":false,"id":"019a","key":"codex:019a","kind":"human","last_activity":null,"live":null,)"
        R"("local_id":null,"new":false,"project":"","project_root":"?","prompts":0,"purged":"gone","reason":null,)"
        R"("reason_kind":"unread","spawned_from":null,"started_at":null,"status":"waiting","subagents":0,)"
        R"("surface":"cli","time_bucket":"older","title":"Refactor","tool":"codex"})");
}

// The expected text comes from the library's own dump with invalid bytes replaced, so row_view has
// to match it in both escaping and replacement.
TEST(RowView, TextsAreEscapedAsTheJsonLibraryDumpsThem)
{
    Row row = claude_row();
    row.title = "q\"b\\n\nc\x01\x7f \xC3\xA9 \xF0\x9F\x9A\x80";
    // Covers different forms of broken UTF-8: a lead byte without its continuation, bytes that can
    // never occur, a three-byte sequence cut short, and an encoded surrogate.
    row.project_name = "bad \xC3 \xFF\xFE \xE2\x82 end \xED\xA0\x80";
    row.parent = "\x80lone";
    auto const view = row_view(row);
    for (auto const& text : {row.title, row.project_name, *row.parent}) {
        auto const dumped = json(text).dump(-1, ' ', false, json::error_handler_t::replace);
        EXPECT_NE(view.find(dumped), std::string::npos) << dumped;
    }
    // The library keeps object members sorted and dumps without spaces, so an unchanged round trip
    // shows that the view has sorted members, no extra whitespace and canonical escapes.
    EXPECT_EQ(json::parse(view).dump(), view);
}

TEST(RowView, StatusReasonKindAndAppByRow)
{
    struct Case {
        std::string tool;
        std::string status;
        std::optional<std::string> wait_kind;
        std::string surface;
        std::optional<std::string> entry;
        std::string want_status;
        json want_reason_kind;
        std::string want_app;
    };
    // Pairs of rows differ in what decides the result. Waiting without a wait kind gives "unread"
    // for codex but "needs you" for opencode, while "offer" becomes "suggested" and "ask" stays. A
    // desktop surface wins over an sdk entry: the sdk-ts row is "desktop", while the sdk-py row on
    // the cli is "automated".
    std::vector<Case> cases = {
        {"claude", "suggested", std::nullopt, "cli", std::nullopt, "suggested", "suggested", "terminal"},
        {"codex", "waiting", std::nullopt, "desktop", std::nullopt, "waiting", "unread", "desktop"},
        {"opencode", "waiting", std::nullopt, "cli", std::nullopt, "waiting", "needs you", "terminal"},
        {"claude", "waiting", "offer", "cli", "sdk-py", "waiting", "suggested", "automated"},
        {"claude", "waiting", "ask", "desktop", "sdk-ts", "waiting", "ask", "desktop"},
        {"claude", "quiet", std::nullopt, "cli", "claude-desktop", "quiet", nullptr, "desktop"},
        {"claude", "running", "ask", "cli", "cli", "quiet", nullptr, "terminal"},
        {"antigravity", "moved", std::nullopt, "cli", "sdk", "moved", nullptr, "terminal"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.status + " " + c.wait_kind.value_or("-") + " " + c.entry.value_or("-"));
        Row row;
        row.key = c.tool + ":x";
        row.tool = c.tool;
        row.status = c.status;
        row.wait_kind = c.wait_kind;
        row.surface = c.surface;
        row.entry = c.entry;
        auto view = json::parse(row_view(row));
        EXPECT_EQ(view["status"], c.want_status);
        EXPECT_EQ(view["reason_kind"], c.want_reason_kind);
        EXPECT_EQ(view["app"], c.want_app);
        // Members without a value are written as null and not left out, so the count is the same
        // for each row.
        EXPECT_EQ(view.size(), 28u);
    }
}

TEST(RowView, TimesShowMillisecondsOnlyWhenThereAreAny)
{
    Row row = codex_row();
    row.updated = kT;
    // Doubles of this size lie about 0.0000002 apart, so the fraction is held only nearly; the
    // text must still read 19.999. The whole-second time above must come out with no fraction.
    row.started_ts = kT - 0.001;
    auto view = json::parse(row_view(row));
    EXPECT_EQ(view["last_activity"], "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(view["started_at"], "2023-11-14T22:13:19.999+00:00");
}

TEST(RowViews, ViewsEveryRowOrFailsOnTheFirstBadOne)
{
    std::string const first = encoded(claude_row());
    std::string const second = encoded(codex_row());
    // Only the text columns produce views. The blob, the row with no columns and the null are
    // skipped without an error, which leaves two views out of five rows.
    SqliteRows good = {text_row(first), {SqliteValue::blob(second)}, {}, {SqliteValue::null()}, text_row(second)};
    auto views = row_views(good);
    ASSERT_TRUE(views) << views.error();
    EXPECT_EQ(*views, "[" + row_view(claude_row()) + "," + row_view(codex_row()) + "]");

    // One byte over the budget fails the whole call, even with good rows on both sides; no partial
    // array is returned. The text is all spaces, so the budget error, not the invalid-row one,
    // shows that size is what gets reported.
    SqliteRows oversized = {text_row(first), text_row(std::string(kRowBudget + 1, ' ')), text_row(second)};
    auto refused = row_views(oversized);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kRowExceedsBudget);

    // Well-formed JSON is not enough: an object with only a key is refused as an invalid row.
    SqliteRows invalid = {text_row(first), text_row(R"({"key":"claude:x"})"), text_row(second)};
    auto unreadable = row_views(invalid);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), kRowInvalid);

    auto none = row_views({});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, "[]");
}

namespace {

// --- the summaries as the grouped query gives them ---
//
// The one grouped query, folded into objects as its rows come: what
// project_summaries answers, however it reads the rows.

SqliteValue const& result_column(SqliteRow const& row, std::size_t index)
{
    // Static, so the reference handed back for a missing column stays valid after the call.
    static SqliteValue const null_value;
    return index < row.size() ? row[index] : null_value;
}

// Truth by storage class: numbers count when not zero, so -1 and 2.5 are archived. Texts and blobs
// count when not empty, whatever they say, so the text "0" would be archived too. Null is not
// archived.
bool archived_value(SqliteValue const& value)
{
    if (auto integer = value.as_integer())
        return *integer != 0;
    if (auto real = value.as_float())
        return *real != 0;
    if (auto const* text = value.as_text())
        return !text->empty();
    if (auto const* blob = value.as_blob())
        return !blob->empty();
    return false;
}

// Walks back over trailing slashes to the last non-empty part. For "/w/from-root//" end goes from
// 14 to 13 to 12, then the slash at 2 gives start 3 and the result "from-root". A root of nothing
// but slashes, or an empty one, is returned unchanged.
std::string last_part(std::string const& root)
{
    std::size_t end = root.size();
    while (end > 0) {
        auto slash = root.rfind('/', end - 1);
        auto start = slash == std::string::npos ? 0 : slash + 1;
        if (start < end)
            return root.substr(start, end - start);
        if (slash == std::string::npos)
            break;
        end = slash;
    }
    return root;
}

json local_text(double t)
{
    auto text = timefmt::local_time_text_ms(t);
    return text ? json(*text) : json(nullptr);
}

// Builds the reference answer. SQL groups by root, status and archived, and the loop merges the
// groups of each root into one object.
vorna::Result<json> defined_summaries(MetadataCatalog& catalog)
{
    // Hidden marks change which rows are counted, but the inner query ranks roots over the
    // available view in either case. A hidden project therefore still takes one of the 8192
    // places, though it adds no object.
    std::string const view = catalog.hidden_view ? "temp.active_catalog" : "temp.available_catalog";
    // The reference answer is read to its end whatever the machine's load:
    // the half-second deadline is kept by the reads under test.
    auto rows = sqlite_query_rows(catalog.conn,
        "SELECT root,status,archived,count(*),max(updated),min(project_name) FROM " + view
            + " WHERE root IN (SELECT root FROM temp.available_catalog GROUP BY root ORDER BY max(updated) DESC, root"
              " LIMIT 8192) GROUP BY root,status,archived ORDER BY root",
        {}, SqliteDeadline::None);
    if (!rows)
        return vorna::fail(rows.error());
    struct Folded {
        json object;
        double newest = 0;
        double newest_open = 0;
    };
    // Keyed by text, which does more than sort: roots that are not text all become "" and share
    // one object with the empty root, though SQL groups them apart.
    std::map<std::string, Folded> folded;
    for (auto const& row : *rows) {
        auto const* root_text = result_column(row, 0).as_text();
        std::string const root = root_text ? *root_text : "";
        auto [at, created] = folded.try_emplace(root);
        auto& summary = at->second;
        if (created) {
            // The name is settled by the first group met for a root and never revised, even if a
            // later group has a lesser one. The "?" root has a fixed name, whatever its rows say.
            std::string name = root == "?" ? "No folder recorded"
                : result_column(row, 5).as_text() ? *result_column(row, 5).as_text()
                                                  : last_part(root);
            json counts = json::object();
            for (auto counter : {"running", "waiting", "suggested", "moved", "quiet", "archived"})
                counts[counter] = std::uint64_t {0};
            summary.object = json {{"root", root}, {"name", name}, {"counts", counts}, {"sessions", json::array()},
                {"last_activity", nullptr}};
        }
        bool const archived = archived_value(result_column(row, 2));
        std::string counter = "archived";
        if (!archived)
            counter = result_column(row, 1).as_text() ? *result_column(row, 1).as_text() : "quiet";
        auto& counts = summary.object["counts"];
        // Counters are fixed to the six set up above, so a status such as "unknown" or "Quiet" is
        // dropped from the counts, while its time is still used below.
        if (counts.contains(counter)) {
            std::uint64_t amount = 0;
            if (auto integer = result_column(row, 3).as_integer())
                amount = *integer > 0 ? static_cast<std::uint64_t>(*integer) : 0;
            counts[counter] = counts[counter].get<std::uint64_t>() + amount;
        }
        // SQLite orders numbers before texts and texts before blobs, so max(updated) of a group
        // holding kT and "abc" is "abc". That is neither integer nor float and counts as 0, which
        // hides the number kT of the same group.
        auto const& newest = result_column(row, 4);
        double const t
            = newest.as_integer() ? static_cast<double>(*newest.as_integer()) : newest.as_float().value_or(0);
        // Starting from 0 with a strict comparison means zero and negative times leave
        // last_activity null. The newest time is kept even if it has no text form, and then the
        // null it produces is not replaced by an older time.
        if (t > summary.newest) {
            summary.newest = t;
            summary.object["last_activity"] = local_text(t);
        }
        // This member is created only here, so it is missing, not null, for a root without a dated
        // open group.
        if (!archived && t > summary.newest_open) {
            summary.newest_open = t;
            summary.object["last_open_activity"] = local_text(t);
        }
    }
    json list = json::array();
    // The map gives the roots in byte order. This matters for blob roots: SQL returns them last,
    // but here they belong to "", which comes first.
    for (auto& [root, summary] : folded)
        list.push_back(std::move(summary.object));
    return list;
}

// Gives success and failure one comparable form, so a single equality check covers the answer and
// the error message alike.
std::string answer_of(vorna::Result<json> const& result)
{
    return result ? result->dump() : "error: " + result.error();
}

// The text form, which must be the array's dump byte for byte.
std::string text_answer_of(MetadataCatalog& catalog)
{
    auto text = project_summaries_text(catalog);
    return text ? *text : "error: " + text.error();
}

// A fixed sequence of choices, the same on every run and platform.
class Dice {
public:
    explicit Dice(std::uint64_t seed) : m_state(seed) {}

    // One step of SplitMix64. Unsigned arithmetic wraps by definition, so a seed gives the same
    // steps everywhere. n must not be zero, so pick needs a list with at least one item.
    std::size_t below(std::size_t n)
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return static_cast<std::size_t>((z ^ (z >> 31)) % n);
    }

    template <class T>
    T const& pick(std::vector<T> const& items)
    {
        return items[below(items.size())];
    }

private:
    std::uint64_t m_state;
};

// Column values of every kind the table can hold, the writer's and others'.
std::vector<SqliteParam> const kRoots = {std::string("/w/app"), std::string("/w/app/"), std::string("/w/b//"),
    std::string("?"), std::string(""), std::string("/w/\xC3\x89t\xC3\xA9"), std::string("plain"),
    std::string("/w/\"q\"\\\t\x01\x7f"),
    SqliteBlob {"/w/app"}, SqliteBlob {""}, std::string("/w/c")};
std::vector<SqliteParam> const kStatuses = {std::string("running"), std::string("waiting"),
    std::string("suggested"), std::string("moved"), std::string("quiet"), std::string("unknown"), std::string(""),
    SqliteBlob {"quiet"}, std::string("Quiet")};
// Zero is listed twice to make open rows somewhat more frequent.
std::vector<SqliteParam> const kArchived = {std::int64_t {0}, std::int64_t {0}, std::int64_t {1}, std::int64_t {2},
    std::int64_t {-1}, 2.5, 0.0, std::string("yes"), std::string(""), SqliteBlob {"\x00"}, SqliteBlob {""}};
// Mixes times that can be shown with ones that can't be used as numbers, plus zero, a negative and
// a huge value, to reach the edge cases of the newest-time rule.
std::vector<SqliteParam> const kUpdated = {0.0, -5.0, kT + 0.25, 1'600'000'000.0, std::string("abc"),
    SqliteBlob {"\x01"}, 1e300, kT + 0.001, kT + 86'400.5, kT};
std::vector<SqliteParam> const kNames = {std::string("app"), std::string("App"), std::string("b"), std::string(""),
    SqliteBlob {"a"}, std::string("\xC3\xA9t\xC3\xA9")};

// Keys are the prefix with a running number, so 300 rows with "claude:k" run from claude:k0 to
// claude:k299; the hidden-marks test names two of them. One transaction spares a commit for each
// row.
void insert_rows(SummaryFixture& fixture, Dice& dice, int count, std::string const& prefix)
{
    fixture.exec("BEGIN");
    for (int i = 0; i < count; ++i) {
        // The braces matter: items of a braced list are evaluated left to right, so the dice are
        // drawn in a fixed order. As plain function arguments their order would be unspecified,
        // and a seed could give other rows on another compiler.
        fixture.exec("INSERT INTO catalog VALUES(?1,?2,?3,'t',?4,?5,'{}',?6)",
            {prefix + std::to_string(i), dice.pick(kUpdated), dice.pick(kRoots), dice.pick(kStatuses),
                dice.pick(kArchived), dice.pick(kNames)});
    }
    fixture.exec("COMMIT");
}

// The statements a connection starts that hold a part of SQL.
class StatementLog {
public:
    // SQLite keeps the address of this object for its callback, and a connection has one trace
    // callback at a time. The catalog must outlive the log.
    explicit StatementLog(MetadataCatalog& catalog) : m_db(catalog.conn.raw())
    {
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &StatementLog::record, this);
    }
    // Clears the callback before the object goes away; otherwise the next statement would write
    // into a destroyed log.
    ~StatementLog() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }
    // A copy would not be the registered object, and its destructor would stop the original's
    // trace.
    StatementLog(StatementLog const&) = delete;
    StatementLog& operator=(StatementLog const&) = delete;

    std::size_t count(std::string_view part) const
    {
        return static_cast<std::size_t>(std::ranges::count_if(m_sql, [&](std::string const& sql) {
            return sql.find(part) != std::string::npos;
        }));
    }

private:
    static int record(unsigned, void* self, void* stmt, void*)
    {
        // The text belongs to the statement, so it is copied into the log. It is the SQL as
        // prepared, with its parameters not filled in, which keeps searches for a part of it
        // independent of bound values.
        if (char const* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)))
            static_cast<StatementLog*>(self)->m_sql.emplace_back(sql);
        return 0;
    }

    sqlite3* m_db;
    std::vector<std::string> m_sql;
};

// Must stay the exact start of the query in defined_summaries, since the log is searched for it
// literally.
constexpr std::string_view kGroupedQuery = "SELECT root,status,archived,count(*)";

} // namespace

TEST(ProjectSummariesReading, AgreesWithTheGroupedQueryOnValuesOfEveryKind)
{
    for (std::uint64_t seed : {1, 2, 3, 4}) {
        SCOPED_TRACE(seed);
        SummaryFixture fixture;
        Dice dice(seed);
        insert_rows(fixture, dice, 400, "claude:k");
        auto reader = open_catalog_reader(fixture.path);
        ASSERT_TRUE(reader) << reader.error();
        auto defined = defined_summaries(*reader);
        ASSERT_TRUE(defined) << defined.error();
        // Started after the reference answer was built, so the grouped query run for that is not
        // in the log.
        StatementLog log(*reader);
        EXPECT_EQ(answer_of(project_summaries(*reader)), answer_of(defined));
        EXPECT_EQ(text_answer_of(*reader), answer_of(defined));
        // Gathered from one pass over the view, not from the grouped query.
        EXPECT_EQ(log.count(kGroupedQuery), 0u);
        // Two reads were made, one for the JSON and one for the text form, and each may pass over
        // the view once.
        EXPECT_EQ(log.count("SELECT root,status,archived,updated,project_name FROM"), 2u);
    }
}

// Groups sort by status, then archived, with texts before blobs. For /w/n the first is ("quiet",
// 0), whose only name is "theta"; "alpha" is the least name of the root but sits in the
// blob-status group, which comes last. Code taking the least name over the whole root would fail
// here.
TEST(ProjectSummariesReading, NamesComeFromTheFirstGroupOfTheirRoot)
{
    SummaryFixture fixture;
    // One root whose groups each carry another least name, written in several orders.
    fixture.exec("INSERT INTO catalog VALUES('claude:1',1.0,'/w/n','t','waiting',0,'{}','zeta'),"
                 "('claude:2',2.0,'/w/n','t','quiet',1,'{}','eta'),('claude:3',3.0,'/w/n','t','quiet',0,'{}','theta'),"
                 "('claude:4',4.0,'/w/n','t',x'00',0,'{}','alpha'),('claude:5',5.0,'/w/n','t','quiet','x','{}','beta'),"
                 "('claude:6',6.0,'/w/n','t','quiet',0.5,'{}','gamma'),"
                 "('claude:7',7.0,'/w/m','t','quiet',0,'{}',x'00'),('claude:8',8.0,'/w/m','t','Quiet',0,'{}','delta'),"
                 "('claude:9',9.0,'/w/m','t','quiet',0,'{}','omega')");
    auto defined = defined_summaries(fixture.catalog);
    ASSERT_TRUE(defined) << defined.error();
    EXPECT_EQ(answer_of(project_summaries(fixture.catalog)), answer_of(defined));
    EXPECT_EQ(summary_of(*defined, "/w/n")["name"], "theta");
}

TEST(ProjectSummariesReading, AgreesUnderHiddenMarksAndAtTheRootCap)
{
    SummaryFixture fixture;
    Dice dice(9);
    insert_rows(fixture, dice, 300, "claude:k");
    HiddenFilterLists lists;
    lists.sessions = {{"claude:k7", std::nullopt, 4'000'000'000'000}, {"claude:k8", std::nullopt, 4'000'000'000'000}};
    // This mark and the session marks lie far in the future, well after kT, the time around which
    // most of the dated rows are set.
    lists.projects = {{"/w/b//", 4'000'000'000'000}};
    {
        auto hidden = apply_hidden_filter(fixture.path, lists);
        ASSERT_TRUE(hidden) << hidden.error();
        EXPECT_EQ(answer_of(project_summaries(*hidden)), answer_of(defined_summaries(*hidden)));
    }

    // Past the cap, some roots are left out, chosen by the available view even under hidden marks.
    fixture.exec("INSERT INTO catalog WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1) "
                 "SELECT 'codex:r'||i,CASE WHEN i%7=0 THEN 'late' ELSE 1000+i%50 END,printf('/r/%05d',i),'t',"
                 "'quiet',i%3,'{}','p' FROM n",
        {kSummaryRootCap});
    {
        auto reader = open_catalog_reader(fixture.path);
        ASSERT_TRUE(reader) << reader.error();
        auto defined = defined_summaries(*reader);
        ASSERT_TRUE(defined) << defined.error();
        // Blob roots and the empty root share one object, so fewer objects than roots are kept.
        EXPECT_LE(defined->size(), static_cast<std::size_t>(kSummaryRootCap));
        // 8150 is a multiple of 50 but not of 7, so it has the oldest time, 1000, and a late place
        // among the roots sharing it. Every seventh root has the text 'late', which sorts above
        // all numbers and so ranks as newest.
        EXPECT_TRUE(summary_of(*defined, "/r/08150").is_null());
        // Has the same time of 1000, but comes early in root order and so wins the tie for a
        // place.
        EXPECT_FALSE(summary_of(*defined, "/r/00050").is_null());
        EXPECT_EQ(answer_of(project_summaries(*reader)), answer_of(defined));
    }
    {
        auto hidden = apply_hidden_filter(fixture.path, lists);
        ASSERT_TRUE(hidden) << hidden.error();
        EXPECT_EQ(answer_of(project_summaries(*hidden)), answer_of(defined_summaries(*hidden)));
    }
    {
        // Hidden projects bring the filtered view under the cap; the available view still is over it.
        auto more = lists;
        // Hides thirty roots, /r/00007 to /r/00210, all with the text time 'late' and so all
        // ranked inside the cap.
        for (int i = 7; i <= 7 * 30; i += 7) {
            char root[16];
            std::snprintf(root, sizeof root, "/r/%05d", i);
            more.projects.push_back({root, 4'000'000'000'000});
        }
        auto hidden = apply_hidden_filter(fixture.path, more);
        ASSERT_TRUE(hidden) << hidden.error();
        auto defined = defined_summaries(*hidden);
        ASSERT_TRUE(defined) << defined.error();
        // Stays left out although the hidden roots made room, because they keep their places in
        // the ranking.
        EXPECT_TRUE(summary_of(*defined, "/r/08150").is_null());
        EXPECT_EQ(answer_of(project_summaries(*hidden)), answer_of(defined));
        EXPECT_EQ(text_answer_of(*hidden), answer_of(defined));
    }
}

// Each case adds rows with bytes that are not valid UTF-8 beside good ones. Agreement is what gets
// checked, not failure as such: where a group holds "app" and "z\xFF", min(project_name) gives
// "app", so the tested read has to answer as the grouped query does even though it meets the bad
// name on its way.
TEST(ProjectSummariesReading, FailsWhereTheGroupedQueryFails)
{
    struct Case {
        char const* name;
        std::string values;
    };
    std::vector<Case> cases = {
        {"least name not UTF-8", "('claude:x',1.0,'/w/app','t','quiet',0,'{}','\xFF')"},
        {"a later name not UTF-8", "('claude:x',1.0,'/w/app','t','quiet',0,'{}','z\xFF')"},
        {"status not UTF-8", "('claude:x',1.0,'/w/app','t','qu\xFF','{}',0,'app')"},
        {"root not UTF-8", "('claude:x',1.0,'/w/\xFF','t','quiet',0,'{}','app')"},
        {"newest time a text not UTF-8", "('claude:x','\xFF','/w/app','t','quiet',0,'{}','app')"},
        {"an older time not UTF-8", "('claude:x',1.0,'/w/app','t','quiet',0,'{}','app'),"
                                    "('claude:y',x'ff','/w/app','t','quiet',0,'{}','app')"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SummaryFixture fixture;
        // The good rows put valid values into the same root as the bad ones, and a second root
        // shows whether an error affects the whole answer or one project.
        fixture.add({{.key = "claude:a", .updated = kT}, {.key = "claude:b", .root = "/w/other", .updated = kT}});
        auto inserted = sqlite_execute(fixture.catalog.conn,
            "INSERT INTO catalog VALUES" + c.values);
        ASSERT_TRUE(inserted) << inserted.error();
        EXPECT_EQ(answer_of(project_summaries(fixture.catalog)), answer_of(defined_summaries(fixture.catalog)));
        EXPECT_EQ(text_answer_of(fixture.catalog), answer_of(defined_summaries(fixture.catalog)));
    }
}
