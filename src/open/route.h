#pragma once

// The few facts about a session that decide how it can be opened from here,
// the shape of the identifiers its agents use, the recorded deep links that
// are trusted, and whose Claude account a Claude app session is.

#include "engine/service/api/api.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::open {

struct Route {
    std::string tool;
    std::string surface;
    bool archived = false;
    std::optional<std::string> open_url = {};
    std::string id = {};
    std::optional<std::string> cwd = {};
    std::optional<std::string> cli_id = {};
    std::optional<std::string> account = {};
    std::optional<std::string> live = {};
    std::optional<std::string> root = {};
    bool operator==(Route const&) const = default;
};

using Account = api::Account;

// A resolved session: its route, the known accounts of that moment, and the
// account the Claude app is signed in to.
struct SessionRoute {
    Route route;
    std::vector<Account> accounts = {};
    std::optional<std::string> current = {};
    bool operator==(SessionRoute const&) const = default;
};

struct ClaudeAccountState {
    std::optional<std::string> label;
    std::string state; // "na", "ok", "other" or "doubt"
    bool several = false;
    bool operator==(ClaudeAccountState const&) const = default;
};

// The 8-4-4-4-12 shape of hexadecimal digits, either case.
bool is_session_uuid(std::string_view text);

// The UUID before the first "/" (the whole text without one), when it has
// that shape.
std::optional<std::string> leading_uuid(std::optional<std::string> const& text);

// Two account UUIDs name the same account whatever the letter case.
bool same_uuid(std::string_view a, std::string_view b);

// The session's recorded link when it has exactly one of the two forms this
// application trusts ("codex://threads/<uuid>" for Codex,
// "claude://code/continue?session=local_<uuid>" for Claude); else none.
std::optional<std::string> session_deep_link(Route const& route);

// Whether the Claude app is signed in to the account of a Claude app
// session, and the name to show for that account.
ClaudeAccountState claude_account_state(Route const& route, std::optional<std::string> const& current,
    std::vector<Account> const& accounts);

} // namespace vorna::open
