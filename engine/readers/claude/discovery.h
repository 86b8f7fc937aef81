#pragma once

// Finding Claude session files without a time window: the discovery walk,
// which visits every desktop code session and transcript of a store a
// bounded piece per scan and resumes from a cursor the caller keeps, and the
// lookup of transcripts by session id.

#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner {

// ---------------------------------------------------------------------------
// The discovery walk

namespace discovery {

inline constexpr std::uint64_t kEntryBudget = 20'000;
inline constexpr std::uint64_t kByteBudget = std::uint64_t {16} << 20;
inline constexpr std::size_t kMaxCursorText = 16'384;
inline constexpr std::size_t kMaxFrames = 3;
inline constexpr std::uint64_t kMaxDepth = 2;
inline constexpr std::size_t kMaxFramePath = 2'048;
inline constexpr std::size_t kMaxPendingPath = 4'096;
// What a transcript may cost when older history reads its tail.
inline constexpr std::uint64_t kTranscriptNeedCap = std::uint64_t {128} << 10;
// Desktop files above this are refused by the session reader, so waiting for
// budget would never help them.
inline constexpr std::uint64_t kLargestDesktopFile = std::uint64_t {2} << 20;
inline constexpr std::size_t kMaxNotes = 32;
inline constexpr std::string_view kListingLabel = "claude-history";

inline constexpr std::string_view kNoteCursorReset = "Claude discovery cursor reset after validation failure";
inline constexpr std::string_view kNoteStoreRefused =
    "Claude discovery skipped a protected or unavailable store; coverage is incomplete";
inline constexpr std::string_view kNoteFolderChanged =
    "Claude discovery directory changed; its cursor restarted conservatively";
inline constexpr std::string_view kNoteFolderUnavailable =
    "Claude discovery directory unavailable; coverage is incomplete";
inline constexpr std::string_view kNoteOversizedPath = "Claude discovery skipped an oversized directory path";
inline constexpr std::string_view kNoteUnreadableFile = "Claude discovery skipped unreadable or oversized metadata";
inline constexpr std::string_view kNoteEntryBudget =
    "Claude discovery entry budget reached; cursor saved for the next request";

} // namespace discovery

// The identity of a walked folder when it was last checked: its FileStamp's
// device (as unsigned bits), inode and modification time.
struct DiscoveryStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_ns = 0;
    bool operator==(DiscoveryStamp const&) const = default;
};

// One folder of the walk.
struct DiscoveryFrame {
    std::string path;
    std::uint64_t depth = 0;  // folder levels below it that may still be entered
    std::uint64_t offset = 0; // entries of its listing already read
    std::optional<DiscoveryStamp> stamp;
    std::optional<std::string> pending; // a session file of this folder not yet read
    bool checked = false;               // compared with its folder in this call; never saved
};

// The cursor. Phase 0 walks the desktop code sessions, phase 1 the
// transcripts; phase 2 means both are done.
struct Discovery {
    std::uint64_t phase = 0;
    std::vector<DiscoveryFrame> stack; // root first, the folder being read last
    std::uint64_t unavailable = 0;     // saturating
};

// The cursor's JSON form; its keys come out in sorted order, which is the
// order the saved form uses.
nlohmann::json discovery_to_json(Discovery const& cursor);
// Decodes a cursor (object or array form) without validating it; none when
// the value does not have the cursor's shape.
std::optional<Discovery> discovery_from_json(nlohmann::json const& value);
// Saved cursor text as a JSON value: none when it is not JSON, nests too
// deep or gives a key twice in one object (a plain parse would keep the
// later one).
std::optional<nlohmann::json> parse_discovery_cursor(std::string_view text);

// The next piece of the walk over the store's desktop code sessions and
// transcripts: at most limit records, in the order their files were read.
// cursor is taken and replaced (none when the new one cannot be written as
// JSON); problems go into the cursor's count and into notes.
std::vector<SessionRecord> discover_claude(AgentStore const& store, std::size_t limit,
    std::vector<std::string>& notes, std::optional<nlohmann::json>& cursor, bool older_history);

// ---------------------------------------------------------------------------
// Transcript lookup by session id

inline constexpr std::uint64_t kTranscriptSearchEntryBudget = 200'000;

struct TranscriptSearch {
    std::map<std::string, std::string> found; // session id to transcript path
    // Every wanted id found, or every project folder listed within budget.
    bool complete = false;
};

// The transcripts "<id>.jsonl" of the wanted ids in the project folders
// directly below the store's projects folder, never leaving it.
TranscriptSearch find_claude_transcripts(AgentStore const& store, std::set<std::string> const& wanted);

} // namespace vorna::scanner
