#pragma once

// Input the self-tests make themselves: clicks, scroll gestures, drags and
// pinches built as the desktop's own events and handed to window "main"'s
// web view, so that everything after the X server runs as it does for a
// hand's events: the toolkit's dispatch, the input watch, the web view and
// the page. The window stays off every display and is never active.

#include "engine/foundations/result.h"
#include "src/state/app_handle.h"
#include "src/pointer/window_move.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorna::lib {

struct AppState;

// One step of a scroll gesture: [phase, momentum, dy, dx], phases by their
// bits (1 began, 2 stationary, 4 changed, 8 ended, 16 cancelled, 32 may
// begin); dy and dx are the points the page scrolls down and right by.
struct InputStep {
    std::uint64_t phase = 0;
    std::uint64_t momentum = 0;
    double dy = 0;
    double dx = 0;
};

// A click, a scroll gesture or nothing ("report"), at a point of the page.
struct InputJob {
    std::string kind = {};
    double x = 0;
    double y = 0;
    std::vector<InputStep> steps = {};
    bool direct = true;
    std::optional<std::uint64_t> gap_ms = {};
    std::optional<std::uint64_t> hold_ms = {};
    std::optional<std::uint64_t> busy_ms = {};
};

inline constexpr char kInputKinds[] = "scroll, click or report";

// The waits of a job: the hold between press and release (90 ms, at most
// 1000), the gap after each scroll step (16 ms, at most 200) and the busy
// spell of the main thread as the job starts (none, at most 1500).
std::chrono::milliseconds hold_of(InputJob const& job);
std::chrono::milliseconds gap_of(InputJob const& job);
std::chrono::milliseconds busy_of(InputJob const& job);

// Makes the job's events on the main thread, spaced by the job's waits on
// the calling thread, waits until the main thread has handed them all on
// and 60 ms more, then writes the input report. Not on the main thread.
[[nodiscard]] Result<void> run_input_job(AppHandle const& app, InputJob const& job,
    std::function<void(std::chrono::milliseconds)> const& sleep);

// The self-tests' command: the checks, the busy spell, the job, and the
// input report it answers with, read after the job.
void debug_input(AppHandle const& app, InputJob job, BlockingSpawner const& spawn_blocking,
    std::function<void(Result<nlohmann::json>)> done);

// The latest synthetic drag, for the pop-down's own tracking of a move or
// resize while one runs.
struct DragPlan {
    double dx = 0;
    double dy = 0;
    std::uint32_t steps = 0;
};
struct DragRequest {
    double x = 0;
    double y = 0;
    double dx = 0;
    double dy = 0;
    std::uint32_t steps = 0;
};

// Starts a press, drag and release on a thread of its own and answers at
// once. Main thread.
[[nodiscard]] Result<nlohmann::json> debug_post_drag(AppHandle const& app, DragRequest const& request);

bool synthetic_drag_in_progress();
// 1 while a synthetic first button is held, else 0.
std::uint64_t synthetic_button();
// Where the pointer of the drag's event number is, in global points: the
// press plus the plan's movement so far; none without a plan, a press or
// steps.
std::optional<platform::Point> synthetic_drag_location(std::int64_t event_number);

// The newest event of a synthetic drag the window was handed: how many came
// before it, its number in the drag, whether it let go, and where it was
// made in global points.
struct HandedDragEvent {
    std::uint64_t serial = 0;
    std::int64_t number = 0;
    bool release = false;
    std::optional<platform::Point> at = {};
};
HandedDragEvent last_handed_drag_event();
// The pointer of a handed event: the drag's plan for its number, else where
// it was made.
std::optional<platform::Point> handed_drag_point(HandedDragEvent const& event);

// Follows the synthetic drag's events handed to the window, from the newest
// one past the press, telling step each one's pointer in global points (and
// whether it let go) on the calling thread, which looks every 50 ms. Ends at
// the release, or after 41 looks in a row with nothing new (about 2 s of
// silence). Only the newest event of each look is told: the window goes
// where the pointer is.
inline constexpr auto kFollowLook = std::chrono::milliseconds(50);
inline constexpr int kFollowSilentLooks = 41;
void follow_synthetic_drag(std::function<void(platform::Point, bool)> const& step,
    std::function<void(std::chrono::milliseconds)> const& sleep);

// A pinch over window "main", one step per call: each step as [phase,
// magnification] with the phases of a scroll step. Answers how much the
// pinch counters of the pop-down grew from just before to 150 ms after.
struct PinchStep {
    std::uint64_t phase = 0;
    double magnification = 0;
};
struct PinchRequest {
    double x = 0;
    double y = 0;
    std::vector<PinchStep> steps;
    bool direct = true;
};
[[nodiscard]] Result<nlohmann::json> debug_pinch(AppHandle const& app, PinchRequest const& request,
    std::function<void(std::chrono::milliseconds)> const& sleep);

// Hands one pinch step to the window of the label at (100, 90); nothing
// without the window. Main thread.
void post_pinch_to_window(AppHandle const& app, std::string const& label, PinchStep const& step, bool direct);

} // namespace vorna::lib
