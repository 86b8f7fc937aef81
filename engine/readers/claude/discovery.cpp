#include "engine/readers/claude/discovery.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/text.h"
#include "engine/foundations/truthiness.h"
#include "engine/readers/claude/desktop.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vorna::scanner {

namespace {

using nlohmann::json;

void add_one(std::uint64_t& count)
{
    if (count != std::numeric_limits<std::uint64_t>::max())
        ++count;
}

// --- the cursor's JSON form ---

json stamp_to_json(std::optional<DiscoveryStamp> const& stamp)
{
    if (!stamp)
        return nullptr;
    return json::array({stamp->device, stamp->inode, stamp->modified_ns});
}

json frame_to_json(DiscoveryFrame const& frame)
{
    json object = json::object();
    object["depth"] = frame.depth;
    object["offset"] = frame.offset;
    object["path"] = frame.path;
    object["pending"] = frame.pending ? json(*frame.pending) : json(nullptr);
    object["stamp"] = stamp_to_json(frame.stamp);
    return object;
}

// The outer none means the value is malformed; null gives an absent stamp.
std::optional<std::optional<DiscoveryStamp>> stamp_of(json const& value)
{
    if (value.is_null())
        return std::optional<DiscoveryStamp> {};
    if (!value.is_array() || value.size() != 3)
        return std::nullopt;
    auto device = json_non_negative_integer(value[0]);
    auto inode = json_non_negative_integer(value[1]);
    auto modified = json_signed_integer(value[2]);
    if (!device || !inode || !modified)
        return std::nullopt;
    return std::optional<DiscoveryStamp>(DiscoveryStamp {*device, *inode, *modified});
}

std::optional<std::optional<std::string>> pending_of(json const& value)
{
    if (value.is_null())
        return std::optional<std::string> {};
    if (!value.is_string())
        return std::nullopt;
    return std::optional<std::string>(value.get<std::string>());
}

struct FrameParts {
    json const& path;
    json const& depth;
    json const& offset;
    json const& stamp;
    json const& pending;
};

std::optional<DiscoveryFrame> frame_from_parts(FrameParts const& parts)
{
    auto depth = json_non_negative_integer(parts.depth);
    auto offset = json_non_negative_integer(parts.offset);
    auto stamp = stamp_of(parts.stamp);
    auto pending = pending_of(parts.pending);
    if (!parts.path.is_string() || !depth || !offset || !stamp || !pending)
        return std::nullopt;
    DiscoveryFrame frame;
    frame.path = parts.path.get<std::string>();
    frame.depth = *depth;
    frame.offset = *offset;
    frame.stamp = *stamp;
    frame.pending = std::move(*pending);
    return frame;
}

// A missing "pending" or "stamp" reads as null, which means absent; a
// missing required member reads as null too, which none of them accepts.
std::optional<DiscoveryFrame> frame_from_json(json const& value)
{
    if (value.is_object())
        return frame_from_parts({member(value, "path"), member(value, "depth"), member(value, "offset"),
            member(value, "stamp"), member(value, "pending")});
    if (value.is_array() && value.size() == 5)
        return frame_from_parts({value[0], value[1], value[2], value[3], value[4]});
    return std::nullopt;
}

std::optional<Discovery> cursor_from_parts(json const& phase, json const& stack, json const* unavailable)
{
    auto phase_number = json_non_negative_integer(phase);
    if (!phase_number || !stack.is_array())
        return std::nullopt;
    Discovery cursor;
    cursor.phase = *phase_number;
    if (unavailable) {
        auto count = json_non_negative_integer(*unavailable);
        if (!count)
            return std::nullopt;
        cursor.unavailable = *count;
    }
    for (auto const& element : stack) {
        auto frame = frame_from_json(element);
        if (!frame)
            return std::nullopt;
        cursor.stack.push_back(std::move(*frame));
    }
    return cursor;
}

} // namespace

json discovery_to_json(Discovery const& cursor)
{
    json stack = json::array();
    for (auto const& frame : cursor.stack)
        stack.push_back(frame_to_json(frame));
    json object = json::object();
    object["phase"] = cursor.phase;
    object["stack"] = std::move(stack);
    object["unavailable"] = cursor.unavailable;
    return object;
}

std::optional<Discovery> discovery_from_json(json const& value)
{
    if (value.is_object()) {
        auto unavailable = value.find("unavailable");
        return cursor_from_parts(member(value, "phase"), member(value, "stack"),
            unavailable == value.end() ? nullptr : &*unavailable);
    }
    if (value.is_array() && (value.size() == 2 || value.size() == 3))
        return cursor_from_parts(value[0], value[1], value.size() == 3 ? &value[2] : nullptr);
    return std::nullopt;
}

std::optional<json> parse_discovery_cursor(std::string_view text)
{
    return parse_json_strict(text);
}

// ---------------------------------------------------------------------------
// The walk

namespace {

struct DiscoveryRoots {
    std::string desktop;
    std::string projects;
};

DiscoveryRoots roots_of(AgentStore const& store)
{
    return {join_path(store.claude_desktop_dir, "claude-code-sessions"), store.claude_projects};
}

bool under_root(std::string const& path, std::string const& root)
{
    return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

bool frame_valid(DiscoveryFrame const& frame, DiscoveryRoots const& roots)
{
    if (frame.path.size() > discovery::kMaxFramePath || frame.depth > discovery::kMaxDepth)
        return false;
    if (!under_root(frame.path, roots.desktop) && !under_root(frame.path, roots.projects))
        return false;
    if (!frame.pending)
        return true;
    return frame.pending->size() <= discovery::kMaxPendingPath && paths::dirname(*frame.pending) == frame.path;
}

bool cursor_valid(Discovery const& cursor, DiscoveryRoots const& roots)
{
    return cursor.phase <= 2 && cursor.stack.size() <= discovery::kMaxFrames
        && std::all_of(cursor.stack.begin(), cursor.stack.end(),
            [&](DiscoveryFrame const& frame) { return frame_valid(frame, roots); });
}

// The saved cursor, or a fresh one. Only a cursor that decodes but fails
// validation is worth a note: the others are simply absent or foreign.
Discovery read_cursor(std::optional<json>& saved, DiscoveryRoots const& roots, std::vector<std::string>& notes)
{
    auto value = std::exchange(saved, std::nullopt);
    if (!value)
        return {};
    std::size_t text_size = 0;
    try {
        text_size = value->dump().size();
    } catch (...) {
        return {};
    }
    if (text_size > discovery::kMaxCursorText)
        return {};
    auto decoded = discovery_from_json(*value);
    if (!decoded)
        return {};
    if (!cursor_valid(*decoded, roots)) {
        notes.emplace_back(discovery::kNoteCursorReset);
        return {};
    }
    return std::move(*decoded);
}

// None when a path is not valid UTF-8, so the caller can always write it.
std::optional<json> write_cursor(Discovery const& cursor)
{
    auto value = discovery_to_json(cursor);
    try {
        (void)value.dump();
    } catch (...) {
        return std::nullopt;
    }
    return value;
}

bool name_taken(std::uint64_t phase, std::string_view name)
{
    if (phase == 0)
        return name.size() >= 6 && name.starts_with("local_") && name.ends_with(".json");
    return name.ends_with(".jsonl");
}

FileStamp listing_stamp(std::optional<DiscoveryStamp> const& stamp)
{
    FileStamp result;
    if (stamp) {
        result.device = static_cast<std::int64_t>(stamp->device);
        result.inode = stamp->inode;
        result.modified_ns = stamp->modified_ns;
    }
    return result;
}

class DiscoveryWalk {
public:
    DiscoveryWalk(AgentStore const& store, DiscoveryRoots roots, Discovery cursor, std::vector<std::string>& notes,
        bool older_history)
        : m_guard(store.read_guard)
        , m_roots(std::move(roots))
        , m_cursor(std::move(cursor))
        , m_notes(notes)
        , m_older_history(older_history)
    {
    }

    // Steps until the call has its records, runs out of entries or finishes
    // the last root; a step may also stop it. A limit of 0 takes no step, so
    // the call never gives more records than asked for.
    void run(std::size_t limit)
    {
        if (m_cursor.phase < 2 && limit > 0) {
            while (step() == Flow::Go && m_records.size() < limit && m_entry_budget > 0 && m_cursor.phase < 2) {
            }
        }
        if (m_entry_budget == 0)
            note(discovery::kNoteEntryBudget);
    }

    Discovery const& cursor() const { return m_cursor; }
    std::vector<SessionRecord> take_records() && { return std::move(m_records); }

private:
    enum class Flow { Go, Stop };

    Flow step()
    {
        if (m_cursor.stack.empty())
            push_root();
        if (!top().checked && !check_top())
            return Flow::Go;
        if (auto pending = std::exchange(top().pending, std::nullopt))
            return handle_file(*pending);
        return read_next_entry();
    }

    void push_root()
    {
        bool desktop = m_cursor.phase == 0;
        push(desktop ? m_roots.desktop : m_roots.projects, desktop ? 2 : 1);
    }

    // Compares the top frame with its folder; false when the frame was popped.
    bool check_top()
    {
        auto& frame = top();
        if (!permits(frame.path)) {
            count_unavailable();
            note(discovery::kNoteStoreRefused);
            pop();
            return false;
        }
        auto stamp = file_stamp(frame.path);
        if (!stamp || stamp->is_regular) {
            if (kind_of(frame.path) != PathKind::Missing)
                count_unavailable();
            pop();
            return false;
        }
        DiscoveryStamp now {static_cast<std::uint64_t>(stamp->device), stamp->inode, stamp->modified_ns};
        if (frame.stamp && *frame.stamp != now) {
            frame.offset = 0;
            frame.pending.reset();
            note(discovery::kNoteFolderChanged);
        }
        frame.stamp = now;
        frame.checked = true;
        return true;
    }

    Flow read_next_entry()
    {
        auto& frame = top();
        using Kind = CachedListingStep::Kind;
        auto next = permits(frame.path) ? cached_dir_listing(discovery::kListingLabel, frame.path, frame.offset,
                                              listing_stamp(frame.stamp), m_entry_budget)
                                        : CachedListingStep {Kind::Failure, frame.offset, {}};
        switch (next.kind) {
        case Kind::Failure:
            count_unavailable();
            note(discovery::kNoteFolderUnavailable);
            pop();
            return Flow::Go;
        case Kind::BudgetUsedUp:
            return Flow::Stop;
        case Kind::End:
            pop();
            return Flow::Go;
        case Kind::Unreadable:
            frame.offset = next.next_offset;
            count_unavailable();
            return Flow::Go;
        case Kind::Entry:
            break;
        }
        frame.offset = next.next_offset;
        return take_entry(next.entry);
    }

    Flow take_entry(DirEntry const& entry)
    {
        if (!text::is_valid_utf8(entry.name) || entry.name.starts_with('.'))
            return Flow::Go;
        auto child = join_path(top().path, entry.name);
        auto kind = entry.kind;
        if (kind == PathKind::Symlink) {
            if (!permits(child)) {
                count_unavailable();
                return Flow::Go;
            }
            kind = kind_of(child);
        }
        if (kind == PathKind::Folder)
            enter_folder(std::move(child));
        else if (kind == PathKind::File && name_taken(m_cursor.phase, entry.name))
            return handle_file(child);
        return Flow::Go;
    }

    void enter_folder(std::string child)
    {
        auto depth = top().depth;
        if (depth == 0)
            return;
        if (child.size() > discovery::kMaxFramePath) {
            count_unavailable();
            note(discovery::kNoteOversizedPath);
            return;
        }
        push(std::move(child), depth - 1);
    }

    Flow handle_file(std::string const& path)
    {
        if (!permits(path)) {
            count_unavailable();
            return Flow::Go;
        }
        auto stamp = file_stamp(path);
        if (!stamp || !stamp->is_regular) {
            count_unavailable();
            return Flow::Go;
        }
        auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(stamp->size, 0));
        bool desktop = m_cursor.phase == 0;
        if (exceeds_byte_budget(size, desktop)) {
            top().pending = path;
            return Flow::Stop;
        }
        DesktopSessionRead how;
        how.kind = desktop ? SessionFileKind::Desktop : SessionFileKind::Transcript;
        how.skip_head = true;
        how.read_tail = m_older_history;
        auto record = claude_desktop_session(path, size, stamp->modified_ns, how, m_byte_budget);
        if (record) {
            m_records.push_back(std::move(*record));
        } else {
            count_unavailable();
            note(discovery::kNoteUnreadableFile);
        }
        if (m_notes.size() > discovery::kMaxNotes)
            m_notes.resize(discovery::kMaxNotes);
        return Flow::Go;
    }

    // Whether the file must wait for the next call's budget. Transcripts
    // read without their tail are not held back.
    bool exceeds_byte_budget(std::uint64_t size, bool desktop) const
    {
        if (desktop)
            return size + 1 > m_byte_budget && size <= discovery::kLargestDesktopFile;
        if (m_older_history)
            return std::min(size, discovery::kTranscriptNeedCap) > m_byte_budget;
        return false;
    }

    bool permits(std::string const& path) const { return m_guard && guard_permits(*m_guard, path); }
    PathKind kind_of(std::string const& path) const
    {
        return m_guard ? guard_kind(*m_guard, path) : PathKind::Missing;
    }

    DiscoveryFrame& top() { return m_cursor.stack.back(); }
    void push(std::string path, std::uint64_t depth)
    {
        DiscoveryFrame frame;
        frame.path = std::move(path);
        frame.depth = depth;
        m_cursor.stack.push_back(std::move(frame));
    }
    void pop()
    {
        m_cursor.stack.pop_back();
        if (m_cursor.stack.empty())
            ++m_cursor.phase;
    }
    void count_unavailable() { add_one(m_cursor.unavailable); }
    void note(std::string_view text) { m_notes.emplace_back(text); }

    std::shared_ptr<ReadGuard> m_guard;
    DiscoveryRoots m_roots;
    Discovery m_cursor;
    std::vector<std::string>& m_notes;
    bool m_older_history = false;
    std::uint64_t m_entry_budget = discovery::kEntryBudget;
    std::uint64_t m_byte_budget = discovery::kByteBudget;
    std::vector<SessionRecord> m_records;
};

} // namespace

std::vector<SessionRecord> discover_claude(AgentStore const& store, std::size_t limit,
    std::vector<std::string>& notes, std::optional<json>& cursor, bool older_history)
{
    auto roots = roots_of(store);
    auto saved = read_cursor(cursor, roots, notes);
    DiscoveryWalk walk(store, std::move(roots), std::move(saved), notes, older_history);
    walk.run(limit);
    cursor = write_cursor(walk.cursor());
    return std::move(walk).take_records();
}

// ---------------------------------------------------------------------------
// Transcript lookup by session id

namespace {

struct ProjectsFolder {
    ReadGuard& guard;
    std::string const& path;
    std::string root_prefix; // its resolved text and "/"
};

bool stays_inside(ProjectsFolder const& projects, std::string const& path)
{
    return guard_resolve(projects.guard, path).resolved.starts_with(projects.root_prefix);
}

void take_transcript(ProjectsFolder const& projects, std::string const& folder, std::string const& name,
    std::set<std::string> const& wanted, std::map<std::string, std::string>& found)
{
    constexpr std::string_view kEnding = ".jsonl";
    if (!text::is_valid_utf8(name) || name.size() < kEnding.size() || !name.ends_with(kEnding))
        return;
    auto id = name.substr(0, name.size() - kEnding.size());
    if (!wanted.contains(id))
        return;
    auto path = join_path(folder, name);
    if (guard_permits(projects.guard, path) && stays_inside(projects, path)
        && guard_kind(projects.guard, path) == PathKind::File)
        found.insert_or_assign(std::move(id), std::move(path));
}

void search_project_folder(ProjectsFolder const& projects, std::string const& name,
    std::set<std::string> const& wanted, std::uint64_t& budget, std::map<std::string, std::string>& found)
{
    auto folder = join_path(projects.path, name);
    if (!guard_permits(projects.guard, folder) || !stays_inside(projects, folder))
        return;
    auto listing = read_dir_capped(folder, budget);
    if (!listing)
        return;
    budget -= std::min<std::uint64_t>(budget, listing->entries.size());
    for (auto const& entry : listing->entries)
        take_transcript(projects, folder, entry.name, wanted, found);
}

} // namespace

TranscriptSearch find_claude_transcripts(AgentStore const& store, std::set<std::string> const& wanted)
{
    TranscriptSearch result;
    if (wanted.empty()) {
        result.complete = true;
        return result;
    }
    if (!store.read_guard)
        return result;
    auto& guard = *store.read_guard;
    auto const& folder = store.claude_projects;
    if (!guard_permits(guard, folder) || guard_kind(guard, folder) != PathKind::Folder)
        return result;
    ProjectsFolder projects {guard, folder, guard_resolve(guard, folder).resolved + "/"};
    auto listing = read_dir_capped(folder, kTranscriptSearchEntryBudget);
    if (!listing)
        return result;
    std::uint64_t budget = kTranscriptSearchEntryBudget - listing->entries.size();
    for (auto const& entry : listing->entries) {
        if (budget == 0)
            return result;
        if (result.found.size() == wanted.size()) {
            result.complete = true;
            return result;
        }
        if (text::is_valid_utf8(entry.name) && !entry.name.starts_with('.'))
            search_project_folder(projects, entry.name, wanted, budget, result.found);
    }
    result.complete = budget > 0 || result.found.size() == wanted.size();
    return result;
}

} // namespace vorna::scanner
