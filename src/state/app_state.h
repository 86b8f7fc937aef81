#pragma once

// What the page's commands and the application's threads share, held for
// the whole run: the application state with the configuration, the folders,
// the engine, the settings that change while the program runs, the menu,
// the window block, the pop-down's shows and activation, and the switches
// set at set-up; the Make-it-mine and Open-in states; the update state.

#include "engine/service/api/api.h"
#include "src/config/config.h"
#include "src/platform/app.h"
#include "src/platform/desktop.h"
#include "src/platform/tray.h"
#include "src/updates/updater.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorna::lib {

// The eight settings that change while the program runs; set_setting is the
// only writer after set-up.
struct LiveSettings {
    std::optional<double> default_scale;
    std::string shortcut;
    std::string menubar;
    std::string menubar_icon;
    std::string appearance;
    double size = 1.0;
    config::AccountNames account_names;
    config::NamesWidth names_width;
};

LiveSettings live_settings_from(config::Config const& config);

// The tray item's last known frame and the work area of its display, in
// global points, with the display's scale; hidden when the panel does not
// show the item.
struct ItemRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double work_x = 0;
    double work_y = 0;
    double work_width = 0;
    double work_height = 0;
    double scale = 1;
    bool hidden = false;
    bool operator==(ItemRect const&) const = default;
};

struct WindowBlock {
    std::optional<std::string> focused_session;
    std::optional<std::chrono::steady_clock::time_point> last_hidden_at;
    std::optional<ItemRect> last_item_rect;
    std::map<std::string, std::uint64_t> replies_in_flight; // session key to the reply's id
    bool open_pending = false;
    bool person_asked = false;
    bool shown_once = false;
};

// A value under its own lock, copied out and replaced whole, never held
// across a call into the engine.
template <class T>
class Locked {
public:
    explicit Locked(T value = T {}) : m_value(std::move(value)) {}

    T copy() const
    {
        std::lock_guard lock(m_lock);
        return m_value;
    }

    template <class Change>
    void change(Change&& change)
    {
        std::lock_guard lock(m_lock);
        change(m_value);
    }

private:
    mutable std::mutex m_lock;
    T m_value;
};

// One show of the pop-down; notes are added later by the show gate.
struct ShowRecord {
    std::uint64_t n = 0;
    std::int64_t at_ms = 0;
    std::string opened_by;
    bool the_person_asked = false;
    nlohmann::json before = nlohmann::json::object();
    nlohmann::json notes = nlohmann::json::object();
};

// Set when a person's show, click or scroll made this application ask for
// activation while another window was in front.
struct PendingGiveBack {
    bool due = false;
    platform::FrontWindow front;
};

// The stand-in for the desktop in runs with a private test folder.
struct SimulatedActivation {
    bool active = false;
    bool has_front = false;
    int front_pid = 0;
    std::vector<std::string> log;
};

// The latest report of a window's page in a self-test run.
struct WindowReport {
    std::string label;
    std::string report;
    bool operator==(WindowReport const&) const = default;
};

// The event loop the delayed actions post to. Each opening takes a new
// ticket, so a thread of an earlier opening never reaches a later loop.
struct DelayedGate {
    platform::App* app = nullptr;
    std::uint64_t ticket = 0;
};

// The switches set at set-up.
struct ProcessSwitches {
    bool auto_update_check = true;
    bool auto_install = false;
    bool outside_applications = false;
};

// What the page last asked the tray item to show.
struct TrayState {
    bool asking = false;
    std::string title;
    std::string tooltip;
    bool operator==(TrayState const&) const = default;
};

struct AppState {
    AppState(config::Config config, std::string data_dir, std::string cache_dir,
        std::shared_ptr<api::Engine> engine);

    config::Config const run_config;
    std::string const data_dir;
    std::string const cache_dir;
    std::shared_ptr<api::Engine> const engine;
    bool const saving; // a run with real data writes its settings

    Locked<LiveSettings> live;
    Locked<std::optional<platform::Menu>> menu;
    Locked<std::string> replies_mode;
    Locked<WindowBlock> window;
    Locked<std::optional<TrayState>> tray_state; // the last one set_tray_state accepted
    Locked<ProcessSwitches> switches;
    Locked<std::vector<ShowRecord>> shows;       // the latest few, oldest first
    Locked<std::optional<std::string>> show_cause; // what opens the next show; none: the page itself
    Locked<PendingGiveBack> give_back;
    Locked<std::optional<std::chrono::steady_clock::time_point>> activation_asked; // the latest request
    Locked<SimulatedActivation> simulated_activation;
    Locked<std::vector<WindowReport>> window_reports; // one per window label
    Locked<DelayedGate> delayed_actions;

    std::atomic<std::uint64_t> focus_generation {0};
    std::atomic<bool> login_item {false};
    std::atomic<bool> reply_busy {false};
    std::atomic<bool> shortcut_ok {false};
    std::atomic<bool> turns_busy {false};
    std::atomic<bool> history_in_flight {false};
    std::atomic<bool> index_in_flight {false};
    std::atomic<bool> scaffolds_in_flight {false};
    std::atomic<bool> docked {true};
    std::atomic<std::uint64_t> shows_so_far {0};
    std::atomic<bool> two_step_frame_logged {false};
};

// A run with real data: neither stand-in data nor a self-test.
bool has_real_data(config::Config const& config);

struct MineState {
    std::shared_ptr<api::Engine> engine;
    Locked<std::optional<bool>> override_on;
    bool in_test_run = false;
};

// "--mine=on" or "--mine=off", the first that comes; none in a Real run.
std::optional<bool> mine_flag_from_args(std::vector<std::string> const& arguments);

struct OpenInState {
    std::shared_ptr<api::Engine> engine;
    Locked<std::pair<std::optional<nlohmann::json>, std::uint64_t>> slot;
    bool in_test_run = false;
    // What the next app choice of a test run takes instead of the chooser,
    // and how long it waits first.
    Locked<std::optional<std::string>> test_choice;
    std::atomic<std::uint64_t> hold_ms {0};
};

// The update code's state, and what it reaches of the world, which set-up
// fills in before any check can run.
struct UpdateState {
    updates::UpdateState state;
    updates::UpdateWorld world;
};

// The records the shell hands out by type. A record registered twice keeps
// the first; asking for one that is not there is a programming error.
class SharedStates {
public:
    void register_update(std::shared_ptr<UpdateState> state);
    void register_mine(std::shared_ptr<MineState> state);
    void register_open_in(std::shared_ptr<OpenInState> state);
    void register_app(std::shared_ptr<AppState> state);

    std::shared_ptr<UpdateState> update() const;
    std::shared_ptr<MineState> mine() const;
    std::shared_ptr<OpenInState> open_in() const;
    std::shared_ptr<AppState> app() const;
    bool has_app() const;
    bool has_mine() const;
    bool has_update() const;

private:
    mutable std::mutex m_lock;
    std::shared_ptr<UpdateState> m_update;
    std::shared_ptr<MineState> m_mine;
    std::shared_ptr<OpenInState> m_open_in;
    std::shared_ptr<AppState> m_app;
};

} // namespace vorna::lib
