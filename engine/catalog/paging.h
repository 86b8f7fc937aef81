#pragma once

// Reading stored sessions for the page and for the engine's own look-ups: one
// row by its key, and pages of rows newest first that continue from a keyset
// cursor, optionally within one project, open sessions only, or matching a
// search text. Everything here only reads, through the connection's
// temporary views, and works on any catalog connection.

#include "engine/catalog/database.h"
#include "engine/catalog/row.h"
#include "engine/foundations/result.h"
#include "engine/foundations/sqlite.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner::catalog {

// Limits, in bytes of UTF-8.
inline constexpr std::size_t kLookupKeyBudget = 512;
inline constexpr std::size_t kCursorBudget = 2'048;
inline constexpr std::size_t kProjectRootBudget = 2'048;
inline constexpr std::size_t kAliasRootCap = 256;
inline constexpr std::size_t kAliasRootBudget = 2'048;
inline constexpr std::size_t kSearchBudget = 512;

// The page sizes of the history list, and of a project's newest rows.
inline constexpr std::size_t kHistoryPageSize = 257;
inline constexpr std::size_t kProjectNewestPageSize = 2;

inline constexpr std::string_view kAliasRootsExceedBudget = "metadata alias roots exceed budget";
inline constexpr std::string_view kProjectRootExceedsBudget = "metadata project root exceeds budget";
inline constexpr std::string_view kQueryTooLong = "metadata query too long";
inline constexpr std::string_view kInvalidCursor = "invalid metadata cursor";

// A project's page puts undated rows after the dated ones, newest start first.
inline constexpr std::string_view kUndatedOrder =
    "CASE WHEN updated=0 THEN coalesce(json_extract(row,'$.started_ts'),0) ELSE 0 END";

// A column of the result row a walk over the catalog stands on, read in
// place, and that row (sqlite_for_each_row).
using ScanValue = SqliteCellView;
using ScanRow = SqliteRowView;

// SQLite's order of two values as its comparisons, ORDER BY, GROUP BY, min()
// and max() see them under the BINARY collation: NULL first, then numbers by
// value (an integer and a real compare exactly), then texts, then blobs, both
// byte by byte. Negative, zero or positive.
int compare_scan_values(ScanValue const& a, ScanValue const& b);

// A value kept beyond the scan row it was read from.
class KeptValue {
public:
    KeptValue() = default;
    explicit KeptValue(ScanValue const& value) { assign(value); }
    KeptValue(KeptValue const& other) { assign(other.m_view); }
    KeptValue& operator=(KeptValue const& other)
    {
        if (this != &other)
            assign(other.m_view);
        return *this;
    }
    ~KeptValue() = default;

    void assign(ScanValue const& value)
    {
        m_view = value;
        m_bytes.assign(value.bytes);
        m_view.bytes = m_bytes;
    }

    ScanValue const& view() const { return m_view; }

    // The value as a result row holds it, or as a parameter binds it.
    SqliteValue sqlite() const;

private:
    ScanValue m_view;
    std::string m_bytes;
};

// The stored row of a key within the source scopes (temp.available_catalog).
// An overlong key, a failed query and a damaged or oversized row all read as
// none.
std::optional<Row> catalog_row_by_key(MetadataCatalog& catalog, std::string_view key);

// A condition over the catalog's columns whose values are bound: it holds
// only anonymous "?" parameters, filled by params in order, so a caller may
// put it after its own numbered ones or append more.
struct CatalogCondition {
    std::string sql;
    SqliteParams params;
};

// "1=1", narrowed to one project root, to rows that are not archived, and to
// rows whose title or project name holds the search text in any ASCII case
// (or whose root is one of the alias roots). A blank search adds nothing and
// leaves the alias roots unused. Fails with kProjectRootExceedsBudget or
// kQueryTooLong (a search over kSearchBudget bytes that is not blank).
[[nodiscard]] Result<CatalogCondition> catalog_filter_sql(std::optional<std::string_view> search,
    std::span<std::string const> alias_roots, std::optional<std::string_view> project_root, bool open_only);

// The position after which a page begins: the values of one row in page
// order. undated is that row's kUndatedOrder value, present exactly when the
// page is a project's.
struct MetadataCursor {
    double updated = 0;
    std::optional<double> undated = {};
    std::string key = {};

    bool operator==(MetadataCursor const&) const = default;
};

// The cursor in a text of at most kCursorBudget bytes: a JSON array of
// [number, text], or [number, number, text] within a project, finite numbers,
// JSON white space around it and nothing else. None for anything else.
std::optional<MetadataCursor> parse_metadata_cursor(std::string_view text, bool within_project);

// The cursor text that continues a page after its last row.
std::string metadata_cursor_text(Row const& last, bool within_project);

struct CatalogPageQuery {
    // Read temp.active_catalog (hidden marks applied) rather than
    // temp.available_catalog; callers pass the connection's hidden_view.
    bool active = false;
    std::optional<std::string> search = {};
    std::optional<std::string> cursor = {};
    std::size_t page_size = kHistoryPageSize;
    std::vector<std::string> alias_roots = {};
    std::optional<std::string> project_root = {};
    bool open_only = false;
};

// The rows of one page in page order: by updated, then (within a project)
// the undated order, then key, all descending, strictly after the cursor.
// Fails with kAliasRootsExceedBudget, catalog_filter_sql's errors,
// kInvalidCursor, SQLite's text, or kRowExceedsBudget / kRowInvalid for the
// first damaged row of the page.
[[nodiscard]] Result<std::vector<Row>> catalog_page(MetadataCatalog& catalog, CatalogPageQuery const& query);

// How many rows of the query's view pass its filter on every page (the
// cursor and the page size play no part), as
// "SELECT count(*) FROM <view> WHERE <catalog_filter_sql>" counts them: its
// value, NULL without one. available_rows, when the caller has counted the
// rows of temp.available_catalog on this connection, answers a query of that
// view without a filter. Fails with catalog_filter_sql's errors or SQLite's
// text.
[[nodiscard]] Result<SqliteValue> catalog_match_count(MetadataCatalog& catalog, CatalogPageQuery const& query,
    std::optional<std::uint64_t> available_rows = {});

} // namespace vorna::scanner::catalog
