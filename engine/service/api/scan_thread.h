#pragma once

// The scan thread: one per accepted scan request. It waits for the catalog's
// home, runs one scan, reconciles the hidden marks with what the scan saw,
// publishes the result in LastScan, logs one line, announces the status,
// feeds the tally, updates the cleared marks, and always ends by clearing
// the in-flight flag and announcing that scanning stopped.

#include "engine/service/api/api.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorna::api {

inline constexpr std::string_view kScanStoppedUnexpectedly =
    "the scan stopped unexpectedly (an internal error); it will be tried again";
inline constexpr std::string_view kActivityPassStopped =
    "the activity pass stopped unexpectedly: scans go on without it for the rest of this launch";

// The body of the thread start_scan creates; also callable directly, on a
// thread that began the scan's flight itself. A stop ends a wait for the
// catalog's home, not a scan that runs.
void run_scan_request(Engine& engine, std::string const& reason, bool older_history, std::stop_token const& stop);

// Stands in for the scan run, so that tests can drive the thread's handling
// of faults and of what it hands the run. Empty restores the real run.
using ScanRunner = std::function<scan::ScanRun(scan::ScanOptions const& options, std::string const& catalog_path,
    std::optional<std::string> const& activity_cache, bool older_history)>;
void set_scan_runner_for_tests(ScanRunner runner);

// Folds the catalog into the tally and logs what the feed reports.
void tally_feed(Engine& engine);

using ClearedSighting = cleared::ClearedSighting;

// Every session with a text key, in document order.
std::vector<ClearedSighting> cleared_sightings(nlohmann::json const& document);

} // namespace vorna::api
