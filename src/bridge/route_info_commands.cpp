/*
 * Resolves a session key to a route, judges from the route and its account state whether opening
 * is offered, and turns that judgement into the JSON the page reads. Nothing is opened or changed
 * on the way. The two reply commands beside it answer without using the context they are given.
 */
#include "src/bridge/route_info_commands.h"

#include "src/bridge/target_commands.h"
#include "src/open/plans.h"

namespace vorna::bridge {

namespace {

constexpr std::string_view kRunningInTerminal = "running in a terminal: switch to it there";

// The same order of reasons as the open plans, checking less: the open
// command may still refuse with its own sentence.
bool opens_here(open::Route const& route, std::string const& account_state)
{
    // Weighed before the link, since a session of another account may have a link and must still
    // not be offered.
    if (route.archived || account_state == "other")
        return false;
    if (open::session_deep_link(route))
        return true;
    // Without a link, an antigravity session qualifies on the desktop whether live or not, and
    // elsewhere once it is no longer live.
    if (route.tool == "antigravity")
        return route.surface == "desktop" || !route.live;
    return route.tool == "claude" && route.surface == "cli" && !route.live;
}

} // namespace

nlohmann::ordered_json route_info_json(open::SessionRoute const& resolved)
{
    using Json = nlohmann::ordered_json;
    auto const& route = resolved.route;
    auto const account = open::claude_account_state(route, resolved.current, resolved.accounts);
    bool const open = opens_here(route, account.state);
    std::string hint;
    // The account state is not asked again here, so a live terminal session of another account
    // gets this hint too.
    if (!open && (route.tool == "claude" || route.tool == "antigravity") && route.surface == "cli" && route.live
        && !route.archived)
        hint = kRunningInTerminal;
    // The product's name, "Claude Code" for every tool but the two others.
    auto const product = route.tool == "codex" || route.tool == "antigravity" ? open::product_name(route.tool)
                                                                            : std::string("Claude Code");
    return Json {{"kind", open ? "open" : "none"}, {"label", open ? "Open in " + product + " \u2197" : ""},
        {"hint", hint}, {"open", open},
        {"account", {{"state", account.state}, {"label", account.label ? Json(*account.label) : Json(nullptr)},
                        {"several", account.several}}}};
}

Result<Answer> route_info(CommandContext const& context, std::string const& key, std::optional<Standin> const& standin)
{
    auto const resolved = VORNA_TRY(session_route(*context.app.states.app(), key, standin));
    return ordered_answer(route_info_json(resolved));
}

Result<Answer> send_reply(CommandContext const&)
{
    return std::unexpected(std::string(kRepliesNotBuilt));
}

Result<Answer> debug_set_replies(CommandContext const&, std::string const& mode)
{
    if (mode != "on" && mode != "off")
        return std::unexpected(std::string(kRepliesOnOrOff));
    return null_answer();
}

} // namespace vorna::bridge
