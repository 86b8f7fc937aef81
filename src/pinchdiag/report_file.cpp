#include "src/pinchdiag/report_file.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace vorna::pinchdiag {

std::string report_text(nlohmann::json const& report)
{
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string temporary_path_for(std::string const& path)
{
    std::filesystem::path temporary(path);
    temporary.replace_extension("json.tmp");
    return temporary.string();
}

bool replace_file(std::string const& path, std::string const& text)
{
    auto const temporary = temporary_path_for(path);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

void make_parent_folder(std::string const& path)
{
    auto const parent = std::filesystem::path(path).parent_path();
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
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

} // namespace vorna::pinchdiag
