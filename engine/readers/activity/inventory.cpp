#include "engine/readers/activity/inventory.h"

#include "engine/foundations/paths.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/text.h"
#include "engine/foundations/timefmt.h"
#include "engine/readers/activity/file_counting.h"
#include "engine/readers/activity/sources.h"

#include <functional>
#include <set>
#include <unordered_map>

namespace vorna::scanner::activity {

namespace {

using Identity = std::pair<std::int64_t, std::uint64_t>;

Identity identity_of(FileStamp const& stamp)
{
    return {stamp.device, stamp.inode};
}

std::int64_t day_of_ns(std::int64_t ns)
{
    auto seconds = ns / 1'000'000'000;
    if (ns % 1'000'000'000 < 0)
        --seconds;
    return local_day(seconds);
}

bool entry_is(ReadGuard& guard, std::string const& path, DirEntry const& entry, PathKind kind)
{
    if (entry.kind == kind)
        return true;
    return entry.kind == PathKind::Symlink && guard_kind(guard, path) == kind;
}

std::optional<FileStamp> regular_stamp(std::string const& path)
{
    auto stamp = file_stamp(path);
    if (!stamp || !stamp->is_regular)
        return std::nullopt;
    return stamp;
}

// The stamp of a listed entry that is a regular file: the listing's own for a
// plain file, else (a link the guard lets through to a file) a stat of it.
std::optional<FileStamp> listed_file_stamp(ReadGuard& guard, std::string const& path, DirEntry const& entry)
{
    if (entry.kind == PathKind::File)
        return entry.stamp && entry.stamp->is_regular ? entry.stamp : std::nullopt;
    if (entry.kind == PathKind::Symlink && guard_kind(guard, path) == PathKind::File)
        return regular_stamp(path);
    return std::nullopt;
}

// How a walk of the Claude projects folder ended.
enum class WalkEnd { Complete, Stopped, Skipped, Missing };

// The rules a walk applies: today's or the backfill's.
class ClaudeWalk {
public:
    struct Rules {
        std::string_view label;
        // Whether a file with this stamp is a candidate.
        std::function<bool(std::string const&, FileStamp const&, ActivityKind)> candidate;
        // Lists a candidate; answers nothing.
        std::function<void(ActivityFile)> session;
        std::function<void(ActivityFile)> sub;
        std::function<bool()> stop;
        std::uint64_t entries = kWalkEntryBudget; // the walk's budget of folder entries
    };

    ClaudeWalk(AgentStore const& store, ClaudeCursor& cursor, Rules rules)
        : m_store(store), m_guard(*store.read_guard), m_cursor(cursor), m_rules(std::move(rules)),
          m_budget(m_rules.entries)
    {
    }

    WalkEnd run();
    bool budget_spent() const { return m_budget == 0; }

private:
    // The scan's own listing of one folder being walked, when the store has
    // one: a project folder's and that of the sub-agent folder inside it are
    // kept apart, so coming back from the one does not fetch the other again.
    struct Listed {
        std::string folder;
        std::optional<std::vector<DirEntry>> entries;
        std::set<std::string, std::less<>> folders; // names of the entries that are not plain files
    };

    // Where the cursor stands in one level of the walk: the entry to list
    // next, the stamp of the folder it counts in, and the level below,
    // which starts over whenever this one moves.
    struct Place {
        std::uint64_t& offset;
        std::uint64_t& folder_stamp;
        std::uint64_t* below = nullptr;
    };

    // false when the walk must stop here.
    bool walk_folder(Listed& listed, std::string const& folder, Place place,
        std::function<bool(DirEntry const&)> const& on_entry);
    bool project(std::string const& folder);
    bool subagents(std::string const& folder, std::string const& key);
    bool may_hold_subagents(std::string_view id) const;
    CachedListingStep stamped_step(Listed& listed, std::string const& folder, std::uint64_t offset,
        FileStamp const& stamp);

    AgentStore const& m_store;
    ReadGuard& m_guard;
    ClaudeCursor& m_cursor;
    Rules m_rules;
    std::uint64_t m_budget;
    Listed m_project;
    Listed m_sub;
};

// One entry of a folder of session files, with its stamp. The scan's readers
// have listed and stamped these folders already in this scan; their listing
// is taken when the store carries it, so a steady pass does not stat every
// transcript a second time.
CachedListingStep ClaudeWalk::stamped_step(Listed& listed, std::string const& folder, std::uint64_t offset,
    FileStamp const& stamp)
{
    if (!m_store.listings)
        return cached_dir_listing(m_rules.label, folder, offset, stamp, m_budget, StampFiles::Yes);
    using Kind = CachedListingStep::Kind;
    if (listed.folder != folder || !listed.entries) {
        listed.entries = m_store.listings->stamped_entries(folder);
        listed.folder = folder;
        listed.folders.clear();
        if (listed.entries)
            for (auto const& entry : *listed.entries)
                if (entry.kind != PathKind::File)
                    listed.folders.insert(entry.name);
    }
    if (!listed.entries)
        return {Kind::Failure, offset, {}};
    if (offset >= listed.entries->size())
        return {Kind::End, offset, {}};
    if (m_budget == 0)
        return {Kind::BudgetUsedUp, offset, {}};
    --m_budget;
    return {Kind::Entry, offset + 1, (*listed.entries)[static_cast<std::size_t>(offset)]};
}

// Whether the folder named after a session may be in the project folder
// being walked. Only the scan's own listing can tell that it is not, and
// then no stat is spent on its sub-agent folder.
bool ClaudeWalk::may_hold_subagents(std::string_view id) const
{
    if (!m_store.listings || !m_project.entries)
        return true;
    return m_project.folders.contains(id);
}

WalkEnd ClaudeWalk::run()
{
    auto const& root = m_store.claude_projects;
    if (root.empty() || !guard_permits(m_guard, root))
        return WalkEnd::Skipped;
    auto stamp = file_stamp(root);
    if (!stamp)
        return guard_kind(m_guard, root) == PathKind::Missing ? WalkEnd::Missing : WalkEnd::Stopped;
    if (auto hash = stamp_hash(*stamp); hash != m_cursor.root_stamp) {
        m_cursor.root = m_cursor.child = m_cursor.sub = 0;
        m_cursor.root_stamp = hash;
    }
    while (true) {
        auto step = cached_dir_listing(m_rules.label, root, m_cursor.root, *stamp, m_budget);
        using Kind = CachedListingStep::Kind;
        if (step.kind == Kind::End) {
            m_cursor.root = m_cursor.child = m_cursor.sub = 0;
            return WalkEnd::Complete;
        }
        if (step.kind == Kind::BudgetUsedUp)
            return WalkEnd::Stopped;
        if (step.kind == Kind::Failure)
            return WalkEnd::Skipped;
        if (step.kind == Kind::Entry && !step.entry.name.starts_with('.')) {
            auto folder = join_path(root, step.entry.name);
            if (entry_is(m_guard, folder, step.entry, PathKind::Folder) && guard_permits(m_guard, folder))
                if (!project(folder))
                    return WalkEnd::Stopped;
        }
        m_cursor.root = step.next_offset;
        m_cursor.child = m_cursor.sub = 0;
    }
}

// Lists one folder from where the cursor stands, handing each entry on and
// moving the cursor past it; a folder whose stamp moved is listed from its
// start. false when the walk must stop here (a stop asked for, the budget
// spent, or an entry that said so).
bool ClaudeWalk::walk_folder(Listed& listed, std::string const& folder, Place place,
    std::function<bool(DirEntry const&)> const& on_entry)
{
    auto stamp = file_stamp(folder);
    if (!stamp)
        return true;
    auto start_below = [&] {
        if (place.below)
            *place.below = 0;
    };
    if (auto hash = stamp_hash(*stamp); hash != place.folder_stamp) {
        place.offset = 0;
        start_below();
        place.folder_stamp = hash;
    }
    while (true) {
        if (m_rules.stop())
            return false;
        auto step = stamped_step(listed, folder, place.offset, *stamp);
        using Kind = CachedListingStep::Kind;
        if (step.kind == Kind::End || step.kind == Kind::Failure)
            return true;
        if (step.kind == Kind::BudgetUsedUp)
            return false;
        if (step.kind == Kind::Entry && !on_entry(step.entry))
            return false;
        place.offset = step.next_offset;
        start_below();
    }
}

bool ClaudeWalk::project(std::string const& folder)
{
    return walk_folder(m_project, folder, {m_cursor.child, m_cursor.child_stamp, &m_cursor.sub},
        [&](DirEntry const& entry) {
            auto const& name = entry.name;
            if (name.starts_with('.') || !name.ends_with(".jsonl"))
                return true;
            auto path = join_path(folder, name);
            auto file_stamp_of = listed_file_stamp(m_guard, path, entry);
            if (!file_stamp_of)
                return true;
            auto const id = name.substr(0, name.size() - 6);
            std::string key = "claude:" + id;
            if (!m_rules.candidate(path, *file_stamp_of, ActivityKind::Claude))
                return true;
            m_rules.session({path, key, *file_stamp_of, false, ActivityKind::Claude});
            auto sub_folder = join_path(join_path(folder, id), "subagents");
            return !may_hold_subagents(id) || guard_kind(m_guard, sub_folder) != PathKind::Folder
                || subagents(sub_folder, key);
        });
}

bool ClaudeWalk::subagents(std::string const& folder, std::string const& key)
{
    return walk_folder(m_sub, folder, {m_cursor.sub, m_cursor.sub_stamp}, [&](DirEntry const& entry) {
        auto const& name = entry.name;
        if (!name.starts_with("agent-") || !name.ends_with(".jsonl"))
            return true;
        auto path = join_path(folder, name);
        auto sub_stamp = listed_file_stamp(m_guard, path, entry);
        if (sub_stamp && m_rules.candidate(path, *sub_stamp, ActivityKind::ClaudeSub))
            m_rules.sub({path, key, *sub_stamp, false, ActivityKind::ClaudeSub});
        return true;
    });
}

// A thread's session key and whether it is a sub-agent of another session.
struct ThreadKey {
    std::string key;
    bool sub = false;
};

// "codex:" + the id of the session a thread belongs to, following parent
// links through the rows of one answer.
ThreadKey codex_thread_key(CodexThreadRow const& row, std::unordered_map<std::string, CodexThreadRow const*> const& rows)
{
    if (!row.subagent)
        return {"codex:" + row.id, false};
    CodexThreadRow const* at = &row;
    std::string id = row.parent.value_or(row.id);
    for (int steps = 0; steps < 31 && at->parent; ++steps) {
        auto found = rows.find(*at->parent);
        if (found == rows.end()) {
            id = *at->parent;
            break;
        }
        if (!found->second->subagent) {
            id = found->second->id;
            break;
        }
        at = found->second;
        id = at->parent.value_or(at->id);
    }
    return {"codex:" + id, id != row.id};
}

// Only a regular file is opened: SQLite's open of a named pipe would wait
// for a writer that never comes, and hold the scan with it.
bool usable_database(ReadGuard& guard, std::string const& database)
{
    if (database.empty() || !guard_permits(guard, database))
        return false;
    auto stamp = file_stamp(database);
    return stamp && stamp->is_regular;
}

std::vector<std::string> codex_uris(std::string const& database)
{
    return {readonly_uri(database), immutable_uri(database)};
}

class InventoryBuilder {
public:
    InventoryBuilder(AgentStore const& store, InventoryStart const& start, InventoryThresholds const& thresholds)
        : m_store(store), m_guard(*store.read_guard), m_cache(start), m_t(thresholds)
    {
        m_out.claude_cursor = start.claude_cursor;
        m_out.backfill_cursor = start.backfill.claude_cursor;
        m_out.backfill_codex_offset = start.backfill.codex_offset;
    }

    Inventory build()
    {
        today_claude();
        today_codex();
        today_antigravity();
        if (m_cache.backfill.active) {
            for (auto const& file : m_out.files)
                m_identities.insert(identity_of(file.stamp));
            m_today_identities = m_identities;
            if (!m_cache.backfill.claude_done)
                backfill_claude();
            if (!m_cache.backfill.codex_done)
                backfill_codex();
            backfill_antigravity();
        }
        return std::move(m_out);
    }

private:
    bool today_candidate(FileStamp const& stamp) const { return stamp.modified_ns >= m_t.threshold_ns; }

    bool backfill_candidate(std::string const& path, FileStamp const& stamp, ActivityKind kind, bool compressed) const
    {
        return stamp.modified_ns >= m_t.window_start_ns && day_of_ns(stamp.modified_ns) < m_t.today
            && !entry_unchanged(m_cache.files, path, stamp, kind, compressed);
    }

    void list(ActivityFile file)
    {
        m_identities.insert(identity_of(file.stamp));
        m_out.files.push_back(std::move(file));
    }

    void today_claude();
    void today_codex();
    void today_antigravity();
    void backfill_claude();
    void backfill_codex();
    void backfill_antigravity();
    std::optional<std::vector<CodexThreadRow>> recent_threads();

    // Today's candidate file of a thread's rollout, looked up once a pass.
    struct Rollout {
        std::string path;
        FileStamp stamp;
        bool compressed = false;
    };
    std::optional<Rollout> const& rollout_of(std::string const& rollout_path);

    AgentStore const& m_store;
    ReadGuard& m_guard;
    InventoryStart const& m_cache;
    InventoryThresholds m_t;
    Inventory m_out;
    std::set<Identity> m_identities;
    std::set<Identity> m_today_identities;
    std::set<std::string> m_claude_keys;
    std::set<std::string> m_codex_paths;
    std::unordered_map<std::string, std::optional<Rollout>> m_rollouts;
};

void InventoryBuilder::today_claude()
{
    // Only files that bring work fill the walk's share: a file counted
    // already and unchanged since costs a stamp comparison, and stopping
    // for those would leave a home with more of today's files than the
    // share never walked to its end, the cursor moving (and the cache
    // rewritten) on every pass.
    std::size_t work = 0;
    auto const list_today = [&](ActivityFile file) {
        if (!counted_unchanged(m_cache.files, file))
            ++work;
        list(std::move(file));
    };
    ClaudeWalk::Rules rules;
    rules.label = "activity";
    rules.candidate = [&](std::string const&, FileStamp const& stamp, ActivityKind) { return today_candidate(stamp); };
    rules.session = [&](ActivityFile file) {
        if (m_identities.contains(identity_of(file.stamp))) {
            ++m_out.duplicates;
            return;
        }
        if (!m_claude_keys.insert(file.key).second)
            ++m_out.duplicates;
        list_today(std::move(file));
    };
    rules.sub = [&](ActivityFile file) {
        if (m_identities.contains(identity_of(file.stamp))) {
            ++m_out.duplicates;
            return;
        }
        ++m_out.subagents[file.key];
        list_today(std::move(file));
    };
    rules.stop = [&] { return work >= kTodayClaudeFiles; };
    rules.entries = m_t.walk_entries;
    ClaudeWalk walk(m_store, m_out.claude_cursor, std::move(rules));
    if (walk.run() != WalkEnd::Stopped)
        return;
    if (work == 0 && walk.budget_spent())
        m_out.claude_idle = true;
    else
        m_out.partial = true;
}

std::optional<InventoryBuilder::Rollout> const& InventoryBuilder::rollout_of(std::string const& rollout_path)
{
    auto [at, fresh] = m_rollouts.try_emplace(rollout_path);
    if (!fresh || rollout_path.empty())
        return at->second;
    auto path = archived_rollout_path(m_store, rollout_path);
    if (!path)
        return at->second;
    auto stamp = regular_stamp(*path);
    if (stamp && today_candidate(*stamp))
        at->second = Rollout {*path, *stamp, path->ends_with(".zst")};
    return at->second;
}

std::optional<std::vector<CodexThreadRow>> InventoryBuilder::recent_threads()
{
    auto const since = m_t.threshold_ns / 1'000'000'000;
    // Threads whose rollout is counted already and unchanged since take no
    // place of the rotating slice, as with today's Claude walk: were they to
    // fill it, a day with more threads than a pass lists would keep moving
    // the offset (and rewriting the cache) on every pass.
    auto const brings_work = [&](CodexThreadRow const& row) {
        auto const& rollout = rollout_of(row.rollout_path);
        return rollout
            && !counted_unchanged(m_cache.files,
                {rollout->path, {}, rollout->stamp, rollout->compressed, ActivityKind::Codex});
    };
    for (auto const& uri : codex_uris(m_store.codex_state_db)) {
        if (auto recent = recent_codex_threads(since, m_cache.codex_offset, uri, brings_work)) {
            m_out.codex_offset = recent->next_offset;
            if (recent->more)
                m_out.partial = true;
            return std::move(recent->rows);
        }
    }
    m_out.partial = true;
    return std::nullopt;
}

void InventoryBuilder::today_codex()
{
    m_out.codex_offset = kCodexFirstOffset;
    auto const& database = m_store.codex_state_db;
    if (!usable_database(m_guard, database))
        return;
    auto rows = recent_threads();
    if (!rows)
        return;
    std::unordered_map<std::string, CodexThreadRow const*> by_id;
    for (auto const& row : *rows)
        by_id.emplace(row.id, &row);
    for (auto const& row : *rows) {
        auto key = codex_thread_key(row, by_id);
        if (key.sub)
            ++m_out.subagents[key.key];
        auto const& rollout = rollout_of(row.rollout_path);
        if (!rollout || !m_codex_paths.insert(rollout->path).second)
            continue;
        if (m_identities.contains(identity_of(rollout->stamp))) {
            ++m_out.duplicates;
            continue;
        }
        list({rollout->path, key.key, rollout->stamp, rollout->compressed,
            key.sub ? ActivityKind::CodexSub : ActivityKind::Codex});
    }
}

void InventoryBuilder::today_antigravity()
{
    std::vector<std::string> warnings;
    for (auto const& item : antigravity_activity_files(m_store, warnings)) {
        bool const sub = item.sub_conversation && item.root && *item.root != item.conversation_id;
        std::string key = "antigravity:" + item.root.value_or(item.conversation_id);
        if (sub)
            ++m_out.subagents[key];
        auto stamp = regular_stamp(item.transcript);
        if (!stamp || !today_candidate(*stamp))
            continue;
        if (m_identities.contains(identity_of(*stamp))) {
            ++m_out.duplicates;
            continue;
        }
        list({item.transcript, key, *stamp, false, sub ? ActivityKind::AntigravitySub : ActivityKind::Antigravity});
    }
}

void InventoryBuilder::backfill_claude()
{
    std::vector<ActivityFile> found;
    ClaudeWalk::Rules rules;
    rules.label = "activity-bf";
    rules.candidate = [&](std::string const& path, FileStamp const& stamp, ActivityKind kind) {
        return backfill_candidate(path, stamp, kind, false);
    };
    auto const add = [&](ActivityFile file) {
        found.push_back(std::move(file));
        if (found.size() >= kBackfillCutAt) {
            keep_newest_files(found);
            m_out.claude_cut = true;
        }
    };
    rules.session = [&](ActivityFile file) {
        if (!m_identities.insert(identity_of(file.stamp)).second)
            return;
        add(std::move(file));
    };
    rules.sub = [&](ActivityFile file) {
        m_identities.insert(identity_of(file.stamp));
        ++m_out.subagents[file.key];
        add(std::move(file));
    };
    rules.stop = [] { return false; };
    rules.entries = m_t.walk_entries;
    auto end = ClaudeWalk(m_store, m_out.backfill_cursor, std::move(rules)).run();
    m_out.claude_walk_ended = end == WalkEnd::Complete || end == WalkEnd::Skipped || end == WalkEnd::Missing;
    if (keep_newest_files(found))
        m_out.claude_cut = true;
    for (auto& file : found)
        m_out.files.push_back(std::move(file));
}

void InventoryBuilder::backfill_codex()
{
    auto const& database = m_store.codex_state_db;
    if (!usable_database(m_guard, database)) {
        m_out.codex_ended = true;
        return;
    }
    std::optional<CodexThreadPage> page;
    for (auto const& uri : codex_uris(database)) {
        auto answer = codex_activity_threads(uri, m_cache.backfill.codex_offset, 4, m_t.window_start_ns / 1'000'000'000, 256);
        if (answer) {
            page = std::move(*answer);
            break;
        }
    }
    if (!page)
        return;
    m_out.codex_ended = page->done;
    m_out.backfill_codex_offset = page->next_offset;

    std::unordered_map<std::string, CodexThreadRow const*> by_id;
    for (auto const& row : page->rows)
        by_id.emplace(row.id, &row);
    std::set<std::string> paths;
    std::size_t listed = 0;
    for (auto const& row : page->rows) {
        if (row.rollout_path.empty() || !paths.insert(row.rollout_path).second)
            continue;
        auto key = codex_thread_key(row, by_id);
        auto const kind = key.sub ? ActivityKind::CodexSub : ActivityKind::Codex;
        auto path = archived_rollout_path(m_store, row.rollout_path);
        if (!path)
            continue;
        auto stamp = regular_stamp(*path);
        bool const compressed = path->ends_with(".zst");
        if (!stamp || !backfill_candidate(*path, *stamp, kind, compressed))
            continue;
        if (compressed) {
            auto content = zstd_content_size(*path);
            if (!content || *content > kPassByteBudget) {
                ++m_out.codex_set_aside;
                continue;
            }
        }
        if (listed >= kBackfillCodexFiles) {
            m_out.codex_stopped = true;
            break;
        }
        if (m_today_identities.contains(identity_of(*stamp)) || !m_identities.insert(identity_of(*stamp)).second)
            continue;
        if (key.sub)
            ++m_out.subagents[key.key];
        m_out.files.push_back({*path, key.key, *stamp, compressed, kind});
        ++listed;
    }
}

void InventoryBuilder::backfill_antigravity()
{
    std::vector<std::string> warnings;
    for (auto const& item : antigravity_activity_files(m_store, warnings)) {
        bool const sub = item.sub_conversation && item.root && *item.root != item.conversation_id;
        std::string key = "antigravity:" + item.root.value_or(item.conversation_id);
        auto const kind = sub ? ActivityKind::AntigravitySub : ActivityKind::Antigravity;
        auto stamp = regular_stamp(item.transcript);
        if (!stamp || !backfill_candidate(item.transcript, *stamp, kind, false))
            continue;
        if (!m_identities.insert(identity_of(*stamp)).second)
            continue;
        if (sub)
            ++m_out.subagents[key];
        m_out.files.push_back({item.transcript, key, *stamp, false, kind});
    }
}

} // namespace

std::uint64_t stamp_hash(FileStamp const& stamp)
{
    std::string bytes;
    for (std::uint64_t value : {static_cast<std::uint64_t>(stamp.device), stamp.inode,
             static_cast<std::uint64_t>(stamp.size), static_cast<std::uint64_t>(stamp.modified_ns)})
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return text::fnv1a64(bytes);
}

Inventory activity_inventory(AgentStore const& store, InventoryStart const& start, InventoryThresholds const& thresholds)
{
    return InventoryBuilder(store, start, thresholds).build();
}

Inventory activity_inventory(AgentStore const& store, ActivityCache const& cache, InventoryThresholds const& thresholds)
{
    return activity_inventory(store, {cache.files, cache.claude_cursor, cache.codex_offset, cache.backfill}, thresholds);
}

} // namespace vorna::scanner::activity
