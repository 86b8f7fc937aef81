#include "src/open/route.h"

#include <algorithm>

namespace vorna::open {

namespace {

constexpr std::string_view kCodexThreadPrefix = "codex://threads/";
constexpr std::string_view kClaudeContinuePrefix = "claude://code/continue?session=local_";
constexpr std::size_t kUuidBytes = 36;
constexpr std::size_t kLabelHeadChars = 8;

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view head_of(std::string_view account)
{
    return account.substr(0, account.find('/'));
}

bool is_prefixed_uuid(std::string_view link, std::string_view prefix)
{
    return link.size() == prefix.size() + kUuidBytes && link.starts_with(prefix)
        && is_session_uuid(link.substr(prefix.size()));
}

// The most recently active of the Claude accounts: the greatest
// last_activity as text, an account without one below all, the later one
// winning among equals.
Account const* newest_account(std::vector<Account const*> const& claude_accounts)
{
    Account const* newest = nullptr;
    for (auto const* account : claude_accounts) {
        if (!newest || account->last_activity >= newest->last_activity)
            newest = account;
    }
    return newest;
}

} // namespace

bool is_session_uuid(std::string_view text)
{
    if (text.size() != kUuidBytes)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool const hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        char const c = text[i];
        if (hyphen_place ? c != '-' : !is_hex_digit(c))
            return false;
    }
    return true;
}

std::optional<std::string> leading_uuid(std::optional<std::string> const& text)
{
    if (!text)
        return std::nullopt;
    auto const head = head_of(*text);
    if (!is_session_uuid(head))
        return std::nullopt;
    return std::string(head);
}

bool same_uuid(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

std::optional<std::string> session_deep_link(Route const& route)
{
    if (!route.open_url)
        return std::nullopt;
    auto const& link = *route.open_url;
    if (route.tool == "codex" && is_prefixed_uuid(link, kCodexThreadPrefix))
        return link;
    if (route.tool == "claude" && is_prefixed_uuid(link, kClaudeContinuePrefix))
        return link;
    return std::nullopt;
}

ClaudeAccountState claude_account_state(Route const& route, std::optional<std::string> const& current,
    std::vector<Account> const& accounts)
{
    std::vector<Account const*> claude_accounts;
    for (auto const& account : accounts) {
        if (account.tool == "claude")
            claude_accounts.push_back(&account);
    }
    bool const several = claude_accounts.size() >= 2;
    if (!route.account || route.tool != "claude" || route.surface != "desktop")
        return {std::nullopt, "na", several};
    auto const& account = *route.account;
    auto const head = head_of(account);

    std::optional<std::string> label;
    auto known = std::ranges::find_if(accounts, [&](Account const& each) { return each.id == account; });
    if (known != accounts.end() && known->label)
        label = known->label;
    else
        label = std::string(head.substr(0, kLabelHeadChars));

    if (current)
        return {label, same_uuid(head, *current) ? "ok" : "other", several};
    if (!several)
        return {label, "na", several};
    auto const* newest = newest_account(claude_accounts);
    return {label, newest->id == account ? "ok" : "doubt", several};
}

} // namespace vorna::open
