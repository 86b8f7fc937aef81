/*
 * Times a body over repeated runs on the steady clock and reduces them to a median and a slowest
 * figure in milliseconds, which print_timing lays out as one row of a table.
 */
#include "bench/support/bench_timing.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace vorna::bench {

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // values is this function's own copy, so the sort leaves the caller's order alone; 4, 1, 3, 2
    // gives index 2 and so 3.
    return values[values.size() / 2];
}

Timing time_runs(int runs, std::function<void()> const& body)
{
    return time_runs(runs, [] {}, body);
}

Timing time_runs(int runs, std::function<void()> const& before, std::function<void()> const& body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        before();
        auto start = Clock::now();
        body();
        times.push_back(ms_since(start));
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

void print_timing(std::string_view what, Timing timing, std::string_view note)
{
    fmt::print("{:<40} {:>9.2f} {:>9.2f}  {}\n", what, timing.median, timing.slowest, note);
}

} // namespace vorna::bench
