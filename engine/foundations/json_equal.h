#pragma once

// Strict equality of JSON values: the agents' files tell 1 from 1.0, and so
// must a comparison of what they wrote.

#include <nlohmann/json.hpp>

namespace vorna::scanner {

// Deep equality where numbers of different kinds differ: integers (signed or
// unsigned as nlohmann stores them, one kind) never equal floating-point
// numbers. Objects compare member by member, arrays element by element.
// Nesting of any depth is compared without recursion.
[[nodiscard]] bool json_strict_equal(nlohmann::json const& a, nlohmann::json const& b);

} // namespace vorna::scanner
