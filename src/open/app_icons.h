#pragma once

// Apps' icons as the page shows them: a 64 x 64 PNG in a data URL, drawn
// once per app for the life of the process, off the caller's thread. A
// failed or too slow drawing is kept as none too, so an app without a
// usable icon is not drawn again.

#include "src/platform/session_desktop.h"

#include <chrono>
#include <functional>
#include <memory>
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
using IconClock = std::function<std::chrono::steady_clock::time_point()>;

// How long one app's icon may take to draw; one that takes longer is shown
// as none, as if it had failed.
inline constexpr std::chrono::seconds kIconDrawLimit {3};

// Each app's icon is drawn once, on a thread of its own, so that no icon
// ever holds the caller (the page's commands run on the desktop's main
// loop, and an icon file may be a pipe that never answers): the caller gets
// the icon once it is drawn and none until then, and asks again later. A
// drawing that fails or passes the limit is kept as none, so the app is not
// drawn again. The drawings share the cache's state, not the cache, so a
// drawing that hangs outlives it harmlessly.
class IconCache {
public:
    explicit IconCache(IconClock clock = std::chrono::steady_clock::now);

    std::optional<std::string> data_url(std::string const& app_path, IconDrawer draw);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

IconCache& process_icon_cache();

// The app's icon through the desktop and the process's cache: none while it
// is being drawn. The desktop must outlive the drawings it is asked for, as
// the program's one desktop does.
std::optional<std::string> app_icon_data_url(platform::SessionDesktop& desktop, std::string const& app_path);

} // namespace vorna::open
