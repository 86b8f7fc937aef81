/*
 * Brings the hidden marks up to date after a scan or a read, and carries the page's own changes to
 * them. The scan step takes the list's lock twice: once to pick the marks to recheck, and again,
 * after the slow catalog and store lookups, to apply all sightings to a copy of the list as it
 * then stands. Each of the three entry points that change the list ends in commit_hidden_change
 * while holding that lock, and announces the result once the lock is free. A refused save leaves
 * the live list untouched, so the same work can be done again later.
 */
#include "engine/service/api/hidden.h"

#include "engine/catalog/database.h"
#include "engine/catalog/paging.h"
#include "engine/catalog/verify.h"
#include "engine/foundations/engine_options.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/saturating.h"
#include "engine/foundations/stores.h"
#include "engine/service/api/listener.h"
#include "engine/service/store/hidden.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

namespace vorna::api {

namespace {

using scan::Sighting;
using scan::SightingState;

template <class Mark>
bool due(Mark const& mark, std::int64_t now_ms)
{
    return hidden_mark_due(mark.seen_at, mark.at, mark.missing_since, now_ms);
}

// Chosen: due, noted unchecked, and noted at least a day ago.
template <class Mark>
bool ready_for_recheck(Mark const& mark, std::int64_t now_ms)
{
    // Forget sets unchecked_since when it first finds a mark due, so a mark is not rechecked in
    // the scan that first notes it.
    if (mark.unchecked_since <= 0 || !due(mark, now_ms))
        return false;
    // A note ahead of the clock, as after the clock was set back, counts as made now and gives a
    // wait of 0.
    auto since = std::min(mark.unchecked_since, now_ms);
    return saturating_sub(now_ms, since) >= kHiddenUncheckedDelayMs;
}

// The forgetting step for one mark; true when the mark goes.
template <class Mark>
bool forget(Mark& mark, bool rechecked, std::int64_t now_ms)
{
    auto base = mark.seen_at > 0 ? mark.seen_at : mark.at;
    // A time ahead of the clock is pulled back in the mark itself, so the idle time starts now
    // instead of staying at zero until the clock catches up.
    if (base > now_ms)
        mark.seen_at = now_ms;
    if (!due(mark, now_ms))
        return false;
    // Starts the wait, or restarts it when the note lies in the future. A scan 23 hours later
    // finds 82,800,000 ms and keeps the mark; at 24 hours the 86,400,000 ms are reached.
    if (mark.unchecked_since <= 0 || mark.unchecked_since > now_ms)
        mark.unchecked_since = now_ms;
    if (saturating_sub(now_ms, mark.unchecked_since) < kHiddenUncheckedDelayMs)
        return false;
    // Age alone is not enough: a mark left out by the budget, or whose recheck failed, stays for a
    // later scan.
    return rechecked;
}

template <class Marks, class IsRechecked>
void forget_due_marks(Marks& marks, IsRechecked is_rechecked, std::int64_t now_ms)
{
    for (auto mark = marks.begin(); mark != marks.end();) {
        // Erase gives the next position, so only a kept mark advances the iterator here.
        if (forget(mark->second, is_rechecked(mark->first), now_ms))
            mark = marks.erase(mark);
        else
            ++mark;
    }
}

SightingState sighting_state(scanner::catalog::SourceVerdict verdict)
{
    switch (verdict) {
    case scanner::catalog::SourceVerdict::Present:
        return SightingState::Seen;
    case scanner::catalog::SourceVerdict::Gone:
        return SightingState::Missing;
    // Any other verdict neither notes a mark missing nor touches it in reconcile_sightings.
    default:
        return SightingState::Undetermined;
    }
}

void log_line(Engine& engine, std::string const& line)
{
    if (engine.listener)
        engine.listener->log(line);
}

void announce(Engine& engine, store::HiddenState hidden)
{
    if (engine.listener)
        engine.listener->on_update(ScanUpdate {HiddenUpdate {std::move(hidden)}});
}

// The save half of a change. The caller holds the hidden list's lock, which
// gave live, and has found working different from it. The live list is
// replaced only when everything the run must write was written; otherwise
// the answer is the reason and nothing changed.
Result<void> commit_hidden_change(Engine& engine, store::HiddenState& live, store::HiddenState working,
    std::int64_t now_ms)
{
    // Checked before the revision and the files, so a refusal over the cap leaves the disk alone.
    if (store::hidden_change_over_cap(live, working))
        return fail(std::string(store::kHiddenCapRefused));
    working.revision = store::next_hidden_revision(live.revision);
    // Without a path the change lives in memory only and still becomes the live list.
    if (auto path = hidden_file_path(engine)) {
        if (engine.hidden_set_aside_due.load()) {
            // Must come before the save, which writes to the same path. If it fails, the function
            // returns with the flag still set, and the next change tries again.
            auto kept = VORNA_TRY(store::set_aside_damaged_hidden(*path, static_cast<double>(now_ms) / 1000.0));
            if (kept)
                log_line(engine, fmt::format("{}{}", kHiddenKeptAside, store::path_file_name(*kept)));
            // Cleared before the save, so a save that fails now does not set the file aside a
            // second time.
            engine.hidden_set_aside_due.exchange(false);
        }
        VORNA_TRY(store::save_hidden_marks(working, *path));
    }
    live = std::move(working);
    return {};
}

} // namespace

bool hidden_mark_due(std::int64_t seen_at, std::int64_t at, std::int64_t missing_since, std::int64_t now_ms)
{
    // A mark never seen counts from when it was hidden. With seen_at 0, at 4,448,000,000 and now
    // 20,000,000,000 the idle time is exactly 15,552,000,000, which is due; with missing_since
    // set, half of that is enough.
    auto base = std::min(seen_at > 0 ? seen_at : at, now_ms);
    auto limit = missing_since != 0 ? kHiddenMissingIdleLimitMs : kHiddenIdleLimitMs;
    return saturating_sub(now_ms, base) >= limit;
}

RecheckSet choose_recheck_set(store::HiddenState const& hidden, std::int64_t now_ms)
{
    RecheckSet recheck;
    if (now_ms <= 0)
        return recheck;
    for (auto const& [mark_key, mark] : hidden.sessions) {
        // The size counts both kinds, so 10 ready sessions leave room for 6 projects, and 16 leave
        // none.
        if (recheck.size() == kHiddenRecheckBudget)
            return recheck;
        // A mark without a key of its own is looked up by its mark key.
        if (ready_for_recheck(mark, now_ms))
            recheck.sessions.emplace(mark_key, mark.key.empty() ? mark_key : mark.key);
    }
    for (auto const& [root, mark] : hidden.projects) {
        if (recheck.size() == kHiddenRecheckBudget)
            return recheck;
        if (ready_for_recheck(mark, now_ms))
            recheck.roots.insert(root);
    }
    return recheck;
}

Result<std::vector<Sighting>> hidden_recheck(scan::ScanOptions const& options, std::string const& catalog_path,
    RecheckSet const& recheck)
{
    namespace catalog = scanner::catalog;
    auto reader = VORNA_TRY(catalog::open_catalog_reader(catalog_path));
    auto context = scanner::scan_context(EngineOptions {options.pinned_now, options.home, options.evidence});
    if (recheck.size() > kHiddenRecheckBudget)
        return fail(std::string(kHiddenRecheckOverBudget));

    std::vector<catalog::Row> rows;
    for (auto const& [mark_key, session_key] : recheck.sessions) {
        // A session without a catalog row gives no sighting but stays in the recheck set, so its
        // mark can still be forgotten.
        if (auto row = catalog::catalog_row_by_key(reader, session_key))
            rows.push_back(std::move(*row));
    }
    for (auto const& root : recheck.roots) {
        catalog::CatalogPageQuery query;
        query.project_root = root;
        // One page per root is read, and a failed page ends the whole recheck, so no partial
        // result reaches the marks.
        auto page = VORNA_TRY(catalog::catalog_page(reader, query));
        std::ranges::move(page, std::back_inserter(rows));
    }

    std::vector<Sighting> sightings;
    if (rows.empty())
        return sightings;
    auto stores = scanner::agent_stores(context, scanner::fsx::new_read_guard(context.home));
    // The verification looks at one batch per call.
    for (std::size_t start = 0; start < rows.size(); start += catalog::kVerificationBatch) {
        auto batch = std::span<catalog::Row const>(rows).subspan(
            start, std::min(catalog::kVerificationBatch, rows.size() - start));
        auto verified = catalog::verify_sources(stores, batch);
        // Check i belongs to row i of the batch; both lengths bound the loop, so neither is read
        // past its end.
        for (std::size_t i = 0; i < verified.checks.size() && i < batch.size(); ++i) {
            auto const& check = verified.checks[i];
            // Purged rows stay hidden (the catalog keeps them), and a desktop
            // session lives on in its command-line transcript.
            auto verdict = catalog::refine_gone_verdict(batch[i], check.verdict);
            sightings.push_back({check.key, check.account, check.root, check.updated_ms, sighting_state(verdict)});
        }
    }
    return sightings;
}

void reconcile_sightings(store::HiddenState& hidden, std::span<Sighting const> seen, RecheckSet const& recheck,
    std::int64_t now_ms)
{
    for (auto const& sighting : seen) {
        if (sighting.state != SightingState::Missing)
            continue;
        auto mark = hidden.sessions.find(store::hidden_mark_key(sighting.key, sighting.account));
        // Keeps the time the source was first found missing; later sightings do not move it.
        if (mark != hidden.sessions.end() && mark->second.missing_since == 0)
            mark->second.missing_since = now_ms;
    }
    // Runs after the missing pass, so an item with both kinds of sighting is touched last.
    for (auto const& sighting : seen) {
        if (sighting.state == SightingState::Seen)
            store::touch_hidden_marks(hidden, {sighting.key, sighting.account, sighting.root, sighting.last_ms}, now_ms);
    }
    // Without a usable clock the sightings above still count, but no mark ages out.
    if (now_ms <= 0)
        return;
    forget_due_marks(hidden.sessions, [&](std::string const& key) { return recheck.sessions.contains(key); }, now_ms);
    forget_due_marks(hidden.projects, [&](std::string const& root) { return recheck.roots.contains(root); }, now_ms);
}

void reconcile_hidden_after_scan(Engine& engine, std::vector<Sighting>& seen, std::string const& catalog_path)
{
    auto const now_ms = engine_now_ms(engine);

    RecheckSet recheck;
    // Copies the chosen keys out, because the lookups below run without the lock.
    bool const has_marks = engine.hidden.with([&](store::HiddenState const& live) {
        if (store::hidden_mark_count(live) == 0)
            return false;
        recheck = choose_recheck_set(live, now_ms);
        return true;
    });
    if (!has_marks)
        return;

    if (!recheck.empty()) {
        auto checked = hidden_recheck(engine.scan_options, catalog_path, recheck);
        if (checked)
            std::ranges::move(*checked, std::back_inserter(seen));
        else
            recheck = {}; // a failed check forgets nothing
    }

    std::optional<store::HiddenState> announced;
    bool refused = false;
    engine.hidden.with([&](store::HiddenState& live) {
        // The list may have changed since the marks were chosen, so the work starts from the
        // current one. A chosen mark removed meanwhile is simply not found.
        auto working = live;
        reconcile_sightings(working, seen, recheck, now_ms);
        if (working == live)
            return;
        if (commit_hidden_change(engine, live, std::move(working), now_ms))
            announced = live;
        else
            refused = true;
    });
    if (refused)
        log_line(engine, std::string(kHiddenNotReconciled));
    if (announced)
        announce(engine, std::move(*announced));
}

void save_hidden_after_read(Engine& engine, ReadSession const& session, std::optional<std::int64_t> latest_ms)
{
    if (!latest_ms)
        return;
    auto account = session.account.value_or("unknown");
    auto root = session.root.value_or("");
    auto const now_ms = engine_now_ms(engine);

    std::optional<store::HiddenState> announced;
    // True means the read changed something, saved or not; announced tells the two apart below.
    bool const changed = engine.hidden.with([&](store::HiddenState& live) {
        auto working = live;
        store::touch_hidden_marks(working, {session.key, account, root, *latest_ms}, now_ms);
        if (working == live)
            return false;
        if (commit_hidden_change(engine, live, std::move(working), now_ms))
            announced = live;
        return true;
    });
    if (!changed)
        return;
    if (announced)
        announce(engine, std::move(*announced));
    else
        log_line(engine, std::string(kHiddenNotSavedAfterRead));
}

Result<store::HiddenState> update_hidden_marks(Engine& engine, HiddenChange const& change)
{
    std::optional<std::string> refusal;
    bool replaced = false;
    auto snapshot = engine.hidden.with([&](store::HiddenState& live) {
        auto working = live;
        change(working);
        // Compares the marks only, so a change that altered nothing but the revision would not be
        // saved.
        if (working.sessions != live.sessions || working.projects != live.projects) {
            if (auto committed = commit_hidden_change(engine, live, std::move(working), engine_now_ms(engine)))
                replaced = true;
            else
                refusal = std::move(committed).error();
        }
        // Copied under the lock: the new list after a commit, the old one after a refusal.
        return live;
    });
    if (refusal)
        return fail(std::move(*refusal));
    if (replaced)
        announce(engine, snapshot);
    return snapshot;
}

std::optional<std::string> hidden_file_path(Engine const& engine)
{
    if (!engine.real_data)
        return std::nullopt;
    if (engine.hidden_path)
        return engine.hidden_path;
    // An empty directory gives the relative path hidden.json, not one at the root; "/data/" and
    // "/data" both give "/data/hidden.json".
    if (engine.data_dir.empty() || engine.data_dir.ends_with('/'))
        return engine.data_dir + "hidden.json";
    return engine.data_dir + "/hidden.json";
}

} // namespace vorna::api
