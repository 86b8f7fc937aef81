/*
 * Checks for an update, installs it and restarts into it, with the check and the installing on the
 * blocking pool. A real run works with the updater's world and state; a run with a test root
 * answers from a pretended state, refuses, or writes down that a restart was asked for. The
 * pretended answer that debug_update_fake stores is what a later check in a test run reads.
 */
#include "src/bridge/update_commands.h"

#include "src/bridge/helpers.h"
#include "src/state/launch_clock.h"
#include "src/setup/update_setup.h"
#include "src/updates/restart.h"

namespace vorna::bridge {

namespace {

bool in_test_run(CommandContext const& context)
{
    return context.app.states.app()->run_config.test_root.has_value();
}

// The status of a check in this run: the network in a real run; in a test
// run the self-tests' pretended answer, or "off".
updates::UpdateStatus status_now(CommandContext const& context)
{
    auto const update = context.app.states.update();
    auto const& current = update->world.current_version;
    // Stays true only where check_for_update was asked; the two pretended answers clear it and so
    // leave no line in the log.
    bool from_check = true;
    updates::UpdateStatus status;
    if (!in_test_run(context)) {
        status = updates::check_for_update(update->world, update->state, false);
    } else {
        auto const fake = update->state.fake_answer();
        if (std::holds_alternative<updates::NoUpdate>(fake)) {
            status = updates::status_current(current);
            from_check = false;
        } else if (auto const* version = std::get_if<std::string>(&fake)) {
            status = updates::status_available(current, *version);
            from_check = false;
        } else {
            status = updates::check_for_update(update->world, update->state, true);
        }
    }
    if (from_check)
        lib::log_line("update check: " + std::string(updates::word_text(status.state)));
    return status;
}

// Ends the run so that the installed program starts in its place.
void restart_into_installed(CommandContext const& context)
{
    // The program to start is handed over before the quit is posted, so the request is in place
    // when the run ends. The quit is posted and not called directly because update_install_task
    // gets here on a pool thread.
    updates::ask_restart(lib::restart_program(*context.app.states.update()));
    auto& app = context.app.platform.app();
    app.post([&app] { app.quit(0); });
}

} // namespace

void update_check_task(CommandContext const& context, Responder respond)
{
    context.runtime.spawn_blocking([context, respond = std::move(respond)] {
        auto const status = status_now(context);
        respond(JsonAnswer {updates::update_state_json(status)});
    });
}

void update_install_task(CommandContext const& context, Arguments const& args, Responder respond)
{
    // Checked before the test-run refusal, so a call without a usable version gets the argument's
    // own error in either kind of run.
    auto version = args.text("version");
    if (!version)
        return respond(std::unexpected(version.error()));
    if (in_test_run(context))
        return respond(fail(std::string(kNotInstalledInTestRun)));
    lib::log_line("update: installing");
    // The task outlives this call, so it owns its context, version and respond instead of
    // borrowing them.
    context.runtime.spawn_blocking([context, version = *version, respond = std::move(respond)] {
        auto const update = context.app.states.update();
        auto installed = updates::install_update_quietly(update->world, update->state, version, false);
        if (!installed)
            return respond(fail(installed.error()));
        // The page's request stays open: the program restarts.
        restart_into_installed(context);
    });
}

Result<Answer> update_restart(CommandContext const& context)
{
    auto const state = context.app.states.app();
    // Comes before the look for an installed version, so a test run can ask for a restart with no
    // update waiting.
    if (in_test_run(context)) {
        VORNA_TRY(append_fake_log(fake_sender_log_path(*state), nlohmann::json {{"restart", "asked"}}));
        return null_answer();
    }
    if (!context.app.states.update()->state.installed_version())
        return fail(std::string(kNoUpdateWaiting));
    lib::log_line("restart to update, from the window's menu");
    restart_into_installed(context);
    return null_answer();
}

Result<Answer> debug_update_fake(CommandContext const& context, Arguments const& args)
{
    auto const version = VORNA_TRY(args.optional_text("version"));
    auto const clear = VORNA_TRY(args.optional_flag("clear"));
    auto& state = context.app.states.update()->state;
    // clear wins over version. {"version": "2.0"} makes the next check in a test run report 2.0 as
    // available, no members at all make it report the current version, and {"clear": true,
    // "version": "2.0"} only removes the pretended answer.
    if (clear.value_or(false))
        state.set_fake_answer(std::monostate {});
    else if (version)
        state.set_fake_answer(*version);
    else
        state.set_fake_answer(updates::NoUpdate {});
    return null_answer();
}

} // namespace vorna::bridge
