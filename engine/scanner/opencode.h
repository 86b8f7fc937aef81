#pragma once

// OpenCode's session database. The pages answer with no sessions until the
// OpenCode reader is built.

#include "engine/scanner/codex.h"

namespace vorna::scanner {

// Top-level OpenCode sessions newest first by (update time, key), strictly
// older than the cursor, at most page_size of them.
SessionPage opencode_sessions_page(AgentStore const& store, std::optional<PageCursor> const& cursor,
    std::size_t page_size, std::vector<std::string>& warnings);

// The smallest (source time, "<tool>:<id>") of a page, times by their total
// order and then keys by bytes; none for an empty page.
std::optional<PageCursor> oldest_record_cursor(std::vector<SessionRecord> const& records);

} // namespace vorna::scanner
