#pragma once

// The Claude desktop app's code sessions and today's Claude activity: one
// session file (a desktop "local_<id>.json" or a transcript) into one
// record, and the walk over the files changed since local midnight.

#include "engine/foundations/fsx.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
// marked live from the pid files, newest first, at most 128. A record whose
// files give no title takes the name in its pid file, live or left behind.
// Coverage notes are appended to notes.
std::vector<SessionRecord> claude_desktop_metadata(AgentStore const& store, std::vector<std::string>& notes);

inline constexpr std::string_view kDesktopEntryCapNote
    = "Claude metadata directory entry cap reached; coverage is incomplete";
inline constexpr std::string_view kDesktopUnusableFileNote
    = "Claude metadata file/byte cap reached or source unreadable; coverage is incomplete";
inline constexpr std::string_view kDesktopRowCapNote
    = "Claude metadata page reached its row cap; more metadata may be available";

// One file a walk found, with the stamp it had then.
struct SessionFile {
    std::string path;
    FileStamp stamp;
};

using StampTest = std::function<bool(FileStamp const&)>;

// Appends the regular files from folder down to depth folder levels below it
// whose names begin with prefix and end with suffix and whose stamps pass
// keep. Every listed entry costs one unit of the entry budget; folders the
// store's read guard refuses are not entered.
void walk_session_files(AgentStore const& store, std::string const& folder, int depth, std::string_view prefix,
    std::string_view suffix, std::uint64_t& entry_budget, StampTest const& keep, std::vector<SessionFile>& files);

// Empties the process-wide record cache and page cursors.
void clear_desktop_metadata_state_for_tests();

} // namespace vorna::scanner
