#pragma once

// Answering one question to the tally: the counts of a day, week, fortnight,
// month, year or explicit range, optionally with the sessions piled by
// project for the share cards. Validates the request, resolves its range and
// counts; the caller holds the tally lock.

#include "engine/foundations/result.h"
#include "engine/service/tally/tally.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorna::tally {

inline constexpr std::string_view kQueryTooLong = "The tally request is too long.";
inline constexpr std::string_view kQueryTooManyProjects = "The tally request names too many projects.";
inline constexpr std::string_view kQueryBadDate = "The tally request has a date that is not YYYY-MM-DD.";
inline constexpr std::string_view kQueryOneEnd = "The tally request has only one end of its range.";
inline constexpr std::string_view kQueryBadSpan
    = "The tally request has a span other than day, week, fortnight, month or year.";
inline constexpr std::string_view kQueryBadRange
    = "The tally request has a range that ends before it starts or is too long.";

inline constexpr std::size_t kQueryTextLimit = 16;
inline constexpr std::size_t kQueryRootLimit = 4'096;
inline constexpr std::int64_t kQueryLongestRange = 3'999; // to − from

struct TallyQuery {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> at;
    std::optional<std::string> span;
    bool piles = false;
    std::vector<std::string> roots;
    bool include_hidden = false;
};

struct TallyDayRecord {
    std::int64_t day = 0;
    DayCounts counts;
    bool sealed = false;
    bool operator==(TallyDayRecord const&) const = default;
};

struct TallyPile {
    std::int64_t day = 0;
    // (position in the report's projects, sessions), most sessions first.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> balls;
    std::uint64_t other = 0;
    std::uint64_t subagents = 0;
    bool operator==(TallyPile const&) const = default;
};

struct TallyReport {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t today = 0;
    std::optional<std::int64_t> earliest;
    DayCounts totals;
    std::vector<TallyDayRecord> days;
    std::uint64_t hidden = 0;
    // Only when the query asked for piles.
    std::optional<std::vector<TallyPile>> piles;
    std::vector<std::optional<std::size_t>> projects; // per position: index of the matching query root
};

[[nodiscard]] Result<TallyReport> run_tally_query(TallyKey key, TallyDays const& days, TallyQuery const& query,
    std::int64_t today);

// The report as the command answers it: compact JSON, members in their fixed order.
std::string tally_report_json(TallyReport const& report);

} // namespace vorna::tally
