#pragma once

// The self-test's look at the test-run guard: everything of this run that
// could reach the person's screen or system, as one report.

#include "engine/foundations/result.h"
#include "src/lib/app_handle.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vorna::lib {

inline constexpr std::string_view kTestRunsOnly = "test runs only";

// The guard's report at rest, keys in byte order. Only a Test run with a
// test folder and quiet on answers; an attempt or a simulated display that
// this build does not try is refused by name.
[[nodiscard]] Result<nlohmann::json> guard_self_check(AppHandle const& app, std::optional<std::string> const& attempt,
    std::optional<std::string> const& simulate);

} // namespace vorna::lib
