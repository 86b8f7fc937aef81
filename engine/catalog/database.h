#pragma once

// The engine's own catalog of every session it has seen: metadata.sqlite.
// This module owns its file format (PRAGMAs, tables, triggers, markers, the
// version stamp and the upgrades), the two ways of opening it, and the
// content generation that tells a writer whether the catalog changed since
// the last scan.

#include "engine/foundations/cache.h"
#include "engine/foundations/result.h"
#include "engine/foundations/sqlite.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorna::scanner::catalog {

inline constexpr int kCatalogVersion = 6;
inline constexpr int kCatalogPageSize = 4096;
inline constexpr int kCatalogMaxPages = 32'768;
// The file's size limit, and the budget check_catalog_file holds a file to.
inline constexpr std::int64_t kCatalogSizeBudget = std::int64_t {kCatalogPageSize} * kCatalogMaxPages;

inline constexpr std::string_view kCatalogPathInvalid = "metadata cache path invalid";
inline constexpr std::string_view kCatalogDestinationProtected = "metadata cache destination protected";
inline constexpr std::string_view kCatalogUnavailable = "metadata cache unavailable";
inline constexpr std::string_view kCatalogSymlinkRejected = "metadata cache symlink rejected";
inline constexpr std::string_view kCatalogHardLinkRejected = "metadata cache hard link rejected";
inline constexpr std::string_view kCatalogNotRegularOrOversized =
    "metadata catalog is not a regular file or is over its size budget; the file is kept as it is";
inline constexpr std::string_view kCatalogParentMissing = "metadata cache parent missing";
inline constexpr std::string_view kCatalogJournalHardLink = "metadata catalog journal hard link rejected";
inline constexpr std::string_view kCatalogJournalNotRegular =
    "metadata catalog journal is not a regular file; both are kept as they are";
// Followed by " (version N)" or " (page size N)".
inline constexpr std::string_view kCatalogUnreadable =
    "metadata catalog unreadable by this version of Vorna; the file is kept as it is";

// The three triggers that keep index_rev and the change journal current, by
// name and exact text; a stored trigger of another text is replaced.
struct CatalogTrigger {
    std::string_view name;
    std::string sql;
};
std::array<CatalogTrigger, 3> const& catalog_triggers();

// Whether the file's row_facts table is kept current by its triggers, so
// that the available view may read a row's surface, source, account and
// Codex store from it rather than from the row's text.
[[nodiscard]] Result<bool> row_facts_kept(SqliteConn& conn);

// What a writer knows of the catalog's content, so that what was read from
// an unchanged catalog can be kept from one scan to the next.
struct ContentWatch {
    std::string path; // the resolved file; empty when not watched
    std::uint64_t generation = 0;
    std::int64_t data_version = 0; // the connection's, at the opening
    std::int64_t schema_version = 0;
    std::int64_t counted_changes = 0;
    std::int64_t uncounted_changes = 0;
};

// One open connection to the catalog. Dropping it closes the connection.
struct MetadataCatalog {
    SqliteConn conn;
    ContentWatch watch;
    // Kept by the writer, per connection: sessions left unwritten because
    // the catalog was full, and completed write calls.
    std::atomic<std::uint64_t> skipped_total {0};
    std::atomic<std::uint64_t> write_calls {0};
    // Set once the hidden filter's view exists on this connection.
    bool hidden_view = false;
    // Set when the opening found the file damaged, kept it aside and started
    // a fresh catalog: the line that says so, for the scan to report once.
    std::optional<std::string> damage_note;

    explicit MetadataCatalog(SqliteConn connection) : conn(std::move(connection)) {}
    MetadataCatalog(MetadataCatalog&& other) noexcept
        : conn(std::move(other.conn))
        , watch(std::move(other.watch))
        , skipped_total(other.skipped_total.load())
        , write_calls(other.write_calls.load())
        , hidden_view(other.hidden_view)
        , damage_note(std::move(other.damage_note))
    {
    }
    MetadataCatalog& operator=(MetadataCatalog&&) = delete;
    MetadataCatalog(MetadataCatalog const&) = delete;
};

// Nothing, or the text that says why the file cannot be the catalog. The file
// itself must not be a symbolic link; a linked folder on the way to it (a
// linked home or ~/.config) passes when the link and its folder belong to the
// user or root and nobody else may write to that folder.
[[nodiscard]] Result<void> check_catalog_file(std::string const& path);
// The writing connection: creates or completes the schema, upgrades older files.
// A file that is not a database or is malformed is kept aside under a
// set-aside name and a fresh catalog takes its place (see damage_note).
[[nodiscard]] Result<MetadataCatalog> open_catalog(std::string const& path);

// Called before each statement of a new catalog's creation with its number,
// and once more before its commit, so that tests can stop a first launch at
// any of them. Empty calls nothing.
using CreationStep = std::function<void(std::size_t statement)>;
void set_creation_step_for_tests(CreationStep step);
// The writer a scan finished with, kept open for the next scan's
// open_catalog of the same file, which takes it back only while the file is
// the one it left (same device, inode, times and change counter): a file
// replaced or written by any other connection is opened afresh. A writer
// inside a transaction is not kept.
void keep_catalog_writer(MetadataCatalog writer);
// Closes every kept writer: at the engine's end.
void close_kept_catalog_writers();
// A read-only connection inside one read transaction.
[[nodiscard]] Result<MetadataCatalog> open_catalog_reader(std::string const& path);

// A number that stays the same while the catalog's tables and their rows
// stay as they were, from the writer of one scan to the writer of the next in
// this process; 0 when that cannot be told (a reader's connection, an open
// transaction, another connection that wrote since this one opened). Rows
// changed through set_uncounted_marker do not count.
std::uint64_t content_generation(MetadataCatalog& writer);
// Called after a writer's last write of a scan: the next writer opened on the
// same file keeps its generation when nothing was written in between.
void hand_on_content_generation(MetadataCatalog& writer);

// Runs step, whose changed rows leave the content generation as it was: for
// steps that write only the connection's temporary tables, or markers that
// nothing kept by generation reads.
template <class Step>
auto without_counting(MetadataCatalog& catalog, Step&& step)
{
    auto const before = sqlite_total_changes(catalog.conn);
    auto result = step();
    catalog.watch.uncounted_changes += sqlite_total_changes(catalog.conn) - before;
    return result;
}

// One reading of the catalog kept for the content generation it was read at
// and a key of the reader's own (a query's parameters, say); generation 0
// is never kept. Locked, for readers on several threads.
template <class Value>
class GenerationMemo {
public:
    std::optional<Value> find(std::uint64_t generation, std::string_view key)
    {
        return m_kept.find(std::string(key), generation);
    }

    void keep(std::uint64_t generation, std::string key, Value value)
    {
        if (generation != 0)
            m_kept.keep(std::move(key), generation, std::move(value));
    }

    // The value kept for the generation and key, else what read() answers
    // (an optional or a result), kept when it holds one. No key keeps nothing.
    template <class Read>
    auto find_or_read(std::uint64_t generation, std::optional<std::string> const& key, Read&& read) -> decltype(read())
    {
        if (key) {
            if (auto kept = find(generation, *key))
                return std::move(*kept);
        }
        auto value = read();
        if (key && value)
            keep(generation, *key, *value);
        return value;
    }

private:
    cache::Cache<std::string, Value, cache::ForOneGeneration, cache::ClearAllWhenFull> m_kept {{.entries = 1}};
};

} // namespace vorna::scanner::catalog
