#pragma once

// How much of the agents' history the catalog holds: the span of time it
// covers, its sessions and projects, the rows still waiting for a date,
// whether the walks back through older history have reached their end,
// whether rows were evicted or new sessions left out, and one sentence for
// the user. Also the restart of those walks from the newest session, so that
// evicted sessions are found again.

#include "engine/catalog/database.h"
#include "engine/foundations/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::scanner::catalog {

// The fixed limits the coverage names.
inline constexpr std::uint64_t kCoverageResidentLimit = 512;
inline constexpr std::uint64_t kCoveragePageLimit = 256;
inline constexpr std::uint64_t kCoverageScaffoldLimit = 8'192;

inline constexpr std::string_view kCoverageNoteFull =
    "The catalog is full of sessions whose files are gone, which Vorna keeps: some new sessions were not "
    "recorded this scan. Sessions already recorded are still updated.";
inline constexpr std::string_view kCoverageNoteSkippedSources =
    "Permitted metadata discovery finished; protected, unreadable or unsupported sources were skipped. "
    "Coverage remains incomplete.";
inline constexpr std::string_view kCoverageNoteExhausted =
    "Discovery exhausted the available metadata. Retained coverage can still be partial after eviction or "
    "unsupported sources.";
inline constexpr std::string_view kCoverageNotePartial =
    "Catalog coverage is partial; older metadata is indexed only on request. At capacity, loading a range "
    "evicts distant metadata whose source files still exist.";

// The values the coverage object is made of; the object's other members
// follow from them or are constant.
struct CatalogCoverage {
    std::optional<std::string> indexed_from; // local time text of the oldest dated available row
    std::optional<std::string> indexed_to;   // of the newest one
    std::optional<double> latest_updated;    // its time, when it is a number
    std::uint64_t indexed_sessions = 0;
    std::uint64_t indexed_projects = 0; // distinct roots
    // Undated available rows that date repair may still date: repairable keys
    // ("claude:", "codex:", "antigravity:") not given up.
    std::uint64_t dates_pending = 0;
    // Every other undated available row: given up, or of a tool whose files
    // date repair cannot read.
    std::uint64_t dates_unavailable = 0;
    std::uint64_t full_skipped = 0;
    bool older_exhausted = false;
    std::uint64_t unavailable_sources = 0; // Claude sources the discovery walk could not read
    bool window_evicted = false;
    std::string note;
    bool aggregate_read = false; // whether the query over the rows answered

    bool operator==(CatalogCoverage const&) const = default;
};

// Reads the connection's available view and the home store's markers within
// its current transaction. Never fails: what cannot be read counts as
// absent. Changes nothing.
CatalogCoverage catalog_coverage(MetadataCatalog& catalog);

// The twenty-member object, members in byte order of their names.
nlohmann::json coverage_json(CatalogCoverage const& coverage);

// Forgets where the home store's walks back through older history stopped
// (its Claude discovery cursor, the Codex, Antigravity and OpenCode paging
// cursors and exhausted flags, and the old claude_before), in one statement.
// Takes the writer and closes it before returning, whatever the outcome.
[[nodiscard]] Result<void> restart_discovery(MetadataCatalog catalog);

} // namespace vorna::scanner::catalog
