// Times the activity pass over the synthetic home of 2,000 Claude Code
// sessions (about 1 GB of transcripts) and the tally query over 800 days:
//
//   activity_bench [--dir DIR] [--scans N] [--part today]
//
// the first pass with no cache (today's files and the start of the
// backfill), the passes that follow until the backfill of the 21-day window
// is done, N steady passes in which nothing changed (the figure a steady scan
// gains), and one pass after one transcript grew; then whole steady scan
// passes with and without the activity pass, in turns, each over a catalog
// that has seen the whole home (the difference is what the pass adds to a
// steady scan); then run_tally_query for a year with piles and for an explicit
// 800-day range over a tally of 800 full days. The home is built under DIR (default /var/tmp/vorna-bench-claude)
// the first time and reused; the activity cache beside it starts empty.
// Last, a home of 8,000 small sessions, half of them changed today (more
// than one pass lists): the passes until the inventory is complete, then
// steady passes, each as a ratio to its stat floor (list the project
// folders and stat every transcript, in turns with the passes; the pass
// is handed such listings, as a scan hands over its readers'), and how
// many of them wrote the cache. "--part today" runs this last part only.
// Prints figures, never judges them.

#include "bench/support/bench_timing.h"
#include "bench/support/synthetic_home.h"
#include "engine/catalog/database.h"
#include "engine/catalog/markers.h"
#include "engine/foundations/fsx.h"
#include "engine/pass/scan_pass.h"
#include "engine/foundations/stores.h"
#include "engine/readers/activity/inventory.h"
#include "engine/readers/activity/pass.h"
#include "engine/service/tally/query.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <vector>

using namespace vorna;
using namespace vorna::scanner;

namespace {

struct Options {
    std::string dir = "/var/tmp/vorna-bench-claude";
    int scans = 5;
    bool today_only = false;
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            options.dir = argv[i + 1];
        else if (std::strcmp(argv[i], "--scans") == 0)
            options.scans = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--part") == 0)
            options.today_only = std::strcmp(argv[i + 1], "today") == 0;
    }
    return options;
}

struct PassFigures {
    double ms = 0;
    activity::ActivityPassResult result;
    std::size_t notes = 0;
};

PassFigures one_pass(ScanSettings const& settings, std::string const& cache)
{
    auto store = agent_stores(settings, fsx::new_read_guard(settings.home));
    std::vector<std::string> warnings;
    auto const start = bench::Clock::now();
    auto result = activity::activity_pass_step(store, cache, warnings);
    return {bench::ms_since(start), std::move(result), warnings.size()};
}

void print_pass(std::string_view what, PassFigures const& f)
{
    auto const& c = f.result.counts;
    fmt::print("{:<28} {:>9.2f} {:>7} {:>6} {:>9} {:>6} {:>9} {:>10} {:>6} {:>5}\n", what, f.ms, f.result.files,
        c.read + c.reread, c.unchanged, c.appended, c.deferred, c.bytes_read, f.result.cache, f.notes);
}

// The Claude discovery walk has reached its end.
bool discovery_done(std::string const& catalog_path)
{
    auto reader = catalog::open_catalog_reader(catalog_path);
    if (!reader)
        return false;
    auto text = catalog::get_marker(*reader, "claude_discovery");
    auto cursor = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    return cursor.is_object() && cursor.value("phase", 0) == 2;
}

double cpu_ms()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto const ms = [](timeval const& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct ScanTime {
    double wall_ms = 0;
    double cpu_ms = 0;   // every thread's
    double pass_ms = 0;  // the activity pass's own, as the scan document gives it
};

ScanTime scan_time(ScanSettings const& settings)
{
    auto const cpu = cpu_ms();
    auto const start = bench::Clock::now();
    auto result = pass::scan_pass(settings, fsx::new_read_guard(settings.home));
    ScanTime time {bench::ms_since(start), cpu_ms() - cpu};
    if (!result)
        fmt::print("scan FAILED: {}\n", result.error());
    else if (result->activity)
        time.pass_ms = static_cast<double>(result->activity->counts.ms);
    return time;
}

// A scan's settings over a catalog of its own that has seen the whole home,
// with the activity cache given or not. Each kind of scan keeps its own
// catalog: scans with and without the pass write different counts into
// the rows, so in turns over one catalog each would rewrite them all.
ScanSettings settled_scans(ScanSettings settings, std::string const& dir, std::optional<std::string> const& cache)
{
    auto const data = std::filesystem::path(dir) / (cache ? "activity-scan-data" : "activity-scan-data-plain");
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    settings.catalog_path = (data / "metadata.sqlite").string();
    settings.activity_cache_path = cache;
    settings.activity_pass = cache.has_value();
    for (int round = 0; round < 200 && !discovery_done(*settings.catalog_path); ++round)
        (void)scan_time(settings);
    (void)scan_time(settings);
    (void)scan_time(settings);
    return settings;
}

// Steady scans without and with the pass, in turns, so that both meet the
// machine in the same state; the cache is the one the passes above finished.
// The processor time counts every thread's, so it is the steadier figure on
// a busy machine.
void steady_scans(ScanSettings const& settings, std::string const& dir, std::string const& cache, int scans)
{
    ScanSettings const kinds[2] = {settled_scans(settings, dir, std::nullopt), settled_scans(settings, dir, cache)};
    std::vector<double> wall[2], cpu[2], pass;
    for (int scan = 0; scan < std::max(scans, 5); ++scan) {
        for (int counted = 0; counted < 2; ++counted) {
            auto const time = scan_time(kinds[counted]);
            wall[counted].push_back(time.wall_ms);
            cpu[counted].push_back(time.cpu_ms);
            if (counted)
                pass.push_back(time.pass_ms);
        }
    }
    // The fastest of each is the figure least disturbed by the machine's other work.
    auto const fastest = [](std::vector<double> const& values) { return *std::min_element(values.begin(), values.end()); };
    auto const show = [&](std::string_view what, std::vector<double> const& plain, std::vector<double> const& counted) {
        auto const a = bench::median(plain), b = bench::median(counted);
        auto const fa = fastest(plain), fb = fastest(counted);
        fmt::print("steady scan, {:<10} without the pass {:>7.2f} ms, with it {:>7.2f} ms: {:+6.2f} ms, {:.2f} x"
                   "  (fastest {:>7.2f} / {:>7.2f} ms: {:+6.2f} ms)\n",
            what, a, b, b - a, a > 0 ? b / a : 0, fa, fb, fb - fa);
    };
    fmt::print("steady scans: medians of {} in turns\n", wall[0].size());
    show("wall", wall[0], wall[1]);
    show("processor", cpu[0], cpu[1]);
    fmt::print("steady scan, the pass's own time (whole ms): median {:.0f}, fastest {:.0f}\n", bench::median(pass),
        *std::min_element(pass.begin(), pass.end()));
}

// Sessions of a few small lines each, the newest `today` changed in the hour
// before now and the rest spread over the 19 days before yesterday.
struct TodayHomeShape {
    int sessions = 8'000;
    int today = 4'000;
    int projects = 40;
};

std::vector<std::string> build_today_home(std::string const& home, TodayHomeShape const& shape, double now)
{
    auto const marker = home + ".shape";
    auto const description = fmt::format("{} {} {} {}\n", shape.sessions, shape.today, shape.projects, now);
    std::ifstream existing(marker);
    std::string seen((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
    bool const reused = seen == description;
    if (!reused)
        std::filesystem::remove_all(home);
    std::vector<std::string> paths;
    for (int i = 0; i < shape.sessions; ++i) {
        auto const id = fmt::format("{:08x}-7d1c-4f0e-9a53-{:012x}", i, i);
        auto const folder = fmt::format("{}/.claude/projects/-home-u-code-project-{:02}", home, i % shape.projects);
        auto path = folder + "/" + id + ".jsonl";
        double const last = i < shape.today ? now - 3'600.0 * (i + 1) / shape.today
                                            : now - 86'400.0 * (2 + 19.0 * (i - shape.today) / (shape.sessions - shape.today));
        if (!reused) {
            std::filesystem::create_directories(folder);
            auto const cwd = fmt::format("/home/u/code/project-{:02}", i % shape.projects);
            std::ofstream(path) << nlohmann::json {{"type", "user"}, {"timestamp", bench::iso_time(last - 5)},
                {"sessionId", id}, {"cwd", cwd}, {"uuid", "u-" + id},
                {"message", {{"role", "user"}, {"content", "Explain what this module does."}}}}.dump()
                << "\n"
                << nlohmann::json {{"type", "assistant"}, {"timestamp", bench::iso_time(last)}, {"sessionId", id},
                       {"cwd", cwd}, {"message", {{"id", "m-" + id}, {"role", "assistant"},
                       {"content", {{{"type", "text"}, {"text", "It reads the settings."}}, {{"type", "tool_use"}, {"name", "Read"}}}}}}}.dump()
                << "\n";
            timeval const times[2] = {{static_cast<time_t>(last), 0}, {static_cast<time_t>(last), 0}};
            ::utimes(path.c_str(), times);
        }
        paths.push_back(std::move(path));
    }
    if (!reused)
        std::ofstream(marker) << description;
    return paths;
}

// What any pass must at least do: list the project folders and stat each transcript.
std::size_t stat_floor(std::string const& projects)
{
    std::size_t files = 0;
    for (auto const& folder : std::filesystem::directory_iterator(projects))
        for (auto const& entry : std::filesystem::directory_iterator(folder.path())) {
            struct stat st {};
            files += ::stat(entry.path().c_str(), &st) == 0 ? 1 : 0;
        }
    return files;
}

void settling_passes(ScanSettings settings, std::string const& dir)
{
    TodayHomeShape const shape;
    auto const home = (std::filesystem::path(dir) / "today-home").string();
    (void)build_today_home(home, shape, *settings.now);
    settings.home = home;
    auto const cache = (std::filesystem::path(dir) / "activity-today.json").string();
    std::filesystem::remove(cache);
    fmt::print("home of {} sessions, {} changed today:\n", shape.sessions, shape.today);
    auto const partial = [](std::vector<std::string> const& warnings) {
        return std::find(warnings.begin(), warnings.end(), activity::kNoteInventoryPartial) != warnings.end();
    };
    int passes = 0;
    bool complete = false;
    for (; passes < 400 && !complete; ++passes) {
        auto store = agent_stores(settings, fsx::new_read_guard(settings.home));
        std::vector<std::string> warnings;
        (void)activity::activity_pass_step(store, cache, warnings);
        complete = !partial(warnings);
    }
    fmt::print("  passes until the inventory was complete: {}{}\n", passes, complete ? "" : " (still partial)");
    std::vector<double> pass_ms, floor_ms;
    int saved = 0, partial_passes = 0;
    auto const projects = home + "/.claude/projects";
    for (int turn = 0; turn < 11; ++turn) {
        auto const floor_start = bench::Clock::now();
        (void)stat_floor(projects);
        floor_ms.push_back(bench::ms_since(floor_start));
        // With the folder listings a scan's readers made before it, as the
        // scan hands them over: listing and stating the folders is the floor's
        // work, done here before the pass is timed.
        auto store = agent_stores(settings, fsx::new_read_guard(settings.home));
        store.listings = std::make_shared<ListingMemo>();
        for (auto const& folder : std::filesystem::directory_iterator(projects))
            (void)store.listings->stamped_entries(folder.path().string());
        std::vector<std::string> warnings;
        auto const start = bench::Clock::now();
        auto const result = activity::activity_pass_step(store, cache, warnings);
        pass_ms.push_back(bench::ms_since(start));
        saved += result.saved ? 1 : 0;
        partial_passes += partial(warnings) ? 1 : 0;
    }
    auto const floor = bench::median(floor_ms), pass = bench::median(pass_ms);
    fmt::print("  steady pass {:.2f} ms, its stat floor {:.2f} ms: {:.2f} x the floor; of {} steady passes {} wrote "
               "the cache, {} were partial\n",
        pass, floor, floor > 0 ? pass / floor : 0, pass_ms.size(), saved, partial_passes);
}

tally::TallyDays full_tally(tally::TallyKey key, std::int64_t today)
{
    tally::TallyDays days;
    for (std::int64_t day = today - tally::kKeptDays + 1; day <= today; ++day) {
        tally::OpenDay open;
        for (int i = 0; i < 80; ++i) {
            auto session = fmt::format("claude:s{}-{}", day % 97, i);
            auto project = fmt::format("/w/project-{}", i % 12);
            open.entries.push_back({tally::session_digest(key, tally::DigestKind::Session, session),
                tally::session_digest(key, tally::DigestKind::Project, project),
                static_cast<std::uint8_t>(i % 9 == 0 ? tally::kSubagentFlag : i % 4), static_cast<std::uint32_t>(i % 3)});
        }
        std::sort(open.entries.begin(), open.entries.end());
        open.entries.erase(std::unique(open.entries.begin(), open.entries.end(),
                               [](auto const& a, auto const& b) { return a.session == b.session; }),
            open.entries.end());
        days[day] = std::move(open);
    }
    return days;
}

} // namespace

int main(int argc, char** argv)
{
    auto const options = parse(argc, argv);
    bench::ClaudeHomeShape shape;
    if (options.today_only) {
        std::filesystem::create_directories(options.dir);
        auto settings = default_scan_settings();
        settings.now = shape.now;
        settings.homes = std::vector<AgentHome> {};
        settling_passes(settings, options.dir);
        return 0;
    }
    auto home = bench::build_claude_home(options.dir, shape);
    fmt::print("home: {} ({} Claude sessions, {})\n", home.home, home.transcripts.size(), home.reused ? "reused" : "built");

    auto const cache = (std::filesystem::path(options.dir) / "activity-bench.json").string();
    std::filesystem::remove(cache);
    auto settings = default_scan_settings();
    settings.home = home.home;
    settings.now = shape.now;
    settings.homes = std::vector<AgentHome> {};

    fmt::print("{:<28} {:>9} {:>7} {:>6} {:>9} {:>6} {:>9} {:>10} {:>6} {:>5}\n", "pass", "wall ms", "files", "read",
        "unchanged", "apnd", "deferred", "bytes", "cache", "notes");
    print_pass("first (no cache)", one_pass(settings, cache));
    PassFigures slowest;
    int backfill = 0;
    for (; backfill < 400; ++backfill) {
        auto f = one_pass(settings, cache);
        if (f.ms > slowest.ms)
            slowest = f;
        if (f.notes == 0)
            break;
    }
    print_pass(fmt::format("slowest of {} backfilling", backfill), slowest);
    for (int scan = 1; scan <= options.scans; ++scan)
        print_pass(fmt::format("steady {}", scan), one_pass(settings, cache));

    // Where a steady pass spends its time.
    bench::print_timing("steady: load the cache", bench::time_runs(5, [&] { (void)activity::load_activity_cache(cache); }));
    auto const loaded = activity::load_activity_cache(cache);
    activity::InventoryThresholds const thresholds {static_cast<std::int64_t>(shape.now - 86'400) * 1'000'000'000, 0,
        static_cast<std::int64_t>(shape.now) / 86'400};
    bench::print_timing("steady: a fresh read guard",
        bench::time_runs(5, [&] { (void)agent_stores(settings, fsx::new_read_guard(settings.home)); }));
    auto const warm = agent_stores(settings, fsx::new_read_guard(settings.home));
    bench::print_timing("steady: inventory", bench::time_runs(5, [&] {
        (void)activity::activity_inventory(warm, loaded.cache, thresholds);
    }), "with the scan's guard");
    bench::grow_transcript(home.transcripts.front(), shape.now + 1);
    settings.now = shape.now + 2;
    print_pass("one transcript grew", one_pass(settings, cache));
    steady_scans(settings, options.dir, cache, options.scans);
    settling_passes(settings, options.dir);

    tally::TallyKey const key {0x1234, 0x5678};
    std::int64_t const today = tally::days_from_civil(2026, 12, 26);
    auto const days = full_tally(key, today);
    tally::TallyQuery year;
    year.at = tally::civil_date_text(today);
    year.span = "year";
    year.piles = true;
    for (int i = 0; i < 12; ++i)
        year.roots.push_back(fmt::format("/w/project-{}", i));
    tally::TallyQuery all;
    all.from = tally::civil_date_text(today - tally::kKeptDays + 1);
    all.to = tally::civil_date_text(today);
    all.piles = true;
    std::size_t sink = 0;
    bench::print_timing("tally query: a year, piles",
        bench::time_runs(20, [&] { sink += run_tally_query(key, days, year, today)->days.size(); }));
    bench::print_timing("tally query: 800 days, piles",
        bench::time_runs(20, [&] { sink += run_tally_query(key, days, all, today)->days.size(); }),
        fmt::format("{} days", sink / 40));
    return 0;
}
