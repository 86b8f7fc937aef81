#include "src/open/products.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/text.h"
#include "src/open/route.h"
#include "src/open/scripts.h"

#include <filesystem>

namespace vorna::open {

namespace {

// The folders Claude Code's program is looked for in: PATH, then where its
// installers put it.
std::vector<std::string> claude_program_folders(std::optional<std::string> const& path_variable,
    std::string const& home)
{
    auto folders = path_folders(path_variable);
    folders.push_back(scanner::join_path(home, ".local/bin"));
    folders.push_back(scanner::join_path(home, ".claude/local"));
    folders.emplace_back("/opt/homebrew/bin");
    folders.emplace_back("/usr/local/bin");
    return folders;
}

bool claude_program_found(std::optional<std::string> const& path_variable, std::string const& home)
{
    for (auto const& folder : claude_program_folders(path_variable, home)) {
        std::error_code error;
        // Anything of that name counts: a program, a link, a wrapper.
        if (!folder.empty() && std::filesystem::symlink_status(scanner::join_path(folder, "claude"), error).type()
                != std::filesystem::file_type::not_found
            && !error)
            return true;
    }
    return false;
}

std::optional<std::string> claude_code_account(std::string const& home)
{
    auto config = read_json_guarded(home, scanner::join_path(home, ".claude.json"), kClaudeConfigMaxBytes);
    if (!config || !config->is_object())
        return std::nullopt;
    auto const oauth = config->find("oauthAccount");
    if (oauth == config->end() || !oauth->is_object())
        return std::nullopt;
    auto const uuid = oauth->find("accountUuid");
    if (uuid == oauth->end() || !uuid->is_string() || !is_session_uuid(uuid->get<std::string>()))
        return std::nullopt;
    return uuid->get<std::string>();
}

bool has_text(nlohmann::json const& object, char const* name)
{
    auto const found = object.find(name);
    return found != object.end() && found->is_string() && !scanner::text::trim(found->get<std::string>()).empty();
}

// Only whether a sign-in is there: no token or key is kept.
bool codex_signed_in(std::string const& home, std::string const& codex_home)
{
    auto auth = read_json_guarded(home, scanner::join_path(codex_home, "auth.json"));
    if (!auth || !auth->is_object())
        return false;
    auto const tokens = auth->find("tokens");
    if (tokens != auth->end() && tokens->is_object() && !tokens->empty() && has_text(*tokens, "account_id"))
        return true;
    return has_text(*auth, "OPENAI_API_KEY");
}

bool antigravity_signed_in(std::string const& home)
{
    auto accounts = read_json_guarded(home, scanner::join_path(home, ".gemini/google_accounts.json"));
    if (!accounts || !accounts->is_object())
        return false;
    auto const active = accounts->find("active");
    return active != accounts->end() && active->is_string()
        && active->get<std::string>().find('@') != std::string::npos;
}

std::optional<std::string> usable_home(std::optional<std::string> const& home)
{
    if (!home || home->empty() || !scanner::text::is_valid_utf8(*home))
        return std::nullopt;
    return home;
}

} // namespace

std::optional<nlohmann::json> read_json_guarded(std::string const& home, std::string const& path,
    std::size_t max_bytes)
{
    auto guard = scanner::fsx::new_read_guard(home);
    if (!scanner::guard_permits(*guard, path))
        return std::nullopt;
    // One byte past the limit tells a file that is too long from one that
    // just fits.
    auto text = scanner::guarded_read_capped(*guard, path, max_bytes + 1);
    if (!text || text->size() > max_bytes)
        return std::nullopt;
    auto value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

ProductSet discover_products(ProductSources const& sources)
{
    ProductSet products;
    auto const home = usable_home(sources.home);
    auto const lookup = [&](std::string_view bundle) { return sources.app_path(std::string(bundle)); };
    products.codex_app = lookup(kCodexBundle);
    products.antigravity_app = lookup(kAntigravityBundle);
    products.claude_code_found = home && claude_program_found(sources.path_variable, *home);
    products.claude_app = lookup(kClaudeBundle);
    products.claude_app_account = sources.claude_app_account;
    if (products.claude_code_found)
        products.claude_code_account = claude_code_account(*home);
    products.terminal_app = lookup(kTerminalBundle);
    if (products.codex_app && home) {
        auto const codex_home = sources.codex_home_variable ? *sources.codex_home_variable
                                                            : scanner::join_path(*home, ".codex");
        products.codex_signed_in = codex_signed_in(*home, codex_home);
    }
    if (products.antigravity_app && home)
        products.antigravity_signed_in = antigravity_signed_in(*home);
    products.agy_found = find_agent_binary(sources.agy_path, sources.path_variable, home).has_value();
    products.antigravity_ide_app = lookup(kAntigravityIdeBundle);
    products.cursor_app = lookup(kCursorBundle);
    return products;
}

ProductSet product_app_paths(AppLookup const& app_path, std::optional<std::string> const& current)
{
    auto const installed_or = [&](std::string_view bundle, std::string_view fixed) {
        return app_path(std::string(bundle)).value_or(std::string(fixed));
    };
    ProductSet products;
    products.claude_app = installed_or(kClaudeBundle, "/Applications/Claude.app");
    products.terminal_app = installed_or(kTerminalBundle, "/System/Applications/Utilities/Terminal.app");
    products.codex_app = installed_or(kCodexBundle, "/Applications/Codex.app");
    products.antigravity_app = installed_or(kAntigravityBundle, "/Applications/Antigravity.app");
    products.antigravity_ide_app = installed_or(kAntigravityIdeBundle, "/Applications/Antigravity IDE.app");
    products.cursor_app = installed_or(kCursorBundle, "/Applications/Cursor.app");
    products.claude_app_account = current;
    products.claude_code_account = current;
    products.claude_code_found = products.codex_signed_in = products.antigravity_signed_in = products.agy_found = true;
    return products;
}

std::vector<OpenTarget> places(ProductSet const& products)
{
    std::vector<OpenTarget> targets;
    if (products.claude_app && products.claude_app_account)
        targets.push_back({"claude", "Claude", "session", products.claude_app_account, false, products.claude_app});
    if (products.claude_code_found && products.claude_code_account)
        targets.push_back(
            {"claude-cli", "Claude Code", "session", products.claude_code_account, false, products.terminal_app});
    if (products.codex_app && products.codex_signed_in)
        targets.push_back({"codex", "Codex", "session", std::nullopt, false, products.codex_app});
    if (products.antigravity_app && products.antigravity_signed_in)
        targets.push_back(
            {"antigravity", "Antigravity", "session", std::nullopt, products.agy_found, products.antigravity_app});
    if (products.antigravity_ide_app)
        targets.push_back(
            {"antigravity-ide", "Antigravity IDE", "folder", std::nullopt, false, products.antigravity_ide_app});
    if (products.cursor_app)
        targets.push_back({"cursor", "Cursor", "folder", std::nullopt, false, products.cursor_app});
    return targets;
}

nlohmann::ordered_json target_json(OpenTarget const& target, std::optional<std::string> const& icon)
{
    using Json = nlohmann::ordered_json;
    return Json {{"id", target.id}, {"app", target.app}, {"kind", target.kind},
        {"account", target.account ? Json(*target.account) : Json(nullptr)}, {"agy", target.agy},
        {"icon", icon ? Json(*icon) : Json(nullptr)}};
}

} // namespace vorna::open
