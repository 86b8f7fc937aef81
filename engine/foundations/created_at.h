#pragma once

// The engine's session catalog module; for now only its time service.

#include <nlohmann/json_fwd.hpp>

namespace vorna::scanner::catalog {

// Seconds since the epoch of a value's "createdAt" member: a complete zoned
// stamp (timefmt::zoned_timestamp_ms) or a number of milliseconds. 0 for
// anything else, a missing member or a value that is not an object.
double created_at_seconds(nlohmann::json const& value);

} // namespace vorna::scanner::catalog
