#pragma once

// Date repair: catalog rows of Claude, Codex and Antigravity sessions that
// arrived without a date (updated 0) get one from the sessions' own files,
// and rows without a start time get one from the agents' databases. Each scan
// does a bounded share of the work; a large file is read from its end a chunk
// at a time, and the place where reading stopped is kept in the table
// date_repair until the file changes or a date turns up.

#include "engine/catalog/database.h"
#include "engine/catalog/row.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/result.h"
#include "engine/foundations/stores.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner {

// Candidate rows per tool and pass.
inline constexpr std::size_t kRepairClaudeLimit = 96;
inline constexpr std::size_t kRepairCodexLimit = 48;
inline constexpr std::size_t kRepairAntigravityLimit = 48;

inline constexpr std::uint64_t kRepairChunk = 524'288;
// For a last line longer than a chunk.
inline constexpr std::uint64_t kRepairWideChunk = 4'194'304;
inline constexpr std::uint64_t kRepairDesktopFileCap = 2'097'152;
// Compressed files up to this size are decoded whole without walking their frames.
inline constexpr std::uint64_t kRepairWholeDecodeSize = 524'288;
inline constexpr std::uint64_t kRepairFrameWalkFrames = 4'096;
inline constexpr std::uint64_t kRepairFrameWalkBlocks = 32'768;
// Most compressed bytes decoded for one file, and the decoded text kept of it.
inline constexpr std::uint64_t kRepairFileCompressedCap = 67'108'864;
inline constexpr std::uint64_t kRepairDecodedTail = 4'194'304;
// A Claude row found gone whose last activity is older than this was removed
// by Claude Code's own clean-up of old transcripts.
inline constexpr double kClaudeCleanupAge = 2'592'000.0;

// Values of date_repair.boundary besides a resume offset n > 0 and a wide
// resume -3 - n.
inline constexpr std::int64_t kBoundaryDone = 0;
inline constexpr std::int64_t kBoundaryRestart = -1;

// The byte budgets of one call, shared by all its candidates.
struct DateRepairBudgets {
    // Chunks of uncompressed files and whole desktop session files.
    std::uint64_t plain_read = 16'777'216;
    // Compressed input handed to the decoder, and decoded output it produced.
    std::uint64_t compressed_input = 67'108'864;
    std::uint64_t decoded_output = 134'217'728;
};

// One undated row and the place its last pass recorded.
struct RepairCandidate {
    std::string key; // the catalog's key column
    catalog::Row row;
    std::string stamp;         // empty without a date_repair row
    std::int64_t boundary = 0; // 0 without a date_repair row
};

struct RepairCandidates {
    std::vector<RepairCandidate> rows;
    // Keys of rows whose text does not read or is over budget; each is
    // logged once and given up, so it cannot hold up the others.
    std::vector<std::string> damaged;
};

// The undated available rows of one tool that are not given up: rows that
// are not archived first, then rows in progress, then keys descending.
[[nodiscard]] Result<RepairCandidates> date_repair_candidates(catalog::MetadataCatalog& catalog,
    std::string_view tool, std::size_t limit, catalog::CatalogLog const& log = {});

struct LineTime {
    double time = 0;       // newest counting record time, 0 for none
    bool has_line = false; // false only when a chunk past the file's start holds no line feed
    std::uint64_t line_start = 0; // file offset of the chunk's first line feed; 0 for a chunk at offset 0
};

// The newest record time in a chunk of a JSONL file that begins at file
// offset offset. A chunk past the file's start begins inside a line, which is
// skipped. Records are dated by the rules of tool ("antigravity", "codex",
// else Claude with session_id); a time counts when it is finite, positive and
// at most 60 seconds after scan_time.
LineTime newest_line_time(std::string_view chunk, std::uint64_t offset, std::string_view tool, double scan_time,
    std::string_view session_id);

// "<device>:<inode>:<size>:<modified_ns>": the file as a place was recorded in it.
std::string repair_stamp(FileStamp const& stamp);

// Where decoding of a Zstandard file of size bytes should start to reach its
// last frame: the start of the last Zstandard frame when a walk over the frame
// and block headers ends exactly at the end of the file, else 0.
std::uint64_t zst_last_frame_start(int fd, std::uint64_t size);

// What one pass learned of one candidate.
struct RepairOutcome {
    std::string key;
    std::string stamp; // of the file when opened; empty when none was
    std::int64_t boundary = 0;
    double found = 0; // the date, 0 for none
    double start = 0; // started_ts, or the start time found when that was 0
    double scan_time = 0;
};

// One pass over the catalog on the scan's writing connection, after the
// scan's available view exists and with no transaction open. Reads the files
// and databases of the home's store only; every obstacle there is silent.
// Fails with the first failing catalog statement's text, and then keeps none
// of the pass's writes.
[[nodiscard]] Result<void> repair_catalog_dates(AgentStore const& store, catalog::MetadataCatalog& catalog,
    catalog::CatalogLog const& log = {}, DateRepairBudgets const& budgets = {});

} // namespace vorna::scanner
