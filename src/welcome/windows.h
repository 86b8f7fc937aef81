#pragma once

// Opening the welcome-family windows and what happens around them: the
// window made on welcome.html with its window.__WELCOME, brought forward
// under the pointer; the launch-time choice of a window; the watcher that
// counts a welcome or What's New window as seen after two seconds in view;
// closing, and what a dismissal records and opens afterwards.

#include "engine/foundations/result.h"
#include "src/state/app_handle.h"
#include "src/welcome/in_view.h"
#include "src/welcome/kinds.h"

#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::welcome {

// What the welcome test drive reads and pretends; nothing is saved.
struct WelcomeProcess {
    std::atomic<bool> launch_window_opened {false};
    std::atomic<std::uint32_t> windows_seen_count {0};
    std::atomic<bool> item_hidden_pretend {false};
    std::mutex in_view_lock;
    std::optional<ViewFlags> in_view_pretend; // under in_view_lock
};
WelcomeProcess& process();

// Read from the running application; main thread.
WelcomeFacts gather_facts(lib::AppHandle const& app);

// Opens the window of the kind, or shows and fronts the one open (the page
// is then ignored). Main thread.
[[nodiscard]] Result<void> open_welcome_window(lib::AppHandle const& app, WelcomeKind kind, std::uint32_t page);

// The launch message's window: the guide while it is due, What's New, or
// nothing. Main thread.
void open_launch_window(lib::AppHandle const& app);
// The welcome thread's job: kind 3 asks the launch message, 0 to 2 open that
// kind at the page. Main thread.
void launch_window_job(lib::AppHandle const& app, std::uint32_t kind, std::uint32_t page);

// Closes About if it is open and opens the kind, on the main thread, soon;
// fails only when the job cannot be posted.
[[nodiscard]] Result<void> request_open_window(lib::AppHandle const& app, WelcomeKind kind, std::uint32_t page);
// Destroys the window of the label, if there is one; no close request follows.
void close_window(lib::AppHandle const& app, std::string_view label);

// What's New closed or done: seen (once per process).
void whatsnew_dismissed(std::string_view label);
// The guide finished, skipped or closed ("finished", "skipped", "closed"):
// seen, logged, and (unless quiet) the pop-down opens 250 ms later.
void guide_dismissed(lib::AppHandle const& app, std::string_view word);

// The window events of the welcome-family windows. Main thread.
void on_welcome_window_event(lib::AppHandle const& app, std::string const& label, platform::WindowEvent const& event);

// The watcher of one shown welcome or What's New window, on its own thread.
// It asks the main thread only through the run's gate for delayed work, so
// it ends, without recording anything, once the run's loop has closed.
void track_in_view(lib::AppHandle const& app, std::string label, bool whats_new);
void watch_in_view(lib::AppHandle const& app, std::shared_ptr<lib::AppState> const& state, std::uint64_t ticket,
    std::string label, bool whats_new);

// The entry the lower floors reach through AppHandle::open_side_window.
[[nodiscard]] Result<void> open_side_window(lib::AppHandle const& app, std::uint32_t kind, std::uint32_t page);

// The kind and page of --about, --whatsnew, --welcome or --welcome=<n>, the
// first of them given; none without one (or with a page that is no u32).
struct LaunchWindowChoice {
    std::uint32_t kind = kLaunchMessageKind;
    std::uint32_t page = 1;
    bool operator==(LaunchWindowChoice const&) const = default;
};
std::optional<LaunchWindowChoice> window_flag(std::vector<std::string> const& arguments);
// The flag's choice; else the launch message's, only in a real run that is
// not quiet and whose message is not none.
std::optional<LaunchWindowChoice> launch_window_choice(std::vector<std::string> const& arguments, bool real_run,
    bool quiet, launch::LaunchMessage const& message);

// Waits 500 ms on its own thread and then posts the launch window's job.
void start_welcome_thread(lib::AppHandle const& app, std::vector<std::string> const& arguments);

} // namespace vorna::welcome
