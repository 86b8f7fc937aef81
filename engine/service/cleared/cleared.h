#pragma once

// Cleared marks: the user's note that a session waiting for them has been
// seen to. A cleared session stays in every list and count; it only stops
// counting as waiting, until it moves again: newer activity voids the mark.
//
// The marks live in the engine for the whole run and in cleared.json beside
// hidden.json. The file is read once, on first use, into one of five load
// states that decide what a later save may do: a damaged file is kept aside
// before the first save over it, and a file of a newer version is used but
// never written.

#include "engine/foundations/list_file.h"
#include "engine/foundations/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorna::cleared {

using FileLoadState = store::FileLoadState;

// One cleared session: when it was cleared, and its latest activity then
// (0 when unknown). Milliseconds since 1970.
struct Mark {
    std::int64_t at = 0;
    std::int64_t last = 0;
    bool operator==(Mark const&) const = default;
};

struct ClearedMarks {
    std::uint64_t version = 1;
    std::uint64_t revision = 0;
    std::map<std::string, Mark> sessions; // by session key, in byte order
    bool operator==(ClearedMarks const&) const = default;
};

// The engine's cleared store, guarded by the engine-lists lock.
struct ClearedStore {
    std::optional<std::string> path; // cleared.json; none keeps the list in memory only
    bool loaded = false;
    FileLoadState state = FileLoadState::Absent;
    ClearedMarks marks;
};

inline constexpr std::size_t kClearedKeyMaxBytes = 512;
inline constexpr std::size_t kClearedMarkCap = 4'096;

inline constexpr std::string_view kClearedNewerRefused =
    "cleared.json was written by a newer version of Dador Vorna: this version leaves it as it is";
inline constexpr std::string_view kClearedNotUpdated = "cleared marks not updated: ";
inline constexpr std::string_view kClearedKeptAside = "cleared.json: the damaged original is kept as ";

// The activity a mark was cleared at: last when above 0, else at.
std::int64_t cut_off(Mark const& mark);

// Whether the mark still holds for a session whose latest activity is
// last_ms: always for an unknown (0 or less) activity, else up to the cut-off.
bool through(Mark const& mark, std::int64_t last_ms);

std::uint64_t next_revision(std::uint64_t revision);

// Holds the marks to the cap: the oldest clears (by "at", ties by key) go
// first, so the newest stay.
void keep_newest_marks(std::map<std::string, Mark>& marks);

struct ClearedLoad {
    ClearedMarks marks;
    FileLoadState state = FileLoadState::Absent;
};

// Reads cleared.json leniently: bad entries, keys over 512 bytes and marks
// whose "at" is not above 0 are dropped, and beyond the cap only the newest
// marks are kept. Never fails.
ClearedLoad read_cleared_file(std::string const& path);

// The line a load state is logged with; none for absent and whole.
std::optional<std::string_view> load_state_line(FileLoadState state);

// The file's text: pretty-printed, members in fixed order, final line feed.
[[nodiscard]] Result<std::string> cleared_marks_text(ClearedMarks const& marks);

// The marks as the page takes them: compact, members in fixed order, bytes
// that are not UTF-8 replaced.
std::string cleared_marks_answer(ClearedMarks const& marks);

// Writes the marks over the file as its load state allows. Gives the path of
// the damaged original kept aside, if one was, or the reason nothing was
// written.
[[nodiscard]] Result<std::optional<std::string>> save_cleared_marks(std::string const& path,
    ClearedMarks const& marks, FileLoadState state, double now_seconds);

using LogLine = std::function<void(std::string const& line)>;

// Loads the store's file once per run and logs what its state says. The
// caller holds the engine-lists lock.
void load_cleared_marks(ClearedStore& store, LogLine const& log);

// One session of a scan document as the marks see it.
struct ClearedSighting {
    std::string key;
    std::int64_t last_ms = 0; // of its last_activity text; 0 without one
    bool operator==(ClearedSighting const&) const = default;
};

// What the marks need of their owner: their store, the engine-lists lock
// that guards it, where lines are logged, and the time a save is stamped with.
struct ClearedAccess {
    ClearedStore& store;
    std::mutex& lists_lock;
    LogLine log;
    std::function<double()> now_seconds;
};

// A copy of the marks, loading them on first use.
ClearedMarks cleared_marks_snapshot(ClearedAccess const& access);

// The one way the marks change: under the engine-lists lock, apply the
// change to a copy; when the marks differ, raise the revision, save, and make
// the copy current only when the save succeeded. Gives whether the marks
// changed, or the save's error (the marks then stay as they were). A kept-
// aside original is logged here, under the lock.
[[nodiscard]] Result<bool> change_cleared_marks(ClearedAccess const& access,
    std::function<void(std::map<std::string, Mark>&)> const& change);

// The same change, answered with the marks as they stand afterwards, copied
// before the lock is released.
struct ClearedChange {
    bool changed = false;
    ClearedMarks marks;
};
[[nodiscard]] Result<ClearedChange> change_and_copy_cleared_marks(ClearedAccess const& access,
    std::function<void(std::map<std::string, Mark>&)> const& change);

// After a good scan: drops every mark whose session now shows activity past
// its cut-off, and logs a failed save.
void update_cleared_marks_after_scan(ClearedAccess const& access, std::span<ClearedSighting const> sessions);

} // namespace vorna::cleared
