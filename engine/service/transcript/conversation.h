#pragma once

// The engine's one entry for reading a session's conversation page by page:
// checks the id and the cursor, finds where the agent keeps the conversation
// (the catalog's hint, else a bounded search), and reads one page from the
// transcript file, OpenCode's database or Antigravity's database. Answers a
// TurnPage or one of the fixed messages; never writes anything.

#include "engine/foundations/result.h"
#include "engine/service/transcript/page_model.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::transcript {

inline constexpr std::uint64_t kSearchBudget = 16'384;

struct ConversationRequest {
    std::string home;       // the home folder the engine reads
    std::string tool;       // the route's tool word; any unknown word reads as Claude Code
    std::string session_id; // the id inside the agent's store
    std::optional<PageCursor> cursor = {}; // none: the newest page
    std::optional<std::string> hint = {};  // the catalog's path of the transcript file
    // Asked before and after the read: false once the page's focus moved to
    // another session, and the read then answers kSelectionChanged.
    std::function<bool()> still_wanted = {};
};

// Blocking; one TurnPage, or one fixed message as the failure.
[[nodiscard]] Result<TurnPage> read_conversation(ConversationRequest const& request);

// --- what the command needs around a read ---

// The id the reader looks for, from the session key and the route's tool
// word and command-line id; none when there is no usable id.
std::optional<std::string> conversation_session_id(std::string_view tool, std::string_view key,
    std::optional<std::string> const& cli_id);
// The catalog's source as a hint: only a path ending in ".jsonl" or ".jsonl.zst".
std::optional<std::string> transcript_hint(std::string_view catalog_source);
// "turns (<tool> <source>): …" for a page read.
std::string turns_log_line(std::string_view tool, TurnPage const& page);

// --- finding the file ---

// For callers outside the reader that checked the id's form: the agent
// reader's search, with a new guard for the user's home and a fresh budget;
// none means not found.
std::optional<std::string> locate_claude_transcript(std::string_view id);
std::optional<std::string> locate_codex_transcript(std::string_view id);
std::optional<std::string> locate_antigravity_transcript(std::string_view id);

} // namespace vorna::transcript
