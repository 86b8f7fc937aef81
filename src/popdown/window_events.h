#pragma once

// The events of window "main" (moved, asked to close, focus gained or lost)
// and the rule that hides the docked pop-down when it loses the focus; and
// the delayed actions of the window code: each a detached thread that sleeps
// and then posts one closure to the main thread, which re-reads the state it
// depends on when it runs.

#include "src/state/app_handle.h"
#include "src/platform/windows.h"

#include <chrono>
#include <functional>
#include <string_view>

namespace vorna::lib {

// The window-event handler that set-up gives window "main"; on the main thread.
void on_window_event(AppHandle const& app, std::string_view label, platform::WindowEvent const& event);

// The docked pop-down lost the focus: hide it, or look again in 350 ms when
// activation was asked for less than 700 ms ago. Nothing while torn off, in
// a self-test run or while a chooser is open.
void apply_blur_rule(AppHandle const& app);

// 350 ms later, on the main thread: hides the pop-down when it is still
// visible, unfocused and docked.
void blur_recheck(AppHandle const& app);

// Set while a chooser's system dialog may take the focus from the pop-down.
bool chooser_open();
void set_chooser_open(bool open);
// 600 ms after the chooser's dialog closed, from a thread of its own.
void clear_chooser_open_later();

// Delayed actions post to the event loop opened last; closing it drops the
// work of every thread still asleep, so none outlives its application.
void open_delayed_actions(AppState& state, platform::App& app);
void close_delayed_actions(AppState& state);

// Which opening of the event loop a delayed action belongs to.
std::uint64_t delayed_actions_ticket(AppState const& state);
// Posts the work when the loop of that ticket is still open; false when not.
bool post_on_ticket(AppState& state, std::uint64_t ticket, std::function<void()> work);

// Sleeps for the delay on a detached thread, then posts the work.
void post_after(AppHandle const& app, std::chrono::milliseconds delay, std::function<void()> work);

} // namespace vorna::lib
