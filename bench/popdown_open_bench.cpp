// Times the pop-down's later openings in Debian's chromium through the
// bridge host, over a home shaped like popdown_memory_bench's (2,000 Claude
// Code sessions in 50 projects, spread over more than a year) with smaller
// transcripts: what the page draws reads the sessions' times and states, not
// their length. bench/ui/popdown_open.mjs asks scans until the catalog holds
// every session, then opens and closes the pop-down as the application does
// and prints the time of the opening's script, its steps and the heaviest
// functions of its profile.
//
//   popdown_open_bench [--dir DIR] [--openings N]
//
// It prints figures; it never passes or fails on speed.

#include "bench/support/bridge_host_page.h"
#include "bench/support/synthetic_home.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

using namespace vorna;

int main(int argc, char** argv)
{
    std::string dir = "/var/tmp/vorna-bench-popdown-open";
    int openings = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
        else if (std::strcmp(argv[i], "--openings") == 0)
            openings = std::max(1, std::atoi(argv[i + 1]));
    }
    bench::ClaudeHomeShape shape;
    shape.now = std::floor(static_cast<double>(std::time(nullptr)) / 600.0) * 600.0;
    shape.largest_transcript = 1024 * 1024;
    shape.total_bytes = 96ull * 1024 * 1024;
    auto const home = bench::build_claude_home(dir, shape);
    fmt::print("home: {} ({} Claude sessions{})\n", home.home, home.transcripts.size(), home.reused ? ", reused" : "");

    // Each run starts from an empty catalog and settings of its own.
    auto const test_root = dir + "/run";
    std::filesystem::remove_all(test_root);
    std::filesystem::remove_all(dir + "/config");
    auto const build = std::filesystem::path(argv[0]).parent_path().parent_path().string();
    bench::run_page_over_bridge_host(build,
        {"HOME=" + home.home, "AGENT_VORNA_TEST_DIR=" + test_root, "XDG_CONFIG_HOME=" + dir + "/config"},
        std::string(VORNA_SOURCE_DIR) + "/bench/ui/popdown_open.mjs", std::to_string(openings), "bridge host");
    return 0;
}
