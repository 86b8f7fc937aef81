/*
 * Checks the time functions from the civil day number up to local time texts and recency words,
 * mostly through tables of inputs with their expected results. The day number is compared with
 * literal values, and the helpers utc and seconds_of then build on it to give later tables their
 * expectations. Parsers and formatters are tied together by reading formatted texts back. The time
 * zone is state of the whole process: a test that names a zone must keep its ScopedZone alive for
 * each call that depends on it, and no other thread may use the environment while it is set or
 * restored.
 */
#include "engine/foundations/timefmt.h"

#include "engine/service/transcript/transcript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// CTest runs this suite once per zone (UTC, America/New_York, Europe/Berlin,
// Asia/Kolkata, Australia/Lord_Howe). Tests in the ambient zone compute their
// expectations through mktime or from the fields; tests that name a zone set
// it themselves with ScopedZone.

using namespace vorna::scanner;
using vorna::scanner::timefmt::days_from_civil;

namespace {

// The two ends at which whole_seconds is expected to stop. As a double, 2^63 is one more than
// kInt64Max, while -2^63 is exactly kInt64Min.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// Sets TZ for the life of the object and makes the system read it again, then
// restores the old value. localtime_r does not look at TZ by itself, so tzset
// is called explicitly both ways.
class ScopedZone {
public:
    explicit ScopedZone(char const* zone)
    {
        timefmt::init_time_zone(); // so that the once-only tzset cannot run later and undo nothing
        // getenv returns a pointer into the environment, which the setenv below may overwrite, so
        // the old text is copied into m_old first.
        if (char const* old = std::getenv("TZ")) {
            m_had = true;
            m_old = old;
        }
        // The last argument allows overwriting. Without it a TZ that is already set, as in a run
        // for one given zone, would stay in force.
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedZone()
    {
        // An unset TZ has to be removed again and not set to some text, because unset selects the
        // system's default zone. That is why m_had is kept apart from m_old.
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A copy would restore TZ a second time at the end of its own life, perhaps while another
    // ScopedZone is in force.
    ScopedZone(ScopedZone const&) = delete;
    ScopedZone& operator=(ScopedZone const&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

// Seconds of a UTC date-time, by the civil rule.
double utc(std::int64_t y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0)
{
    // The sum is made in whole numbers and converted once at the end. For the years used here it
    // stays far below 2^53, so the double is exact and EXPECT_EQ may compare it. Example:
    // utc(1971, 1, 1) is 365 * 86'400 = 31'536'000.
    return static_cast<double>(days_from_civil(y, mo, d) * 86'400 + h * 3'600 + mi * 60 + s);
}

// Seconds of a local date-time in the current zone (the system decides about
// daylight saving). Only used for times that exist once.
double local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    timefmt::init_time_zone();
    std::tm tm {};
    // struct tm counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value leaves the choice between summer and standard time to mktime. With 0, a May
    // time in Berlin would be read as standard time and come out one hour late.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

// The UTC seconds that local fields stand for.
std::int64_t seconds_of(timefmt::LocalFields const& f)
{
    // Reverses local_fields: the fields give a local second count, and taking off the offset east
    // of UTC gives the UTC one. Example: 17:30 with offset 19'800 is 63'000 - 19'800 = 43'200,
    // noon UTC. The casts to unsigned need a month and day that are not negative.
    std::int64_t const day = days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
    return day * 86'400 + f.hour * 3'600 + f.minute * 60 + f.second - f.utc_offset;
}

std::string with_millis(std::string text, std::string_view millis)
{
    // 19 is the length of "2026-03-01T08:05:07", so the fraction lands between the seconds and the
    // offset. This holds for four-digit years only, and insert throws if the text is shorter than
    // 19 characters.
    return text.insert(19, millis);
}

} // namespace

// ---------------------------------------------------------------------------
// The civil day number and the whole-second rule

TEST(DaysFromCivil, Cases)
{
    struct Case {
        std::int64_t y;
        unsigned m, d;
        std::int64_t days;
    };
    // The values cover both sides of the epoch and the leap year rules. Any 400 years of this
    // calendar hold 400 * 365 + 97 = 146'097 days, which is how the row for year -400 follows from
    // the one for year 0.
    Case const cases[] = {
        {1970, 1, 1, 0},
        {1969, 12, 31, -1},
        {1970, 3, 1, 59},
        {2000, 3, 1, 11'017},
        {2024, 2, 29, 19'782},
        {2024, 3, 1, 19'783},
        {1900, 3, 1, -25'508}, // 1900 is no leap year: 28 Feb is the day before
        {1900, 2, 28, -25'509},
        {0, 1, 1, -719'528},
        {0, 3, 1, -719'468},
        {-1, 1, 1, -719'893}, // year 0 is a leap year, -1 is not
        {-400, 1, 1, -719'528 - 146'097},
        {9999, 12, 31, 2'932'896},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
        EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days);
        EXPECT_EQ(timefmt::days_from_civil_signed(c.y, c.m, c.d), c.days);
    }
}

TEST(DaysFromCivil, MonthAndDayAreNotChecked)
{
    // Day and month simply run on through the formula: 32 January is one day after the 31st, day 0
    // is the day before the 1st. The lenient parser's results depend on this, for example
    // 2024-02-30 giving 2024-03-01.
    EXPECT_EQ(days_from_civil(2024, 1, 32), days_from_civil(2024, 2, 1));
    EXPECT_EQ(days_from_civil(2024, 3, 0), days_from_civil(2024, 2, 29));
    EXPECT_EQ(days_from_civil(2024, 1, 0), days_from_civil(2023, 12, 31));
    // Month 0 goes through the formula as December of the year before.
    EXPECT_EQ(days_from_civil(2024, 0, 1), days_from_civil(2023, 12, 1));
    // A negative day does not fit the unsigned parameters, hence the signed variant. Day 0 is 31
    // December, so day -1 is 30 December.
    EXPECT_EQ(timefmt::days_from_civil_signed(2024, 1, -1), days_from_civil(2023, 12, 30));
}

TEST(WholeSeconds, Cases)
{
    struct Case {
        double t;
        std::int64_t seconds;
    };
    // The rule is the floor, except that a time less than half a microsecond below a whole second
    // counts as that second. The floor also holds below zero: -0.5 gives -1, not 0. Values outside
    // the 64-bit range must stop at its ends, because converting such a double directly is
    // undefined behaviour, and NaN gives 0.
    Case const cases[] = {
        {0.0, 0},
        {1.5, 1},
        {-0.5, -1},
        {-1.0, -1},
        {5.0 - 4e-7, 5},  // under half a microsecond below: that second
        {5.0 - 6e-7, 4},  // more than half a microsecond below: the floor
        {5.0 - 1e-6, 4},
        {-5.0 - 4e-7, -5},
        {1'772'352'307.999'999'9, 1'772'352'308},
        {1'772'352'307.999, 1'772'352'307},
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), kInt64Max},
        {-std::numeric_limits<double>::infinity(), kInt64Min},
        {1e300, kInt64Max},
        {-1e300, kInt64Min},
        {9'223'372'036'854'775'808.0, kInt64Max},
        {-9'223'372'036'854'775'808.0, kInt64Min},
    };
    for (auto const& c : cases) {
        // Printed in the default decimal form with six digits, 5.0 and 5.0 - 4e-7 would look the
        // same. The hexadecimal form shows the exact value that failed.
        SCOPED_TRACE(testing::Message() << std::hexfloat << c.t);
        EXPECT_EQ(timefmt::whole_seconds(c.t), c.seconds);
    }
}

// ---------------------------------------------------------------------------
// The strict parsers

TEST(UtcSecondsOfPrefix, Cases)
{
    struct Case {
        std::string_view text;
        double seconds;
    };
    // Only the first 19 characters count, so a zone after them is ignored. Seconds 60 and 61 are
    // accepted and carry over: 23:59:60 on 30 June is midnight of 1 July. A refusal gives 0, which
    // a caller cannot tell from the epoch itself.
    Case const cases[] = {
        {"2024-02-29T12:00:00", 1'709'208'000},
        {"2024-02-29T12:00:00Z", 1'709'208'000},
        {"2024-02-29T12:00:00 and anything after", 1'709'208'000},
        {"2000-02-29T00:00:00", utc(2000, 2, 29)},
        {"0000-01-01T00:00:00", -62'167'219'200},
        {"9999-12-31T23:59:59", utc(9999, 12, 31, 23, 59, 59)},
        {"2024-06-30T23:59:60", utc(2024, 7, 1)},
        {"2024-06-30T23:59:61", utc(2024, 7, 1, 0, 0, 1)},
        {"2024-04-30T00:00:00", utc(2024, 4, 30)},
        {"1970-01-01T00:00:00", 0},
        // Refused: 0.
        {"", 0},
        {"2024-02-29T12:00:0", 0},
        {"2024-02-29T12:00:62", 0},
        {"2023-02-29T12:00:00", 0},
        {"1900-02-29T12:00:00", 0},
        {"2024-04-31T00:00:00", 0},
        {"2024-00-10T00:00:00", 0},
        {"2024-13-10T00:00:00", 0},
        {"2024-01-00T00:00:00", 0},
        {"2024-01-32T00:00:00", 0},
        {"2024-01-01T24:00:00", 0},
        {"2024-01-01T00:60:00", 0},
        {"2024-02-29t12:00:00", 0},
        {"2024-02-29 12:00:00", 0},
        {"2024/02/29T12:00:00", 0},
        {"2024-02-29T12.00.00", 0},
        {"+024-02-29T12:00:00", 0},
        {"2024-+2-29T12:00:00", 0},
        {"2024-02-29T12:00:0a", 0},
        {"2024-02-29T12:00:0\xC3\xA9", 0},
        {"\xC3\xA9" "24-02-29T12:00:00", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utc_seconds_of_prefix(c.text), c.seconds);
    }
}

TEST(ZonedTimestampMs, Cases)
{
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> ms;
    };
    auto const none = std::nullopt;
    // Unlike the prefix parser, this one must use up the whole text, needs a zone, and reports
    // refusal as an empty optional, so that 0 stays a real answer. The offset is subtracted:
    // +05:30 takes off 19'800'000 ms. The rule about 0 seconds concerns the fields before the
    // offset is applied: 23:00:00-01:00 on the last day of 1969 is -3'600 s by its fields and
    // reaches 0 only through the offset, so it is accepted.
    Case const cases[] = {
        {"2024-02-29T12:00:00Z", 1'709'208'000'000},
        {"2023-02-29T12:00:00Z", none},
        {"2024-06-30T23:59:60Z", 1'719'792'000'000},
        {"2024-07-01T00:00:00Z", 1'719'792'000'000},
        {"2024-06-30T23:59:61Z", 1'719'792'001'000},
        {"2024-06-30T23:59:62Z", none},
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:00.5Z", 500},
        {"1970-01-01T00:00:00+01:00", -3'600'000},
        {"1969-12-31T23:00:00-01:00", 0},
        // The epoch text is the only way to 0 seconds: a leap second onto it is refused.
        {"1969-12-31T23:59:60Z", none},
        {"2024-01-01T00:00:00.123456Z", 1'704'067'200'123},
        {"2024-01-01T00:00:00.999Z", 1'704'067'200'999},
        {"2024-01-01T00:00:00.9999Z", 1'704'067'200'999}, // truncated, not rounded
        {"2024-01-01T00:00:00.1Z", 1'704'067'200'100},
        {"2024-01-01T00:00:00.12Z", 1'704'067'200'120},
        {"2024-01-01T00:00:00.Z", none},
        {"2024-01-01T00:00:00.", none},
        {"2024-01-01T00:00:00", none},
        {"2024-01-01T00:00:00.250", none},
        {"2024-01-01t00:00:00Z", none},
        {"2024-01-01T00:00:00z", none},
        {"2024-01-01T10:00:00+05:30", 1'704'103'200'000 - 19'800'000},
        {"2024-01-01T10:00:00-05:00", 1'704'121'200'000},
        {"2024-01-01T10:00:00.5-05:00", 1'704'121'200'500},
        {"2024-01-01T10:00:00+23:59", 1'704'103'200'000 - 86'340'000},
        {"2024-01-01T10:00:00-23:59", 1'704'103'200'000 + 86'340'000},
        {"2024-01-01T10:00:00+00:00", 1'704'103'200'000},
        {"2024-01-01T10:00:00-00:00", 1'704'103'200'000},
        {"2024-01-01T10:00:00+0530", none},
        {"2024-01-01T10:00:00+24:00", none},
        {"2024-01-01T10:00:00+05:60", none},
        {"2024-01-01T10:00:00+05", none},
        {"2024-01-01T10:00:00+05:30:00", none},
        {"2024-01-01T10:00:00 +05:30", none},
        {"2024-01-01T10:00:00+5:30 ", none},
        {"2024-01-01T10:00:00*05:30", none},
        {"2024-01-01T10:00:00+a5:30", none},
        {"2024-01-01T10:00:00ZZ", none},
        {"2024-01-01T10:00:00Z ", none},
        {"2024-01-01T10:00:00UTC", none},
        {"2024-01-01T10:00:00\xE2\x80\x8A", none},
        {"2024-01-01 10:00:00Z", none},
        {"0000-01-01T00:00:00Z", -62'167'219'200'000},
        {"", none},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(timefmt::zoned_timestamp_ms(c.text), c.ms);
    }
}

// ---------------------------------------------------------------------------
// The lenient parser

TEST(TranscriptTimestampMs, Cases)
{
    // Most rows below are written as a distance from this instant, so each shows just the effect
    // of the part of the text that differs.
    constexpr std::int64_t k10Utc = 1'704'103'200'000; // 2024-01-01T10:00:00Z
    constexpr std::int64_t kHour = 3'600'000;
    struct Case {
        std::string_view text;
        std::int64_t ms;
    };
    // A text of fewer than 19 characters gives 0; otherwise fields are read by position, whatever
    // the separators are, and a missing zone means UTC. A field may carry a sign, so an hour of
    // "-1" is -1 and lands 11 hours before 10:00, while "1 " is no number and counts as 0. An
    // unusable offset is dropped without refusing the stamp.
    Case const cases[] = {
        {"2024-01-01T10:00:00-05:00", 1'704'121'200'000},
        {"2024-01-01T15:00:00Z", 1'704'121'200'000},
        {"2024-01-01T10:00:00", k10Utc},
        {"2024-01-01T10:00:00Z", k10Utc},
        {"2024-01-01 10:00:00", k10Utc},
        {"2024/01/01x10.00.00", k10Utc},
        {"2024-01-01T10:00:0", 0},
        {"", 0},
        {"2024-01-01T10:00:00+05:30", k10Utc - 5 * kHour - 1'800'000},
        {"2024-01-01T10:00:00-05:30", k10Utc + 5 * kHour + 1'800'000},
        {"2024-01-01T10:00:00+05", k10Utc - 5 * kHour},
        {"2024-01-01T10:00:00+0530", k10Utc - 5 * kHour}, // minutes read at "0" and the end: 0
        {"2024-01-01T10:00:00+05x30", k10Utc - 5 * kHour - 1'800'000},
        {"2024-01-01T10:00:00+", k10Utc},
        {"2024-01-01T10:00:00z", k10Utc},
        {"2024-01-01T10:00:00 junk", k10Utc},
        {"2024-01-01T10:00:00.5Z", k10Utc + 500},
        {"2024-01-01T10:00:00.25", k10Utc + 250},
        {"2024-01-01T10:00:00.123456Z", k10Utc + 123},
        {"2024-01-01T10:00:00.9999", k10Utc + 999},
        {"2024-01-01T10:00:00.", k10Utc},
        {"2024-01-01T10:00:00.Z", k10Utc},
        {"2024-01-01T10:00:00.5+01:00", k10Utc + 500 - kHour},
        {"2024-01-01T10:00:00.5-01:00", k10Utc + 500 + kHour},
        // No range checks: the fields go through the formulas as they are.
        {"2024-01-01T25:00:00Z", k10Utc + 15 * kHour},
        {"2024-01-01T10:61:00Z", k10Utc + 61 * 60'000},
        {"2024-01-01T10:00:99Z", k10Utc + 99'000},
        {"2024-02-30T00:00:00Z", 1'709'251'200'000}, // = 2024-03-01
        // A field that is not a number counts as 0.
        {"2024-01-01Txx:00:00Z", k10Utc - 10 * kHour},
        {"2024-01-01T10:00:0xZ", k10Utc},
        {"2024-01-01T1 :00:00Z", k10Utc - 10 * kHour},
        {"2024-01-01T+1:00:00Z", k10Utc - 9 * kHour},
        {"2024-01-01T-1:00:00Z", k10Utc - 11 * kHour},
        {"2024-01-01T+-:00:00Z", k10Utc - 10 * kHour},
        {"abcd-01-01T00:00:00Z", days_from_civil(0, 1, 1) * 86'400'000},
        {"+024-01-01T00:00:00Z", days_from_civil(24, 1, 1) * 86'400'000},
        {"-001-01-01T00:00:00Z", days_from_civil(-1, 1, 1) * 86'400'000},
        {"2024-xx-01T00:00:00Z", days_from_civil(2024, 0, 1) * 86'400'000},
        {"2024--1-01T00:00:00Z", timefmt::days_from_civil_signed(2024, -1, 1) * 86'400'000},
        // Multi-byte characters: the seconds field holds part of "é" and counts as 0.
        {"2024-01-01T10:00:0\xC3\xA9", k10Utc},
        {"2024-01-01T10:00:00+\xC3\xA9:30", k10Utc - 1'800'000},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vorna::transcript::timestamp_ms(c.text), c.ms);
    }
}

TEST(TranscriptTimestampMs, AgreesWithTheStrictParserOnCompleteStamps)
{
    // The stamps cover a leap second, fractions, offsets of both signs, and dates before and at
    // the epoch. Each must be one the strict parser accepts, since value() throws on an empty
    // optional and that fails the test.
    for (std::string_view text : {"2024-02-29T12:00:00Z", "1999-12-31T23:59:59.999+13:45", "2024-06-30T23:59:60-08:00",
             "1970-01-01T00:00:00.5Z", "0001-01-01T00:00:00Z"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(vorna::transcript::timestamp_ms(text), timefmt::zoned_timestamp_ms(text).value());
    }
}

// ---------------------------------------------------------------------------
// Local fields

TEST(LocalFields, InNamedZones)
{
    double const t = 1'709'208'000.75; // 2024-02-29T12:00:00.75Z
    struct Case {
        char const* zone;
        std::int64_t utc_offset;
        int hour, minute;
    };
    // Offsets are seconds east of UTC, so zones to the west are negative: -18'000 is five hours,
    // which turns 12:00 into 7:00. The .75 in t must not show up in any field.
    Case const cases[] = {
        {"UTC", 0, 12, 0},
        {"Europe/Berlin", 3'600, 13, 0},
        {"America/New_York", -18'000, 7, 0},
        {"Asia/Kolkata", 19'800, 17, 30},
        {"Australia/Lord_Howe", 39'600, 23, 0}, // summer time, +11:00
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.zone);
        // Declared inside the loop body, so the old TZ is back before the next row sets its own.
        ScopedZone zone(c.zone);
        timefmt::LocalFields const expected {.year = 2024,
            .utc_offset = c.utc_offset,
            .month = 2,
            .day = 29,
            .hour = c.hour,
            .minute = c.minute,
            .second = 0};
        EXPECT_EQ(timefmt::local_fields(t), expected);
    }
}

// Local fields are kept by the hour of time: they must still be what the
// system says for every second, across clock changes of whole and half hours,
// read again from what was kept, and after the zone is set anew.
TEST(LocalFields, AgreeWithTheSystemAcrossClockChangesAndZoneChanges)
{
    struct Case {
        char const* zone;
        double change; // a clock change in it
    };
    Case const cases[] = {
        {"America/New_York", 1'710'054'000}, // 2024-03-10, 2:00 EST to 3:00 EDT
        {"Europe/Berlin", 1'729'990'800}, // 2024-10-27, 3:00 CEST to 2:00 CET
        {"Australia/Lord_Howe", 1'712'417'400}, // 2024-04-07, half an hour back
        {"Asia/Kolkata", 1'712'417'400}, // none at all
        {"America/New_York", 1'730'613'600}, // back to an earlier zone: 2024-11-03
    };
    for (auto const& c : cases) {
        ScopedZone zone(c.zone);
        // The first round fills what is kept for each hour and the second reads it again, so an
        // entry that was stored wrongly or used for the wrong time shows up.
        for (int round = 0; round < 2; ++round) {
            // 599 s does not divide an hour, so the samples fall on shifting minutes and seconds.
            // The thirteenth is 12 s before the change and the next one 587 s after it.
            for (double t = c.change - 7'200; t <= c.change + 7'200; t += 599) {
                SCOPED_TRACE(::testing::Message() << c.zone << " " << t << " round " << round);
                std::time_t const whole = timefmt::whole_seconds(t);
                std::tm tm {};
                // An assertion that ends the test, because tm would not hold a usable result after
                // a failure and the comparison below would mean nothing.
                ASSERT_NE(localtime_r(&whole, &tm), nullptr);
                timefmt::LocalFields const expected {.year = tm.tm_year + 1900,
                    .utc_offset = tm.tm_gmtoff,
                    .month = tm.tm_mon + 1,
                    .day = tm.tm_mday,
                    .hour = tm.tm_hour,
                    .minute = tm.tm_min,
                    .second = tm.tm_sec};
                EXPECT_EQ(timefmt::local_fields(t), expected);
            }
        }
    }
}

TEST(LocalFields, AgreeWithTheAmbientZone)
{
    // 1'711'846'799 and 1'711'846'800 are the seconds on either side of Berlin's change to summer
    // time on 2024-03-31 at 01:00 UTC.
    for (double t : {0.0, -1.0, 1'709'208'000.75, 1'711'846'799.0, 1'711'846'800.0, 1'730'591'999.5, 4'102'444'800.0,
             -2'208'988'800.0}) {
        SCOPED_TRACE(t);
        auto const f = timefmt::local_fields(t);
        // The expected fields depend on the zone of the run, so the check goes backwards: whatever
        // the fields are, together with their offset they must lead to the same UTC second.
        EXPECT_EQ(seconds_of(f), timefmt::whole_seconds(t));
        EXPECT_GE(f.month, 1);
        EXPECT_LE(f.month, 12);
    }
}

TEST(LocalFields, FollowTheWholeSecondRule)
{
    ScopedZone zone("UTC");
    // 59.999'999'7 is 0.3 microseconds below 60 and so counts as 60, which must carry into the
    // minute. 59.999 is a whole millisecond below and stays in second 59.
    EXPECT_EQ(timefmt::local_fields(59.999'999'7).minute, 1);
    EXPECT_EQ(timefmt::local_fields(59.999'999'7).second, 0);
    EXPECT_EQ(timefmt::local_fields(59.999).second, 59);
    EXPECT_EQ(timefmt::local_fields(std::nan("")), timefmt::local_fields(0.0));
}

TEST(LocalFields, BeyondTheSystemsRangeAreUtc)
{
    // About 3.2e10 years: more than a struct tm's year can hold.
    auto const f = timefmt::local_fields(1e18);
    EXPECT_EQ(f.utc_offset, 0);
    // 1e18 is exactly representable as a double, so the fields must lead back to it without any
    // rounding.
    EXPECT_EQ(seconds_of(f), 1'000'000'000'000'000'000);
    EXPECT_EQ(timefmt::local_fields(-1e18).utc_offset, 0);
}

// ---------------------------------------------------------------------------
// Local days and local midnight

TEST(LocalDay, LastAndFirstSecondOfADayInTheAmbientZone)
{
    auto const last = static_cast<std::int64_t>(local(2024, 5, 14, 23, 59, 59));
    EXPECT_EQ(local_day(last), days_from_civil(2024, 5, 14));
    EXPECT_EQ(local_day(last + 1), days_from_civil(2024, 5, 15));
    EXPECT_EQ(local_day(static_cast<std::int64_t>(local(2024, 5, 15, 12))), days_from_civil(2024, 5, 15));
    // The second before the epoch's day must count down to -1. A division that truncates towards
    // zero would put both days at 0.
    EXPECT_EQ(local_day(static_cast<std::int64_t>(local(1969, 12, 31, 12))), -1);
    EXPECT_EQ(local_day(static_cast<std::int64_t>(local(1970, 1, 1, 12))), 0);
}

TEST(LocalDay, AndMidnightAcrossDaylightSavingChanges)
{
    // Each case: a zone, a local date D with a clock change, and the UTC
    // instants of the first second of D and of the day after.
    struct Case {
        char const* zone;
        int y;
        unsigned m, d;
        double start;
        double next;
        bool midnight_exists;
    };
    // The two instants use different offsets when the change lies between them. Berlin on 31 March
    // starts at 23:00 UTC under +01:00 and ends at 22:00 UTC under +02:00.
    Case const cases[] = {
        {"Europe/Berlin", 2024, 3, 31, utc(2024, 3, 30, 23), utc(2024, 3, 31, 22), true},     // 23 hours
        {"Europe/Berlin", 2024, 10, 27, utc(2024, 10, 26, 22), utc(2024, 10, 27, 23), true},  // 25 hours
        {"America/New_York", 2024, 3, 10, utc(2024, 3, 10, 5), utc(2024, 3, 11, 4), true},
        {"America/New_York", 2024, 11, 3, utc(2024, 11, 3, 4), utc(2024, 11, 4, 5), true},
        {"Australia/Lord_Howe", 2024, 4, 7, utc(2024, 4, 6, 13), utc(2024, 4, 7, 13, 30), true},  // 24.5 hours
        {"Australia/Lord_Howe", 2024, 10, 6, utc(2024, 10, 5, 13, 30), utc(2024, 10, 6, 13), true},
        // Santiago changes its clocks at midnight: 6 April 2024 ends twice, and
        // 8 September 2024 begins at 01:00.
        {"America/Santiago", 2024, 4, 6, utc(2024, 4, 6, 3), utc(2024, 4, 7, 4), true},
        {"America/Santiago", 2024, 9, 8, utc(2024, 9, 8, 4), utc(2024, 9, 9, 3), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.y << "-" << c.m << "-" << c.d);
        ScopedZone zone(c.zone);
        ASSERT_NE(c.next - c.start, 86'400.0); // the zone data really has the change
        auto const start = static_cast<std::int64_t>(c.start);
        auto const next = static_cast<std::int64_t>(c.next);
        std::int64_t const day = days_from_civil(c.y, c.m, c.d);
        // Looks at the last and first second on both sides of the date, so adding a fixed 86'400 s
        // to its start would fail here.
        EXPECT_EQ(local_day(start - 1), day - 1);
        EXPECT_EQ(local_day(start), day);
        EXPECT_EQ(local_day(next - 1), day);
        EXPECT_EQ(local_day(next), day + 1);
        EXPECT_EQ(local_day(next - 1) - local_day(start - 1), 1);
        // Where the clocks jump from 00:00 to 01:00, the date has no local midnight to expect, so
        // that row checks day numbers only.
        if (c.midnight_exists) {
            EXPECT_EQ(timefmt::local_midnight(c.start + 0.5), c.start);
            // 12 * 3'600.25 is 12 hours and 3 seconds. For Berlin on 31 March this is 13:00:03
            // summer time; subtracting the clock reading would give 22:00 UTC, one hour before the
            // real midnight. The offset at midnight itself has to be used.
            EXPECT_EQ(timefmt::local_midnight(c.start + 12 * 3'600.25), c.start);
            EXPECT_EQ(timefmt::local_midnight(c.next - 0.5), c.start);
            EXPECT_EQ(timefmt::local_midnight(c.next), c.next);
        }
    }
}

TEST(LocalMidnight, InTheAmbientZone)
{
    double const midnight = local(2024, 5, 15);
    EXPECT_EQ(timefmt::local_midnight(local(2024, 5, 15, 13, 45, 30) + 0.7), midnight);
    EXPECT_EQ(timefmt::local_midnight(midnight), midnight);
    EXPECT_EQ(timefmt::local_midnight(local(2024, 5, 15, 23, 59, 59)), midnight);
    // Less than half a microsecond before the next midnight counts as it.
    double const next = local(2024, 5, 16);
    EXPECT_EQ(timefmt::local_midnight(next - 1e-7), next);
    EXPECT_EQ(timefmt::local_midnight(next - 1e-3), midnight);
}

TEST(LocalMidnight, GivesTheTimeInWholeSecondsWhenTheSystemCannot)
{
    // Where no local midnight can be found, the time itself comes back and is not moved to the
    // start of a UTC day.
    EXPECT_EQ(timefmt::local_midnight(1e18), 1e18);
    EXPECT_EQ(timefmt::local_midnight(-1e18), -1e18);
}

// ---------------------------------------------------------------------------
// Local time texts

TEST(LocalTimeText, ZeroIsNoTime)
{
    EXPECT_EQ(local_time_text(0.0), std::nullopt);
    EXPECT_EQ(local_time_text(-0.0), std::nullopt);
    // The test for "no time" looks at the time as given, not at its whole second: 1e-9 belongs to
    // second 0 and still has a text. local_time_text_ms differs, as it tests after rounding to
    // milliseconds.
    EXPECT_NE(local_time_text(1e-9), std::nullopt);
}

TEST(LocalTimeText, InNamedZones)
{
    double const t = 1'772'352'307.4; // 2026-03-01T08:05:07.4Z
    struct Case {
        char const* zone;
        double t;
        std::string_view text;
    };
    // The date follows the local clock, so 02:00 UTC on 1 July is still 30 June in New York.
    // Seconds appear in the offset only when it is not a whole number of minutes.
    Case const cases[] = {
        {"UTC", t, "2026-03-01T08:05:07+00:00"},
        {"Europe/Berlin", t, "2026-03-01T09:05:07+01:00"},
        {"America/New_York", t, "2026-03-01T03:05:07-05:00"},
        {"America/New_York", utc(2026, 7, 1, 2), "2026-06-30T22:00:00-04:00"},
        {"Asia/Kolkata", t, "2026-03-01T13:35:07+05:30"},
        {"Australia/Lord_Howe", t, "2026-03-01T19:05:07+11:00"},
        {"Australia/Lord_Howe", utc(2026, 7, 1), "2026-07-01T10:30:00+10:30"},
        {"America/St_Johns", t, "2026-03-01T04:35:07-03:30"},
        // Liberia kept -00:44:30 until 1972.
        {"Africa/Monrovia", utc(1971, 1, 1), "1970-12-31T23:15:30-00:44:30"},
        {"UTC", -0.5, "1969-12-31T23:59:59+00:00"},
        {"UTC", 5.0 - 4e-7, "1970-01-01T00:00:05+00:00"},
        {"UTC", 5.0 - 1e-6, "1970-01-01T00:00:04+00:00"},
        {"UTC", utc(1, 1, 1), "0001-01-01T00:00:00+00:00"},
        {"UTC", utc(2016, 12, 31, 23, 59, 59), "2016-12-31T23:59:59+00:00"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.text);
        ScopedZone zone(c.zone);
        EXPECT_EQ(local_time_text(c.t), c.text);
    }
}

TEST(LocalTimeText, OffsetsOfSecondsFromOldZoneData)
{
    // Amsterdam kept its own mean time, +00:19:32 and from 1937 +00:20, until
    // 1940. Zone data built without the old history folds Amsterdam into
    // Brussels; then there is nothing to check.
    ScopedZone zone("Europe/Amsterdam");
    if (timefmt::local_fields(utc(1938, 1, 1)).utc_offset != 1'200)
        GTEST_SKIP() << "this zone data has no Amsterdam history";
    // An offset of 1'200 s is whole minutes and is written without seconds; the older 1'172 s
    // needs them.
    EXPECT_EQ(local_time_text(utc(1938, 1, 1)), "1938-01-01T00:20:00+00:20");
    EXPECT_EQ(local_time_text(utc(1930, 1, 1)), "1930-01-01T00:19:32+00:19:32");
}

TEST(LocalTimeText, ReadsBackInTheAmbientZone)
{
    // 0 is left out because it has no text to read back.
    for (double t :
        {1.0, -86'400.0, 1'709'208'000.75, 1'711'846'799.0, 1'711'846'800.0, 1'730'591'999.5, 4'102'444'800.0}) {
        auto const text = local_time_text(t);
        ASSERT_TRUE(text);
        SCOPED_TRACE(*text);
        // 19 characters of date and time plus 6 for an offset such as +05:30. A zone with seconds
        // in its offset at one of these times would give a longer text.
        EXPECT_EQ(text->size(), 25u);
        // The text carries no fraction, so the expectation is cut to the whole second as well:
        // 1'730'591'999.5 reads back as 1'730'591'999'000.
        std::int64_t const ms = timefmt::whole_seconds(t) * 1'000;
        EXPECT_EQ(timefmt::zoned_timestamp_ms(*text), ms);
        EXPECT_EQ(vorna::transcript::timestamp_ms(*text), ms);
    }
}

TEST(LocalTimeTextMs, InUtc)
{
    ScopedZone zone("UTC");
    double const s = 1'772'352'307.0;
    struct Case {
        double t;
        std::optional<std::string> text;
    };
    // The time is rounded to the nearest millisecond before it is split, so 0.9996 carries into
    // the next second, and a fraction of zero is not written. 0.0625 is exact in binary and gives
    // 62.5 ms, a true half: it becomes 63, and -0.0625 becomes -63, which is 937 ms into the
    // second before. A result of 0 ms is no time.
    Case const cases[] = {
        {s + 0.25, "2026-03-01T08:05:07.250+00:00"},
        {s + 0.0004, "2026-03-01T08:05:07+00:00"},
        {s - 0.0004, "2026-03-01T08:05:07+00:00"},
        {s + 0.999, "2026-03-01T08:05:07.999+00:00"},
        {s + 0.9996, "2026-03-01T08:05:08+00:00"},
        {0.0625, "1970-01-01T00:00:00.063+00:00"}, // halves away from zero
        {-0.0625, "1969-12-31T23:59:59.937+00:00"},
        {-1.5, "1969-12-31T23:59:58.500+00:00"},
        {0.001, "1970-01-01T00:00:00.001+00:00"},
        {0.0, std::nullopt},
        {0.0004, std::nullopt},
        {-0.0004, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.t);
        EXPECT_EQ(timefmt::local_time_text_ms(c.t), c.text);
    }
}

TEST(LocalTimeTextMs, PutsTheFractionBeforeTheOffsetInTheAmbientZone)
{
    double const s = 1'772'352'307.0;
    auto const plain = local_time_text(s).value();
    EXPECT_EQ(timefmt::local_time_text_ms(s + 0.25), with_millis(plain, ".250"));
    // The fraction keeps its leading zeros; 7 ms written as ".7" would read back as 700.
    EXPECT_EQ(timefmt::local_time_text_ms(s + 0.007), with_millis(plain, ".007"));
    EXPECT_EQ(timefmt::local_time_text_ms(s + 0.0004), plain);
    EXPECT_EQ(timefmt::local_time_text_ms(s - 0.0004), plain);
    EXPECT_EQ(vorna::transcript::timestamp_ms(*timefmt::local_time_text_ms(s + 0.25)), 1'772'352'307'250);
    EXPECT_EQ(timefmt::zoned_timestamp_ms(*timefmt::local_time_text_ms(s + 0.25)), 1'772'352'307'250);
}

TEST(LocalTimeTextMs, KeepsSecondsOfTheOffset)
{
    ScopedZone zone("Africa/Monrovia");
    EXPECT_EQ(timefmt::local_time_text_ms(utc(1971, 1, 1) + 0.5), "1970-12-31T23:15:30.500-00:44:30");
}

// ---------------------------------------------------------------------------
// Time buckets

TEST(RecencyBucket, WordsAreTheEight)
{
    std::string_view const expected[] = {
        "now", "this_morning", "this_afternoon", "this_evening", "yesterday", "this_week", "last_week", "older"};
    // An assertion that ends the test, since the loop below uses one index for both lists.
    ASSERT_EQ(kBucketWords.size(), std::size(expected));
    for (std::size_t i = 0; i < kBucketWords.size(); ++i)
        EXPECT_EQ(kBucketWords[i], expected[i]);
}

TEST(RecencyBucket, InTheAmbientZone)
{
    // 2024-05-15 and the two weeks before it have no clock change in any of
    // the zones this suite runs in.
    double const evening = local(2024, 5, 15, 20);
    double const late = local(2024, 5, 15, 23, 30);
    double const morning = local(2024, 5, 15, 9);
    struct Case {
        char const* name;
        double t;
        double now;
        std::string_view bucket;
    };
    // The age is tested before the date: under 900 s, or in the future, is "now", even over
    // midnight. 23:50 seen at 00:04 is 840 s old and "now", while at 00:20 it is 1'800 s old and
    // "yesterday". After that local dates decide: the same date splits at 12:00 and 17:00, 1 date
    // back is yesterday, 2 to 6 this week, 7 to 13 last week, and 14 or more older.
    Case const cases[] = {
        {"899 s ago", evening - 899, evening, kBucketNow},
        {"900 s ago", evening - 900, evening, kBucketThisEvening},
        {"just now", evening, evening, kBucketNow},
        {"in the future", evening + 3'600, evening, kBucketNow},
        {"far in the future", evening + 30 * 86'400, evening, kBucketNow},
        {"23:50 yesterday at 00:04", local(2024, 5, 14, 23, 50), local(2024, 5, 15, 0, 4), kBucketNow},
        {"23:50 yesterday at 00:20", local(2024, 5, 14, 23, 50), local(2024, 5, 15, 0, 20), kBucketYesterday},
        {"23:00 yesterday at 00:30", local(2024, 5, 14, 23), local(2024, 5, 15, 0, 30), kBucketYesterday},
        {"00:00 today", local(2024, 5, 15), late, kBucketThisMorning},
        {"11:59:59", local(2024, 5, 15, 11, 59, 59), late, kBucketThisMorning},
        {"12:00", local(2024, 5, 15, 12), late, kBucketThisAfternoon},
        {"16:59:59", local(2024, 5, 15, 16, 59, 59), late, kBucketThisAfternoon},
        {"17:00", local(2024, 5, 15, 17), late, kBucketThisEvening},
        {"23:00", local(2024, 5, 15, 23), late, kBucketThisEvening},
        {"00:00 yesterday", local(2024, 5, 14), morning, kBucketYesterday},
        {"last second of the day before", local(2024, 5, 14, 23, 59, 59), morning, kBucketYesterday},
        {"just short of midnight counts as midnight", local(2024, 5, 14, 23, 59, 59) + 0.999'999'7, morning,
            kBucketThisMorning},
        {"2 dates back", local(2024, 5, 13, 23, 59, 59), morning, kBucketThisWeek},
        {"6 dates back", local(2024, 5, 9, 22), morning, kBucketThisWeek},
        {"6 dates back, early", local(2024, 5, 9, 0, 0, 1), local(2024, 5, 15, 23, 59), kBucketThisWeek},
        {"7 dates back", local(2024, 5, 8, 23), morning, kBucketLastWeek},
        {"13 dates back", local(2024, 5, 2), morning, kBucketLastWeek},
        {"14 dates back", local(2024, 5, 1, 23, 59, 59), morning, kBucketOlder},
        {"a year back", local(2023, 5, 15, 9), morning, kBucketOlder},
        {"no time", 0.0, morning, kBucketOlder},
        {"NaN", std::nan(""), morning, kBucketOlder},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recency_bucket(c.t, c.now), c.bucket);
    }
}

TEST(RecencyBucket, CountsDatesNotHoursAcrossAClockChange)
{
    ScopedZone zone("Europe/Berlin");
    // 2024-03-31 has 23 hours: noon of the day before is 23 hours back, yet "yesterday".
    EXPECT_EQ(recency_bucket(utc(2024, 3, 30, 11), utc(2024, 3, 31, 10)), kBucketYesterday);
    // One hour apart, but 23:30 and 00:30 on the local clock, so the dates differ.
    EXPECT_EQ(recency_bucket(utc(2024, 3, 30, 22, 30), utc(2024, 3, 30, 23, 30)), kBucketYesterday);
    // The first and the last second of the short day: 00:00 and 23:59:59 local, still one date.
    EXPECT_EQ(recency_bucket(utc(2024, 3, 30, 23), utc(2024, 3, 31, 21, 59, 59)), kBucketThisMorning);
    // 2024-10-27 has 25 hours: 00:30 and 23:30 of it are 24 hours apart, one date.
    EXPECT_EQ(recency_bucket(utc(2024, 10, 26, 22, 30), utc(2024, 10, 27, 22, 30)), kBucketThisMorning);
}

// ---------------------------------------------------------------------------
// Threads

TEST(TimeFunctions, GiveTheSameAnswersFromManyThreads)
{
    std::vector<double> times;
    // The step is more than two hours, so no two times share an hour and each needs its own local
    // fields. The 400 steps span about 36 days.
    for (int i = 0; i < 400; ++i)
        times.push_back(1'700'000'000.0 + i * 7'919.37);
    // The middle of the list: later times are in the future and give "now", while the earlier ones
    // reach about 18 days back, far enough for "older".
    double const now = 1'700'000'000.0 + 200 * 7'919.37;
    // Run by all threads at once, so it may only read times and now, and it builds its result in a
    // vector of its own.
    auto const answers = [&] {
        std::vector<std::string> out;
        for (double t : times) {
            // The five results go into one text per time, so a difference in any of them makes the
            // comparison fail.
            out.push_back(local_time_text(t).value() + " " + timefmt::local_time_text_ms(t).value() + " "
                + std::string(recency_bucket(t, now)) + " " + std::to_string(timefmt::local_midnight(t)) + " "
                + std::to_string(local_day(timefmt::whole_seconds(t))));
        }
        return out;
    };
    // Worked out on this thread before the others start, as the reference for all of them.
    auto const expected = answers();
    // Given its full size before the threads start: each thread writes to its own element, and the
    // vector must not grow while references to them are in use.
    std::vector<std::vector<std::string>> results(8);
    {
        // A jthread joins when it is destroyed, so leaving this block waits for all eight. Reading
        // the results before that would be a data race.
        std::vector<std::jthread> threads;
        for (auto& result : results)
            threads.emplace_back([&result, &answers] { result = answers(); });
    }
    for (auto const& result : results)
        EXPECT_EQ(result, expected);
}
