/*
 * Turns catalog rows into JSON by appending to a single string, with no document built in between.
 * row_views pulls rows one at a time and passes each to append_row_view, which row_view also wraps
 * for a single row. There a MemberWriter places braces, commas and names while small helpers
 * derive the values that are not plain copies. Nothing sorts or checks the names, so the order of
 * calls in append_row_view is the order of the output.
 */
#include "engine/catalog/row_views.h"

#include "engine/foundations/text.h"
#include "engine/foundations/timefmt.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorna::scanner::catalog {

namespace {

// Writes one object's members in the order given, which must be byte order.
class MemberWriter {
public:
    explicit MemberWriter(std::string& out) : m_out(out) {}

    // The member's name; its value is the caller's to write.
    std::string& member(std::string_view name)
    {
        // Member names are ASCII letters and "_", which need no escape.
        m_out += m_first ? "{\"" : ",\"";
        m_first = false;
        m_out += name;
        m_out += "\":";
        return m_out;
    }

    // member returns the output string itself, so the value lands right after the colon just
    // written.
    void text(std::string_view name, std::string_view value) { text::append_json_string(member(name), value); }

    void optional_text(std::string_view name, std::optional<std::string> const& value)
    {
        if (value)
            text(name, *value);
        else
            null(name);
    }

    void time(std::string_view name, double t) { optional_text(name, timefmt::local_time_text_ms(t)); }

    void flag(std::string_view name, bool value) { member(name) += value ? "true" : "false"; }
    void count(std::string_view name, std::uint64_t value) { member(name) += std::to_string(value); }
    void null(std::string_view name) { member(name) += "null"; }
    // The opening brace comes only with the first member, so an object without members needs both
    // braces here. No destructor closes the object; the caller must.
    void close() { m_out += m_first ? "{}" : "}"; }

private:
    std::string& m_out;
    bool m_first = true;
};

// How the session was run, as the scan document's "app" member names it.
std::string_view app_word(Row const& row)
{
    std::string_view const entry = row.entry ? std::string_view(*row.entry) : std::string_view();
    // For this tool the desktop test goes first: surface "desktop" with an entry starting with
    // "sdk" still gives "desktop". For other tools the entry plays no part.
    if (row.tool == "claude") {
        if (row.surface == "desktop" || entry == "claude-desktop")
            return "desktop";
        if (entry.starts_with("sdk"))
            return "automated";
        return "terminal";
    }
    return row.surface == "cli" ? "terminal" : "desktop";
}

std::optional<std::string> reason_kind(Row const& row)
{
    auto kind = row_reason_kind(row);
    if (kind && *kind == "offer")
        return "suggested";
    return kind;
}

// Writes only the value, so the name must already be in out. Parent "p1" gives {"id":"p1"}; its
// braces bypass the MemberWriter, whose comma state stays that of the outer object.
void spawned_from(std::string& out, Row const& row)
{
    if (!row.parent) {
        out += "null";
        return;
    }
    out += "{\"id\":";
    text::append_json_string(out, *row.parent);
    out += '}';
}

} // namespace

void append_row_view(std::string& out, Row const& row)
{
    MemberWriter view(out);
    view.text("account", row.account);
    view.text("app", app_word(row));
    view.flag("archived", row.archived);
    view.optional_text("cli_session_id", row.cli_id);
    view.optional_text("cwd", row.cwd);
    view.optional_text("entry", row.entry);
    view.flag("folder_gone", row.folder_gone);
    view.text("id", row.id);
    view.text("key", row.key);
    view.text("kind", "human");
    view.time("last_activity", row.updated);
    view.null("live");
    view.optional_text("local_id", row.local_id);
    view.flag("new", false);
    view.text("project", row.project_name);
    view.text("project_root", row.root);
    view.count("prompts", row.prompts);
    view.optional_text("purged", row.purged);
    view.null("reason");
    view.optional_text("reason_kind", reason_kind(row));
    spawned_from(view.member("spawned_from"), row);
    view.time("started_at", row.started_ts);
    view.text("status", row.status == "running" ? std::string_view("quiet") : std::string_view(row.status));
    view.count("subagents", row.subagents);
    view.text("surface", row.surface);
    view.text("time_bucket", "older");
    view.text("title", row.title);
    view.text("tool", row.tool);
    view.close();
}

std::string row_view(Row const& row)
{
    std::string out;
    append_row_view(out, row);
    return out;
}

Result<std::string> row_views(SqliteRows const& rows)
{
    std::string views = "[";
    std::size_t next = 0;
    // The outer empty result ends the loop; an inner one carries the error, which drops the views
    // written so far.
    while (auto row = next_catalog_row(rows, next)) {
        if (!*row)
            return fail(std::move(*row).error());
        // Anything beyond the "[" means a view precedes this one; no rows at all give "[]".
        if (views.size() > 1)
            views += ',';
        append_row_view(views, **row);
    }
    return views + "]";
}

} // namespace vorna::scanner::catalog
