#pragma once

// The figures a benchmark prints: each body runs several times, and the
// median and the slowest run are shown beside what was timed.

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

namespace vorna::bench {

using Clock = std::chrono::steady_clock;

struct Timing {
    double median = 0;
    double slowest = 0;
};

double ms_since(Clock::time_point start);

// The middle value (the upper one of an even count); 0 for none.
double median(std::vector<double> values);

Timing time_runs(int runs, std::function<void()> const& body);
// The same with an untimed step before each run.
Timing time_runs(int runs, std::function<void()> const& before, std::function<void()> const& body);

// One line: what was timed, its median and slowest milliseconds, a note.
void print_timing(std::string_view what, Timing timing, std::string_view note = {});

} // namespace vorna::bench
