#pragma once

// The names people know the agents' products by, for sentences and listings.

#include <optional>
#include <string_view>

namespace vorna::config {

// "Claude Code", "Codex", "OpenCode" or "Antigravity" for a scan's tool
// word; nothing for a word no product has.
std::optional<std::string_view> product_word(std::string_view tool);

} // namespace vorna::config
