#pragma once

// What the reader's footer learns of a session: whether it can be opened
// from here (and in which product), why not when it cannot, and whose
// Claude account it is. And the reply commands, which refuse: replying to
// a session from the pop-down is not part of this program.

#include "src/bridge/call.h"
#include "src/bridge/dispatch.h"
#include "src/bridge/session_route.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vorna::bridge {

inline constexpr std::string_view kRepliesNotBuilt = "Replies are not part of this build.";
inline constexpr std::string_view kRepliesOnOrOff = "replies are on or off";

// kind, label, hint, open, account (state, label, several), in that order.
nlohmann::ordered_json route_info_json(open::SessionRoute const& resolved);

[[nodiscard]] Result<Answer> route_info(CommandContext const& context, std::string const& key,
    std::optional<Standin> const& standin);
[[nodiscard]] Result<Answer> send_reply(CommandContext const& context);
[[nodiscard]] Result<Answer> debug_set_replies(CommandContext const& context, std::string const& mode);

} // namespace vorna::bridge
