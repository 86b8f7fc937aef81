#pragma once

// The Claude desktop app's code sessions and today's Claude activity: one
// session file (a desktop "local_<id>.json" or a transcript) into one
// record, and the walk over the files changed since local midnight.

#include "engine/scanner/fsx.h"
#include "engine/scanner/scanner.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorna::scanner {

enum class SessionFileKind { Desktop, Transcript };

struct DesktopSessionRead {
    SessionFileKind kind = SessionFileKind::Desktop;
    bool skip_head = false; // transcripts only
    bool read_tail = false; // transcripts only
};

// None when the file cannot be used; the budget is lowered by what is read.
std::optional<SessionRecord> claude_desktop_session(std::string const& path, std::uint64_t size,
    std::int64_t modified_ns, DesktopSessionRead how, std::uint64_t& byte_budget);

// Today's desktop sessions and transcripts of one Claude store, joined by id,
// marked live from the pid files, newest first, at most 128. Coverage notes
// are appended to notes.
std::vector<SessionRecord> claude_desktop_metadata(AgentStore const& store, std::vector<std::string>& notes);

} // namespace vorna::scanner
