#pragma once

// Which model and reasoning effort a conversation ran with, as each agent
// writes it: Claude Code in its assistant records, Codex in a turn_context
// record at each turn's start, Antigravity in the model id of its replies.

#include "engine/service/transcript/page_model.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace vorna::transcript {

std::optional<Run> claude_record_run(nlohmann::json const& record);
std::optional<Run> codex_turn_run(nlohmann::json const& record);
std::optional<Run> antigravity_step_run(nlohmann::json const& record);

// The run of one record as the source word reads it: "antigravity", "codex",
// or Claude Code for any other word.
std::optional<Run> record_run(std::string_view source, nlohmann::json const& record);

// The newest run in text, found from its last line backward; only lines that
// hold the source's marker are parsed.
std::optional<Run> last_run(std::string_view source, std::string_view text);

} // namespace vorna::transcript
