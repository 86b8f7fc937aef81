/*
 * Drives the engine's automatic scans from one thread that wakes about once a second. Each tick
 * first asks engine->requests whether the interval has passed, then lets engine->watch compare a
 * digest of the agents' session folders and request a scan when it has moved. The digest is built
 * by the stamp functions, which share one budget of paths and go through the read guard. The
 * thread holds the engine only weakly between ticks, and ends on a stop or once the engine is
 * gone.
 */
#include "engine/service/api/timer.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>

namespace vorna::api {

using Clock = std::chrono::steady_clock;

namespace {

void feed_le64(SipHasher& digest, std::uint64_t value)
{
    // Lowest byte first, whatever the machine's own order: 0x0102 feeds 02, 01 and then six zero
    // bytes.
    for (int i = 0; i < 8; ++i)
        digest.update_byte(static_cast<unsigned char>(value >> (8 * i)));
}

// Codex files each session under sessions/YYYY/MM/DD of its local start
// day; today's and yesterday's folders are where a new one appears.
void stamp_codex(scanner::ReadGuard& guard, scanner::AgentStore const& store, SipHasher& digest,
    std::uint64_t& budget)
{
    // The sessions folder is looked for beside the state database, in the same parent folder.
    auto const sessions = scanner::join_path(scanner::paths::dirname(store.codex_state_db), "sessions");
    for (double offset : {0.0, 86'400.0}) {
        // The days are counted from the scan's time, which may be pinned, and not from the clock
        // directly.
        auto const when = static_cast<std::time_t>(store.scan_time - offset);
        std::tm local {};
        if (localtime_r(&when, &local) == nullptr)
            continue;
        // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 give "2025/03". The month
        // folder is stamped as well, because creating a day folder in it changes its modification
        // time. When both days fall in one month it is stamped twice, which costs budget but still
        // gives a repeatable digest.
        auto const month = fmt::format("{}/{:04}/{:02}", sessions, local.tm_year + 1900, local.tm_mon + 1);
        stamp_path(guard, month, digest, budget);
        stamp_path(guard, fmt::format("{}/{:02}", month, local.tm_mday), digest, budget);
    }
}

void stamp_claude(scanner::ReadGuard& guard, scanner::AgentStore const& store, SipHasher& digest,
    std::uint64_t& budget)
{
    // Adding an entry changes a folder's own modification time, so stamping the projects folder
    // and its direct subfolders shows new projects and new session files without opening a file.
    stamp_path(guard, store.claude_projects, digest, budget);
    for (auto const& folder : list_subfolders(guard, store.claude_projects, budget))
        stamp_path(guard, folder, digest, budget);

    // The desktop app keeps its code sessions two folder levels down.
    auto const desktop = scanner::join_path(store.claude_desktop_dir, "claude-code-sessions");
    stamp_path(guard, desktop, digest, budget);
    // Each listing is capped by the smaller of the remaining budget and kDesktopListingCap, so one
    // crowded folder cannot take all the work. Listing itself spends no budget; only the stamps
    // do.
    for (auto const& folder : list_subfolders(guard, desktop, std::min(budget, kDesktopListingCap))) {
        stamp_path(guard, folder, digest, budget);
        for (auto const& inner : list_subfolders(guard, folder, std::min(budget, kDesktopListingCap)))
            stamp_path(guard, inner, digest, budget);
    }
}

void stamp_antigravity(scanner::ReadGuard& guard, scanner::AgentStore const& store, SipHasher& digest,
    std::uint64_t& budget)
{
    for (auto const* folder : {&store.antigravity_dir, &store.antigravity_cli_dir}) {
        stamp_path(guard, scanner::join_path(*folder, "conversations"), digest, budget);
        stamp_path(guard, scanner::join_path(*folder, "brain"), digest, budget);
    }
}

void stamp_store(scanner::ReadGuard& guard, scanner::AgentStore const& store, SipHasher& digest,
    std::uint64_t& budget)
{
    std::string_view id = store.store_id;
    // An identifier such as "#codex-2" loses its mark and then matches one tool by prefix. An
    // empty identifier matches all three, in a fixed order that also decides who gets the budget
    // first.
    while (id.starts_with('#'))
        id.remove_prefix(1);
    // A further agent home holds one tool's data; its word begins its identifier.
    if (id.empty() || id.starts_with("codex"))
        stamp_codex(guard, store, digest, budget);
    if (id.empty() || id.starts_with("claude"))
        stamp_claude(guard, store, digest, budget);
    if (id.empty() || id.starts_with("gemini"))
        stamp_antigravity(guard, store, digest, budget);
}

} // namespace

scanner::ScanSettings engine_scan_context(Engine const& engine)
{
    return scanner::scan_context(EngineOptions {
        .time_override = engine.scan_options.pinned_now,
        .home = engine.scan_options.home,
        .evidence = engine.scan_options.evidence,
    });
}

void stamp_path(scanner::ReadGuard& guard, std::string const& path, SipHasher& digest, std::uint64_t& budget)
{
    // The budget is tested before the guard, and a refused path costs nothing. Once the budget is
    // spent, later paths leave no trace in the digest, so changes there go unnoticed.
    if (budget == 0 || !scanner::guard_permits(guard, path))
        return;
    --budget;
    digest.update(path);
    // 0xFF never occurs in UTF-8, so it marks where the path ends and the file facts begin.
    digest.update_byte(0xFF);
    auto const stamp = scanner::file_stamp(path);
    if (!stamp) {
        // A missing path still counts with a zero byte, so the folder's later creation changes the
        // digest.
        digest.update_byte(0);
        return;
    }
    // The inode shows a folder that was replaced by another, even if the modification time is the
    // same.
    feed_le64(digest, stamp->inode);
    feed_le64(digest, static_cast<std::uint64_t>(stamp->modified_ns));
    digest.update_byte(stamp->is_regular ? 1 : 0);
}

std::vector<std::string> list_subfolders(scanner::ReadGuard& guard, std::string const& folder, std::uint64_t cap)
{
    if (!scanner::guard_permits(guard, folder))
        return {};
    auto listing = scanner::read_dir_capped(folder, cap);
    if (!listing)
        return {};
    std::vector<std::string> folders;
    // The cap has already been applied to the raw listing, so files and dot names use it up too. A
    // refused or unreadable folder gives the same empty list as one without subfolders.
    for (auto const& entry : listing->entries) {
        if (entry.kind != scanner::PathKind::Folder || entry.name.starts_with('.')
            || !scanner::text::is_valid_utf8(entry.name))
            continue;
        folders.push_back(scanner::join_path(folder, entry.name));
    }
    // The digest depends on the order of its input, and directory order is not guaranteed, so
    // unsorted names could look like a change.
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::uint64_t session_folder_stamp(scanner::ScanSettings const& context)
{
    auto guard = scanner::fsx::new_read_guard(context.home);
    auto const home_store = scanner::agent_stores(context, guard);
    SipHasher digest;
    // One budget covers the home store and then the extra stores, so a large home leaves less for
    // those after it.
    std::uint64_t budget = kStampBudget;
    stamp_store(*guard, home_store, digest, budget);
    for (auto const& store : home_store.extra_stores)
        stamp_store(*guard, store, digest, budget);
    return digest.finish();
}

void timer_launch(std::shared_ptr<Engine> const& engine, Clock::time_point now)
{
    start_scan(engine, "launch", false);
    // Noted even though start_scan's answer is not looked at here, so that the launch counts as a
    // request to the same object that timer_tick asks.
    engine->requests.note_request(now);
}

void timer_tick(std::shared_ptr<Engine> const& engine, Clock::time_point now)
{
    auto interval = std::chrono::seconds(engine->interval_secs.load());
    // Only ever shortens the wait: an interval of 300 seconds becomes 10, while one of 5 stays 5.
    if (engine->dates_pending.load())
        interval = std::min(interval, std::chrono::seconds(kDatesPendingInterval));
    engine->requests.request_if_due(now, interval, [&] {
        // Returning false tells request_if_due that no scan was requested, as one is still
        // running.
        if (engine->scan_flight.in_flight())
            return false;
        start_scan(engine, "timer", false);
        return true;
    });
    if (engine->standin)
        return;

    engine->watch.observe(
        now, kStampSpacing, [&] { return session_folder_stamp(engine_scan_context(*engine)); },
        [&] {
            // The result tells the watch whether the new session led to a request. It goes through
            // the same requests object as the interval scans, with a shorter spacing, and a
            // running scan is ruled out before that object is asked.
            return !engine->scan_flight.in_flight()
                && engine->requests.request_if_due(
                    now, kNewSessionSpacing, [&] { return start_scan(engine, "new session", false); });
        });
}

void run_scan_timer(std::weak_ptr<Engine> const& weak, std::stop_token const& stop)
{
    std::mutex sleep_lock;
    std::condition_variable_any woken;
    // Sleeps one second, or less when the engine stops; true when it did.
    auto sleep_stopped = [&] {
        std::unique_lock lock(sleep_lock);
        // The predicate is always false, so a spurious wakeup does not cut the second short; only
        // the timeout or a stop request ends the wait. Nothing notifies the condition variable,
        // and the mutex exists because waiting needs one.
        woken.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
        return stop.stop_requested();
    };
    // Between ticks the timer holds no reference, so the engine may end.
    auto step = [&](auto const& act) {
        auto engine = weak.lock();
        if (!engine)
            return false;
        act(engine);
        return true;
    };
    if (!step([](std::shared_ptr<Engine> const& engine) { timer_launch(engine, Clock::now()); }))
        return;
    while (!sleep_stopped()) {
        bool const alive = step([](std::shared_ptr<Engine> const& engine) {
            try {
                timer_tick(engine, Clock::now());
            } catch (...) {
                // A tick that fails (no memory for a stamp) is tried again next second.
            }
        });
        if (!alive)
            return;
    }
}

Result<void> start_scan_timer(std::shared_ptr<Engine> const& engine)
{
    // The engine owns its threads, so a captured shared_ptr would make the engine keep itself
    // alive. The weak one breaks that cycle.
    return engine->threads.start(
        [weak = std::weak_ptr<Engine>(engine)](std::stop_token const& stop) { run_scan_timer(weak, stop); });
}

} // namespace vorna::api
