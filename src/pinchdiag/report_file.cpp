/*
 * Small helpers that give a report its text, its folder, its file and its time stamps.
 */
#include "src/pinchdiag/report_file.h"

#include "engine/foundations/store.h"

#include <chrono>
#include <filesystem>

namespace vorna::pinchdiag {

std::string report_text(nlohmann::json const& report)
{
    // Without the replace handler, dump throws on a text that is not UTF-8.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool replace_file(std::string const& path, std::string const& text)
{
    return store::write_file_atomic(path, text).has_value();
}

void make_parent_folder(std::string const& path)
{
    auto const parent = std::filesystem::path(path).parent_path();
    // A bare name such as report.json has no folder to make.
    if (parent.empty())
        return;
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
}

std::uint64_t wall_clock_ms()
{
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A negative count would wrap to a huge unsigned number.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

} // namespace vorna::pinchdiag
