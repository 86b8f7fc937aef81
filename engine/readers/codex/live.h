#pragma once

// The live judgement of a Codex store in every scan: the threads updated
// after a time, each with its last turn, whether a running Codex process
// holds it, why it waits for the person and how many sub-agents it started.
// Codex is never contacted; its database is only read.

#include "engine/foundations/procs.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"

#include <string>
#include <vector>

namespace vorna::scanner {

// A started turn that no process holds and that showed nothing for longer
// than this was cut off.
inline constexpr double kCodexCutOffSeconds = 300.0;
// How many ancestors one busy sub-agent marks running.
inline constexpr std::size_t kCodexAncestorWalk = 32;

// The records of the threads updated after since (seconds): of human origin,
// or of every origin with include_all. open_files none: nothing counts as
// held or running. Never fails; an unreadable database adds one warning.
std::vector<SessionRecord> codex_judge(AgentStore const& store, bool include_all, OpenPaths const& open_files,
    std::vector<std::string>& warnings, double since);

} // namespace vorna::scanner
