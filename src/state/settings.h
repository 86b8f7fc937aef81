#pragma once

// The settings the page shows and changes: the Settings object built afresh
// from live state on every request, the label of a shortcut, and the one
// routine that changes a setting while the program runs.

#include "engine/foundations/result.h"
#include "src/state/app_handle.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vorna::lib {

inline constexpr double kZoomPerSize = 13.0 / 12.0;

// The number, or null where it is not finite: JSON has no NaN or infinity.
nlohmann::json finite_or_null(double value);

// "Show or hide · <label>" when registered, else "Show or hide (<label> is taken)".
std::string shortcut_menu_label(std::string_view accelerator, bool registered);

// The 24 members, keys sorted.
nlohmann::json settings_json(AppHandle const& app);

bool login_item_enabled(AppHandle const& app);

// While the settings view records a new shortcut, the current one is let go
// and then taken again (unless it was taken by another program).
void shortcut_pause(AppHandle const& app, bool paused);

// Registers the shortcut text, or in a quiet run only checks it. Fails with
// "not a shortcut: <reason>" or "<label> is taken by another app or the system".
[[nodiscard]] Result<void> change_shortcut(AppHandle const& app, std::string const& accelerator);

// Changes one setting and answers the Settings object after it, or the
// message the page shows unchanged.
[[nodiscard]] Result<nlohmann::json> apply_setting(AppHandle const& app, std::string const& key, nlohmann::json value);

// Self-test runs only: switches the appearance, nothing else.
[[nodiscard]] Result<void> debug_appearance(AppHandle const& app, std::string const& mode);

} // namespace vorna::lib
