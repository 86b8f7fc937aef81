#pragma once

// The catalog's markers (small key/value texts beside the rows), its change
// journal and its revision token.

#include "engine/catalog/database.h"
#include "engine/foundations/siphash.h"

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

// The revision token's hash, from the foundations; the catalog's users name
// it here as well.
using scanner::sip_hash;
using scanner::sip_hash_1_3;

} // namespace vorna::scanner::catalog
