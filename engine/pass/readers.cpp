#include "engine/pass/readers.h"

#include "engine/catalog/markers.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/truthiness.h"
#include "engine/readers/claude.h"
#include "engine/readers/opencode.h"

#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <iterator>
#include <system_error>
#include <utility>

namespace vorna::scanner::pass {

using nlohmann::json;

namespace {

enum class Family { Claude, Codex, Antigravity, OpenCode };

constexpr std::array<Family, 4> kFamilyOrder = {Family::Claude, Family::Codex, Family::Antigravity,
    Family::OpenCode};

// The word a store id names its family by.
std::string_view store_word(Family family)
{
    switch (family) {
    case Family::Claude:
        return "claude";
    case Family::Codex:
        return "codex";
    case Family::Antigravity:
        return "gemini";
    case Family::OpenCode:
        return "opencode";
    }
    return {};
}

// The word its markers begin with.
std::string_view marker_word(Family family)
{
    return family == Family::Antigravity ? "antigravity" : store_word(family);
}

std::string_view stripped_store_id(AgentStore const& store)
{
    std::string_view id = store.store_id;
    while (id.starts_with('#'))
        id.remove_prefix(1);
    return id;
}

// The home store runs every family, a further store the one its id names.
bool family_runs(AgentStore const& store, Family family)
{
    return store.store_id.empty() || stripped_store_id(store).starts_with(store_word(family));
}

std::string marker_key(std::string_view word, std::string_view suffix, AgentStore const& store)
{
    std::string key(word);
    key += suffix;
    key += store.store_id;
    return key;
}

template <class T>
void append_all(std::vector<T>& list, std::vector<T>& more)
{
    list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// A finished walk ends the Claude cursor pages of ordinary scans; only the
// integer 2 counts, so a hand-edited 2.0 walks once more.
bool walk_complete(std::optional<json> const& cursor)
{
    if (!cursor || !cursor->is_object())
        return false;
    auto const& phase = member(*cursor, "phase");
    return phase.is_number_integer() && phase == 2;
}

// What one family reads in a store's turn. The families' reads touch neither
// the catalog nor one another, so they run side by side; kept apart, their
// records, warnings and markers are put together in the order of a turn
// that reads one family after another.
struct FamilyReads {
    std::vector<SessionRecord> recent;
    std::vector<SessionRecord> older;
    std::vector<SessionRecord> newest;
    std::vector<std::string> recent_warnings;
    std::vector<std::string> older_warnings;
    std::vector<std::string> newest_warnings;
    PendingMarkers markers;
    std::exception_ptr failure;
};

// Where a family's cursor page starts: the markers it reads.
struct CursorStart {
    bool skip = false;
    std::string cursor_key;
    std::string exhausted_key;
    std::optional<std::string> cursor_text;
};

struct StoreTurn {
    AgentStore const& store;
    AntigravityCaches const& caches;
    ReaderLoopInputs const& inputs;
    std::size_t page_size;
    PageReaders const& readers;

    SessionPage family_page(Family family, std::optional<PageCursor> const& cursor, std::size_t size, bool judge,
        std::vector<std::string>& warnings) const
    {
        switch (family) {
        case Family::Codex:
            return readers.codex_page(store, cursor, size, warnings, judge);
        case Family::Antigravity:
            return readers.antigravity_page(store, cursor, size, warnings, judge, caches);
        case Family::OpenCode:
            return readers.opencode_page(store, cursor, size, warnings);
        case Family::Claude:
            break;
        }
        return {};
    }

    // The live list of a family: the recent sessions with their live processes.
    std::vector<SessionRecord> recent(Family family, std::vector<std::string>& warnings) const
    {
        auto const all = inputs.all_origins;
        auto const since = inputs.lookback_start;
        switch (family) {
        case Family::Claude:
            return readers.claude_recent ? readers.claude_recent(store, all, since, warnings)
                                         : std::vector<SessionRecord> {};
        case Family::Codex:
            return readers.codex_recent ? readers.codex_recent(store, all, since, warnings)
                                        : std::vector<SessionRecord> {};
        case Family::Antigravity:
            return readers.antigravity_recent ? readers.antigravity_recent(store, all, since, caches, warnings)
                                              : std::vector<SessionRecord> {};
        case Family::OpenCode:
            return readers.opencode_recent ? readers.opencode_recent(store, all, since, warnings)
                                           : std::vector<SessionRecord> {};
        }
        return {};
    }

    CursorStart cursor_start(catalog::MetadataCatalog& catalog, Family family) const
    {
        CursorStart start;
        if (family == Family::Claude) {
            start.cursor_key = marker_key(kClaudeDiscoveryMarker, "", store);
            start.cursor_text = catalog::get_marker(catalog, start.cursor_key);
            return start;
        }
        auto const word = marker_word(family);
        start.exhausted_key = marker_key(word, "_exhausted", store);
        if (!inputs.older_history && catalog::get_marker(catalog, start.exhausted_key) == "true") {
            start.skip = true;
            return start;
        }
        start.cursor_key = marker_key(word, "_before", store);
        start.cursor_text = catalog::get_marker(catalog, start.cursor_key);
        return start;
    }

    void claude_cursor_page(CursorStart const& start, FamilyReads& reads) const
    {
        std::optional<json> cursor;
        if (start.cursor_text)
            cursor = parse_discovery_cursor(*start.cursor_text);
        if (!inputs.older_history && walk_complete(cursor))
            return;
        reads.older = readers.discover_claude(store, page_size, reads.older_warnings, cursor, inputs.older_history);
        if (cursor)
            reads.markers.discovery.emplace_back(start.cursor_key, std::move(*cursor));
    }

    void paged_cursor_page(Family family, CursorStart const& start, FamilyReads& reads) const
    {
        if (start.skip)
            return;
        std::optional<PageCursor> cursor;
        if (start.cursor_text)
            cursor = parse_page_cursor(*start.cursor_text);
        if (!cursor)
            cursor = PageCursor {inputs.now, "~"};

        auto page = family_page(family, cursor, page_size, inputs.older_history, reads.older_warnings);
        reads.markers.flags.emplace_back(start.exhausted_key, page.exhausted);
        // A time that is not finite could not be written back readably; the
        // stored cursor then stays rather than the walk starting over.
        // A reader that dropped rows says where the walk goes on, so a page
        // of dropped rows does not hold it in place.
        auto next = page.next_cursor ? std::move(page.next_cursor) : oldest_record_cursor(page.records);
        if (next && std::isfinite(next->time))
            reads.markers.cursors.emplace_back(start.cursor_key, std::move(*next));
        reads.older = std::move(page.records);
    }

    void newest_page(Family family, FamilyReads& reads) const
    {
        if (family == Family::Claude) {
            reads.newest = readers.claude_newest(store, reads.newest_warnings);
            return;
        }
        reads.newest = family_page(family, std::nullopt, kNewestPageSize, true, reads.newest_warnings).records;
    }

    // Claude's newest page (the desktop's records and the live pid files)
    // reads nothing the live list or the cursor page writes, and its records
    // and warnings are kept apart: it reads beside them rather than after,
    // since the live list is the longest read of a scan. Nothing when it
    // cannot have a thread of its own; the caller then reads it in turn.
    std::optional<std::future<void>> newest_beside(Family family, FamilyReads& reads) const
    {
        if (family != Family::Claude || inputs.older_history)
            return std::nullopt;
        try {
            return std::async(std::launch::async, [this, family, &reads] { newest_page(family, reads); });
        } catch (std::system_error const&) {
            return std::nullopt;
        }
    }

    // One family's reads in the loop's order: its live list, then (once the
    // catalog has said where it starts, if it runs) its cursor page, then its
    // newest page.
    void read_family(Family family, std::future<std::optional<CursorStart>>& start, FamilyReads& reads) const
    {
        auto newest = newest_beside(family, reads);
        try {
            reads.recent = recent(family, reads.recent_warnings);
            if (auto const from = start.get(); from && family == Family::Claude)
                claude_cursor_page(*from, reads);
            else if (from)
                paged_cursor_page(family, *from, reads);
            if (newest)
                std::exchange(newest, std::nullopt)->get();
            else if (!inputs.older_history)
                newest_page(family, reads);
        } catch (...) {
            reads.failure = std::current_exception();
        }
        // A failure before the newest page was waited for still waits for it:
        // it writes into reads.
        if (newest)
            newest->wait();
    }
};

void append_markers(PendingMarkers& into, PendingMarkers& more)
{
    append_all(into.flags, more.flags);
    append_all(into.discovery, more.discovery);
    append_all(into.cursors, more.cursors);
}

// Where the catalog had to evict rows, ordinary scans stop walking back.
bool cursor_pages_run(catalog::MetadataCatalog& catalog, bool older_history)
{
    return older_history || catalog::get_marker(catalog, kEvictedMarker) != "true";
}

} // namespace

// One store's turn: its own caches where it is a further Antigravity store,
// and what each family that runs on it reads.
struct ReaderLoop::StoreReads {
    AgentStore store; // with the listings of this scan's reads of it
    std::optional<AntigravityCaches> own_caches;
    std::optional<StoreTurn> turn;
    std::array<FamilyReads, kFamilyOrder.size()> families;
    std::array<std::promise<std::optional<CursorStart>>, kFamilyOrder.size()> starts;
    std::array<std::future<std::optional<CursorStart>>, kFamilyOrder.size()> start_futures;
    std::array<bool, kFamilyOrder.size()> waiting {}; // its start not given yet
};

ReaderLoop::ReaderLoop(ReaderLoopInputs const& inputs, PageReaders readers)
    : m_inputs(inputs)
    , m_readers(std::move(readers))
{
    auto const page_size = inputs.older_history ? kOlderHistoryPageSize : kCursorPageSize;
    std::vector<AgentStore const*> stores {&inputs.home};
    for (auto const& store : inputs.home.extra_stores)
        stores.push_back(&store);
    for (auto const* store : stores) {
        auto& reads = *m_stores.emplace_back(std::make_unique<StoreReads>());
        reads.store = *store;
        // The Claude reader's live list and newest page walk the same folders
        // (and so does the activity pass, when the caller shares its memo).
        if (!reads.store.listings)
            reads.store.listings = std::make_shared<ListingMemo>();
        if (stripped_store_id(reads.store).starts_with(store_word(Family::Antigravity)))
            reads.own_caches = m_readers.antigravity_caches(reads.store);
        reads.turn.emplace(StoreTurn {reads.store, reads.own_caches ? *reads.own_caches : m_inputs.home_caches,
            m_inputs, page_size, m_readers});
    }
    for (auto& owned : m_stores) {
        auto& reads = *owned;
        for (std::size_t i = 0; i < kFamilyOrder.size(); ++i) {
            if (!family_runs(reads.turn->store, kFamilyOrder[i]))
                continue;
            reads.start_futures[i] = reads.starts[i].get_future();
            reads.waiting[i] = true;
            auto task = [&reads, i] { reads.turn->read_family(kFamilyOrder[i], reads.start_futures[i], reads.families[i]); };
            try {
                m_threads.emplace_back(task);
            } catch (std::system_error const&) {
                // Without a thread of its own the family reads when the loop finishes.
                m_later.emplace_back(task);
            }
        }
    }
}

ReaderLoop::~ReaderLoop()
{
    release_and_wait();
}

void ReaderLoop::give_starts(catalog::MetadataCatalog* catalog)
{
    for (auto& reads : m_stores)
        for (std::size_t i = 0; i < kFamilyOrder.size(); ++i)
            if (reads->waiting[i]) {
                reads->waiting[i] = false;
                std::optional<CursorStart> start;
                if (catalog)
                    start = reads->turn->cursor_start(*catalog, kFamilyOrder[i]);
                reads->starts[i].set_value(std::move(start));
            }
}

void ReaderLoop::release_and_wait()
{
    give_starts(nullptr);
    for (auto& task : m_later)
        task();
    m_later.clear();
    for (auto& thread : m_threads)
        thread.join();
    m_threads.clear();
}

ReaderPages ReaderLoop::finish(catalog::MetadataCatalog& catalog, std::vector<std::string>& warnings)
{
    give_starts(cursor_pages_run(catalog, m_inputs.older_history) ? &catalog : nullptr);
    release_and_wait();

    ReaderPages out;
    // Room for every record at once: each growth of a list this long moves
    // all it holds into a block of fresh pages.
    std::size_t total = 0;
    for (auto const& reads : m_stores)
        for (auto const& family : reads->families)
            total += family.recent.size() + family.older.size() + family.newest.size();
    out.records.reserve(total);
    for (auto& reads : m_stores) {
        for (auto& family : reads->families)
            if (family.failure)
                std::rethrow_exception(family.failure);
        for (auto& family : reads->families) {
            // The live lists judge their sessions in full; folding keeps that
            // judgement over a page's record of the same session.
            for (auto& record : family.recent)
                record.live_judged = true;
            append_all(out.records, family.recent);
            append_all(warnings, family.recent_warnings);
        }
        for (auto& family : reads->families) {
            append_all(out.records, family.older);
            append_all(warnings, family.older_warnings);
            append_markers(out.markers, family.markers);
        }
        for (auto& family : reads->families) {
            append_all(out.records, family.newest);
            append_all(warnings, family.newest_warnings);
        }
    }
    return out;
}

namespace {

// Plain decimal with at least one digit after the point, as the catalog
// writes its times: the shortest digits that read back to the same double.
std::string time_text(double value)
{
    // The longest fixed form of a finite double has 309 digits before the point.
    std::array<char, 400> buffer {};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    std::string text(buffer.data(), ec == std::errc() ? end : buffer.data());
    if (text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

// JSON text that never throws: invalid UTF-8 in a reader's text becomes U+FFFD.
std::string compact_json(json const& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

double lookback_start(double now, double window_hours, double stale_days)
{
    // fmax passes over a NaN term.
    auto span = std::fmax(std::fmax(stale_days * 86'400.0, window_hours * 3'600.0), kMinimumLookbackSeconds);
    return now - span;
}

PageReaders real_page_readers()
{
    return PageReaders {
        .claude_recent =
            [](AgentStore const& store, bool all, double since, std::vector<std::string>& warnings) {
                return claude_sessions(store, all, since, warnings);
            },
        .codex_recent =
            [](AgentStore const& store, bool all, double since, std::vector<std::string>& warnings) {
                // Without a state database there is nothing to judge, and no
                // cause to read every process's stat for Codex's open files.
                auto const& database = store.codex_state_db;
                if (!guard_permits(*store.read_guard, database) || !file_stamp(database))
                    return std::vector<SessionRecord> {};
                return codex_judge(store, all, codex_open_files(store), warnings, since);
            },
        .antigravity_recent =
            [](AgentStore const& store, bool all, double since, AntigravityCaches const& caches,
                std::vector<std::string>& warnings) { return antigravity_sessions(store, all, caches, warnings, since); },
        .opencode_recent =
            [](AgentStore const& store, bool all, double since, std::vector<std::string>& warnings) {
                return opencode_sessions_since(store, all, warnings, since);
            },
        .discover_claude = discover_claude,
        .claude_newest = claude_desktop_metadata,
        .codex_page = codex_threads_page,
        .antigravity_page = antigravity_sessions_page,
        .opencode_page = opencode_sessions_page,
        .antigravity_caches = antigravity_caches,
    };
}

ReaderPages read_reader_pages(catalog::MetadataCatalog& catalog, ReaderLoopInputs const& inputs,
    std::vector<std::string>& warnings, PageReaders const& readers)
{
    ReaderLoop loop(inputs, readers);
    return loop.finish(catalog, warnings);
}

std::optional<PageCursor> parse_page_cursor(std::string_view text)
{
    auto value = parse_json_strict(text);
    if (!value || !value->is_array() || value->size() != 2)
        return std::nullopt;
    auto const& time = (*value)[0];
    auto const& key = (*value)[1];
    if (!time.is_number() || !key.is_string())
        return std::nullopt;
    return PageCursor {time.get<double>(), key.get<std::string>()};
}

std::optional<std::string> page_cursor_text(PageCursor const& cursor)
{
    if (!std::isfinite(cursor.time))
        return std::nullopt;
    return "[" + time_text(cursor.time) + "," + compact_json(cursor.key) + "]";
}

Result<void> write_pending_markers(catalog::MetadataCatalog& catalog, PendingMarkers const& markers)
{
    for (auto const& [key, flag] : markers.flags)
        VORNA_TRY(catalog::set_marker(catalog, key, flag ? "true" : "false"));
    for (auto const& [key, cursor] : markers.discovery)
        VORNA_TRY(catalog::set_marker(catalog, key, compact_json(cursor)));
    for (auto const& [key, cursor] : markers.cursors)
        if (auto text = page_cursor_text(cursor))
            VORNA_TRY(catalog::set_marker(catalog, key, *text));
    return {};
}

ActivityStep run_activity_step(AgentStore const& home, std::optional<std::string> const& cache_path,
    double lookback_start, ActivityStepRunner const& step)
{
    SideStepRefusals const side_step;
    ActivityStep result;
    if (cache_path)
        result.summary = step(home, cache_path, result.warnings, lookback_start);
    return result;
}

} // namespace vorna::scanner::pass
