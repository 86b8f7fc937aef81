#include "engine/pass/scan_pass.h"

#include "engine/catalog/database.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/side_by_side.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/worker_pool.h"
#include "engine/pass/accounts.h"
#include "engine/pass/assembly.h"
#include "engine/pass/grouping.h"
#include "engine/pass/inputs.h"
#include "engine/pass/judge.h"
#include "engine/pass/project_roots.h"
#include "engine/pass/project_view.h"
#include "engine/pass/projection.h"
#include "engine/pass/readers.h"
#include "engine/pass/records.h"
#include "engine/pass/sections.h"
#include "engine/pass/sync.h"

#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vorna::scanner::pass {

namespace {

// Each project's view reads the pass's records and the shared guard only,
// so the views are built on the scan pool; where the pool cannot run them
// (no threads, or one of them threw) they are built here in turn.
std::vector<ProjectView> project_views(std::vector<ScanProject> const& projects,
    std::vector<SessionRecord> const& records, ReadGuard& guard, ActivitySummary const* activity, double now,
    std::size_t workers)
{
    auto const order = order_projects(projects);
    auto const view_of = [&](std::vector<ScanProject> const& all, std::size_t index) {
        return build_project_view(all[index], records, guard, activity, now);
    };
    if (auto views = run_scan_pool(order, projects, view_of, workers))
        return std::move(*views);
    std::vector<ProjectView> views;
    views.reserve(projects.size());
    for (auto index : order)
        views.push_back(view_of(projects, index));
    return views;
}

} // namespace

Result<ScanPassResult> scan_pass(ScanSettings const& settings, std::shared_ptr<ReadGuard> guard,
    catalog::CatalogLog const& log)
{
    if (!settings.catalog_path)
        return fail("metadata catalog path missing");
    auto inputs = gather_scan_inputs(settings, guard);
    auto const now = inputs.now;
    auto& home = inputs.home_store;

    // The readers' live lists need no catalog, so they read while it is
    // brought up to date; the cursor pages wait for it.
    // The readers and the activity pass list the same folders: one listing
    // per store serves both.
    home.listings = std::make_shared<ListingMemo>();
    for (auto& further : home.extra_stores)
        further.listings = std::make_shared<ListingMemo>();
    // Codex's live list and its pages state the same rollouts: the first
    // stamp of each serves both.
    home.stamps = std::make_shared<StampMemo>();
    for (auto& further : home.extra_stores)
        further.stamps = std::make_shared<StampMemo>();
    // The Codex reader and the source check ask the same state database:
    // one opening a scan serves both, while it is of the same file.
    home.codex_state = std::make_shared<SharedCodexState>();
    auto const lookback = lookback_start(now, inputs.window_hours, inputs.stale_days);
    ReaderLoopInputs const reader_inputs {
        home, inputs.antigravity_caches, now, settings.older_history, lookback, settings.all_origins};
    ReaderLoop readers(reader_inputs);
    // The activity step reads the session files only, never the catalog, so
    // it runs beside the readers and the catalog's sync from the start.
    StartedBeside<ActivityStep> activity_beside(
        [&home, &settings, lookback] { return run_activity_step(home, settings.activity_cache_path, lookback); });

    auto sync = VORNA_TRY(sync_catalog(*settings.catalog_path, inputs, log));
    auto& catalog = sync.catalog;
    std::vector<std::string> warnings;
    if (auto const& note = catalog.damage_note) {
        warnings.push_back(*note);
        if (log)
            log(*note);
    }
    auto pages = readers.finish(catalog, warnings);
    // The resident sessions read the catalog only, so they run while the
    // activity step ends. The catalog's lines of the first are told once
    // both have ended, in the order it gave them.
    std::optional<Result<ResidentSessions>> resident_read;
    std::vector<std::string> resident_log;
    ActivityStep activity;
    run_side_by_side({
        [&] {
            catalog::CatalogLog const kept_log = [&](std::string const& line) { resident_log.push_back(line); };
            resident_read = resident_sessions(catalog, std::move(pages.records), now, log ? kept_log : log);
        },
        [&] { activity = activity_beside.take(); },
    });
    warnings.insert(warnings.end(), std::make_move_iterator(activity.warnings.begin()),
        std::make_move_iterator(activity.warnings.end()));
    // Taken while only the readers have read beside it: what a later step
    // is refused as well stays the activity step's.
    auto const activity_refusals = guard->skipped_only_in_side_steps();
    for (auto const& line : resident_log)
        log(line);
    auto resident = VORNA_TRY(std::move(*resident_read));
    auto& records = resident.records;
    auto const* activity_data = activity.summary ? &*activity.summary : nullptr;

    settle_project_roots(records, inputs.resolver, home, catalog);
    auto accounts = scan_accounts(records, home, *guard, inputs.filters);
    auto grouped = build_projects(records, inputs.filters, inputs.resolver, *guard);
    auto& projects = grouped.projects;

    auto cutoffs = scan_cutoffs(now, inputs.window_hours, inputs.stale_days);
    auto new_since_last_scan = judge_sessions(projects, records, cutoffs, inputs.previous_state);
    auto sections = summarise_projects(projects, records, cutoffs);
    auto totals = scan_totals(projects, records, sections);
    order_accounts(accounts.entries);

    // The project views read the pass's records only and the write-back
    // changes nothing but the catalog, so they run side by side.
    auto notes = std::move(sync.verification_notes);
    std::vector<ProjectView> views;
    std::optional<Result<CatalogFigures>> written;
    run_side_by_side({
        [&] { views = project_views(projects, records, *guard, activity_data, now, home.workers); },
        [&] {
            written = write_back_catalog(catalog,
                WriteBackInputs {projects, records, now, cutoffs.window, activity_data, *resident.seen,
                    pages.markers, *settings.catalog_path},
                warnings, notes);
        },
    });
    auto figures = VORNA_TRY(std::move(*written));
    // The next pass takes the writer back while the file stays as it is now.
    catalog::keep_catalog_writer(std::move(sync.catalog));

    auto result = assemble_result(PassProducts {
        .inputs = inputs,
        .totals = totals,
        .sections = std::move(sections),
        .views = std::move(views),
        .accounts = std::move(accounts),
        .warnings = std::move(warnings),
        .notes = std::move(notes),
        .figures = std::move(figures),
        .activity = std::move(activity.summary),
        .refusals_at_end = guard_skipped_counts(*guard),
        .activity_refusals = activity_refusals,
        .new_since_last_scan = new_since_last_scan,
        .hidden_projects = grouped.hidden_projects,
    });
    // The pass's own records are freed while its answer is used.
    free_beside(std::move(records));
    return result;
}

} // namespace vorna::scanner::pass
