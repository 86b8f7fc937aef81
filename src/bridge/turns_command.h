#pragma once

// session_turns: reads one page of the conversation the page's reader has
// open. The task checks the request against the detail focus, resolves the
// session and claims the application's one reading mark; the catalog lookup
// and the read run on the blocking pool, which answers the page. A read
// whose focus moved on while it was out is dropped with the
// selection-changed text.

#include "src/bridge/arguments.h"
#include "src/bridge/call.h"
#include "src/bridge/runtime.h"
#include "src/state/app_state.h"

#include <memory>
#include <vector>

namespace vorna::bridge {

// On a task thread of the runtime; repeated lists what the call's text held
// twice. respond may be called from any thread.
void session_turns_task(std::shared_ptr<lib::AppState> const& state, bridge::Runtime& runtime,
    bridge::Arguments const& args, std::vector<RepeatedMember> const& repeated, bridge::Responder respond);

} // namespace vorna::bridge
