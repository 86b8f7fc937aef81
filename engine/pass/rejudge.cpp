/*
 * Walks stored catalog rows in batches and corrects those whose files now say something else. Both
 * sweeps share one frame: begin_sweep fetches the rows after the marker, a loop judges them while
 * the byte budget lasts, changes are written, and end_sweep moves the marker last. The asks path
 * gathers evidence from a row's files and picks a wait reason from it. The place path runs a copy
 * of the row through ordered steps in place_row and compares it with the stored one; PlaceContext
 * carries the budget, the guard and the look-ups those steps share.
 */
#include "engine/pass/rejudge.h"

#include "engine/catalog/markers.h"
#include "engine/catalog/writer.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/text.h"
#include "engine/pass/judge.h"
#include "engine/pass/project_roots.h"
#include "engine/readers/claude.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace vorna::scanner {

namespace {

using catalog::CatalogLog;
using catalog::MetadataCatalog;
using catalog::Row;

constexpr std::string_view kScheduled = "scheduled";
constexpr std::string_view kUntitled = "(untitled)";
constexpr std::string_view kDesktopEntry = "claude-desktop";
constexpr std::string_view kDesktopSessionsFolder = "claude-code-sessions";
constexpr std::string_view kLocalPrefix = "local_";
// The most that a transcript's head and tail are charged to the asks budget. The charge comes from
// the file's size before reading, not from the bytes read.
constexpr std::uint64_t kHeadCost = 65'536;
constexpr std::uint64_t kTailCost = 131'072;

// Rows and keys are read as bytes, so a stored text that is not UTF-8 makes
// its own row bad instead of failing the whole query; for the same reason
// no JSON function sees a row that is not JSON (SQLite would fail the
// query). Such rows are fetched, logged once and passed over.
constexpr std::string_view kMarkerSql = "SELECT CAST(value AS BLOB) FROM markers WHERE key=?1";

std::string const& asks_sweep_sql()
{
    // The typeof test matters because SQLite sorts blobs after all text, so a blob key would pass
    // key>?1 from any marker. The order by key is what lets a single key serve as the resume
    // point.
    static std::string const sql = fmt::format(
        "SELECT CAST(row AS BLOB),CAST(key AS BLOB) FROM catalog WHERE typeof(key)='text' AND key GLOB 'claude:*' "
        "AND key>?1 AND archived=0 AND status<>'running' ORDER BY key LIMIT {}",
        kSweepBatch);
    return sql;
}

std::string const& place_sweep_sql()
{
    // CASE makes sure json_extract runs only on valid JSON; the ELSE 1 still selects a damaged
    // Claude row, so that it is logged and stepped past. The '!' escape makes the underscore in
    // "local_" literal, as a bare one in LIKE matches any character. Rows with root '?' qualify
    // whatever their tool.
    static std::string const sql = fmt::format(
        "SELECT CAST(row AS BLOB),CAST(key AS BLOB) FROM catalog WHERE typeof(key)='text' AND key>?1 "
        "AND (root='?' OR (key GLOB 'claude:*' AND CASE WHEN json_valid(row) THEN "
        "json_extract(row,'$.entry') IS NULL OR (json_extract(row,'$.source') GLOB '*.json' "
        "AND json_extract(row,'$.source') NOT LIKE '%/local!_%' ESCAPE '!') ELSE 1 END)) "
        "ORDER BY key LIMIT {}",
        kSweepBatch);
    return sql;
}

// A failed read counts as no marker.
std::string sweep_marker(MetadataCatalog& catalog, std::string_view key)
{
    auto rows = sqlite_query_rows(catalog.conn, kMarkerSql, {std::string(key)});
    // Without a marker the batch begins at the lowest key, so a finished sweep whose marker could
    // not be read goes through the rows again.
    if (!rows || rows->empty())
        return {};
    return sqlite_cell_bytes(rows->front(), 0);
}

// One result of a sweep query. A bad row keeps its key and its place in the batch, since the
// marker may have to stop on it.
struct FetchedRow {
    std::string key;        // the key column, the sweep's position once taken
    std::optional<Row> row; // none for a damaged or oversized row
};

// Gives exactly one entry per result, bad rows included. end_sweep compares the number of entries
// with kSweepBatch, so dropping a bad row here would make a full batch look like the last one and
// end the sweep early.
std::vector<FetchedRow> fetched_rows(SqliteRows const& results, CatalogLog const& log)
{
    std::vector<FetchedRow> out;
    out.reserve(results.size());
    for (auto const& result : results) {
        FetchedRow fetched {sqlite_cell_bytes(result, 1), std::nullopt};
        auto text = sqlite_cell_bytes(result, 0);
        // The size is tested first so that an oversized text is never parsed.
        if (text.size() > catalog::kRowBudget) {
            catalog::log_bad_row_once(fetched.key, catalog::kRowExceedsBudget, log);
        } else if (auto row = catalog::row_from_json(text)) {
            fetched.row = std::move(*row);
        } else {
            catalog::log_bad_row_once(fetched.key, catalog::kRowInvalid, log);
        }
        out.push_back(std::move(fetched));
    }
    return out;
}

// The batch after the marker; none when the sweep has nothing to do this
// pass (it was done, or has just run out of rows).
[[nodiscard]] Result<std::optional<std::vector<FetchedRow>>> begin_sweep(MetadataCatalog& catalog,
    std::string_view marker_key, std::string const& sql, CatalogLog const& log)
{
    auto marker = sweep_marker(catalog, marker_key);
    // While the marker reads done, the sweep costs one marker read per pass and looks at no rows.
    if (marker == kSweepDone)
        return std::optional<std::vector<FetchedRow>> {};
    auto results = VORNA_TRY(sqlite_query_rows(catalog.conn, sql, {marker}));
    // Reached when no row qualifies at all, or when the previous batch was full and held the last
    // rows: end_sweep cannot tell that case from one with more to come, so the end is found here.
    if (results.empty()) {
        VORNA_TRY(catalog::set_marker(catalog, marker_key, kSweepDone));
        return std::optional<std::vector<FetchedRow>> {};
    }
    return std::optional<std::vector<FetchedRow>> {fetched_rows(results, log)};
}

// Moves the marker according to how far the loop came. With 64 rows fetched and 40 taken it
// becomes the key of rows[39]; with 20 fetched and all taken the sweep is done; with 64 of 64
// taken it becomes the last key, and the next pass finds out whether more follow.
[[nodiscard]] Result<void> end_sweep(MetadataCatalog& catalog, std::string_view marker_key,
    std::vector<FetchedRow> const& rows, std::size_t taken)
{
    if (taken == rows.size() && rows.size() < kSweepBatch)
        return catalog::set_marker(catalog, marker_key, kSweepDone);
    // Nothing was taken, so there is no key to move to, and rows[taken - 1] would be out of range.
    if (taken == 0)
        return {};
    return catalog::set_marker(catalog, marker_key, rows[taken - 1].key);
}

// The stamp of a file the guard permits when it is a regular file.
std::optional<FileStamp> permitted_file(ReadGuard& guard, std::string const& path)
{
    // The guard is asked before the file is touched.
    if (!guard_permits(guard, path))
        return std::nullopt;
    auto stamp = file_stamp(path);
    // Callers cast the size to an unsigned type, where a negative one would turn into a huge
    // number.
    if (!stamp || !stamp->is_regular || stamp->size < 0)
        return std::nullopt;
    return stamp;
}

// Both sweeps read desktop files through here. The head and tail options are off; the asks sweep
// charges and reads a transcript's two ends itself in add_transcript_evidence.
std::optional<SessionRecord> read_desktop_session(std::string const& path, FileStamp const& stamp,
    std::uint64_t& budget)
{
    DesktopSessionRead how {.kind = SessionFileKind::Desktop, .skip_head = true, .read_tail = false};
    return claude_desktop_session(path, static_cast<std::uint64_t>(stamp.size), stamp.modified_ns, how, budget);
}

// The view points into the row, so it must not be used after row.source is replaced. A row without
// a source gives an empty view, which fails the suffix tests.
std::string_view source_of(Row const& row)
{
    return row.source ? std::string_view(*row.source) : std::string_view();
}

// --- claude_asks_sweep ---

struct AskEvidence {
    // These defaults stand for a row that has only a transcript; a desktop file replaces all
    // three.
    std::string origin = "human";
    std::vector<WaitItem> items;
    bool asks_are_offers = false;
};

// The files one row is judged by. ask_files sets at least one of them, and rejudge_asks needs
// every one that is set to be readable.
struct AskFiles {
    std::optional<std::string> desktop;
    std::optional<std::string> transcript;
};

// A ".jsonl" source is the transcript; a ".json" one is the desktop file,
// whose transcript the look-up may have found. Other sources say nothing.
std::optional<AskFiles> ask_files(Row const& row, TranscriptSearch const& transcripts)
{
    auto source = source_of(row);
    if (source.ends_with(".jsonl"))
        return AskFiles {std::nullopt, std::string(source)};
    if (!source.ends_with(".json"))
        return std::nullopt;
    AskFiles files {std::string(source), std::nullopt};
    // A desktop row without a cli_id, or whose id was not found, is judged by its desktop file
    // alone.
    if (row.cli_id) {
        if (auto found = transcripts.found.find(*row.cli_id); found != transcripts.found.end())
            files.transcript = found->second;
    }
    return files;
}

// Must run before add_transcript_evidence, which reads the origin set here and merges its own
// items into these. The evidence is changed only once the file has been read, and false tells the
// caller to leave the row alone.
bool add_desktop_evidence(ReadGuard& guard, std::string const& path, std::uint64_t& budget, AskEvidence& evidence)
{
    auto stamp = permitted_file(guard, path);
    if (!stamp)
        return false;
    auto record = read_desktop_session(path, *stamp, budget);
    if (!record)
        return false;
    evidence.origin = record->origin;
    evidence.items = std::move(record->wait_items);
    evidence.asks_are_offers = record->asks_are_offers;
    return true;
}

bool add_transcript_evidence(ReadGuard& guard, std::string const& path, std::uint64_t& budget,
    AskEvidence& evidence)
{
    auto stamp = permitted_file(guard, path);
    if (!stamp)
        return false;
    auto size = static_cast<std::uint64_t>(stamp->size);
    bool const scheduled = evidence.origin == kScheduled;
    // A session already known as scheduled needs no head read. A transcript of 100,000 bytes costs
    // 65,536 + 100,000 = 165,536, or just 100,000 when it is scheduled.
    auto cost = (scheduled ? 0 : std::min(size, kHeadCost)) + std::min(size, kTailCost);
    // Tested before the subtraction, because the unsigned budget would wrap around to a huge
    // value.
    if (budget < cost)
        return false;
    budget -= cost;
    // The head can only turn the origin into scheduled; it never takes back what the desktop file
    // said.
    if (!scheduled && transcript_is_scheduled(path))
        evidence.origin = kScheduled;
    auto tail = claude_tail_wait(path, transcript_session_stem(path));
    // The tail yields kinds only, so each gets its default text before it is merged with the
    // desktop items.
    std::vector<WaitItem> tail_items;
    for (auto const& kind : tail.kinds)
        tail_items.push_back({kind, std::string(default_wait_text(kind))});
    evidence.items = claude::merge_wait_items(evidence.items, tail_items, evidence.asks_are_offers);
    return true;
}

// The row with its status and wait kind judged again; none when nothing can
// be read or nothing changed.
std::optional<Row> rejudge_asks(Row const& row, TranscriptSearch const& transcripts, ReadGuard& guard,
    std::uint64_t& budget, double window_cutoff)
{
    auto files = ask_files(row, transcripts);
    if (!files)
        return std::nullopt;
    AskEvidence evidence;
    // One unreadable file gives up the whole row. Judging by the other alone could take a wait
    // that could not be read for one that is over, and settle a row that is still waiting.
    if (files->desktop && !add_desktop_evidence(guard, *files->desktop, budget, evidence))
        return std::nullopt;
    if (files->transcript && !add_transcript_evidence(guard, *files->transcript, budget, evidence))
        return std::nullopt;

    // wait_kind starts empty, so a row whose waits are gone loses its stored kind. For example, a
    // "waiting" row with no reason left gets its status from settled_status and no wait kind.
    std::string status;
    std::optional<std::string> wait_kind;
    if (auto reason = pass::pick_wait_reason(evidence.origin, evidence.items)) {
        status = reason->kind == "offer" ? "suggested" : "waiting";
        wait_kind = reason->kind;
    } else {
        // A settled row stays as it was, even where the window would now say otherwise.
        if (row.status == "moved" || row.status == "quiet")
            return std::nullopt;
        status = pass::settled_status(row.updated, window_cutoff);
    }
    // The kind is compared as well: a row can stay "waiting" while the reason for it changes, and
    // that needs a rewrite too.
    if (status == row.status && wait_kind == row.wait_kind)
        return std::nullopt;
    auto changed = row;
    changed.status = std::move(status);
    changed.wait_kind = std::move(wait_kind);
    return changed;
}

// Collects the ids of the whole batch so that transcripts are searched for once, not once per row.
// A ".jsonl" source already names its transcript and needs no search.
std::set<std::string> asks_cli_ids(std::vector<FetchedRow> const& rows)
{
    std::set<std::string> ids;
    for (auto const& fetched : rows) {
        if (fetched.row && fetched.row->cli_id && !source_of(*fetched.row).ends_with(".jsonl"))
            ids.insert(*fetched.row->cli_id);
    }
    return ids;
}

// --- place_sweep ---

struct PlaceContext {
    // The references must outlive the context, which place_sweep builds for one batch only.
    MetadataCatalog& catalog;
    AgentStore const& home;
    ProjectRoots& roots;
    ReadGuard& guard;
    std::string desktop_sessions; // the desktop app's session folder + "/"
    std::uint64_t budget = kPlaceSweepBudget;
    std::optional<std::vector<std::string>> catalog_roots; // read when first needed
    // Null until a row first needs it. When loading gives nothing, it stays null and the next such
    // row tries again.
    std::shared_ptr<DesktopFilesByCliId const> desktop_index;
};

bool is_claude(Row const& row)
{
    return row.tool == "claude";
}

// A ".json" file in the desktop app's session folder that is not one of its
// "local_" session files.
bool is_stray_desktop_file(Row const& row, std::string_view desktop_sessions)
{
    auto source = source_of(row);
    if (!is_claude(row) || !source.ends_with(".json") || !source.starts_with(desktop_sessions))
        return false;
    auto name = file_name_of(source);
    return name.size() < kLocalPrefix.size() || !name.starts_with(kLocalPrefix);
}

// The store whose projects folder holds the row's transcript: the home's, a
// further one, or the home's when none does.
AgentStore const& store_of(Row const& row, AgentStore const& home)
{
    // The returned reference points into home, so it stays valid when the row's source is replaced
    // later.
    if (pass::claude_project_folder(row.source, home.claude_projects))
        return home;
    for (auto const& store : home.extra_stores) {
        if (pass::claude_project_folder(row.source, store.claude_projects))
            return store;
    }
    return home;
}

// Fills only an entry that is absent, one of the gaps place_sweep_sql selects rows by.
void fill_desktop_entry(Row& row)
{
    if (is_claude(row) && row.surface == "desktop" && source_of(row).ends_with(".json") && !row.entry)
        row.entry = std::string(kDesktopEntry);
}

void fill_transcript_facts(Row& row, AgentStore const& store, PlaceContext& context)
{
    auto source = source_of(row);
    // store_of falls back to the home store when no folder matches, so the prefix test is still
    // needed to keep out transcripts from elsewhere. The added "/" stops a sibling such as
    // "projects-old" from passing as "projects".
    if (!is_claude(row) || !source.ends_with(".jsonl") || !source.starts_with(store.claude_projects + "/"))
        return;
    auto path = std::string(source);
    auto stamp = permitted_file(context.guard, path);
    if (!stamp)
        return;
    auto facts = claude_transcript_metadata(path, static_cast<std::uint64_t>(stamp->size), context.budget);
    // Stored facts win: the transcript fills only what is absent, and an account only where the
    // row says "unknown".
    if (!row.cwd && facts.cwd)
        row.cwd = facts.cwd;
    if (!row.entry && facts.entrypoint)
        row.entry = facts.entrypoint;
    if (row.account == "unknown" && facts.account)
        row.account = *facts.account;
}

// A command-line row the desktop app drives takes the desktop session's facts.
void link_desktop_session(Row& row, PlaceContext& context)
{
    // Runs after fill_transcript_facts, because the entry tested here may have just come from the
    // transcript.
    if (!is_claude(row) || row.surface != "cli" || row.entry != kDesktopEntry)
        return;
    if (!context.desktop_index)
        context.desktop_index = desktop_files_by_cli_id(context.home);
    if (!context.desktop_index)
        return;
    auto found = context.desktop_index->find(row.id);
    if (found == context.desktop_index->end())
        return;
    auto const& path = found->second;
    auto stamp = permitted_file(context.guard, path);
    if (!stamp)
        return;
    auto session = read_desktop_session(path, *stamp, context.budget);
    // The index only leads to a candidate. The file itself must name the same session before its
    // facts replace the row's.
    if (!session || session->cli_id != row.id)
        return;
    // The desktop session's account, local id, source and archived flag replace the row's
    // outright. Title, folder and start time are handled with more care, so that a placeholder or
    // a missing value does not wipe out a better one.
    row.surface = "desktop";
    row.account = session->account;
    row.local_id = session->local_id;
    row.source = path;
    row.archived = session->archived;
    if (session->title.is_string() && session->title.get_ref<std::string const&>() != kUntitled)
        row.title = session->title.get<std::string>();
    if (session->cwd)
        row.cwd = session->cwd;
    // A stored start that is not above zero counts as missing.
    if (!(row.started_ts > 0))
        row.started_ts = session->started_ts;
}

// Uses the folder and source as the earlier steps left them. A Claude row's source is set as the
// record's transcript before the check; other tools are judged by what session_from_row gives.
bool ran_in_temp_folder(Row const& row, AgentStore const& store)
{
    auto record = catalog::session_from_row(row);
    if (is_claude(row))
        record.transcript = row.source;
    return pass::is_temp_session(record, store.claude_projects);
}

// Names a project by the last part of its root, so "/srv/work/app" becomes "app". The cut counts
// characters, not bytes, and when no name is left the whole root is used.
std::string project_name_of(std::string const& root)
{
    if (root == "?")
        return std::string(kNoFolderRecorded);
    auto name = std::string(text::first_scalars(file_name_of(root), kProjectNameChars));
    return name.empty() ? root : name;
}

// True only for an absolute path the guard accepts and finds missing. An unknown, relative or
// refused root gives false, meaning "not known to be gone".
bool folder_is_gone(ReadGuard& guard, std::string const& root)
{
    if (!root.starts_with('/') || guard_resolve(guard, root).refused)
        return false;
    return guard_kind(guard, root) == PathKind::Missing;
}

void place_unknown_root(Row& row, AgentStore const& store, PlaceContext& context)
{
    if (row.root != "?")
        return;
    auto root = project_root_for_cwd(context.roots, row.cwd.value_or(""));
    // With no root from the working folder, a Claude row can still be matched by its transcript's
    // folder against roots already in the catalog. Those are read once and kept for the rest of
    // the batch.
    if (root == "?" && is_claude(row)) {
        if (!context.catalog_roots)
            context.catalog_roots = pass::catalog_roots(context.catalog);
        if (auto found = pass::root_from_claude_folder(row.source, store.claude_projects, *context.catalog_roots))
            root = std::move(*found);
    }
    // The name and the gone flag are worked out before root is moved into the row, as root is not
    // usable afterwards.
    row.project_name = project_name_of(root);
    row.folder_gone = folder_is_gone(context.guard, root);
    row.root = std::move(root);
}

// Decides whether a row is written back. link_desktop_session also changes the source, local id,
// archived flag and start time, but it turns surface from "cli" into "desktop" each time, so
// comparing surface covers them.
bool same_place(Row const& a, Row const& b)
{
    return a.cwd == b.cwd && a.entry == b.entry && a.root == b.root && a.account == b.account
        && a.surface == b.surface && a.title == b.title;
}

// What place_sweep does with a row after place_row has worked on it.
enum class Placement { Unchanged, Rewrite, Delete };

// The order counts. Stray files go first, before any file is read. The store is chosen by the
// stored source, which linking may replace. The temp check and the root need the working folder
// the earlier steps may have filled, and the root comes last so that no look-up is spent on a row
// about to be deleted.
Placement place_row(Row const& stored, Row& row, PlaceContext& context)
{
    if (is_stray_desktop_file(row, context.desktop_sessions))
        return Placement::Delete;
    auto const& store = store_of(row, context.home);
    fill_desktop_entry(row);
    fill_transcript_facts(row, store, context);
    link_desktop_session(row, context);
    if (ran_in_temp_folder(row, store))
        return Placement::Delete;
    place_unknown_root(row, store, context);
    return same_place(stored, row) ? Placement::Unchanged : Placement::Rewrite;
}

// Builds one statement with a numbered parameter per key, so two keys give "IN (?1,?2)". The keys
// are bound rather than pasted into the SQL.
[[nodiscard]] Result<void> delete_keys(MetadataCatalog& catalog, std::vector<std::string> const& keys)
{
    if (keys.empty())
        return {};
    std::string sql = "DELETE FROM catalog WHERE key IN (";
    SqliteParams params;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        sql += fmt::format("{}?{}", i == 0 ? "" : ",", i + 1);
        params.emplace_back(keys[i]);
    }
    sql += ")";
    VORNA_TRY(sqlite_execute(catalog.conn, sql, params));
    return {};
}

} // namespace

bool transcript_is_scheduled(std::string const& path)
{
    auto head = read_transcript_head(path);
    // The origin is a JSON value of any type; get_ref on one that is not a string would throw, so
    // the type is tested first.
    return head.turn_origin && head.turn_origin->is_string()
        && head.turn_origin->get_ref<std::string const&>() == kScheduled;
}

Result<SweepOutcome> claude_asks_sweep(AgentStore const& home, MetadataCatalog& catalog, double window_cutoff,
    CatalogLog const& log)
{
    auto batch = VORNA_TRY(begin_sweep(catalog, kClaudeAsksSweepMarker, asks_sweep_sql(), log));
    if (!batch)
        return SweepOutcome {};
    auto const& rows = *batch;
    auto ids = asks_cli_ids(rows);
    // The search is skipped when no row of the batch needs a transcript looked up.
    auto transcripts = ids.empty() ? TranscriptSearch {{}, true} : find_claude_transcripts(home, ids);

    // The caller must have set home.read_guard.
    auto& guard = *home.read_guard;
    std::uint64_t budget = kAsksSweepBudget;
    std::size_t taken = 0;
    std::vector<Row> changed;
    for (auto const& fetched : rows) {
        if (budget <= kAsksSweepRowReserve)
            break;
        // Counted before the row is looked at, so a damaged row or one with unreadable files is
        // passed by and cannot hold the sweep up.
        ++taken;
        if (!fetched.row)
            continue;
        if (auto row = rejudge_asks(*fetched.row, transcripts, guard, budget, window_cutoff))
            changed.push_back(std::move(*row));
    }
    // Written before the marker moves. The other way round, a failed write would lose these
    // changes, as the sweep does not come back to keys behind its marker.
    if (!changed.empty())
        VORNA_TRY(catalog::write_catalog_rows(catalog, changed));
    VORNA_TRY(end_sweep(catalog, kClaudeAsksSweepMarker, rows, taken));
    return SweepOutcome {.rewritten = changed.size(), .deleted = 0};
}

Result<SweepOutcome> place_sweep(AgentStore const& home, MetadataCatalog& catalog, ProjectRoots& roots,
    CatalogLog const& log)
{
    auto batch = VORNA_TRY(begin_sweep(catalog, kPlaceSweepMarker, place_sweep_sql(), log));
    if (!batch)
        return SweepOutcome {};
    auto const& rows = *batch;

    // The "/" at the end of desktop_sessions keeps a folder whose name merely begins the same from
    // matching.
    PlaceContext context {
        .catalog = catalog,
        .home = home,
        .roots = roots,
        .guard = *home.read_guard,
        .desktop_sessions = join_path(home.claude_desktop_dir, kDesktopSessionsFolder) + "/",
        .budget = kPlaceSweepBudget,
        .catalog_roots = std::nullopt,
        .desktop_index = nullptr,
    };
    std::size_t taken = 0;
    std::vector<Row> changed;
    std::vector<std::string> doomed;
    for (auto const& fetched : rows) {
        if (context.budget < kPlaceSweepRowReserve)
            break;
        ++taken;
        if (!fetched.row)
            continue;
        // place_row changes this copy and compares it with the stored row, which therefore has to
        // stay untouched.
        auto row = *fetched.row;
        switch (place_row(*fetched.row, row, context)) {
        case Placement::Unchanged:
            break;
        case Placement::Rewrite:
            changed.push_back(std::move(row));
            break;
        case Placement::Delete:
            // Deletes by the key column as fetched, not by anything the row's JSON says, so
            // exactly the row that was read goes.
            if (doomed.size() < kPlaceSweepDeleteCap)
                doomed.push_back(fetched.key);
            break;
        }
    }
    if (!changed.empty())
        VORNA_TRY(catalog::write_catalog_rows(catalog, changed));
    // A row is in only one of the two lists, so the deletes never touch a row just rewritten. The
    // marker again moves last, after both writes.
    VORNA_TRY(delete_keys(catalog, doomed));
    VORNA_TRY(end_sweep(catalog, kPlaceSweepMarker, rows, taken));
    return SweepOutcome {.rewritten = changed.size(), .deleted = doomed.size()};
}

} // namespace vorna::scanner
