/*
 * Handles the events of window "main" and runs the delayed work of the window code. A lost focus
 * goes to the blur rule, which hides the docked pop-down at once or has blur_recheck decide later
 * through post_after. Each delayed action carries the ticket of the event loop it was started
 * under, and post_on_ticket drops it when that loop has since been closed or replaced.
 */
#include "src/popdown/window_events.h"

#include "src/popdown/activation.h"
#include "src/popdown/popdown.h"

#include <atomic>
#include <thread>

namespace vorna::lib {

namespace {

constexpr auto kRecentActivation = std::chrono::milliseconds(700);
constexpr auto kBlurRecheckDelay = std::chrono::milliseconds(350);
constexpr auto kChooserSettleDelay = std::chrono::milliseconds(600);

std::atomic<bool> chooser_is_open {false};

} // namespace

void on_window_event(AppHandle const& app, std::string_view label, platform::WindowEvent const& event)
{
    if (label != "main")
        return; // the welcome-family windows handle their own events
    using Kind = platform::WindowEvent::Kind;
    switch (event.kind) {
    case Kind::Moved:
        emit_app_event(app, "vorna://moved");
        return;
    case Kind::CloseRequested:
        // The window stays: a close request only hides it.
        hide_popdown(app, "close");
        return;
    case Kind::FocusChanged:
        if (!event.focused)
            apply_blur_rule(app);
        return;
    }
}

void apply_blur_rule(AppHandle const& app)
{
    auto const state = app.states.app();
    if (!state->docked.load() || state->run_config.selftest || chooser_is_open.load())
        return;
    auto const asked = last_activation_request(app);
    // Focus lost 500 ms after a request for activation may still come back, so it is checked
    // again; at 800 ms the window is hidden now.
    if (asked && std::chrono::steady_clock::now() - *asked < kRecentActivation) {
        blur_recheck(app);
        return;
    }
    hide_popdown(app, "blur");
}

void blur_recheck(AppHandle const& app)
{
    post_after(app, kBlurRecheckDelay, [&app] {
        auto* main = main_window(app);
        if (!main)
            return;
        auto const facts = main->facts();
        if (facts.visible && !facts.focused && app.states.app()->docked.load())
            hide_popdown(app, "blur");
    });
}

bool chooser_open()
{
    return chooser_is_open.load();
}

void set_chooser_open(bool open)
{
    chooser_is_open.store(open);
}

void clear_chooser_open_later()
{
    // This thread touches just the file's own atomic, so it needs neither a ticket nor the main
    // loop.
    std::thread([] {
        std::this_thread::sleep_for(kChooserSettleDelay);
        chooser_is_open.store(false);
    }).detach();
}

void open_delayed_actions(AppState& state, platform::App& app)
{
    state.delayed_actions.change([&](DelayedGate& gate) {
        gate.app = &app;
        // Opening and closing both raise the ticket: work begun under ticket 1 is refused after
        // the close (2) and also after a new opening (3).
        ++gate.ticket;
    });
}

void close_delayed_actions(AppState& state)
{
    state.delayed_actions.change([](DelayedGate& gate) {
        gate.app = nullptr;
        ++gate.ticket;
    });
}

std::uint64_t delayed_actions_ticket(AppState const& state)
{
    return state.delayed_actions.copy().ticket;
}

bool post_on_ticket(AppState& state, std::uint64_t ticket, std::function<void()> work)
{
    bool posted = false;
    // The test and the post share one change, so the loop that was checked is the one posted to.
    state.delayed_actions.change([&](DelayedGate& gate) {
        if (!gate.app || gate.ticket != ticket)
            return;
        gate.app->post(std::move(work));
        posted = true;
    });
    return posted;
}

void post_after(AppHandle const& app, std::chrono::milliseconds delay, std::function<void()> work)
{
    auto state = app.states.app();
    // Read before the thread starts; read after the sleep, it could match a later loop.
    auto const ticket = delayed_actions_ticket(*state);
    // sleep_for continues after a signal for the time that is left.
    std::thread([state = std::move(state), ticket, delay, work = std::move(work)]() mutable {
        std::this_thread::sleep_for(delay);
        (void)post_on_ticket(*state, ticket, std::move(work));
    }).detach();
}

} // namespace vorna::lib
