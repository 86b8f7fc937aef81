#include "src/bridge/dispatch.h"

#include "engine/service/api/commands.h"
#include "engine/service/api/listener.h"
#include "src/bridge/arguments.h"
#include "src/bridge/boot.h"
#include "src/bridge/catalog_commands.h"
#include "src/bridge/helpers.h"
#include "src/bridge/hidden_commands.h"
#include "src/bridge/inline_commands.h"
#include "src/bridge/mine_commands.h"
#include "src/bridge/score_export.h"
#include "src/bridge/tally_command.h"
#include "src/bridge/tour_commands.h"
#include "src/bridge/turns_command.h"
#include "src/config/buildinfo.h"
#include "src/lib/guard_check.h"
#include "src/lib/popdown.h"
#include "src/lib/settings.h"
#include "src/lib/tray_state.h"
#include "src/lib/window_commands.h"
#include "src/lib/window_move.h"
#include "src/lib/window_resize.h"

#include <algorithm>
#include <array>

namespace vorna::bridge {

namespace {

// One call on its way through its route: what the handler decodes from,
// and the gate it passes once its arguments are decoded.
struct Request {
    CommandContext const& context;
    Call const& call;
    Gate gate;

    Arguments args() const { return Arguments(call.name, call.args, &call.repeated); }
    lib::AppState& state() const { return *context.app.states.app(); }

    Result<void> gated() const
    {
        auto const& config = state().run_config;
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

struct Route {
    std::string_view name;
    Runs runs;
    Gate gate;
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
    auto value = VORNA_TRY(args.value("value"));
    return json_answer(VORNA_TRY(lib::apply_setting(request.context.app, key, std::move(value))));
}

Result<Answer> run_set_tray_state(Request const& request)
{
    auto args = request.args();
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
    VORNA_TRY(copy_to_clipboard(request.context.app.platform.clipboard(), text, fake_log_for_copies(request.state())));
    return json_answer(text);
}

Result<Answer> run_debug_appearance(Request const& request)
{
    auto mode = VORNA_TRY(request.args().text("mode"));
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
    return bridge::mine_set_command(*request.context.app.states.mine(), request.args());
}

Result<Answer> run_debug_mine(Request const& request)
{
    return bridge::debug_mine_command(*request.context.app.states.mine(), request.args());
}

void run_history_page(Request const& request, Responder respond)
{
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
    score::export_share_card(request.context.app, request.context.runtime, request.args(), std::move(respond));
}

void run_tally(Request const& request, Responder respond)
{
    bridge::tally_task(request.context.app.states.app(), request.context.runtime, request.args(),
        request.call.repeated, std::move(respond));
}

Result<Answer> run_cleared_get(Request const& request)
{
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
    return window_shown(*request.call.window_label);
}

Result<Answer> run_welcome_report(Request const& request)
{
    auto report = VORNA_TRY(request.args().text("report"));
    return welcome_report(request.context, *request.call.window_label, report);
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

Result<Answer> run_debug_fake_log(Request const& request)
{
    VORNA_TRY(request.gated());
    return debug_fake_log(request.context);
}

Result<Answer> run_debug_tray(Request const& request)
{
    VORNA_TRY(request.gated());
    return json_answer(VORNA_TRY(lib::debug_tray(request.context.app)));
}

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
    auto state = VORNA_TRY(lib::win_state(request.context.app));
    return JsonAnswer {lib::window_state_json(state).dump()};
}

Result<Answer> run_screens(Request const& request)
{
    return JsonAnswer {lib::screens(request.context.app).dump()};
}

Result<Answer> run_item_rect(Request const& request)
{
    return JsonAnswer {lib::frame_json(lib::item_rect(request.context.app))};
}

Result<Answer> run_window_pressed(Request const& request)
{
    auto activate = VORNA_TRY(request.args().optional_flag("activate"));
    return JsonAnswer {lib::window_pressed(request.context.app, activate).dump()};
}

Result<Answer> run_debug_focus(Request const& request)
{
    auto args = request.args();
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
    auto* runtime = &request.context.runtime;
    return [runtime](std::function<void()> work) { runtime->spawn_blocking(std::move(work)); };
}

lib::MoveDone json_finish(Responder finish)
{
    return [finish = std::move(finish)](Result<nlohmann::json> outcome) {
        finish(outcome ? json_answer(*outcome) : std::unexpected(outcome.error()));
    };
}

void run_begin_move(Request const& request, Responder finish)
{
    auto args = request.args();
    auto decoded = [&]() -> Result<lib::MoveRequest> {
        auto start = VORNA_TRY(args.numbers("start", 2));
        auto rules = VORNA_TRY(args.number_record("rules", "MoveRules", lib::move_rules_fields()));
        auto frame = VORNA_TRY(args.optional_numbers("frame", 4));
        lib::MoveRequest move {{start[0], start[1]}, lib::move_rules_from(rules)};
        if (frame)
            move.frame = platform::Rect {(*frame)[0], (*frame)[1], (*frame)[2], (*frame)[3]};
        return move;
    }();
    if (!decoded) {
        finish(std::unexpected(decoded.error()));
        return;
    }
    lib::begin_move(request.context.app, *decoded, blocking_pool(request), json_finish(std::move(finish)));
}

void run_begin_resize(Request const& request, Responder finish)
{
    auto args = request.args();
    auto decoded = [&]() -> Result<lib::ResizeRequest> {
        auto dir = VORNA_TRY(args.text("dir"));
        auto bounds = VORNA_TRY(args.number_record("bounds", "Bounds", lib::bounds_fields()));
        auto start = VORNA_TRY(args.optional_numbers("start", 2));
        lib::ResizeRequest resize {std::move(dir), lib::bounds_from(bounds)};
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
    sim.steps = VORNA_TRY(args.int32("steps"));
    sim.bounds = lib::bounds_from(VORNA_TRY(args.number_record("bounds", "Bounds", lib::bounds_fields())));
    VORNA_TRY(request.gated());
    return json_answer(VORNA_TRY(lib::debug_resize_sim(request.context.app, sim)));
}

Result<Answer> run_tour_state(Request const&)
{
    return tour_state_command(config::published_run_mode().value_or(config::RunMode::Test));
}

Result<Answer> run_tour_done(Request const& request)
{
    return tour_done_command(request.args());
}

Result<Answer> run_debug_tour(Request const& request)
{
    auto const forget = VORNA_TRY(request.args().optional_flag("forget")).value_or(false);
    VORNA_TRY(request.gated());
    return debug_tour_command(config::published_run_mode().value_or(config::RunMode::Test), forget);
}

// By name, in byte order, so that a lookup is one binary search.
constexpr auto kRoutes = std::to_array<Route>({
    {"active_project_scaffolds", Runs::Task, Gate::None, false, nullptr, run_active_project_scaffolds},
    {"begin_move", Runs::Task, Gate::None, false, nullptr, run_begin_move},
    {"begin_resize", Runs::Task, Gate::None, false, nullptr, run_begin_resize},
    {"boot", Runs::Now, Gate::None, false, run_boot},
    {"catalog_index", Runs::Task, Gate::None, false, nullptr, run_catalog_index},
    {"catalog_rows", Runs::Task, Gate::None, false, nullptr, run_catalog_rows},
    {"clear_sessions", Runs::Now, Gate::None, false, run_clear_sessions},
    {"cleared_get", Runs::Now, Gate::None, false, run_cleared_get},
    {"copy_resume_command", Runs::Now, Gate::None, false, run_copy_resume_command},
    {"copy_version", Runs::Now, Gate::None, false, run_copy_version},
    {"debug_appearance", Runs::Now, Gate::Selftest, false, run_debug_appearance},
    {"debug_fake_log", Runs::Now, Gate::Selftest, false, run_debug_fake_log},
    {"debug_focus", Runs::Now, Gate::SelftestWithTestRoot, false, run_debug_focus},
    {"debug_guard", Runs::Now, Gate::None, false, run_debug_guard},
    {"debug_item_click", Runs::Now, Gate::Selftest, false, run_debug_item_click},
    {"debug_mine", Runs::Now, Gate::None, false, run_debug_mine},
    {"debug_resize_sim", Runs::Now, Gate::Selftest, false, run_debug_resize_sim},
    {"debug_scan_both", Runs::Now, Gate::Selftest, false, run_debug_scan_both},
    {"debug_shortcut", Runs::Now, Gate::Selftest, false, run_debug_shortcut},
    {"debug_tour", Runs::Now, Gate::Selftest, false, run_debug_tour},
    {"debug_tray", Runs::Now, Gate::Selftest, false, run_debug_tray},
    {"detail_focus", Runs::Now, Gate::None, false, run_detail_focus},
    {"get_settings", Runs::Now, Gate::None, false, run_get_settings},
    {"hidden_get", Runs::Now, Gate::None, false, run_hidden_get},
    {"hidden_prune", Runs::Now, Gate::None, false, run_hidden_prune},
    {"hide_project", Runs::Now, Gate::None, false, run_hide_project},
    {"hide_projects", Runs::Now, Gate::None, false, run_hide_projects},
    {"hide_session", Runs::Now, Gate::None, false, run_hide_session},
    {"history_page", Runs::Task, Gate::None, false, nullptr, run_history_page},
    {"item_rect", Runs::Now, Gate::None, false, run_item_rect},
    {"load_older_history", Runs::Now, Gate::None, false, run_load_older_history},
    {"mine_get", Runs::Now, Gate::None, false, run_mine_get},
    {"mine_set", Runs::Now, Gate::None, false, run_mine_set},
    {"quit_app", Runs::Now, Gate::None, false, run_quit_app},
    {"request_scan", Runs::Now, Gate::None, false, run_request_scan},
    {"resume_in_terminal", Runs::Now, Gate::None, false, run_resume_in_terminal},
    {"scan_json", Runs::Task, Gate::None, false, run_scan_json},
    {"score_export", Runs::Task, Gate::None, false, nullptr, run_score_export},
    {"screens", Runs::Now, Gate::None, false, run_screens},
    {"selftest_report", Runs::Now, Gate::Selftest, false, run_selftest_report},
    {"session_turns", Runs::Task, Gate::None, false, nullptr, run_session_turns},
    {"set_setting", Runs::Now, Gate::None, false, run_set_setting},
    {"set_tray_state", Runs::Now, Gate::None, false, run_set_tray_state},
    {"shortcut_pause", Runs::Now, Gate::None, false, run_shortcut_pause},
    {"tally", Runs::Task, Gate::None, false, nullptr, run_tally},
    {"timing", Runs::Now, Gate::None, false, run_timing},
    {"tour_done", Runs::Now, Gate::None, false, run_tour_done},
    {"tour_state", Runs::Now, Gate::None, false, run_tour_state},
    {"unclear_sessions", Runs::Now, Gate::None, false, run_unclear_sessions},
    {"unhide", Runs::Now, Gate::None, false, run_unhide},
    {"welcome_report", Runs::Now, Gate::None, true, run_welcome_report},
    {"welcome_set", Runs::Now, Gate::None, false, run_welcome_set},
    {"win_frame", Runs::Now, Gate::None, false, run_win_frame},
    {"win_hide", Runs::Now, Gate::None, false, run_win_hide},
    {"win_mode", Runs::Now, Gate::None, false, run_win_mode},
    {"win_show", Runs::Now, Gate::None, false, run_win_show},
    {"win_state", Runs::Now, Gate::None, false, run_win_state},
    {"window_pressed", Runs::Now, Gate::None, false, run_window_pressed},
    {"window_shown", Runs::Now, Gate::None, true, run_window_shown},
});

static_assert(std::ranges::is_sorted(kRoutes, {}, &Route::name));

Route const* find_route(std::string_view name)
{
    auto found = std::ranges::lower_bound(kRoutes, name, {}, &Route::name);
    return found != kRoutes.end() && found->name == name ? &*found : nullptr;
}

} // namespace

std::string unknown_command_text(std::string_view name)
{
    return "Command " + std::string(name) + " not found";
}

std::vector<CommandFacts> command_table()
{
    std::vector<CommandFacts> facts;
    for (auto const& route : kRoutes)
        facts.push_back({route.name, route.runs, route.gate, route.needs_window});
    return facts;
}

bool dispatch_command(CommandContext context, Call& call)
{
    auto const* route = find_route(call.name);
    if (!route)
        return false;
    auto respond = std::move(call.respond);
    if (route->needs_window && !call.window_label) {
        respond(std::unexpected(std::string(kNotAWindow)));
        return true;
    }
    // An argument given twice is refused, not read as the last one given.
    Arguments const args(call.name, call.args, &call.repeated);
    if (auto twice = args.repeated_member("")) {
        respond(std::unexpected(args.refusal(*twice, duplicate_field_text(*twice))));
        return true;
    }
    if (call.too_deep) {
        respond(std::unexpected(args.refusal(pointer_key(*call.too_deep), too_deep_text())));
        return true;
    }
    if (route->runs == Runs::Now) {
        respond(route->handler(Request {context, call, route->gate}));
        return true;
    }
    auto& app = context.app.platform.app();
    context.runtime.spawn([context, call = std::move(call), route, respond = std::move(respond), &app]() mutable {
        Responder on_main = [respond = std::move(respond), &app](Result<Answer> answer) mutable {
            app.post([respond = std::move(respond), answer = std::move(answer)]() mutable {
                respond(std::move(answer));
            });
        };
        if (route->later)
            return route->later(Request {context, call, route->gate}, std::move(on_main));
        on_main(route->handler(Request {context, call, route->gate}));
    });
    return true;
}

} // namespace vorna::bridge
