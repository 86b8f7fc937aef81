// session_actions_bench: how long the session actions take to answer.
//
// The route info (open_info) and a plan: debug_open_plan (the session
// resolved and planned, nothing opened) and open_session (the same, carried
// out by the fake opener into the fake log), each through the command
// bridge as the page calls it, on stand-in data; the floor is the bridge's own round trip for a command
// that does nothing (timing). Target: under 10 ms.
//
// The Open-in list with icons: the built-in apps looked up among desktop
// entries through GIO and each one's icon drawn at 64 x 64, first with an
// empty icon cache and then again; the floor reads the same entries' and
// icons' bytes. Targets: under 150 ms the first time, under 10 ms after.
//
// Files under /var/tmp/vorna-bench-actions, made again on every run.

#include "bench/support/bench_timing.h"
#include "engine/service/open_in/open_in_prefs.h"
#include "src/open/app_icons.h"
#include "src/platform/gtk/gio_session_desktop.h"
#include "tests/support/app/test_app.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace vorna;
using nlohmann::json;

namespace {

constexpr int kRuns = 50;
constexpr char kFolder[] = "/var/tmp/vorna-bench-actions";
constexpr char kId[] = "0b4f3c1e-9a2d-4e5f-8a7b-1c2d3e4f5a6b";

void write(std::string const& path, std::string const& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

std::string read(std::string const& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

int plan_figures()
{
    testing::TestApp app({.environment = {{"AGENT_VORNA_TEST_DIR", std::string(kFolder) + "/root"},
                              {"HOME", std::string(kFolder) + "/home"}, {"AGENT_VORNA_STANDIN", "1"}},
        .arguments = {"agent-vorna", "--selftest"}});
    if (auto started = app.start(); !started) {
        std::fprintf(stderr, "session_actions_bench: %s\n", started.error().c_str());
        return 1;
    }
    json const args = {{"key", "codex:x"},
        {"standin", {{"route", {{"tool", "codex"}, {"surface", "desktop"}, {"archived", false}, {"id", kId},
                                   {"open_url", std::string("codex://threads/") + kId}}},
                        {"accounts", json::array()}}}};
    auto const floor = bench::time_runs(kRuns, [&] { (void)app.invoke("timing", {{"label", "x"}}); });
    auto const info = bench::time_runs(kRuns, [&] { (void)app.invoke("open_info", args); });
    auto const plan = bench::time_runs(kRuns, [&] { (void)app.invoke("debug_open_plan", args); });
    auto const open = bench::time_runs(kRuns, [&] { (void)app.invoke("open_session", args); });
    bench::print_timing("bridge round trip (floor)", floor);
    bench::print_timing("open_info (route info)", info, "target under 10 ms");
    bench::print_timing("debug_open_plan", plan, "target under 10 ms");
    bench::print_timing("open_session, fake opener", open, "target under 10 ms");
    std::printf("ratio to the floor: route info %.1f, plan %.1f, open %.1f\n", info.median / floor.median,
        plan.median / floor.median, open.median / floor.median);
    return 0;
}

// The built-in apps' desktop entries, each with an icon of its own.
std::vector<std::string> make_entries(std::string const& data)
{
    std::vector<std::string> files;
    int n = 0;
    for (auto const& row : open_in_prefs::builtin_table()) {
        if (row.desktop_entries.empty())
            continue;
        auto const icon = data + "/icons/app" + std::to_string(n++) + ".svg";
        write(icon, "<svg xmlns='http://www.w3.org/2000/svg' width='128' height='128'><circle cx='64' cy='64' r='60' "
                    "fill='#36c'/><rect x='32' y='32' width='64' height='64' fill='#fc3'/></svg>");
        auto const entry = data + "/applications/" + std::string(row.desktop_entries[0]);
        write(entry, "[Desktop Entry]\nType=Application\nName=" + std::string(row.label) + "\nExec=true %F\nIcon=" + icon
                + "\n");
        files.push_back(entry);
        files.push_back(icon);
    }
    return files;
}

int open_in_figures()
{
    auto const data = std::string(kFolder) + "/data";
    auto const files = make_entries(data);
    std::filesystem::create_directory_symlink("/usr/share/mime", data + "/mime");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
    auto desktop = platform::gtk::make_gio_session_desktop();
    auto const found_apps = [&] {
        return open_in_prefs::builtin_apps(
            [&](std::string_view bundle) { return desktop->app_path_for_bundle_id(std::string(bundle)); });
    };
    auto const draw = [&](std::string const& path) { return desktop->app_icon_png(path); };
    auto const list = [&](open::IconCache& cache) {
        auto const apps = found_apps();
        std::size_t drawn = 0;
        for (auto const& app : apps) {
            if (cache.data_url(app.path, draw))
                ++drawn;
        }
        return std::pair {apps.size(), drawn};
    };
    // The first time every icon is drawn, as the cache's drawings draw them
    // off the caller's thread.
    std::vector<double> first;
    std::pair<std::size_t, std::size_t> counts;
    for (int run = 0; run < 10; ++run) {
        auto const start = bench::Clock::now();
        auto const apps = found_apps();
        std::size_t drawn = 0;
        for (auto const& app : apps) {
            if (auto png = draw(app.path); png && open::png_data_url(*png))
                ++drawn;
        }
        counts = {apps.size(), drawn};
        first.push_back(bench::ms_since(start));
    }
    // After, the cache answers with what it has drawn.
    open::IconCache warm;
    auto const filled = bench::Clock::now() + open::kIconDrawLimit;
    while (list(warm).second < counts.second && bench::Clock::now() < filled)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto const after = bench::time_runs(kRuns, [&] { (void)list(warm); });
    std::size_t bytes = 0;
    auto const floor = bench::time_runs(kRuns, [&] {
        for (auto const& file : files)
            bytes += read(file).size();
    });
    bench::print_timing("Open-in list, bytes of its entries and icons (floor)", floor);
    bench::print_timing("Open-in list with icons, first time", {bench::median(first), *std::ranges::max_element(first)},
        "target under 150 ms");
    bench::print_timing("Open-in list with icons, after", after, "target under 10 ms");
    std::printf("%zu apps found, %zu icons drawn; ratio to the floor: first %.1f, after %.1f\n", counts.first,
        counts.second, bench::median(first) / floor.median, after.median / floor.median);
    return 0;
}

} // namespace

int main()
{
    std::filesystem::remove_all(kFolder);
    int const status = plan_figures() | open_in_figures();
    std::filesystem::remove_all(kFolder);
    return status;
}
