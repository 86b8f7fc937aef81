#include "src/diagnostics/gestures.h"

#include "src/state/launch_clock.h"
#include "src/pinchdiag/pinchdiag.h"
#include "src/platform/guard.h"
#include "src/platform/platform.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

namespace vorna::lib {

namespace {

using platform::GestureEvent;

constexpr char kMainWindow[] = "main";
constexpr auto kScrollSinkPause = std::chrono::milliseconds(1200);

std::atomic<std::uint64_t> g_magnify_calls {0};

// The shortest decimal form that reads back as the same number: "1",
// "0.25", "-0.5".
std::string shortest(double value)
{
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::int64_t wall_clock_ms()
{
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms > 0 ? ms : 0;
}

// The phase bits the page reads (its PHASES names them): 1 a pinch began, 4
// it changed, 8 it ended, 16 anything else.
std::uint32_t pinch_phase(GestureEvent::Kind kind)
{
    switch (kind) {
    case GestureEvent::Kind::PinchBegin:
        return 1;
    case GestureEvent::Kind::PinchUpdate:
        return 4;
    case GestureEvent::Kind::PinchEnd:
        return 8;
    default:
        return 16;
    }
}

class ScrollSignal {
public:
    explicit ScrollSignal(ScrollSink sink) : m_sink(std::move(sink)) {}

    // A scroll over the pop-down: counted by how the three activation
    // signals agree, and handed on when they do not all say active.
    void scrolled(AppHandle const& app)
    {
        if (platform::guard_installed() || !m_sink)
            return;
        auto const signals = app.platform.focus().signals();
        int const active = int(signals.app_active) + int(signals.system_says_active) + int(signals.frontmost_is_us);
        if (active == 3) {
            pinchdiag::count_event("scroll_over_window.active_by_all_three");
            return;
        }
        pinchdiag::count_event(active == 0 ? "scroll_over_window.not_active" : "scroll_over_window.signals_disagree");
        auto const now = std::chrono::steady_clock::now();
        {
            std::lock_guard guard(m_lock);
            if (m_told && now - *m_told <= kScrollSinkPause)
                return;
            m_told = now;
        }
        m_sink();
    }

private:
    ScrollSink m_sink;
    std::mutex m_lock;
    std::optional<std::chrono::steady_clock::time_point> m_told;
};

void on_main_gesture(AppHandle const& app, ScrollSignal& scroll, GestureEvent const& event)
{
    GestureRecord record {.kind = "magnify", .known = true, .place = "window", .x = event.x, .y = event.y,
        .key = event.focused};
    if (event.kind == GestureEvent::Kind::Scroll || event.kind == GestureEvent::Kind::ZoomScroll) {
        scroll.scrolled(app);
        if (event.kind == GestureEvent::Kind::Scroll)
            return;
        record.kind = "zoom_scroll";
    } else {
        record.phase = pinch_phase(event.kind);
        record.magnification = event.magnification;
    }
    gesture_to_page(app, record);
}

} // namespace

std::string phase_name(std::uint32_t phase)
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
        return "cancelled";
    case 32:
        return "may begin";
    default:
        return "other";
    }
}

std::uint64_t magnify_page_calls()
{
    return g_magnify_calls.load();
}

std::optional<std::string> gesture_script(GestureRecord const& record)
{
    if (!record.known || record.tag != 0)
        return std::nullopt;
    auto call = [](std::string const& arguments) { return "window.__gest && window.__gest(" + arguments + ")"; };
    if (record.src == "monitor" && record.kind == "magnify") {
        double const m = std::isfinite(record.magnification) ? record.magnification : 0;
        return call("0, 0, " + std::to_string(record.phase) + ", " + shortest(m) + ", " + shortest(record.x) + ", "
            + shortest(record.y));
    }
    if (record.src == "monitor")
        return call(record.kind == "zoom_scroll" ? "2, 0, 0, 0, 0, 0" : "1, 0, 0, 0, 0, 0");
    if (record.src == "webview" && record.kind == "magnify")
        return call("3, 0, 0, 0, 0, 0");
    return std::nullopt;
}

void gesture_to_page(AppHandle const& app, GestureRecord const& record)
{
    auto const prefix = record.src + "." + record.kind + ".";
    pinchdiag::count_event(prefix + record.place);
    if (record.key)
        pinchdiag::count_event(prefix + "while_key");
    if (record.window_class)
        pinchdiag::set_fact("last_other_window_class", *record.window_class);
    if (record.kind == "magnify") {
        pinchdiag::set_fact("last_phase_" + record.src, phase_name(record.phase));
        if (record.src == "monitor")
            pinchdiag::count_event(app.platform.focus().signals().app_active ? "monitor.magnify.app_active"
                                                                             : "monitor.magnify.app_inactive");
    }
    pinchdiag::set_fact("last_event_ms", wall_clock_ms());
    auto script = gesture_script(record);
    if (!script)
        return;
    if (record.kind == "magnify")
        ++g_magnify_calls;
    auto* main = app.platform.windows().find(kMainWindow);
    if (!main) {
        pinchdiag::count_event("bridge.no_window");
        return;
    }
    main->evaluate_script(*script);
    pinchdiag::count_event("bridge.told_the_page");
}

std::string install_webview_hooks(AppHandle const& app, ScrollSink scroll_over_inactive_window)
{
    auto* main = app.platform.windows().find(kMainWindow);
    std::string report = "not installed";
    if (main) {
        auto scroll = std::make_shared<ScrollSignal>(std::move(scroll_over_inactive_window));
        main->on_gesture([&app, scroll](GestureEvent const& event) { on_main_gesture(app, *scroll, event); });
        report = "touchpad pinch and Ctrl+wheel watched on the web view (looks only, swallows nothing but the web "
                 "view's own zoom); web view magnification off";
    }
    pinchdiag::set_fact("installed", report);
    log_line("pinch: " + report);
    return report;
}

} // namespace vorna::lib
