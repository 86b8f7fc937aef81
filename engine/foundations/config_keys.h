#pragma once

// The configuration key writer: sets top-level members of the JSON object
// kept in a file such as config.json, keeping every other member. Several
// members change in one rewrite, so that values that only make sense
// together (a size and the unit it is in) never reach the file one without
// the other.

#include "engine/foundations/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vorna::store {

using JsonMembers = std::vector<std::pair<std::string, nlohmann::json>>;

inline constexpr std::size_t kNoSizeLimit = static_cast<std::size_t>(-1);

// Reads the file, sets the members (replacing earlier values) and writes the
// whole object back, pretty-printed with sorted keys, through a temporary
// file of its own and a rename; a missing file is created with its folder.
// A file that exists but cannot be read, is not JSON or is not an object is
// first kept aside under a new name (set_aside_copy), so that a damaged file
// is never replaced by one holding a single key; when that fails nothing is
// written. The file is read with the JSON readers' depth limit. A change
// that would make the file longer than max_bytes (the most its reader takes)
// is refused and nothing is written. Rewrites are one at a time in the
// process. Failures read "<path>: <error>". A file kept aside is told to
// note, when given, as "<name>: it could not be read as an object of
// settings; the file is kept as <copy's name>".
using KeyWriterNote = std::function<void(std::string const& line)>;
[[nodiscard]] Result<void> set_json_file_keys(std::string const& path, JsonMembers members, double now_seconds,
    std::size_t max_bytes = kNoSizeLimit, KeyWriterNote const& note = {});
[[nodiscard]] Result<void> set_json_file_key(std::string const& path, std::string key, nlohmann::json value,
    double now_seconds, std::size_t max_bytes = kNoSizeLimit, KeyWriterNote const& note = {});

} // namespace vorna::store
