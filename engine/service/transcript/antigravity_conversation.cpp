/*
 * Recovers Antigravity conversation text from two sources. For a JSONL transcript, one function
 * collects the numbers of steps whose content was cut, and another looks such numbers up in the
 * fuller file beside it. For a conversation held in a store's database, a page of turns is built
 * from the indexed chunks or, failing that, from its summary row. Missing files, failed queries
 * and malformed lines raise no error here; they give an empty or smaller result.
 */
#include "engine/service/transcript/antigravity_conversation.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/text.h"
#include "engine/readers/antigravity.h"

#include <array>
#include <cmath>
#include <limits>

namespace vorna::transcript {

using nlohmann::json;

namespace {

constexpr std::size_t kFullTextsBuffer = 8'192;
constexpr std::uint32_t kDatabaseBusyMs = 300;
constexpr std::string_view kNoTranscript = "This Antigravity conversation does not have a JSONL transcript on disk. "
                                           "Open it in Antigravity to view the full conversation.";

// Gives none for a fraction such as 3.0, and for an unsigned number above the signed 64-bit
// maximum, which the conversion would otherwise turn negative and could match a wrong step.
std::optional<std::int64_t> step_index(json const& value)
{
    auto it = value.find("step_index");
    if (it == value.end() || !it->is_number_integer())
        return std::nullopt;
    if (it->is_number_unsigned()
        && it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return it->get<std::int64_t>();
}

bool names_content(json const& fields)
{
    if (!fields.is_array())
        return false;
    for (auto const& field : fields)
        if (field == "content")
            return true;
    return false;
}

// Visits the piece after the last line feed too, even when it is empty: "a\n" gives "a" and then
// "". Visitors must therefore cope with empty lines.
template <class Visit>
void each_line(std::string_view text, Visit const& visit)
{
    std::size_t at = 0;
    while (at <= text.size()) {
        auto feed = text.find('\n', at);
        auto end = feed == std::string_view::npos ? text.size() : feed;
        visit(text.substr(at, end - at));
        if (feed == std::string_view::npos)
            break;
        at = feed + 1;
    }
}

// The bounds are 2^63 and -2^63 as doubles. The largest int64 has no exact double, so the upper
// test uses >= to catch 2^63 itself, whose cast would be undefined.
std::int64_t saturating_round(double value)
{
    double rounded = std::round(value);
    if (rounded >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (rounded <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

TurnPage database_page(std::string source, std::vector<TurnItem> items, std::int64_t latest,
    ReadContext const& context)
{
    TurnPage page;
    page.source = std::move(source);
    page.items = std::move(items);
    // A time of 0 stands for unknown in the callers, so the activity is then left unset instead of
    // showing 1970.
    if (latest > 0)
        page.last_activity_ms = latest;
    page.ms = context.elapsed_ms();
    return page;
}

std::optional<TurnPage> fts_page(scanner::SqliteConn& conn, std::string const& id, ReadContext const& context)
{
    auto rows = scanner::sqlite_query_rows(conn,
        "SELECT chunk_index, coalesce(user_body,''), coalesce(agent_body,''), coalesce(last_step_created_at,0) "
        "FROM conversations_fts WHERE conversation_id = ?1 ORDER BY chunk_index ASC LIMIT 40",
        {id});
    // A failed query, for example on a database without this table, counts as no page, so the
    // caller can go on to the summary.
    if (!rows)
        return std::nullopt;
    TurnList list("agfts");
    std::int64_t latest = 0;
    for (std::size_t k = 0; k < rows->size(); ++k) {
        auto const& row = (*rows)[k];
        list.seq().offset = k;
        list.seq().n = 0;
        std::int64_t t = 0;
        // Dividing by 1e6 yields the milliseconds the page carries: 1.7e18 becomes 1700000000000.
        // Stamps of 1e15 or less, the coalesced 0 included, leave the time at 0.
        if (auto stamp = scanner::sqlite_cell_number(scanner::sqlite_cell(row, 3)); stamp && *stamp > 1e15)
            t = saturating_round(*stamp / 1e6);
        if (auto const* user = scanner::sqlite_cell(row, 1).as_text())
            list.push_turn("you", t, *user);
        if (auto const* agent = scanner::sqlite_cell(row, 2).as_text();
            agent && !scanner::text::trim(*agent).empty()) {
            // Set by hand so that the agent's turn gets number 1 of its row whether or not a user
            // turn came before it.
            list.seq().n = 1;
            list.push_turn("agent", t, *agent);
        }
        latest = std::max(latest, t);
    }
    auto& items = list.items();
    if (items.empty())
        return std::nullopt;
    // One row can give two turns, so 40 rows may give up to 80. The cut keeps the lowest chunks,
    // while latest still covers every row read.
    if (items.size() > kMostFtsRows)
        items.resize(kMostFtsRows);
    return database_page("fts", std::move(items), latest, context);
}

std::optional<TurnPage> summary_page(scanner::SqliteConn& conn, std::string const& id, ReadContext const& context)
{
    auto rows = scanner::sqlite_query_rows(conn,
        "SELECT coalesce(title,''), coalesce(preview,''), coalesce(last_modified_time,'') "
        "FROM conversation_summaries WHERE conversation_id = ?1 LIMIT 1",
        {id});
    if (!rows || rows->empty())
        return std::nullopt;
    auto const& row = rows->front();
    std::string const title(scanner::text::trim(scanner::sqlite_cell_bytes(row, 0)));
    std::string const preview(scanner::text::trim(scanner::sqlite_cell_bytes(row, 1)));
    // The title wins over the preview; with both blank the notice stands alone. A row that exists
    // thus always gives a text to show.
    auto const& lead = !title.empty() ? title : preview;
    std::string text = lead.empty() ? std::string(kNoTranscript) : lead + "\n\n" + std::string(kNoTranscript);
    auto seconds = scanner::antigravity::parse_time(scanner::sqlite_cell_bytes(row, 2));
    std::int64_t t = seconds > 0 ? saturating_round(seconds * 1000.0) : 0;
    TurnList list("agsum");
    list.push_turn("agent", t, text);
    return database_page("summary", std::move(list.items()), t, context);
}

} // namespace

std::set<std::int64_t> truncated_step_indices(std::string_view text)
{
    std::set<std::int64_t> out;
    each_line(text, [&](std::string_view line) {
        // A cheap test that spares parsing most lines. The words may also occur inside a message,
        // so the parsed member is still checked below.
        if (line.find("truncated_fields") == std::string_view::npos)
            return;
        // Parsing without exceptions: a broken line gives a discarded value, which is not an
        // object and is skipped.
        auto value = json::parse(line, nullptr, false);
        if (!value.is_object())
            return;
        auto type = value.find("type");
        if (type == value.end() || (*type != "PLANNER_RESPONSE" && *type != "USER_INPUT"))
            return;
        auto fields = value.find("truncated_fields");
        if (fields == value.end() || !names_content(*fields))
            return;
        if (auto index = step_index(value))
            out.insert(*index);
    });
    return out;
}

// Gives the texts found for the wanted steps, possibly fewer than asked for. It stops as soon as
// each step has one, or after kFullTextsCap bytes.
FullTexts read_full_step_texts(scanner::ReadGuard& guard, std::string const& transcript_path,
    std::set<std::int64_t> const& steps)
{
    FullTexts out;
    if (steps.empty())
        return out;
    auto path = scanner::join_path(scanner::paths::dirname(transcript_path), "transcript_full.jsonl");
    auto resolved = scanner::guard_resolve(guard, path);
    // The guard must grant the path and report a file before anything is opened, and it is the
    // resolved path that gets opened. A refusal looks the same to the caller as an absent file.
    if (resolved.refused || scanner::guard_kind(guard, path) != scanner::PathKind::File)
        return out;
    auto file = scanner::open_no_symlinks(resolved.resolved);
    if (!file.valid())
        return out;
    auto take = [&](std::string_view line) {
        auto value = json::parse(line, nullptr, false);
        if (!value.is_object())
            return;
        auto index = step_index(value);
        auto content = value.find("content");
        if (index && steps.contains(*index) && content != value.end() && content->is_string())
            out[*index] = content->get<std::string>();
    };
    std::string pending;
    std::array<char, kFullTextsBuffer> buffer {};
    std::uint64_t total = 0;
    while (total < kFullTextsCap && out.size() < steps.size()) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), kFullTextsCap - total));
        auto got = scanner::read_some(file.get(), std::span<char>(buffer.data(), want));
        // A read error is treated like the end of the file; texts already found are kept.
        if (!got || *got == 0)
            break;
        total += *got;
        pending.append(buffer.data(), *got);
        std::size_t at = 0;
        for (auto feed = pending.find('\n'); feed != std::string::npos; feed = pending.find('\n', at)) {
            take(std::string_view(pending).substr(at, feed - at));
            at = feed + 1;
            if (out.size() == steps.size())
                return out;
        }
        // Drops the finished lines and keeps the started one for the next read: after "ab\ncd", at
        // is 3 and "cd" stays. Without a line feed at is 0 and nothing is dropped.
        pending.erase(0, at);
    }
    // The last line may lack a line feed. If the cap cut it in the middle of its object, it does
    // not parse and take ignores it.
    if (!pending.empty() && out.size() < steps.size())
        take(pending);
    return out;
}

// The order of stores decides: the first one that yields a page wins, so a summary in an earlier
// store comes before indexed chunks in a later one. A store whose database does not open is passed
// over.
std::optional<TurnPage> antigravity_database_page(ReadContext const& context, std::vector<std::string> const& stores,
    std::string_view conversation_id)
{
    std::string const id(conversation_id);
    for (auto const& store : stores) {
        auto conn = scanner::open_sqlite_readonly(*context.guard,
            scanner::join_path(store, "conversation_summaries.db"), kDatabaseBusyMs);
        if (!conn)
            continue;
        if (auto page = fts_page(*conn, id, context))
            return page;
        if (auto page = summary_page(*conn, id, context))
            return page;
    }
    return std::nullopt;
}

} // namespace vorna::transcript
