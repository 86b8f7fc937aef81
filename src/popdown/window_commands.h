#pragma once

// The page's window commands: the frame and the mode of window "main", show
// and hide, its state, the displays and the tray item, a press in the
// window, and three self-test commands that play the person's part; with
// the short history of shows (ShowRecord) kept for the diagnostics.

#include "engine/foundations/result.h"
#include "src/state/app_handle.h"
#include "src/state/app_state.h"
#include "src/popdown/placement.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorna::lib {

inline constexpr std::size_t kShowsKept = 8;

// A frame in global points (top left, y downward).
struct WindowFrame {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

struct ShowRequest {
    WindowFrame frame;
    bool attached = true; // docked under the tray item, else torn off
};

struct WindowState {
    bool visible = false;
    bool focused = false;
    bool on_top = false;
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    double scale = 1;
};
nlohmann::ordered_json window_state_json(WindowState const& state);

// The members and the notes of a show record in one object, sorted by name.
nlohmann::json show_record_json(ShowRecord const& record);

// The number of the latest show (0 before the first).
std::uint64_t show_count(AppHandle const& app);
std::vector<ShowRecord> last_shows(AppHandle const& app);

// The mode's hints and level (set_mode_level) for window "main", posted to
// the main thread.
void apply_popdown_level(AppHandle const& app, bool attached);

[[nodiscard]] Result<void> win_frame(AppHandle const& app, WindowFrame frame);
[[nodiscard]] Result<void> win_mode(AppHandle const& app, bool attached);
[[nodiscard]] Result<void> win_show(AppHandle const& app, ShowRequest const& request);
void win_hide(AppHandle const& app);
[[nodiscard]] Result<WindowState> win_state(AppHandle const& app);
// One {x, y, w, h, wx, wy, ww, wh, scale} per display.
nlohmann::ordered_json screens(AppHandle const& app);
// Measures the tray item and keeps it in the window block.
std::optional<ItemRect> item_rect(AppHandle const& app);
// {first, asked, app: {active, held, simulated}}.
nlohmann::ordered_json window_pressed(AppHandle const& app, std::optional<bool> activate);

struct FocusInput {
    std::optional<bool> active;
    std::optional<int> front;
    std::optional<std::string> input;
    std::optional<bool> clear;
};
[[nodiscard]] Result<nlohmann::ordered_json> debug_focus(AppHandle const& app, FocusInput const& input);
[[nodiscard]] Result<void> debug_item_click(AppHandle const& app);
[[nodiscard]] Result<void> debug_shortcut(AppHandle const& app);

} // namespace vorna::lib
