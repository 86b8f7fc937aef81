#pragma once

// Activation and the give-back of the focus. Showing the pop-down does not
// by itself make the application active: when a person opens it, or clicks
// or scrolls in it while the application is not active, the application
// asks for activation, after remembering which window was in front, so that
// closing the pop-down can hand the focus back to it. Every request is
// counted, logged and noted on the show's record. Outside a Real run the
// guard refuses the requests; a run with a private test folder simulates
// them, so that self-tests can drive and read the give-back logic.

#include "src/state/app_handle.h"
#include "src/platform/desktop.h"
#include "src/platform/displays.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::lib {

// The three signals and whether window "main" has the keyboard.
struct ActivationFlags {
    bool nsapp_active = false;
    bool system_says_active = false;
    bool frontmost_is_us = false;
    bool panel_key = false;
    bool operator==(ActivationFlags const&) const = default;
};

ActivationFlags activation_flags(AppHandle const& app);
// The flags as a JSON object, members sorted.
nlohmann::json activation_snapshot(AppHandle const& app);

// The window in front and how active this application is.
struct FrontSnapshot {
    bool has_front = false;
    platform::FrontWindow front;
    int my_pid = 0;
    bool all_three = false;
    bool held = false;
};
FrontSnapshot front_snapshot(AppHandle const& app);

// What asking for activation did.
struct ActivationReport {
    bool sent = false;
    bool told_inactive_first = false;
    bool modern_activate = false;
    bool system_request_answered = false;
};
nlohmann::json activation_report_json(ActivationReport const& report);

ActivationReport activate_this_app(AppHandle const& app, bool deactivate_first);
// True when the window that was in front took the focus again.
bool yield_activation_to(AppHandle const& app, platform::FrontWindow const& front);
void make_key_window(platform::Window& window);

enum class ActivationMode { None, Ask, GiveBack };
// why: "on_open", "on_click", "on_scroll", or the reason of a hide.
std::optional<nlohmann::json> run_activation(AppHandle const& app, ActivationMode mode,
    platform::FrontWindow const& to, std::string_view why);

// Posted by win_show once the pop-down is shown; starts the follow-up notes.
void activate_after_show(AppHandle const& app, std::uint64_t n, bool person_asked);
// kind "click" or "scroll": a press or a scroll in the pop-down. Main thread.
void activate_on_page_input(AppHandle const& app, std::string_view kind);

// Brings one of the side windows (welcome, What's New, About) forward on
// the display under the pointer, after remembering the window in front. A
// run with a private test folder only focuses it. Main thread.
void bring_window_forward(AppHandle const& app, platform::Window& window);
// Where a side window goes: across the middle and a little above it of the
// work area of the display under the pointer (the first display when the
// pointer is on none).
platform::Point origin_under_pointer(std::vector<platform::Display> const& displays, platform::PointerState pointer,
    double width, double height);
// Places the window there, keeps it above and gives it the focus; refused
// outside a Real run.
void front_window_under_pointer(AppHandle const& app, platform::Window& window);

// Whether a hide for this reason gives the focus back.
bool gives_back(bool due, bool held, std::string_view why);
// Takes the pending give-back (clearing it) and answers the window to give
// the focus to, when a hide for this reason should.
std::optional<platform::FrontWindow> take_due_give_back(AppHandle const& app, std::string_view why);
// The process the focus would go back to, while a give-back is due.
std::optional<int> remembered_give_back_pid(AppHandle const& app);

std::optional<std::chrono::steady_clock::time_point> last_activation_request(AppHandle const& app);

// The stand-in for the desktop in runs with a private test folder.
SimulatedActivation simulated_activation(AppHandle const& app);
void change_simulated_activation(AppHandle const& app, std::function<void(SimulatedActivation&)> const& change);

} // namespace vorna::lib
