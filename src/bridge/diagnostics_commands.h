#pragma once

// The arguments of the self-tests' synthetic input commands, decoded as
// every command's are: a step that is not what it should be refuses the
// call before any event is made.

#include "engine/foundations/result.h"
#include "src/bridge/arguments.h"
#include "src/pointer/synthetic_input.h"

namespace vorna::bridge {

[[nodiscard]] Result<lib::InputJob> input_job_args(Arguments const& args);
[[nodiscard]] Result<lib::DragRequest> drag_args(Arguments const& args);
[[nodiscard]] Result<lib::PinchRequest> pinch_args(Arguments const& args);

} // namespace vorna::bridge
