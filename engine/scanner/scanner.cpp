#include "engine/scanner/scanner.h"

namespace vorna::scanner {

// ---------------------------------------------------------------------------
// Titles

namespace {

constexpr char32_t kReplacement = U'\uFFFD';
constexpr char32_t kEllipsis = U'\u2026';

// The white space of titles, as Python counts it for str.split(). Other
// control characters are kept.
bool is_title_space(char32_t c)
{
    return (c >= 0x0009 && c <= 0x000D) || (c >= 0x001C && c <= 0x0020) || c == 0x0085 || c == 0x00A0
        || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F
        || c == 0x205F || c == 0x3000;
}

// Decodes the scalar value at text[at] and moves at past it. A byte that does
// not start a valid, shortest-form sequence is consumed alone as U+FFFD.
char32_t next_scalar(std::string_view text, std::size_t& at)
{
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(at);
    std::size_t length = 0;
    char32_t scalar = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, scalar = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, scalar = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, scalar = lead & 0x07, smallest = 0x10000;
    } else {
        ++at;
        return kReplacement;
    }
    if (text.size() - at < length) {
        ++at;
        return kReplacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            ++at;
            return kReplacement;
        }
        scalar = (scalar << 6) | (byte(at + i) & 0x3F);
    }
    if (scalar < smallest || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        ++at;
        return kReplacement;
    }
    at += length;
    return scalar;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string to_utf8(std::u32string_view scalars)
{
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars)
        append_utf8(out, c);
    return out;
}

} // namespace

std::string clean_title(std::string_view text, std::size_t limit)
{
    // Collect the joined text only up to limit + 1 characters: that is enough
    // to tell whether it must be cut, so a long text costs no more.
    std::u32string joined;
    bool blank_pending = false;
    for (std::size_t at = 0; at < text.size() && joined.size() <= limit;) {
        char32_t const c = next_scalar(text, at);
        if (is_title_space(c)) {
            blank_pending = !joined.empty();
            continue;
        }
        if (blank_pending) {
            joined.push_back(U' ');
            blank_pending = false;
            if (joined.size() > limit)
                break;
        }
        joined.push_back(c);
    }
    if (joined.size() <= limit)
        return to_utf8(joined);
    if (limit == 0)
        return {};
    joined.resize(limit - 1);
    while (!joined.empty() && joined.back() == U' ')
        joined.pop_back();
    joined.push_back(kEllipsis);
    return to_utf8(joined);
}

} // namespace vorna::scanner
