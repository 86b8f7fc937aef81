/*
 * Finds the rollout file of one thread by walking the session folders under a home, and remembers
 * the answer. search_codex_rollout asks the cache first, then walks the live and archived folders
 * with one shared budget, and stores what it found or that a finished walk found nothing. A
 * remembered path is checked against the file system on lookup, while a remembered absence simply
 * expires.
 */
#include "engine/readers/codex.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/text.h"
#include "engine/readers/locating.h"

#include <fmt/format.h>

#include <algorithm>

namespace vorna::scanner {

namespace {

constexpr std::size_t kRolloutCacheEntries = 64;
constexpr auto kNotFoundTrust = std::chrono::seconds(5);
constexpr int kCodexWalkDepth = 4;

// One walk serves both roots, so a compressed match from the first is kept while the second is
// searched for a plain one.
struct CodexWalk {
    ReadGuard& guard;
    std::string_view id;
    std::uint64_t& budget;
    std::optional<std::string> plain = {};
    std::optional<std::string> compressed = {};

    // The root is depth 0 and folders down to depth 4 are listed. Finding a plain file ends the
    // loops at every level, as each tests plain.
    void walk(std::string const& folder, int depth)
    {
        auto listing = DirListing::open(folder);
        if (!listing)
            return;
        DirEntry entry;
        while (!plain && next_within_budget(*listing, entry, budget)) {
            if (!text::is_valid_utf8(entry.name))
                continue;
            auto path = fmt::format("{}/{}", folder, entry.name);
            bool const file_like = entry.kind == PathKind::File || entry.kind == PathKind::Symlink;
            if (is_codex_rollout_name(entry.name, id) && file_like && guard_kind(guard, path) == PathKind::File) {
                if (!entry.name.ends_with(".zst"))
                    plain = path;
                else if (!compressed)
                    compressed = path;
                continue;
            }
            if (depth < kCodexWalkDepth && is_folder_or_link(entry.kind)
                && guard_kind(guard, path) == PathKind::Folder)
                walk(path, depth + 1);
        }
    }
};

} // namespace

// --- the search's memory ---

RolloutCache::RolloutCache(Clock clock) : m_clock(std::move(clock)) {}

std::chrono::steady_clock::time_point RolloutCache::now() const
{
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

RolloutCache& RolloutCache::process()
{
    static RolloutCache cache;
    return cache;
}

std::optional<std::optional<std::string>> RolloutCache::lookup(ReadGuard& guard, std::string const& id)
{
    Entry entry;
    {
        std::lock_guard lock(m_lock);
        auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](auto const& e) { return e.id == id; });
        if (it == m_entries.end())
            return std::nullopt;
        // Taken out rather than copied, so an entry that fails its check is already forgotten and
        // one that passes returns at the front.
        entry = std::move(*it);
        m_entries.erase(it);
    }
    // The file check runs without the lock; the entry is out of the list.
    bool keep = false;
    if (entry.path)
        keep = guard_kind(guard, *entry.path) == PathKind::File;
    else
        keep = std::chrono::duration_cast<std::chrono::seconds>(now() - entry.made) < kNotFoundTrust;
    if (!keep)
        return std::nullopt;
    auto answer = entry.path;
    std::lock_guard lock(m_lock);
    m_entries.push_front(std::move(entry));
    return answer;
}

void RolloutCache::store(std::string const& id, std::optional<std::string> path)
{
    // The clock is called under this lock, so it must not call back into the cache. Removing the
    // old entry first means that replacing one in a full list evicts no other.
    std::lock_guard lock(m_lock);
    m_entries.remove_if([&](auto const& e) { return e.id == id; });
    if (m_entries.size() >= kRolloutCacheEntries)
        m_entries.pop_back();
    m_entries.push_front(Entry {.id = id, .path = std::move(path), .made = now()});
}

// --- the search ---

bool is_codex_rollout_name(std::string_view name, std::string_view id)
{
    if (name.ends_with(".zst"))
        name.remove_suffix(4);
    if (name.size() <= 7 || !name.starts_with("rollout-") || !name.ends_with(".jsonl"))
        return false;
    // For id "abc", "rollout-x-abc.jsonl.zst" is cut to "rollout-x-abc" and matches. Id "bc" fails
    // below, because "a" rather than a dash precedes it.
    auto stem = name.substr(0, name.size() - 6);
    if (!stem.ends_with(id) || stem.size() <= id.size())
        return false;
    return stem[stem.size() - id.size() - 1] == '-';
}

std::optional<std::string> search_codex_rollout(ReadGuard& guard, std::string const& home, std::string_view id,
    std::uint64_t& budget, RolloutCache& cache)
{
    if (!is_safe_session_id(id))
        return std::nullopt;
    // Keyed by home too: the same thread id means nothing in another home.
    std::string const key = home + '\0' + std::string(id);
    if (auto cached = cache.lookup(guard, key))
        return *cached;
    CodexWalk walk {.guard = guard, .id = id, .budget = budget};
    for (auto store : {".codex/sessions", ".codex/archived_sessions"}) {
        auto root = join_path(home, store);
        if (budget == 0 || walk.plain)
            break;
        if (guard_permits(guard, root))
            walk.walk(root, 0);
    }
    auto found = walk.plain ? walk.plain : walk.compressed;
    // With the budget spent and nothing found, the walk may have been cut short, so absence is not
    // remembered.
    if (found || budget > 0)
        cache.store(key, found);
    return found;
}

} // namespace vorna::scanner
