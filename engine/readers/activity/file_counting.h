#pragma once

// Bringing the cached per-file counts up to date for one inventory of session
// files. For every file: are the cached counts still good (unchanged), were
// only lines added (appended), was the file moved, replaced by a Zstandard
// copy, rewritten, or is it new; and only what is needed is read, within the
// pass's budgets of 128 file reads, 16 MiB and 20,000 cached entries. Work
// beyond them waits for later passes and is reported as deferred.

#include "engine/readers/activity/cache_file.h"
#include "engine/readers/activity/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorna::scanner::activity {

inline constexpr std::uint64_t kPassByteBudget = 16'777'216;
inline constexpr std::uint64_t kPassReadBudget = 128;
inline constexpr std::uint64_t kProbeBytes = 65'536;
inline constexpr std::uint64_t kTailWindow = 4'194'304;
inline constexpr std::uint64_t kCodexHeaderRead = 262'144;
inline constexpr std::uint64_t kFingerprintBytes = 4'096;
inline constexpr std::int64_t kWindowSeconds = 1'814'400;

// The FNV-1a 64 hash of the path as 16 lower-case hexadecimal digits.
std::string cache_key_of(std::string const& path);

struct FileCounts {
    std::uint64_t unchanged = 0;
    std::uint64_t appended = 0;
    std::uint64_t read = 0;   // files without a usable entry that were read, probed or tail-counted
    std::uint64_t reread = 0; // files with an entry read again from the start
    std::uint64_t moved = 0;
    std::uint64_t compressed = 0; // entries carried over to a Zstandard copy
    std::uint64_t dropped = 0;
    std::uint64_t failed = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t deferred = 0;
    // The family has historical work that was postponed.
    bool claude = false;
    bool codex = false;
    bool antigravity = false;
    bool operator==(FileCounts const&) const = default;
};

struct CountOutcome {
    ActivityCache cache;
    FileCounts counts;
    // The new cache's files are equal to those counted from.
    bool files_unchanged = false;
};

struct CountWindow {
    std::int64_t start_bucket = 0; // the bucket of now − 21 days
    std::int64_t today = 0;        // local day of now
    std::int64_t today_first_bucket = 0;
    bool historical_allowed = false; // days before today may be counted
};

CountOutcome count_file_activity(ActivityCache const& cache, std::vector<ActivityFile> const& files,
    CountWindow const& window);
// The same, the entries that stand as they are moved out of cache instead of
// copied: only its members but files are left to read afterwards.
CountOutcome count_file_activity(ActivityCache&& cache, std::vector<ActivityFile> const& files,
    CountWindow const& window);

// Whether the cached entry of a path certainly needs no read: the quick test
// for backfill candidates.
bool entry_unchanged(std::map<std::string, CacheEntry> const& files, std::string const& path, FileStamp const& stamp,
    ActivityKind kind, bool compressed);

// Whether counting a file of today would keep its cached entry as it is,
// reading nothing: the cheap test of which listed files bring work.
bool counted_unchanged(std::map<std::string, CacheEntry> const& files, ActivityFile const& file);

// The content size the first Zstandard frame header of a file declares.
std::optional<std::uint64_t> zstd_content_size(std::string const& path);

} // namespace vorna::scanner::activity
