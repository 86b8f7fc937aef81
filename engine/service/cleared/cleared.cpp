/*
 * Keeps the marks of cleared sessions in memory and in a JSON file. The file is read once, on
 * first use, and the resulting FileLoadState decides what a later save may do: write, set the
 * original aside first, or refuse. Changes run on a working copy under lists_lock, and the store
 * takes that copy over only after the save has succeeded. After a scan, marks are removed from
 * sessions that show activity later than their cut-off.
 */
#include "engine/service/cleared/cleared.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/json_equal.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/store.h"
#include "engine/service/store/hidden.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <limits>
#include <sys/stat.h>
#include <vector>

namespace vorna::cleared {

using nlohmann::json;

namespace {

// The object form {"at", "last", ...} or the older pair [at, last].
std::optional<Mark> read_mark(json const& value)
{
    // Both {"at":5,"last":3} and [5,3] give Mark {5, 3}. Other members of the object form are
    // ignored here, but they make the later comparison with the file fail, as does the pair form.
    json const* at = nullptr;
    json const* last = nullptr;
    if (value.is_object()) {
        auto found_at = value.find("at");
        auto found_last = value.find("last");
        if (found_at == value.end() || found_last == value.end())
            return std::nullopt;
        at = &*found_at;
        last = &*found_last;
    } else if (value.is_array() && value.size() == 2) {
        at = &value[0];
        last = &value[1];
    } else {
        return std::nullopt;
    }
    auto at_ms = scanner::json_signed_integer(*at);
    auto last_ms = scanner::json_signed_integer(*last);
    if (!at_ms || !last_ms)
        return std::nullopt;
    return Mark {*at_ms, *last_ms};
}

bool keepable(std::string const& key, Mark const& mark)
{
    // last is not checked, because cut_off gives zero and negative values a meaning of their own.
    return !key.empty() && key.size() <= kClearedKeyMaxBytes && mark.at > 0;
}

// The value a save would write, for comparing with the file as read.
json marks_value(ClearedMarks const& marks)
{
    // Must hold the same members and values as marks_text. If only one of them changed, files
    // saved by this code would be read back as ReadInPart and set aside at the next change.
    json sessions = json::object();
    for (auto const& [key, mark] : marks.sessions)
        sessions[key] = json {{"at", mark.at}, {"last", mark.last}};
    return json {{"version", marks.version}, {"revision", marks.revision}, {"sessions", std::move(sessions)}};
}

// The marks' text in one pass over the sorted map; the members keep their
// fixed order, which a sorted JSON object would lose and an ordered one
// would pay for with a search per member. Throws json::exception for a key
// that is not UTF-8 unless bad bytes are replaced.
std::string marks_text(ClearedMarks const& marks, bool pretty, json::error_handler_t bad_bytes)
{
    // Gives a newline and two spaces per depth, or nothing in compact form. One mark then reads
    // {"version":1,"revision":4,"sessions":{"a":{"at":9,"last":7}}}.
    auto const line = [pretty](int depth) { return pretty ? "\n" + std::string(2 * depth, ' ') : std::string(); };
    std::string const colon = pretty ? ": " : ":";
    std::string out = "{" + line(1) + "\"version\"" + colon + std::to_string(marks.version) + "," + line(1)
        + "\"revision\"" + colon + std::to_string(marks.revision) + "," + line(1) + "\"sessions\"" + colon + "{";
    bool first = true;
    for (auto const& [key, mark] : marks.sessions) {
        out += first ? "" : ",";
        first = false;
        // Keys are dumped as JSON strings to get their quotes and escapes; the numbers need
        // neither.
        out += line(2) + json(key).dump(-1, ' ', false, bad_bytes) + colon + "{";
        out += line(3) + "\"at\"" + colon + std::to_string(mark.at) + ",";
        out += line(3) + "\"last\"" + colon + std::to_string(mark.last) + line(2) + "}";
    }
    // Without sessions the closing brace follows directly, so the pretty form shows {} and not an
    // empty block.
    out += (marks.sessions.empty() ? "" : line(1)) + "}" + line(0) + "}";
    return out;
}

bool exists_now(std::string const& path)
{
    // Links are not followed, so a link whose target is gone still counts as something to set
    // aside.
    return scanner::stat_path(path, scanner::FollowLinks::No).has_value();
}

void log_line(ClearedAccess const& access, std::string const& line)
{
    if (access.log)
        access.log(line);
}

void ensure_loaded(ClearedAccess const& access)
{
    load_cleared_marks(access.store, access.log);
}

} // namespace

std::int64_t cut_off(Mark const& mark)
{
    // A mark with at 100 and last 80 cuts off at 80; with last 0 it falls back to 100.
    return mark.last > 0 ? mark.last : mark.at;
}

bool through(Mark const& mark, std::int64_t last_ms)
{
    // The cut-off itself is included: against a cut-off of 80, 80 is covered and 81 is not. A
    // session without a usable time counts as covered, so it cannot undo a mark.
    return last_ms <= 0 || last_ms <= cut_off(mark);
}

void keep_newest_marks(std::map<std::string, Mark>& marks)
{
    if (marks.size() <= kClearedMarkCap)
        return;
    std::vector<std::pair<std::int64_t, std::string_view>> order;
    order.reserve(marks.size());
    for (auto const& [key, mark] : marks)
        order.emplace_back(mark.at, key);
    auto const excess = marks.size() - kClearedMarkCap;
    // Puts the excess smallest pairs in front without sorting the rest. Pairs compare by at and
    // then by key, so among equally old marks the one with the smaller key goes first and the
    // outcome is repeatable.
    std::ranges::nth_element(order, order.begin() + static_cast<std::ptrdiff_t>(excess));
    std::vector<std::string> dropped;
    dropped.reserve(excess);
    // The views in order point into the map's own keys, so the names are copied before the first
    // erase frees any of them.
    for (std::size_t n = 0; n < excess; ++n)
        dropped.emplace_back(order[n].second);
    for (auto const& key : dropped)
        marks.erase(key);
}

std::string cleared_marks_answer(ClearedMarks const& marks)
{
    // Replacing bad bytes means that a key that is not UTF-8 cannot make the answer fail, unlike
    // the strict text used for saving.
    return marks_text(marks, false, json::error_handler_t::replace);
}

std::uint64_t next_revision(std::uint64_t revision)
{
    // Stays at the maximum, as wrapping to 0 would make a newer list look older.
    return revision == std::numeric_limits<std::uint64_t>::max() ? revision : revision + 1;
}

ClearedLoad read_cleared_file(std::string const& path)
{
    ClearedLoad load;
    auto bytes = store::read_list_file(path);
    if (!bytes) {
        // Only a file that does not exist is Absent. Any other read error is Unreadable, so a
        // later save first tries to keep what is there.
        auto const absent = store::file_error_kind_of(bytes.error()) == store::file_error_kind(ENOENT);
        load.state = absent ? FileLoadState::Absent : FileLoadState::Unreadable;
        return load;
    }
    auto parsed = scanner::parse_json_value_lenient(*bytes);
    if (!parsed || !parsed->is_object()) {
        load.state = FileLoadState::Unreadable;
        return load;
    }
    json file = std::move(*parsed);

    if (auto revision = file.find("revision"); revision != file.end())
        load.marks.revision = scanner::json_non_negative_integer(*revision).value_or(0);
    if (auto sessions = file.find("sessions"); sessions != file.end() && sessions->is_object()) {
        for (auto const& [key, value] : sessions->items()) {
            auto mark = read_mark(value);
            // Unusable entries are skipped one by one, so a bad mark does not cost the others.
            if (mark && keepable(key, *mark))
                load.marks.sessions.emplace(key, *mark);
        }
    }
    // Trimming comes before the comparison below, so a file with more than kClearedMarkCap marks
    // counts as read in part and its original is kept.
    keep_newest_marks(load.marks.sessions);

    auto version = file.find("version");
    // Tested after the marks are loaded, so a newer file's readable marks still take effect
    // although it will not be written.
    if (version != file.end() && scanner::json_non_negative_integer(*version).value_or(0) >= 2) {
        load.state = FileLoadState::Newer;
        return load;
    }
    // Any difference between the file and what a save would write, such as a skipped mark, an
    // unknown member or the pair form, means that saving would lose something.
    bool whole = scanner::json_strict_equal(marks_value(load.marks), file);
    load.state = whole ? FileLoadState::Whole : FileLoadState::ReadInPart;
    return load;
}

std::optional<std::string_view> load_state_line(FileLoadState state)
{
    switch (state) {
    case FileLoadState::ReadInPart:
        return "cleared.json was read in part: the original is kept aside at the next Clear";
    case FileLoadState::Unreadable:
        return "cleared.json could not be read: it is kept as it is until the next Clear, then set aside";
    case FileLoadState::Newer:
        return "cleared.json was written by a newer version: read, never written";
    default:
        return std::nullopt;
    }
}

Result<std::string> cleared_marks_text(ClearedMarks const& marks)
{
    try {
        // Strict handling turns a key that is not UTF-8 into a failed save; replacing its bytes
        // would store a different key.
        return marks_text(marks, true, json::error_handler_t::strict) + "\n";
    } catch (json::exception const& error) {
        return fail(error.what());
    }
}

Result<std::optional<std::string>> save_cleared_marks(std::string const& path, ClearedMarks const& marks,
    FileLoadState state, double now_seconds)
{
    // Refused before anything on disk is touched.
    if (state == FileLoadState::Newer)
        return fail(std::string(kClearedNewerRefused));

    std::optional<std::string> kept_aside;
    bool damaged = state == FileLoadState::ReadInPart || state == FileLoadState::Unreadable;
    // The copy has to succeed before the original is overwritten, or the change is given up. If
    // the file has vanished since it was read, there is nothing to keep and the save goes on.
    if (damaged && exists_now(path)) {
        auto copy = store::set_aside_copy(path, now_seconds);
        if (!copy)
            return fail(fmt::format(
                "Vorna could not keep a copy of the damaged cleared list, so this change was not saved ({}).",
                store::file_error_kind_of(copy.error())));
        kept_aside = std::move(*copy);
    }

    auto text = cleared_marks_text(marks);
    if (!text)
        return fail(fmt::format("could not save the cleared list: {}", text.error()));
    auto written = store::write_file_atomic(path, *text);
    if (!written)
        return fail(fmt::format("could not save the cleared list: {}", written.error()));
    // Holds the path of the copy set aside, or nothing when none was needed; both mean that the
    // save succeeded.
    return kept_aside;
}

void load_cleared_marks(ClearedStore& store, LogLine const& log)
{
    if (store.loaded)
        return;
    // Set first: a load that fails is not tried again this run.
    store.loaded = true;
    // Without a path the marks live in memory only, and changes skip the save.
    if (!store.path) {
        store.state = FileLoadState::Absent;
        return;
    }
    auto load = read_cleared_file(*store.path);
    store.marks = std::move(load.marks);
    store.state = load.state;
    // The line is logged at most once per store, since the loaded flag stops later calls. This
    // function takes no lock itself; the callers below hold lists_lock.
    if (auto line = load_state_line(store.state); line && log)
        log(std::string(*line));
}

ClearedMarks cleared_marks_snapshot(ClearedAccess const& access)
{
    std::lock_guard lock(access.lists_lock);
    ensure_loaded(access);
    // The copy is made before the lock is released, so the caller can read it freely while others
    // change the store.
    return access.store.marks;
}

Result<ClearedChange> change_and_copy_cleared_marks(ClearedAccess const& access,
    std::function<void(std::map<std::string, Mark>&)> const& change)
{
    std::lock_guard lock(access.lists_lock);
    ensure_loaded(access);
    auto& store = access.store;

    auto working = store.marks;
    change(working.sessions);
    // A change that ends with equal marks raises no revision and writes no file, so callers may
    // pass a change that often does nothing.
    if (working.sessions == store.marks.sessions)
        return ClearedChange {false, store.marks};
    working.revision = next_revision(store.marks.revision);

    if (store.path) {
        auto saved = save_cleared_marks(*store.path, working, store.state, access.now_seconds());
        // Returning here leaves the store's marks, revision and state as they were, so a damaged
        // original is still set aside on the next attempt.
        if (!saved)
            return fail(std::move(saved).error());
        // The file now holds exactly what was written, so the next save makes no further copy.
        store.state = FileLoadState::Whole;
        if (*saved)
            log_line(access, fmt::format("{}{}", kClearedKeptAside, store::path_file_name(**saved)));
    }
    store.marks = std::move(working);
    return ClearedChange {true, store.marks};
}

Result<bool> change_cleared_marks(ClearedAccess const& access,
    std::function<void(std::map<std::string, Mark>&)> const& change)
{
    return VORNA_TRY(change_and_copy_cleared_marks(access, change)).changed;
}

void update_cleared_marks_after_scan(ClearedAccess const& access, std::span<ClearedSighting const> sessions)
{
    auto changed = change_cleared_marks(access, [&](std::map<std::string, Mark>& marks) {
        for (auto const& session : sessions) {
            // through would accept such a time anyway; this only spares the lookup.
            if (session.last_ms <= 0)
                continue;
            auto found = marks.find(session.key);
            // With a mark of at 1000 and last 900, a sighting at 900 keeps it and one at 901
            // removes it. Marks of sessions the scan did not see stay. All removals form one
            // change, so there is at most one write and one new revision.
            if (found != marks.end() && !through(found->second, session.last_ms))
                marks.erase(found);
        }
    });
    // A failed save is only logged. The marks are still in the store, so a later call with the
    // same sightings tries to remove them again.
    if (!changed)
        log_line(access, fmt::format("{}{}", kClearedNotUpdated, changed.error()));
}

} // namespace vorna::cleared
