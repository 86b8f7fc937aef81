#pragma once

// Where the activity inventory finds session files beyond today's listings:
// Codex threads paged from the state database, a rollout that was archived
// or compressed since it was recorded, Antigravity conversations with their
// transcripts, and the cut of a candidate list to the newest files. (The
// resumable folder listings are fsx's cached_dir_listing.)

#include "engine/foundations/fsx.h"
#include "engine/foundations/stores.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner::activity {

inline constexpr std::uint64_t kCodexOffsetLimit = 20'000;
inline constexpr std::size_t kCandidateLimit = 128;

// The thread query, exactly as the Codex state database is asked.
inline constexpr std::string_view kCodexActivityThreadsSql =
    "select substr(t.id,1,256), substr(t.rollout_path,1,2048),\n"
    "            substr(t.source,1,64), substr(t.thread_source,1,64),\n"
    "            substr(coalesce((select parent_thread_id from thread_spawn_edges\n"
    "                where child_thread_id=t.id limit 1),t.attached_thread_parent_id),1,256)\n"
    "            from threads t where t.updated_at > ? and length(t.id)<=256\n"
    "            and coalesce(length(t.rollout_path),0)<=2048\n"
    "            order by t.updated_at desc,t.id desc limit ? offset ?";

struct CodexThreadRow {
    std::string id;
    std::string rollout_path; // empty when the column is not text
    std::optional<std::string> parent;
    bool subagent = false;
    bool operator==(CodexThreadRow const&) const = default;
};

struct CodexThreadPage {
    std::vector<CodexThreadRow> rows; // newest update first
    std::uint64_t next_offset = 0;
    bool done = false;
};

// Pages of threads updated after since, from start_offset (at most 20,000),
// page_size rows a page, at most page_limit pages and about 512 rows a call.
[[nodiscard]] Result<CodexThreadPage> codex_activity_threads(std::string const& uri, std::uint64_t start_offset,
    std::uint64_t page_limit, std::int64_t since, std::int64_t page_size);

// Today's threads: the 16 newest, then a rotating slice of 48 from the stored
// offset, so that over a day's scans every thread updated today comes round.
// With takes_place, only the threads it answers true for fill the 48 places
// and the slice reads on past the others (never beyond offset 20,048): a
// thread whose counts stand costs a look, not a place, so once every thread
// is counted one slice reaches the end and the offset stays at 16.
struct RecentCodexThreads {
    std::vector<CodexThreadRow> rows;
    std::uint64_t next_offset = 16;
    bool more = false;
};
using TakesPlace = std::function<bool(CodexThreadRow const&)>;
[[nodiscard]] Result<RecentCodexThreads> recent_codex_threads(std::int64_t since, std::uint64_t stored_offset,
    std::string const& uri, TakesPlace const& takes_place = {});

// The file that holds a rollout now: as recorded, compressed beside it, or
// moved to the home's archived sessions; none when the guard refuses it or
// none exists.
std::optional<std::string> archived_rollout_path(AgentStore const& store, std::string const& rollout_path);

struct AntigravityActivityItem {
    std::string conversation_id;
    std::string transcript;
    std::optional<std::string> root; // for a sub-conversation: its top-most ancestor
    bool sub_conversation = false;
    bool operator==(AntigravityActivityItem const&) const = default;
};

// The conversations of a store's Antigravity homes that have a transcript.
std::vector<AntigravityActivityItem> antigravity_activity_files(AgentStore const& store,
    std::vector<std::string>& warnings);

// Keeps the 128 newest (ties by path) of files that have a path and a stamp;
// whether some were dropped.
template <class File>
bool keep_newest_files(std::vector<File>& files)
{
    if (files.size() <= kCandidateLimit)
        return false;
    std::stable_sort(files.begin(), files.end(), [](File const& a, File const& b) {
        auto const ta = a.stamp.modified_ns, tb = b.stamp.modified_ns;
        return ta != tb ? ta > tb : a.path < b.path;
    });
    files.resize(kCandidateLimit);
    return true;
}

} // namespace vorna::scanner::activity
