#pragma once

// What the build's own tools share: writing a generated file whole or not
// at all.

#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace vorna::tools {

// Through a file beside the output, so that a failed run leaves no half file.
inline std::expected<void, std::string> write_file(std::filesystem::path const& path, std::string const& bytes)
{
    auto const partial = std::filesystem::path(path.string() + ".partial");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out.flush())
            return std::unexpected("cannot write " + partial.string());
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    if (error)
        return std::unexpected("cannot write " + path.string() + ": " + error.message());
    return {};
}

} // namespace vorna::tools
