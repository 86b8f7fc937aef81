#pragma once

// Reads a command's arguments by their exact keys and JSON types. A missing
// required key or a value of the wrong type refuses the call before any work
// with "invalid args `<key>` for command `<name>`: <reason>". An optional
// argument that is absent or null is absent; extra members are ignored.

#include "engine/foundations/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::bridge {

class Arguments {
public:
    Arguments(std::string_view command, nlohmann::json const& args) : m_command(command), m_args(args) {}

    [[nodiscard]] Result<std::string> text(std::string_view key) const;
    [[nodiscard]] Result<std::optional<std::string>> optional_text(std::string_view key) const;
    [[nodiscard]] Result<bool> flag(std::string_view key) const;
    [[nodiscard]] Result<std::optional<bool>> optional_flag(std::string_view key) const;
    [[nodiscard]] Result<double> number(std::string_view key) const;
    [[nodiscard]] Result<std::optional<double>> optional_number(std::string_view key) const;
    [[nodiscard]] Result<std::int64_t> integer(std::string_view key) const;
    [[nodiscard]] Result<std::optional<std::int64_t>> optional_integer(std::string_view key) const;
    [[nodiscard]] Result<std::vector<std::string>> texts(std::string_view key) const;
    [[nodiscard]] Result<std::optional<std::vector<std::string>>> optional_texts(std::string_view key) const;
    // Any JSON value, null included; only absence refuses.
    [[nodiscard]] Result<nlohmann::json> value(std::string_view key) const;
    [[nodiscard]] Result<std::optional<nlohmann::json>> optional_value(std::string_view key) const;

    // The refusal of the argument for a reason of the caller's own, for
    // arguments whose members a command reads itself.
    std::string refusal(std::string_view key, std::string_view reason) const;

private:
    nlohmann::json const* find(std::string_view key) const;
    std::string missing(std::string_view key) const;
    std::string mismatch(std::string_view key, nlohmann::json const& found, std::string_view expected) const;

    std::string_view m_command;
    nlohmann::json const& m_args;
};

// How a JSON value is named when it has the wrong type: `string "true"`,
// `integer 3`, `floating point 1.5`, `boolean true`, `null`, `a sequence`,
// `a map`.
std::string json_kind_text(nlohmann::json const& value);

// A JSON integer within the signed 64-bit range, or the reason it is not one
// ("invalid type: floating point `1.5`, expected i64").
[[nodiscard]] Result<std::int64_t> json_int64(nlohmann::json const& value);

} // namespace vorna::bridge
