#pragma once

// A project of the scan and its judged sessions as the scan document shows
// them, with the links and commands that reopen or resume each session.

#include "engine/foundations/guard.h"
#include "engine/foundations/session_record.h"
#include "engine/pass/types.h"
#include "engine/readers/activity.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner::pass {

ProjectView build_project_view(ScanProject const& project, std::vector<SessionRecord> const& records,
    ReadGuard& guard, ActivitySummary const* activity, double now);

// The text as one argument of a POSIX shell command line.
std::string shell_quote(std::string_view text);

// "desktop", "automated" or "terminal".
std::string_view surface_word(std::string_view tool, std::string_view surface,
    std::optional<std::string> const& entry);

std::vector<SlotTriple> slot_triples(std::map<std::int64_t, std::array<std::uint32_t, 2>> const& slots,
    std::int64_t window_start);

} // namespace vorna::scanner::pass
