#include "engine/pass/sync.h"

#include "engine/catalog/markers.h"
#include "engine/catalog/repair_dates.h"
#include "engine/catalog/row_fields.h"
#include "engine/catalog/views.h"
#include "engine/catalog/writer.h"
#include "engine/foundations/agent_folders.h"
#include "engine/foundations/archive.h"
#include "engine/foundations/cache.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/text.h"
#include "engine/foundations/truthiness.h"
#include "engine/pass/judge.h"
#include "engine/pass/rejudge.h"
#include "engine/readers/claude.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <unordered_set>
#include <utility>

namespace vorna::scanner::pass {

namespace {

using catalog::CatalogLog;
using catalog::FilterLists;
using catalog::MetadataCatalog;
using catalog::Row;
using catalog::SourceScopes;
using nlohmann::json;

constexpr std::size_t kProjectNameChars = 256;
constexpr std::string_view kDesktopSessionsFolder = "claude-code-sessions";
// A line longer than this is never a turn event; it is skipped, not kept.
constexpr std::size_t kRolloutLineLimit = 4'194'304;
// A window of 2^23 bytes (8 MiB) bounds the decoder's memory.
constexpr int kRolloutWindowLogMax = 23;

void sort_unique(std::vector<std::string>& texts)
{
    std::ranges::sort(texts);
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

// --- filter lists and project names ---

struct ProjectName {
    std::string name;
    std::string root;
};

std::string resolved_path(AgentStore const& home, std::string const& path)
{
    return guard_resolve(*home.read_guard, paths::expand_user(path, home.home)).resolved;
}

// The registry's projects in key order: the names to give their rows, and
// the roots hidden by "ignore" or by a hidden name.
std::vector<ProjectName> registry_project_names(ScanInputs const& inputs, std::vector<std::string>& hidden_roots)
{
    std::vector<ProjectName> names;
    if (!inputs.registry)
        return names;
    auto const& projects = member(*inputs.registry, "projects");
    if (!projects.is_object())
        return names;
    for (auto const& [key, project] : projects.items()) {
        if (!project.is_object())
            continue;
        auto root = resolved_path(inputs.home_store, key);
        auto const& name = member(project, "name");
        bool const has_name = name.is_string();
        if (has_name) {
            auto shown = text::first_scalars(name.get_ref<std::string const&>(), kProjectNameChars);
            names.push_back({std::string(shown), root});
        }
        if (is_truthy(member(project, "ignore")))
            hidden_roots.push_back(root);
        else if (has_name && inputs.filters.hidden_names.contains(unicode_lower(name.get_ref<std::string const&>())))
            hidden_roots.push_back(root);
    }
    return names;
}

[[nodiscard]] Result<void> rename_registry_projects(MetadataCatalog& catalog, std::vector<ProjectName> const& names)
{
    if (names.empty())
        return {};
    auto transaction = VORNA_TRY(SqliteTransaction::begin(catalog.conn, SqliteBegin::Immediate));
    for (auto const& project : names) {
        VORNA_TRY(sqlite_execute(catalog.conn,
            "UPDATE catalog SET project_name=?1,row=json_set(row,'$.project_name',?1) "
            "WHERE root=?2 AND project_name<>?1",
            {project.name, project.root}));
    }
    return transaction.commit();
}

bool over_budget(FilterLists const& lists)
{
    return lists.tools.size() > catalog::kFilterToolCap || lists.accounts.size() > catalog::kFilterAccountCap
        || lists.roots.size() > catalog::kFilterRootCap || lists.names.size() > catalog::kFilterNameCap;
}

[[nodiscard]] Result<FilterLists> catalog_filter_lists(MetadataCatalog& catalog, ScanInputs const& inputs)
{
    auto const& filters = inputs.filters;
    FilterLists lists;
    lists.tools = filters.hidden_tools;
    lists.accounts = filters.hidden_account_entries;
    auto const& entries = filters.hidden_account_entries;
    for (auto const& [id, label] : filters.account_labels) {
        if (label.is_string() && std::ranges::find(entries, label.get_ref<std::string const&>()) != entries.end())
            lists.accounts.push_back(id);
    }
    lists.roots.assign(filters.hidden_roots.begin(), filters.hidden_roots.end());
    VORNA_TRY(rename_registry_projects(catalog, registry_project_names(inputs, lists.roots)));
    sort_unique(lists.accounts);
    sort_unique(lists.roots);
    lists.names.assign(filters.hidden_names.begin(), filters.hidden_names.end());
    std::ranges::sort(lists.names);
    if (over_budget(lists))
        return fail(std::string(kFilterBudgetExceeded));
    return lists;
}

std::string const& delete_unkept_markers_sql()
{
    static std::string const sql = [] {
        std::string out = "DELETE FROM markers WHERE key NOT IN (";
        for (std::size_t i = 0; i < kMarkersKeptOnFilterChange.size(); ++i) {
            if (i > 0)
                out += ',';
            out += sql_text_literal(kMarkersKeptOnFilterChange[i]);
        }
        return out + ")";
    }();
    return sql;
}

// Every reader of the light index starts over.
constexpr std::string_view kRestartIndexSql =
    "UPDATE markers SET value=CAST(value AS INTEGER)+1 WHERE key='index_rev';"
    "UPDATE markers SET value=(SELECT value FROM markers WHERE key='index_rev') WHERE key='index_floor';";

// True when the filters differ from those of the last change; the catalog's
// walks then start over. One transaction, so a failure leaves the old
// marker and the next scan tries the whole change again.
[[nodiscard]] Result<bool> record_filter_change(MetadataCatalog& catalog, std::string const& filters_text)
{
    auto stored = catalog::get_marker(catalog, kFiltersMarker);
    if (stored && *stored == filters_text)
        return false;
    auto transaction = VORNA_TRY(SqliteTransaction::begin(catalog.conn, SqliteBegin::Immediate));
    VORNA_TRY(sqlite_exec(catalog.conn, delete_unkept_markers_sql()));
    VORNA_TRY(catalog::set_marker(catalog, kFiltersMarker, filters_text));
    VORNA_TRY(sqlite_exec(catalog.conn, kRestartIndexSql));
    VORNA_TRY(transaction.commit());
    return true;
}

// Rows the filters hide leave the catalog on every scan, except those the
// catalog alone still remembers.
[[nodiscard]] Result<void> purge_filtered_rows(MetadataCatalog& catalog, FilterLists const& lists)
{
    auto clauses = catalog::filter_clauses(lists);
    if (!clauses)
        return {};
    // A row that is not JSON would fail the statement in json_extract; it stays.
    VORNA_TRY(sqlite_execute(catalog.conn,
        "DELETE FROM catalog WHERE CASE WHEN json_valid(row) THEN (" + clauses->sql
            + ") AND json_extract(row,'$.purged') IS NULL ELSE 0 END",
        clauses->params));
    return {};
}

// --- the sessions of removed agent folders ---

bool at_or_under(std::string_view path, std::string_view folder)
{
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// A folder as it was named and as it resolves now, since a reader may have
// recorded either.
std::vector<std::string> spellings_of(std::string const& folder)
{
    std::vector<std::string> spellings {paths::normpath(folder)};
    std::error_code error;
    auto resolved = std::filesystem::canonical(folder, error);
    if (!error && resolved.string() != spellings.front())
        spellings.push_back(resolved.string());
    return spellings;
}

// The folders the stores of this scan read sessions from.
std::vector<std::string> folders_still_read(AgentStore const& home)
{
    std::vector<std::string> folders;
    auto add_store = [&](AgentStore const& store) {
        for (auto const& path : {store.claude_projects, store.claude_sessions_dir, store.claude_desktop_dir,
                 paths::dirname(store.codex_state_db), store.antigravity_dir, store.antigravity_cli_dir,
                 paths::dirname(store.opencode_db)}) {
            if (path.empty() || at_or_under(path, kNoStorePath))
                continue;
            for (auto& spelling : spellings_of(path))
                folders.push_back(std::move(spelling));
        }
    };
    add_store(home);
    for (auto const& store : home.extra_stores)
        add_store(store);
    return folders;
}

// The sessions read from an agent folder the person removed leave the
// catalog, so that neither the list nor the command line keeps showing them;
// a session whose file lies in a folder that is still read stays. The walks
// of the folder's own store start over should it be added again. The
// agent's own files are not touched.
[[nodiscard]] Result<void> forget_removed_folders(MetadataCatalog& catalog, AgentStore const& home)
{
    auto const removed = removed_agent_folders();
    if (removed.empty())
        return {};
    auto const still_read = folders_still_read(home);
    std::vector<std::string> keys;
    std::vector<AgentFolder> forgotten;
    for (auto const& folder : removed) {
        // A scan whose stores were taken before the removal still reads the
        // folder and may write its sessions again: the next scan lets go.
        auto const store_id = extra_store_id(folder.tool, folder.path);
        bool const store_read = std::ranges::any_of(
            home.extra_stores, [&](AgentStore const& store) { return store.store_id == store_id; });
        if (store_read)
            continue;
        for (auto const& spelling : spellings_of(folder.path)) {
            auto rows = VORNA_TRY(sqlite_query_rows(catalog.conn,
                "SELECT key, json_extract(row,'$.source') FROM catalog WHERE CASE WHEN json_valid(row) THEN "
                "json_extract(row,'$.source')=?1 OR substr(json_extract(row,'$.source'),1,length(?2))=?2 ELSE 0 END",
                {spelling, spelling + "/"}));
            for (auto const& row : rows) {
                auto key = sqlite_cell_text(sqlite_cell(row, 0));
                auto source = sqlite_cell_text(sqlite_cell(row, 1));
                if (!key || !source)
                    continue;
                bool const read_elsewhere =
                    std::ranges::any_of(still_read, [&](std::string const& kept) { return at_or_under(*source, kept); });
                if (!read_elsewhere)
                    keys.push_back(std::move(*key));
            }
        }
        VORNA_TRY(sqlite_execute(catalog.conn, "DELETE FROM markers WHERE substr(key,-length(?1))=?1", {store_id}));
        forgotten.push_back(folder);
    }
    if (!keys.empty())
        VORNA_TRY(sqlite_execute(
            catalog.conn, "DELETE FROM catalog WHERE key IN (SELECT value FROM json_each(?1))", {json(keys).dump()}));
    removed_agent_folders_forgotten(forgotten);
    return {};
}

// --- source scopes ---

bool permitted_folder(ReadGuard& guard, std::string const& path)
{
    return guard_permits(guard, path) && guard_kind(guard, path) == PathKind::Folder;
}

// An Antigravity folder counts when the home's store or any extra store
// (GEMINI_CLI_HOME, an added Gemini folder) has it.
bool folder_in_any_store(AgentStore const& home, std::string AgentStore::*folder)
{
    auto& guard = *home.read_guard;
    auto has_folder = [&](AgentStore const& store) { return permitted_folder(guard, store.*folder); };
    return has_folder(home) || std::ranges::any_of(home.extra_stores, has_folder);
}

// The identities of the Codex databases of the extra stores (CODEX_HOME, an
// added or found Codex home); the home's own comes from source verification.
std::vector<std::string> extra_codex_identities(AgentStore const& home)
{
    std::vector<std::string> identities;
    for (auto const& store : home.extra_stores) {
        if (auto identity = file_identity(*home.read_guard, store.codex_state_db))
            identities.push_back(std::move(*identity));
    }
    return identities;
}

bool plain_account_part(std::string_view part)
{
    return !part.empty() && part.front() != '.' && part.find('\0') == std::string_view::npos;
}

// "<first>/<second>", each part non-empty, not hidden and without NUL.
bool well_formed_account(std::string_view account)
{
    auto slash = account.find('/');
    if (slash == std::string_view::npos || account.find('/', slash + 1) != std::string_view::npos)
        return false;
    return plain_account_part(account.substr(0, slash)) && plain_account_part(account.substr(slash + 1));
}

// Read as bytes with their type, so that one account text that is not UTF-8
// cannot fail the query; such a text cannot go into the scopes and is
// passed over like a value that is not text. Rows that are not JSON are
// left out before a JSON function sees them.
constexpr std::string_view kDesktopAccountsSql =
    "SELECT typeof(a),CAST(a AS BLOB) FROM (SELECT DISTINCT json_extract(row,'$.account') AS a FROM catalog "
    "WHERE key LIKE 'claude:%' AND CASE WHEN vorna_row_field_known(row,'surface') "
    "THEN vorna_row_field(row,'surface')='desktop' "
    "WHEN json_valid(row) THEN json_extract(row,'$.surface')='desktop' "
    "ELSE 0 END ORDER BY 1 LIMIT 257) ORDER BY a";

struct DesktopAccounts {
    std::vector<std::string> accounts;
    bool allowlisted = false;
};

// The query reads the whole table; its rows are kept while the catalog's
// content generation stays.
[[nodiscard]] Result<SqliteRows> desktop_account_rows(MetadataCatalog& catalog)
{
    static catalog::GenerationMemo<SqliteRows> kept;
    auto const generation = catalog::content_generation(catalog);
    if (auto rows = kept.find(generation, {}))
        return std::move(*rows);
    VORNA_TRY(catalog::ensure_row_field_functions(catalog.conn));
    auto rows = VORNA_TRY(sqlite_query_rows(catalog.conn, kDesktopAccountsSql));
    kept.keep(generation, {}, rows);
    return rows;
}

[[nodiscard]] Result<DesktopAccounts> desktop_accounts(MetadataCatalog& catalog, ReadGuard& guard,
    std::string const& sessions_folder, bool desktop)
{
    static_assert(kDesktopAccountQueryLimit == 257);
    auto rows = VORNA_TRY(desktop_account_rows(catalog));
    DesktopAccounts out;
    out.allowlisted = rows.size() >= kDesktopAccountQueryLimit;
    if (!desktop)
        return out;
    for (auto const& row : rows) {
        if (sqlite_cell_bytes(row, 0) != "text")
            continue;
        auto account = sqlite_cell_bytes(row, 1);
        if (!text::is_valid_utf8(account))
            continue;
        bool const formed = well_formed_account(account);
        bool const present = formed && permitted_folder(guard, sessions_folder + "/" + account);
        bool const listed = out.allowlisted ? present : !present;
        if (listed)
            out.accounts.push_back(std::move(account));
    }
    return out;
}

[[nodiscard]] Result<SourceScopes> scan_source_scopes(MetadataCatalog& catalog, AgentStore const& home,
    std::optional<std::string> const& codex_identity)
{
    auto& guard = *home.read_guard;
    auto sessions_folder = join_path(home.claude_desktop_dir, kDesktopSessionsFolder);
    SourceScopes scopes;
    scopes.codex = codex_identity;
    scopes.desktop = permitted_folder(guard, sessions_folder);
    auto accounts = VORNA_TRY(desktop_accounts(catalog, guard, sessions_folder, scopes.desktop));
    scopes.accounts = std::move(accounts.accounts);
    scopes.allowlisted = accounts.allowlisted;
    auto previous = VORNA_TRY(catalog::read_source_scopes(catalog));
    if (previous && previous->legacy_codex)
        scopes.legacy_codex = catalog::codex_store_identity(*previous->legacy_codex);
    else
        scopes.legacy_codex = codex_identity;
    scopes.cli = permitted_folder(guard, home.claude_projects);
    scopes.live = permitted_folder(guard, home.claude_sessions_dir);
    scopes.ag_app = folder_in_any_store(home, &AgentStore::antigravity_dir);
    scopes.ag_cli = folder_in_any_store(home, &AgentStore::antigravity_cli_dir);
    scopes.extra_codex = extra_codex_identities(home);
    return scopes;
}

// --- source verification ---

[[nodiscard]] Result<std::vector<catalog::SourceCheck>> verify_batch(MetadataCatalog& catalog,
    AgentStore const& home, CatalogLog const& log)
{
    auto batch = VORNA_TRY(catalog::read_verification_batch(catalog, log, catalog::CursorKeeping::HeldWhenAlone));
    auto verification = catalog::verify_sources(home, batch.rows);
    auto transcripts = find_claude_transcripts(home, catalog::desktop_cli_ids(batch.rows));
    auto scopes = VORNA_TRY(scan_source_scopes(catalog, home, verification.codex_identity));
    auto scopes_json = VORNA_TRY(catalog::encode_source_scopes(scopes));

    // The verdicts commit it themselves; a failure rolls it back here.
    auto transaction = VORNA_TRY(SqliteTransaction::begin(catalog.conn, SqliteBegin::Immediate));
    catalog::SourceVerdictContext context {
        .catalog = catalog,
        .checks = verification.checks,
        .batch = batch,
        .scopes = scopes,
        .scopes_json = scopes_json,
        .codex_identity = verification.codex_identity,
        .transcripts = transcripts,
        .scan_time = home.scan_time,
        .cursor_keeping = catalog::CursorKeeping::HeldWhenAlone,
    };
    if (auto applied = catalog::apply_source_verdicts(context); !applied)
        return fail(std::move(applied).error());
    return std::move(verification.checks);
}

// --- Codex rollouts ---

// The decision of one line: 2 goes on, anything else ends a backwards read.
RolloutVerdict verdict_of(int cue)
{
    return cue == 1 ? RolloutVerdict::Ask : RolloutVerdict::Unread;
}

// Backwards from the end in blocks; the first line of a block that does not
// begin the file may be cut, so it waits for the block before it. A failed
// read ends the reading as if the file began there.
RolloutVerdict judge_plain_rollout(int fd, RolloutLineCue const& cue)
{
    auto info = stat_open(fd);
    if (!info)
        return RolloutVerdict::Unknown;
    if (info->st_size <= 0)
        return RolloutVerdict::Unread;
    auto position = static_cast<std::uint64_t>(info->st_size);
    std::uint64_t read_total = 0;
    std::string carry;
    while (position > 0 && read_total < kRolloutPlainLimit) {
        auto count = std::min({kRolloutPlainBlock, position, kRolloutPlainLimit - read_total});
        std::string block(static_cast<std::size_t>(count), '\0');
        if (read_at(fd, position - count, block) != block.size())
            break;
        position -= count;
        read_total += count;
        block += carry;
        std::string_view text = block;
        auto end = text.size();
        while (true) {
            auto newline = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
            if (newline == std::string_view::npos) {
                if (position > 0) {
                    carry.assign(text.substr(0, end));
                    break;
                }
                if (int c = cue(text.substr(0, end)); c != 2)
                    return verdict_of(c);
                break;
            }
            if (int c = cue(text.substr(newline + 1, end - newline - 1)); c != 2)
                return verdict_of(c);
            end = newline;
        }
    }
    return RolloutVerdict::Unread;
}

// Splits decoded text into lines and keeps the cue of the last turn event.
class LineCues {
public:
    explicit LineCues(RolloutLineCue const& cue) : m_cue(cue) {}

    void feed(std::string_view bytes)
    {
        while (!bytes.empty()) {
            auto newline = bytes.find('\n');
            append(bytes.substr(0, newline));
            if (newline == std::string_view::npos)
                return;
            end_line();
            bytes.remove_prefix(newline + 1);
        }
    }

    void end_line()
    {
        if (!m_too_long) {
            if (int c = m_cue(m_line); c != 2)
                m_last = c;
        }
        m_line.clear();
        m_too_long = false;
    }

    bool line_pending() const { return !m_line.empty() || m_too_long; }
    RolloutVerdict verdict() const { return verdict_of(m_last); }

private:
    void append(std::string_view piece)
    {
        if (m_too_long)
            return;
        if (m_line.size() + piece.size() > kRolloutLineLimit) {
            m_too_long = true;
            m_line.clear();
            return;
        }
        m_line.append(piece);
    }

    RolloutLineCue const& m_cue;
    std::string m_line;
    bool m_too_long = false;
    int m_last = 0; // no turn event at all reads as unread
};

// Forwards through the whole stream, at most the row's limit of decoded
// text; a decoding or read error tells nothing.
RolloutVerdict judge_compressed_rollout(int fd, std::uint64_t& decoded_budget, RolloutLineCue const& cue)
{
    auto decoder = ZstdDecoder::create(kRolloutWindowLogMax);
    if (!decoder)
        return RolloutVerdict::Unknown;
    bool const budget_binds = decoded_budget < kRolloutDecodedLimit;
    std::uint64_t const limit = std::min(kRolloutDecodedLimit, decoded_budget);
    std::uint64_t decoded = 0;
    auto charge = [&] { decoded_budget -= std::min(decoded_budget, decoded); };

    LineCues lines(cue);
    std::vector<unsigned char> input_buffer(kRolloutStreamBuffer);
    std::vector<unsigned char> output_buffer(kRolloutStreamBuffer);
    bool frame_ended = false; // nothing read yet: not a stream
    while (true) {
        auto got = read_some(fd, std::span(reinterpret_cast<char*>(input_buffer.data()), input_buffer.size()));
        if (!got) {
            charge();
            return RolloutVerdict::Unknown;
        }
        if (*got == 0)
            break;
        std::span<unsigned char const> input(input_buffer.data(), *got);
        bool output_full = false;
        while (!input.empty() || output_full) {
            auto step = decoder->step(input, output_buffer);
            if (!step) {
                charge();
                return RolloutVerdict::Unknown;
            }
            input = input.subspan(step->consumed);
            frame_ended = step->frame_ended;
            output_full = step->produced == output_buffer.size();
            auto const* text = reinterpret_cast<char const*>(output_buffer.data());
            if (step->produced > limit - decoded) {
                // Past the limit: what is cut there is not judged.
                lines.feed(std::string_view(text, static_cast<std::size_t>(limit - decoded)));
                decoded = limit;
                charge();
                return budget_binds ? RolloutVerdict::Deferred : lines.verdict();
            }
            lines.feed(std::string_view(text, step->produced));
            decoded += step->produced;
        }
    }
    charge();
    if (!frame_ended)
        return RolloutVerdict::Unknown; // empty, or cut inside a frame
    if (lines.line_pending())
        lines.end_line();
    return lines.verdict();
}

// --- the wait-kind backfill ---

struct BackfillMemory {
    std::mutex lock;
    std::unordered_set<std::string> keys;
    // The content generation of a catalog whose waiting rows were all tried
    // already: until it changes, the same rows would be read and passed over.
    std::uint64_t settled_generation = 0;
    cache::ResetHook reset_hook {[this] { clear(); }};

    void clear()
    {
        std::lock_guard held(lock);
        keys.clear();
        settled_generation = 0;
    }
};

BackfillMemory& backfill_memory()
{
    static BackfillMemory memory;
    return memory;
}

// Rows that are not JSON are fetched rather than handed to json_extract,
// which would fail the query; they are logged and passed over.
constexpr std::string_view kWaitingWithoutKindSql =
    "SELECT CAST(row AS BLOB),CAST(key AS BLOB) FROM catalog "
    "WHERE status='waiting' AND CASE WHEN json_valid(row) THEN json_extract(row,'$.wait_kind') IS NULL ELSE 1 END "
    "ORDER BY updated DESC, key DESC LIMIT 512";
static_assert(kBackfillRowsRead == 512);

// The rows that read, newest first; a damaged one is logged once and passed over.
std::vector<Row> rows_skipping_bad(SqliteRows const& results, CatalogLog const& log)
{
    std::vector<Row> rows;
    for (auto const& result : results) {
        auto text = sqlite_cell_bytes(result, 0);
        if (text.size() > catalog::kRowBudget) {
            catalog::log_bad_row_once(sqlite_cell_bytes(result, 1), catalog::kRowExceedsBudget, log);
            continue;
        }
        auto row = catalog::row_from_json(text);
        if (!row) {
            catalog::log_bad_row_once(sqlite_cell_bytes(result, 1), catalog::kRowInvalid, log);
            continue;
        }
        rows.push_back(std::move(*row));
    }
    return rows;
}

enum class Rejudged { Unchanged, Changed, Deferred };

Rejudged rejudge_desktop_row(Row& row, AgentStore const& home, double window_start)
{
    if (!row.source || !row.source->ends_with(".json") || !guard_permits(*home.read_guard, *row.source))
        return Rejudged::Unchanged;
    auto stamp = file_stamp(*row.source);
    if (!stamp || !stamp->is_regular || stamp->size < 0)
        return Rejudged::Unchanged;
    // Enough for any desktop file the session reader accepts.
    std::uint64_t budget = discovery::kLargestDesktopFile + 1;
    DesktopSessionRead how {.kind = SessionFileKind::Desktop, .skip_head = true, .read_tail = false};
    auto record = claude_desktop_session(*row.source, static_cast<std::uint64_t>(stamp->size), stamp->modified_ns,
        how, budget);
    if (!record)
        return Rejudged::Unchanged;
    if (auto reason = pick_wait_reason(record->origin, record->wait_items))
        row.wait_kind = reason->kind;
    else
        row.status = settled_status(row.updated, window_start);
    return Rejudged::Changed;
}

// The rollout in whichever Codex store of the scan holds it.
std::optional<RolloutFile> rollout_in_any_store(AgentStore const& home, std::string const& source)
{
    if (auto file = codex_rollout_path(home, source))
        return file;
    for (auto const& store : home.extra_stores) {
        if (auto file = codex_rollout_path(store, source))
            return file;
    }
    return std::nullopt;
}

Rejudged rejudge_codex_row(Row& row, AgentStore const& home, std::uint64_t& decoded_budget)
{
    if (!row.source)
        return Rejudged::Unchanged;
    auto file = rollout_in_any_store(home, *row.source);
    if (!file)
        return Rejudged::Unchanged;
    switch (judge_rollout(*file, decoded_budget)) {
    case RolloutVerdict::Ask:
        row.wait_kind = "ask";
        return Rejudged::Changed;
    case RolloutVerdict::Unread:
        row.wait_kind = "unread";
        return Rejudged::Changed;
    case RolloutVerdict::Deferred:
        return Rejudged::Deferred;
    case RolloutVerdict::Unknown:
        break;
    }
    return Rejudged::Unchanged;
}

Rejudged rejudge_waiting_row(Row& row, AgentStore const& home, double window_start, std::uint64_t& decoded_budget)
{
    if (row.tool == "claude" && row.surface == "desktop")
        return rejudge_desktop_row(row, home, window_start);
    if (row.tool == "codex")
        return rejudge_codex_row(row, home, decoded_budget);
    return Rejudged::Unchanged;
}

} // namespace

RolloutVerdict judge_rollout(RolloutFile const& file, std::uint64_t& decoded_budget, RolloutLineCue const& cue)
{
    auto fd = open_no_symlinks(file.file.resolved);
    if (!fd.valid())
        return RolloutVerdict::Unknown;
    if (file.compressed)
        return judge_compressed_rollout(fd.get(), decoded_budget, cue);
    return judge_plain_rollout(fd.get(), cue);
}

void clear_backfill_memory_for_tests()
{
    backfill_memory().clear();
}

Result<std::size_t> backfill_wait_kinds(AgentStore const& home, MetadataCatalog& catalog, double window_start,
    CatalogLog const& log, BackfillLimits const& limits)
{
    auto const generation = catalog::content_generation(catalog);
    auto& memory = backfill_memory();
    {
        std::lock_guard lock(memory.lock);
        if (generation != 0 && memory.settled_generation == generation)
            return std::size_t {0};
    }
    // The query reads the whole table, and a catalog with many such rows
    // takes several rounds to try them all: its rows are kept while the
    // content generation stays, which any round that changes a row moves.
    static catalog::GenerationMemo<SqliteRows> kept;
    auto results = kept.find(generation, {});
    if (!results) {
        results = VORNA_TRY(sqlite_query_rows(catalog.conn, kWaitingWithoutKindSql));
        kept.keep(generation, {}, *results);
    }
    auto rows = rows_skipping_bad(*results, log);

    std::vector<Row> changed;
    {
        std::lock_guard lock(memory.lock);
        if (memory.keys.size() > kBackfillMemoryCap)
            memory.keys.clear();
        std::uint64_t decoded_budget = limits.decoded_budget;
        std::size_t judged = 0;
        for (auto& row : rows) {
            if (judged == kBackfillRowsJudged)
                break;
            if (!memory.keys.insert(row.key).second)
                continue;
            ++judged;
            switch (rejudge_waiting_row(row, home, window_start, decoded_budget)) {
            case Rejudged::Changed:
                changed.push_back(std::move(row));
                break;
            case Rejudged::Deferred:
                // Not really tried: a later scan with budget left reads it.
                memory.keys.erase(row.key);
                break;
            case Rejudged::Unchanged:
                break;
            }
        }
        memory.settled_generation = judged == 0 ? generation : 0;
    }
    if (!changed.empty())
        VORNA_TRY(catalog::write_catalog_rows(catalog, changed));
    return changed.size();
}

Result<CatalogSync> sync_catalog(std::string const& catalog_path, ScanInputs& inputs, CatalogLog const& log)
{
    auto opened = VORNA_TRY(catalog::open_catalog(catalog_path));
    CatalogSync sync {
        .catalog = std::move(opened),
        .window_start = inputs.now - inputs.window_hours * 3'600.0,
        .verification_notes = {},
    };
    auto& catalog = sync.catalog;
    auto const& home = inputs.home_store;

    auto lists = VORNA_TRY(catalog_filter_lists(catalog, inputs));
    auto filters_text = catalog::encode_filter_lists(lists);
    if (!filters_text)
        return fail(std::string(kFilterEncodingFailed));
    bool const changed = VORNA_TRY(record_filter_change(catalog, *filters_text));
    VORNA_TRY(purge_filtered_rows(catalog, lists));
    VORNA_TRY(forget_removed_folders(catalog, home));
    if (changed) {
        auto scopes = VORNA_TRY(catalog::read_source_scopes(catalog));
        VORNA_TRY(catalog::build_available_view(catalog, scopes));
    }

    sync.verification_notes = VORNA_TRY(verify_batch(catalog, home, log));
    VORNA_TRY(repair_catalog_dates(home, catalog, log));
    VORNA_TRY(backfill_wait_kinds(home, catalog, sync.window_start, log));
    VORNA_TRY(claude_asks_sweep(home, catalog, sync.window_start, log));
    VORNA_TRY(place_sweep(home, catalog, inputs.resolver, log));
    return sync;
}

} // namespace vorna::scanner::pass
