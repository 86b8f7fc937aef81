#pragma once

// Differences of 64-bit times that stay at the type's ends instead of
// overflowing, for times read from files that may hold any number.

#include <cstdint>
#include <limits>

namespace vorna {

inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b)
{
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return difference;
}

} // namespace vorna
