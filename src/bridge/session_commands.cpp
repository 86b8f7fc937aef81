/*
 * Carries out the page's commands on a session or project folder: open it, continue it elsewhere,
 * copy its link or id, reveal its folder. The session commands resolve the key to a route first,
 * and those that open something then choose a plan and pass it to one shared runner, which
 * performs the steps and writes the log line. A plan either resumes the session itself or starts a
 * new one whose prompt points at the old transcript. Refusals are returned as sentences for the
 * page, and the checks are ordered so that a refusal comes before the first side effect.
 */
#include "src/bridge/session_commands.h"

#include "engine/service/api/commands.h"
#include "engine/service/transcript/conversation.h"
#include "src/bridge/helpers.h"
#include "src/bridge/session_openers.h"
#include "src/bridge/target_commands.h"
#include "src/state/launch_clock.h"
#include "src/popdown/popdown.h"
#include "src/open/plans.h"
#include "src/platform/guard.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace vorna::bridge {

namespace {

constexpr std::string_view kNothingToOpen = "Stand-in data: nothing to open.";
constexpr std::string_view kNotInstalledNow = "That app is not installed and signed in now.";
constexpr std::string_view kOpensTheFolder = "That app opens the project's folder.";
constexpr std::string_view kNoAgy = "Antigravity's command line (agy) was not found.";
constexpr std::string_view kOnlyOwnSessions = "Claude Code in a terminal picks up only its own sessions.";
constexpr std::string_view kStandinTranscriptMissing = "stand-in transcript missing";
constexpr std::string_view kNoThreadId = "No thread id.";
constexpr std::string_view kNoSessionId = "No session id.";
constexpr std::string_view kNoRollout = "This thread's rollout file was not found.";
constexpr std::string_view kNoTranscript = "This session's transcript was not found.";
constexpr std::string_view kNotOtherProduct = "That is not this session's other product.";
constexpr std::string_view kNotOnThisMachine = "That app is not on this computer.";
constexpr std::string_view kInThisAccount = "This session is in this account: use Open.";
constexpr std::string_view kNoLink = "No link for this session.";
constexpr std::string_view kNothingToReveal = "Stand-in data: nothing to reveal.";
constexpr std::string_view kNoRecordedFolder = "This session didn't record its folder.";
constexpr std::string_view kUnknownFolder = "Vorna doesn't know this folder.";
constexpr std::string_view kStillHere = "This folder is still on this computer.";
constexpr std::string_view kNoLongerHere = "This folder is no longer on this computer.";
constexpr std::string_view kNothingAbove = "No folder above it is on this computer.";
constexpr std::string_view kNothingRevealed = "Test run: nothing is revealed.";
constexpr std::string_view kUnknownAction = "unknown action";
constexpr std::string_view kHandedOver = "new session handed over, prompt pre-filled";
constexpr std::size_t kSessionIdMaxBytes = 256;

Result<Answer> refuse(std::string_view message)
{
    return std::unexpected(std::string(message));
}

// With neither a private test folder nor the fake opener, stand-in
// sessions are invented: there is nothing real to open.
Result<void> refuse_on_standin(lib::AppState const& state)
{
    auto const& config = state.run_config;
    if (config.standin && !uses_fake_opener(config))
        return std::unexpected(std::string(kNothingToOpen));
    return {};
}

std::optional<std::string> standin_transcript(std::optional<Standin> const& standin)
{
    return standin ? standin->transcript : std::nullopt;
}

// The texts a plan's run writes: "<head>: not taken", and "<head>: <done>
// (<summary>)<fake>; <front>".
struct PlanLines {
    std::string head;
    std::string done;
    std::string link_name; // who did not take the link
};

// Goes through the steps twice: first those that do the opening, then those that bring the product
// to the front. The first opening step that fails ends the run, and steps already performed are
// not undone. On success the answer is the plan's label.
Result<Answer> run_plan(CommandContext const& context, open::OpenPlan const& plan, PlanLines const& lines)
{
    auto& state = *context.app.states.app();
    auto opener = opener_in_use(context.app);
    auto const is_front = [](open::OpenStep const& step) { return std::holds_alternative<open::FrontStep>(step); };
    for (auto const& step : plan.steps) {
        if (is_front(step))
            continue;
        if (auto done = opener->perform(step); !done) {
            lib::log_line(lines.head + ": not taken");
            // This one error is reworded to name who refused the link; other errors reach the page
            // as they are.
            if (done.error() == open::kLinkNotTaken)
                return std::unexpected(lines.link_name + " did not take the link");
            return std::unexpected(done.error());
        }
    }
    // The person goes on in the product; a docked pop-down would hang over
    // it. A torn-off one stays where it was put.
    if (state.docked.load())
        lib::hide_popdown(context.app, "open");
    // Failing to bring the product forward does not fail the command, since the session is open by
    // now. It shows in the log line, and the remaining front steps are skipped.
    bool front = true;
    for (auto const& step : plan.steps) {
        if (is_front(step) && !opener->perform(step)) {
            front = false;
            break;
        }
    }
    lib::log_line(fmt::format("{}: {} ({}){}; {}", lines.head, lines.done, open::open_plan_summary(plan),
        uses_fake_opener(state.run_config) ? kFakeOpenerNote : "",
        front ? "product asked to the front" : "could not ask the product to the front"));
    return json_answer(plan.label);
}

// The "<prefix><uuid>" key of a session, and its id.
std::optional<std::string> id_after(std::string const& key, std::string_view prefix)
{
    // 36 is the length of a UUID in text, so a "codex:" key must be exactly 6 + 36 = 42 bytes.
    // Checking the length first means that nothing may follow the id.
    if (key.size() != prefix.size() + 36 || !key.starts_with(prefix))
        return std::nullopt;
    auto id = key.substr(prefix.size());
    return open::is_session_uuid(id) ? std::optional(id) : std::nullopt;
}

Result<std::string> located(std::optional<std::string> path, std::string_view missing)
{
    if (!path)
        return std::unexpected(std::string(missing));
    return *path;
}

// The id comes from the route's cli_id and not from the session key, unlike the codex and
// antigravity lookups. It must be a UUID before the transcript is searched for.
Result<std::string> claude_transcript(open::Route const& route)
{
    if (!route.cli_id || !open::is_session_uuid(*route.cli_id))
        return std::unexpected(std::string(kNoSessionId));
    return located(transcript::locate_claude_transcript(*route.cli_id), kNoTranscript);
}

// The transcript a new session's prompt points at.
Result<std::string> handoff_transcript(lib::AppState const& state, std::string const& key, open::Route const& route,
    std::optional<std::string> const& from_standin)
{
    if (state.run_config.standin)
        return located(from_standin, kStandinTranscriptMissing);
    if (route.tool == "codex") {
        auto id = id_after(key, "codex:");
        if (!id)
            return std::unexpected(std::string(kNoThreadId));
        return located(transcript::locate_codex_transcript(*id), kNoRollout);
    }
    if (route.tool == "antigravity") {
        auto id = id_after(key, "antigravity:");
        if (!id)
            return std::unexpected(std::string(kNoSessionId));
        return located(transcript::locate_antigravity_transcript(*id), kNoTranscript);
    }
    return claude_transcript(route);
}

std::string head_of_open(open::Route const& route)
{
    return fmt::format("open {} session ({})", route.tool, route.surface);
}

enum class WithHow { Resume, Handoff };

// The place's own account names the session's exactly: a whole UUID, byte
// for byte.
bool place_account_is(open::OpenTarget const& place, std::optional<std::string> const& account)
{
    // A missing account on either side counts as no match, so two unknown accounts are not taken
    // for the same one.
    return account && place.account && place.account->size() == 36 && *account == *place.account;
}

// Chooses between resuming the session itself and handing its transcript to a new one, or refuses
// with the sentence for the page. A null place means that the target was not among the places
// found.
Result<WithHow> decide_open_with(open::Route const& route, open::OpenTarget const* place)
{
    if (!place)
        return std::unexpected(std::string(kNotInstalledNow));
    if (place->kind == "folder")
        return std::unexpected(std::string(kOpensTheFolder));
    auto const account = open::leading_uuid(route.account);
    if (place->id == "codex")
        return route.tool == "codex" ? WithHow::Resume : WithHow::Handoff;
    if (place->id == "antigravity") {
        if (route.tool == "antigravity")
            return WithHow::Resume;
        // Another tool's session can be handed to antigravity only through its command line, so
        // the place must have agy.
        if (place->agy)
            return WithHow::Handoff;
        return std::unexpected(std::string(kNoAgy));
    }
    if (place->id == "claude") {
        // Resuming needs a desktop session of this very account that is not archived and has a
        // link. When one of these fails the answer is a handoff, not a refusal: an archived
        // session can still be continued as a new one.
        bool const resumes = route.tool == "claude" && route.surface == "desktop" && place_account_is(*place, account)
            && !route.archived && open::session_deep_link(route).has_value();
        return resumes ? WithHow::Resume : WithHow::Handoff;
    }
    // "claude-cli": Claude Code in a terminal resumes its own sessions only.
    if (route.tool == "claude" && route.surface == "cli" && (!account || place_account_is(*place, account)))
        return WithHow::Resume;
    return std::unexpected(std::string(kOnlyOwnSessions));
}

Result<open::OpenPlan> handoff_plan_for(open::SessionRoute const& resolved, std::string const& target,
    std::string const& transcript)
{
    auto const& route = resolved.route;
    // Claude to Claude has its own plans. A desktop session whose account differs from the current
    // one takes the other-account plan; a terminal session, or one of the same account, takes the
    // Claude Code handoff. Two missing accounts compare equal, and one missing against one present
    // compares as different.
    if (target == "claude" && route.tool == "claude") {
        if (route.surface == "desktop"
            && open::leading_uuid(route.account) != open::leading_uuid(resolved.current))
            return open::other_account_plan(route, transcript);
        return open::claude_code_handoff_plan(route, transcript);
    }
    return open::handoff_plan(route, target, transcript);
}

Result<Answer> copy_text(CommandContext const& context, std::string const& text,
    std::optional<std::string> const& fake_log)
{
    VORNA_TRY(copy_to_clipboard(context.app.platform.clipboard(), text, fake_log));
    return null_answer();
}

Result<Answer> reveal_folder(CommandContext const& context, std::string const& folder)
{
    auto const& state = *context.app.states.app();
    // Two separate gates. A run with a test folder is refused quietly; another run without
    // permission for side effects also reports the attempt to the guard. Both give the page the
    // same sentence.
    if (state.run_config.test_root)
        return refuse(kNothingRevealed);
    if (!platform::guard_allows_side_effects()) {
        platform::guard_refuse_activate_other();
        return refuse(kNothingRevealed);
    }
    VORNA_TRY(context.app.platform.session_desktop().reveal(folder));
    return null_answer();
}

bool is_folder(std::string const& path)
{
    // With an error code the test does not throw: a path that is gone or cannot be read is simply
    // not a folder.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

} // namespace

bool is_copyable_session_id(std::string_view id)
{
    // The empty id needs its own test, because all_of is true for an empty range.
    return !id.empty() && id.size() <= kSessionIdMaxBytes && std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

Result<Answer> open_session(CommandContext const& context, std::string const& key,
    std::optional<Standin> const& standin)
{
    auto& state = *context.app.states.app();
    VORNA_TRY(refuse_on_standin(state));
    auto const resolved = VORNA_TRY(session_route(state, key, standin));
    auto const& route = resolved.route;
    auto const account = open::claude_account_state(route, resolved.current, resolved.accounts);
    // Just "other" is refused. A session in "doubt" goes on to the plan here and is accepted by
    // continue_session as well, so the person can take either way.
    if (account.state == "other") {
        lib::log_line(fmt::format("open {} session: refused (another Claude account)", route.tool));
        return std::unexpected(std::string(kOtherAccountPrefix) + account.label.value_or(""));
    }
    auto plan = open::open_plan(route, true);
    if (!plan) {
        lib::log_line(head_of_open(route) + ": refused");
        return std::unexpected(plan.error());
    }
    return run_plan(context, *plan, {head_of_open(route), "opened", open::product_name(route.tool)});
}

Result<Answer> open_with(CommandContext const& context, std::string const& key, std::string const& target,
    std::optional<Standin> const& standin)
{
    auto& state = *context.app.states.app();
    VORNA_TRY(refuse_on_standin(state));
    auto const from_standin = standin_transcript(standin);
    auto const resolved = VORNA_TRY(session_route(state, key, standin));
    auto const& route = resolved.route;
    auto const places = open::places(products_now(context, resolved.current));
    auto const place = std::ranges::find(places, target, &open::OpenTarget::id);
    auto const head = fmt::format("open {} session in {}", route.tool, target);
    // place points into places, which must stay alive while it is used. The end of the list
    // becomes a null pointer, which decide_open_with answers with its not-installed sentence.
    auto how = decide_open_with(route, place == places.end() ? nullptr : &*place);
    if (!how) {
        lib::log_line(head + ": refused");
        return std::unexpected(how.error());
    }
    // Resuming needs no transcript, so a session whose transcript file is gone can still be
    // resumed. The file is looked for only when a handoff was chosen.
    if (*how == WithHow::Resume) {
        auto plan = VORNA_TRY(open::open_plan(route, true));
        return run_plan(context, plan, {head, "resumed", plan.label});
    }
    auto const transcript = VORNA_TRY(handoff_transcript(state, key, route, from_standin));
    auto plan = VORNA_TRY(handoff_plan_for(resolved, target, transcript));
    return run_plan(context, plan, {head, std::string(kHandedOver), plan.label});
}

Result<Answer> continue_other(CommandContext const& context, std::string const& key, std::string const& to,
    std::optional<Standin> const& standin)
{
    auto& state = *context.app.states.app();
    VORNA_TRY(refuse_on_standin(state));
    auto const from_standin = standin_transcript(standin);
    auto const resolved = VORNA_TRY(session_route(state, key, standin));
    auto const& route = resolved.route;
    // The pair of tools is checked before the machine is asked what it has, so an unknown product
    // name gets this refusal and not the one below.
    if (!open::different_known_tools(route.tool, to))
        return refuse(kNotOtherProduct);
    auto const flags = handoff_product_flags(context);
    // A product missing from the flags counts as not being on this computer.
    if (!flags.value(to, false))
        return refuse(kNotOnThisMachine);
    auto const transcript = VORNA_TRY(handoff_transcript(state, key, route, from_standin));
    auto const head = fmt::format("continue {} session in {}", route.tool, to);
    auto plan = open::handoff_plan(route, to, transcript);
    if (!plan) {
        lib::log_line(head + ": refused");
        return std::unexpected(plan.error());
    }
    return run_plan(context, *plan, {head, std::string(kHandedOver), plan->label});
}

Result<Answer> continue_session(CommandContext const& context, std::string const& key,
    std::optional<Standin> const& standin, std::optional<std::string> const& expect)
{
    auto& state = *context.app.states.app();
    VORNA_TRY(refuse_on_standin(state));
    auto const from_standin = standin_transcript(standin);
    auto const resolved = VORNA_TRY(session_route(state, key, standin));
    auto const& route = resolved.route;
    auto const account = open::claude_account_state(route, resolved.current, resolved.accounts);
    // Takes the sessions that are surely or possibly another account's; the rest are sent to Open,
    // which resumes them without starting a new session.
    if (account.state != "other" && account.state != "doubt")
        return refuse(kInThisAccount);
    if (expect) {
        // The part before the first "/" is the account: "a1/b2" asks for "a1", and a text without
        // a slash is taken whole. It must equal the current account, so if the sign-in has changed
        // since the caller chose, the command refuses instead of continuing in the wrong account.
        // An empty part, as in "/b2", is refused too.
        auto const asked = expect->substr(0, expect->find('/'));
        if (!resolved.current || asked.empty() || asked != *resolved.current) {
            lib::log_line(fmt::format(
                "continue {} session: refused (Claude is not signed in to the account asked for)", route.tool));
            return refuse(kNotSignedIn);
        }
    }
    auto const transcript = state.run_config.standin ? located(from_standin, kStandinTranscriptMissing)
                                                     : claude_transcript(route);
    if (!transcript)
        return std::unexpected(transcript.error());
    auto const head = fmt::format("continue {} session in this account", route.tool);
    auto plan = open::other_account_plan(route, *transcript);
    if (!plan) {
        lib::log_line(head + ": refused");
        return std::unexpected(plan.error());
    }
    return run_plan(context, *plan, {head, std::string(kHandedOver), "Claude Code"});
}

Result<Answer> copy_link(CommandContext const& context, std::string const& key, std::optional<Standin> const& standin)
{
    auto& state = *context.app.states.app();
    auto const resolved = VORNA_TRY(session_route(state, key, standin));
    auto link = open::session_deep_link(resolved.route);
    if (!link)
        return refuse(kNoLink);
    return copy_text(context, *link, fake_log_for_copies(state));
}

Result<Answer> copy_session_id(CommandContext const& context, std::string const& key,
    std::optional<Standin> const& standin)
{
    auto& state = *context.app.states.app();
    auto const resolved = VORNA_TRY(session_route(state, key, standin));
    auto const& route = resolved.route;
    // For claude the cli_id is preferred, and an absent or empty one falls back to the route's own
    // id. Whichever is chosen must pass the same character check before it reaches the clipboard.
    auto const id = route.tool == "claude" && route.cli_id && !route.cli_id->empty() ? *route.cli_id : route.id;
    if (!is_copyable_session_id(id))
        return refuse(kNoSessionId);
    // The id is answered after the copy has succeeded, so the page does not report an id that was
    // not copied.
    VORNA_TRY(copy_to_clipboard(context.app.platform.clipboard(), id, fake_log_for_copies(state)));
    return json_answer(id);
}

// Copying works whether or not the folder still exists. "reveal" needs the folder to be there, and
// "reveal-parent" needs it to be gone, showing the nearest folder above it that remains.
Result<Answer> project_path(CommandContext const& context, std::string const& root, std::string const& action)
{
    auto& state = *context.app.states.app();
    if (state.run_config.standin) {
        if (action == "copy")
            return copy_text(context, root, fake_sender_log_path(state));
        return refuse(kNothingToReveal);
    }
    // An empty root, "?" or a relative path counts as a folder that was not recorded, and is
    // refused before the engine is asked.
    if (root.empty() || root == "?" || !root.starts_with('/'))
        return refuse(kNoRecordedFolder);
    // Past this point the path is one the engine already knows, so a caller cannot have an
    // arbitrary folder revealed.
    if (!api::is_known_root(*state.engine, root))
        return refuse(kUnknownFolder);
    // Must stay ahead of the folder test, or the path of a removed folder could no longer be
    // copied.
    if (action == "copy")
        return copy_text(context, root, fake_log_for_copies(state));
    if (is_folder(root)) {
        if (action == "reveal")
            return reveal_folder(context, root);
        if (action == "reveal-parent")
            return refuse(kStillHere);
        return refuse(kUnknownAction);
    }
    // With the folder gone, "reveal" and an unknown action get the same answer; the unknown-action
    // sentence is given only while the folder exists.
    if (action != "reveal-parent")
        return refuse(kNoLongerHere);
    // Outside a real run nothing is revealed, so nothing is looked for.
    if (state.run_config.test_root || !platform::guard_allows_side_effects())
        return reveal_folder(context, root);
    auto above = nearest_existing_folder(root);
    if (!above)
        return refuse(kNothingAbove);
    return reveal_folder(context, *above);
}

Result<Answer> debug_open_plan(CommandContext const& context, std::string const& key,
    std::optional<Standin> const& standin)
{
    auto& state = *context.app.states.app();
    if (!state.run_config.selftest)
        return refuse(kOnlyInSelftest);
    auto const resolved = VORNA_TRY(session_route(state, key, standin));
    auto const& route = resolved.route;
    // Refusals are returned as ordinary text and not as errors, so a self-test can read the
    // outcome in either case. The plan is summarised and none of its steps is performed.
    if (open::claude_account_state(route, resolved.current, resolved.accounts).state == "other")
        return json_answer("refused (other account)");
    auto plan = open::open_plan(route, false);
    return json_answer(plan ? open::open_plan_summary(*plan) : std::string("refused"));
}

} // namespace vorna::bridge
