// Scan passes over a home of 100,000 small Claude Code transcripts, every
// one changed within the look-back, so that all of them are candidates for
// the live list:
//
//   recent_transcripts_bench [--dir DIR] [--scans N] [--transcripts N]
//
// It prints, for every pass, its time, the Claude sessions it returned, its
// Claude coverage notes and the resident memory after it, then the peak
// resident memory of the whole run. The home is built under DIR (default
// /tmp/vorna-bench-recent) the first time and reused afterwards; the catalog
// lives beside it and starts empty on every run.

#include "bench/support/synthetic_home.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/stores.h"
#include "engine/pass/scan_pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace vorna;
using namespace vorna::scanner;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::string dir = "/tmp/vorna-bench-recent";
    int scans = 30;
    int transcripts = 100'000;
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            options.dir = argv[i + 1];
        else if (std::strcmp(argv[i], "--scans") == 0)
            options.scans = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--transcripts") == 0)
            options.transcripts = std::max(1, std::atoi(argv[i + 1]));
    }
    return options;
}

double peak_rss_mb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double current_rss_mb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Figures {
    double wall_ms = 0;
    std::size_t claude = 0;
    std::size_t claude_notes = 0;
    std::string error;
};

Figures one_pass(ScanSettings const& settings)
{
    Figures f;
    auto const start = Clock::now();
    auto result = pass::scan_pass(settings, fsx::new_read_guard(settings.home));
    f.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!result) {
        f.error = result.error();
        return f;
    }
    for (auto const& project : result->projects)
        for (auto const& session : project.sessions)
            f.claude += session.tool == "claude" ? 1 : 0;
    f.claude_notes = static_cast<std::size_t>(std::count_if(result->warnings.begin(), result->warnings.end(),
        [](std::string const& note) { return note.starts_with("Claude"); }));
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    auto const options = parse(argc, argv);
    bench::RecentTranscriptsShape shape;
    shape.transcripts = options.transcripts;
    auto const build_start = Clock::now();
    auto const home = bench::build_recent_transcripts_home(options.dir, shape);
    fmt::print("home: {} ({} recent transcripts, {}; {:.0f} ms)\n", home.home, home.transcripts.size(),
        home.reused ? "reused" : fmt::format("{:.0f} MB written", static_cast<double>(home.bytes_written) / 1e6),
        std::chrono::duration<double, std::milli>(Clock::now() - build_start).count());

    auto settings = bench::fresh_scan_settings(
        home.home, shape.now, (std::filesystem::path(options.dir) / "scan-pass-data").string());
    settings.evidence = ProcessEvidence::Fixed {};

    fmt::print("{:<10} {:>10} {:>9} {:>7} {:>10}\n", "pass", "wall ms", "claude", "notes", "rss MB");
    double total_ms = 0;
    for (int scan = 1; scan <= options.scans; ++scan) {
        auto const f = one_pass(settings);
        total_ms += f.wall_ms;
        if (!f.error.empty())
            fmt::print("{:<10} {:>10.1f} FAILED: {}\n", scan, f.wall_ms, f.error);
        else
            fmt::print("{:<10} {:>10.1f} {:>9} {:>7} {:>10.1f}\n", scan, f.wall_ms, f.claude, f.claude_notes,
                current_rss_mb());
        std::fflush(stdout);
    }
    fmt::print("time per pass: {:.1f} ms over {} passes\n", total_ms / options.scans, options.scans);
    fmt::print("peak resident memory: {:.1f} MB\n", peak_rss_mb());
    return 0;
}
