/*
 * Turns one row of a thread page into a session record in stages: first the row's own columns,
 * then the set of open files, then the end of the rollout file. The work can stop after the second
 * stage, and the record then keeps what it has. Tail results sit in a cache shared by the whole
 * process, while uncached reads draw on the byte budget in the page inputs, so earlier rows can
 * use up what later ones would need.
 */
#include "engine/readers/codex/records.h"

#include "engine/foundations/cache.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/text.h"
#include "engine/readers/codex.h"
#include "engine/readers/codex/threads.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace vorna::scanner {

namespace col = codex_page_column;

namespace {

// Holds only the outcome of a tail scan, so the cache does not keep turn payloads alive. The
// defaults also stand for a tail that was not read.
struct TailResult {
    double activity = 0.0;
    TurnKind turn = TurnKind::None;
    bool asks = false;
};

// Process-wide: an unchanged rollout is read once per process.
using TailCache = cache::Cache<std::string, TailResult, cache::WhileStampUnchanged, cache::ClearAllWhenFull>;

TailCache& tail_cache()
{
    static TailCache cache({.entries = kCodexTailCacheCap});
    return cache;
}

std::string text_or_empty(SqliteValue const& value)
{
    auto const* text = value.as_text();
    return text ? *text : std::string();
}

// Either the rollout itself or the thread's writer lock is proof enough. Paths are compared as
// exact strings, and an unknown set of open files gives the same answer as an empty one.
bool held_open(CodexPageInputs const& page, std::string const& rollout, std::string const& thread_id)
{
    if (!page.open_files || page.open_files->empty())
        return false;
    return page.open_files->contains(rollout)
        || page.open_files->contains(codex_writer_lock_path(page.store, thread_id));
}

// The cache is held from the look-up through the read, so one file is read
// once even when pages overlap.
TailResult rollout_tail(CodexPageInputs& page, StampedPath const& file)
{
    if (!file.stamp.is_regular)
        return {};
    auto result = tail_cache().read_through_held(file.resolved, file.stamp, [&]() -> std::optional<TailResult> {
        auto const size = static_cast<std::uint64_t>(std::max<std::int64_t>(file.stamp.size, 0));
        // The most the scan can read of this file: 20,000 bytes for a file of that size, 65,536
        // for one of 3 MB. A cached result costs nothing, since this code does not run for it.
        auto const charge = std::min(size, kRecordTail.byte_limit);
        // Only this file is turned away; a smaller one further down the page may still fit into
        // what is left.
        if (page.tail_budget < charge)
            return std::nullopt; // read on a later page, so not cached
        page.tail_budget -= charge;
        auto tail = scan_rollout_tail(file.resolved, kRecordTail);
        return TailResult {tail.activity, tail.turn, tail.turn == TurnKind::Completed && tail_completion_asks(tail)};
    });
    return result ? std::move(*result) : TailResult {};
}

void fill_plain_fields(SessionRecord& record, CodexPageInputs const& page, SqliteRow const& row)
{
    record.codex_store = page.store_identity;
    auto const* name = row[col::kName].as_text();
    // A name of nothing but blanks counts as no name.
    bool const named = name && !text::trim(*name).empty();
    record.title = clean_title(named ? std::string_view(*name) : std::string_view("(untitled)"), kCodexTitleLimit);
    record.cwd = sqlite_cell_text(row[col::kCwd]);
    record.source = sqlite_cell_text(row[col::kRolloutPath]);
    record.account = "default";
    record.surface = std::string(codex_surface(text_or_empty(row[col::kOriginator]), text_or_empty(row[col::kSource])));
    record.archived = sqlite_value_set(row[col::kArchived]);
    record.source_ts = thread_time_seconds(row[col::kUpdatedMs]);
    record.parent = sqlite_cell_text(row[col::kParent]);
    record.spawned_from = SessionRecord::SpawnedFrom {"codex", record.parent};
}

} // namespace

std::string codex_writer_lock_path(AgentStore const& store, std::string const& thread_id)
{
    return join_path(join_path(codex_store_folder(store), "thread-writer-locks"), thread_id + ".lock");
}

std::optional<SessionRecord> read_codex_rollout_tail(CodexPageInputs& page, SqliteRow const& row)
{
    // Every column index used from here on, including those in fill_plain_fields, relies on this
    // check.
    if (row.size() < col::kCount)
        return std::nullopt;
    auto const* id = row[col::kId].as_text();
    if (!id)
        return std::nullopt;
    auto record = new_session_record("codex", *id);
    fill_plain_fields(record, page, row);
    if (sqlite_value_set(row[col::kUnread]))
        record.wait_items.push_back({"unread", "unread reply"});
    bool const open = held_open(page, text_or_empty(row[col::kRolloutPath]), *id);
    if (open)
        record.live = "open";
    if (!page.read_tails)
        return record;
    auto rollout = codex_rollout_path(page.store, text_or_empty(row[col::kRolloutPath]));
    // A compressed rollout cannot be scanned backwards as lines, so the record keeps only what the
    // row and the open files told.
    if (!rollout || rollout->compressed)
        return record;
    auto const tail = rollout_tail(page, rollout->file);
    record.updated = tail.activity;
    // A started turn alone does not prove work in progress, as the process may have ended without
    // writing a closing event. Only together with an open file does it count as running.
    if (open && tail.turn == TurnKind::Started) {
        record.running = true;
        record.live = "busy";
        // Drops the unread item added above: while a turn runs, the thread is not waiting for the
        // user.
        record.wait_items.clear();
        return record;
    }
    // Joins an unread item if there is one, so a record can carry both.
    if (tail.turn == TurnKind::Completed && tail.asks)
        record.wait_items.push_back({"ask", nullptr});
    return record;
}

} // namespace vorna::scanner
