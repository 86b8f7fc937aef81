/*
 * Carries one scan request from start to end on the calling thread. scan_and_publish waits for the
 * catalog to settle, runs the scan, reconciles the hidden marks, publishes the outcome in
 * LastScan, announces the status and then feeds the tally and updates the cleared marks. A failed
 * run is a ScanRun whose document holds a message instead of a scan document, so both outcomes
 * pass through publish. The scan runs without the scan state's lock, which is taken for publishing
 * and released before the announcement.
 */
#include "engine/service/api/scan_thread.h"

#include "engine/catalog/coverage.h"
#include "engine/catalog/database.h"
#include "engine/foundations/paths.h"
#include "engine/service/api/hidden.h"
#include "engine/service/api/listener.h"
#include "engine/service/api/resident.h"
#include "engine/service/api/status.h"
#include "engine/service/cleared/cleared.h"
#include "engine/service/tally/tally_feed.h"
#include "engine/service/transcript/transcript.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <variant>

namespace vorna::api {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Ends the request on every way out of the thread's body: the flag drops
// first, then the page hears that scanning stopped.
class EndOfRequest {
public:
    explicit EndOfRequest(Engine& engine) : m_engine(engine) { }
    // A copy would end the same flight a second time.
    EndOfRequest(EndOfRequest const&) = delete;
    EndOfRequest& operator=(EndOfRequest const&) = delete;
    ~EndOfRequest()
    {
        // Ended before the announcement, so that a listener that asks for another scan on hearing
        // it does not meet this request still in flight.
        m_engine.scan_flight.end();
        try {
            announce(m_engine, ScanUpdate {ScanningUpdate {false}});
        } catch (...) {
            // A listener that throws must not take the process down with it.
        }
    }

private:
    Engine& m_engine;
};

std::string activity_cache_path(Engine const& engine)
{
    // A path set on the engine wins over the default file in the data directory.
    if (engine.activity_cache)
        return *engine.activity_cache;
    return scanner::join_path(engine.data_dir, "activity.json");
}

scan::ScanRun failed_run(std::string message, Clock::duration elapsed)
{
    // The text alternative of document is what marks a run as failed; no session counts as seen.
    return scan::ScanRun {.seen = {}, .document = std::move(message), .elapsed = elapsed};
}

// An older-history request restarts discovery when the catalog says that
// the walk back reached its end after rows were evicted, so that evicted
// sessions are found again. Gives the failed outcome when the restart fails;
// an unreadable catalog only means no restart.
std::optional<scan::ScanRun> restart_discovery_if_due(std::string const& catalog_path)
{
    namespace catalog = scanner::catalog;
    bool due = false;
    {
        // The block closes the reading connection before a writing one is opened below.
        auto reader = catalog::open_catalog_reader(catalog_path);
        if (!reader)
            return std::nullopt;
        auto coverage = catalog::catalog_coverage(*reader);
        // Both are needed: an unfinished walk can simply go on, and a finished one without
        // evictions has nothing to find again.
        due = coverage.older_exhausted && coverage.window_evicted;
    }
    if (!due)
        return std::nullopt;
    auto writer = catalog::open_catalog(catalog_path);
    if (!writer)
        return failed_run(writer.error(), Clock::duration::zero());
    if (auto restarted = catalog::restart_discovery(std::move(*writer)); !restarted)
        return failed_run(restarted.error(), Clock::duration::zero());
    return std::nullopt;
}

// Guards the runner below, which one thread may replace while another starts a scan.
std::mutex runner_lock;
ScanRunner& runner_for_tests()
{
    static ScanRunner runner;
    return runner;
}

scan::ScanRun run_once(Engine& engine, std::string const& catalog_path,
    std::optional<std::string> const& activity_cache, bool older_history)
{
    ScanRunner runner;
    {
        // The runner is copied under the lock and called after its release, so a long run does not
        // hold up set_scan_runner_for_tests.
        std::lock_guard lock(runner_lock);
        runner = runner_for_tests();
    }
    // An empty runner means the real scan.
    if (runner)
        return runner(engine.scan_options, catalog_path, activity_cache, older_history);
    return scan::run_scan(engine.scan_options, catalog_path, activity_cache, older_history,
        [&engine](std::string const& line) { engine_log(engine, line); });
}

// Turns an exception from the run into a failed run, so that it is published like any other
// failure. The time counts from the caller's start, which lies before the check for a discovery
// restart.
scan::ScanRun guarded_run(Engine& engine, std::string const& catalog_path,
    std::optional<std::string> const& activity_cache, bool older_history, bool activity_allowed,
    Clock::time_point start)
{
    try {
        return run_once(engine, catalog_path, activity_cache, older_history);
    } catch (...) {
        // The activity pass is the likeliest part to meet files it cannot
        // handle, so later scans of this launch go without it.
        if (activity_allowed && !engine.activity_off.exchange(true))
            engine_log(engine, std::string(kActivityPassStopped));
        auto elapsed = Clock::now() - start;
        return failed_run(std::string(kScanStoppedUnexpectedly), std::max(elapsed, Clock::duration::zero()));
    }
}

bool hidden_list_has_marks(Engine& engine)
{
    return engine.hidden.with([](store::HiddenState const& hidden) {
        return !hidden.sessions.empty() || !hidden.projects.empty();
    });
}

std::uint64_t whole_milliseconds(Clock::duration elapsed)
{
    // A negative time would wrap to a huge number in the unsigned cast. Parts are cut off: 1,999
    // microseconds give 1.
    if (elapsed <= Clock::duration::zero())
        return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Borrows the document from the ScanRun, which must outlive it and stay unchanged;
// scan_and_publish keeps both as locals, the run declared first.
struct GoodDocument {
    scan::ScanDocumentText const* document = nullptr;
    DocumentHash hash;
};

// Publishes the outcome in LastScan, logs the scan's line and gives the
// status to announce. Called with the scan state's lock held.
ScanStatus publish_locked(Engine& engine, LastScan& last, std::string const& reason, scan::ScanRun const& run,
    std::optional<GoodDocument> const& good)
{
    // Failed attempts count too, so every published outcome has its own number.
    last.seq += 1;
    // A clock before the epoch reads as 0 instead of wrapping in the unsigned cast.
    last.attempted_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(engine_now_ms(engine), 0));
    last.duration_ms = whole_milliseconds(run.elapsed);

    bool unchanged = false;
    std::optional<std::string> volume;
    if (good) {
        volume = update_resident_indexes(good->document->value, engine, last);
        // Compared before the new hash is stored a few lines down; after that every good scan
        // would look unchanged.
        unchanged = last.hash && *last.hash == good->hash.hash;
        last.good_ms = last.attempted_ms;
        last.json = good->document->text;
        last.hash = good->hash.hash;
        last.fresh = good->hash.fresh;
        last.error.reset();
    } else {
        // A failure replaces only the error: the text, hash, good time and indexes of the last
        // good scan stay in use. Without a good document the run holds a message, so the get does
        // not throw.
        last.error = std::get<std::string>(run.document);
    }

    // A failed scan's line says why, so that a log alone shows what to mend.
    engine_log(engine,
        fmt::format("scan ({}) #{}: {} in {} ms, {} resident sessions{}{}{}", reason, last.seq,
            last.error ? "FAILED" : "ok", last.duration_ms, last.sessions.size(), unchanged ? ", unchanged" : "",
            volume ? "; volume: " + *volume : "", last.error ? ": " + *last.error : ""));
    // Built under the same lock, so the status describes exactly the outcome just stored.
    return build_scan_status(engine, last);
}

ScanStatus publish(Engine& engine, std::string const& reason, scan::ScanRun const& run,
    std::optional<GoodDocument> const& good)
{
    return engine.last_scan.with([&](LastScan& last) { return publish_locked(engine, last, reason, run, good); });
}

void scan_and_publish(Engine& engine, std::string const& reason, bool older_history, std::stop_token const& stop)
{
    bool const activity_allowed = engine.scan_options.scanner != "python" && !engine.activity_off.load();
    std::optional<std::string> activity_cache;
    // An older-history request runs without the activity cache.
    if (activity_allowed && !older_history)
        activity_cache = activity_cache_path(engine);

    // A stop while the catalog is being moved ends the request unscanned.
    if (!engine.catalog_home.wait_settled(stop))
        return;
    // Asked for only after the wait, since a move can change the path.
    auto const catalog = catalog_path(engine);
    auto const start = Clock::now();

    std::optional<scan::ScanRun> run;
    if (older_history)
        run = restart_discovery_if_due(catalog);
    // A failed restart already fills run and is published in place of a scan.
    if (!run)
        run = guarded_run(engine, catalog, activity_cache, older_history, activity_allowed, start);

    std::optional<GoodDocument> good;
    std::optional<std::vector<ClearedSighting>> cleared_sessions;
    if (auto const* document = std::get_if<scan::ScanDocumentText>(&run->document)) {
        // Done before publishing, so whoever reacts to the new status reads the hidden list after
        // the reconciling.
        if (hidden_list_has_marks(engine))
            reconcile_hidden_after_scan(engine, run->seen, catalog);
        // With no cleared marks the walk over the document is spared, and the update at the end is
        // skipped as well.
        if (!cleared_marks_snapshot(engine).sessions.empty())
            cleared_sessions = cleared_sightings(document->value);
        good = GoodDocument {.document = document, .hash = document_hash(*document)};
    }

    auto status = publish(engine, reason, *run, good);
    // The lock was released when publish returned, so the listener may read the scan state from
    // its callback.
    announce(engine, ScanUpdate {ScanStatusUpdate {std::move(status)}});

    // A failed scan brought no new sessions, so the tally and the cleared marks are left alone.
    if (!good)
        return;
    tally_feed(engine);
    if (cleared_sessions)
        update_cleared_marks_after_scan(engine, *cleared_sessions);
}

} // namespace

void set_scan_runner_for_tests(ScanRunner runner)
{
    std::lock_guard lock(runner_lock);
    // Setting an empty runner brings the real scan back.
    runner_for_tests() = std::move(runner);
}

std::vector<ClearedSighting> cleared_sightings(json const& document)
{
    std::vector<ClearedSighting> sightings;
    for_each_session(document, [&](json const&, json const& session) {
        auto key = session.find("key");
        if (key == session.end() || !key->is_string())
            return;
        // A session without a text time is still a sighting, with 0 as its time. Archived sessions
        // count as well, and a key listed twice gives two sightings.
        std::int64_t last_ms = 0;
        if (auto last = session.find("last_activity"); last != session.end() && last->is_string())
            last_ms = transcript::timestamp_ms(last->get_ref<std::string const&>());
        sightings.push_back({.key = key->get<std::string>(), .last_ms = last_ms});
    });
    return sightings;
}

void tally_feed(Engine& engine)
{
    if (engine.standin || !engine.tally)
        return;
    scanner::catalog::TallyFeedInputs inputs {
        .stand_in = engine.standin,
        .catalog_path = catalog_path(engine),
        .hidden = hidden_snapshot(engine),
        .fixed_now_ms = engine.pinned_now_ms,
        .monotonic_now = std::nullopt,
        .on_page = {},
    };
    // The qualified name calls the catalog's function, not this one again. It gives a line only
    // when there is something to log.
    if (auto line = scanner::catalog::tally_feed(inputs, *engine.tally))
        engine_log(engine, *line);
}

void run_scan_request(Engine& engine, std::string const& reason, bool older_history, std::stop_token const& stop)
{
    // Declared outside the try, so it is destroyed after the handlers have run: the page hears
    // that scanning stopped after the failure has been logged.
    EndOfRequest end(engine);
    try {
        scan_and_publish(engine, reason, older_history, stop);
    } catch (std::exception const& error) {
        // Past the run's own guard only the listener or a full memory can
        // throw; the request still ends cleanly.
        try {
            // Formatting or the listener may throw again here; an exception that left a thread's
            // body would end the process.
            engine_log(engine, fmt::format("scan ({}) stopped unexpectedly: {}", reason, error.what()));
        } catch (...) {
        }
    } catch (...) {
    }
}

} // namespace vorna::api
