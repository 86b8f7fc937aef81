/*
 * Turns three kinds of evidence about a session, its desktop entry, its transcript and the pid
 * file of a live process, into one SessionRecord per session id. claude_sessions gathers the
 * evidence through job_context, merges the ids it finds and runs claude_session_job for each,
 * either on the calling thread or in the pool. That job looks up what belongs to the id and hands
 * it to scan_claude_session, which can drop a session for its origin or its age. The context is
 * complete before the first job starts and reaches the jobs as const. link_parents comes last
 * because it needs the finished list.
 */
#include "engine/readers/claude/session.h"

#include "engine/foundations/created_at.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/procs.h"
#include "engine/foundations/side_by_side.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stamp_cache.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/truthiness.h"
#include "engine/foundations/worker_pool.h"
#include "engine/readers/claude/records.h"
#include "engine/readers/claude/transcript.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vorna::scanner {

namespace {

using nlohmann::json;

constexpr std::string_view kHuman = "human";
constexpr std::string_view kBusy = "busy";
// Compared with starts_with, so whatever follows these words in the message does not matter.
constexpr std::string_view kInterruptedPrefix = "[Request interrupted";

// A reply or tool result should follow a prompt within this long; after it
// the turn counts as stopped.
constexpr double kStoppedAfterSeconds = 300;
// Clocks of other machines and file systems drift: times this far ahead of
// now are still believed.
constexpr double kFutureSlackSeconds = 60;
// A sub-agent waiting on a tool may stay silent longer than one replying.
constexpr double kSubagentToolSeconds = 900;
constexpr double kSubagentReplySeconds = 300;
constexpr std::uint64_t kSubagentWindow = 65'536;
// Checked after each window, so it can be overshot by part of one: 15 full windows make 983,040
// bytes, still under the budget, and the 16th brings the total to 1,048,576 and ends the search.
constexpr std::uint64_t kSubagentBudget = 1'000'000;

constexpr std::size_t kPidFileCap = 16'384;

// Handed to the JSON reader as fields to skip. A field that this reader needs, such as cwd or
// title, must not be added here.
constexpr std::array<std::string_view, 4> kBulkyDesktopFields = {
    "remoteMcpServersConfig",
    "promptAppendSnapshot",
    "enabledMcpTools",
    "toolSurfaceSnapshot",
};

bool is_text(json const& value, std::string_view text)
{
    return value.is_string() && value.get_ref<std::string const&>() == text;
}

bool is_optional_text(std::optional<json> const& value, std::string_view text)
{
    return value && is_text(*value, text);
}

// Treats an empty string like a missing value, so callers can fall back to the next source with a
// plain test of the optional.
std::optional<std::string> non_empty_text(json const& value)
{
    if (!value.is_string() || value.get_ref<std::string const&>().empty())
        return std::nullopt;
    return value.get<std::string>();
}

// The result points into the map, or is null when the key is absent. It holds only while that
// entry stays in the map, which is why the job context is not changed once jobs look things up in
// it.
template <class Map>
auto const* find_in(Map const& map, std::string const& key)
{
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// ---------------------------------------------------------------------------
// One session's facts

void apply_desktop_identity(SessionRecord& record, DesktopLocalEntry const* desktop, std::string const& id)
{
    // Without a desktop entry the id can only have come from a transcript name or a pid file, so
    // it is the CLI's id. With an entry, cli_id stays empty if the entry names none; job_context
    // then files the entry under its desktop id.
    if (!desktop) {
        record.cli_id = id;
        return;
    }
    record.local_id = desktop->session_id;
    record.cli_id = non_empty_text(member(desktop->json, "cliSessionId"));
    record.account = desktop->account_key;
}

void apply_desktop_facts(SessionRecord& record, json const& desktop)
{
    record.surface = "desktop";
    record.title = member(desktop, "title");
    auto const& cwd = member(desktop, "cwd");
    // An empty or missing cwd falls back to originCwd. If that gives no text either, record.cwd
    // stays empty and the transcript or the live process may still fill it.
    record.cwd = non_empty_text(is_truthy(cwd) ? cwd : member(desktop, "originCwd"));
    record.archived = is_truthy(member(desktop, "isArchived"));
    if (is_truthy(member(desktop, "scheduledTaskId")))
        record.origin = "scheduled";
    auto const& spawned_from = member(desktop, "spawnedFrom");
    auto const& parent = member(spawned_from, "sessionId");
    // A parent id that is truthy but not a string leaves parent empty, so link_parents passes the
    // record by, while the parent's title is still kept.
    if (spawned_from.is_object() && is_truthy(parent)) {
        record.parent = parent.is_string() ? std::optional(parent.get<std::string>()) : std::nullopt;
        record.spawned_from_title = member(spawned_from, "title");
    }
}

// The working folder known before the transcript's tail is read.
std::optional<std::string> early_working_folder(SessionRecord const& record, TranscriptHead const& head,
    json const* live)
{
    // Sources in order of preference: the desktop's folder, the transcript's head, then the live
    // process file. An empty folder in the head does not end the search; it falls through to the
    // live file.
    if (record.cwd)
        return record.cwd;
    if (head.cwd)
        if (auto cwd = non_empty_text(*head.cwd))
            return cwd;
    if (live)
        return non_empty_text(member(*live, "cwd"));
    return std::nullopt;
}

// The tests run from strongest to weakest and the first match wins, so a scheduled turn started
// through sdk-cli counts as "sdk". With no match the origin set so far, such as "scheduled" from
// the desktop entry, is kept.
std::string origin_from_head(std::string origin, TranscriptHead const& head, bool has_host)
{
    if (is_optional_text(head.entrypoint, "sdk-cli"))
        return "sdk";
    // The transcript says the desktop app started it, yet neither a desktop entry nor a live
    // process file was found for it.
    if (is_optional_text(head.entrypoint, "claude-desktop") && !has_host)
        return "orphan";
    if (is_optional_text(head.turn_origin, "scheduled"))
        return "scheduled";
    return origin;
}

bool in_temp_folder(ReadGuard& guard, std::string const& folder, TempFolderAnswers* answers)
{
    // The path is tested as written first, and resolved only if that fails, which also catches a
    // link leading into a temp folder.
    auto const ask = [&] { return is_temp_path(folder) || is_temp_path(guard_resolve(guard, folder).resolved); };
    if (!answers)
        return ask();
    // One lookup both finds a known answer and reserves the slot for a new one. The false is only
    // a placeholder until ask() has run, so a folder shared by many sessions is resolved once per
    // memo.
    auto [at, first] = answers->try_emplace(folder, false);
    if (first)
        at->second = ask();
    return at->second;
}

double created_seconds(DesktopLocalEntry const* desktop, TranscriptHead const& head)
{
    if (desktop) {
        auto const created = catalog::created_at_seconds(desktop->json);
        // A desktop entry without a usable creation time falls back to the start found in the
        // transcript's head.
        if (created > 0)
            return created;
    }
    return head.started;
}

void apply_findings(SessionRecord& record, TranscriptFindings const& findings,
    std::optional<std::string> const& working, double now)
{
    // A folder from the desktop entry stands. Otherwise the one in the findings is preferred to
    // the early guess, which serves only when the findings name none.
    if (!record.cwd) {
        auto from_findings = non_empty_text(findings.cwd);
        record.cwd = from_findings ? std::move(from_findings) : working;
    }
    record.model = findings.model;
    record.effort = findings.effort;
    if (record.account.empty())
        record.account = findings.account.value_or("unknown");
    // A time too far ahead is dropped rather than clamped. With now at 1000, an activity at 1060
    // is accepted and one at 1061 leaves updated as it was.
    if (findings.last_activity <= now + kFutureSlackSeconds)
        record.updated = findings.last_activity;
}

void apply_title(SessionRecord& record, TranscriptFindings const& findings, json const* live)
{
    // Falls through desktop title, transcript title and live process name by truthiness, so an
    // empty string counts as no title and the record always ends up with something to show.
    if (is_truthy(record.title))
        return;
    if (is_truthy(findings.title))
        record.title = findings.title;
    else if (live && is_truthy(member(*live, "name")))
        record.title = member(*live, "name");
    else
        record.title = "(untitled)";
}

// ---------------------------------------------------------------------------
// Wait items

std::optional<WaitItem> last_turn_item(TranscriptFindings const& findings, SessionRecord const& record, double now)
{
    // A busy process is still working on the turn, so silence in its transcript is no sign of a
    // stop.
    if (!findings.last_state || record.live == kBusy)
        return std::nullopt;
    auto const& state = *findings.last_state;
    // Reads record.updated, so apply_findings must have run before. The comparison is strict: with
    // updated at 1000, the turn is not yet stopped at 1300 but is at 1301.
    bool const long_silent = now - record.updated > kStoppedAfterSeconds;
    if (state == "prompt" && long_silent)
        return WaitItem {"stopped", "prompt sent, no reply recorded"};
    if (state == "tool_result" && long_silent)
        return WaitItem {"stopped", "stopped mid-task (no reply after tool result)"};
    // Unlike the two cases above, an interruption is reported at once, without waiting for the
    // silence to grow long.
    if (state == "interrupted")
        return WaitItem {"interrupted", "interrupted by you"};
    return std::nullopt;
}

void collect_wait_items(SessionRecord& record, DesktopLocalEntry const* desktop, TranscriptFindings const& findings,
    json const* live, double now)
{
    // The order of the list is fixed here: the desktop's early judgements, the transcript's items,
    // the desktop's late ones, the last turn, and the live process at the end. Items are appended
    // as they come, with no check for repeated kinds.
    std::vector<WaitItem> items;
    ClaudeJudgement judgement;
    if (desktop) {
        judgement = judge_claude_status(desktop->json);
        items = judgement_items(judgement.early);
    }
    for (auto const& [kind, detail] : findings.wait_items) {
        // When the desktop's summary is current, a question found in the transcript is shown as an
        // offer instead of an open ask. Without a desktop entry summary_current keeps its default
        // of false and kinds pass unchanged.
        bool const offered = judgement.summary_current && kind == "ask";
        items.push_back(WaitItem {offered ? "offer" : kind, detail});
    }
    for (auto& item : judgement_items(judgement.late))
        items.push_back(std::move(item));
    if (auto item = last_turn_item(findings, record, now))
        items.push_back(std::move(*item));
    if (live) {
        if (auto wait = live_wait(*live)) {
            // Must be set before the push below: it says whether the live process is the only
            // source that reports a wait, and after the push the list would never be empty.
            record.live_wait_only = items.empty();
            items.push_back(WaitItem {std::string(wait->kind), std::string(wait->text)});
        }
    }
    record.wait_items = std::move(items);
}

// ---------------------------------------------------------------------------
// Sub-agents

bool is_blank(std::string_view line)
{
    for (char c : line) {
        // The range from tab to carriage return covers tab, line feed, vertical tab, form feed and
        // carriage return, so together with the space these are the blanks accepted.
        if (c != ' ' && (c < '\t' || c > '\r'))
            return false;
    }
    return true;
}

// Yields the parsed record only for "user" and "assistant" types. Blank lines, broken JSON and
// other record types all give none, which tells the caller to try the line before.
std::optional<json> as_turn_record(std::string_view line)
{
    if (is_blank(line))
        return std::nullopt;
    auto value = parse_json_value_lenient(line);
    if (!value || !value->is_object())
        return std::nullopt;
    auto const& type = member(*value, "type");
    if (!is_text(type, "user") && !is_text(type, "assistant"))
        return std::nullopt;
    return value;
}

// The last turn record among the lines of buffer, tried from the last line
// backwards. With more_before the first line began before the buffer and
// is left for the next window.
std::optional<json> last_turn_record_in(std::string_view buffer, bool more_before)
{
    std::size_t end = buffer.size();
    for (;;) {
        // The test for 0 keeps end - 1 from wrapping round. For "a\nb\n" the first pass finds an
        // empty line after the last newline, the next takes "b", and the last finds no newline and
        // takes "a".
        auto const newline = end == 0 ? std::string_view::npos : buffer.rfind('\n', end - 1);
        bool const first_line = newline == std::string_view::npos;
        // This line's beginning lies in the window before, so parsing it now could fail on a
        // record that is in fact whole.
        if (first_line && more_before)
            return std::nullopt;
        std::size_t const begin = first_line ? 0 : newline + 1;
        if (auto record = as_turn_record(buffer.substr(begin, end - begin)))
            return record;
        if (first_line)
            return std::nullopt;
        // Ends the next search just before this newline, so each pass moves at least one byte
        // towards the front and the loop finishes.
        end = newline;
    }
}

// Reads the file from its end in windows until a turn record turns up, so a long transcript is not
// read whole. A failed open or read, an empty file or a spent budget gives none, which the caller
// takes as not active.
std::optional<json> last_subagent_record(std::string const& path)
{
    auto file = open_for_reading(path);
    auto size = file ? open_file_size(file->get()) : std::nullopt;
    if (!size || *size == 0)
        return std::nullopt;
    auto const& fd = *file;
    auto end = *size;
    std::uint64_t total = 0;
    std::string carry;
    for (;;) {
        auto const start = end > kSubagentWindow ? end - kSubagentWindow : 0;
        // Bytes before a failed read would pass for the end of the file.
        auto read = read_string_at(fd.get(), start, end - start);
        if (!read)
            return std::nullopt;
        auto& buffer = *read;
        // Taken before carry is appended, since the longer buffer would hide that fewer bytes came
        // back than were asked for.
        bool const short_read = buffer.size() < end - start;
        // The carried bytes are the start of the later window's text, so adding them at the end
        // makes the line cut by the window border whole again.
        buffer += carry;
        if (auto record = last_turn_record_in(buffer, start > 0))
            return record;
        total += end - start;
        // After a short read there is a gap between this window and the bytes before it, or the
        // file has shrunk, so the search stops instead of joining lines that do not meet.
        if (start == 0 || total >= kSubagentBudget || short_read)
            return std::nullopt;
        // Keeps the unfinished first line for the next round. If the window holds no newline, find
        // gives npos and the whole buffer is carried, so a line longer than one window still grows
        // until its start is reached.
        carry = buffer.substr(0, buffer.find('\n'));
        end = start;
    }
}

bool has_tool_use_item(json const& content)
{
    if (!content.is_array())
        return false;
    for (auto const& item : content) {
        if (item.is_object() && is_text(member(item, "type"), "tool_use"))
            return true;
    }
    return false;
}

bool subagent_active(json const& record, double age)
{
    auto const& message = member(record, "message");
    if (is_text(member(record, "type"), "assistant")) {
        // A tool call in the last reply earns the longer limit whatever the stop reason says. At
        // an age of 600 seconds such a sub-agent counts as active, while one in the middle of a
        // plain reply does not.
        if (has_tool_use_item(member(message, "content")))
            return age <= kSubagentToolSeconds;
        auto const& stop_reason = member(message, "stop_reason");
        // A missing or non-string stop reason means the reply was still being written. Any other
        // text than "tool_use" marks it as finished, and a finished sub-agent is inactive however
        // recent it is.
        bool const unfinished = !stop_reason.is_string() || is_text(stop_reason, "tool_use");
        return unfinished && age <= kSubagentReplySeconds;
    }
    auto const text = claude_message_text(record);
    if (text && text->starts_with(kInterruptedPrefix))
        return false;
    return age <= kSubagentReplySeconds;
}

// Whether a sub-agent of the session still works. Once one is found active
// the answer is known, so the rest are not read.
bool subagent_working(ReadGuard& guard, std::string const& transcript, double now)
{
    constexpr std::string_view kSuffix = ".jsonl";
    auto const name = file_name_of(transcript);
    if (!name.ends_with(kSuffix))
        return false;
    // The sub-agents lie in a folder named after the transcript: for p/abc.jsonl it is
    // p/abc/subagents.
    auto const session_folder = join_path(paths::dirname(transcript), name.substr(0, name.size() - kSuffix.size()));
    auto const folder = join_path(session_folder, "subagents");
    auto const resolution = guard_resolve(guard, folder);
    if (resolution.refused || guard_kind(guard, folder) != PathKind::Folder)
        return false;
    for (auto const& entry : guard::list_dir(guard, folder, ListOnly::Matching, "agent-", kSuffix)) {
        auto const path = join_path(resolution.resolved, entry);
        auto const stamp = file_stamp(path);
        if (!stamp || !stamp->is_regular)
            continue;
        double const age = now - static_cast<double>(stamp->modified_ns) / 1e9;
        // The longest limit subagent_active can grant is used as a first gate, so a file older
        // than that is passed over without being opened.
        if (age > kSubagentToolSeconds)
            continue;
        auto const last = last_subagent_record(path);
        if (last && subagent_active(*last, age))
            return true;
    }
    return false;
}

} // namespace

// Fills the record in stages, cheapest evidence first, so that an unwanted origin is turned away
// before the transcript's findings are fetched. A null desktop, transcript or live means that kind
// of evidence is absent. None is returned for a filtered origin, or for a session that is not live
// and older than the cutoff.
std::optional<SessionRecord> scan_claude_session(ReadGuard& guard, std::string const& id,
    DesktopLocalEntry const* desktop, std::string const* transcript, double now, double cutoff,
    json const* live, bool all_origins, SessionReadAids const& aids)
{
    auto const* listed = aids.listed;
    auto const* held = aids.held;
    auto record = new_session_record("claude", id);
    apply_desktop_identity(record, desktop, id);
    // An empty head, and below it empty findings, stand in when there is no transcript, so the
    // later steps need no null tests.
    static TranscriptHead const kNoHead;
    auto const kept_head = !transcript ? nullptr : held ? held->head : kept_transcript_head(*transcript, listed);
    auto const& head = kept_head ? *kept_head : kNoHead;
    if (desktop)
        apply_desktop_facts(record, desktop->json);
    auto const working = early_working_folder(record, head, live);
    record.origin = origin_from_head(record.origin, head, live || desktop);
    // Tested after the other origins and set over them, so a session in a temp folder is "tmp"
    // even if it was scheduled or started through the SDK.
    if (working && in_temp_folder(guard, *working, aids.temp_folders))
        record.origin = "tmp";
    if (!all_origins && record.origin != kHuman)
        return std::nullopt;

    static TranscriptFindings const kNoFindings;
    auto const kept_findings
        = !transcript ? nullptr : held ? held->findings : kept_transcript_findings(*transcript, listed);
    auto const& findings = kept_findings ? *kept_findings : kNoFindings;
    // Only a session still counted as human is moved to "sdk"; an origin settled earlier, such as
    // "tmp", is more specific and stays.
    if (is_text(findings.entrypoint, "sdk-cli") && record.origin == kHuman) {
        record.origin = "sdk";
        if (!all_origins)
            return std::nullopt;
    }
    // A transcript without a reply from the assistant, and with no desktop entry or live process
    // behind it, is no real session. This replaces the origin found so far.
    if (!live && !desktop && !findings.has_assistant) {
        record.origin = "empty";
        if (!all_origins)
            return std::nullopt;
    }

    apply_findings(record, findings, working, now);
    if (transcript)
        record.transcript = *transcript;
    auto const created = created_seconds(desktop, head);
    if (created > 0 && std::isfinite(created) && created <= now + kFutureSlackSeconds)
        record.created_ts = created;
    apply_title(record, findings, live);

    // A live session is kept however old its last activity. Otherwise the cutoff applies only when
    // an activity time is known: updated at 0 means unknown, and the session stays.
    if (live)
        record.live = is_text(member(*live, "status"), kBusy) ? "busy" : "open";
    else if (record.updated > 0 && record.updated < cutoff)
        return std::nullopt;
    // Needs record.live and record.updated, both set above, to judge the last turn.
    collect_wait_items(record, desktop, findings, live, now);
    record.running = record.live == kBusy;
    bool const idle_without_wait = live && !record.running && record.wait_items.empty();
    // An idle main process can still have sub-agents at work. Their files are read only here,
    // where nothing else explains the idleness, because listing and reading them costs more than
    // the checks before.
    if (idle_without_wait && transcript && subagent_working(guard, *transcript, now))
        record.running = true;
    return record;
}

namespace claude {

std::optional<SessionRecord> claude_session_job(ClaudeJobContext const& context, std::string const& id,
    SessionReadAids aids)
{
    if (!context.store.read_guard)
        return std::nullopt;
    auto const* desktop = find_in(context.desktop_by_id, id);
    auto const* transcript = find_in(context.transcripts, id);
    auto const* live = find_in(context.live_by_id, id);
    // A pid file may be known under a session id other than this one and still name the desktop
    // session as its host, so the host id is the second way to find it.
    if (!live && desktop)
        live = find_in(context.live_by_host, desktop->session_id);
    aids.listed = find_in(context.transcript_stamps, id);
    return scan_claude_session(*context.store.read_guard, id, desktop, transcript, context.store.scan_time,
        context.cutoff, live, context.all_origins, aids);
}

} // namespace claude

// ---------------------------------------------------------------------------
// The store's evidence

namespace {

// Values by key in the order keys were first met; a key met again replaces
// its value in place.
template <class Value>
struct FirstSeenOrder {
    // The values lie here in first-met order, and positions holds an index into this list for each
    // key. Indices stay right when the vector grows, where pointers would not.
    std::vector<std::pair<std::string, Value>> items;
    std::map<std::string, std::size_t> positions;

    void put(std::string key, Value value)
    {
        // The key is copied into the map, as it is still needed for the list. items.size() is the
        // index the new value will get; for a known key it is ignored and the old index comes
        // back.
        auto [at, inserted] = positions.try_emplace(key, items.size());
        if (inserted)
            items.emplace_back(std::move(key), std::move(value));
        else
            items[at->second].second = std::move(value);
    }
};

std::string last_element(std::string_view path)
{
    return std::string(file_name_of(path));
}

bool modified_since(std::string const& path, double cutoff)
{
    auto const modified = modified_seconds(path);
    return modified && *modified >= cutoff;
}

// The checks run from cheap to dear: modification time, parse, then the entry's own
// lastActivityAt. A file touched lately whose session has been quiet since before the cutoff is
// therefore left out.
std::optional<DesktopLocalEntry> read_desktop_entry(std::string const& path, double cutoff)
{
    if (!modified_since(path, cutoff))
        return std::nullopt;
    static StampCache<std::optional<json>> parsed(kStampCacheCapacity);
    auto value = parsed.get(path, [](std::string const& file) {
        return read_json_skipping_fields(file, kBulkyDesktopFields, kLargeFileCap);
    });
    if (!value || !value->is_object())
        return std::nullopt;
    auto const& last_activity = member(*value, "lastActivityAt");
    // lastActivityAt is in milliseconds and the cutoff in seconds: 5000 stands for second 5.
    if (!last_activity.is_number() || last_activity.get<double>() / 1000.0 < cutoff)
        return std::nullopt;
    auto const& session_id = member(*value, "sessionId");
    if (!session_id.is_string())
        return std::nullopt;
    auto const parent = paths::dirname(path);
    DesktopLocalEntry entry;
    entry.session_id = session_id.get<std::string>();
    // The key is made of the two folders above the file: root/A/B/local_x.json gives "A/B".
    entry.account_key = last_element(paths::dirname(parent)) + "/" + last_element(parent);
    entry.json = std::move(*value);
    return entry;
}

FirstSeenOrder<DesktopLocalEntry> desktop_entries(AgentStore const& store, double cutoff)
{
    auto const root = join_path(store.claude_desktop_dir, "claude-code-sessions");
    FirstSeenOrder<DesktopLocalEntry> entries;
    for (auto const& path : list_files_at_depth(*store.read_guard, root, 2, "local_", ".json")) {
        if (auto entry = read_desktop_entry(path, cutoff)) {
            // Copied out first, because the entry that holds it is moved away in the same call.
            auto session_id = entry->session_id;
            entries.put(std::move(session_id), std::move(*entry));
        }
    }
    return entries;
}

// A transcript changed since the cutoff, with its place in the listing.
struct RecentTranscript {
    std::int64_t modified_ns = 0;
    std::string path;
    // Counts only the files that pass the cutoff, in the order they were visited. The heap mixes
    // up the order of kept, and this number restores it.
    std::size_t listed = 0;
    FileStamp stamp;
};

// Newest first, as the desktop walk orders its files: by modification time,
// then the greater path.
bool newer(RecentTranscript const& a, RecentTranscript const& b)
{
    return a.modified_ns != b.modified_ns ? a.modified_ns > b.modified_ns : a.path > b.path;
}

// The cap newest transcripts changed since cutoff, by session id. They are
// chosen while the folders are listed, in a heap that never holds more than
// cap of them (its top the oldest kept, the first to make way), so a store
// full of recent transcripts costs no more than one with cap of them.
void take_recent_transcripts(ClaudeJobContext& context, AgentStore const& store, double cutoff, std::size_t cap,
    std::vector<std::string>& notes)
{
    constexpr std::string_view kSuffix = ".jsonl";
    std::vector<RecentTranscript> kept;
    std::size_t listed = 0;
    bool cut = false;
    if (store.listings)
        list_folders_ahead(*store.read_guard, store.claude_projects, 1, *store.listings, store.workers);
    visit_stamped_files_at_depth(*store.read_guard, store.claude_projects, 1, "", kSuffix, store.listings.get(),
        [&](ListedFile file) {
            auto const modified = file.stamp ? stamp_seconds(*file.stamp) : std::nullopt;
            if (!modified || *modified < cutoff)
                return;
            RecentTranscript candidate {file.stamp->modified_ns, std::move(file.path), listed++, *file.stamp};
            if (kept.size() < cap) {
                kept.push_back(std::move(candidate));
                // With newer in the place of "less than", the heap's front is the oldest entry.
                // For modification times 30, 10 and 20 it is 10, and a fourth file with 25 would
                // push that one out.
                std::push_heap(kept.begin(), kept.end(), newer);
                return;
            }
            cut = true;
            // A cap of 0 leaves kept empty, and front() must not be called then.
            if (kept.empty() || !newer(candidate, kept.front()))
                return;
            std::pop_heap(kept.begin(), kept.end(), newer);
            kept.back() = std::move(candidate);
            std::push_heap(kept.begin(), kept.end(), newer);
        });
    if (cut)
        notes.emplace_back(kRecentTranscriptCapNote);
    // Of two transcripts with one name, the one listed later stands for it.
    std::sort(kept.begin(), kept.end(),
        [](RecentTranscript const& a, RecentTranscript const& b) { return a.listed < b.listed; });
    for (auto& transcript : kept) {
        auto const name = file_name_of(transcript.path);
        auto id = std::string(name.substr(0, name.size() - kSuffix.size()));
        // The id is copied here and moved on the next line, so the stamp has to be stored first.
        // Both maps are overwritten together, which keeps stamp and path from the same file when a
        // name occurs twice.
        context.transcript_stamps[id] = transcript.stamp;
        context.transcripts[std::move(id)] = std::move(transcript.path);
    }
}

struct PidFile {
    std::int64_t pid = 0;
    json object;
};

std::optional<PidFile> read_pid_file(std::string const& path, ProcessEvidence const& evidence)
{
    auto const bytes = read_text_file(path, kPidFileCap);
    if (!bytes)
        return std::nullopt;
    auto object = parse_json_bytes(*bytes);
    if (!object || !object->is_object() || !is_truthy(member(*object, "pid")))
        return std::nullopt;
    // The truthiness test above already rules out a pid of 0 or null; this one also refuses values
    // that cannot be read as an integer.
    auto const pid = json_integer(member(*object, "pid"));
    if (!pid || !pid_alive(evidence, *pid))
        return std::nullopt;
    return PidFile {*pid, std::move(*object)};
}

// The pid files of live processes that really are the processes that wrote
// them (a reused pid has another start time), by session id.
FirstSeenOrder<json> live_pid_files(AgentStore const& store)
{
    std::vector<PidFile> alive;
    for (auto const& path : list_files_at_depth(*store.read_guard, store.claude_sessions_dir, 0, "", ".json")) {
        if (auto file = read_pid_file(path, store.evidence))
            alive.push_back(std::move(*file));
    }
    FirstSeenOrder<json> live;
    // Spares the lookup of process start times when no pid file belongs to a living process.
    if (alive.empty())
        return live;
    std::vector<std::int64_t> pids;
    for (auto const& file : alive)
        pids.push_back(file.pid);
    auto const start_times = process_start_times(store.evidence, pids);
    auto const start_ticks = process_start_ticks(store.evidence, pids);
    for (auto& file : alive) {
        // A process whose start time is not known cannot be matched to its file and is left out.
        // Missing ticks, by contrast, are passed on as none and do not rule the file out here.
        auto const start = start_times.find(file.pid);
        if (start == start_times.end())
            continue;
        auto const ticks = start_ticks.find(file.pid);
        auto const proc_start = file.object.find("procStart");
        if (!start_time_agrees(proc_start == file.object.end() ? nullptr : &*proc_start, start->second,
                ticks == start_ticks.end() ? std::nullopt : std::optional(ticks->second)))
            continue;
        if (auto session_id = non_empty_text(member(file.object, "sessionId")))
            live.put(std::move(*session_id), std::move(file.object));
    }
    return live;
}

ClaudeJobContext job_context(AgentStore const& store, bool all_origins, double cutoff, std::size_t transcript_cap,
    std::vector<std::string>& notes)
{
    ClaudeJobContext context;
    // The desktop's entries and the transcripts lie in folders of their own:
    // they are read side by side.
    StartedBeside<FirstSeenOrder<DesktopLocalEntry>> desktop_read(
        [&store, cutoff] { return desktop_entries(store, cutoff); });
    take_recent_transcripts(context, store, cutoff, transcript_cap, notes);
    auto desktop = desktop_read.take();
    auto live = live_pid_files(store);
    for (auto const& [session_id, object] : live.items) {
        // This pass copies the objects and must come before the next loop, which moves them out of
        // the list.
        if (auto host = non_empty_text(member(object, "hostSessionId")))
            context.live_by_host[*host] = object;
    }
    for (auto& [session_id, object] : live.items)
        context.live_by_id[session_id] = std::move(object);
    for (auto& [session_id, entry] : desktop.items) {
        // Filing the entry under the CLI's id brings it together with the transcript and pid file
        // of the same session. An entry that names no CLI session is kept under its desktop id.
        auto id = non_empty_text(member(entry.json, "cliSessionId")).value_or(session_id);
        context.desktop_by_id[std::move(id)] = std::move(entry);
    }
    context.store = store;
    context.cutoff = cutoff;
    context.all_origins = all_origins;
    return context;
}

// Every session id with evidence, in byte order.
std::vector<std::string> session_ids(ClaudeJobContext const& context)
{
    std::vector<std::string> ids;
    ids.reserve(context.desktop_by_id.size() + context.transcripts.size() + context.live_by_id.size());
    for (auto const& [id, entry] : context.desktop_by_id)
        ids.push_back(id);
    for (auto const& [id, path] : context.transcripts)
        ids.push_back(id);
    for (auto const& [id, object] : context.live_by_id)
        ids.push_back(id);
    std::ranges::sort(ids);
    // unique drops only neighbours that are equal, so it relies on the sort before it. An id with
    // all three kinds of evidence appears three times up to here and once after.
    auto const repeated = std::ranges::unique(ids);
    ids.erase(repeated.begin(), repeated.end());
    return ids;
}

void link_parents(std::vector<SessionRecord>& records)
{
    // Built in a pass of its own, since a child may come before its parent in the list. A record's
    // parent holds a desktop session id, so it is matched against local_id and translated to the
    // record's id.
    std::map<std::string, std::string> id_by_local_id;
    for (auto const& record : records) {
        if (record.local_id && !record.local_id->empty())
            id_by_local_id[*record.local_id] = record.id;
    }
    for (auto& record : records) {
        if (!record.parent)
            continue;
        // A parent that was filtered out or is too old is not in the map. The child is still
        // marked as spawned, only without a parent id.
        auto const* parent_id = find_in(id_by_local_id, *record.parent);
        record.spawned_from = SessionRecord::SpawnedFrom {
            "claude", parent_id ? std::optional(*parent_id) : std::nullopt};
    }
}

} // namespace

std::vector<SessionRecord> claude_sessions(AgentStore const& store, bool all_origins, double cutoff,
    std::vector<std::string>& notes, std::size_t transcript_cap)
{
    if (!store.read_guard)
        return {};
    auto const context = job_context(store, all_origins, cutoff, transcript_cap, notes);
    auto const ids = session_ids(context);
    // A session whose transcript readings are kept costs a few stats: such
    // sessions are read here, with the readings found in one look each, and
    // only the others are worth the pool's threads.
    std::vector<std::string> to_read;
    std::vector<std::optional<HeldTranscriptReadings>> held(ids.size());
    std::vector<bool> read_here(ids.size(), false);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto const* transcript = find_in(context.transcripts, ids[i]);
        if (transcript)
            held[i] = held_transcript_readings(*transcript, find_in(context.transcript_stamps, ids[i]));
        // A session without a transcript has no readings to fetch, so it too is handled on this
        // thread.
        read_here[i] = !transcript || held[i];
        if (!read_here[i])
            to_read.push_back(ids[i]);
    }
    auto const read_one = [](ClaudeJobContext const& evidence, std::string const& id) {
        return claude::claude_session_job(evidence, id);
    };
    auto results = run_scan_pool(to_read, context, read_one, store.workers);
    if (!results)
        return {};
    std::vector<SessionRecord> records;
    records.reserve(ids.size());
    // Pool results come in the order of to_read, which follows ids, so one iterator is enough to
    // merge them. With ids a, b, c and only b in the pool, the first result belongs to b.
    auto read = results->begin();
    TempFolderAnswers temp_folders;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::optional<SessionRecord> result;
        if (!read_here[i]) {
            result = std::move(*read++);
        } else {
            // As in the pool, a job that fails fails the whole list.
            try {
                // This loop runs on one thread, so its jobs can share the temp folder memo without
                // a lock; the pool's jobs are called without it.
                result = claude::claude_session_job(
                    context, ids[i], {.held = held[i] ? &*held[i] : nullptr, .temp_folders = &temp_folders});
            } catch (...) {
                return {};
            }
        }
        if (result)
            records.push_back(std::move(*result));
    }
    link_parents(records);
    return records;
}

std::vector<SessionRecord> claude_sessions(AgentStore const& store, bool all_origins, double cutoff)
{
    std::vector<std::string> notes;
    return claude_sessions(store, all_origins, cutoff, notes);
}

// Seconds since the epoch, or none when the file cannot be examined or its time lies before 1970.
std::optional<double> modified_seconds(std::string const& path)
{
    auto st = stat_path(path);
    if (!st || st->st_mtim.tv_sec < 0)
        return std::nullopt;
    return static_cast<double>(st->st_mtim.tv_sec) + static_cast<double>(st->st_mtim.tv_nsec) / 1e9;
}

std::optional<double> stamp_seconds(FileStamp const& stamp)
{
    constexpr std::int64_t billion = 1'000'000'000;
    if (stamp.modified_ns < 0)
        return std::nullopt;
    // Whole seconds and the rest are converted apart, as in modified_seconds, so both functions
    // compute a time in the same way: 1,500,000,000 ns becomes 1 + 0.5 = 1.5.
    return static_cast<double>(stamp.modified_ns / billion) + static_cast<double>(stamp.modified_ns % billion) / 1e9;
}

} // namespace vorna::scanner
