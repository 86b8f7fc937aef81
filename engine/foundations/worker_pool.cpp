/*
 * Settles how many threads a scan starts, from the setting, the processors online and the item
 * count.
 */
#include "engine/foundations/worker_pool.h"

#include <algorithm>
#include <unistd.h>

namespace vorna::scanner {

namespace pool {

std::size_t worker_count(std::size_t setting, long processors)
{
    if (setting != 0)
        return setting;
    // A failed sysconf gives -1, which selects the fallback; 16 processors are capped at 8.
    auto chosen = processors > 0 ? static_cast<std::size_t>(processors) : kWorkersWhenUnknown;
    return std::min(chosen, kMaxChosenWorkers);
}

std::size_t thread_count(std::size_t workers, std::size_t items)
{
    if (workers < 2 || items < 2)
        return 0;
    return std::min(workers, items);
}

long processors_online()
{
    return ::sysconf(_SC_NPROCESSORS_ONLN);
}

} // namespace pool

} // namespace vorna::scanner
