#pragma once

// Time texts and the local calendar: the strict zoned-stamp parser, local
// calendar fields, day numbers, midnight and time texts, and the time bucket
// word of a session. Times are seconds since 1970-01-01T00:00:00 UTC as
// doubles; local means the system's zone (TZ) as localtime_r and mktime see
// it. Everything here may be called from any thread at once.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::scanner {

// The time bucket words, the only values recency_bucket gives.
inline constexpr std::string_view kBucketNow = "now";
inline constexpr std::string_view kBucketThisMorning = "this_morning";
inline constexpr std::string_view kBucketThisAfternoon = "this_afternoon";
inline constexpr std::string_view kBucketThisEvening = "this_evening";
inline constexpr std::string_view kBucketYesterday = "yesterday";
inline constexpr std::string_view kBucketThisWeek = "this_week";
inline constexpr std::string_view kBucketLastWeek = "last_week";
inline constexpr std::string_view kBucketOlder = "older";
inline constexpr std::array<std::string_view, 8> kBucketWords = {
    kBucketNow, kBucketThisMorning, kBucketThisAfternoon, kBucketThisEvening,
    kBucketYesterday, kBucketThisWeek, kBucketLastWeek, kBucketOlder,
};

// Seconds of the text's first 19 bytes read as a UTC "YYYY-MM-DDTHH:MM:SS"
// (fields checked, seconds 60 and 61 accepted); 0 when they are not one.
double utc_seconds_of_prefix(std::string_view text);

// The day number (1970-01-01 is day 0) of the local date of a second.
std::int64_t local_day(std::int64_t seconds);

// "YYYY-MM-DDTHH:MM:SS±HH:MM" in local time (":SS" follows the offset when it
// is not whole minutes; UTC is "+00:00"); none when t is 0.
std::optional<std::string> local_time_text(double t);

// The bucket word of a time seen at now: "now" within 15 minutes (or in the
// future), else by the local hour of today, or by local dates back.
std::string_view recency_bucket(double t, double now);

namespace timefmt {

// Initialises the process's time zone from the system once; every local-time
// conversion calls it first.
void init_time_zone();

// The TZ setting local times are told in ("=" and its value, or empty when
// unset), for keeping readings that hold local time texts.
std::string zone_setting();

// Milliseconds of a complete stamp "YYYY-MM-DDTHH:MM:SS[.fff…](Z|±HH:MM)";
// none for anything else (no zone, lower-case t or z, "+0530", trailing text).
std::optional<std::int64_t> zoned_timestamp_ms(std::string_view text);

// Broken-down local time of one instant.
struct LocalFields {
    std::int64_t year = 1970;
    std::int64_t utc_offset = 0; // seconds east of UTC, daylight saving included
    int month = 1;               // 1 to 12
    int day = 1;                 // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0; // 0 to 60, as the system gives it
    bool operator==(LocalFields const&) const = default;
};

// Local fields of t after the whole-second rule. Beyond the range the system
// can break down (about ±2^31 years) the UTC fields are given, offset 0.
LocalFields local_fields(double t);

// Local 00:00:00 of t's local date (the system decides about daylight
// saving); t truncated to whole seconds when that cannot be computed.
double local_midnight(double t);

// local_time_text of t rounded to milliseconds, with ".mmm" after the seconds
// unless the milliseconds are 0; none when that rounding gives 0.
std::optional<std::string> local_time_text_ms(double t);

// The civil day number of a proleptic Gregorian date (1970-01-01 is day 0).
// Any year (0 and negative ones too, up to about ±10^13) is accepted; month and
// day are not checked, out-of-range values go through the same formula.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// The same rule for readers that take month and day unchecked from text, where
// they may be negative.
std::int64_t days_from_civil_signed(std::int64_t year, std::int64_t month, std::int64_t day);

// The whole-second rule: the floor of t, plus one when t is less than half a
// microsecond below the next second; NaN gives 0, values beyond the 64-bit
// range saturate.
std::int64_t whole_seconds(double t);

} // namespace timefmt
} // namespace vorna::scanner
