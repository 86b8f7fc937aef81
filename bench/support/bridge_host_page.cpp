/*
 * Starts the bridge host as a child, waits for the line with its address, hands that to a node
 * script and closes the host's input once the script has ended.
 */
#include "bench/support/bridge_host_page.h"

#include "tests/support/child_process.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace vorna::bench {

void run_page_over_bridge_host(std::string const& build, std::vector<std::string> const& environment,
    std::string const& script, std::string const& arguments, std::string const& label)
{
    auto host = testing::ChildProcess::start({build + "/tools/vorna-bridge-host"}, environment);
    if (!host) {
        fmt::print("{}: {}\n", label, host.error());
        return;
    }
    std::optional<std::string> url;
    // A silent host is given up after 300 reads of 100 ms, about 30 s.
    for (int i = 0; i < 300 && !url; ++i) {
        auto line = host->read_line(std::chrono::milliseconds(100));
        if (line && line->starts_with("listening "))
            url = line->substr(10);
    }
    if (!url) {
        fmt::print("{}: it never listened\n", label);
        return;
    }
    auto const command = fmt::format("node {} '{}' {}", script, *url, arguments);
    // Text still buffered here would otherwise come out after the script's own output.
    std::fflush(stdout);
    if (std::system(command.c_str()) != 0)
        fmt::print("{}: the browser run failed\n", label);
    host->close_input();
}

} // namespace vorna::bench
