#include "engine/service/api/history.h"

#include "engine/catalog/coverage.h"
#include "engine/catalog/paging.h"
#include "engine/catalog/row_views.h"
#include "engine/catalog/views.h"
#include "engine/foundations/sqlite.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>

namespace vorna::api {

namespace {

namespace catalog = scanner::catalog;
using nlohmann::json;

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

// The page's rows by root, in byte order of the root; each project is named
// after its first row on the page.
json projects_of(std::vector<catalog::Row> const& rows)
{
    std::map<std::string, json> by_root;
    for (auto const& row : rows) {
        auto [project, added] = by_root.try_emplace(row.root);
        if (added)
            project->second = json {{"name", row.project_name}, {"root", row.root}, {"sessions", json::array()}};
        project->second["sessions"].push_back(catalog::row_view(row));
    }
    json projects = json::array();
    for (auto& [root, project] : by_root)
        projects.push_back(std::move(project));
    return projects;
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

    json next_cursor = nullptr;
    if (rows.size() > kHistoryPageSessions) {
        rows.resize(kHistoryPageSessions);
        next_cursor = catalog::metadata_cursor_text(rows.back(), query.project_root.has_value());
    }
    auto const coverage = catalog::catalog_coverage(reader);
    // The coverage counted the available view: a page without a filter there needs no second count.
    std::optional<std::uint64_t> available_rows;
    if (coverage.aggregate_read)
        available_rows = coverage.indexed_sessions;
    json page = {
        {"coverage", catalog::coverage_json(coverage)},
        {"next_cursor", std::move(next_cursor)},
        {"projects", projects_of(rows)},
        {"total", count_of(VORNA_TRY(catalog::catalog_match_count(reader, page_query, available_rows)))},
    };
    if (cut)
        page["revision"] = cut->revision;
    return page.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace vorna::api
