#pragma once

// Codex's session stores: its thread database (read-only, one connection per
// call) and rollout files, and which of them running Codex processes hold open.

#include "engine/foundations/fsx.h"
#include "engine/foundations/procs.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/readers/codex/live.h"
#include "engine/readers/codex/rollout.h"
#include "engine/readers/cues.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorna::scanner {

// One page of session records, newest first, and whether no older session
// remains in the store.
struct SessionPage {
    // A constructor rather than an aggregate, so that "{records, exhausted}"
    // stays complete as members are added.
    SessionPage() = default;
    SessionPage(std::vector<SessionRecord> page_records, bool page_exhausted,
        std::optional<PageCursor> page_next_cursor = std::nullopt)
        : records(std::move(page_records)), exhausted(page_exhausted), next_cursor(std::move(page_next_cursor))
    {
    }

    std::vector<SessionRecord> records;
    bool exhausted = false;
    // Where the next page starts when the reader read rows it did not keep:
    // past the oldest row read, so a page of dropped rows still moves the
    // walk on. None: the oldest of the records.
    std::optional<PageCursor> next_cursor;
};

// The Codex threads of a store strictly older than the cursor, newest first,
// at most page_size of them. Without a cursor: the threads updated since
// local midnight, the newest ones and a window over the rest that moves on
// with every call. judge: read each thread's rollout tail for its last turn.
// Troubles become warnings and an empty page.
SessionPage codex_threads_page(AgentStore const& store, std::optional<PageCursor> const& cursor,
    std::size_t page_size, std::vector<std::string>& warnings, bool judge);

// The files running Codex processes hold open: the fixed evidence's, or one
// probe of the system per scan time, awaited at most 16 seconds. None when
// no answer came.
OpenPaths codex_open_files(AgentStore const& store);

struct RolloutFile {
    StampedPath file;
    bool compressed = false;
};

// Where a Codex rollout is now: Codex archives and compresses rollouts after
// it recorded their paths, so the archived folder and ".zst" are tried too.
std::optional<RolloutFile> codex_rollout_path(AgentStore const& store, std::string const& source);

} // namespace vorna::scanner
