#pragma once

// What a conversation is waiting on the user for: a question with choices, a
// plan to approve, a permission prompt, a wrap-up question, a blocked note,
// or a Codex final message that asks something. A tracker rides along one
// pass over a page's records and is read out at the end.

#include "engine/service/transcript/page_model.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::transcript {

inline constexpr std::size_t kAskTextChars = 40'000;
inline constexpr std::size_t kOptionChars = 160;
inline constexpr std::size_t kMostOptions = 8;

// The first count Unicode scalar values of text.
std::string cut_chars(std::string_view text, std::size_t count);

// Strings and objects' string labels of an array, at most 8, each cut.
std::vector<std::string> option_labels(nlohmann::json const& value);
// The same, counting only objects with a string label.
std::vector<std::string> action_labels(nlohmann::json const& value);

class PendingAskTracker {
public:
    // Claude Code: an assistant record that passed the record checks.
    void claude_assistant(nlohmann::json const& record, std::int64_t at_ms);
    // Claude Code: a user record taken as the user's prompt.
    void claude_prompt();
    // Claude Code: any other user record; without a text it answers the call.
    void claude_other_user(bool has_text);

    void codex_task_started();
    void codex_task_complete(std::string_view last_agent_message, std::int64_t at_ms);
    void codex_user_turn();

    // Antigravity: a step of the given type; user_spoke when a counted
    // USER_INPUT left a text after its marks and blocks were removed.
    void antigravity_step(nlohmann::json const& step, std::string_view type, bool user_spoke, std::int64_t at_ms);

    // The ask as it stands after the last record.
    std::optional<PendingAsk> result() const;

private:
    struct Call {
        std::string name = {};
        nlohmann::json input;
        std::int64_t at_ms = 0;
    };
    std::optional<PendingAsk> m_ask = {};
    std::optional<Call> m_last_call = {};
    std::optional<Call> m_wrap_up = {};
};

} // namespace vorna::transcript
