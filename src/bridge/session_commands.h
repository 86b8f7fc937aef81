#pragma once

// The page's commands that act on one session: open it where it lives or
// with a chosen app, carry it on in another product or in the signed-in
// Claude account, copy its link or id, copy or reveal its project folder,
// and the self-test look at how it would open. Each resolves the session,
// plans, and only then acts; every refusal is a sentence the page shows.

#include "src/bridge/call.h"
#include "src/bridge/dispatch.h"
#include "src/bridge/session_route.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorna::bridge {

inline constexpr std::string_view kOtherAccountPrefix = "other-account:";
inline constexpr std::string_view kNotSignedIn = "not-signed-in";

[[nodiscard]] Result<Answer> open_session(CommandContext const& context, std::string const& key,
    std::optional<Standin> const& standin);
[[nodiscard]] Result<Answer> open_with(CommandContext const& context, std::string const& key,
    std::string const& target, std::optional<Standin> const& standin);
[[nodiscard]] Result<Answer> continue_other(CommandContext const& context, std::string const& key,
    std::string const& to, std::optional<Standin> const& standin);
[[nodiscard]] Result<Answer> continue_session(CommandContext const& context, std::string const& key,
    std::optional<Standin> const& standin, std::optional<std::string> const& expect);
[[nodiscard]] Result<Answer> copy_link(CommandContext const& context, std::string const& key,
    std::optional<Standin> const& standin);
[[nodiscard]] Result<Answer> copy_session_id(CommandContext const& context, std::string const& key,
    std::optional<Standin> const& standin);
[[nodiscard]] Result<Answer> project_path(CommandContext const& context, std::string const& root,
    std::string const& action);
[[nodiscard]] Result<Answer> debug_open_plan(CommandContext const& context, std::string const& key,
    std::optional<Standin> const& standin);

// 1 to 256 bytes of ASCII letters, digits, "-" and "_".
bool is_copyable_session_id(std::string_view id);

} // namespace vorna::bridge
