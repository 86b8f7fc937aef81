#pragma once

// The tally: the engine's long memory of who was active on which local day.
// For each of the last 800 days it keeps the sessions that were active, in
// which project and app, with their sub-agents and whether the user hid the
// session or its project. Sessions and projects appear only as 40-bit keyed
// digests, so tally.json names no session and no folder. Here: the state and
// its lock, the lenient reading and the throttled atomic writing of
// tally.json, the calendar helpers for day numbers, and the fold of catalog
// rows into days.

#include "engine/foundations/result.h"
#include "engine/foundations/store.h"

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorna::tally {

// --- limits ---

inline constexpr std::int64_t kKeptDays = 800;
inline constexpr std::size_t kDayEntryCap = 4'096;
inline constexpr std::size_t kOpenEntryCap = 65'536;
inline constexpr std::uint32_t kSubagentCap = 9'999;
inline constexpr std::uint64_t kTallyFileLimit = 4'194'304;
inline constexpr std::chrono::seconds kSaveInterval {600};
inline constexpr std::uint64_t kTallyVersion = 1;
inline constexpr std::uint64_t kDigestMask = (std::uint64_t {1} << 40) - 1;

// --- entries ---

// The app of an entry, in the two low bits of its flags.
enum class App : std::uint8_t { Claude = 0, Codex = 1, Antigravity = 2, OpenCode = 3 };

inline constexpr std::uint8_t kAppBits = 3;
inline constexpr std::uint8_t kSubagentFlag = 4;      // a sub-agent of a session of the same project
inline constexpr std::uint8_t kHiddenSessionFlag = 8; // the user hid the session
inline constexpr std::uint8_t kHiddenProjectFlag = 16; // the user hid its project
inline constexpr std::uint8_t kHiddenFlags = kHiddenSessionFlag | kHiddenProjectFlag;
inline constexpr std::uint8_t kMaxFlags = 31;

// "claude" 0, "codex" 1, "antigravity" 2, any other product 3.
App app_of_tool(std::string_view tool);

// One session's presence on one day. Members in the order entries sort by.
struct TallyEntry {
    std::uint64_t session = 0; // digest of kind 's' over the full session key
    std::uint64_t project = 0; // digest of kind 'p' over the project root
    std::uint8_t flags = 0;
    std::uint32_t subagents = 0;

    auto operator<=>(TallyEntry const&) const = default;
};

// Distinct sessions per app.
struct AppCounts {
    std::uint64_t claude = 0;
    std::uint64_t codex = 0;
    std::uint64_t antigravity = 0;
    std::uint64_t opencode = 0;
    bool operator==(AppCounts const&) const = default;
};

struct DayCounts {
    AppCounts apps;
    std::uint64_t sessions = 0;
    std::uint64_t projects = 0;
    std::uint64_t subagents = 0;
    bool operator==(DayCounts const&) const = default;
};

// A day that still knows its sessions: at most kDayEntryCap entries, sorted,
// one per session digest, never empty.
struct OpenDay {
    std::vector<TallyEntry> entries;
    bool operator==(OpenDay const&) const = default;
};

// A day reduced to counts when the tally grew too large; final.
struct SealedDay {
    DayCounts counts;
    bool operator==(SealedDay const&) const = default;
};

using TallyDay = std::variant<OpenDay, SealedDay>;
// By day number: local calendar days since 1970-01-01.
using TallyDays = std::map<std::int64_t, TallyDay>;

// The hashing key of the digests; lives in tally.json so digests stay
// comparable across launches.
struct TallyKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
    bool operator==(TallyKey const&) const = default;
};

enum class DigestKind : char { Session = 's', Project = 'p' };

// The low 40 bits of SipHash-1-3 keyed with (k0, k1) over the kind byte, a
// zero byte and the text.
std::uint64_t session_digest(TallyKey key, DigestKind kind, std::string_view text);

// --- the state ---

// How the last read of tally.json went; the numbers are the stored ones.
enum class LoadStatus : std::uint8_t {
    Missing = 0,    // no file
    Clean = 1,      // read whole, version 1
    ReadInPart = 2, // version 0 or some part rejected: set aside before the first save
    Unreadable = 3, // a fresh tally took its place: set aside before the first save
    Newer = 4,      // written by a newer version: read and used, never saved
};

// What the last catalog feed saw; a feed with equal inputs can change nothing.
struct FeedMemo {
    std::string catalog_revision;
    std::uint64_t hidden_revision = 0;
    std::int64_t day = 0;
    std::vector<std::string> running_keys;
    bool operator==(FeedMemo const&) const = default;
};

// One per engine, shared by the scan thread, the commands and the exit
// handler. The path is fixed at set-up; everything after the mutex is
// guarded by it and reached through load_tally.
struct TallyState {
    // tally.json; without it the tally lives in memory only.
    std::optional<std::string> path;
    std::mutex mutex;

    std::vector<std::string> running_keys; // sorted, distinct: the last scan's running sessions
    std::optional<FeedMemo> feed_memo;
    std::optional<std::string> last_feed_error;
    // Monotonic, so that the save throttle does not count time asleep.
    std::optional<std::chrono::steady_clock::time_point> last_save;
    TallyKey key;
    TallyDays days;
    bool loaded = false;
    bool dirty = false;  // the days or the key differ from the file
    bool urgent = false; // the next save must not wait for the throttle
    LoadStatus status = LoadStatus::Missing;
};

// A fresh hashing key from the system's random source (the wall clock and the
// process id when that fails). It lives in the tally's file, so digests stay
// comparable across launches; it is never logged.
TallyKey fresh_tally_key();

// An empty tally under a fresh key, not yet loaded.
std::unique_ptr<TallyState> new_tally(std::optional<std::string> path = std::nullopt);

// The tally with its mutex held; releasing it (or dropping the handle)
// unlocks. Movable, so a caller may keep it across a few calls.
class LockedTally {
public:
    LockedTally(LockedTally&&) noexcept = default;
    LockedTally& operator=(LockedTally&&) noexcept = default;
    LockedTally(LockedTally const&) = delete;
    LockedTally& operator=(LockedTally const&) = delete;
    ~LockedTally() = default;

    TallyState& operator*() const { return *m_state; }
    TallyState* operator->() const { return m_state; }

    void unlock() { m_lock.unlock(); }
    bool owns_lock() const { return m_lock.owns_lock(); }

private:
    friend LockedTally load_tally(TallyState& state);
    LockedTally(TallyState& state, std::unique_lock<std::mutex> lock) : m_state(&state), m_lock(std::move(lock)) {}
    TallyState* m_state;
    std::unique_lock<std::mutex> m_lock;
};

// Locks the tally; the first call of the run also reads tally.json (when the
// state has a path) and marks the state loaded, whatever the file held.
LockedTally load_tally(TallyState& state);

// Writes tally.json when the tally is dirty and has a path: at once when it
// is urgent or has not been saved in this run, otherwise only once kSaveInterval
// has passed on the monotonic clock since the last save; never over a file
// of a newer version. A damaged original is set aside first. Gives the line
// to log for a save, none when nothing was done, or the failure's message;
// after a failure the tally stays dirty. now (wall clock, seconds) names the
// set-aside copy.
[[nodiscard]] Result<std::optional<std::string>> save_tally(LockedTally& tally, double now,
    std::chrono::steady_clock::time_point monotonic_now = std::chrono::steady_clock::now());

inline constexpr std::string_view kKeptAsideFailed = "tally.json could not be kept aside";
inline constexpr std::string_view kSaveFailed = "tally.json could not be saved";

// The words for the kind of a file-system failure named by a store message
// ("... (os error N)"), such as "permission denied" or "no storage space".
std::string_view failure_kind(std::string_view store_message);

// --- the file's text ---

// The compact text of tally.json, members in name order, with the final line
// feed. Projects are listed in order of first use over the open days.
std::string encode_tally(TallyKey key, TallyDays const& days);

struct DecodedTally {
    TallyKey key;
    TallyDays days;
    LoadStatus status = LoadStatus::Unreadable; // when Unreadable, key and days are unused
};

// Reads a tally.json text leniently: what cannot be used is dropped and
// marks the result ReadInPart; a text without a usable version and key is
// Unreadable.
DecodedTally decode_tally(std::string_view text);

// --- day numbers and their texts ---

struct CivilDate {
    std::int64_t year = 1970;
    unsigned month = 1;
    unsigned day = 1;
    bool operator==(CivilDate const&) const = default;
};

// Proleptic Gregorian calendar; day 0 is 1970-01-01.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(std::int64_t day);
// "YYYY-MM-DD", zero-padded.
std::string civil_date_text(std::int64_t day);
// The day of an exact "YYYY-MM-DD" text naming a date that exists.
std::optional<std::int64_t> parse_day_key(std::string_view text);

// --- the update from catalog rows ---

// One catalog row as the tally sees it.
struct TallyRow {
    std::string key;  // "<tool>:<id>"
    std::string tool; // before the key's first ":"; "claude" without one
    std::string id;   // after the key's first ":"; the whole key without one
    std::string root;
    std::string account = "unknown";
    std::optional<std::string> local_id;
    std::optional<std::string> parent;
    double updated = 0; // seconds; last activity
    double started_ts = 0;
    std::uint64_t subagents = 0;
    bool running = false;
    bool operator==(TallyRow const&) const = default;
};

struct TallyChange {
    bool changed = false;
    bool urgent = false; // a past day changed, or days were pruned or sealed
    bool operator==(TallyChange const&) const = default;
};

// Folds the available catalog rows into the days at now (seconds): each
// session goes on the local day of its last activity (now while it runs) and
// on the day it started, tagged with its app, sub-agent and hidden flags.
// Sessions not among the rows keep their stored entries. Days older than
// kKeptDays are dropped and, beyond kOpenEntryCap open entries, the oldest
// open days are sealed. The caller turns the answer into dirty and urgent.
TallyChange update_tally(TallyKey key, TallyDays& days, std::vector<TallyRow> const& rows,
    store::HiddenState const& hidden, double now);

// The counts of one day: a sealed day's stored counts; for an open day its
// distinct top-level sessions (per app and in all), their distinct projects,
// and the sub-agents (one per sub-agent entry plus the top-level entries'
// counts), leaving out hidden entries unless include_hidden. None when the
// day is not in the tally.
std::optional<DayCounts> day_counts(TallyDays const& days, std::int64_t day, bool include_hidden);

} // namespace vorna::tally
