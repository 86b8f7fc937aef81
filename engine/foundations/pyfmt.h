#pragma once

// Python-repr text of JSON values: JSON values, texts and numbers printed the
// way Python's str and repr print what Python's JSON reader gives. Pure text
// functions; none of them throws, whatever bytes a string holds.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace vorna::scanner {

// None, True/False, integers, floats by pyfmt::float_repr, strings by
// python_str_repr, and arrays and objects as Python's list and dict reprs
// (object members in the value's sorted key order). Nesting of any depth is
// printed without recursion.
std::string format_python_repr(nlohmann::json const& value);

// The text in Python's repr quotes: single quotes unless the text holds a
// single quote and no double quote. Backslash, tab, line feed, carriage
// return and the chosen quote are escaped, other control characters and
// U+007F print as \xNN; every other byte, non-ASCII included, is kept.
std::string python_str_repr(std::string_view text);

// Decimal digits, "-" first when negative.
std::string format_int(std::int64_t value);

namespace pyfmt {

// Python's repr of a float: the shortest round-trip digits, positional from
// 1e-4 up to below 1e16, else scientific with a signed two-digit-or-more
// exponent; "nan", "inf", "-inf".
std::string float_repr(double value);

} // namespace pyfmt

} // namespace vorna::scanner
