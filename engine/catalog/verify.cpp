/*
 * Works out whether the sessions recorded in the catalog still exist in the stores of the tools
 * that made them, and writes the outcome into the rows. read_verification_batch takes the next
 * rows by key after a cursor, verify_sources judges them, and apply_source_verdicts marks them and
 * moves the cursor on. The two databases are asked once for a whole batch, Claude files one row at
 * a time. Unknown is the answer to every doubt. The three steps pair rows, texts and checks by
 * index, so their order must not change. A cursor may also be held in a process-wide map under a
 * mutex.
 */
#include "engine/catalog/verify.h"

#include "engine/catalog/markers.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/stores.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_set>

namespace vorna::scanner::catalog {

namespace {

using IdSet = std::unordered_set<std::string>;

constexpr std::string_view kCodexDefaultAccount = "default";
constexpr std::string_view kDesktopSessionsFolder = "claude-code-sessions";
constexpr std::string_view kAntigravityDatabase = "conversation_summaries.db";

// A text with a NUL byte cannot be bound, so it is never asked about.
bool bindable(std::string_view text)
{
    return text.find('\0') == std::string_view::npos;
}

// One folder or file name that can be joined into a path without leaving its parent: the ban on a
// leading dot shuts out "." and "..", and the ban on "/" keeps it to one level.
bool is_plain_component(std::string_view text)
{
    return !text.empty() && text.front() != '.' && bindable(text) && text.find('/') == std::string_view::npos;
}

// Both views point into the account text given to split_account, which must outlive them.
struct AccountParts {
    std::string_view first;
    std::string_view second;
};

// A Claude account "<account uuid>/<organisation uuid>", both plain components.
std::optional<AccountParts> split_account(std::string_view account)
{
    // Only the first slash splits. In "a/b/c" the second part becomes "b/c", which is no plain
    // component, so an account of three parts gives none.
    auto slash = account.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    AccountParts parts {account.substr(0, slash), account.substr(slash + 1)};
    if (!is_plain_component(parts.first) || !is_plain_component(parts.second))
        return std::nullopt;
    return parts;
}

bool same_store(std::string_view a, std::string_view b)
{
    // Two empty identities do not match: an unknown store must not pass for the same store as
    // another unknown one.
    return !a.empty() && !b.empty() && codex_store_identity(a) == codex_store_identity(b);
}

// Such a session has two traces, its desktop file and the CLI transcript named by cli_id. decide()
// therefore weighs these rows apart from all others.
bool is_desktop_with_cli(Row const& row)
{
    return row.tool == "claude" && row.surface == "desktop" && row.cli_id.has_value();
}

std::string placeholders(std::size_t count)
{
    // A count of 3 gives "?1,?2,?3". A count of 0 gives an empty list, which SQLite accepts in IN
    // (), so a batch without ids still finds out whether the table has rows.
    std::string out;
    for (std::size_t i = 1; i <= count; ++i)
        out += fmt::format("{}?{}", i == 1 ? "" : ",", i);
    return out;
}

IdSet text_values(SqliteRows const& rows)
{
    // The extra NULL row of ask_for_ids is not text and drops out here, so an empty set means that
    // the table has rows but none of the ids asked for.
    IdSet found;
    for (auto const& row : rows) {
        if (!row.empty())
            if (auto const* text = row.front().as_text())
                found.insert(*text);
    }
    return found;
}

// The ids of a store asked for in one query. The extra NULL row makes an
// empty table give no rows at all, which abandons the check: a fresh or reset
// database must never make sessions look gone.
std::optional<IdSet> ask_for_ids(SqliteConn& conn, std::string_view table, std::string_view column,
    SqliteParams const& ids)
{
    // Table and column go into the SQL as they are, so they must be constants of this code. The
    // ids are bound as parameters.
    auto sql = fmt::format("SELECT {1} FROM {0} WHERE {1} IN ({2}) UNION ALL SELECT NULL WHERE EXISTS(SELECT 1 FROM {0})",
        table, column, placeholders(ids.size()));
    auto rows = sqlite_query_rows(conn, sql, ids);
    if (!rows || rows->empty())
        return std::nullopt;
    return text_values(*rows);
}

// --- the two databases ---

struct CodexFound {
    std::string identity;
    IdSet ids;
};

// Used both to choose the ids to ask for and to judge the rows. With two differing conditions, a
// row that was never asked about would be missing from the answer and look gone.
bool asked_in_codex(Row const& row)
{
    return row.tool == "codex" && row.account == kCodexDefaultAccount && bindable(row.id);
}

std::optional<CodexFound> check_codex(AgentStore const& store, std::span<Row const> rows)
{
    auto& guard = *store.read_guard;
    SqliteParams ids;
    for (auto const& row : rows) {
        if (asked_in_codex(row))
            ids.emplace_back(row.id);
    }
    // The identity is taken before the opening and compared again after the query. If the file at
    // this path was replaced in between, the ids may belong to another database and the whole
    // check is dropped.
    auto identity = file_identity(guard, store.codex_state_db);
    if (!identity)
        return std::nullopt;
    // The opening refuses sidecars that the guard refuses or that are links.
    auto use = use_codex_state(guard, store.codex_state_db, store.codex_state.get());
    if (!use)
        return std::nullopt;
    auto* opened = &use->conn();
    auto found = ask_for_ids(opened->conn, "threads", "id", ids);
    if (!found)
        return std::nullopt;
    // Codex may write the file while it is read: an immutable connection
    // would not notice, so the file must be as it was when opened.
    if (opened->snapshot && file_stamp(opened->snapshot->resolved_path) != opened->snapshot->stamp)
        return std::nullopt;
    if (file_identity(guard, store.codex_state_db) != identity)
        return std::nullopt;
    return CodexFound {std::move(*identity), std::move(*found)};
}

// The findings of both Antigravity folders together. Only databases that were read to the end put
// their identity here, and judge_antigravity needs it before it calls a row gone.
struct AntigravityFound {
    IdSet identities; // as codex_store_identity gives them
    IdSet ids;
};

std::optional<AntigravityFound> check_antigravity(AgentStore const& store, std::span<Row const> rows)
{
    auto& guard = *store.read_guard;
    SqliteParams ids;
    for (auto const& row : rows) {
        if (row.tool == "antigravity" && bindable(row.id))
            ids.emplace_back(row.id);
    }
    AntigravityFound result;
    // A folder whose database is absent, unreadable, empty or replaced during the read is skipped
    // without spoiling the other one. Rows that name the skipped store stay Unknown, because its
    // identity is not in the result.
    for (auto const* folder : {&store.antigravity_dir, &store.antigravity_cli_dir}) {
        auto database = join_path(*folder, kAntigravityDatabase);
        auto identity = file_identity(guard, database);
        if (!identity)
            continue;
        auto conn = open_sqlite_readonly(guard, database, kAntigravityVerifyBusyMs);
        if (!conn)
            continue;
        auto found = ask_for_ids(*conn, "conversation_summaries", "conversation_id", ids);
        if (!found || file_identity(guard, database) != identity)
            continue;
        result.identities.insert(codex_store_identity(*identity));
        result.ids.merge(*found);
    }
    if (result.identities.empty())
        return std::nullopt;
    return result;
}

// --- Claude files ---

// Where a Claude session file must lie: a store folder and the path below it.
struct StorePlace {
    std::string base;
    std::string relative;
};

// "<projects>/<project folder>/<id>.jsonl".
std::optional<StorePlace> transcript_place(AgentStore const& store, Row const& row, std::string const& source)
{
    // The closing slash keeps a sibling such as "/h/projects2" from counting as a path below
    // "/h/projects".
    auto prefix = store.claude_projects + "/";
    if (!source.starts_with(prefix))
        return std::nullopt;
    auto rest = std::string_view(source).substr(prefix.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos || !is_plain_component(rest.substr(0, slash)))
        return std::nullopt;
    // The rest after the project folder must be the row's own file name and nothing deeper. With
    // the id "abc", "proj/abc.jsonl" is accepted, while "proj/sub/abc.jsonl" and "proj/abd.jsonl"
    // are not.
    if (!is_plain_component(row.id) || rest.substr(slash + 1) != row.id + ".jsonl")
        return std::nullopt;
    return StorePlace {store.claude_projects, std::string(rest)};
}

// "<desktop>/claude-code-sessions/<account>/<organisation>/local_….json".
std::optional<StorePlace> desktop_place(AgentStore const& store, Row const& row)
{
    // The place is built from the account and the session name alone, not from the recorded
    // source. judge_session_file then compares the two, so a row whose source lies elsewhere ends
    // as Unknown.
    auto account = split_account(row.account);
    if (!account)
        return std::nullopt;
    auto const& name = row.local_id ? *row.local_id : row.id;
    if (!is_plain_component(name) || name.size() <= 5 || !name.starts_with("local_"))
        return std::nullopt;
    return StorePlace {join_path(store.claude_desktop_dir, kDesktopSessionsFolder),
        fmt::format("{}/{}/{}.json", account->first, account->second, name)};
}

bool stat_is_folder(std::string const& path)
{
    auto st = stat_path(path);
    return st && S_ISDIR(st->st_mode);
}

// Gone needs the most proof: the source is exactly the expected place, the guard permits it, no
// link leads away from it, its folder exists and the file is missing. If one of these fails, the
// answer is Unknown, or Present when the file is there.
SourceVerdict judge_session_file(ReadGuard& guard, StorePlace const& place, std::string const& source)
{
    if (join_path(place.base, place.relative) != source)
        return SourceVerdict::Unknown;
    if (!guard_permits(guard, place.base) || !guard_permits(guard, source))
        return SourceVerdict::Unknown;
    // A link inside the store would make the file elsewhere stand for this one.
    if (join_path(guard_resolve(guard, place.base).resolved, place.relative) != guard_resolve(guard, source).resolved)
        return SourceVerdict::Unknown;
    auto folder = paths::dirname(source);
    if (guard_kind(guard, folder) != PathKind::Folder)
        return SourceVerdict::Unknown;
    switch (guard_kind(guard, source)) {
    case PathKind::File:
        return SourceVerdict::Present;
    case PathKind::Missing:
        // The folder is looked at once more after the file was found missing. If the folder itself
        // has vanished meanwhile, the missing file proves nothing about the session.
        return stat_is_folder(guard_resolve(guard, folder).resolved) ? SourceVerdict::Gone : SourceVerdict::Unknown;
    default:
        return SourceVerdict::Unknown;
    }
}

// A transcript of a signed-in account counts as gone only while that
// account's desktop folder is there: without it the home may simply not be
// the one the session ran in.
bool account_still_here(AgentStore const& store, ReadGuard& guard, std::string_view account)
{
    // With this account there is no desktop folder to look for, so the transcript's absence alone
    // decides. Any other account not made of two plain parts returns false, which turns Gone into
    // Unknown.
    if (account == "unknown")
        return true;
    auto parts = split_account(account);
    if (!parts)
        return false;
    auto folder = fmt::format("{}/{}/{}/{}", store.claude_desktop_dir, kDesktopSessionsFolder, parts->first, parts->second);
    return guard_permits(guard, folder) && guard_kind(guard, folder) == PathKind::Folder;
}

SourceVerdict judge_claude(AgentStore const& store, Row const& row)
{
    if (!row.source)
        return SourceVerdict::Unknown;
    auto& guard = *store.read_guard;
    if (row.surface == "cli") {
        auto place = transcript_place(store, row, *row.source);
        if (!place)
            return SourceVerdict::Unknown;
        auto verdict = judge_session_file(guard, *place, *row.source);
        // Only Gone is put in doubt by a missing account folder. A transcript that was found stays
        // Present whatever the account.
        if (verdict == SourceVerdict::Gone && !account_still_here(store, guard, row.account))
            return SourceVerdict::Unknown;
        return verdict;
    }
    if (row.surface == "desktop") {
        auto place = desktop_place(store, row);
        return place ? judge_session_file(guard, *place, *row.source) : SourceVerdict::Unknown;
    }
    return SourceVerdict::Unknown;
}

// --- per row ---

struct StoreFindings {
    std::optional<CodexFound> codex;
    std::optional<AntigravityFound> antigravity;
};

SourceVerdict judge_codex(StoreFindings const& findings, Row const& row)
{
    if (!findings.codex || !asked_in_codex(row))
        return SourceVerdict::Unknown;
    auto const& codex = *findings.codex;
    // A row that names another store is left open even if its id occurs in this database, since
    // the ids found say nothing about that store.
    if (row.codex_store && !same_store(*row.codex_store, codex.identity))
        return SourceVerdict::Unknown;
    if (codex.ids.contains(row.id))
        return SourceVerdict::Present;
    // Without a store identity the row may come from an earlier database.
    return row.codex_store ? SourceVerdict::Gone : SourceVerdict::Unknown;
}

SourceVerdict judge_antigravity(StoreFindings const& findings, Row const& row)
{
    if (!findings.antigravity || !bindable(row.id))
        return SourceVerdict::Unknown;
    auto const& antigravity = *findings.antigravity;
    // An id found in either database is enough for Present. Gone asks for more: the row must name
    // its store, and that store must be among those read.
    if (antigravity.ids.contains(row.id))
        return SourceVerdict::Present;
    if (row.ag_store && !row.ag_store->empty() && antigravity.identities.contains(codex_store_identity(*row.ag_store)))
        return SourceVerdict::Gone;
    return SourceVerdict::Unknown;
}

SourceVerdict judge_row(AgentStore const& store, StoreFindings const& findings, Row const& row)
{
    // The stores are asked by id but the updates match by key. A row whose key is not "tool:id",
    // such as "codex:abc" for the id "abc", could have another session's verdict written to it, so
    // it is not judged.
    if (row.key != row.tool + ":" + row.id)
        return SourceVerdict::Unknown;
    if (row.tool == "codex")
        return judge_codex(findings, row);
    if (row.tool == "antigravity")
        return judge_antigravity(findings, row);
    if (row.tool == "claude")
        return judge_claude(store, row);
    return SourceVerdict::Unknown;
}

// --- the batch ---

constexpr std::string_view kCursorSql = "SELECT CAST(value AS BLOB) FROM markers WHERE key=?1";

// Read as bytes, so a text that is not UTF-8 is one bad row instead of a
// failed query. Keys that are not text would sort after every cursor and
// hold the walk at the end, so only text keys are walked.
std::string batch_sql()
{
    // The key comparison is strict, so the cursor is the last key already seen and that row is not
    // read again in the same round.
    return fmt::format("SELECT CAST(row AS BLOB),CAST(key AS BLOB) FROM catalog WHERE typeof(key)='text' AND key>?1 "
                       "ORDER BY key LIMIT {}",
        kVerificationBatch);
}

// The marker's bytes; none when it is missing.
Result<std::optional<std::string>> stored_marker(MetadataCatalog& catalog)
{
    auto rows = VORNA_TRY(sqlite_query_rows(catalog.conn, kCursorSql, {std::string(kVerificationMarker)}));
    if (rows.empty())
        return std::optional<std::string> {};
    return std::optional<std::string> {sqlite_cell_bytes(rows.front(), 0)};
}

// A cursor that moved while nothing else changed, held for the catalog file
// beside the stored text it stands for: writing it alone would make every
// scan a write transaction. Any change of the stored text (a filter change
// deletes it) makes the stored one count again.
struct HeldCursor {
    std::string stored;
    std::string cursor;
};

struct HeldCursors {
    std::mutex lock;
    std::map<std::string, HeldCursor> by_file;
    // Declared last, so that the mutex and the map exist before the hook can use them and are
    // destroyed only after it.
    cache::ResetHook reset_hook {[this] {
        std::lock_guard held(lock);
        by_file.clear();
    }};
};

HeldCursors& held_cursors()
{
    // Created on first use and shared by all catalogs of the process, which is why each access
    // takes the lock.
    static HeldCursors cursors;
    return cursors;
}

std::optional<std::string> held_cursor_for(MetadataCatalog& catalog, std::string const& stored)
{
    if (catalog.watch.path.empty())
        return std::nullopt;
    auto& held = held_cursors();
    std::lock_guard lock(held.lock);
    auto found = held.by_file.find(catalog.watch.path);
    // The held cursor counts only while the marker still has the text it had when the cursor was
    // put aside. Otherwise someone has written or reset the marker since, and the stored one is
    // newer.
    if (found == held.by_file.end() || found->second.stored != stored)
        return std::nullopt;
    return found->second.cursor;
}

void keep_held_cursor(MetadataCatalog& catalog, std::optional<HeldCursor> cursor)
{
    if (catalog.watch.path.empty())
        return;
    auto& held = held_cursors();
    std::lock_guard lock(held.lock);
    if (cursor)
        held.by_file.insert_or_assign(catalog.watch.path, std::move(*cursor));
    else
        held.by_file.erase(catalog.watch.path);
}

} // namespace

Result<void> store_held_cursor(MetadataCatalog& catalog)
{
    // Without a stored marker nothing is written: the held cursor stood for a text that has been
    // deleted, and writing it would undo that reset.
    auto stored = VORNA_TRY(stored_marker(catalog));
    if (!stored)
        return {};
    auto held = held_cursor_for(catalog, *stored);
    if (!held)
        return {};
    VORNA_TRY(set_uncounted_marker(catalog, kVerificationMarker, *held));
    // Dropped only after the marker was written, so a failed write leaves the held cursor in
    // place.
    keep_held_cursor(catalog, std::nullopt);
    return {};
}

namespace {

Result<std::string> stored_cursor(MetadataCatalog& catalog, CursorKeeping keeping)
{
    auto stored = VORNA_TRY(stored_marker(catalog));
    // An empty cursor starts the walk at the beginning, as every key that is not empty sorts after
    // it.
    if (!stored)
        return std::string();
    if (keeping == CursorKeeping::HeldWhenAlone) {
        if (auto held = held_cursor_for(catalog, *stored))
            return std::move(*held);
    }
    return std::move(*stored);
}

Result<Row> stored_row(std::string_view text)
{
    // The size is tested before parsing, so that an oversized text costs no parse.
    if (text.size() > kRowBudget)
        return fail(std::string(kRowExceedsBudget));
    auto row = row_from_json(text);
    if (!row)
        return fail(std::string(kRowInvalid));
    return row;
}

// --- applying ---

constexpr std::string_view kMarkGoneSql =
    "UPDATE catalog SET row=json_set(row,'$.purged',?3) WHERE key=?1 AND row=?2 "
    "AND coalesce(json_extract(row,'$.purged'),'')<>?3";
// Like the other two updates, this one matches the full text read with the batch. A row rewritten
// since then no longer matches and keeps its newer content.
constexpr std::string_view kRestoreSql = "UPDATE catalog SET row=json_remove(row,'$.purged') WHERE key=?1 AND row=?2";
constexpr std::string_view kAdoptSql = "UPDATE catalog SET row=json_set(row,'$.codex_store',?3) WHERE key=?1 AND row=?2";

enum class Mark { None, Gone, Restore };

bool recently_active(Row const& row, double scan_time)
{
    // A row exactly kDesktopRecentSeconds old still counts as recent. One without a date, with
    // zero or NaN, does not.
    return row.updated > 0 && !(row.updated < scan_time - kDesktopRecentSeconds);
}

// Rows of the older Codex form carry no store identity; the scopes take them
// for the legacy store, so they can be judged only while that is the store
// checked now.
SourceVerdict legacy_codex_verdict(SourceVerdictContext const& context, Row const& row, SourceVerdict verdict)
{
    auto const& legacy = context.scopes.legacy_codex;
    if (row.tool != "codex" || row.codex_store || !legacy)
        return verdict;
    if (context.codex_identity && same_store(*context.codex_identity, *legacy))
        return verdict;
    return SourceVerdict::Unknown;
}

// The verdict and the mark are separate because a desktop row can be marked gone for want of its
// transcript while its own file is still Present.
struct Decision {
    SourceVerdict verdict;
    Mark mark = Mark::None;
};

Decision decide(SourceVerdictContext const& context, Row const& row, SourceVerdict verdict)
{
    verdict = legacy_codex_verdict(context, row, verdict);
    bool purged = row.purged.has_value();
    if (is_desktop_with_cli(row)) {
        // The transcript exists, so the session is not marked gone. If the desktop file is missing
        // all the same, the two traces disagree and the row keeps whatever mark it has.
        if (context.transcripts.found.contains(*row.cli_id)) {
            if (verdict == SourceVerdict::Gone)
                return {refine_gone_verdict(row, verdict)};
            return {verdict, purged ? Mark::Restore : Mark::None};
        }
        // The desktop file alone decides nothing: the session is gone when
        // its transcript is, unless it is too new to have one yet.
        if (context.transcripts.complete && !recently_active(row, context.scan_time))
            return {verdict, Mark::Gone};
        return {refine_gone_verdict(row, verdict)};
    }
    // A row already purged comes here too. The update then changes it only when the purge word
    // differs from the stored one, so a settled row causes no write.
    if (verdict == SourceVerdict::Gone)
        return {verdict, Mark::Gone};
    if (verdict == SourceVerdict::Present && purged)
        return {verdict, Mark::Restore};
    return {verdict};
}

Result<void> apply_one(SourceVerdictContext const& context, Row const& row, std::string const& text, SourceCheck& check)
{
    // Such a key could never be bound, and would fail every scan's step.
    if (!bindable(row.key) || !bindable(text)) {
        check.verdict = SourceVerdict::Unknown;
        return {};
    }
    auto decision = decide(context, row, check.verdict);
    auto& conn = context.catalog.conn;
    if (decision.mark == Mark::Gone) {
        VORNA_TRY(sqlite_execute(conn, kMarkGoneSql, {row.key, text, std::string(purge_word(row, context.scan_time))}));
        // Marked, the row is settled: the same as a gone row already purged.
        decision.verdict = SourceVerdict::Present;
    } else if (decision.mark == Mark::Restore) {
        VORNA_TRY(sqlite_execute(conn, kRestoreSql, {row.key, text}));
    }
    // A row the mark just changed no longer equals text, so this matches nothing.
    auto const& identity = context.codex_identity;
    // The comparison is exact, unlike same_store, so a row without a store and one whose identity
    // is merely spelled differently both take on the current text.
    if (row.tool == "codex" && decision.verdict == SourceVerdict::Present && identity && row.codex_store != identity)
        VORNA_TRY(sqlite_execute(conn, kAdoptSql, {row.key, text, *identity}));
    check.verdict = decision.verdict;
    return {};
}

} // namespace

std::int64_t updated_ms_of(double updated)
{
    // NaN has no integer value, and converting it would be undefined behaviour.
    if (std::isnan(updated))
        return 0;
    double ms = std::round(updated * 1000.0);
    constexpr double kLimit = 9'223'372'036'854'775'808.0; // 2^63
    // The limit is 2^63 because a double can hold it exactly, while the largest int64 is one less
    // and cannot be held. Infinities are caught here and below, before the cast. An ordinary
    // 2.0006 seconds becomes 2000.6 and rounds to 2001.
    if (ms >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (ms <= -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

VerificationResult verify_sources(AgentStore const& store, std::span<Row const> rows)
{
    // Rows beyond the batch size get no check at all. The checks keep the order of the rows, which
    // apply_source_verdicts relies on.
    auto examined = rows.first(std::min(rows.size(), kVerificationBatch));
    VerificationResult result;
    StoreFindings findings;
    if (store.read_guard) {
        findings.codex = check_codex(store, examined);
        findings.antigravity = check_antigravity(store, examined);
    }
    // Set whenever the Codex database could be read, even if no row of the batch belongs to Codex.
    if (findings.codex)
        result.codex_identity = findings.codex->identity;
    result.checks.reserve(examined.size());
    for (auto const& row : examined) {
        auto verdict = store.read_guard ? judge_row(store, findings, row) : SourceVerdict::Unknown;
        result.checks.push_back({row.key, row.account, row.root, updated_ms_of(row.updated), verdict});
    }
    return result;
}

SourceVerdict refine_gone_verdict(Row const& row, SourceVerdict verdict)
{
    if (verdict != SourceVerdict::Gone)
        return verdict;
    // A purged row that is still gone is as the catalog describes it, so there is nothing left to
    // settle.
    if (row.purged)
        return SourceVerdict::Present;
    if (is_desktop_with_cli(row))
        return SourceVerdict::Unknown;
    return verdict;
}

Result<VerificationBatch> read_verification_batch(MetadataCatalog& catalog, CatalogLog const& log,
    CursorKeeping keeping)
{
    auto cursor = VORNA_TRY(stored_cursor(catalog, keeping));
    auto sql = batch_sql();
    auto rows = VORNA_TRY(sqlite_query_rows(catalog.conn, sql, {cursor}));
    // Nothing follows the cursor, so the walk starts again from the first key. With an empty
    // cursor the first query has already covered that, and the catalog has no text keys to walk.
    if (rows.empty() && !cursor.empty())
        rows = VORNA_TRY(sqlite_query_rows(catalog.conn, sql, {std::string()}));

    VerificationBatch batch;
    for (auto const& result : rows) {
        auto text = sqlite_cell_bytes(result, 0);
        auto key = sqlite_cell_bytes(result, 1);
        auto row = stored_row(text);
        if (row) {
            batch.rows.push_back(std::move(*row));
            batch.texts.push_back(std::move(text));
        } else {
            log_bad_row_once(key, row.error(), log);
        }
        // Moves past unreadable rows as well. Otherwise a batch made up of nothing but bad rows
        // would be read again on every scan and the walk would stand still.
        batch.cursor = std::move(key);
    }
    return batch;
}

std::set<std::string> desktop_cli_ids(std::span<Row const> rows)
{
    std::set<std::string> ids;
    for (auto const& row : rows) {
        if (is_desktop_with_cli(row))
            ids.insert(*row.cli_id);
    }
    return ids;
}

std::string_view purge_word(Row const& row, double scan_time)
{
    if (row.tool != "claude")
        return kPurgedGone;
    // The later of the two times counts: started at 100 and updated at 500 gives 500. If neither
    // is usable, the test below fails and the plain word is used.
    double last = std::isnan(row.updated) ? row.started_ts : std::fmax(row.started_ts, row.updated);
    if (last > 0 && scan_time - last >= kClaudeCleanupAge)
        return kPurgedClaudeCleanup;
    return kPurgedGone;
}

Result<void> apply_source_verdicts(SourceVerdictContext const& context)
{
    auto& catalog = context.catalog;
    auto transaction = SqliteTransaction::adopt(catalog.conn);
    auto const& batch = context.batch;
    // Taken before the marks and the scopes marker, so that any row changed by either shows up as
    // a difference below.
    auto const changes_before = sqlite_total_changes(catalog.conn);
    // Rows, texts and checks belong together by index, so the shortest list sets the limit.
    auto count = std::min({context.checks.size(), batch.rows.size(), batch.texts.size()});
    for (std::size_t i = 0; i < count; ++i)
        VORNA_TRY(apply_one(context, batch.rows[i], batch.texts[i], context.checks[i]));
    VORNA_TRY(set_marker(catalog, kSourceScopesMarker, context.scopes_json));
    std::optional<HeldCursor> held;
    if (context.cursor_keeping == CursorKeeping::HeldWhenAlone && sqlite_total_changes(catalog.conn) == changes_before) {
        if (auto stored = VORNA_TRY(stored_marker(catalog)))
            held = HeldCursor {std::move(*stored), batch.cursor};
    }
    // Reached when something else changed, when the caller wants the cursor stored, or when no
    // marker exists yet for a held cursor to stand beside.
    if (!held)
        VORNA_TRY(set_uncounted_marker(catalog, kVerificationMarker, batch.cursor));
    VORNA_TRY(build_available_view(catalog, context.scopes));
    VORNA_TRY(transaction.commit());
    // The map is touched only after the commit, so a failed transaction leaves the earlier held
    // cursor. If the cursor went into the marker, this erases the held one.
    if (context.cursor_keeping == CursorKeeping::HeldWhenAlone)
        keep_held_cursor(catalog, std::move(held));
    return {};
}

} // namespace vorna::scanner::catalog
