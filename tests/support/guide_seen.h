#pragma once

// A real run's first launch opens the welcome guide before the pop-down.
// Suites and benchmarks that drive the pop-down of a real run start from a
// launch record that has the guide seen at this version.

#include <filesystem>
#include <fstream>
#include <string>

namespace vorna::testing {

// Writes launch.json into the program's data folder under the given
// XDG_CONFIG_HOME.
inline void write_guide_seen(std::string const& config_home, std::string const& version = "1.0.0")
{
    auto const folder = std::filesystem::path(config_home) / "dev.dadorvorna.vorna";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "launch.json") << R"({"guideVersionSeen":3,"lastLaunchedVersion":")" << version << R"("})";
}

} // namespace vorna::testing
