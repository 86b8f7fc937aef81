/*
 * Opens the fixture's catalog and fills it in two ways: write() and add() go through the catalog
 * writer, while insert_raw() and exec() run SQL directly on the same connection and so pass the
 * writer by.
 */
#include "tests/support/catalog_fixture.h"

#include "engine/catalog/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

namespace vorna::testing {

using scanner::catalog::MetadataCatalog;
using scanner::catalog::Row;

MetadataCatalog CatalogFixture::open_writer(std::string const& path)
{
    auto opened = scanner::catalog::open_catalog(path);
    EXPECT_TRUE(opened) << opened.error();
    return std::move(*opened);
}

MetadataCatalog CatalogFixture::reader() const
{
    auto opened = scanner::catalog::open_catalog_reader(path);
    EXPECT_TRUE(opened) << opened.error();
    return std::move(*opened);
}

void CatalogFixture::write(std::vector<Row> const& rows)
{
    auto const per_call = scanner::catalog::kWriterLimits.rows_per_call;
    std::span<Row const> all(rows);
    // With a limit of 100, 250 rows go in as 100, 100 and 50; no rows means no call. A failed run
    // ends this method, but the calling test continues.
    for (std::size_t start = 0; start < all.size(); start += per_call) {
        auto run = all.subspan(start, std::min(per_call, all.size() - start));
        auto written = scanner::catalog::write_catalog_rows(catalog, run);
        ASSERT_TRUE(written) << written.error();
    }
}

void CatalogFixture::add(std::vector<CatalogRowSpec> const& specs)
{
    std::vector<Row> rows;
    for (auto const& spec : specs)
        rows.push_back(catalog_row(spec));
    write(rows);
}

void CatalogFixture::insert_raw(RawCatalogRow const& row)
{
    // The values follow the table's column order, as no columns are named, so a change to the
    // table's columns must be matched here.
    exec("INSERT INTO catalog VALUES(?1,?2,?3,'t',?4,?5,?6,'p')",
        {row.key, row.updated, row.root, row.status, row.archived, row.text});
}

void CatalogFixture::exec(std::string const& sql, scanner::SqliteParams const& params)
{
    auto done = scanner::sqlite_execute(catalog.conn, sql, params);
    ASSERT_TRUE(done) << done.error();
}

} // namespace vorna::testing
