#pragma once

// One scan as the scan thread sees it: the scan pass over every agent store
// and the catalog, turned into the scan document the page draws.

#include "engine/scanner/catalog/row.h"
#include "engine/scanner/procs.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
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

struct ScanDocumentText {
    std::string text;    // compact, members in byte order
    nlohmann::json value; // the value the text was written from
};

struct ScanRun {
    std::vector<Sighting> seen;
    std::variant<ScanDocumentText, std::string> document; // or the failure's message
    std::chrono::steady_clock::duration elapsed {};
};

// The catalog's diagnostic lines go to log.
ScanRun run_scan(ScanOptions const& options, std::string const& catalog_path,
    std::optional<std::string> const& activity_cache, bool older_history,
    scanner::catalog::CatalogLog const& log = {});

} // namespace vorna::scan
