/*
 * Keeps one process-wide launch instant and writes diagnostic lines stamped against it.
 * take_launch_clock has to run before the times mean anything; until then launch_instant is empty
 * and ms_since_launch gives 0. A line has its control characters escaped, gets its stamp, and then
 * goes either to the test sink or to standard error.
 */
#include "src/state/launch_clock.h"

#include "engine/service/api/listener.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace vorna::lib {

namespace {

using Clock = std::chrono::steady_clock;

// Marks the instant as not taken. Zero would not do, as it is an ordinary tick count.
constexpr Clock::rep kNotTaken = Clock::duration::min().count();
std::atomic<Clock::rep> launch_ticks {kNotTaken};

std::mutex& sink_lock()
{
    static std::mutex lock;
    return lock;
}

std::function<void(std::string const&)>& test_sink()
{
    static std::function<void(std::string const&)> sink;
    return sink;
}

} // namespace

void take_launch_clock()
{
    auto expected = kNotTaken;
    // The exchange succeeds only while the marker is still there, so a later or racing call leaves
    // the first instant alone.
    launch_ticks.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
}

std::optional<Clock::time_point> launch_instant()
{
    auto const ticks = launch_ticks.load();
    if (ticks == kNotTaken)
        return std::nullopt;
    return Clock::time_point(Clock::duration(ticks));
}

std::int64_t ms_since_launch()
{
    auto const launch = launch_instant();
    auto const now = Clock::now();
    if (!launch || now <= *launch)
        return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - *launch).count();
}

std::string escape_controls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7F)
            out += fmt::format("\\u{:04X}", byte);
        else
            out += c;
    }
    return out;
}

void log_line(std::string_view text)
{
    log_line_at(Clock::now(), text);
}

void log_line_at(Clock::time_point at, std::string_view text)
{
    auto line = api::diagnostic_line(launch_instant(), at, escape_controls(text));
    {
        // Held while the sink runs, so a sink must not log or replace itself: the mutex is not
        // recursive.
        std::lock_guard lock(sink_lock());
        if (auto const& sink = test_sink()) {
            line.pop_back(); // the line end
            sink(line);
            return;
        }
    }
    // One call per line under the stream's own lock, as the engine's lines.
    flockfile(stderr);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    funlockfile(stderr);
}

void set_log_sink_for_tests(std::function<void(std::string const&)> sink)
{
    std::lock_guard lock(sink_lock());
    test_sink() = std::move(sink);
}

} // namespace vorna::lib
