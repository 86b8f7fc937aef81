// vorna-bridge-host: serves the page and its commands on 127.0.0.1 so a real
// browser can load the page in tests.
//
//     vorna-bridge-host [--port N] [--assets DIR]
//
// Its first line on standard output is
// "listening http://127.0.0.1:<port>/?token=<token>"; it ends on SIGTERM or
// when its standard input closes.

#include "tests/tools/bridge_host/http_bridge.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vorna::Result;
using vorna::testing::HostAnswer;
using vorna::testing::HostAsset;
using vorna::testing::HostCallbacks;

struct HostOptions {
    std::uint16_t port = 0;
    std::filesystem::path assets;
};

using EventSink = std::function<void(std::string const& event, std::string const& payload_json)>;

// The stored pages' policy, with the bridge's own origin as the one place a
// page may connect to.
constexpr char kContentSecurityPolicy[] = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                                          "img-src 'self' data: blob:; font-src 'self'; connect-src 'self'; "
                                          "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

[[nodiscard]] Result<std::uint16_t> port_number(std::string_view text)
{
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        return vorna::fail("--port: not a port number: " + std::string(text));
    return static_cast<std::uint16_t>(value);
}

[[nodiscard]] Result<HostOptions> parse_options(std::vector<std::string_view> const& args)
{
    HostOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool const has_value = i + 1 < args.size();
        if (args[i] == "--port" && has_value)
            options.port = VORNA_TRY(port_number(args[++i]));
        else if (args[i] == "--assets" && has_value)
            options.assets = args[++i];
        else
            return vorna::fail("unknown or incomplete argument: " + std::string(args[i]));
    }
    return options;
}

// TEMPORARY STUB, for the host's own tests until the program's stored assets
// and command dispatcher are wired in here: assets come from the --assets
// folder, and three commands answer.

std::string content_type_for(std::filesystem::path const& file)
{
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        { ".html", "text/html" },
        { ".js", "text/javascript" },
        { ".css", "text/css" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
    };
    for (auto const& [extension, type] : kTypes) {
        if (file.extension() == extension)
            return std::string(type);
    }
    return "application/octet-stream";
}

// A file of the folder for a request path; "/" is index.html. Paths that
// climb out of the folder or name anything but a regular file give none.
std::optional<HostAsset> stub_asset(std::filesystem::path const& folder, std::string const& path)
{
    std::filesystem::path relative = path == "/" ? "index.html" : std::filesystem::path(path).relative_path();
    for (auto const& part : relative) {
        if (part == ".." || part == ".")
            return std::nullopt;
    }
    auto const file = folder / relative;
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error)))
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    if (!in)
        return std::nullopt;
    auto const type = content_type_for(file);
    return HostAsset { .body = body.str(), .content_type = type, .is_html = type == "text/html" };
}

// `debug_emit` {event, payload} sends one event, so the tests can see events
// reach the page.
HostAnswer stub_command(std::string const& command, std::string const& body, EventSink const& emit)
{
    if (command == "boot")
        return { .ok = true, .body = R"({"stub":true})" };
    if (command == "scan_json")
        return { .ok = true, .body = "h\n{}", .bytes = true };
    if (command == "debug_emit") {
        auto args = nlohmann::json::parse(body, nullptr, false);
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string())
            return { .ok = false, .body = "debug_emit: needs an event name" };
        emit(args["event"].get<std::string>(), args.value("payload", nlohmann::json()).dump());
        return { .ok = true, .body = "null" };
    }
    return { .ok = false, .body = "Command " + command + " not found" };
}

// The one place that ties the host to the application: the assets, the
// command handler and the policy the browser gets.
HostCallbacks make_host_callbacks(HostOptions const& options, EventSink emit)
{
    return HostCallbacks {
        .assets = [folder = options.assets](std::string const& path) { return stub_asset(folder, path); },
        .invoke =
            [emit](std::string const& command, std::string const& body, std::function<void(HostAnswer)> done) {
                done(stub_command(command, body, emit));
            },
        .content_security_policy = kContentSecurityPolicy,
    };
}

// END OF TEMPORARY STUB

} // namespace

int main(int argc, char** argv)
{
    // A browser that drops its connection must not end the host.
    std::signal(SIGPIPE, SIG_IGN);

    auto options = parse_options(std::vector<std::string_view>(argv + 1, argv + argc));
    if (!options) {
        std::fprintf(stderr, "vorna-bridge-host: %s\nusage: vorna-bridge-host [--port N] [--assets DIR]\n",
            options.error().c_str());
        return 2;
    }

    // Events raised before the server listens have no stream to go to.
    std::unique_ptr<vorna::testing::HttpBridge> bridge;
    auto emit = [&bridge](std::string const& event, std::string const& payload_json) {
        if (bridge)
            bridge->emit(event, payload_json);
    };
    auto server = vorna::testing::HttpBridge::listen(make_host_callbacks(*options, emit), options->port);
    if (!server) {
        std::fprintf(stderr, "vorna-bridge-host: %s\n", server.error().c_str());
        return 1;
    }
    bridge = std::move(*server);

    bridge->run_until_stopped();
    return 0;
}
