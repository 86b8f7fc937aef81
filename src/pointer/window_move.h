#pragma once

// Moving the pop-down while a person drags it. The window manager owns the
// drag ("system" mode): the move starts it at the pointer, then watches the
// pointer and the window until the first button is let go, telling the page
// with vorna://moving whenever the pointer enters or leaves the dock zone
// around the tray item. The answer says where the window came to rest and
// whether it was let go in the dock zone. Positions are global points, top
// left, with the test-run offset taken off every x reported.

#include "engine/foundations/result.h"
#include "src/state/app_handle.h"
#include "src/popdown/placement.h"
#include "src/platform/geometry.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace vorna::lib {

inline constexpr std::string_view kMovingEvent = "vorna://moving";
inline constexpr std::string_view kReleased = "released";

// Where the tray item's bar and the dock zone are.
struct MoveRules {
    double bar_x = 0;
    double bar_w = 0;
    double bar_top = 0;
    double bar_bottom = 0;
    double dock_x = 0;
    double dock_dx = 0;
    double dock_y0 = 0;
    double dock_y1 = 0;
    bool operator==(MoveRules const&) const = default;
};

// The field names, in the order of the array form.
std::vector<std::string_view> move_rules_fields();
MoveRules move_rules_from(std::vector<double> const& numbers);

// Edges included.
bool in_dock_zone(MoveRules const& rules, platform::Point pointer);

struct MoveRequest {
    platform::Point start;                  // the press, from the window's top left
    MoveRules rules;
    std::optional<platform::Rect> frame = {}; // taken before the move begins
    // A self-test's synthetic drag is under way: the move follows its
    // events itself instead of the window manager following the pointer.
    bool follow_synthetic = false;
};

struct MoveSample {
    std::int64_t ms = 0;
    double x = 0;
    double y = 0;
    bool operator==(MoveSample const&) const = default;
};

struct MoveResult {
    platform::Rect frame;
    platform::Point pointer;
    bool near = false;
    std::vector<MoveSample> frames;
};

inline constexpr std::size_t kMaxMoveSamples = 120;

// {"mode":"system", x, y, w, h, px, py, near, frames:[[ms, x, y], ...]};
// numbers that are not finite are null.
nlohmann::json move_result_json(MoveResult const& result);

// Where the window goes for a pointer at px, py when the press was start
// from its top left: it never rises into the tray item's bar while the
// pointer is over the bar.
platform::Point followed_origin(MoveRules const& rules, platform::Point start, platform::Point pointer);

// {"mode":"loop", x, y, w, h, px, py, near, steps}.
nlohmann::json followed_move_json(platform::Rect const& frame, platform::Point pointer, bool near,
    std::uint32_t steps);

// What one look at the drag saw, read on the main thread: the pointer and
// window "main"'s frame (none without the window), x less the test-run
// offset.
struct DragTick {
    platform::PointerState pointer;
    std::optional<platform::Rect> bounds;
};

// Asks the main thread for one tick and waits for it; none when the main
// thread did not answer within the limit (its loop has ended).
std::optional<DragTick> read_drag_tick(AppHandle const& app,
    std::chrono::milliseconds limit = std::chrono::seconds(2));

// Window "main"'s frame as the page sees it.
std::optional<platform::Rect> main_window_bounds(AppHandle const& app);
// Sets window "main"'s frame from the page's coordinates.
void place_main_window(AppHandle const& app, platform::Rect const& frame);

// Runs work on the dispatcher's pool for blocking work.
using BlockingSpawner = std::function<void(std::function<void()>)>;
// Told once, from any thread, with the answer or the failure's text.
using MoveDone = std::function<void(Result<nlohmann::json>)>;

// The command: the main-thread step (the frame, then "released" unless the
// first button is held and the guard is not installed, else the window
// manager's drag), then the watcher on the blocking pool. A new move ends
// the watcher of the one before.
void begin_move(AppHandle const& app, MoveRequest const& request, BlockingSpawner const& spawn_blocking,
    MoveDone done);

// A side window's move (the welcome-family windows): the window manager
// takes it from the press, as for the pop-down, with no dock zone to watch.
// Answers "released" when the first button is no longer held.
void begin_side_window_move(AppHandle const& app, std::string const& label, MoveDone done);

// How often the watcher looks, how long it lets the window settle after the
// release, and how long a drag may last.
inline constexpr auto kDragPoll = std::chrono::milliseconds(16);
inline constexpr auto kDragSettle = std::chrono::milliseconds(30);
inline constexpr auto kDragLimit = std::chrono::seconds(600);

} // namespace vorna::lib
