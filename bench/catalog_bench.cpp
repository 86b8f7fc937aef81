// Fills a catalog to its row cap (65,536 sessions) and times what a scan and
// the page ask of it: opening, writing a scan's rows back, pages, search, the
// light index, project summaries and single look-ups. The listings run twice:
// on a catalog that admits every source, and on a copy whose source scopes
// read the row text in the view, as after a scan without the desktop app.
//
//   catalog_bench [--dir DIR]
//
// Each query runs several times; the figures are the median and the slowest.

#include "bench/support/bench_timing.h"
#include "engine/catalog/database.h"
#include "engine/catalog/light_index.h"
#include "engine/catalog/markers.h"
#include "engine/catalog/paging.h"
#include "engine/catalog/row.h"
#include "engine/catalog/summaries.h"
#include "engine/catalog/views.h"
#include "engine/catalog/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace vorna;
using namespace vorna::scanner::catalog;
using namespace vorna::bench;

namespace {

constexpr int kSessions = 65'536;
constexpr int kRoots = 400;
constexpr double kNow = 1'798'261'302.0;

Row session_row(int n)
{
    static char const* const tools[] = {"claude", "codex", "opencode", "antigravity"};
    Row row;
    row.tool = tools[n % 4];
    row.id = fmt::format("{:08x}-0000-4000-8000-{:012x}", n, n * 7919);
    row.key = row.tool + ":" + row.id;
    row.title = fmt::format("Fix the failing tests in module {} — 100% green", n % 977);
    row.account = n % 4 == 0 ? "11111111-2222-4333-8444-555555555555/66666666-7777-4888-9999-aaaaaaaaaaaa" : "default";
    auto project = n % kRoots;
    row.cwd = fmt::format("/home/u/code/project-{:03}", project);
    row.root = *row.cwd;
    row.project_name = fmt::format("project-{:03}", project);
    row.source = fmt::format("/home/u/.claude/projects/-home-u-code-project-{:03}/{}.jsonl", project, row.id);
    row.prompts = static_cast<std::uint64_t>(n % 40);
    row.updated = kNow - 60.0 * n;
    row.source_ts = row.updated;
    row.started_ts = row.updated - 3600;
    if (row.tool == "codex")
        row.codex_store = "state:/home/u/.codex/state_5.sqlite";
    row.status = n % 50 == 0 ? "waiting" : "quiet";
    if (row.status == "waiting")
        row.wait_kind = "ask";
    return row;
}

template <class T>
void expect(Result<T> const& result, std::string_view what)
{
    if (!result) {
        fmt::print(stderr, "{}: {}\n", what, result.error());
        std::exit(1);
    }
}

std::string fill(std::string const& folder)
{
    std::filesystem::create_directories(folder);
    auto path = folder + "/metadata.sqlite";
    // Named after the rows it holds: another fill makes another marker.
    auto const marker = folder + "/filled-2";
    if (std::filesystem::exists(marker))
        return path;
    std::filesystem::remove(path);
    auto catalog = open_catalog(path);
    expect(catalog, "open");
    auto start = Clock::now();
    std::vector<Row> batch;
    for (int n = 0; n < kSessions; ++n) {
        batch.push_back(session_row(n));
        if (batch.size() == 512 || n + 1 == kSessions) {
            expect(write_catalog_rows(*catalog, batch), "write");
            batch.clear();
        }
    }
    fmt::print("filled {} sessions in {:.0f} ms\n", kSessions, ms_since(start));
    std::FILE* done = std::fopen(marker.c_str(), "w");
    if (done)
        std::fclose(done);
    return path;
}

// The pages, searches, light index and summaries of one reader.
void time_listings(MetadataCatalog& catalog, std::string_view prefix)
{
    auto label = [&](std::string_view what) { return fmt::format("{}{}", prefix, what); };
    auto page = [&](CatalogPageQuery const& query) { expect(catalog_page(catalog, query), "page"); };
    print_timing(label("first history page (257)"), time_runs(9, [&] { page({}); }));
    {
        auto first = catalog_page(catalog, {});
        expect(first, "page");
        CatalogPageQuery next;
        if (!first->empty())
            next.cursor = metadata_cursor_text(first->back(), false);
        print_timing(label("next history page (257)"), time_runs(9, [&] { page(next); }));
        CatalogPageQuery deep;
        deep.cursor = metadata_cursor_text(session_row(60'000), false);
        print_timing(label("history page near the end (257)"), time_runs(9, [&] { page(deep); }));
    }
    {
        CatalogPageQuery project;
        project.project_root = "/home/u/code/project-123";
        print_timing(label("project page (257)"), time_runs(9, [&] { page(project); }));
        project.page_size = kProjectNewestPageSize;
        print_timing(label("project newest (2)"), time_runs(9, [&] { page(project); }));
    }
    for (std::string words : {"module 97", "100%", "zzzz-nothing"}) {
        CatalogPageQuery search;
        search.search = words;
        print_timing(label(fmt::format("search \"{}\"", words)), time_runs(9, [&] { page(search); }));
    }
    print_timing(label("light index, full form"),
        time_runs(5, [&] { expect(catalog_light_index(catalog, std::nullopt), "index"); }));
    print_timing(label("project summaries"), time_runs(5, [&] { expect(project_summaries(catalog), "summaries"); }));
}

// A reader of a copy of the catalog whose source scopes are those of a scan
// that found the Codex store and Claude's transcripts but not the desktop
// app: the view then reads the row text of every Claude and Codex row.
Result<MetadataCatalog> scoped_copy(std::string const& folder, std::string const& path)
{
    auto const copy_folder = folder + "/scoped";
    std::filesystem::create_directories(copy_folder);
    auto const copy = copy_folder + "/metadata.sqlite";
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    SourceScopes scopes;
    scopes.codex = "state:/home/u/.codex/state_5.sqlite";
    scopes.cli = true;
    scopes.live = true;
    auto const encoded = VORNA_TRY(encode_source_scopes(scopes));
    {
        auto writer = VORNA_TRY(open_catalog(copy));
        VORNA_TRY(set_marker(writer, "source_scopes", encoded));
    }
    return open_catalog_reader(copy);
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder = "/tmp/vorna-bench-catalog";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            folder = argv[i + 1];
    }
    auto path = fill(folder);
    fmt::print("catalog: {} ({:.1f} MB)\n", path, static_cast<double>(std::filesystem::file_size(path)) / 1e6);
    fmt::print("{:<40} {:>9} {:>9}\n", "query", "median ms", "max ms");

    print_timing("open writer", time_runs(5, [&] { expect(open_catalog(path), "open"); }));
    print_timing("open reader", time_runs(9, [&] { expect(open_catalog_reader(path), "open reader"); }));

    // A scan writes back its resident sessions: 512 rows, most unchanged.
    {
        auto catalog = open_catalog(path);
        expect(catalog, "open");
        std::vector<Row> resident;
        for (int n = 0; n < 512; ++n)
            resident.push_back(session_row(n));
        print_timing("write back 512 unchanged rows",
            time_runs(5, [&] { expect(write_catalog_rows(*catalog, resident), "write"); }));
        resident[0].status = "running";
        resident[0].updated = kNow + 1;
        print_timing("write back 512 rows, one changed", time_runs(5, [&] {
            resident[0].updated += 1;
            expect(write_catalog_rows(*catalog, resident), "write");
        }));
    }

    auto reader = open_catalog_reader(path);
    expect(reader, "open reader");
    print_timing("row by key", time_runs(21, [&] { (void)catalog_row_by_key(*reader, session_row(40'000).key); }));
    time_listings(*reader, "");

    auto scoped = scoped_copy(folder, path);
    expect(scoped, "open scoped reader");
    time_listings(*scoped, "scoped: ");
    return 0;
}
