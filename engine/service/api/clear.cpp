#include "engine/service/api/clear.h"

#include "engine/service/api/listener.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace vorna::api {

namespace {

using Marks = std::map<std::string, cleared::Mark>;

bool clear_targets_in_budget(std::span<ClearTarget const> targets)
{
    return !targets.empty() && targets.size() <= kClearTargets
        && std::ranges::all_of(targets, [](ClearTarget const& target) {
               return !target.key.empty() && target.key.size() <= cleared::kClearedKeyMaxBytes;
           });
}

} // namespace

std::int64_t take_clear_time(Engine& engine)
{
    auto const now = engine_now_ms(engine);
    return engine.clear_clock.with([&](ClearClock& clock) {
        auto const top = std::numeric_limits<std::int64_t>::max();
        clock.last_at = std::max(now, clock.last_at == top ? top : clock.last_at + 1);
        return clock.last_at;
    });
}

Result<cleared::ClearedMarks> clear_sessions(Engine& engine, std::span<ClearTarget const> targets)
{
    if (!clear_targets_in_budget(targets))
        return fail(std::string(kClearListChanged));
    auto const at = take_clear_time(engine);
    auto done = VORNA_TRY(cleared::change_and_copy_cleared_marks(cleared_access(engine), [&](Marks& marks) {
        for (auto const& target : targets)
            marks[target.key] = {at, std::max<std::int64_t>(target.last, 0)};
        cleared::keep_newest_marks(marks);
    }));
    engine_log(engine, fmt::format("{} session(s) cleared", targets.size()));
    return std::move(done.marks);
}

Result<cleared::ClearedMarks> unclear_sessions(Engine& engine, std::span<std::string const> keys,
    std::optional<std::int64_t> expected_at)
{
    if (keys.size() > kClearTargets)
        return fail(std::string(kUnclearListChanged));
    auto done = VORNA_TRY(cleared::change_and_copy_cleared_marks(cleared_access(engine), [&](Marks& marks) {
        for (auto const& key : keys) {
            auto found = marks.find(key);
            if (found != marks.end() && (!expected_at || found->second.at == *expected_at))
                marks.erase(found);
        }
    }));
    return std::move(done.marks);
}

} // namespace vorna::api
