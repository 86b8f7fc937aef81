/*
 * Expands a short spec into a catalog row, taking the tool and the id from its key.
 */
#include "tests/support/catalog_rows.h"

namespace vorna::testing {

scanner::catalog::Row catalog_row(CatalogRowSpec const& spec)
{
    scanner::catalog::Row row;
    row.key = spec.key;
    // Splits at the first colon: "x:a:b" gives tool "x" and id "a:b". Without a colon, both are
    // the whole key.
    row.tool = spec.key.substr(0, spec.key.find(':'));
    row.id = spec.key.substr(spec.key.find(':') + 1);
    row.account = "acct";
    row.updated = spec.updated;
    row.source_ts = spec.updated;
    row.root = spec.root;
    row.title = spec.title;
    row.project_name = spec.project_name;
    row.archived = spec.archived;
    row.started_ts = spec.started_ts;
    row.status = spec.status;
    return row;
}

} // namespace vorna::testing
