#include "src/open/app_entries.h"

#include "engine/foundations/text.h"
#include "engine/service/open_in/desktop_entry.h"

#include <optional>

namespace vorna::open {

namespace {

constexpr std::string_view kEntrySuffix = ".desktop";

bool lists(std::string_view list, std::string_view item)
{
    while (!list.empty()) {
        auto const end = list.find(';');
        if (scanner::text::trim(list.substr(0, end)) == item)
            return true;
        list = end == std::string_view::npos ? std::string_view {} : list.substr(end + 1);
    }
    return false;
}

} // namespace

bool is_chosen_entry_path(std::string_view path)
{
    return path.size() > kEntrySuffix.size() + 1 && path.starts_with('/') && path.ends_with(kEntrySuffix)
        && !open_in_prefs::has_control_chars(path);
}

std::optional<open_in_prefs::AppInfo> app_info_of_entry(std::string_view file_name, std::string_view text)
{
    if (!file_name.ends_with(kEntrySuffix) || open_in_prefs::desktop_entry_value(text, "Type") != "Application")
        return std::nullopt;
    auto const bundle = std::string(scanner::text::trim(file_name.substr(0, file_name.size() - kEntrySuffix.size())));
    if (!open_in_prefs::is_bundle_id(bundle))
        return std::nullopt;
    auto name = open_in_prefs::desktop_entry_value(text, "Name");
    auto cleaned = name ? open_in_prefs::clean_app_name(*name) : std::nullopt;
    auto const mime = open_in_prefs::desktop_entry_value(text, "MimeType");
    return open_in_prefs::AppInfo {bundle, cleaned.value_or(bundle), mime && lists(*mime, "inode/directory")};
}

} // namespace vorna::open
