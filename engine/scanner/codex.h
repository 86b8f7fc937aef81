#pragma once

// Codex's session stores: its thread database and rollout files. The thread
// pages answer with no sessions until the Codex reader is built; the rollout
// look-up and the rollout tail readers are the real ones.

#include "engine/scanner/codex/rollout.h"
#include "engine/scanner/cues.h"
#include "engine/scanner/fsx.h"
#include "engine/scanner/scanner.h"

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

// The Codex threads of a store strictly older than the cursor (none: from the
// newest), at most page_size of them.
SessionPage codex_threads_page(AgentStore const& store, std::optional<PageCursor> const& cursor,
    std::size_t page_size, std::vector<std::string>& warnings, bool judge);

struct RolloutFile {
    StampedPath file;
    bool compressed = false;
};

// Where a Codex rollout is now: Codex archives and compresses rollouts after
// it recorded their paths, so the archived folder and ".zst" are tried too.
std::optional<RolloutFile> codex_rollout_path(AgentStore const& store, std::string const& source);

} // namespace vorna::scanner
