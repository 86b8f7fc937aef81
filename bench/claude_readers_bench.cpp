// Times the Claude readers' part of a scan over a synthetic home of 2,000
// sessions (about 1 GB of transcripts): the live sessions, today's desktop
// metadata and one discovery step.
//
//   claude_readers_bench [--dir DIR] [--scans N]
//
// It prints the first scan, the slowest scan while discovery still walks the
// older sessions, and N scans after discovery has finished (the scan pass no
// longer calls it then). The home is built under DIR (default
// /tmp/vorna-bench-claude) the first time and reused afterwards.

#include "bench/support/synthetic_home.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/stores.h"
#include "engine/readers/claude/desktop.h"
#include "engine/readers/claude/discovery.h"
#include "engine/readers/claude/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>

using namespace vorna;
using namespace vorna::scanner;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::string dir = "/tmp/vorna-bench-claude";
    int scans = 5;
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            options.dir = argv[i + 1];
        else if (std::strcmp(argv[i], "--scans") == 0)
            options.scans = std::max(1, std::atoi(argv[i + 1]));
    }
    return options;
}

// Bytes this process asked read() for, page cache or not.
std::uint64_t bytes_read()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return 0;
}

double cpu_ms()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](timeval t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    double sessions_ms = 0, metadata_ms = 0, discovery_ms = 0, total_ms = 0, cpu_ms = 0;
    std::size_t sessions = 0, metadata = 0, discovered = 0;
    std::uint64_t read = 0;
};

// One scan's worth of Claude reading; discovery only when a cursor is given.
Figures one_scan(ScanSettings const& settings, std::optional<nlohmann::json>* cursor)
{
    Figures f;
    auto bytes_before = bytes_read();
    auto cpu_before = cpu_ms();
    auto start = Clock::now();
    auto store = agent_stores(settings, fsx::new_read_guard(settings.home));
    std::vector<std::string> notes;

    auto t = Clock::now();
    f.sessions = claude_sessions(store, false, store.scan_time - 21 * 86'400.0).size();
    f.sessions_ms = ms_since(t);
    t = Clock::now();
    f.metadata = claude_desktop_metadata(store, notes).size();
    f.metadata_ms = ms_since(t);
    if (cursor) {
        t = Clock::now();
        f.discovered = discover_claude(store, 64, notes, *cursor, false).size();
        f.discovery_ms = ms_since(t);
    }
    f.total_ms = ms_since(start);
    f.cpu_ms = cpu_ms() - cpu_before;
    f.read = bytes_read() - bytes_before;
    return f;
}

void print_row(std::string const& label, Figures const& f)
{
    fmt::print("{:<22} {:>8.1f} {:>8.1f} {:>9.1f} {:>8.1f} {:>8.1f} {:>12}  {}/{}/{}\n", label, f.sessions_ms,
        f.metadata_ms, f.discovery_ms, f.total_ms, f.cpu_ms, f.read, f.sessions, f.metadata, f.discovered);
}

bool discovery_done(std::optional<nlohmann::json> const& cursor)
{
    if (!cursor || !cursor->is_object())
        return false;
    auto phase = cursor->find("phase");
    return phase != cursor->end() && phase->is_number_unsigned() && phase->get<std::uint64_t>() == 2;
}

} // namespace

int main(int argc, char** argv)
{
    auto options = parse(argc, argv);
    bench::ClaudeHomeShape shape;
    auto build_start = Clock::now();
    auto home = bench::build_claude_home(options.dir, shape);
    fmt::print("home: {} ({} sessions, {}; {:.0f} ms)\n", home.home, home.transcripts.size(),
        home.reused ? "reused" : fmt::format("{:.0f} MB written", static_cast<double>(home.bytes_written) / 1e6),
        ms_since(build_start));

    ProcessEvidence::Fixed live;
    for (auto pid : home.live_pids)
        live.start_times[pid] = shape.now - 3600;
    auto settings = default_scan_settings();
    settings.home = home.home;
    settings.now = shape.now;
    settings.homes = std::vector<AgentHome> {};
    settings.evidence = live;

    fmt::print("{:<22} {:>8} {:>8} {:>9} {:>8} {:>8} {:>12}  records (live/today/discovered)\n", "scan", "live ms",
        "today ms", "discover", "wall ms", "cpu ms", "bytes read");
    std::optional<nlohmann::json> cursor;
    print_row("first (cold)", one_scan(settings, &cursor));

    Figures slowest;
    int discovering = 0;
    for (; !discovery_done(cursor) && discovering < 200; ++discovering) {
        auto f = one_scan(settings, &cursor);
        if (f.total_ms > slowest.total_ms)
            slowest = f;
    }
    print_row(fmt::format("slowest of {} more", discovering), slowest);

    for (int scan = 1; scan <= options.scans; ++scan)
        print_row(fmt::format("unchanged {}", scan), one_scan(settings, nullptr));
    return 0;
}
