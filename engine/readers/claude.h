#pragma once

// The Claude Code readers as the layers above see them: the recently active
// sessions of a store, the discovery walk over older ones, the desktop app's
// code sessions, the small readers and record tests the catalog's repairs
// and re-judgements call, and the search for one session's transcript.

#include "engine/foundations/guard.h"
#include "engine/readers/claude/desktop.h"
#include "engine/readers/claude/discovery.h"
#include "engine/readers/claude/metadata.h"
#include "engine/readers/claude/records.h"
#include "engine/readers/claude/session.h"
#include "engine/readers/claude/transcript.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::scanner {

// The transcript "<id>.jsonl" in a project folder of home/.claude/projects,
// the most recently modified when several folders hold one. Each listing
// entry looked at costs one of budget; none when nothing was found within it.
std::optional<std::string> search_claude_transcript(ReadGuard& guard, std::string const& home, std::string_view id,
    std::uint64_t& budget);

} // namespace vorna::scanner
