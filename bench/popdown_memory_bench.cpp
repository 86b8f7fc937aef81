// The open pop-down's memory and its openings beside the floor of its stack
// (bench/floor/popdown_floor: a GTK window with one web view and a small
// page), in alternating runs on a desktop of its own (a virtual X server, a
// private session bus, a window manager and the suites' tray host) over the
// synthetic home of 2,000 Claude Code sessions:
//
//   popdown_memory_bench [--program PATH] [--runs N] [--scans N] [--openings N] [--dir DIR]
//
// Each run of the program waits for its first scans, then reads the
// anonymous memory of the program and its WebKit children (the sum of
// "Anonymous:" in /proc/PID/smaps_rollup) with the pop-down closed, open,
// and 10 s after hiding it; and times the first opening and later ones from
// the tray host's Activate to the pop-down on screen with its page drawn.
// Each run of the floor does the same with a window of the pop-down's size.
// The figures are medians over the runs, with each as a ratio to the
// floor's. --program points it at another build's agent-vorna (the base
// build's, for a before and after in one sitting).

#include "bench/support/bench_timing.h"
#include "bench/support/synthetic_home.h"
#include "tests/support/guide_seen.h"
#include "tests/support/child_process.h"
#include "tests/support/x11/x_probe.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vorna;
using bench::Clock;
using bench::median;
using bench::ms_since;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Options {
    std::string dir = "/var/tmp/vorna-bench-popdown";
    std::string program;
    int runs = 3;
    int scans = 2;
    int openings = 5;
};

// One run's figures; memory in MiB, times in ms.
struct Figures {
    double closed = 0;
    double open = 0;
    double hidden = 0;
    double first_ms = 0;
    double later_ms = 0;
    bool complete = false;
};

int parent_of(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    char state = 0;
    int parent = 0;
    std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent);
    return parent;
}

// The process and every process below it (WebKit's web and network
// processes, and the sandbox's helpers around them).
std::set<int> process_tree(int root)
{
    std::multimap<int, int> children;
    for (auto const& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit)) {
            int pid = std::atoi(name.c_str());
            children.emplace(parent_of(pid), pid);
        }
    }
    std::set<int> tree {root};
    std::vector<int> todo {root};
    while (!todo.empty()) {
        int pid = todo.back();
        todo.pop_back();
        auto [begin, end] = children.equal_range(pid);
        for (auto it = begin; it != end; ++it) {
            if (tree.insert(it->second).second)
                todo.push_back(it->second);
        }
    }
    return tree;
}

double anonymous_mib(int root)
{
    double kib = 0;
    for (int pid : process_tree(root)) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(rollup, line)) {
            if (line.starts_with("Anonymous:"))
                kib += std::atof(line.c_str() + 10);
        }
    }
    return kib / 1024.0;
}

// Shows the window (by the given command) and waits for its page on screen.
std::optional<double> open_and_time(testing::XProbe& x, int pid, std::function<void()> const& show,
    std::optional<unsigned long>& window)
{
    auto const start = Clock::now();
    show();
    bool const drawn = testing::wait_for(
        [&] { return (window = x.shown_window_of(pid)) && x.distinct_colours(*window) > 40; }, 15s, 1ms);
    if (!drawn)
        return std::nullopt;
    return ms_since(start);
}

bool close_and_wait(testing::XProbe& x, unsigned long window, std::function<void()> const& hide)
{
    hide();
    return testing::wait_for([&] { return !x.viewable(window); }, 5s, 1ms);
}

// Closed, open, first and later openings, and 10 s after hiding, for one
// started process that shows and hides its window by the given commands.
Figures measure(testing::XProbe& x, int pid, std::function<void()> const& show, std::function<void()> const& hide,
    int openings, std::optional<testing::XFrame>* frame)
{
    Figures figures;
    std::this_thread::sleep_for(2s);
    figures.closed = anonymous_mib(pid);
    std::optional<unsigned long> window;
    auto first = open_and_time(x, pid, show, window);
    if (!first)
        return figures;
    figures.first_ms = *first;
    if (frame)
        *frame = x.frame(*window);
    std::this_thread::sleep_for(3s);
    figures.open = anonymous_mib(pid);
    if (!close_and_wait(x, *window, hide))
        return figures;
    std::this_thread::sleep_for(10s);
    figures.hidden = anonymous_mib(pid);
    std::vector<double> later;
    for (int i = 0; i < openings; ++i) {
        auto shown = open_and_time(x, pid, show, window);
        if (!shown)
            return figures;
        later.push_back(*shown);
        std::this_thread::sleep_for(500ms);
        if (!close_and_wait(x, *window, hide))
            return figures;
        std::this_thread::sleep_for(500ms); // past the 350 ms a toggle after a hide is ignored
    }
    figures.later_ms = median(later);
    figures.complete = true;
    return figures;
}

Figures run_program(Options const& options, bench::ClaudeHome const& home, testing::XProbe& x,
    testing::ChildProcess& watcher, std::optional<testing::XFrame>* frame)
{
    auto const settings = options.dir + "/popdown-config";
    fs::remove_all(settings);
    ::setenv("HOME", home.home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", settings.c_str(), 1);
    testing::write_guide_seen(settings);
    ::setenv("XDG_CACHE_HOME", (settings + "/cache").c_str(), 1);
    auto program = testing::ChildProcess::start({"/bin/sh", "-c", "echo $$; exec \"$0\" 2>&1", options.program});
    if (!program) {
        fmt::print(stderr, "popdown_memory_bench: {}\n", program.error());
        return {};
    }
    int const pid = std::atoi(program->read_line(5s).value_or("0").c_str());
    if (!program->wait_for_line(fmt::format("] scan (launch) #1"), 90s)
        || (options.scans > 1 && !program->wait_for_line(fmt::format(") #{}:", options.scans), 60s * options.scans))) {
        fmt::print(stderr, "popdown_memory_bench: the program did not scan\n");
        ::kill(pid, SIGTERM);
        return {};
    }
    // Its output is read as it comes, so that it never waits on a full pipe.
    std::atomic<bool> done = false;
    std::thread drain([&] {
        while (!done)
            (void)program->read_line(50ms);
    });
    auto click = [&] { watcher.write_line("activate 900 12"); };
    auto figures = measure(x, pid, click, click, options.openings, frame);
    done = true;
    drain.join();
    ::kill(pid, SIGTERM);
    (void)program->wait(10s);
    return figures;
}

Figures run_floor(std::string const& floor, testing::XProbe& x, int openings, std::optional<testing::XFrame> frame)
{
    std::vector<std::string> arguments {floor};
    if (frame) {
        arguments.push_back("--size");
        arguments.push_back(fmt::format("{}x{}", frame->width, frame->height));
    }
    auto child = testing::ChildProcess::start(arguments);
    if (!child) {
        fmt::print(stderr, "popdown_memory_bench: {}\n", child.error());
        return {};
    }
    int const pid = std::atoi(child->read_line(5s).value_or("0").c_str());
    if (child->read_line(30s) != "ready") {
        fmt::print(stderr, "popdown_memory_bench: the floor did not load its page\n");
        return {};
    }
    auto figures = measure(
        x, pid, [&] { child->write_line("show"); }, [&] { child->write_line("hide"); }, openings, nullptr);
    child->write_line("quit");
    (void)child->wait(10s);
    return figures;
}

void print_run(char const* who, int run, Figures const& f)
{
    fmt::print("  {} run {}: closed {:6.1f} MiB, open {:6.1f} MiB, 10 s after hiding {:6.1f} MiB; first opening "
               "{:7.1f} ms, later {:6.1f} ms{}\n",
        who, run, f.closed, f.open, f.hidden, f.first_ms, f.later_ms, f.complete ? "" : " (incomplete)");
}

void print_row(char const* what, char const* unit, std::vector<double> const& program, std::vector<double> const& floor)
{
    double const p = median(program);
    double const f = median(floor);
    fmt::print("{:<34} {:9.1f} {:<3} {:9.1f} {:<3} {:6.2f}\n", what, p, unit, f, unit, f > 0 ? p / f : 0);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    auto const build = fs::path(argv[0]).parent_path().parent_path().string();
    options.program = build + "/agent-vorna";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const flag = argv[i];
        if (flag == "--dir")
            options.dir = argv[i + 1];
        else if (flag == "--program")
            options.program = fs::absolute(argv[i + 1]).string();
        else if (flag == "--runs")
            options.runs = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--scans")
            options.scans = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--openings")
            options.openings = std::max(1, std::atoi(argv[i + 1]));
    }
    if (!std::getenv("WITH_DESKTOP_INNER")) {
        auto wrapper = fs::path(VORNA_SOURCE_DIR) / "tests" / "tools" / "with-desktop";
        std::vector<std::string> arguments {wrapper.string(), argv[0], "--dir", options.dir, "--program",
            options.program, "--runs", std::to_string(options.runs), "--scans", std::to_string(options.scans),
            "--openings", std::to_string(options.openings)};
        std::vector<char*> raw;
        for (auto& argument : arguments)
            raw.push_back(argument.data());
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        fmt::print(stderr, "popdown_memory_bench: could not start {}: {}\n", wrapper.string(), std::strerror(errno));
        return 1;
    }

    bench::ClaudeHomeShape shape;
    shape.now = std::floor(static_cast<double>(std::time(nullptr)) / 600.0) * 600.0;
    auto home = bench::build_claude_home(options.dir, shape);
    fmt::print("home: {} ({} Claude sessions); program: {}\n", home.home, home.transcripts.size(), options.program);

    testing::XProbe x;
    auto watcher = testing::ChildProcess::start({build + "/tools/sni-watcher"});
    if (!x.connected() || !watcher || watcher->read_line(10s) != "ready") {
        fmt::print(stderr, "popdown_memory_bench: no display or no tray host\n");
        return 1;
    }

    std::map<std::string, std::vector<double>> program;
    std::map<std::string, std::vector<double>> floor;
    auto keep = [](std::map<std::string, std::vector<double>>& into, Figures const& f) {
        if (!f.complete)
            return;
        into["closed"].push_back(f.closed);
        into["open"].push_back(f.open);
        into["hidden"].push_back(f.hidden);
        into["first"].push_back(f.first_ms);
        into["later"].push_back(f.later_ms);
    };
    std::optional<testing::XFrame> frame;
    for (int run = 1; run <= options.runs; ++run) {
        auto p = run_program(options, home, x, *watcher, &frame);
        print_run("program", run, p);
        keep(program, p);
        auto f = run_floor(build + "/bench/popdown_floor", x, options.openings, frame);
        print_run("floor  ", run, f);
        keep(floor, f);
    }
    if (frame)
        fmt::print("pop-down and floor window: {}x{}\n", frame->width, frame->height);
    fmt::print("medians over {} runs:                program        floor      ratio\n", options.runs);
    print_row("anonymous memory, closed", "MiB", program["closed"], floor["closed"]);
    print_row("anonymous memory, open", "MiB", program["open"], floor["open"]);
    print_row("anonymous memory, 10 s after hide", "MiB", program["hidden"], floor["hidden"]);
    print_row("first opening", "ms", program["first"], floor["first"]);
    print_row("later openings", "ms", program["later"], floor["later"]);
    return 0;
}
