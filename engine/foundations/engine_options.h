#pragma once

// The options the application fills at set-up and that every scan and stamp
// check copies.

#include "engine/foundations/procs.h"

#include <optional>
#include <string>

namespace vorna::api {

struct EngineOptions {
    // Real seconds since the epoch that stand for "now"; unset in real runs.
    std::optional<double> time_override;
    std::string home;
    scanner::ProcessEvidence evidence;
};

} // namespace vorna::api
