#include "engine/catalog/writer.h"

#include "engine/catalog/markers.h"
#include "engine/foundations/cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorna::scanner::catalog {

namespace {

using KeySet = std::unordered_set<std::string>;

// The first column of the first row as a number; anything else counts as 0.
double number_in(SqliteRows const& rows)
{
    if (rows.empty() || rows.front().empty())
        return 0;
    auto const& value = rows.front().front();
    if (auto integer = value.as_integer())
        return static_cast<double>(*integer);
    return value.as_float().value_or(0);
}

Result<double> query_number(SqliteConn& conn, std::string_view sql)
{
    auto rows = VORNA_TRY(sqlite_query_rows(conn, sql));
    return number_in(rows);
}

Result<std::int64_t> query_count(SqliteConn& conn, std::string_view sql)
{
    double number = VORNA_TRY(query_number(conn, sql));
    // count(*) is always an integer; a real would be a damaged file.
    if (!(number > 0))
        return std::int64_t {0};
    return number >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(number);
}

// "?first,?first+1,…": one placeholder per value bound from first on.
std::string placeholders(std::size_t first, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += fmt::format("{}?{}", i == 0 ? "" : ",", first + i);
    return out;
}

SqliteParams text_params(std::vector<std::string> const& texts)
{
    return SqliteParams(texts.begin(), texts.end());
}

SqliteParam optional_text(std::optional<std::string> const& text)
{
    return text ? SqliteParam(*text) : SqliteParam();
}

// The keys of the call, each once, in their first order.
std::vector<std::string> distinct_keys(std::span<Row const> rows)
{
    std::vector<std::string> keys;
    KeySet seen;
    for (auto const& row : rows) {
        if (seen.insert(row.key).second)
            keys.push_back(row.key);
    }
    return keys;
}

struct StoredKeys {
    KeySet keys;
    double bytes = 0; // the summed length of their stored row texts
    // The bytes of each stored text, by key; values of other types are left
    // out. They are read as blobs, so that a damaged stored text cannot fail
    // the call the way reading it as text would.
    std::unordered_map<std::string, std::string> texts;
    // Those with a date repair row.
    KeySet repairs;
};

Result<StoredKeys> stored_keys(SqliteConn& conn, std::vector<std::string> const& keys)
{
    StoredKeys stored;
    if (keys.empty())
        return stored;
    auto rows = VORNA_TRY(sqlite_query_rows(conn,
        fmt::format("SELECT key,length(row),typeof(row)='text',CAST(row AS BLOB),"
                    "EXISTS(SELECT 1 FROM date_repair WHERE date_repair.key=catalog.key) "
                    "FROM catalog WHERE key IN ({})",
            placeholders(1, keys.size())),
        text_params(keys)));
    for (auto& row : rows) {
        if (row.size() < 2)
            continue;
        auto const* key = row[0].as_text();
        if (key)
            stored.keys.insert(*key);
        if (auto integer = row[1].as_integer())
            stored.bytes += static_cast<double>(*integer);
        else if (auto real = row[1].as_float())
            stored.bytes += *real;
        if (!key || row.size() < 5)
            continue;
        if (row[2].as_integer() == 1) {
            if (auto* bytes = std::get_if<SqliteBlob>(&row[3].data))
                stored.texts.emplace(*key, std::move(bytes->bytes));
        }
        if (row[4].as_integer().value_or(1) != 0)
            stored.repairs.insert(*key);
    }
    return stored;
}

// Each row's text, encoded once for sizing the call and for writing it;
// none for a row that fails to encode.
std::vector<std::optional<std::string>> encode_rows(std::span<Row const> rows)
{
    std::vector<std::optional<std::string>> texts;
    texts.reserve(rows.size());
    for (auto const& row : rows) {
        auto text = encode_row(row);
        texts.push_back(text ? std::optional<std::string>(std::move(*text)) : std::nullopt);
    }
    return texts;
}

std::size_t encoded_bytes(std::vector<std::optional<std::string>> const& texts)
{
    std::size_t total = 0;
    for (auto const& text : texts) {
        if (text)
            total += text->size();
    }
    return total;
}

struct Occupancy {
    std::int64_t rows = 0;
    double page_count = 0;
    double freelist_count = 0;
};

// The row count reads the whole table, so it is read only where a new key
// makes it matter: for the row limit and for inserts.
Result<Occupancy> read_occupancy(SqliteConn& conn, bool new_keys)
{
    Occupancy occupancy;
    if (new_keys)
        occupancy.rows = VORNA_TRY(query_count(conn, "SELECT count(*) FROM catalog"));
    occupancy.page_count = VORNA_TRY(query_number(conn, "PRAGMA page_count"));
    occupancy.freelist_count = VORNA_TRY(query_number(conn, "PRAGMA freelist_count"));
    return occupancy;
}

bool eviction_due(Occupancy const& occupancy, std::size_t incoming_keys, StoredKeys const& stored,
    std::size_t new_bytes, WriterLimits const& limits)
{
    auto const new_keys = static_cast<std::int64_t>(incoming_keys - stored.keys.size());
    bool const over_rows = new_keys > 0 && occupancy.rows + new_keys > limits.session_limit;
    bool const over_pages = occupancy.page_count - occupancy.freelist_count > static_cast<double>(limits.page_threshold)
        && static_cast<double>(new_bytes) > stored.bytes;
    return over_rows || over_pages;
}

// When the incoming rows reach further back than anything stored, the newest
// stored rows make room; otherwise the oldest do. Undated rows count as 0.
Result<std::string_view> eviction_order(SqliteConn& conn, std::span<Row const> rows)
{
    double const stored_min = VORNA_TRY(query_number(conn, "SELECT min(updated) FROM catalog"));
    double incoming_min = std::numeric_limits<double>::infinity();
    for (auto const& row : rows) {
        if (!std::isnan(row.updated))
            incoming_min = std::min(incoming_min, row.updated);
    }
    return std::string_view(stored_min > incoming_min ? "DESC" : "ASC");
}

// One pass: deletes up to a batch of stored rows that are neither incoming nor
// purged. Their date repair rows go with them, and the journal notes them. A
// stored text that is not JSON counts as not purged rather than failing the call.
// The answer is how many rows went.
Result<std::int64_t> evict(MetadataCatalog& catalog, std::span<Row const> rows, std::vector<std::string> const& keys,
    WriterLimits const& limits)
{
    auto order = VORNA_TRY(eviction_order(catalog.conn, rows));
    auto deleted = VORNA_TRY(sqlite_execute(catalog.conn,
        fmt::format("DELETE FROM catalog WHERE key IN (SELECT key FROM catalog WHERE key NOT IN ({}) "
                    "AND json_extract(CASE WHEN json_valid(row) THEN row END,'$.purged') IS NULL "
                    "ORDER BY updated {},key {} LIMIT {})",
            placeholders(1, keys.size()), order, order, limits.eviction_batch),
        text_params(keys)));
    if (deleted > 0)
        VORNA_TRY(set_marker(catalog, "evicted", "true"));
    return deleted;
}

// The statements a call runs for its rows, each compiled on its first use and
// reused for every later row; compiling the upsert also compiles the catalog's
// triggers, which would otherwise cost more than the writing itself.
class RowStatements {
public:
    explicit RowStatements(SqliteConn& conn) : savepoint(conn, "catalog_row"), m_conn(conn) {}

    SqliteResult<std::int64_t> run(std::optional<SqliteStatement>& slot, std::string_view sql, SqliteParams const& params)
    {
        if (!slot) {
            auto prepared = sqlite_prepare(m_conn, sql);
            if (!prepared)
                return std::unexpected(std::move(prepared).error());
            slot.emplace(std::move(*prepared));
        }
        return sqlite_execute(*slot, params);
    }

    SqliteConn& conn() { return m_conn; }

    SqliteSavepoint savepoint;
    std::optional<SqliteStatement> clear_dated;
    std::optional<SqliteStatement> clear_undated;
    std::optional<SqliteStatement> upsert;

private:
    SqliteConn& m_conn;
};

// A dated row ends its session's date repair. An undated one keeps it unless
// the file it is read from, or the command-line session, changed; a stored
// text that is not JSON counts as changed.
SqliteResult<std::int64_t> clear_date_repair(RowStatements& statements, Row const& row)
{
    if (row.updated > 0)
        return statements.run(statements.clear_dated, "DELETE FROM date_repair WHERE key=?1", {row.key});
    return statements.run(statements.clear_undated,
        "DELETE FROM date_repair WHERE key=?1 AND EXISTS(SELECT 1 FROM catalog WHERE key=?1 AND "
        "(json_extract(CASE WHEN json_valid(row) THEN row END,'$.source') IS NOT ?2 OR "
        "json_extract(CASE WHEN json_valid(row) THEN row END,'$.cli_id') IS NOT ?3))",
        {row.key, optional_text(row.source), optional_text(row.cli_id)});
}

// Inserts while the table has room, updates a stored key, and leaves a row
// whose text is unchanged untouched, so that no trigger fires for it.
SqliteResult<std::int64_t> upsert_row(RowStatements& statements, Row const& row, std::string const& text,
    std::int64_t stored_rows, WriterLimits const& limits)
{
    return statements.run(statements.upsert,
        "INSERT INTO catalog(key,updated,root,title,status,archived,row,project_name) "
        "SELECT ?1,?2,?3,?4,?5,?6,?7,?8 WHERE ?9<?10 OR EXISTS(SELECT 1 FROM catalog WHERE key=?1) "
        "ON CONFLICT(key) DO UPDATE SET updated=excluded.updated,root=excluded.root,title=excluded.title,"
        "status=excluded.status,archived=excluded.archived,row=excluded.row,project_name=excluded.project_name "
        "WHERE catalog.row<>excluded.row;",
        {row.key, row.updated, row.root, row.title, row.status, std::int64_t {row.archived ? 1 : 0}, text,
            row.project_name, stored_rows, limits.session_limit});
}

// Which of a row's two statements would change anything. The date repair
// delete matters only where the key has a repair row, and the upsert only
// where the stored text is not already the one to write (it would then update
// nothing). With neither, the row is already written as it is.
struct RowSteps {
    bool clear_repair = true;
    bool upsert = true;
};

enum class RowWrite {
    Written,
    CatalogFull,     // the row is left out; the call goes on
    TransactionLost, // SQLite gave up the whole transaction
};

// One row inside its own savepoint, so that its failure spoils no other row.
Result<RowWrite> write_row(RowStatements& statements, Row const& row, std::string const& text,
    std::int64_t stored_rows, RowSteps steps, WriterLimits const& limits)
{
    auto& conn = statements.conn();
    auto mark = VORNA_TRY(statements.savepoint.begin());
    SqliteResult<std::int64_t> written = 0;
    if (steps.clear_repair)
        written = clear_date_repair(statements, row);
    if (written && steps.upsert)
        written = upsert_row(statements, row, text, stored_rows, limits);
    if (written) {
        VORNA_TRY(mark.release());
        return RowWrite::Written;
    }
    bool const undone = mark.roll_back();
    auto const& error = written.error().message;
    if (written.error().code != kSqliteFull)
        return fail(error);
    double const pages = VORNA_TRY(query_number(conn, "PRAGMA page_count"));
    double const max_pages = VORNA_TRY(query_number(conn, "PRAGMA max_page_count"));
    if (pages + static_cast<double>(limits.page_headroom) < max_pages)
        return fail(fmt::format("{}{})", kDiskFullPrefix, error));
    return undone ? RowWrite::CatalogFull : RowWrite::TransactionLost;
}

// Everything between BEGIN IMMEDIATE and COMMIT: the keys left unwritten
// because the catalog is full, and whether the transaction is still open.
struct CallOutcome {
    std::size_t skipped = 0;
    bool transaction_open = true;
    // The rows, in call order, that the catalog now holds as they are, with
    // no date repair row left for their keys; and the keys that may not be.
    std::vector<Row const*> settled;
    KeySet unsettled;
};

Result<CallOutcome> write_in_transaction(MetadataCatalog& catalog, std::span<Row const> rows,
    WriterLimits const& limits)
{
    auto& conn = catalog.conn;
    auto const keys = distinct_keys(rows);
    auto stored = VORNA_TRY(stored_keys(conn, keys));
    auto const occupancy = VORNA_TRY(read_occupancy(conn, stored.keys.size() < keys.size()));
    auto const texts = encode_rows(rows);
    // Eviction never deletes an incoming key, so what was read of them stays
    // true until the call writes them itself.
    bool evicted = false;
    if (eviction_due(occupancy, keys.size(), stored, encoded_bytes(texts), limits))
        evicted = VORNA_TRY(evict(catalog, rows, keys, limits)) > 0;

    // Under the write lock only this call changes the table, so the count
    // read above still holds unless the eviction deleted rows.
    std::int64_t stored_rows = evicted ? VORNA_TRY(query_count(conn, "SELECT count(*) FROM catalog")) : occupancy.rows;
    KeySet inserted;
    KeySet unwritten;
    CallOutcome outcome;
    // An undated row whose repair row the call had to consider may keep it.
    auto settle = [&](Row const& row, bool cleared_repair) {
        if (cleared_repair && !(row.updated > 0))
            outcome.unsettled.insert(row.key);
        else
            outcome.settled.push_back(&row);
    };
    RowStatements statements(conn);
    for (std::size_t at = 0; at < rows.size(); ++at) {
        auto const& row = rows[at];
        if (!std::isfinite(row.updated))
            continue;
        auto const& text = texts[at];
        if (!text)
            return fail(std::string(kEncodingFailed));
        if (text->size() > kRowBudget)
            return fail(std::string(kRowExceedsBudget));
        bool const is_new = !stored.keys.contains(row.key) && !inserted.contains(row.key);
        if (is_new && stored_rows >= limits.session_limit) {
            unwritten.insert(row.key);
            outcome.unsettled.insert(row.key);
            continue;
        }
        auto const stored_text = stored.texts.find(row.key);
        // A key not stored may still have an orphaned repair row, which the
        // delete removes as it always has.
        RowSteps const steps {.clear_repair = !stored.keys.contains(row.key) || stored.repairs.contains(row.key),
            .upsert = stored_text == stored.texts.end() || stored_text->second != *text};
        if (!steps.clear_repair && !steps.upsert) {
            settle(row, false);
            continue;
        }
        // Once written, or tried, the text read before no longer tells what
        // is stored; a later row of the same key takes the full path.
        if (stored_text != stored.texts.end())
            stored.texts.erase(stored_text);
        switch (VORNA_TRY(write_row(statements, row, *text, stored_rows, steps, limits))) {
        case RowWrite::Written:
            if (is_new) {
                inserted.insert(row.key);
                ++stored_rows;
            }
            settle(row, steps.clear_repair);
            break;
        case RowWrite::CatalogFull:
            unwritten.insert(row.key);
            outcome.unsettled.insert(row.key);
            break;
        case RowWrite::TransactionLost:
            unwritten.insert(keys.begin(), keys.end());
            return CallOutcome {.skipped = unwritten.size(), .transaction_open = false, .settled = {}, .unsettled = {}};
        }
    }
    outcome.skipped = unwritten.size();
    return outcome;
}

// Equal rows whose times are equal to the bit: -0.0 and 0.0 are equal
// numbers but different texts.
bool same_text(Row const& a, Row const& b)
{
    auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value); };
    return a == b && bits(a.updated) == bits(b.updated) && bits(a.source_ts) == bits(b.source_ts)
        && bits(a.started_ts) == bits(b.started_ts);
}

// The rows the catalog is known to hold as they are, with no date repair row
// for their keys, at one content generation. While the generation stays,
// nothing changed the tables, so a call that brings only such rows would run
// statements that change nothing: it runs none. Any write, by this process
// or another, moves the generation and the memory no longer answers.
class SettledRows {
public:
    static constexpr std::size_t kMostRows = 4'096;

    bool hold_all(std::uint64_t generation, std::span<Row const> rows)
    {
        std::lock_guard held(m_lock);
        if (generation == 0 || generation != m_generation)
            return false;
        return std::ranges::all_of(rows, [&](Row const& row) {
            if (!std::isfinite(row.updated))
                return true; // passed over by every call
            auto found = m_rows.find(row.key);
            return found != m_rows.end() && same_text(found->second, row);
        });
    }

    // After a call at before that ended at after: what it settled joins what
    // the memory held when nothing else moved the generation in between.
    void record(std::uint64_t before, std::uint64_t after, CallOutcome const& outcome)
    {
        std::lock_guard held(m_lock);
        // Calls that write one after another (a walk over the history, a
        // long fill) would keep every row they wrote: beyond a scan's worth
        // the memory starts again from this call.
        if (after == 0 || before != m_generation || m_rows.size() + outcome.settled.size() > kMostRows) {
            m_rows.clear();
        }
        m_generation = after;
        if (after == 0)
            return;
        for (auto const& key : outcome.unsettled)
            m_rows.erase(key);
        for (auto const* row : outcome.settled)
            m_rows.insert_or_assign(row->key, *row);
    }

    // The call itself moved the generation without touching the rows (a
    // marker of its own).
    void carry_on(std::uint64_t before, std::uint64_t after)
    {
        std::lock_guard held(m_lock);
        if (before != 0 && before == m_generation)
            m_generation = after;
        if (after == 0)
            m_rows.clear();
    }

    void clear()
    {
        std::lock_guard held(m_lock);
        m_generation = 0;
        m_rows.clear();
    }

private:
    std::mutex m_lock;
    std::uint64_t m_generation = 0;
    std::unordered_map<std::string, Row> m_rows;
    cache::ResetHook m_reset_hook {[this] { clear(); }};
};

SettledRows& settled_rows()
{
    static SettledRows memory;
    return memory;
}

// Marker updates after the commit are reports; their failures are ignored.
void report_skipped(MetadataCatalog& catalog, std::size_t skipped_now, bool first_call, WriterLimits const& limits)
{
    std::uint64_t const total = catalog.skipped_total.load();
    if (total > 0) {
        if (skipped_now > 0)
            fmt::print(stderr, "{}\n", catalog_full_line(total, limits));
        (void)set_marker(catalog, "full_skipped", fmt::format("{}", total));
    } else if (first_call) {
        (void)sqlite_exec(catalog.conn, "DELETE FROM markers WHERE key='full_skipped'");
    }
}

} // namespace

std::string catalog_full_line(std::uint64_t skipped_total, WriterLimits const& limits)
{
    return fmt::format("agent-vorna: METADATA CATALOG FULL: it holds at most {} sessions and {} bytes and can evict "
                       "none more, because the rest are sessions whose files are gone and Vorna keeps them; {} "
                       "sessions were not recorded or updated this scan (the others were)",
        limits.session_limit, kCatalogByteLimit, skipped_total);
}

Result<void> write_catalog_rows(MetadataCatalog& catalog, std::span<Row const> rows, WriterLimits const& limits)
{
    auto const call = rows.first(std::min(rows.size(), limits.rows_per_call));
    auto const generation = content_generation(catalog);
    auto& settled = settled_rows();
    if (settled.hold_all(generation, call)) {
        bool const first_call = catalog.write_calls.fetch_add(1) == 0;
        // Only the reports of a first call or of skipped sessions write.
        if (first_call || catalog.skipped_total.load() > 0) {
            report_skipped(catalog, 0, first_call, limits);
            settled.carry_on(generation, content_generation(catalog));
        }
        return {};
    }
    // Taking the write lock first means no other writer can change the counts
    // and the stored keys between reading them and writing.
    auto transaction = VORNA_TRY(SqliteTransaction::begin(catalog.conn, SqliteBegin::Immediate));
    auto outcome = write_in_transaction(catalog, call, limits);
    // A failed call keeps nothing: whatever SQLite still holds open is undone.
    if (!outcome)
        return fail(std::move(outcome).error());
    if (outcome->transaction_open) {
        // A COMMIT that fails busy leaves the transaction open; the commit
        // ends it then, which keeps the promise that a failed call leaves
        // nothing.
        VORNA_TRY(transaction.commit());
    } else {
        transaction.roll_back();
    }
    catalog.skipped_total.fetch_add(outcome->skipped);
    bool const first_call = catalog.write_calls.fetch_add(1) == 0;
    report_skipped(catalog, outcome->skipped, first_call, limits);
    if (outcome->transaction_open)
        settled.record(generation, content_generation(catalog), *outcome);
    else
        settled.clear();
    return {};
}

} // namespace vorna::scanner::catalog
