// Times whole scan passes over the synthetic home of 2,000 Claude Code
// sessions (about 1 GB of transcripts), 1,000 Codex threads, 300 OpenCode
// sessions and 100 Antigravity conversations:
//
//   scan_pass_bench [--dir DIR] [--scans N] [--keep-catalog] [--claude-only]
//                   [--unchanged-only]
//
// the first pass over an empty catalog, the passes that follow until the
// discovery walks have catalogued every older session, one that settles
// what the walks' ends left, N passes in which nothing changed, one pass
// after one session's transcript grew and one after one Codex rollout grew,
// then N unchanged passes again once the catalog holds 48,000 sessions
// (older ones written beside the home's, as a long-used catalog holds
// them). Each row counts the sessions of each agent the pass returned and
// the catalog's committed write transactions during the pass (the file's
// change counter); each run of unchanged passes ends with their median wall
// and CPU times (the process's, all threads, from getrusage), the most
// writes one of them made and the catalog's rows. The home is
// built under DIR (default /tmp/vorna-bench-claude) the first time and
// reused; the catalog lives beside it and starts empty on every run.
// --claude-only sets the other agents' stores aside for the run, for
// comparisons. --unchanged-only stops after the first run of unchanged
// passes, for profiling them alone (with --keep-catalog, over the catalog
// the last run left, however many rows it holds).
//
//   scan_pass_bench --plain SESSIONS [--dir DIR] [--scans N] [--stop-after-setup]
//
// runs another part alone: a plain home of SESSIONS small Claude Code
// transcripts in 40 projects, all changed within the look-back and a third
// of them in the last hour, scanned as the program scans it (the process
// table read as it is, an activity cache beside the catalog): passes until
// two in a row write nothing (at most 400; the older sessions' walk takes
// about 130 at 8,000), then N unchanged passes, each in turn with its stat
// floor (list the project folders and stat each transcript), printed as a
// ratio to that floor with the most write transactions one of them made.
// --stop-after-setup stops the process (SIGSTOP) once the set-up passes are
// done, so a profiler can attach for the unchanged passes alone and let it
// go on (SIGCONT).
//
// Every part allocates as the program does: under its allocator settings
// (src/app/allocator.h), with what a pass freed given back to the system
// before the next one, as the program gives it back once a scan has ended.
// A pass therefore pays for the fresh pages its large buffers take, as it
// does in the program.

#include "bench/support/catalog_fill.h"
#include "bench/support/other_agents_home.h"
#include "bench/support/synthetic_home.h"
#include "engine/catalog/database.h"
#include "engine/catalog/markers.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/stores.h"
#include "engine/pass/scan_pass.h"
#include "src/app/allocator.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <string>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

using namespace vorna;
using namespace vorna::scanner;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::string dir = "/tmp/vorna-bench-claude";
    int scans = 5;
    bool keep_catalog = false; // start from the catalog of the last run
    bool claude_only = false;  // leave the other agents' stores out
    bool unchanged_only = false; // stop after the first unchanged passes
    int plain = 0;               // sessions of the plain home's part; 0 runs the usual parts
    bool stop_after_setup = false; // SIGSTOP before the plain home's unchanged passes
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep-catalog") == 0) {
            options.keep_catalog = true;
            continue;
        }
        if (std::strcmp(argv[i], "--claude-only") == 0) {
            options.claude_only = true;
            continue;
        }
        if (std::strcmp(argv[i], "--unchanged-only") == 0) {
            options.unchanged_only = true;
            continue;
        }
        if (std::strcmp(argv[i], "--stop-after-setup") == 0) {
            options.stop_after_setup = true;
            continue;
        }
        if (i + 1 >= argc)
            break;
        if (std::strcmp(argv[i], "--dir") == 0)
            options.dir = argv[i + 1];
        else if (std::strcmp(argv[i], "--scans") == 0)
            options.scans = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--plain") == 0)
            options.plain = std::max(1, std::atoi(argv[i + 1]));
        ++i;
    }
    return options;
}

double cpu_ms()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](timeval t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double peak_rss_mb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Figures {
    double wall_ms = 0;
    double cpu_ms = 0;
    std::size_t sessions = 0;
    std::size_t projects = 0;
    std::map<std::string, std::size_t> by_tool;
    std::int64_t writes = 0; // committed write transactions
    bool ok = false;
    std::string error;
};

// SQLite's file change counter (4 bytes, big-endian, at offset 24), which
// every committed write transaction of a rollback-journal file moves.
std::int64_t change_counter(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char bytes[4] {};
    file.seekg(24);
    if (!file.read(reinterpret_cast<char*>(bytes), 4))
        return -1;
    return (std::int64_t {bytes[0]} << 24) | (std::int64_t {bytes[1]} << 16) | (std::int64_t {bytes[2]} << 8)
        | std::int64_t {bytes[3]};
}

Figures one_pass(ScanSettings const& settings)
{
    // The last pass's freed memory goes back first, as the program gives
    // it back once a scan has ended.
    ::malloc_trim(0);
    Figures f;
    auto const counter_before = change_counter(*settings.catalog_path);
    auto cpu_before = cpu_ms();
    auto start = Clock::now();
    auto result = pass::scan_pass(settings, fsx::new_read_guard(settings.home));
    f.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    f.cpu_ms = cpu_ms() - cpu_before;
    f.writes = change_counter(*settings.catalog_path) - counter_before;
    f.ok = result.has_value();
    if (!result) {
        f.error = result.error();
        return f;
    }
    f.projects = result->projects.size();
    for (auto const& project : result->projects) {
        f.sessions += project.sessions.size();
        for (auto const& session : project.sessions)
            ++f.by_tool[session.tool];
    }
    return f;
}

void print_row(std::string const& label, Figures const& f)
{
    if (!f.ok) {
        fmt::print("{:<26} FAILED: {}\n", label, f.error);
        return;
    }
    auto count = [&](char const* tool) {
        auto found = f.by_tool.find(tool);
        return found == f.by_tool.end() ? std::size_t {0} : found->second;
    };
    fmt::print("{:<26} {:>9.1f} {:>9.1f} {:>9} {:>9} {:>7} {:>7} {:>8} {:>11} {:>7}\n", label, f.wall_ms, f.cpu_ms,
        f.sessions, f.projects, count("claude"), count("codex"), count("opencode"), count("antigravity"), f.writes);
}

// The walks over older sessions have reached their ends: Claude's, and with
// the other agents, their paged walks too.
bool discovery_done(std::string const& catalog_path, bool others)
{
    auto reader = catalog::open_catalog_reader(catalog_path);
    if (!reader)
        return false;
    auto text = catalog::get_marker(*reader, "claude_discovery");
    if (!text)
        return false;
    auto cursor = nlohmann::json::parse(*text, nullptr, false);
    if (!cursor.is_object() || cursor.value("phase", 0) != 2)
        return false;
    if (!others)
        return true;
    for (auto const* key : {"codex_exhausted", "opencode_exhausted", "antigravity_exhausted"})
        if (catalog::get_marker(*reader, key) != "true")
            return false;
    return true;
}

std::int64_t catalog_rows(std::string const& catalog_path)
{
    auto reader = catalog::open_catalog_reader(catalog_path);
    if (!reader)
        return -1;
    auto rows = sqlite_query_rows(reader->conn, "SELECT count(*) FROM catalog");
    if (!rows || rows->empty() || rows->front().empty())
        return -1;
    return rows->front().front().as_integer().value_or(-1);
}

// The floor of an unchanged pass: listing the Claude projects' folders and
// stating each transcript in them, as plainly as the system allows.
double listing_floor_ms(std::string const& projects)
{
    auto const start = Clock::now();
    std::size_t stated = 0;
    if (DIR* top = ::opendir(projects.c_str())) {
        while (dirent* folder = ::readdir(top)) {
            if (folder->d_name[0] == '.')
                continue;
            int fd = ::openat(dirfd(top), folder->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                continue;
            if (DIR* inner = ::fdopendir(fd)) {
                while (dirent* file = ::readdir(inner)) {
                    std::string_view name = file->d_name;
                    struct statx st {};
                    if (name.ends_with(".jsonl") && ::statx(dirfd(inner), file->d_name, 0, STATX_BASIC_STATS, &st) == 0)
                        ++stated;
                }
                ::closedir(inner);
            } else {
                ::close(fd);
            }
        }
        ::closedir(top);
    }
    auto const ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return stated > 0 ? ms : 0.0;
}

double median_floor_ms(std::string const& projects, int runs)
{
    std::vector<double> figures;
    for (int run = 0; run < std::max(runs, 3); ++run)
        figures.push_back(listing_floor_ms(projects));
    std::ranges::sort(figures);
    return figures[figures.size() / 2];
}

// N unchanged passes, each printed, then the median wall time, the most
// write transactions one of them committed and the catalog's rows.
void unchanged_passes(ScanSettings const& settings, int scans, std::string const& label)
{
    auto const floor = median_floor_ms(settings.home + "/.claude/projects", scans);
    std::vector<double> walls;
    std::vector<double> cpus;
    std::int64_t most_writes = 0;
    for (int scan = 1; scan <= scans; ++scan) {
        auto f = one_pass(settings);
        print_row(fmt::format("{} {}", label, scan), f);
        walls.push_back(f.wall_ms);
        cpus.push_back(f.cpu_ms);
        most_writes = std::max(most_writes, f.writes);
    }
    std::ranges::sort(walls);
    std::ranges::sort(cpus);
    auto const median = walls[walls.size() / 2];
    fmt::print("{}: median {:.1f} ms (CPU {:.1f} ms), at most {} write transactions a pass, {} rows in the catalog\n",
        label, median, cpus[cpus.size() / 2], most_writes, catalog_rows(*settings.catalog_path));
    fmt::print("{}: floor (listing and stating the transcripts) {:.1f} ms, median {:.2f}x the floor\n", label, floor,
        floor > 0 ? median / floor : 0.0);
}

// The plain home's part: unchanged passes in turns with their stat floor.
void plain_home_passes(Options const& options)
{
    bench::RecentTranscriptsShape shape;
    shape.transcripts = options.plain;
    shape.projects = 40;
    shape.today = options.plain / 3;
    auto const home = bench::build_recent_transcripts_home(fmt::format("{}/plain-{}", options.dir, options.plain), shape);
    fmt::print("plain home: {} ({} Claude sessions, {})\n", home.home, home.transcripts.size(),
        home.reused ? "reused" : "built");
    auto const data = fmt::format("{}/plain-{}/scan-pass-data", options.dir, options.plain);
    auto settings = bench::fresh_scan_settings(home.home, shape.now, data);
    settings.activity_cache_path = data + "/activity.json";

    int settling = 0;
    for (int quiet = 0; settling < 400 && quiet < 2; ++settling) {
        auto const f = one_pass(settings);
        quiet = f.ok && f.writes == 0 ? quiet + 1 : 0;
    }
    fmt::print("passes until two wrote nothing: {}\n", settling);
    if (options.stop_after_setup) {
        fmt::print("stopping for a profiler to attach: pid {}\n", ::getpid());
        std::fflush(stdout);
        ::raise(SIGSTOP);
    }
    auto const projects = home.home + "/.claude/projects";
    std::vector<double> walls, floors;
    std::int64_t most_writes = 0;
    std::size_t sessions = 0;
    for (int turn = 0; turn < std::max(options.scans, 5); ++turn) {
        floors.push_back(listing_floor_ms(projects));
        auto const f = one_pass(settings);
        walls.push_back(f.wall_ms);
        most_writes = std::max(most_writes, f.writes);
        sessions = f.sessions;
    }
    std::ranges::sort(walls);
    std::ranges::sort(floors);
    auto const wall = walls[walls.size() / 2], floor = floors[floors.size() / 2];
    fmt::print("unchanged pass over the plain home: median {:.1f} ms, its stat floor {:.1f} ms: {:.2f}x the floor; "
               "{} sessions, at most {} write transactions a pass, {} passes\n",
        wall, floor, floor > 0 ? wall / floor : 0.0, sessions, most_writes, walls.size());
}

} // namespace

int main(int argc, char** argv)
{
    // The passes allocate under the program's own allocator settings.
    lib::tune_allocator();
    auto options = parse(argc, argv);
    if (options.plain > 0) {
        plain_home_passes(options);
        return 0;
    }
    bench::ClaudeHomeShape shape;
    auto home = bench::build_claude_home(options.dir, shape);
    fmt::print("home: {} ({} Claude sessions, {})\n", home.home, home.transcripts.size(), home.reused ? "reused" : "built");
    bench::OtherAgentsShape other_shape;
    other_shape.now = shape.now;
    auto const others = !options.claude_only;
    bench::OtherAgentsHome other;
    if (others) {
        auto const start = Clock::now();
        other = bench::build_other_agents_home(options.dir, other_shape);
        fmt::print("other agents: {} Codex threads, {} OpenCode sessions, {} Antigravity conversations ({} in {:.1f} s)\n",
            other.codex_threads, other.opencode_sessions, other.antigravity_conversations,
            other.reused ? "reused" : "built", std::chrono::duration<double>(Clock::now() - start).count());
    } else {
        bench::set_other_agents_aside(options.dir);
        fmt::print("other agents: set aside for this run\n");
    }

    // Each kind of run keeps its own catalog: a catalog that has seen the home
    // without the other agents' stores holds their walks for finished.
    auto data = std::filesystem::path(options.dir) / (others ? "scan-pass-data" : "scan-pass-data-claude");
    if (!options.keep_catalog)
        std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);

    ProcessEvidence::Fixed live;
    for (auto pid : home.live_pids)
        live.start_times[pid] = shape.now - 3600;
    auto settings = default_scan_settings();
    settings.home = home.home;
    settings.now = shape.now;
    settings.homes = std::vector<AgentHome> {};
    settings.evidence = live;
    settings.catalog_path = (data / "metadata.sqlite").string();

    fmt::print("{:<26} {:>9} {:>9} {:>9} {:>9} {:>7} {:>7} {:>8} {:>11} {:>7}\n", "pass", "wall ms", "cpu ms",
        "sessions", "projects", "claude", "codex", "opencode", "antigravity", "writes");
    // Discovery: the first pass and the syncing passes together.
    Figures discovery;
    auto add_to_discovery = [&](Figures const& f) {
        auto const wall = discovery.wall_ms + f.wall_ms;
        auto const cpu = discovery.cpu_ms + f.cpu_ms;
        auto const writes = discovery.writes + f.writes;
        discovery = f;
        discovery.wall_ms = wall;
        discovery.cpu_ms = cpu;
        discovery.writes = writes;
    };
    if (!discovery_done(*settings.catalog_path, others)) {
        auto first = one_pass(settings);
        add_to_discovery(first);
        print_row("first (empty catalog)", first);
    }

    Figures slowest;
    int syncing = 0;
    for (; syncing < 200 && !discovery_done(*settings.catalog_path, others); ++syncing) {
        auto f = one_pass(settings);
        add_to_discovery(f);
        slowest = f.wall_ms > slowest.wall_ms ? f : slowest;
    }
    print_row(fmt::format("slowest of {} syncing", syncing), slowest);
    print_row("discovery total", discovery);

    // The pass after the walks ended still settles what their last pages left
    // (sweeps, markers), so the unchanged passes start after it.
    print_row("first after syncing", one_pass(settings));
    unchanged_passes(settings, options.scans, "unchanged");
    if (options.unchanged_only) {
        if (!others)
            bench::put_other_agents_back(options.dir);
        return 0;
    }

    bench::grow_transcript(home.transcripts.front(), shape.now + 1);
    settings.now = shape.now + 2;
    print_row("one transcript grew", one_pass(settings));
    if (others) {
        bench::grow_rollout(other, shape.now + 3);
        settings.now = shape.now + 4;
        print_row("one rollout grew", one_pass(settings));
    } else {
        bench::put_other_agents_back(options.dir);
    }

    // Older sessions fill the catalog to 48,000 rows, all finished and dated
    // before the home's, in projects of their own, their transcripts long
    // cleaned up.
    auto const rows_now = catalog_rows(*settings.catalog_path);
    bench::CatalogShape filled;
    filled.sessions = static_cast<int>(std::max<std::int64_t>(0, 48'000 - rows_now));
    filled.now = shape.now - 40.0 * 86'400;
    filled.code_folder = home.home + "/old-code";
    filled.purged = "gone";
    bench::fill_catalog(*settings.catalog_path, filled);
    settings.now = shape.now + 5;
    print_row("after the fill", one_pass(settings));
    unchanged_passes(settings, options.scans, "unchanged at 48,000");
    fmt::print("peak resident memory: {:.1f} MB\n", peak_rss_mb());
    return 0;
}
