#include "engine/catalog/markers.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>

namespace vorna::scanner::catalog {

namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() { sip_round(v0, v1, v2, v3); }

    void absorb(std::uint64_t word, int rounds)
    {
        v3 ^= word;
        for (int i = 0; i < rounds; ++i)
            round();
        v0 ^= word;
    }
};

std::uint64_t little_endian_word(std::string_view bytes, std::size_t at, std::size_t count)
{
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i)
        word |= std::uint64_t {static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return word;
}

// The seq of the newest entry past those kept, when there is one.
[[nodiscard]] Result<std::optional<std::int64_t>> first_cut_seq(SqliteConn& conn)
{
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

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3)
{
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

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
    identity += '\xff';
    identity += epoch;
    identity += '\xff';
    return revision + ":" + fmt::format("{:x}", sip_hash_1_3(identity));
}

std::uint64_t sip_hash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int compression_rounds,
    int finalization_rounds)
{
    SipState state {
        k0 ^ 0x736f6d6570736575ULL,
        k1 ^ 0x646f72616e646f6dULL,
        k0 ^ 0x6c7967656e657261ULL,
        k1 ^ 0x7465646279746573ULL,
    };
    std::size_t whole = bytes.size() - bytes.size() % 8;
    for (std::size_t at = 0; at < whole; at += 8)
        state.absorb(little_endian_word(bytes, at, 8), compression_rounds);
    std::uint64_t last = (std::uint64_t {bytes.size()} & 0xff) << 56;
    last |= little_endian_word(bytes, whole, bytes.size() - whole);
    state.absorb(last, compression_rounds);
    state.v2 ^= 0xff;
    for (int i = 0; i < finalization_rounds; ++i)
        state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::uint64_t sip_hash_1_3(std::string_view bytes)
{
    return sip_hash(bytes, 0, 0, 1, 3);
}

} // namespace vorna::scanner::catalog
