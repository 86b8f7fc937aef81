// Times the pop-down on a desktop of its own (a virtual X server, a private
// session bus, a window manager and the suites' tray host) over the
// synthetic home of 2,000 Claude Code sessions:
//
//   popdown_bench [--dir DIR] [--rounds N]
//
// After the first scan it clicks the tray item N times (20 by default) and
// prints, for each click, the time from the tray host's Activate to the
// pop-down on screen with its page drawn, and from the second Activate to
// the pop-down gone; then the medians and the slowest.

#include "bench/support/bench_timing.h"
#include "bench/support/synthetic_home.h"
#include "tests/support/guide_seen.h"
#include "tests/support/child_process.h"
#include "tests/support/x11/x_probe.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vorna;
using bench::Clock;
using bench::median;
using bench::ms_since;
using namespace std::chrono_literals;

namespace {

// Where the tray host is told the icon was clicked.
constexpr int kClickX = 900;
constexpr int kClickY = 12;

std::string build_folder(char const* argv0)
{
    return std::filesystem::path(argv0).parent_path().parent_path().string();
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir = "/var/tmp/vorna-bench-popdown";
    int rounds = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
    }
    auto const build = build_folder(argv[0]);
    if (!std::getenv("WITH_DESKTOP_INNER")) {
        auto wrapper = std::filesystem::path(VORNA_SOURCE_DIR) / "tests" / "tools" / "with-desktop";
        ::execl(wrapper.c_str(), wrapper.c_str(), argv[0], "--dir", dir.c_str(), "--rounds",
            std::to_string(rounds).c_str(), nullptr);
        fmt::print(stderr, "popdown_bench: could not start {}: {}\n", wrapper.string(), std::strerror(errno));
        return 1;
    }

    bench::ClaudeHomeShape shape;
    shape.now = std::floor(static_cast<double>(std::time(nullptr)) / 600.0) * 600.0;
    auto home = bench::build_claude_home(dir, shape);
    auto const settings = dir + "/popdown-config";
    std::filesystem::remove_all(settings);
    fmt::print("home: {} ({} Claude sessions)\n", home.home, home.transcripts.size());

    testing::XProbe x;
    auto watcher = testing::ChildProcess::start({build + "/tools/sni-watcher"});
    if (!x.connected() || !watcher || watcher->read_line(std::chrono::seconds(10)) != "ready") {
        fmt::print(stderr, "popdown_bench: no display or no tray host\n");
        return 1;
    }
    ::setenv("HOME", home.home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", settings.c_str(), 1);
    testing::write_guide_seen(settings);
    ::setenv("XDG_CACHE_HOME", (settings + "/cache").c_str(), 1);
    auto program = testing::ChildProcess::start({"/bin/sh", "-c", "echo $$; exec \"$0\" 2>&1", build + "/agent-vorna"});
    if (!program) {
        fmt::print(stderr, "popdown_bench: {}\n", program.error());
        return 1;
    }
    int const pid = std::atoi(program->read_line(std::chrono::seconds(5)).value_or("0").c_str());
    if (!program->wait_for_line("] scan (launch) #1", std::chrono::seconds(60))) {
        fmt::print(stderr, "popdown_bench: no first scan\n");
        return 1;
    }

    // The pointer rests where a click on the icon leaves it, outside the
    // pop-down: one under it would hover the page at every opening.
    x.move_pointer(kClickX, kClickY);
    auto const click_line = fmt::format("activate {} {}", kClickX, kClickY);
    // The first opening loads the page; it is timed apart from the rest.
    std::vector<double> shown_ms;
    std::vector<double> hidden_ms;
    std::optional<double> first_ms;
    for (int round = 0; round <= rounds; ++round) {
        auto const click = Clock::now();
        watcher->write_line(click_line);
        std::optional<unsigned long> window;
        bool const drawn = testing::wait_for(
            [&] { return (window = x.shown_window_of(pid)) && x.distinct_colours(*window) > 40; }, 10s, 1ms);
        auto const open_ms = ms_since(click);
        if (!drawn) {
            fmt::print(stderr, "popdown_bench: the pop-down did not show its page\n");
            break;
        }
        std::this_thread::sleep_for(500ms);
        auto const second = Clock::now();
        watcher->write_line(click_line);
        bool const gone = testing::wait_for([&] { return !x.viewable(*window); }, 5s, 1ms);
        auto const close_ms = ms_since(second);
        if (round == 0)
            first_ms = open_ms;
        else {
            shown_ms.push_back(open_ms);
            if (gone)
                hidden_ms.push_back(close_ms);
        }
        fmt::print("  click {:2}: shown with its page in {:6.1f} ms, hidden in {:5.1f} ms{}\n", round, open_ms,
            close_ms, gone ? "" : " (still shown)");
        std::this_thread::sleep_for(500ms); // past the 350 ms a toggle after a hide is ignored
    }
    ::kill(pid, SIGTERM);
    (void)program->wait(std::chrono::seconds(10));

    if (first_ms)
        fmt::print("first opening (loads the page): {:.1f} ms\n", *first_ms);
    if (!shown_ms.empty())
        fmt::print("click to shown and drawn: median {:.1f} ms, slowest {:.1f} ms over {} clicks\n", median(shown_ms),
            *std::max_element(shown_ms.begin(), shown_ms.end()), shown_ms.size());
    if (!hidden_ms.empty())
        fmt::print("click to hidden:          median {:.1f} ms, slowest {:.1f} ms\n", median(hidden_ms),
            *std::max_element(hidden_ms.begin(), hidden_ms.end()));
    return 0;
}
