#pragma once

// The two maps that the live settings keep of the person's own words: names
// given to the agents' accounts, and the width of the list's names column
// per kind of window. Both readers keep what follows their rules and drop
// the rest silently, so a hand-edited config.json never stops the program
// and never reaches the page unchecked.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vorna::config {

// Account id (1 to 100 bytes) to a name of 1 to 32 characters whose words
// are separated by single spaces.
using AccountNames = std::map<std::string, std::string>;

// "pop" or "torn" to a whole width from 60 to 4000 design pixels.
using NamesWidth = std::map<std::string, std::uint32_t>;

inline constexpr std::size_t kAccountIdMaxBytes = 100;
inline constexpr std::size_t kAccountNameMaxCharacters = 32;
inline constexpr double kNamesWidthMin = 60;
inline constexpr double kNamesWidthMax = 4000;

// No value, or one that is not a JSON object, gives an empty map.
AccountNames read_account_names(std::optional<nlohmann::json> const& value);
NamesWidth read_names_width(std::optional<nlohmann::json> const& value);

nlohmann::json account_names_json(AccountNames const& names);
nlohmann::json names_width_json(NamesWidth const& widths);

} // namespace vorna::config
