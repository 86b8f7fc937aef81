#pragma once

// The catalog's one writer: every session row a scan or a sweep produces is
// upserted here, a run of rows per transaction and a savepoint per row. It
// keeps the catalog inside its size budget by evicting stored rows, never
// those of sessions whose files are gone (the catalog is the only place that
// still remembers them); when nothing more can go it leaves new sessions out,
// counts them and says so.

#include "engine/catalog/database.h"
#include "engine/catalog/row.h"
#include "engine/foundations/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorna::scanner::catalog {

// The size budget. The defaults are the catalog's own; tests shrink them to
// reach the limits without filling a real catalog.
struct WriterLimits {
    // A call writes at most this many of the rows it is given.
    std::size_t rows_per_call = 512;
    // Most rows the table holds: no new key goes in beyond it.
    std::int64_t session_limit = 65'536;
    // Used pages (page_count - freelist_count) above which growth evicts:
    // 104 MiB of the file's 128 MiB.
    std::int64_t page_threshold = 26'624;
    // Most rows one eviction pass deletes.
    std::int64_t eviction_batch = 1'024;
    // A "full" error while the file is more than this many pages below its
    // max_page_count is a full disk, not a full catalog.
    std::int64_t page_headroom = 8;
};

inline constexpr WriterLimits kWriterLimits {};

// The file limit named in the full-catalog line: 32,768 pages of 4,096 bytes.
inline constexpr std::uint64_t kCatalogByteLimit = 134'217'728;

inline constexpr std::string_view kEncodingFailed = "metadata encoding failed";
inline constexpr std::string_view kDiskFullPrefix = "the disk is full: the catalog was not written (";

// The full-catalog line, printed on standard error.
std::string catalog_full_line(std::uint64_t skipped_total, WriterLimits const& limits = kWriterLimits);

// Upserts the first rows_per_call rows in one transaction (callers split
// longer lists into runs, keeping their order). On success every row of the
// call is written (inserted, updated or already equal) or, when the catalog
// is full, counted in the connection's skipped_total; a row whose updated is
// not finite is passed over. On failure nothing of the call is kept.
// A row already stored as it would be written, with no date repair row to
// clear, runs no statement at all, so a scan that changed nothing costs little
// more than reading the call's stored rows once.
[[nodiscard]] Result<void> write_catalog_rows(MetadataCatalog& catalog, std::span<Row const> rows,
    WriterLimits const& limits = kWriterLimits);

} // namespace vorna::scanner::catalog
