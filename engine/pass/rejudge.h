#pragma once

// Two resumable sweeps over the stored catalog rows, a batch in key order per
// scan, until every row that qualifies was seen once:
//
// - claude_asks_sweep reads the current wait items of Claude rows again (the
//   desktop app's session file and the transcript's tail) and rewrites the
//   status and wait kind that changed since the row was stored;
// - place_sweep fills in what rows of unknown place lack (working folder,
//   entry, account, the desktop session a command-line row belongs to, the
//   root with its name and folder-gone flag) and deletes rows that should
//   never have been stored (stray desktop files, temporary-folder sessions).
//
// Each remembers where it stopped in its own marker, reads files within a
// byte budget per pass, and moves past a damaged row instead of stopping at it.

#include "engine/catalog/database.h"
#include "engine/catalog/row.h"
#include "engine/foundations/result.h"
#include "engine/foundations/roots.h"
#include "engine/foundations/stores.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorna::scanner {

inline constexpr std::string_view kClaudeAsksSweepMarker = "claude_asks_sweep";
inline constexpr std::string_view kPlaceSweepMarker = "place_sweep";
// The marker value of a finished sweep.
inline constexpr std::string_view kSweepDone = "done";

inline constexpr std::size_t kSweepBatch = 64;

inline constexpr std::uint64_t kAsksSweepBudget = 16'777'216;
// A row is taken only while more than this is left: one desktop file (2 MiB)
// and a transcript's head and tail (64 + 128 KiB) always fit.
inline constexpr std::uint64_t kAsksSweepRowReserve = 2'293'760;

inline constexpr std::uint64_t kPlaceSweepBudget = 8'388'608;
// A row is taken only while at least this is left.
inline constexpr std::uint64_t kPlaceSweepRowReserve = 131'072;
inline constexpr std::size_t kPlaceSweepDeleteCap = 512;

inline constexpr std::size_t kProjectNameChars = 256;
inline constexpr std::string_view kNoFolderRecorded = "No folder recorded";

struct SweepOutcome {
    std::size_t rewritten = 0;
    std::size_t deleted = 0;
};

// Fails with the first failing catalog statement's text; the marker then
// keeps its old value, so the same batch is tried again next pass. Files
// that are refused, missing or unreadable only leave their row as it was.
[[nodiscard]] Result<SweepOutcome> claude_asks_sweep(AgentStore const& home, catalog::MetadataCatalog& catalog,
    double window_cutoff, catalog::CatalogLog const& log = {});

[[nodiscard]] Result<SweepOutcome> place_sweep(AgentStore const& home, catalog::MetadataCatalog& catalog,
    ProjectRoots& roots, catalog::CatalogLog const& log = {});

// Whether the transcript's head says a schedule started the session.
bool transcript_is_scheduled(std::string const& path);

} // namespace vorna::scanner
