#pragma once

// How the readers read loosely typed JSON values.

#include <nlohmann/json.hpp>

#include <string_view>

namespace vorna::scanner {

// The one truth rule of the Claude readers: null, false, 0, "", [] and {}
// are false; everything else (NaN included) is true.
bool is_truthy(nlohmann::json const& value);
nlohmann::json const& truthy_or(nlohmann::json const& first, nlohmann::json const& second);
// Member lookup that reads a missing member, or a non-object, as null.
nlohmann::json const& member(nlohmann::json const& value, std::string_view key);

} // namespace vorna::scanner
