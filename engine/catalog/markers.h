#pragma once

// The catalog's markers (small key/value texts beside the rows), its change
// journal and its revision token.

#include "engine/catalog/database.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::scanner::catalog {

// A missing row, a value that is not text and a failed query all read as none.
std::optional<std::string> get_marker(MetadataCatalog& catalog, std::string_view key);
// Writes only when the value changes.
[[nodiscard]] Result<void> set_marker(MetadataCatalog& catalog, std::string_view key, std::string_view value);
// set_marker for a marker that moves on every scan and that nothing kept by
// content generation reads: its change leaves the generation as it was.
[[nodiscard]] Result<void> set_uncounted_marker(MetadataCatalog& catalog, std::string_view key,
    std::string_view value);

// The journal keeps its newest entries; index_floor rises past the ones cut.
inline constexpr std::int64_t kJournalKept = 8'192;
[[nodiscard]] Result<void> trim_index_changes(MetadataCatalog& catalog);

// "R:H": R the stored index_rev ("0" without it), H a hash of the catalog's
// identity (index_epoch) and its source scopes in lower-case hexadecimal. A
// client whose token differs must reload its copy of the index.
std::string catalog_revision(MetadataCatalog& catalog);

// One SipRound over the four state words.
void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3);

// SipHash with the given rounds per block and finalisation rounds, keyed by
// two little-endian words.
std::uint64_t sip_hash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int compression_rounds,
    int finalization_rounds);
// SipHash-1-3 keyed with 16 zero bytes.
std::uint64_t sip_hash_1_3(std::string_view bytes);

} // namespace vorna::scanner::catalog
