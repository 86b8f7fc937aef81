#pragma once

// Codex's thread database for the live judgement: every thread updated after
// a time, with the optional columns older or newer databases may lack, and
// the read receipts and spawn edges whole. Opened read-only for one call.

#include "engine/foundations/result.h"
#include "engine/foundations/sqlite.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::scanner {

// Column positions of a row of query_codex_threads_since.
namespace codex_thread_column {
inline constexpr std::size_t kId = 0;
inline constexpr std::size_t kRolloutPath = 1;
inline constexpr std::size_t kCwd = 2;
inline constexpr std::size_t kTitle = 3;
inline constexpr std::size_t kName = 4;
inline constexpr std::size_t kSource = 5;
inline constexpr std::size_t kThreadSource = 6;
inline constexpr std::size_t kArchived = 7;
inline constexpr std::size_t kUpdatedMs = 8;
inline constexpr std::size_t kAttachedParent = 9;
inline constexpr std::size_t kOriginator = 10;
inline constexpr std::size_t kModel = 11;
inline constexpr std::size_t kEffort = 12;
inline constexpr std::size_t kCreatedMs = 13;
inline constexpr std::size_t kCount = 14;
} // namespace codex_thread_column

// A thread row's time in milliseconds, in seconds; 0 when it is not a number.
double thread_time_seconds(SqliteValue const& value);

struct CodexThreadRows {
    SqliteRows rows; // in the database's order, kCount values each
    std::map<std::string, SqliteValue> read_receipts; // thread id -> first_unread_turn
    std::map<std::string, SqliteValue> spawn_edges;   // child id -> parent_thread_id
};

// Threads with updated_at (seconds) above since, truncated toward zero. The
// URI is opened read-only with the Codex threads busy time-out.
[[nodiscard]] Result<CodexThreadRows> query_codex_threads_since(std::string const& uri, double since);

// The same read of the database at resolved_path (opened read-only), reused
// while neither the database nor its -wal file changed (fresh rows sit in the
// -wal; every write changes its size or time) and the time moved only on:
// rows then drop out in the order the database gave them. Process-wide.
[[nodiscard]] Result<CodexThreadRows> codex_threads_since_cached(std::string const& resolved_path, double since);

// Whether the table "threads" has the column; false when the probe fails.
bool threads_has_column(SqliteConn& conn, std::string_view column);

// "cli" or "desktop": which Codex program a thread belongs to.
std::string_view codex_surface(std::string_view originator, std::string_view source);


// t truncated toward zero; NaN gives 0 and values beyond the range saturate.
std::int64_t saturating_int(double t);

} // namespace vorna::scanner
