#pragma once

// A catalog for the catalog suites: opened for writing in a temporary tree,
// with HOME pointing there while the fixture lives, and the writes the suites
// make around the code under test.

#include "engine/catalog/database.h"
#include "engine/catalog/row.h"
#include "engine/foundations/sqlite.h"

#include "tests/support/catalog_rows.h"
#include "tests/support/temp_tree.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorna::testing {

// A row stored past the writer, as damage or an older program would leave
// it: each column bound as given, the title "t" and the project "p".
struct RawCatalogRow {
    std::string key = {};
    scanner::SqliteParam updated = 1.0;
    scanner::SqliteParam root = std::string("/w");
    scanner::SqliteParam status = std::string("quiet");
    scanner::SqliteParam archived = std::int64_t {0};
    scanner::SqliteParam text = std::string("{}"); // the row's JSON
};

struct CatalogFixture {
    TempTree tree;
    ScopedEnv home {"HOME", tree.root().c_str()};
    std::string path = tree.path("data/metadata.sqlite");
    scanner::catalog::MetadataCatalog catalog = open_writer(path);

    // The catalog at path opened for writing; a failure fails the test.
    static scanner::catalog::MetadataCatalog open_writer(std::string const& path);
    // A reader of the fixture's catalog; a failure fails the test.
    scanner::catalog::MetadataCatalog reader() const;

    // Through the writer, in runs of as many rows as it takes in one call.
    void write(std::vector<scanner::catalog::Row> const& rows);
    void add(std::vector<CatalogRowSpec> const& specs);
    void insert_raw(RawCatalogRow const& row);
    void exec(std::string const& sql, scanner::SqliteParams const& params = {});
};

} // namespace vorna::testing
