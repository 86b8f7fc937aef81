#include "src/lib/pinchdiag.h"

#include <atomic>
#include <mutex>

namespace vorna::pinchdiag {

namespace {

// The two maps have locks of their own, so a counter never waits for a
// fact being written and the other way round.
struct Store {
    std::atomic<bool> started {false};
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

} // namespace

void start_store()
{
    store().started = true;
    store().dirty = true;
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
    nlohmann::json counts = nlohmann::json::object();
    {
        std::lock_guard lock(kept.counts_lock);
        for (auto const& [name, count] : kept.counts)
            counts[name] = count;
    }
    facts["counts"] = std::move(counts);
    return facts;
}

void reset_for_tests()
{
    auto& kept = store();
    {
        std::lock_guard lock(kept.counts_lock);
        kept.counts.clear();
    }
    {
        std::lock_guard lock(kept.facts_lock);
        kept.facts.clear();
    }
    kept.started = false;
    kept.dirty = false;
}

} // namespace vorna::pinchdiag
