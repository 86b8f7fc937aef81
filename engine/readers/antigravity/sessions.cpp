/*
 * Turns the conversation summaries of the app and CLI stores into session records.
 * antigravity_sessions serves the live list and antigravity_sessions_page the paged history; both
 * read the stores, merge the rows and hand them to judge_antigravity_conversations with a
 * selection rule. That function works out family counts and folders from the whole set first, then
 * filters, then reads details, possibly on a pool, and builds the records. Jobs, workspaces and
 * details are parallel vectors matched by index, so their order must be kept.
 */
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/worker_pool.h"
#include "engine/readers/antigravity.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/text.h"
#include "engine/foundations/timefmt.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <set>
#include <unordered_set>

namespace vorna::scanner {

namespace {

constexpr std::string_view kTool = "antigravity";
constexpr std::size_t kTitleLimit = 60;
constexpr double kFutureSlack = 60.0;
// One microsecond: a time this close to the cursor's is treated as equal and told apart by key.
constexpr double kCursorTieSeconds = 0.000001;

using FolderMap = std::unordered_map<std::string, std::string>;

// A time from the store counts only when positive and not too far ahead.
double valid_time(double t, double now)
{
    // With now at 1000, 1060 is kept and 1061 becomes 0. NaN fails the first comparison and
    // becomes 0 too.
    return t > 0 && t <= now + kFutureSlack ? t : 0.0;
}

bool is_subagent(AntigravitySummary const& summary)
{
    return !summary.parent_conversation_id.empty() || summary.nesting_depth > 0;
}

bool busy(AntigravitySummary const& summary)
{
    return summary.status == kAntigravityRunning || summary.not_fully_idle;
}

std::string const& other_store_folder(AgentStore const& store, AntigravitySummary const& summary)
{
    return summary.from_cli_store ? store.antigravity_dir : store.antigravity_cli_dir;
}

std::string const* found_in(FolderMap const& map, std::string const& key)
{
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

struct Tally {
    std::uint64_t direct = 0;
    std::uint64_t total = 0;
};

// The working maps of one judgement, built once from the merged summaries.
struct Family {
    // Keyed by direct parent, while root_counts and running_roots go by topmost ancestor. An id
    // without an entry counts as zero, or as having no running subagent.
    std::unordered_map<std::string, Tally> tallies;
    std::unordered_map<std::string, std::uint64_t> root_counts;
    std::unordered_set<std::string> running_roots;
};

std::unordered_map<std::string, std::vector<std::string>> children_of(AntigravitySummaries const& summaries)
{
    std::unordered_map<std::string, std::vector<std::string>> children;
    for (auto const& [id, summary] : summaries) {
        auto const& parent = summary.parent_conversation_id;
        // A conversation naming itself as parent is left out. The parent need not have a summary
        // of its own, so a key may be an id unknown to the summaries.
        if (!parent.empty() && !id.empty() && parent != id)
            children[parent].push_back(id);
    }
    return children;
}

// The parent must be a key of children, or at throws; family_of passes only such keys. If A has B
// and C, and B has D, A gets direct 2 and total 3.
Tally tally_of(std::string const& parent, std::unordered_map<std::string, std::vector<std::string>> const& children)
{
    auto const& direct = children.at(parent);
    Tally tally;
    tally.direct = std::set<std::string>(direct.begin(), direct.end()).size();
    std::unordered_set<std::string> visited {parent};
    std::vector<std::string> stack(direct.begin(), direct.end());
    while (!stack.empty()) {
        auto id = std::move(stack.back());
        stack.pop_back();
        // Marking ids as visited, starting with the parent, ends the walk on a cycle: with A and B
        // each naming the other as parent, A counts B once and not itself.
        if (!visited.insert(id).second)
            continue;
        ++tally.total;
        if (auto found = children.find(id); found != children.end())
            stack.insert(stack.end(), found->second.begin(), found->second.end());
    }
    return tally;
}

// Runs over the whole set before selection, so a listed conversation also counts relatives that
// the filter leaves out.
Family family_of(AntigravitySummaries const& summaries, auto const& eligible)
{
    Family family;
    auto const children = children_of(summaries);
    for (auto const& [parent, list] : children)
        family.tallies.emplace(parent, tally_of(parent, children));
    for (auto const& [id, summary] : summaries) {
        if (!is_subagent(summary))
            continue;
        auto root = antigravity_root_conversation(id, summaries);
        if (root == id)
            continue;
        ++family.root_counts[root];
        // A busy subagent reaches its root only if a program that could be running it is up and it
        // was not killed.
        if (eligible(summary) && !summary.killed && busy(summary))
            family.running_roots.insert(root);
    }
    return family;
}

// Gives a folder to projects absent from the cache, using the conversations that belong to them.
// It is accepted only when they agree: /a and /a yield /a, while /a and /b yield nothing, since
// either choice would be a guess.
FolderMap inferred_project_folders(AntigravitySummaries const& summaries, AntigravityCaches const& caches)
{
    std::unordered_map<std::string, std::set<std::string>> candidates;
    for (auto const& [id, summary] : summaries) {
        if (summary.project_id.empty() || caches.project_folders.contains(summary.project_id))
            continue;
        std::string const* folder = summary.workspaces.empty() ? found_in(caches.conversation_folders, id)
                                                               : &summary.workspaces.front();
        if (folder)
            candidates[summary.project_id].insert(*folder);
    }
    FolderMap inferred;
    for (auto& [project, folders] : candidates) {
        if (folders.size() == 1)
            inferred.emplace(project, *folders.begin());
    }
    return inferred;
}

bool origin_passes(AntigravitySelection const& selection, std::string_view origin)
{
    if (selection.rule == AntigravitySelection::Rule::Live && selection.include_all)
        return true;
    // Outside a live scan with include_all, subagents and conversations in temporary folders are
    // dropped.
    return origin == "human";
}

bool time_passes(AntigravitySelection const& selection, AntigravitySummary const& summary, double now)
{
    // A time too far ahead counts as 0, the value record_of stores as source_ts in that case, so
    // paging places the conversation among the oldest.
    double const t = summary.last_modified <= now + kFutureSlack ? summary.last_modified : 0.0;
    switch (selection.rule) {
    case AntigravitySelection::Rule::Live:
        // Strictly later here, while Today includes its own start, so a change at exactly midnight
        // belongs to the day. Busy conversations pass both at whatever age.
        return t > selection.since || busy(summary);
    case AntigravitySelection::Rule::Today:
        return t >= selection.since || busy(summary);
    case AntigravitySelection::Rule::BeforeCursor: {
        auto const& cursor = selection.cursor;
        if (t < cursor.time)
            return true;
        // Pages run from later to earlier and, at equal times, from higher to lower id. With the
        // cursor at antigravity:m, a conversation k with the same time is still to come, while p
        // belongs before the cursor.
        return std::fabs(t - cursor.time) <= kCursorTieSeconds
            && fmt::format("{}:{}", kTool, summary.conversation_id) < cursor.key;
    }
    }
    return false;
}

// The result must hold one entry per job in job order, since the caller pairs them by index.
std::vector<ConversationDetails> details_of(AgentStore const& store, std::vector<AntigravityJob> const& jobs,
    bool read_transcripts)
{
    AntigravityDetailsContext const context {&store, store.scan_time, read_transcripts};
    // With every transcript read before, the work is a few small reads:
    // cheaper here than the threads of a pool.
    bool const all_cached = std::all_of(jobs.begin(), jobs.end(),
        [&](AntigravityJob const& job) { return antigravity_details_cached(context, job); });
    if (!all_cached) {
        auto pooled = run_scan_pool(jobs, context, antigravity_conversation_details, store.workers);
        if (pooled)
            return std::move(*pooled);
    }
    // A pool that could not run leaves the work to this thread rather than
    // losing the store's sessions for the scan.
    std::vector<ConversationDetails> details;
    details.reserve(jobs.size());
    for (auto const& job : jobs) {
        try {
            details.push_back(antigravity_conversation_details(context, job));
        } catch (...) {
            // A job that throws gets empty details: its session is still listed, and later entries
            // keep their index.
            details.emplace_back();
        }
    }
    return details;
}

nlohmann::json title_of(AntigravitySummary const& summary, ConversationDetails const& details)
{
    std::string_view chosen = "(untitled)";
    if (details.annotations && details.annotations->title && !text::trim(*details.annotations->title).empty())
        chosen = *details.annotations->title;
    else if (!text::trim(summary.title).empty())
        chosen = summary.title;
    return clean_title(chosen, kTitleLimit);
}

SessionRecord record_of(AntigravityJob const& job, ConversationDetails const& details, Family const& family,
    std::optional<std::string> const& workspace, double now)
{
    auto const& summary = job.summary;
    auto record = new_session_record(kTool, summary.conversation_id);
    record.account = "default";
    record.origin = job.origin;
    record.surface = std::string(antigravity_surface(summary));
    record.ag_store = summary.db_identity;
    record.source = job.transcript;
    record.transcript = job.transcript;
    record.model = details.model;
    if (details.model)
        record.effort = effort_from_model(*details.model);
    auto tally = family.tallies.find(summary.conversation_id);
    record.codex_counts.children = tally == family.tallies.end() ? 0 : tally->second.direct;
    record.codex_counts.descendants = tally == family.tallies.end() ? 0 : tally->second.total;
    record.title = title_of(summary, details);
    record.archived = details.annotations && details.annotations->archived;
    record.cwd = workspace;
    record.started_ts = valid_time(summary.raw_summary_time, now);
    if (record.started_ts == 0)
        record.started_ts = valid_time(details.created, now);
    // source_ts keeps the store's time alone because pages are sorted and cut by it; updated may
    // move on to the latest transcript activity.
    record.source_ts = valid_time(summary.last_modified, now);
    record.updated = record.source_ts;
    if (!std::isnan(details.last_activity) && details.last_activity > record.updated)
        record.updated = details.last_activity;
    if (!summary.parent_conversation_id.empty()) {
        record.parent = summary.parent_conversation_id;
        record.spawned_from = SessionRecord::SpawnedFrom {std::string(kTool), summary.parent_conversation_id};
    }
    // Subagents are counted at the root only. In a chain R, S, T, R has 2 subagents, while S has 0
    // here but still 1 child and 1 descendant above.
    auto roots = family.root_counts.find(summary.conversation_id);
    record.subagents = roots == family.root_counts.end() ? 0 : roots->second;
    return record;
}

SessionPage exhausted_page()
{
    SessionPage page;
    page.exhausted = true;
    return page;
}

bool usable_folder(ReadGuard& guard, std::string const& folder)
{
    return guard_permits(guard, folder) && guard_kind(guard, folder) == PathKind::Folder;
}

bool database_present(ReadGuard& guard, std::string const& folder)
{
    auto path = join_path(folder, "conversation_summaries.db");
    // Looks only for the file's presence; a database that cannot be read shows up later, in the
    // warnings of the read.
    return guard_permits(guard, path) && file_stamp(path).has_value();
}

} // namespace

std::string_view antigravity_surface(AntigravitySummary const& summary)
{
    if (summary.from_cli_store) {
        // A conversation takes the surface of its store unless its fields point the other way. In
        // the CLI store three signs together are needed to call it desktop, while in the app store
        // either of two is enough for cli.
        bool const desktop = !summary.has_local_files && summary.app_data_dir == "antigravity"
            && summary.source != kAntigravityCliSource;
        return desktop ? "desktop" : "cli";
    }
    return summary.app_data_dir == "antigravity-cli" || summary.source == kAntigravityCliSource ? "cli" : "desktop";
}

std::optional<std::string> effort_from_model(std::string_view model)
{
    // The word after the last dash decides: some-model-high gives high, while some-model-2 and a
    // name without a dash give nothing.
    auto dash = model.rfind('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    auto word = model.substr(dash + 1);
    if (word == "low" || word == "medium" || word == "high" || word == "xhigh")
        return std::string(word);
    return std::nullopt;
}

// Goes from the most specific source to the least: the conversation's own workspace, the folder
// cached for it, the project's cached folder, and last the one inferred from other conversations
// of the project.
std::optional<std::string> antigravity_workspace(AntigravitySummary const& summary, AntigravityCaches const& caches,
    FolderMap const& inferred)
{
    if (!summary.workspaces.empty())
        return summary.workspaces.front();
    if (auto const* folder = found_in(caches.conversation_folders, summary.conversation_id))
        return *folder;
    if (summary.project_id.empty())
        return std::nullopt;
    if (auto const* folder = found_in(caches.project_folders, summary.project_id))
        return *folder;
    if (auto const* folder = found_in(inferred, summary.project_id))
        return *folder;
    return std::nullopt;
}

// store.read_guard must be set; both entry points below return early without it. The records come
// back in the order of the summaries, not sorted by time.
std::vector<SessionRecord> judge_antigravity_conversations(AgentStore const& store,
    AntigravitySummaries const& summaries, AntigravityCaches const& caches, AntigravitySelection const& selection)
{
    if (summaries.empty())
        return {};
    auto& guard = *store.read_guard;
    double const now = store.scan_time;
    auto const running = antigravity_app_running(store.evidence);
    // A CLI conversation kept in the app's store is eligible when either program runs; in the CLI
    // store it needs the CLI. A desktop conversation needs the app, wherever it is stored.
    auto eligible = [&](AntigravitySummary const& summary) {
        if (antigravity_surface(summary) == "cli")
            return running.cli || (!summary.from_cli_store && running.app);
        return running.app;
    };
    auto const family = family_of(summaries, eligible);
    auto const inferred = inferred_project_folders(summaries, caches);

    std::vector<AntigravityJob> jobs;
    std::vector<std::optional<std::string>> workspaces;
    for (auto const& [id, summary] : summaries) {
        std::string origin = is_subagent(summary) ? "subagent" : "human";
        auto workspace = antigravity_workspace(summary, caches, inferred);
        // This overrides subagent too, so a subagent in a temporary folder is reported as tmp.
        if (workspace && is_temp_path(*workspace))
            origin = "tmp";
        if (!origin_passes(selection, origin))
            continue;
        // Looked up before the time test, so a refused transcript of an old
        // conversation still counts among the guard's refusals.
        auto transcript = antigravity_transcript(guard, summary.home, other_store_folder(store, summary), id);
        if (!time_passes(selection, summary, now))
            continue;
        AntigravityJob job {std::move(origin), summary, std::nullopt};
        if (transcript) {
            job.transcript = std::move(transcript->path);
            job.transcript_stamp = transcript->stamp;
        }
        jobs.push_back(std::move(job));
        workspaces.push_back(std::move(workspace));
    }

    // Only pages behind a cursor may do without transcripts; their records then get no model, wait
    // item or later activity from them.
    bool const read_transcripts =
        selection.rule != AntigravitySelection::Rule::BeforeCursor || selection.read_transcripts;
    auto const details = details_of(store, jobs, read_transcripts);

    std::vector<SessionRecord> records;
    records.reserve(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        auto const& summary = jobs[i].summary;
        auto record = record_of(jobs[i], details[i], family, workspaces[i], now);
        // A root counts as running while one of its eligible subagents is busy, even if idle
        // itself. Being killed or archived rules it out, whatever the store says.
        bool const is_running = eligible(summary) && !summary.killed && !record.archived
            && (busy(summary) || family.running_roots.contains(summary.conversation_id));
        // A wait is reported only for a session that is not running, so a busy one shows no wait
        // item whatever its transcript ends with.
        if (is_running) {
            record.running = true;
            record.live = "busy";
        } else if (details[i].wait_kind) {
            record.wait_items.push_back(WaitItem {*details[i].wait_kind, nullptr});
        }
        records.push_back(std::move(record));
    }
    return records;
}

SessionPage antigravity_sessions_page(AgentStore const& store, std::optional<PageCursor> const& cursor,
    std::size_t page_size, std::vector<std::string>& warnings, bool judge, AntigravityCaches const& caches)
{
    if (!store.read_guard)
        return exhausted_page();
    auto& guard = *store.read_guard;
    bool const app_usable = usable_folder(guard, store.antigravity_dir);
    bool const cli_usable = usable_folder(guard, store.antigravity_cli_dir);
    if (!app_usable && !cli_usable)
        return exhausted_page();
    bool const app_present = app_usable && database_present(guard, store.antigravity_dir);
    bool const cli_present = cli_usable && database_present(guard, store.antigravity_cli_dir);
    if (!app_present && !cli_present)
        return exhausted_page();

    // A read that fails says so with exactly one warning line; such a page
    // cannot tell that nothing older remains.
    bool clean = true;
    auto read_store = [&](bool present, std::string const& folder, bool from_cli) {
        if (!present)
            return std::vector<AntigravitySummary> {};
        auto const before = warnings.size();
        auto rows = read_antigravity_summaries(guard, folder, from_cli, warnings);
        if (warnings.size() != before)
            clean = false;
        return rows;
    };
    auto app = read_store(app_present, store.antigravity_dir, false);
    auto cli = read_store(cli_present, store.antigravity_cli_dir, true);
    auto const summaries = merge_antigravity_summaries(std::move(app), std::move(cli));

    AntigravitySelection selection;
    // Without a cursor the page covers today and whatever is still busy; with one it goes back
    // from the cursor, and judge decides whether transcripts are read.
    if (cursor) {
        selection.rule = AntigravitySelection::Rule::BeforeCursor;
        selection.cursor = *cursor;
        selection.read_transcripts = judge;
    } else {
        selection.rule = AntigravitySelection::Rule::Today;
        selection.since = timefmt::local_midnight(store.scan_time);
    }
    auto records = judge_antigravity_conversations(store, summaries, caches, selection);
    // Descending time, then descending id, the order the cursor test in time_passes relies on.
    // strong_order ranks every double, NaN included, so the comparison stays consistent for the
    // sort.
    std::stable_sort(records.begin(), records.end(), [](SessionRecord const& a, SessionRecord const& b) {
        auto order = std::strong_order(b.source_ts, a.source_ts);
        if (order != 0)
            return order < 0;
        return a.id > b.id;
    });
    // A full page is not taken as the end, even when it holds exactly what was left: a following
    // request then comes back short and can say so.
    bool const short_page = records.size() < page_size;
    if (!short_page)
        records.resize(page_size);
    SessionPage page;
    page.records = std::move(records);
    // The page without a cursor does not look at older days, so it does not report the end even
    // when short.
    page.exhausted = short_page && cursor.has_value() && clean;
    return page;
}

std::vector<SessionRecord> antigravity_sessions(AgentStore const& store, bool include_all,
    AntigravityCaches const& caches, std::vector<std::string>& warnings, double since)
{
    if (!store.read_guard)
        return {};
    auto& guard = *store.read_guard;
    // Unlike the paged read, this one does not look for the databases first.
    auto app = read_antigravity_summaries(guard, store.antigravity_dir, false, warnings);
    auto cli = read_antigravity_summaries(guard, store.antigravity_cli_dir, true, warnings);
    if (app.empty() && cli.empty())
        return {};
    AntigravitySelection selection;
    selection.rule = AntigravitySelection::Rule::Live;
    selection.since = since;
    selection.include_all = include_all;
    return judge_antigravity_conversations(store,
        merge_antigravity_summaries(std::move(app), std::move(cli)), caches, selection);
}

} // namespace vorna::scanner
