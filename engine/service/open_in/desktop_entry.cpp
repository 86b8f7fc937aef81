#include "engine/service/open_in/desktop_entry.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/text.h"
#include "engine/service/open_in/open_in_prefs.h"

namespace vorna::open_in_prefs {

namespace {

// Entries are a few kilobytes; anything far bigger is not one.
constexpr std::size_t kEntryMaxBytes = 1u << 20;

} // namespace

std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key)
{
    namespace text_ops = scanner::text;
    bool in_entry = false;
    while (!text.empty()) {
        auto const end = text.find('\n');
        auto line = text_ops::trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
        if (line.starts_with('[')) {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry || line.starts_with('#'))
            continue;
        auto const equals = line.find('=');
        if (equals == std::string_view::npos || text_ops::trim(line.substr(0, equals)) != key)
            continue;
        return std::string(text_ops::trim(line.substr(equals + 1)));
    }
    return std::nullopt;
}

std::optional<std::string> desktop_entry_name(std::string const& path)
{
    // The file is opened so that a pipe in its place cannot hold the read.
    auto const text = scanner::read_file_capped(path, kEntryMaxBytes + 1);
    if (!text || text->size() > kEntryMaxBytes)
        return std::nullopt;
    auto const name = desktop_entry_value(*text, "Name");
    return name ? clean_app_name(*name) : std::nullopt;
}

} // namespace vorna::open_in_prefs
