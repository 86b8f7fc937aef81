/*
 * Maps a tool word to its display name by exact, case-sensitive comparison; the views returned
 * point at string literals and stay valid.
 */
#include "src/config/product_words.h"

namespace vorna::config {

std::optional<std::string_view> product_word(std::string_view tool)
{
    if (tool == "claude")
        return "Claude Code";
    if (tool == "codex")
        return "Codex";
    if (tool == "opencode")
        return "OpenCode";
    if (tool == "antigravity")
        return "Antigravity";
    return std::nullopt;
}

} // namespace vorna::config
