#pragma once

// An environment for code that takes its variables through a lookup: these
// values and nothing else.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::testing {

inline std::function<std::optional<std::string>(std::string_view)> fixed_environment(
    std::map<std::string, std::string> values)
{
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto found = values.find(std::string(name));
        return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
}

} // namespace vorna::testing
