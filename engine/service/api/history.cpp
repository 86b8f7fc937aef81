#include "engine/service/api/history.h"

#include "engine/catalog/coverage.h"
#include "engine/catalog/paging.h"
#include "engine/catalog/row_views.h"
#include "engine/catalog/views.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>

namespace vorna::api {

namespace {

namespace catalog = scanner::catalog;
using nlohmann::json;

// About what a page takes besides its rows, and what one row's view takes:
// enough room from the start for most pages.
constexpr std::size_t kPageHeadBytes = 2'048;
constexpr std::size_t kRowViewBytes = 800;

bool within(std::optional<std::string> const& text, std::size_t budget)
{
    return !text || text->size() <= budget;
}

// The hidden list's revision and its marks as the catalog's filter, copied
// under the hidden-list lock.
struct HiddenCut {
    std::uint64_t revision = 0;
    catalog::HiddenFilterLists lists;
};

HiddenCut hidden_cut(Engine& engine)
{
    return engine.hidden.with([](store::HiddenState const& hidden) {
        return HiddenCut {hidden.revision, catalog::hidden_filter_lists(hidden.sessions, hidden.projects)};
    });
}

std::uint64_t count_of(scanner::SqliteValue const& value)
{
    if (auto integer = value.as_integer())
        return *integer < 0 ? 0 : static_cast<std::uint64_t>(*integer);
    auto real = value.as_float();
    if (!real || std::isnan(*real) || *real <= 0)
        return 0;
    if (*real >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(*real);
}

// The page's rows by root, in byte order of the root, as the text of the
// "projects" array; each project is named after its first row on the page.
void append_projects(std::string& out, std::vector<catalog::Row> const& rows)
{
    // Stable, so that each project's rows keep their page order.
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t {0});
    std::ranges::stable_sort(order, {}, [&](std::size_t at) -> std::string const& { return rows[at].root; });
    out += '[';
    for (std::size_t at = 0; at < order.size(); ++at) {
        auto const& row = rows[order[at]];
        if (at > 0 && rows[order[at - 1]].root == row.root) {
            out += ',';
        } else {
            if (at > 0)
                out += "]},";
            out += "{\"name\":";
            scanner::text::append_json_string(out, row.project_name);
            out += ",\"root\":";
            scanner::text::append_json_string(out, row.root);
            out += ",\"sessions\":[";
        }
        catalog::append_row_view(out, row);
    }
    out += order.empty() ? "]" : "]}]";
}

} // namespace

std::optional<HistoryVisibility> history_visibility_of(std::string_view word)
{
    if (word == "active")
        return HistoryVisibility::Active;
    if (word == "all")
        return HistoryVisibility::All;
    return std::nullopt;
}

bool history_query_in_budget(HistoryQuery const& query)
{
    auto const root_in_budget = [](std::string const& root) { return root.size() <= catalog::kAliasRootBudget; };
    return within(query.query, catalog::kSearchBudget) && within(query.cursor, catalog::kCursorBudget)
        && query.roots.size() <= catalog::kAliasRootCap && std::ranges::all_of(query.roots, root_in_budget)
        && within(query.project_root, catalog::kProjectRootBudget);
}

Result<std::string> history_page(Engine& engine, HistoryQuery const& query)
{
    bool const active = query.visibility == HistoryVisibility::Active;
    std::optional<HiddenCut> cut;
    if (active)
        cut = hidden_cut(engine);

    auto reader = VORNA_TRY(catalog::apply_hidden_filter(catalog_path(engine),
        cut ? std::optional(cut->lists) : std::nullopt));
    catalog::CatalogPageQuery const page_query {
        .active = reader.hidden_view,
        .search = query.query,
        .cursor = query.cursor,
        .page_size = kHistoryPageSessions + 1,
        .alias_roots = query.roots,
        .project_root = query.project_root,
        .open_only = query.open_only,
    };
    auto rows = VORNA_TRY(catalog::catalog_page(reader, page_query));

    std::optional<std::string> next_cursor;
    if (rows.size() > kHistoryPageSessions) {
        rows.resize(kHistoryPageSessions);
        next_cursor = catalog::metadata_cursor_text(rows.back(), query.project_root.has_value());
    }
    auto const coverage = catalog::catalog_coverage(reader);
    // The coverage counted the available view: a page without a filter there needs no second count.
    std::optional<std::uint64_t> available_rows;
    if (coverage.aggregate_read)
        available_rows = coverage.indexed_sessions;
    auto const total = count_of(VORNA_TRY(catalog::catalog_match_count(reader, page_query, available_rows)));

    // The members in byte order of their names, as a JSON object dumps them.
    std::string page;
    page.reserve(kPageHeadBytes + rows.size() * kRowViewBytes);
    page += "{\"coverage\":";
    page += catalog::coverage_json(coverage).dump(-1, ' ', false, json::error_handler_t::replace);
    page += ",\"next_cursor\":";
    if (next_cursor)
        scanner::text::append_json_string(page, *next_cursor);
    else
        page += "null";
    page += ",\"projects\":";
    append_projects(page, rows);
    if (cut)
        page += ",\"revision\":" + std::to_string(cut->revision);
    page += ",\"total\":" + std::to_string(total) + "}";
    return page;
}

} // namespace vorna::api
