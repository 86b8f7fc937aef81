#pragma once

// The recently active Claude Code sessions of one store. Three kinds of
// evidence name a session: the desktop app's code-session files, the
// transcripts and the pid files of live processes. Every session id any of
// them names becomes one job on the scan pool, which judges that evidence
// into one record or none.

#include "engine/foundations/fsx.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner {

struct HeldTranscriptReadings;

// One accepted desktop code-session file.
struct DesktopLocalEntry {
    std::string session_id;  // its "sessionId" (may be empty)
    std::string account_key; // "<grandparent folder name>/<parent folder name>"
    nlohmann::json json;     // the file's object, without its four bulky members
};

// What every job of one claude_sessions call reads; shared read-only.
struct ClaudeJobContext {
    // Keyed by "cliSessionId" when it is a non-empty text, else by "sessionId".
    std::unordered_map<std::string, DesktopLocalEntry> desktop_by_id;
    std::unordered_map<std::string, std::string> transcripts; // session id -> transcript path
    // Their stamps as the scan's listing took them, which the readings kept
    // across scans are checked against instead of stating each file again.
    std::unordered_map<std::string, FileStamp> transcript_stamps;
    std::unordered_map<std::string, nlohmann::json> live_by_id;
    std::unordered_map<std::string, nlohmann::json> live_by_host; // "hostSessionId" -> pid file
    AgentStore store;
    double cutoff = 0;
    bool all_origins = false;
};

// Whether working folders lie in a temporary place, by folder as given: the
// sessions of one project share their folder, so sessions read in turn ask
// the guard once for each. Used by one thread at a time.
using TempFolderAnswers = std::unordered_map<std::string, bool>;

// What the caller already has of one session's evidence, so that it is not
// found again: the transcript's stamp when the caller's listing took it, its
// readings when the caller found them kept, and the answers about working
// folders that the sessions it reads in turn share.
struct SessionReadAids {
    FileStamp const* listed = nullptr;
    HeldTranscriptReadings const* held = nullptr;
    TempFolderAnswers* temp_folders = nullptr;
};

// One session from its evidence; none when the session is outside the scan's
// interest (not started by a person unless all_origins, or idle since before
// the cutoff). Absent evidence is passed as null.
std::optional<SessionRecord> scan_claude_session(ReadGuard& guard, std::string const& id,
    DesktopLocalEntry const* desktop, std::string const* transcript, double now, double cutoff,
    nlohmann::json const* live, bool all_origins, SessionReadAids const& aids = {});

namespace claude {

// Looks up the context's evidence for id and scans that session; the aids'
// stamp comes from the context.
std::optional<SessionRecord> claude_session_job(ClaudeJobContext const& context, std::string const& id,
    SessionReadAids aids = {});

} // namespace claude

// Transcripts changed since the cutoff that one call reads at most: the
// newest of them. Four times the sessions a scan keeps resident, and half
// of what the transcript readings cache holds, so their readings stay
// cached while newer transcripts take the places of older ones.
inline constexpr std::size_t kRecentTranscriptCap = 2048;

inline constexpr std::string_view kRecentTranscriptCapNote
    = "Claude recent transcript cap reached; only the newest were read, coverage is incomplete";

// The sessions of the store with evidence changed since cutoff, in byte
// order of their ids, with their spawning sessions linked. Of the recent
// transcripts only the transcript_cap newest are read (by modification
// time, then greater path first); leaving any out appends
// kRecentTranscriptCapNote to notes. Never fails: files that cannot be used
// are left out.
std::vector<SessionRecord> claude_sessions(AgentStore const& store, bool all_origins, double cutoff,
    std::vector<std::string>& notes, std::size_t transcript_cap = kRecentTranscriptCap);
// The same for a caller that keeps no notes.
std::vector<SessionRecord> claude_sessions(AgentStore const& store, bool all_origins, double cutoff);

// The modification time (links followed) in seconds with the nanoseconds as
// fraction; none when the path cannot be stated or the time is before 1970.
std::optional<double> modified_seconds(std::string const& path);
// The same reading of a stamp already taken.
std::optional<double> stamp_seconds(FileStamp const& stamp);

} // namespace vorna::scanner
