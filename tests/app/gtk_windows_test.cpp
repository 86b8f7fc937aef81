// Windows with their web views on a real desktop: pages that load, init
// scripts that run first, messages with answers, and the traits the window
// manager is told.

#include "src/platform/gtk/gtk_windows.h"
#include "tests/support/gtk_desktop.h"
#include "tests/support/run_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vorna::platform::gtk {
namespace {

using testing::blank_window;
using testing::desktop;

// Every byte outside a short list is written as a percent escape, so quotes, slashes, semicolons
// and angle brackets in the page cannot end or alter the URL. Escaping works byte by byte, which
// fits the utf-8 charset named in the prefix: a character of several bytes becomes several
// escapes.
std::string data_url(std::string const& html)
{
    std::string url = "data:text/html;charset=utf-8,";
    char const* hex = "0123456789ABCDEF";
    // The bytes are read as unsigned char because a negative value would be undefined for isalnum
    // and would give the shift below a negative index into the digit string.
    for (unsigned char c : html) {
        if (std::isalnum(c) || c == ' ' || c == '(' || c == ')' || c == '.' || c == '=' || c == '\'') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            // High half first: '<' is 0x3C, so the shift gives 3 and the mask gives 12, and the
            // URL gets "%3C".
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

bool contains(std::vector<std::string> const& names, std::string const& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Closes the window at the end of a test, so that labels can be used again.
struct Opened {
    // May stay null, in which case the destructor does nothing. Otherwise the window is closed by
    // its label, also when an ASSERT leaves the test early.
    Window* window = nullptr;
    ~Opened()
    {
        if (window)
            desktop().windows().close(window->label());
    }
};

// The page posts as soon as its script runs, so "quiet true" is possible only if the init script
// has set the variable by then; a late one would give "quiet undefined". The answer carries one
// character ahead of its JSON, which slice(1) drops before parsing. The constant post is also used
// by the script that the test evaluates later.
constexpr char kPage[] = "<!doctype html><title>page</title><script>"
                         "const post = (text) => window.webkit.messageHandlers.vorna.postMessage(text);"
                         "post('quiet ' + window.__VORNA_QUIET).then((a) => post('answered ' + JSON.parse(a.slice(1))));"
                         "</script>";

TEST(GtkWindows, InitScriptsRunFirstAndPageMessagesGetTheirAnswers)
{
    WindowOptions options;
    options.label = "main";
    options.url = data_url(kPage);
    options.private_storage = true;
    options.init_scripts = {"window.__VORNA_QUIET = true;"};
    auto created = desktop().windows().create(options);
    ASSERT_TRUE(created) << created.error();
    Opened opened {*created};
    std::vector<std::string> messages;
    (*created)->on_page_message([&](std::string const& body, auto answer) {
        // Recorded before the answer is given, so a follow-up the page sends on getting that
        // answer comes later in the list.
        messages.push_back(body);
        if (body == "fail")
            answer(std::unexpected(std::string("no such command")));
        else
            answer(PageReply {body.starts_with("quiet") ? "\"yes\"" : "\"ok\""});
    });
    (*created)->order_in(Window::Order::Above);

    // The second message is sent only once the answer to the first has reached the page, so the
    // test waits for a count of two and does not read the list at once.
    ASSERT_TRUE(testing::run_until(desktop().app(), [&] { return messages.size() >= 2; }));
    EXPECT_EQ(messages, (std::vector<std::string> {"quiet true", "answered yes"}));

    // A failure reaches the page as a rejection with its text; an object
    // arrives as its JSON, its members in an order of WebKit's own.
    // (Answers come in the bridge script's envelope.)
    (*created)->evaluate_script("post('fail').catch((e) => post('rejected ' + (e.message || e)));"
                                "post({command: 'scan', n: 2});");
    ASSERT_TRUE(testing::run_until(desktop().app(), [&] { return messages.size() >= 5; }));
    // The exact count is asserted because the lines below index and erase the fourth entry. The
    // order is fixed: "fail" and the object are posted in one go, while the rejection needs a
    // round trip and so comes last.
    ASSERT_EQ(messages.size(), 5u);
    // Parsing with exceptions off turns a malformed body into a discarded value, which fails the
    // comparison and does not throw out of the test.
    EXPECT_EQ(nlohmann::json::parse(messages[3], nullptr, false), nlohmann::json({{"command", "scan"}, {"n", 2}}));
    messages.erase(messages.begin() + 3);
    EXPECT_EQ(messages, (std::vector<std::string> {"quiet true", "answered yes", "fail", "rejected no such command"}));
}

// Results come back as messages that begin with "said ", posted straight to the port, so that the
// test can tell them from the requests the bridge object itself sends. The page uses
// window.__VORNA__ although the test passes no init script for it.
constexpr char kBridgePage[] =
    "<!doctype html><title>bridge</title><script>"
    "const port = window.webkit.messageHandlers.vorna;"
    "const say = (text) => port.postMessage('said ' + text);"
    "const b = window.__VORNA__;"
    "b.core.invoke('get', {a: 1}).then((v) => say(JSON.stringify(v)));"
    "b.core.invoke('bytes').then((v) => say((v instanceof Uint8Array) + ' ' + Array.from(v).join(',')));"
    "b.core.invoke('fail').catch((e) => say('rejected ' + e.message));"
    "b.event.listen('vorna://scan', (e) => say('event ' + e.event + ' ' + JSON.stringify(e.payload)))"
    "  .then(() => say('listening'));"
    "</script>";

TEST(GtkWindows, EveryPageGetsTheBridgeObjectWithJsonAndByteAnswersAndEvents)
{
    WindowOptions options;
    options.label = "bridge";
    options.url = data_url(kBridgePage);
    options.private_storage = true;
    auto created = desktop().windows().create(options);
    ASSERT_TRUE(created) << created.error();
    Opened opened {*created};
    std::vector<std::string> bodies;
    std::vector<std::string> said;
    (*created)->on_page_message([&](std::string const& body, auto answer) {
        // Reports are answered and kept apart here, so that bodies holds nothing but the bridge's
        // own requests, each of which must parse as JSON further down.
        if (body.starts_with("said ")) {
            said.push_back(body.substr(5));
            answer(PageReply {"null"});
            return;
        }
        bodies.push_back(body);
        // The command is looked for with its quotes, as it stands in the JSON text. The bytes
        // answer gives its length of 3 explicitly and sets the second member of PageReply, which
        // makes the page receive a Uint8Array, here 97, 10, 1, where the other answers arrive as
        // parsed JSON.
        if (body.find("\"fail\"") != std::string::npos)
            answer(std::unexpected(std::string("Command fail not found")));
        else if (body.find("\"bytes\"") != std::string::npos)
            answer(PageReply {std::string("a\n\x01", 3), true});
        else
            answer(PageReply {R"({"x":[1,"two",null]})"});
    });
    (*created)->order_in(Window::Order::Above);
    ASSERT_TRUE(testing::run_until(desktop().app(), [&] { return said.size() >= 4; }));
    // The four calls are independent of each other, so their reports may arrive in any order;
    // sorting makes the comparison steady.
    std::ranges::sort(said);
    EXPECT_EQ(said, (std::vector<std::string> {"listening", "rejected Command fail not found", "true 97,10,1",
                        R"({"x":[1,"two",null]})"}));
    // Both sides are parsed before they are compared, so neither spacing nor the order of members
    // matters.
    auto sent = [&](char const* json) {
        return std::ranges::any_of(bodies, [&](auto const& body) { return nlohmann::json::parse(body) == nlohmann::json::parse(json); });
    };
    EXPECT_TRUE(sent(R"({"kind":"invoke","cmd":"get","args":{"a":1}})")) << ::testing::PrintToString(bodies);
    // The page called invoke without arguments; the bridge still sends an empty args object.
    EXPECT_TRUE(sent(R"({"kind":"invoke","cmd":"bytes","args":{}})"));
    EXPECT_TRUE(sent(R"({"kind":"listen","event":"vorna://scan"})"));

    (*created)->evaluate_script("window.__VORNA_EVENT__('vorna://scan', {\"seq\": 2})");
    ASSERT_TRUE(testing::run_until(desktop().app(), [&] { return said.size() >= 5; }));
    // The event's report is appended after the earlier sort, so it is the last entry.
    EXPECT_EQ(said.back(), R"(event vorna://scan {"seq":2})");
}

TEST(GtkWindows, ZoomTakesOnlyPositiveNumbers)
{
    auto created = desktop().windows().create(blank_window("zoom"));
    ASSERT_TRUE(created) << created.error();
    Opened opened {*created};
    EXPECT_TRUE((*created)->set_zoom(1.0833333333333333));
    // NaN needs its own case because every ordered comparison with it is false: a check for "zoom
    // <= 0" alone would let it through.
    for (double zoom : {0.0, -1.0, std::nan("")}) {
        auto set = (*created)->set_zoom(zoom);
        ASSERT_FALSE(set) << zoom;
        EXPECT_EQ(set.error(), "zoom must be a positive number");
    }
}

TEST(GtkWindows, LabelsAreUniqueAndClosingFreesThem)
{
    auto& windows = desktop().windows();
    auto first = windows.create(blank_window("side"));
    ASSERT_TRUE(first) << first.error();
    // A second create with a label in use must fail and leave the first window in place, which the
    // find and all checks below confirm. An empty label is refused too.
    auto again = windows.create(blank_window("side"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "a window labelled \"side\" is open already");
    EXPECT_FALSE(windows.create(blank_window("")));
    EXPECT_EQ(windows.find("side"), *first);
    // Holds only if no other window is open on the shared desktop, so a test that leaves one
    // behind would make this one fail.
    EXPECT_EQ(windows.all(), (std::vector<Window*> {*first}));
    windows.close("side");
    EXPECT_EQ(windows.find("side"), nullptr);
    EXPECT_TRUE(windows.all().empty());
}

TEST(GtkWindows, FactsFollowWhatWasAsked)
{
    auto options = blank_window("facts");
    options.width = 320;
    options.height = 240;
    auto created = desktop().windows().create(options);
    ASSERT_TRUE(created) << created.error();
    Opened opened {*created};
    Window& window = **created;
    // Creating a window does not show it; that takes order_in.
    EXPECT_FALSE(window.facts().visible);
    window.set_origin({100, 120});
    window.set_alpha(0.5);
    window.set_ignores_mouse(true);
    window.set_level(kBelowDesktopLevel);
    window.order_in(Window::Order::Below);

    // The window manager applies states and positions in its own time, so both are polled for. The
    // atom is the level as the window manager was told it, while facts() below gives the level
    // that was asked for.
    EXPECT_TRUE(testing::run_until(desktop().app(),
        [&] { return contains(window_atoms(window, "_NET_WM_STATE"), "_NET_WM_STATE_BELOW"); }));
    EXPECT_TRUE(testing::run_until(desktop().app(), [&] { return window.facts().frame == Rect {100, 120, 320, 240}; }))
        << window.facts().frame.x << "," << window.facts().frame.y;
    auto facts = window.facts();
    EXPECT_TRUE(facts.visible);
    EXPECT_EQ(facts.alpha, 0.5);
    EXPECT_TRUE(facts.ignores_mouse);
    EXPECT_EQ(facts.level, kBelowDesktopLevel);

    window.order_out();
    EXPECT_FALSE(window.facts().visible);
    // Hiding the window must not lose its place: the frame is still the one it had on screen.
    EXPECT_EQ(window.facts().frame, (Rect {100, 120, 320, 240}));
}

TEST(GtkWindows, APanelStaysOffTheTaskbarAndAboveOnEveryWorkspace)
{
    auto created = desktop().windows().create(blank_window("panel"));
    ASSERT_TRUE(created) << created.error();
    Opened opened {*created};
    Window& window = **created;
    EXPECT_EQ(window.make_panel(), "panel");
    window.order_in(Window::Order::Above);

    // Skipping taskbar and pager, staying above and being sticky, which means shown on all
    // workspaces, are separate states.
    std::vector<std::string> const wanted = {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
        "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY"};
    // The atoms are read afresh on each poll, since the states need not all appear at once.
    // Further states are allowed; only a missing one keeps the wait going.
    auto has_all = [&] {
        auto states = window_atoms(window, "_NET_WM_STATE");
        return std::all_of(wanted.begin(), wanted.end(), [&](auto const& state) { return contains(states, state); });
    };
    EXPECT_TRUE(testing::run_until(desktop().app(), has_all));
    // Compared as a whole list, so a second window type beside the utility one would fail.
    EXPECT_EQ(window_atoms(window, "_NET_WM_WINDOW_TYPE"),
        (std::vector<std::string> {"_NET_WM_WINDOW_TYPE_UTILITY"}));
    EXPECT_GE(window.facts().level, kFloatingLevel);
}

TEST(GtkWindows, OriginsOfPageAddresses)
{
    // An origin keeps scheme, host and port, with scheme and host in lower case, and drops user,
    // path, query and fragment. Addresses without a host give the scheme and its colon, as in
    // "data:", and text without a scheme gives an empty string.
    struct Case {
        char const* url;
        char const* origin;
    };
    for (auto const& [url, origin] : std::initializer_list<Case> {
             {"vorna://localhost/index.html", "vorna://localhost"},
             {"HTTP://User@Example.org:8080/a?b#c", "http://example.org:8080"},
             {"http://127.0.0.1:5/", "http://127.0.0.1:5"},
             {"http://example.org", "http://example.org"},
             {"data:text/html,<p>", "data:"},
             {"about:blank", "about:"},
             {"no scheme", ""},
             {"", ""},
         })
        EXPECT_EQ(origin_of(url), origin) << url;
}

} // namespace
} // namespace vorna::platform::gtk
