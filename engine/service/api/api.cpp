/*
 * Builds the engine, starts its scans on background threads and shuts them down in order.
 * new_engine fills the shared Engine from its setup; start_scan then claims the single scan
 * flight, announces the scan and hands the work to EngineThreads. The small classes each guard
 * their own state with a lock: the catalog gate, the request clock, the session watch, the cleared
 * list and the thread list. stop_engine ends the threads before it closes the catalog writers, and
 * the destructor runs it too. The remaining functions give callers access to the engine's clock,
 * cleared marks, hidden state and catalog path.
 */
#include "engine/service/api/api.h"

#include "engine/catalog/catalog_home.h"
#include "engine/catalog/database.h"
#include "engine/foundations/paths.h"
#include "engine/service/api/listener.h"
#include "engine/service/api/scan_thread.h"
#include "engine/service/store/hidden.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace vorna::api {

bool CatalogHomeGate::settled() const
{
    std::lock_guard lock(m_lock);
    return m_settled;
}

// Waiters are woken after the lock is released, so they can take it at once. Each one checks the
// flag again, so setting false wakes them only to wait on.
void CatalogHomeGate::set_settled(bool settled)
{
    {
        std::lock_guard lock(m_lock);
        m_settled = settled;
    }
    m_changed.notify_all();
}

// Blocks until the gate is settled or a stop is requested, and returns the flag as it then stands.
// False therefore means stopped while unsettled; a gate that is already settled gives true even
// after a stop request.
bool CatalogHomeGate::wait_settled(std::stop_token const& stop)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait(lock, stop, [&] { return m_settled; });
}

void RequestClock::note_request(Instant now)
{
    std::lock_guard lock(m_lock);
    m_last_request_at = now;
}

// Returns true only when the spacing has passed and ask agreed. The lock is held throughout, so
// two callers cannot both find the same request due. With a spacing of 60, a gap of 59.9 seconds
// counts as 59 and is not yet due.
bool RequestClock::request_if_due(Instant now, std::chrono::seconds spacing, std::function<bool()> const& ask)
{
    std::lock_guard lock(m_lock);
    // An instant before the last request counts as no time passed.
    auto const passed = now <= m_last_request_at
        ? std::chrono::seconds::zero()
        : std::chrono::duration_cast<std::chrono::seconds>(now - m_last_request_at);
    // A refused ask leaves the time untouched, so the next call may ask again without waiting out
    // a new spacing.
    if (passed < spacing || !ask())
        return false;
    m_last_request_at = now;
    return true;
}

// Takes a stamp at most once per spacing, but asks on every call while a change is pending. Stamps
// 7, 7, 9 set the baseline, change nothing, then mark a new session.
void SessionWatch::observe(Instant now, std::chrono::seconds spacing,
    std::function<std::uint64_t()> const& take_stamp, std::function<bool()> const& ask)
{
    std::lock_guard lock(m_lock);
    if (!m_stamp_taken_at || now - *m_stamp_taken_at >= spacing) {
        m_stamp_taken_at = now;
        auto const stamp = take_stamp();
        // The first stamp only sets the baseline.
        if (m_last_stamp && *m_last_stamp != stamp)
            m_new_session_pending = true;
        // Replaced even if ask refuses below; the pending flag, not the stamp, remembers the
        // change. A stamp that goes back to its old value does not clear the flag.
        m_last_stamp = stamp;
    }
    if (m_new_session_pending && ask())
        m_new_session_pending = false;
}

bool SessionWatch::has_stamp() const
{
    std::lock_guard lock(m_lock);
    return m_last_stamp.has_value();
}

bool SessionWatch::new_session_pending() const
{
    std::lock_guard lock(m_lock);
    return m_new_session_pending;
}

void ClearedList::set_path(std::string path)
{
    std::lock_guard lock(m_lock);
    m_store.path = std::move(path);
}

// The lock is handed over, not taken here, so the code using the access must lock before touching
// the store. The access must not outlive this list.
cleared::ClearedAccess ClearedList::access(cleared::LogLine log, std::function<double()> now_seconds)
{
    return {.store = m_store, .lists_lock = m_lock, .log = std::move(log), .now_seconds = std::move(now_seconds)};
}

// The stop check and the adding of the thread happen under one lock, so stop_and_join either sees
// the new thread or makes this call fail. The body must watch its stop token, or stop_and_join
// waits for it to finish by itself, and must let no exception out, which would end the process.
Result<void> EngineThreads::start(std::function<void(std::stop_token)> body)
{
    std::lock_guard lock(m_lock);
    if (m_stop.stop_requested())
        return fail(std::string("the engine is stopping"));
    join_finished();
    // Shared between the thread and its list entry, because entries move when the list grows or is
    // cleaned up.
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([body = std::move(body), done, stop = m_stop.get_token()] {
            body(stop);
            done->store(true);
        });
        m_running.push_back({std::move(thread), std::move(done)});
    } catch (std::system_error const& error) {
        return fail("failed to spawn thread (" + std::string(error.what()) + ")");
    }
    return {};
}

// Called with the lock held. A finished thread is joined at once, so that a
// day of scans does not keep a day of ended threads.
void EngineThreads::join_finished()
{
    std::erase_if(m_running, [](Running& running) {
        // Joining a thread that is still in its body would hold the lock for as long as it runs,
        // and a thread cannot join itself.
        if (!running.done->load() || running.thread.get_id() == std::this_thread::get_id())
            return false;
        running.thread.join();
        return true;
    });
}

// Once the stop is requested, start refuses new threads, so the list taken here is complete. A
// second call finds an empty list and returns at once.
void EngineThreads::stop_and_join()
{
    std::vector<Running> running;
    {
        std::lock_guard lock(m_lock);
        m_stop.request_stop();
        running = std::move(m_running);
        m_running.clear();
    }
    // Joined without the lock: a thread that ends may still ask to start one.
    for (auto& each : running) {
        // The caller can be one of these threads: a scan thread holds a shared pointer to the
        // engine, and if it drops the last one, the engine's destructor runs on it.
        if (each.thread.get_id() == std::this_thread::get_id())
            each.thread.detach();
        else if (each.thread.joinable())
            each.thread.join();
    }
}

Engine::~Engine()
{
    stop_engine(*this);
}

// The order matters: scans may still use the catalog until their threads are joined, so the kept
// writers are closed last.
void stop_engine(Engine& engine)
{
    engine.threads.stop_and_join();
    scanner::catalog::close_kept_catalog_writers();
}

// A pinned time is returned unchanged on every call, so time stands still in such a run. Otherwise
// the wall clock is read, with times before the epoch given as 0.
std::int64_t engine_now_ms(Engine const& engine)
{
    if (engine.pinned_now_ms)
        return *engine.pinned_now_ms;
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Both callbacks refer to the engine, so the access must not outlive it. The clock is handed on in
// seconds: 1500 ms becomes 1.5.
cleared::ClearedAccess cleared_access(Engine& engine)
{
    return engine.cleared.access(
        [&engine](std::string const& line) {
            if (engine.listener)
                engine.listener->log(line);
        },
        [&engine] { return static_cast<double>(engine_now_ms(engine)) / 1000.0; });
}

cleared::ClearedMarks cleared_marks_snapshot(Engine& engine)
{
    return cleared::cleared_marks_snapshot(cleared_access(engine));
}

Result<bool> change_cleared_marks(Engine& engine, std::function<void(std::map<std::string, cleared::Mark>&)> const& change)
{
    return cleared::change_cleared_marks(cleared_access(engine), change);
}

void update_cleared_marks_after_scan(Engine& engine, std::span<cleared::ClearedSighting const> sessions)
{
    cleared::update_cleared_marks_after_scan(cleared_access(engine), sessions);
}

bool start_scan(std::shared_ptr<Engine> const& engine, std::string const& reason, bool older_history)
{
    if (engine->standin)
        return false;
    // The stop check comes first so that a stopping engine does not claim the flight. A stop can
    // still arrive after it, in which case threads.start fails and the branch below gives the
    // flight back.
    if (engine->threads.stopping() || !engine->scan_flight.try_begin())
        return false;
    announce(*engine, ScanUpdate {ScanningUpdate {true}});
    // The thread holds its own shared pointer, which keeps the engine alive until the scan is
    // done. The reason is copied for the same cause: the caller's string may be gone by then.
    auto started = engine->threads.start([engine, reason, older_history](std::stop_token const& stop) {
        run_scan_request(*engine, reason, older_history, stop);
    });
    if (!started) {
        // No thread will end this request, so end it here: the flag drops
        // and the page hears that scanning stopped.
        engine->scan_flight.end();
        engine_log(*engine, "scan (" + reason + ") not started: " + started.error());
        announce(*engine, ScanUpdate {ScanningUpdate {false}});
        return false;
    }
    return true;
}

ScanStatus current_scan_status(Engine& engine)
{
    return engine.last_scan.with([&](LastScan const& last) { return build_scan_status(engine, last); });
}

store::HiddenState hidden_snapshot(Engine& engine)
{
    return engine.hidden.snapshot();
}

// Until the catalog home is settled the place is looked up anew on each call, so two early calls
// may give different paths.
std::string catalog_path(Engine& engine)
{
    if (engine.catalog_home.settled())
        return engine.settled_catalog_path;
    return catalog_home::locate_catalog(engine.cache_dir, engine.data_dir);
}

// Makes an engine that is ready for requests but starts no scan. Without real data the hidden,
// cleared and tally paths stay unset and no hidden marks are loaded.
std::shared_ptr<Engine> new_engine(EngineSetup setup)
{
    auto engine = std::make_shared<Engine>();
    engine->scan_options.home = setup.home;
    if (setup.pinned_now_ms)
        engine->scan_options.pinned_now = static_cast<double>(*setup.pinned_now_ms) / 1000.0;
    engine->scan_options.evidence = setup.evidence;
    engine->scan_options.scanner = "rust";
    engine->scan_options.registry_path = setup.registry_path;
    engine->pinned_now_ms = setup.pinned_now_ms;
    engine->data_dir = setup.data_dir;
    engine->cache_dir = setup.cache_dir;
    engine->real_data = setup.real_data;
    engine->standin = setup.standin;
    engine->interval_secs = setup.interval_secs;
    engine->listener = std::move(setup.listener);

    std::error_code ignored;
    // A failure is ignored on purpose: the engine is still built when its data folder cannot be
    // made.
    std::filesystem::create_directories(setup.data_dir, ignored);
    engine->settled_catalog_path =
        setup.catalog_path.value_or(scanner::join_path(setup.data_dir, catalog_home::kCatalogFileName));
    engine->catalog_home.set_settled(setup.catalog_settled);

    // The user's own choices live in the data folder in every run; a test
    // run's data folder is its private one.
    if (!setup.data_dir.empty()) {
        engine->mine.path = scanner::join_path(setup.data_dir, "mine.json");
        engine->open_in.path = scanner::join_path(setup.data_dir, "open-in.json");
    }

    std::optional<std::string> tally_path;
    if (setup.real_data) {
        engine->hidden_path = scanner::join_path(setup.data_dir, "hidden.json");
        engine->cleared.set_path(scanner::join_path(setup.data_dir, "cleared.json"));
        // What could be read is used; a damaged file is kept aside before
        // the first save over it.
        auto load = store::load_hidden_marks(*engine->hidden_path);
        engine->hidden_set_aside_due = store::hidden_load_damaged(load);
        // The listener was moved out of the setup above, so it has to be reached through the
        // engine from here on.
        if (setup.report_hidden_load && engine->listener) {
            for (auto const& line : store::hidden_load_report(load))
                engine->listener->log(line);
        }
        // Moves the marks out of load, so the damage check and the report, which both read load,
        // must come first.
        engine->hidden.with([&](store::HiddenState& hidden) { hidden = std::move(load.hidden); });
        tally_path = scanner::join_path(setup.data_dir, "tally.json");
    }
    engine->tally = tally::new_tally(tally_path);
    // Counts the start as a request, so the first spacing in request_if_due runs from now.
    engine->requests.note_request(std::chrono::steady_clock::now());
    return engine;
}

} // namespace vorna::api
