#include "engine/catalog/row_views.h"

#include "engine/foundations/timefmt.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorna::scanner::catalog {

namespace {

using json = nlohmann::json;

json optional_text(std::optional<std::string> const& text)
{
    return text ? json(*text) : json(nullptr);
}

json time_text(double t)
{
    auto text = timefmt::local_time_text_ms(t);
    return text ? json(*text) : json(nullptr);
}

// How the session was run, as the scan document's "app" member names it.
std::string_view app_word(Row const& row)
{
    std::string_view const entry = row.entry ? std::string_view(*row.entry) : std::string_view();
    if (row.tool == "claude") {
        if (row.surface == "desktop" || entry == "claude-desktop")
            return "desktop";
        if (entry.starts_with("sdk"))
            return "automated";
        return "terminal";
    }
    return row.surface == "cli" ? "terminal" : "desktop";
}

json reason_kind(Row const& row)
{
    auto kind = row_reason_kind(row);
    if (!kind)
        return nullptr;
    return *kind == "offer" ? "suggested" : *kind;
}

} // namespace

nlohmann::json row_view(Row const& row)
{
    json view = json::object();
    view["account"] = row.account;
    view["app"] = app_word(row);
    view["archived"] = row.archived;
    view["cli_session_id"] = optional_text(row.cli_id);
    view["cwd"] = optional_text(row.cwd);
    view["entry"] = optional_text(row.entry);
    view["folder_gone"] = row.folder_gone;
    view["id"] = row.id;
    view["key"] = row.key;
    view["kind"] = "human";
    view["last_activity"] = time_text(row.updated);
    view["live"] = nullptr;
    view["local_id"] = optional_text(row.local_id);
    view["new"] = false;
    view["project"] = row.project_name;
    view["project_root"] = row.root;
    view["prompts"] = row.prompts;
    view["purged"] = optional_text(row.purged);
    view["reason"] = nullptr;
    view["reason_kind"] = reason_kind(row);
    view["spawned_from"] = row.parent ? json {{"id", *row.parent}} : json(nullptr);
    view["started_at"] = time_text(row.started_ts);
    view["status"] = row.status == "running" ? std::string("quiet") : row.status;
    view["subagents"] = row.subagents;
    view["surface"] = row.surface;
    view["time_bucket"] = "older";
    view["title"] = row.title;
    view["tool"] = row.tool;
    return view;
}

Result<nlohmann::json> row_views(SqliteRows const& rows)
{
    json views = json::array();
    std::size_t next = 0;
    while (auto row = next_catalog_row(rows, next)) {
        if (!*row)
            return fail(std::move(*row).error());
        views.push_back(row_view(**row));
    }
    return views;
}

} // namespace vorna::scanner::catalog
