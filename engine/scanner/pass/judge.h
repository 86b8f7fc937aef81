#pragma once

// The status judgement of one scan: every session of every remaining project
// gets its key, status, wait reason, time bucket and new flag.

#include "engine/scanner/scanner.h"

#include <optional>
#include <string_view>
#include <vector>

namespace vorna::scanner::pass {

// The wait item a session shows: the most urgent one, where a session a
// schedule started never asks the user anything.
std::optional<WaitItem> pick_wait_reason(std::string_view origin, std::vector<WaitItem> const& items);

// "moved" when the last activity lies inside the window (its start counts as
// inside), else "quiet"; NaN is quiet.
std::string_view settled_status(double last_activity, double window_cutoff);

} // namespace vorna::scanner::pass
