/*
 * Reads a record time by fixed positions and turns it into whole seconds since 1970 UTC.
 * parse_timestamp checks length and separators first, then digits and ranges, and last the
 * optional fraction and zone; days_from_civil supplies the day count without any library calendar
 * or local time zone.
 */
#include "engine/readers/activity/timestamps.h"

namespace vorna::scanner::activity_parse {

namespace {

// Does no bounds check: the caller must make sure that at + count lies within text.
bool digits_at(std::string_view text, std::size_t at, std::size_t count, std::int64_t& out)
{
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

// Counts years from March, which puts the leap day last, in eras of 400 years or 146,097 days. For
// 2000-03-01 the era is 5 and the day within it 0, so 730,485 - 719,468 gives 11,017.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day)
{
    year -= month <= 2;
    std::int64_t const era = (year >= 0 ? year : year - 399) / 400;
    std::int64_t const year_of_era = year - era * 400;
    std::int64_t const day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    std::int64_t const day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146'097 + day_of_era - 719'468;
}

} // namespace

std::optional<std::int64_t> parse_timestamp(std::string_view text)
{
    // The length test must come first, as the fixed positions are read without further checks.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ')
        || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits_at(text, 0, 4, year) || !digits_at(text, 5, 2, month) || !digits_at(text, 8, 2, day)
        || !digits_at(text, 11, 2, hour) || !digits_at(text, 14, 2, minute) || !digits_at(text, 17, 2, second))
        return std::nullopt;
    // Second 60 is let through for leap seconds and equals second 0 of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;

    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
    }
    // A text that ends here counts as UTC. A zone ahead of UTC is subtracted: 12:00:00+02:00
    // becomes 10:00:00.
    std::int64_t offset = 0;
    if (at < text.size()) {
        char const sign = text[at];
        if (sign == 'Z') {
            // UTC; nothing after it matters.
        } else if (sign == '+' || sign == '-') {
            std::int64_t hours = 0, minutes = 0;
            if (text.size() - at < 6 || !digits_at(text, at + 1, 2, hours) || text[at + 3] != ':'
                || !digits_at(text, at + 4, 2, minutes))
                return std::nullopt;
            offset = (hours * 3'600 + minutes * 60) * (sign == '+' ? 1 : -1);
        } else {
            return std::nullopt;
        }
    }
    return days_from_civil(year, month, day) * 86'400 + hour * 3'600 + minute * 60 + second - offset;
}

} // namespace vorna::scanner::activity_parse
