/*
 * Turns a request for a session's conversation into one page or one fixed message.
 * read_conversation checks the request and builds the read context, then read_located picks the
 * source: OpenCode's databases, a transcript file, or Antigravity's database when no file is
 * found. A hinted path is used only if its name and place fit the tool's stores under the home
 * folder or a readable added home; otherwise the agent's own search runs. The locate functions at
 * the end run the same searches without reading a page.
 */
#include "engine/service/transcript/conversation.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/homes.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/text.h"
#include "engine/readers/antigravity.h"
#include "engine/readers/claude.h"
#include "engine/readers/codex.h"
#include "engine/readers/locating.h"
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

std::unexpected<std::string> fail(std::string_view message)
{
    return std::unexpected(std::string(message));
}

std::string_view last_component(std::string_view path)
{
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Rejecting empty, "." and ".." parts matters because the store checks compare text only: a ".."
// could pass the prefix test and still lead out of the root.
bool is_normal_component(std::string_view part)
{
    return !part.empty() && part != "." && part != "..";
}

// The components of path below root, when path lies under it.
std::optional<std::vector<std::string_view>> components_below(std::string_view path, std::string_view root)
{
    // The length test requires at least one character after the slash and keeps path[root.size()]
    // in range. The slash test stops a sibling from matching: "/h/projects-old/a" is not below
    // "/h/projects".
    if (root.empty() || path.size() <= root.size() + 1 || !path.starts_with(root) || path[root.size()] != '/')
        return std::nullopt;
    std::vector<std::string_view> parts;
    auto rest = path.substr(root.size() + 1);
    while (true) {
        // For "/h/projects/p/a.jsonl" below "/h/projects" this gives "p" and "a.jsonl". A doubled
        // slash gives an empty part, which all_normal rejects later. The parts are views into
        // path.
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

// Default homes are left out because callers add the standard place under home themselves; keeping
// them would list it twice.
std::vector<scanner::AgentHome> readable_added_homes(std::string const& home, std::string_view tool)
{
    std::vector<scanner::AgentHome> out;
    for (auto const& agent_home : scanner::homes::discover_agent_homes(home))
        if (agent_home.access == "read" && agent_home.origin != "default" && agent_home.tool == tool)
            out.push_back(agent_home);
    return out;
}

// Any first folder other than ".codex" or ".claude" maps to "gemini", which suits the ".gemini"
// stores passed in here.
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
    // An added home stands in for the store's first folder, so only the rest is appended:
    // ".codex/sessions" becomes "sessions" under an added Codex home.
    auto below = slash == std::string_view::npos ? std::string_view() : store.substr(slash + 1);
    for (auto const& agent_home : readable_added_homes(home, store_tool(store)))
        roots.push_back(below.empty() ? agent_home.path : scanner::join_path(agent_home.path, below));
    return roots;
}

// The depth counts the file name too. With 2, "p/id.jsonl" below the root passes and
// "p/q/id.jsonl" does not.
bool hint_within_store(std::string const& home, std::string_view hint, std::string_view store, std::size_t depth)
{
    for (auto const& root : store_roots(home, store)) {
        auto parts = components_below(hint, root);
        if (parts && parts->size() <= depth && all_normal(*parts))
            return true;
    }
    return false;
}

// The file name is the same for every conversation here, so the id has to match the first folder
// below the root. At most 4 components are allowed, file name included.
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

// The name and place are settled from the text first; the guard is asked last, so a path outside
// the stores is never looked up on disk. The path must also be a plain file by the guard's answer.
// A refused hint is no failure, as read_located then searches.
bool hint_is_accepted(scanner::ReadGuard& guard, ConversationRequest const& r, std::string const& hint)
{
    auto const name = last_component(hint);
    if (!is_normal_component(name) || !scanner::text::is_valid_utf8(name))
        return false;
    bool placed = false;
    if (r.tool == "antigravity")
        placed = name == "transcript.jsonl" && antigravity_hint_fits(r.home, hint, r.session_id);
    else if (r.tool == "codex")
        placed = scanner::is_codex_rollout_name(name, r.session_id)
            && (hint_within_store(r.home, hint, ".codex/sessions", 5)
                || hint_within_store(r.home, hint, ".codex/archived_sessions", 5));
    else
        placed = name == r.session_id + ".jsonl" && hint_within_store(r.home, hint, ".claude/projects", 2);
    return placed && scanner::guard_kind(guard, hint) == PathKind::File;
}

// These are the parents of the "brain" folders that antigravity_hint_fits checks. The same list
// serves the transcript search and the database fallback, standard stores first.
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

// Without a callback the read always counts as wanted; calling an empty std::function would throw.
bool still_wanted(ConversationRequest const& r)
{
    return !r.still_wanted || r.still_wanted();
}

// Expects a request that read_conversation has already checked, and a context whose guard is set,
// since it is dereferenced here.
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
            path = scanner::search_antigravity_transcript(*context.guard, antigravity_stores(r.home), r.session_id);
        else if (r.tool == "codex")
            path = scanner::search_codex_rollout(*context.guard, r.home, r.session_id, budget);
        else
            path = scanner::search_claude_transcript(*context.guard, r.home, r.session_id, budget);
    }
    if (!path) {
        // The database answers only a first page. A request with a cursor continues an earlier
        // page, so a file that can no longer be found is reported as kChanged below.
        if (r.tool == "antigravity" && !r.cursor)
            if (auto page = antigravity_database_page(context, antigravity_stores(r.home), r.session_id))
                return *page;
        if (r.cursor)
            return fail(kChanged);
        // What the search left of the budget picks the message: 0 means it ran out before finding
        // the file. Antigravity's search is not given the budget, so it stays at kSearchBudget and
        // the answer is kNotFound.
        return fail(budget == 0 ? kSearchLimit : kNotFound);
    }
    // The search may have taken a while, so the question is asked again before the file is read.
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
    // The id becomes part of file names and store lookups, so it is checked before anything is
    // built from it.
    if (!scanner::is_safe_session_id(r.session_id))
        return fail(kUnreadable);
    if (r.cursor && !cursor_is_sound(*r.cursor))
        return fail(kChanged);
    // Each read gets its own guard. The start is taken from the steady clock, which clock
    // adjustments do not move, while now_seconds is real time.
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
    // Gives an empty string when the prefix is absent, so a key of another tool ends as no id:
    // "codex:abc" gives "abc" for codex and nothing for opencode.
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

// Items that are not turns are counted as step lines: 12 items with 9 turns log 3.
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

// --- finding the file ---

std::optional<std::string> locate_claude_transcript(std::string_view id)
{
    // Ids of any other length answer none before a guard is made or the disk is searched. The
    // characters are not checked here.
    if (id.size() != 36)
        return std::nullopt;
    auto home = scanner::home_dir();
    auto guard = scanner::fsx::new_read_guard(home);
    std::uint64_t budget = kSearchBudget;
    return scanner::search_claude_transcript(*guard, home, id, budget);
}

std::optional<std::string> locate_codex_transcript(std::string_view id)
{
    if (id.size() != 36)
        return std::nullopt;
    auto home = scanner::home_dir();
    auto guard = scanner::fsx::new_read_guard(home);
    std::uint64_t budget = kSearchBudget;
    return scanner::search_codex_rollout(*guard, home, id, budget);
}

// Takes no budget, unlike the two searches above, but looks through added homes as well, by way of
// antigravity_stores.
std::optional<std::string> locate_antigravity_transcript(std::string_view id)
{
    if (id.size() != 36)
        return std::nullopt;
    auto home = scanner::home_dir();
    auto guard = scanner::fsx::new_read_guard(home);
    return scanner::search_antigravity_transcript(*guard, antigravity_stores(home), id);
}

} // namespace vorna::transcript
