#include "src/lib/guard_check.h"

#include "src/config/run_flags.h"
#include "src/lib/app_state.h"
#include "src/platform/guard.h"
#include "src/platform/platform.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vorna::lib {

namespace {

constexpr std::array<std::string_view, 8> kAttempts = {
    "activate", "give_back", "key", "front", "show", "tray", "shortcut", "login"};
constexpr std::array<std::string_view, 3> kSides = {"left", "right", "above"};

bool known(auto const& names, std::string const& name)
{
    return std::ranges::find(names, std::string_view(name)) != names.end();
}

// A name outside the table is refused as such; one in it is not tried by
// this build, and says so rather than answering as if it had been.
Result<void> refuse_unbuilt(std::optional<std::string> const& attempt, std::optional<std::string> const& simulate)
{
    if (simulate) {
        if (!known(kSides, *simulate))
            return fail("no such side: " + *simulate);
        return fail("not in this build: a display added " + *simulate);
    }
    if (attempt) {
        if (!known(kAttempts, *attempt))
            return fail("no such attempt: " + *attempt);
        return fail("not in this build: the attempt " + *attempt);
    }
    return {};
}

} // namespace

Result<nlohmann::json> guard_self_check(AppHandle const& app, std::optional<std::string> const& attempt,
    std::optional<std::string> const& simulate)
{
    auto const state = app.states.app();
    auto const& config = state->run_config;
    auto const mode = config::published_run_mode().value_or(config::RunMode::Real);
    if (!config.test_root || !config.quiet || mode != config::RunMode::Test)
        return fail(std::string(kTestRunsOnly));
    VORNA_TRY(refuse_unbuilt(attempt, simulate));

    auto& platform = app.platform;
    // A quiet run never hands the shortcut to the desktop (its tests drive
    // the handler), so "usable" is not "registered" there.
    bool const shortcut_registered = state->shortcut_ok.load() && !config.quiet;
    auto const counts = platform::guard_counts();
    // nlohmann's object keeps its keys in byte order.
    return nlohmann::json {
        {"app_active", platform.focus().signals().app_active},
        {"attempt", nullptr},
        {"has_test_folder", config.test_root.has_value()},
        {"made_invisible_late", counts.made_invisible_late},
        {"menu_bar_item", platform.tray().exists()},
        {"moved_off_before_showing", counts.moved_off_before_showing},
        {"refused", platform::guard_refusal_counts()},
        {"run", config::run_mode_name(mode)},
        {"screen_changes", counts.screen_changes},
        {"shortcut_registered", shortcut_registered},
        {"windows", platform::window_snapshots_json(platform.windows(), platform.displays())},
        {"windows_on_a_display",
            platform::guard_visible_window(platform.windows(), platform.displays(), platform::SweepFix::No)},
    };
}

} // namespace vorna::lib
