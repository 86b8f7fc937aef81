#pragma once

// The last two phases of a scan pass: the catalog write-back (this scan's
// sessions, the readers' markers, the day marker, the journal trim) with the
// catalog figures the page shows, and the assembly of the pass's result.

#include "engine/catalog/database.h"
#include "engine/catalog/verify.h"
#include "engine/foundations/guard.h"
#include "engine/foundations/result.h"
#include "engine/foundations/session_record.h"
#include "engine/pass/types.h"
#include "engine/readers/activity.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner::pass {

inline constexpr std::size_t kWriteBatchRows = 512;
inline constexpr std::string_view kCoverageWarning =
    "Metadata identities exceeding the supported size were omitted; coverage incomplete";
inline constexpr std::string_view kClaudeAppSource = "Claude/config.json lastKnownAccountUuid";

// What the write-back reads back from the catalog for the page.
struct CatalogFigures {
    nlohmann::json metadata;
    std::shared_ptr<nlohmann::json const> metadata_projects;
    std::optional<std::string> index_rev;
    nlohmann::json catalog_counts;
    nlohmann::json score_periods;
};

struct WriteBackInputs {
    std::vector<ScanProject> const& projects;
    std::vector<SessionRecord> const& records;
    double now = 0;
    double window_cutoff = 0;
    ActivitySummary const* activity = nullptr;
    SeenThisPass const& seen;
    PendingMarkers const& markers;
    // The catalog file, for the reader connections the figures are read on.
    std::string catalog_path;
};

// Stores the sessions of the remaining projects (batches of 512, sessions
// read in this pass first), then the readers' markers and "local_day", trims
// the journal and reads the figures. Appends the coverage warning and the
// notes of sessions read in this pass. Fails with the first failing write's
// message; what was committed before stays.
[[nodiscard]] Result<CatalogFigures> write_back_catalog(catalog::MetadataCatalog& catalog,
    WriteBackInputs const& inputs, std::vector<std::string>& warnings,
    std::vector<catalog::SourceCheck>& notes);

// "local_day": the local date of now as year-month-day in plain decimal.
std::string local_day_marker(double now);

// The counts per tool, per status and over all of temp.available_catalog.
nlohmann::json catalog_counts(catalog::MetadataCatalog& catalog);

// Sessions, agents, projects and running sessions of today and the 7 and
// 21 days that end today.
nlohmann::json score_periods(catalog::MetadataCatalog& catalog, double now);

// A SQLite count as an unsigned number: truncated toward zero, negative 0,
// beyond the range the largest value, anything but a number 0.
std::uint64_t count_value(SqliteValue const& value);

// Everything the phases produced, for the result.
struct PassProducts {
    ScanInputs const& inputs;
    ScanTotals totals;
    ScanSections sections;
    std::vector<ProjectView> views;
    ScanAccounts accounts; // entries already in their order
    std::vector<std::string> warnings;
    std::vector<catalog::SourceCheck> notes;
    CatalogFigures figures;
    std::optional<ActivitySummary> activity;
    ProtectedSkipped refusals_at_end;
    ProtectedSkipped activity_refusals; // refused in the activity step only
    std::uint64_t new_since_last_scan = 0;
    std::uint64_t hidden_projects = 0;
};

ScanPassResult assemble_result(PassProducts products);

// window_hours and stale_days in the document: whole numbers below 9e18 as
// integers, other finite values as floats, the rest as 0.
nlohmann::json setting_number(double value);

} // namespace vorna::scanner::pass
