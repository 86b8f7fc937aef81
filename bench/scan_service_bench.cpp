// Times the engine end to end over the synthetic home of 2,000 Claude Code
// sessions, 1,000 Codex threads, 300 OpenCode sessions and 100 Antigravity
// conversations, the way a scan tool or the application runs it:
//
//   scan_service_bench [--dir DIR] [--tool PATH] [--claude-only]
//
// First it runs scans until the catalog knows every older session, then
// `vorna-scan --scans 5` once more over that catalog and prints each scan's
// time from the engine's own log lines (the fifth scan is one in which
// nothing changed), and last the time to build the scan document's value and
// text and to hash it, from one scan pass's result, with the sessions of
// each agent that pass returned. --claude-only sets the other agents' stores
// aside for the run, for comparisons.

#include "bench/support/other_agents_home.h"
#include "bench/support/synthetic_home.h"
#include "engine/catalog/database.h"
#include "engine/catalog/markers.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/stores.h"
#include "engine/pass/scan_pass.h"
#include "engine/service/api/status.h"
#include "engine/service/scan/scan.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace vorna;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::string dir = "/tmp/vorna-bench-claude";
    std::string tool;
    bool claude_only = false;
};

Options parse(int argc, char** argv)
{
    Options options;
    options.tool = (std::filesystem::path(argv[0]).parent_path().parent_path() / "tools" / "vorna-scan").string();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--claude-only") == 0) {
            options.claude_only = true;
            continue;
        }
        if (i + 1 >= argc)
            break;
        if (std::strcmp(argv[i], "--dir") == 0)
            options.dir = argv[i + 1];
        else if (std::strcmp(argv[i], "--tool") == 0)
            options.tool = argv[i + 1];
        ++i;
    }
    return options;
}

// The walks over older sessions have reached their ends: Claude's, and with
// the other agents, their paged walks too.
bool discovery_done(std::string const& catalog_path, bool others)
{
    auto reader = scanner::catalog::open_catalog_reader(catalog_path);
    if (!reader)
        return false;
    auto text = scanner::catalog::get_marker(*reader, "claude_discovery");
    if (!text)
        return false;
    auto cursor = nlohmann::json::parse(*text, nullptr, false);
    if (!cursor.is_object() || cursor.value("phase", 0) != 2)
        return false;
    if (!others)
        return true;
    for (auto const* key : {"codex_exhausted", "opencode_exhausted", "antigravity_exhausted"})
        if (scanner::catalog::get_marker(*reader, key) != "true")
            return false;
    return true;
}

// The engine's log lines of one run of the tool.
std::vector<std::string> run_tool(Options const& options, std::string const& home, std::string const& data,
    int scans, double now)
{
    auto command = fmt::format("HOME='{}' '{}' --data '{}' --scans {} --now {:.0f} 2>&1 >/dev/null", home,
        options.tool, data, scans, now);
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe))
        lines.emplace_back(buffer);
    ::pclose(pipe);
    return lines;
}

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    auto options = parse(argc, argv);
    bench::ClaudeHomeShape shape;
    auto home = bench::build_claude_home(options.dir, shape);
    auto const others = !options.claude_only;
    if (others) {
        bench::OtherAgentsShape other_shape;
        other_shape.now = shape.now;
        auto const start = std::chrono::steady_clock::now();
        auto other = bench::build_other_agents_home(options.dir, other_shape);
        fmt::print("other agents: {} Codex threads, {} OpenCode sessions, {} Antigravity conversations ({} in {:.1f} s)\n",
            other.codex_threads, other.opencode_sessions, other.antigravity_conversations,
            other.reused ? "reused" : "built",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    } else {
        bench::set_other_agents_aside(options.dir);
        fmt::print("other agents: set aside for this run\n");
    }
    // Each kind of run keeps its own catalog: a catalog that has seen the home
    // without the other agents' stores holds their walks for finished.
    auto data = (std::filesystem::path(options.dir) / (others ? "scan-service-data-all" : "scan-service-data")).string();
    auto catalog = data + "/metadata.sqlite";
    fmt::print("home: {} ({} Claude sessions), tool: {}\n", home.home, home.transcripts.size(), options.tool);

    for (int round = 0; round < 20 && !discovery_done(catalog, others); ++round)
        run_tool(options, home.home, data, 10, shape.now);

    std::regex scan_line(R"(scan \((\w+)\) #(\d+): (ok|FAILED) in (\d+) ms, (\d+) resident)");
    for (auto const& line : run_tool(options, home.home, data, 5, shape.now)) {
        std::smatch match;
        if (std::regex_search(line, match, scan_line))
            fmt::print("scan {} ({}): {} ms, {} resident sessions\n", match[2].str(), match[3].str(), match[4].str(),
                match[5].str());
    }

    auto settings = scanner::default_scan_settings();
    settings.home = home.home;
    settings.now = shape.now;
    settings.homes = std::vector<scanner::AgentHome> {};
    settings.catalog_path = catalog;
    auto result = scanner::pass::scan_pass(settings, scanner::fsx::new_read_guard(home.home));
    if (options.claude_only)
        bench::put_other_agents_back(options.dir);
    if (!result) {
        fmt::print("scan pass failed: {}\n", result.error());
        return 1;
    }
    std::map<std::string, std::size_t> by_tool;
    for (auto const& project : result->projects)
        for (auto const& session : project.sessions)
            ++by_tool[session.tool];
    fmt::print("sessions by agent:");
    for (auto const* tool : {"claude", "codex", "opencode", "antigravity"})
        fmt::print(" {} {}", tool, by_tool.contains(tool) ? by_tool[tool] : 0);
    fmt::print("\n");
    double build_best = 1e9, hash_best = 1e9;
    std::size_t bytes = 0;
    for (int run = 0; run < 10; ++run) {
        auto start = Clock::now();
        auto document = scan::scan_document(*result, home.home);
        build_best = std::min(build_best, ms_since(start));
        start = Clock::now();
        auto hash = api::document_hash(document);
        hash_best = std::min(hash_best, ms_since(start));
        bytes = document.text.size();
    }
    fmt::print("document: {} bytes, built in {:.2f} ms, hashed in {:.2f} ms (best of 10)\n", bytes, build_best,
        hash_best);
    return 0;
}
