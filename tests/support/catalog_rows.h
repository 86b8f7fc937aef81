#pragma once

// Catalog rows for the suites, from the few fields a listing test varies.

#include "engine/catalog/row.h"

#include <string>

namespace vorna::testing {

struct CatalogRowSpec {
    std::string key = {}; // "<tool>:<id>"
    double updated = 0;
    std::string root = "/w/app";
    std::string title = "work";
    std::string project_name = "app";
    bool archived = false;
    double started_ts = 0;
    std::string status = "quiet";
};

// A row of account "acct" whose source time is its update time.
scanner::catalog::Row catalog_row(CatalogRowSpec const& spec);

} // namespace vorna::testing
