/*
 * Finds the session files to count. The two Codex functions each open the state database from a
 * URI and run the same newest-first query with limit and offset; thread_row turns its rows into
 * threads, and the caller gets back an offset to pass in next time. A query failure ends the call
 * with an error, dropping rows already gathered. The other two functions work on the file system
 * through the store's read guard, which must be set: one settles where a rollout lies now, the
 * other pairs merged conversation summaries with transcripts.
 */
#include "engine/readers/activity/sources.h"

#include "engine/foundations/paths.h"
#include "engine/foundations/sqlite.h"
#include "engine/readers/antigravity.h"

namespace vorna::scanner::activity {

namespace {

// Tested only after a whole page: two pages of 256 give 512 rows, which is past 511 and ends the
// call.
constexpr std::uint64_t kRowsPerCall = 511;
constexpr std::int64_t kRecentFirst = 16;
constexpr std::int64_t kRecentSlice = 48;
constexpr std::int64_t kLaterPage = 256;
// Today's slice reads no row at or past this offset: as deep as a slice of 48
// from the highest offset it starts at.
constexpr std::uint64_t kSliceReach = kCodexOffsetLimit + kRecentSlice;

// The cell numbers follow the column order of kCodexActivityThreadsSql, so both must change
// together. A row whose id is not text gives no thread.
std::optional<CodexThreadRow> thread_row(SqliteRow const& row)
{
    auto const* id = sqlite_cell(row, 0).as_text();
    if (!id)
        return std::nullopt;
    CodexThreadRow thread;
    thread.id = *id;
    if (auto const* path = sqlite_cell(row, 1).as_text())
        thread.rollout_path = *path;
    thread.parent = sqlite_cell_text(sqlite_cell(row, 4));
    auto const* source = sqlite_cell(row, 2).as_text();
    auto const* thread_source = sqlite_cell(row, 3).as_text();
    // The order decides: "exec" settles it as no subagent even when thread_source says "subagent",
    // and a source starting with a brace counts only when neither text matched.
    if (source && *source == "exec")
        thread.subagent = false;
    else if (thread_source && *thread_source == "subagent")
        thread.subagent = true;
    else
        thread.subagent = source && source->starts_with('{');
    return thread;
}

// Drops rows without a usable id, so a short result does not prove the table ended. The paging
// loops therefore run the query themselves and count raw rows.
[[nodiscard]] Result<std::vector<CodexThreadRow>> thread_query(SqliteConn& conn, std::int64_t since,
    std::int64_t limit, std::int64_t offset)
{
    auto rows = sqlite_query_rows(conn, kCodexActivityThreadsSql, {since, limit, offset});
    if (!rows)
        return std::unexpected(rows.error().message);
    std::vector<CodexThreadRow> threads;
    for (auto const& row : *rows)
        if (auto thread = thread_row(row))
            threads.push_back(std::move(*thread));
    return threads;
}

} // namespace

Result<CodexThreadPage> codex_activity_threads(std::string const& uri, std::uint64_t start_offset,
    std::uint64_t page_limit, std::int64_t since, std::int64_t page_size)
{
    auto conn = sqlite_open(uri, kReadOnlyUriFlags, kCodexThreadsBusyMs);
    if (!conn)
        return std::unexpected(conn.error().message);
    CodexThreadPage page;
    page.next_offset = std::min(start_offset, kCodexOffsetLimit);
    for (std::uint64_t pages = 0;;) {
        auto rows = sqlite_query_rows(*conn, kCodexActivityThreadsSql,
            {since, page_size, static_cast<std::int64_t>(page.next_offset)});
        if (!rows)
            return std::unexpected(rows.error().message);
        for (auto const& row : *rows)
            if (auto thread = thread_row(row))
                page.rows.push_back(std::move(*thread));
        // Offsets count database rows, including those thread_row refused; advancing by the kept
        // rows would read some again.
        page.next_offset += rows->size();
        ++pages;
        // A short page means no rows are left. The limit is tested after the read, so a start of
        // 19,900 with a full page of 256 ends at 20,156.
        if (static_cast<std::int64_t>(rows->size()) < page_size || page.next_offset > kCodexOffsetLimit - 1) {
            page.done = true;
            break;
        }
        // Checked after a page, so even a page_limit of 0 reads one. Leaving here keeps done
        // false, and the caller goes on from next_offset.
        if (page.rows.size() > kRowsPerCall || pages >= page_limit)
            break;
    }
    return page;
}

Result<RecentCodexThreads> recent_codex_threads(std::int64_t since, std::uint64_t stored_offset,
    std::string const& uri, TakesPlace const& takes_place)
{
    auto conn = sqlite_open(uri, kReadOnlyUriFlags, kCodexThreadsBusyMs);
    if (!conn)
        return std::unexpected(conn.error().message);
    RecentCodexThreads recent;
    recent.rows = VORNA_TRY(thread_query(*conn, since, kRecentFirst, 0));
    // Starts at 16 or later, because the first query already covered offsets 0 to 15.
    auto const offset = std::clamp<std::uint64_t>(stored_offset, kRecentFirst, kCodexOffsetLimit);
    auto at = offset;
    std::int64_t taken = 0;
    // The first page is the slice itself; later ones only come when threads
    // that take no place were passed over.
    for (std::int64_t page = kRecentSlice; taken < kRecentSlice && at < kSliceReach; page = kLaterPage) {
        // Cuts the last page to what remains before kSliceReach: from 20,000 exactly 48 rows are
        // asked for.
        auto const asked = std::min<std::int64_t>(page, static_cast<std::int64_t>(kSliceReach - at));
        auto sliced = sqlite_query_rows(*conn, kCodexActivityThreadsSql, {since, asked, static_cast<std::int64_t>(at)});
        if (!sliced)
            return std::unexpected(sliced.error().message);
        for (auto const& row : *sliced) {
            ++at;
            auto thread = thread_row(row);
            // Without the callback an unreadable row fills a place too; with it, such a row is
            // only passed over. Threads that take no place are still returned.
            if (!takes_place || (thread && takes_place(*thread)))
                ++taken;
            if (thread)
                recent.rows.push_back(std::move(*thread));
            // Stops in mid-page so that at points just past the last row used. Running on would
            // make the next slice skip the rest of this page.
            if (taken == kRecentSlice)
                break;
        }
        if (static_cast<std::int64_t>(sliced->size()) < asked)
            break;
    }
    bool const full = taken == kRecentSlice;
    // A full slice from 64 without a callback ends at 112, which is stored for the next call. A
    // slice that did not fill, or ended at 20,000 or beyond, starts the round again at 16.
    recent.next_offset = full && at < kCodexOffsetLimit ? at : kRecentFirst;
    recent.more = stored_offset > static_cast<std::uint64_t>(kRecentFirst) || full;
    return recent;
}

std::optional<std::string> archived_rollout_path(AgentStore const& store, std::string const& rollout_path)
{
    auto& guard = *store.read_guard;
    if (!guard_permits_rollout(guard, rollout_path))
        return std::nullopt;
    constexpr std::string_view zst = ".zst";
    std::vector<std::string> candidates = {rollout_path, rollout_path + std::string(zst)};
    // The recorded name may itself be compressed: for "a.jsonl.zst" this adds "a.jsonl".
    if (rollout_path.ends_with(zst))
        candidates.push_back(rollout_path.substr(0, rollout_path.size() - zst.size()));
    auto const slash = rollout_path.rfind('/');
    std::string name = slash == std::string::npos ? rollout_path : rollout_path.substr(slash + 1);
    if (name.ends_with(zst))
        name.resize(name.size() - zst.size());
    // A path ending in a slash leaves no name, and joining that would point at the archive folder
    // itself.
    if (!name.empty()) {
        auto const archived = join_path(store.home, ".codex/archived_sessions");
        candidates.push_back(join_path(archived, name));
        candidates.push_back(join_path(archived, name + std::string(zst)));
    }
    // The first regular file wins, so the recorded place goes before the archive. Each candidate
    // passes the guard again, since only the recorded path was checked above.
    for (auto const& candidate : candidates)
        if (guard_kind(guard, candidate) == PathKind::File)
            return candidate;
    return std::nullopt;
}

std::vector<AntigravityActivityItem> antigravity_activity_files(AgentStore const& store,
    std::vector<std::string>& warnings)
{
    auto& guard = *store.read_guard;
    auto summaries = merge_antigravity_summaries(
        read_antigravity_summaries(guard, store.antigravity_dir, false, warnings),
        read_antigravity_summaries(guard, store.antigravity_cli_dir, true, warnings));
    std::vector<AntigravityActivityItem> items;
    for (auto const& [id, summary] : summaries) {
        // The app home first, then the command-line one.
        auto transcript = antigravity_transcript_path(guard, store.antigravity_dir, store.antigravity_cli_dir, id);
        if (!transcript)
            continue;
        AntigravityActivityItem item;
        item.conversation_id = id;
        item.transcript = std::move(*transcript);
        item.sub_conversation = !summary.parent_conversation_id.empty() || summary.nesting_depth > 0;
        if (item.sub_conversation) {
            // When the search ends at the conversation itself, the recorded parent stands in. With
            // a nesting depth but no parent, root stays unset though sub_conversation is true.
            auto root = antigravity_root_conversation(id, summaries);
            if (root != id)
                item.root = std::move(root);
            else if (!summary.parent_conversation_id.empty())
                item.root = summary.parent_conversation_id;
        }
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace vorna::scanner::activity
