#pragma once

// One row of a Codex thread page into a session record, with the live
// evidence of the running Codex processes and the state of the thread's last
// turn read from the end of its rollout (cached for the whole process while
// the file is unchanged).

#include "engine/foundations/session_record.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/stores.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace vorna::scanner {

// Column positions of a thread page row.
namespace codex_page_column {
inline constexpr std::size_t kId = 0;
inline constexpr std::size_t kRolloutPath = 1;
inline constexpr std::size_t kCwd = 2;
inline constexpr std::size_t kName = 3;
inline constexpr std::size_t kArchived = 4;
inline constexpr std::size_t kUpdatedMs = 5;
inline constexpr std::size_t kParent = 6;
inline constexpr std::size_t kUnread = 7;
inline constexpr std::size_t kOriginator = 8;
inline constexpr std::size_t kSource = 9;
inline constexpr std::size_t kCount = 10;
} // namespace codex_page_column

// Bytes of rollout tails one page may read.
inline constexpr std::uint64_t kCodexTailBudget = 8'388'608;
// The tail cache starts over once it holds this many files.
inline constexpr std::size_t kCodexTailCacheCap = 512;
inline constexpr std::size_t kCodexTitleLimit = 60;

// What all rows of one page share.
struct CodexPageInputs {
    AgentStore const& store;
    std::optional<std::string> store_identity;
    std::optional<std::set<std::string>> open_files;
    bool read_tails = false;
    std::uint64_t tail_budget = kCodexTailBudget; // drawn on by every uncached tail read
};

// The record of a row, or none when its id is not text.
std::optional<SessionRecord> read_codex_rollout_tail(CodexPageInputs& page, SqliteRow const& row);

// "thread-writer-locks/<id>.lock" in the store's Codex folder: held open by
// the Codex process writing the thread.
std::string codex_writer_lock_path(AgentStore const& store, std::string const& thread_id);

} // namespace vorna::scanner
