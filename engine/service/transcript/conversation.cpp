#include "engine/service/transcript/conversation.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/homes.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/text.h"
#include "engine/service/transcript/antigravity_conversation.h"
#include "engine/service/transcript/messages.h"
#include "engine/service/transcript/opencode_page.h"
#include "engine/service/transcript/snapshots.h"
#include "engine/service/transcript/transcript_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace vorna::transcript {

using scanner::PathKind;

namespace {

constexpr std::size_t kRolloutCacheEntries = 64;
constexpr auto kNotFoundTrust = std::chrono::seconds(5);
constexpr int kCodexWalkDepth = 4;

std::unexpected<std::string> fail(std::string_view message)
{
    return std::unexpected(std::string(message));
}

bool id_is_safe(std::string_view id)
{
    return id.find('\0') == std::string_view::npos && id.find('/') == std::string_view::npos
        && id.find("..") == std::string_view::npos;
}

std::string_view last_component(std::string_view path)
{
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_normal_component(std::string_view part)
{
    return !part.empty() && part != "." && part != "..";
}

// The components of path below root, when path lies under it.
std::optional<std::vector<std::string_view>> components_below(std::string_view path, std::string_view root)
{
    if (root.empty() || path.size() <= root.size() + 1 || !path.starts_with(root) || path[root.size()] != '/')
        return std::nullopt;
    std::vector<std::string_view> parts;
    auto rest = path.substr(root.size() + 1);
    while (true) {
        auto slash = rest.find('/');
        parts.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return parts;
}

bool all_normal(std::vector<std::string_view> const& parts)
{
    return std::all_of(parts.begin(), parts.end(), is_normal_component);
}

std::vector<scanner::AgentHome> readable_added_homes(std::string const& home, std::string_view tool)
{
    std::vector<scanner::AgentHome> out;
    for (auto const& agent_home : scanner::homes::discover_agent_homes(home))
        if (agent_home.access == "read" && agent_home.origin != "default" && agent_home.tool == tool)
            out.push_back(agent_home);
    return out;
}

std::string_view store_tool(std::string_view store)
{
    auto first = store.substr(0, store.find('/'));
    return first == ".codex" ? "codex" : first == ".claude" ? "claude" : "gemini";
}

// home/store, then the same place in every readable added home of its tool.
std::vector<std::string> store_roots(std::string const& home, std::string_view store)
{
    std::vector<std::string> roots {scanner::join_path(home, store)};
    auto slash = store.find('/');
    auto below = slash == std::string_view::npos ? std::string_view() : store.substr(slash + 1);
    for (auto const& agent_home : readable_added_homes(home, store_tool(store)))
        roots.push_back(below.empty() ? agent_home.path : scanner::join_path(agent_home.path, below));
    return roots;
}

bool hint_within_store(std::string const& home, std::string_view hint, std::string_view store, std::size_t depth)
{
    for (auto const& root : store_roots(home, store)) {
        auto parts = components_below(hint, root);
        if (parts && parts->size() <= depth && all_normal(*parts))
            return true;
    }
    return false;
}

bool antigravity_hint_fits(std::string const& home, std::string_view hint, std::string_view id)
{
    for (auto store : {".gemini/antigravity/brain", ".gemini/antigravity-cli/brain"})
        for (auto const& root : store_roots(home, store)) {
            auto parts = components_below(hint, root);
            if (parts && parts->size() < 5 && all_normal(*parts) && parts->front() == id)
                return true;
        }
    return false;
}

bool hint_is_accepted(scanner::ReadGuard& guard, ConversationRequest const& r, std::string const& hint)
{
    auto const name = last_component(hint);
    if (!is_normal_component(name) || !scanner::text::is_valid_utf8(name))
        return false;
    bool placed = false;
    if (r.tool == "antigravity")
        placed = name == "transcript.jsonl" && antigravity_hint_fits(r.home, hint, r.session_id);
    else if (r.tool == "codex")
        placed = is_codex_rollout_name(name, r.session_id)
            && (hint_within_store(r.home, hint, ".codex/sessions", 5)
                || hint_within_store(r.home, hint, ".codex/archived_sessions", 5));
    else
        placed = name == r.session_id + ".jsonl" && hint_within_store(r.home, hint, ".claude/projects", 2);
    return placed && scanner::guard_kind(guard, hint) == PathKind::File;
}

std::vector<std::string> antigravity_stores(std::string const& home)
{
    std::vector<std::string> stores {
        scanner::join_path(home, ".gemini/antigravity"), scanner::join_path(home, ".gemini/antigravity-cli")};
    for (auto const& agent_home : readable_added_homes(home, "gemini")) {
        stores.push_back(scanner::join_path(agent_home.path, "antigravity"));
        stores.push_back(scanner::join_path(agent_home.path, "antigravity-cli"));
    }
    return stores;
}

std::vector<std::string> opencode_databases(std::string const& home)
{
    std::vector<std::string> databases {scanner::join_path(home, ".local/share/opencode/opencode.db")};
    for (auto const& agent_home : readable_added_homes(home, "opencode"))
        databases.push_back(scanner::join_path(agent_home.path, "opencode.db"));
    return databases;
}

bool still_wanted(ConversationRequest const& r)
{
    return !r.still_wanted || r.still_wanted();
}

Result<TurnPage> read_located(ConversationRequest const& r, ReadContext const& context)
{
    if (r.tool == "opencode")
        return read_opencode_page(opencode_databases(r.home), r.session_id, r.cursor, context);

    std::optional<std::string> path;
    if (r.hint && hint_is_accepted(*context.guard, r, *r.hint))
        path = *r.hint;
    std::uint64_t budget = kSearchBudget;
    if (!path) {
        if (r.tool == "antigravity")
            path = search_antigravity_transcript(*context.guard, antigravity_stores(r.home), r.session_id);
        else if (r.tool == "codex")
            path = search_codex_rollout(*context.guard, r.home, r.session_id, budget);
        else
            path = search_claude_transcript(*context.guard, r.home, r.session_id, budget);
    }
    if (!path) {
        if (r.tool == "antigravity" && !r.cursor)
            if (auto page = antigravity_database_page(context, antigravity_stores(r.home), r.session_id))
                return *page;
        if (r.cursor)
            return fail(kChanged);
        return fail(budget == 0 ? kSearchLimit : kNotFound);
    }
    if (!still_wanted(r))
        return fail(kSelectionChanged);
    return read_transcript_page(*path, r.tool, r.session_id, r.cursor, context);
}

double wall_clock_seconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace

Result<TurnPage> read_conversation(ConversationRequest const& r)
{
    if (!still_wanted(r))
        return fail(kSelectionChanged);
    if (!id_is_safe(r.session_id))
        return fail(kUnreadable);
    if (r.cursor && !cursor_is_sound(*r.cursor))
        return fail(kChanged);
    ReadContext context {.home = r.home,
        .guard = scanner::fsx::new_read_guard(r.home),
        .started = std::chrono::steady_clock::now(),
        .now_seconds = wall_clock_seconds()};
    auto page = read_located(r, context);
    // A read whose session is no longer the one shown never answers.
    if (!still_wanted(r))
        return fail(kSelectionChanged);
    return page;
}

// --- the command's helpers ---

std::optional<std::string> conversation_session_id(std::string_view tool, std::string_view key,
    std::optional<std::string> const& cli_id)
{
    auto without = [&](std::string_view prefix) -> std::string {
        return key.starts_with(prefix) ? std::string(key.substr(prefix.size())) : std::string();
    };
    std::string id;
    if (tool == "codex")
        id = without("codex:");
    else if (tool == "opencode")
        id = without("opencode:");
    else if (tool == "antigravity")
        id = without("antigravity:");
    else
        id = cli_id ? *cli_id : without("claude:");
    if (id.empty() || id.find('/') != std::string::npos || id == "..")
        return std::nullopt;
    return id;
}

std::optional<std::string> transcript_hint(std::string_view catalog_source)
{
    if (catalog_source.ends_with(".jsonl") || catalog_source.ends_with(".jsonl.zst"))
        return std::string(catalog_source);
    return std::nullopt;
}

std::string turns_log_line(std::string_view tool, TurnPage const& page)
{
    auto turns = std::count_if(
        page.items.begin(), page.items.end(), [](auto const& item) { return item.kind == TurnItem::Kind::Turn; });
    auto steps = static_cast<std::ptrdiff_t>(page.items.size()) - turns;
    return fmt::format("turns ({} {}): {} turns, {} step lines, ask={}, {} source bytes, {} decoded bytes in {} ms, "
                       "file unchanged={}",
        tool, page.source, turns, steps, page.ask ? "true" : "false", page.bytes_read, page.bytes_decoded, page.ms,
        page.before == page.after ? "true" : "false");
}

// --- the Codex search cache ---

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

std::optional<std::optional<std::string>> RolloutCache::lookup(scanner::ReadGuard& guard, std::string const& id)
{
    Entry entry;
    {
        std::lock_guard lock(m_lock);
        auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](auto const& e) { return e.id == id; });
        if (it == m_entries.end())
            return std::nullopt;
        entry = std::move(*it);
        m_entries.erase(it);
    }
    // The file check runs without the lock; the entry is out of the list.
    bool keep = false;
    if (entry.path)
        keep = scanner::guard_kind(guard, *entry.path) == PathKind::File;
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
    std::lock_guard lock(m_lock);
    m_entries.remove_if([&](auto const& e) { return e.id == id; });
    if (m_entries.size() >= kRolloutCacheEntries)
        m_entries.pop_back();
    m_entries.push_front(Entry {.id = id, .path = std::move(path), .made = now()});
}

// --- searches ---

bool is_codex_rollout_name(std::string_view name, std::string_view id)
{
    if (name.ends_with(".zst"))
        name.remove_suffix(4);
    if (name.size() <= 7 || !name.starts_with("rollout-") || !name.ends_with(".jsonl"))
        return false;
    auto stem = name.substr(0, name.size() - 6);
    if (!stem.ends_with(id) || stem.size() <= id.size())
        return false;
    return stem[stem.size() - id.size() - 1] == '-';
}

namespace {

// The next listing entry while the budget lasts; each entry costs one.
bool next_within_budget(scanner::DirListing& listing, scanner::DirEntry& entry, std::uint64_t& budget)
{
    if (budget == 0)
        return false;
    if (listing.next(entry) != scanner::DirListing::Step::Entry)
        return false;
    --budget;
    return true;
}

bool is_folder_or_link(PathKind kind)
{
    return kind == PathKind::Folder || kind == PathKind::Symlink;
}

struct Newest {
    std::optional<std::string> path;
    std::int64_t mtime_ms = 0;
    // On equal times the later match wins.
    void offer(std::string candidate)
    {
        auto ms = size_and_mtime_ms(candidate).mtime_ms;
        if (!path || ms >= mtime_ms) {
            path = std::move(candidate);
            mtime_ms = ms;
        }
    }
};

struct CodexWalk {
    scanner::ReadGuard& guard;
    std::string_view id;
    std::uint64_t& budget;
    std::optional<std::string> plain = {};
    std::optional<std::string> compressed = {};

    void walk(std::string const& folder, int depth)
    {
        auto listing = scanner::DirListing::open(folder);
        if (!listing)
            return;
        scanner::DirEntry entry;
        while (!plain && next_within_budget(*listing, entry, budget)) {
            if (!scanner::text::is_valid_utf8(entry.name))
                continue;
            auto path = fmt::format("{}/{}", folder, entry.name);
            bool const file_like = entry.kind == PathKind::File || entry.kind == PathKind::Symlink;
            if (is_codex_rollout_name(entry.name, id) && file_like
                && scanner::guard_kind(guard, path) == PathKind::File) {
                if (!entry.name.ends_with(".zst"))
                    plain = path;
                else if (!compressed)
                    compressed = path;
                continue;
            }
            if (depth < kCodexWalkDepth && is_folder_or_link(entry.kind)
                && scanner::guard_kind(guard, path) == PathKind::Folder)
                walk(path, depth + 1);
        }
    }
};

} // namespace

std::optional<std::string> search_claude_transcript(scanner::ReadGuard& guard, std::string const& home,
    std::string_view id, std::uint64_t& budget)
{
    if (!id_is_safe(id))
        return std::nullopt;
    auto const root = scanner::join_path(home, ".claude/projects");
    if (!scanner::guard_permits(guard, root))
        return std::nullopt;
    auto listing = scanner::DirListing::open(root);
    if (!listing)
        return std::nullopt;
    Newest newest;
    scanner::DirEntry entry;
    while (next_within_budget(*listing, entry, budget)) {
        if (!scanner::text::is_valid_utf8(entry.name) || entry.name.starts_with('.') || !is_folder_or_link(entry.kind))
            continue;
        auto folder = scanner::join_path(root, entry.name);
        if (scanner::guard_kind(guard, folder) != PathKind::Folder)
            continue;
        auto candidate = fmt::format("{}/{}.jsonl", folder, id);
        if (scanner::guard_kind(guard, candidate) == PathKind::File)
            newest.offer(std::move(candidate));
    }
    return newest.path;
}

std::optional<std::string> search_codex_rollout(scanner::ReadGuard& guard, std::string const& home,
    std::string_view id, std::uint64_t& budget, RolloutCache& cache)
{
    if (!id_is_safe(id))
        return std::nullopt;
    // Keyed by home too: the same thread id means nothing in another home.
    std::string const key = home + '\0' + std::string(id);
    if (auto cached = cache.lookup(guard, key))
        return *cached;
    CodexWalk walk {.guard = guard, .id = id, .budget = budget};
    for (auto store : {".codex/sessions", ".codex/archived_sessions"}) {
        auto root = scanner::join_path(home, store);
        if (budget == 0 || walk.plain)
            break;
        if (scanner::guard_permits(guard, root))
            walk.walk(root, 0);
    }
    auto found = walk.plain ? walk.plain : walk.compressed;
    if (found || budget > 0)
        cache.store(key, found);
    return found;
}

std::optional<std::string> search_antigravity_transcript(scanner::ReadGuard& guard,
    std::vector<std::string> const& stores, std::string_view id)
{
    if (!id_is_safe(id))
        return std::nullopt;
    Newest newest;
    for (auto const& store : stores) {
        if (!scanner::guard_permits(guard, store))
            continue;
        auto candidate = fmt::format("{}/brain/{}/.system_generated/logs/transcript.jsonl", store, id);
        if (scanner::guard_kind(guard, candidate) == PathKind::File)
            newest.offer(std::move(candidate));
    }
    return newest.path;
}

std::optional<std::string> locate_claude_transcript(std::string_view id)
{
    if (id.size() != 36)
        return std::nullopt;
    auto home = scanner::home_dir();
    auto guard = scanner::fsx::new_read_guard(home);
    std::uint64_t budget = kSearchBudget;
    return search_claude_transcript(*guard, home, id, budget);
}

std::optional<std::string> locate_codex_transcript(std::string_view id)
{
    if (id.size() != 36)
        return std::nullopt;
    auto home = scanner::home_dir();
    auto guard = scanner::fsx::new_read_guard(home);
    std::uint64_t budget = kSearchBudget;
    return search_codex_rollout(*guard, home, id, budget);
}

std::optional<std::string> locate_antigravity_transcript(std::string_view id)
{
    if (id.size() != 36)
        return std::nullopt;
    auto home = scanner::home_dir();
    auto guard = scanner::fsx::new_read_guard(home);
    return search_antigravity_transcript(*guard, antigravity_stores(home), id);
}

} // namespace vorna::transcript
