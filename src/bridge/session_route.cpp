#include "src/bridge/session_route.h"

#include "engine/service/api/commands.h"
#include "src/bridge/arguments.h"
#include "src/bridge/helpers.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/text.h"

#include <fmt/format.h>

#include <cstdlib>

namespace vorna::bridge {

namespace {

constexpr std::string_view kClaudeAppConfig = "/Library/Application Support/Claude/config.json";
// 1 << 20 is 1,048,576 bytes, the limit handed to the capped read of the config file.
constexpr std::size_t kClaudeAppConfigMaxBytes = 1 << 20;

// Reads one record's members the way the shell's argument reader words its
// complaints: "missing field `<name>`" and "invalid type: ..., expected ...".
class RecordReader {
public:
    explicit RecordReader(nlohmann::json const& record) : m_record(record) {}

    Result<std::string> text(char const* name) const
    {
        auto const* value = find(name);
        if (!value)
            return std::unexpected(fmt::format("missing field `{}`", name));
        return as_text(*value);
    }

    // Absence gives an empty string, but a member present as null is still refused, because
    // as_text takes strings alone.
    Result<std::string> text_or_empty(char const* name) const
    {
        auto const* value = find(name);
        return value ? as_text(*value) : std::string {};
    }

    // Absent and null both mean none here, unlike in text_or_empty; a value of another type is
    // still an error.
    Result<std::optional<std::string>> optional_text(char const* name) const
    {
        auto const* value = find(name);
        if (!value || value->is_null())
            return std::optional<std::string> {};
        return std::optional(VORNA_TRY(as_text(*value)));
    }

    Result<bool> flag(char const* name) const
    {
        auto const* value = find(name);
        if (!value)
            return std::unexpected(fmt::format("missing field `{}`", name));
        if (!value->is_boolean())
            return std::unexpected(fmt::format("invalid type: {}, expected a boolean", json_kind_text(*value)));
        return value->get<bool>();
    }

    // A null pointer means the member is absent; a member holding JSON null gives a valid pointer,
    // so callers that accept null must test for it themselves.
    nlohmann::json const* find(char const* name) const
    {
        auto found = m_record.find(name);
        return found == m_record.end() ? nullptr : &*found;
    }

private:
    static Result<std::string> as_text(nlohmann::json const& value)
    {
        if (!value.is_string())
            return std::unexpected(fmt::format("invalid type: {}, expected a string", json_kind_text(value)));
        return value.get<std::string>();
    }

    // Held by reference, so the record must outlive the reader.
    nlohmann::json const& m_record;
};

Result<void> expect_record(nlohmann::json const& value, char const* what)
{
    if (!value.is_object())
        return std::unexpected(fmt::format("invalid type: {}, expected struct {}", json_kind_text(value), what));
    return {};
}

Result<open::Route> read_route(nlohmann::json const& value)
{
    // Has to come before the members are read: find on a value that is not an object reports each
    // member as absent, so a number would be refused for a missing `tool` instead of for its type.
    VORNA_TRY(expect_record(value, "Route"));
    RecordReader read(value);
    open::Route route;
    // The order of reads decides which complaint the page gets. With `tool` absent and `surface` a
    // number, the answer is "missing field `tool`", since VORNA_TRY returns at the first failure.
    route.tool = VORNA_TRY(read.text("tool"));
    route.surface = VORNA_TRY(read.text("surface"));
    route.archived = VORNA_TRY(read.flag("archived"));
    route.open_url = VORNA_TRY(read.optional_text("open_url"));
    route.id = VORNA_TRY(read.text_or_empty("id"));
    route.cwd = VORNA_TRY(read.optional_text("cwd"));
    route.cli_id = VORNA_TRY(read.optional_text("cli_id"));
    route.account = VORNA_TRY(read.optional_text("account"));
    route.live = VORNA_TRY(read.optional_text("live"));
    route.root = VORNA_TRY(read.optional_text("root"));
    return route;
}

Result<open::Account> read_account(nlohmann::json const& value)
{
    VORNA_TRY(expect_record(value, "Account"));
    RecordReader read(value);
    open::Account account;
    account.id = VORNA_TRY(read.text("id"));
    account.tool = VORNA_TRY(read.text("tool"));
    account.label = VORNA_TRY(read.optional_text("label"));
    account.last_activity = VORNA_TRY(read.optional_text("last_activity"));
    return account;
}

Result<Standin> read_standin(nlohmann::json const& value)
{
    VORNA_TRY(expect_record(value, "Standin"));
    RecordReader read(value);
    Standin standin;
    auto const* route = read.find("route");
    if (!route)
        return std::unexpected(std::string("missing field `route`"));
    standin.route = VORNA_TRY(read_route(*route));
    auto const* accounts = read.find("accounts");
    if (!accounts)
        return std::unexpected(std::string("missing field `accounts`"));
    if (!accounts->is_array())
        return std::unexpected(fmt::format("invalid type: {}, expected a sequence", json_kind_text(*accounts)));
    for (auto const& account : *accounts)
        standin.accounts.push_back(VORNA_TRY(read_account(account)));
    standin.current = VORNA_TRY(read.optional_text("current"));
    standin.transcript = VORNA_TRY(read.optional_text("transcript"));
    return standin;
}

} // namespace

Result<std::optional<Standin>> read_standin_arg(std::string_view command, nlohmann::json const& args)
{
    // The contains test must precede the indexing, because operator[] on a const JSON object
    // requires the key to exist.
    if (!args.is_object() || !args.contains("standin") || args["standin"].is_null())
        return std::optional<Standin> {};
    auto standin = read_standin(args["standin"]);
    if (!standin)
        return std::unexpected(fmt::format("invalid args `standin` for command `{}`: {}", command, standin.error()));
    return std::optional(std::move(*standin));
}

open::Route route_of(api::ResidentSession const& session)
{
    // Filled by position, so this order must follow the member order of open::Route; two exchanged
    // members of the same type would still compile.
    return {session.tool, session.surface, session.archived, session.open_url, session.id, session.cwd,
        session.cli_session_id, session.account, session.live, session.root};
}

Result<open::SessionRoute> session_route(lib::AppState& state, std::string const& key,
    std::optional<Standin> const& standin)
{
    if (state.run_config.standin) {
        if (!standin)
            return std::unexpected(std::string(kStandinSessionMissing));
        return open::SessionRoute {standin->route, standin->accounts, standin->current};
    }
    auto route = route_of(VORNA_TRY(api::resume_command_for(*state.engine, key)));
    auto accounts = state.engine->last_scan.with([](api::LastScan const& last) { return last.accounts; });
    // Read outside the engine's lock: it is a file of another program.
    return open::SessionRoute {std::move(route), std::move(accounts), claude_desktop_account()};
}

std::optional<std::string> claude_desktop_account_in(std::string const& home)
{
    // The constant brings its own leading slash, so a home of "/Users/me" gives
    // "/Users/me/Library/Application Support/Claude/config.json".
    auto const path = home + std::string(kClaudeAppConfig);
    auto guard = scanner::fsx::new_read_guard(home);
    auto text = scanner::guarded_read_capped(*guard, path, kClaudeAppConfigMaxBytes);
    if (!text || !scanner::text::is_valid_utf8(*text))
        return std::nullopt;
    // With exceptions turned off, malformed text parses to a discarded value, which the is_object
    // test below turns into none.
    auto const config = nlohmann::json::parse(*text, nullptr, false);
    if (!config.is_object())
        return std::nullopt;
    auto const found = config.find("lastKnownAccountUuid");
    // The type test must come before get, which throws on a value that is not a string. Text that
    // is_session_uuid rejects is dropped, so callers receive either a checked id or none.
    if (found == config.end() || !found->is_string() || !open::is_session_uuid(found->get<std::string>()))
        return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string> claude_desktop_account()
{
    char const* home = std::getenv("HOME");
    // The null test comes first because the other two read through the pointer. An empty HOME
    // counts as none; otherwise the path would start at the root of the disk.
    if (!home || !scanner::text::is_valid_utf8(home) || *home == '\0')
        return std::nullopt;
    return claude_desktop_account_in(home);
}

} // namespace vorna::bridge
