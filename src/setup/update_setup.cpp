/*
 * Connects the update code to the running application. start_updates registers the update state,
 * fills in its world and, in a run with real data and no test folder, starts the scheduler's
 * thread. Events travel back through a sink that posts them to the main thread; the sink refers to
 * the application handle, which must therefore outlive that thread.
 */
#include "src/setup/update_setup.h"

#include "src/config/buildinfo.h"
#include "src/state/launch_clock.h"
#include "src/updates/restart.h"

#include <filesystem>

namespace vorna::lib {

namespace {

constexpr std::string_view kUpdatesFile = "updates.json";

// The scheduler's events reach the page on the main thread.
updates::UpdateEventSink page_events(AppHandle& app)
{
    return [&app](std::string_view name, std::string payload) {
        // The name arrives as a view, so it is copied into a string: the posted work runs later,
        // when the view may be gone.
        app.platform.app().post([&app, name = std::string(name), payload = std::move(payload)] {
            if (app.send_event)
                app.send_event({name, payload});
        });
    };
}

updates::UpdateWorld world_for(std::shared_ptr<AppState> const& state)
{
    return {
        .feed = updates::built_in_feed(),
        .fetcher = updates::https_fetcher(),
        .current_version = std::string(buildinfo::kAppVersion),
        .installed_folder = updates::running_program_folder().value_or(""),
        .switches = [state] { return update_switches(*state); },
        .wall_secs = updates::system_wall_secs,
        .say = updates::say_on_stderr,
    };
}

} // namespace

updates::UpdateSwitches update_switches(AppState const& state)
{
    // One copy under the lock, so the three values belong to the same moment.
    auto const switches = state.switches.copy();
    return {.auto_check = switches.auto_update_check,
        .auto_install = switches.auto_install,
        .outside_applications = switches.outside_applications};
}

std::string restart_program(UpdateState const& update)
{
    return (std::filesystem::path(update.world.installed_folder) / updates::kProgramName).string();
}

std::jthread start_updates(AppHandle& app, std::shared_ptr<AppState> const& state)
{
    // An update state registered earlier is kept, so the one to fill is fetched back.
    app.states.register_update(std::make_shared<UpdateState>());
    auto const update = app.states.update();
    // Filled without a lock, hence before the thread starts, and before the early return so that
    // runs without a scheduler have it too.
    update->world = world_for(state);

    auto const& config = state->run_config;
    if (config.test_root || !has_real_data(config)) {
        log_line("updates: no automatic check in this run");
        return {};
    }
    auto const path = (std::filesystem::path(state->data_dir) / kUpdatesFile).string();
    update->state.with([&](updates::UpdateFields& fields) { fields.updates_path = path; });
    auto sink = page_events(app);
    // The scheduler watches the update state's stop source, not the thread's own; the relay passes
    // the thread's stop on to it.
    std::jthread scheduler([update, sink = std::move(sink)](std::stop_token stop) {
        // Ending the thread ends a fetch in flight too.
        std::stop_callback relay(stop, [update] { update->state.ending.request_stop(); });
        updates::run_update_scheduler(update->world, update->state, sink, updates::sleep_unless_stopped,
            update->state.ending.get_token());
    });
    log_line(update_switches(*state).auto_check ? "updates: checked at launch, every 15 minutes, and when asked"
                                                : "updates: only when asked (automatic checks are off)");
    return scheduler;
}

} // namespace vorna::lib
