#pragma once

// What the application's code reaches of the running application: the
// platform, the shared states and the few calls the shell wires at start.

#include "engine/foundations/result.h"
#include "engine/service/api/listener.h"
#include "src/state/app_state.h"
#include "src/platform/platform.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <string_view>

namespace vorna::lib {

struct AppHandle {
    platform::Platform& platform;
    SharedStates& states;
    std::function<void()> shortcut_pressed;  // shows or hides the pop-down
    std::function<void()> redraw_tray_icon;  // in the tray icon's style now chosen
    // The command bridge: takes a window's page calls, and sends the
    // engine's page events to the pages.
    std::function<void(platform::Window& window)> attach_page = {};
    std::function<void(api::PageEvent const& event)> send_event = {};
    // Whether the pop-down's page listens for the event yet; a page still
    // loading hears the opening events only once it does.
    std::function<bool(std::string_view name)> page_listens = {};
    // The welcome-family windows, which a higher floor makes: kind 0 is the
    // guide at the page, 1 What's New, 2 About, 3 the window the launch
    // message asks for. Main thread.
    std::function<Result<void>(std::uint32_t kind, std::uint32_t page)> open_side_window = {};
    // The last step of set-up: the launch-time window, chosen from the
    // program's arguments (its name first) and the launch message.
    std::function<void(std::vector<std::string> const& arguments)> start_welcome = {};
};

} // namespace vorna::lib
