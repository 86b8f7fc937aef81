/*
 * Runs the engine's command functions directly against a temporary home and checks what each one
 * answers or refuses. Two sources feed the answers: the last scan held in memory, which tests fill
 * through last_scan.with, and the catalog database, which they fill with write_catalog. Session
 * and root lookups ask memory first and then the catalog, so several cases break or omit one
 * source to show which one answered. Scan requests are checked only where they are refused, so no
 * test here starts a scan.
 */
#include "engine/service/api/commands.h"

#include "engine/catalog/database.h"
#include "engine/catalog/writer.h"
#include "engine/service/api/listener.h"

#include "tests/support/temp_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace vorna::api;
using vorna::scanner::catalog::Row;
using vorna::testing::TempTree;

namespace {

// Counts updates so that a test can show that a refused request announced nothing. The counter is
// atomic, so it may be raised on one thread and read on another.
class CountingListener : public ScanListener {
public:
    void on_update(ScanUpdate const&) override { ++updates; }
    void log(std::string const&) override { }
    std::atomic<int> updates {0};
};

struct EngineFixture {
    TempTree tree;
    std::shared_ptr<CountingListener> listener = std::make_shared<CountingListener>();
    std::shared_ptr<Engine> engine;

    explicit EngineFixture(bool standin = false)
    {
        EngineSetup setup;
        setup.home = tree.root();
        setup.data_dir = tree.path("data");
        setup.cache_dir = tree.path("cache");
        setup.pinned_now_ms = 1'772'355'907'000;
        setup.listener = listener;
        setup.standin = standin;
        engine = new_engine(setup);
    }

    // Returns void because the ASSERT macros need it; they leave this helper, not the test that
    // called it.
    void write_catalog(std::vector<Row> const& rows) const
    {
        // Uses the engine's own catalog path, so the lookups under test open the same database.
        auto catalog = vorna::scanner::catalog::open_catalog(engine->settled_catalog_path);
        ASSERT_TRUE(catalog) << catalog.error();
        auto written = vorna::scanner::catalog::write_catalog_rows(*catalog, rows);
        ASSERT_TRUE(written) << written.error();
    }

    // Replaces only the hash and the document. The error and sequence number of the last scan stay
    // as they are.
    void publish(std::optional<std::string> hash, std::optional<std::string> json)
    {
        engine->last_scan.with([&](LastScan& last) {
            last.hash = std::move(hash);
            last.json = std::move(json);
        });
    }
};

// The key must be "tool:id", as the lookups are given it. Times here are in seconds, while the
// engine's pinned clock is in milliseconds.
Row catalog_row(std::string const& tool, std::string const& id)
{
    Row row;
    row.key = tool + ":" + id;
    row.tool = tool;
    row.id = id;
    row.account = "default";
    row.root = "/w/app";
    row.project_name = "app";
    row.updated = 1'772'000'000;
    row.source_ts = row.updated;
    return row;
}

} // namespace

// --- scan commands ---

TEST(ScanJson, HashLineFeedDocumentOrNothing)
{
    EngineFixture fixture;
    // Before the first scan there is neither hash nor document, and the answer is an empty string,
    // not an error.
    EXPECT_EQ(answer_scan_document(*fixture.engine), "");

    fixture.publish("0123456789abcdef", R"({"schema_version":2})");
    // The hash is on the first line and the document follows unchanged, so a reader can split at
    // the first newline.
    EXPECT_EQ(answer_scan_document(*fixture.engine), "0123456789abcdef\n{\"schema_version\":2}");

    // A failed scan keeps the good scan's document.
    fixture.engine->last_scan.with([](LastScan& last) {
        last.error = "the scan failed";
        last.seq += 1;
    });
    EXPECT_EQ(answer_scan_document(*fixture.engine), "0123456789abcdef\n{\"schema_version\":2}");

    // A hash without its document is worth nothing to the reader, so the answer is empty and not a
    // lone hash line.
    fixture.publish("0123456789abcdef", std::nullopt);
    EXPECT_EQ(answer_scan_document(*fixture.engine), "");
}

TEST(ScanRequests, RefusedWhileAScanRunsAndInStandInRuns)
{
    EngineFixture busy;
    // Takes the flight as a running scan would, without starting one, so both requests below find
    // it occupied.
    busy.engine->scan_flight.try_begin();
    request_scan(busy.engine);
    auto older = load_older_history(busy.engine);
    ASSERT_FALSE(older);
    EXPECT_EQ(older.error(), "A history update is already running. Try again in a moment.");
    EXPECT_EQ(busy.listener->updates, 0) << "a refused request announces nothing";
    // A refused request must not end the flight, which belongs to the scan that took it.
    EXPECT_TRUE(busy.engine->scan_flight.in_flight());

    EngineFixture standin(true);
    request_scan(standin.engine);
    EXPECT_FALSE(load_older_history(standin.engine));
    EXPECT_EQ(standin.listener->updates, 0);
    EXPECT_FALSE(standin.engine->scan_flight.in_flight());
}

TEST(DetailFocus, GenerationMovesOnlyWhenTheKeyChanges)
{
    std::optional<std::string> focused;
    std::atomic<std::uint64_t> generation {0};
    struct Step {
        std::optional<std::string> key;
        std::uint64_t generation;
    };
    // The steps share one focus and one counter, so their order matters. No key at the start
    // equals the initial state and leaves 0; repeating claude:a leaves 1; and an empty string is a
    // key of its own, different from no key, so the last step moves 3 to 4.
    std::vector<Step> steps = {
        {std::nullopt, 0},
        {"claude:a", 1},
        {"claude:a", 1},
        {"claude:b", 2},
        {std::nullopt, 3},
        {std::nullopt, 3},
        {"", 4},
    };
    for (auto const& step : steps) {
        apply_detail_focus(focused, generation, step.key);
        EXPECT_EQ(focused, step.key);
        EXPECT_EQ(generation.load(), step.generation);
    }
}

// --- session lookups ---

TEST(ResumeCommandFor, AnswersFromTheLastScanFirst)
{
    EngineFixture fixture;
    ResidentSession resident;
    resident.tool = "claude";
    resident.surface = "cli";
    resident.id = "abc";
    // Catalog answers have no live state, so a match that includes "busy" can only have come from
    // memory.
    resident.live = "busy";
    fixture.engine->last_scan.with([&](LastScan& last) {
        last.sessions["claude:abc"] = resident;
        last.sessions[std::string(512, 'k')] = resident;
    });
    // The catalog is unreadable, as while it is being moved.
    fixture.tree.write("data/metadata.sqlite", "not a database");

    auto found = resume_command_for(*fixture.engine, "claude:abc");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, resident);
    EXPECT_TRUE(resume_command_for(*fixture.engine, std::string(512, 'k')));

    // A key of 513 characters is turned away as invalid, while the 512 just above was looked up
    // and found.
    auto too_long = resume_command_for(*fixture.engine, std::string(513, 'k'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "Invalid session identity.");
    // With the catalog unreadable, an unknown key gets the plain not-found text and no database
    // error.
    auto unknown = resume_command_for(*fixture.engine, "claude:other");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "That session is not in the available metadata.");
}

TEST(ResumeCommandFor, BuildsTheSessionFromItsCatalogRow)
{
    EngineFixture fixture;
    auto codex = catalog_row("codex", "t1");
    codex.cwd = "/w/app/sub";
    auto desktop = catalog_row("claude", "local_open");
    desktop.surface = "desktop";
    desktop.local_id = "local_open";
    desktop.cli_id = "cli-1";
    // Copied from the open desktop session so that, apart from its ids, only the archived flag
    // differs. That flag is what takes the link away.
    auto archived = desktop;
    archived.key = "claude:local_archived";
    archived.id = "local_archived";
    archived.local_id = "local_archived";
    archived.archived = true;
    // A claude row whose local id does not start with "local_" and which sets no surface: it is
    // still found, but without a link.
    auto odd_local = catalog_row("claude", "odd");
    odd_local.local_id = "session_odd";
    // The "local_" form of the id earns no link for another tool.
    auto antigravity = catalog_row("antigravity", "g1");
    antigravity.local_id = "local_g1";
    fixture.write_catalog({codex, desktop, archived, odd_local, antigravity});

    struct Case {
        std::string key;
        std::optional<std::string> open_url;
    };
    std::vector<Case> cases = {
        {"codex:t1", "codex://threads/t1"},
        {"claude:local_open", "claude://code/continue?session=local_open"},
        {"claude:local_archived", std::nullopt},
        {"claude:odd", std::nullopt},
        {"antigravity:g1", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.key);
        auto found = resume_command_for(*fixture.engine, c.key);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->open_url, c.open_url);
        EXPECT_EQ(found->live, std::nullopt);
    }

    // Compares the whole session, so a field filled by mistake shows up too. The row's cli_id
    // arrives as cli_session_id, and the link is built from the local id.
    auto session = *resume_command_for(*fixture.engine, "claude:local_open");
    ResidentSession expected;
    expected.tool = "claude";
    expected.surface = "desktop";
    expected.id = "local_open";
    expected.open_url = "claude://code/continue?session=local_open";
    expected.cli_session_id = "cli-1";
    expected.account = "default";
    expected.root = "/w/app";
    EXPECT_EQ(session, expected);
    EXPECT_EQ(resume_command_for(*fixture.engine, "codex:t1")->cwd, "/w/app/sub");
    EXPECT_TRUE(resume_command_for(*fixture.engine, "claude:local_archived")->archived);
}

TEST(IsKnownRoot, MemoryThenCatalogByteForByte)
{
    EngineFixture fixture;
    auto quoted = catalog_row("codex", "q");
    // The quote must reach the database as part of the value; pasted into the SQL text it would
    // end the string early.
    quoted.root = "/w/it's here";
    fixture.write_catalog({catalog_row("codex", "t1"), quoted});
    std::string long_root = "/" + std::string(8'192, 'r');
    fixture.engine->last_scan.with([&](LastScan& last) {
        last.roots.insert("/w/in-memory");
        last.roots.insert(long_root);
    });

    EXPECT_TRUE(is_known_root(*fixture.engine, "/w/in-memory"));
    EXPECT_TRUE(is_known_root(*fixture.engine, long_root)) << "the scan's own roots have no length limit";
    EXPECT_TRUE(is_known_root(*fixture.engine, "/w/app"));
    EXPECT_TRUE(is_known_root(*fixture.engine, "/w/it's here"));
    // Roots are compared as they stand: a trailing slash makes a different root, even though it
    // names the same folder.
    EXPECT_FALSE(is_known_root(*fixture.engine, "/w/app/"));
    EXPECT_FALSE(is_known_root(*fixture.engine, "/w/' OR '1'='1"));
    // The length of 8 keeps the zero byte and the x after it. A comparison that stopped at the
    // zero byte would see "/w/app" and wrongly match.
    EXPECT_FALSE(is_known_root(*fixture.engine, std::string("/w/app\0x", 8)));
    // As long as long_root, but in neither memory nor the catalog.
    EXPECT_FALSE(is_known_root(*fixture.engine, "/" + std::string(8'192, 's')));

    // An engine whose catalog was never written answers no rather than failing.
    EngineFixture without_catalog;
    EXPECT_FALSE(is_known_root(*without_catalog.engine, "/w/app"));
}
