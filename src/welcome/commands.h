#pragma once

// What the welcome-family pages ask of the application: the guide done or
// skipped (with the login item's choice), a window used or closed, the
// guide's two ways into the pop-down (the tour and a new shortcut), and the
// found counts.

#include "engine/foundations/result.h"
#include "src/state/app_handle.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vorna::welcome {

inline constexpr std::string_view kLoginOutsideInstall
    = "login item: not registered from outside an installed folder";
inline constexpr std::string_view kReasonFirstDefault = "the default, the first time the guide was dismissed";
inline constexpr std::string_view kReasonChosen = "as chosen in the guide";
inline constexpr std::string_view kCauseShowMeAround = "the guide's Show me around";
inline constexpr std::string_view kCauseChangeShortcut = "the guide's Change shortcut";

// The login item's part of welcome_done, as a plain decision: what to set
// (none: leave it), and the line that reports it.
struct LoginChoice {
    std::optional<bool> set;
    bool record_offer = false;
    std::optional<std::string> line; // written before the call; the on/off line follows it
};
LoginChoice login_choice(std::optional<bool> login, bool offered_before, bool outside_install);
// "login item: on (<reason>)" or "login item: off (<reason>)".
std::string login_line(bool on, std::optional<bool> login, bool offered_before);

// Closes the guide, sets the login item as chosen (or on, the first time,
// when the page sent no choice), records the offer, and dismisses the guide.
void welcome_done(lib::AppHandle const& app, bool skipped, std::optional<bool> login);

// The window of the label was used: seen.
void window_acted(std::string_view label);
// What's New or About closed by its page.
void window_close(lib::AppHandle const& app, std::string_view label);

// Marks the guide seen and posts the pop-down's tour (Show me around) or
// its shortcut recorder (Change…) to the main thread.
[[nodiscard]] Result<void> welcome_tour(lib::AppHandle const& app);
[[nodiscard]] Result<void> welcome_change_shortcut(lib::AppHandle const& app);

// The scripts run in the pop-down's page for those two.
std::string_view tour_script();
std::string_view change_shortcut_script();

// The answer of welcome_found for the running application.
nlohmann::json catalog_counts(lib::AppHandle const& app);

} // namespace vorna::welcome
