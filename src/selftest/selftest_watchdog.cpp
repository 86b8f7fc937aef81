#include "src/selftest/selftest_watchdog.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <utility>

namespace vorna::lib {

namespace {

using std::chrono::minutes;

struct ModeLimit {
    std::string_view mode;
    minutes limit;
};

// The single-suite modes finish in a minute or two; the full run and the
// volume runs take longer.
constexpr std::array kShorterLimits {
    ModeLimit {"lanes", minutes(5)},
    ModeLimit {"resize", minutes(5)},
    ModeLimit {"drags", minutes(5)},
    ModeLimit {"score", minutes(5)},
    ModeLimit {"scorelive", minutes(5)},
    ModeLimit {"mine", minutes(5)},
    ModeLimit {"openin", minutes(5)},
    ModeLimit {"reader", minutes(5)},
};

constexpr minutes kLongestRun {15};

} // namespace

std::chrono::milliseconds selftest_time_limit(std::string_view mode)
{
    for (auto const& one : kShorterLimits) {
        if (one.mode == mode)
            return one.limit;
    }
    return kLongestRun;
}

std::string selftest_timed_out_line(std::string_view mode, std::chrono::milliseconds limit)
{
    // The same report shape as the page's own verdict, so whatever reads
    // the line reads this one too.
    nlohmann::ordered_json report = {
        {"mode", mode},
        {"errs", nlohmann::json::array()},
        {"fails", {"self-test timed out after " + std::to_string(limit.count()) + " ms"}},
        {"out", nlohmann::json::array()},
    };
    return "SELFTEST FAIL " + report.dump();
}

SelftestWatchdog::SelftestWatchdog(platform::App& app, std::string mode, std::chrono::milliseconds limit)
{
    m_thread = std::thread([this, &app, mode = std::move(mode), limit] {
        std::unique_lock lock(m_mutex);
        if (m_done.wait_for(lock, limit, [this] { return m_stopping; }))
            return;
        std::string const line = selftest_timed_out_line(mode, limit) + "\n";
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
        app.post([&app] { app.quit(1); });
    });
}

SelftestWatchdog::~SelftestWatchdog()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_done.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace vorna::lib
