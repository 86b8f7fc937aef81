#pragma once

// The bridge between the pages and the dispatcher. A page's message is
// {"kind":"invoke","cmd":<name>,"args":<object>} or {"kind":"listen",
// "event":<name>}; the answer goes back to its promise. Events go to the
// pop-down's page only: it is the one page allowed to listen.

#include <map>
#include <mutex>
#include <set>
#include "engine/service/api/listener.h"
#include "src/bridge/call.h"
#include "src/bridge/runtime.h"
#include "src/state/app_handle.h"
#include "src/platform/windows.h"

#include <string>

namespace vorna::bridge {

inline constexpr std::string_view kEventFunction = "__VORNA_EVENT__";

// Where a page's message goes: the dispatcher's call, or a listen request.
struct PageInvoke {
    std::string name;
    nlohmann::json args;
    std::vector<RepeatedMember> repeated; // within args
    std::optional<std::string> too_deep;  // within args
    std::shared_ptr<mine::MineDocument> mine_document = {}; // read ahead (mine_arguments.h)
};
struct PageListen {
    std::string event;
};
using PageMessage = std::variant<PageInvoke, PageListen>;

[[nodiscard]] Result<PageMessage> parse_page_message(std::string const& body);

// The script that hands one event to the page's listeners.
std::string event_script(api::PageEvent const& event);

class PageBridge {
public:
    explicit PageBridge(lib::AppHandle& app) : m_app(app) {}

    // Becomes the application's bridge: set-up hands it window "main", and
    // the engine's page events go through it.
    void connect();

    // Takes the window's page messages from now on.
    void attach(platform::Window& window);
    // Sends the event to the pop-down's page, when it is open.
    void emit(api::PageEvent const& event);
    // Whether the pop-down's page has listened for the event.
    bool listens(std::string_view name);
    // Runs one call as the page's would run (the window given by label);
    // unknown names answer "Command <name> not found".
    void invoke(Call call);

    Runtime& runtime() { return m_runtime; }

    void on_message_for_tests(std::string const& window_label, std::string const& body,
        std::function<void(Result<platform::PageReply>)> const& answer)
    {
        on_message(window_label, body, answer);
    }

private:
    void on_message(std::string const& window_label, std::string const& body,
        std::function<void(Result<platform::PageReply>)> const& answer);

    void replay_unheard(std::string const& name);

    lib::AppHandle& m_app;
    Runtime m_runtime;
    // The opening events sent before the page listened for them (a click on
    // the tray item while the page still loads), the last of each name, kept
    // for the page's listener; names it listens for.
    std::mutex m_events_lock;
    std::map<std::string, api::PageEvent, std::less<>> m_unheard;
    std::set<std::string, std::less<>> m_listening;
};

} // namespace vorna::bridge
