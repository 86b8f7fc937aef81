#pragma once

// Where the catalog lives. It belongs in the data folder; earlier versions
// kept it in the cache folder, so a launch may still find an older catalog
// there. Set-up decides quickly where the catalog is; when an older one waits
// in the cache folder, a background thread moves it into the data folder
// (when the data folder has none) or imports its sessions (when both exist),
// under a file lock that keeps two launches apart. The older catalog is only
// ever read, and the data folder's catalog is never replaced: a move links a
// checked copy into place where no file exists, an import is one transaction.

#include "engine/foundations/result.h"
#include "engine/foundations/sqlite.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorna::catalog_home {

inline constexpr std::string_view kCatalogFileName = "metadata.sqlite";
inline constexpr std::string_view kLockFileName = "metadata.sqlite.lock";
inline constexpr std::string_view kTemporaryPrefix = "metadata.sqlite.moving";
// The marker in the data folder's catalog naming the cache folder's catalog
// that was last moved or imported.
inline constexpr std::string_view kCacheImportMarker = "cache_import";
// An import never lets the data folder's catalog hold more sessions than this.
inline constexpr std::int64_t kImportSessionCap = 65'536;

using LogFn = std::function<void(std::string_view line)>;

struct MoveLimits {
    std::chrono::milliseconds lock_wait {30'000};
    std::chrono::milliseconds lock_retry {25};
    // A temporary copy this old is left over from an attempt that died.
    std::chrono::seconds stale_age {600};
};

// A row of the older catalog left out of an import because its stored text
// cannot be read.
struct DamagedRow {
    std::string key;
    std::string reason;
    bool operator==(DamagedRow const&) const = default;
};

struct CatalogHomeOutcome {
    enum class Kind { Fresh = 0, Existing = 1, Moved = 2, Imported = 3, Pending = 4 };

    Kind kind = Kind::Fresh;
    std::optional<std::string> path {}; // the data folder's catalog; none while Pending
    std::vector<std::string> notes {};
    std::int64_t sessions = 0; // Moved
    std::int64_t imported = 0; // Imported
    std::int64_t skipped = 0;  // Imported: damaged rows included
    std::int64_t damaged = 0;  // Imported: rows left out as unreadable
    std::vector<DamagedRow> damaged_rows {}; // Imported: the first of them
};

// The data folder's catalog when it exists, else the cache folder's when that
// exists, else the data folder's.
std::string locate_catalog(std::string const& cache_folder, std::string const& data_folder);

// The quick decision at set-up. Removes a leftover second name of the
// catalog, otherwise changes nothing.
CatalogHomeOutcome plan_catalog_home(std::string const& cache_folder, std::string const& data_folder);

// Plans again and, when a move or import is due, does it under the lock.
// Never Pending.
CatalogHomeOutcome settle_catalog_home(std::string const& cache_folder, std::string const& data_folder,
    MoveLimits const& limits = {});

// The outcome's log lines: the line of its kind, then one per note, then one
// per listed damaged row (each key once per process) and a count of the rest.
void report_catalog_move(LogFn const& log, CatalogHomeOutcome const& outcome);

// What the background thread needs from the engine.
struct CatalogMoveJob {
    std::string cache_folder;
    std::string data_folder;
    MoveLimits limits;
    LogFn log;
    // Sets the engine's settled flag under its mutex and wakes every waiter.
    std::function<void()> mark_settled;
    // Replaces settling; for tests of the thread's own handling.
    std::function<CatalogHomeOutcome()> settle {};
};

// The body of the background thread: settles, reports, then marks the home
// settled, also when settling aborted.
void catalog_move_thread(CatalogMoveJob job);

enum class StandInData : bool { No, Yes };

struct CatalogHomeStart {
    std::string catalog_path;
    bool settled = false; // when not, the caller starts catalog_move_thread
};

// What set-up does: decide, report a final decision at once, and tell whether
// the move thread is needed.
CatalogHomeStart start_catalog_home(std::string const& cache_folder, std::string const& data_folder,
    StandInData stand_in, LogFn const& log);

// --- the steps, exposed for tests and the engine's tools ---

// "<device>:<inode>:<size>:<mtime ns>" of a catalog file that passes the
// catalog file check.
[[nodiscard]] Result<std::string> catalog_file_identity(std::string const& path);

// Opens a catalog file read-only for inspection, with a 2 s busy time-out.
[[nodiscard]] Result<scanner::SqliteConn> open_catalog_file_readonly(std::string const& path);

struct CatalogFingerprint {
    std::int64_t user_version = -1;
    std::vector<std::pair<std::string, std::int64_t>> tables; // name, row count, by name
    std::string catalog_summary;
    std::string markers_text;
    std::int64_t session_count = 0;
    bool operator==(CatalogFingerprint const&) const = default;
};

[[nodiscard]] Result<CatalogFingerprint> catalog_fingerprint(scanner::SqliteConn& conn);

// VACUUM INTO destination, proved by integrity check, page size and equal
// fingerprints before and after; the copy's fingerprint.
[[nodiscard]] Result<CatalogFingerprint> checked_copy(std::string const& source, std::string const& destination);

// Removes names beginning "metadata.sqlite.moving" that are the data folder's
// catalog itself (a move cut off before it removed its temporary name); the
// note to report, if any was removed.
std::optional<std::string> remove_leftover_second_names(std::string const& data_folder);

// Removes temporary copies whose modification time is at least stale_age old.
void remove_stale_temporaries(std::string const& data_folder, std::chrono::seconds stale_age);

} // namespace vorna::catalog_home
