/*
 * Hashes a session identity by folding its three strings, in tuple order, into one running seed,
 * so swapped parts normally hash differently.
 */
#include "engine/pass/types.h"

#include <functional>

namespace vorna::scanner::pass {

std::size_t SessionIdentityHash::operator()(SessionIdentity const& identity) const noexcept
{
    std::hash<std::string> hash;
    auto seed = hash(std::get<0>(identity));
    for (auto const* part : {&std::get<1>(identity), &std::get<2>(identity)})
        seed ^= hash(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

} // namespace vorna::scanner::pass
