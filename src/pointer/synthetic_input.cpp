/*
 * Makes clicks, scrolls, drags and pinches for the self-tests by posting events to the main
 * thread, where the web view of window "main" is handed them, while the timing between events is
 * kept on the calling or a worker thread. Clicks and scrolls end with a written input report, and
 * pinches answer with how far the event counters grew. A drag runs on its own thread and leaves
 * its plan, press point, button and newest handed event in one shared state. The code that moves
 * or resizes the window reads that state, either by event number or by following the drag until
 * its release.
 */
#include "src/pointer/synthetic_input.h"

#include "src/inputdiag/inputdiag.h"
#include "src/state/app_state.h"
#include "src/diagnostics/diagnostics.h"
#include "src/popdown/placement.h"
#include "src/pinchdiag/pinchdiag.h"
#include "src/platform/platform.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vorna::lib {

namespace {

using std::chrono::milliseconds;
using platform::SyntheticInput;

constexpr char kMainWindow[] = "main";
constexpr auto kSettle = milliseconds(60);
constexpr auto kMainThreadLimit = std::chrono::seconds(5);
constexpr auto kDragPressHold = milliseconds(250);
constexpr auto kDragStepGap = milliseconds(16);
constexpr auto kDragLinger = milliseconds(1500);
constexpr auto kPinchSettle = milliseconds(150);
// The numbers the self-tests read a pinch step by: a magnify event, and
// that it was handed to the window aimed at.
constexpr std::int64_t kMagnifyType = 30;
constexpr std::int64_t kReachedTheWindow = 1000;

// Work on the main thread, waited for from another; none when the main
// thread did not run it in time.
template <typename T>
std::optional<T> on_main(AppHandle const& app, std::function<T()> work)
{
    // Held by both the waiter and the posted work, so work that runs after the wait has timed out
    // still has a place to put its value.
    struct Shared {
        std::mutex lock;
        std::condition_variable done;
        std::optional<T> value;
    };
    auto shared = std::make_shared<Shared>();
    app.platform.app().post([shared, work = std::move(work)] {
        // The work runs before the lock is taken, so the lock only covers handing the value over.
        auto value = work();
        std::lock_guard guard(shared->lock);
        shared->value = std::move(value);
        shared->done.notify_all();
    });
    std::unique_lock guard(shared->lock);
    // The predicate also covers a value set before the wait began. On a timeout the value is still
    // empty, and that is what the caller gets.
    shared->done.wait_for(guard, kMainThreadLimit, [&] { return shared->value.has_value(); });
    return shared->value;
}

// An event that cannot be made is skipped: the rest of the sequence goes on.
bool deliver_to_main(AppHandle const& app, SyntheticInput const& input)
{
    // Looked up again for each event, since the window may have been closed between two of them.
    auto* main = app.platform.windows().find(kMainWindow);
    return main && main->deliver_input(input).has_value();
}

void post_to_main(AppHandle const& app, SyntheticInput input)
{
    app.platform.app().post([&app, input] { (void)deliver_to_main(app, input); });
}

// Shared by the drag's thread (plan, progress), the main thread (start, button, handed event) and
// whichever threads read it. Where two of the locks are held together, plan_lock is taken before
// start_lock; keep that order, or two threads could block each other.
struct DragState {
    std::mutex plan_lock;
    std::optional<DragPlan> plan;
    std::mutex start_lock;
    std::optional<platform::Point> start;
    std::atomic<std::uint64_t> button {0};
    // Goes up with each drag, so that a drag ending late can tell that a newer one has begun.
    std::atomic<std::uint64_t> generation {0};
    std::atomic<bool> in_progress {false};
    // The newest drag event handed to the window, for the move and resize
    // that follow it; never nested with the locks above.
    std::mutex handed_lock;
    HandedDragEvent handed;
};

// There is one state for the whole process, made on first use, so a new drag writes over the plan
// and start of the one before.
DragState& drag_state()
{
    static DragState kept;
    return kept;
}

void post_drag_event(AppHandle const& app, SyntheticInput input, std::int64_t number)
{
    app.platform.app().post([&app, input, number] {
        auto* main = app.platform.windows().find(kMainWindow);
        if (!main)
            return;
        auto& state = drag_state();
        if (input.kind == SyntheticInput::Kind::Press) {
            // The press point is fixed in global points here. Later positions are reckoned from it
            // and the plan, so they stay right while the drag moves the window itself.
            auto const frame = main->facts().frame;
            std::lock_guard lock(state.start_lock);
            state.start = platform::Point {frame.x + input.x, frame.y + input.y};
        }
        // Read before the event is handed on, so the recorded point belongs to the frame the event
        // was made for.
        auto const frame = main->facts().frame;
        // An event the window did not take leaves the serial and the button as they were, so
        // followers don't see it.
        if (!main->deliver_input(input))
            return;
        {
            std::lock_guard lock(state.handed_lock);
            state.handed = {state.handed.serial + 1, number, input.kind == SyntheticInput::Kind::Release,
                platform::Point {frame.x + input.x, frame.y + input.y}};
        }
        if (input.kind == SyntheticInput::Kind::Press)
            state.button = 1;
        else if (input.kind == SyntheticInput::Kind::Release)
            state.button = 0;
    });
}

void run_synthetic_drag(AppHandle const& app, DragRequest request, std::uint64_t generation)
{
    auto& state = drag_state();
    {
        // Stored before the press is posted, so the distances are already there when the press is
        // handled.
        std::lock_guard lock(state.plan_lock);
        state.plan = DragPlan {request.dx, request.dy, request.steps};
    }
    SyntheticInput input {.kind = SyntheticInput::Kind::Press, .x = request.x, .y = request.y, .direct = false};
    post_drag_event(app, input, 0);
    std::this_thread::sleep_for(kDragPressHold);
    for (std::uint32_t i = 1; i <= request.steps; ++i) {
        // Each step is reckoned from the start, not added to the last one, so rounding doesn't
        // build up. With dx 100 and 4 steps, step 1 lies 25 points along and step 4 exactly 100,
        // where the release is made too. With no steps the loop, and so the division, is passed
        // over.
        double const t = static_cast<double>(i) / request.steps;
        input.kind = SyntheticInput::Kind::Drag;
        input.x = request.x + request.dx * t;
        input.y = request.y + request.dy * t;
        post_drag_event(app, input, i);
        std::this_thread::sleep_for(kDragStepGap);
    }
    input.kind = SyntheticInput::Kind::Release;
    input.x = request.x + request.dx;
    input.y = request.y + request.dy;
    // The release carries the number of the last step, so the plan gives both the same point.
    post_drag_event(app, input, request.steps);
    std::this_thread::sleep_for(kDragLinger);
    // Only the newest drag clears the flag. If a second one started during the linger, the first
    // leaves it set.
    if (state.generation == generation)
        state.in_progress = false;
}

} // namespace

// The limit is applied to the unsigned number before it becomes milliseconds, so a huge request
// can't turn negative: 5000 gives 1000, and 0 stays 0.
milliseconds hold_of(InputJob const& job)
{
    return milliseconds(std::min<std::uint64_t>(job.hold_ms.value_or(90), 1000));
}

milliseconds gap_of(InputJob const& job)
{
    return milliseconds(std::min<std::uint64_t>(job.gap_ms.value_or(16), 200));
}

milliseconds busy_of(InputJob const& job)
{
    return milliseconds(std::min<std::uint64_t>(job.busy_ms.value_or(0), 1500));
}

Result<void> run_input_job(AppHandle const& app, InputJob const& job,
    std::function<void(milliseconds)> const& sleep)
{
    // A wait of zero doesn't call sleep at all.
    auto wait = [&](milliseconds span) {
        if (span.count() > 0)
            sleep(span);
    };
    // A "report" job matches neither branch: it posts no events and goes straight to the report.
    if (job.kind == "click") {
        post_to_main(app, {.kind = SyntheticInput::Kind::Press, .x = job.x, .y = job.y, .direct = job.direct});
        wait(hold_of(job));
        post_to_main(app, {.kind = SyntheticInput::Kind::Release, .x = job.x, .y = job.y, .direct = job.direct});
    } else if (job.kind == "scroll") {
        for (auto const& step : job.steps) {
            post_to_main(app, {.kind = SyntheticInput::Kind::Scroll, .x = job.x, .y = job.y, .phase = step.phase,
                                  .momentum = step.momentum, .dx = step.dx, .dy = step.dy, .direct = job.direct});
            // The gap follows the last step as well, so three steps at 16 ms take 48 ms.
            wait(gap_of(job));
        }
    }
    // Every event handed on before the report is taken.
    if (!on_main<bool>(app, [] { return true; }))
        return fail("the main thread did not take the events in time");
    // Events that aren't direct may still be on the toolkit's queue once they are handed on; this
    // gives them time to arrive before the report is written.
    sleep(kSettle);
    inputdiag::write_input_report();
    return {};
}

void debug_input(AppHandle const& app, InputJob job, BlockingSpawner const& spawn_blocking,
    std::function<void(Result<nlohmann::json>)> done)
{
    spawn_blocking([&app, job = std::move(job), done = std::move(done)] {
        auto const has_window = on_main<bool>(app, [&app] { return app.platform.windows().find(kMainWindow) != nullptr; });
        // No answer in time and no window both end in the same failure text.
        if (!has_window || !*has_window)
            return done(fail(std::string(kNoWindow)));
        if (job.kind != "click" && job.kind != "scroll" && job.kind != "report")
            return done(fail(kInputKinds));
        // Posted ahead of the job's events, so those gather while the main thread sleeps. The
        // spell is at most 1.5 s, well within the 5 s that on_main waits.
        if (auto const busy = busy_of(job); busy.count() > 0)
            app.platform.app().post([busy] { std::this_thread::sleep_for(busy); });
        auto ran = run_input_job(app, job, [](milliseconds span) { std::this_thread::sleep_for(span); });
        if (!ran)
            return done(fail(ran.error()));
        auto const path = inputdiag::input_report_path();
        auto const place = report_place(path, app.states.app()->data_dir);
        done(nlohmann::json {
            {"diag", inputdiag::input_diagnostics_snapshot()},
            {"file_in_data_dir", place.in_data_folder},
            {"file_name", place.file_name ? nlohmann::json(*place.file_name) : nlohmann::json(nullptr)},
        });
    });
}

Result<nlohmann::json> debug_post_drag(AppHandle const& app, DragRequest const& request)
{
    auto* main = app.platform.windows().find(kMainWindow);
    if (!main)
        return fail(std::string(kNoWindow));
    auto& state = drag_state();
    // Number and flag are set before the thread starts, so a caller that asks straight after this
    // returns already sees a drag in progress.
    auto const generation = ++state.generation;
    state.in_progress = true;
    auto const held = app.platform.displays().pointer().left_held;
    // The request is copied into the thread, because the caller's own may be gone once this has
    // returned.
    std::thread([&app, request, generation] { run_synthetic_drag(app, request, generation); }).detach();
    // The toolkit has no style mask, and the pop-down has no frame the
    // window manager resizes it by: its moves and resizes are its own.
    // Nothing stands in for the real pointer's buttons either.
    return nlohmann::json {
        {"buttons_held", held ? 1u : 0u},
        {"real_mouse_isolated", false},
        {"resizable_by_appkit", false},
        {"style_mask", 0},
    };
}

bool synthetic_drag_in_progress()
{
    return drag_state().in_progress;
}

std::uint64_t synthetic_button()
{
    return drag_state().button;
}

std::optional<platform::Point> synthetic_drag_location(std::int64_t event_number)
{
    auto& state = drag_state();
    std::lock_guard plan_lock(state.plan_lock);
    std::lock_guard start_lock(state.start_lock);
    if (!state.plan || !state.start || state.plan->steps == 0)
        return std::nullopt;
    auto const steps = static_cast<std::int64_t>(state.plan->steps);
    // Numbers outside the drag are held to its ends: with 4 steps, -1 gives the press point and 9
    // the end point.
    double const t = static_cast<double>(std::clamp<std::int64_t>(event_number, 0, steps)) / steps;
    return platform::Point {state.start->x + state.plan->dx * t, state.start->y + state.plan->dy * t};
}

HandedDragEvent last_handed_drag_event()
{
    auto& state = drag_state();
    std::lock_guard lock(state.handed_lock);
    return state.handed;
}

std::optional<platform::Point> handed_drag_point(HandedDragEvent const& event)
{
    // The plan comes first because its points don't depend on where the window was at each event.
    // The recorded point serves when there is no plan to go by, as in a drag of no steps.
    if (auto planned = synthetic_drag_location(event.number))
        return planned;
    return event.at;
}

void follow_synthetic_drag(std::function<void(platform::Point, bool)> const& step,
    std::function<void(milliseconds)> const& sleep)
{
    // A drag already under way when the follower starts late (a busy page)
    // is taken from its newest event; the press itself moves nothing.
    auto const newest = last_handed_drag_event();
    bool const past_the_press = newest.serial > 0 && (newest.number > 0 || newest.release);
    // Going back by one makes the first look report the newest event: at serial 8, seen starts at
    // 7. If only the press has been handed, seen starts at the press, which is then not reported.
    auto seen = past_the_press ? newest.serial - 1 : newest.serial;
    int silent = 0;
    while (silent < kFollowSilentLooks) {
        sleep(kFollowLook);
        auto const event = last_handed_drag_event();
        if (event.serial == seen) {
            ++silent;
            continue;
        }
        // Only looks in a row count as silence. Drag steps come about 16 ms apart, so one look
        // usually covers some three of them.
        silent = 0;
        seen = event.serial;
        auto const point = handed_drag_point(event);
        if (!point)
            continue;
        step(*point, event.release);
        if (event.release)
            return;
    }
}

Result<nlohmann::json> debug_pinch(AppHandle const& app, PinchRequest const& request,
    std::function<void(milliseconds)> const& sleep)
{
    // The counters are read before and after, and the answer holds the differences, so earlier
    // pinches don't show in it.
    auto const monitor_before = pinchdiag::event_count("monitor.magnify.window");
    auto const webview_before = pinchdiag::event_count("webview.magnify.window");
    // The request is captured by value, so the work can still run after this function has given up
    // waiting and returned.
    auto types = on_main<nlohmann::json>(app, [&app, request] {
        nlohmann::json handed = nlohmann::json::array();
        auto* main = app.platform.windows().find(kMainWindow);
        if (!main)
            return handed;
        for (auto const& step : request.steps) {
            SyntheticInput const input {.kind = SyntheticInput::Kind::Pinch, .x = request.x, .y = request.y,
                .phase = step.phase, .magnification = step.magnification, .direct = request.direct};
            if (!main->deliver_input(input))
                continue;
            // Each step taken adds two entries, so three steps with one refused give a list of
            // four. Without the window the list is empty, which is not a failure.
            handed.push_back(kMagnifyType);
            handed.push_back(kReachedTheWindow);
        }
        return handed;
    });
    if (!types)
        return fail("timed out waiting on channel");
    sleep(kPinchSettle);
    return nlohmann::json {
        {"monitor_saw", pinchdiag::event_count("monitor.magnify.window") - monitor_before},
        {"types", std::move(*types)},
        {"webview_got", pinchdiag::event_count("webview.magnify.window") - webview_before},
    };
}

// The window's answer is dropped, so a caller can't tell a refused step from one that was taken.
void post_pinch_to_window(AppHandle const& app, std::string const& label, PinchStep const& step, bool direct)
{
    auto* window = app.platform.windows().find(label);
    if (!window)
        return;
    (void)window->deliver_input(
        {.kind = SyntheticInput::Kind::Pinch, .x = 100, .y = 90, .phase = step.phase,
            .magnification = step.magnification, .direct = direct});
}

} // namespace vorna::lib
