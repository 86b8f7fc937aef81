/*
 * Runs one activity pass over an agent store: it picks the files to look at, counts them into a
 * cache, turns that cache into per-session series and hands the cache back to be kept. A pass goes
 * in a fixed order: vet the cache path, load, choose how far back to look, list, count, advance
 * the backfill, build, save. Later steps use what earlier ones leave behind, and the cache is
 * moved twice on the way, so steps can't be swapped freely. Two process-wide maps, keyed by cache
 * path, carry walk resume points and built series from one pass to the next. A step function
 * merges the passes of several stores, and a last one flattens the result into a summary.
 */
#include "engine/readers/activity/pass.h"

#include "engine/foundations/failure_kinds.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/timefmt.h"
#include "engine/readers/activity/inventory.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

namespace vorna::scanner::activity {

namespace {

// Used when the stored cache is from yesterday: with midnight at Wednesday 00:00, files modified
// from Monday 22:00 on are candidates again, so changes made after yesterday's last pass are still
// met.
constexpr std::int64_t kCatchUpReach = 93'600; // 26 hours: back to 22:00 two days ago

// Drops the fraction toward zero and clamps what does not fit, because casting a NaN or an
// out-of-range double to an integer is undefined behaviour.
std::int64_t whole_seconds_of(double t)
{
    if (std::isnan(t))
        return 0;
    // The int64 maximum has no exact double and rounds up to 2^63, so the test must be >=; with >
    // a value of exactly 2^63 would reach the cast.
    if (t >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    if (t <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
}

// Saturates instead of overflowing: above 9'223'372'036 seconds the product no longer fits, and
// the result is the int64 maximum, which still compares as later than any file time.
std::int64_t to_ns(std::int64_t seconds)
{
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
    constexpr std::int64_t bottom = std::numeric_limits<std::int64_t>::min() / 1'000'000'000;
    if (seconds > top)
        return std::numeric_limits<std::int64_t>::max();
    if (seconds < bottom)
        return std::numeric_limits<std::int64_t>::min();
    return seconds * 1'000'000'000;
}

// Rounds down to a multiple of step, also below zero, where C++ division rounds toward zero: 301
// by 300 gives 300, and -1 by 300 gives -300 rather than 0. Step must be positive.
std::int64_t floor_to(std::int64_t value, std::int64_t step)
{
    auto q = value / step;
    if (value % step < 0)
        --q;
    return q * step;
}

// True for the folder itself and for what is below it, ignoring case. An empty folder contains
// nothing.
bool lies_in(std::string const& path, std::string const& folder)
{
    if (folder.empty())
        return false;
    auto const p = casefold(path);
    auto const f = casefold(folder);
    // The slash test keeps siblings apart: /h/.claude-old starts with /h/.claude, but the
    // character after the prefix is a dash, so it lies outside.
    return p == f || (p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/');
}

// The note that refuses a cache path, if any.
std::optional<std::string_view> cache_path_refusal(AgentStore const& store, std::string const& path)
{
    // The guard is dereferenced unchecked, so a store must come with one.
    auto& guard = *store.read_guard;
    auto const resolution = guard_resolve(guard, path);
    std::string const folders[] = {join_path(store.home, ".claude"), join_path(store.home, ".codex"),
        join_path(store.home, ".gemini"), store.claude_desktop_dir};
    // The path is compared as given and as resolved, and the resolved form also against the
    // resolved folder, so a link on either side does not hide that the cache would land among
    // session files. This runs before the guard's own refusal, so a path that meets both
    // conditions gets the session-store note.
    for (auto const& folder : folders) {
        if (folder.empty())
            continue;
        auto const resolved_folder = guard_resolve(guard, folder).resolved;
        if (lies_in(path, folder) || lies_in(resolution.resolved, folder)
            || lies_in(resolution.resolved, resolved_folder))
            return kNoteInsideSessionStore;
    }
    if (resolution.refused)
        return kNoteProtectedPlace;
    return std::nullopt;
}

void add_note(std::vector<std::string>& warnings, std::string_view note)
{
    warnings.emplace_back(note);
}

// Carries the backfill one slice on from what this pass's inventory and
// counting found; whether it finished.
bool advance_backfill(Backfill& b, Inventory const& inventory, FileCounts const& counts, bool codex_absent)
{
    // Claude is done only when a walk reaches its end with no slice having been cut or having
    // reported counts.claude. The dirty flag carries such an event to the end of the walk, where
    // it costs one more walk from the start. For example, a cut in slice 2 of 5 sets dirty; slice
    // 5 ends the walk, clears the flag and resets the cursor; the next walk, if clean, sets
    // claude_done.
    if (!b.claude_done) {
        if (counts.claude) {
            // At the end of the walk the cursor goes back to the start with dirty cleared, since
            // the coming walk covers the whole tree anyway; in mid-walk the flag is set so that
            // the end does not count as done.
            b.claude_cursor = inventory.claude_walk_ended ? ClaudeCursor {} : inventory.backfill_cursor;
            b.claude_dirty = !inventory.claude_walk_ended;
        } else if (inventory.claude_walk_ended) {
            b.claude_cursor = {};
            if (inventory.claude_cut || b.claude_dirty)
                b.claude_dirty = false;
            else
                b.claude_done = true;
        } else {
            b.claude_cursor = inventory.backfill_cursor;
            b.claude_dirty = b.claude_dirty || inventory.claude_cut;
        }
    }
    // While held, the offset stays put, so the next pass lists the same Codex slice again instead
    // of skipping threads that were not finished.
    bool const hold = inventory.codex_stopped || b.codex_done || counts.codex;
    if (!hold) {
        if (inventory.codex_ended || codex_absent) {
            b.codex_offset = 0;
            b.codex_done = true;
        } else {
            b.codex_offset = inventory.backfill_codex_offset;
        }
    }
    // Antigravity has no cursor here: anything counting reports for it just keeps the backfill
    // open for another pass.
    return b.claude_done && b.codex_done && !counts.antigravity;
}

// A cursor that today's walk reaches after walking the whole projects tree:
// back at its start, with the tree's stamp taken.
bool walked_whole(ClaudeCursor const& cursor)
{
    return cursor.root == 0 && cursor.child == 0 && cursor.sub == 0 && cursor.root_stamp != 0;
}

// Where today's walk goes on over a projects tree that has been walked whole
// and is larger than one pass's entries. Such a walk keeps looking for
// changed files, a share of the tree a pass, but a share that finds nothing
// is no change to the cache: its resume point is kept here, by cache file
// and the cursor that file holds, and the file is left as it is. A pass
// that finds something, or a cache that holds another cursor, goes by the
// file again.
class WalkRotation {
public:
    // Gives the kept point only while the cache file still holds the cursor it was stored against;
    // if the file was rewritten with another cursor, the caller falls back to that one.
    std::optional<ClaudeCursor> resume_point(std::string const& cache, ClaudeCursor const& saved)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_points.find(cache);
        if (found == m_points.end() || found->second.saved != saved)
            return std::nullopt;
        return found->second.at;
    }

    void remember(std::string const& cache, ClaudeCursor const& saved, ClaudeCursor const& at)
    {
        std::lock_guard lock(m_mutex);
        // A new path beyond the limit empties the whole map. That loses no counts: the affected
        // walks merely go on from the cursor in their cache file.
        if (m_points.size() >= kMostCaches && !m_points.contains(cache))
            m_points.clear();
        m_points[cache] = {saved, at};
    }

    void forget(std::string const& cache)
    {
        std::lock_guard lock(m_mutex);
        m_points.erase(cache);
    }

private:
    static constexpr std::size_t kMostCaches = 16;
    struct Point {
        // The cursor in the cache file when the point was stored; it works as the validity check
        // for the other one.
        ClaudeCursor saved;
        ClaudeCursor at;
    };
    std::mutex m_mutex;
    std::map<std::string, Point> m_points;
};

// One instance for the whole process, so points outlive a pass but not a restart, after which the
// walk starts from the file's cursor.
WalkRotation& walk_rotation()
{
    static WalkRotation rotation;
    return rotation;
}

// The per-session series last built from each cache file's cache, by the
// generation of that cache and the sub-agent counts the inventory listed:
// the series of a cache are a function of its files and those counts.
class BuiltSeries {
public:
    // A hit needs the same path, generation and sub-agent counts. Generation 0 never matches, as
    // it marks a cache that can't be identified later. The series are returned as a copy, so the
    // caller may move from them.
    std::optional<CacheActivity> find(std::string const& cache, std::uint64_t generation,
        std::map<std::string, std::uint64_t> const& listed_subagents)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_built.find(cache);
        if (generation == 0 || found == m_built.end() || found->second.generation != generation
            || found->second.listed_subagents != listed_subagents)
            return std::nullopt;
        return found->second.built;
    }

    void remember(std::string const& cache, std::uint64_t generation,
        std::map<std::string, std::uint64_t> const& listed_subagents, CacheActivity const& built)
    {
        std::lock_guard lock(m_mutex);
        // Without a usable generation, an older entry for this path is dropped rather than left to
        // stand for a cache it was not built from.
        if (generation == 0) {
            m_built.erase(cache);
            return;
        }
        auto found = m_built.find(cache);
        // The same inputs give the same series, so the copy into the map is skipped.
        if (found != m_built.end() && found->second.generation == generation
            && found->second.listed_subagents == listed_subagents)
            return;
        if (m_built.size() >= kMostCaches && found == m_built.end())
            m_built.clear();
        m_built.insert_or_assign(cache, Built {generation, listed_subagents, built});
    }

private:
    static constexpr std::size_t kMostCaches = 16;
    struct Built {
        std::uint64_t generation = 0;
        std::map<std::string, std::uint64_t> listed_subagents;
        CacheActivity built;
    };
    std::mutex m_mutex;
    std::map<std::string, Built> m_built;
};

BuiltSeries& built_series()
{
    static BuiltSeries series;
    return series;
}

} // namespace

std::string deferred_note(std::uint64_t files)
{
    return fmt::format("activity counts partial: {} session files have deferred work or bounded tails", files);
}

// Works in two passes over the files: the first picks one original for each sub-agent run, the
// second adds up buckets per session, which needs the originals settled. Entries with first_id 0
// can't be matched and are never treated as copies.
CacheActivity activity_of_cache(ActivityCache const& cache, std::map<std::string, std::uint64_t> const& listed_subagents)
{
    CacheActivity out;
    // Copies of one sub-agent run: same session and first record; the earliest born counts.
    std::map<std::pair<std::string, std::uint64_t>, std::string const*> runs;
    for (auto const& [key, entry] : cache.files) {
        if (entry.kind != ActivityKind::ClaudeSub || entry.acc.first_id == 0)
            continue;
        auto [at, fresh] = runs.try_emplace({entry.key, entry.acc.first_id}, &key);
        // Strictly earlier, so on equal birth times the file that comes first in key order stays
        // the original and the outcome does not vary between passes. The pointers refer to map
        // keys, which stay in place while the cache is unchanged.
        if (!fresh && entry.birth_ns < cache.files.at(*at->second).birth_ns)
            at->second = &key;
    }
    auto const is_copy = [&](std::string const& key, CacheEntry const& entry) {
        if (entry.kind != ActivityKind::ClaudeSub || entry.acc.first_id == 0)
            return false;
        // The at() can't throw: the test above it is the same one that filled runs.
        return *runs.at({entry.key, entry.acc.first_id}) != key;
    };

    std::map<std::string, std::uint64_t> sub_entries;
    for (auto const& [key, entry] : cache.files) {
        auto& session = out.activity[entry.key];
        bool const main = !is_sub_kind(entry.kind);
        bool const copy = is_copy(key, entry);
        // A series slot holds two numbers, elements 1 and 2 of the bucket counts. Element 0 is
        // summed into the session's prompts instead, and only for main files, so sub-agent files
        // add to the series without raising the prompt count.
        auto const add = [&](BucketMap const& buckets) {
            for (auto const& [bucket, counts] : buckets) {
                auto& slot = session.series[bucket];
                BucketCounts sum {0, slot[0], slot[1]};
                add_counts(sum, counts);
                slot = {sum[1], sum[2]};
                if (main)
                    session.prompts += counts[0];
            }
        };
        // b5 counts for every file, while pre is left out for copies, because the original already
        // brings it in. The records skipped this way are reported as replayed below.
        add(entry.acc.b5);
        if (!copy)
            add(entry.acc.pre);
        // Zero means no time is known, so it must neither win the minimum nor block a real value.
        if (main && entry.acc.first != 0 && (session.first == 0 || entry.acc.first < session.first))
            session.first = entry.acc.first;
        out.replayed += entry.acc.replayed + (copy ? entry.acc.pre_records : 0);
        if (!main)
            ++sub_entries[entry.key];
    }
    // The larger of the two counts wins: with 3 listed and 5 sub-agent entries in the cache, a
    // session shows 5. Copies are included in the cache's count.
    out.subagents = listed_subagents;
    for (auto const& [key, count] : sub_entries)
        out.subagents[key] = std::max(out.subagents[key], count);
    return out;
}

ActivityPassResult run_activity_pass(AgentStore const& store, std::optional<std::string> const& cache_path,
    std::vector<std::string>& warnings, PassBounds const& bounds)
{
    auto const started = std::chrono::steady_clock::now();
    auto const now = whole_seconds_of(store.scan_time);
    auto const today = local_day(now);
    auto const midnight = whole_seconds_of(timefmt::local_midnight(static_cast<double>(now)));
    auto const window_start = floor_to(now - kWindowSeconds, kBucketSeconds);

    // A refused path does not stop the pass; it goes on as if no cache path had been given, and
    // nothing is saved.
    std::optional<std::string> usable = cache_path;
    if (usable) {
        if (auto refusal = cache_path_refusal(store, *usable)) {
            add_note(warnings, *refusal);
            usable.reset();
        }
    }
    auto loaded = take_activity_cache(usable);
    // A reference into loaded, which has to stay alive to the end of the pass.
    ActivityCache const& old = loaded.cache;

    std::int64_t threshold = midnight;
    Backfill backfill;
    if (loaded.state == CacheState::New) {
        backfill.active = true;
    } else if (loaded.state == CacheState::Read) {
        if (old.day != 0 && old.day == today - 1)
            threshold = midnight - kCatchUpReach;
        // The backfill starts over when the cache has an older version, when two or more days were
        // missed, which the 26-hour reach can't cover, or when history is marked partial with no
        // backfill running to complete it. A stored day of 0 counts as unknown and triggers
        // neither day rule.
        bool const restart = loaded.version < kCacheVersion || (old.day != 0 && today - old.day >= 2)
            || (old.historical_partial && !old.backfill.active);
        backfill = old.backfill;
        if (restart) {
            backfill = {};
            backfill.active = true;
        }
    }

    // The inventory reads the stored cache's files with this pass's
    // backfill and resume point.
    InventoryStart listed_from {old.files, old.claude_cursor, old.codex_offset, backfill};
    // Resume points are used only for a cache read from its file whose walk has been whole; before
    // that, progress must go into the saved cursor.
    bool const rotates = usable && loaded.state == CacheState::Read && walked_whole(old.claude_cursor);
    if (auto point = rotates ? walk_rotation().resume_point(*usable, old.claude_cursor) : std::nullopt)
        listed_from.claude_cursor = *point;
    // Must come before counting: the start struct refers to the stored files by reference, and
    // counting moves them away.
    auto inventory = activity_inventory(
        store, listed_from, {to_ns(threshold), to_ns(window_start), today, bounds.walk_entries});
    auto claude_cursor = inventory.claude_cursor;
    // An idle share keeps its progress in memory and puts the old cursor back into the cache, so
    // that looking without finding does not by itself cause a change.
    if (rotates && inventory.claude_idle) {
        walk_rotation().remember(*usable, old.claude_cursor, inventory.claude_cursor);
        claude_cursor = old.claude_cursor;
    } else {
        // Something was found, or this cache does not rotate: the new cursor goes into the cache,
        // and a point tied to the old one has no more use.
        if (usable)
            walk_rotation().forget(*usable);
        // Until the tree has been walked whole, a share that finds nothing
        // still moves the saved cursor on.
        if (inventory.claude_idle)
            inventory.partial = true;
    }

    // Counting moves the entries that stand as they are out of the held
    // cache: of old, only its members but files are read after this.
    auto outcome = count_file_activity(std::move(loaded.cache), inventory.files,
        {window_start / kBucketSeconds, today, floor_to(midnight, kBucketSeconds) / kBucketSeconds, usable.has_value()});
    // Added so that Codex files the inventory set aside also show up in the deferred-work note.
    outcome.counts.deferred += inventory.codex_set_aside;

    auto& cache = outcome.cache;
    cache.claude_cursor = claude_cursor;
    cache.codex_offset = inventory.codex_offset;
    if (backfill.active) {
        auto const& database = store.codex_state_db;
        bool const codex_absent = database.empty() || !file_stamp(database);
        // Finishing clears both the backfill and the partial flag. Otherwise the advanced state is
        // stored, and the next pass takes its slice from there.
        if (advance_backfill(backfill, inventory, outcome.counts, codex_absent)) {
            cache.backfill = {};
            cache.historical_partial = false;
        } else {
            cache.backfill = backfill;
            cache.historical_partial = true;
        }
    } else {
        cache.backfill = {};
        // With no backfill running, the flag is carried over from the stored cache. Without a
        // cache file history can't be collected across passes, so it is reported as partial.
        cache.historical_partial = usable ? old.historical_partial : true;
    }

    if (inventory.partial)
        add_note(warnings, kNoteInventoryPartial);
    if (cache.historical_partial)
        add_note(warnings, usable ? kNoteBackfillInProgress : kNoteNoCache);
    if (outcome.counts.deferred > 0)
        warnings.push_back(deferred_note(outcome.counts.deferred));
    bool tail_only = false, retained = false;
    for (auto const& [key, entry] : cache.files) {
        tail_only = tail_only || entry.tail_only;
        retained = retained || entry.replacement.has_value();
    }
    if (tail_only)
        add_note(warnings, kNoteTailOnly);
    if (retained)
        add_note(warnings, kNoteRetained);

    // Unchanged needs both the file entries and the header to match; a moved cursor or a new day
    // alone may call for a save.
    bool const changed = !(outcome.files_unchanged && same_header(cache, old));
    ActivityPassResult result;
    // An unchanged cache of the generation the series were last built from
    // gives the same series again.
    std::optional<CacheActivity> built;
    // The lookup uses the generation that was loaded, which describes this cache only as long as
    // nothing changed.
    if (usable && loaded.state == CacheState::Read && !changed)
        built = built_series().find(*usable, loaded.generation, inventory.subagents);
    if (!built)
        built = activity_of_cache(cache, inventory.subagents);
    result.replayed = built->replayed;
    result.counts = outcome.counts;
    result.cache = std::string(cache_state_word(loaded.state));
    result.start = window_start;
    result.files = cache.files.size();
    for (auto const& [key, entry] : cache.files)
        result.compressed += entry.compressed ? 1 : 0;
    result.duplicate_files = inventory.duplicates;

    if (usable) {
        // Moves the cache out, so the series, the file count and the compressed count have to be
        // taken from it before this point.
        auto save = keep_activity_cache(*usable, std::move(cache), loaded, changed);
        result.saved = save.written;
        if (save.note)
            warnings.push_back(*save.note);
        // Stored under the generation the save reports, so the next pass can find it, and before
        // the series are moved into the result below.
        built_series().remember(*usable, save.generation, inventory.subagents, *built);
    }
    result.activity = std::move(built->activity);
    result.subagents = std::move(built->subagents);
    auto const elapsed = std::chrono::steady_clock::now() - started;
    result.ms = elapsed.count() > 0
        ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())
        : 0;
    return result;
}

// Runs the store itself first, then its extra stores, each with its own cache file: path /c/act
// and store id -b give /c/act-b. Notes from all of them land in the same warnings list.
ActivityPassResult activity_pass_step(AgentStore const& store, std::optional<std::string> const& cache_path,
    std::vector<std::string>& warnings)
{
    auto result = run_activity_pass(store, cache_path, warnings);
    for (auto const& further : store.extra_stores) {
        std::optional<std::string> path;
        if (cache_path)
            path = *cache_path + further.store_id;
        auto more = run_activity_pass(further, path, warnings);
        // On a session key found in several stores the earlier one wins whole; series are not
        // added together. try_emplace leaves the session unmoved when the key exists.
        for (auto& [key, session] : more.activity)
            result.activity.try_emplace(key, std::move(session));
        for (auto const& [key, count] : more.subagents)
            result.subagents.try_emplace(key, count);
        // These totals cover all stores, while the per-file counts, start, cache word and saved
        // flag stay those of the first store.
        result.files += more.files;
        result.compressed += more.compressed;
        result.duplicate_files += more.duplicate_files;
        result.replayed += more.replayed;
        result.ms += more.ms;
    }
    return result;
}

// Takes the result by value so that the session maps can be moved rather than copied.
ActivitySummary activity_summary_of(ActivityPassResult result)
{
    ActivitySummary summary;
    summary.sessions = std::move(result.activity);
    summary.subagents = std::move(result.subagents);
    summary.start = result.start;
    auto& c = summary.counts;
    c.files = result.files;
    c.unchanged = result.counts.unchanged;
    c.appended = result.counts.appended;
    // Two pairs of outcomes are folded together here: 4 read and 1 reread show as 5 read, and
    // files counted as compressed in this pass go under moved.
    c.read = result.counts.read + result.counts.reread;
    c.moved = result.counts.moved + result.counts.compressed;
    c.dropped = result.counts.dropped;
    c.failed = result.counts.failed;
    // Not the same as the count folded into moved: this is the number of cache entries flagged
    // compressed, whenever that happened.
    c.compressed = result.compressed;
    c.duplicate_files = result.duplicate_files;
    c.replayed = result.replayed;
    c.bytes_read = result.counts.bytes_read;
    c.ms = result.ms;
    c.cache = result.cache;
    c.saved = result.saved;
    return summary;
}

} // namespace vorna::scanner::activity
