#pragma once

// The catalog's stored form of one session: a Row, kept as one compact JSON
// object in the row column of the catalog table. Reading is strict (unknown,
// duplicate or missing members and values of the wrong kind are refused), so
// a text that reads is always one this program could have written. Also here:
// the walks over query results that hold row texts, and the way back from a
// stored row to a session record for the scan.

#include "engine/foundations/result.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/sqlite.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner::catalog {

// Longest row text that is stored or read; exactly this many bytes is fine.
inline constexpr std::size_t kRowBudget = 16'384;

inline constexpr std::string_view kRowExceedsBudget = "metadata row exceeds budget";
inline constexpr std::string_view kRowInvalid = "metadata cache row invalid";

// The members in the order of their JSON text (and of the older array form).
// Times are seconds since the epoch, 0 for none.
struct Row {
    std::string key; // "<tool>:<id>", the catalog's primary key
    std::string tool;
    std::string id;
    std::string title = "(untitled)";
    std::string account;
    std::optional<std::string> local_id; // the desktop app's "local_…" id
    std::optional<std::string> cli_id;   // the command-line session a desktop session drives
    std::optional<std::string> cwd;
    std::string root = "?";
    std::string project_name;
    std::optional<std::string> source; // the file the session was read from
    std::optional<std::string> parent; // id of the session that spawned this one
    std::uint64_t subagents = 0;
    std::uint64_t prompts = 0;
    std::optional<std::string> codex_store;
    std::optional<std::string> ag_store;
    double source_ts = 0;
    double updated = 0; // last activity; 0 while undated
    bool archived = false;
    std::string status = "quiet";
    std::string surface = "cli";
    double started_ts = 0;
    std::optional<std::string> wait_kind;
    std::optional<std::string> entry;
    std::optional<std::string> purged; // "gone" or "claude-cleanup": never evicted
    bool folder_gone = false;

    bool operator==(Row const&) const = default;
};

// The compact JSON text. Only a text that is not valid UTF-8 makes it fail.
// A time that is not finite is written as 0.0, so that every stored text
// reads back.
[[nodiscard]] Result<std::string> encode_row(Row const& row);

// The Row of one text in the object form or the older array form. Leading
// white space is skipped; after the value only spaces, tabs, line feeds and
// carriage returns may follow. The error is the reader's own wording, meant
// for no one: callers report kRowInvalid or treat the row as missing.
[[nodiscard]] Result<Row> row_from_json(std::string_view text);

// Walks results whose first column is the row text, from position next on.
// Gives the next Row; or, at the first bad text, kRowExceedsBudget (longer
// than kRowBudget, not parsed) or kRowInvalid; or none at the end. A result
// row without columns or whose first column is not text is passed over.
// next moves past whatever was read, a bad row included.
[[nodiscard]] std::optional<Result<Row>> next_catalog_row(SqliteRows const& rows, std::size_t& next);

// Every Row of the results, or the error of the first bad one.
[[nodiscard]] Result<std::vector<Row>> collect_catalog_rows(SqliteRows const& rows);

// The same, each text's reading kept apart from the scan's: the history
// pages read the same rows again for as long as they stay as they are.
[[nodiscard]] Result<std::vector<Row>> collect_kept_catalog_rows(SqliteRows const& rows);

// The first result row whose first column is a text that reads; damaged
// rows count as missing.
std::optional<Row> first_row_in_results(SqliteRows const& rows);

// Where a diagnostic line goes (the scan's listener).
using CatalogLog = std::function<void(std::string const& line)>;

// Logs a bad stored row the first time its key is met in this process; later
// meetings stay quiet, so one damaged row does not flood every scan's log.
void log_bad_row_once(std::string_view key, std::string_view error, CatalogLog const& log);

// Every Row of the results, passing over bad ones, so one damaged row cannot
// stop the scan's own walks. A bad row is logged once per process by its key,
// taken from column key_column ("?" when that is not text).
std::vector<Row> collect_catalog_rows_skipping(SqliteRows const& rows, std::size_t key_column,
    CatalogLog const& log);

// The reason kind a stored row shows: its wait kind, or the default kind of
// its status ("offer" when suggested; "unread" for Codex or "needs you" when
// waiting); none for the other statuses.
std::optional<std::string> row_reason_kind(Row const& row);

// Whether session_from_row made up the row's wait kind: a waiting row without
// a stored one. Such a kind must not be written back as if a reader had found
// it.
bool row_wait_kind_derived(Row const& row);

// The record the scan judges for a session that only the catalog knows: the
// row's stored facts, status and bucket left at their defaults, and one wait
// item (without text) of the row's reason kind.
SessionRecord session_from_row(Row const& row);

} // namespace vorna::scanner::catalog
