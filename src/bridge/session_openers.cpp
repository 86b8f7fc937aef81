/*
 * Decides whether a session's steps are logged or really carried out; opener_in_use takes the
 * configuration from the app's current state and returns a new opener that its caller owns.
 */
#include "src/bridge/session_openers.h"

#include "engine/foundations/homes.h"
#include "src/bridge/helpers.h"
#include "src/open/scripts.h"
#include "src/platform/guard.h"

namespace vorna::bridge {

bool uses_fake_opener(config::Config const& config)
{
    return config.test_root || config.fake_opener;
}

std::string agy_program(config::Config const& config)
{
    return open::agy_command(config.agy_path, scanner::process_env("PATH"), scanner::process_env("HOME"));
}

std::unique_ptr<open::SessionOpener> opener_in_use(lib::AppHandle& app)
{
    auto const state = app.states.app();
    auto const& config = state->run_config;
    // Returning here keeps the guard's gate and the session desktop out of fake runs altogether.
    if (uses_fake_opener(config))
        return std::make_unique<open::FakeSessionOpener>(fake_sender_log_path(*state));
    open::RunGate gate {platform::guard_allows_side_effects, platform::guard_refuse_activate_other};
    return std::make_unique<open::SystemSessionOpener>(app.platform.session_desktop(), std::move(gate),
        state->cache_dir, agy_program(config));
}

} // namespace vorna::bridge
