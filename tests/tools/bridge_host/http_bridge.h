#pragma once

// The page's bridge over HTTP, for browser tests: a small server on
// 127.0.0.1 that serves the page's assets and hands the page's commands to
// callbacks. It knows nothing of the application; the host program gives it
// the assets, the command handler and the page's security policy.
//
//   GET  /<asset path>        the asset, with the policy header on HTML answers;
//                             HTML pages get the host's bridge script first in
//                             their head
//   GET  /__host_bridge.js    that script: window.__VORNA__ over fetch and
//                             server-sent events
//   POST /invoke/<command>    200 with the answer's JSON (or bytes), or 400
//                             with the refusal's text; either with the
//                             command's own time in Server-Timing
//                             ("command;dur=<ms>"), for the benches
//   GET  /events              a server-sent-event stream of emitted events
//
// Every request needs the token (header X-Vorna-Token, query token, or the
// cookie set on a page asked for with the query token; the cookie's name
// carries the port, so two servers never share one) and a Host header that
// names the loopback address or localhost with the server's port; a browser's
// request must also come from the server's own origin. Any other request gets
// 403 and nothing happens. These are judged on the headers alone, before any
// body is read: a command's body must be JSON (else 415) and announce its
// length (else 411), at most the body limit (else 413). A connection that
// stays silent, or stalls inside a request, for the idle time-out is closed.

#include "engine/foundations/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorna::testing {

struct HostAsset {
    std::string body;
    std::string content_type;
    bool is_html = false;
};

// A command's answer: a JSON text or raw bytes when ok, else the refusal's
// message as the page shows it.
struct HostAnswer {
    bool ok = false;
    std::string body;
    bool bytes = false;
};

// The asset for a request path ("/", "/index.html", "/vorna.css"), or none.
using AssetSource = std::function<std::optional<HostAsset>(std::string const& path)>;

// Runs a command; the body is the arguments' JSON object text. `done` is
// called once, now or later, on the main loop's thread.
using Invoker = std::function<void(std::string const& command, std::string const& body,
    std::function<void(HostAnswer)> done)>;

struct HostLimits {
    // The page's largest arguments are a share card: a Year card is up to
    // 16 MiB of PNG, about 22 MB as Base64. 32 MiB carries it whole while
    // keeping a hostile body from filling the memory.
    std::size_t max_body = 32 * 1024 * 1024;
    // Whole seconds: the socket's own time-out counts in seconds.
    std::chrono::seconds idle_timeout { 30 };
};

struct HostCallbacks {
    AssetSource assets;
    Invoker invoke;
    std::string content_security_policy;
};

class HttpBridge {
public:
    // Listens on 127.0.0.1 at the port, or at one the system picks for 0.
    [[nodiscard]] static Result<std::unique_ptr<HttpBridge>> listen(
        HostCallbacks callbacks, std::uint16_t port, HostLimits limits = {});
    ~HttpBridge();
    HttpBridge(HttpBridge const&) = delete;
    HttpBridge& operator=(HttpBridge const&) = delete;

    // "http://127.0.0.1:<port>/?token=<token>": the page's address with the
    // token that lets a browser in.
    std::string url() const;

    // Sends `data: {"event":<name>,"payload":<payload_json>}` (as an SSE
    // "message" event) to every open /events stream. The payload must be
    // one JSON value on one line.
    void emit(std::string const& event, std::string const& payload_json);

    // Prints "listening <url>" as the first line of standard output, then
    // runs the GLib main loop until SIGTERM or SIGINT arrives or standard
    // input reaches its end.
    void run_until_stopped();

    // Runs work on the main loop every period, from now until the bridge
    // goes: how the host lets the application's own main-thread work run.
    void every(std::chrono::milliseconds period, std::function<void()> work);

    struct State;

private:
    explicit HttpBridge(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// 32 lower-case hexadecimal digits from /dev/urandom.
[[nodiscard]] Result<std::string> random_token();

// The page text with `<script src="/__host_bridge.js"></script>` right after
// its <head> tag (at the very start when it has none).
std::string with_host_bridge(std::string const& html);

} // namespace vorna::testing
