// The scan document: whole scan runs over a fixture home of Claude Code
// sessions, the members and forms the page relies on, and the compact text
// the document is sent and hashed as.

#include "engine/service/scan/scan.h"

#include "engine/foundations/guard.h"
#include "engine/foundations/homes.h"
#include "engine/foundations/sqlite.h"
#include "engine/pass/sync.h"
#include "engine/readers/claude/transcript.h"
#include "engine/service/scan/document.h"
#include "engine/service/scan/json_text.h"
#include "tests/support/agent_stores.h"
#include "tests/support/claude_records.h"
#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorna::scan {
namespace {

using nlohmann::json;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;

// Each time in the fixture is counted back from this moment. It lies 200 seconds past a multiple
// of 300, so it falls inside an activity bucket and not on an edge.
constexpr double kNow = 1'798'261'400; // 2026-12-26T05:03:20Z

json prompt(std::string const& session, std::string const& cwd, double t, std::string const& text)
{
    return vorna::testing::prompt_record(session, cwd, t, text);
}

// The answer text is fixed, so sessions written through this helper differ in id, folder and time
// and not in what was said.
json reply(std::string const& session, std::string const& cwd, double t)
{
    return vorna::testing::reply_record(session, cwd, t, "Done.");
}

// Gives the member names as a sorted set, so a comparison ignores their order and a failure prints
// both sides. A null value gives the empty set, and a list gives its indexes as texts, so a member
// of the wrong type also shows up as a mismatch.
std::set<std::string> keys_of(json const& object)
{
    std::set<std::string> keys;
    for (auto const& [name, value] : object.items())
        keys.insert(name);
    return keys;
}

// Turns a published list of names into a set because std::includes, which the tests use for subset
// checks, needs both of its ranges sorted the same way.
std::set<std::string> names(auto const& list)
{
    return {list.begin(), list.end()};
}

// No white space outside texts.
bool compact(std::string const& text)
{
    // A two-state walk: inside a text or outside it. Within a text, a backslash skips the byte
    // after it, so in "a\" b" the escaped quote does not end the text and the space after it is
    // not counted as layout. The walk does not check that the text is valid JSON; the caller
    // parses it separately.
    bool in_text = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_text) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_text = false;
        } else if (c == '"') {
            in_text = true;
        } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            return false;
        }
    }
    return true;
}

// Read back in the order the text has them.
bool members_in_byte_order(nlohmann::ordered_json const& value)
{
    // Needs ordered_json, which keeps members as they were parsed; plain json sorts them itself,
    // and the check could then never fail. std::string compares bytes as unsigned values, so a
    // name that starts with 0xC3 comes after each ASCII name.
    if (value.is_object()) {
        std::string previous;
        // The flag exempts the first member from the comparison. Without it a first member with an
        // empty name would fail, as an empty text is not less than the empty previous.
        bool first = true;
        for (auto const& [name, member] : value.items()) {
            if (!first && !(previous < name))
                return false;
            first = false;
            previous = name;
            if (!members_in_byte_order(member))
                return false;
        }
    }
    // Lists have no order of their own to check, but objects inside them do, so the walk goes down
    // through them too.
    if (value.is_array()) {
        for (auto const& item : value) {
            if (!members_in_byte_order(item))
                return false;
        }
    }
    return true;
}

// Gives each test its own tree with a home, a repository at code/app, and a path for a project
// folder that is never created. Members are built in the order they are declared: TMPDIR has to be
// set before the tree is made, and the tree has to exist before home and app make folders in it.
// Moving a member can therefore change where the fixture lives or use a tree that is not built
// yet.
class ScanDocumentTest : public ::testing::Test {
public:
    // Folders under /tmp count as temporary, so the fixture lives elsewhere.
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    TempTree tree;
    std::string home = tree.mkdir("home");
    std::string app = tree.mkdir("code/app");
    // Uses path() and not mkdir(), so the folder does not exist while a session still names it as
    // its working folder.
    std::string gone = tree.path("code/removed");
    std::vector<std::string> log;

    void SetUp() override
    {
        // The .git folder makes code/app a project root, which is why sessions started there
        // report it as their root. The data folder is where the catalog, the activity cache and
        // the registry file of the tests go.
        tree.mkdir("code/app/.git");
        tree.mkdir("data");
        scanner::pass::clear_backfill_memory_for_tests();
    }

    void write_session(std::string const& id, std::string const& cwd, double t)
    {
        // The project folder is named after the working folder, with '/', '.' and '_' each turned
        // into '-': "/t/code/my_app" becomes "-t-code-my-app".
        std::string name = cwd;
        std::replace(name.begin(), name.end(), '/', '-');
        std::replace(name.begin(), name.end(), '.', '-');
        std::replace(name.begin(), name.end(), '_', '-');
        auto relative = fmt::format("home/.claude/projects/{}/{}.jsonl", name, id);
        // Two records, each on a line of its own: the prompt one minute before t and the reply at
        // t. The last activity of the session is therefore t, both by its records and by the file
        // time set next.
        tree.write(relative, prompt(id, cwd, t - 60, "Fix the login test").dump() + "\n" + reply(id, cwd, t).dump() + "\n");
        // Has to follow the write, which would otherwise leave the file with the present time of
        // the machine, unrelated to the pinned time of the scan. Fractions of a second in t are
        // dropped.
        tree.set_mtime(relative, static_cast<std::int64_t>(t));
        scanner::clear_transcript_cache_for_tests();
    }

    void write_fixture()
    {
        // Ten minutes, one day and three days before the pinned time, all well within the 21 days
        // the scan looks back. Two sessions share the app project and the third belongs to the
        // removed folder, which gives the three sessions and two projects that later tests count.
        write_session("a1b2c3d4-0001-4000-8000-000000000001", app, kNow - 600);
        write_session("a1b2c3d4-0002-4000-8000-000000000002", app, kNow - 86'400);
        write_session("a1b2c3d4-0004-4000-8000-000000000004", gone, kNow - 86'400 * 3);
    }

    // Builds options that do not depend on the machine: the home is the fixture's, the time is
    // pinned and the process evidence is given instead of gathered. The parameter called scanner
    // does not hide the namespace in scanner::ProcessEvidence, because a name before :: is looked
    // up only among namespaces, types and templates.
    ScanOptions options(std::string scanner = "rust") const
    {
        ScanOptions options;
        options.home = home;
        options.pinned_now = kNow;
        options.evidence = scanner::ProcessEvidence::Fixed {{}, std::nullopt};
        options.scanner = std::move(scanner);
        return options;
    }

    std::string catalog() const { return tree.path("data/metadata.sqlite"); }

    // Each call in one test uses the same catalog file, so a second run meets what the first one
    // stored. Leaving out the activity cache path leaves out the activity pass, and with it the
    // activity members that other tests look for.
    ScanRun run(ScanOptions const& with, std::optional<std::string> activity_cache = std::nullopt)
    {
        return run_scan(with, catalog(), activity_cache, false, [this](std::string const& line) { log.push_back(line); });
    }
};

// Returns a reference into the run, so the caller must keep the run in a variable; calling this on
// a temporary would leave the reference dangling. When the run holds an error message instead of a
// document, the message is reported as a non-fatal failure and an empty document is returned, so
// the test goes on without a bad variant access.
ScanDocumentText const& document_of(ScanRun const& run)
{
    static ScanDocumentText const empty;
    if (auto const* document = std::get_if<ScanDocumentText>(&run.document))
        return *document;
    ADD_FAILURE() << std::get<std::string>(run.document);
    return empty;
}

TEST_F(ScanDocumentTest, AScanGivesTheWholeDocumentAsCompactSortedText)
{
    write_fixture();
    auto scan = run(options());
    auto const& document = document_of(scan);
    auto const& value = document.value;

    // The text is checked from two sides: against the writer's own output for the value, and by
    // parsing it back. The checks after these look at the bytes directly, since a parsed value no
    // longer shows spacing or member order.
    EXPECT_EQ(document.text, compact_json(value));
    EXPECT_EQ(json::parse(document.text), value);
    EXPECT_TRUE(compact(document.text));
    EXPECT_TRUE(members_in_byte_order(nlohmann::ordered_json::parse(document.text)));
    EXPECT_TRUE(document.text.starts_with(R"({"accounts":)"));
    EXPECT_TRUE(document.text.ends_with(R"("window_hours":48})"));

    // Every member that is always there, and those the catalog gives; no
    // activity member without the activity pass.
    EXPECT_EQ(keys_of(value),
        (std::set<std::string> {"schema_version", "generated_at", "window_hours", "stale_days", "lookback_days",
            "status_order", "bucket_order", "bucket_labels", "totals", "new_since_last_scan", "previous_scan_at",
            "accounts", "claude_app", "filters", "hidden_projects", "warnings", "protected_skipped", "sections",
            "projects", "metadata", "metadata_projects", "index_rev", "catalog_counts", "score_periods",
            "products"}));
    // The two names are neighbours in byte order, "sch" before "sco", so the search proves their
    // order and also that the number is written as 2 and not 2.0.
    EXPECT_NE(document.text.find(R"("schema_version":2,"score_periods")"), std::string::npos);
    // The comma is part of the search so that 5 has to be the whole number; "5.0," or "50," would
    // not match.
    EXPECT_NE(document.text.find(R"("stale_days":5,)"), std::string::npos);
    EXPECT_EQ(value["lookback_days"], 21);
    EXPECT_EQ(value["status_order"], json::parse(R"(["running","waiting","suggested","moved","quiet"])"));
    EXPECT_EQ(value["bucket_order"].size(), 8u);
    EXPECT_EQ(value["bucket_labels"]["this_afternoon"], "this afternoon");
    EXPECT_EQ(value["previous_scan_at"], nullptr);
    EXPECT_TRUE(value["generated_at"].is_string());
    EXPECT_EQ(keys_of(value["claude_app"]), (std::set<std::string> {"last_known_account", "source"}));
    EXPECT_EQ(value["claude_app"]["last_known_account"], nullptr);
    EXPECT_EQ(keys_of(value["filters"]), (std::set<std::string> {"hide_accounts", "hide_projects", "hide_tools"}));
    EXPECT_EQ(value["protected_skipped"], json::parse(R"({"entries":0,"rollouts":0,"stores":0})"));
    EXPECT_EQ(keys_of(value["sections"]), (std::set<std::string> {"languishing", "moved", "running", "waiting"}));
    EXPECT_EQ(value["products"]["claude"], "present");
    EXPECT_EQ(value["products"]["codex"], "absent");
    EXPECT_FALSE(value["products"].contains("opencode"));

    ASSERT_EQ(value["accounts"].size(), 1u);
    auto const& account = value["accounts"][0];
    for (auto name : {"id", "tool", "label", "sessions", "last_activity", "signed_in", "hidden"})
        EXPECT_TRUE(account.contains(name)) << name;
    // The session whose folder is gone is counted with the other two.
    EXPECT_EQ(account["sessions"], 3);
}

TEST_F(ScanDocumentTest, ProjectsAndSessionsCarryOnlyTheirPublishedMembers)
{
    write_fixture();
    auto scan = run(options());
    auto const& value = document_of(scan).value;
    ASSERT_EQ(value["projects"].size(), 2u);

    auto const project_names = names(kProjectMembers);
    auto const session_names = names(kSessionMembers);
    std::set<std::string> const always_in_session = {"key", "tool", "id", "local_id", "cli_session_id", "account",
        "account_label", "project", "project_root", "started_in", "cwd", "title", "status", "reason_kind",
        "last_activity", "time_bucket", "archived", "live", "surface", "kind", "spawned_from", "new", "open_url"};
    // Counted so that the checks in the loops cannot pass just because there was nothing to loop
    // over.
    std::size_t sessions = 0;
    for (auto const& project : value["projects"]) {
        auto keys = keys_of(project);
        // A subset check in one direction: a project may lack a published member but may not have
        // one outside the list. Sessions below are checked both ways, against the published names
        // as the upper limit and the always present names as the lower one.
        EXPECT_TRUE(std::includes(project_names.begin(), project_names.end(), keys.begin(), keys.end()));
        EXPECT_FALSE(project.contains("activity")) << "no series without the activity pass";
        EXPECT_EQ(keys_of(project["tools"]),
            (std::set<std::string> {"antigravity", "claude", "codex", "last_used", "spawned"}));
        EXPECT_EQ(keys_of(project["counts"]),
            (std::set<std::string> {"archived", "moved", "quiet", "running", "suggested", "waiting"}));
        EXPECT_TRUE(project["dravenor"]["is_dravenor"].is_boolean());
        for (auto const& session : project["sessions"]) {
            ++sessions;
            auto members = keys_of(session);
            EXPECT_TRUE(std::includes(session_names.begin(), session_names.end(), members.begin(), members.end()));
            EXPECT_TRUE(std::includes(members.begin(), members.end(), always_in_session.begin(),
                always_in_session.end()));
            EXPECT_EQ(session["spawned_from"], nullptr);
            EXPECT_EQ(session["surface"], "cli");
            EXPECT_EQ(session["kind"], "human");
            // These two counts come from the activity pass, which this run leaves out. They have
            // to be absent then, not zero.
            for (auto name : {"subagents", "prompts"})
                EXPECT_FALSE(session.contains(name)) << name;
        }
    }
    EXPECT_EQ(sessions, 3u);

    // The folder of the second project is gone: nothing in the document says so.
    auto const& removed = value["projects"][1]["root"] == gone ? value["projects"][1] : value["projects"][0];
    // The project was picked by its root because the order of the two is not fixed by this test.
    // If neither had this root, the choice would fall on the first one and fail here.
    EXPECT_EQ(removed["root"], gone);
    EXPECT_FALSE(removed.contains("gone"));
}

// Stores that other tools keep, each written into a folder of its own: Codex
// (codex-cli 0.177.3) and OpenCode (1.19.5) as they leave their files.
constexpr char const* kCodexSchema = vorna::testing::kCodexStateSchema;

// Holds more columns than the fixture fills; those left out of the inserts stay NULL. The times
// are whole numbers of milliseconds.
constexpr char const* kOpenCodeSchema = R"sql(
CREATE TABLE session(id TEXT PRIMARY KEY, project_id TEXT, workspace_id TEXT, parent_id TEXT, slug TEXT,
    directory TEXT, path TEXT, title TEXT, version TEXT, share_url TEXT, cost REAL, agent TEXT, model TEXT,
    time_created INTEGER, time_updated INTEGER, time_compacting INTEGER, time_archived INTEGER);
CREATE TABLE message(id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, time_updated INTEGER, data TEXT);
)sql";

// Without parameters the text goes to sqlite_exec, which lets a schema of several statements run
// in one call; with parameters it is one statement whose ?1, ?2 and so on are bound. The function
// has to return void because ASSERT_TRUE leaves it with a bare return. That return ends only this
// helper: the calling test is marked as failed but goes on.
void exec_or_fail(std::string const& database, std::string const& sql, scanner::SqliteParams const& params = {})
{
    auto conn = scanner::sqlite_open(database, scanner::kCatalogOpenFlags, 1'000);
    ASSERT_TRUE(conn) << conn.error();
    if (params.empty()) {
        auto done = scanner::sqlite_exec(*conn, sql);
        ASSERT_TRUE(done) << done.error();
    } else {
        auto done = scanner::sqlite_execute(*conn, sql, params);
        ASSERT_TRUE(done) << done.error();
    }
}

// Each line has the same timestamp, 2 minutes 20 seconds before the pinned time, so the state of a
// thread follows from the types and the order of its lines and not from their times.
std::string rollout_line(std::string const& type, json payload)
{
    return json {{"timestamp", "2026-12-26T05:01:00.000Z"}, {"type", type}, {"payload", std::move(payload)}}.dump()
        + "\n";
}

std::string user_turn(std::string const& words)
{
    // The additional braces around the type and text pairs make the content a list that holds one
    // object, not the object itself.
    return rollout_line("response_item",
        {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", words}}}}});
}

// Three threads in the Codex store at folder: one running, one asking, one
// done; the running one is held through its writer lock. Gives the files
// the running Codex holds open.
std::set<std::string> write_codex_store(TempTree const& tree, std::string const& folder, std::string const& cwd)
{
    auto const database = folder + "/state_5.sqlite";
    std::filesystem::create_directories(folder);
    exec_or_fail(database, kCodexSchema);
    struct Thread {
        std::string id;
        std::string name;
        std::string rollout;
        std::int64_t first_unread;
    };
    // The threads differ in how the rollout ends. The first has a started turn with no end, the
    // second a finished turn whose last message asks a question and has an unread turn, and the
    // third a finished turn that asks nothing. The scan has to tell running, waiting and done
    // apart from these.
    std::vector<Thread> const threads = {
        {"019b0001-7126-7d3e-9a51-2f0c1d9e8b7a", "Port the parser",
            user_turn("port it") + rollout_line("event_msg", {{"type", "task_started"}, {"turn_id", "t1"}}), 0},
        {"019b0002-7126-7d3e-9a51-2f0c1d9e8b7a", "Tidy the exports",
            user_turn("tidy") + rollout_line("event_msg",
                {{"type", "task_complete"}, {"turn_id", "t2"}, {"last_agent_message", "Done. Shall I push it?"}}),
            1},
        {"019b0003-7126-7d3e-9a51-2f0c1d9e8b7a", "Fix the build",
            user_turn("fix") + rollout_line("event_msg",
                {{"type", "task_complete"}, {"turn_id", "t3"}, {"last_agent_message", "The build passes."}}),
            0},
    };
    // TempTree::write takes a path relative to the tree, so the root and its slash are cut off:
    // with root "/t", the folder "/t/home/.codex" becomes "home/.codex". The folder must therefore
    // lie inside the tree.
    auto const relative_folder = folder.substr(tree.root().size() + 1);
    for (std::size_t i = 0; i < threads.size(); ++i) {
        auto const& t = threads[i];
        auto rollout = tree.write(
            relative_folder + "/sessions/2026/12/26/rollout-2026-12-26T05-00-00-" + t.id + ".jsonl", t.rollout);
        // Thread 0 was updated one minute before the pinned time, thread 1 two and thread 2 three,
        // so no two share a time. The millisecond value is the source for the second columns as
        // well, which keeps both forms of a time in agreement.
        auto const updated_ms = static_cast<std::int64_t>(kNow * 1000) - 60'000 * static_cast<std::int64_t>(i + 1);
        // The parameters follow the numbers and not the column list: ?3 and ?4 are seconds, ?6 and
        // ?7 the same two moments in milliseconds, and ?8 is the name. Each thread is created ten
        // minutes before its update. The title is the same text for all, so the name is what tells
        // the threads apart.
        exec_or_fail(database,
            "INSERT INTO threads(id, rollout_path, created_at, updated_at, source, model_provider, cwd, title, "
            "archived, cli_version, model, reasoning_effort, created_at_ms, updated_at_ms, thread_source, name, "
            "originator) VALUES (?1, ?2, ?3, ?4, 'cli', 'openai', ?5, 'first prompt', 0, '0.177.3', 'gpt-5.5', "
            "'medium', ?6, ?7, 'user', ?8, 'codex-tui')",
            {t.id, rollout, updated_ms / 1000 - 600, updated_ms / 1000, cwd, updated_ms - 600'000, updated_ms, t.name});
        exec_or_fail(database, "INSERT INTO thread_read_receipts(thread_id, first_unread_turn) VALUES (?1, ?2)",
            {t.id, t.first_unread});
    }
    // These are paths alone; no lock file is written. They reach the scan as the set of open files
    // in the fixed process evidence. The third thread has no lock in the set.
    return {folder + "/thread-writer-locks/" + threads[0].id + ".lock",
        folder + "/thread-writer-locks/" + threads[1].id + ".lock"};
}

// Writes one session last updated five minutes before the pinned time, with one assistant message
// that finished with "stop". The store then adds exactly one session to the totals.
void write_opencode_store(std::string const& folder, std::string const& cwd)
{
    auto const database = folder + "/opencode.db";
    std::filesystem::create_directories(folder);
    exec_or_fail(database, kOpenCodeSchema);
    auto const updated_ms = static_cast<std::int64_t>(kNow * 1000) - 300'000;
    exec_or_fail(database,
        "INSERT INTO session(id, project_id, slug, directory, title, version, agent, time_created, time_updated) "
        "VALUES ('ses_d4f416ca1ffeZ317pEumCJBlRc', 'f783ae49', 'nimble-knight', ?1, 'Lab scenario', '1.19.5', "
        "'build', ?2, ?3)",
        {cwd, updated_ms - 600'000, updated_ms});
    // ?1 stands twice in the statement, so one bound value fills both the created and the updated
    // time.
    exec_or_fail(database,
        "INSERT INTO message(id, session_id, time_created, time_updated, data) VALUES ('msg_1', "
        "'ses_d4f416ca1ffeZ317pEumCJBlRc', ?1, ?1, '{\"role\":\"assistant\",\"finish\":\"stop\"}')",
        {updated_ms});
}

std::string replaced_all(std::string text, std::string const& from, std::string const& to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again: "a" to "aa" turns "ab" into "aab" and stops. The searched text
    // must not be empty, since an empty text is found at each position and the loop would not end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The stores of CODEX_HOME and XDG_DATA_HOME are read as the home's own
// .codex and .local/share/opencode are: tails, writer locks, the store
// status and the catalog's counts all the same.
TEST_F(ScanDocumentTest, StoresNamedByTheToolsVariablesReadAsTheHomesOwn)
{
    // Clears overrides and pins the variables that name agent folders, so that neither an earlier
    // test nor the environment of the person running the tests can point the scan at other stores.
    // CODEX_HOME and XDG_DATA_HOME are set per layout inside the loop.
    scanner::set_agent_folder_overrides({});
    ScopedEnv user_home {"HOME", home.c_str()};
    ScopedEnv claude_config {"CLAUDE_CONFIG_DIR", nullptr};
    ScopedEnv gemini_home {"GEMINI_CLI_HOME", nullptr};
    write_session("a1b2c3d4-0001-4000-8000-000000000001", app, kNow - 600);

    struct Layout {
        std::string name;
        std::string codex;    // the Codex store's folder
        std::string opencode; // the OpenCode store's folder
        std::optional<std::string> codex_home;
        std::optional<std::string> data_home;
    };
    // The same stores in two places. The first layout leaves the variables unset and uses the
    // default folders; the second names folders outside the home. XDG_DATA_HOME names the parent
    // of the opencode folder, whereas CODEX_HOME names the store itself.
    std::vector<Layout> const layouts = {
        {"the home's own folders", home + "/.codex", home + "/.local/share/opencode", std::nullopt, std::nullopt},
        {"folders the variables name", tree.path("elsewhere/codex"), tree.path("elsewhere/data/opencode"),
            tree.path("elsewhere/codex"), tree.path("elsewhere/data")},
    };
    std::vector<json> documents;
    for (auto const& layout : layouts) {
        SCOPED_TRACE(layout.name);
        auto open_files = write_codex_store(tree, layout.codex, app);
        write_opencode_store(layout.opencode, app);
        ScopedEnv codex_home {"CODEX_HOME", layout.codex_home ? layout.codex_home->c_str() : nullptr};
        ScopedEnv data_home {"XDG_DATA_HOME", layout.data_home ? layout.data_home->c_str() : nullptr};
        // Comes after the variables are set and before the scan, because homes found for the
        // previous layout would otherwise still answer for this one.
        scanner::homes::reset_found_homes_cache_for_tests();

        auto with = options();
        with.evidence = scanner::ProcessEvidence::Fixed {{}, open_files};
        // Each layout gets a catalog of its own, data/0.sqlite and data/1.sqlite. With a shared
        // one the second scan would start from the rows of the first, and the two documents could
        // differ for that reason alone.
        auto scan = run_scan(with, tree.path("data/" + std::to_string(documents.size()) + ".sqlite"), std::nullopt,
            false, [this](std::string const& line) { log.push_back(line); });
        auto const& document = document_of(scan);
        auto const& value = document.value;
        EXPECT_EQ(value["products"],
            json::parse(R"({"claude":"present","codex":"present","antigravity":"absent","opencode":"present"})"));
        EXPECT_EQ(value["totals"]["by_tool"], json::parse(R"({"claude":1,"codex":3,"antigravity":0,"opencode":1})"));
        // The section sizes show that the tails and the open lock files were really read in this
        // layout. Comparing the two documents at the end would not show it, as both could lack the
        // same thing.
        EXPECT_EQ(value["sections"]["running"].size(), 1u) << value["sections"].dump();
        EXPECT_EQ(value["sections"]["waiting"].size(), 1u) << value["sections"].dump();
        // The store folders differ by design, so their paths are replaced by the same placeholder
        // in both documents. Working on the text catches a path wherever it occurs, also in the
        // middle of a longer one.
        auto text = replaced_all(document.text, layout.codex, "<codex store>");
        documents.push_back(json::parse(replaced_all(text, layout.opencode, "<opencode store>")));
        // The catalog's revision token hashes the identities of the store
        // files, which differ from one file to the next.
        documents.back().erase("index_rev");
        // Without this the default stores of the first layout would still be in the home during
        // the second scan, and the test could pass although the variables were ignored.
        std::filesystem::remove_all(layout.codex);
        std::filesystem::remove_all(layout.opencode);
    }
    EXPECT_EQ(documents[0], documents[1]);
}

TEST_F(ScanDocumentTest, TheSeenListHoldsTheSessionsTheScanRead)
{
    write_fixture();
    auto scan = run(options());
    ASSERT_TRUE(std::holds_alternative<ScanDocumentText>(scan.document));
    std::set<std::string> keys;
    for (auto const& sighting : scan.seen) {
        keys.insert(sighting.key);
        EXPECT_EQ(sighting.state, SightingState::Seen);
        EXPECT_GT(sighting.last_ms, 0);
        EXPECT_FALSE(sighting.root.empty());
    }
    // The set comparison also shows that the session in the removed folder is sighted like the
    // others.
    EXPECT_EQ(keys, (std::set<std::string> {"claude:a1b2c3d4-0001-4000-8000-000000000001",
                        "claude:a1b2c3d4-0002-4000-8000-000000000002", "claude:a1b2c3d4-0004-4000-8000-000000000004"}));
    auto const& first = *std::find_if(scan.seen.begin(), scan.seen.end(),
        [](Sighting const& s) { return s.key == "claude:a1b2c3d4-0001-4000-8000-000000000001"; });
    EXPECT_EQ(first.root, app);
    // The sighting is in milliseconds: ten minutes before the pinned time is 1'798'260'800
    // seconds, so 1'798'260'800'000 here.
    EXPECT_EQ(first.last_ms, static_cast<std::int64_t>(kNow - 600) * 1000);
}

TEST_F(ScanDocumentTest, TheCatalogCountsStandInForTheScansOwnTotals)
{
    write_fixture();
    auto scan = run(options());
    auto const& value = document_of(scan).value;
    auto const& totals = value["totals"];
    auto const& counts = value["catalog_counts"];
    // Comparing with the catalog's figures shows where the totals come from; the plain numbers
    // after it keep the check from passing when both sides are equally wrong or null.
    EXPECT_EQ(totals["sessions"], counts["totals"]["sessions"]);
    EXPECT_EQ(totals["sessions"], 3);
    EXPECT_EQ(totals["projects"], 2);
    EXPECT_EQ(totals["by_status"], counts["by_status"]);
    EXPECT_EQ(keys_of(totals["by_status"]), (std::set<std::string> {"moved", "quiet", "running", "suggested", "waiting"}));
    // OpenCode has no entry here at all, as the fixture has no session of it; the other tools are
    // listed even at zero.
    EXPECT_EQ(totals["by_tool"], json::parse(R"({"antigravity":0,"claude":3,"codex":0})"));
    EXPECT_EQ(keys_of(totals["by_bucket"]).size(), 8u);
    EXPECT_EQ(keys_of(totals["projects_by_section"]),
        (std::set<std::string> {"languishing", "moved", "running", "waiting"}));
}

TEST_F(ScanDocumentTest, TheActivityPassAddsItsSummary)
{
    write_fixture();
    auto scan = run(options(), tree.path("data/activity.json"));
    auto const& value = document_of(scan).value;
    EXPECT_EQ(document_of(scan).text, compact_json(value));
    ASSERT_TRUE(value.contains("activity"));
    auto const& activity = value["activity"];
    EXPECT_EQ(activity["bucket_seconds"], 300);
    EXPECT_EQ(activity["window_days"], 21);
    EXPECT_EQ(activity["start"].get<std::int64_t>() % 300, 0);
    // 1'814'400 seconds are 21 days. The edge of that window, 1'796'447'000, lies 200 seconds into
    // a bucket, so with the check for multiples of 300 the start can be 1'796'446'800 at the
    // latest: it is rounded down and the window is covered in full.
    EXPECT_LE(activity["start"].get<std::int64_t>(), static_cast<std::int64_t>(kNow) - 1'814'400);
    EXPECT_EQ(keys_of(activity),
        (std::set<std::string> {"appended", "bucket_seconds", "bytes_read", "cache", "compressed",
            "duplicate_files", "dropped", "failed", "files", "moved", "ms", "read", "replayed", "saved",
            "sessions_with_activity", "skipped_protected", "start", "unchanged", "window_days"}));
    EXPECT_EQ(activity["cache"], "new");
    EXPECT_EQ(activity["saved"], true);
    for (auto const& project : value["projects"]) {
        for (auto const& session : project["sessions"]) {
            // A session gets the two counts, while the series of slots is published on the project
            // alone.
            EXPECT_FALSE(session.contains("activity"));
            EXPECT_TRUE(session["subagents"].is_number_unsigned());
            EXPECT_TRUE(session["prompts"].is_number_unsigned());
        }
    }
}

// The session written today is counted: its prompt on the session, its two
// records in its project's series at the buckets of their times, and the
// second scan takes the same counts from the cache without reading again.
TEST_F(ScanDocumentTest, TodaysSessionCarriesItsCountsIntoTheDocument)
{
    write_fixture();
    auto const today_id = std::string("a1b2c3d4-0001-4000-8000-000000000001");
    auto const start_of = [](json const& activity) { return activity["start"].get<std::int64_t>(); };
    // Gives the session together with its project, or null when no session has the id, which is
    // why the caller asserts an object before reading from it. The result is a copy and does not
    // depend on the document.
    auto const find = [&](json const& document) {
        json found;
        for (auto const& project : document["projects"])
            for (auto const& session : project["sessions"])
                if (session["id"] == today_id)
                    found = {{"session", session}, {"project", project}};
        return found;
    };

    // The words are the cache states expected in turn, and their order matters: both rounds use
    // the same file, which the first creates and saves and the second finds complete and has no
    // need to save again.
    for (auto const* word : {"new", "read"}) {
        SCOPED_TRACE(word);
        auto scan = run(options(), tree.path("data/activity.json"));
        auto const& value = document_of(scan).value;
        auto const& activity = value["activity"];
        EXPECT_EQ(activity["cache"], word);
        EXPECT_EQ(activity["saved"], std::string(word) == "new");
        EXPECT_GE(activity["sessions_with_activity"].get<int>(), 1);
        auto const found = find(value);
        ASSERT_TRUE(found.is_object());
        EXPECT_EQ(found["session"]["prompts"], 1);
        // Turns a time into the index of its 300-second bucket counted from the start of the
        // series. The reply at 1'798'260'800 and the prompt 60 seconds earlier both fall into the
        // bucket that begins at 1'798'260'600, so one slot stands for both records.
        auto const slot = [&](double t) { return (static_cast<std::int64_t>(t) - start_of(activity)) / 300; };
        auto const& series = found["project"]["activity"];
        ASSERT_TRUE(series.is_array());
        std::int64_t messages = 0;
        std::set<std::int64_t> slots;
        for (auto const& triple : series) {
            // The first number of a triple is the slot and the second the messages in it; the
            // third is not looked at here. The project's series also holds the session of the day
            // before, so the test asks that today's slot is among the slots, not that it is the
            // only one.
            slots.insert(triple[0].get<std::int64_t>());
            messages += triple[1].get<std::int64_t>();
        }
        EXPECT_TRUE(slots.contains(slot(kNow - 600)));
        EXPECT_GE(messages, 1);
        if (std::string(word) == "read") {
            EXPECT_EQ(activity["bytes_read"], 0);
        }
    }
}

TEST_F(ScanDocumentTest, OnlyTheExactPythonWordRefusesTheScan)
{
    write_fixture();
    // The run measures itself on the steady clock and takes no clock of its
    // own: its time lies within the time the call took, on either path.
    auto timed = [this](std::string const& word) {
        // The clock is read before and after the call, so the span the run reports for itself has
        // to fit inside the measured one. This holds at any speed of the machine, unlike a fixed
        // limit.
        auto const before = std::chrono::steady_clock::now();
        auto scan = run(options(word));
        auto const took = std::chrono::steady_clock::now() - before;
        EXPECT_GE(scan.elapsed.count(), 0) << word;
        EXPECT_LE(scan.elapsed, took) << word;
        return scan;
    };
    auto refused = timed("python");
    ASSERT_TRUE(std::holds_alternative<std::string>(refused.document));
    EXPECT_EQ(std::get<std::string>(refused.document), kPythonScannerRefused);
    EXPECT_TRUE(refused.seen.empty());
    // Has to be checked before the loop below, whose scans create the catalog at this same path.
    EXPECT_FALSE(std::filesystem::exists(catalog())) << "the catalog is not touched";

    // A different case or a longer word is not a match, so these two run the normal scan.
    for (auto word : {"Python", "python3"}) {
        auto scan = timed(word);
        EXPECT_TRUE(std::holds_alternative<ScanDocumentText>(scan.document)) << word;
    }
}

TEST_F(ScanDocumentTest, AFailedPassGivesItsMessageAndNoSightings)
{
    write_fixture();
    auto with = options();
    // The list holds 17 tool names, which is more than the metadata filter accepts. The registry
    // itself is valid JSON and the sessions are readable, so the refusal can only come from the
    // size of the filter.
    json registry = {{"hide_tools", json::array()}};
    for (int i = 0; i < 17; ++i)
        registry["hide_tools"].push_back(fmt::format("tool{}", i));
    with.registry_path = tree.write("data/registry.json", registry.dump());
    auto scan = run(with);
    ASSERT_TRUE(std::holds_alternative<std::string>(scan.document));
    EXPECT_EQ(std::get<std::string>(scan.document), "metadata cache: metadata filter configuration exceeds budget");
    // The sessions were there to read, but a run that gives a message must not also give sightings
    // from a pass that did not finish.
    EXPECT_TRUE(scan.seen.empty());
}

// --- the document of a given pass result -------------------------------

scanner::pass::SessionView session_view(std::string id)
{
    scanner::pass::SessionView view;
    // Has to come before the id is moved into the view two lines below, which leaves the parameter
    // without a dependable value.
    view.key = "claude:" + id;
    view.tool = "claude";
    view.id = std::move(id);
    view.account = "unknown";
    view.project = "app";
    view.project_root = "/work/app";
    view.title = "Fix the login test";
    view.status = "waiting";
    view.time_bucket = "now";
    view.surface = "cli";
    view.kind = "human";
    view.resume_cmd = "cd /work/app && claude --resume x";
    view.entry = "cli";
    view.app = "Claude Code";
    view.purged = "gone";
    view.activity = std::vector<scanner::pass::SlotTriple> {{1, 2, 3}};
    return view;
}

// Wraps the sessions in one project and leaves the rest of the result at its defaults. The note
// and the gone mark are set so that their absence from the document means they were dropped.
scanner::pass::ScanPassResult pass_result(std::vector<scanner::pass::SessionView> sessions)
{
    scanner::pass::ScanPassResult result;
    scanner::pass::ProjectView project;
    project.name = "app";
    project.root = "/work/app";
    project.note = json("private note");
    project.gone = true;
    project.time_bucket = "now";
    project.sessions = std::move(sessions);
    result.projects.push_back(std::move(project));
    return result;
}

// Returns a copy because callers pass the value of a temporary document, which is gone by the end
// of the statement.
json only_session(json const& document)
{
    return document["projects"][0]["sessions"][0];
}

TEST(ScanDocumentValues, ReasonKindsArePublishedOnlyWhenThePageKnowsThem)
{
    struct Case {
        std::optional<std::string> kind;
        json published;
    };
    std::vector<Case> const cases = {
        {"ask", "ask"},
        {"suggested", "suggested"},
        {"needs you", "needs you"},
        {"needs action", "needs action"},
        {"offer", nullptr},
        {"other", nullptr},
        {"Ask", nullptr},
        {std::nullopt, nullptr},
    };
    for (auto const& c : cases) {
        auto view = session_view("s1");
        view.reason_kind = c.kind;
        // The home does not exist, as scan_document looks under it for the tools' stores and the
        // result must not depend on the machine.
        auto session = only_session(scan_document(pass_result({view}), "/nonexistent-home").value);
        // An unknown kind is published as null and the member stays. The match is exact, so "Ask"
        // is as unknown as "offer", and the status beside it is not affected.
        EXPECT_EQ(session["reason_kind"], c.published) << c.kind.value_or("none");
        EXPECT_EQ(session["status"], "waiting");
    }
}

TEST(ScanDocumentValues, CutMembersNeverReachTheDocument)
{
    auto view = session_view("s1");
    view.spawned_from = scanner::pass::SpawnedFromView {.id = "parent-1", .title = "the parent's title"};
    auto document = scan_document(pass_result({view}), "/nonexistent-home").value;
    auto const& project = document["projects"][0];
    EXPECT_FALSE(project.contains("note"));
    EXPECT_FALSE(project.contains("gone"));
    auto session = only_session(document);
    for (auto name : {"reason", "resume_cmd", "activity", "entry", "app", "purged"})
        EXPECT_FALSE(session.contains(name)) << name;
    // The parent keeps its id alone; comparing the whole object shows that the title is not
    // carried along.
    EXPECT_EQ(session["spawned_from"], json::parse(R"({"id":"parent-1"})"));
}

TEST(ScanDocumentValues, MembersGivenOnlyWhenKnownAreNeverNull)
{
    // Three states of started_at: not known and so absent, a text, and null when the start was
    // looked for and not found. The zero in subagents is there to show that a count of 0 is a
    // known value and is written.
    auto bare = session_view("s1");
    auto counted = session_view("s2");
    counted.subagents = 0;
    counted.prompts = 4;
    counted.started_at = "2026-12-26T04:50:00";
    auto start_unknown = session_view("s3");
    start_unknown.started_at_null = true; // the activity pass ran and found no start

    auto result = pass_result({bare, counted, start_unknown});
    result.projects[0].tools.opencode = 2;
    result.projects[0].activity = std::vector<scanner::pass::SlotTriple> {{4, 1, 0}, {9, 3, 2}};
    result.totals.by_tool.opencode = 2;
    scanner::pass::AccountEntry account;
    account.id = "unknown";
    account.tool = "claude";
    result.accounts.push_back(account);
    // The entry is changed and pushed a second time, so the second account keeps the tool of the
    // first. The first, left at its defaults, shows which members are written as null.
    account.id = "b7e1";
    account.label = json("Work");
    account.default_label = "Claude 1";
    account.signed_in = true;
    account.last_activity = "2026-12-26T04:50:00";
    result.accounts.push_back(account);
    // A null in these three means that nothing was given, and the member is then left out instead
    // of being written as null.
    result.metadata = nullptr;
    result.catalog_counts = nullptr;
    result.score_periods = nullptr;

    auto document = scan_document(result, "/nonexistent-home").value;
    auto const& sessions = document["projects"][0]["sessions"];
    for (auto name : {"started_at", "subagents", "prompts"})
        EXPECT_FALSE(sessions[0].contains(name)) << name;
    EXPECT_EQ(sessions[1]["subagents"], 0);
    EXPECT_EQ(sessions[1]["prompts"], 4);
    EXPECT_EQ(sessions[1]["started_at"], "2026-12-26T04:50:00");
    ASSERT_TRUE(sessions[2].contains("started_at"));
    EXPECT_EQ(sessions[2]["started_at"], nullptr);
    EXPECT_EQ(sessions[0]["local_id"], nullptr);
    EXPECT_EQ(sessions[0]["account_label"], nullptr);

    auto const& project = document["projects"][0];
    EXPECT_EQ(project["tools"]["opencode"], 2);
    EXPECT_EQ(project["tools"]["last_used"], nullptr);
    EXPECT_EQ(project["activity"], json::parse("[[4,1,0],[9,3,2]]"));
    EXPECT_EQ(project["protected_reason"], nullptr);
    EXPECT_EQ(document["totals"]["by_tool"]["opencode"], 2);

    EXPECT_EQ(document["accounts"][0],
        json::parse(R"({"hidden":false,"id":"unknown","label":null,"last_activity":null,"sessions":0,)"
                    R"("signed_in":null,"tool":"claude"})"));
    EXPECT_EQ(document["accounts"][1]["default_label"], "Claude 1");
    EXPECT_EQ(document["accounts"][1]["label"], "Work");

    // Nothing given, nothing written.
    for (auto name : {"activity", "metadata", "metadata_projects", "index_rev", "catalog_counts", "score_periods"})
        EXPECT_FALSE(document.contains(name)) << name;
    EXPECT_EQ(document["generated_at"], nullptr);
}

// Each count has a number of its own, so that two counts written under
// each other's names show.
TEST(ScanDocumentValues, EachProjectCountIsPublishedUnderItsOwnName)
{
    auto result = pass_result({session_view("s1")});
    auto& project = result.projects[0];
    project.counts = {.running = 1, .waiting = 2, .suggested = 3, .moved = 4, .quiet = 5, .archived = 6};
    project.tools.antigravity = 7;
    project.tools.claude = 8;
    project.tools.codex = 9;
    project.tools.spawned = 10;

    auto document = scan_document(result, "/nonexistent-home").value;

    auto const& published = document["projects"][0];
    EXPECT_EQ(published["counts"],
        json::parse(R"({"running":1,"waiting":2,"suggested":3,"moved":4,"quiet":5,"archived":6})"));
    EXPECT_EQ(published["tools"],
        json::parse(R"({"antigravity":7,"claude":8,"codex":9,"last_used":null,"spawned":10})"));
}

TEST(ScanDocumentValues, TheTextIsTheValueWrittenCompactly)
{
    // The two sessions are filled to reach the different paths of the writer: a title that is an
    // object, quotes and line breaks, letters outside ASCII, control characters, an invalid byte,
    // and optional members both set and unset.
    auto rich = session_view("s1");
    rich.title = json::parse(R"({"text":"Fix \"it\"\n","parts":[1,2.5,null]})");
    rich.account_label = json("Work \xe2\x80\x94 caf\xc3\xa9");
    rich.cwd = "/work/app/sub dir";
    rich.started_in = "/work/app/sub dir";
    rich.spawned_from = scanner::pass::SpawnedFromView {.id = "p1", .title = nullptr};
    rich.live = "busy";
    rich.open_url = "claude://code/continue?session=local_1";
    rich.subagents = 3;
    rich.prompts = 7;
    rich.started_at_null = true;
    auto plain = session_view("s2\t\x01");
    plain.title = "bad \xff byte";
    auto result = pass_result({rich, plain});
    result.projects[0].activity = std::vector<scanner::pass::SlotTriple> {{0, 1, 2}};
    result.projects[0].protected_reason = "inside Documents";
    result.projects[0].tools.opencode = 1;
    // Pushing an element of the same vector is allowed even when it has to grow. The copy then
    // loses its sessions and its series, so the text also covers a project with an empty list and
    // without the optional member.
    result.projects.push_back(result.projects[0]);
    result.projects[1].sessions.clear();
    result.projects[1].activity.reset();
    result.activity = scanner::ActivitySummary {};
    result.index_rev = "2:abc";

    auto document = scan_document(result, "/nonexistent-home");
    EXPECT_EQ(document.text, compact_json(document.value));
    ASSERT_EQ(document.members.size(), document.value.size());
    for (auto const& span : document.members) {
        // substr would throw for an offset past the end and silently shorten a span that is too
        // long, so the bounds are checked first. A span covers the value alone, without the name
        // and the colon, which is why it equals the compact text of the value.
        ASSERT_LE(span.offset + span.length, document.text.size());
        EXPECT_EQ(document.text.substr(span.offset, span.length), compact_json(document.value[span.name])) << span.name;
    }
    EXPECT_EQ(document.members.front().name, "accounts");
    EXPECT_EQ(document.members.back().name, "window_hours");
}

TEST(ScanDocumentValues, SettingNumbersAreWholeWhenTheyCanBe)
{
    struct Case {
        double value;
        std::string text;
    };
    std::vector<Case> const cases = {
        {48.0, "48"},
        {1.5, "1.5"},
        {std::numeric_limits<double>::infinity(), "0"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
    };
    for (auto const& c : cases) {
        scanner::pass::ScanPassResult result;
        result.window_hours = c.value;
        result.stale_days = c.value;
        auto text = scan_document(result, "/nonexistent-home").text;
        EXPECT_NE(text.find(fmt::format(R"("stale_days":{},)", c.text)), std::string::npos) << text;
        // In the format text {} is the number and the doubled brace after it a literal one, so 48
        // gives "window_hours":48} at the very end of the document. Infinity and NaN have no form
        // in JSON and are written as 0.
        EXPECT_TRUE(text.ends_with(fmt::format(R"("window_hours":{}}})", c.text))) << text;
    }
}

TEST(ScanDocumentValues, CatalogCountsOverrideTheTotalsPathByPath)
{
    struct Case {
        std::string counts;
        std::string totals; // sessions, projects, archived, by_status, by_tool of the result
    };
    std::vector<Case> const cases = {
        {R"({"totals":{"sessions":9,"projects":4,"archived":1},"by_status":{"running":1},)"
         R"("claude":{"sessions":7},"codex":{"sessions":2},"antigravity":{"sessions":0}})",
            R"({"archived":1,"by_status":{"running":1},"by_tool":{"antigravity":0,"claude":7,"codex":2},)"
            R"("projects":4,"sessions":9})"},
        // Missing paths are null; the status counts may also sit inside the totals.
        {R"({"totals":{"by_status":{"quiet":3}},"claude":5,"opencode":{"sessions":3}})",
            R"({"archived":null,"by_status":{"quiet":3},"by_tool":{"antigravity":null,"claude":null,)"
            R"("codex":null,"opencode":3},"projects":null,"sessions":null})"},
        // OpenCode only as a whole number above 0.
        {R"({"opencode":{"sessions":0}})",
            R"({"archived":null,"by_status":null,"by_tool":{"antigravity":null,"claude":null,"codex":null},)"
            R"("projects":null,"sessions":null})"},
        {R"({"opencode":{"sessions":2.0}})",
            R"({"archived":null,"by_status":null,"by_tool":{"antigravity":null,"claude":null,"codex":null},)"
            R"("projects":null,"sessions":null})"},
    };
    for (auto const& c : cases) {
        scanner::pass::ScanPassResult result;
        // The scan's own figure is set to 100, a number that none of the cases has, so a total
        // that was not replaced would show. Where the catalog counts have no value the total
        // becomes null and does not fall back to 100.
        result.totals.sessions = 100;
        result.totals.by_bucket[0] = 6;
        result.totals.projects_by_section.running = 2;
        result.catalog_counts = json::parse(c.counts);
        auto document = scan_document(result, "/nonexistent-home").value;
        // A copy, so that the two groups the catalog does not replace can be erased and the rest
        // compared as a whole. In the first case "claude":{"sessions":7} ends up as 7 under
        // by_tool; in the second "claude":5 is no object with sessions in it, so the tool gets
        // null.
        auto totals = document["totals"];
        EXPECT_EQ(totals["by_bucket"]["now"], 6) << "the scan's own bucket counts stay";
        EXPECT_EQ(totals["projects_by_section"]["running"], 2);
        totals.erase("by_bucket");
        totals.erase("projects_by_section");
        EXPECT_EQ(totals, json::parse(c.totals)) << c.counts;
        EXPECT_EQ(document["catalog_counts"], json::parse(c.counts));
    }
}

TEST(ScanDocumentValues, WarningsDecideTheStoreStatusOfTheDocument)
{
    TempTree tree;
    tree.mkdir("home/.codex");
    // The file has the name of a store but is no usable database. It still counts as present, so
    // the status follows from the file and the warnings and not from reading tables.
    tree.write("home/.codex/state_5.sqlite", "SQLite format 3");
    scanner::pass::ScanPassResult result;
    EXPECT_EQ(scan_document(result, tree.path("home")).value["products"]["codex"], "present");
    result.warnings = {"Codex skipped: state_5.sqlite unreadable (database disk image is malformed)"};
    EXPECT_EQ(scan_document(result, tree.path("home")).value["products"]["codex"], "unread");
}

TEST(ScanDocumentSightings, OnlyConfirmedNotesAreSightings)
{
    using scanner::catalog::SourceCheck;
    using scanner::catalog::SourceVerdict;
    std::vector<SourceCheck> const notes = {
        {"claude:a", "acct", "/work/app", 1'000, SourceVerdict::Present},
        {"codex:b", "", "", 2'000, SourceVerdict::Unknown},
        {"codex:c", "", "/work/c", 3'000, SourceVerdict::Gone},
        {"claude:a", "acct", "/work/app", 1'000, SourceVerdict::Present},
    };
    // A note becomes a sighting when its source was found present; the unknown and the gone one
    // are dropped. The order stays, and a note given twice gives two sightings.
    auto seen = sightings_of(notes);
    std::vector<Sighting> const expected = {
        {"claude:a", "acct", "/work/app", 1'000, SightingState::Seen},
        {"claude:a", "acct", "/work/app", 1'000, SightingState::Seen},
    };
    EXPECT_EQ(seen, expected);
}

// --- the compact text ----------------------------------------------------

TEST(CompactJson, TextsAreEscapedOnlyWhereJsonRequires)
{
    struct Case {
        std::string text;
        std::string written;
    };
    // The second half of the table covers what must stay as it is: 0x7F, the slash and valid UTF-8
    // are copied unescaped. Invalid input becomes U+FFFD, the bytes EF BF BD, and the two bytes of
    // a cut-off character give one such mark, not two. The text with the zero byte needs its
    // length given, as the literal would otherwise end there.
    std::vector<Case> const cases = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"/usr/local", R"("/usr/local")"},
        {"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x9a\x80", "\"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x9a\x80\""},
        {"bad \xff end", "\"bad \xef\xbf\xbd end\""},
        {"cut \xe2\x80", "\"cut \xef\xbf\xbd\""},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compact_json(json(c.text)), c.written) << c.text;
        // Member names have to go through the same escaping as values, so each text is tried in
        // both places.
        EXPECT_EQ(compact_json(json::object({{c.text, 1}})), "{" + c.written + ":1}") << c.text;
    }
}

TEST(CompactJson, NumbersAndNestingTakeTheirShortestForm)
{
    // The names are added out of order to show the sorting by bytes: "C" comes before "a", and the
    // two-byte letter comes last because 0xC3 is compared as an unsigned value. The two whole
    // numbers are the ends of the 64-bit ranges and would lose digits if they passed through a
    // double. NaN inside a value becomes null.
    json value = json::object();
    value["b"] = json::array({1, -2, 1.5, 0.1, 1e300, -0.25});
    value["a"] = std::numeric_limits<std::uint64_t>::max();
    value["C"] = std::numeric_limits<std::int64_t>::min();
    value["\xc3\xa9"] = std::numeric_limits<double>::quiet_NaN();
    value["d"] = json::object({{"z", nullptr}, {"y", true}, {"x", json::array()}, {"w", json::object()}});
    EXPECT_EQ(compact_json(value),
        "{\"C\":-9223372036854775808,\"a\":18446744073709551615,\"b\":[1,-2,1.5,0.1,1e+300,-0.25],"
        "\"d\":{\"w\":{},\"x\":[],\"y\":true,\"z\":null},\"\xc3\xa9\":null}");
}

} // namespace
} // namespace vorna::scan
