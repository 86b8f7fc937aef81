/*
 * Answers with empty caches and an empty page, touching neither the store nor the warnings,
 * whatever the arguments.
 */
#include "engine/scanner/antigravity.h"

namespace vorna::scanner {

AntigravityCaches antigravity_caches(AgentStore const&)
{
    return {};
}

SessionPage antigravity_sessions_page(AgentStore const&, std::optional<PageCursor> const&, std::size_t,
    std::vector<std::string>&, bool, AntigravityCaches const&)
{
    return SessionPage {{}, true};
}

} // namespace vorna::scanner
