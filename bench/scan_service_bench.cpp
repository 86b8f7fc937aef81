// Times the engine end to end over the synthetic home of 2,000 Claude Code
// sessions, the way a scan tool or the application runs it:
//
//   scan_service_bench [--dir DIR] [--tool PATH]
//
// First it runs scans until the catalog knows every older session, then
// `vorna-scan --scans 5` once more over that catalog and prints each scan's
// time from the engine's own log lines (the fifth scan is one in which
// nothing changed), and last the time to build the scan document's value and
// text and to hash it, from one scan pass's result.

#include "bench/support/synthetic_home.h"
#include "engine/api/status.h"
#include "engine/scan/scan.h"
#include "engine/scanner/catalog/database.h"
#include "engine/scanner/catalog/markers.h"
#include "engine/scanner/fsx.h"
#include "engine/scanner/pass/scan_pass.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using namespace vorna;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::string dir = "/tmp/vorna-bench-claude";
    std::string tool;
};

Options parse(int argc, char** argv)
{
    Options options;
    options.tool = (std::filesystem::path(argv[0]).parent_path().parent_path() / "tools" / "vorna-scan").string();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            options.dir = argv[i + 1];
        else if (std::strcmp(argv[i], "--tool") == 0)
            options.tool = argv[i + 1];
    }
    return options;
}

bool discovery_done(std::string const& catalog_path)
{
    auto reader = scanner::catalog::open_catalog_reader(catalog_path);
    if (!reader)
        return false;
    auto text = scanner::catalog::get_marker(*reader, "claude_discovery");
    if (!text)
        return false;
    auto cursor = nlohmann::json::parse(*text, nullptr, false);
    return cursor.is_object() && cursor.value("phase", 0) == 2;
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
    auto data = (std::filesystem::path(options.dir) / "scan-service-data").string();
    auto catalog = data + "/metadata.sqlite";
    fmt::print("home: {} ({} sessions), tool: {}\n", home.home, home.transcripts.size(), options.tool);

    for (int round = 0; round < 20 && !discovery_done(catalog); ++round)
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
    if (!result) {
        fmt::print("scan pass failed: {}\n", result.error());
        return 1;
    }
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
