#pragma once

// The update part of set-up: the world the update code reaches (the feed
// this build trusts, the HTTPS client, the installed folder, the switches),
// and in a run with real data and no test folder the bookkeeping file and
// the scheduler's thread.

#include "src/state/app_handle.h"

#include <thread>

namespace vorna::lib {

// After the switches are set. Answers the scheduler's thread, which stops
// (with any fetch in flight) when dropped; an empty thread in other runs.
std::jthread start_updates(AppHandle& app, std::shared_ptr<AppState> const& state);

// The switches as the update code reads them, at the moment it asks.
updates::UpdateSwitches update_switches(AppState const& state);

// The program a restart starts: the installed folder's agent-vorna.
std::string restart_program(UpdateState const& update);

} // namespace vorna::lib
