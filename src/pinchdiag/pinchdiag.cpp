/*
 * Keeps one process-wide store of counters and facts and turns it into a JSON report. Callers
 * change a map and then raise the dirty flag; the writer takes the flag down, copies the store
 * through snapshot and replaces the file. Nothing is recorded until install has set started, so a
 * start has to come before the first count.
 */
#include "src/pinchdiag/pinchdiag.h"

#include "src/pinchdiag/report_file.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace vorna::pinchdiag {

namespace {

constexpr auto kWritePeriod = std::chrono::milliseconds(250);

// The two maps have locks of their own, so a counter never waits for a
// fact being written and the other way round; a snapshot takes one after
// the other, never both.
struct Store {
    std::atomic<bool> started {false};
    std::mutex path_lock;
    std::optional<std::string> path;
    std::mutex counts_lock;
    std::map<std::string, std::uint64_t> counts;
    std::mutex facts_lock;
    std::map<std::string, nlohmann::json> facts;
    std::atomic<bool> dirty {false};
};

Store& store()
{
    static Store kept;
    return kept;
}

// Sleeps before it writes, as the start has already written once; a hundred counts within one
// period cost a single write.
void run_pinch_report()
{
    for (;;) {
        std::this_thread::sleep_for(kWritePeriod);
        write_pinch_report();
    }
}

// Installs the store once; false when one was installed before.
bool install(std::optional<std::string> path, nlohmann::json about)
{
    auto& kept = store();
    bool expected = false;
    // The exchange lets one of several racing starts through; the others leave the path and the
    // facts alone.
    if (!kept.started.compare_exchange_strong(expected, true))
        return false;
    {
        std::lock_guard lock(kept.path_lock);
        kept.path = std::move(path);
    }
    {
        std::lock_guard lock(kept.facts_lock);
        // A null about, as start_store passes, leaves the key out.
        if (!about.is_null())
            kept.facts["about"] = std::move(about);
        kept.facts["started_ms"] = wall_clock_ms();
    }
    kept.dirty = true;
    return true;
}

} // namespace

void start_pinch_report(std::string const& path, nlohmann::json about, ReportThread thread)
{
    make_parent_folder(path);
    if (!install(path, std::move(about)))
        return;
    write_pinch_report();
    // One writer for the process: it writes whichever store is current.
    static std::atomic<bool> writer_started {false};
    // The flag outlives reset_for_tests, so a later start adds no second thread.
    if (thread == ReportThread::Yes && !writer_started.exchange(true))
        std::thread(run_pinch_report).detach();
}

void start_store()
{
    install(std::nullopt, nullptr);
}

bool store_started()
{
    return store().started;
}

void count_event(std::string const& name)
{
    auto& kept = store();
    if (!kept.started)
        return;
    {
        std::lock_guard lock(kept.counts_lock);
        ++kept.counts[name];
    }
    // Raised after the change: if it came first, the writer could take it down, copy the old count
    // and leave the new one unwritten.
    kept.dirty = true;
}

void set_fact(std::string const& name, nlohmann::json value)
{
    auto& kept = store();
    if (!kept.started)
        return;
    {
        std::lock_guard lock(kept.facts_lock);
        kept.facts[name] = std::move(value);
    }
    kept.dirty = true;
}

std::uint64_t event_count(std::string const& name)
{
    auto& kept = store();
    if (!kept.started)
        return 0;
    std::lock_guard lock(kept.counts_lock);
    // Looked up with find, since operator[] would add a zero counter to the report.
    auto found = kept.counts.find(name);
    return found == kept.counts.end() ? 0 : found->second;
}

nlohmann::json snapshot()
{
    auto& kept = store();
    if (!kept.started)
        return nullptr;
    nlohmann::json facts = nlohmann::json::object();
    {
        std::lock_guard lock(kept.facts_lock);
        for (auto const& [name, value] : kept.facts)
            facts[name] = value;
    }
    // Set after the copy, as counts is below, so a fact of either name is overwritten.
    facts["updated_ms"] = wall_clock_ms();
    nlohmann::json counts = nlohmann::json::object();
    {
        std::lock_guard lock(kept.counts_lock);
        for (auto const& [name, count] : kept.counts)
            counts[name] = count;
    }
    facts["counts"] = std::move(counts);
    return facts;
}

std::optional<std::string> report_path()
{
    auto& kept = store();
    if (!kept.started)
        return std::nullopt;
    std::lock_guard lock(kept.path_lock);
    return kept.path;
}

bool write_pinch_report()
{
    auto& kept = store();
    // Taken down before the copy, so a change made during the write raises it again and goes out
    // next time.
    if (!kept.started || !kept.dirty.exchange(false))
        return false;
    auto const path = report_path();
    if (!path)
        return false;
    return replace_file(*path, report_text(snapshot()));
}

void reset_for_tests()
{
    auto& kept = store();
    // Cleared first, so later counts and facts are turned away while the maps are emptied.
    kept.started = false;
    {
        std::lock_guard lock(kept.path_lock);
        kept.path.reset();
    }
    {
        std::lock_guard lock(kept.counts_lock);
        kept.counts.clear();
    }
    {
        std::lock_guard lock(kept.facts_lock);
        kept.facts.clear();
    }
    kept.dirty = false;
}

} // namespace vorna::pinchdiag
