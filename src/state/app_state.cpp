/*
 * Holds the states that commands and threads share. Set-up registers each state once, and others
 * then fetch it as a shared pointer; one lock guards the four slots, not the contents of the
 * states behind them.
 */
#include "src/state/app_state.h"

#include <cstdio>
#include <cstdlib>

namespace vorna::lib {

namespace {

template <class T>
void keep_first(std::mutex& lock, std::shared_ptr<T>& slot, std::shared_ptr<T> state)
{
    std::lock_guard guard(lock);
    // A later registration is dropped, so pointers already handed out keep naming the current
    // state.
    if (!slot)
        slot = std::move(state);
}

template <class T>
std::shared_ptr<T> required(std::mutex& lock, std::shared_ptr<T> const& slot, char const* name)
{
    std::lock_guard guard(lock);
    if (!slot) {
        std::fprintf(stderr, "agent-vorna: %s asked for before it was registered\n", name);
        // Ends the program with the missing state's name, so callers need no null check.
        std::abort();
    }
    // The copy is made under the lock and shares ownership with the slot.
    return slot;
}

} // namespace

LiveSettings live_settings_from(config::Config const& config)
{
    // Filled by position, so the order must match the fields of LiveSettings.
    return {config.default_scale, config.shortcut, config.menubar, config.menubar_icon, config.appearance, config.size,
        config.account_names, config.names_width};
}

bool has_real_data(config::Config const& config)
{
    return !config.standin && !config.selftest;
}

// Members are set in the order they are declared, so run_config must stay ahead of saving, live
// and replies_mode, which read it; the parameter has been moved from by then.
AppState::AppState(config::Config config, std::string data, std::string cache, std::shared_ptr<api::Engine> handle)
    : run_config(std::move(config))
    , data_dir(std::move(data))
    , cache_dir(std::move(cache))
    , engine(std::move(handle))
    , saving(has_real_data(run_config))
    , live(live_settings_from(run_config))
    , replies_mode(run_config.replies)
{
}

std::optional<bool> mine_flag_from_args(std::vector<std::string> const& arguments)
{
    // The first exact match wins: "--mine=off --mine=on" gives false. No match gives none, which
    // is distinct from off.
    for (auto const& argument : arguments) {
        if (argument == "--mine=on")
            return true;
        if (argument == "--mine=off")
            return false;
    }
    return std::nullopt;
}

void SharedStates::register_update(std::shared_ptr<UpdateState> state)
{
    keep_first(m_lock, m_update, std::move(state));
}

void SharedStates::register_mine(std::shared_ptr<MineState> state)
{
    keep_first(m_lock, m_mine, std::move(state));
}

void SharedStates::register_open_in(std::shared_ptr<OpenInState> state)
{
    keep_first(m_lock, m_open_in, std::move(state));
}

void SharedStates::register_app(std::shared_ptr<AppState> state)
{
    keep_first(m_lock, m_app, std::move(state));
}

std::shared_ptr<UpdateState> SharedStates::update() const
{
    return required(m_lock, m_update, "the update state");
}

std::shared_ptr<MineState> SharedStates::mine() const
{
    return required(m_lock, m_mine, "the Make-it-mine state");
}

std::shared_ptr<OpenInState> SharedStates::open_in() const
{
    return required(m_lock, m_open_in, "the Open-in state");
}

std::shared_ptr<AppState> SharedStates::app() const
{
    return required(m_lock, m_app, "the application state");
}

// Lets a caller ask first where mine() would end the program. Slots are not emptied again, so a
// true answer stays true.
bool SharedStates::has_mine() const
{
    std::lock_guard guard(m_lock);
    return m_mine != nullptr;
}

bool SharedStates::has_app() const
{
    std::lock_guard guard(m_lock);
    return m_app != nullptr;
}

bool SharedStates::has_update() const
{
    std::lock_guard guard(m_lock);
    return m_update != nullptr;
}

} // namespace vorna::lib
