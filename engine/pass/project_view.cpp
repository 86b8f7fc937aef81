/*
 * Builds the view of one project and its sessions from already judged data. build_project_view
 * fills the project's own fields first, because session_view copies the name and root from the
 * view, and then adds one session view for each index in the order order_project_sessions gives. A
 * null activity summary means that activity was not gathered, and the fields that depend on it are
 * then left as they were created. Ids and folders reach a command only after the check for a
 * leading "-" and through shell_quote, and reach a link only through percent_encode.
 */
#include "engine/pass/project_view.h"

#include "engine/foundations/session_record.h"
#include "engine/foundations/timefmt.h"
#include "engine/pass/projection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

namespace vorna::scanner::pass {

namespace {

// Characters, besides ASCII letters and digits, that shell_quote may leave unquoted. One with a
// meaning to the shell, such as a space, "$" or ";", must not be added, or it would reach the
// command bare.
constexpr std::string_view kShellSafe = "_@%+=:,./-";

using SlotMap = std::map<std::int64_t, std::array<std::uint32_t, 2>>;

// Written as plain ranges so the answer does not change with the locale. Bytes of non-ASCII
// characters fail all three, whether char is signed or not.
bool is_ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_shell_safe(char c)
{
    return is_ascii_alnum(c) || kShellSafe.find(c) != std::string_view::npos;
}

// Ids come from the agents' files: escaped, none of their bytes can change
// what the link asks its app to do. Real ids have nothing to escape.
std::string percent_encode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // These are the characters a URL may carry unescaped anywhere. All other bytes are escaped
        // one by one, so "a/b c" becomes "a%2Fb%20c" and "é" becomes "%C3%A9".
        if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += c;
        else
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
    return out;
}

// Comparing with the room left avoids the overflow itself: for a = 4294967290 and b = 10 the room
// is 5, so the result stays at 4294967295 and does not wrap to 4.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b)
{
    return b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

bool present_text(std::optional<std::string> const& text)
{
    return text && !text->empty();
}

// Quoting does not stop a word that begins with "-" from being read as an
// option, so such an argument gets no command at all.
bool reads_as_option(std::string_view text)
{
    return text.starts_with('-');
}

// NaN and infinite times have no calendar text, so they give none before the formatter sees them.
std::optional<std::string> time_text_ms(double t)
{
    if (!std::isfinite(t))
        return std::nullopt;
    return timefmt::local_time_text_ms(t);
}

std::optional<std::string> claude_open_url(SessionRecord const& record)
{
    // The link needs an id that begins with "local_" and a session that is not archived; in other
    // cases the view has no link, though it may still have a resume command.
    if (record.archived || !record.local_id || record.local_id->size() < 6 || !record.local_id->starts_with("local_"))
        return std::nullopt;
    return "claude://code/continue?session=" + percent_encode(*record.local_id);
}

// The folder "/work/my app" with the id "ab12" gives: cd '/work/my app' && claude --resume ab12.
// The && keeps the resume from running in the wrong folder when the cd fails.
std::optional<std::string> claude_resume_cmd(SessionRecord const& record)
{
    if (!present_text(record.cli_id) || !present_text(record.cwd))
        return std::nullopt;
    if (reads_as_option(*record.cli_id) || reads_as_option(*record.cwd))
        return std::nullopt;
    return fmt::format("cd {} && claude --resume {}", shell_quote(*record.cwd), shell_quote(*record.cli_id));
}

std::optional<std::string> antigravity_resume_cmd(SessionRecord const& record)
{
    if (record.id.empty() || reads_as_option(record.id))
        return std::nullopt;
    // A missing folder only drops the cd part, while a folder that reads as an option drops the
    // whole command. For Claude, a missing folder also means no command.
    if (!present_text(record.cwd))
        return "agy --resume " + shell_quote(record.id);
    if (reads_as_option(*record.cwd))
        return std::nullopt;
    return fmt::format("cd {} && agy --resume {}", shell_quote(*record.cwd), shell_quote(record.id));
}

void set_links(SessionView& view, SessionRecord const& record)
{
    if (record.tool == "claude") {
        view.open_url = claude_open_url(record);
        view.resume_cmd = claude_resume_cmd(record);
    } else if (record.tool == "codex") {
        // The link is set even for an id that begins with "-", since there the id is part of a
        // URL; only the command has to be left out.
        view.open_url = "codex://threads/" + percent_encode(record.id);
        if (!reads_as_option(record.id))
            view.resume_cmd = "codex resume " + shell_quote(record.id);
    } else if (record.tool == "antigravity") {
        view.resume_cmd = antigravity_resume_cmd(record);
    }
}

// The pointer leads into the summary's own map, so it holds only while the summary lives and that
// entry stays.
SessionActivity const* activity_entry(ActivitySummary const* activity, std::string const& key)
{
    if (activity == nullptr)
        return nullptr;
    auto found = activity->sessions.find(key);
    return found == activity->sessions.end() ? nullptr : &found->second;
}

// The record's own start time wins; the first activity in the summary is the fallback, where 0
// stands for no time.
void set_start(SessionView& view, SessionRecord const& record, ActivitySummary const* activity)
{
    if (auto text = time_text_ms(record.started_ts)) {
        view.started_at = std::move(text);
        return;
    }
    if (activity == nullptr)
        return;
    if (auto const* entry = activity_entry(activity, record.key); entry != nullptr && entry->first != 0)
        view.started_at = local_time_text(static_cast<double>(entry->first));
    // Set only when a summary was given and still no start was found. Without a summary the start
    // stays absent and this flag untouched.
    view.started_at_null = !view.started_at.has_value();
}

void set_activity(SessionView& view, SessionRecord const& record, ActivitySummary const* activity)
{
    if (activity == nullptr)
        return;
    auto const* entry = activity_entry(activity, record.key);
    std::uint64_t subagents = record.subagents;
    // The larger count wins: 2 in the record and 3 in the summary give 3. Adding them would count
    // the same sub-agents twice.
    if (auto found = activity->subagents.find(record.key); found != activity->subagents.end())
        subagents = std::max(subagents, found->second);
    view.subagents = subagents;
    // With a summary but no entry for the session, prompts are 0 and the activity is an empty
    // list, which differs from the unset fields of a missing summary.
    view.prompts = entry != nullptr ? entry->prompts : 0;
    view.activity = entry != nullptr ? slot_triples(entry->series, activity->start) : std::vector<SlotTriple> {};
}

// A project's sessions mostly share a working folder: each folder is
// resolved once a view, where asking the shared guard for every session
// queues the views' threads behind its lock.
class FolderResolutions {
public:
    explicit FolderResolutions(ReadGuard& guard)
        : m_guard(guard)
    {
    }

    // The returned reference stays valid while further folders are added, because an unordered_map
    // does not move its elements when it grows.
    std::string const& resolved(std::string const& folder)
    {
        auto found = m_resolved.find(folder);
        if (found == m_resolved.end())
            found = m_resolved.emplace(folder, guard_resolve(m_guard, folder).resolved).first;
        return found->second;
    }

private:
    ReadGuard& m_guard;
    // Keyed by the folder as the record writes it, so two spellings of one place are resolved
    // separately and both lead to their resolved path.
    std::unordered_map<std::string, std::string> m_resolved;
};

SessionView session_view(SessionRecord const& record, ProjectView const& project, FolderResolutions& folders,
    ActivitySummary const* activity)
{
    SessionView view;
    view.key = record.key;
    view.tool = record.tool;
    view.id = record.id;
    view.local_id = record.local_id;
    view.cli_session_id = record.cli_id;
    view.account = record.account;
    view.account_label = record.account_label;
    view.project = project.name;
    view.project_root = project.root;
    if (present_text(record.cwd)) {
        view.cwd = record.cwd;
        // Compared after resolving, so a folder that merely leads to the project root through
        // another spelling is not reported. A session started in "/work/app/api" of the project
        // "/work/app" shows the former.
        auto const& resolved = folders.resolved(*record.cwd);
        if (resolved != project.root)
            view.started_in = resolved;
    }
    view.title = record.title;
    view.status = record.status;
    // The kind "offer" is renamed for the view; other kinds pass unchanged.
    if (record.reason)
        view.reason_kind = record.reason->kind == "offer" ? std::string("suggested") : record.reason->kind;
    view.last_activity = time_text_ms(record.updated);
    view.time_bucket = record.time_bucket;
    view.archived = record.archived;
    view.live = record.live;
    view.surface = record.surface;
    view.kind = record.origin;
    // The title is the one link_parent_sessions found, so it can be missing while the parent's id
    // is known.
    if (present_text(record.parent))
        view.spawned_from = SpawnedFromView {.id = *record.parent, .title = record.spawned_from_title};
    view.is_new = record.is_new;
    set_links(view, record);
    set_start(view, record, activity);
    set_activity(view, record, activity);
    view.entry = record.entry;
    if (record.entry)
        view.app = std::string(surface_word(record.tool, record.surface, record.entry));
    view.purged = record.purged;
    return view;
}

// The project's activity: its sessions' slots added up, sub-agents left out
// since their work already shows in the session that started them.
std::vector<SlotTriple> project_activity(ScanProject const& project, std::vector<SessionRecord> const& records,
    ActivitySummary const& activity)
{
    SlotMap summed;
    for (auto index : project.sessions) {
        if (index >= records.size() || records[index].origin == "subagent")
            continue;
        auto const* entry = activity_entry(&activity, records[index].key);
        if (entry == nullptr)
            continue;
        for (auto const& [slot, counts] : entry->series) {
            // A slot met for the first time starts at zero for both counts. Sessions with 5, 1 and
            // 3, 2 in the same slot add up to 8, 3.
            auto& sum = summed[slot];
            sum[0] = saturating_add(sum[0], counts[0]);
            sum[1] = saturating_add(sum[1], counts[1]);
        }
    }
    return slot_triples(summed, activity.start);
}

void count_tools(ProjectView& view, ScanProject const& project, std::vector<SessionRecord> const& records)
{
    for (auto index : project.sessions) {
        if (index >= records.size() || records[index].archived)
            continue;
        auto const& record = records[index];
        if (record.tool == "claude")
            ++view.tools.claude;
        else if (record.tool == "codex")
            ++view.tools.codex;
        else if (record.tool == "antigravity")
            ++view.tools.antigravity;
        else if (record.tool == "opencode")
            ++view.tools.opencode;
        // Counted in addition to the tool, so the spawned number overlaps the tool counts and must
        // not be added to them for a total.
        if (record.spawned)
            ++view.tools.spawned;
    }
}

// Archived sessions take part here, unlike in count_tools. The comparison is strict, so among
// equal times the first listed session decides.
std::optional<std::string> last_used_tool(ScanProject const& project, std::vector<SessionRecord> const& records)
{
    SessionRecord const* latest = nullptr;
    for (auto index : project.sessions) {
        if (index >= records.size())
            continue;
        auto const& record = records[index];
        if (latest == nullptr || record.updated > latest->updated)
            latest = &record;
    }
    if (latest == nullptr)
        return std::nullopt;
    return latest->tool;
}

} // namespace

ProjectView build_project_view(ScanProject const& project, std::vector<SessionRecord> const& records,
    ReadGuard& guard, ActivitySummary const* activity, double now)
{
    ProjectView view;
    view.name = project.name.value_or(std::string());
    view.root = project.root;
    if (!project.note.is_null())
        view.note = project.note;
    // Taken from the project as already judged; the session list is not counted again here.
    view.counts = {
        .running = project.running,
        .waiting = project.waiting,
        .suggested = project.suggested,
        .moved = project.moved,
        .quiet = project.quiet,
        .archived = project.archived,
    };
    view.last_activity = time_text_ms(project.last_activity);
    view.time_bucket = std::string(recency_bucket(project.last_activity, now));
    count_tools(view, project, records);
    view.last_used = last_used_tool(project, records);
    view.is_dravenor = project.is_dravenor;
    view.open_requests = project.open_requests;
    view.is_protected = project.is_protected;
    view.protected_reason = project.protected_reason;
    view.gone = project.gone;
    view.sections = project.section_names;
    if (activity != nullptr)
        view.activity = project_activity(project, records, *activity);
    FolderResolutions folders(guard);
    // The ordering has already left out indexes beyond the records, so records[index] needs no
    // check of its own.
    for (auto index : order_project_sessions(project, records))
        view.sessions.push_back(session_view(records[index], view, folders, activity));
    return view;
}

// Empty text becomes '' so that it still stands as one argument; "a b" becomes 'a b', and plain
// "ab12" stays as it is.
std::string shell_quote(std::string_view text)
{
    // A leading "=" is expanded by zsh and a leading "-" reads as an option,
    // so neither is left bare even though both are safe further in.
    bool const bare = !text.empty() && !text.starts_with('=') && !text.starts_with('-')
        && std::ranges::all_of(text, is_shell_safe);
    if (bare)
        return std::string(text);
    std::string out = "'";
    for (char c : text) {
        // A single quote cannot appear inside single quotes, so the quoting is closed, the quote
        // is added within double quotes, and single quoting opens again.
        if (c == '\'')
            out += "'\"'\"'";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string_view surface_word(std::string_view tool, std::string_view surface,
    std::optional<std::string> const& entry)
{
    if (tool == "claude") {
        // Tested before the entry's "sdk" prefix, so a session on the desktop surface is "desktop"
        // whatever its entry says.
        if (surface == "desktop" || (entry && *entry == "claude-desktop"))
            return "desktop";
        if (entry && entry->starts_with("sdk"))
            return "automated";
        return "terminal";
    }
    // Other tools are judged by the surface alone: "cli" gives "terminal", and any other value, an
    // empty one included, gives "desktop".
    return surface == "cli" ? "terminal" : "desktop";
}

// Slot numbers become offsets from the slot that holds window_start. If that is slot 100, then
// slots 98, 100 and 103 yield offsets 0 and 3, while 98 lies before the window and is left out.
std::vector<SlotTriple> slot_triples(std::map<std::int64_t, std::array<std::uint32_t, 2>> const& slots,
    std::int64_t window_start)
{
    std::int64_t const start_slot = window_start / kActivitySlotSeconds;
    std::vector<SlotTriple> triples;
    for (auto it = slots.lower_bound(start_slot); it != slots.end(); ++it) {
        auto const& [slot, counts] = *it;
        // Slots without any count are not listed, so a reader must take a missing offset as zero.
        if (counts[0] == 0 && counts[1] == 0)
            continue;
        triples.push_back({slot - start_slot, static_cast<std::int64_t>(counts[0]),
            static_cast<std::int64_t>(counts[1])});
    }
    return triples;
}

} // namespace vorna::scanner::pass
