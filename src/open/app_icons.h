#pragma once

// Apps' icons as the page shows them: a 64 x 64 PNG in a data URL, drawn
// once per app for the life of the process. A failed drawing is kept as
// none too, so an app without a usable icon is not drawn again.

#include "src/platform/session_desktop.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::open {

inline constexpr std::size_t kIconPngMaxBytes = 4u << 20;

// RFC 4648 with "=" padding, no line breaks.
std::string base64(std::string_view bytes);

// "data:image/png;base64," and the PNG, for 1 byte to 4 MiB of it.
std::optional<std::string> png_data_url(std::string_view png);

// Not empty, absolute, no control character.
bool is_icon_path(std::string_view path);

using IconDrawer = std::function<std::optional<std::string>(std::string const& app_path)>;

// The one lock serialises every drawing: a second caller of the same app
// waits for the first one's answer instead of drawing again.
class IconCache {
public:
    std::optional<std::string> data_url(std::string const& app_path, IconDrawer const& draw);

private:
    std::mutex m_lock;
    std::map<std::string, std::optional<std::string>> m_urls;
};

IconCache& process_icon_cache();

// The app's icon through the desktop and the process's cache.
std::optional<std::string> app_icon_data_url(platform::SessionDesktop& desktop, std::string const& app_path);

} // namespace vorna::open
