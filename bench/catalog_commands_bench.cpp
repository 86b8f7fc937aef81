// Fills a catalog with 48,000 sessions in 5,200 projects and times the
// page's catalog data commands as the engine answers them, each on a
// connection of its own: the light index (whole, and the changes after a
// scan touched a few rows), history pages (first, next, a search, one
// project's, the first right after a write, the active view with marks),
// the project scaffolds with marks (again, and right after a write) and
// 2,048 rows by key in the page's requests of 256.
//
//   catalog_commands_bench [--dir DIR]
//
// Each command runs several times; the figures are the median and the slowest.

#include "bench/support/bench_timing.h"
#include "bench/support/catalog_fill.h"
#include "engine/catalog/row.h"
#include "engine/service/api/api.h"
#include "engine/service/api/catalog_index.h"
#include "engine/service/api/history.h"
#include "engine/service/api/scaffolds.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace vorna;
using namespace vorna::bench;
using namespace vorna::scanner::catalog;

namespace {

template <class T>
T expect(Result<T> result, std::string_view what)
{
    if (!result) {
        fmt::print(stderr, "{}: {}\n", what, result.error());
        std::exit(1);
    }
    return std::move(*result);
}

// The catalog's shape; its own defaults are this benchmark's.
CatalogShape const kShape {};

Row session_row(int n, double updated)
{
    return catalog_session_row(kShape, n, updated);
}

std::shared_ptr<api::Engine> engine_over(std::string const& folder)
{
    api::EngineSetup setup;
    setup.home = folder;
    setup.data_dir = folder;
    setup.cache_dir = folder + "/cache";
    return api::new_engine(setup);
}

std::string next_cursor(std::string const& page_text)
{
    auto page = nlohmann::json::parse(page_text);
    return page["next_cursor"].is_string() ? page["next_cursor"].get<std::string>() : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder = "/var/tmp/vorna-catalog-commands-bench";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0)
            folder = argv[i + 1];
    }
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    auto engine = engine_over(folder);
    auto const path = api::catalog_path(*engine);

    auto start = Clock::now();
    fill_catalog(path, kShape);
    fmt::print("filled {} sessions in {} projects in {:.0f} ms\n", kShape.sessions, kShape.projects, ms_since(start));
    fmt::print("{:<40} {:>9} {:>9}\n", "command", "median", "slowest");

    std::string whole;
    auto timing = time_runs(5, [&] { whole = expect(api::catalog_index(*engine, {}), "index"); });
    print_timing("catalog_index, whole", timing, fmt::format("{} bytes", whole.size()));
    auto const rev = nlohmann::json::parse(whole)["rev"].get<std::string>();
    fill_catalog(path, kShape, 0, 40, 120); // a scan that touched 40 sessions
    std::string changes;
    timing = time_runs(9, [&] { changes = expect(api::catalog_index(*engine, rev), "index since"); });
    print_timing("catalog_index, 40 changed since rev", timing, fmt::format("{} bytes", changes.size()));

    std::string first;
    timing = time_runs(9, [&] { first = expect(api::history_page(*engine, {}), "page"); });
    print_timing("history_page, first", timing, fmt::format("{} bytes", first.size()));
    api::HistoryQuery next {.cursor = next_cursor(first)};
    print_timing("history_page, next", time_runs(9, [&] { expect(api::history_page(*engine, next), "next"); }));
    api::HistoryQuery search {.query = "module 12", .roots = {"/home/u/code/project-0007"}};
    print_timing("history_page, search", time_runs(5, [&] { expect(api::history_page(*engine, search), "search"); }));
    api::HistoryQuery project {.project_root = "/home/u/code/project-0042", .open_only = true};
    print_timing("history_page, one project",
        time_runs(9, [&] { expect(api::history_page(*engine, project), "project"); }));

    // Right after a scan wrote, what the commands keep of an unchanged catalog cannot serve.
    int writes = 0;
    auto const scan_writes = [&] { fill_catalog(path, kShape, 0, 1, ++writes); };
    print_timing("history_page, first after a write",
        time_runs(5, scan_writes, [&] { expect(api::history_page(*engine, {}), "page after a write"); }));

    engine->hidden.with([](store::HiddenState& hidden) {
        for (int n = 0; n < 256; ++n)
            hidden.projects[fmt::format("/home/u/code/project-{:04}", n * 20)] = {.at = 1, .last = 1, .name = "p"};
        for (int n = 0; n < 1024; ++n) {
            auto row = session_row(n * 41, 0);
            hidden.sessions[row.key] = {.key = row.key, .account = "default", .at = 4'000'000'000'000};
        }
    });
    api::HistoryQuery active {.visibility = api::HistoryVisibility::Active};
    print_timing("history_page, active with 1,280 marks",
        time_runs(5, [&] { expect(api::history_page(*engine, active), "active"); }));
    print_timing("active_project_scaffolds, 1,280 marks",
        time_runs(5, [&] { expect(api::active_project_scaffolds(*engine), "scaffolds"); }));
    print_timing("active_project_scaffolds, after a write",
        time_runs(5, scan_writes, [&] { expect(api::active_project_scaffolds(*engine), "scaffolds after a write"); }));

    std::vector<std::vector<std::string>> requests(8);
    for (int n = 0; n < 2'048; ++n)
        requests[static_cast<std::size_t>(n / 256)].push_back(session_row(n * 23, 0).key);
    std::size_t bytes = 0;
    timing = time_runs(5, [&] {
        bytes = 0;
        for (auto const& keys : requests)
            bytes += expect(api::catalog_rows(*engine, keys), "rows").size();
    });
    print_timing("catalog_rows, 2,048 keys in 8 requests", timing, fmt::format("{} bytes", bytes));
    return 0;
}
