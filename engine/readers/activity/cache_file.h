#pragma once

// activity.json: the activity pass's memory between scans. For every session
// file it counted, what the file looked like, how far it was counted and its
// counts, plus the cursors of the pass's bounded walks. Derived state: a
// missing, damaged, oversized or foreign-version file counts as absent and
// is replaced by the next save, never set aside.

#include "engine/foundations/result.h"
#include "engine/readers/activity/counts.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::scanner::activity {

inline constexpr std::uint64_t kCacheFileLimit = 16'777'216;
inline constexpr std::size_t kCacheEntryLimit = 20'000;
inline constexpr std::uint32_t kCacheVersion = 3;

inline constexpr std::string_view kCacheByteLimit = "cache byte limit";
inline constexpr std::string_view kCacheNotSaved = "activity cache not saved (";

// The resume point of a bounded walk over the Claude projects folder: an
// index into each of three nested listings, and the stamp hash of the folder
// each index belongs to.
struct ClaudeCursor {
    std::uint64_t root = 0;
    std::uint64_t child = 0;
    std::uint64_t sub = 0;
    std::uint64_t root_stamp = 0;
    std::uint64_t child_stamp = 0;
    std::uint64_t sub_stamp = 0;
    bool operator==(ClaudeCursor const&) const = default;
};

struct Backfill {
    bool active = false;
    bool claude_done = false;
    bool codex_done = false;
    bool claude_dirty = false;
    ClaudeCursor claude_cursor;
    std::uint64_t codex_offset = 0;
    bool operator==(Backfill const&) const = default;
};

// What an unfinished re-read of a changed file has counted so far.
struct ReplacementPrefix {
    std::uint64_t offset = 0;
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    Acc acc;
    bool operator==(ReplacementPrefix const&) const = default;
};

// A changed file being re-read while its entry's old counts stay in force.
struct Replacement {
    std::string key;
    ActivityKind kind = ActivityKind::Claude;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t birth_ns = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t retry_after = 0; // retried only with more budget than this
    std::optional<ReplacementPrefix> prefix;
    bool operator==(Replacement const&) const = default;
};

// One counted file.
struct CacheEntry {
    ActivityKind kind = ActivityKind::Claude;
    std::string key; // the session key
    bool compressed = false;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t birth_ns = 0;
    std::uint64_t offset = 0; // bytes counted so far
    std::uint64_t head = 0;   // fingerprint of the first min(offset, 4096) bytes
    std::uint64_t tail = 0;   // fingerprint of the 4096 bytes (or fewer) before offset
    bool pending = false;     // the last read stopped at its budget
    bool tail_only = false;   // only a bounded tail of one day was counted
    Acc acc;
    std::optional<Replacement> replacement;
    bool operator==(CacheEntry const&) const = default;
};

// The document. Always written as version 3; a version 2 file reads with the
// defaults of the members it lacks.
struct ActivityCache {
    std::int64_t day = 0; // local day of the last write; 0 when unknown
    bool historical_partial = false;
    std::uint64_t codex_offset = 0;
    ClaudeCursor claude_cursor;
    Backfill backfill;
    std::map<std::string, CacheEntry> files; // by cache key of the file's path
    bool operator==(ActivityCache const&) const = default;
};

// The compact JSON text, members in their fixed order, maps ascending.
// Fails with kCacheByteLimit when the text would pass limit bytes.
[[nodiscard]] Result<std::string> encode_activity_cache(ActivityCache const& cache,
    std::uint64_t limit = kCacheFileLimit);

// The cache a text holds; none when it is not one this build accepts. The
// stored version (2 or 3) goes to version when given.
std::optional<ActivityCache> decode_activity_cache(std::string_view text, std::uint32_t* version = nullptr);

enum class CacheState : std::uint8_t { None, New, Read };
// "none", "new", "read".
std::string_view cache_state_word(CacheState state);

struct LoadedCache {
    ActivityCache cache;
    CacheState state = CacheState::None;
    std::uint32_t version = 0; // of the file read; 0 unless read
};

// The stored cache at path (none: no usable path), or an empty one marked new.
LoadedCache load_activity_cache(std::optional<std::string> const& path);

struct CacheSave {
    bool written = false;
    std::optional<std::string> note; // "activity cache not saved (<kind>)"
    // The generation of the cache now remembered for the path; 0: none.
    std::uint64_t generation = 0;
};

// Writes the cache as derived state (mode 0600, through "<path>.tmp"), unless
// it was read from the file and has not changed since.
CacheSave save_activity_cache(std::string const& path, ActivityCache const& cache, LoadedCache const& loaded);

// What a cache file looked like: its identity, size and both change times.
// A rename gives the saved file a new inode and every write moves the
// change time, which no one can set back, so an equal look means the bytes
// are the ones remembered.
struct CacheFileLook {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool regular = false;
    bool operator==(CacheFileLook const&) const = default;
};

// A pass's hold on the stored cache: what this process remembers of the
// file handed over whole rather than copied (or the file read), to be given
// back by keep_activity_cache when the pass is done with it.
struct HeldCache {
    ActivityCache cache;
    CacheState state = CacheState::None;
    std::uint32_t version = 0;
    // Two holds of one path with the same generation hold equal caches; 0
    // is no generation.
    std::uint64_t generation = 0;
    // The look of the file the cache was read from, when it may be
    // remembered under it.
    std::optional<CacheFileLook> look = std::nullopt;
};

// The stored cache at path as load_activity_cache finds it, taken from
// this process's memory of the file when it has one.
HeldCache take_activity_cache(std::optional<std::string> const& path);

// The end of a pass's hold: writes the cache as save_activity_cache does
// unless it was read from the file and changed is false, and remembers it
// for the next take either way.
CacheSave keep_activity_cache(std::string const& path, ActivityCache cache, HeldCache const& held, bool changed);

// Whether two caches agree in all but their files.
bool same_header(ActivityCache const& a, ActivityCache const& b);

} // namespace vorna::scanner::activity
