#include "src/inputdiag/inputdiag.h"

#include "src/pinchdiag/report_file.h"

#include <atomic>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vorna::inputdiag {

namespace {

constexpr std::size_t kGesturesKept = 100;
constexpr std::size_t kFirstMouseKept = 100;
constexpr std::size_t kPageRecordsKept = 200;
constexpr std::size_t kPageBatchLimit = 50;
constexpr std::size_t kPageRecordLimit = 1500;
constexpr auto kGestureGap = std::chrono::milliseconds(400);
constexpr auto kFirstClickWindow = std::chrono::milliseconds(1000);
constexpr auto kWritePeriod = std::chrono::milliseconds(500);
constexpr std::uint64_t kMayBegin = 32;
constexpr std::uint64_t kBegan = 1;

struct WheelGesture {
    std::vector<std::string> phases;
    Clock::time_point last_event;
    nlohmann::json first;
    std::uint64_t t_ms = 0;
    std::uint64_t last_ms = 0;
    double sum_dx = 0;
    double sum_dy = 0;
    std::uint32_t events = 0;
    std::uint32_t momentum_events = 0;
};

struct Record {
    std::deque<nlohmann::json> wheel_gestures;
    std::deque<nlohmann::json> first_mouse;
    std::deque<nlohmann::json> page;
    std::string path;
    std::optional<WheelGesture> open_gesture;
    std::optional<Clock::time_point> last_first_mouse_ask;
    nlohmann::json about;
    nlohmann::json window_last_seen;
    std::uint64_t started_ms = 0;
    std::map<std::string, std::uint64_t> counts;
};

std::mutex g_lock;
std::optional<Record> g_record;
std::atomic<bool> g_dirty {false};

void count_input_event(Record& record, std::string const& name)
{
    ++record.counts[name];
}

template <typename T>
void push_bounded(std::deque<T>& queue, T value, std::size_t limit)
{
    queue.push_back(std::move(value));
    while (queue.size() > limit)
        queue.pop_front();
}

nlohmann::json rounded_or_null(double value)
{
    return std::isfinite(value) ? nlohmann::json(std::round(value)) : nlohmann::json(nullptr);
}

nlohmann::json tenths_or_null(double value)
{
    return std::isfinite(value) ? nlohmann::json(std::round(value * 10) / 10) : nlohmann::json(nullptr);
}

nlohmann::json point_json(double x, double y)
{
    return nlohmann::json::array({rounded_or_null(x), rounded_or_null(y)});
}

nlohmann::json wheel_gesture_json(WheelGesture const& gesture)
{
    return {
        {"events", gesture.events},
        {"first", gesture.first},
        {"momentum_events", gesture.momentum_events},
        {"ms", gesture.last_ms >= gesture.t_ms ? gesture.last_ms - gesture.t_ms : 0},
        {"phases", gesture.phases},
        {"sum_dx", tenths_or_null(gesture.sum_dx)},
        {"sum_dy", tenths_or_null(gesture.sum_dy)},
        {"t_ms", gesture.t_ms},
    };
}

void close_gesture(Record& record)
{
    if (!record.open_gesture)
        return;
    push_bounded(record.wheel_gestures, wheel_gesture_json(*record.open_gesture), kGesturesKept);
    record.open_gesture.reset();
}

bool within_gap(WheelGesture const& gesture, Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(at - gesture.last_event) <= kGestureGap;
}

bool continues_open_gesture(Record const& record, ScrollEvent const& event, Clock::time_point at)
{
    if (!record.open_gesture || event.phase == kMayBegin)
        return false;
    auto const& gesture = *record.open_gesture;
    if (event.phase == kBegan)
        return gesture.phases == std::vector<std::string> {"may begin"} && within_gap(gesture, at);
    return within_gap(gesture, at);
}

void start_gesture(Record& record, ScrollEvent const& event, WindowSnapshot const& window, Moment at)
{
    bool const active = window.app_active && window.system_active && window.frontmost_is_us;
    count_input_event(record, active ? "webview.gestures.app_active" : "webview.gestures.app_not_active");
    count_input_event(record, window.window_key ? "webview.gestures.window_key" : "webview.gestures.window_not_key");
    auto first = window_snapshot_json(window);
    first["phase"] = phase_label(event.phase);
    first["momentum"] = phase_label(event.momentum);
    first["precise"] = event.precise;
    first["zoom_keys"] = event.zoom_keys;
    first["at_pt"] = point_json(event.at_x, event.at_y);
    record.window_last_seen = window_snapshot_json(window);
    WheelGesture gesture;
    gesture.first = std::move(first);
    gesture.t_ms = at.wall_ms;
    gesture.events = 1;
    record.open_gesture = std::move(gesture);
}

void run_input_report()
{
    for (;;) {
        std::this_thread::sleep_for(kWritePeriod);
        write_input_report();
    }
}

} // namespace

nlohmann::json window_snapshot_json(WindowSnapshot const& snapshot)
{
    return {
        {"app_active",
            {{"frontmost_is_us", snapshot.frontmost_is_us}, {"nsapp", snapshot.app_active},
                {"system", snapshot.system_active}}},
        {"docked", snapshot.level == 101},
        {"frame_pt",
            nlohmann::json::array({rounded_or_null(snapshot.x), rounded_or_null(snapshot.y),
                rounded_or_null(snapshot.w), rounded_or_null(snapshot.h)})},
        {"level", snapshot.level},
        {"screen_scale",
            std::isfinite(snapshot.screen_scale) ? nlohmann::json(snapshot.screen_scale) : nlohmann::json(nullptr)},
        {"window_key", snapshot.window_key},
    };
}

std::string phase_label(std::uint64_t phase)
{
    switch (phase) {
    case 0:
        return "none";
    case 1:
        return "began";
    case 2:
        return "stationary";
    case 4:
        return "changed";
    case 8:
        return "ended";
    case 16:
        return "canceled";
    case 32:
        return "may begin";
    default:
        return "other";
    }
}

Moment now()
{
    return {Clock::now(), pinchdiag::wall_clock_ms()};
}

void start_input_report(std::string const& path, nlohmann::json about, pinchdiag::ReportThread thread)
{
    pinchdiag::make_parent_folder(path);
    {
        std::lock_guard lock(g_lock);
        if (g_record)
            return;
        g_record.emplace();
        g_record->path = path;
        g_record->about = std::move(about);
        g_record->started_ms = pinchdiag::wall_clock_ms();
    }
    g_dirty = true;
    static std::atomic<bool> writer_started {false};
    if (thread == pinchdiag::ReportThread::Yes && !writer_started.exchange(true))
        std::thread(run_input_report).detach();
}

void record_scroll(ScrollEvent const& event, WindowSnapshot const& window, Moment at)
{
    {
        std::lock_guard lock(g_lock);
        if (g_record) {
            auto& record = *g_record;
            count_input_event(record, "webview.scroll_events");
            if (continues_open_gesture(record, event, at.monotonic)) {
                ++record.open_gesture->events;
            } else {
                close_gesture(record);
                start_gesture(record, event, window, at);
            }
            auto& gesture = *record.open_gesture;
            gesture.last_ms = at.wall_ms;
            gesture.last_event = at.monotonic;
            gesture.sum_dx += event.dx;
            gesture.sum_dy += event.dy;
            std::string label = phase_label(event.phase);
            if (event.momentum != 0) {
                ++gesture.momentum_events;
                label = "momentum";
            }
            if (std::ranges::find(gesture.phases, label) == gesture.phases.end())
                gesture.phases.push_back(std::move(label));
        }
    }
    g_dirty = true;
}

void record_first_mouse(FirstMouseAsk const& ask, WindowSnapshot const& window, Moment at)
{
    {
        std::lock_guard lock(g_lock);
        if (g_record) {
            auto& record = *g_record;
            count_input_event(record, "webview.first_mouse_asked");
            record.last_first_mouse_ask = at.monotonic;
            auto entry = window_snapshot_json(window);
            entry["t_ms"] = at.wall_ms;
            entry["answered"] = ask.answered;
            entry["at_pt"] = point_json(ask.at_x, ask.at_y);
            record.window_last_seen = window_snapshot_json(window);
            push_bounded(record.first_mouse, std::move(entry), kFirstMouseKept);
        }
    }
    g_dirty = true;
}

// The press is counted without marking the report changed: it reaches the
// file with the next write something else causes.
PressAnswer take_press(Clock::time_point at)
{
    std::lock_guard lock(g_lock);
    if (!g_record)
        return {};
    auto& record = *g_record;
    auto const ask = std::exchange(record.last_first_mouse_ask, std::nullopt);
    PressAnswer answer;
    answer.asked = ask.has_value();
    answer.first_click = ask && at - *ask < kFirstClickWindow;
    count_input_event(record, answer.first_click ? "page.press.first_click" : "page.press.not_first");
    return answer;
}

void take_page_records(nlohmann::json const& records)
{
    if (!records.is_array() || records.size() > kPageBatchLimit)
        return;
    {
        std::lock_guard lock(g_lock);
        if (!g_record)
            return;
        auto& record = *g_record;
        for (auto const& value : records) {
            if (!value.is_object()
                || value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() > kPageRecordLimit) {
                count_input_event(record, "page.record_refused");
                continue;
            }
            auto const kind = value.find("kind");
            auto const decided = value.find("decided");
            std::string name = "page." + (kind != value.end() && kind->is_string() ? kind->get<std::string>() : "other");
            if (decided != value.end() && decided->is_string() && !decided->get_ref<std::string const&>().empty())
                name += "." + decided->get<std::string>();
            count_input_event(record, name);
            push_bounded(record.page, value, kPageRecordsKept);
        }
    }
    g_dirty = true;
}

std::optional<std::string> input_report_path()
{
    std::lock_guard lock(g_lock);
    if (!g_record || g_record->path.empty())
        return std::nullopt;
    return g_record->path;
}

nlohmann::json input_diagnostics_snapshot()
{
    std::lock_guard lock(g_lock);
    if (!g_record)
        return nullptr;
    auto const& record = *g_record;
    std::vector<nlohmann::json> gestures(record.wheel_gestures.begin(), record.wheel_gestures.end());
    if (record.open_gesture)
        gestures.push_back(wheel_gesture_json(*record.open_gesture));
    if (gestures.size() > kGesturesKept)
        gestures.erase(gestures.begin(), gestures.end() - static_cast<std::ptrdiff_t>(kGesturesKept));
    nlohmann::json counts = nlohmann::json::object();
    for (auto const& [name, count] : record.counts)
        counts[name] = count;
    return {
        {"about", record.about},
        {"counts", std::move(counts)},
        {"native",
            {{"first_mouse", nlohmann::json(record.first_mouse)}, {"wheel_gestures", nlohmann::json(gestures)}}},
        {"page", nlohmann::json(record.page)},
        {"started_ms", record.started_ms},
        {"updated_ms", pinchdiag::wall_clock_ms()},
        {"window_last_seen", record.window_last_seen},
    };
}

bool write_input_report()
{
    if (!g_dirty.exchange(false))
        return false;
    auto const path = input_report_path();
    if (!path)
        return false;
    return pinchdiag::replace_file(*path, pinchdiag::report_text(input_diagnostics_snapshot()));
}

void reset_for_tests()
{
    std::lock_guard lock(g_lock);
    g_record.reset();
    g_dirty = false;
}

} // namespace vorna::inputdiag
