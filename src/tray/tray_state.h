#pragma once

// What the tray item shows, as the page decides it: the asking or the rest
// picture in the chosen style, a short title and the tooltip.

#include "engine/foundations/result.h"
#include "src/state/app_handle.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace vorna::lib {

inline constexpr std::size_t kTrayTitleMaxChars = 8;
inline constexpr std::string_view kNoTray = "no tray";
inline constexpr std::string_view kTitleTooLong = "title too long";

// Whether the settings ask for the colour pictures (anything but "mono").
bool tray_icon_in_colour(AppHandle const& app);

// Puts the asking or the rest picture, in the style the settings name and
// with the last state's title as its badge, on the item; "no tray" when
// there is none.
[[nodiscard]] Result<void> set_tray_icon(AppHandle const& app, bool asking);

// Takes the page's state: refuses a title of more than 8 characters,
// remembers the state, then shows the picture, the title and the tooltip.
[[nodiscard]] Result<void> set_tray_state(AppHandle const& app, TrayState const& state);

// The picture again in the style now chosen, with the last state's asking
// (rest before the page sent any).
void redraw_tray_icon(AppHandle const& app);

// For the self-test: the last state the page sent (nulls before it sent
// one) and the four stored pictures described, keys in byte order.
[[nodiscard]] Result<nlohmann::json> debug_tray(AppHandle const& app);

} // namespace vorna::lib
