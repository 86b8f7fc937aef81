#pragma once

// The few facts about a session that decide how it can be opened from here:
// from the engine on real data, and as the page drew it (the `standin`
// argument) on stand-in data.

#include "engine/foundations/result.h"
#include "engine/service/api/api.h"
#include "src/lib/app_state.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::bridge {

inline constexpr std::string_view kStandinSessionMissing = "stand-in session missing";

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

struct Standin {
    Route route;
    std::vector<api::Account> accounts = {};
    std::optional<std::string> current = {};
    std::optional<std::string> transcript = {};
};

// The command's "standin" member: absent or null is none; anything else must
// be a whole record, else the call is refused with the argument error.
[[nodiscard]] Result<std::optional<Standin>> read_standin_arg(std::string_view command, nlohmann::json const& args);

// The route of the key: the stand-in's own on stand-in data ("stand-in
// session missing" without one), else the engine's.
[[nodiscard]] Result<Route> session_route(lib::AppState& state, std::string const& key,
    std::optional<Standin> const& standin);

Route route_of(api::ResidentSession const& session);

// The 8-4-4-4-12 shape of hexadecimal digits.
bool is_session_uuid(std::string_view text);

} // namespace vorna::bridge
