/*
 * Dates catalog rows whose updated time is 0 by reading the newest records of their session files,
 * and fills missing start times from the agents' databases or the files themselves. A pass
 * collects candidates for each tool, looks up transcripts and start times in bulk, reads files
 * under budgets shared by the whole pass, and then writes every outcome in one transaction. A file
 * that yields no date leaves a boundary in date_repair: 0 takes the row out of later passes, other
 * values say where or how to go on. The stamp beside it ties that place to one state of the file.
 */
#include "engine/catalog/repair_dates.h"

#include "engine/catalog/database.h"
#include "engine/catalog/markers.h"
#include "engine/foundations/archive.h"
#include "engine/foundations/created_at.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/json_pick.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/text.h"
#include "engine/foundations/timefmt.h"
#include "engine/foundations/truthiness.h"
#include "engine/readers/antigravity.h"
#include "engine/readers/claude.h"
#include "engine/readers/codex.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <unistd.h>

namespace vorna::scanner {

using nlohmann::json;

namespace {

// Seconds a time may lie after the scan and still count.
constexpr double kFutureSlack = 60.0;

// With a scan at 1000, a time of 1060 counts while 1061, 0, negative times, NaN and infinity do
// not.
bool time_counts(double t, double scan_time)
{
    return std::isfinite(t) && t > 0 && t <= scan_time + kFutureSlack;
}

// Turns a time that does not count into 0, which the rest of the pass reads as "unknown".
double counted(double t, double scan_time)
{
    return time_counts(t, scan_time) ? t : 0.0;
}

// A number kept in the row's JSON as the catalog writes times: plain decimal,
// the shortest digits that read back, at least one digit after the point.
// Bound as text and inserted with json(), so SQLite does not round it.
std::string json_time_text(double value)
{
    std::array<char, 400> buffer {};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    std::string out(buffer.data(), ec == std::errc() ? end : buffer.data());
    if (out.empty())
        return "0.0";
    // A whole number comes out of to_chars without a point, so 1700000000 becomes "1700000000.0"
    // and stays a real in the JSON.
    if (out.find('.') == std::string::npos)
        out += ".0";
    return out;
}

// Real to 64-bit integer as a checked cast: toward zero, saturating, NaN 0.
std::int64_t saturating_int(double value)
{
    if (std::isnan(value))
        return 0;
    // The largest 64-bit integer has no exact double: the literal rounds to 2^63, so >= also
    // catches that value, whose cast would be undefined.
    if (value >= 9.223372036854775807e18)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.223372036854775808e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Packs the ids into one JSON array, so a query binds a single parameter for json_each however
// many there are. Bytes that are not UTF-8 are replaced instead of making dump() throw.
std::string ids_json(std::vector<std::string> const& ids)
{
    return json(ids).dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---------------------------------------------------------------------------
// Candidates

constexpr std::string_view kRetryDesktopRows =
    "DELETE FROM date_repair WHERE boundary=0 AND key IN (SELECT key FROM catalog WHERE updated=0 "
    "AND key LIKE 'claude:%' AND CASE WHEN json_valid(row) THEN json_extract(row,'$.source') END LIKE '%.json')";

// Row, key and stamp come as bytes, so a text that is not UTF-8 is one damaged
// row instead of a failed query.
std::string candidates_sql(std::string_view tool, std::size_t limit)
{
    // Boundary 0 is left out here, which is what ends the work on a row. Under the limit,
    // unarchived rows go first, then rows with a place already stored (IS NULL gives 0 for them),
    // then higher keys. candidate_row and date_repair_candidates read the columns by position.
    return "SELECT CAST(c.key AS BLOB),typeof(c.row)='text',CAST(c.row AS BLOB),"
           "CASE WHEN typeof(d.stamp)='text' THEN CAST(d.stamp AS BLOB) END,d.boundary "
           "FROM temp.available_catalog c LEFT JOIN date_repair d USING(key) "
           "WHERE c.updated=0 AND c.key LIKE "
        + sql_text_literal(std::string(tool) + ":%")
        + " AND (d.boundary IS NULL OR d.boundary<>0) "
          "ORDER BY c.archived, (d.boundary IS NULL), c.key DESC LIMIT "
        + std::to_string(limit);
}

// The query reads every undated row of the view, on every scan: its rows
// are kept while the catalog's content generation stays, one reading a tool.
Result<SqliteRows> candidate_rows(catalog::MetadataCatalog& catalog, std::string_view tool, std::size_t limit)
{
    // Lives across calls, one slot for each of the tools below. The SQL text is part of the
    // look-up, so another limit does not get rows kept for this one.
    static std::array<catalog::GenerationMemo<SqliteRows>, 3> kept;
    constexpr std::array<std::string_view, 3> kKeptTools = {"claude", "codex", "antigravity"};
    auto const sql = candidates_sql(tool, limit);
    auto const at = std::ranges::find(kKeptTools, tool);
    if (at == kKeptTools.end())
        return sqlite_query_rows(catalog.conn, sql);
    auto& memo = kept[static_cast<std::size_t>(at - kKeptTools.begin())];
    // Read before the query, so rows that change in between are filed under the older generation,
    // not the newer one.
    auto const generation = catalog::content_generation(catalog);
    if (auto rows = memo.find(generation, sql))
        return std::move(*rows);
    auto rows = VORNA_TRY(sqlite_query_rows(catalog.conn, sql));
    memo.keep(generation, sql, rows);
    return rows;
}

// A row without a date_repair entry has NULL here and gives 0, as text does: no stored place, so
// reading starts at the end of the file.
std::int64_t stored_boundary(SqliteValue const& value)
{
    if (auto integer = value.as_integer())
        return saturating_int(static_cast<double>(*integer));
    if (auto real = value.as_float())
        return saturating_int(*real);
    return 0;
}

// Checks type, then size, then content, so an oversized text is turned away before it is parsed.
// Column 1 is 1 only when the stored row has SQLite's text type.
Result<catalog::Row> candidate_row(SqliteRow const& result)
{
    if (result[1].as_integer().value_or(0) != 1)
        return fail(std::string(catalog::kRowInvalid));
    auto text = sqlite_cell_bytes(result[2]);
    if (text.size() > catalog::kRowBudget)
        return fail(std::string(catalog::kRowExceedsBudget));
    auto row = catalog::row_from_json(text);
    if (!row)
        return fail(std::string(catalog::kRowInvalid));
    return row;
}

// ---------------------------------------------------------------------------
// Start times from the agents' databases

std::optional<std::string> codex_start_expression(SqliteConn& conn)
{
    auto columns = sqlite_query_rows(conn, "PRAGMA table_info(threads)");
    if (!columns)
        return std::nullopt;
    // Which of the two columns exist decides the expression, since naming an absent one would fail
    // the whole query.
    bool has_ms = false;
    bool has_seconds = false;
    for (auto const& column : *columns) {
        auto const* name = column.size() > 1 ? column[1].as_text() : nullptr;
        has_ms = has_ms || (name && *name == "created_at_ms");
        has_seconds = has_seconds || (name && *name == "created_at");
    }
    // All the expressions yield milliseconds. A created_at_ms of 0 counts as missing: with
    // created_at 1700000000 the result is 1700000000000.0.
    if (has_ms && has_seconds)
        return "coalesce(nullif(created_at_ms,0), created_at*1000.0)";
    if (has_ms)
        return "created_at_ms";
    if (has_seconds)
        return "created_at*1000.0";
    return std::nullopt;
}

// A missing, forbidden or unreadable database gives an empty map rather than an error, so the pass
// goes on without these start times.
std::map<std::string, double> codex_start_times(AgentStore const& store, std::vector<std::string> const& ids)
{
    std::map<std::string, double> starts;
    auto& guard = *store.read_guard;
    auto const& path = store.codex_state_db;
    if (ids.empty() || !guard_permits(guard, path) || guard_kind(guard, path) != PathKind::File)
        return starts;
    auto conn = open_sqlite_readonly(guard, path, kDateRepairBusyMs);
    if (!conn)
        return starts;
    auto expression = codex_start_expression(*conn);
    if (!expression)
        return starts;
    auto rows = sqlite_query_rows(*conn,
        "SELECT id," + *expression + " FROM threads WHERE id IN (SELECT value FROM json_each(?1))", {ids_json(ids)});
    if (!rows)
        return starts;
    for (auto const& row : *rows) {
        auto const* id = row.size() > 1 ? row[0].as_text() : nullptr;
        auto ms = row.size() > 1 ? sqlite_cell_number(row[1]) : std::nullopt;
        // Milliseconds to seconds. A time that does not count is stored as 0, which stored_start
        // also returns for an id that is absent.
        if (id && ms)
            starts[*id] = counted(*ms / 1000.0, store.scan_time);
    }
    return starts;
}

// The app's database first: its start time wins for a conversation both know.
std::map<std::string, double> antigravity_start_times(AgentStore const& store, std::vector<std::string> const& ids)
{
    std::map<std::string, double> starts;
    if (ids.empty())
        return starts;
    auto& guard = *store.read_guard;
    for (auto const* folder : {&store.antigravity_dir, &store.antigravity_cli_dir}) {
        auto conn = open_sqlite_readonly(guard, join_path(*folder, "conversation_summaries.db"), kDateRepairBusyMs);
        // One database that cannot be opened or queried does not keep the other from being read.
        if (!conn)
            continue;
        auto rows = sqlite_query_rows(*conn,
            "SELECT conversation_id, raw_summary FROM conversation_summaries "
            "WHERE conversation_id IN (SELECT value FROM json_each(?1))",
            {ids_json(ids)});
        if (!rows)
            continue;
        for (auto const& row : *rows) {
            auto const* id = row.size() > 1 ? row[0].as_text() : nullptr;
            auto const* blob = row.size() > 1 ? row[1].as_blob() : nullptr;
            if (!id || !blob)
                continue;
            // emplace keeps the entry already there, which gives the first folder its precedence.
            // Since only times that count are entered, a bad time in the first database leaves
            // room for a good one in the second.
            if (double t = raw_summary_time(*blob); time_counts(t, store.scan_time))
                starts.emplace(*id, t);
        }
    }
    return starts;
}

// ---------------------------------------------------------------------------
// Reading the files

// What is left of the call's budgets, and what they started at.
struct Budgets {
    DateRepairBudgets left;
    std::uint64_t decoded_at_start = 0;
};

// A default Reading means nothing found and nothing left to try, so a plain "return {}" in the
// readers gives the file up. found is 0 when no date was found.
struct Reading {
    double found = 0;
    std::int64_t boundary = kBoundaryDone;
};

// Borrows everything: the descriptor stays with the caller, and the views point into the
// candidate's row, so both must outlive the request.
struct ReadRequest {
    int fd = -1;
    std::uint64_t size = 0;
    std::string_view tool;
    std::string_view session_id;
    double scan_time = 0;
};

// Stores an end offset as a number of -3 or less, apart from the positive offsets of ordinary
// chunks. End 1000 becomes -1003, and read_plain_chunk gets it back as -3 - (-1003) = 1000.
std::int64_t wide_boundary(std::uint64_t end)
{
    return -3 - static_cast<std::int64_t>(end);
}

// One chunk from the place b stands for, backwards from the end.
Reading read_plain_chunk(ReadRequest const& request, std::int64_t b, Budgets& budgets)
{
    bool const wide = b <= -3;
    std::uint64_t end = request.size;
    // The stored offset is held to the file's present size, so the chunk cannot reach past its
    // end.
    if (wide)
        end = std::min(static_cast<std::uint64_t>(-3 - b), request.size);
    else if (b > 0)
        end = std::min(static_cast<std::uint64_t>(b), request.size);
    auto const chunk = std::min(end, wide ? kRepairWideChunk : kRepairChunk);
    if (end == 0)
        return {};
    // A chunk is read whole or not at all. The place is handed back unchanged, except that 0
    // becomes the end offset, because a stored 0 would drop the row from the candidates.
    if (budgets.left.plain_read < chunk)
        return {0.0, b == 0 ? static_cast<std::int64_t>(end) : b};
    budgets.left.plain_read -= chunk;

    auto const offset = end - chunk;
    std::string bytes(chunk, '\0');
    // A short read gives the file up, though its budget stays spent.
    if (read_at(request.fd, offset, bytes) != bytes.size())
        return {};
    auto line = newest_line_time(bytes, offset, request.tool, request.scan_time, request.session_id);
    if (line.time > 0)
        return {line.time, kBoundaryDone};
    // The chunk began at the start of the file, so no older text is left to search.
    if (offset == 0)
        return {};
    // The next chunk ends at the line feed that closed the cut first line, so that line is then
    // seen whole. With offset 5000 and the first line feed at index 40, the next end is 5040. This
    // also brings a wide reading back to ordinary chunks.
    if (line.has_line)
        return {0.0, static_cast<std::int64_t>(line.line_start)};
    // A line longer than a wide chunk is given up.
    return {0.0, wide ? kBoundaryDone : wide_boundary(end)};
}

// One decode of a rollout from start to its end, or why there is none.
struct Decoded {
    std::optional<Reading> settled; // the outcome when nothing was decoded: a cap, a budget or a failure
    double found = 0;
};

// Decodes from start to the end of the file and searches the text it gets. A file over the size
// cap is settled for good, while one that merely exceeds what is left of the budgets is put off to
// a later pass.
Decoded decode_rollout(ReadRequest const& request, std::uint64_t start, Budgets& budgets)
{
    auto const compressed = request.size - start;
    if (compressed > kRepairFileCompressedCap)
        return {Reading {}};
    if (budgets.left.compressed_input < compressed || budgets.left.decoded_output == 0)
        return {Reading {0.0, kBoundaryRestart}};
    auto decoded = read_zst_limited(request.fd, start, request.size, 0, false, 0, kRepairDecodedTail,
        budgets.left.decoded_output);
    // Going over the limit is worth a retry only if earlier files had used part of the budget.
    // With a budget of 100 and 30 left, the file is tried again later; with all 100 left it is
    // given up.
    if (!decoded) {
        // A file that cannot be decoded within a whole fresh budget never will be.
        bool const used = budgets.left.decoded_output < budgets.decoded_at_start;
        // How much output the failed decode produced is not known here, so the rest is written
        // off. Later compressed files in this pass then end in read_compressed's first check.
        budgets.left.decoded_output = 0;
        bool const retry = decoded.error() == ArchiveReadError::OverLimit && used;
        return {Reading {0.0, retry ? kBoundaryRestart : kBoundaryDone}};
    }
    budgets.left.compressed_input -= compressed;
    // These are unsigned, so the subtraction is capped to keep the budget from wrapping round to a
    // huge value.
    budgets.left.decoded_output -= std::min(decoded->end_offset, budgets.left.decoded_output);
    // Text that starts after the file's start may begin inside a line.
    bool const cut = start > 0 || decoded->end_offset > decoded->bytes.size();
    // The offset serves only as a flag here: 1 makes newest_line_time drop the text up to the
    // first line feed. A last frame holding one line therefore finds nothing, and read_compressed
    // turns to the whole file.
    auto line = newest_line_time(decoded->bytes, cut ? 1 : 0, "codex", request.scan_time, request.session_id);
    return {std::nullopt, line.time};
}

// The last frame first: a rollout's newest records are at its end.
Reading read_compressed(ReadRequest const& request, Budgets& budgets)
{
    if (budgets.left.compressed_input == 0 || budgets.left.decoded_output == 0)
        return {0.0, kBoundaryRestart};
    // zst_last_frame_start also returns 0 when it cannot follow the frames, which leads to
    // decoding the whole file.
    auto const start = request.size <= kRepairWholeDecodeSize ? 0 : zst_last_frame_start(request.fd, request.size);
    auto last = decode_rollout(request, start, budgets);
    if (last.settled)
        return *last.settled;
    // With start 0 the whole file has already been searched, and a second decode would spend the
    // budget for the same answer.
    if (last.found > 0 || start == 0)
        return {last.found, kBoundaryDone};
    auto whole = decode_rollout(request, 0, budgets);
    if (whole.settled)
        return *whole.settled;
    return {whole.found, kBoundaryDone};
}

// A file that passed its path look-up, with the stamp taken then. The compressed flag picks the
// reader.
struct SessionFile {
    StampedPath file;
    bool compressed = false;
};

// What the candidates of one pass share. The maps are filled once up front, while budgets shrinks
// with each file read, so earlier candidates can leave later ones to another pass.
struct PassContext {
    AgentStore const& store;
    ReadGuard& guard;
    std::map<std::string, std::string> transcripts;
    std::map<std::string, double> codex_starts;
    std::map<std::string, double> antigravity_starts;
    Budgets budgets;
};

std::optional<SessionFile> plain_file(ReadGuard& guard, std::string const& path, std::vector<std::string> const& roots)
{
    if (auto found = stat_under_roots(guard, path, roots))
        return SessionFile {std::move(*found), false};
    return std::nullopt;
}

// Finds the file whose lines can date the row. A Claude row tries its recorded .jsonl first, then
// the transcript found for its cli_id; a desktop row with neither gets none, and date_candidate
// then reads its .json instead.
std::optional<SessionFile> find_session_file(PassContext& context, catalog::Row const& row)
{
    auto const& store = context.store;
    bool const jsonl = row.source && row.source->ends_with(".jsonl");
    if (row.tool == "codex") {
        if (!row.source)
            return std::nullopt;
        if (auto rollout = codex_rollout_path(store, *row.source))
            return SessionFile {std::move(rollout->file), rollout->compressed};
        return std::nullopt;
    }
    if (row.tool == "antigravity") {
        if (!jsonl)
            return std::nullopt;
        return plain_file(context.guard, *row.source, {store.antigravity_dir, store.antigravity_cli_dir});
    }
    if (jsonl) {
        if (auto found = plain_file(context.guard, *row.source, {store.claude_projects}))
            return found;
    }
    if (row.cli_id) {
        if (auto it = context.transcripts.find(*row.cli_id); it != context.transcripts.end())
            return plain_file(context.guard, it->second, {store.claude_projects});
    }
    return std::nullopt;
}

// A Claude desktop session file carries its last activity itself. A file that
// changes while it is read is given up rather than retried: the desktop app
// rewrites it in place and the scan's own reader will date the session.
Reading read_desktop_session(PassContext& context, catalog::Row const& row, double& start)
{
    auto const scan_time = context.store.scan_time;
    auto root = join_path(context.store.claude_desktop_dir, "claude-code-sessions");
    auto file = stat_under_roots(context.guard, *row.source, {root});
    if (!file)
        return {};
    auto const size = static_cast<std::uint64_t>(file->stamp.size);
    if (size > kRepairDesktopFileCap)
        return {};
    // One byte more than the size is reserved, so the size must be strictly below what is left:
    // with 100 left, a file of 99 bytes fits and one of 100 waits.
    if (size >= context.budgets.left.plain_read)
        return {0.0, kBoundaryRestart};
    context.budgets.left.plain_read -= size + 1;
    auto fd = open_no_symlinks(file->resolved);
    if (!fd.valid())
        return {};
    auto bytes = read_to_end(fd.get(), file->resolved, kRepairDesktopFileCap + 1);
    auto after = file_stamp(file->resolved);
    // The stamp from before the read must still match, or the bytes may mix two versions of the
    // file.
    if (!bytes || !after || *after != file->stamp)
        return {};
    auto session = parse_json_value_lenient(*bytes);
    if (!session)
        return {};
    Reading reading;
    // The file holds milliseconds; the catalog keeps seconds.
    if (auto const& last = member(*session, "lastActivityAt"); last.is_number())
        reading.found = counted(last.get<double>() / 1000.0, scan_time);
    // start belongs to the caller and is filled only while unknown, so a start time from the
    // catalog stands.
    if (start == 0)
        start = counted(catalog::created_at_seconds(*session), scan_time);
    return reading;
}

double stored_start(std::map<std::string, double> const& starts, std::string const& id)
{
    auto it = starts.find(id);
    return it == starts.end() ? 0.0 : it->second;
}

// Works out one row's outcome without touching the catalog. It starts as "nothing found, done",
// and the early returns below keep that.
RepairOutcome date_candidate(PassContext& context, RepairCandidate const& candidate)
{
    auto const& row = candidate.row;
    auto const scan_time = context.store.scan_time;
    RepairOutcome outcome {candidate.key, {}, kBoundaryDone, 0.0, row.started_ts, scan_time};
    // The catalog's own start time wins, and the database is asked only when that is 0.
    if (outcome.start == 0 && row.tool == "codex")
        outcome.start = stored_start(context.codex_starts, row.id);
    if (outcome.start == 0 && row.tool == "antigravity")
        outcome.start = stored_start(context.antigravity_starts, row.id);

    auto file = find_session_file(context, row);
    if (!file) {
        if (row.tool == "claude" && row.source && row.source->ends_with(".json")) {
            auto reading = read_desktop_session(context, row, outcome.start);
            outcome.found = reading.found;
            outcome.boundary = reading.boundary;
        }
        return outcome;
    }
    auto fd = open_no_symlinks(file->file.resolved);
    if (!fd.valid())
        return outcome;
    outcome.stamp = repair_stamp(file->file.stamp);
    // A stored place holds only for the very file state it was taken from. If the stamp differs,
    // reading begins again at the end, where new lines would be.
    std::int64_t b = candidate.stamp == outcome.stamp ? candidate.boundary : 0;
    if (b == -2)
        b = kBoundaryRestart;

    // Both arms are strings inside the row, so this is a reference and no temporary; the request's
    // view of it stays valid.
    auto const& session_id = row.cli_id ? *row.cli_id : row.id;
    ReadRequest request {fd.get(), static_cast<std::uint64_t>(file->file.stamp.size), row.tool, session_id, scan_time};
    auto reading = file->compressed ? read_compressed(request, context.budgets)
                                    : read_plain_chunk(request, b, context.budgets);
    // Last resort for the start time, after the catalog and the app's databases gave none.
    if (row.tool == "antigravity" && outcome.start == 0)
        outcome.start = counted(antigravity::jsonl_first_created_at(file->file.resolved), scan_time);

    // If the file changed during the read, the date is dropped. The outcome keeps the earlier
    // stamp, so the next pass sees a mismatch and ignores the old place.
    auto after = file_stamp(file->file.resolved);
    if (!after || *after != file->file.stamp)
        reading = {0.0, kBoundaryRestart};
    outcome.found = reading.found;
    outcome.boundary = reading.boundary;
    return outcome;
}

// ---------------------------------------------------------------------------
// Writing the outcomes

constexpr std::string_view kRaiseDate =
    "UPDATE catalog SET updated=?2,row=json_set(row,'$.updated',json(?3)) WHERE key=?1 AND updated<?2";
constexpr std::string_view kRelabelCleanedUp =
    "UPDATE catalog SET row=json_set(row,'$.purged','claude-cleanup') "
    "WHERE key=?1 AND key LIKE 'claude:%' AND json_extract(row,'$.purged')='gone'";
constexpr std::string_view kForgetPlace = "DELETE FROM date_repair WHERE key=?1";
// The EXISTS keeps a row that has meanwhile left the catalog from gaining a date_repair entry.
constexpr std::string_view kKeepPlace =
    "INSERT INTO date_repair SELECT ?1,?2,?3 WHERE EXISTS(SELECT 1 FROM catalog WHERE key=?1) "
    "ON CONFLICT(key) DO UPDATE SET stamp=excluded.stamp,boundary=excluded.boundary";
// Fills a start that is absent, null or 0; any other stored value is left alone.
constexpr std::string_view kFillStart =
    "UPDATE catalog SET row=json_set(row,'$.started_ts',json(?2)) "
    "WHERE key=?1 AND coalesce(json_extract(row,'$.started_ts'),0)=0";

// Compiled once per pass: the catalog's triggers make each compile dear.
struct OutcomeStatements {
    SqliteStatement raise_date;
    SqliteStatement relabel_cleaned_up;
    SqliteStatement forget_place;
    SqliteStatement keep_place;
    SqliteStatement fill_start;
};

Result<OutcomeStatements> prepare_outcome_statements(SqliteConn& conn)
{
    // The fields are filled by position and share one type, so an order that differs from the
    // struct's would compile and run the wrong statements.
    return OutcomeStatements {
        VORNA_TRY(sqlite_prepare(conn, kRaiseDate)),
        VORNA_TRY(sqlite_prepare(conn, kRelabelCleanedUp)),
        VORNA_TRY(sqlite_prepare(conn, kForgetPlace)),
        VORNA_TRY(sqlite_prepare(conn, kKeepPlace)),
        VORNA_TRY(sqlite_prepare(conn, kFillStart)),
    };
}

// A found date updates the row and deletes its place; otherwise the place is stored, "done"
// included, since that entry is what keeps the row out of later candidates. A start time is
// written in either case.
Result<void> write_outcome(OutcomeStatements& statements, RepairOutcome const& outcome)
{
    SqliteParam key = outcome.key;
    if (outcome.found > 0) {
        // The same time is bound twice: as a number for the column and as text for the JSON. The
        // statement only raises a date, so a newer one written since the candidates were read is
        // kept.
        VORNA_TRY(sqlite_execute(statements.raise_date, {key, outcome.found, json_time_text(outcome.found)}));
        // Verification marks a vanished transcript "gone" before its date is
        // known; one this old was removed by Claude Code's own clean-up.
        if (outcome.scan_time - kClaudeCleanupAge > outcome.found)
            VORNA_TRY(sqlite_execute(statements.relabel_cleaned_up, {key}));
        VORNA_TRY(sqlite_execute(statements.forget_place, {key}));
    } else {
        VORNA_TRY(sqlite_execute(statements.keep_place, {key, outcome.stamp, outcome.boundary}));
    }
    if (outcome.start > 0)
        VORNA_TRY(sqlite_execute(statements.fill_start, {key, json_time_text(outcome.start)}));
    return {};
}

Result<void> write_outcomes(SqliteConn& conn, std::vector<RepairOutcome> const& outcomes)
{
    // Immediate takes the write lock at the start, not at the first update. A failing statement
    // returns before the commit.
    auto transaction = VORNA_TRY(SqliteTransaction::begin(conn, SqliteBegin::Immediate));
    {
        // The inner scope destroys the statements before the transaction commits.
        auto statements = VORNA_TRY(prepare_outcome_statements(conn));
        for (auto const& outcome : outcomes)
            VORNA_TRY(write_outcome(statements, outcome));
    }
    return transaction.commit();
}

// Makes undated Claude rows with a .json source candidates again if they had been marked done. The
// marker is set after the delete has succeeded, so a failure is tried again on the next call.
Result<void> retry_desktop_rows_once(catalog::MetadataCatalog& catalog)
{
    if (catalog::get_marker(catalog, "desktop_dates"))
        return {};
    VORNA_TRY(sqlite_execute(catalog.conn, kRetryDesktopRows));
    return catalog::set_marker(catalog, "desktop_dates", "1");
}

} // namespace

// ---------------------------------------------------------------------------

std::string repair_stamp(FileStamp const& stamp)
{
    // Joined as device, inode, size and modification time, such as "1:42:900:1700000000000000000".
    // It is stored and compared as text, so changing the format would void every stored place.
    return std::to_string(stamp.device) + ":" + std::to_string(stamp.inode) + ":" + std::to_string(stamp.size) + ":"
        + std::to_string(stamp.modified_ns);
}

// Damaged rows do not stop the rest: they are logged and their keys returned apart, so that the
// caller can mark them done.
Result<RepairCandidates> date_repair_candidates(catalog::MetadataCatalog& catalog, std::string_view tool,
    std::size_t limit, catalog::CatalogLog const& log)
{
    auto results = VORNA_TRY(candidate_rows(catalog, tool, limit));
    RepairCandidates out;
    for (auto const& result : results) {
        auto key = sqlite_cell_bytes(result[0]);
        auto row = candidate_row(result);
        if (!row) {
            catalog::log_bad_row_once(key, row.error(), log);
            out.damaged.push_back(std::move(key));
            continue;
        }
        out.rows.push_back({std::move(key), std::move(*row), sqlite_cell_bytes(result[3]), stored_boundary(result[4])});
    }
    return out;
}

// Returns the greatest time that counts among the chunk's lines, and where the text before them
// ends. A positive offset means the chunk may begin inside a line, so everything up to the first
// line feed is skipped. For offset 100 and "xy\nA\nB", line_start is 102 and the lines A and B are
// read.
LineTime newest_line_time(std::string_view chunk, std::uint64_t offset, std::string_view tool, double scan_time,
    std::string_view session_id)
{
    LineTime out;
    if (offset > 0) {
        auto lf = chunk.find('\n');
        // has_line stays false, which tells read_plain_chunk to try a wide chunk ending at the
        // same place.
        if (lf == std::string_view::npos)
            return out;
        out.line_start = offset + lf;
        chunk.remove_prefix(lf + 1);
    }
    out.has_line = true;
    auto const& shape = tool == "antigravity" ? antigravity::step_time_shape()
        : tool == "codex"                     ? rollout_record_kind_shape()
                                              : claude_record_time_shape();
    // Walks from the last line to the first. For "A\nB" it takes B, then A, and the empty rest
    // ends the loop.
    while (!chunk.empty()) {
        auto lf = chunk.rfind('\n');
        auto line = lf == std::string_view::npos ? chunk : chunk.substr(lf + 1);
        chunk = lf == std::string_view::npos ? std::string_view() : chunk.substr(0, lf);
        if (line.empty())
            continue;
        // Only the fields the dating rules read are built: a chunk holds
        // hundreds of big records.
        auto record = parse_json_picked(line, shape);
        // A line that does not parse, such as a last one still being written, is passed over.
        if (!record)
            continue;
        double t = 0;
        if (tool == "antigravity")
            t = antigravity::step_time(*record);
        else if (tool == "codex")
            t = rollout_record_kind(*record);
        else
            t = classify_claude_record(*record, session_id);
        // All lines are compared rather than stopping at the last dated one, so records out of
        // time order still give the newest time.
        if (time_counts(t, scan_time))
            out.time = std::max(out.time, t);
    }
    return out;
}

// Finds where the last Zstandard frame starts by hopping over frame and block headers, without
// decompressing. Returns 0 whenever the structure is unexpected, cut short or too long to walk,
// and the caller then decodes from the start.
std::uint64_t zst_last_frame_start(int fd, std::uint64_t size)
{
    constexpr std::uint32_t kZstdMagic = 0xFD2FB528;
    constexpr std::uint32_t kSkippableMagic = 0x184D2A50;
    constexpr std::array<std::uint64_t, 4> kDictionaryIdSize = {0, 1, 2, 4};
    constexpr std::array<std::uint64_t, 4> kContentSizeSize = {0, 2, 4, 8};

    // Reads up to four bytes as a little-endian number. The check of at against size comes first,
    // because size - at would wrap round otherwise.
    auto read_le = [&](std::uint64_t at, std::size_t length, std::uint32_t& value) {
        std::array<unsigned char, 4> bytes {};
        if (at > size || size - at < length)
            return false;
        if (read_at(fd, at, std::span(reinterpret_cast<char*>(bytes.data()), length)) != length)
            return false;
        value = 0;
        for (std::size_t i = 0; i < length; ++i)
            value |= std::uint32_t {bytes[i]} << (8 * i);
        return true;
    };

    std::uint64_t pos = 0;
    std::uint64_t frames = 0;
    std::uint64_t blocks = 0;
    std::optional<std::uint64_t> last_frame;
    while (pos < size) {
        if (++frames > kRepairFrameWalkFrames)
            return 0;
        std::uint32_t magic = 0;
        if (!read_le(pos, 4, magic))
            return 0;
        // The low four bits are masked since sixteen magic numbers mark skippable frames. Such a
        // frame is stepped over (4 bytes of magic, 4 of length, then its content) and never
        // becomes the last frame.
        if ((magic & 0xFFFFFFF0u) == kSkippableMagic) {
            std::uint32_t length = 0;
            if (!read_le(pos + 4, 4, length))
                return 0;
            pos += 8 + std::uint64_t {length};
            continue;
        }
        if (magic != kZstdMagic)
            return 0;
        auto const frame_start = pos;
        std::uint32_t descriptor = 0;
        // Bit 3 of the descriptor is reserved and must be 0 in the format, so a frame that sets it
        // is not followed.
        if (!read_le(pos + 4, 1, descriptor) || (descriptor & 0x08u) != 0)
            return 0;
        bool const single_segment = (descriptor & 0x20u) != 0;
        auto const content_flag = descriptor >> 6;
        // The descriptor byte, a window byte unless the frame is a single segment, the dictionary
        // id and the content size. For descriptor 0x24, a single segment with a checksum, that is
        // 1+0+0+1 = 2, so the blocks begin 6 bytes into the frame.
        std::uint64_t header = 1 + (single_segment ? 0 : 1) + kDictionaryIdSize[descriptor & 3u]
            + (content_flag == 0 ? (single_segment ? 1 : 0) : kContentSizeSize[content_flag]);
        pos += 4 + header;
        if (pos > size)
            return 0;
        for (bool last = false; !last;) {
            if (++blocks > kRepairFrameWalkBlocks)
                return 0;
            std::uint32_t block = 0;
            if (!read_le(pos, 3, block))
                return 0;
            last = (block & 1u) != 0;
            auto const type = (block >> 1) & 3u;
            if (type == 3)
                return 0;
            // The size is in the bits above the lowest three, but a run-length block (type 1)
            // stores one byte whatever its size. Header 0x321 is a last, raw block of 100 bytes
            // and moves pos by 103; 0x323 is run-length and moves it by 4.
            pos += 3 + (type == 1 ? 1 : std::uint64_t {block >> 3});
            if (pos > size)
                return 0;
        }
        // Bit 2 says that a 4-byte checksum follows the last block.
        if ((descriptor & 0x04u) != 0)
            pos += 4;
        if (pos > size)
            return 0;
        last_frame = frame_start;
    }
    // Counts only if the walk ended exactly at the end of the file; trailing bytes or a skippable
    // frame running past the end give 0.
    return pos == size && last_frame ? *last_frame : 0;
}

Result<void> repair_catalog_dates(AgentStore const& store, catalog::MetadataCatalog& catalog,
    catalog::CatalogLog const& log, DateRepairBudgets const& budgets)
{
    if (!store.read_guard)
        return {};
    // Must come before the candidates are read, so that the rows it frees are among them.
    VORNA_TRY(retry_desktop_rows_once(catalog));
    auto claude = VORNA_TRY(date_repair_candidates(catalog, "claude", kRepairClaudeLimit, log));
    auto codex = VORNA_TRY(date_repair_candidates(catalog, "codex", kRepairCodexLimit, log));
    auto antigravity = VORNA_TRY(date_repair_candidates(catalog, "antigravity", kRepairAntigravityLimit, log));

    // Gathers the cli_ids first, so that one search for transcripts serves all Claude candidates.
    std::set<std::string> wanted;
    for (auto const& candidate : claude.rows) {
        if (candidate.row.cli_id)
            wanted.insert(*candidate.row.cli_id);
    }
    auto ids = [](RepairCandidates const& candidates) {
        std::vector<std::string> out;
        for (auto const& candidate : candidates.rows)
            out.push_back(candidate.row.id);
        return out;
    };
    PassContext context {store, *store.read_guard, find_claude_transcripts(store, wanted).found,
        codex_start_times(store, ids(codex)), antigravity_start_times(store, ids(antigravity)),
        Budgets {budgets, budgets.decoded_output}};

    std::vector<RepairOutcome> outcomes;
    // The order decides who draws on the shared budgets first: Claude, then Codex, then
    // Antigravity.
    for (auto const* candidates : {&claude, &codex, &antigravity}) {
        for (auto const& candidate : candidates->rows)
            outcomes.push_back(date_candidate(context, candidate));
        // A damaged row is written as done with an empty stamp, so it does not take up a place
        // under the limit again.
        for (auto const& key : candidates->damaged)
            outcomes.push_back({key, {}, kBoundaryDone, 0.0, 0.0, store.scan_time});
    }
    // With nothing to write, no transaction is begun and the write lock is not taken.
    if (outcomes.empty())
        return {};
    // All files have been read by now, so the write lock is not held during slow reads.
    return write_outcomes(catalog.conn, outcomes);
}

} // namespace vorna::scanner
