#pragma once

// The record times of the agents' transcripts: ISO 8601 texts read to whole
// seconds, strictly by position, for the activity counts.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorna::scanner::activity_parse {

// "YYYY-MM-DDTHH:MM:SS" (or a space for the "T"), an optional fraction, then
// the end (UTC), "Z", or "+HH:MM" / "-HH:MM"; whole seconds since 1970 UTC.
std::optional<std::int64_t> parse_timestamp(std::string_view text);

} // namespace vorna::scanner::activity_parse
