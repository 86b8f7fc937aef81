// The scan tool over a fixture home: what it prints, and how it exits.

#include "engine/catalog/database.h"
#include "engine/foundations/sqlite.h"
#include "tests/support/agent_stores.h"
#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using nlohmann::json;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using vorna::testing::write_antigravity_summary;

// The status starts at -1, a value no exit code can take, so a command that never ran or did not
// exit normally cannot match the 0, 1 or 2 a test expects.
struct Outcome {
    int status = -1;
    std::string out;
};

// A wrapper such as "timeout 30 " goes before the tool's path.
Outcome run_tool(std::string const& arguments, std::string const& home, std::string const& wrapper = "")
{
    // HOME is set for this one command and stands before the wrapper, so the wrapper passes it on
    // to the tool. The home and the tool's path are quoted here, but the arguments go in as they
    // are, so callers quote the paths inside them; neither may contain a single quote. Standard
    // error is dropped, which leaves out holding standard output alone.
    auto command = fmt::format("HOME='{}' {}'{}' {} 2>/dev/null", home, wrapper, VORNA_SCAN_TOOL, arguments);
    Outcome outcome;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return outcome;
    std::array<char, 4096> buffer {};
    // Reads to the end of the output before pclose, so a document larger than the pipe's capacity
    // cannot leave the tool stuck writing while this side waits for it.
    while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        outcome.out.append(buffer.data(), n);
    auto status = ::pclose(pipe);
    // pclose gives a wait status, not an exit code: an exit with 2 has to be unpacked to read as
    // 2, and a shell ended by a signal has no exit code and stays -1.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// Two JSON lines, a user's request and the assistant's finished answer a minute later, both
// carrying the same session id and working directory.
std::string transcript(std::string const& id, std::string const& cwd)
{
    // The uuid is the id followed by the type, which stays unique only while a transcript has one
    // record of each type.
    auto record = [&](std::string const& type, std::string const& stamp, json message) {
        return json {{"type", type}, {"sessionId", id}, {"cwd", cwd}, {"version", "2.1.358"},
            {"entrypoint", "cli"}, {"uuid", id + type}, {"timestamp", stamp}, {"message", std::move(message)}}
            .dump();
    };
    return record("user", "2026-12-26T04:50:00.000Z", {{"role", "user"}, {"content", "Fix the build"}}) + "\n"
        + record("assistant", "2026-12-26T04:51:00.000Z",
            {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", "Fixed."}}})},
                {"stop_reason", "end_turn"}})
        + "\n";
}

// The session's transcript in its project's folder, last written at 04:51,
// after any records the session wrote first.
void write_claude_transcript(TempTree const& tree, std::string const& id, std::string const& project,
    std::string const& first_records = {})
{
    // Every slash becomes a dash, the leading one too: /tmp/t/code/app gives the folder
    // -tmp-t-code-app.
    std::string folder = project;
    for (auto& c : folder)
        if (c == '/')
            c = '-';
    auto relative = "home/.claude/projects/" + folder + "/" + id + ".jsonl";
    // The two texts are joined with nothing between them, so first_records must end with its own
    // newline or its last record would run into the user's record.
    tree.write(relative, first_records + transcript(id, project));
    // Set after the write, which would otherwise leave the current time on the file. Against the
    // tests' --now of 1798261400 the transcript is 740 seconds old, whatever day the test runs.
    tree.set_mtime(relative, 1'798'260'660);
}

// Runs two scans in one call and checks the shape of what is printed, then the one project and
// session the fixture holds.
TEST(VornaScanTool, PrintsTheLastScanDocument)
{
    // Stays in force until the test ends, so the tool, started as a child of this process,
    // inherits the same TMPDIR.
    ScopedEnv tmpdir("TMPDIR", vorna::testing::kNonTemporaryTmpdir);
    TempTree tree;
    auto project = tree.mkdir("code/app");
    tree.mkdir("code/app/.git");
    auto id = std::string("7c1d2e3f-0001-4000-8000-000000000001");
    write_claude_transcript(tree, id, project);

    auto outcome = run_tool(fmt::format("--data '{}' --scans 2 --now 1798261400", tree.path("data")),
        tree.path("home"));
    ASSERT_EQ(outcome.status, 0);
    // With exceptions off, unreadable text gives a discarded value that fails the is_object check
    // below. Text after the first document is an error as well, so printing both scans' documents
    // would fail here.
    auto document = json::parse(outcome.out, nullptr, false);
    ASSERT_TRUE(document.is_object()) << outcome.out;
    // Membership is checked before any indexing, because operator[] on a non-const object adds a
    // missing key as null and would make a later contains succeed.
    for (auto member : {"schema_version", "generated_at", "window_hours", "stale_days", "lookback_days",
             "status_order", "bucket_order", "bucket_labels", "totals", "new_since_last_scan", "previous_scan_at",
             "accounts", "claude_app", "filters", "hidden_projects", "warnings", "protected_skipped", "sections",
             "projects", "products"})
        EXPECT_TRUE(document.contains(member)) << member;
    EXPECT_EQ(document["schema_version"], 2);
    // Fatal, since the lines below index the first project.
    ASSERT_EQ(document["projects"].size(), 1u);
    EXPECT_EQ(document["projects"][0]["root"], project);
    EXPECT_EQ(document["projects"][0]["sessions"][0]["key"], "claude:" + id);
    EXPECT_EQ(document["products"]["claude"], "present");
}

// An interactive session names itself in an ai-title record; the name shows
// while its process runs, while it waits for the person and after it ends.
TEST(VornaScanTool, ShowsAClaudeSessionsTitleWhileItRunsWaitsAndAfter)
{
    ScopedEnv tmpdir("TMPDIR", vorna::testing::kNonTemporaryTmpdir);
    TempTree tree;
    auto project = tree.mkdir("code/app");
    tree.mkdir("code/app/.git");
    auto id = std::string("7c1d2e3f-0003-4000-8000-000000000003");
    // The title record goes ahead of the conversation and ends with a newline of its own, as
    // write_claude_transcript requires.
    write_claude_transcript(tree, id, project,
        json {{"type", "ai-title"}, {"aiTitle", "Fix the build"}, {"sessionId", id}}.dump() + "\n");

    // The pid file names this test's own process, which is alive while the tool runs.
    auto pid_file = [&](std::string const& status, std::optional<std::string> const& waiting_for) {
        // startedAt is in milliseconds and is 04:50:00, the time of the transcript's user record.
        // The session id and folder match the transcript's, which ties the process to that
        // session.
        json pid = {{"pid", ::getpid()}, {"sessionId", id}, {"cwd", project}, {"startedAt", 1798260600000},
            {"version", "2.1.358"}, {"kind", "interactive"}, {"entrypoint", "cli"}, {"status", status}};
        // Without a reason to wait the member is left out altogether, not written as null.
        if (waiting_for)
            pid["waitingFor"] = *waiting_for;
        // The path depends only on the process id, so the waiting phase writes over the running
        // phase's file and the ended phase knows which file to remove.
        tree.write(fmt::format("home/.claude/sessions/{}.json", ::getpid()), pid.dump());
    };
    // One stage of the session's life: step changes the fixture, then a scan must report status.
    struct Phase {
        char const* name;
        std::function<void()> step;
        char const* status;
    };
    // The order matters, because the phases share one tree and one data folder: the last step
    // removes the file the earlier ones wrote. With no pid file left, the finished transcript
    // alone must give "moved".
    std::vector<Phase> const phases = {
        {"running", [&] { pid_file("busy", std::nullopt); }, "running"},
        {"waiting", [&] { pid_file("waiting", "input needed"); }, "waiting"},
        {"ended", [&] { std::filesystem::remove(tree.path(fmt::format("home/.claude/sessions/{}.json", ::getpid()))); },
            "moved"},
    };
    // A failed ASSERT in here ends the whole test instead of moving to the next phase, which suits
    // phases that build on each other.
    for (auto const& phase : phases) {
        SCOPED_TRACE(phase.name);
        phase.step();
        auto outcome = run_tool(fmt::format("--data '{}' --now 1798261400", tree.path("data")), tree.path("home"));
        ASSERT_EQ(outcome.status, 0);
        auto document = json::parse(outcome.out, nullptr, false);
        ASSERT_TRUE(document.is_object()) << outcome.out;
        ASSERT_EQ(document["projects"].size(), 1u) << outcome.out;
        auto const& session = document["projects"][0]["sessions"][0];
        EXPECT_EQ(session["title"], std::string("Fix the build"));
        EXPECT_EQ(session["status"], std::string(phase.status));
    }
}

// Codex's thread database with the tables codex-cli 0.177.3 keeps, in WAL mode.
void write_codex_thread(TempTree const& tree, std::string const& id, std::string const& cwd, std::int64_t updated_ms)
{
    using namespace vorna::scanner;
    auto path = tree.path("home/.codex/state_5.sqlite");
    // SQLite can create a database file but not the folders above it.
    std::filesystem::create_directories(tree.path("home/.codex"));
    auto conn = sqlite_open(path, kCatalogOpenFlags, 1'000);
    // A fatal assertion returns from this helper only, not from the test that called it, and it
    // needs a function returning void.
    ASSERT_TRUE(conn) << conn.error();
    // WAL mode is recorded in the database file itself, so it still holds for connections opened
    // after this one closes.
    ASSERT_TRUE(sqlite_exec(*conn,
        "PRAGMA journal_mode=WAL"));
    ASSERT_TRUE(sqlite_exec(*conn, vorna::testing::kCodexStateSchema));
    // The same moment is stored twice, in seconds and in milliseconds: 1'798'260'900'000 gives
    // updated_at 1'798'260'900.
    auto added = sqlite_execute(*conn,
        "INSERT INTO threads(id, updated_at, source, model_provider, cwd, title, archived, cli_version, model, "
        "reasoning_effort, updated_at_ms, thread_source, name, originator) VALUES (?1, ?2, 'vscode', 'openai', ?3, "
        "'Add the export', 0, '0.177.3', 'gpt-5.5', 'medium', ?4, 'user', 'Add the export', 'codex-tui')",
        {id, updated_ms / 1000, cwd, updated_ms});
    ASSERT_TRUE(added) << added.error();
}

// OpenCode 1.19.5's session table, in WAL mode.
void write_opencode_session(TempTree const& tree, std::string const& id, std::string const& cwd,
    std::int64_t updated_ms)
{
    using namespace vorna::scanner;
    std::filesystem::create_directories(tree.path("home/.local/share/opencode"));
    auto conn = sqlite_open(tree.path("home/.local/share/opencode/opencode.db"), kCatalogOpenFlags, 1'000);
    ASSERT_TRUE(conn) << conn.error();
    // These CREATE statements lack IF NOT EXISTS, unlike the Codex schema, so the helper can run
    // only once for a given tree. The message table is left empty.
    ASSERT_TRUE(sqlite_exec(*conn,
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE session(id TEXT PRIMARY KEY, project_id TEXT, workspace_id TEXT, parent_id TEXT, slug TEXT, "
        "directory TEXT, path TEXT, title TEXT, version TEXT, share_url TEXT, cost REAL, agent TEXT, model TEXT, "
        "time_created INTEGER, time_updated INTEGER, time_compacting INTEGER, time_archived INTEGER);"
        "CREATE TABLE message(id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, time_updated INTEGER, "
        "data TEXT);"));
    // ?3 is bound once and used twice, so the session counts as created and updated at the same
    // millisecond.
    auto added = sqlite_execute(*conn,
        "INSERT INTO session(id, project_id, slug, directory, title, version, agent, time_created, time_updated) "
        "VALUES (?1, 'f783ae49', 'nimble-knight', ?2, 'Tidy the parser', '1.19.5', 'build', ?3, ?3)",
        {id, cwd, updated_ms});
    ASSERT_TRUE(added) << added.error();
}

// Four stores of different formats name the same working directory, and the scan must bring them
// together under one project.
TEST(VornaScanTool, ShowsTheSessionsOfAllFourAgentsInOneProject)
{
    ScopedEnv tmpdir("TMPDIR", vorna::testing::kNonTemporaryTmpdir);
    TempTree tree;
    auto project = tree.mkdir("code/app");
    tree.mkdir("code/app/.git");
    auto claude_id = std::string("7c1d2e3f-0002-4000-8000-000000000002");
    write_claude_transcript(tree, claude_id, project);
    auto codex_id = std::string("019b5f3a-7c2d-7e10-9a4b-3c5d6e7f8a9b");
    // The stores' times are 04:55:00 for Codex and Antigravity and 04:56:40 for OpenCode, all
    // before the scan's --now, which is 05:03:20.
    write_codex_thread(tree, codex_id, project, 1'798'260'900'000);
    auto opencode_id = std::string("ses_4f2a9c81e3ffe1Kq7b2Nw0xYzA");
    write_opencode_session(tree, opencode_id, project, 1'798'261'000'000);
    auto antigravity_id = std::string("3f1e6a2b-5c4d-4e8f-9a0b-1c2d3e4f5a6b");
    write_antigravity_summary(tree.path("home/.gemini/antigravity/conversation_summaries.db"), antigravity_id, project,
        "2026-12-26T04:55:00.000Z");

    auto outcome = run_tool(fmt::format("--data '{}' --now 1798261400", tree.path("data")), tree.path("home"));
    ASSERT_EQ(outcome.status, 0);
    auto document = json::parse(outcome.out, nullptr, false);
    ASSERT_TRUE(document.is_object()) << outcome.out;
    ASSERT_EQ(document["projects"].size(), 1u) << outcome.out;
    std::vector<std::string> keys;
    for (auto const& session : document["projects"][0]["sessions"]) {
        keys.push_back(session["key"].get<std::string>());
        // Which status each session gets is not the point here; it only has to be one of these
        // five.
        EXPECT_THAT(session["status"].get<std::string>(),
            ::testing::AnyOf("running", "waiting", "suggested", "moved", "quiet"));
    }
    // Exactly these four keys in any order, so a session listed twice fails as surely as a missing
    // one.
    EXPECT_THAT(keys, ::testing::UnorderedElementsAre("claude:" + claude_id, "codex:" + codex_id,
                          "opencode:" + opencode_id, "antigravity:" + antigravity_id));
    EXPECT_EQ(document["products"]["codex"], "present");
    EXPECT_EQ(document["products"]["opencode"], "present");
    EXPECT_EQ(document["products"]["antigravity"], "present");
}

// The keys of every session the document lists, in any project.
std::vector<std::string> session_keys(json const& document)
{
    // Keys keep the document's order and repeats are not removed. The document is const, so it
    // must have a projects member: looking up a missing key in a const object is undefined.
    std::vector<std::string> keys;
    for (auto const& project : document["projects"])
        for (auto const& session : project["sessions"])
            keys.push_back(session["key"].get<std::string>());
    return keys;
}

// Opening a named pipe for reading normally blocks until a writer comes, and none ever does here.
// Each case puts a pipe where the tool may look for a file, and the scan must still end and list
// the sessions kept elsewhere.
TEST(VornaScanTool, ANamedPipeInAnyPlaceNeitherHoldsTheScanNorHidesOtherSessions)
{
    ScopedEnv tmpdir("TMPDIR", vorna::testing::kNonTemporaryTmpdir);
    auto const claude_id = std::string("7c1d2e3f-0003-4000-8000-000000000003");
    auto const codex_id = std::string("019b5f3a-7c2d-7e10-9a4b-3c5d6e7f8a9c");
    auto const opencode_id = std::string("ses_4f2a9c81e3ffe1Kq7b2Nw0xYzB");
    auto const antigravity_id = std::string("3f1e6a2b-5c4d-4e8f-9a0b-1c2d3e4f5a6c");
    auto const rollout = "home/.codex/sessions/2026/12/26/rollout-2026-12-26T04-55-00-" + codex_id + ".jsonl";
    struct Place {
        std::string pipe;                   // relative to the tree
        std::vector<std::string> not_shown; // sessions that live in the pipe's place
    };
    // Only a pipe in place of a whole database excuses a session, the one stored in it. A pipe at
    // the rollout path excuses nothing, because the thread's row still names the Codex session.
    std::vector<Place> const places = {
        {"home/.claude/projects/-code-app/7c1d2e3f-0003-4000-8000-00000000fifo.jsonl", {}},
        {"home/.claude/sessions/48211.json", {}},
        {"home/.claude.json", {}},
        {"home/Library/Application Support/Claude/claude-code-sessions/acct/org/local_fifo.json", {}},
        {rollout, {}},
        {"home/.codex/state_5.sqlite", {"codex:" + codex_id}},
        {"home/.local/share/opencode/opencode.db", {"opencode:" + opencode_id}},
        {"home/.gemini/antigravity/conversation_summaries.db", {"antigravity:" + antigravity_id}},
        {"home/.gemini/antigravity-cli/cache/projects.json", {}},
        {"home/Library/Application Support/Claude/git-worktrees.json", {}},
        {"data/hidden.json", {}},
        {"data/cleared.json", {}},
    };
    // Each place gets a new tree, so a pipe from one case cannot affect the next.
    for (auto const& place : places) {
        SCOPED_TRACE(place.pipe);
        TempTree tree;
        auto project = tree.mkdir("code/app");
        tree.mkdir("code/app/.git");
        write_claude_transcript(tree, claude_id, project);
        write_codex_thread(tree, codex_id, project, 1'798'260'900'000);
        write_opencode_session(tree, opencode_id, project, 1'798'261'000'000);
        write_antigravity_summary(tree.path("home/.gemini/antigravity/conversation_summaries.db"), antigravity_id,
            project, "2026-12-26T04:55:00.000Z");
        {
            // The thread names its rollout, as Codex records it.
            auto conn = vorna::scanner::sqlite_open(tree.path("home/.codex/state_5.sqlite"),
                vorna::scanner::kCatalogOpenFlags, 1'000);
            ASSERT_TRUE(conn) << conn.error();
            // No WHERE is needed, as the table holds a single thread. The enclosing braces end the
            // connection's life before the database file may be replaced below.
            ASSERT_TRUE(vorna::scanner::sqlite_execute(*conn, "UPDATE threads SET rollout_path = ?1",
                {tree.path(rollout)}));
        }
        auto pipe = tree.path(place.pipe);
        std::filesystem::create_directories(std::filesystem::path(pipe).parent_path());
        // mkfifo fails when the path exists, so a file the fixture wrote there must go first;
        // removing a path that does not exist is no error.
        std::filesystem::remove(pipe);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

        // A scan held by the pipe is stopped, and fails the case, after 60 s.
        auto outcome = run_tool(fmt::format("--data '{}' --scans 2 --now 1798261400", tree.path("data")),
            tree.path("home"), "timeout -s KILL 60 ");
        // Not fatal, so one bad place is reported and the remaining places are still tried.
        EXPECT_EQ(outcome.status, 0) << outcome.out;
        auto document = json::parse(outcome.out, nullptr, false);
        if (!document.is_object()) {
            ADD_FAILURE() << "no scan document: " << outcome.out;
            continue;
        }
        std::vector<std::string> expected;
        for (auto key : {"claude:" + claude_id, "codex:" + codex_id, "opencode:" + opencode_id,
                 "antigravity:" + antigravity_id}) {
            // For the pipe at state_5.sqlite this leaves the Claude, OpenCode and Antigravity
            // keys; for a place with an empty not_shown all four stay.
            if (std::find(place.not_shown.begin(), place.not_shown.end(), key) == place.not_shown.end())
                expected.push_back(key);
        }
        // A superset check allows further keys, so a session named in not_shown may be absent but
        // does not have to be.
        EXPECT_THAT(session_keys(document), ::testing::IsSupersetOf(expected)) << outcome.out;
    }
}

TEST(VornaScanTool, AFailedLastScanExitsWithOne)
{
    TempTree tree;
    // A catalog of a later version, which this one leaves alone and cannot scan into.
    tree.mkdir("data");
    {
        auto conn
            = vorna::scanner::sqlite_open(tree.path("data/metadata.sqlite"), vorna::scanner::kCatalogOpenFlags, 1000);
        ASSERT_TRUE(conn) << conn.error();
        // The version is set on a file that already has a catalog table, and the braces close the
        // connection before the tool opens the same file.
        ASSERT_TRUE(vorna::scanner::sqlite_exec(*conn, "CREATE TABLE catalog(key TEXT); PRAGMA user_version=7;"));
    }
    auto outcome = run_tool(fmt::format("--data '{}'", tree.path("data")), tree.path("home"));
    EXPECT_EQ(outcome.status, 1);
    // A failed scan must print nothing on standard output, so a caller never receives part of a
    // document.
    EXPECT_TRUE(outcome.out.empty());
}

TEST(VornaScanTool, RefusesBadArguments)
{
    TempTree tree;
    // In turn: no arguments, no --data, a scan count of zero, a time that is not a number, and an
    // unknown option. All give 2, which keeps a wrong call apart from the 1 of a failed scan.
    for (auto const* arguments : {"", "--scans 2", "--data x --scans 0", "--data x --now soon", "--data x --what 1"})
        EXPECT_EQ(run_tool(arguments, tree.root()).status, 2) << arguments;
}

} // namespace
