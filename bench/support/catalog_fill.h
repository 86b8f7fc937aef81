#pragma once

// A catalog filled with many sessions for the benchmarks: rows written the
// way a scan writes them (engine/catalog/writer.h), in runs of 256, over a
// number of projects, the newest at `now` and each next one `spacing`
// seconds older.

#include "engine/catalog/row.h"

#include <optional>
#include <string>
#include <vector>

namespace vorna::bench {

struct CatalogShape {
    int sessions = 48'000;
    int projects = 5'200;
    double now = 1'798'261'302.0;
    double spacing = 60.0;                 // seconds between one session and the next older one
    std::vector<std::string> tools {"claude", "opencode", "antigravity"};
    std::string code_folder = "/home/u/code"; // the projects' roots are folders under it
    bool varied_titles = false;               // titles of many shapes rather than one pattern
    // Set on every row: sessions whose files are gone, which the catalog
    // alone remembers (and source verification leaves as they are).
    std::optional<std::string> purged;
};

// The row of session n (0 is the newest), last active at updated.
scanner::catalog::Row catalog_session_row(CatalogShape const& shape, int n, double updated);

// Writes sessions [from, to) into the catalog at path, each `shift` seconds
// later than its place in the shape; exits with a message when the catalog
// cannot be written.
void fill_catalog(std::string const& path, CatalogShape const& shape, int from, int to, double shift = 0);

// The whole shape.
inline void fill_catalog(std::string const& path, CatalogShape const& shape)
{
    fill_catalog(path, shape, 0, shape.sessions);
}

} // namespace vorna::bench
