/*
 * Carries each call of a page to the handler for its name and brings the answer back.
 * dispatch_command finds the route in kRoutes and makes the checks common to all routes: the
 * window, repeated arguments and nesting depth. A Runs::Now handler then runs and answers on the
 * caller's thread, while a Runs::Task route moves the call into a runtime task whose answer is
 * posted back through the platform's app. Handlers decode their arguments through Request::args,
 * and the first refusal ends them before they act. A route's gate takes effect only where its
 * handler calls Request::gated, so a new gated route needs that call too.
 */
#include "src/bridge/dispatch.h"

#include "engine/service/api/commands.h"
#include "engine/service/api/listener.h"
#include "src/bridge/agent_folder_commands.h"
#include "src/bridge/arguments.h"
#include "src/bridge/boot.h"
#include "src/bridge/catalog_commands.h"
#include "src/bridge/diagnostics_commands.h"
#include "src/bridge/helpers.h"
#include "src/bridge/hidden_commands.h"
#include "src/bridge/inline_commands.h"
#include "src/bridge/mine_commands.h"
#include "src/bridge/open_in_commands.h"
#include "src/bridge/route_info_commands.h"
#include "src/bridge/score_export.h"
#include "src/bridge/session_commands.h"
#include "src/bridge/tally_command.h"
#include "src/bridge/target_commands.h"
#include "src/bridge/tour_commands.h"
#include "src/bridge/turns_command.h"
#include "src/bridge/update_commands.h"
#include "src/config/buildinfo.h"
#include "src/inputdiag/inputdiag.h"
#include "src/selftest/carry_over_check.h"
#include "src/diagnostics/diagnostics.h"
#include "src/diagnostics/window_report.h"
#include "src/selftest/guard_check.h"
#include "src/popdown/popdown.h"
#include "src/state/settings.h"
#include "src/selftest/soak.h"
#include "src/pointer/synthetic_input.h"
#include "src/tray/tray_state.h"
#include "src/popdown/window_commands.h"
#include "src/pointer/window_move.h"
#include "src/pointer/window_resize.h"
#include "src/welcome/commands.h"
#include "src/welcome/test_drive.h"
#include "src/welcome/windows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <thread>

namespace vorna::bridge {

namespace {

// One call on its way through its route: what the handler decodes from,
// and the gate it passes once its arguments are decoded.
struct Request {
    // Both are references: a Request lasts only as long as the handler call it was made for. Work
    // that goes on afterwards must take copies or pointers to longer-lived objects, never the
    // Request itself.
    CommandContext const& context;
    Call const& call;
    Gate gate;

    // The list of repeated members goes along so that a handler can also refuse duplicates inside
    // a nested object, as on_screen_from does.
    Arguments args() const { return Arguments(call.name, call.args, &call.repeated); }
    // Usable only once states.app() holds a state, as the pointer is dereferenced straight away.
    lib::AppState& state() const { return *context.app.states.app(); }

    Result<void> gated() const
    {
        auto const& config = state().run_config;
        // Selftest asks for a self-test run; SelftestWithTestRoot asks for a test folder as well.
        // In a self-test run without test_root, debug_tray passes and debug_focus is refused.
        bool const allowed = gate == Gate::None
            || (config.selftest && (gate == Gate::Selftest || config.test_root));
        if (!allowed)
            return std::unexpected(std::string(kOnlyInSelftest));
        return {};
    }
};

using Handler = Result<Answer> (*)(Request const&);
// A task that answers later, from work it hands on; respond may be called
// from any thread.
using LaterHandler = void (*)(Request const&, Responder respond);

// A row fills either handler or later. later is looked at only for Runs::Task, so a Runs::Now row
// must have a handler.
struct Route {
    std::string_view name;
    Runs runs;
    Gate gate;
    // Set for the handlers that dereference the call's window_label without a check;
    // dispatch_command refuses a call without a label before they run.
    bool needs_window;
    Handler handler; // none for a route that answers later
    LaterHandler later = nullptr;
};

Result<Answer> run_boot(Request const& request)
{
    return boot(request.context);
}

Result<Answer> run_scan_json(Request const& request)
{
    // Answered as bytes, so the document is not parsed or escaped again on its way to the page.
    return BytesAnswer {api::answer_scan_document(*request.state().engine)};
}

Result<Answer> run_request_scan(Request const& request)
{
    return request_scan(request.context);
}

Result<Answer> run_load_older_history(Request const& request)
{
    VORNA_TRY(api::load_older_history(request.state().engine));
    return null_answer();
}

Result<Answer> run_detail_focus(Request const& request)
{
    auto key = VORNA_TRY(request.args().optional_text("key"));
    auto& state = request.state();
    // The callback captures by reference and moves the key out, so it has to run once and before
    // this handler returns. The focused session and its generation are handed over together inside
    // the one change.
    state.window.change([&](lib::WindowBlock& block) {
        api::apply_detail_focus(block.focused_session, state.focus_generation, std::move(key));
    });
    return null_answer();
}

Result<Answer> run_get_settings(Request const& request)
{
    return json_answer(lib::settings_json(request.context.app));
}

Result<Answer> run_set_setting(Request const& request)
{
    auto args = request.args();
    auto key = VORNA_TRY(args.text("key"));
    // The value goes on as raw JSON; its type is not checked here, and a refusal from
    // apply_setting becomes the answer.
    auto value = VORNA_TRY(args.value("value"));
    return json_answer(VORNA_TRY(lib::apply_setting(request.context.app, key, std::move(value))));
}

Result<Answer> run_set_tray_state(Request const& request)
{
    auto args = request.args();
    // The record is complete before it is handed over, so a missing title or tooltip leaves the
    // tray as it was.
    lib::TrayState state;
    state.asking = VORNA_TRY(args.flag("asking"));
    state.title = VORNA_TRY(args.text("title"));
    state.tooltip = VORNA_TRY(args.text("tooltip"));
    VORNA_TRY(lib::set_tray_state(request.context.app, state));
    return null_answer();
}

Result<Answer> run_shortcut_pause(Request const& request)
{
    auto paused = VORNA_TRY(request.args().flag("paused"));
    lib::shortcut_pause(request.context.app, paused);
    return null_answer();
}

Result<Answer> run_copy_version(Request const& request)
{
    auto text = buildinfo::copied_version_text();
    // The text is answered only when the copy succeeded; otherwise the page gets the clipboard's
    // error.
    VORNA_TRY(copy_to_clipboard(request.context.app.platform.clipboard(), text, fake_log_for_copies(request.state())));
    return json_answer(text);
}

Result<Answer> run_debug_appearance(Request const& request)
{
    auto mode = VORNA_TRY(request.args().text("mode"));
    // The gate comes after the decoding, so a call with a bad argument is refused for that
    // argument even outside a self-test.
    VORNA_TRY(request.gated());
    VORNA_TRY(lib::debug_appearance(request.context.app, mode));
    return null_answer();
}

Result<Answer> run_quit_app(Request const& request)
{
    return quit_app(request.context);
}

Result<Answer> run_hidden_get(Request const& request)
{
    return bridge::hidden_state_answer(api::hidden_snapshot(*request.state().engine));
}

Result<Answer> run_hide_session(Request const& request)
{
    return bridge::hide_session_command(*request.state().engine, request.args());
}

Result<Answer> run_hide_project(Request const& request)
{
    return bridge::hide_project_command(*request.state().engine, request.args());
}

Result<Answer> run_hide_projects(Request const& request)
{
    return bridge::hide_projects_command(*request.state().engine, request.args());
}

Result<Answer> run_unhide(Request const& request)
{
    return bridge::unhide_command(*request.state().engine, request.args());
}

Result<Answer> run_hidden_prune(Request const& request)
{
    return bridge::hidden_prune_command(*request.state().engine, request.args());
}

Result<Answer> run_clear_sessions(Request const& request)
{
    return bridge::clear_sessions_command(*request.state().engine, request.args());
}

Result<Answer> run_unclear_sessions(Request const& request)
{
    return bridge::unclear_sessions_command(*request.state().engine, request.args());
}

Result<Answer> run_mine_get(Request const& request)
{
    return bridge::mine_get_command(*request.context.app.states.mine());
}

Result<Answer> run_mine_set(Request const& request)
{
    // mine_document is empty unless the document was read straight from the call's text, so the
    // command is given both it and the arguments.
    return bridge::mine_set_command(*request.context.app.states.mine(), request.args(), request.call.mine_document);
}

Result<Answer> run_debug_mine(Request const& request)
{
    return bridge::debug_mine_command(*request.context.app.states.mine(), request.args());
}

void run_history_page(Request const& request, Responder respond)
{
    // The Request ends when this returns, while the reading goes on. The task therefore gets the
    // state's shared pointer and the runtime, and decodes the arguments before it hands the
    // reading to the pool.
    bridge::history_page_task(request.context.app.states.app(), request.context.runtime, request.args(),
        std::move(respond));
}

void run_catalog_index(Request const& request, Responder respond)
{
    bridge::catalog_index_task(request.context.app.states.app(), request.context.runtime, request.args(),
        std::move(respond));
}

void run_catalog_rows(Request const& request, Responder respond)
{
    bridge::catalog_rows_task(request.context.app.states.app(), request.context.runtime, request.args(),
        std::move(respond));
}

void run_active_project_scaffolds(Request const& request, Responder respond)
{
    bridge::active_project_scaffolds_task(request.context.app.states.app(), request.context.runtime, std::move(respond));
}

void run_session_turns(Request const& request, Responder respond)
{
    bridge::session_turns_task(request.context.app.states.app(), request.context.runtime, request.args(),
        request.call.repeated, std::move(respond));
}

void run_score_export(Request const& request, Responder respond)
{
    // The window label is passed on as it is and may be empty, since this route does not require a
    // window.
    score::export_share_card(request.context.app, request.context.runtime, request.args(), request.call.window_label,
        std::move(respond));
}

void run_tally(Request const& request, Responder respond)
{
    bridge::tally_task(request.context.app.states.app(), request.context.runtime, request.args(),
        request.call.repeated, std::move(respond));
}

void run_update_check(Request const& request, Responder respond)
{
    update_check_task(request.context, std::move(respond));
}

void run_update_install(Request const& request, Responder respond)
{
    update_install_task(request.context, request.args(), std::move(respond));
}

Result<Answer> run_update_restart(Request const& request)
{
    return update_restart(request.context);
}

Result<Answer> run_debug_update_fake(Request const& request)
{
    // Here the gate comes before any argument is read, so outside a self-test the answer is the
    // gate's refusal whatever the arguments hold.
    VORNA_TRY(request.gated());
    return debug_update_fake(request.context, request.args());
}

Result<Answer> run_cleared_get(Request const& request)
{
    // cleared_marks_json already returns compact JSON text, so it is wrapped as it is; json_answer
    // would encode it a second time, as a string.
    return JsonAnswer {cleared_marks_json(api::cleared_marks_snapshot(*request.state().engine))};
}

Result<Answer> run_welcome_set(Request const& request)
{
    auto args = request.args();
    auto key = VORNA_TRY(args.text("key"));
    auto value = VORNA_TRY(args.value("value"));
    return welcome_set(request.context, key, std::move(value));
}

Result<Answer> run_window_shown(Request const& request)
{
    // The label can be dereferenced because this route's needs_window is true in kRoutes; the same
    // holds for welcome_report, window_acted and window_close.
    return window_shown(*request.call.window_label);
}

Result<Answer> run_welcome_report(Request const& request)
{
    auto report = VORNA_TRY(request.args().text("report"));
    return welcome_report(request.context, *request.call.window_label, report);
}

Result<Answer> run_welcome_done(Request const& request)
{
    auto args = request.args();
    auto skipped = VORNA_TRY(args.flag("skipped"));
    // Kept optional all the way, so that a login choice left out stays distinct from a login of
    // false.
    auto login = VORNA_TRY(args.optional_flag("login"));
    welcome::welcome_done(request.context.app, skipped, login);
    return null_answer();
}

Result<Answer> run_welcome_open(Request const& request)
{
    auto args = request.args();
    auto page = VORNA_TRY(args.optional_integer("page"));
    // The range is checked before the cast below: -1 would become page 4294967295, and 4294967296
    // would become page 0. A page left out opens page 1, and page 0 itself passes this check.
    if (page && (*page < 0 || *page > std::numeric_limits<std::uint32_t>::max()))
        return std::unexpected(args.refusal("page", "expected an unsigned 32-bit number"));
    VORNA_TRY(welcome::request_open_window(request.context.app, welcome::WelcomeKind::Welcome,
        static_cast<std::uint32_t>(page.value_or(1))));
    return null_answer();
}

Result<Answer> run_whatsnew_open(Request const& request)
{
    VORNA_TRY(welcome::request_open_window(request.context.app, welcome::WelcomeKind::WhatsNew, 1));
    return null_answer();
}

Result<Answer> run_welcome_tour(Request const& request)
{
    VORNA_TRY(welcome::welcome_tour(request.context.app));
    return null_answer();
}

Result<Answer> run_welcome_change_shortcut(Request const& request)
{
    VORNA_TRY(welcome::welcome_change_shortcut(request.context.app));
    return null_answer();
}

Result<Answer> run_welcome_found(Request const& request)
{
    return json_answer(welcome::catalog_counts(request.context.app));
}

// Pretend: {guide, last} or [guide, last], each null or left out for absent.
Result<launch::LaunchRecord> pretend_record_from(Arguments const& args, nlohmann::json const& given)
{
    nlohmann::json guide = nullptr;
    nlohmann::json last = nullptr;
    if (given.is_object()) {
        // A member left out reads as null, so the object and the array form go through the same
        // checks below.
        guide = given.value("guide", nlohmann::json(nullptr));
        // An array must hold exactly two items, with null standing for an absent one: [3,null]
        // gives a guide and no last version, while [3] is refused.
        last = given.value("last", nlohmann::json(nullptr));
    } else if (given.is_array() && given.size() == 2) {
        guide = given[0];
        last = given[1];
    } else {
        return std::unexpected(args.refusal("pretend", "expected struct Pretend"));
    }
    launch::LaunchRecord record;
    if (!guide.is_null()) {
        // is_number_integer also accepts unsigned values, and one too large for 64 signed bits
        // turns negative in the first comparison and is refused there. So 4294967295 fits, while
        // 4294967296, -1 and 2.0 do not.
        bool const fits = guide.is_number_integer() && guide.get<std::int64_t>() >= 0
            && guide.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
        if (!fits)
            return std::unexpected(args.refusal("pretend", "guide: expected u32"));
        record.guide_version_seen = guide.get<std::uint32_t>();
    }
    // A null leaves the record's field at its default, the same as a member left out; a value of
    // another type than a string is refused.
    if (!last.is_null()) {
        if (!last.is_string())
            return std::unexpected(args.refusal("pretend", "last: expected a string"));
        record.last_launched_version = notes::parse_version(last.get<std::string>());
    }
    return record;
}

// onScreen: an object of the five flags; anything else given forgets them.
Result<std::optional<welcome::ViewFlags>> on_screen_from(Arguments const& args, nlohmann::json const& given)
{
    if (!given.is_object())
        return std::optional<welcome::ViewFlags> {};
    // dispatch_command looks for repeated members only at the top level, so duplicates inside this
    // object have to be caught here.
    if (auto twice = args.repeated_member("/onScreen"))
        return std::unexpected(args.refusal("onScreen", duplicate_field_text(*twice)));
    welcome::ViewFlags flags;
    // Ties each JSON name to the flag it fills. All five must be present and boolean, and further
    // members are ignored. The flags are local, so a refusal halfway through passes none of them
    // on.
    std::pair<std::string_view, bool*> const members[] = {{"visible", &flags.visible}, {"key", &flags.key},
        {"active_space", &flags.active_space}, {"on_a_screen", &flags.on_a_screen}, {"unobscured", &flags.unobscured}};
    for (auto [name, flag] : members) {
        auto found = given.find(name);
        if (found == given.end())
            return std::unexpected(args.refusal("onScreen", "missing field `" + std::string(name) + "`"));
        if (!found->is_boolean())
            return std::unexpected(args.refusal("onScreen", "`" + std::string(name) + "`: expected a boolean"));
        *flag = found->get<bool>();
    }
    return std::optional<welcome::ViewFlags> {flags};
}

Result<Answer> run_debug_welcome(Request const& request)
{
    auto args = request.args();
    welcome::TestDrive drive;
    drive.open = VORNA_TRY(args.optional_text("open"));
    drive.action = VORNA_TRY(args.optional_text("action"));
    drive.target = VORNA_TRY(args.optional_text("target"));
    if (auto pretend = VORNA_TRY(args.optional_value("pretend")))
        drive.pretend = VORNA_TRY(pretend_record_from(args, *pretend));
    // The raw arguments are searched, rather than a reader asked, so that a given null still
    // counts as given: on_screen_from turns it into no flags. When onScreen is left out,
    // drive.on_screen is not touched. The arguments may also be null as a whole, hence the
    // is_object test.
    if (request.call.args.is_object()) {
        if (auto given = request.call.args.find("onScreen"); given != request.call.args.end())
            drive.on_screen = VORNA_TRY(on_screen_from(args, *given));
    }
    drive.item_hidden = VORNA_TRY(args.optional_flag("itemHidden"));
    drive.login_reset = VORNA_TRY(args.optional_flag("loginReset")).value_or(false);
    return json_answer(VORNA_TRY(welcome::debug_welcome(request.context.app, drive)));
}

Result<Answer> run_debug_move_note(Request const& request)
{
    auto on = VORNA_TRY(request.args().flag("on"));
    VORNA_TRY(request.gated());
    return json_answer(welcome::debug_move_note(request.context.app, on));
}

Result<Answer> run_window_acted(Request const& request)
{
    welcome::window_acted(*request.call.window_label);
    return null_answer();
}

Result<Answer> run_window_close(Request const& request)
{
    welcome::window_close(request.context.app, *request.call.window_label);
    return null_answer();
}

Result<Answer> run_timing(Request const& request)
{
    return timing(VORNA_TRY(request.args().text("label")));
}

Result<Answer> run_selftest_report(Request const& request)
{
    auto args = request.args();
    auto ok = VORNA_TRY(args.flag("ok"));
    auto report = VORNA_TRY(args.text("report"));
    // Only a self-test run ends on its verdict; elsewhere a page cannot end
    // the person's program through it.
    VORNA_TRY(request.gated());
    return selftest_report(request.context, ok, report);
}

// Its own gate: a Test run with a test folder and quiet on.
Result<Answer> run_debug_guard(Request const& request)
{
    auto args = request.args();
    auto attempt = VORNA_TRY(args.optional_text("attempt"));
    auto simulate = VORNA_TRY(args.optional_text("simulate"));
    return json_answer(VORNA_TRY(lib::guard_self_check(request.context.app, attempt, simulate)));
}

// The comparison of two scanners is a debug build's; the self-test records
// it as skipped on this answer.
Result<Answer> run_debug_scan_both(Request const& request)
{
    VORNA_TRY(request.gated());
    return std::unexpected(std::string(kDebugBuildsOnly));
}

Result<Answer> run_copy_resume_command(Request const& request)
{
    auto key = VORNA_TRY(request.args().text("key"));
    auto standin = VORNA_TRY(read_standin_arg(request.call.name, request.call.args));
    return copy_resume_command(request.context, key, standin);
}

Result<Answer> run_resume_in_terminal(Request const& request)
{
    auto args = request.args();
    auto key = VORNA_TRY(args.text("key"));
    auto terminal = VORNA_TRY(args.optional_text("terminal"));
    auto standin = VORNA_TRY(read_standin_arg(request.call.name, request.call.args));
    return resume_in_terminal(request.context, key, terminal, standin);
}

// The key and the stand-in record every session command takes.
struct SessionArgs {
    std::string key;
    std::optional<Standin> standin;
};

// The key is read first, so a call that is wrong in both is refused for its key. Handlers call
// this before reading their further arguments, which fixes the order of refusals for them too.
Result<SessionArgs> session_args(Request const& request)
{
    auto key = VORNA_TRY(request.args().text("key"));
    auto standin = VORNA_TRY(read_standin_arg(request.call.name, request.call.args));
    return SessionArgs {std::move(key), std::move(standin)};
}

Result<Answer> run_open_session(Request const& request)
{
    auto session = VORNA_TRY(session_args(request));
    return open_session(request.context, session.key, session.standin);
}

Result<Answer> run_open_with(Request const& request)
{
    auto session = VORNA_TRY(session_args(request));
    auto target = VORNA_TRY(request.args().text("target"));
    return open_with(request.context, session.key, target, session.standin);
}

Result<Answer> run_continue_other(Request const& request)
{
    auto session = VORNA_TRY(session_args(request));
    auto to = VORNA_TRY(request.args().text("to"));
    return continue_other(request.context, session.key, to, session.standin);
}

Result<Answer> run_continue_session(Request const& request)
{
    auto session = VORNA_TRY(session_args(request));
    // Left empty when the page gives no expectation; continue_session receives the optional as it
    // is.
    auto expect = VORNA_TRY(request.args().optional_text("expect"));
    return continue_session(request.context, session.key, session.standin, expect);
}

Result<Answer> run_copy_link(Request const& request)
{
    auto session = VORNA_TRY(session_args(request));
    return copy_link(request.context, session.key, session.standin);
}

Result<Answer> run_copy_session_id(Request const& request)
{
    auto session = VORNA_TRY(session_args(request));
    return copy_session_id(request.context, session.key, session.standin);
}

Result<Answer> run_project_path(Request const& request)
{
    auto args = request.args();
    auto root = VORNA_TRY(args.text("root"));
    auto action = VORNA_TRY(args.text("action"));
    return project_path(request.context, root, action);
}

Result<Answer> run_debug_open_plan(Request const& request)
{
    auto session = VORNA_TRY(session_args(request));
    // The session is decoded before the gate, so a missing key is reported even where the command
    // itself is not allowed.
    VORNA_TRY(request.gated());
    return debug_open_plan(request.context, session.key, session.standin);
}

Result<Answer> run_agent_folders(Request const& request)
{
    return agent_folders(request.context);
}

Result<Answer> run_agent_folders_add(Request const& request)
{
    // The window label may be empty here. A wrong "at" is refused before agent_folders_add is
    // called.
    return agent_folders_add(request.context, request.call.window_label, VORNA_TRY(request.args().optional_text("at")));
}

Result<Answer> run_agent_folders_remove(Request const& request)
{
    return agent_folders_remove(request.context, VORNA_TRY(request.args().text("path")));
}

Result<Answer> run_route_info(Request const& request)
{
    // Serves two routes, open_info and reply_route. The readers take the name from the call, so
    // one function can work for both.
    auto session = VORNA_TRY(session_args(request));
    return route_info(request.context, session.key, session.standin);
}

Result<Answer> run_send_reply(Request const& request)
{
    // The arguments are read (and refused as any command's) before the refusal.
    (void)VORNA_TRY(session_args(request));
    (void)VORNA_TRY(request.args().text("text"));
    return send_reply(request.context);
}

Result<Answer> run_debug_set_replies(Request const& request)
{
    auto mode = VORNA_TRY(request.args().text("mode"));
    VORNA_TRY(request.gated());
    return debug_set_replies(request.context, mode);
}

Result<Answer> run_open_in_get(Request const& request)
{
    auto refresh = VORNA_TRY(request.args().optional_flag("refresh"));
    // Without the flag, refresh counts as false.
    return open_in_get(request.context, refresh.value_or(false));
}

Result<Answer> run_open_in_set(Request const& request)
{
    // The preferences are passed on as raw JSON; only their absence is dealt with at this point.
    return open_in_set(request.context, VORNA_TRY(request.args().value("prefs")));
}

Result<Answer> run_open_in_remove(Request const& request)
{
    return open_in_remove(request.context, VORNA_TRY(request.args().text("id")));
}

Result<Answer> run_open_in_add(Request const& request)
{
    return open_in_add(request.context, request.call.window_label);
}

Result<Answer> run_debug_open_in(Request const& request)
{
    auto args = request.args();
    auto action = VORNA_TRY(args.text("action"));
    auto text = VORNA_TRY(args.optional_text("text"));
    return debug_open_in(request.context, action, text);
}

Result<Answer> run_open_project_in(Request const& request)
{
    auto args = request.args();
    auto root = VORNA_TRY(args.text("root"));
    auto id = VORNA_TRY(args.text("id"));
    return open_project_in(request.context, root, id);
}

Result<Answer> run_open_targets(Request const& request)
{
    return open_targets(request.context, VORNA_TRY(request.args().optional_text("current")));
}

Result<Answer> run_handoff_products(Request const& request)
{
    return handoff_products(request.context);
}

Result<Answer> run_debug_handler_apps(Request const& request)
{
    VORNA_TRY(request.gated());
    return debug_handler_apps(request.context);
}

Result<Answer> run_debug_fake_log(Request const& request)
{
    VORNA_TRY(request.gated());
    return debug_fake_log(request.context);
}

Result<Answer> run_pinch_diag(Request const& request)
{
    auto page = VORNA_TRY(request.args().value("page"));
    // The counts go in unchecked as JSON, and the answer is null whatever they hold.
    lib::take_page_pinch_counts(page);
    return null_answer();
}

Result<Answer> run_input_diag(Request const& request)
{
    auto const args = request.args();
    // value_in_place gives a reference into the call's own arguments, which spares a copy of the
    // records. It holds only while the call lives, and this handler finishes with it before it
    // returns.
    auto const page = VORNA_TRY(args.value_in_place("page"));
    if (!page.get().is_array())
        return std::unexpected(
            args.refusal("page", "invalid type: " + json_kind_text(page.get()) + ", expected a sequence"));
    inputdiag::take_page_records(page.get());
    return null_answer();
}

Result<Answer> run_window_diag(Request const& request)
{
    auto event = VORNA_TRY(request.args().value("event"));
    // An event that is no object is dropped with a null answer, not refused, so the page sees no
    // error for it.
    if (!event.is_object())
        return null_answer();
    // The displays are read once and used for both steps, so the event is completed and kept
    // against the same arrangement. Cleaning comes after the display data is added, so that data
    // passes through sanitize_diag_value too.
    auto const displays = request.context.app.platform.displays().displays();
    auto kept = sanitize_diag_value(lib::window_event_with_displays(displays, std::move(event)));
    lib::keep_window_event(request.state().data_dir, displays, std::move(kept));
    return null_answer();
}

Result<Answer> run_debug_pinch_report(Request const& request)
{
    VORNA_TRY(request.gated());
    return json_answer(lib::flushed_pinch_report(request.state()));
}

void run_soak_gc(Request const& request, Responder finish)
{
    // The answer comes from the callback, as true or false; finish is moved into it, as this
    // function returns without answering.
    lib::soak_collect_garbage(request.context.app, request.call.window_label,
        [finish = std::move(finish)](bool collected) { finish(json_answer(collected)); });
}

Result<Answer> run_debug_carry_over(Request const& request)
{
    VORNA_TRY(request.gated());
    return json_answer(VORNA_TRY(lib::debug_carry_over(request.context.app)));
}

Result<Answer> run_debug_tray(Request const& request)
{
    VORNA_TRY(request.gated());
    return json_answer(VORNA_TRY(lib::debug_tray(request.context.app)));
}

// Shared by win_frame and win_show, so both refuse a missing number in the same order: x, y, w, h.
Result<lib::WindowFrame> frame_args(Arguments const& args)
{
    lib::WindowFrame frame;
    frame.x = VORNA_TRY(args.number("x"));
    frame.y = VORNA_TRY(args.number("y"));
    frame.w = VORNA_TRY(args.number("w"));
    frame.h = VORNA_TRY(args.number("h"));
    return frame;
}

Result<Answer> run_win_frame(Request const& request)
{
    auto frame = VORNA_TRY(frame_args(request.args()));
    VORNA_TRY(lib::win_frame(request.context.app, frame));
    return null_answer();
}

Result<Answer> run_win_mode(Request const& request)
{
    auto attached = VORNA_TRY(request.args().flag("attached"));
    VORNA_TRY(lib::win_mode(request.context.app, attached));
    return null_answer();
}

Result<Answer> run_win_show(Request const& request)
{
    auto args = request.args();
    // Frame and attachment are both decoded before win_show is called, so a refused call moves
    // nothing.
    lib::ShowRequest show;
    show.frame = VORNA_TRY(frame_args(args));
    show.attached = VORNA_TRY(args.flag("attached"));
    VORNA_TRY(lib::win_show(request.context.app, show));
    return null_answer();
}

Result<Answer> run_win_hide(Request const& request)
{
    lib::win_hide(request.context.app);
    return null_answer();
}

Result<Answer> run_win_state(Request const& request)
{
    // A failure to read the state is answered as a refusal; only a state that was read is written
    // out.
    auto state = VORNA_TRY(lib::win_state(request.context.app));
    return JsonAnswer {lib::window_state_json(state).dump()};
}

Result<Answer> run_screens(Request const& request)
{
    return JsonAnswer {lib::screens(request.context.app).dump()};
}

Result<Answer> run_item_rect(Request const& request)
{
    // frame_json's result serves as the text itself, where screens and win_state still dump a JSON
    // value.
    return JsonAnswer {lib::frame_json(lib::item_rect(request.context.app))};
}

Result<Answer> run_window_pressed(Request const& request)
{
    // Passed on as an optional, so window_pressed can tell a flag left out from one that is false.
    auto activate = VORNA_TRY(request.args().optional_flag("activate"));
    return JsonAnswer {lib::window_pressed(request.context.app, activate).dump()};
}

Result<Answer> run_debug_focus(Request const& request)
{
    auto args = request.args();
    // All four members are optional, and one left out stays empty in the input. They are decoded
    // before the gate, which for this route also asks for a test folder.
    lib::FocusInput input;
    input.active = VORNA_TRY(args.optional_flag("active"));
    input.front = VORNA_TRY(args.optional_i32("front"));
    input.input = VORNA_TRY(args.optional_text("input"));
    input.clear = VORNA_TRY(args.optional_flag("clear"));
    VORNA_TRY(request.gated());
    auto report = VORNA_TRY(lib::debug_focus(request.context.app, input));
    return JsonAnswer {report.dump()};
}

Result<Answer> run_debug_item_click(Request const& request)
{
    VORNA_TRY(request.gated());
    VORNA_TRY(lib::debug_item_click(request.context.app));
    return null_answer();
}

Result<Answer> run_debug_shortcut(Request const& request)
{
    VORNA_TRY(request.gated());
    VORNA_TRY(lib::debug_shortcut(request.context.app));
    return null_answer();
}

lib::BlockingSpawner blocking_pool(Request const& request)
{
    // Takes the runtime's address rather than the Request, because the spawner may be called after
    // the Request is gone. The runtime must outlive the work.
    auto* runtime = &request.context.runtime;
    return [runtime](std::function<void()> work) { runtime->spawn_blocking(std::move(work)); };
}

lib::MoveDone json_finish(Responder finish)
{
    // Adapts the page's responder to code that finishes with a JSON value or an error text. The
    // responder is moved into the closure, so the caller must not use its own finish afterwards.
    return [finish = std::move(finish)](Result<nlohmann::json> outcome) {
        finish(outcome ? json_answer(*outcome) : std::unexpected(outcome.error()));
    };
}

void run_debug_input(Request const& request, Responder finish)
{
    auto job = input_job_args(request.args());
    // This function returns nothing, so an error cannot simply be returned as in the other
    // handlers: each early exit has to call finish, or the page's promise would stay open.
    if (!job)
        return finish(std::unexpected(job.error()));
    if (auto gated = request.gated(); !gated)
        return finish(std::unexpected(gated.error()));
    // The job is moved out of its result here, after both checks. From this point debug_input
    // holds the only responder, and answering is left to it.
    lib::debug_input(request.context.app, std::move(*job), blocking_pool(request), json_finish(std::move(finish)));
}

Result<Answer> run_debug_post_drag(Request const& request)
{
    auto const drag = VORNA_TRY(drag_args(request.args()));
    // The drag is fully decoded, its step count within 32 bits, before the gate is asked and
    // anything is posted.
    VORNA_TRY(request.gated());
    return json_answer(VORNA_TRY(lib::debug_post_drag(request.context.app, drag)));
}

// A task: it waits for the main thread to hand the pinch on.
Result<Answer> run_debug_pinch(Request const& request)
{
    auto const pinch = VORNA_TRY(pinch_args(request.args()));
    VORNA_TRY(request.gated());
    // The sleep is passed in as a function and holds the thread this handler runs on. That is why
    // the route must stay Runs::Task: as Runs::Now it would hold the thread that delivered the
    // call.
    return json_answer(VORNA_TRY(lib::debug_pinch(request.context.app, pinch,
        [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); })));
}

// Read once as a move or resize begins: in a self-test run, a synthetic
// drag under way is what the window follows.
bool follows_synthetic_drag(Request const& request)
{
    // Outside a self-test run this is false without asking about a drag, so a page cannot make the
    // window follow synthetic input there.
    return request.state().run_config.selftest && lib::synthetic_drag_in_progress();
}

void run_begin_move(Request const& request, Responder finish)
{
    // A window with a label other than "main" takes the side-window path, and its arguments are
    // not read at all. A call without a label is treated like one from "main".
    if (request.call.window_label && *request.call.window_label != "main") {
        lib::begin_side_window_move(request.context.app, *request.call.window_label, json_finish(std::move(finish)));
        return;
    }
    auto args = request.args();
    // A lambda called on the spot, so that VORNA_TRY has a Result to return an error through; the
    // function itself returns nothing. All refusals then leave by the single check below.
    auto decoded = [&]() -> Result<lib::MoveRequest> {
        // Asking for exactly two numbers here, and four for the frame, is what makes the fixed
        // indexes below valid.
        auto start = VORNA_TRY(args.numbers("start", 2));
        auto rules = VORNA_TRY(args.number_record("rules", "MoveRules", lib::move_rules_fields()));
        auto frame = VORNA_TRY(args.optional_numbers("frame", 4));
        lib::MoveRequest move {{start[0], start[1]}, lib::move_rules_from(rules)};
        move.follow_synthetic = follows_synthetic_drag(request);
        // Without a frame argument, move.frame keeps its default. With one, the four numbers fill
        // the rectangle in the order given.
        if (frame)
            move.frame = platform::Rect {(*frame)[0], (*frame)[1], (*frame)[2], (*frame)[3]};
        return move;
    }();
    if (!decoded) {
        finish(std::unexpected(decoded.error()));
        return;
    }
    // The work goes to the pool and the answer comes through json_finish, so neither depends on
    // this Request after the return.
    lib::begin_move(request.context.app, *decoded, blocking_pool(request), json_finish(std::move(finish)));
}

void run_begin_resize(Request const& request, Responder finish)
{
    auto args = request.args();
    // Decoded in a lambda for the same reason as in run_begin_move: the refusals need a Result to
    // travel in, and finish must be called once for them.
    auto decoded = [&]() -> Result<lib::ResizeRequest> {
        auto dir = VORNA_TRY(args.text("dir"));
        auto bounds = VORNA_TRY(args.number_record("bounds", "Bounds", lib::bounds_fields()));
        auto start = VORNA_TRY(args.optional_numbers("start", 2));
        lib::ResizeRequest resize {std::move(dir), lib::bounds_from(bounds)};
        resize.follow_synthetic = follows_synthetic_drag(request);
        // The start point is optional here, unlike in run_begin_move; left out, resize.start keeps
        // its default.
        if (start)
            resize.start = platform::Point {(*start)[0], (*start)[1]};
        return resize;
    }();
    if (!decoded) {
        finish(std::unexpected(decoded.error()));
        return;
    }
    lib::begin_resize(request.context.app, *decoded, blocking_pool(request), json_finish(std::move(finish)));
}

Result<Answer> run_debug_resize_sim(Request const& request)
{
    auto args = request.args();
    lib::ResizeSim sim;
    sim.dir = VORNA_TRY(args.text("dir"));
    sim.dx = VORNA_TRY(args.number("dx"));
    sim.dy = VORNA_TRY(args.number("dy"));
    // Read as a signed 32-bit number, where drag_args takes its steps as unsigned; a negative
    // count is not refused in this function.
    sim.steps = VORNA_TRY(args.int32("steps"));
    sim.bounds = lib::bounds_from(VORNA_TRY(args.number_record("bounds", "Bounds", lib::bounds_fields())));
    VORNA_TRY(request.gated());
    return json_answer(VORNA_TRY(lib::debug_resize_sim(request.context.app, sim)));
}

Result<Answer> run_tour_state(Request const&)
{
    // Takes the run mode published for the process and falls back to Test when none has been
    // published; debug_tour does the same.
    return tour_state_command(config::published_run_mode().value_or(config::RunMode::Test));
}

Result<Answer> run_tour_done(Request const& request)
{
    return tour_done_command(request.args());
}

Result<Answer> run_debug_tour(Request const& request)
{
    // Without the flag, forget is false. It is decoded before the gate, so a value of the wrong
    // type is refused for its type first.
    auto const forget = VORNA_TRY(request.args().optional_flag("forget")).value_or(false);
    VORNA_TRY(request.gated());
    return debug_tour_command(config::published_run_mode().value_or(config::RunMode::Test), forget);
}

// By name, in byte order, so that a lookup is one binary search.
constexpr auto kRoutes = std::to_array<Route>({
    {"active_project_scaffolds", Runs::Task, Gate::None, false, nullptr, run_active_project_scaffolds},
    {"agent_folders", Runs::Task, Gate::None, false, run_agent_folders},
    {"agent_folders_add", Runs::Task, Gate::None, false, run_agent_folders_add},
    {"agent_folders_remove", Runs::Task, Gate::None, false, run_agent_folders_remove},
    {"begin_move", Runs::Task, Gate::None, false, nullptr, run_begin_move},
    {"begin_resize", Runs::Task, Gate::None, false, nullptr, run_begin_resize},
    {"boot", Runs::Now, Gate::None, false, run_boot},
    {"catalog_index", Runs::Task, Gate::None, false, nullptr, run_catalog_index},
    {"catalog_rows", Runs::Task, Gate::None, false, nullptr, run_catalog_rows},
    {"clear_sessions", Runs::Now, Gate::None, false, run_clear_sessions},
    {"cleared_get", Runs::Now, Gate::None, false, run_cleared_get},
    {"continue_other", Runs::Now, Gate::None, false, run_continue_other},
    {"continue_session", Runs::Now, Gate::None, false, run_continue_session},
    {"copy_link", Runs::Now, Gate::None, false, run_copy_link},
    {"copy_resume_command", Runs::Now, Gate::None, false, run_copy_resume_command},
    {"copy_session_id", Runs::Now, Gate::None, false, run_copy_session_id},
    {"copy_version", Runs::Now, Gate::None, false, run_copy_version},
    {"debug_appearance", Runs::Now, Gate::Selftest, false, run_debug_appearance},
    {"debug_carry_over", Runs::Task, Gate::Selftest, false, run_debug_carry_over},
    {"debug_fake_log", Runs::Now, Gate::Selftest, false, run_debug_fake_log},
    {"debug_focus", Runs::Now, Gate::SelftestWithTestRoot, false, run_debug_focus},
    {"debug_guard", Runs::Now, Gate::None, false, run_debug_guard},
    {"debug_handler_apps", Runs::Now, Gate::Selftest, false, run_debug_handler_apps},
    {"debug_input", Runs::Task, Gate::SelftestWithTestRoot, false, nullptr, run_debug_input},
    {"debug_item_click", Runs::Now, Gate::Selftest, false, run_debug_item_click},
    {"debug_mine", Runs::Now, Gate::None, false, run_debug_mine},
    {"debug_move_note", Runs::Now, Gate::Selftest, false, run_debug_move_note},
    {"debug_open_in", Runs::Now, Gate::None, false, run_debug_open_in},
    {"debug_open_plan", Runs::Now, Gate::Selftest, false, run_debug_open_plan},
    {"debug_pinch", Runs::Task, Gate::Selftest, false, run_debug_pinch},
    {"debug_pinch_report", Runs::Now, Gate::Selftest, false, run_debug_pinch_report},
    {"debug_post_drag", Runs::Now, Gate::Selftest, false, run_debug_post_drag},
    {"debug_resize_sim", Runs::Now, Gate::Selftest, false, run_debug_resize_sim},
    {"debug_scan_both", Runs::Now, Gate::Selftest, false, run_debug_scan_both},
    {"debug_set_replies", Runs::Now, Gate::Selftest, false, run_debug_set_replies},
    {"debug_shortcut", Runs::Now, Gate::Selftest, false, run_debug_shortcut},
    {"debug_tour", Runs::Now, Gate::Selftest, false, run_debug_tour},
    {"debug_tray", Runs::Now, Gate::Selftest, false, run_debug_tray},
    {"debug_update_fake", Runs::Now, Gate::Selftest, false, run_debug_update_fake},
    {"debug_welcome", Runs::Task, Gate::None, false, run_debug_welcome},
    {"detail_focus", Runs::Now, Gate::None, false, run_detail_focus},
    {"get_settings", Runs::Now, Gate::None, false, run_get_settings},
    {"handoff_products", Runs::Now, Gate::None, false, run_handoff_products},
    {"hidden_get", Runs::Now, Gate::None, false, run_hidden_get},
    {"hidden_prune", Runs::Now, Gate::None, false, run_hidden_prune},
    {"hide_project", Runs::Now, Gate::None, false, run_hide_project},
    {"hide_projects", Runs::Now, Gate::None, false, run_hide_projects},
    {"hide_session", Runs::Now, Gate::None, false, run_hide_session},
    {"history_page", Runs::Task, Gate::None, false, nullptr, run_history_page},
    {"input_diag", Runs::Now, Gate::None, false, run_input_diag},
    {"item_rect", Runs::Now, Gate::None, false, run_item_rect},
    {"load_older_history", Runs::Now, Gate::None, false, run_load_older_history},
    {"mine_get", Runs::Now, Gate::None, false, run_mine_get},
    {"mine_set", Runs::Now, Gate::None, false, run_mine_set},
    {"open_in_add", Runs::Task, Gate::None, false, run_open_in_add},
    {"open_in_get", Runs::Now, Gate::None, false, run_open_in_get},
    {"open_in_remove", Runs::Now, Gate::None, false, run_open_in_remove},
    {"open_in_set", Runs::Now, Gate::None, false, run_open_in_set},
    {"open_info", Runs::Now, Gate::None, false, run_route_info},
    {"open_project_in", Runs::Now, Gate::None, false, run_open_project_in},
    {"open_session", Runs::Now, Gate::None, false, run_open_session},
    {"open_targets", Runs::Now, Gate::None, false, run_open_targets},
    {"open_with", Runs::Now, Gate::None, false, run_open_with},
    {"pinch_diag", Runs::Now, Gate::None, false, run_pinch_diag},
    {"project_path", Runs::Now, Gate::None, false, run_project_path},
    {"quit_app", Runs::Now, Gate::None, false, run_quit_app},
    {"reply_route", Runs::Now, Gate::None, false, run_route_info},
    {"request_scan", Runs::Now, Gate::None, false, run_request_scan},
    {"resume_in_terminal", Runs::Now, Gate::None, false, run_resume_in_terminal},
    {"scan_json", Runs::Task, Gate::None, false, run_scan_json},
    {"score_export", Runs::Task, Gate::None, false, nullptr, run_score_export},
    {"screens", Runs::Now, Gate::None, false, run_screens},
    {"selftest_report", Runs::Now, Gate::Selftest, false, run_selftest_report},
    {"send_reply", Runs::Task, Gate::None, false, run_send_reply},
    {"session_turns", Runs::Task, Gate::None, false, nullptr, run_session_turns},
    {"set_setting", Runs::Now, Gate::None, false, run_set_setting},
    {"set_tray_state", Runs::Now, Gate::None, false, run_set_tray_state},
    {"shortcut_pause", Runs::Now, Gate::None, false, run_shortcut_pause},
    {"soak_gc", Runs::Task, Gate::None, false, nullptr, run_soak_gc},
    {"tally", Runs::Task, Gate::None, false, nullptr, run_tally},
    {"timing", Runs::Now, Gate::None, false, run_timing},
    {"tour_done", Runs::Now, Gate::None, false, run_tour_done},
    {"tour_state", Runs::Now, Gate::None, false, run_tour_state},
    {"unclear_sessions", Runs::Now, Gate::None, false, run_unclear_sessions},
    {"unhide", Runs::Now, Gate::None, false, run_unhide},
    {"update_check", Runs::Task, Gate::None, false, nullptr, run_update_check},
    {"update_install", Runs::Task, Gate::None, false, nullptr, run_update_install},
    {"update_restart", Runs::Now, Gate::None, false, run_update_restart},
    {"welcome_change_shortcut", Runs::Now, Gate::None, false, run_welcome_change_shortcut},
    {"welcome_done", Runs::Now, Gate::None, false, run_welcome_done},
    {"welcome_found", Runs::Task, Gate::None, false, run_welcome_found},
    {"welcome_open", Runs::Now, Gate::None, false, run_welcome_open},
    {"welcome_report", Runs::Now, Gate::None, true, run_welcome_report},
    {"welcome_set", Runs::Now, Gate::None, false, run_welcome_set},
    {"welcome_tour", Runs::Now, Gate::None, false, run_welcome_tour},
    {"whatsnew_open", Runs::Now, Gate::None, false, run_whatsnew_open},
    {"win_frame", Runs::Now, Gate::None, false, run_win_frame},
    {"win_hide", Runs::Now, Gate::None, false, run_win_hide},
    {"win_mode", Runs::Now, Gate::None, false, run_win_mode},
    {"win_show", Runs::Now, Gate::None, false, run_win_show},
    {"win_state", Runs::Now, Gate::None, false, run_win_state},
    {"window_acted", Runs::Now, Gate::None, true, run_window_acted},
    {"window_close", Runs::Now, Gate::None, true, run_window_close},
    {"window_diag", Runs::Now, Gate::None, false, run_window_diag},
    {"window_pressed", Runs::Now, Gate::None, false, run_window_pressed},
    {"window_shown", Runs::Now, Gate::None, true, run_window_shown},
});

// find_route's binary search is right only on a sorted table, so a row out of place stops the
// build. Byte order puts the underscore before the letters: open_in_set comes before open_info,
// and win_state before window_acted. Equal neighbours would pass this check, so names must be kept
// distinct by hand.
static_assert(std::ranges::is_sorted(kRoutes, {}, &Route::name));

Route const* find_route(std::string_view name)
{
    // lower_bound gives the first name not less than the one sought, which need not be equal:
    // "boots" lands on catalog_index and is turned down by the comparison. The end is tested
    // first, as a name after window_shown has no row to compare with. The pointer stays valid for
    // the whole run, because the table is static.
    auto found = std::ranges::lower_bound(kRoutes, name, {}, &Route::name);
    return found != kRoutes.end() && found->name == name ? &*found : nullptr;
}

} // namespace

std::string unknown_command_text(std::string_view name)
{
    // dispatch_command does not send this text itself; for an unknown name it only returns false.
    return "Command " + std::string(name) + " not found";
}

std::vector<CommandFacts> command_table()
{
    std::vector<CommandFacts> facts;
    // Copies the facts in table order, so the result is sorted by name too. The handlers are left
    // out, which keeps calls going through dispatch_command and its checks.
    for (auto const& route : kRoutes)
        facts.push_back({route.name, route.runs, route.gate, route.needs_window});
    return facts;
}

bool dispatch_command(CommandContext context, Call& call)
{
    auto const* route = find_route(call.name);
    // Nothing has been taken from the call yet, so after false the caller still holds the
    // responder and can answer by itself. After true the responder is gone from the call, and the
    // caller must not answer.
    if (!route)
        return false;
    // Taken out before the call is moved into the task below, as both the checks here and the
    // task's wrapper need it.
    auto respond = std::move(call.respond);
    if (route->needs_window && !call.window_label) {
        respond(std::unexpected(std::string(kNotAWindow)));
        return true;
    }
    // An argument given twice is refused, not read as the last one given.
    Arguments const args(call.name, call.args, &call.repeated);
    // The empty pointer stands for the arguments object itself, so only its own members are looked
    // at. Repeats deeper down are left to the handlers that care, such as on_screen_from.
    if (auto twice = args.repeated_member("")) {
        respond(std::unexpected(args.refusal(*twice, duplicate_field_text(*twice))));
        return true;
    }
    // Checked for both kinds of route before any handler runs, so no handler decodes arguments
    // that went past the depth limit.
    if (call.too_deep) {
        respond(std::unexpected(args.refusal(pointer_key(*call.too_deep), too_deep_text())));
        return true;
    }
    if (route->runs == Runs::Now) {
        // The handler runs and the page is answered before dispatch_command returns, so a slow
        // handler holds up the calling thread; longer work belongs in a Runs::Task route.
        respond(route->handler(Request {context, call, route->gate}));
        return true;
    }
    // Captured by reference in the task and again in the responder, so the platform's app must
    // outlive the tasks that are still running.
    auto& app = context.app.platform.app();
    // The call is moved into the closure, which keeps it alive for the Request's references while
    // the handler runs. The context is copied, and the route points into the static table. The
    // closure is mutable because the responder is moved out of it.
    context.runtime.spawn([context, call = std::move(call), route, respond = std::move(respond), &app]() mutable {
        // Wraps the responder so that it runs where app.post delivers it, whichever thread calls
        // the wrapper. The first call moves the responder out, so a later handler must call this
        // exactly once.
        Responder on_main = [respond = std::move(respond), &app](Result<Answer> answer) mutable {
            app.post([respond = std::move(respond), answer = std::move(answer)]() mutable {
                respond(std::move(answer));
            });
        };
        // The handler takes over the wrapped responder and may return long before it answers. The
        // Request made here ends with that return, while the answer can still come from another
        // thread.
        if (route->later)
            return route->later(Request {context, call, route->gate}, std::move(on_main));
        // The handler itself runs on the task's thread; only its finished answer is posted back.
        on_main(route->handler(Request {context, call, route->gate}));
    });
    // True means that the call was taken, not that it was answered: the task may not have started
    // yet.
    return true;
}

} // namespace vorna::bridge
