/*
 * Answers the page's requests to read and replace the engine's mine document, and a test run's
 * hook on the same store. The functions reach that store through store_of. Reading and saving ask
 * mine_enabled before they touch it: reading then answers null, saving fails. A save replaces the
 * document first and takes the snapshot afterwards, so the page gets the view as stored.
 */
#include "src/bridge/mine_commands.h"

#include "engine/service/api/api.h"
#include "engine/service/mine/mine.h"
#include "src/config/run_flags.h"
#include "src/state/launch_clock.h"

#include <fmt/format.h>

namespace vorna::bridge {

using nlohmann::json;

namespace {

mine::MineStore& store_of(lib::MineState const& mine)
{
    return mine.engine->mine;
}

double now_seconds(lib::MineState const& mine)
{
    // The divisor is a double to keep the fraction: 1500 ms becomes 1.5 seconds, not 1.
    return static_cast<double>(api::engine_now_ms(*mine.engine)) / 1000.0;
}

json switch_report(lib::MineState const& mine)
{
    auto report = mine::files_report(store_of(mine));
    auto flag = lib::mine_flag_from_args(config::process_arguments());
    report["on"] = mine_enabled(mine);
    report["constant"] = true;
    // The flag is only reported here; mine_enabled does not look at it.
    report["flag"] = flag ? json(*flag) : json(nullptr);
    return report;
}

} // namespace

bool mine_enabled(lib::MineState const& mine)
{
    if (!mine.in_test_run)
        return true;
    auto const switch_on = mine.override_on.copy();
    // Unset and true both mean on; only a held false means off.
    return !switch_on || *switch_on;
}

std::optional<json> mine_view(lib::MineState const& mine)
{
    if (!mine_enabled(mine))
        return std::nullopt;
    return mine::snapshot(store_of(mine));
}

Result<Answer> mine_get_command(lib::MineState const& mine)
{
    if (!mine_enabled(mine))
        return null_answer();
    return JsonAnswer {mine::snapshot_text(store_of(mine))};
}

Result<Answer> mine_set_command(lib::MineState const& mine, Arguments const& args,
    std::shared_ptr<mine::MineDocument> const& read_ahead)
{
    // The page's whole document, read in place: copying it costs as much as reading it.
    auto document = VORNA_TRY(args.value_in_place("doc"));
    // An error from reading doc has already returned, whether the layer is on or off.
    if (!mine_enabled(mine))
        return fail(std::string(kMineSwitchedOff));
    // With a read-ahead document the place in args holds null, so the two sources must not be
    // swapped. The shared document is handed over by move; the caller should not read it
    // afterwards.
    auto saved = read_ahead
        ? VORNA_TRY(mine::replace_document(store_of(mine), std::move(*read_ahead), now_seconds(mine)))
        : VORNA_TRY(mine::replace_document(store_of(mine), document.get(), now_seconds(mine)));
    auto view = mine::snapshot_text(store_of(mine));
    lib::log_line(fmt::format("make it mine: saved ({} pins, {} projects, {} groups)", saved.pins, saved.projects,
        saved.groups));
    return JsonAnswer {std::move(view)};
}

Result<Answer> debug_mine_command(lib::MineState& mine, Arguments const& args)
{
    auto action = VORNA_TRY(args.text("action"));
    auto text = VORNA_TRY(args.optional_text("text"));
    if (!mine.in_test_run)
        return fail(std::string(kOnlyInTestRun));
    auto& store = store_of(mine);
    if (action == "on" || action == "off" || action == "default") {
        mine.override_on.change([&](std::optional<bool>& on) {
            // "default" clears the override, which mine_enabled counts as on.
            on = action == "default" ? std::nullopt : std::optional<bool>(action == "on");
        });
    } else if (action == "write") {
        VORNA_TRY(mine::write_raw_file(store, text.value_or("")));
    } else if (action == "remove") {
        VORNA_TRY(mine::remove_files(store));
    } else if (action == "reload") {
        mine::forget_loaded(store);
    } else if (action != "files") {
        return fail(std::string(kUnknownAction));
    }
    return json_answer(switch_report(mine));
}

} // namespace vorna::bridge
