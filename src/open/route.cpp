#include "src/open/route.h"

namespace vorna::open {

namespace {

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

bool is_session_uuid(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool const hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        char const c = text[i];
        if (hyphen_place ? c != '-' : !is_hex_digit(c))
            return false;
    }
    return true;
}

} // namespace vorna::open
