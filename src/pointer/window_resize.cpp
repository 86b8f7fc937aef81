/*
 * Resizes window "main" by its edges and answers the final frame with a count of frame changes.
 * begin_resize checks the edges, then on the main thread sets the size limits and records a
 * ResizeStart, which a pooled job takes over: watch_resize polls the window manager's resize,
 * while follow_resize computes each frame from synthetic events. Both lift the limits after the
 * drag and keep a text trace under a lock for read_last_resize_trace. debug_resize_sim stays on
 * the main thread and runs the same resize_frame along a straight path.
 */
#include "src/pointer/window_resize.h"

#include "src/state/launch_clock.h"
#include "src/state/settings.h"
#include "src/pointer/synthetic_input.h"
#include "src/platform/guard.h"
#include "src/platform/platform.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>

namespace vorna::lib {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr char kMainWindow[] = "main";
constexpr auto kSimStep = std::chrono::milliseconds(16);
constexpr auto kSimReleaseWait = std::chrono::milliseconds(2000);

// Traces are stored from the blocking pool and may be read from another thread, so g_last_trace is
// touched only under this lock.
std::mutex g_trace_lock;
std::string g_last_trace;

void keep_trace(std::string trace)
{
    std::lock_guard guard(g_trace_lock);
    g_last_trace = std::move(trace);
}

// A value that is not a number takes the lower limit.
double clamp_size(double value, double low, double high)
{
    // Tested first because std::max(value, low) hands back a value that is not a number.
    double const raised = std::isnan(value) ? low : std::max(value, low);
    // The upper limit is applied last and wins when the limits cross: 50 between 100 and 80 gives
    // 80.
    return std::min(raised, high);
}

std::string point_text(platform::Point point)
{
    return fmt::format("({:.2f},{:.2f})", point.x, point.y);
}

// Each number takes its own decimals argument, hence the repeats; one decimal gives text such as
// "(10.0,20.0 300.0x200.0)".
std::string frame_text(platform::Rect const& frame, int decimals)
{
    return fmt::format("({:.{}f},{:.{}f} {:.{}f}x{:.{}f})", frame.x, decimals, frame.y, decimals, frame.width,
        decimals, frame.height, decimals);
}

// The fixed base of one resize, in page coordinates: the frame before any change and the press
// that pointer travel is measured from.
struct ResizeStart {
    platform::Rect frame;
    platform::Point pointer;
};

// On the main thread: the checks, the limits, and the window manager's
// resize at the pointer.
Result<ResizeStart> start_system_resize(AppHandle const& app, ResizeRequest const& request)
{
    auto* main = app.platform.windows().find(kMainWindow);
    if (!main)
        return std::unexpected(std::string(kNoWindow));
    auto const pointer = app.platform.displays().pointer();
    // Checked before the limits are set, so a "released" answer here leaves the window untouched.
    if (platform::guard_installed() || !pointer.left_held)
        return std::unexpected(std::string(kReleased));
    // Dereferenced without a test because the same lookup has just found the window on this
    // thread.
    auto const frame = *main_window_bounds(app);
    main->set_size_limits(request.bounds);
    if (!main->begin_resize_drag(request.dir, pointer.position)) {
        // No watcher will follow a refused resize, so the limits are lifted here.
        main->set_size_limits(std::nullopt);
        return std::unexpected(std::string(kReleased));
    }
    // In this mode the point serves only the trace; the window manager was given pointer.position
    // itself. A press in the request counts from the window's top left, so it needs no offset,
    // while the live pointer does.
    platform::Point const m0 = request.start
        ? platform::Point {frame.x + request.start->x, frame.y + request.start->y}
        : platform::Point {pointer.position.x - platform::test_window_offset(), pointer.position.y};
    return ResizeStart {frame, m0};
}

// Follows the window manager's resize until the button is let go, counting
// the frames the window went through.
Result<json> watch_resize(AppHandle const& app, ResizeRequest const& request, ResizeStart const& start)
{
    auto const started = Clock::now();
    std::string trace = "m0=" + point_text(start.pointer) + " f0=" + frame_text(start.frame, 1);
    platform::Rect current = start.frame;
    std::uint32_t steps = 0;
    bool first = true;
    while (true) {
        auto tick = read_drag_tick(app);
        if (!tick || !tick->bounds)
            return std::unexpected(std::string(kNoWindow));
        // Compares the whole frame, so a move of the left or top edge counts as well. Frames that
        // come and go between two polls are not seen.
        if (*tick->bounds != current) {
            current = *tick->bounds;
            ++steps;
        }
        platform::Point const at {tick->pointer.position.x - platform::test_window_offset(),
            tick->pointer.position.y};
        bool const released = !tick->pointer.left_held;
        // A button already up on the first tick writes " up=" and no " first=".
        if (first || released)
            trace += (released ? " up=" : " first=") + point_text(at);
        first = false;
        if (released || Clock::now() - started > kDragLimit)
            break;
        std::this_thread::sleep_for(kDragPoll);
    }
    std::this_thread::sleep_for(kDragSettle);
    auto last = read_drag_tick(app);
    // Posted whether or not the last read succeeded, so the page's limits do not outlive the drag.
    app.platform.app().post([&app] {
        if (auto* main = app.platform.windows().find(kMainWindow))
            main->set_size_limits(std::nullopt);
    });
    if (!last || !last->bounds)
        return std::unexpected(std::string(kNoWindow));
    // A change during the settling pause counts as one more step. current stays as it was, so the
    // trace shows the last polled frame as "end" and the settled one as "got".
    if (*last->bounds != current)
        ++steps;
    trace += " end=" + frame_text(current, 2) + " got=" + frame_text(*last->bounds, 2);
    keep_trace(std::move(trace));
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    log_line(fmt::format("resize ({}): {} frames in {} ms", request.dir, steps, ms));
    return resize_result_json(*last->bounds, steps);
}

// On the main thread, for a resize that follows a synthetic drag: the
// limits, the starting frame and the press in page points.
Result<ResizeStart> start_followed_resize(AppHandle const& app, ResizeRequest const& request)
{
    auto* main = app.platform.windows().find(kMainWindow);
    if (!main)
        return std::unexpected(std::string(kNoWindow));
    auto const frame = *main_window_bounds(app);
    main->set_size_limits(request.bounds);
    // The press is taken from the request if given, else from the last handed drag event, else the
    // window's top left stands in.
    platform::Point m0 {frame.x, frame.y};
    if (request.start)
        m0 = {frame.x + request.start->x, frame.y + request.start->y};
    else if (auto const pressed = handed_drag_point(last_handed_drag_event()))
        m0 = {pressed->x - platform::test_window_offset(), pressed->y};
    return ResizeStart {frame, m0};
}

// Each event's pointer gives the frame, always from the starting one.
Result<json> follow_resize(AppHandle const& app, ResizeRequest const& request, ResizeStart const& start)
{
    auto const started = Clock::now();
    std::string trace = "m0=" + point_text(start.pointer) + " f0=" + frame_text(start.frame, 1);
    platform::Rect current = start.frame;
    std::uint32_t steps = 0;
    bool first = true;
    follow_synthetic_drag(
        [&](platform::Point global, bool release) {
            platform::Point const at {global.x - platform::test_window_offset(), global.y};
            if (first || release)
                trace += (release ? " up=" : " first=") + point_text(at);
            first = false;
            // Travel is measured from the press, so pulling past a limit is not lost. From width
            // 300 with a maximum of 400, dx 150 gives 400 and coming back to dx 80 gives 380;
            // adding up clamped steps would give 330.
            auto const frame = resize_frame(start.frame, request.dir, request.bounds, at.x - start.pointer.x,
                at.y - start.pointer.y);
            // While the pointer moves beyond a limit the frame stays equal, so nothing is posted
            // or counted.
            if (frame == current)
                return;
            current = frame;
            ++steps;
            app.platform.app().post([&app, frame] { place_main_window(app, frame); });
        },
        [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); });
    // Gives the posted placements time to take effect before the frame is read back.
    std::this_thread::sleep_for(kDragSettle);
    auto last = read_drag_tick(app);
    app.platform.app().post([&app] {
        if (auto* main = app.platform.windows().find(kMainWindow))
            main->set_size_limits(std::nullopt);
    });
    if (!last || !last->bounds)
        return std::unexpected(std::string(kNoWindow));
    // Here "end" is the last frame asked for and "got" the one the window has, so a difference
    // shows a placement that was not met.
    trace += " end=" + frame_text(current, 2) + " got=" + frame_text(*last->bounds, 2);
    keep_trace(trace);
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    log_line(fmt::format("resize ({}): {} frames in {} ms [{}]", request.dir, steps, ms, trace));
    return resize_result_json(*last->bounds, steps);
}

} // namespace

// The order must match the members of platform::SizeLimits, which bounds_from fills by position.
std::vector<std::string_view> bounds_fields()
{
    return {"min_w", "min_h", "max_w", "max_h"};
}

Bounds bounds_from(std::vector<double> const& numbers)
{
    if (numbers.size() != bounds_fields().size())
        return {};
    return {numbers[0], numbers[1], numbers[2], numbers[3]};
}

// Repeated and opposite letters pass too; resize_frame works through them in the order e, w, s, n.
bool valid_edges(std::string_view dir)
{
    return !dir.empty() && dir.find_first_not_of("nsew") == std::string_view::npos;
}

platform::Rect resize_frame(platform::Rect const& start, std::string_view dir, Bounds const& bounds, double dx,
    double dy)
{
    auto frame = start;
    auto has = [&](char edge) { return dir.find(edge) != std::string_view::npos; };
    if (has('e'))
        frame.width = clamp_size(start.width + dx, bounds.min_width, bounds.max_width);
    if (has('w')) {
        frame.width = clamp_size(start.width - dx, bounds.min_width, bounds.max_width);
        // Worked out from the clamped width, so the right edge stays put. From x 100 and width
        // 300, dx 40 asks for 260; a minimum of 280 raises it and x becomes 120, with the right
        // edge still at 400. Using dx directly would push that edge out to 420.
        frame.x = start.x + start.width - frame.width;
    }
    if (has('s'))
        frame.height = clamp_size(start.height + dy, bounds.min_height, bounds.max_height);
    if (has('n')) {
        frame.height = clamp_size(start.height - dy, bounds.min_height, bounds.max_height);
        // The same for the bottom edge: y follows the clamped height, so the window stops at its
        // limit instead of sliding down.
        frame.y = start.y + start.height - frame.height;
    }
    return frame;
}

json resize_result_json(platform::Rect const& frame, std::uint32_t steps)
{
    return {{"x", finite_or_null(frame.x)}, {"y", finite_or_null(frame.y)}, {"w", finite_or_null(frame.width)},
        {"h", finite_or_null(frame.height)}, {"steps", steps}};
}

void begin_resize(AppHandle const& app, ResizeRequest const& request, BlockingSpawner const& spawn_blocking,
    MoveDone done)
{
    // Answered at once on the caller's thread, before anything is posted.
    if (!valid_edges(request.dir)) {
        done(std::unexpected(std::string(kBadEdge)));
        return;
    }
    app.platform.app().post([&app, request, spawn_blocking, done = std::move(done)]() mutable {
        bool const followed = request.follow_synthetic;
        // Both starts run on the main thread and give the same ResizeStart; only the system one
        // asks for a held button.
        auto started = followed ? start_followed_resize(app, request) : start_system_resize(app, request);
        if (!started) {
            done(std::unexpected(started.error()));
            return;
        }
        spawn_blocking([&app, request, followed, start = *started, done = std::move(done)] {
            done(followed ? follow_resize(app, request, start) : watch_resize(app, request, start));
        });
    });
}

// Returns a copy made under the lock. It is empty until a resize has finished, and a resize that
// fails leaves the earlier trace in place.
std::string read_last_resize_trace()
{
    std::lock_guard guard(g_trace_lock);
    return g_last_trace;
}

namespace {

// How far the main window's frame is from the one asked for, in points.
double edge_off_of(AppHandle const& app, platform::Rect const& asked)
{
    // A missing window counts as an all-zero frame, so the result is then the largest absolute
    // value in asked.
    auto const got = main_window_bounds(app).value_or(platform::Rect {});
    return std::max({std::abs(got.x - asked.x), std::abs(got.y - asked.y), std::abs(got.width - asked.width),
        std::abs(got.height - asked.height)});
}

} // namespace

// With zero steps the loop is skipped: the answer is the starting frame and an empty edge_off.
Result<json> debug_resize_sim(AppHandle const& app, ResizeSim const& sim)
{
    auto* main = app.platform.windows().find(kMainWindow);
    if (!main)
        return std::unexpected(std::string(kNoWindow));
    auto const start = *main_window_bounds(app);
    auto asked = start;
    json edge_off = json::array();
    for (std::int32_t i = 1; i <= sim.steps; ++i) {
        // The share of the path covered: dx 90 in 3 steps asks for 30, 60 and 90. On the last step
        // t is exactly 1, so the full distance is reached.
        double const t = static_cast<double>(i) / sim.steps;
        asked = resize_frame(start, sim.dir, sim.bounds, sim.dx * t, sim.dy * t);
        place_main_window(app, asked);
        // The window manager answers a new frame later than it is asked for:
        // the frame is read once the step's time has passed.
        app.platform.app().run_for(kSimStep);
        auto off = edge_off_of(app, asked);
        // The release's frame is the one checked: on a busy machine the
        // window manager's answer to the last step may take longer than a
        // step's time, so it is waited for.
        for (auto waited = kSimStep; i == sim.steps && off > 1 && waited < kSimReleaseWait; waited += kSimStep) {
            // The step's own 16 ms are already counted in waited, so this runs at most 124 more
            // times before the 2000 ms are used up, and stops sooner once the frame is within one
            // point.
            app.platform.app().run_for(kSimStep);
            off = edge_off_of(app, asked);
        }
        edge_off.push_back(off);
    }
    // The frame answered is the one asked for, after clamping; the window's own shows only through
    // edge_off.
    return json {{"x", finite_or_null(asked.x)}, {"y", finite_or_null(asked.y)}, {"w", finite_or_null(asked.width)},
        {"h", finite_or_null(asked.height)}, {"edge_off", std::move(edge_off)}};
}

} // namespace vorna::lib
