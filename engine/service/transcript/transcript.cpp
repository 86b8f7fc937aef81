#include "engine/service/transcript/transcript.h"

#include "engine/foundations/timefmt.h"

#include <cstddef>

namespace vorna::transcript {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_char_boundary(std::string_view text, std::size_t at)
{
    return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The bytes text[at, at + count) as a signed decimal: an optional "+" or "-"
// followed by digits only. 0 when they are not one, when they run past the end
// or when they do not begin and end on character boundaries.
std::int64_t field(std::string_view text, std::size_t at, std::size_t count)
{
    if (at > text.size() || text.size() - at < count)
        return 0;
    if (!is_char_boundary(text, at) || !is_char_boundary(text, at + count))
        return 0;
    std::string_view digits = text.substr(at, count);
    bool const negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return 0;
    std::int64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c))
            return 0;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

} // namespace

std::int64_t timestamp_ms(std::string_view text)
{
    if (text.size() < 19)
        return 0;
    std::int64_t const year = field(text, 0, 4);
    std::int64_t const month = field(text, 5, 2);
    std::int64_t const day = field(text, 8, 2);
    std::int64_t const hour = field(text, 11, 2);
    std::int64_t const minute = field(text, 14, 2);
    std::int64_t const second = field(text, 17, 2);
    std::int64_t const days = scanner::timefmt::days_from_civil_signed(year, month, day);
    std::int64_t ms = ((days * 24 + hour) * 60 + minute) * 60'000 + second * 1'000;

    std::size_t zone = 19;
    if (text.size() > 19 && text[19] == '.') {
        std::size_t end = 20;
        std::int64_t fraction = 0;
        int kept = 0;
        for (; end < text.size() && is_digit(text[end]); ++end) {
            if (kept < 3) {
                fraction = fraction * 10 + (text[end] - '0');
                ++kept;
            }
        }
        for (; kept < 3; ++kept)
            fraction *= 10;
        ms += fraction;
        zone = end;
    }

    if (zone < text.size() && (text[zone] == '+' || text[zone] == '-')) {
        // "+HH:MM": hours right after the sign, minutes after the ":" (not checked).
        std::int64_t const offset = (field(text, zone + 1, 2) * 60 + field(text, zone + 4, 2)) * 60'000;
        ms += text[zone] == '+' ? -offset : offset;
    }
    return ms;
}

} // namespace vorna::transcript
