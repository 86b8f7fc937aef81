/*
 * Handles the two moments outside normal running: the end of the loop, where the tally is written,
 * and a second launch, which opens the pop-down unless it is already showing.
 */
#include "src/setup/run_events.h"

#include "engine/service/api/listener.h"
#include "engine/service/tally/tally.h"
#include "src/state/launch_clock.h"
#include "src/popdown/popdown.h"

namespace vorna::lib {

void on_exit(AppState& state)
{
    auto& engine = *state.engine;
    auto const now = static_cast<double>(api::engine_now_ms(engine)) / 1000.0;
    std::optional<std::string> line;
    {
        auto tally = tally::load_tally(*engine.tally);
        // An unchanged tally is not marked urgent, so an exit without new counts forces no write.
        if (tally->dirty)
            tally->urgent = true;
        auto saved = tally::save_tally(tally, now);
        // A failed save is logged too: the person's counts stay in the old
        // file, and the line says why.
        line = saved ? *saved : std::optional<std::string>(saved.error());
    }
    if (line)
        api::engine_log(engine, *line);
}

void on_reopen(AppHandle& app)
{
    auto state = app.states.app();
    if (state->run_config.test_root)
        return;
    // The toggle below would hide a visible window, so that case returns first. The cause is noted
    // before the toggle that shows the window.
    auto* main = app.platform.windows().find("main");
    if (main && main->facts().visible) {
        log_line("the app was opened again");
        return;
    }
    log_line("the app was opened again: showing the window");
    note_show_cause(app, kCauseReopened);
    toggle_popdown(app, std::nullopt);
}

} // namespace vorna::lib
