// Times the application's start on a desktop of its own (a virtual X
// server, a private session bus, a window manager and a tray host written
// for the tests) over the synthetic home of 2,000 Claude Code sessions and
// the other agents' stores, made around the time of the run:
//
//   startup_bench [--dir DIR] [--scans N]
//
// It prints the time from starting the program to the tray item registered
// with the tray host and to the first scan finished, then the program's own
// resident memory (web processes aside) after N scans (10 by default, one
// every 15 s).

#include "bench/support/other_agents_home.h"
#include "bench/support/synthetic_home.h"
#include "tests/support/guide_seen.h"
#include "tests/support/child_process.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

using namespace vorna;
using Clock = std::chrono::steady_clock;

namespace {

std::string build_folder(char const* argv0)
{
    return std::filesystem::path(argv0).parent_path().parent_path().string();
}

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The resident memory of the program itself, in MB.
std::optional<double> resident_mb(std::string const& pid)
{
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir = "/tmp/vorna-bench-startup";
    int scans = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
        else if (std::strcmp(argv[i], "--scans") == 0)
            scans = std::atoi(argv[i + 1]);
    }
    auto const build = build_folder(argv[0]);
    if (!std::getenv("WITH_DESKTOP_INNER")) {
        auto wrapper = std::filesystem::path(VORNA_SOURCE_DIR) / "tests" / "tools" / "with-desktop";
        ::execl(wrapper.c_str(), wrapper.c_str(), argv[0], "--dir", dir.c_str(), "--scans",
            std::to_string(scans).c_str(), nullptr);
        fmt::print(stderr, "startup_bench: could not start {}: {}\n", wrapper.string(), std::strerror(errno));
        return 1;
    }

    // The program scans at the wall clock's time, so the home is made around
    // it (again when it is older than ten minutes).
    bench::ClaudeHomeShape shape;
    shape.now = std::floor(static_cast<double>(std::time(nullptr)) / 600.0) * 600.0;
    auto home = bench::build_claude_home(dir, shape);
    bench::OtherAgentsShape other_shape;
    other_shape.now = shape.now;
    (void)bench::build_other_agents_home(dir, other_shape);
    auto const settings = dir + "/startup-config";
    std::filesystem::remove_all(settings);
    fmt::print("home: {} ({} Claude sessions and the other agents), settings under {}\n", home.home,
        home.transcripts.size(), settings);

    auto watcher = testing::ChildProcess::start({build + "/tools/sni-watcher"});
    if (!watcher || watcher->read_line(std::chrono::seconds(10)) != "ready") {
        fmt::print(stderr, "startup_bench: the tray host did not start\n");
        return 1;
    }

    auto const start = Clock::now();
    // Set here, so that they replace this process's own for the program.
    ::setenv("HOME", home.home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", settings.c_str(), 1);
    testing::write_guide_seen(settings);
    ::setenv("XDG_CACHE_HOME", (settings + "/cache").c_str(), 1);
    ::setenv("AGENT_VORNA_INTERVAL", "15", 1);
    auto program = testing::ChildProcess::start({"/bin/sh", "-c", "echo $$; exec \"$0\" 2>&1", build + "/agent-vorna"});
    if (!program) {
        fmt::print(stderr, "startup_bench: {}\n", program.error());
        return 1;
    }
    auto const pid = program->read_line(std::chrono::seconds(5)).value_or("");

    std::optional<double> registered_ms;
    std::optional<double> first_scan_ms;
    int scans_seen = 0;
    auto const deadline = start + std::chrono::seconds(30 + 16 * scans);
    while (Clock::now() < deadline && scans_seen < scans) {
        if (!registered_ms) {
            if (auto seen = watcher->poll_line(); seen && seen->starts_with("registered"))
                registered_ms = ms_since(start);
        }
        auto line = program->read_line(std::chrono::milliseconds(5));
        if (!line)
            continue;
        if (line->find("] scan (") != std::string::npos) {
            ++scans_seen;
            if (!first_scan_ms)
                first_scan_ms = ms_since(start);
            fmt::print("  {}\n", line->substr(line->find("] ") + 2));
        }
    }
    auto const memory = resident_mb(pid);
    ::kill(std::stoi(pid.empty() ? "0" : pid), SIGTERM);
    int const status = program->wait(std::chrono::seconds(10));

    fmt::print("tray item registered: {}\n", registered_ms ? fmt::format("{:.0f} ms", *registered_ms) : "never");
    fmt::print("first scan finished:  {}\n", first_scan_ms ? fmt::format("{:.0f} ms", *first_scan_ms) : "never");
    fmt::print("resident memory after {} scans: {}\n", scans_seen,
        memory ? fmt::format("{:.1f} MB", *memory) : std::string("unknown"));
    fmt::print("ended on SIGTERM with status {}\n", status);
    return 0;
}
