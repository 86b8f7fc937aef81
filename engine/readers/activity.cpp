#include "engine/foundations/stores.h"
#include "engine/readers/activity.h"

#include <cmath>

namespace vorna::scanner {

std::int64_t activity_window_start(double lookback_start)
{
    if (!std::isfinite(lookback_start))
        return 0;
    auto seconds = static_cast<std::int64_t>(std::floor(lookback_start));
    auto slot = seconds / kActivitySlotSeconds;
    if (seconds % kActivitySlotSeconds < 0)
        --slot;
    return slot * kActivitySlotSeconds;
}

ActivitySummary activity_pass_step(AgentStore const&, std::optional<std::string> const&, std::vector<std::string>&,
    double lookback_start)
{
    ActivitySummary summary;
    summary.start = activity_window_start(lookback_start);
    return summary;
}

} // namespace vorna::scanner
