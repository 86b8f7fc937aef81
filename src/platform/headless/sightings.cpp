#include "src/platform/headless/sightings.h"

#include <algorithm>

namespace vorna::platform::headless {

void Sightings::add(SightingKind kind, std::string what)
{
    m_sightings.push_back({kind, std::move(what)});
}

std::size_t Sightings::count(SightingKind kind) const
{
    return static_cast<std::size_t>(
        std::ranges::count_if(m_sightings, [kind](Sighting const& sighting) { return sighting.kind == kind; }));
}

} // namespace vorna::platform::headless
