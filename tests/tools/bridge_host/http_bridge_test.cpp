// The bridge server's answers that come later than their request, as the
// program's task commands give them, and where the bridge script goes in a
// page. The browser test covers the rest (tests/ui/bridge_host.test.mjs).

#include "tests/tools/bridge_host/http_bridge.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

using vorna::testing::HostAnswer;
using vorna::testing::HttpBridge;

// Runs the main loop until the condition holds or five seconds pass.
bool spin_until(std::function<bool()> const& condition)
{
    bool late = false;
    guint timer = g_timeout_add(5000, +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &late);
    while (!condition() && !late)
        g_main_context_iteration(nullptr, TRUE);
    if (!late)
        g_source_remove(timer);
    return condition();
}

struct Reply {
    SoupMessage* message = nullptr;
    bool arrived = false;
    unsigned status = 0;
    std::string body;
};

struct Client {
    std::unique_ptr<SoupSession, decltype(&g_object_unref)> session { soup_session_new(), &g_object_unref };

    // POSTs to the command through the page's address (which carries the token).
    void invoke(std::string const& page_url, std::string const& command, Reply& reply, GCancellable* cancel = nullptr)
    {
        std::string const url = page_url.substr(0, page_url.find("/?")) + "/invoke/" + command + page_url.substr(page_url.find('?'));
        reply.message = soup_message_new("POST", url.c_str());
        GBytes* body = g_bytes_new_static("{}", 2);
        soup_message_set_request_body_from_bytes(reply.message, "application/json", body);
        g_bytes_unref(body);
        soup_session_send_and_read_async(session.get(), reply.message, G_PRIORITY_DEFAULT, cancel,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* into = static_cast<Reply*>(data);
                GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr);
                into->status = soup_message_get_status(into->message);
                if (bytes != nullptr) {
                    gsize size = 0;
                    auto const* text = static_cast<char const*>(g_bytes_get_data(bytes, &size));
                    into->body.assign(text == nullptr ? "" : text, size);
                    g_bytes_unref(bytes);
                }
                into->arrived = true;
                g_object_unref(into->message);
            },
            &reply);
    }
};

// A server whose commands wait: each call's `done` is kept, by command name,
// until the test answers it.
struct WaitingServer {
    std::map<std::string, std::function<void(HostAnswer)>> waiting;
    std::unique_ptr<HttpBridge> bridge;

    WaitingServer()
    {
        auto server = HttpBridge::listen(
            {
                .assets = [](std::string const&) { return std::nullopt; },
                .invoke = [this](std::string const& command, std::string const&,
                              std::function<void(HostAnswer)> done) { waiting[command] = std::move(done); },
                .content_security_policy = "default-src 'self'",
            },
            0);
        EXPECT_TRUE(server.has_value()) << server.error();
        if (server)
            bridge = std::move(*server);
    }
};

TEST(HttpBridge, AnswersGivenLaterReachTheirOwnRequestsInAnyOrder)
{
    WaitingServer server;
    ASSERT_TRUE(server.bridge);
    Client client;
    Reply first, second;
    client.invoke(server.bridge->url(), "first", first);
    client.invoke(server.bridge->url(), "second", second);
    ASSERT_TRUE(spin_until([&] { return server.waiting.size() == 2; }));

    server.waiting["second"]({ .ok = false, .body = "second refused" });
    ASSERT_TRUE(spin_until([&] { return second.arrived; }));
    EXPECT_FALSE(first.arrived);
    server.waiting["first"]({ .ok = true, .body = R"({"n":1})" });
    // A second answer to the same call is dropped.
    server.waiting["first"]({ .ok = true, .body = R"({"n":2})" });
    ASSERT_TRUE(spin_until([&] { return first.arrived; }));

    EXPECT_EQ(first.status, 200u);
    EXPECT_EQ(first.body, R"({"n":1})");
    EXPECT_EQ(second.status, 400u);
    EXPECT_EQ(second.body, "second refused");
}

TEST(HttpBridge, ACommandThatDropsItsAnswerStillAnswersAndAGoneClientIsNoFault)
{
    WaitingServer server;
    ASSERT_TRUE(server.bridge);
    Client client;

    Reply dropped;
    client.invoke(server.bridge->url(), "dropped", dropped);
    ASSERT_TRUE(spin_until([&] { return server.waiting.contains("dropped"); }));
    server.waiting.clear();
    ASSERT_TRUE(spin_until([&] { return dropped.arrived; }));
    EXPECT_EQ(dropped.status, 400u);
    EXPECT_EQ(dropped.body, "the command gave no answer");

    // The client gives up before the answer; the answer then goes nowhere.
    Reply gone;
    GCancellable* cancel = g_cancellable_new();
    client.invoke(server.bridge->url(), "gone", gone, cancel);
    ASSERT_TRUE(spin_until([&] { return server.waiting.contains("gone"); }));
    g_cancellable_cancel(cancel);
    ASSERT_TRUE(spin_until([&] { return gone.arrived; }));
    for (int i = 0; i < 20 && g_main_context_iteration(nullptr, FALSE); ++i) { }
    server.waiting["gone"]({ .ok = true, .body = "null" });
    g_object_unref(cancel);

    // The server still serves.
    Reply after;
    client.invoke(server.bridge->url(), "after", after);
    ASSERT_TRUE(spin_until([&] { return server.waiting.contains("after"); }));
    server.waiting["after"]({ .ok = true, .body = "true" });
    ASSERT_TRUE(spin_until([&] { return after.arrived; }));
    EXPECT_EQ(after.body, "true");
}

TEST(HttpBridge, TheBridgeScriptGoesFirstInTheHead)
{
    std::string const tag = R"(<script src="/__host_bridge.js"></script>)";
    struct Case {
        std::string page;
        std::string expected;
    };
    Case const cases[] = {
        { "<html><head><meta charset=\"utf-8\"></head>", "<html><head>" + tag + "<meta charset=\"utf-8\"></head>" },
        { "<HTML><HEAD lang=\"en\">x", "<HTML><HEAD lang=\"en\">" + tag + "x" },
        { "<html><header></header><head>x", "<html><header></header><head>" + tag + "x" },
        { "<p>no head</p>", tag + "<p>no head</p>" },
        { "", tag },
    };
    for (auto const& c : cases)
        EXPECT_EQ(vorna::testing::with_host_bridge(c.page), c.expected) << c.page;
}

} // namespace
