#pragma once

// Codex's session stores: its thread database and rollout files. The thread
// pages answer with no sessions until the Codex reader is built; the rollout
// look-up is already the real one.

#include "engine/scanner/fsx.h"
#include "engine/scanner/scanner.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner {

// One page of session records, newest first, and whether no older session
// remains in the store.
struct SessionPage {
    std::vector<SessionRecord> records;
    bool exhausted = false;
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

// 2: the line is no turn event; 1: a completed turn whose last message asks
// the user something (and is no offer); 0: any other turn event.
int rollout_line_cue(std::string_view line);

} // namespace vorna::scanner
