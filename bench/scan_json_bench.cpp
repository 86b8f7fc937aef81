// Times the page's fetch of the scan document, from the call of scan_json to
// the parsed document, over a synthetic home whose document is about half a
// megabyte: through the real web view's bridge on a desktop of its own (a
// virtual X server and a private session bus), and through the bridge host
// in Debian's chromium.
//
//   scan_json_bench [--dir DIR] [--rounds N]
//
// It prints figures; it never passes or fails on speed.

#include "bench/support/bridge_host_page.h"
#include "bench/support/synthetic_home.h"
#include "tests/support/gtk_app_run.h"
#include "tests/support/run_until.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vorna;

namespace {

std::string rounds_script(int rounds)
{
    std::ifstream in(std::string(VORNA_SOURCE_DIR) + "/bench/ui/scan_json_rounds.js");
    std::string script {std::istreambuf_iterator<char>(in), {}};
    // A logged label holds 80 characters: the figures come in their parts.
    return script + fmt::format("\nscanJsonRounds({}).then((figures) => figures.split('; ').forEach((part, i) =>"
                                " invoke('timing', {{label: 'bench' + i + ' ' + part}})),"
                                " (error) => invoke('timing', {{label: 'bench0 failed ' + error}}));", rounds);
}

// The real web view: the program's set-up in a test run, the stored page
// booted, then the rounds run inside the page.
void time_web_view(std::string const& home, std::string const& test_root, int rounds)
{
    testing::GtkAppRun run;
    if (auto started = run.start({{"AGENT_VORNA_TEST_DIR", test_root}, {"HOME", home}}); !started) {
        fmt::print("web view: set-up failed: {}\n", started.error());
        return;
    }
    auto& app = run.platform().app();
    auto ready = [&] { return run.line_after("scan (launch) #1") && run.line_after("page: page ready"); };
    if (!testing::run_until(app, ready, std::chrono::seconds(60))) {
        fmt::print("web view: the page or the first scan never came\n");
        return;
    }
    run.main_window()->evaluate_script(rounds_script(rounds));
    testing::run_until(app, [&] { return run.line_after("page: bench0").has_value(); }, std::chrono::seconds(120));
    testing::run_until(app, [&] { return run.line_after("page: bench1").has_value(); }, std::chrono::seconds(1));
    auto figures = run.line_after("page: bench0 ").value_or("no figures");
    if (auto model = run.line_after("page: bench1 "))
        figures += "; " + *model;
    fmt::print("web view (WebKitGTK): {}\n", figures);
}

void time_bridge_host(std::string const& build, std::string const& home, std::string const& test_root, int rounds)
{
    bench::run_page_over_bridge_host(build, {"HOME=" + home, "AGENT_VORNA_TEST_DIR=" + test_root},
        std::string(VORNA_SOURCE_DIR) + "/bench/ui/scan_json.mjs", std::to_string(rounds), "bridge host");
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir = "/var/tmp/vorna-bench-scan-json";
    int rounds = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
    }
    if (!std::getenv("WITH_DESKTOP_INNER")) {
        auto wrapper = std::filesystem::path(VORNA_SOURCE_DIR) / "tests" / "tools" / "with-desktop";
        ::execl(wrapper.c_str(), wrapper.c_str(), argv[0], "--dir", dir.c_str(), "--rounds",
            std::to_string(rounds).c_str(), nullptr);
        fmt::print(stderr, "scan_json_bench: could not start {}: {}\n", wrapper.string(), std::strerror(errno));
        return 1;
    }

    // Enough sessions in the scan's window for a document of about 0.5 MB;
    // the home is made around the time of the run (again when it is older
    // than ten minutes).
    bench::ClaudeHomeShape shape;
    shape.total_bytes = 96ull * 1024 * 1024;
    shape.largest_transcript = 4ull * 1024 * 1024;
    shape.modified_this_week = 640;
    shape.live_sessions = 0;
    shape.now = std::floor(static_cast<double>(std::time(nullptr)) / 600.0) * 600.0;
    auto home = bench::build_claude_home(dir, shape);
    auto const build = std::filesystem::path(argv[0]).parent_path().parent_path().string();
    fmt::print("home: {} ({} Claude sessions), {} rounds each\n", home.home, home.transcripts.size(), rounds);

    std::filesystem::remove_all(dir + "/run-host");
    time_bridge_host(build, home.home, dir + "/run-host", rounds);
    std::filesystem::remove_all(dir + "/run-view");
    time_web_view(home.home, dir + "/run-view", rounds);
    return 0;
}
