// The pop-down page in a real web view, served from the stored assets over
// the page scheme: it loads with no errors, runs stored scripts and no inline
// one, records a missing script as a load failure, and stays on its origin.

#include "src/state/app_context.h"
#include "src/setup/setup.h"
#include "tests/support/gtk_desktop.h"
#include "tests/support/run_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace vorna::lib {
namespace {

using testing::desktop;

// Window "main" showing the pop-down page, closed at the end of the test.
// Its page answers questions through the message handler.
class PageWindow {
public:
    PageWindow()
    {
        auto& windows = desktop().windows();
        windows.serve_scheme(std::string(kPageScheme),
            asset_server(stored_assets(), content_security_policy(kWebViewConnectSources)));
        platform::WindowOptions options;
        options.label = "main";
        options.url = std::string(kMainPageUrl);
        options.decorations = false;
        options.transparent = true;
        options.private_storage = true;
        auto created = windows.create(options);
        if (!created) {
            ADD_FAILURE() << created.error();
            return;
        }
        m_window = *created;
        m_window->on_page_message([this](std::string const& body, auto answer) {
            // The page's own calls through its bridge object get no answer
            // worth having; what the test asks comes as plain text.
            if (body.starts_with("{") && body.find("\"kind\"") != std::string::npos) {
                answer(platform::PageReply {"null"});
                return;
            }
            m_answers.push_back(body);
            answer(platform::PageReply {"\"ok\""});
        });
        m_window->order_in(platform::Window::Order::Above);
    }
    PageWindow(PageWindow const&) = delete;
    PageWindow& operator=(PageWindow const&) = delete;
    ~PageWindow()
    {
        if (m_window)
            desktop().windows().close("main");
    }

    // The page's text of a script expression; none when the page gives no
    // answer in time. Each question carries its number and takes only the
    // answer with that number, so that an answer coming late (a page still
    // loading, a busy machine) is never taken for the next question's.
    std::optional<std::string> ask(
        std::string const& expression, std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        if (!m_window)
            return std::nullopt;
        auto const tag = std::to_string(++m_asked) + ":";
        m_window->evaluate_script(
            "window.webkit.messageHandlers.vorna.postMessage('" + tag + "' + String(" + expression + "));");
        std::optional<std::string> found;
        testing::run_until(desktop().app(), [&] {
            for (auto const& answer : m_answers) {
                if (answer.starts_with(tag))
                    found = answer.substr(tag.size());
            }
            return found.has_value();
        }, wait);
        return found;
    }

    // Until the page of the address has loaded.
    bool loaded(std::string const& url)
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (ask("document.readyState + ' ' + location.href", std::chrono::seconds(1)) == "complete " + url)
                return true;
            pause(std::chrono::milliseconds(100));
        }
        return false;
    }

    // The page's error list once it holds count entries, or as it is when
    // it does not in time.
    std::optional<std::string> errors_when(int count)
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (ask("window.__errs.length", std::chrono::seconds(1)) == std::to_string(count))
                break;
            pause(std::chrono::milliseconds(100));
        }
        return ask("JSON.stringify(window.__errs)");
    }

    void evaluate(std::string const& script) { m_window->evaluate_script(script); }

    static void pause(std::chrono::milliseconds time)
    {
        auto const until = std::chrono::steady_clock::now() + time;
        testing::run_until(desktop().app(), [&] { return std::chrono::steady_clock::now() >= until; });
    }

private:
    platform::Window* m_window = nullptr;
    std::vector<std::string> m_answers;
    int m_asked = 0;
};

TEST(GtkAssets, ThePopDownPageLoadsUnderItsPolicyWithNoErrors)
{
    PageWindow page;
    ASSERT_TRUE(page.loaded(std::string(kMainPageUrl)));
    EXPECT_EQ(page.ask("document.title"), "Dador Vorna");
    EXPECT_EQ(page.ask("JSON.stringify(window.__errs)"), "[]") << "errors.js ran first and nothing failed";
    EXPECT_EQ(page.ask("getComputedStyle(document.body).marginTop"), "0px") << "vorna.css applies";

    // The policy came with the page: an inline script does not run.
    EXPECT_EQ(page.ask("(() => { const s = document.createElement('script');"
                       " s.textContent = 'window.__inline = 1'; document.body.appendChild(s);"
                       " return typeof window.__inline; })()"),
        "undefined");
}

TEST(GtkAssets, TroublesOnThePageAreRecordedInOrder)
{
    PageWindow page;
    ASSERT_TRUE(page.loaded(std::string(kMainPageUrl)));
    page.evaluate("const s = document.createElement('script'); s.src = '/missing.js'; document.body.appendChild(s);");
    EXPECT_EQ(page.errors_when(1), "[\"resource failed: vorna://app/missing.js\"]");
    page.evaluate("Promise.reject('no scan'); Promise.reject(new Error('boom'));");
    EXPECT_EQ(page.errors_when(3),
        "[\"resource failed: vorna://app/missing.js\",\"rejection: no scan\",\"rejection: boom\"]");
}

TEST(GtkAssets, ThePageStaysOnItsOwnOrigin)
{
    PageWindow page;
    ASSERT_TRUE(page.loaded(std::string(kMainPageUrl)));
    page.evaluate("window.__stayed = true; location.href = 'https://example.invalid/';");
    PageWindow::pause(std::chrono::milliseconds(500));
    EXPECT_EQ(page.ask("location.href + ' ' + window.__stayed"), std::string(kMainPageUrl) + " true");
    EXPECT_EQ(page.ask("window.open('https://example.invalid/')"), "null") << "no window of its own";

    // Its own origin it may load again.
    page.evaluate("location.href = 'vorna://app/?again';");
    EXPECT_TRUE(page.loaded("vorna://app/?again"));
    EXPECT_EQ(page.ask("JSON.stringify(window.__errs)"), "[]");
}

} // namespace
} // namespace vorna::lib
