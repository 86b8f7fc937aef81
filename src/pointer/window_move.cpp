/*
 * Carries a drag of window "main" from request to JSON answer, with window work on the main thread
 * and waiting on a blocking pool. begin_move posts the first step, then hands done to watch_drag,
 * which polls while the window manager moves the window, or to follow_drag, which places the
 * window itself from synthetic events. Both see the window through read_drag_tick, which posts a
 * job and waits for it, so they must run off the main thread. Posted and pooled jobs hold app by
 * reference, so it has to outlive them.
 */
#include "src/pointer/window_move.h"

#include "src/state/settings.h"
#include "src/pointer/synthetic_input.h"
#include "src/platform/guard.h"
#include "src/platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace vorna::lib {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr char kMainWindow[] = "main";

// Only the newest move is watched; an older watcher sees the number move on
// and ends with the window where it is.
std::atomic<std::uint64_t> g_move_generation {0};

// Posted because the callers run on the blocking pool. The payload is JSON text, and with no
// send_event set the change is dropped.
void tell_moving(AppHandle const& app, bool inside)
{
    app.platform.app().post([&app, inside] {
        if (app.send_event)
            app.send_event({kMovingEvent, inside ? "true" : "false"});
    });
}

// Follows the window manager's drag until the button is let go, the limit
// passes, a newer move begins, or the main thread stops answering.
Result<json> watch_drag(AppHandle const& app, MoveRules const& rules, std::uint64_t generation)
{
    auto const started = Clock::now();
    MoveResult result;
    // Starts outside, so a drag that begins in the zone tells "true" on its first tick and one
    // that never enters tells nothing.
    bool inside = false;
    while (true) {
        auto tick = read_drag_tick(app);
        if (!tick)
            return std::unexpected(std::string(kNoWindow));
        auto const since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        // A sample is kept only when the origin changed: a window resting at (100,50) for ten
        // polls gives one entry. Past kMaxMoveSamples the path stops growing but the watch goes
        // on. A tick without bounds adds no sample and does not end the drag.
        if (tick->bounds && result.frames.size() < kMaxMoveSamples
            && (result.frames.empty() || result.frames.back().x != tick->bounds->x
                || result.frames.back().y != tick->bounds->y))
            result.frames.push_back({since, tick->bounds->x, tick->bounds->y});
        result.pointer = tick->pointer.position;
        bool const now_inside = in_dock_zone(rules, result.pointer);
        if (now_inside != inside) {
            inside = now_inside;
            tell_moving(app, inside);
        }
        // The button and the pointer come from the same tick, so on release result.pointer is
        // already the position seen with the button up.
        bool const ended = !tick->pointer.left_held || Clock::now() - started > kDragLimit
            || g_move_generation.load() != generation;
        if (ended)
            break;
        std::this_thread::sleep_for(kDragPoll);
    }
    // The window manager may still be placing the window when the button goes up, so the frame is
    // read again after a pause. The pointer is not taken from that read, since the hand may have
    // moved on since the release.
    std::this_thread::sleep_for(kDragSettle);
    auto last = read_drag_tick(app);
    if (!last || !last->bounds)
        return std::unexpected(std::string(kNoWindow));
    result.frame = *last->bounds;
    result.near = in_dock_zone(rules, result.pointer);
    return move_result_json(result);
}

// On the main thread: the frame first, so that a move that cannot begin
// still leaves the window there; then the window manager's drag, when a
// hand holds the button.
Result<bool> start_system_drag(AppHandle const& app, MoveRequest const& request)
{
    auto* main = app.platform.windows().find(kMainWindow);
    if (!main)
        return std::unexpected(std::string(kNoWindow));
    // This happens before the button check, so a request answered with "released" has still placed
    // the window.
    if (request.frame)
        place_main_window(app, *request.frame);
    auto const pointer = app.platform.displays().pointer();
    if (platform::guard_installed() || !pointer.left_held)
        return false;
    // A refusal by the window manager becomes false, which begin_move answers as "released"; the
    // error result is kept for a missing window.
    return main->begin_move_drag(pointer.position).has_value();
}

// The self-test's drag, followed on the blocking pool: each event's pointer
// places the window, the dock zone is told as for a hand's drag.
Result<json> follow_drag(AppHandle const& app, MoveRequest const& request, platform::Rect const& start_frame)
{
    bool inside = false;
    // Until an event arrives the pointer is the press itself, turned from window to page
    // coordinates: a frame at (200,30) pressed at (10,5) gives (210,35).
    platform::Point pointer {start_frame.x + request.start.x, start_frame.y + request.start.y};
    platform::Point current {start_frame.x, start_frame.y};
    std::uint32_t steps = 0;
    // The callback changes these locals by reference and they are read after the call, so it must
    // be done with its callbacks when it returns.
    follow_synthetic_drag(
        [&](platform::Point global, bool) {
            pointer = {global.x - platform::test_window_offset(), global.y};
            bool const now_inside = in_dock_zone(request.rules, pointer);
            if (now_inside != inside) {
                inside = now_inside;
                tell_moving(app, inside);
            }
            auto const origin = followed_origin(request.rules, request.start, pointer);
            // Events that leave the origin where it was post nothing and do not count as steps.
            if (origin.x == current.x && origin.y == current.y)
                return;
            current = origin;
            ++steps;
            platform::Rect const frame {origin.x, origin.y, start_frame.width, start_frame.height};
            app.platform.app().post([&app, frame] { place_main_window(app, frame); });
        },
        [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); });
    std::this_thread::sleep_for(kDragSettle);
    auto last = read_drag_tick(app);
    if (!last || !last->bounds)
        return std::unexpected(std::string(kNoWindow));
    return followed_move_json(*last->bounds, pointer, in_dock_zone(request.rules, pointer), steps);
}

} // namespace

// The window keeps the press point under the pointer, except that its top is held at bar_bottom.
// With a bar at x 100, width 40, top 0, bottom 24 and a press at (10,5), a pointer at (120,10)
// gives top 5, raised to 24, so the origin is (110,24). At x 140 the pointer is past the half-open
// range and the origin is (130,5). The test has no lower edge for y, but a pointer at (120,60)
// gives top 55, which the maximum leaves alone.
platform::Point followed_origin(MoveRules const& rules, platform::Point start, platform::Point pointer)
{
    double top = pointer.y - start.y;
    bool const over_bar = rules.bar_x <= pointer.x && pointer.x < rules.bar_x + rules.bar_w
        && pointer.y >= rules.bar_top - 1;
    if (over_bar)
        top = std::max(top, rules.bar_bottom);
    return {pointer.x - start.x, top};
}

json followed_move_json(platform::Rect const& frame, platform::Point pointer, bool near, std::uint32_t steps)
{
    return {{"mode", "loop"}, {"x", finite_or_null(frame.x)}, {"y", finite_or_null(frame.y)},
        {"w", finite_or_null(frame.width)}, {"h", finite_or_null(frame.height)}, {"px", finite_or_null(pointer.x)},
        {"py", finite_or_null(pointer.y)}, {"near", near}, {"steps", steps}};
}

// The order must match the members of MoveRules, because move_rules_from fills them by position.
std::vector<std::string_view> move_rules_fields()
{
    return {"bar_x", "bar_w", "bar_top", "bar_bottom", "dock_x", "dock_dx", "dock_y0", "dock_y1"};
}

MoveRules move_rules_from(std::vector<double> const& numbers)
{
    MoveRules rules;
    // A wrong count gives all-zero rules: the bar then has no width, so no pointer is over it, and
    // the dock zone shrinks to the single point (0,0).
    if (numbers.size() != move_rules_fields().size())
        return rules;
    return {numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5], numbers[6], numbers[7]};
}

// dock_dx is a half width: dock_x 500 and dock_dx 20 accept x from 480 to 520. A coordinate that
// is not a number fails the comparisons and counts as outside.
bool in_dock_zone(MoveRules const& rules, platform::Point pointer)
{
    return rules.dock_y0 <= pointer.y && pointer.y <= rules.dock_y1
        && std::abs(pointer.x - rules.dock_x) <= rules.dock_dx;
}

json move_result_json(MoveResult const& result)
{
    // Made an array from the start, so a move without samples answers [] and not null.
    json frames = json::array();
    for (auto const& sample : result.frames)
        frames.push_back(json::array({sample.ms, finite_or_null(sample.x), finite_or_null(sample.y)}));
    return {{"mode", "system"}, {"x", finite_or_null(result.frame.x)}, {"y", finite_or_null(result.frame.y)},
        {"w", finite_or_null(result.frame.width)}, {"h", finite_or_null(result.frame.height)},
        {"px", finite_or_null(result.pointer.x)}, {"py", finite_or_null(result.pointer.y)}, {"near", result.near},
        {"frames", std::move(frames)}};
}

std::optional<platform::Rect> main_window_bounds(AppHandle const& app)
{
    auto* main = app.platform.windows().find(kMainWindow);
    if (!main)
        return std::nullopt;
    auto frame = main->facts().frame;
    // place_main_window adds the same offset back, so the two must change together: with an offset
    // of 1000, a real x of 1300 reads as 300, and placing at 300 sets 1300 again.
    frame.x -= platform::test_window_offset();
    return frame;
}

void place_main_window(AppHandle const& app, platform::Rect const& frame)
{
    auto* main = app.platform.windows().find(kMainWindow);
    if (!main)
        return;
    main->set_origin({frame.x + platform::test_window_offset(), frame.y});
    main->set_size(frame.width, frame.height);
}

std::optional<DragTick> read_drag_tick(AppHandle const& app, std::chrono::milliseconds limit)
{
    // Owned jointly by the waiter and the posted job. After a timeout the waiter leaves, and a job
    // that runs late still writes into live memory.
    struct Shared {
        std::mutex lock;
        std::condition_variable answered;
        std::optional<DragTick> tick;
    };
    auto shared = std::make_shared<Shared>();
    app.platform.app().post([&app, shared] {
        // Read before the lock is taken, so the lock covers just the hand-over.
        DragTick tick {app.platform.displays().pointer(), main_window_bounds(app)};
        std::lock_guard guard(shared->lock);
        shared->tick = tick;
        shared->answered.notify_all();
    });
    std::unique_lock guard(shared->lock);
    // The predicate covers an answer that came before the wait began, and wake-ups without one.
    shared->answered.wait_for(guard, limit, [&] { return shared->tick.has_value(); });
    return shared->tick;
}

void begin_move(AppHandle const& app, MoveRequest const& request, BlockingSpawner const& spawn_blocking,
    MoveDone done)
{
    // Raised at the call, not in the posted job, so an older watcher stops at its next check even
    // if this move then fails to start.
    auto const generation = ++g_move_generation;
    app.platform.app().post([&app, request, spawn_blocking, generation, done = std::move(done)]() mutable {
        if (request.follow_synthetic) {
            if (request.frame)
                place_main_window(app, *request.frame);
            // Without a requested frame the drag starts from where the window is now; the size
            // found here is kept for the whole drag.
            auto const frame = request.frame ? request.frame : main_window_bounds(app);
            if (!frame)
                return done(std::unexpected(std::string(kNoWindow)));
            spawn_blocking([&app, request, frame = *frame, done = std::move(done)] {
                done(follow_drag(app, request, frame));
            });
            return;
        }
        auto started = start_system_drag(app, request);
        if (!started) {
            done(std::unexpected(started.error()));
            return;
        }
        if (!*started) {
            done(std::unexpected(std::string(kReleased)));
            return;
        }
        spawn_blocking([&app, rules = request.rules, generation, done = std::move(done)] {
            done(watch_drag(app, rules, generation));
        });
    });
}

// Answers as soon as the window manager accepts the drag, so the frame is the one at the start and
// not where the window comes to rest. It leaves the generation number alone, so a running watch of
// "main" goes on.
void begin_side_window_move(AppHandle const& app, std::string const& label, MoveDone done)
{
    app.platform.app().post([&app, label, done = std::move(done)] {
        auto* window = app.platform.windows().find(label);
        if (!window) {
            done(std::unexpected(std::string(kNoWindow)));
            return;
        }
        auto const pointer = app.platform.displays().pointer();
        if (platform::guard_installed() || !pointer.left_held) {
            done(std::unexpected(std::string(kReleased)));
            return;
        }
        if (auto moved = window->begin_move_drag(pointer.position); !moved) {
            done(std::unexpected(moved.error()));
            return;
        }
        auto const frame = window->facts().frame;
        done(nlohmann::json {{"mode", "system"}, {"x", frame.x}, {"y", frame.y}, {"w", frame.width}, {"h", frame.height}});
    });
}

} // namespace vorna::lib
