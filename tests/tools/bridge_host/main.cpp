// vorna-bridge-host: serves the page and its commands on 127.0.0.1 so a real
// browser can load the page in tests.
//
//     vorna-bridge-host [--port N] [--idle-timeout SECONDS]
//
// --idle-timeout: how long a connection may stay silent or stall inside a
// request before it is closed (30 seconds unless given).
//
// Its first line on standard output is
// "listening http://127.0.0.1:<port>/?token=<token>"; it ends on SIGTERM or
// when its standard input closes.

#include "tests/tools/bridge_host/http_bridge.h"

#include "src/bridge/arguments.h"
#include "src/bridge/mine_arguments.h"
#include "src/state/app_context.h"
#include "src/state/launch_clock.h"
#include "tests/support/app/test_app.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <map>
#include <unistd.h>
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
    vorna::testing::HostLimits limits;
};

[[nodiscard]] Result<std::uint16_t> port_number(std::string_view text)
{
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        return vorna::fail("--port: not a port number: " + std::string(text));
    return static_cast<std::uint16_t>(value);
}

[[nodiscard]] Result<std::chrono::seconds> idle_seconds(std::string_view text)
{
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 86400)
        return vorna::fail("--idle-timeout: not a number of seconds from 1 to 86400: " + std::string(text));
    return std::chrono::seconds(value);
}

[[nodiscard]] Result<HostOptions> parse_options(std::vector<std::string_view> const& args)
{
    HostOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool const has_value = i + 1 < args.size();
        if (args[i] == "--port" && has_value)
            options.port = VORNA_TRY(port_number(args[++i]));
        else if (args[i] == "--idle-timeout" && has_value)
            options.limits.idle_timeout = VORNA_TRY(idle_seconds(args[++i]));
        else
            return vorna::fail("unknown or incomplete argument: " + std::string(args[i]));
    }
    return options;
}

// The application as a Test run sets it up, on the headless layer, for the
// agents' files under this process's HOME: its stored pages and its command
// bridge, with the page events going out to the browser.
std::map<std::string, std::string> process_environment()
{
    std::map<std::string, std::string> values;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text = *entry;
        auto const equals = text.find('=');
        if (equals != std::string_view::npos)
            values.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return values;
}

std::optional<HostAsset> stored_asset(std::string const& path)
{
    auto answer = vorna::lib::answer_asset_request(vorna::lib::stored_assets(), path);
    if (!answer)
        return std::nullopt;
    return HostAsset {.body = std::move(answer->body), .content_type = answer->content_type, .is_html = answer->is_html};
}

HostAnswer host_answer(Result<vorna::bridge::Answer> outcome)
{
    if (!outcome)
        return {.ok = false, .body = outcome.error()};
    if (auto* bytes = std::get_if<vorna::bridge::BytesAnswer>(&*outcome))
        return {.ok = true, .body = std::move(bytes->bytes), .bytes = true};
    return {.ok = true, .body = std::move(std::get<vorna::bridge::JsonAnswer>(*outcome).text)};
}

HostCallbacks make_host_callbacks(vorna::testing::TestApp& app)
{
    return HostCallbacks {
        .assets = stored_asset,
        .invoke =
            [&app](std::string const& command, std::string const& body, std::function<void(HostAnswer)> done) {
                auto read = vorna::bridge::read_arguments_text(command, body);
                auto& args = read.parsed;
                if (!args.value.is_object()) {
                    done({.ok = false, .body = "the arguments of " + command + " are not a JSON object"});
                    return;
                }
                app.bridge().invoke({command, std::move(args.value), std::string("main"),
                    [done](Result<vorna::bridge::Answer> outcome) { done(host_answer(std::move(outcome))); },
                    std::move(args.repeated), std::move(args.too_deep), std::move(read.mine_document)});
            },
        // The page reaches the host over HTTP on its own origin.
        .content_security_policy = vorna::lib::content_security_policy("'self'"),
    };
}

} // namespace

int main(int argc, char** argv)
{
    vorna::lib::take_launch_clock();
    // A browser that drops its connection must not end the host.
    std::signal(SIGPIPE, SIG_IGN);

    auto options = parse_options(std::vector<std::string_view>(argv + 1, argv + argc));
    if (!options) {
        std::fprintf(stderr, "vorna-bridge-host: %s\nusage: vorna-bridge-host [--port N] [--idle-timeout SECONDS]\n", options.error().c_str());
        return 2;
    }

    // Events raised before the server listens have no stream to go to.
    std::unique_ptr<vorna::testing::HttpBridge> bridge;
    vorna::testing::TestApp app({
        .environment = process_environment(),
        .capture_lines = false,
        .on_event =
            [&bridge](vorna::api::PageEvent const& event) {
                if (bridge)
                    bridge->emit(std::string(event.name), event.payload.empty() ? "null" : event.payload);
            },
    });
    auto server = vorna::testing::HttpBridge::listen(make_host_callbacks(app), options->port, options->limits);
    if (!server) {
        std::fprintf(stderr, "vorna-bridge-host: %s\n", server.error().c_str());
        return 1;
    }
    bridge = std::move(*server);
    if (auto started = app.start(); !started) {
        std::fprintf(stderr, "vorna-bridge-host: %s\n", started.error().c_str());
        return 1;
    }
    // The application's main-thread work (task answers, events) runs on the
    // server's loop.
    bridge->every(std::chrono::milliseconds(2), [&app] { app.platform().headless_app().run_posted(); });
    bridge->run_until_stopped();
    return 0;
}
