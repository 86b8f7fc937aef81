/*
 * Builds the parameterised SQL that lists catalog rows newest first, a page at a time, with
 * optional filters. In catalog_page, catalog_filter_sql starts the condition,
 * append_cursor_condition narrows it to what follows the caller's cursor, and the limit goes on
 * last. Placeholders are positional, so the text and the parameters must grow in the same order.
 * metadata_cursor_text turns a row into the cursor that parse_metadata_cursor reads back, and both
 * must be given the same within_project.
 */
#include "engine/scanner/catalog/paging.h"

#include "engine/scanner/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vorna::scanner::catalog {

namespace {

using json = nlohmann::json;

constexpr std::string_view kAvailableView = "temp.available_catalog";
constexpr std::string_view kActiveView = "temp.active_catalog";

// The key comes last so that rows with equal dates still have a fixed order. The terms must match
// the tuple in append_cursor_condition, or pages would skip or repeat rows.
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
        // After a cursor with updated 100 and key "b" come the rows below 100, and those at
        // exactly 100 whose key sorts before "b".
        condition.sql += " AND (updated,key)<(?,?)";
        condition.params.emplace_back(cursor.updated);
    }
    condition.params.emplace_back(cursor.key);
}

// SQLite reads a negative LIMIT as no limit, so a huge page size is held at the int64 maximum
// instead of wrapping to a negative number.
std::int64_t limit_of(std::size_t page_size)
{
    return static_cast<std::int64_t>(
        std::min<std::size_t>(page_size, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())));
}

} // namespace

// An oversized key, a failed query and a missing row all give none, so the caller cannot tell them
// apart.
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
    // The first term is always true, so each filter, and later the cursor, can be appended with
    // AND.
    CatalogCondition condition {"1=1", {}};
    if (project_root) {
        if (project_root->size() > kProjectRootBudget)
            return fail(std::string(kProjectRootExceedsBudget));
        condition.sql += " AND root=?";
        condition.params.emplace_back(std::string(*project_root));
    }
    if (open_only)
        condition.sql += " AND archived=0";
    // White space alone is no filter. Trimming serves this test only; the match uses the text with
    // its outer spaces.
    if (search && !text::trim(*search).empty()) {
        if (search->size() > kSearchBudget)
            return fail(std::string(kQueryTooLong));
        // instr, not LIKE: the text is matched as it is, "%" and "_" included.
        condition.sql += " AND (instr(lower(title),lower(?))>0 OR instr(lower(project_name),lower(?))>0";
        condition.params.emplace_back(std::string(*search));
        condition.params.emplace_back(std::string(*search));
        if (!alias_roots.empty()) {
            // Stays inside the parentheses, so alias roots widen the search match without
            // loosening the project and open filters. The list is bound as one JSON text, whatever
            // the number of roots.
            condition.sql += " OR root IN (SELECT value FROM json_each(?))";
            condition.params.emplace_back(alias_root_list(alias_roots));
        }
        condition.sql += ")";
    }
    return condition;
}

// Reads [updated, key], or [updated, undated, key] within a project. A cursor from the other kind
// of listing fails on the element count.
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
    // The middle number is started_ts for a row whose updated is 0, and 0 otherwise: updated 0 and
    // started_ts 50 give [0, 50, key].
    if (within_project)
        cursor.push_back(last.updated == 0 ? last.started_ts : 0.0);
    cursor.push_back(last.key);
    return cursor.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<std::vector<Row>> catalog_page(MetadataCatalog& catalog, CatalogPageQuery const& query)
{
    if (!alias_roots_in_budget(query.alias_roots))
        return fail(std::string(kAliasRootsExceedBudget));
    std::optional<std::string_view> search;
    if (query.search)
        search = *query.search;
    std::optional<std::string_view> root;
    if (query.project_root)
        root = *query.project_root;
    auto condition = VORNA_TRY(catalog_filter_sql(search, query.alias_roots, root, query.open_only));
    bool const within_project = query.project_root.has_value();
    if (query.cursor) {
        auto cursor = parse_metadata_cursor(*query.cursor, within_project);
        if (!cursor)
            return fail(std::string(kInvalidCursor));
        append_cursor_condition(condition, *cursor);
    }

    auto const source = query.active ? kActiveView : kAvailableView;
    auto sql = "SELECT row FROM " + std::string(source) + " WHERE " + condition.sql + " ORDER BY "
        + page_order(within_project) + " LIMIT ?";
    // The LIMIT placeholder stands last in the text, so its value must follow those of the filters
    // and the cursor.
    condition.params.emplace_back(limit_of(query.page_size));
    auto rows = VORNA_TRY(sqlite_query_rows(catalog.conn, sql, condition.params));
    return collect_catalog_rows(rows);
}

} // namespace vorna::scanner::catalog
