#pragma once

// The launch clock and the diagnostic line. Every line the application
// writes to standard error reads "[vorna +<ms>ms] <text>", <ms> counted in
// whole milliseconds from the first thing the process did.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::lib {

// Takes the launch instant; the first call wins.
void take_launch_clock();
// The launch instant, once taken.
std::optional<std::chrono::steady_clock::time_point> launch_instant();
// Whole milliseconds since the launch instant; 0 before it was taken.
std::int64_t ms_since_launch();

// The text with control characters written as \n, \r, \t or \u00XX, so
// that text from outside cannot forge a line of its own.
std::string escape_controls(std::string_view text);

// "[vorna +<ms>ms] <text>", written whole to standard error.
void log_line(std::string_view text);
// The same with the time of an instant taken earlier: a step that logs when
// it ends, stamped with when it began.
void log_line_at(std::chrono::steady_clock::time_point at, std::string_view text);

// Where the lines go instead, for suites; empty restores standard error.
void set_log_sink_for_tests(std::function<void(std::string const&)> sink);

} // namespace vorna::lib
