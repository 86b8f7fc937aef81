#pragma once

// The engine's caches: one template that owns its lock and is told, by name,
// when an entry may be served (its validity rule) and what happens when it is
// full (its policy), and a registry through which tests empty every cache at
// once. A cache that keeps a form of its own registers a hook instead.
//
// Every cache of the engine (capacities are per cache; "own form" marks one
// that keeps its hand-made form, for the reason given, and registers a hook):
//
// | cache                   | module              | key                    | value                      | validity rule                      | capacity            | when full          |
// |-------------------------|---------------------|------------------------|----------------------------|------------------------------------|---------------------|--------------------|
// | desktop entries         | readers/claude      | file path              | parsed JSON, or none       | WhileStampSettled                  | 4096 entries        | ClearAllWhenFull   |
// | desktop records         | readers/claude      | file path              | session record             | WhileStampUnchanged (1)            | 512 entries         | RefuseWhenFull     |
// | desktop index           | readers/claude      | desktop folder         | files by CLI session id    | ForTheRun (2)                      | unbounded           | NeverFull          |
// | transcript readings     | readers/claude      | transcript path        | head, findings (each kept) | WhileStampSettled                  | 4096 entries        | ClearAllWhenFull   |
// | Antigravity transcripts | readers/antigravity | transcript path        | timed scan                 | WhileStampSettled                  | 4096 entries        | ClearAllWhenFull   |
// | Antigravity created-at  | readers/antigravity | transcript path        | first created time         | WhileStampSettled                  | 4096 entries        | ClearAllWhenFull   |
// | Antigravity summaries   | readers/antigravity | database, CLI store    | summary rows               | WhileUnchanged<DatabaseStamps> (3) | 4 stores            | DropOldestWhenFull |
// | OpenCode session rows   | readers/opencode    | database, read, params | session rows               | WhileUnchanged<DatabaseStamps> (3) | 4 reads             | DropOldestWhenFull |
// | Codex turn states       | readers/codex       | rollout path, per read | turn state                 | WhileStampSettled (4)              | 2048 entries, 4 MiB | ClearAllWhenFull   |
// | Codex rollout tails     | readers/codex       | resolved rollout path  | tail result                | WhileStampUnchanged (2)(5)         | 512 entries         | ClearAllWhenFull   |
// | Codex threads           | readers/codex       | resolved database path | thread rows since a bound  | WhileUnchanged<DatabaseStamps> (3) | 8 databases         | ClearAllWhenFull   |
// | Codex open files        | readers/codex       | scan time, lsof or not | the probe's open paths     | ForTheScan (2)                     | 1 entry             | ClearAllWhenFull   |
// | catalog row readings    | catalog/row         | row text               | parsed row                 | ForTheRun                          | 2 MiB of texts      | ClearAllWhenFull   |
// | catalog page rows       | catalog/row         | row text               | parsed row                 | ForTheRun                          | 2 MiB of texts      | ClearAllWhenFull   |
// | catalog row fields      | catalog/row_fields  | row text               | the row's members          | ForTheRun; own form (6)            | 16 x 256 KiB        | clear the shard    |
// | catalog readings        | pass, repair_dates  | query key, or none     | result rows                | ForOneGeneration                   | 1 entry             | ClearAllWhenFull   |
// | completing rows         | pass/records        | catalog key            | stored row, or none        | one generation; own form (11)      | 8192 keys           | clear all          |
// | resident sessions       | pass/records        | the readers' records   | the resident sessions      | one generation; own form (16)      | 1 entry             | replaced           |
// | settled rows            | catalog/writer      | catalog key            | row as stored              | one generation; own form (11)      | a scan's rows       | replaced           |
// | catalog coverage        | catalog/coverage    | the reader's view      | the coverage's aggregate   | ForOneGeneration (10)              | 1 entry             | ClearAllWhenFull   |
// | catalog counts          | catalog/paging      | listing, filter        | the number of matches      | ForOneGeneration (10)              | 1 entry             | ClearAllWhenFull   |
// | kept figures            | pass/assembly       | time zone              | kept figures               | ForOneGeneration                   | 1 entry             | ClearAllWhenFull   |
// | project scaffolds       | service/api         | catalog, zone, view    | the projects' JSON text    | ForOneGeneration (10)              | 1 entry             | ClearAllWhenFull   |
// | folder listings         | foundations/fsx     | resolved folder        | stamped entries, or none   | ForTheScan                         | unbounded           | NeverFull          |
// | file stamps             | foundations/fsx     | path as stated         | file stamp, or none        | ForTheScan (17)                    | unbounded           | NeverFull          |
// | found homes             | foundations/homes   | home text              | found agent homes          | 60 s monotonic; own form (7)       | 1 home              | replaced           |
// | backfill memory         | pass/sync           | catalog key            | judged already             | ForTheRun; own form (8)            | 8192 keys           | clear all, a round |
// | read guard probes       | foundations/guard   | path                   | probe, resolution          | kept by the read guard (9)         | the guard's         | the guard's        |
// | folder verdicts         | foundations/guard   | resolved folder        | its plain entries' kinds   | folder stamp settled; own form (13)| 65,536 names        | clear all          |
// | process command lines   | foundations/procs   | /proc root and pid     | the process's line         | same start and task name (12)      | the listed pids     | pruned each walk   |
// | kept catalog writers    | catalog/database    | resolved catalog file  | the last scan's writer     | file mark unchanged; own form (14) | 4 writers           | close the oldest   |
// | Codex state opening     | foundations/sqlite  | resolved database      | one read-only connection   | ForTheScan, same identity (15)     | 1 database          | replaced           |
// | compressed page texts   | service/transcript  | tool and session id    | decoded stretch            | same snapshot; own form (18)       | 2 x 16 MiB          | drop the oldest    |
//
// (1) Read one walk at a time, under the walk's own lock.
// (2) The lock is held through the read, so a key asked for by several
//     callers at once is read once.
// (3) Kept only when the database and its write-ahead log had settled
//     (database_stamps_settled); Codex threads and the OpenCode live read
//     serve a later bound too, narrowed to the rows above it; an unsettled
//     Codex threads read drops the entry held; bigger readings are not kept.
// (4) Kept only when the rollout had settled; one cache for each way of
//     reading, each with its own bounds.
// (5) A read that does not fit the page's byte budget is not kept.
// (6) Hot in SQL functions called for every row: sharded locks and each
//     thread's last entry, which one lock over one map would slow.
// (7) Its lock is held through a search and its clock can be set by tests;
//     a clock reading earlier than the slot counts as fresh.
// (8) Its lock is held through a whole backfill round, and it is checked
//     for fullness once a round rather than once an entry.
// (9) The read guard keeps and locks its own caches, reshaped on their own;
//     each guard is made for one scan or one call and its caches go with it,
//     so they are not registered.
// (10) Kept by the file's change counter as a reader's snapshot sees it
//     (sqlite_read_stamp), which every commit moves.
// (11) One generation and a map in one lock: a generation that moves empties
//     it, and the writer's memory takes in what each call settles. The
//     writer's memory holds only rows it wrote or found written, with no
//     date repair row left for their keys.
// (12) The stat is read before each use; a process whose stat does not
//     read is not kept, and a pid the last full walk did not meet is dropped.
// (13) Shared by the guards over the real file system. Every guard takes a
//     folder's stamp (device, inode, modification and change times) once
//     before answering from what is kept of it; links are never kept, and
//     each guard walks the folder's own path again.
// (14) Taken back only while the file's mark (device, inode, times and
//     SQLite's change counter) is the one the writer left, so any commit by
//     another connection or a replaced file opens afresh; closed at the
//     engine's end.
// (15) Made by each scan for its readers and dropped with it; the guard's
//     checks of the path run before each use, and a file whose identity
//     moved is opened again.
// (16) Served only to a pass whose readers gave equal records over the same
//     content generation, at a time whose future-time rule drops the same
//     reader times; every field of a record counts, so a NaN never matches.
// (17) Made by each scan for the readers that state the same files (Codex's
//     live list and its pages); the first stamp of a file, taken before
//     either reads it, serves both, so the settle rules still hold.
// (18) A stretch of a compressed transcript's decoded text, served only to
//     pages of the snapshot it was decoded under (the page's own checks of
//     the file run before each use); a conversation keeps the stretch of its
//     latest read, and one left unused for two minutes is dropped.
//
// Not caches, and left out: the Claude desktop page cursors and the Codex
// today-page offsets (positions of walks over pages), the Antigravity
// "caches" (the agent's own files, read on each call), the once-only log of
// bad catalog rows, and the tally's last-feed inputs.

#include "engine/foundations/fsx.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace vorna::scanner {

// A file changed twice within one tick of the file system's clock keeps its
// stamp, so a reading is trusted only when the file had been still for this
// long before its stamp was taken.
inline constexpr std::int64_t kStampSettledNs = 2'000'000'000;

// Whether the file had been still for kStampSettledNs at now_ns.
inline bool stamp_settled_at(FileStamp const& stamp, std::int64_t now_ns)
{
    return now_ns - stamp.modified_ns > kStampSettledNs;
}

// Whether the file had been still for kStampSettledNs when its stamp was
// taken just now: only then may a reading taken under the stamp be reused.
inline bool stamp_settled(FileStamp const& stamp)
{
    auto const now = std::chrono::system_clock::now().time_since_epoch();
    return stamp_settled_at(stamp, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

namespace cache {

// --- validity rules: what an entry is kept with (its proof), and whether an
// entry kept with one proof may be served against the proof of now ---

// Valid while the file's stamp is unchanged and the file had settled when
// the entry was read.
struct WhileStampSettled {
    struct Proof {
        FileStamp stamp;
        bool settled = false;
        bool operator==(Proof const&) const = default;
    };
    static bool serves(Proof const& kept, Proof const& now) { return kept.settled && kept.stamp == now.stamp; }

    // The proof of path as it stands; none when it cannot be stated.
    static std::optional<Proof> of_file(std::string const& path)
    {
        auto stamp = file_stamp(path);
        if (!stamp)
            return std::nullopt;
        return of_stamp(*stamp);
    }
    // The proof of a stamp its caller took.
    static Proof of_stamp(FileStamp const& stamp) { return Proof {stamp, stamp_settled(stamp)}; }
};

// Valid while the stamp (of a file, of a database and its log) is unchanged.
template <class Stamp>
struct WhileUnchanged {
    using Proof = Stamp;
    static bool serves(Proof const& kept, Proof const& now) { return kept == now; }
};
using WhileStampUnchanged = WhileUnchanged<FileStamp>;

// Valid for the catalog content generation it was read at; generation 0
// stands for "unknown" and serves nothing.
struct ForOneGeneration {
    using Proof = std::uint64_t;
    static bool serves(Proof kept, Proof now) { return now != 0 && kept == now; }
};

// Valid for as long as the process runs.
struct ForTheRun {
    struct Proof {
        bool operator==(Proof const&) const = default;
    };
    static bool serves(Proof, Proof) { return true; }
};

// Valid for one scan: the scan makes the cache and lets it go at its end.
struct ForTheScan : ForTheRun {};

// --- policies when full ---

struct ClearAllWhenFull {};   // empty the cache, then keep the new entry
struct DropOldestWhenFull {}; // drop the entry kept longest ago
struct RefuseWhenFull {};     // keep nothing more, not even a newer reading
struct NeverFull {};          // unbounded: for keys a run has few of

struct Capacity {
    std::size_t entries = std::numeric_limits<std::size_t>::max();
    // Of the sizes given with the entries; an entry larger than this on its
    // own is not kept.
    std::size_t bytes = std::numeric_limits<std::size_t>::max();
};

// --- the registry ---

// A cache that reset_all_caches_for_tests empties: registered while it lives.
// Lock order: the registry's lock, then the cache's.
class Registered {
public:
    Registered();
    virtual ~Registered();
    Registered(Registered const&) = delete;
    Registered& operator=(Registered const&) = delete;

    virtual void clear() = 0;
};

// Empties a cache kept in a form of its own.
class ResetHook final : public Registered {
public:
    explicit ResetHook(std::function<void()> reset) : m_reset(std::move(reset)) {}
    void clear() override { m_reset(); }

private:
    std::function<void()> m_reset;
};

// Empties every cache alive in the process.
void reset_all_caches_for_tests();

// --- the cache ---

template <class Key, class Value, class Rule, class WhenFull, class Hash = std::hash<Key>>
class Cache : public Registered {
public:
    using Proof = typename Rule::Proof;

    explicit Cache(Capacity capacity = {}) : m_capacity(capacity) {}

    // The value kept for key, when the rule lets it be served against now.
    std::optional<Value> find(Key const& key, Proof const& now = {})
    {
        std::lock_guard lock(m_lock);
        auto const* entry = served(key, now);
        return entry ? std::optional<Value>(entry->value) : std::nullopt;
    }

    // Whether find(key, now) would serve a value.
    bool holds(Key const& key, Proof const& now = {})
    {
        std::lock_guard lock(m_lock);
        return served(key, now) != nullptr;
    }

    // Keeps value for key under proof; bytes is its share of a byte bound.
    void keep(Key key, Proof proof, Value value, std::size_t bytes = 0)
    {
        std::lock_guard lock(m_lock);
        keep_locked(std::move(key), std::move(proof), std::move(value), bytes);
    }

    // The value served for key, else value, kept now: the first of two racing
    // readers of one key is the one both are given.
    Value keep_first(Key const& key, Proof const& proof, Value value)
    {
        std::lock_guard lock(m_lock);
        if (auto const* entry = served(key, proof))
            return entry->value;
        keep_locked(key, proof, value, 0);
        return value;
    }

    // Changes the value kept for key under exactly this proof, or a fresh
    // value kept in place of whatever was kept for key.
    template <class Change>
    void update(Key const& key, Proof const& proof, Change&& change)
    {
        std::lock_guard lock(m_lock);
        if (auto found = m_entries.find(key); found != m_entries.end() && found->second.proof == proof) {
            change(found->second.value);
            return;
        }
        Value value {};
        change(value);
        keep_locked(key, proof, std::move(value), 0);
    }

    // The value served for key, else read() kept, the lock held through the
    // read so that a key is read once however many ask at the same time. A
    // read giving none is neither kept nor served.
    template <class Read>
    std::optional<Value> read_through_held(Key const& key, Proof const& now, Read&& read)
    {
        std::lock_guard lock(m_lock);
        if (auto const* entry = served(key, now))
            return entry->value;
        std::optional<Value> value = read();
        if (value)
            keep_locked(key, now, *value, 0);
        return value;
    }

    void erase(Key const& key)
    {
        std::lock_guard lock(m_lock);
        if (auto found = m_entries.find(key); found != m_entries.end())
            drop(found);
    }

    void clear() override
    {
        std::lock_guard lock(m_lock);
        clear_locked();
    }

private:
    struct Entry {
        Proof proof;
        Value value;
        std::size_t bytes = 0;
        std::uint64_t order = 0; // when it was kept, for DropOldestWhenFull
    };
    using Entries = std::unordered_map<Key, Entry, Hash>;

    Entry const* served(Key const& key, Proof const& now) const
    {
        auto found = m_entries.find(key);
        return found != m_entries.end() && Rule::serves(found->second.proof, now) ? &found->second : nullptr;
    }

    void drop(typename Entries::iterator at)
    {
        m_bytes -= at->second.bytes;
        m_entries.erase(at);
    }

    bool full_for(std::size_t bytes) const
    {
        return m_entries.size() >= m_capacity.entries || bytes > m_capacity.bytes - m_bytes;
    }

    void keep_locked(Key key, Proof proof, Value value, std::size_t bytes)
    {
        if constexpr (std::is_same_v<WhenFull, ClearAllWhenFull>) {
            if (full_for(bytes))
                clear_locked();
            if (bytes > m_capacity.bytes)
                return;
        } else if constexpr (std::is_same_v<WhenFull, DropOldestWhenFull>) {
            if (auto found = m_entries.find(key); found != m_entries.end())
                drop(found);
            if (m_entries.size() >= m_capacity.entries)
                drop_oldest();
        } else if constexpr (std::is_same_v<WhenFull, RefuseWhenFull>) {
            if (full_for(bytes))
                return;
        } else {
            static_assert(std::is_same_v<WhenFull, NeverFull>, "a policy when full");
        }
        Entry entry {std::move(proof), std::move(value), bytes, ++m_kept};
        if (auto found = m_entries.find(key); found != m_entries.end()) {
            m_bytes -= found->second.bytes;
            found->second = std::move(entry);
        } else {
            m_entries.emplace(std::move(key), std::move(entry));
        }
        m_bytes += bytes;
    }

    void clear_locked()
    {
        m_entries.clear();
        m_bytes = 0;
    }

    void drop_oldest()
    {
        auto oldest = m_entries.begin();
        for (auto at = m_entries.begin(); at != m_entries.end(); ++at)
            if (at->second.order < oldest->second.order)
                oldest = at;
        if (oldest != m_entries.end())
            drop(oldest);
    }

    Capacity m_capacity;
    std::mutex m_lock;
    Entries m_entries;
    std::size_t m_bytes = 0;
    std::uint64_t m_kept = 0;
};

} // namespace cache
} // namespace vorna::scanner
