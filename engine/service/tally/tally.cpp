/*
 * Turns catalog rows into a per-day record of sessions and keeps that record in one JSON file.
 * Loading decodes the file once, under the state's mutex. An update hashes session keys and
 * project roots into keyed digests, merges them into the stored days, drops days that are too old
 * and reduces the oldest lists to bare counts if there are too many entries. A day is therefore
 * either open, with a list of entries, or sealed, with counts alone, and a sealed day takes no
 * more entries. update_tally reports what it did through TallyChange, while save_tally goes by the
 * state's own dirty and urgent flags.
 */
#include "engine/service/tally/tally.h"

#include "engine/catalog/markers.h"
#include "engine/catalog/views.h"
#include "engine/foundations/failure_kinds.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/saturating.h"
#include "engine/foundations/timefmt.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace vorna::tally {

namespace {

using json = nlohmann::json;
using scanner::json_non_negative_integer;
using scanner::json_non_negative_member;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// --- numbers ---

// floor(t) within the 64-bit range; beyond it the ends. NaN gives 0.
std::int64_t floor_seconds(double t)
{
    // NaN fails both comparisons below and would reach the cast, where converting it to an integer
    // is undefined.
    if (std::isnan(t))
        return 0;
    // The literal is 2^63, the first double too large for the type. kInt64Max itself has no exact
    // double, so the comparison is made against this value with >=.
    if (t >= 9'223'372'036'854'775'808.0)
        return kInt64Max;
    // -2^63 does fit, so this end uses a strict comparison.
    if (t < -9'223'372'036'854'775'808.0)
        return kInt64Min;
    // Flooring puts times before the epoch in the second they belong to: -0.5 gives -1, where a
    // plain cast would give 0.
    return static_cast<std::int64_t>(std::floor(t));
}

// trunc(max(t, 0) × 1000) milliseconds, saturating.
std::int64_t activity_ms(double t)
{
    // Written as a negation so that NaN gives 0 as well.
    if (!(t > 0))
        return 0;
    // Parts of a millisecond are dropped: 1.2345 seconds becomes 1234.
    double const ms = std::trunc(t * 1000);
    if (ms >= 9'223'372'036'854'775'808.0)
        return kInt64Max;
    return static_cast<std::int64_t>(ms);
}

// Writes the lowest byte first whatever the machine's byte order: 0x0102 with width 4 gives the
// bytes 02 01 00 00.
void append_le(std::string& bytes, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// --- hexadecimal ---

std::optional<std::uint64_t> hex_value(std::string_view digits)
{
    // The length is the caller's to check: no digits give 0, and beyond sixteen digits the first
    // ones are shifted out. "1f" goes 1, then 1 × 16 + 15 = 31.
    std::uint64_t value = 0;
    for (char c : digits) {
        int nibble = -1;
        if (c >= '0' && c <= '9')
            nibble = c - '0';
        else if (c >= 'a' && c <= 'f')
            nibble = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            nibble = c - 'A' + 10;
        if (nibble < 0)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(nibble);
    }
    return value;
}

// A JSON string of exactly width hexadecimal digits, in either case.
std::optional<std::uint64_t> hex_member(json const& value, std::size_t width)
{
    if (!value.is_string())
        return std::nullopt;
    auto const& text = value.get_ref<std::string const&>();
    if (text.size() != width)
        return std::nullopt;
    return hex_value(text);
}

// --- reading ---

// The project slots: a digest, or none for an element that is not one.
using ProjectSlots = std::vector<std::optional<std::uint64_t>>;

// Entries refer to projects by position, so an unusable element still takes up a slot; skipping it
// would shift every later project. Without a projects array the list is empty and each entry that
// points into it is refused.
ProjectSlots read_project_slots(json const& document)
{
    ProjectSlots slots;
    auto it = document.find("projects");
    if (it == document.end() || !it->is_array())
        return slots;
    for (auto const& element : *it)
        slots.push_back(hex_member(element, 10));
    return slots;
}

// An entry is [session digest, project position, flags, subagents]. With ["00000000ff",1,0,2] the
// session is 255 and the project is whatever digest slot 1 holds; if that slot is empty or does
// not exist, the whole entry is refused.
std::optional<TallyEntry> read_entry(json const& element, ProjectSlots const& slots)
{
    if (!element.is_array() || element.size() != 4)
        return std::nullopt;
    auto session = hex_member(element[0], 10);
    auto position = json_non_negative_integer(element[1]);
    auto flags = json_non_negative_integer(element[2]);
    auto subagents = json_non_negative_integer(element[3]);
    if (!session || !position || !flags || !subagents)
        return std::nullopt;
    // The ranges are tested before the casts below, which would otherwise cut large numbers down
    // to different, valid-looking ones.
    if (*position >= slots.size() || !slots[*position] || *flags > kMaxFlags
        || *subagents > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return TallyEntry {*session, *slots[*position], static_cast<std::uint8_t>(*flags),
        static_cast<std::uint32_t>(*subagents)};
}

// Sorted, one per session digest (the first in sorted order), at most the cap.
// Answers whether the cap cut anything.
bool normalise_entries(std::vector<TallyEntry>& entries)
{
    // std::unique only removes neighbours, so the sort has to come first and has to bring entries
    // of one session together. The cap then cuts the tail of the sorted list.
    std::sort(entries.begin(), entries.end());
    auto last = std::unique(entries.begin(), entries.end(),
        [](TallyEntry const& a, TallyEntry const& b) { return a.session == b.session; });
    entries.erase(last, entries.end());
    if (entries.size() <= kDayEntryCap)
        return false;
    entries.resize(kDayEntryCap);
    return true;
}

// Both members can be set at once: a day with one bad entry among good ones is kept and still
// reported as read in part.
struct ReadDay {
    std::optional<TallyDay> day; // none when nothing of it is kept
    bool in_part = false;
};

// An empty array gives no day yet is not damage. Repeated sessions are dropped without being
// reported, whereas a refused entry or a cut at the cap marks the day as read in part.
ReadDay read_open_day(json const& value, ProjectSlots const& slots)
{
    ReadDay read;
    OpenDay open;
    for (auto const& element : value) {
        if (auto entry = read_entry(element, slots))
            open.entries.push_back(*entry);
        else
            read.in_part = true;
    }
    if (normalise_entries(open.entries))
        read.in_part = true;
    if (!open.entries.empty())
        read.day = std::move(open);
    return read;
}

// The result is always in the order claude, codex, antigravity, opencode. The array [3,1,0,2]
// therefore means three for claude, one for codex, none for antigravity and two for opencode.
std::optional<AppCounts> read_app_counts(json const& value)
{
    std::array<std::optional<std::uint64_t>, 4> counts;
    if (value.is_object()) {
        counts = {json_non_negative_member(value, "claude"), json_non_negative_member(value, "codex"),
            json_non_negative_member(value, "antigravity"), json_non_negative_member(value, "opencode")};
    } else if (value.is_array() && value.size() == 4) {
        // The older form lists them in app order, not in name order.
        for (std::size_t i = 0; i < 4; ++i)
            counts[i] = json_non_negative_integer(value[i]);
    }
    // This also catches a value of neither shape, for which all four counts are still empty.
    if (!std::ranges::all_of(counts, [](auto const& count) { return count.has_value(); }))
        return std::nullopt;
    return AppCounts {*counts[0], *counts[1], *counts[2], *counts[3]};
}

// All or nothing: one count that is absent or not a non-negative integer loses the whole day,
// since no entries exist to work it out again.
std::optional<SealedDay> read_sealed_day(json const& value)
{
    auto sessions = json_non_negative_member(value, "sessions");
    auto projects = json_non_negative_member(value, "projects");
    auto subagents = json_non_negative_member(value, "subagents");
    auto apps_member = value.find("apps");
    if (!sessions || !projects || !subagents || apps_member == value.end())
        return std::nullopt;
    auto apps = read_app_counts(*apps_member);
    if (!apps)
        return std::nullopt;
    return SealedDay {DayCounts {*apps, *sessions, *projects, *subagents}};
}

// The JSON type alone tells the two kinds of day apart: an array is open, an object is sealed.
// Anything else, or a sealed day that cannot be read, gives no day and marks the file as read in
// part.
ReadDay read_day(json const& value, ProjectSlots const& slots)
{
    if (value.is_array())
        return read_open_day(value, slots);
    if (value.is_object()) {
        if (auto sealed = read_sealed_day(value))
            return {TallyDay(*sealed), false};
    }
    return {std::nullopt, true};
}

// Without a usable version and key the function returns before any day is read. Past that point
// damage costs only the entry or day it sits in and shows up in the status.
DecodedTally decode_document(json const& document)
{
    DecodedTally decoded;
    if (!document.is_object() || document.empty())
        return decoded;
    auto version_member = document.find("version");
    auto key_member = document.find("key");
    if (version_member == document.end() || key_member == document.end())
        return decoded;
    auto version = json_non_negative_integer(*version_member);
    if (!version || !key_member->is_string())
        return decoded;
    auto const& key_text = key_member->get_ref<std::string const&>();
    // The first sixteen digits are k0 and the rest k1. The length is tested before substr, which
    // throws std::out_of_range on a text shorter than its start, and decode_tally catches only
    // JSON exceptions.
    auto k0 = key_text.size() == 32 ? hex_value(std::string_view(key_text).substr(0, 16)) : std::nullopt;
    auto k1 = key_text.size() == 32 ? hex_value(std::string_view(key_text).substr(16)) : std::nullopt;
    if (!k0 || !k1)
        return decoded;
    decoded.key = {*k0, *k1};

    bool in_part = false;
    auto slots = read_project_slots(document);
    auto days_member = document.find("days");
    if (days_member != document.end() && days_member->is_object()) {
        for (auto const& [name, value] : days_member->items()) {
            auto day = parse_day_key(name);
            if (!day) {
                in_part = true;
                continue;
            }
            auto read = read_day(value, slots);
            in_part = in_part || read.in_part;
            if (read.day)
                decoded.days.emplace(*day, std::move(*read.day));
        }
    }

    // Newer is tested first and so wins over damage: version 2 with a bad day is Newer, which
    // save_tally will not overwrite, while version 1 with the same bad day is ReadInPart, which is
    // copied aside and then rewritten.
    if (*version >= 2)
        decoded.status = LoadStatus::Newer;
    else if (*version == 0 || in_part)
        decoded.status = LoadStatus::ReadInPart;
    else
        decoded.status = LoadStatus::Clean;
    return decoded;
}

// A new key and an empty set of days belong together, because digests made under the old key would
// not match those made under the new one.
void start_fresh(TallyState& state, LoadStatus status)
{
    state.key = fresh_tally_key();
    state.days.clear();
    state.status = status;
}

// A state without a path keeps the key and days it already has. Every other way out sets key, days
// and status together.
void read_tally_file(TallyState& state)
{
    if (!state.path)
        return;
    auto const& path = *state.path;
    // Only a file that does not exist counts as Missing. The distinction matters later, as
    // save_tally sets an Unreadable file aside before replacing it.
    auto st = scanner::stat_path(path);
    if (!st) {
        if (errno == ENOENT)
            return start_fresh(state, LoadStatus::Missing);
        // Any other answer: the read below decides.
    } else if (!S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) > kTallyFileLimit) {
        return start_fresh(state, LoadStatus::Unreadable);
    }
    // Asks for one byte more than the limit, so that a file that grew after the stat is still
    // noticed as too large.
    auto text = scanner::read_file_capped(path, kTallyFileLimit + 1);
    if (!text || text->size() > kTallyFileLimit)
        return start_fresh(state, LoadStatus::Unreadable);
    auto decoded = decode_tally(*text);
    if (decoded.status == LoadStatus::Unreadable)
        return start_fresh(state, LoadStatus::Unreadable);
    // The stored key has to come along with the days; with any other key the next update would not
    // recognise the stored sessions and projects.
    state.key = decoded.key;
    state.days = std::move(decoded.days);
    state.status = decoded.status;
}

// --- writing ---

void append_open_day(std::string& out, OpenDay const& open, std::vector<std::uint64_t>& projects,
    std::unordered_map<std::uint64_t, std::size_t>& positions)
{
    out += '[';
    bool first = true;
    for (auto const& entry : open.entries) {
        auto project = entry.project & kDigestMask;
        // The table of projects is shared by all days of the file. A project seen for the first
        // time gets the next free position, a known one keeps its own, so entries of projects A,
        // A, B are written with 0, 0, 1.
        auto [it, added] = positions.try_emplace(project, projects.size());
        if (added)
            projects.push_back(project);
        if (!first)
            out += ',';
        first = false;
        // The mask and the zero padding keep digests at the ten digits that hex_member insists on
        // when the file is read back.
        fmt::format_to(std::back_inserter(out), "[\"{:010x}\",{},{},{}]", entry.session & kDigestMask, it->second,
            entry.flags, entry.subagents);
    }
    out += ']';
}

// Doubled braces are fmt's way to write a single one. The app names stand in alphabetical order
// here, not in the order of the older array form.
void append_sealed_day(std::string& out, SealedDay const& sealed)
{
    auto const& c = sealed.counts;
    fmt::format_to(std::back_inserter(out),
        "{{\"apps\":{{\"antigravity\":{},\"claude\":{},\"codex\":{},\"opencode\":{}}},"
        "\"projects\":{},\"sessions\":{},\"subagents\":{}}}",
        c.apps.antigravity, c.apps.claude, c.apps.codex, c.apps.opencode, c.projects, c.sessions, c.subagents);
}

// Sealed days add nothing, as they hold no entries.
std::size_t open_entry_total(TallyDays const& days)
{
    std::size_t total = 0;
    for (auto const& [day, value] : days)
        if (auto const* open = std::get_if<OpenDay>(&value))
            total += open->entries.size();
    return total;
}

// Links are not followed, so a link whose target is gone still counts as present. So does any
// error other than the two that say the path does not exist.
bool file_is_gone(std::string const& path)
{
    return !scanner::stat_path(path, scanner::FollowLinks::No) && (errno == ENOENT || errno == ENOTDIR);
}

std::string_view file_name_of(std::string_view path)
{
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// --- the update ---

bool mark_hides(std::int64_t at, std::int64_t last, std::int64_t activity)
{
    // Times are in milliseconds. A mark holds until there is activity later than it: with a mark
    // time of 5000, activity at 5000 stays hidden and at 5001 shows again. Rows without a usable
    // time stay hidden as long as the mark exists.
    return activity < 1 || activity <= scanner::catalog::hidden_mark_time(at, last);
}

// What one update learns about a project root from all its rows.
struct RootFacts {
    // Holds both id and local_id of the rows, since a row's parent may be given as either.
    std::unordered_set<std::string> ids;
    double latest = 0;
    std::uint64_t project = 0;
    bool hidden = false;
};

using RootMap = std::unordered_map<std::string, RootFacts>;

// Works in two passes, because whether a project's mark still holds depends on the latest activity
// over all its rows.
RootMap gather_roots(TallyKey key, std::vector<TallyRow> const& rows, store::HiddenState const& hidden)
{
    RootMap roots;
    for (auto const& row : rows) {
        auto& facts = roots[row.root];
        facts.ids.insert(row.id);
        if (row.local_id && !row.local_id->empty())
            facts.ids.insert(*row.local_id);
        // NaN never passes this test. A root without any usable time stays at 0, so any mark on it
        // holds.
        if (row.updated > facts.latest)
            facts.latest = row.updated;
    }
    for (auto& [root, facts] : roots) {
        facts.project = session_digest(key, DigestKind::Project, root);
        auto mark = hidden.projects.find(root);
        facts.hidden = mark != hidden.projects.end()
            && mark_hides(mark->second.at, mark->second.last, activity_ms(facts.latest));
    }
    return roots;
}

// When the row counts, and on which time; none for rows without a usable time.
std::optional<double> counted_time(TallyRow const& row, double now)
{
    // A running row counts at the present, or later if its own time is ahead: with now at 100 and
    // updated at 90 it counts at 100, an idle one at 90. Infinite, zero, negative and NaN times
    // leave a running row at now and an idle one uncounted.
    if (row.updated > 0) {
        if (std::isinf(row.updated))
            return row.running ? std::optional(now) : std::nullopt;
        return row.running ? std::max(now, row.updated) : row.updated;
    }
    return row.running ? std::optional(now) : std::nullopt;
}

// Claude sessions of a known account are marked under the JSON text of
// [key, account]; every other session under its key.
std::string mark_key_of(TallyRow const& row)
{
    if (!row.key.starts_with("claude:") || row.account.empty() || row.account == "unknown")
        return row.key;
    // Compact output with no spaces, as the text is compared as a lookup key: ["claude:abc","me"].
    // The replace handler keeps invalid UTF-8 from throwing.
    return json::array({row.key, row.account}).dump(-1, ' ', false, json::error_handler_t::replace);
}

// A mark found under the plain key may belong to another account, so the account is compared too.
// A mark without one fits every account, and one for "unknown" also fits a row whose account is
// empty.
bool mark_matches(TallyRow const& row, store::HiddenSession const& mark)
{
    if (!row.key.starts_with("claude:") || !mark.account)
        return true;
    if (*mark.account == "unknown" && row.account.empty())
        return true;
    return *mark.account == row.account;
}

// The mark for the account is looked up before the plain one, and the first that matches decides.
// If that mark has been outlived by newer activity the session shows, even if a plain mark would
// still hide it.
bool session_hidden(TallyRow const& row, store::HiddenState const& hidden)
{
    store::HiddenSession const* mark = nullptr;
    for (auto const& lookup : {mark_key_of(row), row.key}) {
        auto it = hidden.sessions.find(lookup);
        if (it != hidden.sessions.end() && mark_matches(row, it->second)) {
            mark = &it->second;
            break;
        }
    }
    return mark && mark_hides(mark->at, mark->last, activity_ms(row.updated));
}

// A row is a subagent only if its parent is among the rows of the same root. If the parent is not
// there, the row counts as a session of its own.
std::uint8_t row_flags(TallyRow const& row, RootFacts const& facts, store::HiddenState const& hidden)
{
    auto flags = static_cast<std::uint8_t>(app_of_tool(row.tool));
    if (row.parent && !row.parent->empty() && facts.ids.contains(*row.parent))
        flags |= kSubagentFlag;
    if (session_hidden(row, hidden))
        flags |= kHiddenSessionFlag;
    if (facts.hidden)
        flags |= kHiddenProjectFlag;
    return flags;
}

// The set of placed sessions is kept apart from the entries because it also holds sessions whose
// days fell outside the window.
struct Placement {
    std::unordered_set<std::uint64_t> placed; // session digests this update placed
    std::map<std::int64_t, std::vector<TallyEntry>> entries;
};

// Both ends belong to the window.
struct Window {
    std::int64_t oldest = 0;
    std::int64_t today = 0;
    bool holds(std::int64_t day) const { return day >= oldest && day <= today; }
};

// A row gives at most two entries, one on the day it counts and one on the day it started. A
// session begun on Monday and last active on Wednesday is entered on those two days, not on
// Tuesday.
Placement place_rows(TallyKey key, std::vector<TallyRow> const& rows, RootMap const& roots,
    store::HiddenState const& hidden, double now, Window window)
{
    Placement placement;
    for (auto const& row : rows) {
        auto counted = counted_time(row, now);
        if (!counted)
            continue;
        auto const session = session_digest(key, DigestKind::Session, row.key);
        // Done before the window is looked at: the row replaces everything stored for this session
        // in open days, even if it yields no entry now.
        placement.placed.insert(session);
        auto const& facts = roots.at(row.root);
        auto const flags = row_flags(row, facts, hidden);
        auto const subagents = static_cast<std::uint32_t>(std::min<std::uint64_t>(row.subagents, kSubagentCap));

        auto const day = scanner::local_day(floor_seconds(*counted));
        auto start_day = day;
        // A start that is absent or later than the counted time is ignored, which leaves both days
        // equal and gives one entry.
        if (row.started_ts > 0 && row.started_ts <= *counted)
            start_day = scanner::local_day(floor_seconds(row.started_ts));

        if (window.holds(day))
            placement.entries[day].push_back({session, facts.project, flags, subagents});
        // The entry for the start day carries no subagents, so that they are counted on one day
        // only. Subagent rows get no such second entry.
        if ((flags & kSubagentFlag) == 0 && start_day < day && window.holds(start_day))
            placement.entries[start_day].push_back({session, facts.project, flags, 0});
    }
    return placement;
}

// The day's list after the update: sessions not placed now keep their stored
// entries, with their project's hidden bit brought up to date.
std::vector<TallyEntry> merged_entries(std::vector<TallyEntry> const& stored, std::vector<TallyEntry> const* fresh,
    Placement const& placement, std::unordered_map<std::uint64_t, bool> const& project_hidden)
{
    std::vector<TallyEntry> merged;
    for (auto entry : stored) {
        if (placement.placed.contains(entry.session))
            continue;
        // Only projects with rows in this update have their bit changed; for the others nothing
        // new is known and the stored bit stays.
        if (auto it = project_hidden.find(entry.project); it != project_hidden.end()) {
            entry.flags = static_cast<std::uint8_t>(entry.flags & ~kHiddenProjectFlag);
            if (it->second)
                entry.flags |= kHiddenProjectFlag;
        }
        merged.push_back(entry);
    }
    if (fresh)
        merged.insert(merged.end(), fresh->begin(), fresh->end());
    // Besides removing repeats this restores the sorted order, without which the comparison in
    // merge_days would see changes where there are none.
    normalise_entries(merged);
    return merged;
}

void merge_days(TallyDays& days, Placement const& placement, RootMap const& roots, Window window,
    TallyChange& change)
{
    std::unordered_map<std::uint64_t, bool> project_hidden;
    for (auto const& [root, facts] : roots)
        project_hidden[facts.project] = facts.hidden;

    // The days are collected up front because the loop below inserts into and erases from the map.
    std::set<std::int64_t> touched;
    for (auto const& [day, value] : days)
        touched.insert(day);
    for (auto const& [day, entries] : placement.entries)
        touched.insert(day);

    static std::vector<TallyEntry> const kNone;
    for (auto day : touched) {
        auto stored = days.find(day);
        // A sealed day no longer knows which sessions it counted, so merging rows into it could
        // count them twice.
        if (stored != days.end() && std::holds_alternative<SealedDay>(stored->second))
            continue;
        auto const& old_entries = stored == days.end() ? kNone : std::get<OpenDay>(stored->second).entries;
        auto fresh = placement.entries.find(day);
        auto merged = merged_entries(old_entries, fresh == placement.entries.end() ? nullptr : &fresh->second,
            placement, project_hidden);
        if (merged == old_entries)
            continue;
        // An empty result that differs from the old list means the old list had entries, so stored
        // points at a real day here.
        if (merged.empty())
            days.erase(stored);
        else
            days[day] = OpenDay {std::move(merged)};
        change.changed = true;
        // A change to an earlier day is flagged as urgent; one that touches only today is not.
        if (day < window.today)
            change.urgent = true;
    }
}

void prune_days(TallyDays& days, Window window, TallyChange& change)
{
    // Finds the first day to keep; if that is the first day of all, nothing is too old.
    auto keep = days.lower_bound(window.oldest);
    if (keep == days.begin())
        return;
    days.erase(days.begin(), keep);
    change.changed = change.urgent = true;
}

void seal_oldest_days(TallyDays& days, TallyChange& change)
{
    // The map is in date order, so the oldest days go first and sealing stops once the total fits.
    // If the cap were 100, days of 60, 50 and 30 entries would total 140; sealing the first leaves
    // 80 and the other two stay open.
    auto total = open_entry_total(days);
    for (auto it = days.begin(); total > kOpenEntryCap && it != days.end(); ++it) {
        auto const* open = std::get_if<OpenDay>(&it->second);
        if (!open)
            continue;
        total -= open->entries.size();
        // Entries and counts have to be taken before the assignment below, which destroys the list
        // that open points to. Hidden sessions are left out of the counts, and for good: a later
        // question that includes hidden ones gets the same numbers.
        auto counts = day_counts(days, it->first, false);
        it->second = SealedDay {counts.value_or(DayCounts {})};
        change.changed = change.urgent = true;
    }
}

void count_app(AppCounts& apps, std::uint8_t flags)
{
    switch (static_cast<App>(flags & kAppBits)) {
    case App::Claude:
        ++apps.claude;
        break;
    case App::Codex:
        ++apps.codex;
        break;
    case App::Antigravity:
        ++apps.antigravity;
        break;
    case App::OpenCode:
        ++apps.opencode;
        break;
    }
}

} // namespace

// --- digests and apps ---

App app_of_tool(std::string_view tool)
{
    // Any name not matched here or below is counted as OpenCode.
    if (tool == "claude")
        return App::Claude;
    if (tool == "codex")
        return App::Codex;
    if (tool == "antigravity")
        return App::Antigravity;
    return App::OpenCode;
}

std::uint64_t session_digest(TallyKey key, DigestKind kind, std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size() + 2);
    // The kind and a zero byte go before the text, so a session key and a project root with the
    // same text are hashed as different input.
    bytes.push_back(static_cast<char>(kind));
    bytes.push_back('\0');
    bytes.append(text);
    return scanner::catalog::sip_hash(bytes, key.k0, key.k1, 1, 3) & kDigestMask;
}

// --- the state ---

TallyKey fresh_tally_key()
{
    // The digests must not be guessable from anything else on the machine.
    std::array<std::uint64_t, 2> words {};
    auto* bytes = reinterpret_cast<unsigned char*>(words.data());
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so it is
    // called until both words are full. Any other failure leads to the fallback below.
    while (filled < sizeof words) {
        auto got = ::getrandom(bytes + filled, sizeof words - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled == sizeof words)
        return {words[0], words[1]};

    // Without the system's random source: the clock and the process id, which
    // at least differ between installations.
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before the epoch gives 0 instead of wrapping to a huge number.
    auto nanos = since_epoch.count() < 0
        ? std::uint64_t {0}
        : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    std::string first;
    append_le(first, nanos, 8);
    append_le(first, static_cast<std::uint32_t>(::getpid()), 4);
    auto const k0 = scanner::catalog::sip_hash_1_3(first);
    std::string second;
    // The second half is hashed from the turned clock value and the first half, so the two halves
    // come from different input.
    append_le(second, std::rotl(nanos, 17), 8);
    append_le(second, k0, 8);
    return {k0, scanner::catalog::sip_hash_1_3(second)};
}

// Nothing is read here; the first load_tally does that. The key is set at once, so a tally without
// a path can be used too.
std::unique_ptr<TallyState> new_tally(std::optional<std::string> path)
{
    auto state = std::make_unique<TallyState>();
    state->path = std::move(path);
    state->key = fresh_tally_key();
    return state;
}

LockedTally load_tally(TallyState& state)
{
    // The lock is taken before loaded is looked at, so two threads cannot both read the file. It
    // then moves into the result and is held for as long as that object lives.
    std::unique_lock lock(state.mutex);
    if (!state.loaded) {
        // Set before the read, so a file that could not be read is not tried again for this state.
        state.loaded = true;
        read_tally_file(state);
    }
    return LockedTally(state, std::move(lock));
}

std::string_view failure_kind(std::string_view store_message)
{
    return store::failure_kind(store_message);
}

Result<std::optional<std::string>> save_tally(LockedTally& tally, double now,
    std::chrono::steady_clock::time_point monotonic_now)
{
    // The caller's LockedTally shows that the lock is held. The answer is empty when nothing was
    // written, a line for the log after a save, or a failure.
    auto& state = *tally;
    if (!state.path || !state.dirty)
        return std::nullopt;
    // The interval holds back only ordinary changes after an earlier save; the first save and
    // urgent ones go through.
    if (!state.urgent && state.last_save && monotonic_now - *state.last_save < kSaveInterval)
        return std::nullopt;
    if (state.status == LoadStatus::Newer)
        return std::nullopt;

    auto const& path = *state.path;
    std::string note;
    // The copy has to exist before the write below replaces the original. If copying fails,
    // nothing is written and dirty stays set, so the next call tries again.
    if ((state.status == LoadStatus::ReadInPart || state.status == LoadStatus::Unreadable) && !file_is_gone(path)) {
        auto copy = store::set_aside_copy(path, now);
        if (!copy)
            return fail(fmt::format("{} ({})", kKeptAsideFailed, failure_kind(copy.error())));
        note = fmt::format("; the damaged original is kept as {}", file_name_of(*copy));
    }

    auto text = encode_tally(state.key, state.days);
    if (auto written = store::write_file_atomic(path, text, 0600); !written)
        return fail(fmt::format("{} ({})", kSaveFailed, failure_kind(written.error())));

    // Reached only after a successful write. With the status now Clean, later saves make no
    // further copy.
    state.status = LoadStatus::Clean;
    state.dirty = state.urgent = false;
    state.last_save = monotonic_now;
    return fmt::format("tally saved: {} days, {} entries, {} bytes{}", state.days.size(),
        open_entry_total(state.days), text.size(), note);
}

// --- the file's text ---

std::string encode_tally(TallyKey key, TallyDays const& days)
{
    // The table of projects fills up while the days are written, which is why it can only follow
    // them. Days come in date order and members in alphabetical order, so the same tally gives the
    // same text.
    std::vector<std::uint64_t> projects;
    std::unordered_map<std::uint64_t, std::size_t> positions;
    std::string out = "{\"days\":{";
    bool first = true;
    for (auto const& [day, value] : days) {
        if (!first)
            out += ',';
        first = false;
        fmt::format_to(std::back_inserter(out), "\"{}\":", civil_date_text(day));
        if (auto const* open = std::get_if<OpenDay>(&value))
            append_open_day(out, *open, projects, positions);
        else
            append_sealed_day(out, std::get<SealedDay>(value));
    }
    fmt::format_to(std::back_inserter(out), "}},\"key\":\"{:016x}{:016x}\",\"projects\":[", key.k0, key.k1);
    for (std::size_t i = 0; i < projects.size(); ++i)
        fmt::format_to(std::back_inserter(out), "{}\"{:010x}\"", i == 0 ? "" : ",", projects[i]);
    fmt::format_to(std::back_inserter(out), "],\"version\":{}}}\n", kTallyVersion);
    return out;
}

DecodedTally decode_tally(std::string_view text)
{
    // A text that does not parse and one whose JSON raises an exception end alike, in a default
    // result without days.
    try {
        auto document = scanner::parse_json_value_lenient(text);
        if (!document)
            return {};
        return decode_document(*document);
    } catch (json::exception const&) {
        return {};
    }
}

// --- day numbers and their texts ---

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day)
{
    return scanner::timefmt::days_from_civil(year, month, day);
}

CivilDate civil_from_days(std::int64_t day)
{
    // Far beyond any date a tally holds; keeps the arithmetic inside 64 bits.
    constexpr std::int64_t kLimit = std::int64_t {1} << 60;
    // Moves the start of the count from 1970-01-01 to 0000-03-01, so that a leap day falls at the
    // end of its year. Day 0 becomes 719468, which is era 4, day 135080 of it, year 369, day 306,
    // and so 1 January 1970.
    std::int64_t const z = std::clamp(day, -kLimit, kLimit) + 719'468;
    // Division truncates towards zero, so negative values are shifted first: -1 belongs to era -1,
    // not to era 0.
    std::int64_t const era = (z >= 0 ? z : z - 146'096) / 146'097;
    std::int64_t const doe = z - era * 146'097;
    std::int64_t const yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    std::int64_t const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t const mp = (5 * doy + 2) / 153;
    auto const d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    auto const m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // Years are counted from March here, so January and February belong to the next calendar year.
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::string civil_date_text(std::int64_t day)
{
    auto date = civil_from_days(day);
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::optional<std::int64_t> parse_day_key(std::string_view text)
{
    // Checking length, dashes and digits first lets the arithmetic below index freely without
    // overflow.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9'))
            return std::nullopt;
    auto number = [&](std::size_t at, std::size_t width) {
        unsigned value = 0;
        for (std::size_t i = at; i < at + width; ++i)
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        return value;
    };
    auto const month = number(5, 2);
    auto const day_of_month = number(8, 2);
    if (month < 1 || month > 12 || day_of_month == 0)
        return std::nullopt;
    auto const day = days_from_civil(number(0, 4), month, day_of_month);
    // Writing the day back out catches dates that their month does not have: 2023-02-30 cannot
    // return as the same text and is refused.
    if (civil_date_text(day) != text)
        return std::nullopt;
    return day;
}

// --- the update from catalog rows ---

TallyChange update_tally(TallyKey key, TallyDays& days, std::vector<TallyRow> const& rows,
    store::HiddenState const& hidden, double now)
{
    Window window;
    window.today = scanner::local_day(floor_seconds(now));
    // Today is one of the kept days, hence the minus one: if ten days were kept and today were
    // 100, the oldest would be 91.
    window.oldest = saturating_sub(window.today, kKeptDays - 1);

    auto const roots = gather_roots(key, rows, hidden);
    auto const placement = place_rows(key, rows, roots, hidden, now, window);

    TallyChange change;
    // The order matters. Pruning before sealing keeps days about to vanish from counting towards
    // the entry cap, and sealing last means the fixed counts include this update.
    merge_days(days, placement, roots, window, change);
    prune_days(days, window, change);
    seal_oldest_days(days, change);
    return change;
}

// No value means the day is not in the tally, which differs from a day whose counts are all zero.
// For a sealed day include_hidden has no effect.
std::optional<DayCounts> day_counts(TallyDays const& days, std::int64_t day, bool include_hidden)
{
    auto it = days.find(day);
    if (it == days.end())
        return std::nullopt;
    if (auto const* sealed = std::get_if<SealedDay>(&it->second))
        return sealed->counts;

    DayCounts counts;
    std::unordered_set<std::uint64_t> sessions;
    std::unordered_set<std::uint64_t> projects;
    for (auto const& entry : std::get<OpenDay>(it->second).entries) {
        if (!include_hidden && (entry.flags & kHiddenFlags) != 0)
            continue;
        // A subagent's entry adds one to the subagents and nothing to sessions, projects or apps;
        // its own subagents number is not added.
        if ((entry.flags & kSubagentFlag) != 0) {
            ++counts.subagents;
            continue;
        }
        // The app is counted only when the session is new to the set, which keeps the app counts
        // in step with the session count.
        if (sessions.insert(entry.session).second)
            count_app(counts.apps, entry.flags);
        projects.insert(entry.project);
        counts.subagents += entry.subagents;
    }
    counts.sessions = sessions.size();
    counts.projects = projects.size();
    return counts;
}

} // namespace vorna::tally
