#pragma once

// Where a session's route comes from: the engine on real data, and the page
// as it drew the session (the `standin` argument) on stand-in data; with it
// the accounts known at that moment and the Claude app's signed-in one.

#include "engine/foundations/result.h"
#include "engine/service/api/api.h"
#include "src/state/app_state.h"
#include "src/open/route.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::bridge {

inline constexpr std::string_view kStandinSessionMissing = "stand-in session missing";

struct Standin {
    open::Route route;
    std::vector<open::Account> accounts = {};
    std::optional<std::string> current = {};
    std::optional<std::string> transcript = {};
};

// The command's "standin" member: absent or null is none; anything else must
// be a whole record, else the call is refused with the argument error.
[[nodiscard]] Result<std::optional<Standin>> read_standin_arg(std::string_view command, nlohmann::json const& args);

// The route of the key: the stand-in's own on stand-in data ("stand-in
// session missing" without one, the key not looked up), else the engine's
// with a copy of its known accounts and the Claude app's account.
[[nodiscard]] Result<open::SessionRoute> session_route(lib::AppState& state, std::string const& key,
    std::optional<Standin> const& standin);

// The account UUID the Claude app was last signed in to, as stored in its
// config.json under the home; none when anything about it is off.
std::optional<std::string> claude_desktop_account_in(std::string const& home);

// The same for the home of HOME (none without a usable HOME).
std::optional<std::string> claude_desktop_account();

open::Route route_of(api::ResidentSession const& session);

} // namespace vorna::bridge
