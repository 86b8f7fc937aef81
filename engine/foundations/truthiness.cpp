/*
 * Judges loosely typed JSON by one truth rule and hands out references instead of copies, so
 * chained lookups and fallbacks need no null checks.
 */
#include "engine/foundations/truthiness.h"

#include <cstdint>
#include <string>

namespace vorna::scanner {

bool is_truthy(nlohmann::json const& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return false;
    case nlohmann::json::value_t::boolean:
        return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
        return static_cast<double>(value.get<std::int64_t>()) != 0.0;
    case nlohmann::json::value_t::number_unsigned:
        return static_cast<double>(value.get<std::uint64_t>()) != 0.0;
    case nlohmann::json::value_t::number_float:
        return value.get<double>() != 0.0; // NaN compares unequal, so it is true
    case nlohmann::json::value_t::string:
        // Only emptiness counts, so the strings "0" and "false" are true.
        return !value.get_ref<std::string const&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::binary:
        return !value.empty();
    case nlohmann::json::value_t::discarded:
        return false;
    }
    return false;
}

// The result refers to an argument, so both must outlive its use; second is returned untested,
// even when false.
nlohmann::json const& truthy_or(nlohmann::json const& first, nlohmann::json const& second)
{
    return is_truthy(first) ? first : second;
}
nlohmann::json const& member(nlohmann::json const& value, std::string_view key)
{
    // Static, so the reference returned for a missing member stays valid after the call.
    static nlohmann::json const null_value;
    if (!value.is_object())
        return null_value;
    auto found = value.find(key);
    return found == value.end() ? null_value : *found;
}

} // namespace vorna::scanner
