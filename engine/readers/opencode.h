#pragma once

// OpenCode's session database, opencode.db: one page of top-level sessions
// for the catalog, every session changed since a time for the live list, and
// (opencode/conversation.h) one session's messages for the conversation reader.
// The database is only ever read; its optional columns are probed first and
// the queries built from what exists, since OpenCode adds columns over time.

#include "engine/foundations/result.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/stores.h"
#include "engine/readers/codex.h"
#include "engine/readers/opencode/conversation.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner {

// Catalog pages must not hold up a scan behind a busy OpenCode; the live
// read may wait longer.
inline constexpr std::uint32_t kOpenCodePageBusyMs = 100;
inline constexpr std::uint32_t kOpenCodeLiveBusyMs = 2'000;
inline constexpr std::size_t kOpenCodeLinkRows = 65'536;
inline constexpr int kOpenCodeRootSteps = 32;

// Which optional columns the database has. message_times: the message table
// has both session_id and time_updated.
struct OpenCodeFlags {
    bool has_title = false;
    bool has_time_created = false;
    bool has_time_archived = false;
    bool has_parent_id = false;
    bool has_message_times = false;
};

struct OpenCodeColumns {
    SqliteConn conn;
    OpenCodeFlags flags;
};

// Opens the store's opencode.db read-only through its guard and probes the
// columns; "session table lacks <names>" when a needed column is missing.
[[nodiscard]] Result<OpenCodeColumns> query_opencode_sessions(AgentStore const& store, std::uint32_t busy_ms);

// "select <eight columns> from session s": id, directory, title, creation
// time, the row's own update time, archive marker, parent id and the latest
// activity time; a column the database lacks reads as NULL.
std::string opencode_select_list(OpenCodeFlags const& flags);

// Child session id -> parent session id.
using OpenCodeLinks = std::map<std::string, std::string>;
// Session id -> sessions whose top-most ancestor it is.
using OpenCodeRootCounts = std::map<std::string, std::uint64_t>;

struct OpenCodeTally {
    std::uint64_t direct = 0; // distinct direct children
    std::uint64_t total = 0;  // distinct sessions at any depth below
    bool operator==(OpenCodeTally const&) const = default;
};
using OpenCodeTallies = std::map<std::string, OpenCodeTally>;

// At most kOpenCodeLinkRows links; none without a parent_id column.
[[nodiscard]] Result<OpenCodeLinks> opencode_parent_links(SqliteConn& conn, OpenCodeFlags const& flags);

// Each linked session counted once under its top-most ancestor, walking at
// most kOpenCodeRootSteps up; a loop ends before it returns to its start.
OpenCodeRootCounts opencode_root_counts(OpenCodeLinks const& links);

// Children and descendants of every parent; loops are counted once.
OpenCodeTallies opencode_child_tallies(OpenCodeLinks const& links);

// The record of one row of opencode_select_list; none without a text id.
std::optional<SessionRecord> opencode_session_record(SqliteRow const& row, OpenCodeRootCounts const& roots, double now);

// Top-level OpenCode sessions newest first by (update time, key), strictly
// older than the cursor, at most page_size of them; without a cursor, those
// updated since the local midnight of the scan time. Only sessions a person
// started in a lasting folder are kept, but next_cursor is past every row
// read, so a page of dropped sessions still moves the walk on.
SessionPage opencode_sessions_page(AgentStore const& store, std::optional<PageCursor> const& cursor,
    std::size_t page_size, std::vector<std::string>& warnings);

// Every session whose row changed after since (seconds), sub-agents too,
// with their child tallies; sessions not started by a person only with
// include_all.
std::vector<SessionRecord> opencode_sessions_since(AgentStore const& store, bool include_all,
    std::vector<std::string>& warnings, double since);

// The smallest (source time, "<tool>:<id>") of a page, times by their total
// order and then keys by bytes; none for an empty page.
std::optional<PageCursor> oldest_record_cursor(std::vector<SessionRecord> const& records);

} // namespace vorna::scanner
