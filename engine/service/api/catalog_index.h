#pragma once

// The page's two tiers of catalogued sessions: the light index of every
// session (whole, or only what changed since the revision the page holds),
// and whole rows by key for the sessions on or near the screen. Both read
// the available view through a read-only connection of their own, hidden
// sessions included: the page applies the hidden marks itself.

#include "engine/foundations/result.h"
#include "engine/service/api/api.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorna::api {

inline constexpr std::string_view kIndexRevisionTooLong = "The index revision is too long.";
inline constexpr std::string_view kIndexLoading = "The index is loading.";
inline constexpr std::string_view kIndexStopped = "The index reader stopped. Try again.";
inline constexpr std::string_view kRowRequestTooLong = "The row request is too long.";
inline constexpr std::string_view kRowsStopped = "The row reader stopped. Try again.";

inline constexpr std::size_t kIndexRevisionMaxBytes = 128;
inline constexpr std::size_t kRowRequestKeys = 256;

// The light index text: the changes since `since` when the catalog's journal
// still reaches back to it and the revision is one of this catalog, else the
// whole index. Fails with kIndexRevisionTooLong, the catalog's open errors
// or SQLite's text.
[[nodiscard]] Result<std::string> catalog_index(Engine& engine, std::optional<std::string> const& since);

// Whether a row request is one the page may make: at most 256 keys of at
// most 512 bytes.
bool row_request_in_budget(std::span<std::string const> keys);

// {"rows":[…]}: the row views of the keys found, in the order SQLite gives
// them, each once. Fails with the catalog's open errors, a damaged row's
// text or SQLite's.
[[nodiscard]] Result<std::string> catalog_rows(Engine& engine, std::span<std::string const> keys);

} // namespace vorna::api
