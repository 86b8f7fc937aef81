#pragma once

// The scan timer keeps scans coming without anyone asking: one at launch,
// one every scan interval (every 10 seconds while the catalog's dates are
// being repaired), and one soon after an agent starts a new session. New
// sessions are noticed by a cheap stamp over the folders the agents create
// their session files in, taken at most every 5 seconds.

#include "engine/foundations/guard.h"
#include "engine/foundations/result.h"
#include "engine/foundations/stores.h"
#include "engine/service/api/api.h"
#include "engine/service/api/status.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace vorna::api {

inline constexpr std::chrono::seconds kDatesPendingInterval {10};
inline constexpr std::chrono::seconds kStampSpacing {5};
inline constexpr std::chrono::seconds kNewSessionSpacing {10};
inline constexpr std::uint64_t kStampBudget = 4'096;
inline constexpr std::uint64_t kDesktopListingCap = 64;

// Starts the timer on a thread of the engine, which stop_engine ends.
[[nodiscard]] Result<void> start_scan_timer(std::shared_ptr<Engine> const& engine);

// The timer thread's body: the launch request, then one tick per second,
// until a stop is asked for or the engine is gone.
void run_scan_timer(std::weak_ptr<Engine> const& engine, std::stop_token const& stop);

// The steps of the thread, at a given monotonic instant.
void timer_launch(std::shared_ptr<Engine> const& engine, std::chrono::steady_clock::time_point now);
void timer_tick(std::shared_ptr<Engine> const& engine, std::chrono::steady_clock::time_point now);

// The scanner context a scan of this engine would use.
scanner::ScanSettings engine_scan_context(Engine const& engine);

// A digest of the session folders' file facts; only its equality with an
// earlier stamp means anything.
std::uint64_t session_folder_stamp(scanner::ScanSettings const& context);

// Adds one path's bytes and file facts, unless the budget is spent or the
// guard refuses the path.
void stamp_path(scanner::ReadGuard& guard, std::string const& path, SipHasher& digest, std::uint64_t& budget);

// The folder's subfolders among its first cap entries, sorted; dot names and
// names that are not UTF-8 left out.
std::vector<std::string> list_subfolders(scanner::ReadGuard& guard, std::string const& folder, std::uint64_t cap);

} // namespace vorna::api
