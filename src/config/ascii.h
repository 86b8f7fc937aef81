#pragma once

// ASCII-only case, for the words of settings and shortcut texts: the same in
// every locale, and leaving every other byte as it is.

#include <string>
#include <string_view>

namespace vorna::config {

std::string lower_ascii(std::string_view text);

} // namespace vorna::config
