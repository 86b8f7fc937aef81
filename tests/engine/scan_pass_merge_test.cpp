// Whole passes over homes where more than one reader returns the same
// session: what the live lists judged (waits, running sub-agents) and the
// transcript's title must outlast the pages' records of that session, on a
// first scan, the scan after it and the first scans of the next day.

#include "engine/foundations/stores.h"
#include "engine/pass/scan_pass.h"

#include "engine/catalog/database.h"
#include "engine/catalog/paging.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/sqlite.h"
#include "engine/pass/sync.h"
#include "engine/readers/claude/transcript.h"
#include "tests/support/agent_stores.h"
#include "tests/support/claude_records.h"
#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorna::scanner::pass {
namespace {

using nlohmann::json;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using vorna::testing::utc_stamp;

constexpr double kNow = 1'798'261'400; // 2026-12-26T05:03:20Z (the tests run in UTC)
// The fixtures' offsets of up to 700 seconds before kNow stay on 26 December, since kNow is 18,200
// seconds past midnight UTC. Adding or subtracting kDay moves to the same clock time on the next
// or previous date.
constexpr double kDay = 86'400;
// Ties two things together: the name and content of the pid file, and the key in live_starts that
// gives the process a start time.
constexpr std::int64_t kLivePid = 48'211;
constexpr char const* kTitle = "Tidy the parser";

// A fixture home with one project, fixed live processes and open files.
struct Home {
    // Members are built in declaration order, so the variable is set before tree is constructed.
    // The initialisers of home and project call tree.mkdir, so tree must stay above them.
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    TempTree tree;
    std::string home = tree.mkdir("home");
    std::string project = tree.mkdir("code/app");
    // Builders fill these two before the first pass, and scan hands them over as its process
    // evidence. Left empty, they describe a machine with no live process and no open file.
    std::map<std::int64_t, double> live_starts;
    std::set<std::string> open_files;

    Home()
    {
        tree.mkdir("code/app/.git");
        // These two calls take no argument, so what they clear is not tied to one Home and would
        // carry over from the previous case, which often uses the same session id. They run once
        // per Home and not between scans, so a later pass still meets whatever the earlier ones
        // left.
        clear_backfill_memory_for_tests();
        clear_transcript_cache_for_tests();
    }

    // Runs one whole pass as if the clock stood at the given time. Each call uses the same home,
    // evidence and catalog path, so a second call differs only in its time and in what the first
    // left in the catalog and the caches.
    Result<ScanPassResult> scan(double now)
    {
        auto settings = default_scan_settings();
        settings.home = home;
        settings.now = now;
        // Sets the field to an empty list explicitly, in place of whatever the defaults hold.
        settings.homes = std::vector<AgentHome> {};
        settings.evidence = ProcessEvidence::Fixed {live_starts, open_files};
        settings.catalog_path = tree.path("data/metadata.sqlite");
        // Does nothing on later passes, when the directory is already there, so the catalog in it
        // survives from scan to scan.
        std::filesystem::create_directories(tree.path("data"));
        return scan_pass(settings, fsx::new_read_guard(home), [](std::string const&) {});
    }

    // Reads the catalog through a newly opened reader, so it reports what a pass wrote to disk and
    // not what it returned. A reader that fails to open and a key with no row both give nullopt,
    // so a caller's ASSERT_TRUE fails on either.
    std::optional<catalog::Row> stored(std::string const& key) const
    {
        auto reader = catalog::open_catalog_reader(tree.path("data/metadata.sqlite"));
        if (!reader)
            return std::nullopt;
        auto row = catalog::catalog_row_by_key(*reader, key);
        // The row is copied into the return value, because the reader goes away when this function
        // ends.
        return row ? std::optional<catalog::Row>(*row) : std::nullopt;
    }
};

// Returns the first match across all projects, or null when no project lists the key; a second
// session with the same key would go unnoticed. The pointer leads into result, so result must
// outlive it.
SessionView const* session_of(ScanPassResult const& result, std::string const& key)
{
    for (auto const& view : result.projects)
        for (auto const& session : view.sessions)
            if (session.key == key)
                return &session;
    return nullptr;
}

// Builds JSON Lines text. dump() without an indent escapes newlines inside strings, so each record
// takes exactly one line, and the last one ends in a newline too.
std::string lines_of(std::vector<json> const& records)
{
    std::string text;
    for (auto const& record : records)
        text += record.dump() + "\n";
    return text;
}

// ---------------------------------------------------------------------------
// Claude Code 2.1.358: a transcript that opens with its ai-title, and the pid
// file of the interactive process.

constexpr char const* kClaudeId = "6ff29ce2-bd72-4c68-9f63-119ebd38b1f5";

// Derives the project's folder name from its absolute path by turning each slash, dot and
// underscore into a dash: "/tmp/a_b/code/app" gives "-tmp-a-b-code-app". The result is relative to
// the tree's root, as tree.write expects.
std::string claude_folder(Home const& h)
{
    std::string folder = h.project;
    for (auto& c : folder)
        if (c == '/' || c == '.' || c == '_')
            c = '-';
    return "home/.claude/projects/" + folder;
}

// Takes the records by value because it puts the title record in front of them. That makes the
// title the oldest line, ahead of every prompt and reply.
void claude_transcript(Home& h, std::vector<json> records, double mtime)
{
    records.insert(records.begin(), json {{"type", "ai-title"}, {"aiTitle", kTitle}, {"sessionId", kClaudeId}});
    auto const relative = claude_folder(h) + "/" + kClaudeId + ".jsonl";
    h.tree.write(relative, lines_of(records));
    // Must follow the write, which would otherwise leave the file with the real time of the test
    // run instead of one near kNow. The cast drops any fraction of a second.
    h.tree.set_mtime(relative, static_cast<std::int64_t>(mtime));
}

// Writes the session's pid file and registers the same pid as a live process. The status is the
// file's own claim about the session, and the waitingFor key is absent unless a value is given.
void claude_pid_file(Home& h, std::string const& status, std::optional<std::string> waiting_for = std::nullopt)
{
    json pid = {{"pid", kLivePid}, {"sessionId", kClaudeId}, {"cwd", h.project}, {"startedAt", 1798261302822},
        {"version", "2.1.358"}, {"kind", "interactive"}, {"entrypoint", "cli"}, {"name", kTitle},
        {"nameSource", "auto"}, {"status", status}, {"updatedAt", 1798261305305}};
    if (waiting_for)
        pid["waitingFor"] = *waiting_for;
    h.tree.write(fmt::format("home/.claude/sessions/{}.json", kLivePid), pid.dump());
    // The evidence starts the process an hour before kNow, earlier than the file's startedAt,
    // which lies about 97 seconds before kNow.
    h.live_starts[kLivePid] = kNow - 3600;
}

// A completed turn: prompt at 700 seconds before kNow, reply at 600, and a file time equal to the
// reply's. Nothing in the transcript is left open, so the pid file decides what differs between
// the cases built on it.
void claude_finished(Home& h)
{
    claude_transcript(h,
        {vorna::testing::prompt_record(kClaudeId, h.project, kNow - 700, "Tidy the parser"),
            vorna::testing::reply_record(kClaudeId, h.project, kNow - 600)},
        kNow - 600);
}

// The main turn waits on an Agent call while the sub-agent's transcript moves.
void claude_with_working_subagent(Home& h)
{
    // No tool result follows this call in the main transcript, so the turn stays open at 390
    // seconds before kNow.
    auto const agent_call = vorna::testing::assistant_record(kClaudeId, h.project, kNow - 390,
        json::array({{{"type", "tool_use"}, {"id", "toolu_02agent"}, {"name", "Agent"},
            {"input", {{"description", "Survey the parser"}, {"prompt", "Read the parser"}}}}}),
        "tool_use");
    claude_transcript(h, {vorna::testing::prompt_record(kClaudeId, h.project, kNow - 400, "Tidy the parser"), agent_call},
        kNow - 390);
    // The sub-agent's record carries the parent's session id and is 360 seconds newer than the
    // parent's last one, so recent activity shows only in the sub-agent's file.
    auto sub = vorna::testing::assistant_record(kClaudeId, h.project, kNow - 30,
        json::array({{{"type", "tool_use"}, {"id", "toolu_03read"}, {"name", "Read"},
            {"input", {{"file_path", h.project + "/parser.cpp"}}}}}),
        "tool_use");
    sub["isSidechain"] = true;
    // The same id appears in the file name below, after "agent-"; change both together.
    sub["agentId"] = "a1b2c3d4e5f607182";
    auto const relative = claude_folder(h) + "/" + kClaudeId + "/subagents/agent-a1b2c3d4e5f607182.jsonl";
    h.tree.write(relative, lines_of({sub}));
    h.tree.set_mtime(relative, static_cast<std::int64_t>(kNow - 30));
}

// ---------------------------------------------------------------------------
// codex-cli 0.177.3: the thread database and the rollouts.

constexpr char const* kThread = "019b5f3a-7c2d-7e10-9a4b-3c5d6e7f8a9b";
// The child in the sub-agent case. It gets its own rollout and its own row, while the case checks
// the session of kThread.
constexpr char const* kSubagent = "019b5f3a-9e41-7e10-8b2c-4d5e6f708192";

// Leaves out the timestamp, which rollout() adds to every record, so the builders below need not
// know when they happen.
json codex_event(json payload)
{
    return {{"type", "event_msg"}, {"payload", std::move(payload)}};
}

json codex_prompt()
{
    return {{"type", "response_item"},
        {"payload",
            {{"type", "message"}, {"role", "user"},
                {"content", json::array({{{"type", "input_text"}, {"text", "Tidy the parser"}}})}}}};
}

// Shares its turn_id with task_complete and turn_aborted, so either of those ends this very turn.
// A rollout with neither describes a turn still open.
json task_started()
{
    return codex_event({{"type", "task_started"}, {"turn_id", "019b5f3b-7287"}, {"model_context_window", 258'400}});
}

json task_complete(std::string const& message)
{
    return codex_event({{"type", "task_complete"}, {"turn_id", "019b5f3b-7287"}, {"last_agent_message", message}});
}

// The reason decides the wait kind the cases expect: "interrupted" gives "interrupted", while
// "review_ended" gives "aborted".
json turn_aborted(std::string const& reason)
{
    return codex_event({{"type", "turn_aborted"}, {"turn_id", "019b5f3b-7287"}, {"reason", reason}});
}

// The rollout's records, ten seconds apart, the last one at the given time.
std::string rollout(Home& h, std::string const& id, double last, std::vector<json> records)
{
    // Counts back from the end: three records with the last at T are stamped T-20, T-10 and T.
    auto t = last - 10.0 * static_cast<double>(records.size() - 1);
    for (auto& record : records) {
        record["timestamp"] = utc_stamp(t);
        t += 10;
    }
    // The folder date and the time in the name are the same for every case, so only the id tells
    // two rollouts apart, and the case's own time is in the records. The returned path goes into
    // the thread's row and, for a held file, into open_files.
    return h.tree.write("home/.codex/sessions/2026/12/26/rollout-2026-12-26T04-53-00-" + id + ".jsonl",
        lines_of(records));
}

// Adds one thread to the state database, creating the database on the first call. SQLite makes no
// directories, so the rollout must be written first, which puts home/.codex in place. The ASSERT
// macros need a void function and return from this one only; the caller carries on with the
// failure recorded.
void codex_thread(Home& h, std::string const& id, std::string const& rollout_path, double updated,
    bool subagent_of_thread = false)
{
    auto conn = sqlite_open(h.tree.path("home/.codex/state_5.sqlite"), kCatalogOpenFlags, 1'000);
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(sqlite_exec(*conn,
        "PRAGMA journal_mode=WAL"));
    // Runs on every call, and the sub-agent case calls this function twice on one database, so the
    // schema must accept being applied again.
    ASSERT_TRUE(sqlite_exec(*conn, vorna::testing::kCodexStateSchema));
    // The row holds the time in both units: kNow - 600 becomes 1798260800000 here and 1798260800
    // after the division by 1000 below. Created and updated times are equal.
    auto const updated_ms = static_cast<std::int64_t>(updated * 1000);
    // A sub-agent's source is JSON text naming its parent, a user's thread has a plain word. The
    // parent is repeated in the parent column and in the spawn edge below, and the three must
    // agree.
    auto const source = subagent_of_thread
        ? json {{"subagent", {{"thread_spawn", {{"parent_thread_id", kThread}, {"depth", 1}}}}}}.dump()
        : std::string("vscode");
    SqliteParam const parent = subagent_of_thread ? SqliteParam(std::string(kThread)) : SqliteParam {};
    auto added = sqlite_execute(*conn,
        "INSERT INTO threads(id, rollout_path, created_at, updated_at, source, model_provider, cwd, title, archived, "
        "cli_version, model, reasoning_effort, created_at_ms, updated_at_ms, thread_source, name, originator, "
        "attached_thread_parent_id) VALUES (?1, ?2, ?3, ?3, ?4, 'openai', ?5, 'Tidy the parser', 0, '0.177.3', "
        "'gpt-5.5', 'medium', ?6, ?6, ?7, 'Tidy the parser', 'codex-tui', ?8)",
        {id, rollout_path, updated_ms / 1000, source, h.project, updated_ms,
            std::string(subagent_of_thread ? "subagent" : "user"), parent});
    ASSERT_TRUE(added) << added.error();
    if (subagent_of_thread) {
        ASSERT_TRUE(sqlite_execute(*conn,
            "INSERT INTO thread_spawn_edges(parent_thread_id, child_thread_id, status) VALUES (?1, ?2, 'open')",
            {std::string(kThread), id}));
    }
}

// A thread whose TUI is alive holds its rollout open.
void codex_thread_held(Home& h, double last, std::vector<json> records)
{
    auto const path = rollout(h, kThread, last, std::move(records));
    codex_thread(h, kThread, path, last);
    // The set must hold the very path stored in the thread's row, so both come from the one string
    // rollout() returned.
    h.open_files.insert(path);
}

// ---------------------------------------------------------------------------
// Antigravity: the app's summaries database and the conversation's transcript.

constexpr char const* kConversation = "3f1e6a2b-5c4d-4e8f-9a0b-1c2d3e4f5a6b";

// The question is the last tool call of the last record, a full day before the first scan, and the
// summary row bears the same time. No process or open file is registered, so the wait has to come
// from these stored records alone.
void antigravity_asking_yesterday(Home& h)
{
    auto const asked = kNow - kDay;
    vorna::testing::write_antigravity_summary(h.tree.path("home/.gemini/antigravity/conversation_summaries.db"), kConversation,
        h.project, utc_stamp(asked));
    json const prompt = {{"type", "USER_INPUT"}, {"created_at", utc_stamp(asked - 60)}, {"source", "USER_EXPLICIT"}};
    json const question = {{"type", "PLANNER_RESPONSE"}, {"created_at", utc_stamp(asked)},
        {"model", "gemini-3-pro-high"}, {"tool_calls", json::array({{{"name", "view_file"}}, {{"name", "ask_question"}}})}};
    h.tree.write(fmt::format("home/.gemini/antigravity/brain/{}/.system_generated/logs/transcript.jsonl", kConversation),
        lines_of({prompt, question}));
}

// ---------------------------------------------------------------------------

struct Case {
    // The name labels a failure through SCOPED_TRACE. The builder runs once, before the first
    // scan, and the expected status and reason hold for every scan in the list; a nullopt reason
    // means that none may be reported.
    std::string name;
    std::function<void(Home&)> build;
    std::string key;
    std::string status;
    std::optional<std::string> reason_kind;
    std::vector<double> scans; // each case's pass times, one catalog
};

TEST(ScanPassMerge, EveryReadersCombinationKeepsItsLiveJudgementScanAfterScan)
{
    std::string const claude = std::string("claude:") + kClaudeId;
    std::string const codex = std::string("codex:") + kThread;
    std::vector<double> const today = {kNow, kNow + 60};
    // Two scans a minute apart, then the same pair a day later, so each date has a first pass and
    // a repeat over an already filled catalog.
    std::vector<double> const into_tomorrow = {kNow, kNow + 60, kNow + kDay, kNow + kDay + 60};
    std::vector<Case> cases = {
        {"claude: titled, its process busy",
            [](Home& h) {
                claude_finished(h);
                claude_pid_file(h, "busy");
            },
            claude, "running", std::nullopt, into_tomorrow},
        {"claude: titled, its process idle",
            [](Home& h) {
                claude_finished(h);
                claude_pid_file(h, "idle");
            },
            claude, "moved", std::nullopt, into_tomorrow},
        {"claude: idle process, its sub-agent working",
            [](Home& h) {
                claude_with_working_subagent(h);
                claude_pid_file(h, "idle");
            },
            claude, "running", std::nullopt, today},
        {"antigravity: asked a question yesterday", antigravity_asking_yesterday,
            std::string("antigravity:") + kConversation, "waiting", "question", into_tomorrow},
    };
    // Threads whose last turn ended today, and on an earlier day: only the
    // first are on the newest page, both on the first cursor page.
    struct CodexCase {
        std::string name;
        std::function<void(Home&, double)> build;
        std::string status;
        std::optional<std::string> reason_kind;
    };
    std::vector<CodexCase> const codex_cases = {
        {"interrupted in a live TUI",
            [](Home& h, double at) {
                codex_thread_held(h, at, {task_started(), codex_prompt(), turn_aborted("interrupted")});
            },
            "waiting", "interrupted"},
        {"turn aborted",
            [](Home& h, double at) {
                codex_thread_held(h, at, {task_started(), codex_prompt(), turn_aborted("review_ended")});
            },
            "waiting", "aborted"},
        {"killed mid-turn",
            [](Home& h, double at) {
                codex_thread(h, kThread, rollout(h, kThread, at, {task_started(), codex_prompt()}), at);
                h.open_files.insert(h.tree.path("home/.codex/thread-writer-locks/other.lock"));
            },
            "waiting", "cut off"},
        {"running", [](Home& h, double at) { codex_thread_held(h, at, {task_started(), codex_prompt()}); },
            "running", std::nullopt},
        {"asks at the end of its turn",
            [](Home& h, double at) {
                codex_thread_held(h, at, {task_started(), codex_prompt(), task_complete("Done. Shall I push it?")});
            },
            "waiting", "ask"},
        {"its sub-agent busy",
            [](Home& h, double at) {
                codex_thread(h, kThread,
                    rollout(h, kThread, at, {task_started(), codex_prompt(), task_complete("Done.")}), at);
                auto const sub = rollout(h, kSubagent, at, {task_started(), codex_prompt()});
                codex_thread(h, kSubagent, sub, at, true);
                h.open_files.insert(sub);
            },
            "running", std::nullopt},
    };
    // Crosses the six codex cases with two end times, giving twelve more entries with names such
    // as "codex: running, yesterday".
    for (auto const& [when, at] : {std::pair {"today", kNow - 600}, std::pair {"yesterday", kNow - kDay}})
        for (auto const& c : codex_cases)
            cases.push_back({fmt::format("codex: {}, {}", c.name, when), [build = c.build, at](Home& h) { build(h, at); },
                codex, c.status, c.reason_kind, into_tomorrow});

    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Home per case gives an empty tree and catalog and cleared caches, so the order of
        // the cases does not matter.
        Home h;
        c.build(h);
        // The fixture is not rebuilt between scans. Files and evidence stay as they were, so a
        // changed verdict can come only from the later time or from what earlier passes stored.
        for (auto now : c.scans) {
            SCOPED_TRACE(fmt::format("scan at {}", now - kNow));
            auto result = h.scan(now);
            ASSERT_TRUE(result) << result.error();
            auto const* session = session_of(*result, c.key);
            // Stops the whole test, later cases included, since the checks below dereference the
            // pointer. The EXPECT checks let the remaining scans go on.
            ASSERT_TRUE(session);
            EXPECT_EQ(session->status, c.status);
            EXPECT_EQ(session->reason_kind, c.reason_kind);
            // Compares keys to pick out the Claude cases, the ones whose transcript opens with a
            // title record. The title is checked on the page and in the stored row, as a later
            // pass could lose either one.
            if (c.key == claude) {
                EXPECT_EQ(session->title, std::string(kTitle));
                auto row = h.stored(claude);
                ASSERT_TRUE(row);
                EXPECT_EQ(row->title, std::string(kTitle));
            }
        }
    }
}

// Only the pid file says the session waits: the page shows it, the catalog
// keeps it as moved, without a wait kind.
TEST(ScanPassMerge, AWaitOnlyThePidFileGivesIsNotStored)
{
    Home h;
    claude_finished(h);
    claude_pid_file(h, "waiting", "input needed");
    // The second pass starts from a stored row without the wait, so it must take the wait from the
    // pid file again to show it.
    for (auto now : {kNow, kNow + 60}) {
        auto result = h.scan(now);
        ASSERT_TRUE(result) << result.error();
        auto const* session = session_of(*result, std::string("claude:") + kClaudeId);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->status, "waiting");
        // The kind shown is this fixed text and not the "input needed" written to the pid file.
        EXPECT_EQ(session->reason_kind, "needs you");
        auto row = h.stored(std::string("claude:") + kClaudeId);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->status, "moved");
        EXPECT_EQ(row->wait_kind, std::nullopt);
    }
}

} // namespace
} // namespace vorna::scanner::pass
