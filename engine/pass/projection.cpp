/*
 * Projects the judged sessions into catalog rows and fixes the orders in which projects, sections,
 * sessions, accounts and rows are listed. project_session_rows follows each project's session
 * indexes, counts the records that break the size limits and writes the others through fill_row,
 * over rows of an earlier pass where there are any. order_rows_for_catalog can then move the rows
 * read in this pass to the front. The sorts are stable, so entries that compare equal keep the
 * order they came in.
 */
#include "engine/pass/projection.h"

#include "engine/foundations/session_record.h"
#include "engine/foundations/text.h"
#include "engine/pass/judge.h"

#include <algorithm>
#include <optional>

namespace vorna::scanner::pass {

namespace {

// Identities and paths longer than these keep a record out of the catalog:
// a cut one would name another session or place.
constexpr std::size_t kIdentityBytes = 256;
constexpr std::size_t kPathBytes = 2048;
// Display texts are cut instead.
constexpr std::size_t kTitleChars = 256;
constexpr std::size_t kProjectNameChars = 256;
constexpr std::size_t kWaitKindChars = 32;
constexpr std::size_t kEntryChars = 32;

// Stored when a title is not a string or is empty, so a row's title is never blank for want of
// one.
constexpr std::string_view kUntitled = "(untitled)";

// Absent text is never too long, and text of exactly the limit still passes: 256 bytes are
// accepted for an identity, 257 are not.
bool longer_than(std::optional<std::string> const& text, std::size_t limit)
{
    return text && text->size() > limit;
}

bool breaks_size_limits(SessionRecord const& record)
{
    return record.id.size() > kIdentityBytes || record.account.size() > kIdentityBytes
        || longer_than(record.local_id, kIdentityBytes) || longer_than(record.cli_id, kIdentityBytes)
        || longer_than(record.parent, kIdentityBytes) || record.root.size() > kPathBytes
        || longer_than(record.cwd, kPathBytes) || longer_than(record.source, kPathBytes);
}

// The result is only a view; fill_row copies it into the row at once, before the record can
// change.
std::string_view stored_title(nlohmann::json const& title)
{
    if (title.is_string()) {
        auto const& value = title.get_ref<std::string const&>();
        if (!value.empty())
            return text::first_decoded_scalars(value, kTitleChars);
    }
    return kUntitled;
}

bool shows_wait_kind(std::string_view status)
{
    return status == "waiting" || status == "suggested";
}

// The names must match those in the identities of SeenThisPass, or a row that was read would not
// be found there. Any tool outside the three named ones is looked up as "antigravity".
std::string_view identity_tool(std::string_view tool)
{
    if (tool == "claude" || tool == "codex" || tool == "opencode")
        return tool;
    return "antigravity";
}

// Every member of the row is set, so that a row of an earlier pass can be
// written over and its texts' room used again.
void fill_row(catalog::Row& row, SessionRecord const& record, ScanProject const& project, double window_cutoff)
{
    // A record of the tool "codex" with the id "ab12" gets the key "codex:ab12". The assign
    // replaces the key of a reused row before the rest is appended.
    row.key.assign(record.tool).append(":").append(record.id);
    row.tool = record.tool;
    row.id = record.id;
    row.title = stored_title(record.title);
    row.account = record.account;
    row.local_id = record.local_id;
    row.cli_id = record.cli_id;
    row.cwd = record.cwd;
    row.root = record.root;
    if (project.name)
        row.project_name = text::first_decoded_scalars(*project.name, kProjectNameChars);
    else
        row.project_name.clear();
    row.source = record.source;
    row.parent = record.parent;
    row.subagents = record.subagents;
    row.prompts = record.prompts;
    row.codex_store = record.codex_store;
    row.ag_store = record.ag_store;
    row.source_ts = record.source_ts;
    row.updated = record.updated;
    row.archived = record.archived;
    row.surface = record.surface;
    row.started_ts = record.started_ts;
    if (record.entry)
        row.entry = text::first_decoded_scalars(*record.entry, kEntryChars);
    else
        row.entry.reset();
    row.purged = record.purged;
    row.folder_gone = project.gone;

    // A wait that rests on the live pid file alone is not worth keeping:
    // stored, it would outlive the process it came from.
    bool const pid_file_wait = record.status == "waiting" && record.live_wait_only;
    // The status then follows from the update time and the window's cutoff, as if the live wait
    // had not been seen. The status must be settled before the wait kind below, whose condition
    // reads row.status.
    if (pid_file_wait)
        row.status = settled_status(record.updated, window_cutoff);
    else
        row.status = record.status;
    // A derived kind is not stored either. The reset in the other branch matters for reused rows,
    // which would otherwise keep the wait kind of another session.
    if (!pid_file_wait && shows_wait_kind(row.status) && record.reason && !record.wait_kind_derived)
        row.wait_kind = text::first_decoded_scalars(record.reason->kind, kWaitKindChars);
    else
        row.wait_kind.reset();
}

} // namespace

// With 5 reused rows and 3 records to store, the first 3 rows are written over and the last 2
// erased. The rows come out in the order of the projects and, within each, of its session list.
ProjectedRows project_session_rows(std::vector<ScanProject> const& projects,
    std::vector<SessionRecord> const& records, double window_cutoff, std::vector<catalog::Row> reused)
{
    ProjectedRows out;
    out.rows = std::move(reused);
    std::size_t filled = 0;
    for (auto const& project : projects) {
        for (auto index : project.sessions) {
            if (index >= records.size())
                continue;
            auto const& record = records[index];
            // The record is left out of the rows but counted, so the caller can tell that some are
            // missing.
            if (breaks_size_limits(record)) {
                ++out.over_limits;
                continue;
            }
            // A new row is made only once the reused ones are used up; filled never passes the
            // size of out.rows.
            if (filled == out.rows.size())
                out.rows.emplace_back();
            fill_row(out.rows[filled++], record, project, window_cutoff);
        }
    }
    out.rows.erase(out.rows.begin() + static_cast<std::ptrdiff_t>(filled), out.rows.end());
    return out;
}

// Returns indexes and leaves the projects in place. Last activities of 5, 9 and 9 give the order
// 1, 2, 0.
std::vector<std::size_t> order_projects(std::vector<ScanProject> const& projects)
{
    std::vector<std::size_t> order(projects.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        return projects[a].last_activity > projects[b].last_activity;
    });
    return order;
}

void order_section(std::vector<SectionEntry>& entries)
{
    // The second member of an entry is its time, so the newest come first.
    std::ranges::stable_sort(entries, [](SectionEntry const& a, SectionEntry const& b) {
        return a.second > b.second;
    });
}

std::vector<std::string> section_roots(std::vector<SectionEntry> const& entries,
    std::vector<ScanProject> const& projects)
{
    std::vector<std::string> roots;
    roots.reserve(entries.size());
    for (auto const& [index, time] : entries) {
        // An index without a project is skipped, so the result can be shorter than the entries.
        if (index < projects.size())
            roots.push_back(projects[index].root);
    }
    return roots;
}

// Gives one flag for each row, at the same position: 1 when the row's tool, id and account were
// seen in this pass. With nothing seen, all flags are 0.
std::vector<char> rows_read_in_pass(std::vector<catalog::Row> const& rows, SeenThisPass const& seen)
{
    std::vector<char> read(rows.size(), 0);
    if (seen.empty())
        return read;
    // One identity, its texts written over for each row.
    SessionIdentity probe;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::get<0>(probe).assign(identity_tool(rows[i].tool));
        std::get<1>(probe).assign(rows[i].id);
        std::get<2>(probe).assign(rows[i].account);
        read[i] = seen.contains(probe) ? 1 : 0;
    }
    return read;
}

void order_rows_read_first(std::vector<catalog::Row>& rows, std::vector<char> const& read_in_pass)
{
    // When all rows fall into one group, which includes an empty list, the order is already right
    // and nothing is moved.
    if (std::ranges::all_of(read_in_pass, [](char read) { return read != 0; })
        || std::ranges::none_of(read_in_pass, [](char read) { return read != 0; }))
        return;
    std::vector<catalog::Row> ordered;
    ordered.reserve(rows.size());
    // Two walks keep the order within each group: rows A, B, C, D with flags 0, 1, 0, 1 become B,
    // D, A, C. Each row fits just one walk, so none is moved twice; read_in_pass must hold a flag
    // for every row.
    for (bool const read_part : {true, false}) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if ((read_in_pass[i] != 0) == read_part)
                ordered.push_back(std::move(rows[i]));
        }
    }
    rows = std::move(ordered);
}

void order_rows_for_catalog(std::vector<catalog::Row>& rows, SeenThisPass const& seen)
{
    if (seen.empty())
        return;
    order_rows_read_first(rows, rows_read_in_pass(rows, seen));
}

std::vector<std::size_t> order_project_sessions(ScanProject const& project,
    std::vector<SessionRecord> const& records)
{
    std::vector<std::size_t> order;
    order.reserve(project.sessions.size());
    for (auto index : project.sessions) {
        if (index < records.size())
            order.push_back(index);
    }
    // "Greater than" leaves a NaN time unordered against every other time,
    // so such a session keeps its place among its equals.
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        auto const& left = records[a];
        auto const& right = records[b];
        // Archived sessions go last whatever their status or time; after that the status rank
        // decides, and the update time only between equal ranks.
        if (left.archived != right.archived)
            return !left.archived;
        auto const left_rank = status_rank(left.status);
        auto const right_rank = status_rank(right.status);
        if (left_rank != right_rank)
            return left_rank < right_rank;
        return left.updated > right.updated;
    });
    return order;
}

// Groups the accounts by tool name, the busiest first within each: claude 2, codex 7, claude 5
// becomes claude 5, claude 2, codex 7.
void order_accounts(std::vector<AccountEntry>& accounts)
{
    std::ranges::stable_sort(accounts, [](AccountEntry const& a, AccountEntry const& b) {
        if (a.tool != b.tool)
            return a.tool < b.tool;
        return a.sessions > b.sessions;
    });
}

int status_rank(std::string_view status)
{
    for (std::size_t i = 0; i < kStatusOrder.size(); ++i) {
        if (kStatusOrder[i] == status)
            return static_cast<int>(i);
    }
    // An unknown status ranks after the known ones as long as kStatusOrder holds no more than nine
    // entries; a longer list needs a larger number here.
    return 9;
}

} // namespace vorna::scanner::pass
