#include "src/diagnostics/window_report.h"

#include "engine/foundations/paths.h"
#include "src/pinchdiag/pinchdiag.h"
#include "src/pinchdiag/report_file.h"
#include "src/platform/platform.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

namespace vorna::lib {

namespace {

constexpr std::size_t kEventsKept = 50;
constexpr char kMainWindow[] = "main";

std::mutex g_log_lock;
std::deque<nlohmann::json> g_log;

nlohmann::json finite_or_null(double value)
{
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

std::optional<platform::Rect> frame_of(nlohmann::json const& value)
{
    if (!value.is_object())
        return std::nullopt;
    platform::Rect frame;
    for (auto [key, field] : {std::pair {"x", &frame.x}, {"y", &frame.y}, {"w", &frame.width}, {"h", &frame.height}}) {
        auto found = value.find(key);
        if (found == value.end() || !found->is_number())
            return std::nullopt;
        *field = found->get<double>();
    }
    return frame;
}

double overlap(double start, double length, double other_start, double other_length)
{
    return std::max(0.0, std::min(start + length, other_start + other_length) - std::max(start, other_start));
}

} // namespace

void report_main_window(AppHandle const& app, std::string const& label)
{
    app.platform.app().post([&app, label] {
        auto* main = app.platform.windows().find(kMainWindow);
        if (!main)
            return;
        pinchdiag::set_fact(label, main->report_lines());
    });
}

// The displays' frames are in the desktop's logical pixels already: the
// page's points.
nlohmann::json display_json(platform::Display const& display, std::size_t index)
{
    return {
        {"index", index},
        {"x", finite_or_null(display.frame.x)},
        {"y", finite_or_null(display.frame.y)},
        {"w", finite_or_null(display.frame.width)},
        {"h", finite_or_null(display.frame.height)},
        {"scale", finite_or_null(display.scale)},
    };
}

nlohmann::json display_under_rect(std::vector<platform::Display> const& displays, platform::Rect const& frame)
{
    double best = 0;
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        auto const& shown = displays[i].frame;
        double const area = overlap(frame.x, frame.width, shown.x, shown.width)
            * overlap(frame.y, frame.height, shown.y, shown.height);
        if (area > best) {
            best = area;
            chosen = i;
        }
    }
    return chosen ? display_json(displays[*chosen], *chosen) : nlohmann::json(nullptr);
}

nlohmann::json window_event_with_displays(std::vector<platform::Display> const& displays, nlohmann::json event)
{
    for (std::string const member : {"press", "release"}) {
        auto found = event.find(member);
        if (found == event.end())
            continue;
        auto const frame = frame_of(*found);
        event[member + "_display"] = frame ? display_under_rect(displays, *frame) : nlohmann::json(nullptr);
    }
    event["at_ms"] = pinchdiag::wall_clock_ms();
    return event;
}

// Every call writes the whole log again, through a temporary file and a
// rename like the other reports, so that a reader never meets half of it.
void keep_window_event(std::string const& data_folder, std::vector<platform::Display> const& displays,
    nlohmann::json event)
{
    nlohmann::json events = nlohmann::json::array();
    {
        std::lock_guard lock(g_log_lock);
        g_log.push_back(std::move(event));
        while (g_log.size() > kEventsKept)
            g_log.pop_front();
        for (auto const& kept : g_log)
            events.push_back(kept);
    }
    nlohmann::json shown = nlohmann::json::array();
    for (std::size_t i = 0; i < displays.size(); ++i)
        shown.push_back(display_json(displays[i], i));
    nlohmann::json const report {
        {"about", "the torn-off window's last resizes and moves: geometry only (page coordinates: points, top-left of "
                  "the main display)"},
        {"displays", std::move(shown)},
        {"events", std::move(events)},
    };
    auto const path = scanner::join_path(data_folder, kWindowReportName);
    pinchdiag::make_parent_folder(path);
    pinchdiag::replace_file(path, pinchdiag::report_text(report));
}

void reset_window_log_for_tests()
{
    std::lock_guard lock(g_log_lock);
    g_log.clear();
}

} // namespace vorna::lib
