/*
 * Judges the threads changed since a given time from their rollouts, the files running processes
 * hold open and the parent links between threads. codex_judge drives the work: it queries the
 * rows, finds the ancestors of busy sub-agents and tallies children, then picks candidates, gets
 * their turn states and builds one record for each. Turn states pass through a process-wide cache,
 * and a worker pool reads the candidates' states it lacks. Ancestors and tallies come from the
 * whole row set, before the filter by origin, so a sub-agent that gets no record still counts for
 * its parents.
 */
#include "engine/readers/codex/live.h"

#include "engine/foundations/cache.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/guard.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/pyfmt.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/stamp_cache.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/text.h"
#include "engine/foundations/truthiness.h"
#include "engine/foundations/worker_pool.h"
#include "engine/readers/codex/records.h"
#include "engine/readers/codex/rollout.h"
#include "engine/readers/codex/threads.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

namespace vorna::scanner {

namespace col = codex_thread_column;
using nlohmann::json;

namespace {

// The view points into the cell's own text, so it must not outlive the row. Null and other cells
// that are not text read as empty.
std::string_view text_or_empty(SqliteValue const& value)
{
    auto const* text = value.as_text();
    return text ? std::string_view(*text) : std::string_view();
}

std::optional<std::string> trimmed_text(SqliteValue const& value)
{
    auto trimmed = text::trim(text_or_empty(value));
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// Times up to 60 seconds ahead of the scan pass, which absorbs small clock differences: with now
// 1000, 1060 is valid and 1061 is not. Zero, negative values, NaN and infinity fail.
bool valid_time(double t, double now)
{
    return t > 0 && std::isfinite(t) && t <= now + 60.0;
}

// The truth rule of the judgement: JSON values by is_truthy.
bool json_truthy(json const& value)
{
    return value.is_boolean() ? value.get<bool>() : is_truthy(value);
}

// A source that opens with a brace marks a sub-agent whatever thread_source says. Callers test for
// "exec" first, as that takes precedence.
bool is_subagent(std::string_view source, std::string_view thread_source)
{
    return thread_source == "subagent" || source.starts_with("{");
}

// The order of the tests is the precedence: source "exec" with thread_source "subagent" gives
// "exec". A thread_source not listed here becomes the origin itself.
std::string thread_origin(SqliteRow const& row)
{
    auto const source = text_or_empty(row[col::kSource]);
    auto const thread_source = text_or_empty(row[col::kThreadSource]);
    std::string origin;
    if (source == "exec")
        origin = "exec";
    else if (is_subagent(source, thread_source))
        origin = "subagent";
    else if (thread_source.empty() || thread_source == "user" || thread_source == "agent_created_thread")
        origin = "human";
    else
        origin = std::string(thread_source);
    // Comes last because a temporary working folder overrides whichever origin was chosen above;
    // such a thread then gets a record only under include_all.
    if (is_temp_path(text_or_empty(row[col::kCwd])))
        origin = "tmp";
    return origin;
}

// Null, zero and empty edges give way to the row's attached parent; any
// other value that is no text means no parent.
bool edge_defers(SqliteValue const& edge)
{
    return !sqlite_value_set(edge);
}

// Finds a thread's parent. It keeps a reference to the query result, which has to outlive it.
struct Lineage {
    CodexThreadRows const& read;

    // The spawn edge is consulted before the row's own column. row may be null, in which case the
    // edge alone can name a parent.
    std::optional<std::string> parent_of(std::string const& id, SqliteRow const* row) const
    {
        if (auto it = read.spawn_edges.find(id); it != read.spawn_edges.end() && !edge_defers(it->second))
            return sqlite_cell_text(it->second);
        if (!row)
            return std::nullopt;
        return sqlite_cell_text((*row)[col::kAttachedParent]);
    }
};

// Turn states of unchanged rollouts, kept for the whole process, so that a
// scan in which nothing changed parses no rollout again. A state is kept only
// when its file had settled before it was read: a file changed twice within
// one tick of the file system's clock keeps its stamp. Guards itself.
constexpr std::size_t kTurnStateCacheCap = 2048;
// A waiting paragraph is as long as Codex wrote it: the bytes are bounded too.
constexpr std::size_t kTurnStateCacheBytes = 4u << 20;

// One rollout to read, with what caching its state needs. candidate is the slot the state goes
// back to, since the jobs are a subset of the candidates.
struct TurnJob {
    std::string rollout;
    TurnRead read = TurnRead::Full;
    std::optional<FileStamp> stamp; // taken before the read; none: not kept
    bool settled = false;
    std::size_t candidate = 0;
};

// Taking the stamp before the read matters: if the file is written meanwhile, the state is filed
// under the older stamp, which a later lookup with the new one does not match.
TurnJob turn_job(std::string const& rollout, TurnRead read, std::size_t candidate = 0, StampMemo* stamps = nullptr)
{
    auto stamp = stamps ? stamps->stamp(rollout) : file_stamp(rollout);
    bool const settled = stamp && stamp_settled(*stamp);
    return {rollout, read, std::move(stamp), settled, candidate};
}

class TurnStateCache {
public:
    // A file that could not be stamped is a miss, so it is read again on each request.
    std::optional<TurnState> find(TurnJob const& job)
    {
        if (!job.stamp)
            return std::nullopt;
        return states(job.read).find(job.rollout, {*job.stamp, job.settled});
    }

    void keep(TurnJob const& job, TurnState const& state)
    {
        if (!job.stamp || !job.settled)
            return;
        // The charge is path length plus reason length: a 100-byte path with a 900-byte reason
        // counts 1000 towards the byte bound.
        auto const bytes = job.rollout.size() + reason_bytes(state.reason);
        states(job.read).keep(job.rollout, {*job.stamp, job.settled}, state, bytes);
    }

private:
    using TurnStates = cache::Cache<std::string, TurnState, cache::WhileStampSettled, cache::ClearAllWhenFull>;

    // Full and TurnOnly states live apart, so a state read one way is never handed to a request
    // for the other.
    TurnStates& states(TurnRead read) { return read == TurnRead::Full ? m_full : m_turn_only; }

    // A reason that is not a string is measured by its serialized form. The replace handler is
    // needed because dump by default throws on invalid UTF-8.
    static std::size_t reason_bytes(json const& reason)
    {
        if (reason.is_null())
            return 0;
        return reason.is_string() ? reason.get_ref<std::string const&>().size()
                                 : reason.dump(-1, ' ', false, json::error_handler_t::replace).size();
    }

    // One cache by TurnRead, each with its own bounds.
    TurnStates m_full {{.entries = kTurnStateCacheCap, .bytes = kTurnStateCacheBytes}};
    TurnStates m_turn_only {{.entries = kTurnStateCacheCap, .bytes = kTurnStateCacheBytes}};
};

TurnStateCache& turn_state_cache()
{
    static TurnStateCache cache;
    return cache;
}

// Runs on pool workers as well as on the scanning thread, so the cache can be written from several
// threads at once.
TurnState read_turn_state(TurnJob const& job)
{
    auto state = read_rollout_turn_state(job.rollout, job.read);
    turn_state_cache().keep(job, state);
    return state;
}

// Serves the ancestor search, one rollout at a time on the calling thread, ahead of the pooled
// reads.
TurnState cached_turn_state(std::string const& rollout, TurnRead read)
{
    auto job = turn_job(rollout, read);
    if (auto known = turn_state_cache().find(job))
        return std::move(*known);
    return read_turn_state(job);
}

// children counts direct sub-agents; descendants includes those and whatever they started in turn.
struct Tally {
    std::uint64_t children = 0;
    std::uint64_t descendants = 0;
};

// Builds a map from parent to children out of edges and attached parents, then walks down from
// each parent. If A started B and C, and B started D, then A gets 2 children and 3 descendants, B
// gets 1 and 1, and C and D have no entry, which codex_judge reads as zero.
std::map<std::string, Tally> child_tallies(CodexThreadRows const& read)
{
    std::map<std::string, std::vector<std::string>> children;
    for (auto const& [child, parent] : read.spawn_edges) {
        auto const* parent_id = parent.as_text();
        // A thread named as its own parent is dropped here; longer loops are left to the visited
        // set below.
        if (!child.empty() && parent_id && !parent_id->empty() && *parent_id != child)
            children[*parent_id].push_back(child);
    }
    for (auto const& row : read.rows) {
        auto const* id = row[col::kId].as_text();
        if (!id || id->empty())
            continue;
        // The edge has already settled this thread's parentage, so the attached column must not
        // add a second parent.
        if (auto it = read.spawn_edges.find(*id); it != read.spawn_edges.end() && !edge_defers(it->second))
            continue;
        auto const* attached = row[col::kAttachedParent].as_text();
        if (attached && !attached->empty() && *attached != *id)
            children[*attached].push_back(*id);
    }
    std::map<std::string, Tally> tallies;
    for (auto const& [parent, list] : children) {
        // The parent starts out visited, so a loop leading back to it ends there and it is not
        // counted among its own descendants.
        std::set<std::string> visited {parent};
        std::vector<std::string> stack = list;
        Tally tally;
        tally.children = std::set<std::string>(list.begin(), list.end()).size();
        while (!stack.empty()) {
            auto id = std::move(stack.back());
            stack.pop_back();
            // The stack can hold an id more than once, through repeated links or a loop; the first
            // pop counts it and later ones are ignored.
            if (!visited.insert(id).second)
                continue;
            ++tally.descendants;
            if (auto it = children.find(id); it != children.end())
                stack.insert(stack.end(), it->second.begin(), it->second.end());
        }
        tallies.emplace(parent, tally);
    }
    return tallies;
}

// Answers what needs the rows and the open files together. It stores references, so its three
// arguments must outlive it. lineage is initialized from read and therefore has to be declared
// after it.
struct Judge {
    AgentStore const& store;
    OpenPaths const& open_files;
    CodexThreadRows const& read;
    Lineage lineage {read};

    // Either sign is enough: the rollout itself is open, or the thread's writer lock is. No
    // open-file list also gives false, which is why add_turn_items is told separately whether
    // there was one.
    bool held(SqliteRow const& row) const
    {
        if (!open_files)
            return false;
        auto const* id = row[col::kId].as_text();
        if (auto const* rollout = row[col::kRolloutPath].as_text(); rollout && open_files->contains(*rollout))
            return true;
        return id && open_files->contains(codex_writer_lock_path(store, *id));
    }

    // Starts one upward walk from each busy sub-agent. The index holds pointers into the rows,
    // which must not change meanwhile.
    std::set<std::string> live_ancestors() const
    {
        std::set<std::string> marked;
        if (!open_files)
            return marked;
        std::map<std::string, SqliteRow const*> by_id;
        for (auto const& row : read.rows)
            if (auto const* id = row[col::kId].as_text())
                by_id.insert_or_assign(*id, &row);
        for (auto const& row : read.rows)
            if (busy_subagent(row))
                mark_ancestors(row, by_id, marked);
        return marked;
    }

    // The tests that read no rollout come first, so one is parsed only for a held sub-agent.
    // mark_ancestors dereferences the row's id unchecked and relies on the check made here.
    bool busy_subagent(SqliteRow const& row) const
    {
        auto const source = text_or_empty(row[col::kSource]);
        if (source == "exec" || !is_subagent(source, text_or_empty(row[col::kThreadSource])))
            return false;
        auto const* rollout = row[col::kRolloutPath].as_text();
        if (!row[col::kId].as_text() || !rollout || rollout->empty() || !held(row))
            return false;
        if (guard_resolve(*store.read_guard, *rollout).refused)
            return false;
        return cached_turn_state(*rollout, TurnRead::TurnOnly).turn == TurnKind::Started;
    }

    // Climbs parent by parent. The busy thread itself is not marked unless a loop leads back to
    // it.
    void mark_ancestors(SqliteRow const& busy, std::map<std::string, SqliteRow const*> const& by_id,
        std::set<std::string>& marked) const
    {
        SqliteRow const* current = &busy;
        std::set<std::string> visited;
        while (true) {
            auto const id = *(*current)[col::kId].as_text();
            auto parent = lineage.parent_of(id, current);
            if (!parent)
                return;
            // Stops at a repeated id or at the 33rd thread visited, so loops end and one walk
            // marks at most 32 ancestors.
            if (!visited.insert(id).second || visited.size() > kCodexAncestorWalk)
                return;
            // Marked before the lookup, so a parent outside the queried rows still counts, though
            // the climb cannot continue past it.
            marked.insert(*parent);
            auto it = by_id.find(*parent);
            if (it == by_id.end())
                return;
            current = it->second;
        }
    }
};

// The job reading a candidate's turn, or none when its rollout is not to be
// read: no rollout, or one the guard refuses.
std::optional<TurnJob> turn_job_of(AgentStore const& store, SqliteRow const& row, std::size_t candidate)
{
    auto const* rollout = row[col::kRolloutPath].as_text();
    if (!rollout || rollout->empty() || !guard_permits_rollout(*store.read_guard, *rollout))
        return std::nullopt;
    // A name that does not end in ".jsonl", such as a compressed rollout's, gets the TurnOnly
    // reading.
    return turn_job(*rollout, rollout->ends_with(".jsonl") ? TurnRead::Full : TurnRead::TurnOnly, candidate,
        store.stamps.get());
}

// A reason of "replaced" gives "turn aborted (replaced)", while false gives plain "turn aborted".
// Values that are not strings appear in Python's repr form.
std::string abort_text(json const& reason)
{
    std::string words = "turn aborted";
    if (!json_truthy(reason))
        return words;
    words += " (";
    words += reason.is_string() ? reason.get<std::string>() : format_python_repr(reason);
    words += ")";
    return words;
}

// Needs record.updated to be set already. A started turn that is held raises record.live to
// "busy", replacing what the caller put there.
void add_turn_items(SessionRecord& record, TurnState const& state, bool held, bool have_open_files, double now)
{
    switch (state.turn) {
    case TurnKind::Started:
        // Without an open-file list nobody can tell whether the turn is still held, so it is
        // reported neither as busy nor as cut off.
        if (held) {
            record.live = "busy";
        } else if (have_open_files) {
            // The later of the two times is the last sign of life. With now 1000, turn_time 600
            // and updated 690, the silence is 310 seconds and the turn was cut off; with updated
            // 700 it is exactly 300 and it was not.
            double latest = std::fmax(state.turn_time, record.updated); // fmax ignores a NaN operand
            if (now - latest > kCodexCutOffSeconds)
                record.wait_items.push_back({"cut off", "turn started but never finished (app not holding it)"});
        }
        break;
    case TurnKind::Aborted:
        if (state.reason.is_string() && state.reason.get<std::string>() == "interrupted")
            record.wait_items.push_back({"interrupted", "interrupted by you"});
        else
            record.wait_items.push_back({"aborted", abort_text(state.reason)});
        break;
    case TurnKind::Completed:
        if (json_truthy(state.reason))
            record.wait_items.push_back({"ask", state.reason});
        break;
    case TurnKind::None:
        break;
    }
}

// row points into the query result, whose rows must neither move nor change while candidates are
// in use.
struct Candidate {
    SqliteRow const* row;
    std::string origin;
};

// The turn of every candidate: unchanged rollouts from the cache, only the
// others read by the workers.
std::vector<TurnState> turn_states(AgentStore const& store, std::vector<Candidate> const& candidates)
{
    auto& cache = turn_state_cache();
    // One slot per candidate, so index i means the same thread in both lists. A candidate whose
    // rollout is not to be read keeps a default state.
    std::vector<TurnState> states(candidates.size());
    std::vector<TurnJob> misses;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto job = turn_job_of(store, *candidates[i].row, i);
        if (!job)
            continue;
        if (auto known = cache.find(*job))
            states[i] = std::move(*known);
        else
            misses.push_back(std::move(*job));
    }
    if (misses.empty())
        return states;
    auto read = run_scan_pool(
        misses, store, [](AgentStore const&, TurnJob const& job) { return read_turn_state(job); }, store.workers);
    if (!read) {
        // A worker that failed leaves every candidate without a turn.
        return std::vector<TurnState>(candidates.size());
    }
    // Result k belongs to job k, not to candidate k: if candidates 1 and 4 were missing from the
    // cache, the second result goes to slot 4.
    for (std::size_t k = 0; k < misses.size(); ++k)
        states[misses[k].candidate] = std::move((*read)[k]);
    return states;
}

} // namespace

std::vector<SessionRecord> codex_judge(AgentStore const& store, bool include_all, OpenPaths const& open_files,
    std::vector<std::string>& warnings, double since)
{
    auto& guard = *store.read_guard;
    // A refused or absent database gives no records and no warning, since a machine without Codex
    // is no trouble to report.
    if (!guard_permits(guard, store.codex_state_db) || !file_stamp(store.codex_state_db))
        return {};
    auto const resolved = guard_resolve(guard, store.codex_state_db);
    if (resolved.refused)
        return {};
    if (!database_opens_without_waiting(resolved.resolved)) {
        warnings.push_back(fmt::format("Codex skipped: state_5.sqlite unreadable ({})", kDatabaseNotAFile));
        return {};
    }
    // The ordinary read is tried first because SQLite ignores the write-ahead log on an immutable
    // database. If both fail, the warning carries both errors.
    auto read = codex_threads_since_cached(resolved.resolved, since);
    if (!read) {
        auto retry = query_codex_threads_since(immutable_uri(resolved.resolved), since);
        if (!retry) {
            warnings.push_back(fmt::format("Codex skipped: state_5.sqlite unreadable ({}; immutable: {})",
                read.error(), retry.error()));
            return {};
        }
        warnings.push_back(fmt::format(
            "Codex DB opened immutable (mode=ro failed: {}); changes still in the WAL may be missing", read.error()));
        read = std::move(retry);
    }

    Judge judge {store, open_files, *read};
    auto const ancestors = judge.live_ancestors();
    auto const tallies = child_tallies(*read);

    std::vector<Candidate> candidates;
    for (auto const& row : read->rows) {
        // The record loop dereferences the id without a check, so rows lacking a text id have to
        // be dropped here.
        if (row.size() < col::kCount || !row[col::kId].as_text())
            continue;
        auto origin = thread_origin(row);
        if (origin == "human" || include_all)
            candidates.push_back({&row, std::move(origin)});
    }
    auto const states = turn_states(store, candidates);

    double const now = store.scan_time;
    std::vector<SessionRecord> records;
    records.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto const& row = *candidates[i].row;
        auto const& state = states[i];
        auto const id = *row[col::kId].as_text();
        auto record = new_session_record("codex", id);
        record.account = "default";
        // The path is given only while a permitted file is there; a rollout that has since been
        // moved leaves transcript unset.
        if (auto const* rollout = row[col::kRolloutPath].as_text(); rollout && !rollout->empty()
            && guard_permits_rollout(guard, *rollout) && guard_kind(guard, *rollout) == PathKind::File)
            record.transcript = *rollout;
        record.model = trimmed_text(row[col::kModel]);
        record.effort = trimmed_text(row[col::kEffort]);
        if (auto started = thread_time_seconds(row[col::kCreatedMs]); valid_time(started, now))
            record.started_ts = started;
        auto const tally = tallies.find(id);
        record.codex_counts.children = tally == tallies.end() ? 0 : tally->second.children;
        record.codex_counts.descendants = tally == tallies.end() ? 0 : tally->second.descendants;
        auto const* name = row[col::kName].as_text();
        bool const named = name && !text::trim(*name).empty();
        record.title = clean_title(named ? std::string_view(*name) : std::string_view("(untitled)"), kCodexTitleLimit);
        record.cwd = sqlite_cell_text(row[col::kCwd]);
        // An activity time more than 60 seconds ahead, or NaN, becomes 0. This has to precede
        // add_turn_items, which measures silence from it.
        record.updated = state.activity <= now + 60.0 ? state.activity : 0.0;
        record.source_ts = thread_time_seconds(row[col::kUpdatedMs]);
        record.archived = sqlite_value_set(row[col::kArchived]);
        record.origin = candidates[i].origin;
        record.surface =
            std::string(codex_surface(text_or_empty(row[col::kOriginator]), text_or_empty(row[col::kSource])));
        record.parent = judge.lineage.parent_of(id, &row);
        record.spawned_from = SessionRecord::SpawnedFrom {"codex", record.parent};

        bool const held = judge.held(row);
        // Set before add_turn_items, which may turn it into "busy"; the other order would
        // overwrite that.
        if (held)
            record.live = "open";
        add_turn_items(record, state, held, open_files.has_value(), now);
        // A turn still under way has no finished reply to be unread.
        if (state.turn != TurnKind::Started) {
            auto receipt = read->read_receipts.find(id);
            if (receipt != read->read_receipts.end() && sqlite_value_set(receipt->second))
                record.wait_items.push_back({"unread", "unread reply"});
        }
        // Has to follow the last wait item: a busy sub-agent does not make a thread running while
        // that thread waits for the person, though its own busy turn always does.
        record.running = record.live == "busy" || (record.wait_items.empty() && ancestors.contains(id));
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace vorna::scanner
