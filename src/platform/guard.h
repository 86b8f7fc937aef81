#pragma once

// The test-run guard. A test run must leave nothing a person could see or
// feel: no window on a display, no tray item, no registered shortcut, no
// login item, no clipboard change, no activation. Two layers do it, on any
// platform:
// 1. Every side effect a person would notice asks guard_allows_side_effects
//    first; outside a Real run it is refused with guard_refuse, counted per
//    kind, and the first refusal of a kind prints one "guard: " line on
//    standard error.
// 2. In a Test run, install_guard switches on the wrappers the platform hands
//    out (guarded_windows, guarded_focus), so that every window stays
//    invisible (fully transparent, passing clicks through, below the desktop),
//    out of the window manager's hands (which would pull it onto a display)
//    and to the right of every display, and the application never takes the
//    focus; a sweep every 250 ms and the display-change handler move windows
//    off again.
// Test windows sit right of every display by test_window_offset: code that
// places a window adds it to x, code that reports a frame subtracts it.
// Everything here but the counters and the offset runs on the main thread.

#include "src/config/run_flags.h"
#include "src/platform/geometry.h"
#include "src/platform/windows.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::platform {

class App;
class Autostart;
class Displays;
class Focus;
class GlobalShortcut;
class Tray;
struct Accelerator;
struct MenuEntry;
struct TrayHandlers;

enum class GuardAction : std::uint8_t {
    Activate = 0,
    ActivateOther,
    KeyWindow,
    FrontWindow,
    OnADisplay,
    MenuBarItem,
    Shortcut,
    LoginItem,
    Clipboard,
};

inline constexpr std::array<std::string_view, 9> kGuardActionNames = {
    "activate", "activate_other", "key_window", "front_window", "on_a_display", "menu_bar_item", "shortcut",
    "login_item", "clipboard"};

std::string_view guard_action_name(GuardAction action);

// Where guard lines go; standard error unless a suite captures them. An
// empty sink sends them back to standard error.
using GuardLineSink = std::function<void(std::string const& line)>;
void set_guard_line_sink_for_tests(GuardLineSink sink);

// True only in a Real run (by the published run mode; unset is not Real).
bool guard_allows_side_effects();

// Counts one refused action; the first of its kind prints
// "guard: a <Mode> run asked for <action> and was refused".
void guard_refuse(GuardAction action);
// guard_refuse for "activate_other", for callers that skip their action.
void guard_refuse_activate_other();

// The nine counters by name, keys sorted.
nlohmann::json guard_refusal_counts();
std::uint32_t guard_refusal_count(GuardAction action);

// Further counts of what the guard did.
struct GuardCounts {
    std::uint32_t screen_changes = 0;
    std::uint32_t made_invisible_late = 0;
    std::uint32_t moved_off_before_showing = 0;
};
GuardCounts guard_counts();

bool guard_installed();
double test_window_offset();
void set_test_window_offset(double offset);

// With no displays 4000; otherwise the span from min(0, left edges) to
// max(0, right edges) plus 4000, rounded halves away from zero.
double test_offset_for(std::vector<Rect> const& displays);
// max(0, right edges) plus 2000, rounded the same way.
double off_display_x(std::vector<Rect> const& displays);
bool overlaps_a_display(Rect const& frame, std::vector<Rect> const& displays);

// Alpha 0, clicks passing through, below the desktop.
void make_window_invisible(Window& window);

// Wraps windows so that, once installed, every ordering, alpha, level and
// focus request passes the guard. The platform gives its windows through
// this wrapper in every run; it changes nothing until install_guard.
std::unique_ptr<Windows> guarded_windows(Windows& inner, Displays& displays);

// Wraps the focus role so that, once installed, the application neither
// activates itself nor hands the focus to another window.
std::unique_ptr<Focus> guarded_focus(Focus& inner);

// The platform's own window behind the guard's wrapper (or the window
// itself), for the platform's checks of its native window.
Window& unguarded_window(Window& window);

// Switches the wrappers on and watches the displays: from now on every window
// of the process is kept out of sight. Once per process, on the main thread,
// before any window; windows are the guarded ones the platform hands out.
void install_guard(Windows& windows, Displays& displays);

// True when the window may be ordered in: it is then invisible and off every
// display. False when it would be shown on a display: it is left where it is
// and "on_a_display" is refused.
bool guard_keep_out_of_sight(Window& window, Displays& displays);

// The sweep: how many visible windows overlap a display; with fix, each is
// made invisible, ordered out and moved off, and visible windows that were
// not invisible are made so.
enum class SweepFix : bool { No, Yes };
std::uint32_t guard_visible_window(Windows& windows, Displays& displays, SweepFix fix);

// The 250 ms sweep, posted to the main thread by the event-loop waker.
void guard_sweep_tick(Windows& windows, Displays& displays);

// What handling a display change did.
struct DisplayChange {
    double old_offset = 0;
    double new_offset = 0;
    std::uint32_t moved = 0;
    std::uint32_t found = 0;
    bool operator==(DisplayChange const&) const = default;
};

enum class CountRefusals : bool { No, Yes };

// Moves every window by the change of the offset for these display frames
// (the real ones, or real ones plus made-up ones for a self-check).
DisplayChange guard_move_windows_off_displays(Windows& windows, std::vector<Rect> const& displays,
    CountRefusals count);

// The display-change handler that install_guard registers: the move above
// for the real displays, with refusals counted, and its "guard: " line.
void guard_displays_changed(Windows& windows, Displays& displays);

// Orders a window to the front whether or not the application is active,
// when the guard is installed (keep-out then applies) or the run is Real or
// Lab; otherwise refuses "on_a_display". A null window does nothing.
void order_front_regardless(Window* window);

// Launch at login on or off in a Real run: done, or the failure's text.
// Outside a Real run refused: not done, and no error.
[[nodiscard]] Result<bool> set_login_item(Autostart& autostart, bool on);

// The tray item in a Real run: true when a tray host took it. Outside a
// Real run refused: no item, and no error.
[[nodiscard]] Result<bool> create_tray_item(Tray& tray, std::vector<MenuEntry> const& menu, TrayHandlers handlers);

// The global shortcut in a Real run: registered, or the failure's text.
// Outside a Real run refused: not registered, and no error.
[[nodiscard]] Result<bool> register_global_shortcut(GlobalShortcut& shortcut, Accelerator const& accelerator,
    std::function<void()> pressed);

// The self-check's tray menu: one item, "guard-test", that must never show.
std::vector<MenuEntry> guard_test_menu();

// One window as reports show it.
struct WindowSnapshot {
    std::string class_name;
    Rect frame;
    bool visible = false;
    double alpha = 1;
    bool ignores_mouse = false;
    int level = kNormalLevel;
    bool on_a_display = false;
};

// Every window in creation order, on_a_display judged against the real
// displays followed by extra ones.
std::vector<WindowSnapshot> window_snapshot(Windows& windows, Displays& displays, std::vector<Rect> const& extra = {});
nlohmann::json window_snapshots_json(Windows& windows, Displays& displays, std::vector<Rect> const& extra = {});
nlohmann::json window_frame_json(Rect const& frame);

// Opens the self-check's plain window "guard-test", titled "never shown", on
// the main thread (posted there, so callable from any thread).
void open_guard_test_window(App& app, Windows& windows);

// Suites reset the process-wide counters, the offset and the installation.
void reset_guard_for_tests();

} // namespace vorna::platform
