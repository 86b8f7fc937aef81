#pragma once

// Antigravity's side of the conversation reader: the full texts of steps its
// step log cut short (kept in transcript_full.jsonl beside it), and a page
// from its conversation_summaries.db for a conversation without a step log.

#include "engine/foundations/guard.h"
#include "engine/service/transcript/page_model.h"
#include "engine/service/transcript/read_context.h"
#include "engine/service/transcript/turns.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::transcript {

inline constexpr std::uint64_t kFullTextsCap = 16'777'216;
inline constexpr std::size_t kMostFtsRows = 40;

// The steps of text whose "content" the log cut.
std::set<std::int64_t> truncated_step_indices(std::string_view text);

FullTexts read_full_step_texts(scanner::ReadGuard& guard, std::string const& transcript_path,
    std::set<std::int64_t> const& steps);

// A page from the first store's database that knows the conversation: its
// full-text chunks ("fts"), else its summary row ("summary"). None when no
// store answers.
std::optional<TurnPage> antigravity_database_page(ReadContext const& context,
    std::vector<std::string> const& stores, std::string_view conversation_id);

} // namespace vorna::transcript
