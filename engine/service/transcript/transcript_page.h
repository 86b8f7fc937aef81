#pragma once

// One page of a JSONL conversation file (Claude Code, Codex, Antigravity),
// plain or Zstandard-compressed: a window of at most 512 KiB next to a
// cursor's boundary or at the file's end, checked against the snapshot of the
// file the first page saw, with the cursors to the neighbouring windows.

#include "engine/foundations/result.h"
#include "engine/service/transcript/page_model.h"
#include "engine/service/transcript/read_context.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::transcript {

inline constexpr std::uint64_t kCompressedFileLimit = 67'108'864;
inline constexpr std::uint64_t kDecodedLimit = 134'217'728;
inline constexpr std::uint64_t kKeptTail = 1'048'577;
inline constexpr std::uint64_t kSizeBound = 1ULL << 53;

[[nodiscard]] Result<TurnPage> read_transcript_page(std::string const& path, std::string_view tool,
    std::string_view session_id, std::optional<PageCursor> const& cursor, ReadContext const& context);

} // namespace vorna::transcript
