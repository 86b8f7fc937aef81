#pragma once

// The engine's service interface: the shared state of one engine, which the
// application, the scan timer, the command handlers, the catalog move thread
// and every scan thread hold by reference counting, and the operations they
// call on it.

#include "engine/foundations/engine_options.h"
#include "engine/foundations/procs.h"
#include "engine/foundations/store.h"
#include "engine/service/api/status.h"
#include "engine/service/cleared/cleared.h"
#include "engine/service/scan/scan.h"
#include "engine/service/tally/tally.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorna::api {

// One entry of the resident session index, by session key.
struct ResidentSession {
    std::string tool;
    std::string surface;
    std::optional<std::string> open_url;
    std::optional<std::string> live;
    std::optional<std::string> cwd;
    std::optional<std::string> cli_session_id;
    bool archived = false;
    std::optional<std::string> account;
    std::string id;
    std::optional<std::string> root;
    bool operator==(ResidentSession const&) const = default;
};

struct Account {
    std::string id;
    std::string tool;
    std::optional<std::string> label;
    std::optional<std::string> last_activity;
    bool operator==(Account const&) const = default;
};

// The record of the scans of this launch; written only by the scan thread.
struct LastScan {
    std::uint64_t seq = 0;
    std::uint64_t attempted_ms = 0;
    std::uint64_t duration_ms = 0;
    std::optional<std::uint64_t> good_ms;
    std::optional<std::string> json;
    std::optional<std::string> hash;
    std::optional<nlohmann::json> fresh;
    std::optional<std::string> error;
    std::vector<Account> accounts;
    std::unordered_map<std::string, ResidentSession> sessions;
    std::unordered_set<std::string> roots;
};

// What the engine tells the application; the application turns updates
// into page events and lines into diagnostics. Called with no engine lock
// held, from any thread.
struct ScanUpdate; // the kinds of update: see the listener's module

class ScanListener {
public:
    virtual ~ScanListener() = default;
    virtual void on_update(ScanUpdate const& update) = 0;
    virtual void log(std::string const& line) = 0;
};

struct Engine {
    // --- fixed after set-up, read without a lock ---
    scan::ScanOptions scan_options;
    std::optional<std::int64_t> pinned_now_ms;
    std::string data_dir;
    std::string cache_dir;
    std::optional<std::string> activity_cache; // default: activity.json in data_dir
    bool real_data = true;
    bool standin = false;
    // The one field of this group that changes: a setting may change it while
    // the scan timer reads it.
    std::atomic<std::uint64_t> interval_secs {60};
    std::string settled_catalog_path;
    std::shared_ptr<ScanListener> listener;

    // --- the engine lock: the catalog's home is settled ---
    std::mutex lock;
    std::condition_variable settled_changed;
    bool catalog_settled = true;

    // --- the hidden-list lock ---
    std::mutex hidden_lock;
    store::HiddenState hidden;
    std::optional<std::string> hidden_path; // hidden.json, when real_data

    // --- the scan-state lock ---
    std::mutex scan_state_lock;
    LastScan last_scan;

    // --- the tally, with its own lock ---
    std::unique_ptr<tally::TallyState> tally;

    // --- flags ---
    std::atomic<bool> scan_in_flight {false};
    std::atomic<bool> dates_pending {false};
    std::atomic<bool> activity_off {false};
    std::atomic<bool> hidden_set_aside_due {false};

    // --- scan timer and watch (owned by the scan timer's module) ---
    // The timer lock guards last_request_at; the watch lock the stamp's
    // bookkeeping. Taken watch first when both are needed.
    std::mutex timer_lock;
    std::chrono::steady_clock::time_point last_request_at = std::chrono::steady_clock::now();
    std::mutex watch_lock;
    std::optional<std::uint64_t> last_stamp;
    std::optional<std::chrono::steady_clock::time_point> stamp_taken_at;
    bool new_session_pending = false;

    // --- cleared marks (owned by the cleared marks' module) ---
    // The engine-lists lock: held across the lazy load of cleared.json and
    // across a whole change and its save.
    std::mutex lists_lock;
    cleared::ClearedStore cleared; // its path is cleared.json in data_dir when real_data
};

// The engine clock: the pinned time when set, else the wall clock in whole
// milliseconds (0 before the epoch).
std::int64_t engine_now_ms(Engine const& engine);

// The engine's cleared marks, through its lists lock, its listener's log and
// its clock.
cleared::ClearedAccess cleared_access(Engine& engine);
cleared::ClearedMarks cleared_marks_snapshot(Engine& engine);
[[nodiscard]] Result<bool> change_cleared_marks(Engine& engine,
    std::function<void(std::map<std::string, cleared::Mark>&)> const& change);
void update_cleared_marks_after_scan(Engine& engine, std::span<cleared::ClearedSighting const> sessions);

// Accepts a scan request and starts its scan thread, which holds its own
// reference to the engine. Refused (false, and nothing announced) in a
// stand-in run and while another scan is in flight. The reason is a fixed
// word for the scan's log line: "launch", "timer", "new session", "older
// history", "page", "open", "reply", "agent folders changed".
bool start_scan(std::shared_ptr<Engine> const& engine, std::string const& reason, bool older_history);

// The status of the last scans, built under the scan-state lock.
ScanStatus current_scan_status(Engine& engine);

// A copy of the hidden list, taken under the hidden-list lock.
store::HiddenState hidden_snapshot(Engine& engine);

// The settled catalog path once the catalog's home is settled; before that
// the catalog that exists now (data folder, else cache folder).
std::string catalog_path(Engine& engine);

// What a test or a command-line tool needs to build an engine; the
// application's own set-up fills the engine itself.
struct EngineSetup {
    std::string home;
    std::string data_dir;
    std::string cache_dir;
    std::optional<std::int64_t> pinned_now_ms; // also pins the scans' "now"
    std::shared_ptr<ScanListener> listener;
    bool real_data = false; // write hidden.json, cleared.json and tally.json in data_dir
    bool standin = false;
    std::uint64_t interval_secs = 60;
    std::optional<std::string> registry_path;
    scanner::ProcessEvidence evidence;
};

// An engine with its catalog in data_dir, settled, and empty lists; the
// data folder is made when missing.
std::shared_ptr<Engine> new_engine(EngineSetup setup);

} // namespace vorna::api
