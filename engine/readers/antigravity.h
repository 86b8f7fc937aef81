#pragma once

// Antigravity's stores: the app's (".gemini/antigravity") and the command-line
// tool's (".gemini/antigravity-cli") conversation summaries databases, the
// per-conversation annotations and transcripts beside them, and the project
// and cache files that tie conversations to folders, and the search for one
// conversation's transcript. Everything is read, never written; what cannot
// be read is left out.

#include "engine/foundations/fsx.h"
#include "engine/foundations/json_pick.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/readers/codex.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorna::scanner {

inline constexpr std::string_view kAntigravityRunning = "CASCADE_RUN_STATUS_RUNNING";
inline constexpr std::string_view kAntigravityCliSource = "CORTEX_TRAJECTORY_SOURCE_CLI";
inline constexpr std::uint32_t kAntigravitySummariesBusyMs = 500;

// ---------------------------------------------------------------------------
// Summaries databases

// One row of one store's conversation_summaries table.
struct AntigravitySummary {
    std::string conversation_id;
    std::string title;
    std::vector<std::string> workspaces; // folders, in stored order
    std::string status;
    std::string source;
    std::string project_id;
    std::string parent_conversation_id;
    std::string app_data_dir;
    std::string home; // the store folder the row was read from
    std::optional<std::string> db_identity;
    double last_modified = 0;
    std::int64_t nesting_depth = 0;
    double raw_summary_time = 0;
    bool not_fully_idle = false;
    bool killed = false;
    bool has_raw_summary = false;
    bool has_local_files = false;
    bool from_cli_store = false;
};

// Conversation id → its summary, both stores merged.
using AntigravitySummaries = std::map<std::string, AntigravitySummary>;

// Whether a conversation id may name files: one plain path component. Ids
// come from another program's database, so anything else could lead a read
// out of the store folder.
bool plain_conversation_id(std::string_view id);

// The rows of one store's database; empty when it is refused, missing or
// unreadable. An open or query failure appends one warning line.
std::vector<AntigravitySummary> read_antigravity_summaries(ReadGuard& guard, std::string const& store_folder,
    bool from_cli_store, std::vector<std::string>& warnings);

// One summary per id: the app store's list first, the command-line store's
// second; the copy with local files (then with a raw summary) wins and fills
// its gaps from the other.
AntigravitySummaries merge_antigravity_summaries(std::vector<AntigravitySummary> first,
    std::vector<AntigravitySummary> second);

// The time stamp of field 7 of a raw summary; 0 when absent or malformed.
double raw_summary_time(std::string_view bytes);

// The folder of a "file://" (or "file://localhost") URI; none for anything else.
std::optional<std::string> workspace_uri_path(std::string_view uri);
// The folders of a workspace_uris text: one URI or absolute path, or a JSON
// array of them.
std::vector<std::string> workspace_folders(std::string_view text);

// A transcript found on disk, with the stamp taken when it was found, so the
// readings kept of it are checked without stating it again.
struct AntigravityTranscript {
    std::string path;
    FileStamp stamp;
};

// The conversation's transcript in its own store, else in the other one.
std::optional<AntigravityTranscript> antigravity_transcript(ReadGuard& guard, std::string const& own_folder,
    std::string const& other_folder, std::string const& conversation_id);
std::optional<std::string> antigravity_transcript_path(ReadGuard& guard, std::string const& own_folder,
    std::string const& other_folder, std::string const& conversation_id);

// The top-most parent, following parent links at most 32 steps and stopping
// at a loop.
std::string antigravity_root_conversation(std::string const& conversation_id, AntigravitySummaries const& summaries);

// ---------------------------------------------------------------------------
// Conversation details

struct AntigravityAnnotations {
    std::optional<std::string> title;
    bool archived = false;
};

// What the end of a transcript tells: the latest planner model, the pending
// wait ("question", "permission" or "error") and the latest step time.
struct TranscriptScan {
    std::optional<std::string> model;
    std::optional<std::string> wait_kind;
    double last_activity = 0;
};

struct ConversationDetails {
    std::optional<std::string> model;
    std::optional<std::string> wait_kind; // its text is always null
    double last_activity = 0;
    std::optional<AntigravityAnnotations> annotations; // none: no file was read
    double created = 0;
};

struct AntigravityDetailsContext {
    AgentStore const* store = nullptr;
    double scan_time = 0;
    bool read_transcripts = true;
};

struct AntigravityJob {
    std::string origin;
    AntigravitySummary summary;
    std::optional<std::string> transcript;
    // Taken when the transcript was found; none leaves the readers to state it.
    std::optional<FileStamp> transcript_stamp = std::nullopt;
};

// Annotations and transcript of one conversation; safe to call from several
// threads at once.
ConversationDetails antigravity_conversation_details(AntigravityDetailsContext const& context,
    AntigravityJob const& job);

// Whether the job's transcript readings are at hand, so its details read no
// transcript; such jobs are not worth a thread each.
bool antigravity_details_cached(AntigravityDetailsContext const& context, AntigravityJob const& job);

// The top-level "title" and "archived" entries of a protobuf text.
AntigravityAnnotations parse_antigravity_annotations(std::string_view text);
std::optional<AntigravityAnnotations> read_antigravity_annotations(ReadGuard& guard, std::string const& store_folder,
    std::string const& conversation_id);

namespace antigravity {

// Seconds of Antigravity's time texts (zoned, or UTC without a zone, "T" or a
// blank between date and time); 0 when not accepted.
double parse_time(std::string_view text);
// The time of a transcript step that is a prompt or a reply; 0 for others.
double step_time(nlohmann::json const& step);
// The parts of a step step_time reads.
JsonShape const& step_time_shape();
// The first creation time within the first 64 KiB of a transcript.
double jsonl_first_created_at(std::string const& path);
// Reads the transcript from its end, at most 256 KiB.
TranscriptScan transcript_scan(std::string const& path, double scan_time);

} // namespace antigravity

// ---------------------------------------------------------------------------
// Caches

struct AntigravityCaches {
    // (environment folder, the project's main folder): folder_aliases in
    // byte order, as the scan pass reads them.
    std::vector<std::pair<std::string, std::string>> folder_map;
    std::unordered_map<std::string, std::string> project_folders = {};      // project id → main folder
    std::unordered_map<std::string, std::string> folder_aliases = {};       // environment folder → main folder
    std::unordered_map<std::string, std::string> conversation_folders = {}; // conversation id → workspace
};

AntigravityCaches antigravity_caches(AgentStore const& store);

// ---------------------------------------------------------------------------
// Sessions and judgement

// Which conversations a judgement keeps.
struct AntigravitySelection {
    enum class Rule { Live, BeforeCursor, Today };
    Rule rule = Rule::Live;
    double since = 0;          // Live, Today
    bool include_all = false;  // Live
    PageCursor cursor;         // BeforeCursor
    bool read_transcripts = true; // BeforeCursor
};

std::string_view antigravity_surface(AntigravitySummary const& summary);
std::optional<std::string> effort_from_model(std::string_view model);
std::optional<std::string> antigravity_workspace(AntigravitySummary const& summary, AntigravityCaches const& caches,
    std::unordered_map<std::string, std::string> const& inferred_project_folders);

// The records of the selected conversations, with their live judgement.
std::vector<SessionRecord> judge_antigravity_conversations(AgentStore const& store,
    AntigravitySummaries const& summaries, AntigravityCaches const& caches, AntigravitySelection const& selection);

// The app's and the command-line tool's conversations newest first: strictly
// older than the cursor, or (without one) today's and the busy ones; cut to
// page_size. judge: read transcripts too (always with no cursor).
SessionPage antigravity_sessions_page(AgentStore const& store, std::optional<PageCursor> const& cursor,
    std::size_t page_size, std::vector<std::string>& warnings, bool judge, AntigravityCaches const& caches);

// Every conversation changed after since or still busy, for the live list.
std::vector<SessionRecord> antigravity_sessions(AgentStore const& store, bool include_all,
    AntigravityCaches const& caches, std::vector<std::string>& warnings, double since);

// ---------------------------------------------------------------------------
// Finding one conversation's transcript

// "brain/<id>/.system_generated/logs/transcript.jsonl" of the stores (the
// app's and the command-line tool's folders, those of added homes too), the
// most recently modified when several hold one.
std::optional<std::string> search_antigravity_transcript(ReadGuard& guard, std::vector<std::string> const& stores,
    std::string_view id);

} // namespace vorna::scanner
