#pragma once

// The few facts about a session that decide how it can be opened from here,
// and the shape of the session ids its agents resume by.

#include <optional>
#include <string>
#include <string_view>

namespace vorna::open {

struct Route {
    std::string tool;
    std::string surface;
    bool archived = false;
    std::optional<std::string> open_url = {};
    std::string id = {};
    std::optional<std::string> cwd = {};
    std::optional<std::string> cli_id = {};
    std::optional<std::string> account = {};
    std::optional<std::string> live = {};
    std::optional<std::string> root = {};
    bool operator==(Route const&) const = default;
};

// The 8-4-4-4-12 shape of hexadecimal digits.
bool is_session_uuid(std::string_view text);

} // namespace vorna::open
