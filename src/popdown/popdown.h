#pragma once

// When the pop-down is asked to open, dock or go: the one toggle behind the
// tray item, the menu, the shortcut and the re-opened application; the one
// way the window is hidden, with its reason word; the causes that tell the
// diagnostics what opened it; the notes on a show's record; the sizing
// fallback; and the measurement of the tray item (ItemRect).

#include "src/state/app_handle.h"
#include "src/state/app_state.h"
#include "src/platform/displays.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::lib {

// What opened a show.
inline constexpr std::string_view kCausePageItself = "the page, by itself";
inline constexpr std::string_view kCauseItemClick = "a click on the tray item";
inline constexpr std::string_view kCauseShortcut = "the keyboard shortcut";
inline constexpr std::string_view kCauseMenuToggle = "the menu's Show or hide";
inline constexpr std::string_view kCauseMenuScoreboard = "the menu's Scoreboard";
inline constexpr std::string_view kCauseMenuSettings = "the menu's Settings";
inline constexpr std::string_view kCauseMenuUpdates = "the menu's Check for Updates";
inline constexpr std::string_view kCauseReopened = "the app was started again (from a launcher)";

// The width the page gives the pop-down when it has not sized it yet.
inline constexpr double kDefaultPopdownWidth = 537;

// Opens, docks or hides the pop-down; given is the tray item's rectangle
// when a click reported one. Main thread.
void toggle_popdown(AppHandle const& app, std::optional<platform::Rect> given);
// Hides a visible pop-down (docked or torn off), else toggles.
void toggle_main_window(AppHandle const& app);
// The global shortcut's handler (called on the press only).
void shortcut_pressed(AppHandle const& app);
// Hides a visible pop-down for the reason word ("item", "shortcut", "blur",
// "close", "page", "open", "open in"), gives activation back when due and
// tells the page. A hidden window is left alone.
void hide_popdown(AppHandle const& app, std::string_view why);

// Milliseconds since the Unix epoch on the wall clock; 0 before it.
std::int64_t wall_clock_ms();

void note_show_cause(AppHandle const& app, std::string_view cause);
// The cause of the show now made; the next starts as the page's own again.
std::string take_show_cause(AppHandle const& app);

// Adds a note to show n's record ("while_visible" appends, up to 15) and
// publishes the records and the guard's counters to the diagnostics.
void show_gate(AppHandle const& app, std::uint64_t n, std::string const& key, nlohmann::json value);

// Where the pop-down opens when the page did not size it: its right edge a
// little right of the item's middle, hanging under the item, or standing
// above it when the item is in the lower half of its work area; inside the
// work area as far as it fits.
platform::Point default_popdown_origin(ItemRect const& item, double width, double height);

// The item's rectangle on the displays (global logical points): the first
// display holding (x + 1, y + 1), else the first display; none without one.
std::optional<ItemRect> item_rect_on(std::vector<platform::Display> const& displays, platform::Rect raw);
// The item as the click gave it, else as the tray reports it.
std::optional<ItemRect> read_item_rect(AppHandle const& app, std::optional<platform::Rect> given);

// {x, y, w, h, wx, wy, ww, wh, scale, hidden} in that order, or null.
std::string frame_json(std::optional<ItemRect> const& item);

// The pop-down, window "main"; none before set-up made it.
platform::Window* main_window(AppHandle const& app);
// Window "main" exists and is visible.
bool is_main_window_visible(AppHandle const& app);
// Sends a page event (a JSON payload, null by default) to the pop-down's page.
void emit_app_event(AppHandle const& app, std::string_view name, std::string payload = "null");

// The tray item's left click, and its menu's entries.
void tray_item_pressed(AppHandle const& app);
void tray_menu_chosen(AppHandle const& app, std::string const& id);

} // namespace vorna::lib
