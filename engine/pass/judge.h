#pragma once

// The status judgement of one scan: every session of every remaining project
// gets its key, status, wait reason, time bucket and new flag.

#include "engine/foundations/session_record.h"
#include "engine/pass/types.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vorna::scanner::pass {

inline constexpr double kLanguishingSeconds = 1'814'400; // 21 days

// The times one pass compares against, all taken from its one "now".
struct ScanCutoffs {
    double now = 0;
    double window = 0;            // now - window_hours * 3600: moved or quiet, new sessions counted
    double stale = 0;             // now - stale_days * 86400: the waiting section, languishing
    double languishing_floor = 0; // now - 21 days
};

ScanCutoffs scan_cutoffs(double now, double window_hours, double stale_days);

// The wait item a session shows: the most urgent one, where a session a
// schedule started never asks the user anything.
std::optional<WaitItem> pick_wait_reason(std::string_view origin, std::vector<WaitItem> const& items);

// "moved" when the last activity lies inside the window (its start counts as
// inside), else "quiet"; NaN is quiet.
std::string_view settled_status(double last_activity, double window_cutoff);

struct StatusVerdict {
    std::string_view status;
    std::optional<WaitItem> reason;
};

// The status rule alone: archived sessions settle by time, live ones run,
// then the most urgent wait item decides, else time again.
StatusVerdict judge_status(SessionRecord const& record, double window_cutoff);

// Judges every session of the projects once, in project order: key, status,
// reason, time bucket and new flag. The previous scan state decides what is
// new; without one (or a false one) nothing is. Gives how many new sessions
// lie inside the window.
std::uint64_t judge_sessions(std::vector<ScanProject> const& projects, std::vector<SessionRecord>& records,
    ScanCutoffs const& cutoffs, std::optional<nlohmann::json> const& previous_state);

} // namespace vorna::scanner::pass
