/*
 * Turns the creation time held in one JSON object into seconds as a double, dividing the
 * millisecond value of a text stamp or a number by 1000.
 */
#include "engine/foundations/created_at.h"

#include "engine/foundations/timefmt.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace vorna::scanner::catalog {

double created_at_seconds(nlohmann::json const& value)
{
    if (!value.is_object())
        return 0.0;
    auto const it = value.find("createdAt");
    if (it == value.end())
        return 0.0;
    if (it->is_string()) {
        auto const ms = timefmt::zoned_timestamp_ms(it->get_ref<std::string const&>());
        return ms ? static_cast<double>(*ms) / 1000.0 : 0.0;
    }
    // The library counts an unsigned number as an integer too, so this test must come first.
    if (it->is_number_unsigned())
        return static_cast<double>(it->get<std::uint64_t>()) / 1000.0;
    if (it->is_number_integer())
        return static_cast<double>(it->get<std::int64_t>()) / 1000.0;
    if (it->is_number_float())
        return it->get<double>() / 1000.0;
    return 0.0;
}

} // namespace vorna::scanner::catalog
