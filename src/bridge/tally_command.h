#pragma once

// tally: answers one question to the tally (a day, week, fortnight, month,
// year or explicit range, optionally piled by project) for the scoreboard
// and the share cards. The task decodes the query; a job on the blocking pool
// first folds whatever the catalog learned into the tally, as a scan would,
// then counts under the tally lock. It changes nothing the user sees.

#include "engine/foundations/result.h"
#include "engine/service/tally/query.h"
#include "src/bridge/arguments.h"
#include "src/bridge/call.h"
#include "src/bridge/runtime.h"
#include "src/state/app_state.h"

#include <memory>
#include <string_view>
#include <vector>

namespace vorna::bridge {

// The answer when the counting job ended without one.
inline constexpr std::string_view kTallyStopped = "The tally stopped before it answered. Try again.";

// The command's argument query; absent or null asks for today.
[[nodiscard]] Result<tally::TallyQuery> tally_query_from(Arguments const& args,
    std::vector<RepeatedMember> const& repeated);

// On a task thread of the runtime; respond may be called from any thread.
void tally_task(std::shared_ptr<lib::AppState> const& state, bridge::Runtime& runtime, bridge::Arguments const& args,
    std::vector<RepeatedMember> const& repeated, bridge::Responder respond);

} // namespace vorna::bridge
