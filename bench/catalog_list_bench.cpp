// Times the list view over a big catalog in Debian's chromium through the
// bridge host: 48,000 sessions in 5,200 projects of three agents, spread
// over eighteen months, written into the test run's catalog before the host
// starts over a small home of every agent (a few dozen sessions each: the
// scan is nearly empty, the catalog carries the history; the agents' stores
// make the catalog's sessions of each agent available). bench/ui/catalog_list.mjs then
// times the first list, the scroll to the bottom, an unchanged scan, a
// session hidden and shown again, and the history pages.
//
//   catalog_list_bench [--dir DIR]
//
// It prints figures; it never passes or fails on speed.

#include "bench/support/bench_timing.h"
#include "bench/support/bridge_host_page.h"
#include "bench/support/catalog_fill.h"
#include "bench/support/other_agents_home.h"
#include "bench/support/synthetic_home.h"
#include "src/config/folders.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

using namespace vorna;

int main(int argc, char** argv)
{
    std::string dir = "/var/tmp/vorna-bench-catalog-list";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
    }
    auto const now = std::floor(static_cast<double>(std::time(nullptr)) / 600.0) * 600.0;
    bench::ClaudeHomeShape claude;
    claude.sessions = 40;
    claude.projects = 8;
    claude.largest_transcript = 256 * 1024;
    claude.total_bytes = 2 * 1024 * 1024;
    claude.modified_today = 2;
    claude.modified_this_week = 6;
    claude.desktop_sessions = 4;
    claude.live_sessions = 0;
    claude.now = now;
    auto const home = bench::build_claude_home(dir, claude).home;
    bench::OtherAgentsShape others;
    others.codex_threads = 40;
    others.codex_subagents = 2;
    others.opencode_sessions = 20;
    others.opencode_subagents = 2;
    others.antigravity_conversations = 8;
    others.antigravity_subagents = 1;
    others.projects = 8;
    others.own_projects = 2;
    others.modified_today = 2;
    others.modified_this_week = 6;
    others.now = now;
    bench::build_other_agents_home(dir, others);
    auto const test_root = dir + "/run";
    std::filesystem::remove_all(test_root);
    std::filesystem::remove_all(home + "/code");

    bench::CatalogShape shape;
    shape.now = now;
    shape.spacing = 540.0 * 86400.0 / shape.sessions; // eighteen months from the newest to the oldest
    shape.tools = {"claude", "codex", "opencode"};
    shape.code_folder = home + "/code";
    shape.varied_titles = true;
    for (int project = 0; project < shape.projects; ++project)
        std::filesystem::create_directories(fmt::format("{}/project-{:04}", shape.code_folder, project));

    // Where a test run under this folder keeps its catalog.
    auto const folders = config::test_run_folders(test_root);
    for (auto const& folder : {folders.config, folders.data, std::optional(folders.cache)})
        std::filesystem::create_directories(folder.value());
    auto const catalog = *folders.data + "/metadata.sqlite";
    auto const start = bench::Clock::now();
    bench::fill_catalog(catalog, shape);
    fmt::print("catalog: {} sessions in {} projects over 540 days, filled in {:.0f} ms\n", shape.sessions,
        shape.projects, bench::ms_since(start));

    auto const build = std::filesystem::path(argv[0]).parent_path().parent_path().string();
    bench::run_page_over_bridge_host(build,
        {"HOME=" + home, "AGENT_VORNA_TEST_DIR=" + test_root, "XDG_CONFIG_HOME=" + home + "/.config"},
        std::string(VORNA_SOURCE_DIR) + "/bench/ui/catalog_list.mjs", "", "bridge host");
    return 0;
}
