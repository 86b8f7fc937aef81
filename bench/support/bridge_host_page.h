#pragma once

// A page benchmark in Debian's chromium over vorna-bridge-host: the host of
// the build started with the given environment, its address awaited, then a
// node script run with the page's address as its first argument.

#include <string>
#include <vector>

namespace vorna::bench {

// Runs `node <script> '<page url>' <arguments>` while the host runs; prints
// what went wrong, under label, when the host never listened or the script
// failed.
void run_page_over_bridge_host(std::string const& build, std::vector<std::string> const& environment,
    std::string const& script, std::string const& arguments, std::string const& label);

} // namespace vorna::bench
