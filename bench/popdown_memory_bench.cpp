// The open pop-down's memory and its openings beside the floor of its stack
// (bench/floor/popdown_floor: a GTK window with one web view and a small
// page, painting as the program's web views do), in alternating runs on a
// desktop of its own (a virtual X server, a private session bus, a window
// manager and the suites' tray host) over a synthetic home of Claude Code
// sessions (2,000 unless --sessions says otherwise):
//
//   popdown_memory_bench [--program PATH] [--base PATH] [--sessions N] [--runs N] [--scans N]
//                        [--openings N] [--dir DIR]
//
// Each run of the program waits for its first scans, then reads the
// anonymous memory of the program and its WebKit children (the sum of
// "Anonymous:" in /proc/PID/smaps_rollup, also split by process) with the
// pop-down closed, open, and 10 s after hiding it; and times the first
// opening and later ones from the tray host's Activate to the pop-down on
// screen with its page drawn. Each run of the floor does the same with a
// window of the pop-down's size, once painting as the program does (the
// floor every ratio is taken to) and once composited, as WebKit paints by
// default (shown beside it for comparison). The figures are medians over the
// runs, each as a ratio to the floor's. --program points it at another
// build's agent-vorna; --base adds a second program to every run (the base
// build's, for a before and after in one sitting), the two taking turns at
// going first.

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
#include <system_error>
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

// Where the tray host is told the icon was clicked.
constexpr int kClickX = 900;
constexpr int kClickY = 12;

struct Options {
    std::string dir = "/var/tmp/vorna-bench-popdown";
    std::string program;
    std::string base;
    int sessions = 2000;
    int runs = 3;
    int scans = 2;
    int openings = 5;
};

// Anonymous memory in MiB, by process: the program's own (or the floor's),
// WebKit's web and network processes, and anything else below them (the
// sandbox's helpers).
struct Memory {
    double own = 0;
    double web = 0;
    double network = 0;
    double other = 0;

    double total() const { return own + web + network + other; }
};

// One run's figures; times in ms.
struct Figures {
    Memory closed;
    Memory open;
    Memory hidden;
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

std::string command_name(int pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

double anonymous_mib_of(int pid)
{
    double kib = 0;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.starts_with("Anonymous:"))
            kib += std::atof(line.c_str() + 10);
    }
    return kib / 1024.0;
}

Memory anonymous_memory(int root)
{
    Memory memory;
    for (int pid : process_tree(root)) {
        double const mib = anonymous_mib_of(pid);
        // The kernel keeps 15 characters of a command's name.
        auto const name = command_name(pid);
        if (pid == root)
            memory.own += mib;
        else if (name.starts_with("WebKitWebProces"))
            memory.web += mib;
        else if (name.starts_with("WebKitNetworkPr"))
            memory.network += mib;
        else
            memory.other += mib;
    }
    return memory;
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
    // The pointer rests where a click on the tray icon leaves it, outside
    // the window: one under it would hover the page at every opening,
    // which no click on the icon does.
    x.move_pointer(kClickX, kClickY);
    std::this_thread::sleep_for(2s);
    figures.closed = anonymous_memory(pid);
    std::optional<unsigned long> window;
    auto first = open_and_time(x, pid, show, window);
    if (!first)
        return figures;
    figures.first_ms = *first;
    if (frame)
        *frame = x.frame(*window);
    std::this_thread::sleep_for(3s);
    figures.open = anonymous_memory(pid);
    if (!close_and_wait(x, *window, hide))
        return figures;
    std::this_thread::sleep_for(10s);
    figures.hidden = anonymous_memory(pid);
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

// The last run's program may still be leaving, with its web process writing
// into the folder: it is removed again, a few times, until it goes.
void remove_settings(std::string const& folder)
{
    std::error_code error;
    for (int attempt = 0; attempt < 50; ++attempt) {
        fs::remove_all(folder, error);
        if (!error)
            return;
        std::this_thread::sleep_for(100ms);
    }
    fmt::print(stderr, "popdown_memory_bench: cannot remove {}: {}\n", folder, error.message());
}

Figures run_program(std::string const& path, Options const& options, bench::ClaudeHome const& home,
    testing::XProbe& x, testing::ChildProcess& watcher, std::optional<testing::XFrame>* frame)
{
    auto const settings = options.dir + "/popdown-config";
    remove_settings(settings);
    ::setenv("HOME", home.home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", settings.c_str(), 1);
    testing::write_guide_seen(settings);
    ::setenv("XDG_CACHE_HOME", (settings + "/cache").c_str(), 1);
    auto program = testing::ChildProcess::start({"/bin/sh", "-c", "echo $$; exec \"$0\" 2>&1", path});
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
    auto click = [&] { watcher.write_line(fmt::format("activate {} {}", kClickX, kClickY)); };
    auto figures = measure(x, pid, click, click, options.openings, frame);
    done = true;
    drain.join();
    ::kill(pid, SIGTERM);
    (void)program->wait(10s);
    return figures;
}

Figures run_floor(std::string const& floor, bool composited, testing::XProbe& x, int openings,
    std::optional<testing::XFrame> frame)
{
    std::vector<std::string> arguments {floor};
    if (composited)
        arguments.push_back("--composited");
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

void print_run(std::string const& who, int run, Figures const& f)
{
    fmt::print("  {:<10} run {}: closed {:6.1f} MiB, open {:6.1f} MiB, 10 s after hiding {:6.1f} MiB; first opening "
               "{:7.1f} ms, later {:6.1f} ms{}\n",
        who, run, f.closed.total(), f.open.total(), f.hidden.total(), f.first_ms, f.later_ms,
        f.complete ? "" : " (incomplete)");
    auto split = [](Memory const& m) {
        return fmt::format("{:5.1f} + {:5.1f} + {:4.1f} + {:4.1f}", m.own, m.web, m.network, m.other);
    };
    fmt::print("  {:<10}        own + web + network + other: closed {}, open {}, after hiding {}\n", "",
        split(f.closed), split(f.open), split(f.hidden));
}

// The figures of one contender (a program or a floor) over the runs, by
// name ("closed", "closed web", "first", ...).
using Series = std::map<std::string, std::vector<double>>;

void keep_figures(Series& into, Figures const& f)
{
    if (!f.complete)
        return;
    auto memory = [&](std::string const& stage, Memory const& m) {
        into[stage].push_back(m.total());
        into[stage + " own"].push_back(m.own);
        into[stage + " web"].push_back(m.web);
        into[stage + " network"].push_back(m.network);
    };
    memory("closed", f.closed);
    memory("open", f.open);
    memory("hidden", f.hidden);
    into["first"].push_back(f.first_ms);
    into["later"].push_back(f.later_ms);
}

struct Contender {
    std::string name;
    Series series;
};

// One row: each contender's median, then each one's ratio to the floor
// (the contender named "floor").
void print_row(std::string const& what, std::string const& key, char const* unit,
    std::vector<Contender> const& contenders)
{
    double floor = 0;
    for (auto const& c : contenders) {
        if (c.name == "floor")
            floor = median(c.series.count(key) ? c.series.at(key) : std::vector<double> {});
    }
    std::string line = fmt::format("{:<40}", what);
    std::string ratios;
    for (auto const& c : contenders) {
        double const value = median(c.series.count(key) ? c.series.at(key) : std::vector<double> {});
        line += fmt::format(" {:8.1f} {:<3}", value, unit);
        if (c.name != "floor")
            ratios += fmt::format(" {:>10.2f}", floor > 0 ? value / floor : 0);
    }
    fmt::print("{}   {}\n", line, ratios);
}

void print_table(Options const& options, std::vector<Contender> const& contenders)
{
    std::string heads = fmt::format("{:<40}", fmt::format("medians over {} runs, {} sessions", options.runs,
                                                   options.sessions));
    std::string ratios;
    for (auto const& c : contenders) {
        heads += fmt::format(" {:>12}", c.name);
        if (c.name != "floor")
            ratios += fmt::format(" {:>10}", c.name.substr(0, 10));
    }
    fmt::print("{}   {} (each / floor)\n", heads, ratios);
    struct Stage {
        char const* key;
        char const* what;
    };
    for (auto const& [key, what] : {Stage {"closed", "closed"}, Stage {"open", "open"},
             Stage {"hidden", "10 s after hiding"}}) {
        print_row(fmt::format("anonymous memory, {}", what), key, "MiB", contenders);
        print_row("  of it the program's (or floor's) own", fmt::format("{} own", key), "MiB", contenders);
        print_row("  of it the web process", fmt::format("{} web", key), "MiB", contenders);
        print_row("  of it the network process", fmt::format("{} network", key), "MiB", contenders);
    }
    print_row("first opening", "first", "ms", contenders);
    print_row("later openings", "later", "ms", contenders);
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
        else if (flag == "--base")
            options.base = fs::absolute(argv[i + 1]).string();
        else if (flag == "--sessions")
            options.sessions = std::max(10, std::atoi(argv[i + 1]));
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
            options.program, "--sessions", std::to_string(options.sessions), "--runs", std::to_string(options.runs),
            "--scans", std::to_string(options.scans), "--openings", std::to_string(options.openings)};
        if (!options.base.empty()) {
            arguments.push_back("--base");
            arguments.push_back(options.base);
        }
        std::vector<char*> raw;
        for (auto& argument : arguments)
            raw.push_back(argument.data());
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        fmt::print(stderr, "popdown_memory_bench: could not start {}: {}\n", wrapper.string(), std::strerror(errno));
        return 1;
    }

    // The default home is 2,000 sessions; another count scales it, the
    // sessions changed today and this week with it.
    bench::ClaudeHomeShape shape;
    shape.now = std::floor(static_cast<double>(std::time(nullptr)) / 600.0) * 600.0;
    if (options.sessions != shape.sessions) {
        double const scale = static_cast<double>(options.sessions) / shape.sessions;
        auto scaled = [&](int n) { return std::max(1, static_cast<int>(std::lround(n * scale))); };
        shape.projects = std::max(5, scaled(shape.projects));
        shape.modified_today = scaled(shape.modified_today);
        shape.modified_this_week = scaled(shape.modified_this_week);
        shape.desktop_sessions = scaled(shape.desktop_sessions);
        shape.total_bytes = static_cast<std::uint64_t>(static_cast<double>(shape.total_bytes) * scale);
        shape.sessions = options.sessions;
    }
    auto const home_dir = options.sessions == 2000 ? options.dir : fmt::format("{}/{}", options.dir, options.sessions);
    auto home = bench::build_claude_home(home_dir, shape);
    fmt::print("home: {} ({} Claude sessions); program: {}{}\n", home.home, home.transcripts.size(), options.program,
        options.base.empty() ? "" : "; base: " + options.base);

    testing::XProbe x;
    auto watcher = testing::ChildProcess::start({build + "/tools/sni-watcher"});
    if (!x.connected() || !watcher || watcher->read_line(10s) != "ready") {
        fmt::print(stderr, "popdown_memory_bench: no display or no tray host\n");
        return 1;
    }

    auto const floor_program = build + "/bench/popdown_floor";
    std::vector<Contender> contenders {{"program", {}}};
    if (!options.base.empty())
        contenders.push_back({"base", {}});
    contenders.push_back({"floor", {}});
    contenders.push_back({"composited", {}});
    auto series = [&](std::string const& name) -> Series& {
        return std::ranges::find(contenders, name, &Contender::name)->series;
    };

    std::optional<testing::XFrame> frame;
    for (int run = 1; run <= options.runs; ++run) {
        std::vector<std::pair<std::string, std::string>> programs {{"program", options.program}};
        if (!options.base.empty()) {
            programs.emplace_back("base", options.base);
            if (run % 2 == 0)
                std::swap(programs[0], programs[1]);
        }
        for (auto const& [name, path] : programs) {
            auto p = run_program(path, options, home, x, *watcher, &frame);
            print_run(name, run, p);
            keep_figures(series(name), p);
        }
        auto f = run_floor(floor_program, false, x, options.openings, frame);
        print_run("floor", run, f);
        keep_figures(series("floor"), f);
        auto c = run_floor(floor_program, true, x, options.openings, frame);
        print_run("composited", run, c);
        keep_figures(series("composited"), c);
    }
    if (frame)
        fmt::print("pop-down and floor window: {}x{}\n", frame->width, frame->height);
    print_table(options, contenders);
    return 0;
}
