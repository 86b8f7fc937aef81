#pragma once

// An engine for the service suites: its home, data and cache folders in a
// temporary tree, a pinned clock and the suite's listener.

#include "engine/service/api/api.h"

#include "tests/support/temp_tree.h"

#include <cstdint>
#include <memory>

namespace vorna::testing {

struct TestEngineOptions {
    std::shared_ptr<api::ScanListener> listener = {};
    std::int64_t now_ms = 1'772'355'907'000; // 2026-03-01 09:05:07 UTC
    bool real_data = true; // hidden.json, cleared.json and tally.json in data/
    bool standin = false;
};

std::shared_ptr<api::Engine> test_engine(TempTree const& tree, TestEngineOptions const& options);

} // namespace vorna::testing
