#include "engine/foundations/timefmt.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <ctime>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <time.h>

namespace vorna::scanner {

namespace {

static_assert(sizeof(std::time_t) == sizeof(std::int64_t), "times are handed to the system as 64-bit seconds");

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr double kNowWindowSeconds = 900.0;
constexpr std::string_view kEpochText = "1970-01-01T00:00:00";

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The ASCII digits text[at, at + count) as a number; none unless all are digits.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count)
{
    int value = 0;
    for (char c : text.substr(at, count)) {
        if (!is_digit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool is_leap_year(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int month_length(int year, int month)
{
    constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kLengths[month - 1];
}

// Whole UTC seconds of the text's first 19 bytes; none unless they are a valid
// "YYYY-MM-DDTHH:MM:SS" (all bytes ASCII, so also 19 characters).
std::optional<std::int64_t> prefix_seconds(std::string_view text)
{
    if (text.size() < 19)
        return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    auto year = digits(text, 0, 4);
    auto month = digits(text, 5, 2);
    auto day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2);
    auto minute = digits(text, 14, 2);
    auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > month_length(*year, *month))
        return std::nullopt;
    if (*hour >= 24 || *minute >= 60 || *second >= 62)
        return std::nullopt;
    return timefmt::days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * kSecondsPerDay
        + *hour * 3600 + *minute * 60 + *second;
}

// A double as a signed 64-bit integer the way a saturating cast does it: NaN
// gives 0, values beyond the range give its ends.
std::int64_t saturate(double value)
{
    constexpr double kTwoTo63 = 9'223'372'036'854'775'808.0;
    if (std::isnan(value))
        return 0;
    if (value >= kTwoTo63)
        return std::numeric_limits<std::int64_t>::max();
    if (value < -kTwoTo63)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// UTC fields of whole seconds by the civil rule (Hinnant's civil_from_days),
// for instants the system cannot break down.
timefmt::LocalFields utc_fields(std::int64_t seconds)
{
    std::int64_t rem = seconds % kSecondsPerDay;
    std::int64_t days = seconds / kSecondsPerDay;
    if (rem < 0) {
        rem += kSecondsPerDay;
        --days;
    }
    std::int64_t const z = days + 719'468;
    std::int64_t const era = (z >= 0 ? z : z - 146'096) / 146'097;
    std::int64_t const doe = z - era * 146'097;
    std::int64_t const yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    std::int64_t const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t const mp = (5 * doy + 2) / 153;
    int const month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {
        .year = yoe + era * 400 + (month <= 2 ? 1 : 0),
        .utc_offset = 0,
        .month = month,
        .day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1),
        .hour = static_cast<int>(rem / 3600),
        .minute = static_cast<int>(rem % 3600 / 60),
        .second = static_cast<int>(rem % 60),
    };
}

// The system's local time of whole seconds; false when it cannot break them down.
bool local_tm(std::int64_t seconds, std::tm& out)
{
    timefmt::init_time_zone();
    std::time_t const t = seconds;
    return localtime_r(&t, &out) != nullptr;
}

timefmt::LocalFields fields_of_tm(std::tm const& tm)
{
    return {
        .year = static_cast<std::int64_t>(tm.tm_year) + 1900,
        .utc_offset = tm.tm_gmtoff,
        .month = tm.tm_mon + 1,
        .day = tm.tm_mday,
        .hour = tm.tm_hour,
        .minute = tm.tm_min,
        .second = tm.tm_sec,
    };
}

// The local fields of seconds in a zone that is offset seconds from UTC there.
timefmt::LocalFields shifted_utc_fields(std::int64_t seconds, std::int64_t offset)
{
    auto fields = utc_fields(seconds + offset);
    fields.utc_offset = offset;
    return fields;
}

// The system's local time takes a lock of the whole process on every call,
// and a scan's threads tell thousands of times at once, so the zone's offset
// is kept by the hour for every thread to read without a lock. An hour whose
// first and last seconds have one offset, and fields that are UTC's moved by
// it, has that offset throughout: no zone changes its offset twice within an
// hour. An hour with a change in it, or with leap seconds, is asked of the
// system on every call. What is kept starts over when TZ is set anew.
class HourlyOffsets {
public:
    std::optional<std::int64_t> offset(std::int64_t seconds)
    {
        std::int64_t const hour = floor_hour(seconds);
        if (hour < std::numeric_limits<std::int32_t>::min() || hour > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        forget_on_zone_change();
        auto& slot = m_slots[static_cast<std::uint64_t>(hour) % kSlots];
        auto const kept = slot.load(std::memory_order_relaxed);
        if (kept != 0 && static_cast<std::uint32_t>(kept >> 32) == static_cast<std::uint32_t>(hour))
            return static_cast<std::int64_t>(kept & 0xFFFF'FFFF) - kBias;
        auto const found = steady_offset(hour);
        if (found)
            slot.store((static_cast<std::uint64_t>(static_cast<std::uint32_t>(hour)) << 32)
                    | static_cast<std::uint64_t>(*found + kBias),
                std::memory_order_relaxed);
        return found;
    }

private:
    static constexpr std::int64_t kHour = 3'600;
    static constexpr std::size_t kSlots = 1'024; // six weeks of hours
    // Offsets are within a day either way; biased, a kept one is never 0.
    static constexpr std::int64_t kBias = std::int64_t {1} << 30;

    static std::int64_t floor_hour(std::int64_t seconds)
    {
        return seconds / kHour - (seconds % kHour < 0 ? 1 : 0);
    }

    // The hour's one offset, when it has one.
    static std::optional<std::int64_t> steady_offset(std::int64_t hour)
    {
        std::int64_t const first = hour * kHour;
        std::int64_t const last = first + kHour - 1;
        std::tm at_first {};
        std::tm at_last {};
        if (!local_tm(first, at_first) || !local_tm(last, at_last))
            return std::nullopt;
        std::int64_t const offset = at_first.tm_gmtoff;
        if (offset <= -kBias || offset >= kBias)
            return std::nullopt;
        // The offsets agree too, since the fields hold them.
        if (fields_of_tm(at_first) != shifted_utc_fields(first, offset)
            || fields_of_tm(at_last) != shifted_utc_fields(last, offset))
            return std::nullopt;
        return offset;
    }

    // TZ's text as last seen; glibc keeps each value it was set to, so a new
    // value comes at a new address.
    void forget_on_zone_change()
    {
        char const* const zone = std::getenv("TZ");
        if (zone == m_zone_at.load(std::memory_order_acquire))
            return;
        std::lock_guard lock(m_zone_lock);
        std::optional<std::string> now_text;
        if (zone)
            now_text = zone;
        if (now_text != m_zone_text) {
            for (auto& slot : m_slots)
                slot.store(0, std::memory_order_relaxed);
            m_zone_text = std::move(now_text);
        }
        m_zone_at.store(zone, std::memory_order_release);
    }

    std::array<std::atomic<std::uint64_t>, kSlots> m_slots {};
    std::atomic<char const*> m_zone_at {nullptr};
    std::mutex m_zone_lock;
    std::optional<std::string> m_zone_text;
};

HourlyOffsets& hourly_offsets()
{
    static HourlyOffsets offsets;
    return offsets;
}

timefmt::LocalFields fields_of_seconds(std::int64_t seconds)
{
    timefmt::init_time_zone();
    if (auto const offset = hourly_offsets().offset(seconds))
        return shifted_utc_fields(seconds, *offset);
    std::tm tm {};
    if (!local_tm(seconds, tm))
        return utc_fields(seconds);
    return fields_of_tm(tm);
}

// The local time text of whole seconds, with ".mmm" after the seconds when
// millis is not 0.
std::string format_local(std::int64_t seconds, int millis)
{
    // A scan tells thousands of times: the text is put together in one
    // buffer, by formats compiled once.
    timefmt::LocalFields const f = fields_of_seconds(seconds);
    fmt::memory_buffer out;
    auto to = std::back_inserter(out);
    fmt::format_to(to, FMT_COMPILE("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}"), f.year, f.month, f.day, f.hour, f.minute,
        f.second);
    if (millis != 0)
        fmt::format_to(to, FMT_COMPILE(".{:03}"), millis);
    std::int64_t const offset = f.utc_offset < 0 ? -f.utc_offset : f.utc_offset;
    fmt::format_to(to, FMT_COMPILE("{}{:02}:{:02}"), f.utc_offset < 0 ? '-' : '+', offset / 3600, offset % 3600 / 60);
    if (offset % 60 != 0)
        fmt::format_to(to, FMT_COMPILE(":{:02}"), offset % 60);
    return fmt::to_string(out);
}

} // namespace

double utc_seconds_of_prefix(std::string_view text)
{
    return static_cast<double>(prefix_seconds(text).value_or(0));
}

std::int64_t local_day(std::int64_t seconds)
{
    timefmt::LocalFields const f = fields_of_seconds(seconds);
    return timefmt::days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
}

std::optional<std::string> local_time_text(double t)
{
    if (t == 0.0)
        return std::nullopt;
    return format_local(timefmt::whole_seconds(t), 0);
}

std::string_view recency_bucket(double t, double now)
{
    if (now - t < kNowWindowSeconds)
        return kBucketNow;
    std::int64_t const days_back = local_day(timefmt::whole_seconds(now)) - local_day(timefmt::whole_seconds(t));
    if (days_back <= 0) {
        int const hour = timefmt::local_fields(t).hour;
        if (hour < 12)
            return kBucketThisMorning;
        return hour < 17 ? kBucketThisAfternoon : kBucketThisEvening;
    }
    if (days_back == 1)
        return kBucketYesterday;
    if (days_back <= 6)
        return kBucketThisWeek;
    return days_back <= 13 ? kBucketLastWeek : kBucketOlder;
}

namespace timefmt {

void init_time_zone()
{
    static std::once_flag once;
    std::call_once(once, [] { ::tzset(); });
}

std::string zone_setting()
{
    char const* zone = std::getenv("TZ");
    return zone == nullptr ? std::string() : "=" + std::string(zone);
}

std::optional<std::int64_t> zoned_timestamp_ms(std::string_view text)
{
    if (text.size() < 20)
        return std::nullopt;
    std::int64_t const seconds = prefix_seconds(text).value_or(0);
    if (seconds == 0 && text.substr(0, 19) != kEpochText)
        return std::nullopt;

    std::int64_t millis = 0;
    std::size_t zone = 19;
    if (text[19] == '.') {
        std::size_t end = 20;
        while (end < text.size() && is_digit(text[end]))
            ++end;
        if (end == 20)
            return std::nullopt;
        constexpr int kWeights[] = {100, 10, 1};
        for (std::size_t i = 20; i < end && i < 23; ++i)
            millis += (text[i] - '0') * kWeights[i - 20];
        zone = end;
    }

    std::string_view const rest = text.substr(zone);
    std::int64_t offset_minutes = 0;
    if (rest != "Z") {
        if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':')
            return std::nullopt;
        auto hours = digits(rest, 1, 2);
        auto minutes = digits(rest, 4, 2);
        if (!hours || !minutes || *hours > 23 || *minutes > 59)
            return std::nullopt;
        offset_minutes = (rest[0] == '-' ? -1 : 1) * (*hours * 60 + *minutes);
    }
    return seconds * 1000 + millis - offset_minutes * 60'000;
}

LocalFields local_fields(double t)
{
    return fields_of_seconds(whole_seconds(t));
}

double local_midnight(double t)
{
    std::tm tm {};
    if (!local_tm(whole_seconds(t), tm))
        return std::trunc(t);
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    std::time_t const midnight = std::mktime(&tm);
    if (midnight == static_cast<std::time_t>(-1))
        return std::trunc(t);
    return static_cast<double>(midnight);
}

std::optional<std::string> local_time_text_ms(double t)
{
    std::int64_t const ms = saturate(std::round(t * 1000.0));
    double const seconds = static_cast<double>(ms) / 1000.0;
    if (seconds == 0.0)
        return std::nullopt;
    std::int64_t fraction = ms % 1000;
    if (fraction < 0)
        fraction += 1000;
    return format_local(whole_seconds(seconds), static_cast<int>(fraction));
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day)
{
    return days_from_civil_signed(year, month, day);
}

// Howard Hinnant's days_from_civil: years begin on 1 March, in eras of 400
// years (146,097 days), shifted so that 1970-01-01 is day 0.
std::int64_t days_from_civil_signed(std::int64_t year, std::int64_t month, std::int64_t day)
{
    std::int64_t const y = month <= 2 ? year - 1 : year;
    std::int64_t const era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t const yoe = y - era * 400;
    std::int64_t const doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    std::int64_t const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

std::int64_t whole_seconds(double t)
{
    if (std::isnan(t))
        return 0;
    double seconds = std::floor(t);
    if (std::isfinite(t) && std::round((t - seconds) * 1'000'000.0) >= 1'000'000.0)
        seconds += 1.0;
    return saturate(seconds);
}

} // namespace timefmt
} // namespace vorna::scanner
