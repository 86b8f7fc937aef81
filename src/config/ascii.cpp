/*
 * Lowers by arithmetic on a copy, so "ON" gives "on" without asking the locale.
 */
#include "src/config/ascii.h"

namespace vorna::config {

std::string lower_ascii(std::string_view text)
{
    std::string lowered(text);
    for (auto& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

} // namespace vorna::config
