/*
 * Writes the session stores of three agents into one synthetic home. For each agent a generator
 * turns the shape into a vector of plain records, using fixed seeds, and a writer then makes files
 * and SQLite rows from those records, so both tell the same story. Rows go in older ones first,
 * then comes a checkpoint, then the fresh ones, which stay in the log. A marker file holding the
 * shape's text lets a later build reuse the home, with its times reset. grow_rollout and the two
 * functions that move the stores aside and back work on a home already built.
 */
#include "bench/support/other_agents_home.h"

#include "bench/support/synthetic_home.h"
#include "engine/foundations/sqlite.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
// Members stay in the order the agents write them.
using json = nlohmann::ordered_json;
using vorna::scanner::SqliteConn;
using vorna::scanner::SqliteParams;
using vorna::scanner::SqliteStatement;

namespace vorna::bench {

namespace {

// ---------------------------------------------------------------------------
// Small helpers

std::tm utc_fields(double t)
{
    // gmtime_r ignores the machine's time zone, so the rollout paths made from these fields are
    // the same everywhere; the cast drops the fraction of a second.
    auto whole = static_cast<std::time_t>(t);
    std::tm tm {};
    gmtime_r(&whole, &tm);
    return tm;
}

// ms_of rounds while seconds_of cuts off, so the two can disagree by a second: 100.9996 becomes
// 101000 ms but 100 s.
std::int64_t ms_of(double t) { return static_cast<std::int64_t>(std::llround(t * 1000.0)); }
std::int64_t seconds_of(double t) { return static_cast<std::int64_t>(t); }

void set_mtime(std::string const& path, double mtime)
{
    auto whole = static_cast<time_t>(mtime);
    // Access and modification time are both set, to the whole second: 100.75 becomes 100 with no
    // nanoseconds.
    timespec times[2] = {{whole, 0}, {whole, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void write_file(std::string const& path, std::string const& text, double mtime)
{
    fs::create_directories(fs::path(path).parent_path());
    // The stream is a temporary, flushed and closed at the end of this statement. Were it still
    // open, its flush would come after set_mtime and replace the wanted time with the present one.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
    set_mtime(path, mtime);
}

// Callers read the expected value right after the check, with no other branch, and that holds
// because this does not return.
[[noreturn]] void give_up(std::string_view what, std::string const& error)
{
    fmt::print(stderr, "other agents' home: {}: {}\n", what, error);
    std::exit(1);
}

// A database written the way the agents leave theirs: in WAL mode, the older
// rows checkpointed into the main file and the fresh ones only in the log.
class StoreWriter {
public:
    explicit StoreWriter(std::string const& path)
    {
        auto opened = scanner::sqlite_open(path, scanner::kCatalogOpenFlags, 5'000);
        if (!opened)
            give_up(path, opened.error());
        // The connection sits in an optional since it can be made only here, after the open has
        // been checked.
        m_conn.emplace(std::move(*opened));
        // Closing the last connection would checkpoint the log into the main
        // file and delete it; the running agents never get there.
        sqlite3_db_config(m_conn->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }

    ~StoreWriter()
    {
        m_statements.clear(); // finalized before their connection closes
    }

    void exec(std::string_view sql)
    {
        if (auto done = scanner::sqlite_exec(*m_conn, sql); !done)
            give_up(sql, done.error());
    }

    // Prepares a distinct SQL text once and keeps the statement under that text, so the many
    // inserts of one kind share a single parse. A failed prepare or execute ends the process,
    // which is why callers get no result to check.
    void run(std::string const& sql, SqliteParams const& params)
    {
        auto found = m_statements.find(sql);
        if (found == m_statements.end()) {
            auto prepared = scanner::sqlite_prepare(*m_conn, sql);
            if (!prepared)
                give_up(sql, prepared.error());
            found = m_statements.emplace(sql, std::move(*prepared)).first;
        }
        if (auto done = scanner::sqlite_execute(found->second, params); !done)
            give_up(sql, done.error());
    }

    // Everything written so far goes into the main file; what follows stays
    // in the log.
    void checkpoint_and_hold() { exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint=0;"); }

private:
    // Declared ahead of the statements, which refer to it: members are destroyed in reverse order,
    // so the connection goes last.
    std::optional<SqliteConn> m_conn;
    std::map<std::string, SqliteStatement> m_statements;
};

// When a session last moved: a few in the last hour, more in the last week,
// the rest over the last year, as in the Claude part of the home.
struct Spread {
    double now = 0;
    int today = 0;
    int week = 0;

    // Index 0 is the newest. With today = 3 and week = 6, index 0 lies 75.25 s before now, index 3
    // lies 4 days and 111.5 s before it, and index 9 lies 341 days and 99.75 s before it, from 8 +
    // 333 % 357. The quarter seconds give the millisecond columns values that whole seconds could
    // not carry.
    double last(int i) const
    {
        if (i < today)
            return now - 75.0 * (i + 1) - 0.25;
        if (i < today + week)
            return now - 86'400.0 * (1 + (i % 6)) - 37.0 * i - 0.5;
        return now - 86'400.0 * (8 + (i * 37) % 357) - 11.0 * i - 0.75;
    }
    // Goes by the index and not by the time. It decides on which side of the checkpoint a row
    // lands and which sessions may be archived or unread. A sub-agent takes its time from its
    // parent but keeps the freshness of its own index.
    bool fresh(int i) const { return i < today + week; }
};

Spread spread_for(OtherAgentsShape const& shape, int count)
{
    // The smaller stores keep the same proportions as the Codex one.
    double scale = static_cast<double>(count) / std::max(1, shape.codex_threads);
    // With 400 threads, 20 of them modified today, a store of 100 sessions gets a scale of 0.25
    // and so 5 for today. The floors of 3 and 6 keep some fresh sessions in a very small store,
    // and the max(1, ...) above keeps the division defined when there are no threads.
    return Spread {shape.now, std::max(3, static_cast<int>(shape.modified_today * scale)),
        std::max(6, static_cast<int>(shape.modified_this_week * scale))};
}

std::string project_folder(OtherAgentsShape const& shape, int i)
{
    static constexpr std::string_view kOwn[] = {"infra-scripts", "codex-lab", "notes-site", "data-pipeline"};
    // Indexes 11, 34, 57 and so on go to the agents' own projects: 34 / 23 is 1, which gives
    // codex-lab when there are at least two of them. The list has four names, hence the cap.
    if (shape.own_projects > 0 && i % 23 == 11)
        return fmt::format("/home/u/code/{}", kOwn[(i / 23) % std::min<int>(shape.own_projects, 4)]);
    // Steps of 7 scatter neighbouring sessions over the projects: index 5 of 20 projects gives 35
    // % 20, so project-15. Index 0 gives project-00, and grow_rollout relies on that.
    return fmt::format("/home/u/code/project-{:02}", (i * 7) % std::max(1, shape.projects));
}

// Log-uniform sizes between low and high, a few of them `big`.
std::uint64_t size_of(std::mt19937_64& random, int i, std::uint64_t low, std::uint64_t high, int big_every,
    std::uint64_t big)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The exponent is uniform, so the sizes are even on a logarithmic scale: from 5 KiB to 500
    // KiB, a draw of 0.5 gives 5 KiB times 10, thus 50 KiB. The draw is made for the big ones too,
    // so they do not shift the sizes of the sessions after them.
    double const size = static_cast<double>(low) * std::pow(static_cast<double>(high) / low, unit(random));
    // With big_every = 200 the indexes 100, 300, 500 and so on are big, each a little larger than
    // the one before by its index times 4 KiB. A big_every of 0 turns this off.
    if (big_every > 0 && i % big_every == big_every / 2)
        return big + static_cast<std::uint64_t>(i) * 4096;
    return static_cast<std::uint64_t>(size);
}

std::string filler(std::size_t bytes, char seed)
{
    static constexpr std::string_view kWords = "ok src/lib/parse.rs:42 test result passed warning unused import ";
    std::string out;
    out.reserve(bytes);
    while (out.size() < bytes)
        out += kWords;
    // The loop overshoots by up to one phrase, and the cut brings the text to the exact size. The
    // smallest request here is 150 bytes, half of a 300-byte output, so out[0] exists.
    out.resize(bytes);
    out[0] = seed;
    // Breaks the text into lines of 97 characters plus the newline, at offsets 97, 195, 293 and so
    // on.
    for (std::size_t at = 97; at < out.size(); at += 98)
        out[at] = '\n';
    return out;
}

std::string opaque(std::size_t bytes, std::uint64_t seed)
{
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // The generator belongs to this call, so the same seed and length give the same text in any
    // run. Ids made from it can therefore be worked out again instead of being read back from
    // disk.
    std::mt19937_64 random(seed);
    std::string out(bytes, 'A');
    for (auto& c : out)
        c = kAlphabet[random() % kAlphabet.size()];
    return out;
}

// UUID v7 as Codex makes them: the first 48 bits are the creation milliseconds.
std::string uuid_v7(double created, std::uint64_t n)
{
    auto ms = static_cast<std::uint64_t>(ms_of(created));
    // The time is split into its upper 32 and lower 16 bits, so ids sort by creation. The 7 marks
    // the version and 0x8000 with 14 further bits the variant. For n = 1 the last three groups are
    // 7001, b9b1 and 0000b42f81bc.
    return fmt::format("{:08x}-{:04x}-7{:03x}-{:04x}-{:012x}", ms >> 16, ms & 0xffff, n & 0xfff,
        0x8000 | ((n * 2654435761u) & 0x3fff), (0x5a17c0deull * (n + 1)) & 0xffffffffffffull);
}

std::string uuid_v4(std::uint64_t n)
{
    // Version 4 in form only, as nothing here is random: n = 0 gives
    // 3f1e6a2b-0000-4000-9000-1c2d3e4f5a6b. An id follows from the index alone, which lets a
    // reused home find its transcripts again.
    return fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", 0x3f1e6a2bu + n * 977, (n * 31) & 0xffff,
        (n * 13) & 0xfff, 0x9000 | (n & 0xfff), 0x1c2d3e4f5a6bull + n * 7919);
}

// ---------------------------------------------------------------------------
// Codex

constexpr std::string_view kCodexSchema = R"(
PRAGMA journal_mode=WAL;
CREATE TABLE _sqlx_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL, installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, checksum BLOB NOT NULL, execution_time BIGINT NOT NULL);
CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, source TEXT NOT NULL, model_provider TEXT NOT NULL, cwd TEXT NOT NULL, title TEXT NOT NULL, sandbox_policy TEXT NOT NULL, approval_mode TEXT NOT NULL, tokens_used INTEGER NOT NULL DEFAULT 0, has_user_event INTEGER NOT NULL DEFAULT 0, archived INTEGER NOT NULL DEFAULT 0, archived_at INTEGER, git_sha TEXT, git_branch TEXT, git_origin_url TEXT, cli_version TEXT NOT NULL DEFAULT '', first_user_message TEXT NOT NULL DEFAULT '', agent_nickname TEXT, agent_role TEXT, memory_mode TEXT NOT NULL DEFAULT 'enabled', model TEXT, reasoning_effort TEXT, agent_path TEXT, created_at_ms INTEGER, updated_at_ms INTEGER, thread_source TEXT, preview TEXT, recency_at INTEGER, recency_at_ms INTEGER, history_mode TEXT, name TEXT, is_pinned INTEGER NOT NULL DEFAULT 0, thread_section_id TEXT, section_position INTEGER, section_entered_at_ms INTEGER, project_id TEXT, originator TEXT, daybreak_enabled BOOLEAN, creator_user_id TEXT, creator_account_id TEXT, attached_thread_parent_id TEXT);
CREATE INDEX idx_threads_created_at ON threads(created_at DESC, id DESC);
CREATE INDEX idx_threads_updated_at ON threads(updated_at DESC, id DESC);
CREATE INDEX idx_threads_archived ON threads(archived);
CREATE INDEX idx_threads_source ON threads(source);
CREATE TABLE thread_spawn_edges (parent_thread_id TEXT NOT NULL, child_thread_id TEXT NOT NULL PRIMARY KEY, status TEXT NOT NULL);
CREATE INDEX idx_thread_spawn_edges_parent_status ON thread_spawn_edges(parent_thread_id, status);
CREATE TABLE thread_read_receipts (thread_id TEXT PRIMARY KEY, first_unread_turn INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL);
CREATE TABLE projects (id TEXT PRIMARY KEY, root_path TEXT NOT NULL, name TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
)";

// Numbered parameters let one value fill several columns: ?7 is the title, the first message and
// the preview, while ?4 and ?17 each fill an updated and a recency column. The list that
// thread_row returns must keep to these numbers, 1 to 20.
constexpr std::string_view kInsertThread =
    "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, title, "
    "sandbox_policy, approval_mode, tokens_used, has_user_event, archived, archived_at, git_sha, git_branch, "
    "git_origin_url, cli_version, first_user_message, agent_nickname, agent_role, memory_mode, model, "
    "reasoning_effort, agent_path, created_at_ms, updated_at_ms, thread_source, preview, recency_at, "
    "recency_at_ms, history_mode, name, is_pinned, thread_section_id, section_position, section_entered_at_ms, "
    "project_id, originator, daybreak_enabled, creator_user_id, creator_account_id, attached_thread_parent_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 'openai', ?6, ?7, '{\"type\":\"workspace-write\",\"network_access\":false}', "
    "'on-request', ?8, 1, ?9, ?10, ?11, 'main', ?12, '0.177.3', ?7, ?13, ?14, 'enabled', 'gpt-5.5', ?15, NULL, "
    "?16, ?17, ?18, ?7, ?4, ?17, 'full', ?19, 0, NULL, NULL, NULL, NULL, ?20, 0, NULL, NULL, NULL)";

enum class CodexEnding { Finished, FinishedAsking, Question, Escalation, Aborted };

// Indexes that leave 0 or 5 take the default, so a third of the threads end plainly and the other
// endings get a sixth each. codex_threads sets sub-agents back to Finished afterwards.
CodexEnding codex_ending(int i)
{
    switch (i % 6) {
    case 1:
        return CodexEnding::FinishedAsking;
    case 2:
        return CodexEnding::Question;
    case 3:
        return CodexEnding::Escalation;
    case 4:
        return CodexEnding::Aborted;
    default:
        return CodexEnding::Finished;
    }
}

// One generated thread. Its rollout file and its database row are both made from this record,
// which keeps id, folder, times and source the same in the two places.
struct CodexThread {
    int index = 0;
    std::string id;
    std::string cwd;
    std::string rollout;
    std::string title;
    double created = 0;
    double last = 0;
    // The size aimed at for the rollout in bytes, not the exact one; the duration and the token
    // count are derived from it too.
    std::uint64_t size = 0;
    CodexEnding ending = CodexEnding::Finished;
    std::string source = "vscode";
    std::string originator = "codex-tui";
    std::optional<std::string> parent; // sub-agents: the thread that spawned it
    std::string nickname;
    bool archived = false;
    // Stored as a first unread turn of 2 in the read receipt, where the others get 0.
    bool unread = false;
};

constexpr std::string_view kCodexTitles[] = {"Fix the flaky integration test", "Add pagination to the export API",
    "Refactor the config loader", "Investigate the memory growth in the worker", "Update dependencies and fix the build",
    "Write the migration for the new column", "Speed up the search index rebuild", "Review the error handling in sync"};

// Builds the JSON lines of one thread's rollout and numbers them. The ordinal also feeds the turn
// ids, call ids and opaque text, so the order of calls shapes the content. The thread is held by
// reference and must outlive the writer.
class RolloutWriter {
public:
    explicit RolloutWriter(CodexThread const& thread, int first_ordinal = 0)
        : m_thread(thread), m_ordinal(first_ordinal)
    {
    }

    std::string record(double at, std::string_view type, json payload)
    {
        // Taking the ordinal here, in the one place where lines are made, numbers them without
        // gaps or repeats.
        json line = {{"timestamp", iso_time(at)}, {"ordinal", m_ordinal++}, {"type", type}, {"payload", std::move(payload)}};
        return line.dump() + "\n";
    }

    std::string header(double at)
    {
        json meta = {{"account_scoped", true}, {"session_id", m_thread.id}, {"id", m_thread.id},
            {"timestamp", iso_time(at)}, {"cwd", m_thread.cwd}, {"originator", m_thread.originator},
            {"cli_version", "0.177.3"}, {"model_provider", "openai"},
            {"base_instructions", {{"text", "You are Codex, a coding agent. " + filler(1'200, 'Y')}}},
            {"git", {{"commit_hash", "4be1f0c9d2a7"}, {"branch", "main"},
                        {"repository_url", "git@github.com:u/" + fs::path(m_thread.cwd).filename().string() + ".git"}}}};
        // source is an object for a sub-agent and a plain string for other threads. thread_row
        // puts the same two forms into the database, the object there as dumped text, so a change
        // to one needs the same change in the other.
        if (m_thread.parent) {
            meta["source"] = json {{"subagent", {{"thread_spawn", {{"parent_thread_id", *m_thread.parent},
                                                      {"depth", 1}, {"agent_nickname", m_thread.nickname}}}}}};
            meta["thread_source"] = "subagent";
        } else {
            meta["source"] = m_thread.source;
            meta["thread_source"] = "user";
        }
        std::string text = record(at, "session_meta", meta);
        text += record(at, "response_item", {{"type", "message"}, {"role", "developer"},
            {"content", json::array({{{"type", "input_text"}, {"text", "<permissions instructions>Sandbox: workspace-write</permissions instructions>"}}})}});
        // This entry has the role user but is not a prompt: turn() writes a user_message event
        // beside a prompt, and here there is none.
        text += record(at, "response_item", {{"type", "message"}, {"role", "user"},
            {"content", json::array({{{"type", "input_text"},
                {"text", "<environment_context>\n  <cwd>" + m_thread.cwd + "</cwd>\n  <shell>bash</shell>\n</environment_context>"}}})}});
        return text;
    }

    // One prompt, a command with its output and a reply; ends as the turn
    // ending says, or finished when it is not the last turn.
    std::string turn(double at, std::string_view prompt, std::size_t output_bytes, std::optional<CodexEnding> ending)
    {
        // The ordinal and the thread's index both go into the id, so turns that start in the same
        // millisecond in different threads still tend to differ.
        auto turn_id = uuid_v7(at, static_cast<std::uint64_t>(m_ordinal) * 31 + m_thread.index);
        std::string text;
        text += record(at, "turn_context", {{"turn_id", turn_id}, {"cwd", m_thread.cwd},
            {"approval_policy", "on-request"}, {"sandbox_policy", {{"type", "workspace-write"}}},
            {"model", "gpt-5.5"}, {"effort", "medium"}, {"summary", "auto"}});
        text += record(at, "event_msg", {{"type", "task_started"}, {"turn_id", turn_id},
            {"started_at", seconds_of(at)}, {"model_context_window", 258'400}});
        text += record(at, "response_item", {{"type", "message"}, {"role", "user"},
            {"content", json::array({{{"type", "input_text"}, {"text", prompt}}})}});
        text += record(at, "event_msg", {{"type", "user_message"}, {"message", prompt}, {"images", json::array()}});
        text += record(at + 1, "response_item", {{"type", "reasoning"},
            {"summary", json::array({{{"type", "summary_text"}, {"text", "**Running the tests first**"}}})},
            {"encrypted_content", "gAAAAB" + opaque(900, m_ordinal)}});
        // Made once per turn, since the call and its output are matched through this id.
        auto call_id = fmt::format("call_{}", opaque(22, m_ordinal * 7 + 1));
        bool const last = ending.has_value();
        // The turn stops at a question with no output, reply or task_complete after it, so the
        // rollout ends on an open call. In the last turn, which starts 9 s before thread.last,
        // these lines are dated 7 s before it.
        if (last && *ending == CodexEnding::Question) {
            text += function_call(at + 2, call_id, "request_user_input",
                json {{"questions", json::array({{{"id", "version"}, {"header", "Version"},
                    {"question", "Which version should the changelog name?"},
                    {"options", json::array({{{"label", "1.2.1"}}, {{"label", "1.3.0"}}})}}})}},
                "message_user");
            text += token_usage(at + 2);
            return text;
        }
        // Again an open call at the end, but for a command that asks to leave the sandbox, told
        // apart by the tool's name and its sandbox_permissions.
        if (last && *ending == CodexEnding::Escalation) {
            text += function_call(at + 2, call_id, "exec_command",
                json {{"cmd", "git push origin main"}, {"workdir", m_thread.cwd},
                    {"sandbox_permissions", "require_escalated"},
                    {"justification", "Pushing needs network access outside the sandbox."}},
                "");
            text += token_usage(at + 2);
            return text;
        }
        text += function_call(at + 2, call_id, "exec_command",
            json {{"cmd", "cargo test --workspace"}, {"workdir", m_thread.cwd}, {"yield_time_ms", 10'000}}, "");
        text += record(at + 6, "response_item", {{"type", "function_call_output"}, {"call_id", call_id},
            {"output", "Chunk ID: 1\nProcess exited with code 0\nOutput:\n" + filler(output_bytes, 'r')}});
        // Here the command did run and has its output; turn_aborted stands in the place of the
        // reply and of task_complete.
        if (last && *ending == CodexEnding::Aborted) {
            text += record(at + 7, "event_msg", {{"type", "turn_aborted"}, {"turn_id", turn_id}, {"reason", "interrupted"}});
            return text;
        }
        // Both finished endings write the same events and differ only in this text: one closes
        // with a question, the other with a statement. last is tested first because ending is
        // empty in the earlier turns and must not be read there.
        std::string reply = last && *ending == CodexEnding::FinishedAsking
            ? "The changelog is updated. Should I also tag the release?"
            : "All tests pass now; the fix is in src/lib/parse.rs.";
        text += record(at + 8, "event_msg", {{"type", "agent_message"}, {"message", reply}});
        text += record(at + 8, "response_item", {{"type", "message"}, {"role", "assistant"},
            {"content", json::array({{{"type", "output_text"}, {"text", reply}}})}});
        text += token_usage(at + 8);
        text += record(at + 9, "event_msg", {{"type", "task_complete"}, {"turn_id", turn_id}, {"last_agent_message", reply}});
        return text;
    }

private:
    std::string function_call(double at, std::string const& call_id, std::string_view name, json const& arguments,
        std::string_view name_space)
    {
        // The arguments go in as dumped text, JSON within a JSON string, and the namespace member
        // is left out altogether when it is empty.
        json payload = {{"type", "function_call"}, {"name", name}, {"arguments", arguments.dump()}, {"call_id", call_id}};
        if (!name_space.empty())
            payload["namespace"] = name_space;
        return record(at, "response_item", std::move(payload));
    }

    std::string token_usage(double at)
    {
        // Usage grows by 150 tokens with each ordinal: ordinal 40 gives 18,000 input tokens and a
        // total of 19,800. The remainder keeps the figure small when grow_rollout starts its
        // ordinals at a million, where 1,000,006 counts as 6.
        auto used = 12'000 + (m_ordinal % 10'000) * 150;
        return record(at, "token_usage_record", {{"info", {{"total_token_usage", {{"input_tokens", used},
            {"cached_input_tokens", used / 2}, {"output_tokens", used / 10}, {"reasoning_output_tokens", used / 20},
            {"total_tokens", used + used / 10}}}, {"model_context_window", 258'400}}}});
    }

    CodexThread const& m_thread;
    int m_ordinal = 0;
};

std::string rollout_text(CodexThread const& thread)
{
    RolloutWriter w(thread);
    std::string text = w.header(thread.created);
    // Each earlier turn carries about a twelfth of the wanted size as command output: 120,000
    // bytes give 10,000 a turn. The limits of 300 bytes and 512 KiB hold for very small and very
    // large rollouts.
    std::size_t const output = std::clamp<std::uint64_t>(thread.size / 12, 300, 512 * 1024);
    double at = thread.created + 5;
    // Earlier turns fill the rollout to about its size; the last one ends it.
    while (text.size() + output + 6'000 < thread.size && at + 40 < thread.last) {
        text += w.turn(at, "Run the tests and fix what fails.", output, std::nullopt);
        // At least 20 s lie between two starts, more than the 9 s of a turn, so the timestamps
        // keep rising through the file.
        at += std::max(20.0, (thread.last - thread.created) / 400);
    }
    // Starting 9 s early dates the task_complete of a finished turn exactly at thread.last, the
    // time that the file and the database row carry as well.
    text += w.turn(thread.last - 9, "Now update the changelog.", 600, thread.ending);
    return text;
}

std::string rollout_path(std::string const& home, CodexThread const& thread)
{
    // The folders and the file name both come from the creation time, so created and id must be
    // final before this is called. tm_year counts from 1900 and tm_mon from 0, hence the
    // additions.
    auto tm = utc_fields(thread.created);
    return fmt::format("{}/.codex/sessions/{:04}/{:02}/{:02}/rollout-{:04}-{:02}-{:02}T{:02}-{:02}-{:02}-{}.jsonl", home,
        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
        tm.tm_min, tm.tm_sec, thread.id);
}

std::vector<CodexThread> codex_threads(std::string const& home, OtherAgentsShape const& shape)
{
    auto const spread = spread_for(shape, shape.codex_threads);
    // The fixed seed makes the list repeatable. build_other_agents_home counts on that: for a
    // reused home it generates the records again to learn which files and times belong to it.
    std::mt19937_64 random(7);
    std::vector<CodexThread> threads;
    int subagents = 0;
    for (int i = 0; i < shape.codex_threads; ++i) {
        CodexThread t;
        t.index = i;
        t.last = spread.last(i);
        t.size = size_of(random, i, 5 * 1024, 500 * 1024, 200, 3ull * 1024 * 1024);
        t.ending = codex_ending(i);
        t.title = std::string(kCodexTitles[i % std::size(kCodexTitles)]);
        t.cwd = project_folder(shape, i);
        // Sub-agents follow the fresh thread that spawned them.
        bool const spawned = subagents < shape.codex_subagents && i % 8 == 5 && !threads.empty()
            && !threads.back().parent;
        // A sub-agent follows directly after its parent in the list: 5 belongs to 4 and 13 to 12,
        // until the wanted number is reached. The parent must not be a sub-agent itself, so the
        // nesting is one level deep.
        if (spawned) {
            // This reference into the vector holds only until the push_back below, which may move
            // the elements.
            auto const& parent = threads.back();
            ++subagents;
            t.parent = parent.id;
            t.cwd = parent.cwd;
            // The sub-agent stops 20 s before its parent last moved, so the parent stays the newer
            // of the two.
            t.last = parent.last - 20;
            t.ending = CodexEnding::Finished;
            t.nickname = i % 2 ? "Euclid" : "Noether";
            t.title = "Check the test coverage of the parser";
            t.size = std::min<std::uint64_t>(t.size, 80 * 1024);
        }
        // A thread of 51,200 bytes lasts about 291 s; the cap of two hours is reached at 2,124,000
        // bytes, so it applies to the big ones. This comes after the sub-agent's changes because
        // it needs the final size, and created needs the final last.
        double const duration = std::min(7'200.0, 120.0 + static_cast<double>(t.size) / 300.0);
        t.created = t.last - duration;
        // The id encodes created, and the rollout path below needs both, so these steps have to
        // stay in this order.
        t.id = uuid_v7(t.created, static_cast<std::uint64_t>(i));
        // Threads with a parent keep the defaults here. Among the others index 41 comes from exec,
        // index 7 from cli and index 8 from the default vscode.
        if (!t.parent && i % 97 == 41) {
            t.source = "exec";
            t.originator = "codex_exec";
        } else if (!t.parent && i % 5 == 2) {
            t.source = "cli";
            t.originator = "codex_cli_rs";
        }
        // Archived threads are taken from the old ones and unread threads from the fresh ones, so
        // no thread is both.
        t.archived = !spread.fresh(i) && i % 29 == 3;
        t.unread = spread.fresh(i) && i % 9 == 4;
        t.rollout = rollout_path(home, t);
        threads.push_back(std::move(t));
    }
    return threads;
}

SqliteParams thread_row(CodexThread const& t)
{
    // Indexes 10, 21, 32 and so on have no name, which leaves the title column as the only one
    // that can label them.
    auto const name = t.index % 11 == 10 ? scanner::SqliteParam {} : scanner::SqliteParam {t.title};
    auto const source = t.parent ? json {{"subagent", {{"thread_spawn", {{"parent_thread_id", *t.parent},
                                            {"depth", 1}, {"agent_nickname", t.nickname}}}}}}
                                       .dump()
                                 : t.source;
    auto const nickname = t.parent ? scanner::SqliteParam {t.nickname} : scanner::SqliteParam {};
    auto const role = t.parent ? scanner::SqliteParam {std::string("explorer")} : scanner::SqliteParam {};
    // The values stand in the order of the numbers in kInsertThread. The times appear twice, in
    // seconds and in milliseconds, and an unset archive time, nickname, role or name is an empty
    // parameter.
    return {t.id, t.rollout, seconds_of(t.created), seconds_of(t.last), source, t.cwd, t.title,
        static_cast<std::int64_t>(t.size / 4), static_cast<std::int64_t>(t.archived ? 1 : 0),
        t.archived ? scanner::SqliteParam {seconds_of(t.last + 3'600)} : scanner::SqliteParam {},
        fmt::format("{:012x}", 0x4be1f0c9d2a7ull + static_cast<unsigned>(t.index)),
        "git@github.com:u/" + fs::path(t.cwd).filename().string() + ".git", nickname, role,
        std::string(t.index % 3 ? "medium" : "high"), ms_of(t.created), ms_of(t.last),
        std::string(t.parent ? "subagent" : "user"), name, t.originator};
}

void insert_thread(StoreWriter& db, CodexThread const& t)
{
    db.run(std::string(kInsertThread), thread_row(t));
    // A sub-agent's parent shows both here and within the source text of its own row.
    if (t.parent)
        db.run("INSERT INTO thread_spawn_edges VALUES (?1, ?2, 'open')", {*t.parent, t.id});
    db.run("INSERT INTO thread_read_receipts VALUES (?1, ?2, ?3)",
        {t.id, static_cast<std::int64_t>(t.unread ? 2 : 0), seconds_of(t.last)});
}

std::uint64_t write_codex(std::string const& home, OtherAgentsShape const& shape, std::vector<CodexThread> const& threads)
{
    // Counts the text of the rollouts; the lock files and the database are not included.
    std::uint64_t bytes = 0;
    for (auto const& t : threads) {
        auto text = rollout_text(t);
        bytes += text.size();
        write_file(t.rollout, text, t.last);
        // A fresh thread also gets an empty lock file, named after its id and dated like its
        // rollout.
        if (spread_for(shape, shape.codex_threads).fresh(t.index))
            write_file(home + "/.codex/thread-writer-locks/" + t.id + ".lock", "", t.last);
    }
    auto const spread = spread_for(shape, shape.codex_threads);
    StoreWriter db(home + "/.codex/state_5.sqlite");
    db.exec(kCodexSchema);
    // Inserts either the fresh or the older threads in one transaction, since SQLite would
    // otherwise commit each insert by itself.
    auto insert_all = [&](bool fresh) {
        db.exec("BEGIN");
        for (auto const& t : threads)
            if (spread.fresh(t.index) == fresh)
                insert_thread(db, t);
        db.exec("COMMIT");
    };
    // The order matters: older rows, checkpoint, fresh rows. With the fresh ones first, the
    // checkpoint would move them into the main file and the log would hold the old ones.
    insert_all(false);
    db.checkpoint_and_hold();
    insert_all(true);
    write_file(home + "/.codex/installation_id", "5d0b6a52-2c1e-4a8f-9a31-4f1b0e7d9c11", shape.now - 86'400 * 300);
    return bytes;
}

// ---------------------------------------------------------------------------
// OpenCode

constexpr std::string_view kOpenCodeSchema = R"(
PRAGMA journal_mode=WAL;
CREATE TABLE migration (id TEXT PRIMARY KEY, time_applied INTEGER NOT NULL);
CREATE TABLE project (id TEXT PRIMARY KEY, worktree TEXT NOT NULL, vcs TEXT, name TEXT, icon_url TEXT, icon_url_override TEXT, icon_color TEXT, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, time_initialized INTEGER, sandboxes TEXT NOT NULL, commands TEXT);
CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, workspace_id TEXT, parent_id TEXT, slug TEXT NOT NULL, directory TEXT NOT NULL, path TEXT, title TEXT NOT NULL, version TEXT NOT NULL, share_url TEXT, summary_additions INTEGER, summary_deletions INTEGER, summary_files INTEGER, summary_diffs TEXT, metadata TEXT, cost REAL, tokens_input INTEGER, tokens_output INTEGER, tokens_reasoning INTEGER, tokens_cache_read INTEGER, tokens_cache_write INTEGER, revert TEXT, permission TEXT, agent TEXT, model TEXT, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, time_compacting INTEGER, time_archived INTEGER, FOREIGN KEY (project_id) REFERENCES project(id) ON DELETE CASCADE);
CREATE INDEX session_project_idx ON session (project_id);
CREATE INDEX session_parent_idx ON session (parent_id);
CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, data TEXT NOT NULL, FOREIGN KEY (session_id) REFERENCES session(id) ON DELETE CASCADE);
CREATE INDEX message_session_idx ON message (session_id);
CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, session_id TEXT NOT NULL, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, data TEXT NOT NULL, FOREIGN KEY (message_id) REFERENCES message(id) ON DELETE CASCADE);
CREATE INDEX part_message_idx ON part (message_id);
CREATE INDEX part_session_idx ON part (session_id);
CREATE TABLE event (id TEXT PRIMARY KEY, aggregate_id TEXT NOT NULL, seq INTEGER NOT NULL, type TEXT NOT NULL, data TEXT NOT NULL);
CREATE TABLE permission (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, action TEXT NOT NULL, resource TEXT NOT NULL, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL);
CREATE TABLE todo (session_id TEXT NOT NULL, content TEXT NOT NULL, status TEXT NOT NULL, priority TEXT NOT NULL, position INTEGER NOT NULL, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, PRIMARY KEY (session_id, position));
)";

// opencode_sessions casts i % 3 to this type, so a new ending also needs a new divisor there, and
// reordering them changes which sessions get which.
enum class OpenCodeEnding { Finished, RunningTool, Aborted };

// OpenCode's ids: a prefix, 12 hexadecimal digits of time and 14 random letters.
std::string opencode_id(std::string_view prefix, double at, std::uint64_t n)
{
    // Twelve fixed digits of milliseconds come first, so ids with the same prefix sort by time:
    // 1,000 s gives ses_0000000f4240 and then the 14 characters drawn from n.
    return fmt::format("{}_{:012x}{}", prefix, static_cast<std::uint64_t>(ms_of(at)) & 0xffffffffffffull,
        opaque(14, n * 2'654'435'761ull + prefix.size()).substr(0, 14));
}

std::string project_id_of(std::string const& folder)
{
    // Project rows and session rows both work the id out from the folder, which is what makes
    // their project_id columns agree. It comes to 40 hexadecimal digits, 16 from one hash and 24
    // from a second, padded one.
    return fmt::format("{:016x}{:024x}", std::hash<std::string> {}(folder), std::hash<std::string> {}(folder + "#") & 0xffffffffffffffull);
}

struct OpenCodeSession {
    int index = 0;
    std::string id;
    std::string cwd;
    std::string title;
    std::optional<std::string> parent;
    double created = 0;
    double last = 0;
    // Pairs of a user message and an assistant message, from 1 to 12; the duration, cost and token
    // counts are multiples of it.
    int exchanges = 0;
    std::size_t output_bytes = 0;
    OpenCodeEnding ending = OpenCodeEnding::Finished;
    bool archived = false;
};

constexpr std::string_view kOpenCodeTitles[] = {"Tidy the parser", "Add retries to the uploader",
    "Explain the build failure", "Port the CLI flags to the new parser", "Find why the cache misses"};

// Writes the messages and parts of one session through a shared StoreWriter. It remembers the last
// user message, which the next assistant message names as its parent, so user() has to be called
// before assistant(). The store and the session are held by reference.
class OpenCodeWriter {
public:
    OpenCodeWriter(StoreWriter& db, OpenCodeSession const& session) : m_db(db), m_session(session) {}

    void user(double at, std::string const& text)
    {
        auto id = next_id("msg", at);
        json data = {{"role", "user"}, {"time", {{"created", ms_of(at)}}}, {"agent", "build"},
            {"model", {{"providerID", "anthropic"}, {"modelID", "claude-sonnet-5"}}}};
        message(id, at, at, data);
        part(id, at, {{"type", "text"}, {"text", text}});
    }

    // One assistant step: a bash call and, unless it still runs, its output and a reply.
    void assistant(double at, OpenCodeEnding ending, bool last)
    {
        auto id = next_id("msg", at);
        // A draft of the message: the endings below add a completion time, a finish reason or an
        // error to it, which is why the row is inserted after its parts.
        json data = {{"role", "assistant"}, {"mode", "build"}, {"agent", "build"},
            {"path", {{"cwd", m_session.cwd}, {"root", m_session.cwd}}}, {"cost", 0.0123},
            {"tokens", {{"input", 8'400}, {"output", 420}, {"reasoning", 0}, {"cache", {{"read", 6'100}, {"write", 0}}}}},
            {"modelID", "claude-sonnet-5"}, {"providerID", "anthropic"}, {"parentID", m_last_user},
            {"time", {{"created", ms_of(at)}}}};
        part(id, at, {{"type", "step-start"}, {"snapshot", opaque(40, m_parts)}});
        auto call = "call_" + opaque(24, m_parts * 3 + 1);
        // Only the last exchange takes on the session's ending. A running tool has a start but no
        // end or output, and its message gets no completion time.
        if (last && ending == OpenCodeEnding::RunningTool) {
            part(id, at + 1, {{"type", "tool"}, {"tool", "bash"}, {"callID", call},
                {"state", {{"status", "running"}, {"input", {{"command", "npm test"}, {"description", "Run the tests"}}},
                              {"time", {{"start", ms_of(at + 1)}}}}}});
            message(id, at, at + 1, data);
            return;
        }
        part(id, at + 1, {{"type", "tool"}, {"tool", "bash"}, {"callID", call},
            {"state", {{"status", "completed"}, {"input", {{"command", "npm test"}, {"description", "Run the tests"}}},
                          {"output", filler(m_session.output_bytes, 'o')}, {"title", "npm test"},
                          {"metadata", {{"exit", 0}}}, {"time", {{"start", ms_of(at + 1)}, {"end", ms_of(at + 4)}}}}}});
        // An aborted message does have a completion time, but an error in place of the finish
        // reason, and its text part stops in the middle of a sentence with no end time.
        if (last && ending == OpenCodeEnding::Aborted) {
            part(id, at + 5, {{"type", "text"}, {"text", "The failing test is in"}, {"time", {{"start", ms_of(at + 5)}}}});
            data["time"]["completed"] = ms_of(at + 6);
            data["error"] = {{"name", "MessageAbortedError"}, {"data", {{"message", "Aborted"}}}};
            message(id, at, at + 6, data);
            return;
        }
        part(id, at + 5, {{"type", "text"}, {"text", "All tests pass; the parser now keeps comments."},
            {"time", {{"start", ms_of(at + 5)}, {"end", ms_of(at + 6)}}}});
        part(id, at + 6, {{"type", "step-finish"}, {"reason", "stop"}, {"cost", 0.0123},
            {"tokens", {{"input", 8'400}, {"output", 420}, {"reasoning", 0}, {"cache", {{"read", 6'100}, {"write", 0}}}}}});
        data["time"]["completed"] = ms_of(at + 6);
        data["finish"] = "stop";
        message(id, at, at + 6, data);
    }

private:
    std::string next_id(std::string_view prefix, double at)
    {
        // The number mixes session and counter, so sessions do not share seeds: the first id in
        // session 2 uses 200,007. A session needs at most 84 ids, 12 exchanges of 7, far below the
        // step of 100,003.
        return opencode_id(prefix, at, static_cast<std::uint64_t>(m_session.index) * 100'003 + ++m_parts);
    }

    void message(std::string const& id, double created, double updated, json const& data)
    {
        // Kept here, so that the assistant message that follows can give it as its parentID.
        if (data["role"] == "user")
            m_last_user = id;
        m_db.run("INSERT INTO message VALUES (?1, ?2, ?3, ?4, ?5)",
            {id, m_session.id, ms_of(created), ms_of(updated), data.dump()});
    }

    void part(std::string const& message_id, double at, json data)
    {
        // The ids are stored twice, in the row's columns and within its JSON. data is taken by
        // value because these members are added to the caller's draft.
        data["id"] = next_id("prt", at);
        data["sessionID"] = m_session.id;
        data["messageID"] = message_id;
        m_db.run("INSERT INTO part VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
            {data["id"].get<std::string>(), message_id, m_session.id, ms_of(at), ms_of(at), data.dump()});
    }

    StoreWriter& m_db;
    OpenCodeSession const& m_session;
    std::string m_last_user;
    std::uint64_t m_parts = 0;
};

std::vector<OpenCodeSession> opencode_sessions(OtherAgentsShape const& shape)
{
    auto const spread = spread_for(shape, shape.opencode_sessions);
    std::mt19937_64 random(11);
    std::vector<OpenCodeSession> sessions;
    int subagents = 0;
    for (int i = 0; i < shape.opencode_sessions; ++i) {
        OpenCodeSession s;
        s.index = i;
        // The 13 s keep this store's newest session apart from the newest one of codex_threads:
        // 88.25 s before now against 75.25 s.
        s.last = spread.last(i) - 13;
        s.cwd = project_folder(shape, i * 3 + 1);
        s.title = std::string(kOpenCodeTitles[i % std::size(kOpenCodeTitles)]);
        // This draw and the one for the size share one generator, so adding or swapping a draw
        // changes all the sessions after it.
        s.exchanges = 1 + static_cast<int>(random() % 12);
        s.output_bytes = size_of(random, i, 300, 24 * 1024, 0, 0);
        s.ending = static_cast<OpenCodeEnding>(i % 3);
        // The test on i holds for the first time at 3, so back() does not meet an empty vector.
        // The session before becomes the parent, unless it has one itself.
        bool const spawned = subagents < shape.opencode_subagents && i % 10 == 3 && !sessions.back().parent;
        if (spawned) {
            ++subagents;
            s.parent = sessions.back().id;
            s.cwd = sessions.back().cwd;
            s.last = sessions.back().last - 15;
            s.title = "Find the callers of parse_config (@explore subagent)";
            s.ending = OpenCodeEnding::Finished;
        }
        // One minute for each exchange and one more: 4 exchanges give 300 s. It has to follow the
        // sub-agent's change of last, and the id below is made from it.
        s.created = s.last - 60.0 * (s.exchanges + 1);
        s.id = opencode_id("ses", s.created, static_cast<std::uint64_t>(i));
        s.archived = !spread.fresh(i) && i % 31 == 7;
        sessions.push_back(std::move(s));
    }
    return sessions;
}

void insert_opencode_session(StoreWriter& db, OpenCodeSession const& s)
{
    static constexpr std::string_view kSlugs[] = {"nimble-knight", "quiet-harbor", "brave-otter", "amber-falcon"};
    // An archived session is marked by a time, one day after it last moved; the others get an
    // empty parameter.
    auto const archived = s.archived ? scanner::SqliteParam {ms_of(s.last + 86'400)} : scanner::SqliteParam {};
    auto const parent = s.parent ? scanner::SqliteParam {*s.parent} : scanner::SqliteParam {};
    db.run("INSERT INTO session (id, project_id, workspace_id, parent_id, slug, directory, path, title, version, "
           "share_url, summary_additions, summary_deletions, summary_files, summary_diffs, metadata, cost, tokens_input, "
           "tokens_output, tokens_reasoning, tokens_cache_read, tokens_cache_write, revert, permission, agent, model, "
           "time_created, time_updated, time_compacting, time_archived) VALUES (?1, ?2, NULL, ?3, ?4, ?5, '', ?6, "
           "'1.19.5', NULL, ?7, 3, 2, '[]', '{}', ?8, ?9, ?10, 0, ?11, 0, NULL, NULL, ?12, "
           "'{\"id\":\"claude-sonnet-5\",\"providerID\":\"anthropic\",\"variant\":\"default\"}', ?13, ?14, NULL, ?15)",
        {s.id, project_id_of(s.cwd), parent, std::string(kSlugs[s.index % 4]), s.cwd, s.title,
            static_cast<std::int64_t>(s.exchanges * 4), 0.0123 * s.exchanges,
            static_cast<std::int64_t>(8'400 * s.exchanges), static_cast<std::int64_t>(420 * s.exchanges),
            static_cast<std::int64_t>(6'100 * s.exchanges), std::string(s.parent ? "explore" : "build"),
            ms_of(s.created), ms_of(s.last), archived});
    OpenCodeWriter w(db, s);
    double at = s.created;
    // An exchange spans 8 s, as the reply starts 2 s after the prompt and closes 6 s later. With 4
    // exchanges over 300 s the step is 292 / 4 = 73 s; it stays above 60 s for any count, so
    // exchanges do not overlap.
    double const step = (s.last - s.created - 8) / s.exchanges;
    for (int n = 0; n < s.exchanges; ++n, at += step) {
        // The session opens with its own title as the prompt, and the later prompts are all alike.
        w.user(at, n == 0 ? s.title : "Go on, and run the tests again.");
        w.assistant(at + 2, s.ending, n + 1 == s.exchanges);
    }
}

void write_opencode(std::string const& home, OtherAgentsShape const& shape, std::vector<OpenCodeSession> const& sessions)
{
    auto const folder = home + "/.local/share/opencode";
    fs::create_directories(folder + "/log");
    fs::create_directories(folder + "/repos");
    auto const spread = spread_for(shape, shape.opencode_sessions);
    StoreWriter db(folder + "/opencode.db");
    db.exec(kOpenCodeSchema);
    db.exec("BEGIN");
    std::map<std::string, double> projects;
    // Sessions share folders, and try_emplace keeps the first one met, so each folder gives one
    // project row with that session's creation time.
    for (auto const& s : sessions)
        projects.try_emplace(s.cwd, s.created);
    for (auto const& [cwd, created] : projects)
        db.run("INSERT INTO project VALUES (?1, ?2, 'git', NULL, NULL, NULL, NULL, ?3, ?4, ?3, '[]', NULL)",
            {project_id_of(cwd), cwd, ms_of(created), ms_of(shape.now - 3'600)});
    db.run("INSERT INTO migration VALUES ('20260901000000_session_columns', ?1)", {ms_of(shape.now - 86'400 * 90)});
    // The project and migration rows and the older sessions are committed before the checkpoint,
    // so they end up in the main file; the fresh sessions follow in a transaction of their own and
    // remain in the log.
    for (auto const& s : sessions)
        if (!spread.fresh(s.index))
            insert_opencode_session(db, s);
    db.exec("COMMIT");
    db.checkpoint_and_hold();
    db.exec("BEGIN");
    for (auto const& s : sessions)
        if (spread.fresh(s.index))
            insert_opencode_session(db, s);
    db.exec("COMMIT");
    std::string log;
    // The log names the fresh sessions only, in the order of the list, which is not the order of
    // their times.
    for (auto const& s : sessions)
        if (spread.fresh(s.index))
            log += fmt::format("INFO  {} service=session id={} directory={} created\n", iso_time(s.created), s.id, s.cwd);
    write_file(folder + "/log/opencode.log", log, shape.now - 20);
}

// ---------------------------------------------------------------------------
// Antigravity

constexpr std::string_view kAntigravitySchema = R"(
PRAGMA journal_mode=WAL;
CREATE TABLE conversation_summaries (conversation_id TEXT PRIMARY KEY, title TEXT, last_modified_time TEXT, workspace_uris TEXT, status TEXT, source TEXT, project_id TEXT, parent_conversation_id TEXT, nesting_depth INTEGER, not_fully_idle INTEGER, killed INTEGER, app_data_dir TEXT, raw_summary BLOB, step_count INTEGER);
)";

// antigravity_conversations casts i % 4 to this type, so the order of the endings decides which
// conversation gets which.
enum class AntigravityEnding { Finished, Question, Permission, Error };

// One generated conversation, the source of its transcript, its other files, its project file and
// its summary row.
struct Conversation {
    int index = 0;
    std::string id;
    std::string cwd;
    std::string title;
    std::string project_id; // conversations without workspace URIs find their folder through it
    bool uris = true;
    std::optional<std::string> parent;
    double created = 0;
    double last = 0;
    // The size aimed at for the transcript; the length of the .pb file and the step count follow
    // from it as well.
    std::uint64_t size = 0;
    AntigravityEnding ending = AntigravityEnding::Finished;
    bool running = false;
    bool archived = false;
    bool annotated = false;
};

// Writes a number in the variable-length form of protocol buffers: seven bits a byte, lowest
// first, with the top bit set while more follow. 300 becomes AC 02. The loop tests at its end, so
// 0 still gives one byte.
std::string varint(std::uint64_t value)
{
    std::string out;
    do {
        auto byte = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
        out += static_cast<char>(value ? byte | 0x80 : byte);
    } while (value);
    return out;
}

std::string proto_bytes(int field, std::string const& body)
{
    // The tag is the field number shifted by three bits plus 2, the wire type for data with a
    // length. Field 1 holding "Hi" becomes 0A 02 48 69.
    return varint(static_cast<std::uint64_t>(field) << 3 | 2) + varint(body.size()) + body;
}

std::string proto_time(double t)
{
    auto seconds = static_cast<std::uint64_t>(t);
    auto nanos = static_cast<std::uint64_t>((t - std::floor(t)) * 1e9);
    // Two plain numbers, wire type 0: seconds in field 1 and nanoseconds in field 2. 100.25 gives
    // 100 and 250,000,000.
    return varint(1 << 3) + varint(seconds) + varint(2 << 3) + varint(nanos);
}

// The summary the app keeps beside the row: its title (1), id (2), created (7)
// and last modified (8) times.
std::string raw_summary(Conversation const& c)
{
    return proto_bytes(1, c.title) + proto_bytes(2, c.id) + proto_bytes(7, proto_time(c.created))
        + proto_bytes(8, proto_time(c.last));
}

constexpr std::string_view kAntigravityTitles[] = {"Review the API", "Add dark mode to the settings page",
    "Debug the websocket reconnect", "Write tests for the date parser", "Plan the storage migration"};

std::string step_line(json step) { return step.dump() + "\n"; }

std::string transcript_text(Conversation const& c)
{
    auto model = c.index % 2 ? "gemini-3.5-pro-high" : "gemini-3.5-flash-medium";
    std::string text = step_line({{"type", "CONVERSATION_HISTORY"}, {"created_at", iso_time(c.created)}});
    double at = c.created + 2;
    // A tenth of the wanted size, within limits, for the file view; the command output gets half
    // as much again, so an exchange takes up about 1.5 times this.
    std::size_t const output = std::clamp<std::uint64_t>(c.size / 10, 300, 128 * 1024);
    int n = 0;
    // Works on text, at and n by reference: the loop and the closing part move at, and the
    // exchange dates its lines from it over 5 s.
    auto exchange = [&](std::string const& prompt) {
        text += step_line({{"type", "USER_INPUT"}, {"source", "USER_EXPLICIT"}, {"content", prompt},
            {"created_at", iso_time(at)}});
        text += step_line({{"type", "PLANNER_RESPONSE"}, {"model", model}, {"content", "Let me look at the code."},
            {"tool_calls", json::array({{{"name", "view_file"}, {"args", {{"path", c.cwd + "/src/app.ts"}}}}})},
            {"created_at", iso_time(at + 1)}});
        text += step_line({{"type", "VIEW_FILE"}, {"source", "MODEL"}, {"path", c.cwd + "/src/app.ts"},
            {"content", filler(output, 'v')}, {"created_at", iso_time(at + 2)}});
        text += step_line({{"type", "RUN_COMMAND"}, {"source", "MODEL"}, {"command", "npm test"},
            {"output", filler(output / 2, 't')}, {"exit_code", 0}, {"created_at", iso_time(at + 4)}});
        text += step_line({{"type", "CHECKPOINT"}, {"created_at", iso_time(at + 5)}});
        ++n;
    };
    // The reserve of two outputs and 4,000 bytes leaves room for the closing exchange, which is
    // written in any case. For 100,000 bytes the output is 10,000, so the loop ends once the text
    // has reached 76,000.
    while (text.size() + 2 * output + 4'000 < c.size && at + 30 < c.last) {
        exchange(n == 0 ? c.title : "Continue with the next file.");
        at += std::max(10.0, (c.last - c.created) / 200);
    }
    // The closing exchange then ends 1 s before c.last, and the line of the ending comes after it,
    // at c.last itself.
    at = c.last - 6;
    exchange("Now tidy up and summarise.");
    auto const last_at = iso_time(c.last);
    switch (c.ending) {
    case AntigravityEnding::Finished:
        text += step_line({{"type", "PLANNER_RESPONSE"}, {"model", model}, {"content", "Done: the tests pass."},
            {"created_at", last_at}});
        break;
    // A question and a permission both end on a tool call that nothing follows; the name of the
    // tool tells them apart.
    case AntigravityEnding::Question:
        text += step_line({{"type", "PLANNER_RESPONSE"}, {"model", model}, {"content", "One question first."},
            {"tool_calls", json::array({{{"name", "ask_question"}, {"args", {{"question", "Keep the old endpoint?"}}}}})},
            {"created_at", last_at}});
        break;
    case AntigravityEnding::Permission:
        text += step_line({{"type", "PLANNER_RESPONSE"}, {"model", model}, {"content", "I need to run a command."},
            {"tool_calls", json::array({{{"name", "ask_permission"}, {"args", {{"command", "rm -rf dist"}}}}})},
            {"created_at", last_at}});
        break;
    case AntigravityEnding::Error:
        text += step_line({{"type", "ERROR_MESSAGE"}, {"source", "SYSTEM"}, {"content", "Model quota exceeded"},
            {"created_at", last_at}});
        break;
    }
    return text;
}

std::vector<Conversation> antigravity_conversations(OtherAgentsShape const& shape)
{
    auto const spread = spread_for(shape, shape.antigravity_conversations);
    std::mt19937_64 random(13);
    std::vector<Conversation> conversations;
    int subagents = 0;
    for (int i = 0; i < shape.antigravity_conversations; ++i) {
        Conversation c;
        c.index = i;
        // Shifted by 29 s, as the other two lists use 0 and 13, so that the newest sessions of the
        // three stores have different times.
        c.last = spread.last(i) - 29;
        c.cwd = project_folder(shape, i * 5 + 2);
        c.title = std::string(kAntigravityTitles[i % std::size(kAntigravityTitles)]);
        c.size = size_of(random, i, 5 * 1024, 300 * 1024, 50, 2ull * 1024 * 1024);
        c.ending = static_cast<AntigravityEnding>(i % 4);
        c.uris = i % 7 != 3;
        // Made from the folder alone, so conversations in one folder share an id and
        // write_antigravity makes one project file for them.
        c.project_id = fmt::format("prj-{:08x}", std::hash<std::string> {}(c.cwd) & 0xffffffffu);
        // Index 1 is the only conversation whose row says it is running.
        c.running = i == 1;
        bool const spawned = subagents < shape.antigravity_subagents && i % 6 == 4 && !conversations.back().parent;
        if (spawned) {
            ++subagents;
            c.parent = conversations.back().id;
            // Folder and project id are taken over together, because the id above was made from
            // the folder first drawn for this index.
            c.cwd = conversations.back().cwd;
            c.project_id = conversations.back().project_id;
            c.last = conversations.back().last - 10;
            c.ending = AntigravityEnding::Finished;
            c.title = "Browser check of the settings page";
        }
        // A transcript of 50,000 bytes lasts 190 s, and 90 minutes is the most. last and size must
        // be final by now.
        c.created = c.last - std::min(5'400.0, 90.0 + static_cast<double>(c.size) / 500.0);
        c.id = uuid_v4(static_cast<std::uint64_t>(i));
        c.archived = !spread.fresh(i) && i % 17 == 9;
        // The archived state is written to the annotation file and not to the summary row, so an
        // archived conversation needs the file even at an odd index.
        c.annotated = i % 2 == 0 || c.archived;
        conversations.push_back(std::move(c));
    }
    return conversations;
}

// Used both for writing a transcript and for resetting its time on reuse, so the two cannot drift
// apart.
std::string transcript_path(std::string const& store, Conversation const& c)
{
    return store + "/brain/" + c.id + "/.system_generated/logs/transcript.jsonl";
}

void insert_conversation(StoreWriter& db, Conversation const& c)
{
    // Without workspace URIs the row still has its project id, and the project file gives the
    // folder for that.
    auto const uris = c.uris ? scanner::SqliteParam {json::array({"file://" + c.cwd}).dump()} : scanner::SqliteParam {};
    auto const parent = c.parent ? scanner::SqliteParam {*c.parent} : scanner::SqliteParam {};
    db.run("INSERT INTO conversation_summaries VALUES (?1, ?2, ?3, ?4, ?5, "
           "'CORTEX_TRAJECTORY_SOURCE_CASCADE_CLIENT', ?6, ?7, ?8, ?9, 0, 'antigravity', ?10, ?11)",
        {c.id, c.title, iso_time(c.last), uris,
            std::string(c.running ? "CASCADE_RUN_STATUS_RUNNING" : "CASCADE_RUN_STATUS_IDLE"), c.project_id, parent,
            static_cast<std::int64_t>(c.parent ? 1 : 0), static_cast<std::int64_t>(c.running ? 1 : 0),
            scanner::SqliteBlob {raw_summary(c)}, static_cast<std::int64_t>(7 + c.size / 2'000)});
}

std::uint64_t write_antigravity(std::string const& home, OtherAgentsShape const& shape,
    std::vector<Conversation> const& conversations)
{
    auto const store = home + "/.gemini/antigravity";
    auto const spread = spread_for(shape, shape.antigravity_conversations);
    // Counts the transcripts; the .pb files, notes and databases are left out.
    std::uint64_t bytes = 0;
    std::map<std::string, std::string> projects;
    for (auto const& c : conversations) {
        auto text = transcript_text(c);
        bytes += text.size();
        write_file(transcript_path(store, c), text, c.last);
        write_file(store + "/brain/" + c.id + "/task.md", "# " + c.title + "\n\n- [x] Read the code\n- [ ] Tidy up\n", c.last);
        // Random characters with the index as their seed, not a real message; a transcript size of
        // 80,000 gives 12,000 bytes.
        write_file(store + "/conversations/" + c.id + ".pb", opaque(2'000 + c.size / 8, c.index), c.last);
        if (c.annotated)
            write_file(store + "/annotations/" + c.id + ".pbtxt",
                fmt::format("title: \"{}\"\n{}last_user_view_time {{\n  seconds: {}\n}}\n", c.title,
                    c.archived ? "archived: true\n" : "", seconds_of(c.last)),
                c.last);
        // Later conversations of the same project find the entry already there and change nothing.
        projects.try_emplace(c.project_id, c.cwd);
    }
    for (auto const& [id, folder] : projects) {
        // The project names its folder in projectResources and, under environments, a second
        // folder: a worktree below the store, named after the first.
        json project = {{"id", id},
            {"projectResources", {{"resources", json::array({{{"gitFolder", {{"folderUri", "file://" + folder}}}}})}}},
            {"environments", json::array({{{"resources", json::array({{{"folderUri",
                "file://" + home + "/.gemini/antigravity/worktrees/" + fs::path(folder).filename().string() + "-wt1"}}})}}})}};
        write_file(home + "/.gemini/config/projects/" + id + ".json", project.dump(2), shape.now - 86'400 * 30);
    }
    StoreWriter db(store + "/conversation_summaries.db");
    db.exec(kAntigravitySchema);
    db.exec("BEGIN");
    for (auto const& c : conversations)
        if (!spread.fresh(c.index))
            insert_conversation(db, c);
    db.exec("COMMIT");
    db.checkpoint_and_hold();
    db.exec("BEGIN");
    for (auto const& c : conversations)
        if (spread.fresh(c.index))
            insert_conversation(db, c);
    db.exec("COMMIT");
    return bytes;
}

// ---------------------------------------------------------------------------
// Building and reuse

std::string shape_text(OtherAgentsShape const& s)
{
    // A home is reused when this text equals the stored one, so a setting that changes the output
    // has to appear in it. The leading v1 covers the generators: raising it makes homes already on
    // disk be built again after a change to the code.
    return fmt::format("v1 {} {} {} {} {} {} {} {} {} {} {}\n", s.codex_threads, s.codex_subagents, s.opencode_sessions,
        s.opencode_subagents, s.antigravity_conversations, s.antigravity_subagents, s.projects, s.own_projects,
        s.modified_today, s.modified_this_week, s.now);
}

struct AsidePath {
    std::string in_home;
    std::string aside;
};

// Both ends lie under the same folder, so a store can be moved by a rename. Of .local/share only
// the folder of this one agent is moved.
std::vector<AsidePath> aside_paths(std::string const& folder)
{
    auto home = folder + "/home";
    auto aside = folder + "/other-agents-aside";
    return {{home + "/.codex", aside + "/codex"}, {home + "/.local/share/opencode", aside + "/opencode"},
        {home + "/.gemini", aside + "/gemini"}};
}

std::string read_text(std::string const& path)
{
    // A missing file gives an empty text, which no shape_text equals, so a folder without a marker
    // is built from the start.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The grown rollout goes back to its first text and its thread to its first
// time, so that every run starts from the same home.
void reset_grown_thread(OtherAgentsHome const& home, CodexThread const& thread)
{
    // write_file truncates, which drops the turns that grow_rollout appended, and sets the first
    // time again.
    write_file(thread.rollout, rollout_text(thread), thread.last);
    StoreWriter db(home.codex_state_db);
    // This setting belongs to a connection and is not kept in the file, so a newly opened one has
    // to repeat it for the update to stay in the log.
    db.exec("PRAGMA wal_autocheckpoint=0;");
    db.run("UPDATE threads SET updated_at=?2, updated_at_ms=?3, recency_at=?2, recency_at_ms=?3 WHERE id=?1",
        {thread.id, seconds_of(thread.last), ms_of(thread.last)});
}

} // namespace

OtherAgentsHome build_other_agents_home(std::string const& folder, OtherAgentsShape const& shape)
{
    // An earlier run may have left the stores aside. Without this the marker could match while the
    // home lacks its stores, and the reuse below would work on missing files.
    put_other_agents_back(folder);
    OtherAgentsHome home;
    home.home = folder + "/home";
    home.codex_state_db = home.home + "/.codex/state_5.sqlite";
    auto const marker = folder + "/other-shape.txt";
    home.reused = read_text(marker) == shape_text(shape);
    if (!home.reused) {
        std::error_code ec;
        // The stores have to go before a new build, since the schemas create their tables without
        // allowing for existing ones.
        for (auto const& path : aside_paths(folder))
            fs::remove_all(path.in_home, ec);
        // The marker is removed before anything is written and comes back as the last step, so a
        // build cut short leaves none behind and the next call starts over.
        fs::remove(marker, ec);
    }

    // Generated in both cases: a new home is written from these lists, and a reused one takes from
    // them the paths and times to restore.
    auto const threads = codex_threads(home.home, shape);
    auto const sessions = opencode_sessions(shape);
    auto const conversations = antigravity_conversations(shape);
    // Index 0 is fresh, has no parent and is not archived, so the thread that grow_rollout extends
    // is an ordinary one at the top of the list.
    auto const& grown = threads.front();
    home.fresh_rollout = grown.rollout;
    home.fresh_thread_id = grown.id;
    home.codex_threads = static_cast<int>(threads.size());
    home.opencode_sessions = static_cast<int>(sessions.size());
    home.antigravity_conversations = static_cast<int>(conversations.size());

    // Reuse leaves the contents alone apart from the grown thread, and sets the rollouts and
    // transcripts back to their generated times.
    if (home.reused) {
        for (auto const& t : threads)
            set_mtime(t.rollout, t.last);
        for (auto const& c : conversations)
            set_mtime(transcript_path(home.home + "/.gemini/antigravity", c), c.last);
        reset_grown_thread(home, grown);
        return home;
    }
    home.bytes_written += write_codex(home.home, shape, threads);
    write_opencode(home.home, shape, sessions);
    home.bytes_written += write_antigravity(home.home, shape, conversations);
    std::ofstream(marker) << shape_text(shape);
    return home;
}

void grow_rollout(OtherAgentsHome const& home, double at)
{
    // turn() reads only the index and the folder of a thread, so this short record is enough. The
    // folder is the one that project_folder gives for index 0.
    CodexThread thread;
    thread.id = home.fresh_thread_id;
    thread.cwd = "/home/u/code/project-00";
    // Ordinals go on after those the rollout already has.
    RolloutWriter w(thread, 1'000'000);
    // Starting at at - 9 dates the closing task_complete at at, the same time that the file and
    // the row get below.
    auto text = w.turn(at - 9, "One more thing: bump the version.", 400, CodexEnding::Finished);
    // Appends, so the lines already there keep their bytes and offsets; the stream closes at the
    // end of the statement, ahead of set_mtime.
    std::ofstream(home.fresh_rollout, std::ios::binary | std::ios::app)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
    set_mtime(home.fresh_rollout, at);
    StoreWriter db(home.codex_state_db);
    db.exec("PRAGMA wal_autocheckpoint=0;");
    db.run("UPDATE threads SET updated_at=?2, updated_at_ms=?3, recency_at=?2, recency_at_ms=?3 WHERE id=?1",
        {home.fresh_thread_id, seconds_of(at), ms_of(at)});
}

void set_other_agents_aside(std::string const& folder)
{
    std::error_code ec;
    for (auto const& path : aside_paths(folder)) {
        // On a second call the stores are already gone from the home; without this check the
        // remove_all below would delete their only copy.
        if (!fs::exists(path.in_home, ec))
            continue;
        fs::create_directories(fs::path(path.aside).parent_path(), ec);
        // A folder cannot be renamed onto one that has contents, so an older copy is cleared
        // first.
        fs::remove_all(path.aside, ec);
        fs::rename(path.in_home, path.aside, ec);
    }
}

void put_other_agents_back(std::string const& folder)
{
    std::error_code ec;
    for (auto const& path : aside_paths(folder)) {
        // Moves a store back only if its place in the home is free, so a store already there is
        // not replaced, and a call with nothing aside does nothing.
        if (!fs::exists(path.aside, ec) || fs::exists(path.in_home, ec))
            continue;
        // The parent may have gone in the meantime, .local/share for one, and the rename would
        // fail without it.
        fs::create_directories(fs::path(path.in_home).parent_path(), ec);
        fs::rename(path.aside, path.in_home, ec);
    }
}

} // namespace vorna::bench
