#pragma once

// Tests on single Claude Code transcript records, and the judgement of the
// host's own view of a session (the desktop app's session object, a live
// process file). Pure functions: no files, no state.

#include "engine/foundations/json_pick.h"
#include "engine/foundations/session_record.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorna::scanner {

// --- transcript records ---

// The text of message.content: a string as it is, or the "text" items joined
// by a blank; none when an item is a tool result or there is no content.
std::optional<std::string> claude_message_text(nlohmann::json const& record);
// A "user" record the tool wrote rather than a person.
bool is_synthetic_prompt(nlohmann::json const& record);
bool is_user_prompt_record(nlohmann::json const& record);
bool is_main_turn_record(nlohmann::json const& record);
// When the record shows activity of the session a person would see, in
// epoch seconds; 0 when it does not count.
double classify_claude_record(nlohmann::json const& record, std::string_view session_id);
// The parts of a record classify_claude_record reads.
JsonShape const& claude_record_time_shape();

struct WrapUpCall {
    enum class Kind { NoCall, CallWithoutWait, Wait };
    Kind kind = Kind::NoCall;
    std::string wait_kind; // "ask" or "blocked"
    nlohmann::json value;
};
WrapUpCall read_wrap_up_call(nlohmann::json const& record);

struct AskToolUse {
    std::string_view kind;      // "question" or "plan"
    std::string_view wait_text; // "asked a question", "plan awaiting approval"
};
std::vector<AskToolUse> collect_ask_tool_uses(nlohmann::json const& record);

// The items of message.content when it is an array (a pointer into the
// record, or null).
nlohmann::json const* message_content_items(nlohmann::json const& record);
bool has_attachment_item(nlohmann::json const* items);
bool is_visible_user_text(std::string_view text);

// --- the host's judgement ---

using JudgedWait = std::pair<std::string, nlohmann::json>;

struct ClaudeJudgement {
    std::vector<JudgedWait> early;
    std::vector<JudgedWait> late;
    bool summary_current = false;
};
ClaudeJudgement judge_claude_status(nlohmann::json const& desktop_session);
std::vector<WaitItem> judgement_items(std::vector<JudgedWait> const& pairs);

struct LiveWait {
    std::string_view kind;
    std::string_view text;
};
std::optional<LiveWait> live_wait(nlohmann::json const& live_process_file);

bool names_gemini(std::string_view store_id);

namespace claude {

// base, then each extra item whose kind is not there yet; with
// asks_are_offers every "ask" becomes "offer".
std::vector<WaitItem> merge_wait_items(std::vector<WaitItem> const& base, std::vector<WaitItem> const& extra,
    bool asks_are_offers);

} // namespace claude
} // namespace vorna::scanner
