#pragma once

// Source verification: the rolling check, a small batch of catalog rows per
// scan, of whether each session still exists in the store it came from. A
// session its source has certainly lost is marked purged (the catalog is then
// the only place that remembers it), a purged one that turns up again is
// restored, and a Codex row confirmed in the current Codex store adopts that
// store's identity.
//
// Deciding only reads (other programs' databases read-only, files through
// the read guard) and never fails: every obstacle means "nothing can be
// concluded". Acting runs inside the scan's write transaction and commits it.

#include "engine/catalog/database.h"
#include "engine/catalog/row.h"
#include "engine/catalog/views.h"
#include "engine/foundations/result.h"
#include "engine/foundations/stores.h"
#include "engine/readers/claude.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner::catalog {

// Rows checked per scan; the whole catalog is rechecked about every N / 32 scans.
inline constexpr std::size_t kVerificationBatch = 32;
// Holds the key of the last row of the most recent batch ("" after an empty one).
inline constexpr std::string_view kVerificationMarker = "source_verification";
inline constexpr std::string_view kSourceScopesMarker = "source_scopes";

inline constexpr std::string_view kPurgedGone = "gone";
// A Claude session whose last activity is this old was most likely removed by
// Claude Code's own clean-up of old transcripts.
inline constexpr std::string_view kPurgedClaudeCleanup = "claude-cleanup";
inline constexpr double kClaudeCleanupAge = 2'592'000;
// A desktop session active this recently may not have its transcript yet.
inline constexpr double kDesktopRecentSeconds = 86'400;

// Busy time-out for the Antigravity conversation databases.
inline constexpr std::uint32_t kAntigravityVerifyBusyMs = 100;

enum class SourceVerdict : std::uint8_t {
    Present = 0, // the source still holds the session
    Gone = 1,    // the source is the row's own and no longer holds the session
    Unknown = 2, // nothing can be concluded
};

struct SourceCheck {
    std::string key;
    std::string account;
    std::string root;
    std::int64_t updated_ms = 0;
    SourceVerdict verdict = SourceVerdict::Unknown;

    bool operator==(SourceCheck const&) const = default;
};

struct VerificationResult {
    std::vector<SourceCheck> checks; // one per examined row, in batch order
    // The home's Codex state database as seen, when its check completed.
    std::optional<std::string> codex_identity;
};

// Seconds × 1000 rounded half away from zero; saturates at the 64-bit
// limits, and NaN gives 0.
std::int64_t updated_ms_of(double updated);

// Judges the first kVerificationBatch rows against the stores of the home's
// store (never those of further agent homes). Opens and closes its own
// read-only connections.
VerificationResult verify_sources(AgentStore const& store, std::span<Row const> rows);

// What every user of the checks applies before acting on a gone verdict: a
// row already purged has nothing more to do (present), and a desktop session
// with a command-line id lives on in its transcript (unknown).
SourceVerdict refine_gone_verdict(Row const& row, SourceVerdict verdict);

// How the walk's cursor is kept. Stored: written on every step. HeldWhenAlone
// (the scan's): a step that changes nothing else leaves the stored marker
// as it is and this process holds the cursor for the catalog file, so that
// a scan that changed nothing writes nothing; the next step that writes
// stores it, and a stored marker that changed meanwhile counts over it.
enum class CursorKeeping { Stored, HeldWhenAlone };

// One batch of the rolling walk, in key order.
struct VerificationBatch {
    std::vector<Row> rows;
    std::vector<std::string> texts; // each row's stored JSON text exactly as read
    std::string cursor;             // the marker's next value
};

// The rows after the stored cursor, starting over at the first key when none
// follow it. A stored row that does not read, or is over its budget, is
// logged once and left out, and the cursor still moves past it, so one
// damaged row cannot hold up the walk. Fails only with SQLite's message.
[[nodiscard]] Result<VerificationBatch> read_verification_batch(MetadataCatalog& catalog, CatalogLog const& log,
    CursorKeeping keeping = CursorKeeping::Stored);

// The command-line ids whose transcripts the batch needs looked up: those of
// Claude desktop sessions that have one.
std::set<std::string> desktop_cli_ids(std::span<Row const> rows);

// The purge word a gone row gets at the scan time.
std::string_view purge_word(Row const& row, double scan_time);

// Everything the verdicts are applied with. The checks are refined in place
// and go on to the scan's result; none leaves as gone.
struct SourceVerdictContext {
    MetadataCatalog& catalog;
    std::vector<SourceCheck>& checks;
    VerificationBatch const& batch;
    SourceScopes const& scopes;
    std::string const& scopes_json;
    std::optional<std::string> const& codex_identity;
    TranscriptSearch const& transcripts;
    double scan_time = 0;
    CursorKeeping cursor_keeping = CursorKeeping::Stored;
};

// Stores the cursor this process holds for the catalog file, if any, for a
// scan that writes anyway.
[[nodiscard]] Result<void> store_held_cursor(MetadataCatalog& catalog);

// Runs inside the caller's "BEGIN IMMEDIATE": writes the marks, the cursor
// (see CursorKeeping) and the scopes, rebuilds the available view and commits. On an error the
// transaction is rolled back; the error is SQLite's message.
[[nodiscard]] Result<void> apply_source_verdicts(SourceVerdictContext const& context);

} // namespace vorna::scanner::catalog
