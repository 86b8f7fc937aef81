#include "tests/tools/bridge_host/http_bridge.h"

#include "engine/foundations/text.h"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace vorna::testing {

namespace {

constexpr std::string_view kBridgePath = "/__host_bridge.js";
constexpr std::string_view kInvokePrefix = "/invoke/";
constexpr std::string_view kEventsPath = "/events";
constexpr std::string_view kTokenCookiePrefix = "vorna_token_";
// How long the server waits to accept again after running out of file
// descriptors: the waiting connection keeps the socket readable, so trying at
// once would spin.
constexpr guint kAcceptRetryMs = 100;

// The page's bridge object over HTTP. It mirrors the web view's: invoke
// answers a promise of the command's JSON (or its bytes as a Uint8Array) and
// rejects with an Error whose message is the refusal's text; listen adds a
// handler on one shared event stream and resolves, with a function that
// removes the handler, once that stream is open. A long arguments' text
// goes as a blob: fetch then hands it to the network at once, where a text
// body of half a megabyte (Make it mine's document) holds the page up while
// it is copied out; a short one goes as it is, which a blob would only delay.
constexpr char kBridgeScript[] = R"js((function () {
  'use strict';

  var BLOB_FROM = 65536;

  function invoke(name, args) {
    var text = JSON.stringify(args || {});
    return fetch('/invoke/' + name, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: text.length >= BLOB_FROM ? new Blob([text]) : text,
      credentials: 'same-origin'
    }).then(function (response) {
      if (response.status === 200) {
        var type = response.headers.get('Content-Type') || '';
        if (type.indexOf('application/octet-stream') === 0) {
          return response.arrayBuffer().then(function (buffer) { return new Uint8Array(buffer); });
        }
        return response.json();
      }
      return response.text().then(function (text) {
        throw new Error(response.status === 400 ? text : response.status + ' ' + text);
      });
    });
  }

  var handlers = {};
  var opened = null;

  function deliver(message) {
    (handlers[message.event] || []).slice().forEach(function (handler) {
      try {
        handler({ event: message.event, payload: message.payload });
      } catch (error) {
        // One failing handler must not keep the others from their event.
        setTimeout(function () { throw error; });
      }
    });
  }

  function openStream() {
    if (!opened) {
      opened = new Promise(function (resolve) {
        var stream = new EventSource('/events');
        stream.onopen = function () { resolve(); };
        stream.onmessage = function (e) {
          var message;
          try { message = JSON.parse(e.data); } catch (error) { return; }
          deliver(message);
        };
      });
    }
    return opened;
  }

  function listen(name, handler) {
    (handlers[name] = handlers[name] || []).push(handler);
    return openStream().then(function () {
      return function unlisten() {
        var list = handlers[name] || [];
        var at = list.indexOf(handler);
        if (at >= 0) list.splice(at, 1);
      };
    });
  }

  window.__VORNA__ = { core: { invoke: invoke }, event: { listen: listen } };
})();
)js";

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// A command's request waiting for its answer. The message is held until the
// answer comes; when the client went away first, the answer is dropped. A
// handler that lets go of its `done` without calling it still answers.
class PendingAnswer {
public:
    explicit PendingAnswer(SoupServerMessage* message)
        : m_message(SOUP_SERVER_MESSAGE(g_object_ref(message)))
    {
        // A message whose connection closed is over without being finished.
        auto over = +[](SoupServerMessage*, gpointer data) { static_cast<PendingAnswer*>(data)->m_over = true; };
        g_signal_connect(m_message, "finished", G_CALLBACK(over), this);
        g_signal_connect(m_message, "disconnected", G_CALLBACK(over), this);
        soup_server_message_pause(m_message);
    }
    ~PendingAnswer() { send({ .ok = false, .body = "the command gave no answer" }); }
    PendingAnswer(PendingAnswer const&) = delete;
    PendingAnswer& operator=(PendingAnswer const&) = delete;

    void send(HostAnswer const& result);

private:
    SoupServerMessage* m_message = nullptr;
    // From the arguments read to the answer: the command's own time, which
    // the answer's Server-Timing header tells the page's benches apart from
    // the HTTP round trip around it.
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    bool m_over = false;
    bool m_answered = false;
};

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Compares without an early exit, so the time taken tells nothing of the token.
bool same_token(std::string_view given, std::string_view token)
{
    if (given.size() != token.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name)
{
    while (!header.empty()) {
        auto end = header.find(';');
        auto pair = scanner::text::trim(header.substr(0, end));
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name)
            return pair.substr(equals + 1);
    }
    return std::nullopt;
}

std::string_view query_token(GHashTable* query)
{
    if (query == nullptr)
        return {};
    auto const* value = static_cast<char const*>(g_hash_table_lookup(query, "token"));
    return value == nullptr ? std::string_view() : std::string_view(value);
}

void answer(SoupServerMessage* message, unsigned status, std::string_view content_type, std::string_view body)
{
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, std::string(content_type).c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

void refuse(SoupServerMessage* message, unsigned status)
{
    answer(message, status, "text/plain; charset=utf-8", soup_status_get_phrase(status));
}

// The server reads a request's whole body whatever the early answer, so a
// refused request takes its connection away from it: the refusal goes out at
// once and nothing more is read. The connection is closed a moment later, so
// the client can read the answer before the unread body resets it.
void refuse_and_close(SoupServerMessage* message, unsigned status)
{
    std::string const phrase = soup_status_get_phrase(status);
    std::string const reply = "HTTP/1.1 " + std::to_string(status) + " " + phrase
        + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(phrase.size())
        + "\r\nConnection: close\r\n\r\n" + phrase;
    GIOStream* stream = soup_server_message_steal_connection(message);
    if (stream == nullptr)
        return;
    g_output_stream_write_all(g_io_stream_get_output_stream(stream), reply.data(), reply.size(), nullptr, nullptr, nullptr);
    g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, 1,
        +[](gpointer data) -> gboolean {
            g_io_stream_close(static_cast<GIOStream*>(data), nullptr, nullptr);
            return G_SOURCE_REMOVE;
        },
        stream, g_object_unref);
}

void set_header(SoupServerMessage* message, char const* name, std::string const& value)
{
    soup_message_headers_replace(soup_server_message_get_response_headers(message), name, value.c_str());
}

// One SSE message; a payload of several lines goes out as several data lines,
// which the browser joins back with newlines.
std::string event_frame(std::string const& event, std::string const& payload_json)
{
    std::string data = "{\"event\":";
    scanner::text::append_json_string(data, event);
    data += ",\"payload\":" + payload_json + "}";
    std::string frame = "event: message\n";
    std::size_t start = 0;
    while (start <= data.size()) {
        auto end = data.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = data.size();
        frame += "data: " + data.substr(start, end - start) + "\n";
        if (end < data.size() && data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return frame + "\n";
}

// Milliseconds with three decimals, whatever the locale.
std::string milliseconds_text(std::chrono::steady_clock::duration took)
{
    auto const us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    auto fraction = std::to_string(us % 1000);
    return std::to_string(us / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction;
}

void PendingAnswer::send(HostAnswer const& result)
{
    if (m_answered)
        return;
    m_answered = true;
    g_signal_handlers_disconnect_by_data(m_message, this);
    if (!m_over) {
        set_header(m_message, "Server-Timing", "command;dur=" + milliseconds_text(std::chrono::steady_clock::now() - m_started));
        if (result.ok)
            answer(m_message, SOUP_STATUS_OK, result.bytes ? "application/octet-stream" : "application/json", result.body);
        else
            answer(m_message, SOUP_STATUS_BAD_REQUEST, "text/plain; charset=utf-8", result.body);
        soup_server_message_unpause(m_message);
    }
    g_object_unref(m_message);
}

} // namespace

struct HttpBridge::State {
    HostCallbacks callbacks;
    HostLimits limits;
    std::unique_ptr<SoupServer, GObjectUnref> server;
    std::unique_ptr<GSocket, GObjectUnref> listener;
    GSource* accepting = nullptr;
    guint accept_retry = 0;
    std::string token;
    std::uint16_t port = 0;
    std::vector<SoupServerMessage*> streams;
    std::vector<guint> timers;
    GMainLoop* loop = nullptr;

    std::string cookie_name() const { return std::string(kTokenCookiePrefix) + std::to_string(port); }
    void watch_listener();
    void accept_waiting();
    unsigned early_refusal(SoupServerMessage* message, std::string const& path, GHashTable* query) const;
    bool allowed(SoupServerMessage* message, GHashTable* query) const;
    void handle(SoupServerMessage* message, std::string const& path, GHashTable* query);
    void serve_asset(SoupServerMessage* message, std::string const& path, GHashTable* query);
    void serve_invoke(SoupServerMessage* message, std::string const& command);
    void open_stream(SoupServerMessage* message);
    void forget_stream(SoupServerMessage* message);
};

// The Host check keeps a page of another site out even when its name has
// been pointed at 127.0.0.1 (DNS rebinding): its requests carry its own name.
bool HttpBridge::State::allowed(SoupServerMessage* message, GHashTable* query) const
{
    auto* headers = soup_server_message_get_request_headers(message);
    char const* host = soup_message_headers_get_one(headers, "Host");
    std::string const port_suffix = ":" + std::to_string(port);
    if (host == nullptr || (host != "127.0.0.1" + port_suffix && host != "localhost" + port_suffix))
        return false;
    if (char const* header = soup_message_headers_get_one(headers, "X-Vorna-Token"))
        return same_token(header, token);
    if (auto given = query_token(query); !given.empty())
        return same_token(given, token);
    if (char const* cookies = soup_message_headers_get_one(headers, "Cookie")) {
        if (auto given = cookie_value(cookies, cookie_name()))
            return same_token(*given, token);
    }
    return false;
}

namespace {

// A browser names where a request comes from. Any page on 127.0.0.1 is the
// same site as the server whatever its port, so its cookie goes along: only
// the origin tells the server's own page from another local server's.
bool from_own_origin(SoupMessageHeaders* headers)
{
    char const* host = soup_message_headers_get_one(headers, "Host");
    char const* origin = soup_message_headers_get_one(headers, "Origin");
    if (origin != nullptr && (host == nullptr || std::string_view(origin) != "http://" + std::string(host)))
        return false;
    char const* site = soup_message_headers_get_one(headers, "Sec-Fetch-Site");
    return site == nullptr || std::string_view(site) == "same-origin" || std::string_view(site) == "none";
}

// A form or a `no-cors` fetch can only send plain types; JSON keeps commands
// to scripts of the server's own origin.
bool json_body(SoupMessageHeaders* headers)
{
    char const* type = soup_message_headers_get_content_type(headers, nullptr);
    return type != nullptr && g_ascii_strcasecmp(type, "application/json") == 0;
}

} // namespace

// Judged on the headers, before the body is read: a refused request costs
// no memory and runs nothing.
unsigned HttpBridge::State::early_refusal(SoupServerMessage* message, std::string const& path, GHashTable* query) const
{
    auto* headers = soup_server_message_get_request_headers(message);
    if (!allowed(message, query) || !from_own_origin(headers))
        return SOUP_STATUS_FORBIDDEN;
    switch (soup_message_headers_get_encoding(headers)) {
    case SOUP_ENCODING_NONE:
        break;
    case SOUP_ENCODING_CONTENT_LENGTH:
        if (static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers)) > limits.max_body)
            return SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE;
        break;
    default:
        // A body of unknown length could only be capped halfway through.
        return SOUP_STATUS_LENGTH_REQUIRED;
    }
    if (starts_with(path, kInvokePrefix) && std::string_view(soup_server_message_get_method(message)) == "POST"
        && !json_body(headers))
        return SOUP_STATUS_UNSUPPORTED_MEDIA_TYPE;
    return 0;
}

void HttpBridge::State::handle(SoupServerMessage* message, std::string const& path, GHashTable* query)
{
    if (!allowed(message, query))
        return refuse(message, SOUP_STATUS_FORBIDDEN);
    std::string_view const method = soup_server_message_get_method(message);
    if (starts_with(path, kInvokePrefix)) {
        if (method != "POST")
            return refuse(message, SOUP_STATUS_METHOD_NOT_ALLOWED);
        return serve_invoke(message, path.substr(kInvokePrefix.size()));
    }
    if (method != "GET" && method != "HEAD")
        return refuse(message, SOUP_STATUS_METHOD_NOT_ALLOWED);
    if (path == kEventsPath)
        return open_stream(message);
    if (path == kBridgePath)
        return answer(message, SOUP_STATUS_OK, "text/javascript", kBridgeScript);
    serve_asset(message, path, query);
}

void HttpBridge::State::serve_asset(SoupServerMessage* message, std::string const& path, GHashTable* query)
{
    auto asset = callbacks.assets(path);
    if (!asset)
        return refuse(message, SOUP_STATUS_NOT_FOUND);
    if (!asset->is_html)
        return answer(message, SOUP_STATUS_OK, asset->content_type, asset->body);
    set_header(message, "Content-Security-Policy", callbacks.content_security_policy);
    // A browser that came in with the token in the address carries it on as
    // a cookie, so the page's own script, style and command requests pass.
    if (!query_token(query).empty())
        set_header(message, "Set-Cookie", cookie_name() + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");
    answer(message, SOUP_STATUS_OK, asset->content_type, with_host_bridge(asset->body));
}

void HttpBridge::State::serve_invoke(SoupServerMessage* message, std::string const& command)
{
    auto* request = soup_server_message_get_request_body(message);
    std::string body = request->length == 0 ? "{}" : std::string(request->data, request->length);

    auto pending = std::make_shared<PendingAnswer>(message);
    auto done = [pending](HostAnswer result) { pending->send(result); };
    callbacks.invoke(command, body, std::move(done));
}

void HttpBridge::State::open_stream(SoupServerMessage* message)
{
    auto* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_replace(headers, "Content-Type", "text/event-stream");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    auto* body = soup_server_message_get_response_body(message);
    // Written chunks are not kept: a stream lasts as long as the page.
    soup_message_body_set_accumulate(body, FALSE);
    // A comment first, so the browser sees the stream open at once.
    soup_message_body_append(body, SOUP_MEMORY_STATIC, ": open\n\n", 8);
    streams.push_back(message);
    auto over = +[](SoupServerMessage* ended, gpointer data) { static_cast<HttpBridge::State*>(data)->forget_stream(ended); };
    g_signal_connect(message, "finished", G_CALLBACK(over), this);
    g_signal_connect(message, "disconnected", G_CALLBACK(over), this);
}

void HttpBridge::State::forget_stream(SoupServerMessage* message)
{
    g_signal_handlers_disconnect_by_data(message, this);
    std::erase(streams, message);
}

HttpBridge::HttpBridge(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// The server accepts its connections itself: when descriptors run out it
// waits a moment and tries again instead of giving up for good, and every
// connection gets the idle time-out.
void HttpBridge::State::watch_listener()
{
    accepting = g_socket_create_source(listener.get(), G_IO_IN, nullptr);
    GSocketSourceFunc const ready = +[](GSocket*, GIOCondition, gpointer data) -> gboolean {
        static_cast<State*>(data)->accept_waiting();
        return G_SOURCE_CONTINUE;
    };
    g_source_set_callback(accepting, G_SOURCE_FUNC(ready), this, nullptr);
    g_source_attach(accepting, nullptr);
}

void HttpBridge::State::accept_waiting()
{
    for (;;) {
        GError* error = nullptr;
        GSocket* client = g_socket_accept(listener.get(), nullptr, &error);
        if (client == nullptr) {
            bool const drained = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
            g_error_free(error);
            if (drained)
                return;
            g_source_destroy(accepting);
            g_source_unref(accepting);
            accepting = nullptr;
            accept_retry = g_timeout_add(kAcceptRetryMs, +[](gpointer data) -> gboolean {
                auto* state = static_cast<State*>(data);
                state->accept_retry = 0;
                state->watch_listener();
                return G_SOURCE_REMOVE;
            }, this);
            return;
        }
        g_socket_set_timeout(client, static_cast<guint>(limits.idle_timeout.count()));
        GSocketAddress* local = g_socket_get_local_address(client, nullptr);
        GSocketAddress* remote = g_socket_get_remote_address(client, nullptr);
        GSocketConnection* connection = g_socket_connection_factory_create_connection(client);
        // A client gone before it was accepted has no address; it is dropped.
        if (local != nullptr && remote != nullptr)
            soup_server_accept_iostream(server.get(), G_IO_STREAM(connection), local, remote, nullptr);
        else
            g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        g_object_unref(connection);
        if (local != nullptr)
            g_object_unref(local);
        if (remote != nullptr)
            g_object_unref(remote);
        g_object_unref(client);
    }
}

HttpBridge::~HttpBridge()
{
    if (m_state->accept_retry != 0)
        g_source_remove(m_state->accept_retry);
    if (m_state->accepting != nullptr) {
        g_source_destroy(m_state->accepting);
        g_source_unref(m_state->accepting);
    }
    for (auto timer : m_state->timers)
        g_source_remove(timer);
    for (auto* stream : m_state->streams)
        g_signal_handlers_disconnect_by_data(stream, m_state.get());
    soup_server_disconnect(m_state->server.get());
}

namespace {

Result<std::unique_ptr<GSocket, GObjectUnref>> loopback_listener(std::uint16_t port)
{
    auto const failure = [port](GError* error) {
        std::string message = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error->message;
        g_error_free(error);
        return fail(message);
    };
    GError* error = nullptr;
    std::unique_ptr<GSocket, GObjectUnref> socket(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
    if (!socket)
        return failure(error);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, port);
    bool const bound = g_socket_bind(socket.get(), address, TRUE, &error);
    g_object_unref(address);
    g_object_unref(loopback);
    if (!bound || !g_socket_listen(socket.get(), &error))
        return failure(error);
    g_socket_set_blocking(socket.get(), FALSE);
    return socket;
}

std::uint16_t local_port(GSocket* socket)
{
    GSocketAddress* address = g_socket_get_local_address(socket, nullptr);
    if (address == nullptr)
        return 0;
    auto const port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address));
    g_object_unref(address);
    return port;
}

} // namespace

Result<std::unique_ptr<HttpBridge>> HttpBridge::listen(HostCallbacks callbacks, std::uint16_t port, HostLimits limits)
{
    auto state = std::make_unique<State>();
    state->callbacks = std::move(callbacks);
    state->limits = limits;
    state->token = VORNA_TRY(random_token());
    state->server.reset(soup_server_new("server-header", "vorna-bridge-host", nullptr));
    state->listener = VORNA_TRY(loopback_listener(port));
    state->port = local_port(state->listener.get());
    if (state->port == 0)
        return fail("cannot listen on 127.0.0.1: the socket names no port");

    soup_server_add_early_handler(state->server.get(), nullptr,
        +[](SoupServer*, SoupServerMessage* message, char const* path, GHashTable* query, gpointer data) {
            if (auto status = static_cast<State*>(data)->early_refusal(message, path, query))
                refuse_and_close(message, status);
        },
        state.get(), nullptr);
    soup_server_add_handler(state->server.get(), nullptr,
        +[](SoupServer*, SoupServerMessage* message, char const* path, GHashTable* query, gpointer data) {
            static_cast<State*>(data)->handle(message, path, query);
        },
        state.get(), nullptr);
    state->watch_listener();
    return std::unique_ptr<HttpBridge>(new HttpBridge(std::move(state)));
}

std::string HttpBridge::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_state->port) + "/?token=" + m_state->token;
}

void HttpBridge::emit(std::string const& event, std::string const& payload_json)
{
    std::string const frame = event_frame(event, payload_json);
    for (auto* stream : m_state->streams) {
        soup_message_body_append(soup_server_message_get_response_body(stream), SOUP_MEMORY_COPY, frame.data(), frame.size());
        soup_server_message_unpause(stream);
    }
}

void HttpBridge::every(std::chrono::milliseconds period, std::function<void()> work)
{
    auto* kept = new std::function<void()>(std::move(work));
    auto const source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(period.count()),
        +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_CONTINUE;
        },
        kept, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    m_state->timers.push_back(source);
}

void HttpBridge::run_until_stopped()
{
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    auto quit = +[](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_CONTINUE;
    };
    guint const term = g_unix_signal_add(SIGTERM, quit, loop);
    guint const interrupt = g_unix_signal_add(SIGINT, quit, loop);

    // Whoever started the host ends it by closing its standard input, so a
    // test that dies leaves no server behind.
    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    guint const watch = g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        +[](GIOChannel*, GIOCondition, gpointer data) -> gboolean {
            char buffer[4096];
            ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN)))
                return G_SOURCE_CONTINUE;
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);

    // Only now can the host be stopped, so only now does it say where it is.
    std::printf("listening %s\n", url().c_str());
    std::fflush(stdout);
    g_main_loop_run(loop);

    g_source_remove(term);
    g_source_remove(interrupt);
    // The input watch removed itself when it saw the end of the input.
    if (GSource* source = g_main_context_find_source_by_id(nullptr, watch))
        g_source_destroy(source);
    g_io_channel_unref(input);
    g_main_loop_unref(loop);
}

Result<std::string> random_token()
{
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(std::string("cannot open /dev/urandom: ") + std::strerror(errno));
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int const reason = errno;
            close(fd);
            return fail(std::string("cannot read /dev/urandom: ") + (n == 0 ? "end of file" : std::strerror(reason)));
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0x0f];
    }
    return token;
}

std::string with_host_bridge(std::string const& html)
{
    static constexpr std::string_view kTag = "<script src=\"/__host_bridge.js\"></script>";
    std::string lower(html.size(), '\0');
    std::transform(html.begin(), html.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t at = 0;
    for (auto head = lower.find("<head"); head != std::string::npos; head = lower.find("<head", head + 1)) {
        char const next = head + 5 < lower.size() ? lower[head + 5] : '\0';
        if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') {
            auto close = lower.find('>', head);
            at = close == std::string::npos ? 0 : close + 1;
            break;
        }
    }
    std::string out = html;
    out.insert(at, kTag);
    return out;
}

} // namespace vorna::testing
