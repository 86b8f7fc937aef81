#include "engine/catalog/paging.h"

#include "engine/catalog/views.h"
#include "engine/foundations/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <variant>

namespace vorna::scanner::catalog {

namespace {

using json = nlohmann::json;

constexpr std::string_view kAvailableView = "temp.available_catalog";
constexpr std::string_view kActiveView = "temp.active_catalog";

std::string page_order(bool within_project)
{
    if (!within_project)
        return "updated DESC,key DESC";
    return "updated DESC,(" + std::string(kUndatedOrder) + ") DESC,key DESC";
}

// A stored root is always UTF-8 text, so an alias root that is not can match
// nothing and is left out of the JSON list.
std::string alias_root_list(std::span<std::string const> roots)
{
    json list = json::array();
    for (auto const& root : roots)
        if (text::is_valid_utf8(root))
            list.push_back(root);
    return list.dump();
}

bool alias_roots_in_budget(std::span<std::string const> roots)
{
    return roots.size() <= kAliasRootCap
        && std::ranges::all_of(roots, [](std::string const& root) { return root.size() <= kAliasRootBudget; });
}

std::optional<double> finite_number(json const& value)
{
    if (!value.is_number())
        return std::nullopt;
    auto number = value.get<double>();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

// The row values compare as a tuple, which is exactly "after the cursor's row"
// in page order and lets SQLite walk its date index from the cursor on.
void append_cursor_condition(CatalogCondition& condition, MetadataCursor const& cursor)
{
    if (cursor.undated) {
        condition.sql += " AND (updated,(" + std::string(kUndatedOrder) + "),key)<(?,?,?)";
        condition.params.emplace_back(cursor.updated);
        condition.params.emplace_back(*cursor.undated);
    } else {
        condition.sql += " AND (updated,key)<(?,?)";
        condition.params.emplace_back(cursor.updated);
    }
    condition.params.emplace_back(cursor.key);
}

std::int64_t limit_of(std::size_t page_size)
{
    return static_cast<std::int64_t>(
        std::min<std::size_t>(page_size, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())));
}

bool has_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

int kind_rank(SqliteValue::Kind kind)
{
    switch (kind) {
    case SqliteValue::Kind::Null:
        return 0;
    case SqliteValue::Kind::Integer:
    case SqliteValue::Kind::Float:
        return 1;
    case SqliteValue::Kind::Text:
        return 2;
    case SqliteValue::Kind::Blob:
        break;
    }
    return 3;
}

// --- searching over all projects ---

// The name the search's own function goes by on a connection.
constexpr std::string_view kFoldedSearch = "vorna_folded_search";

char folded(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Whether instr(lower(hay),lower(needle))>0 for texts as lower() reads
// them: SQLite's built-in lower() folds ASCII letters only and keeps the
// length, and instr() tries the needle at the start and at every byte that
// does not continue a UTF-8 sequence.
bool folded_instr(std::string_view hay, std::string_view needle)
{
    if (needle.empty())
        return true;
    if (needle.size() > hay.size())
        return false;
    auto matches_at = [&](std::size_t at) {
        for (std::size_t i = 1; i < needle.size(); ++i) {
            if (folded(hay[at + i]) != folded(needle[i]))
                return false;
        }
        return true;
    };
    // A needle that itself starts inside a UTF-8 sequence is only ever tried at the start.
    if ((static_cast<unsigned char>(needle[0]) & 0xC0) == 0x80)
        return hay[0] == needle[0] && matches_at(0);
    char const first = folded(needle[0]);
    char const other = first >= 'a' && first <= 'z' ? static_cast<char>(first - ('a' - 'A')) : first;
    std::size_t const last = hay.size() - needle.size();
    for (std::size_t at = 0; at <= last; ++at) {
        // The first byte in either case, found by the library's fast search.
        auto const* lower = static_cast<char const*>(std::memchr(hay.data() + at, first, last - at + 1));
        auto const* upper = other == first ? nullptr
                                           : static_cast<char const*>(std::memchr(hay.data() + at, other, last - at + 1));
        auto const* next = lower && upper ? std::min(lower, upper) : (lower ? lower : upper);
        if (!next)
            return false;
        at = static_cast<std::size_t>(next - hay.data());
        if (matches_at(at))
            return true;
    }
    return false;
}

// The search's condition on a row, as one SQL function of its title, its
// project name and the search text:
// instr(lower(title),lower(q))>0 OR instr(lower(project_name),lower(q))>0,
// NULL where SQL's OR gives NULL. It saves the lowered copies that cost a
// search most of its time.
void folded_search(SqliteFunctionCall& call)
{
    // lower() reads its argument as text, numbers and blobs included.
    auto const needle = call.text(2);
    if (!needle)
        return;
    bool unknown = false;
    for (std::size_t column = 0; column < 2; ++column) {
        auto const hay = call.text(column);
        if (!hay) {
            unknown = true;
            continue;
        }
        if (folded_instr(*hay, *needle)) {
            call.answer_integer(1);
            return;
        }
    }
    if (!unknown)
        call.answer_integer(0);
}

// The search's function on this connection, registered the first time. It
// keeps no state, so staying registered does no harm.
[[nodiscard]] bool has_folded_search(SqliteConn& conn)
{
    auto probe = sqlite_query_rows(conn, "SELECT " + std::string(kFoldedSearch) + "('x','Ab','b')");
    if (probe)
        return !probe->empty() && !probe->front().empty() && probe->front().front().as_integer() == 1;
    return sqlite_create_function(conn, kFoldedSearch, 3, {.deterministic = true, .direct_only = true}, &folded_search)
        .has_value();
}

// Whether lower() on this connection is SQLite's own, folding ASCII letters
// only; with another one (ICU's) the page query keeps its own condition.
[[nodiscard]] bool lower_is_ascii(SqliteConn& conn)
{
    std::string const probe = "AZ@[`{az\xC3\x80\xC3\xA0\xC4\xB0\xCE\xA3\xE1\xBA\x9E";
    std::string const want = "az@[`{az\xC3\x80\xC3\xA0\xC4\xB0\xCE\xA3\xE1\xBA\x9E";
    auto rows = sqlite_query_rows(conn, "SELECT lower(?1)", {probe});
    return rows && rows->size() == 1 && rows->front().size() == 1 && rows->front().front().as_text()
        && *rows->front().front().as_text() == want;
}

// Counts of read-only connections, kept for the state of the catalog their
// snapshot saw, the listing and the filter: the pages after the first of a
// search or a project's history count nothing again.
GenerationMemo<SqliteValue>& kept_counts()
{
    static GenerationMemo<SqliteValue> kept;
    return kept;
}

// A parameter as a member of a kept count's key, its kind included; none for
// a text that is not UTF-8, which the key's JSON could not tell apart.
std::optional<json> param_key(SqliteParam const& param)
{
    if (auto const* text = std::get_if<std::string>(&param))
        return text::is_valid_utf8(*text) ? std::optional(json::array({"t", *text})) : std::nullopt;
    if (auto const* integer = std::get_if<std::int64_t>(&param))
        return json::array({"i", *integer});
    if (auto const* real = std::get_if<double>(&param))
        return json::array({"r", *real});
    if (std::holds_alternative<SqliteBlob>(param))
        return std::nullopt;
    return json(nullptr);
}

// The key a count is kept under: the listing, the statement and its values.
std::optional<std::string> count_key(std::string const& identity, std::string const& sql, SqliteParams const& params)
{
    json key = json::array({identity, sql});
    for (auto const& param : params) {
        auto member = param_key(param);
        if (!member)
            return std::nullopt;
        key.push_back(std::move(*member));
    }
    return key.dump();
}

// The query's filter, as catalog_filter_sql writes it.
[[nodiscard]] Result<CatalogCondition> query_filter(CatalogPageQuery const& query)
{
    std::optional<std::string_view> search;
    if (query.search)
        search = *query.search;
    std::optional<std::string_view> root;
    if (query.project_root)
        root = *query.project_root;
    return catalog_filter_sql(search, query.alias_roots, root, query.open_only);
}

// Whether the filter holds the search's condition: a search that is not blank.
bool is_search(CatalogPageQuery const& query)
{
    return query.search && !text::trim(*query.search).empty();
}

// Whether the search's own function can stand for the filter's search
// condition on this connection.
[[nodiscard]] bool folded_search_applies(SqliteConn& conn, std::string_view search)
{
    // A NUL byte fails the filter's binding; that failure is the answer.
    return !has_nul(search) && lower_is_ascii(conn) && has_folded_search(conn);
}

// The search's condition as catalog_filter_sql writes it, with the search's
// own function for its instr(lower(…)) terms.
void add_folded_search(CatalogCondition& condition, CatalogPageQuery const& query)
{
    condition.sql += " AND (" + std::string(kFoldedSearch) + "(title,project_name,?)";
    condition.params.emplace_back(*query.search);
    if (!query.alias_roots.empty()) {
        condition.sql += " OR root IN (SELECT value FROM json_each(?))";
        condition.params.emplace_back(alias_root_list(query.alias_roots));
    }
    condition.sql += ")";
}

// The date index is walked a stretch of this many rows first. After it, the
// rest is walked on, or read in one pass over the table, whichever costs
// less: walking looks each row up in date order, scattered over the table,
// while the pass reads every page once. Costs count rows, a page that must
// be read in costing this many more.
constexpr std::int64_t kFirstStretch = 2'048;
constexpr double kPageReadCost = 12;
// Looking a row up from the index costs about twice what the pass pays for it.
constexpr double kLookupCost = 2;

std::optional<double> number_of(SqliteConn& conn, std::string_view sql)
{
    auto rows = sqlite_query_rows(conn, sql);
    if (!rows || rows->empty() || rows->front().empty() || !rows->front().front().as_integer())
        return std::nullopt;
    return static_cast<double>(*rows->front().front().as_integer());
}

// Whether one pass over the table beats walking on, after a stretch of rows
// that gave matches of the wanted ones at the cost of misses page reads.
[[nodiscard]] bool pass_is_cheaper(SqliteConn& conn, double stretch, double matches, double wanted, double misses)
{
    auto const rows = number_of(conn, "SELECT count(*) FROM main.catalog");
    auto const pages = number_of(conn, "PRAGMA page_count");
    if (!rows || !pages)
        return false;
    double to_walk = std::max(0.0, *rows - stretch);
    if (matches > 0)
        to_walk = std::min(to_walk, stretch * (wanted - matches) / matches);
    double const walking = to_walk * (kLookupCost + kPageReadCost * misses / stretch);
    double const pass = *rows + kPageReadCost * *pages;
    return walking > pass;
}

// A search page over all projects: the page query with the search's own
// function for its condition, in stretches. None when something is off the
// usual path; the page query itself then answers, errors included.
std::optional<Result<std::vector<Row>>> searched_page(MetadataCatalog& catalog, CatalogPageQuery const& query,
    std::optional<MetadataCursor> const& cursor)
{
    auto& conn = catalog.conn;
    if (query.page_size == 0 || !folded_search_applies(conn, *query.search))
        return std::nullopt;
    auto const source = std::string(query.active ? kActiveView : kAvailableView);
    auto const limit = limit_of(query.page_size);

    // The rows the page may hold, and the search among them.
    CatalogCondition base {"1=1", {}};
    if (query.open_only)
        base.sql += " AND archived=0";
    CatalogCondition search = base;
    add_folded_search(search, query);
    auto after = [](CatalogCondition condition, std::optional<MetadataCursor> const& from) {
        if (from)
            append_cursor_condition(condition, *from);
        return condition;
    };
    auto rows_of = [&](CatalogCondition const& condition, std::string_view order, std::int64_t count) {
        auto params = condition.params;
        params.emplace_back(count);
        return sqlite_query_rows(conn,
            "SELECT row FROM " + source + " WHERE " + condition.sql + " ORDER BY " + std::string(order) + " LIMIT ?",
            params);
    };

    // The stretches split the rows at a row value, which no NULL key
    // compares with; such a table is left to the page query.
    auto const null_keys = number_of(conn, "SELECT count(*) FROM main.catalog WHERE key IS NULL");
    if (!null_keys || *null_keys > 0)
        return std::nullopt;

    // Where the first stretch ends: its last row of the table in page order.
    // Any row splits the rows after the cursor in two, and the table's rows
    // are counted without the view's condition, which may read row texts.
    // The stretches read the view, so that they fail wherever the page
    // query, walking the view until its page is full, would fail.
    CatalogCondition const from_cursor = after(base, cursor);
    std::optional<std::array<KeptValue, 2>> boundary;
    auto found = sqlite_for_each_row(conn,
        "SELECT updated, key FROM main.catalog WHERE " + from_cursor.sql + " ORDER BY " + page_order(false)
            + " LIMIT 1 OFFSET " + std::to_string(kFirstStretch - 1),
        from_cursor.params, [&](ScanRow row) {
            boundary = std::array<KeptValue, 2> {KeptValue(row[0]), KeptValue(row[1])};
            return false;
        });
    if (!found)
        return std::nullopt;
    CatalogCondition const searched = after(search, cursor);
    if (!boundary) {
        auto rows = rows_of(searched, page_order(false), limit);
        if (!rows)
            return std::nullopt;
        return collect_kept_catalog_rows(*rows);
    }

    auto with_boundary = [&](CatalogCondition condition, std::string_view comparison) {
        condition.sql += " AND " + std::string(comparison) + "(?,?)";
        condition.params.push_back((*boundary)[0].sqlite().data);
        condition.params.push_back((*boundary)[1].sqlite().data);
        return condition;
    };
    auto const misses_before = sqlite_cache_misses(conn);
    auto first = rows_of(with_boundary(searched, "(updated,key)>="), page_order(false), limit);
    if (!first)
        return std::nullopt;
    auto const misses = static_cast<double>(sqlite_cache_misses(conn) - misses_before);
    auto page = std::move(*first);
    if (page.size() < static_cast<std::size_t>(limit)) {
        auto const rest_limit = limit - static_cast<std::int64_t>(page.size());
        // The unary plus keeps SQLite off the date index: the pass reads the
        // table as it lies and sorts what matches.
        auto rest = pass_is_cheaper(conn, static_cast<double>(kFirstStretch), static_cast<double>(page.size()),
                        static_cast<double>(limit), misses)
            ? rows_of(with_boundary(search, "(+updated,+key)<"), "+updated DESC,+key DESC", rest_limit)
            : rows_of(with_boundary(search, "(updated,key)<"), page_order(false), rest_limit);
        if (!rest)
            return std::nullopt;
        page.insert(page.end(), std::make_move_iterator(rest->begin()), std::make_move_iterator(rest->end()));
    }
    return collect_kept_catalog_rows(page);
}

} // namespace

int compare_scan_values(ScanValue const& a, ScanValue const& b)
{
    using Kind = SqliteValue::Kind;
    int const rank = kind_rank(a.kind);
    int const other = kind_rank(b.kind);
    if (rank != other)
        return rank < other ? -1 : 1;
    if (rank == 0)
        return 0;
    if (rank > 1) {
        int const order = a.bytes.compare(b.bytes);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    if (a.kind == Kind::Integer && b.kind == Kind::Integer)
        return a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
    if (a.kind == Kind::Float && b.kind == Kind::Float)
        return a.real < b.real ? -1 : (a.real > b.real ? 1 : 0);
    if (a.kind == Kind::Integer)
        return sqlite_compare_integer_real(a.integer, b.real);
    return -sqlite_compare_integer_real(b.integer, a.real);
}

SqliteValue KeptValue::sqlite() const
{
    switch (m_view.kind) {
    case SqliteValue::Kind::Integer:
        return SqliteValue::integer(m_view.integer);
    case SqliteValue::Kind::Float:
        return SqliteValue::floating(m_view.real);
    case SqliteValue::Kind::Text:
        return SqliteValue::text(m_bytes);
    case SqliteValue::Kind::Blob:
        return SqliteValue::blob(m_bytes);
    case SqliteValue::Kind::Null:
        break;
    }
    return SqliteValue::null();
}

std::optional<Row> catalog_row_by_key(MetadataCatalog& catalog, std::string_view key)
{
    if (key.size() > kLookupKeyBudget)
        return std::nullopt;
    auto rows = sqlite_query_rows(catalog.conn, "SELECT row FROM temp.available_catalog WHERE key=? LIMIT 1",
        {std::string(key)});
    if (!rows)
        return std::nullopt;
    return first_row_in_results(*rows);
}

Result<CatalogCondition> catalog_filter_sql(std::optional<std::string_view> search,
    std::span<std::string const> alias_roots, std::optional<std::string_view> project_root, bool open_only)
{
    CatalogCondition condition {"1=1", {}};
    if (project_root) {
        if (project_root->size() > kProjectRootBudget)
            return fail(std::string(kProjectRootExceedsBudget));
        condition.sql += " AND root=?";
        condition.params.emplace_back(std::string(*project_root));
    }
    if (open_only)
        condition.sql += " AND archived=0";
    if (search && !text::trim(*search).empty()) {
        if (search->size() > kSearchBudget)
            return fail(std::string(kQueryTooLong));
        // instr, not LIKE: the text is matched as it is, "%" and "_" included.
        condition.sql += " AND (instr(lower(title),lower(?))>0 OR instr(lower(project_name),lower(?))>0";
        condition.params.emplace_back(std::string(*search));
        condition.params.emplace_back(std::string(*search));
        if (!alias_roots.empty()) {
            condition.sql += " OR root IN (SELECT value FROM json_each(?))";
            condition.params.emplace_back(alias_root_list(alias_roots));
        }
        condition.sql += ")";
    }
    return condition;
}

std::optional<MetadataCursor> parse_metadata_cursor(std::string_view text, bool within_project)
{
    // The library would skip a byte-order mark; only JSON white space may surround the array.
    if (text.size() > kCursorBudget || text.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    auto value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    std::size_t const count = within_project ? 3 : 2;
    if (value.is_discarded() || !value.is_array() || value.size() != count || !value.back().is_string())
        return std::nullopt;
    MetadataCursor cursor;
    auto updated = finite_number(value[0]);
    if (!updated)
        return std::nullopt;
    cursor.updated = *updated;
    if (within_project) {
        cursor.undated = finite_number(value[1]);
        if (!cursor.undated)
            return std::nullopt;
    }
    cursor.key = value.back().get<std::string>();
    return cursor;
}

std::string metadata_cursor_text(Row const& last, bool within_project)
{
    json cursor = json::array({last.updated});
    if (within_project)
        cursor.push_back(last.updated == 0 ? last.started_ts : 0.0);
    cursor.push_back(last.key);
    return cursor.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<std::vector<Row>> catalog_page(MetadataCatalog& catalog, CatalogPageQuery const& query)
{
    if (!alias_roots_in_budget(query.alias_roots))
        return fail(std::string(kAliasRootsExceedBudget));
    auto condition = VORNA_TRY(query_filter(query));
    bool const within_project = query.project_root.has_value();
    std::optional<MetadataCursor> cursor;
    if (query.cursor) {
        cursor = parse_metadata_cursor(*query.cursor, within_project);
        if (!cursor)
            return fail(std::string(kInvalidCursor));
        append_cursor_condition(condition, *cursor);
    }
    // A search over all projects reads rows until its page fills, every row
    // when little matches; a project's rows are few.
    if (!within_project && is_search(query)) {
        if (auto page = searched_page(catalog, query, cursor))
            return std::move(*page);
    }

    auto const source = query.active ? kActiveView : kAvailableView;
    auto sql = "SELECT row FROM " + std::string(source) + " WHERE " + condition.sql + " ORDER BY "
        + page_order(within_project) + " LIMIT ?";
    condition.params.emplace_back(limit_of(query.page_size));
    auto rows = VORNA_TRY(sqlite_query_rows(catalog.conn, sql, condition.params));
    return collect_kept_catalog_rows(rows);
}

Result<SqliteValue> catalog_match_count(MetadataCatalog& catalog, CatalogPageQuery const& query,
    std::optional<std::uint64_t> available_rows)
{
    auto condition = VORNA_TRY(query_filter(query));
    bool const unfiltered = condition.sql == "1=1" && condition.params.empty();
    if (unfiltered && !query.active && available_rows
        && *available_rows <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return SqliteValue::integer(static_cast<std::int64_t>(*available_rows));
    if (is_search(query) && folded_search_applies(catalog.conn, *query.search)) {
        condition = {"1=1", {}};
        if (query.project_root) {
            condition.sql += " AND root=?";
            condition.params.emplace_back(*query.project_root);
        }
        if (query.open_only)
            condition.sql += " AND archived=0";
        add_folded_search(condition, query);
    }
    auto const source = query.active ? kActiveView : kAvailableView;
    auto const sql = "SELECT count(*) FROM " + std::string(source) + " WHERE " + condition.sql;
    // A file that holds a catalog has been written, so its counter is past 0, which keeps nothing.
    auto const stamp = sqlite_read_stamp(catalog.conn).value_or(0);
    auto const identity = stamp != 0 ? listing_identity(catalog, query.active) : std::nullopt;
    auto const key = identity ? count_key(*identity, sql, condition.params) : std::nullopt;
    return kept_counts().find_or_read(stamp, key, [&]() -> Result<SqliteValue> {
        auto rows = VORNA_TRY(sqlite_query_rows(catalog.conn, sql, condition.params));
        return rows.empty() || rows.front().empty() ? SqliteValue::null() : rows.front().front();
    });
}

} // namespace vorna::scanner::catalog
