#pragma once

// The update road: the check, the quiet install and the scheduler's wake,
// over the update state and what they reach of the world (the feed, the
// network, the installed folder, the switches, the clock and the lines on
// standard error), so that the suites can stand in every piece.

#include "src/updates/feed.h"
#include "src/updates/fetch.h"
#include "src/updates/state.h"
#include "src/updates/status.h"
#include "src/updates/swap.h"
#include "src/updates/unpack.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace vorna::updates {

inline constexpr std::chrono::seconds kDownloadTimeout {300};
inline constexpr std::size_t kManifestCap = 1 << 20;
inline constexpr std::size_t kArchiveCap = std::size_t {512} << 20;
inline constexpr std::uint64_t kCheckEverySecs = 900;
inline constexpr std::chrono::seconds kFirstWake {5};
inline constexpr std::chrono::seconds kWakeEvery {30};
inline constexpr std::string_view kProgramName = "agent-vorna";
// The name of the folder an install puts the program in ($PREFIX/lib/dador-vorna);
// an update replaces only a folder of that name, never, say, a bin folder the
// program was copied into.
inline constexpr std::string_view kInstalledFolderName = "dador-vorna";
// The refusal of an install while the program runs from outside an installed copy.
inline constexpr std::string_view kInstallItFirst
    = "Dador Vorna updates itself once it is installed in your applications (under ~/.local, /usr, /opt or another prefix).";
// What the person is told of a failed install, unless the release itself was refused.
inline constexpr std::string_view kCouldNotInstall = "Could not install the update";

// The switches as they stand at the moment of a decision.
struct UpdateSwitches {
    bool auto_check = true;
    bool auto_install = false;
    bool outside_applications = false;
};

struct UpdateWorld {
    UpdateFeed feed;
    std::shared_ptr<Fetcher> fetcher;
    std::string current_version;  // the running version
    std::string installed_folder; // the folder the running program lives in
    std::function<UpdateSwitches()> switches;
    std::function<std::uint64_t()> wall_secs;  // whole seconds since the epoch; 0 before it
    std::function<void(std::string_view)> say; // a "[vorna] " line on standard error
    UnpackOptions unpack = {};
    ExchangeCall exchange = {};
    std::size_t archive_cap = kArchiveCap; // the largest archive downloaded
};

// The wall clock in whole seconds since the epoch, 0 before it.
std::uint64_t system_wall_secs();

// Writes "[vorna] <text>" and a line feed to standard error.
void say_on_stderr(std::string_view text);

// Asks the feed whether a newer signed release exists; every failure
// becomes a status. A test run answers "off" and touches nothing.
UpdateStatus check_for_update(UpdateWorld const& world, UpdateState& state, bool test_run);

// Puts the pending release in place of the installed folder without a
// restart; the version installed, or the sentence for the person.
[[nodiscard]] Result<std::string> install_update_quietly(UpdateWorld const& world, UpdateState& state,
    std::string const& version, bool automatic);

// Why an install did not happen: the reason for the log, and the sentence
// for the person, which names the versions when the release was refused.
struct InstallFailure {
    std::string reason;
    std::string sentence = std::string(kCouldNotInstall);
};
using Installed = std::expected<void, InstallFailure>;

// Downloads the archive to a file of the update's own folder beside the
// installed one, verifies and unpacks it there and swaps it in; the
// installed folder is untouched unless every step before the swap
// succeeded, and the update's folder goes when the install ends. The
// unpacked release must name the version offered in its product.json, and
// that version must be newer than the running one.
[[nodiscard]] Installed install_release(UpdateWorld const& world, UpdateRecord const& record,
    std::stop_token stop = {});

// A page event of the scheduler: its name and its JSON payload.
using UpdateEventSink = std::function<void(std::string_view name, std::string payload)>;

// Whether a scheduled check is due: none yet, the clock went back, or 900 s since.
bool check_due(std::uint64_t last, std::uint64_t now);

// One wake of the scheduler: checks when due and tells the page.
void scheduler_wake(UpdateWorld const& world, UpdateState& state, UpdateEventSink const& send);

// The scheduler's thread body: 5 s, then a wake every 30 s until stopped.
// sleep waits the span or until the stop is asked.
using SchedulerSleep = std::function<void(std::chrono::seconds, std::stop_token const&)>;
void run_update_scheduler(UpdateWorld const& world, UpdateState& state, UpdateEventSink const& send,
    SchedulerSleep const& sleep, std::stop_token stop);

// A sleep that ends early only when the stop is asked.
void sleep_unless_stopped(std::chrono::seconds span, std::stop_token const& stop);

} // namespace vorna::updates
