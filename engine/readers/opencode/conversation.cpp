/*
 * Reads one page of a session's messages from an OpenCode database and flattens it into records:
 * one for each text part that is kept, and one with no text set for each tool part of an agent.
 * Both entry points open their own read-only connection through the guard and check the table
 * layout first. The page of messages is read before the parts of those messages, and the two are
 * joined in memory in message order.
 */
#include "engine/readers/opencode/conversation.h"

#include "engine/foundations/sqlite.h"
#include "engine/foundations/text.h"

#include <cmath>
#include <limits>
#include <map>

namespace vorna::scanner::opencode {

namespace {

std::optional<std::int64_t> whole_number(SqliteValue const& value)
{
    if (auto integer = value.as_integer())
        return *integer;
    if (auto real = value.as_float()) {
        if (std::isnan(*real))
            return std::nullopt;
        double cut = std::trunc(*real);
        // Casting a double outside the 64-bit range is undefined, so both ends saturate first,
        // infinities included. Within it, 1.9 gives 1 and -1.9 gives -1.
        if (cut >= 9.2233720368547758e18)
            return std::numeric_limits<std::int64_t>::max();
        if (cut <= -9.2233720368547758e18)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(cut);
    }
    return std::nullopt;
}

std::optional<std::string> trimmed_text(SqliteValue const& value)
{
    auto const* text = value.as_text();
    if (!text)
        return std::nullopt;
    auto kept = text::trim(*text);
    // Blank text reads as absent, so a model or effort is either unset or has content.
    if (kept.empty())
        return std::nullopt;
    return std::string(kept);
}

Result<std::uint64_t> count_messages(SqliteConn& conn, std::string const& id)
{
    auto rows = sqlite_query_rows(conn, "select count(*) from message where session_id = ?1", {id});
    if (!rows)
        return std::unexpected(rows.error().message);
    if (rows->empty())
        return 0;
    return sqlite_cell_count(sqlite_cell(rows->front(), 0));
}

Result<SqliteConn> open_checked(ReadGuard& guard, std::string const& database)
{
    auto conn = open_sqlite_readonly(guard, database, kConversationBusyMs);
    if (!conn)
        return std::unexpected(conn.error());
    // Checked up front so that an unknown layout gives one clear error instead of a failed query.
    // time_updated is not required, since the query falls back to time_created.
    for (auto const& [table, needed] : {std::pair {"message", std::vector<char const*> {"id", "session_id", "time_created", "data"}},
             std::pair {"part", std::vector<char const*> {"id", "message_id", "data"}}}) {
        auto columns = sqlite_table_columns(*conn, table);
        if (!columns)
            return std::unexpected(columns.error());
        for (auto const* column : needed)
            if (!columns->contains(column))
                return std::unexpected(std::string("unsupported message layout"));
    }
    return conn;
}

} // namespace

Result<OpenCodeMessages> query_opencode_messages(ReadGuard& guard, std::string const& database,
    std::string_view session_id, bool has_cursor, std::uint64_t offset, std::uint64_t limit)
{
    auto conn = open_checked(guard, database);
    if (!conn)
        return std::unexpected(conn.error());
    auto message_columns = sqlite_table_columns(*conn, "message");
    if (!message_columns)
        return std::unexpected(message_columns.error());
    // Spliced into the SQL below, which is possible because it is one of two literals and never
    // input.
    std::string const time_column = message_columns->contains("time_updated") ? "time_updated" : "time_created";
    std::string const id(session_id);

    OpenCodeMessages out;
    auto total = count_messages(*conn, id);
    if (!total)
        return std::unexpected(total.error());
    out.total = *total;
    // Without a cursor the page is the last limit messages: a total of 120 with limit 50 starts at
    // 70, a total of 30 at 0. A cursor offset past the end is cut to the total and gives an empty
    // page.
    out.offset = has_cursor ? std::min(out.total, offset) : (out.total > limit ? out.total - limit : 0);

    // SQLite integers are signed: a larger value would turn negative, and a negative limit means
    // no limit.
    auto clamp = [](std::uint64_t value) {
        return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
    };
    // The id breaks ties between equal creation times, so offsets name the same messages from page
    // to page.
    auto rows = sqlite_query_rows(*conn,
        "select id, time_created, json_extract(data, '$.role'), " + time_column
            + ", json_extract(data, '$.modelID'), json_extract(data, '$.variant') from message where session_id = ?1"
              " order by time_created, id limit ?2 offset ?3",
        {id, clamp(limit), clamp(out.offset)});
    if (!rows)
        return std::unexpected(rows.error().message);

    for (auto const& row : *rows) {
        // latest_ms covers this page only, and counts messages that yield no record too.
        auto at = whole_number(sqlite_cell(row, 3));
        if (!at)
            at = whole_number(sqlite_cell(row, 1));
        if (at && (!out.latest_ms || *at > *out.latest_ms))
            out.latest_ms = at;
        if (auto const* message_id = sqlite_cell(row, 0).as_text())
            out.ids.push_back(*message_id);
    }

    std::map<std::string, std::vector<std::pair<std::string, std::optional<std::string>>>> parts;
    if (!rows->empty() && !out.ids.empty()) {
        // The row cap is shared by all messages of the page, and the text cap counts characters.
        // Ordering by id within a message sets the order of its records.
        std::string sql = "select message_id, json_extract(data, '$.type'), substr(json_extract(data, '$.text'), 1, "
                          "65536) from part where message_id in (";
        SqliteParams params;
        for (std::size_t i = 0; i < out.ids.size(); ++i) {
            // One placeholder for each id, so ids are bound and never spliced into the SQL.
            sql += i == 0 ? "?" : ",?";
            params.emplace_back(out.ids[i]);
        }
        sql += ") order by message_id, id limit 4096";
        auto part_rows = sqlite_query_rows(*conn, sql, params);
        if (!part_rows)
            return std::unexpected(part_rows.error().message);
        for (auto const& part : *part_rows) {
            auto const* owner = sqlite_cell(part, 0).as_text();
            if (!owner)
                continue;
            auto const* type = sqlite_cell(part, 1).as_text();
            auto const* text = sqlite_cell(part, 2).as_text();
            // A missing type becomes an empty string, which matches neither branch below.
            parts[*owner].emplace_back(type ? *type : std::string(),
                text ? std::optional<std::string>(*text) : std::nullopt);
        }
    }

    // One budget in bytes for the whole page, spent from the oldest message on.
    std::uint64_t budget = kPartTextBudget;
    for (auto const& row : *rows) {
        auto const* message_id = sqlite_cell(row, 0).as_text();
        auto const* role = sqlite_cell(row, 2).as_text();
        if (!message_id || !role || (*role != "user" && *role != "assistant"))
            continue;
        bool const agent = *role == "assistant";
        OpenCodeRecord base {.message_id = *message_id,
            .who = agent ? "agent" : "you",
            .at_ms = whole_number(sqlite_cell(row, 1)).value_or(0)};
        if (agent) {
            base.model = trimmed_text(sqlite_cell(row, 4));
            base.effort = trimmed_text(sqlite_cell(row, 5));
        }
        auto found = parts.find(*message_id);
        // A message without parts gives no record, although total and offset still count it.
        if (found == parts.end())
            continue;
        for (auto const& [type, text] : found->second) {
            if (type == "text") {
                // A text over the budget is skipped whole and costs nothing, so a later one may
                // still fit: with 100 bytes left, 150 is passed over and 80 is kept.
                if (!text || text::trim(*text).empty() || text->size() > budget)
                    continue;
                budget -= text->size();
                auto record = base;
                record.text = *text;
                out.records.push_back(std::move(record));
            } else if (type == "tool" && agent) {
                out.records.push_back(base);
            }
        }
    }
    return out;
}

std::uint64_t opencode_message_count(ReadGuard& guard, std::string const& database, std::string_view session_id)
{
    auto conn = open_checked(guard, database);
    // 0 stands for a failure as well as for no messages; the caller cannot tell them apart.
    if (!conn)
        return 0;
    return count_messages(*conn, std::string(session_id)).value_or(0);
}

} // namespace vorna::scanner::opencode
