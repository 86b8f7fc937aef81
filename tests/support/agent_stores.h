#pragma once

// The other agents' databases as their current versions leave them, for
// fixture homes: Codex (codex-cli 0.177.3) and Antigravity.

#include <string>

namespace vorna::testing {

// The tables of Codex's state_5.sqlite that the readers look at; safe to run
// on a database that has them already.
inline constexpr char const* kCodexStateSchema = R"sql(
CREATE TABLE IF NOT EXISTS threads(id TEXT PRIMARY KEY, rollout_path TEXT, created_at INTEGER, updated_at INTEGER,
    source TEXT, model_provider TEXT, cwd TEXT, title TEXT, archived INTEGER, archived_at INTEGER, cli_version TEXT,
    first_user_message TEXT, model TEXT, reasoning_effort TEXT, created_at_ms INTEGER, updated_at_ms INTEGER,
    thread_source TEXT, name TEXT, originator TEXT, attached_thread_parent_id TEXT);
CREATE TABLE IF NOT EXISTS thread_read_receipts(thread_id TEXT, first_unread_turn INTEGER, updated_at INTEGER);
CREATE TABLE IF NOT EXISTS thread_spawn_edges(parent_thread_id TEXT, child_thread_id TEXT, status TEXT);
)sql";

// The Antigravity app's conversation_summaries table.
inline constexpr char const* kAntigravitySummariesSchema
    = "CREATE TABLE IF NOT EXISTS conversation_summaries (conversation_id TEXT PRIMARY KEY, title TEXT, "
      "last_modified_time TEXT, workspace_uris TEXT, status TEXT, source TEXT, project_id TEXT, "
      "parent_conversation_id TEXT, nesting_depth INTEGER, not_fully_idle INTEGER, killed INTEGER, "
      "app_data_dir TEXT, raw_summary BLOB, step_count INTEGER)";

// One idle conversation "Review the API" in the summaries database at
// database (made, in WAL mode, when missing), last modified at the ISO text
// modified, working in cwd. Reports a failure to the running test.
void write_antigravity_summary(std::string const& database, std::string const& id, std::string const& cwd,
    std::string const& modified);

} // namespace vorna::testing
