#pragma once

// The self-test's look at the test-run guard: everything of this run that
// could reach the person's screen or system, as one report.

#include "engine/foundations/result.h"
#include "src/state/app_handle.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vorna::lib {

inline constexpr std::string_view kTestRunsOnly = "test runs only";

// The guard's report, keys in byte order. Only a Test run with a test
// folder and quiet on answers. `simulate` (left, right, above) first hands
// the guard a display as if one had just been added on that side; `attempt`
// then tries one guarded side effect through the application's own function
// for it. Either's result is the report's "attempt".
[[nodiscard]] Result<nlohmann::json> guard_self_check(AppHandle const& app, std::optional<std::string> const& attempt,
    std::optional<std::string> const& simulate);

} // namespace vorna::lib
