#pragma once

// One scan as the scan thread sees it: the scan pass over every agent store
// and the catalog, turned into the scan document the page draws.

#include "engine/catalog/row.h"
#include "engine/catalog/verify.h"
#include "engine/foundations/procs.h"
#include "engine/pass/types.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorna::scan {

// One observation of a session, for the reconciliation of hidden marks.
enum class SightingState { Seen, Missing, Undetermined };

struct Sighting {
    std::string key;
    std::string account; // "" when none
    std::string root;    // "" when none
    std::int64_t last_ms = 0;
    SightingState state = SightingState::Seen;
    bool operator==(Sighting const&) const = default;
};

// The scanner options every scan run of an engine gets.
struct ScanOptions {
    std::string home;
    std::optional<double> pinned_now; // seconds since the epoch
    scanner::ProcessEvidence evidence;
    std::string scanner; // the configured scanner word; "python" is refused
    std::optional<std::string> registry_path;
    std::optional<std::string> state_path;
};

// Where one top-level member's value lies in the document text.
struct MemberSpan {
    std::string name;
    std::size_t offset = 0;
    std::size_t length = 0;
    bool operator==(MemberSpan const&) const = default;
};

struct ScanDocumentText {
    std::string text;    // compact, members in byte order
    nlohmann::json value; // the value the text was written from
    // Every top-level member in text order, so the document hash can feed
    // the members' text without writing them again.
    std::vector<MemberSpan> members;
};

struct ScanRun {
    std::vector<Sighting> seen;
    std::variant<ScanDocumentText, std::string> document; // or the failure's message
    std::chrono::steady_clock::duration elapsed {};
};

inline constexpr std::string_view kPythonScannerRefused =
    "Metadata caching requires scanner: rust. The Python scanner is available only through explicit diagnostics.";
inline constexpr std::string_view kScanFailedPrefix = "metadata cache: ";

inline constexpr int kSchemaVersion = 2;

// Runs the scan pass over every agent store and the catalog and turns its
// result into the document. Takes no engine lock and keeps no state; the
// scan-state file is read, never written. The catalog's diagnostic lines go
// to log.
ScanRun run_scan(ScanOptions const& options, std::string const& catalog_path,
    std::optional<std::string> const& activity_cache, bool older_history,
    scanner::catalog::CatalogLog const& log = {});

// The sessions a scan saw: the notes that confirm a session in its source.
// Notes that could conclude nothing are not sightings.
std::vector<Sighting> sightings_of(std::vector<scanner::catalog::SourceCheck> const& notes);

// The whole document of one scan pass's result, with the store status of
// home under "products", as value and text.
ScanDocumentText scan_document(scanner::pass::ScanPassResult const& result, std::string const& home);

// The catalog's counts replace the scan's own session, project, archived,
// status and product totals; the bucket and section counts stay the scan's.
void apply_catalog_counts(nlohmann::json& document);

} // namespace vorna::scan
