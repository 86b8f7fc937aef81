/*
 * Runs the periodic update check: a loop sleeps, wakes, and lets each wake decide whether a check
 * is due. The outcome of a check is either told to the page as an event or, when the switches
 * allow, leads straight to a quiet install. Once a version is installed the wakes do nothing more,
 * since it takes effect at the next start.
 */
#include "src/updates/updater.h"

#include <condition_variable>
#include <mutex>

namespace vorna::updates {

// With last 1000, now 1899 is not due and 1900 is. A last of 0 wraps to the largest value, and a
// last after now fails the first comparison, so both are due.
bool check_due(std::uint64_t last, std::uint64_t now)
{
    // In unsigned arithmetic: none yet (0), the clock went back, or 900 s since.
    return !(last - 1 < now && now - last < kCheckEverySecs);
}

void scheduler_wake(UpdateWorld const& world, UpdateState& state, UpdateEventSink const& send)
{
    auto const last = state.last_check_secs.load();
    if (!world.switches().auto_check || state.installed_version())
        return;
    if (!check_due(last, world.wall_secs()))
        return;
    auto const status = check_for_update(world, state, false);
    world.say("scheduled update check: " + std::string(word_text(status.state)));

    // Read again because a switch may have changed while the check ran.
    auto const switches = world.switches();
    bool const auto_install = switches.auto_check && switches.auto_install;
    switch (status.state) {
    case UpdateWord::Available: {
        auto const& version = *status.available;
        if (state.installed_version() == version)
            return;
        if (!auto_install || switches.outside_applications) {
            send("vorna://update-ready", update_state_json(status));
            return;
        }
        auto installed = install_update_quietly(world, state, version, true);
        if (!installed) {
            send("vorna://update-ready", update_state_json(status));
            return;
        }
        world.say("update " + *installed + " installed quietly; restart to update");
        send("vorna://update-installed", installed_event_json(*installed));
        return;
    }
    case UpdateWord::Current:
        send("vorna://update-cleared", update_state_json(status));
        return;
    case UpdateWord::Error:
        // An error that still carries a pending version leaves the page's notice standing.
        if (!status.available)
            send("vorna://update-cleared", update_state_json(status));
        return;
    default:
        return;
    }
}

void sleep_unless_stopped(std::chrono::seconds span, std::stop_token const& stop)
{
    std::mutex lock;
    std::condition_variable_any wake;
    std::unique_lock held(lock);
    // Woken early only by the stop; a spurious wake sleeps on for the rest.
    wake.wait_for(held, stop, span, [] { return false; });
}

void run_update_scheduler(UpdateWorld const& world, UpdateState& state, UpdateEventSink const& send,
    SchedulerSleep const& sleep, std::stop_token stop)
{
    // A stop during this first sleep ends the loop before any check.
    sleep(kFirstWake, stop);
    while (!stop.stop_requested()) {
        scheduler_wake(world, state, send);
        sleep(kWakeEvery, stop);
    }
}

} // namespace vorna::updates
