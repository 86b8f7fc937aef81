/*
 * Answers a tally query: checks it, turns its dates or span into a range of days, counts sessions,
 * projects, subagents and apps over that range, and writes the report as JSON. Sealed days
 * contribute their stored counts as they are, while open days are counted entry by entry. Entries
 * of open days are then joined by session, so that a session met on several open days is counted
 * once. When piles are asked for, each remaining session becomes one ball on its last day, grouped
 * by project position. Those positions index the report's project list, which points back into the
 * query's roots.
 */
#include "engine/service/tally/query.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorna::tally {

namespace {

std::unexpected<std::string> refuse(std::string_view message)
{
    return std::unexpected(std::string(message));
}

// An absent text passes; the size is in bytes, and a text exactly at the limit is still accepted.
bool too_long(std::optional<std::string> const& text)
{
    return text && text->size() > kQueryTextLimit;
}

Result<std::int64_t> parse_date(std::string const& text)
{
    auto day = parse_day_key(text);
    if (!day)
        return refuse(kQueryBadDate);
    return *day;
}

// Monday of the week holding day; 1970-01-01 was a Thursday.
std::int64_t monday_of(std::int64_t day)
{
    // The second modulo brings negative days into 0 to 6. Day 0 gives weekday 3, so its Monday is
    // -3; day -4, a Sunday, gives -1, then 6, so its Monday is -10.
    auto const weekday = ((day + 3) % 7 + 7) % 7;
    return day - weekday;
}

// The distance between the first days of two neighbouring months, so leap years need no case of
// their own; December is measured against January of the next year.
std::int64_t days_in_month(std::int64_t year, unsigned month)
{
    auto const next_year = month == 12 ? year + 1 : year;
    auto const next_month = month == 12 ? 1u : month + 1;
    return days_from_civil(next_year, next_month, 1) - days_from_civil(year, month, 1);
}

// Both ends are day numbers counted from 1970-01-01, and both belong to the range.
struct Range {
    std::int64_t from = 0;
    std::int64_t to = 0;
};

// Explicit ends win: with from and to given, at and span are not looked at. The order of the ends
// is not checked here but by run_tally_query.
Result<Range> resolve_range(TallyQuery const& query, std::int64_t today)
{
    if (query.from) {
        auto from = parse_date(*query.from);
        if (!from)
            return std::unexpected(from.error());
        if (!query.to)
            return refuse(kQueryOneEnd);
        auto to = parse_date(*query.to);
        if (!to)
            return std::unexpected(to.error());
        return Range {*from, *to};
    }
    // A lone to is parsed first, so a malformed date is reported as a bad date rather than as a
    // missing end.
    if (query.to) {
        auto to = parse_date(*query.to);
        if (!to)
            return std::unexpected(to.error());
        return refuse(kQueryOneEnd);
    }
    std::int64_t at = today;
    if (query.at) {
        auto parsed = parse_date(*query.at);
        if (!parsed)
            return std::unexpected(parsed.error());
        at = *parsed;
    }
    auto const span = query.span.value_or("day");
    if (span == "day")
        return Range {at, at};
    if (span == "week")
        return Range {monday_of(at), monday_of(at) + 6};
    // The week before and the week holding the day, 14 days in all: for day 0 it runs from -10 to
    // 3.
    if (span == "fortnight")
        return Range {monday_of(at) - 7, monday_of(at) + 6};
    auto const date = civil_from_days(at);
    if (span == "month") {
        auto const first = days_from_civil(date.year, date.month, 1);
        return Range {first, first + days_in_month(date.year, date.month) - 1};
    }
    if (span == "year")
        return Range {days_from_civil(date.year, 1, 1), days_from_civil(date.year, 12, 31)};
    return refuse(kQueryBadSpan);
}

bool counted(TallyEntry const& entry, bool include_hidden)
{
    return include_hidden || (entry.flags & kHiddenFlags) == 0;
}

bool is_subagent(TallyEntry const& entry)
{
    return (entry.flags & kSubagentFlag) != 0;
}

void add_app(AppCounts& apps, std::uint8_t flags)
{
    // A value outside these four cases adds to no app.
    switch (static_cast<App>(flags & kAppBits)) {
    case App::Claude: ++apps.claude; break;
    case App::Codex: ++apps.codex; break;
    case App::Antigravity: ++apps.antigravity; break;
    case App::OpenCode: ++apps.opencode; break;
    }
}

void add_counts(DayCounts& into, DayCounts const& add)
{
    into.sessions += add.sessions;
    into.projects += add.projects;
    into.subagents += add.subagents;
    into.apps.claude += add.apps.claude;
    into.apps.codex += add.apps.codex;
    into.apps.antigravity += add.apps.antigravity;
    into.apps.opencode += add.apps.opencode;
}

// A top-level entry of an open day of the range.
struct DayEntry {
    std::int64_t day = 0;
    TallyEntry entry;
};

// One open day's counts. Its entries are kept sorted with one per session,
// so the sessions need no set; a day that breaks that rule is counted the
// general way.
DayCounts open_day_counts(TallyDays const& days, std::int64_t day, OpenDay const& open, bool include_hidden,
    std::vector<std::uint64_t>& scratch)
{
    // Strictly rising sessions prove there is one entry per session. Otherwise day_counts does the
    // work; its result is dereferenced unchecked, so day must be a key of days.
    auto const& entries = open.entries;
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (!(entries[i - 1].session < entries[i].session))
            return *day_counts(days, day, include_hidden);
    DayCounts counts;
    // The caller's buffer is emptied but reused from day to day, which spares an allocation for
    // each open day.
    scratch.clear();
    for (auto const& entry : entries) {
        if (!counted(entry, include_hidden))
            continue;
        // A subagent entry adds one subagent and nothing else; a top-level entry adds a session,
        // its app, its project and the subagent number it carries.
        if (is_subagent(entry)) {
            ++counts.subagents;
            continue;
        }
        ++counts.sessions;
        add_app(counts.apps, entry.flags);
        scratch.push_back(entry.project);
        counts.subagents += entry.subagents;
    }
    // unique only removes neighbours, so the sort must come first: projects 5, 3, 5 become 3, 5, 5
    // and count as 2.
    std::sort(scratch.begin(), scratch.end());
    counts.projects = static_cast<std::uint64_t>(std::unique(scratch.begin(), scratch.end()) - scratch.begin());
    return counts;
}

} // namespace

Result<TallyReport> run_tally_query(TallyKey key, TallyDays const& days, TallyQuery const& query, std::int64_t today)
{
    if (too_long(query.from) || too_long(query.to) || too_long(query.at) || too_long(query.span))
        return refuse(kQueryTooLong);
    if (query.roots.size() > kQueryRootLimit
        || std::ranges::any_of(query.roots, [](auto const& root) { return root.size() > kQueryRootLimit; }))
        return refuse(kQueryTooManyProjects);
    auto range = resolve_range(query, today);
    if (!range)
        return std::unexpected(range.error());
    // The later code relies on this check: the offsets from range->from are cast to unsigned, and
    // the span sets the size of the per-day table for the balls.
    if (range->to < range->from || range->to - range->from > kQueryLongestRange)
        return refuse(kQueryBadRange);

    TallyReport report;
    report.from = range->from;
    report.to = range->to;
    report.today = today;
    // Looks through all stored days, not just the range, and stops at the first with a counted
    // session; earliest stays unset when there is none.
    for (auto const& [day, stored] : days) {
        auto counts = day_counts(days, day, query.include_hidden);
        if (counts && counts->sessions > 0) {
            report.earliest = day;
            break;
        }
    }

    // Every top-level entry of the range's open days, by day; sorted by
    // session after, so that each session's entries lie together, oldest
    // first, with no hash table over tens of thousands of sessions.
    std::vector<DayEntry> tops;
    std::vector<std::uint64_t> scratch;
    auto const first = days.lower_bound(range->from);
    auto const end = days.upper_bound(range->to);
    // Subagent entries are included here, so this is an upper bound for tops and the vector never
    // regrows.
    std::size_t entries = 0;
    for (auto it = first; it != end; ++it)
        if (auto const* open = std::get_if<OpenDay>(&it->second))
            entries += open->entries.size();
    tops.reserve(entries);
    for (auto it = first; it != end; ++it) {
        auto const day = it->first;
        if (auto const* sealed = std::get_if<SealedDay>(&it->second)) {
            if (sealed->counts.sessions > 0)
                report.days.push_back({day, sealed->counts, true});
            // Sealed sessions and projects are added day by day, so one present on two sealed days
            // adds two. include_hidden has no effect on these counts.
            report.totals.sessions += sealed->counts.sessions;
            report.totals.projects += sealed->counts.projects;
            report.totals.subagents += sealed->counts.subagents;
            // Only the apps are passed on, as the other three totals were added just above.
            add_counts(report.totals, DayCounts {sealed->counts.apps, 0, 0, 0});
            continue;
        }
        auto const& open = std::get<OpenDay>(it->second);
        auto counts = open_day_counts(days, day, open, query.include_hidden, scratch);
        if (counts.sessions > 0)
            report.days.push_back({day, counts, false});
        // Subagents are summed per day at once; sessions, apps and projects of open days wait for
        // the pass over tops, which removes repeats.
        report.totals.subagents += counts.subagents;
        // Hidden entries are kept as well, because a session's last entry decides its hidden state
        // even when it is not counted.
        for (auto const& entry : open.entries)
            if (!is_subagent(entry))
                tops.push_back({day, entry});
    }
    // Per session: counted once (its app from its first counted entry), and
    // its last entry of the range, which holds its ball and its hidden state.
    // Tens of thousands of sessions: one open-addressed table, filled in day
    // order, so that a session's later entry replaces its earlier one.
    struct Seen {
        std::uint64_t session = 0;
        std::uint32_t last = 0;
        // Marks the slot as taken, so that no session value has to be reserved to mean empty.
        bool used = false;
        bool counted = false;
    };
    // A power of two lets a mask replace the modulo, and at least twice the entries leaves free
    // slots, so every probe ends. 20 entries need 40 and get 64.
    std::size_t capacity = 16;
    while (capacity < tops.size() * 2)
        capacity *= 2;
    std::vector<Seen> table(capacity);
    std::vector<std::uint32_t> filled;
    filled.reserve(tops.size());
    std::unordered_set<std::uint64_t> projects; // few, met again and again
    for (std::size_t i = 0; i < tops.size(); ++i) {
        auto const& entry = tops[i].entry;
        auto slot = static_cast<std::size_t>((entry.session * 0x9E3779B97F4A7C15ULL) >> 20) & (capacity - 1);
        // Steps to the next slot on a collision, wrapping at the end, until the session or a free
        // slot is found.
        while (table[slot].used && table[slot].session != entry.session)
            slot = (slot + 1) & (capacity - 1);
        auto& seen = table[slot];
        if (!seen.used) {
            seen.used = true;
            seen.session = entry.session;
            // Remembers the taken slots in order of first sight, so the table need not be scanned
            // afterwards.
            filled.push_back(static_cast<std::uint32_t>(slot));
        }
        // Must come before the hidden check. With hidden items left out, a session visible on day
        // 10 and hidden on day 11 counts once in the totals and once in report.hidden, and gets no
        // ball.
        seen.last = static_cast<std::uint32_t>(i);
        if (!counted(entry, query.include_hidden))
            continue;
        if (!seen.counted) {
            ++report.totals.sessions;
            add_app(report.totals.apps, entry.flags);
            seen.counted = true;
        }
        projects.insert(entry.project);
    }
    std::vector<DayEntry> lasts;
    lasts.reserve(filled.size());
    for (auto slot : filled)
        lasts.push_back(tops[table[slot].last]);
    // Added to what the sealed days gave; a project is counted once over all open days together.
    report.totals.projects += projects.size();
    if (!query.include_hidden)
        for (auto const& at : lasts)
            report.hidden += (at.entry.flags & kHiddenFlags) != 0 ? 1 : 0;

    if (!query.piles)
        return report;

    // Balls: each counted top-level session on the last day it has an entry.
    std::erase_if(lasts, [&](DayEntry const& at) { return !counted(at.entry, query.include_hidden); });
    // By day (at most 4,000 of them, so counted into place), then by entry.
    {
        // A counting sort: each day's number is stored one slot later, then summed up, so
        // starts[d] is where day d begins. Days with 2, 0 and 1 balls give 0, 2, 2, 3.
        std::vector<std::size_t> starts(static_cast<std::size_t>(range->to - range->from) + 2, 0);
        for (auto const& at : lasts)
            ++starts[static_cast<std::size_t>(at.day - range->from) + 1];
        for (std::size_t i = 1; i < starts.size(); ++i)
            starts[i] += starts[i - 1];
        std::vector<DayEntry> by_day(lasts.size());
        // Placing the balls advances this copy; starts keeps the day borders that the sorts below
        // need.
        auto next = starts;
        for (auto const& at : lasts)
            by_day[next[static_cast<std::size_t>(at.day - range->from)]++] = at;
        for (std::size_t i = 0; i + 1 < starts.size(); ++i)
            std::sort(by_day.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                by_day.begin() + static_cast<std::ptrdiff_t>(starts[i + 1]),
                [](DayEntry const& a, DayEntry const& b) { return a.entry < b.entry; });
        lasts = std::move(by_day);
    }
    // Positions are given in order of a project's first ball and hold for the whole report;
    // project_of_position is the way back, and per_position counts one day at a time.
    std::unordered_map<std::uint64_t, std::uint64_t> positions;
    std::vector<std::uint64_t> project_of_position;
    std::vector<std::uint64_t> per_position;
    report.piles.emplace();
    // One cursor moves along with the days, which works because lasts is now in day order.
    auto ball = lasts.begin();
    for (auto it = first; it != end; ++it) {
        auto const day = it->first;
        if (auto const* sealed = std::get_if<SealedDay>(&it->second)) {
            if (sealed->counts.sessions > 0)
                report.piles->push_back({day, {}, sealed->counts.sessions, sealed->counts.subagents});
            continue;
        }
        while (ball != lasts.end() && ball->day < day)
            ++ball;
        // An open day whose sessions all have later entries gets no pile, though it can still
        // appear in report.days.
        if (ball == lasts.end() || ball->day != day)
            continue;
        TallyPile pile;
        pile.day = day;
        std::vector<std::uint64_t> used;
        for (; ball != lasts.end() && ball->day == day; ++ball) {
            auto [at, fresh] = positions.try_emplace(ball->entry.project, project_of_position.size());
            if (fresh) {
                project_of_position.push_back(ball->entry.project);
                per_position.push_back(0);
            }
            // The first ball of a project on this day notes its position, so only touched counters
            // are read and reset.
            if (per_position[at->second]++ == 0)
                used.push_back(at->second);
            pile.subagents += ball->entry.subagents;
        }
        std::sort(used.begin(), used.end());
        for (auto position : used) {
            pile.balls.emplace_back(position, per_position[position]);
            // Back to zero for the next day, since the counters are shared by all piles.
            per_position[position] = 0;
        }
        // Subagents with entries of their own are added here; those carried by a session were
        // added with its ball.
        for (auto const& entry : std::get<OpenDay>(it->second).entries)
            if (is_subagent(entry) && counted(entry, query.include_hidden))
                ++pile.subagents;
        // Largest group first, ties by lower position: (0,1), (1,3), (2,1) becomes (1,3), (0,1),
        // (2,1).
        std::stable_sort(pile.balls.begin(), pile.balls.end(),
            [](auto const& a, auto const& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
        report.piles->push_back(std::move(pile));
    }
    // Entries hold only a digest of the project, so the roots are digested with the same key to
    // match them. Going backwards lets the first of equal roots win: for a, b, a the index of a is
    // 0.
    std::unordered_map<std::uint64_t, std::size_t> root_of_digest;
    for (std::size_t i = query.roots.size(); i-- > 0;)
        root_of_digest[session_digest(key, DigestKind::Project, query.roots[i])] = i;
    // Filled in position order, so a ball's position indexes this list; a project matching none of
    // the roots gives an empty value.
    for (auto project : project_of_position) {
        auto found = root_of_digest.find(project);
        report.projects.push_back(found == root_of_digest.end() ? std::nullopt : std::optional(found->second));
    }
    return report;
}

namespace {

void append_apps(std::string& out, AppCounts const& apps)
{
    fmt::format_to(std::back_inserter(out), R"({{"claude":{},"codex":{},"antigravity":{},"opencode":{}}})", apps.claude,
        apps.codex, apps.antigravity, apps.opencode);
}

// Writes members without the enclosing braces, so the caller opens and closes the object and can
// add members of its own.
void append_counts(std::string& out, DayCounts const& counts)
{
    fmt::format_to(std::back_inserter(out), R"("sessions":{},"projects":{},"subagents":{},"apps":)", counts.sessions,
        counts.projects, counts.subagents);
    append_apps(out, counts.apps);
}

} // namespace

std::string tally_report_json(TallyReport const& report)
{
    std::string out;
    fmt::format_to(std::back_inserter(out), R"({{"from":"{}","to":"{}","today":"{}","earliest":)",
        civil_date_text(report.from), civil_date_text(report.to), civil_date_text(report.today));
    if (report.earliest)
        fmt::format_to(std::back_inserter(out), "\"{}\"", civil_date_text(*report.earliest));
    else
        out += "null";
    out += R"(,"totals":{)";
    append_counts(out, report.totals);
    // Closes totals first. active_days is the length of days, which holds only days with at least
    // one session.
    fmt::format_to(std::back_inserter(out), R"(}},"active_days":{},"days":[)", report.days.size());
    for (std::size_t i = 0; i < report.days.size(); ++i) {
        auto const& record = report.days[i];
        fmt::format_to(std::back_inserter(out), R"({}{{"day":"{}",)", i ? "," : "", civil_date_text(record.day));
        append_counts(out, record.counts);
        fmt::format_to(std::back_inserter(out), R"(,"sealed":{}}})", record.sealed);
    }
    fmt::format_to(std::back_inserter(out), R"(],"hidden":{})", report.hidden);
    // piles and projects appear together or not at all, as the balls' positions mean nothing
    // without the list.
    if (report.piles) {
        out += R"(,"piles":[)";
        for (std::size_t i = 0; i < report.piles->size(); ++i) {
            auto const& pile = (*report.piles)[i];
            fmt::format_to(std::back_inserter(out), R"({}{{"day":"{}","balls":[)", i ? "," : "", civil_date_text(pile.day));
            for (std::size_t b = 0; b < pile.balls.size(); ++b)
                fmt::format_to(std::back_inserter(out), "{}[{},{}]", b ? "," : "", pile.balls[b].first, pile.balls[b].second);
            fmt::format_to(std::back_inserter(out), R"(],"other":{},"subagents":{}}})", pile.other, pile.subagents);
        }
        out += R"(],"projects":[)";
        for (std::size_t i = 0; i < report.projects.size(); ++i) {
            if (i)
                out += ',';
            // A null keeps the place of an unmatched project, so the later positions stay right.
            if (report.projects[i])
                fmt::format_to(std::back_inserter(out), "{}", *report.projects[i]);
            else
                out += "null";
        }
        out += ']';
    }
    out += '}';
    return out;
}

} // namespace vorna::tally
