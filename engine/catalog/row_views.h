#pragma once

// Stored sessions as the page shows them: JSON objects under the member
// names of the scan document's sessions. What only a scan of the live stores
// can know is constant here: a row view is never new or live, has no reason
// text, sits in the "older" bucket, and a row stored while its session ran
// shows as quiet.
//
// The views are written straight as compact JSON text, the bytes
// nlohmann::json would dump for them (invalid UTF-8 as U+FFFD): a page of
// rows is most of a history answer, and a document of them built first
// would cost more than the reading of the rows.

#include "engine/catalog/row.h"
#include "engine/foundations/result.h"
#include "engine/foundations/sqlite.h"

#include <string>

namespace vorna::scanner::catalog {

// The view of one row: 28 members, written in byte order of their names.
void append_row_view(std::string& out, Row const& row);
std::string row_view(Row const& row);

// The views of every result row whose first column is a row text, as a JSON
// array in order; rows without a text there are passed over. The first text
// over kRowBudget bytes fails the whole list with kRowExceedsBudget, the
// first that does not read with kRowInvalid.
[[nodiscard]] Result<std::string> row_views(SqliteRows const& rows);

} // namespace vorna::scanner::catalog
