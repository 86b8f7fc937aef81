#include "engine/service/api/api.h"

#include "engine/catalog/catalog_home.h"
#include "engine/foundations/paths.h"
#include "engine/service/api/listener.h"
#include "engine/service/api/scan_thread.h"
#include "engine/service/store/hidden.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace vorna::api {

std::int64_t engine_now_ms(Engine const& engine)
{
    if (engine.pinned_now_ms)
        return *engine.pinned_now_ms;
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

cleared::ClearedAccess cleared_access(Engine& engine)
{
    return {
        .store = engine.cleared,
        .lists_lock = engine.lists_lock,
        .log = [&engine](std::string const& line) {
            if (engine.listener)
                engine.listener->log(line);
        },
        .now_seconds = [&engine] { return static_cast<double>(engine_now_ms(engine)) / 1000.0; },
    };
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
    if (engine->scan_in_flight.exchange(true))
        return false;
    announce(*engine, ScanUpdate {ScanningUpdate {true}});
    try {
        std::thread([engine, reason, older_history] { run_scan_request(*engine, reason, older_history); }).detach();
    } catch (std::system_error const& error) {
        // No thread will end this request, so end it here: the flag drops
        // and the page hears that scanning stopped.
        engine->scan_in_flight.exchange(false);
        engine_log(*engine, "scan (" + reason + ") not started: failed to spawn thread (" + error.what() + ")");
        announce(*engine, ScanUpdate {ScanningUpdate {false}});
        return false;
    }
    return true;
}

ScanStatus current_scan_status(Engine& engine)
{
    std::lock_guard lock(engine.scan_state_lock);
    return build_scan_status(engine, engine.last_scan);
}

store::HiddenState hidden_snapshot(Engine& engine)
{
    std::lock_guard lock(engine.hidden_lock);
    return engine.hidden;
}

std::string catalog_path(Engine& engine)
{
    bool settled = false;
    {
        std::lock_guard lock(engine.lock);
        settled = engine.catalog_settled;
    }
    if (settled)
        return engine.settled_catalog_path;
    return catalog_home::locate_catalog(engine.cache_dir, engine.data_dir);
}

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
    std::filesystem::create_directories(setup.data_dir, ignored);
    engine->settled_catalog_path = scanner::join_path(setup.data_dir, catalog_home::kCatalogFileName);
    engine->catalog_settled = true;

    std::optional<std::string> tally_path;
    if (setup.real_data) {
        engine->hidden_path = scanner::join_path(setup.data_dir, "hidden.json");
        engine->cleared.path = scanner::join_path(setup.data_dir, "cleared.json");
        // What could be read is used; a damaged file is kept aside before
        // the first save over it.
        auto load = store::load_hidden_marks(*engine->hidden_path);
        engine->hidden_set_aside_due = store::hidden_load_damaged(load);
        engine->hidden = std::move(load.hidden);
        tally_path = scanner::join_path(setup.data_dir, "tally.json");
    }
    engine->tally = tally::new_tally(tally_path);
    engine->last_request_at = std::chrono::steady_clock::now();
    return engine;
}

} // namespace vorna::api
