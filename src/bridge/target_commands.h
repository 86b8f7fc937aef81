#pragma once

// The places a session can be taken to from here, which products take a
// session carried on from another, and the self-test look at the apps the
// desktop registers for the products' links.

#include "src/bridge/call.h"
#include "src/bridge/dispatch.h"
#include "src/open/products.h"

#include <optional>
#include <string>

namespace vorna::bridge {

// What this machine has now; on stand-in data the invented products, both
// Claude accounts being current.
open::ProductSet products_now(CommandContext const& context, std::optional<std::string> const& current);

// "antigravity", "claude", "codex": whether each takes a session carried
// on from another product here.
nlohmann::json handoff_product_flags(CommandContext const& context);

// 0 Claude, 1 Codex, 2 Antigravity: the app registered for the product's
// scheme, and the product's own identifier.
nlohmann::json handler_apps_report(platform::SessionDesktop& desktop, int product);

[[nodiscard]] Result<Answer> open_targets(CommandContext const& context, std::optional<std::string> const& current);
[[nodiscard]] Result<Answer> handoff_products(CommandContext const& context);
[[nodiscard]] Result<Answer> debug_handler_apps(CommandContext const& context);

// A JSON value whose members keep the order they were made in.
Result<Answer> ordered_answer(nlohmann::ordered_json const& value);

} // namespace vorna::bridge
