#pragma once

// The scan pass with its stores and settings, and the small services the
// readers share with it.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorna::scanner {

// ---------------------------------------------------------------------------
// Titles

// A one-line title of at most limit characters (Unicode scalar values): runs
// of white space become one blank and the ends are trimmed; a longer text
// keeps its first limit - 1 characters, without white space at their end, and
// ends with "…". Each byte that is not part of valid UTF-8 counts as one
// character and comes out as U+FFFD. A limit of 0 gives the empty text.
std::string clean_title(std::string_view text, std::size_t limit);

} // namespace vorna::scanner
