#pragma once

// What became of each scroll gesture and each click over the pop-down
// window, for one run: what the web view was handed (scroll events, and
// presses into a window that was not active: the first-mouse ask), how the
// window's press handler took each press, and what the page decided for
// each, written as one report file at most every 500 ms after a change.
// Numbers, phases, booleans, counter names and element kinds only. Until
// the store is started every recorder does nothing.

#include "src/pinchdiag/pinchdiag.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vorna::inputdiag {

using Clock = std::chrono::steady_clock;

inline constexpr char kReportName[] = "input-diagnostics.json";

// The window and the application's activation at the moment of an event.
// The frame is in logical pixels from the top left of the screen, with the
// test-run guard's offset taken off x.
struct WindowSnapshot {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    std::int64_t level = 0;
    double screen_scale = 0;
    bool app_active = false;      // the toolkit says a window of ours is active
    bool system_active = false;   // the window manager's active window is ours
    bool frontmost_is_us = false; // the frontmost window belongs to this process
    bool window_key = false;      // the window has the keyboard focus
};

nlohmann::json window_snapshot_json(WindowSnapshot const& snapshot);

// Event phases by their bits: 0 none, 1 began, 2 stationary, 4 changed,
// 8 ended, 16 canceled, 32 may begin.
std::string phase_label(std::uint64_t phase);

// One scroll event as the web view was handed it. Deltas in points,
// positive toward the top and the left, as a scroll that pulls the content
// down reads; at is the pointer in the web view's points from its top left.
struct ScrollEvent {
    std::uint64_t phase = 0;
    std::uint64_t momentum = 0;
    double dx = 0;
    double dy = 0;
    bool precise = false;
    bool zoom_keys = false;
    double at_x = 0;
    double at_y = 0;
};

struct FirstMouseAsk {
    bool answered = true;
    double at_x = 0;
    double at_y = 0;
};

struct Moment {
    Clock::time_point monotonic = Clock::now();
    std::uint64_t wall_ms = 0;
};
Moment now();

// Starts the store and its report, once per process; with ReportThread::Yes
// the writer runs for the rest of the process.
void start_input_report(std::string const& path, nlohmann::json about,
    pinchdiag::ReportThread thread = pinchdiag::ReportThread::Yes);

void record_scroll(ScrollEvent const& event, WindowSnapshot const& window, Moment at = now());
void record_first_mouse(FirstMouseAsk const& ask, WindowSnapshot const& window, Moment at = now());

// The press handler's question: was this press a first click, that is one
// less than 1000 ms after a first-mouse ask? Takes the ask either way.
// Counted as "page.press.first_click" or "page.press.not_first"; nothing
// without a store.
struct PressAnswer {
    bool first_click = false;
    bool asked = false; // an ask was waiting
};
PressAnswer take_press(Clock::time_point at = Clock::now());

// The page's records: at most 50 a call, each an object of at most 1500
// bytes of compact JSON; a larger batch is dropped whole.
void take_page_records(nlohmann::json const& records);

std::optional<std::string> input_report_path();
// The report object; null without a store.
nlohmann::json input_diagnostics_snapshot();
// Writes the report when something changed since the last write; false
// when nothing was written.
bool write_input_report();

void reset_for_tests();

} // namespace vorna::inputdiag
