#pragma once

// The carry-over proved inside a self-test run's own folder: an older
// identifier's folder is made beside a stand-in data folder, the start's
// carry-over runs into it twice, and the report says what was copied, what
// was kept and that nothing left the temporary folders.

#include "engine/foundations/result.h"
#include "src/config/run_flags.h"
#include "src/state/app_handle.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vorna::lib {

inline constexpr std::string_view kNoTestFolder = "no test folder";

// What the older folder's config.json holds; size_base 13 keeps its size
// read as it is.
inline constexpr std::string_view kOlderConfigText = R"({"size":1.25,"size_base":13,"menubar":"icon"})";
inline constexpr std::string_view kOlderHiddenText = R"({"sessions":{},"projects":{}})";
// What the target holds before the second carry-over, which must keep it.
inline constexpr std::string_view kNewerConfigText = R"({"size":0.9,"size_base":13})";

// Whether path lies inside folder, comparing whole path components.
bool path_inside(std::string const& path, std::string const& folder);

// Runs the check below "<test_root>/carry-over", removed before and after;
// the environment names the temporary folder and the test folder. Fails
// with the system's message when the folders or files cannot be made.
[[nodiscard]] Result<nlohmann::json> carry_over_check(std::string const& test_root,
    config::EnvironmentLookup const& environment);

// The command: only in a self-test run with a test folder.
[[nodiscard]] Result<nlohmann::json> debug_carry_over(AppHandle const& app);

} // namespace vorna::lib
