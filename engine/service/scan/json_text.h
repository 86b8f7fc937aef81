#pragma once

// The compact text form of the scan document and of every value that is
// hashed or sent with it: no white space, the members of every object in
// ascending byte order of their names, and texts as UTF-8 with only the
// characters JSON requires escaped.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vorna::scan {

// Integers in decimal, other finite numbers in their shortest round-trip
// form, NaN and infinities as null. A text that is not valid UTF-8 has each
// bad sequence written as U+FFFD, so the result is always valid JSON.
void append_compact_json(std::string& out, nlohmann::json const& value);

std::string compact_json(nlohmann::json const& value);

// One text as a JSON string, quotes included.
void append_json_text(std::string& out, std::string_view text);

} // namespace vorna::scan
