#pragma once

// Which user records a person typed. The agents write many records that look
// like user input but are not (interrupt notices, echoed command output,
// notifications, reminders, project instructions); each product has its own
// rules. Also the fingerprint that shows a file was only appended to.

#include "engine/readers/activity/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::scanner::activity {

// Whether origin.kind says a person wrote a Claude record.
enum class HumanOrigin : bool { No, Yes };

// Whether a content text was injected rather than typed, by how it begins.
bool claude_injected_text(std::string_view text, HumanOrigin human);
bool codex_injected_text(std::string_view text);

// Each takes a record of the type its rule is for: a Claude "user" record,
// a Codex user message ("response_item", payload type "message", role
// "user"), an Antigravity "USER_INPUT".
bool claude_is_prompt(Rec const& rec);
bool codex_is_prompt(Rec const& rec);
bool antigravity_is_prompt(Rec const& rec);

// FNV-1a 64 of exactly length bytes of a plain file from start; none when
// the file cannot be read there or is shorter.
std::optional<std::uint64_t> region_fingerprint(std::string const& path, std::uint64_t start, std::uint64_t length);

} // namespace vorna::scanner::activity
