#pragma once

// The guided tour's commands: tour_state (is the tour due, in a real run),
// tour_done (the person used it) and the self-tests' debug_tour. They read
// and write the tour's mark through the launch record's marks.

#include "engine/foundations/result.h"
#include "src/bridge/arguments.h"
#include "src/bridge/call.h"
#include "src/config/run_flags.h"

namespace vorna::bridge {

// {"due": <boolean>, "version": 1}; due only in a Real run.
Result<Answer> tour_state_command(config::RunMode mode);
// Records the tour as seen; logs "tour finished|ended: recorded as seen"
// when the launch record was written. Answers null either way.
Result<Answer> tour_done_command(Arguments const& args);
// Self-test runs only (the caller gates it): with forget, removes the mark
// first; answers the marks.
Result<Answer> debug_tour_command(config::RunMode mode, bool forget);

} // namespace vorna::bridge
