#pragma once

// The strict encoding of the text that new-session links carry, its strict
// reverse, and the checks on the paths and prompts a session action hands
// to another program. Only links of exactly the form this application
// builds are ever handed on.

#include <optional>
#include <string>
#include <string_view>

namespace vorna::open {

inline constexpr std::string_view kClaudeNewPrefix = "claude://code/new?prompt=";
inline constexpr std::string_view kClaudeNewSeparator = "&folder=";
inline constexpr std::string_view kCodexNewPrefix = "codex://threads/new?prompt=";
inline constexpr std::string_view kCodexNewSeparator = "&path=";
inline constexpr std::size_t kPromptMaxScalars = 4000;

// Letters, digits and - _ . ! ~ ' ( ) * stay; every other byte is "%" and
// two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

// Exactly the output of percent_encode decodes (upper-case escapes only,
// valid UTF-8 after decoding); anything else is none.
std::optional<std::string> percent_decode_strict(std::string_view text);

struct Handoff {
    std::string prompt;
    std::string folder;
    bool operator==(Handoff const&) const = default;
};

// Splits a new-session link at the first separator and decodes both parts
// strictly; the prompt must be a usable one and the folder a plain one.
std::optional<Handoff> parse_handoff_link(std::string_view link, std::string_view prefix, std::string_view separator);

// Control characters, invisible separators and joiners, and the characters
// that turn the direction of text.
bool has_unsafe_characters(std::string_view text);

// A character below U+0020 or from U+007F to U+009F.
bool has_control_character(std::string_view text);

// A component of the path is exactly "..".
bool has_parent_component(std::string_view path);

// At least 2 bytes, starting with "/" but not "//", no control character
// (below 32, or 127 to 159) and no ".." component.
bool is_plain_absolute_path(std::string_view text);

// Not empty once trimmed of white space, at most 4000 characters and no
// unsafe character.
bool is_usable_prompt(std::string_view prompt);

} // namespace vorna::open
