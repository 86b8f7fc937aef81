#pragma once

// Transcript helpers shared by the readers of conversations: for now the
// lenient time-stamp parser, for texts where a rough time is enough (the scan
// document's "last_activity", the records' "timestamp" and "created_at").

#include <cstdint>
#include <string_view>

namespace vorna::transcript {

// Milliseconds since the epoch of an RFC 3339-like stamp read at fixed byte
// places without checking separators or ranges: fields that are not numbers
// count as 0, a fraction adds up to three digits of milliseconds, "+HH:MM" or
// "-HH:MM" shifts to UTC and anything else ("Z", no zone) counts as UTC.
// 0 for texts shorter than 19 bytes.
std::int64_t timestamp_ms(std::string_view text);

} // namespace vorna::transcript
