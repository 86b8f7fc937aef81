#include "engine/pass/records.h"

#include "engine/catalog/paging.h"
#include "engine/foundations/cache.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/sqlite.h"
#include "engine/readers/claude.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vorna::scanner::pass {

using nlohmann::json;

namespace {

constexpr std::string_view kUntitled = "(untitled)";

// Per root the open sessions first, then the newest; from those at most the
// per-root share, newest first overall, up to the free places. SQLite's own
// ranking (row_number over each root) sorts the whole view in a temporary
// table, which over tens of thousands of rows outlasts the query deadline;
// the view is walked instead in the order of its roots' index, one root at a
// time, and only the picked rows are read.
constexpr std::string_view kTopUpWalkSql = "SELECT key, root, updated, archived FROM temp.available_catalog ORDER BY root";
constexpr std::string_view kTopUpRowSql = "SELECT row, key FROM temp.available_catalog WHERE key = ?1";

// A view row as the ranking reads it.
struct RankedRow {
    std::string key;
    double updated = 0;
    std::int64_t archived = 0;
};

// Newest first, the greater key first between equal times.
bool newer(RankedRow const& a, RankedRow const& b)
{
    if (a.updated != b.updated)
        return a.updated > b.updated;
    return a.key > b.key;
}

// The rows of one root, then the picked ones of all: the newest that stand
// within their root's share, at most as many as there are free places.
class TopUpPick {
public:
    TopUpPick(std::size_t places, std::size_t per_root) : m_places(places), m_per_root(per_root) {}

    void add(std::string_view root, RankedRow row)
    {
        if (root != m_root) {
            close_root();
            m_root.assign(root);
        }
        m_group.push_back(std::move(row));
    }

    std::vector<RankedRow> picked() &&
    {
        close_root();
        std::ranges::sort(m_picked, newer);
        return std::move(m_picked);
    }

private:
    // The root's open sessions first, then the newest.
    void close_root()
    {
        auto const share = std::min(m_per_root, m_group.size());
        std::ranges::partial_sort(m_group, m_group.begin() + static_cast<std::ptrdiff_t>(share),
            [](RankedRow const& a, RankedRow const& b) {
                return a.archived != b.archived ? a.archived < b.archived : newer(a, b);
            });
        for (std::size_t i = 0; i < share; ++i)
            keep(std::move(m_group[i]));
        m_group.clear();
    }

    // The picked rows stay a heap whose front is the oldest of them.
    void keep(RankedRow row)
    {
        if (m_places == 0)
            return;
        if (m_picked.size() == m_places) {
            if (!newer(row, m_picked.front()))
                return;
            std::ranges::pop_heap(m_picked, newer);
            m_picked.pop_back();
        }
        m_picked.push_back(std::move(row));
        std::ranges::push_heap(m_picked, newer);
    }

    std::size_t m_places;
    std::size_t m_per_root;
    std::string m_root;
    std::vector<RankedRow> m_group;
    std::vector<RankedRow> m_picked;
};

// A stored row of a damaged type (a key that is not text, a date that is
// not a number) is left out of the ranking: the writer never writes one.
std::optional<RankedRow> ranked_row(SqliteRowView row)
{
    if (row.size() < 4 || !row[0].is_text() || !row[1].is_text())
        return std::nullopt;
    RankedRow ranked {.key = std::string(row[0].bytes)};
    switch (row[2].kind) {
    case SqliteValue::Kind::Float:
        ranked.updated = row[2].real;
        break;
    case SqliteValue::Kind::Integer:
        ranked.updated = static_cast<double>(row[2].integer);
        break;
    default:
        return std::nullopt;
    }
    ranked.archived = row[3].kind == SqliteValue::Kind::Integer ? row[3].integer : 0;
    return ranked;
}

[[nodiscard]] Result<SqliteRows> top_up_rows(SqliteConn& conn, std::size_t places, std::size_t per_root)
{
    TopUpPick pick(places, per_root);
    VORNA_TRY(sqlite_for_each_row(conn, kTopUpWalkSql, {}, [&](SqliteRowView row) {
        if (auto ranked = ranked_row(row))
            pick.add(row[1].bytes, std::move(*ranked));
        return true;
    }));
    auto statement = VORNA_TRY(sqlite_prepare(conn, kTopUpRowSql));
    SqliteRows rows;
    for (auto const& picked : std::move(pick).picked()) {
        auto found = VORNA_TRY(sqlite_query_rows(statement, {picked.key}));
        for (auto& row : found)
            rows.push_back(std::move(row));
    }
    return rows;
}

std::string session_key(SessionRecord const& record)
{
    return record.tool + ":" + record.id;
}

bool is_claude(SessionRecord const& record)
{
    return record.tool == "claude";
}

bool is_real_title(std::string_view title)
{
    return !title.empty() && title != kUntitled;
}

bool has_real_title(SessionRecord const& record)
{
    return record.title.is_string() && is_real_title(record.title.get_ref<std::string const&>());
}

void drop_future_times(SessionRecord& record, double now)
{
    auto const latest = now + kFutureSlackSeconds;
    if (record.updated > latest)
        record.updated = 0;
    auto const started = record.started_ts;
    if (!std::isfinite(started) || started < 0 || started > latest)
        record.started_ts = 0;
}

// A command-line record whose account the reader could not tell is taken to
// be the stored session's.
void take_times(SessionRecord& record, catalog::Row const& row)
{
    bool const same_account
        = record.account == row.account || (record.surface == "cli" && record.account == "unknown");
    if (!same_account)
        return;
    if (std::isnan(record.updated) || row.updated > record.updated)
        record.updated = row.updated;
    if (record.started_ts == 0)
        record.started_ts = row.started_ts;
}

// A transcript of a session the desktop app drives is that app's session:
// its own title, account and ids come from the stored desktop record.
void take_desktop_facts(SessionRecord& record, catalog::Row const& row)
{
    if (!is_claude(record) || record.surface != "cli" || row.surface != "desktop")
        return;
    record.title = row.title;
    record.account = row.account;
    record.local_id = row.local_id;
    if (row.cwd)
        record.cwd = row.cwd;
    record.surface = "desktop";
    record.archived = row.archived;
    if (!record.parent)
        record.parent = row.parent;
    record.source = row.source;
}

void fill_gaps(SessionRecord& record, catalog::Row const& row)
{
    if (!record.cwd)
        record.cwd = row.cwd;
    if (!record.entry)
        record.entry = row.entry;
    // The live list names a transcript without saying it is the record's
    // source; the newest page names the same file as its source, with its
    // time. Which of them a scan meets turns with the page, so the stored
    // row's source of that very file stands, and the row stays as it was.
    if (!record.source && record.transcript && row.source == record.transcript) {
        record.source = row.source;
        if (record.source_ts == 0)
            record.source_ts = row.source_ts;
    }
    bool const has_transcript = record.source && record.source->ends_with(".jsonl");
    if (is_claude(record) && !has_transcript && !record.purged)
        record.purged = row.purged;
}

void take_title(SessionRecord& record, catalog::Row const& row)
{
    if (!has_real_title(record) && is_real_title(row.title))
        record.title = row.title;
}

void take_account(SessionRecord& record, catalog::Row const& row)
{
    if (is_claude(record) && record.account == "unknown" && row.account != "unknown")
        record.account = row.account;
}

// The stored rows the look-ups found (or did not), by key, for one content
// generation of the catalog: while it stays, the view answers the same, so
// a scan that changed nothing reads no row twice. The rows are shared, not
// copied out: a completion only reads them.
using StoredRow = std::shared_ptr<catalog::Row const>;

class KeptLookups {
public:
    static constexpr std::size_t kMostKeys = 8'192;

    // None when nothing is kept for the key; a null row when the key has none.
    std::optional<StoredRow> find(std::uint64_t generation, std::string const& key)
    {
        std::lock_guard held(m_lock);
        if (generation == 0 || generation != m_generation)
            return std::nullopt;
        auto found = m_rows.find(key);
        if (found == m_rows.end())
            return std::nullopt;
        return found->second;
    }

    void keep(std::uint64_t generation, std::string const& key, StoredRow row)
    {
        if (generation == 0)
            return;
        std::lock_guard held(m_lock);
        if (generation != m_generation || m_rows.size() >= kMostKeys) {
            m_rows.clear();
            m_generation = generation;
        }
        m_rows.insert_or_assign(key, std::move(row));
    }

    void clear()
    {
        std::lock_guard held(m_lock);
        m_rows.clear();
        m_generation = 0;
    }

private:
    std::mutex m_lock;
    std::uint64_t m_generation = 0;
    std::unordered_map<std::string, StoredRow> m_rows;
    cache::ResetHook m_reset_hook {[this] { clear(); }};
};

KeptLookups& kept_lookups()
{
    static KeptLookups kept;
    return kept;
}

// catalog_row_by_key for many keys, with the statement prepared once, and
// the answers kept for the generation the catalog had before the look-ups'
// read transaction began (a generation cannot be told inside one).
class StoredRowLookup {
public:
    StoredRowLookup(catalog::MetadataCatalog& catalog, std::uint64_t generation)
        : m_catalog(catalog)
        , m_generation(generation)
    {
    }

    StoredRow find(std::string const& key)
    {
        if (key.size() > catalog::kLookupKeyBudget)
            return nullptr;
        auto& kept = kept_lookups();
        if (auto found = kept.find(m_generation, key))
            return std::move(*found);
        auto row = read(key);
        if (row.answered)
            kept.keep(m_generation, key, row.row);
        return std::move(row.row);
    }

private:
    struct Reading {
        StoredRow row;
        bool answered = false; // a failed query tells nothing to keep
    };

    static StoredRow shared(std::optional<catalog::Row> row)
    {
        return row ? std::make_shared<catalog::Row const>(std::move(*row)) : nullptr;
    }

    Reading read(std::string const& key)
    {
        if (!m_statement)
            m_statement.emplace(
                sqlite_prepare(m_catalog.conn, "SELECT row FROM temp.available_catalog WHERE key=? LIMIT 1"));
        if (!*m_statement)
            return {shared(catalog::catalog_row_by_key(m_catalog, key)), false};
        auto rows = sqlite_query_rows(**m_statement, {key});
        if (!rows)
            return {};
        return {shared(catalog::first_row_in_results(*rows)), true};
    }

    catalog::MetadataCatalog& m_catalog;
    std::uint64_t const m_generation;
    // Prepared on the first look-up the kept answers cannot give.
    std::optional<Result<SqliteStatement>> m_statement;
};

// key is the caller's buffer for the record's key, reused from record to record.
void complete_record(SessionRecord& record, StoredRowLookup& lookup, double now, std::string& key)
{
    drop_future_times(record, now);
    key.assign(record.tool).append(":").append(record.id);
    auto const row = lookup.find(key);
    if (!row)
        return;
    take_times(record, *row);
    take_desktop_facts(record, *row);
    fill_gaps(record, *row);
    take_title(record, *row);
    take_account(record, *row);
}

// What the survivor of a fold takes from the record it drops: a real title
// over a missing one, the transcript it does not name, and the live list's judgement over a page's, which may
// have read no tail; a session runs when either record saw it run.
void keep_what_the_other_knows(SessionRecord& survivor, SessionRecord& dropped)
{
    if (!has_real_title(survivor) && has_real_title(dropped))
        survivor.title = std::move(dropped.title);
    if (!survivor.transcript)
        survivor.transcript = std::move(dropped.transcript);
    survivor.running = survivor.running || dropped.running;
    if (dropped.live_judged && !survivor.live_judged) {
        survivor.wait_items = std::move(dropped.wait_items);
        if (dropped.live)
            survivor.live = std::move(dropped.live);
        survivor.live_judged = true;
    } else if (!survivor.live) {
        survivor.live = std::move(dropped.live);
    }
}

// later is the record met after kept; the survivor goes into kept.
void fold_into(SessionRecord& kept, SessionRecord later)
{
    auto const started = later.started_ts > 0 ? later.started_ts : kept.started_ts;
    auto const updated = std::isnan(kept.updated) || later.updated > kept.updated ? later.updated : kept.updated;

    bool const claude = is_claude(kept);
    std::vector<WaitItem> items;
    bool offers = false;
    bool live_wait_only = false;
    bool scheduled = false;
    if (claude) {
        offers = kept.asks_are_offers || later.asks_are_offers;
        items = claude::merge_wait_items(kept.wait_items, later.wait_items, offers);
        live_wait_only = (kept.live_wait_only || later.live_wait_only) && items.size() == 1;
        scheduled = kept.origin == "scheduled" || later.origin == "scheduled";
    }

    // The desktop app's record knows more than a transcript's; between equals
    // the later one (a newest page's, read after the cursor pages) wins.
    bool const later_survives = later.surface == "desktop" || kept.surface != "desktop";
    auto dropped = later_survives ? std::exchange(kept, std::move(later)) : std::move(later);
    keep_what_the_other_knows(kept, dropped);

    kept.started_ts = started;
    kept.updated = updated;
    if (claude) {
        kept.wait_items = std::move(items);
        kept.asks_are_offers = offers;
        kept.live_wait_only = live_wait_only;
        if (scheduled)
            kept.origin = "scheduled";
    }
}

// Whether the future-time rule drops the same reader times at then and now:
// no time lies past the edge of the one and not of the other.
bool drops_the_same(std::vector<SessionRecord> const& records, double then, double now)
{
    auto const low = std::min(then, now) + kFutureSlackSeconds;
    auto const high = std::max(then, now) + kFutureSlackSeconds;
    auto between = [&](double t) { return t > low && t <= high; };
    return std::ranges::none_of(
        records, [&](SessionRecord const& record) { return between(record.updated) || between(record.started_ts); });
}

// The newest page's records come last, and they are the ones that turn
// from one pass to the next: compared from the end, two lists that differ
// there are told apart at once.
bool same_records(std::vector<SessionRecord> const& a, std::vector<SessionRecord> const& b)
{
    return a.size() == b.size() && std::equal(a.rbegin(), a.rend(), b.rbegin());
}

// A cheap print of the readers' records, equal for equal lists (times by
// their value, -0 as 0): lists whose prints differ are different, while
// equal prints still need the full comparison.
std::uint64_t readers_print(std::vector<SessionRecord> const& records)
{
    std::uint64_t print = records.size();
    auto mix = [&](std::uint64_t value) { print = (print ^ value) * 0x100000001b3ULL + (print >> 29); };
    auto time = [&](double t) { mix(t == 0 ? 0 : std::bit_cast<std::uint64_t>(t)); };
    std::hash<std::string_view> const text;
    for (auto const& record : records) {
        mix(text(record.tool));
        mix(text(record.id));
        mix(text(record.account));
        mix(text(record.surface));
        mix(record.source ? text(*record.source) : 1);
        mix(record.title.is_string() ? text(record.title.get_ref<std::string const&>()) : 2);
        mix(record.wait_items.size());
        mix((record.running ? 1U : 0U) | (record.live_judged ? 2U : 0U) | (record.archived ? 4U : 0U));
        time(record.updated);
        time(record.started_ts);
        time(record.source_ts);
    }
    return print;
}

// The last pass's resident sessions and what they were made from. The
// readers' records are copied to be kept only once a list's print has come
// twice in a row: a list that turns from pass to pass (the newest page's
// window does) would otherwise be copied for nothing each pass.
class KeptResidents {
public:
    std::optional<ResidentSessions> find(
        std::uint64_t generation, std::vector<SessionRecord> const& records, std::uint64_t print, double now)
    {
        std::lock_guard held(m_lock);
        if (generation == 0 || generation != m_generation || !m_made || print != m_print
            || !same_records(records, m_readers_gave) || !drops_the_same(records, m_now, now))
            return std::nullopt;
        return *m_made;
    }

    // Whether the last pass's readers gave a list of this print.
    bool came_before(std::uint64_t print)
    {
        std::lock_guard held(m_lock);
        return m_printed && print == m_print;
    }

    void keep(std::uint64_t generation, std::uint64_t print, std::vector<SessionRecord> readers_gave, double now,
        ResidentSessions const& made)
    {
        std::lock_guard held(m_lock);
        m_generation = generation;
        m_print = print;
        m_printed = true;
        m_readers_gave = std::move(readers_gave);
        m_now = now;
        m_made = made;
    }

    // A pass whose list is not kept: only its print, for the next pass.
    void note(std::uint64_t print)
    {
        std::lock_guard held(m_lock);
        m_generation = 0;
        m_print = print;
        m_printed = true;
        m_readers_gave.clear();
        m_made.reset();
    }

    void clear()
    {
        std::lock_guard held(m_lock);
        m_generation = 0;
        m_printed = false;
        m_readers_gave.clear();
        m_made.reset();
    }

private:
    std::mutex m_lock;
    std::uint64_t m_generation = 0;
    std::uint64_t m_print = 0;
    bool m_printed = false;
    std::vector<SessionRecord> m_readers_gave;
    double m_now = 0;
    std::optional<ResidentSessions> m_made;
    cache::ResetHook m_reset_hook {[this] { clear(); }};
};

KeptResidents& kept_residents()
{
    static KeptResidents kept;
    return kept;
}

} // namespace

std::string_view identity_tool_word(std::string_view tool)
{
    if (tool == "claude" || tool == "codex" || tool == "opencode")
        return tool;
    return "antigravity";
}

SessionIdentity session_identity(std::string_view tool, std::string_view id, std::string_view account)
{
    return {std::string(identity_tool_word(tool)), std::string(id), std::string(account)};
}

SeenThisPass seen_this_pass(std::vector<SessionRecord> const& records)
{
    SeenThisPass seen;
    seen.reserve(records.size());
    for (auto const& record : records)
        seen.insert(session_identity(record.tool, record.id, record.account));
    return seen;
}

namespace {

// The steps with the catalog's content generation read before them: read
// once for all of them in a pass.
void complete_at(
    std::vector<SessionRecord>& records, catalog::MetadataCatalog& catalog, double now, std::uint64_t generation)
{
    // One read transaction for all the look-ups: on its own, each statement
    // would take the file's lock and look for a journal again. Without it
    // (a transaction already open) they still read the same rows.
    auto reads = SqliteTransaction::begin(catalog.conn, SqliteBegin::Deferred);
    {
        StoredRowLookup lookup(catalog, generation);
        std::string key;
        for (auto& record : records)
            complete_record(record, lookup, now, key);
    }
    if (reads)
        (void)reads->commit();
}

Result<void> top_up_at(std::vector<SessionRecord>& records, catalog::MetadataCatalog& catalog,
    catalog::CatalogLog const& log, std::uint64_t generation)
{
    // The ranking reads the whole view; its rows are kept while the catalog's
    // content generation stays, for as many free places.
    static catalog::GenerationMemo<SqliteRows> kept;
    auto const free_places = records.size() < kResidentSessions ? kResidentSessions - records.size() : 0;
    auto const memo_key = std::to_string(free_places);
    auto found = kept.find(generation, memo_key);
    if (!found) {
        found = VORNA_TRY(top_up_rows(catalog.conn, free_places, kTopUpPerRoot));
        kept.keep(generation, memo_key, *found);
    }
    auto& rows = *found;
    if (rows.empty())
        return {};

    std::unordered_set<std::string> present;
    present.reserve(records.size());
    for (auto const& record : records)
        present.insert(session_key(record));
    // Picked sessions that are resident already are passed over unread.
    std::erase_if(rows, [&](SqliteRow const& row) {
        auto const* key = row.size() > 1 ? row[1].as_text() : nullptr;
        return key && present.contains(*key);
    });
    // One damaged stored row must not fail every scan from now on.
    for (auto const& row : catalog::collect_catalog_rows_skipping(rows, 1, log))
        if (!present.contains(row.key))
            records.push_back(catalog::session_from_row(row));
    return {};
}

// The places of the kept records, looked up by a record's tool and id
// without copying them: the tool and id of a kept place are those it was
// placed by, whichever of the folded records survives there.
struct ToolAndId {
    std::string_view tool;
    std::string_view id;
};

struct PlaceHash {
    using is_transparent = void;
    std::vector<SessionRecord> const* kept;
    std::size_t operator()(ToolAndId const& name) const noexcept
    {
        auto const seed = std::hash<std::string_view> {}(name.tool);
        return seed ^ (std::hash<std::string_view> {}(name.id) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    }
    std::size_t operator()(std::size_t place) const noexcept
    {
        auto const& record = (*kept)[place];
        return (*this)(ToolAndId {record.tool, record.id});
    }
};

struct PlaceEqual {
    using is_transparent = void;
    std::vector<SessionRecord> const* kept;
    ToolAndId name(ToolAndId const& given) const { return given; }
    ToolAndId name(std::size_t place) const
    {
        auto const& record = (*kept)[place];
        return {record.tool, record.id};
    }
    template <class A, class B>
    bool operator()(A const& a, B const& b) const
    {
        auto const left = name(a);
        auto const right = name(b);
        return left.tool == right.tool && left.id == right.id;
    }
};

// The last pass's identities, shared with every pass that has the same: a
// pass that changed nothing is given them without building them again.
class KeptSeen {
public:
    std::shared_ptr<SeenThisPass const> seen(std::vector<SessionRecord> const& records)
    {
        auto last = kept();
        if (last && same_identities(*last, records))
            return last;
        auto made = std::make_shared<SeenThisPass const>(seen_this_pass(records));
        std::lock_guard held(m_lock);
        m_seen = made;
        return made;
    }

    void clear()
    {
        std::lock_guard held(m_lock);
        m_seen = nullptr;
    }

private:
    std::shared_ptr<SeenThisPass const> kept()
    {
        std::lock_guard held(m_lock);
        return m_seen;
    }

    // Whether the records' identities are those of seen, every one of them:
    // each is looked up through one identity whose texts are written over.
    static bool same_identities(SeenThisPass const& seen, std::vector<SessionRecord> const& records)
    {
        SessionIdentity probe;
        std::vector<SessionIdentity const*> met;
        met.reserve(records.size());
        for (auto const& record : records) {
            std::get<0>(probe).assign(identity_tool_word(record.tool));
            std::get<1>(probe).assign(record.id);
            std::get<2>(probe).assign(record.account);
            auto found = seen.find(probe);
            if (found == seen.end())
                return false;
            met.push_back(&*found);
        }
        std::ranges::sort(met);
        auto const distinct = static_cast<std::size_t>(std::ranges::distance(met.begin(), std::ranges::unique(met).begin()));
        return distinct == seen.size();
    }

    std::mutex m_lock;
    std::shared_ptr<SeenThisPass const> m_seen;
    cache::ResetHook m_reset_hook {[this] { clear(); }};
};

KeptSeen& kept_seen()
{
    static KeptSeen kept;
    return kept;
}

} // namespace

void complete_from_catalog(std::vector<SessionRecord>& records, catalog::MetadataCatalog& catalog, double now)
{
    complete_at(records, catalog, now, catalog::content_generation(catalog));
}

std::vector<SessionRecord> fold_duplicate_records(std::vector<SessionRecord> records)
{
    // Folded in place: a record before the first duplicate stays where it is.
    std::unordered_set<std::size_t, PlaceHash, PlaceEqual> place(
        records.size(), PlaceHash {&records}, PlaceEqual {&records});
    std::size_t kept = 0;
    for (std::size_t at = 0; at < records.size(); ++at) {
        auto found = place.find(ToolAndId {records[at].tool, records[at].id});
        if (found != place.end()) {
            fold_into(records[*found], std::move(records[at]));
            continue;
        }
        if (kept != at)
            records[kept] = std::move(records[at]);
        place.insert(kept++);
    }
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
    return records;
}

Result<void> top_up_from_catalog(std::vector<SessionRecord>& records, catalog::MetadataCatalog& catalog,
    catalog::CatalogLog const& log)
{
    return top_up_at(records, catalog, log, catalog::content_generation(catalog));
}

Result<ResidentSessions> resident_sessions(catalog::MetadataCatalog& catalog, std::vector<SessionRecord> records,
    double now, catalog::CatalogLog const& log)
{
    auto const generation = catalog::content_generation(catalog);
    auto const print = readers_print(records);
    auto& kept = kept_residents();
    if (auto found = kept.find(generation, records, print, now))
        return std::move(*found);
    auto readers_gave = generation != 0 && kept.came_before(print) ? std::optional(records) : std::nullopt;
    ResidentSessions resident;
    resident.seen = kept_seen().seen(records);
    complete_at(records, catalog, now, generation);
    resident.records = fold_duplicate_records(std::move(records));
    VORNA_TRY(top_up_at(resident.records, catalog, log, generation));
    // The steps read the catalog only: its generation is still the one the
    // answer was made from, unless another connection wrote meanwhile.
    if (readers_gave && catalog::content_generation(catalog) == generation)
        kept.keep(generation, print, std::move(*readers_gave), now, resident);
    else
        kept.note(print);
    return resident;
}

} // namespace vorna::scanner::pass
