#pragma once

// Codex's session stores: its thread database (read-only, one connection per
// call) and rollout files, which of them running Codex processes hold open,
// and the search for one thread's rollout.

#include "engine/foundations/fsx.h"
#include "engine/foundations/guard.h"
#include "engine/foundations/procs.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/readers/codex/live.h"
#include "engine/readers/codex/rollout.h"
#include "engine/readers/cues.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorna::scanner {

// One page of session records, newest first, and whether no older session
// remains in the store.
struct SessionPage {
    // A constructor rather than an aggregate, so that "{records, exhausted}"
    // stays complete as members are added.
    SessionPage() = default;
    SessionPage(std::vector<SessionRecord> page_records, bool page_exhausted,
        std::optional<PageCursor> page_next_cursor = std::nullopt)
        : records(std::move(page_records)), exhausted(page_exhausted), next_cursor(std::move(page_next_cursor))
    {
    }

    std::vector<SessionRecord> records;
    bool exhausted = false;
    // Where the next page starts when the reader read rows it did not keep:
    // past the oldest row read, so a page of dropped rows still moves the
    // walk on. None: the oldest of the records.
    std::optional<PageCursor> next_cursor;
};

// The Codex threads of a store strictly older than the cursor, newest first,
// at most page_size of them. Without a cursor: the threads updated since
// local midnight, the newest ones and a window over the rest that moves on
// with every call. judge: read each thread's rollout tail for its last turn.
// Troubles become warnings and an empty page.
SessionPage codex_threads_page(AgentStore const& store, std::optional<PageCursor> const& cursor,
    std::size_t page_size, std::vector<std::string>& warnings, bool judge);

// The files running Codex processes hold open: the fixed evidence's, or one
// probe of the system per scan time, awaited at most 16 seconds. None when
// no answer came.
OpenPaths codex_open_files(AgentStore const& store);

struct RolloutFile {
    StampedPath file;
    bool compressed = false;
};

// Where a Codex rollout is now: Codex archives and compresses rollouts after
// it recorded their paths, so the archived folder and ".zst" are tried too.
std::optional<RolloutFile> codex_rollout_path(AgentStore const& store, std::string const& source);

// --- finding one thread's rollout ---

// The Codex search's memory of thread ids → rollout paths (none: a complete
// search found nothing), newest first, at most 64.
class RolloutCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit RolloutCache(Clock clock = {});

    // Found: the path, or none for a fresh not-found answer. No answer: search.
    std::optional<std::optional<std::string>> lookup(ReadGuard& guard, std::string const& id);
    void store(std::string const& id, std::optional<std::string> path);
    static RolloutCache& process();

private:
    struct Entry {
        std::string id;
        std::optional<std::string> path;
        std::chrono::steady_clock::time_point made;
    };
    std::chrono::steady_clock::time_point now() const;
    Clock m_clock;
    std::mutex m_lock;
    std::list<Entry> m_entries;
};

// "rollout-…-<id>.jsonl", compressed (".zst") or not.
bool is_codex_rollout_name(std::string_view name, std::string_view id);

// The thread's rollout under home/.codex/sessions, then the archived
// sessions, walking four folders deep at most; a plain file wins over a
// compressed one. Each listing entry looked at costs one of budget; an answer
// found, or a search that ran to its end, is remembered in cache.
std::optional<std::string> search_codex_rollout(ReadGuard& guard, std::string const& home, std::string_view id,
    std::uint64_t& budget, RolloutCache& cache = RolloutCache::process());

} // namespace vorna::scanner
