/*
 * Reads and writes the catalog's key/value markers and builds on them the two things a client's
 * copy of the index depends on. Trimming cuts old journal entries and raises index_floor to the
 * newest seq it cut, so a position below the floor can be told from one the journal still covers.
 * The revision token joins the stored revision with a hash of scopes and epoch, so a change to any
 * of them changes the token's text.
 */
#include "engine/catalog/markers.h"

#include <fmt/format.h>

#include <cmath>

namespace vorna::scanner::catalog {

namespace {

// The seq of the newest entry past those kept, when there is one.
[[nodiscard]] Result<std::optional<std::int64_t>> first_cut_seq(SqliteConn& conn)
{
    // Newest first, the offset skips the kept entries: with seqs 1 to 8200 it lands on 8, and 9 to
    // 8200 stay.
    auto rows = VORNA_TRY(sqlite_query_rows(conn, "SELECT seq FROM index_changes ORDER BY seq DESC LIMIT 1 OFFSET ?1",
        {std::int64_t {kJournalKept}}));
    if (rows.empty() || rows.front().empty())
        return std::optional<std::int64_t> {};
    auto const& value = rows.front().front();
    if (auto integer = value.as_integer())
        return std::optional<std::int64_t> {*integer};
    // A real seq only comes from a hand-edited file; kept in range, it cannot overflow.
    if (auto real = value.as_float(); real && std::isfinite(*real) && std::fabs(*real) < 9.2e18)
        return std::optional<std::int64_t> {static_cast<std::int64_t>(*real)};
    return std::optional<std::int64_t> {};
}

} // namespace

std::optional<std::string> get_marker(MetadataCatalog& catalog, std::string_view key)
{
    auto rows = sqlite_query_rows(catalog.conn, "SELECT value FROM markers WHERE key=?1", {std::string(key)});
    if (!rows || rows->empty() || rows->front().empty())
        return std::nullopt;
    if (auto const* value = rows->front().front().as_text())
        return *value;
    return std::nullopt;
}

Result<void> set_marker(MetadataCatalog& catalog, std::string_view key, std::string_view value)
{
    VORNA_TRY(sqlite_execute(catalog.conn,
        "INSERT INTO markers VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value "
        "WHERE markers.value<>excluded.value;",
        {std::string(key), std::string(value)}));
    return {};
}

Result<void> set_uncounted_marker(MetadataCatalog& catalog, std::string_view key, std::string_view value)
{
    return without_counting(catalog, [&] { return set_marker(catalog, key, value); });
}

Result<void> trim_index_changes(MetadataCatalog& catalog)
{
    auto cut = VORNA_TRY(first_cut_seq(catalog.conn));
    if (!cut)
        return {};
    // The floor only moves up; the two statements go in one call.
    auto c = std::to_string(*cut);
    // The floor rises before the delete, so a failed delete leaves surplus entries, not a gap the
    // floor does not show. Without an index_floor row the UPDATE changes nothing.
    return sqlite_exec(catalog.conn,
        "UPDATE markers SET value='" + c + "' WHERE key='index_floor' AND CAST(value AS INTEGER)<" + c
            + ";DELETE FROM index_changes WHERE seq<=" + c + ";");
}

std::string catalog_revision(MetadataCatalog& catalog)
{
    auto scopes = get_marker(catalog, "source_scopes").value_or("");
    auto epoch = get_marker(catalog, "index_epoch").value_or("");
    auto revision = get_marker(catalog, "index_rev").value_or("0");
    std::string identity = scopes;
    // 0xFF never occurs in UTF-8, so "ab","c" and "a","bc" give different hash input.
    identity += '\xff';
    identity += epoch;
    identity += '\xff';
    // The hash is not zero-padded, so its length varies.
    return revision + ":" + fmt::format("{:x}", sip_hash_1_3(identity));
}

} // namespace vorna::scanner::catalog
