/*
 * Builds the page of Claude sessions touched today from desktop session files, transcripts and the
 * pid files of live processes. claude_desktop_metadata runs the steps in order: todays_files lists
 * the files newest first, read_todays_records turns them into records with one per id,
 * mark_live_sessions overlays what running processes report, and page_of cuts the sorted result.
 * Entry and byte budgets are passed by reference and shrink as work is done, so a large folder or
 * file limits what later ones get. Parsed records and page positions outlive a call in two
 * process-wide objects, each with its own lock.
 */
#include "engine/readers/claude/desktop.h"

#include "engine/foundations/cache.h"
#include "engine/foundations/created_at.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/procs.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/text.h"
#include "engine/foundations/timefmt.h"
#include "engine/foundations/truthiness.h"
#include "engine/readers/claude/metadata.h"
#include "engine/readers/claude/records.h"
#include "engine/readers/claude/transcript.h"

#include <algorithm>
#include <cmath>
#include <compare> // std::strong_order: doubles in IEEE 754 total order, NaN included
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace vorna::scanner {

namespace {

using nlohmann::json;

constexpr std::uint64_t kDesktopFileCap = 2'097'152;
constexpr std::size_t kIdByteLimit = 256;
constexpr std::size_t kTitleLimit = 60;
constexpr std::size_t kCwdCharLimit = 4'096;
// Prices for a transcript's head and tail, taken from the byte budget before the part is read; a
// smaller file is charged its own size.
constexpr std::uint64_t kHeadCharge = 65'536;
constexpr std::uint64_t kTailCharge = 131'072;

constexpr std::string_view kUntitled = "(untitled)";
constexpr std::string_view kUnknownAccount = "unknown";
constexpr std::string_view kScheduled = "scheduled";
constexpr std::string_view kDesktopSurface = "desktop";

constexpr std::uint64_t kWalkEntryBudget = 200'000;
constexpr std::uint64_t kWalkByteBudget = 16'777'216;
// read_todays_records caches a transcript only if the budget still covers up to this much of it
// plus the slack: a 1 MiB file needs 131,072 + 8,192 = 139,264 bytes left.
constexpr std::uint64_t kCacheableTail = 131'072;
constexpr std::uint64_t kCacheableSlack = 8'192;
constexpr std::size_t kCacheCapacity = 512;
constexpr std::size_t kKeptRecords = 512;
constexpr std::uint64_t kPidFolderEntries = 128;
constexpr std::size_t kPidFileCap = 16'384;
constexpr std::size_t kPageRows = 128;
// The pinned rows and the window together make one full page: 32 + 96 = 128, the value of
// kPageRows.
constexpr std::size_t kPinnedRows = 32;
constexpr std::size_t kWindowRows = 96;
constexpr std::size_t kCursorKeysKept = 9;

// A member that counts only as a non-empty string.
std::optional<std::string> non_empty_string(json const& value)
{
    if (!value.is_string() || value.get_ref<std::string const&>().empty())
        return std::nullopt;
    return value.get<std::string>();
}

std::optional<std::string> id_string(json const& value)
{
    // An overlong id counts as absent here, while take_desktop_members uses too_long_id to refuse
    // the whole file for one.
    auto text = non_empty_string(value);
    if (text && text->size() > kIdByteLimit)
        return std::nullopt;
    return text;
}

bool too_long_id(json const& value)
{
    return value.is_string() && value.get_ref<std::string const&>().size() > kIdByteLimit;
}

// The two folder names above the file, as "grandparent/parent".
std::string desktop_account(std::string const& path)
{
    auto parent = paths::dirname(path);
    auto grandparent = paths::dirname(parent);
    return std::string(file_name_of(grandparent)) + "/" + std::string(file_name_of(parent));
}

bool has_title(SessionRecord const& record)
{
    // The placeholder counts as no title, so a name from another record or from a pid file can
    // replace it.
    auto const& title = record.title;
    return title.is_string() && !title.get_ref<std::string const&>().empty()
        && title.get_ref<std::string const&>() != kUntitled;
}

WaitItem default_item(std::string const& kind)
{
    return {kind, std::string(default_wait_text(kind))};
}

// --- one desktop session file ---

void take_desktop_titles(json const& session, SessionRecord& record)
{
    if (auto title = non_empty_string(member(session, "title")))
        record.title = clean_title(*title, kTitleLimit);
    if (auto cwd = non_empty_string(truthy_or(member(session, "cwd"), member(session, "originCwd"))))
        record.cwd = std::string(text::first_scalars(*cwd, kCwdCharLimit));
}

// False when an id is too long to be one.
bool take_desktop_members(json const& session, std::string const& path, SessionRecord& record)
{
    // Both ids are checked before the record is changed. An id that is not a string is no error
    // and is read as missing further down.
    auto const& local_id = member(session, "sessionId");
    auto const& cli_id = member(session, "cliSessionId");
    if (too_long_id(local_id) || too_long_id(cli_id))
        return false;
    record.started_ts = catalog::created_at_seconds(session);
    record.local_id = non_empty_string(local_id);
    record.cli_id = non_empty_string(cli_id);
    // The CLI id comes first because a transcript is named after it: both records of one session
    // then share an id, and WalkRecords::add can merge them. With neither id, the one from
    // new_session_record stays.
    if (record.cli_id)
        record.id = *record.cli_id;
    else if (record.local_id)
        record.id = *record.local_id;
    take_desktop_titles(session, record);
    record.account = desktop_account(path);
    record.archived = is_truthy(member(session, "isArchived"));
    record.surface = kDesktopSurface;
    record.entry = "claude-desktop";
    if (auto parent = id_string(member(member(session, "spawnedFrom"), "sessionId")))
        record.parent = *parent;
    if (is_truthy(member(session, "scheduledTaskId")))
        record.origin = kScheduled;
    auto judgement = judge_claude_status(session);
    desktop_wait_items(record.wait_items, judgement.early, judgement.late);
    record.asks_are_offers = judgement.summary_current;
    return true;
}

bool read_desktop_file(std::string const& path, std::uint64_t size, std::uint64_t& budget, SessionRecord& record)
{
    // The budget has to exceed the size because size + 1 is taken from it: size 99 with budget 100
    // leaves 0, while budget 99 would wrap around. The charge stands even when reading or parsing
    // then fails.
    if (size > kDesktopFileCap || size >= budget)
        return false;
    budget -= size + 1;
    auto bytes = read_file_capped(path, static_cast<std::size_t>(size + 1));
    if (!bytes)
        return false;
    auto session = parse_json_value_lenient(*bytes);
    return session && take_desktop_members(*session, path, record);
}

// --- one transcript ---

void read_transcript_parts(std::string const& path, std::string_view stem, std::uint64_t size,
    DesktopSessionRead how, std::uint64_t& budget, SessionRecord& record)
{
    // Draws on the same budget as the head and the tail, which get what is left after it.
    auto metadata = claude_transcript_metadata(path, size, budget);
    record.cwd = metadata.cwd;
    record.entry = metadata.entrypoint;
    if (metadata.account)
        record.account = *metadata.account;
    if (metadata.title)
        record.title = *metadata.title;

    if (!how.skip_head) {
        auto charge = std::min(size, kHeadCharge);
        // A part the budget cannot cover is left out without failing the record, which keeps its
        // earlier values for it.
        if (budget >= charge) {
            budget -= charge;
            auto head = read_transcript_head(path);
            if (head.turn_origin && *head.turn_origin == json(std::string(kScheduled)))
                record.origin = kScheduled;
        }
    }
    if (how.read_tail && size > 0) {
        auto charge = std::min(size, kTailCharge);
        if (budget >= charge) {
            budget -= charge;
            auto tail = claude_tail_wait(path, stem);
            record.updated = tail.time;
            for (auto const& kind : tail.kinds)
                record.wait_items.push_back(default_item(kind));
        }
    }
}

} // namespace

std::optional<SessionRecord> claude_desktop_session(std::string const& path, std::uint64_t size,
    std::int64_t modified_ns, DesktopSessionRead how, std::uint64_t& byte_budget)
{
    // A desktop file has to be read and parsed to give a record. A transcript gives one as soon as
    // its name has the right ending, even if the budget allows neither its head nor its tail to be
    // read.
    bool const desktop = how.kind == SessionFileKind::Desktop;
    std::string_view const ending = desktop ? ".json" : ".jsonl";
    auto const name = file_name_of(path);
    if (!name.ends_with(ending))
        return std::nullopt;
    auto const stem = name.substr(0, name.size() - ending.size());

    auto record = new_session_record("claude", stem);
    record.source = path;
    record.title = std::string(kUntitled);
    record.account = kUnknownAccount;
    record.source_ts = static_cast<double>(modified_ns) / 1e9;

    if (desktop) {
        if (!read_desktop_file(path, size, byte_budget, record))
            return std::nullopt;
        return record;
    }
    record.cli_id = std::string(stem);
    read_transcript_parts(path, stem, size, how, byte_budget, record);
    return record;
}

// ---------------------------------------------------------------------------
// The walk

void walk_session_files(AgentStore const& store, std::string const& folder, int depth, std::string_view prefix,
    std::string_view suffix, std::uint64_t& entry_budget, StampTest const& keep, std::vector<SessionFile>& files)
{
    // depth is the number of folder levels still allowed below this one: 0 takes only files
    // directly in folder, 2 reaches folder/a/b/file. Matches are appended to files, and a refused
    // or unreadable folder adds nothing.
    if (entry_budget == 0 || !store.read_guard)
        return;
    auto& guard = *store.read_guard;
    if (!guard_permits(guard, folder))
        return;
    auto listing = store.listings ? read_dir_capped(*store.listings, folder, entry_budget)
                                  : read_dir_capped(folder, entry_budget, StampFiles::Yes);
    if (!listing)
        return;
    // Every listed entry costs one, matching or not. The minimum keeps the unsigned budget from
    // wrapping if a listing holds more entries than the budget.
    entry_budget -= std::min<std::uint64_t>(entry_budget, listing->entries.size());

    for (auto const& entry : listing->entries) {
        if (entry.name.starts_with('.') || !text::is_valid_utf8(entry.name))
            continue;
        auto path = join_path(folder, entry.name);
        bool const linked = entry.kind == PathKind::Symlink;
        // Permission for this folder says nothing about where a link leads. A linked folder is
        // therefore checked at the top of the recursive call, and a linked file by the separate
        // guard test below.
        auto const kind = linked ? guard_kind(guard, path) : entry.kind;
        if (kind == PathKind::Folder && depth > 0) {
            walk_session_files(store, path, depth - 1, prefix, suffix, entry_budget, keep, files);
            continue;
        }
        if (kind != PathKind::File || !entry.name.starts_with(prefix) || !entry.name.ends_with(suffix))
            continue;
        if (linked && !guard_permits(guard, path))
            continue;
        // Plain files use the stamp that came with the listing; for a link the stamp is looked up
        // by path.
        auto stamp = linked ? file_stamp(path) : entry.stamp;
        if (stamp && keep(*stamp))
            files.push_back({std::move(path), *stamp});
    }
}

namespace {

// --- process-wide state; the walk's lock is always taken first ---

// The records of unchanged files; read one walk at a time, under walk_lock.
struct RecordCache {
    std::mutex walk_lock;
    cache::Cache<std::string, SessionRecord, cache::WhileStampUnchanged, cache::RefuseWhenFull> records {
        {.entries = kCacheCapacity}};
};

struct PageCursors {
    std::mutex lock;
    // For each page key, the row at which the next page's window starts.
    std::unordered_map<std::string, std::size_t> next_start;
};

RecordCache& record_cache()
{
    static RecordCache cache;
    return cache;
}

PageCursors& page_cursors()
{
    static PageCursors cursors;
    return cursors;
}

void add_note(std::vector<std::string>& notes, std::string_view note)
{
    notes.emplace_back(note);
}

// --- today's files ---

std::vector<SessionFile> todays_files(AgentStore const& store, std::vector<std::string>& notes)
{
    double const midnight = timefmt::local_midnight(store.scan_time);
    StampTest const since_midnight = [midnight](FileStamp const& stamp) {
        return static_cast<double>(stamp.modified_ns) / 1e9 >= midnight;
    };
    std::vector<SessionFile> files;
    std::uint64_t budget = kWalkEntryBudget;
    auto desktop_folder = join_path(store.claude_desktop_dir, "claude-code-sessions");
    // Both walks share one budget and the desktop folder goes first, so its entries reduce what is
    // left for transcripts. Desktop files may lie up to two folders down, transcripts one.
    walk_session_files(store, desktop_folder, 2, "local_", ".json", budget, since_midnight, files);
    walk_session_files(store, store.claude_projects, 1, "", ".jsonl", budget, since_midnight, files);
    if (budget == 0)
        add_note(notes, kDesktopEntryCapNote);
    // Newest first is what lets read_todays_records pass over old transcripts unread. The path
    // breaks ties, so files with equal times come in the same order on every scan.
    std::sort(files.begin(), files.end(), [](SessionFile const& a, SessionFile const& b) {
        if (a.stamp.modified_ns != b.stamp.modified_ns)
            return a.stamp.modified_ns > b.stamp.modified_ns;
        return a.path > b.path;
    });
    return files;
}

// --- the records of the walk, one per id ---

// A desktop record is kept over a transcript record of the same session; the
// two records' waits, schedule and latest activity all survive, and so does
// the dropped record's title when the kept one has none.
SessionRecord merged(SessionRecord existing, SessionRecord incoming)
{
    // What is needed from both records is computed before either is moved from. fmax ignores a NaN
    // on one side, so a NaN time does not hide a real one.
    bool const offers = existing.asks_are_offers || incoming.asks_are_offers;
    bool const scheduled = existing.origin == kScheduled || incoming.origin == kScheduled;
    auto items = claude::merge_wait_items(existing.wait_items, incoming.wait_items, offers);
    double const updated = std::fmax(existing.updated, incoming.updated);
    // An incoming desktop record is kept, even over another desktop record; otherwise the existing
    // one stays, so of two transcripts the first added wins. Only the kept record is moved from,
    // which leaves the dropped one's title readable.
    bool const incoming_kept = incoming.surface == kDesktopSurface;
    SessionRecord kept = incoming_kept ? std::move(incoming) : std::move(existing);
    SessionRecord const& dropped = incoming_kept ? existing : incoming;
    if (!has_title(kept) && has_title(dropped))
        kept.title = dropped.title;
    kept.wait_items = std::move(items);
    if (scheduled)
        kept.origin = kScheduled;
    kept.updated = updated;
    kept.asks_are_offers = offers;
    return kept;
}

class WalkRecords {
public:
    void add(SessionRecord record)
    {
        // Both records have the same id, so the merged one can stay in its slot and the index
        // entry remains right.
        if (auto found = m_index.find(record.id); found != m_index.end()) {
            auto& existing = m_records[found->second];
            existing = merged(std::move(existing), std::move(record));
            return;
        }
        m_index.emplace(record.id, m_records.size());
        m_records.push_back(std::move(record));
        // The new record is in place before the oldest is chosen, so it can itself be the one that
        // goes.
        if (m_records.size() > kKeptRecords)
            drop_oldest();
    }

    // Leaves m_index pointing at records that are gone, so this has to be the last call on the
    // object.
    std::vector<SessionRecord> take() { return std::move(m_records); }

    // Whether a transcript record of this id and time would be dropped as
    // soon as it was added: the walk is full, the id is not among its
    // records, and the record would be older than every one of them.
    bool would_drop(std::string_view id, double source_ts) const
    {
        if (m_records.size() < kKeptRecords || m_index.contains(std::string(id)))
            return false;
        // Strictly older only: at equal times drop_oldest decides by id, so such a record has to
        // be added to find out.
        return std::ranges::all_of(m_records, [&](SessionRecord const& kept) { return source_ts < kept.source_ts; });
    }

private:
    // The oldest record goes; the last one takes its place.
    void drop_oldest()
    {
        auto oldest = std::min_element(m_records.begin(), m_records.end(),
            [](SessionRecord const& a, SessionRecord const& b) {
                // strong_order gives NaN a fixed place, while a plain < would break the ordering
                // that min_element needs. Among equal times the smallest id goes.
                auto const order = std::strong_order(a.source_ts, b.source_ts);
                return order != 0 ? order < 0 : a.id < b.id;
            });
        auto const slot = static_cast<std::size_t>(oldest - m_records.begin());
        // Erased before the move below, which overwrites the id that oldest points to.
        m_index.erase(oldest->id);
        // With the oldest at slot 5 of 513, the record at slot 512 moves to 5 and its index entry
        // follows. An oldest record that is already last is simply popped, which avoids moving it
        // onto itself.
        if (slot + 1 != m_records.size()) {
            m_records[slot] = std::move(m_records.back());
            m_index[m_records[slot].id] = slot;
        }
        m_records.pop_back();
    }

    std::vector<SessionRecord> m_records;
    // Maps each id to its position in m_records; add and drop_oldest have to change both together.
    std::unordered_map<std::string, std::size_t> m_index;
};

// Reads the files into records; false when one of them gave none.
bool read_todays_records(std::vector<SessionFile> const& files, RecordCache& cache, WalkRecords& records)
{
    bool all_usable = true;
    std::uint64_t budget = kWalkByteBudget;
    for (auto const& file : files) {
        bool const desktop = file.path.ends_with(".json");
        // A negative size is taken as 0, since the cast alone would make it huge.
        auto const size = static_cast<std::uint64_t>(std::max<std::int64_t>(file.stamp.size, 0));
        // Decided before the read spends any budget. A transcript read on a short budget may lack
        // its head or tail, and caching that would keep the gaps until the file changes. A desktop
        // file that does not fit the budget gives no record at all, so it needs no such test.
        bool const cacheable = desktop || budget >= std::min(size, kCacheableTail) + kCacheableSlack;
        // Files come newest first: once the walk keeps its full number of
        // records, a transcript older than all of them would be read only
        // to be dropped again.
        auto const name = file_name_of(file.path);
        // Only transcripts can be passed over, because their file name is their id; a desktop file
        // has to be opened to learn its own. A file passed over here does not count as unusable.
        if (!desktop && name.ends_with(".jsonl")
            && records.would_drop(name.substr(0, name.size() - 6), static_cast<double>(file.stamp.modified_ns) / 1e9))
            continue;
        // A hit costs no byte budget, so unchanged files leave more of it for the changed ones.
        if (auto hit = cache.records.find(file.path, file.stamp)) {
            records.add(std::move(*hit));
            continue;
        }
        DesktopSessionRead how {desktop ? SessionFileKind::Desktop : SessionFileKind::Transcript, false, true};
        auto record = claude_desktop_session(file.path, size, file.stamp.modified_ns, how, budget);
        if (!record) {
            all_usable = false;
            continue;
        }
        if (cacheable)
            cache.records.keep(file.path, file.stamp, *record);
        records.add(std::move(*record));
    }
    return all_usable;
}

// --- pid files of live Claude Code processes ---

// The session id of a pid file whose process is alive and is the one that
// wrote it.
std::optional<std::string> live_session_id(AgentStore const& store, json const& pid_file)
{
    auto pid = json_integer(member(pid_file, "pid"));
    // A pid alone proves little, because the system reuses them: the process has to be alive and
    // its start time has to agree with the pid file. Without a known start time there is no match.
    if (!pid || !pid_alive(store.evidence, *pid))
        return std::nullopt;
    auto starts = process_start_times(store.evidence, {*pid});
    auto start = starts.find(*pid);
    if (start == starts.end())
        return std::nullopt;
    // Looked up by hand so that an absent procStart stays a null pointer, distinct from one that
    // is present as JSON null.
    json const* proc_start = nullptr;
    if (pid_file.is_object()) {
        if (auto found = pid_file.find("procStart"); found != pid_file.end())
            proc_start = &*found;
    }
    auto ticks = process_start_ticks(store.evidence, {*pid});
    auto start_ticks = ticks.empty() ? std::nullopt : std::optional(ticks.begin()->second);
    if (!start_time_agrees(proc_start, start->second, start_ticks))
        return std::nullopt;
    return id_string(member(pid_file, "sessionId"));
}

// The record the pid file speaks of: the session's own, or the desktop
// session that hosts it.
SessionRecord* pid_file_target(std::vector<SessionRecord>& records, std::string const& session_id,
    json const& pid_file)
{
    // The first record in list order that matches either way is the answer. The pointer goes into
    // the vector, so adding a record can invalidate it.
    auto host = non_empty_string(member(pid_file, "hostSessionId"));
    for (auto& record : records) {
        if (record.id == session_id || (host && record.local_id && *record.local_id == *host))
            return &record;
    }
    return nullptr;
}

// Claude Code keeps the session's name in its pid file; it stands in for a
// title the session's own files did not give.
void take_pid_file_name(json const& pid_file, SessionRecord& record)
{
    if (has_title(record))
        return;
    if (auto name = non_empty_string(member(pid_file, "name")))
        record.title = clean_title(*name, kTitleLimit);
}

SessionRecord& live_target(std::vector<SessionRecord>& records, std::string const& session_id, json const& pid_file,
    std::string const& pid_path)
{
    if (auto* found = pid_file_target(records, session_id, pid_file))
        return *found;
    // A live session may have no record yet, for example when its own files were last changed
    // before midnight, so one is made from the pid file. The returned reference holds only until
    // the next record is added.
    auto record = new_session_record("claude", session_id);
    record.cli_id = session_id;
    record.title = std::string(kUntitled);
    record.account = kUnknownAccount;
    if (auto cwd = non_empty_string(member(pid_file, "cwd")))
        record.cwd = std::string(text::first_scalars(*cwd, kCwdCharLimit));
    record.source = pid_path;
    records.push_back(std::move(record));
    return records.back();
}

void mark_live(AgentStore const& store, std::string const& pid_path, std::vector<SessionRecord>& records)
{
    auto bytes = read_file_capped(pid_path, kPidFileCap);
    if (!bytes)
        return;
    auto pid_file = parse_json_value_lenient(*bytes);
    if (!pid_file)
        return;
    auto session_id = live_session_id(store, *pid_file);
    if (!session_id) {
        // A process killed outright leaves its pid file behind: no longer
        // live, it still names its session.
        auto left_id = id_string(member(*pid_file, "sessionId"));
        if (auto* record = left_id ? pid_file_target(records, *left_id, *pid_file) : nullptr)
            take_pid_file_name(*pid_file, *record);
        return;
    }
    auto& target = live_target(records, *session_id, *pid_file, pid_path);
    take_pid_file_name(*pid_file, target);
    auto const& status = member(*pid_file, "status");
    // Every status other than the string busy, a missing one included, leaves the session shown as
    // open.
    target.running = status.is_string() && status.get_ref<std::string const&>() == "busy";
    target.live = target.running ? "busy" : "open";
    // The scan time replaces the file time, so a live session sorts ahead of sessions whose files
    // last changed before the scan, however long it has been idle.
    target.source_ts = store.scan_time;
    if (auto wait = live_wait(*pid_file)) {
        // Set before the push, which makes the list non-empty. It is true when the session's files
        // gave no wait and the pid file is the only source of one.
        target.live_wait_only = target.wait_items.empty();
        target.wait_items.push_back({std::string(wait->kind), std::string(wait->text)});
    }
}

void mark_live_sessions(AgentStore const& store, std::vector<SessionRecord>& records)
{
    std::vector<SessionFile> pid_files;
    std::uint64_t budget = kPidFolderEntries;
    // Depth 0 keeps the walk to this one folder. Every stamp is accepted, because a process that
    // is still running may have written its file days ago.
    walk_session_files(store, store.claude_sessions_dir, 0, "", ".json", budget,
        [](FileStamp const&) { return true; }, pid_files);
    for (auto const& file : pid_files)
        mark_live(store, file.path, records);
}

// --- the page ---

void sort_newest_first(std::vector<SessionRecord>& records)
{
    // Has to run after mark_live_sessions, which changes source_ts and appends records. Equal
    // times are ordered by id, largest first.
    std::stable_sort(records.begin(), records.end(), [](SessionRecord const& a, SessionRecord const& b) {
        auto const order = std::strong_order(a.source_ts, b.source_ts);
        return order != 0 ? order > 0 : a.id > b.id;
    });
}

// The newest records and, behind them, the next stretch of the rest, so
// successive scans show everything in turn.
std::vector<SessionRecord> page_of(std::vector<SessionRecord> records, std::string const& key,
    std::vector<std::string>& notes)
{
    // Expects the records sorted newest first, since the leading rows are the pinned ones. A list
    // that fits on one page is returned whole and leaves the cursor alone.
    if (records.size() <= kPageRows)
        return records;
    add_note(notes, kDesktopRowCapNote);
    auto const n = records.size();
    std::size_t start = 0;
    std::size_t end = 0;
    {
        auto& cursors = page_cursors();
        std::lock_guard lock(cursors.lock);
        if (cursors.next_start.size() >= kCursorKeysKept)
            cursors.next_start.clear();
        auto cursor = cursors.next_start.try_emplace(key, kPinnedRows).first;
        // With 300 records the windows are rows 32 to 127, 128 to 223 and 224 to 299; the cursor
        // then stands at 300 and goes back to 32. n is above 128 here, so the window has at least
        // one row. A list that has shrunk past the cursor starts over in the same way.
        if (cursor->second >= n)
            cursor->second = kPinnedRows;
        start = cursor->second;
        end = std::min(start + kWindowRows, n);
        cursor->second = end;
    }
    std::vector<SessionRecord> page;
    page.reserve(kPinnedRows + (end - start));
    // start is never below kPinnedRows, so the two ranges do not overlap and no record is moved
    // twice.
    std::move(records.begin(), records.begin() + kPinnedRows, std::back_inserter(page));
    std::move(records.begin() + static_cast<std::ptrdiff_t>(start), records.begin() + static_cast<std::ptrdiff_t>(end),
        std::back_inserter(page));
    return page;
}

} // namespace

std::vector<SessionRecord> claude_desktop_metadata(AgentStore const& store, std::vector<std::string>& notes)
{
    auto files = todays_files(store, notes);
    auto& cache = record_cache();
    // The folder listing above runs without the lock. Reading, marking and paging run under it, so
    // a second scan waits here until the first has its page.
    std::lock_guard lock(cache.walk_lock);
    WalkRecords walk_records;
    if (!read_todays_records(files, cache, walk_records))
        add_note(notes, kDesktopUnusableFileNote);
    auto records = walk_records.take();
    mark_live_sessions(store, records);
    sort_newest_first(records);
    // The projects folder serves as the cursor key, so scans of stores with different projects
    // folders advance separately.
    return page_of(std::move(records), store.claude_projects, notes);
}

void clear_desktop_metadata_state_for_tests()
{
    auto& cache = record_cache();
    // Waits for a running scan to finish before anything is cleared.
    std::lock_guard cache_lock(cache.walk_lock);
    cache.records.clear();
    auto& cursors = page_cursors();
    std::lock_guard cursor_lock(cursors.lock);
    cursors.next_start.clear();
}

} // namespace vorna::scanner
