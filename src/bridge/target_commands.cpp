#include "src/bridge/target_commands.h"

#include "engine/foundations/homes.h"
#include "src/bridge/session_route.h"
#include "src/open/app_icons.h"
#include "src/open/route.h"
#include "src/open/scripts.h"

#include <array>
#include <filesystem>

namespace vorna::bridge {

namespace {

struct Product {
    std::string_view word;
    std::string_view scheme;
    std::string_view bundle;
};

// Other functions index these rows by number (0 claude, 1 codex, 2 antigravity), so reordering
// them would silently swap the products' answers.
constexpr std::array<Product, 3> kProducts = {{
    {"claude", "claude", open::kClaudeBundle},
    {"codex", "codex", open::kCodexBundle},
    {"antigravity", "antigravity", open::kAntigravityBundle},
}};

open::AppLookup app_lookup(platform::SessionDesktop& desktop)
{
    // The lookup captures the desktop by reference and must not outlive it.
    return [&desktop](std::string const& bundle) { return desktop.app_path_for_bundle_id(bundle); };
}

bool scheme_handled_by(platform::SessionDesktop& desktop, Product const& product)
{
    auto app = desktop.app_for_url_scheme(std::string(product.scheme));
    // An app without a bundle id compares unequal, so it counts as not handling the scheme, just
    // like a different app registered for it.
    return app && app->bundle_id == product.bundle;
}

} // namespace

Result<Answer> ordered_answer(nlohmann::ordered_json const& value)
{
    // Writes compact JSON in insertion order. The replace handler puts U+FFFD in place of invalid
    // UTF-8, where the default would throw.
    return JsonAnswer {value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

open::ProductSet products_now(CommandContext const& context, std::optional<std::string> const& current)
{
    auto const state = context.app.states.app();
    auto& desktop = context.app.platform.session_desktop();
    // Only this branch uses the page's current account; on real data it is ignored in favour of
    // the one read from the Claude app's config.
    if (state->run_config.standin)
        return open::product_app_paths(app_lookup(desktop), current);
    return open::discover_products({app_lookup(desktop), scanner::process_env("HOME"), scanner::process_env("PATH"),
        scanner::process_env("CODEX_HOME"), claude_desktop_account(), state->run_config.agy_path});
}

nlohmann::json handoff_product_flags(CommandContext const& context)
{
    auto const state = context.app.states.app();
    if (state->run_config.standin)
        return {{"antigravity", true}, {"claude", true}, {"codex", true}};
    auto& desktop = context.app.platform.session_desktop();
    // Antigravity is judged by finding its program, not by its URL scheme, so this flag can differ
    // from what the handler report suggests.
    bool const agy = open::find_agent_binary(state->run_config.agy_path, scanner::process_env("PATH"),
        scanner::process_env("HOME"))
                         .has_value();
    return {{"antigravity", agy}, {"claude", scheme_handled_by(desktop, kProducts[0])},
        {"codex", scheme_handled_by(desktop, kProducts[1])}};
}

nlohmann::json handler_apps_report(platform::SessionDesktop& desktop, int product)
{
    // at throws for a number outside 0 to 2; a negative one becomes a huge index and throws as
    // well.
    auto const& facts = kProducts.at(static_cast<std::size_t>(product));
    nlohmann::json report = {{"bundle", nullptr}, {"expected_bundle", facts.bundle}, {"handler", nullptr}};
    if (auto app = desktop.app_for_url_scheme(std::string(facts.scheme))) {
        report["bundle"] = app->bundle_id ? nlohmann::json(*app->bundle_id) : nlohmann::json(nullptr);
        // Only the last path part is reported: "/Applications/Claude.app" gives "Claude.app".
        // Without a handling app both fields stay null.
        report["handler"] = std::filesystem::path(app->path).filename().string();
    }
    return report;
}

Result<Answer> open_targets(CommandContext const& context, std::optional<std::string> const& current)
{
    auto& desktop = context.app.platform.session_desktop();
    auto answer = nlohmann::ordered_json::array();
    // A current that fails this test is treated as none and the list is still answered, not
    // refused.
    bool const whole_uuid = current && current->size() == 36 && open::is_session_uuid(*current);
    for (auto const& target : open::places(products_now(context, whole_uuid ? current : std::nullopt))) {
        // A place without an app path, or whose icon cannot be had, is still listed.
        auto icon = target.app_path ? open::app_icon_data_url(desktop, *target.app_path) : std::nullopt;
        answer.push_back(open::target_json(target, icon));
    }
    return ordered_answer(answer);
}

Result<Answer> handoff_products(CommandContext const& context)
{
    return json_answer(handoff_product_flags(context));
}

Result<Answer> debug_handler_apps(CommandContext const& context)
{
    // Checked before the desktop is asked anything, so outside a self-test run the command has no
    // effect beyond its refusal.
    if (!context.app.states.app()->run_config.selftest)
        return std::unexpected(std::string(kOnlyInSelftest));
    auto& desktop = context.app.platform.session_desktop();
    return json_answer({{"antigravity", handler_apps_report(desktop, 2)}, {"claude", handler_apps_report(desktop, 0)},
        {"codex", handler_apps_report(desktop, 1)}});
}

} // namespace vorna::bridge
