#include "src/open/links.h"

#include "engine/foundations/text.h"

namespace vorna::open {

namespace {

bool has_control_character(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const byte = static_cast<unsigned char>(text[i]);
        if (byte < 32 || byte == 127)
            return true;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto const next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

bool has_parent_component(std::string_view text)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('/', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (text.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

bool is_plain_absolute_path(std::string_view text)
{
    return text.size() >= 2 && text.starts_with('/') && !text.starts_with("//") && !has_control_character(text)
        && !has_parent_component(text);
}

} // namespace vorna::open
