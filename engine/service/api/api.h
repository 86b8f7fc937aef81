#pragma once

// The engine's service interface: the shared state of one engine, which the
// application, the scan timer, the command handlers, the catalog move thread
// and every scan thread hold by reference counting, and the operations they
// call on it.

#include "engine/foundations/engine_options.h"
#include "engine/foundations/procs.h"
#include "engine/foundations/result.h"
#include "engine/foundations/store.h"
#include "engine/service/api/status.h"
#include "engine/service/cleared/cleared.h"
#include "engine/service/mine/mine.h"
#include "engine/service/open_in/open_in_prefs.h"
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
#include <stop_token>
#include <span>
#include <string>
#include <thread>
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

// A value behind a lock of its own: read and changed only inside with().
template <class T>
class Locked {
public:
    template <class Use>
    decltype(auto) with(Use&& use)
    {
        std::lock_guard lock(m_lock);
        return std::forward<Use>(use)(m_value);
    }
    template <class Use>
    decltype(auto) with(Use&& use) const
    {
        std::lock_guard lock(m_lock);
        return std::forward<Use>(use)(m_value);
    }
    T snapshot() const
    {
        return with([](T const& value) { return value; });
    }

private:
    mutable std::mutex m_lock;
    T m_value;
};

// Whether the catalog's home is settled; scans wait for it while the catalog
// is being moved.
class CatalogHomeGate {
public:
    bool settled() const;
    void set_settled(bool settled);
    // Waits until the home is settled; false when the engine stops first.
    bool wait_settled(std::stop_token const& stop);

private:
    mutable std::mutex m_lock;
    std::condition_variable_any m_changed;
    bool m_settled = true;
};

// At most one scan in flight.
class ScanFlight {
public:
    bool try_begin() { return !m_in_flight.exchange(true); }
    void end() { m_in_flight.store(false); }
    bool in_flight() const { return m_in_flight.load(); }

private:
    std::atomic<bool> m_in_flight {false};
};

// When the last scan was asked for; the timer paces its own requests by it.
class RequestClock {
public:
    using Instant = std::chrono::steady_clock::time_point;

    void note_request(Instant now);
    // Asks when spacing has passed since the last request and ask() says it
    // asked; the request's instant is then now.
    bool request_if_due(Instant now, std::chrono::seconds spacing, std::function<bool()> const& ask);

private:
    std::mutex m_lock;
    Instant m_last_request_at = std::chrono::steady_clock::now();
};

// The stamp over the session folders, and whether it moved since a scan was
// last asked for it.
class SessionWatch {
public:
    using Instant = std::chrono::steady_clock::time_point;

    // Takes a new stamp when spacing has passed since the last one; while a
    // change is pending, ask() may request its scan, which ends the wait.
    void observe(Instant now, std::chrono::seconds spacing, std::function<std::uint64_t()> const& take_stamp,
        std::function<bool()> const& ask);
    bool has_stamp() const;
    bool new_session_pending() const;

private:
    mutable std::mutex m_lock;
    std::optional<std::uint64_t> m_last_stamp;
    std::optional<Instant> m_stamp_taken_at;
    bool m_new_session_pending = false;
};

// The engine's cleared marks with the engine-lists lock, held across the
// lazy load of cleared.json and across a whole change and its save.
class ClearedList {
public:
    void set_path(std::string path);
    cleared::ClearedAccess access(cleared::LogLine log, std::function<double()> now_seconds);

private:
    std::mutex m_lock;
    cleared::ClearedStore m_store; // its path is cleared.json in data_dir when real_data
};

// The last time a clear handed out, so that every clear gesture of the run
// gets a later one than the gesture before, whatever the clock does.
struct ClearClock {
    std::int64_t last_at = 0;
};

// The threads the engine starts: its scans and its timer. They share one stop
// request and are joined when the engine stops; a thread that ends the engine
// itself is let go, as it is ending anyway.
class EngineThreads {
public:
    EngineThreads() = default;
    EngineThreads(EngineThreads const&) = delete;
    EngineThreads& operator=(EngineThreads const&) = delete;
    ~EngineThreads() { stop_and_join(); }

    // Refused once a stop was asked for, with the reason.
    [[nodiscard]] Result<void> start(std::function<void(std::stop_token)> body);
    bool stopping() const { return m_stop.stop_requested(); }
    std::stop_token stop_token() const { return m_stop.get_token(); }
    void stop_and_join();

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void join_finished();

    std::mutex m_lock;
    std::stop_source m_stop;
    std::vector<Running> m_running;
};

// The state of one engine, in blocks that each take their own lock. Between
// blocks the locks are taken in one order and never back: the session watch
// before the request clock, the request clock before the threads (a request
// starts a scan); the scan state before the tally. Every other block's lock
// is taken alone, and no engine lock is held while the listener is called
// except the hidden list's and the cleared list's, whose changes log.
struct Engine {
    Engine() = default;
    Engine(Engine const&) = delete;
    Engine& operator=(Engine const&) = delete;
    // Stops and joins the engine's threads.
    ~Engine();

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
    std::optional<std::string> hidden_path; // hidden.json, when real_data

    CatalogHomeGate catalog_home;
    Locked<store::HiddenState> hidden;
    Locked<LastScan> last_scan;
    // The tally, with its own lock.
    std::unique_ptr<tally::TallyState> tally;
    ScanFlight scan_flight;
    RequestClock requests; // owned by the scan timer's module
    SessionWatch watch; // owned by the scan timer's module
    ClearedList cleared; // owned by the cleared marks' module
    mine::MineStore mine; // mine.json in data_dir, with its own lock
    open_in_prefs::OpenInStore open_in; // open-in.json in data_dir, with its own lock

    // --- flags ---
    std::atomic<bool> dates_pending {false};
    std::atomic<bool> activity_off {false};
    std::atomic<bool> hidden_set_aside_due {false};
    // The last hide stamp handed out; only the hide commands advance it.
    std::atomic<std::uint64_t> last_hide_stamp {0};
    // The last cleared-mark time handed out, never held with the cleared list's lock.
    Locked<ClearClock> clear_clock;

    // Last, so that the threads are joined before any other block goes.
    EngineThreads threads;
};

// Stops the engine: no scan starts any more, the timer and a scan waiting
// for the catalog's home end, a running scan is let end, and every thread
// of the engine is joined (all but the caller's own, when it is one). The
// application's Quit calls it; the engine's end does it too.
void stop_engine(Engine& engine);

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
// stand-in run, while another scan is in flight and once the engine stops. The reason is a fixed
// word for the scan's log line: "launch", "timer", "new session", "older
// history", "page", "open", "reply", "agent folders changed".
bool start_scan(std::shared_ptr<Engine> const& engine, std::string const& reason, bool older_history);

// The status of the last scans, built under the scan state's lock.
ScanStatus current_scan_status(Engine& engine);

// A copy of the hidden list, taken under its lock.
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
    // Where the catalog is, when set-up decided it; not settled while a move
    // thread still settles it. By default the data folder's, settled.
    std::optional<std::string> catalog_path;
    bool catalog_settled = true;
    // Logs the report of the hidden list's load through the listener.
    bool report_hidden_load = false;
};

// An engine with its catalog in data_dir, settled, and empty lists; the
// data folder is made when missing.
std::shared_ptr<Engine> new_engine(EngineSetup setup);

} // namespace vorna::api
