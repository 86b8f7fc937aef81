/*
 * Runs the application on a headless platform over a temporary tree and lets a test drive its
 * popdown window. Page events are gathered as they arrive, while work posted to the main loop
 * waits until a test runs it through run_posted or run_posted_until. Opening the window goes
 * through the same toggle and win_show command each time, followed by a run of the posted work.
 */
#include "tests/support/app/popdown_run.h"

#include "src/popdown/activation.h"
#include "src/pinchdiag/pinchdiag.h"
#include "src/popdown/popdown.h"
#include "src/popdown/window_events.h"
#include "tests/support/guide_seen.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <stdexcept>

namespace vorna::testing {

namespace {

// Also clears state that outlives a single run, before the application is built. The event
// callback keeps a reference to events, which must therefore outlive the application.
TestAppOptions popdown_options(TempTree const& tree, std::vector<std::string> arguments, config::RunMode mode,
    std::vector<PageEventSeen>& events)
{
    lib::set_chooser_open(false);
    pinchdiag::reset_for_tests();
    return {
        .mode = mode,
        .environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}},
        .arguments = std::move(arguments),
        // The window code's events; the engine's scans go on meanwhile and
        // tell the page of themselves whenever they end.
        .on_event = [&events](api::PageEvent const& event) {
            if (!event.name.starts_with("vorna://scan"))
                events.push_back({std::string(event.name), event.payload});
        },
    };
}

} // namespace

// m_tree and m_events are used while m_app is being built, so they must be declared before it.
PopdownRun::PopdownRun(std::vector<std::string> arguments, config::RunMode mode, GuideSeen seen)
    : m_app(popdown_options(m_tree, std::move(arguments), mode, m_events))
{
    // Written before start, so the application finds it when it comes up.
    if (mode == config::RunMode::Real && seen == GuideSeen::Yes)
        write_guide_seen(m_tree.path("home/.config"));
    if (auto started = m_app.start(); !started)
        throw std::runtime_error("the application did not start: " + started.error());
}

platform::headless::HeadlessWindow& PopdownRun::main()
{
    return *m_app.platform().headless_window("main");
}

bool PopdownRun::logged(std::string const& line) const
{
    return times_logged(line) > 0;
}

std::size_t PopdownRun::times_logged(std::string const& line) const
{
    // Counts whole lines equal to the given one; a line that merely contains it does not count.
    return static_cast<std::size_t>(std::ranges::count(lines(), line));
}

std::vector<PageEventSeen> PopdownRun::events(std::string const& name) const
{
    std::vector<PageEventSeen> found;
    for (auto const& event : m_events) {
        // An empty name selects every gathered event.
        if (name.empty() || event.name == name)
            found.push_back(event);
    }
    return found;
}

void PopdownRun::run_posted()
{
    m_app.platform().headless_app().run_posted();
}

bool PopdownRun::run_posted_until(std::function<bool()> const& done)
{
    // A steady clock keeps the two-second limit free of changes to the system time.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // Sleeps only when nothing was waiting, so a chain of posted tasks runs without pauses.
        if (m_app.platform().headless_app().run_posted() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more, so a condition met just as the time ran out still counts.
    return done();
}

void PopdownRun::open_as_person(std::string_view cause, lib::WindowFrame frame)
{
    // The cause is noted before the toggle, so it is already in place when the window opens.
    lib::note_show_cause(handle(), cause);
    lib::toggle_popdown(handle(), platform::Rect {1200, 0, 24, 24});
    (void)show(frame);
}

Result<bridge::Answer> PopdownRun::show(lib::WindowFrame frame, bool attached)
{
    auto answer = m_app.invoke("win_show", {{"x", frame.x}, {"y", frame.y}, {"w", frame.w}, {"h", frame.h},
        {"attached", attached}});
    run_posted();
    return answer;
}

void PopdownRun::forget_last_hide()
{
    // Makes the window look as if it had never been hidden, so a test need not wait after a hide.
    state().window.change([](lib::WindowBlock& block) { block.last_hidden_at.reset(); });
}

} // namespace vorna::testing
