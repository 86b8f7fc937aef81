#pragma once

// The page's hide and clear commands: hide_session, hide_project,
// hide_projects, unhide, hidden_prune, clear_sessions and unclear_sessions.
// They decode their targets (each an object of named members or an array of
// the same values in order), do their whole work within the bridge's call,
// files included, and answer the whole hidden list or the whole cleared-marks
// record, or the engine's reason as the refusal.

#include "engine/foundations/result.h"
#include "engine/service/api/api.h"
#include "src/bridge/arguments.h"
#include "src/bridge/call.h"

namespace vorna::bridge {

[[nodiscard]] Result<bridge::Answer> hide_session_command(api::Engine& engine, bridge::Arguments const& args);
[[nodiscard]] Result<bridge::Answer> hide_project_command(api::Engine& engine, bridge::Arguments const& args);
[[nodiscard]] Result<bridge::Answer> hide_projects_command(api::Engine& engine, bridge::Arguments const& args);
[[nodiscard]] Result<bridge::Answer> unhide_command(api::Engine& engine, bridge::Arguments const& args);
[[nodiscard]] Result<bridge::Answer> hidden_prune_command(api::Engine& engine, bridge::Arguments const& args);
[[nodiscard]] Result<bridge::Answer> clear_sessions_command(api::Engine& engine, bridge::Arguments const& args);
[[nodiscard]] Result<bridge::Answer> unclear_sessions_command(api::Engine& engine, bridge::Arguments const& args);

// The hidden list as the page receives it, in the form of its event.
bridge::Answer hidden_state_answer(store::HiddenState const& hidden);

} // namespace vorna::bridge
