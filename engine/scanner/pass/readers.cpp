/*
 * Asks the readers of each store for sessions and gathers them with the marker values that let a
 * later scan resume its walk into older history. read_reader_pages handles the home store first
 * and then its extra stores, giving each a StoreTurn that appends live lists, cursor pages and
 * newest pages to one shared output. Stored markers decide where a walk starts and whether it runs
 * at all. New values are only collected during the turns; write_pending_markers puts them into the
 * catalog as a separate, later step.
 */
#include "engine/scanner/pass/readers.h"

#include "engine/scanner/catalog/markers.h"
#include "engine/scanner/claude/desktop.h"
#include "engine/scanner/claude/discovery.h"
#include "engine/scanner/claude/session.h"
#include "engine/scanner/jsonl.h"
#include "engine/scanner/opencode.h"

#include <array>
#include <charconv>
#include <cmath>
#include <iterator>

namespace vorna::scanner::pass {

using nlohmann::json;

namespace {

enum class Family { Claude, Codex, Antigravity, OpenCode };

// Fixes the order of the cursor pages, and again of the newest pages, and with it the order of
// their records in the output.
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
    // Antigravity alone has one word in store ids and another in markers. Stored keys are built
    // from this word, so changing it would leave the existing markers unfound and start the walk
    // again.
    return family == Family::Antigravity ? "antigravity" : store_word(family);
}

std::string_view stripped_store_id(AgentStore const& store)
{
    // The leading "#" is dropped only for matching a family; marker keys keep the id unchanged.
    std::string_view id = store.store_id;
    while (id.starts_with('#'))
        id.remove_prefix(1);
    return id;
}

// The home store runs every family, a further store the one its id names.
bool family_runs(AgentStore const& store, Family family)
{
    // The id needs only to begin with the word, so "#codex2" is a Codex store.
    return store.store_id.empty() || stripped_store_id(store).starts_with(store_word(family));
}

std::string marker_key(std::string_view word, std::string_view suffix, AgentStore const& store)
{
    // The empty id of the home store leaves the bare key. For store "#codex2", the word "codex"
    // and the suffix "_before" give "codex_before#codex2", so stores do not overwrite each other's
    // progress.
    std::string key(word);
    key += suffix;
    key += store.store_id;
    return key;
}

void append_records(std::vector<SessionRecord>& list, std::vector<SessionRecord> records)
{
    list.insert(list.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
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

// The turn of one store. Apart from page_size it holds only references, so it must not outlive the
// locals of read_store, where a store's own caches live.
struct StoreTurn {
    catalog::MetadataCatalog& catalog;
    AgentStore const& store;
    AntigravityCaches const& caches;
    ReaderLoopInputs const& inputs;
    std::size_t page_size;
    std::vector<std::string>& warnings;
    PageReaders const& readers;
    ReaderPages& out;

    void claude_cursor_page()
    {
        auto key = marker_key(kClaudeDiscoveryMarker, "", store);
        std::optional<json> cursor;
        if (auto text = catalog::get_marker(catalog, key))
            cursor = parse_discovery_cursor(*text);
        if (!inputs.older_history && walk_complete(cursor))
            return;
        // The cursor goes in by reference, and what it holds after the call becomes the pending
        // marker. If it is still empty then, no marker is collected and the stored one stays.
        auto records = readers.discover_claude(store, page_size, warnings, cursor, inputs.older_history);
        append_records(out.records, std::move(records));
        if (cursor)
            out.markers.discovery.emplace_back(std::move(key), std::move(*cursor));
    }

    SessionPage family_page(Family family, std::optional<PageCursor> const& cursor, std::size_t size, bool judge)
    {
        switch (family) {
        case Family::Codex:
            return readers.codex_page(store, cursor, size, warnings, judge);
        case Family::Antigravity:
            return readers.antigravity_page(store, cursor, size, warnings, judge, caches);
        case Family::OpenCode:
            return readers.opencode_page(store, cursor, size, warnings);
        case Family::Claude:
            // Both callers deal with Claude before they get here, as its readers return plain
            // record lists and not pages.
            break;
        }
        return {};
    }

    void paged_cursor_page(Family family)
    {
        auto const word = marker_word(family);
        auto exhausted_key = marker_key(word, "_exhausted", store);
        // A missing marker is not "true", so a first scan goes on. An older-history scan reads on
        // in spite of the flag.
        if (!inputs.older_history && catalog::get_marker(catalog, exhausted_key) == "true")
            return;
        auto before_key = marker_key(word, "_before", store);
        std::optional<PageCursor> cursor;
        if (auto text = catalog::get_marker(catalog, before_key))
            cursor = parse_page_cursor(*text);
        // "~" sorts after ASCII letters, digits and ":", so a key such as "codex:ab" with a time
        // of exactly now still lies before this start and is not skipped.
        if (!cursor)
            cursor = PageCursor {inputs.now, "~"};

        // The last argument is the judge flag: a walk page sets it only on an older-history scan,
        // while newest_page always does.
        auto page = family_page(family, cursor, page_size, inputs.older_history);
        // Collected when false as well, so a page that finds more history replaces an earlier
        // "true".
        out.markers.flags.emplace_back(std::move(exhausted_key), page.exhausted);
        // A time that is not finite could not be written back readably; the
        // stored cursor then stays rather than the walk starting over.
        // A reader that dropped rows says where the walk goes on, so a page
        // of dropped rows does not hold it in place.
        auto next = page.next_cursor ? std::move(page.next_cursor) : oldest_record_cursor(page.records);
        // An empty page without a next_cursor yields none, which also leaves the stored cursor
        // alone. The cursor has to be worked out before the records are moved away below.
        if (next && std::isfinite(next->time))
            out.markers.cursors.emplace_back(std::move(before_key), std::move(*next));
        append_records(out.records, std::move(page.records));
    }

    void cursor_page(Family family)
    {
        if (family == Family::Claude)
            claude_cursor_page();
        else
            paged_cursor_page(family);
    }

    void newest_page(Family family)
    {
        if (family == Family::Claude) {
            append_records(out.records, readers.claude_newest(store, warnings));
            return;
        }
        // Without a cursor the page starts at the newest session. Its exhausted flag and
        // next_cursor are ignored, so this read does not disturb the walk.
        append_records(out.records, family_page(family, std::nullopt, kNewestPageSize, true).records);
    }

    // The live lists of every family that runs on the store.
    void recent_sessions()
    {
        auto const all = inputs.all_origins;
        auto const since = inputs.lookback_start;
        // The four live readers may be left unset, and each is tested because calling an empty
        // std::function throws. The page readers are called without such a test, so they must be
        // set for each family that runs.
        if (readers.claude_recent && family_runs(store, Family::Claude))
            append_records(out.records, readers.claude_recent(store, all, since));
        if (readers.codex_recent && family_runs(store, Family::Codex))
            append_records(out.records, readers.codex_recent(store, all, since, warnings));
        if (readers.antigravity_recent && family_runs(store, Family::Antigravity))
            append_records(out.records, readers.antigravity_recent(store, all, since, caches, warnings));
        if (readers.opencode_recent && family_runs(store, Family::OpenCode))
            append_records(out.records, readers.opencode_recent(store, all, since, warnings));
    }

    void run(bool cursor_pages)
    {
        // A session can turn up in more than one of these steps. Repeats are not removed here, so
        // whoever takes the records has to expect them.
        recent_sessions();
        if (cursor_pages)
            for (auto family : kFamilyOrder)
                if (family_runs(store, family))
                    cursor_page(family);
        if (!inputs.older_history)
            for (auto family : kFamilyOrder)
                if (family_runs(store, family))
                    newest_page(family);
    }
};

void read_store(catalog::MetadataCatalog& catalog, AgentStore const& store, ReaderLoopInputs const& inputs,
    bool cursor_pages, std::vector<std::string>& warnings, PageReaders const& readers, ReaderPages& out)
{
    // A further Antigravity store reads its own caches; they last for its turn only.
    std::optional<AntigravityCaches> own_caches;
    // The home store's empty id does not match, so it uses the caches passed in with the inputs.
    if (stripped_store_id(store).starts_with(store_word(Family::Antigravity)))
        own_caches = readers.antigravity_caches(store);
    auto const page_size = inputs.older_history ? kOlderHistoryPageSize : kCursorPageSize;
    // Both sides of the choice are existing objects, so the turn refers to one of them without a
    // copy. own_caches is declared earlier and therefore outlives the turn.
    StoreTurn turn {catalog, store, own_caches ? *own_caches : inputs.home_caches, inputs, page_size, warnings,
        readers, out};
    turn.run(cursor_pages);
}

// Where the catalog had to evict rows, ordinary scans stop walking back.
bool cursor_pages_run(catalog::MetadataCatalog& catalog, bool older_history)
{
    return older_history || catalog::get_marker(catalog, kEvictedMarker) != "true";
}

// Plain decimal with at least one digit after the point, as the catalog
// writes its times: the shortest digits that read back to the same double.
std::string time_text(double value)
{
    // The longest fixed form of a finite double has 309 digits before the point.
    std::array<char, 400> buffer {};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    std::string text(buffer.data(), ec == std::errc() ? end : buffer.data());
    // A whole number gets a fraction, so 1700000000 becomes "1700000000.0" and reads back as a
    // floating-point value. The value must be finite, which page_cursor_text checks first.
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
    // With 30 stale days and a 24-hour window the terms are 2'592'000, 86'400 and 1'814'400
    // seconds, so the span is 30 days. With 7 stale days the 21-day minimum wins.
    return now - span;
}

PageReaders real_page_readers()
{
    return PageReaders {
        .claude_recent = claude_sessions,
        .codex_recent =
            [](AgentStore const& store, bool all, double since, std::vector<std::string>& warnings) {
                // The open files are looked up inside the lambda, on each call, so they belong to
                // the moment of the scan and not to the moment this table was built.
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
    ReaderPages out;
    // Decided once for the whole pass, so the same answer holds for all stores.
    auto const cursor_pages = cursor_pages_run(catalog, inputs.older_history);
    read_store(catalog, inputs.home, inputs, cursor_pages, warnings, readers, out);
    // Only the home store's list is followed; extra_stores of a further store are not visited.
    for (auto const& store : inputs.home.extra_stores)
        read_store(catalog, store, inputs, cursor_pages, warnings, readers, out);
    return out;
}

std::optional<PageCursor> parse_page_cursor(std::string_view text)
{
    auto value = parse_json_strict(text);
    if (!value || !value->is_array() || value->size() != 2)
        return std::nullopt;
    auto const& time = (*value)[0];
    auto const& key = (*value)[1];
    // An integer time is accepted as well: [1700000000,"codex:ab"] gives the time 1700000000.0.
    if (!time.is_number() || !key.is_string())
        return std::nullopt;
    return PageCursor {time.get<double>(), key.get<std::string>()};
}

std::optional<std::string> page_cursor_text(PageCursor const& cursor)
{
    // JSON has no form for infinity or NaN, so such a text could not be read back by
    // parse_page_cursor.
    if (!std::isfinite(cursor.time))
        return std::nullopt;
    return "[" + time_text(cursor.time) + "," + compact_json(cursor.key) + "]";
}

Result<void> write_pending_markers(catalog::MetadataCatalog& catalog, PendingMarkers const& markers)
{
    // Call this only once the scan's records are stored. A cursor saved before them would, after
    // an interruption, let the next scan walk on past sessions that were never kept.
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
    double lookback_start, std::vector<std::string>& warnings, ActivityStepRunner const& step)
{
    // Reader threads may still count refusals; the guard reads them under its lock.
    auto refusals = [&] { return home.read_guard ? guard_skipped_counts(*home.read_guard) : ProtectedSkipped {}; };
    ActivityStep result;
    // Without a guard both counts stay at their defaults. With one, the difference between them
    // can include refusals from reader threads still at work, not just those of the step.
    result.refusals_before = refusals();
    // Without a cache path the step is not run and the summary stays none, but both counts are
    // still taken.
    if (cache_path)
        result.summary = step(home, cache_path, warnings, lookback_start);
    result.refusals_after = refusals();
    return result;
}

} // namespace vorna::scanner::pass
