/*
 * Rounds a lookback start down to an activity slot, and passes the step's outcome on as a summary,
 * ignoring the lookback.
 */
#include "engine/foundations/stores.h"
#include "engine/readers/activity.h"
#include "engine/readers/activity/pass.h"

#include <cmath>

namespace vorna::scanner {

std::int64_t activity_window_start(double lookback_start)
{
    if (!std::isfinite(lookback_start))
        return 0;
    auto seconds = static_cast<std::int64_t>(std::floor(lookback_start));
    auto slot = seconds / kActivitySlotSeconds;
    // Division truncates towards zero, so negative seconds need one slot less: -1 gives slot 0,
    // then -1, and returns -300.
    if (seconds % kActivitySlotSeconds < 0)
        --slot;
    return slot * kActivitySlotSeconds;
}

ActivitySummary activity_pass_step(AgentStore const& home, std::optional<std::string> const& cache_path,
    std::vector<std::string>& warnings, double)
{
    return activity::activity_summary_of(activity::activity_pass_step(home, cache_path, warnings));
}

} // namespace vorna::scanner
