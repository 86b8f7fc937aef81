#pragma once

// Checks on the paths and links a session action hands to another program.

#include <string_view>

namespace vorna::open {

// At least 2 bytes, starting with "/" but not "//", no control character
// (below 32, or 127 to 159) and no ".." component.
bool is_plain_absolute_path(std::string_view text);

} // namespace vorna::open
