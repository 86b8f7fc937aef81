#include "engine/foundations/cache.h"

#include <algorithm>
#include <vector>

namespace vorna::scanner::cache {

namespace {

struct Registry {
    std::mutex lock;
    std::vector<Registered*> caches;
};

// Never destroyed: caches of static storage leave it as the process ends.
Registry& registry()
{
    static auto* const kept = new Registry;
    return *kept;
}

} // namespace

Registered::Registered()
{
    auto& all = registry();
    std::lock_guard lock(all.lock);
    all.caches.push_back(this);
}

Registered::~Registered()
{
    auto& all = registry();
    std::lock_guard lock(all.lock);
    std::erase(all.caches, this);
}

void reset_all_caches_for_tests()
{
    auto& all = registry();
    std::lock_guard lock(all.lock);
    for (auto* cache : all.caches)
        cache->clear();
}

} // namespace vorna::scanner::cache
