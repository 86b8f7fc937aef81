#pragma once

// Reads a command's arguments by their exact keys and JSON types. A missing
// required key or a value of the wrong type refuses the call before any work
// with "invalid args `<key>` for command `<name>`: <reason>". An optional
// argument that is absent or null is absent; extra members are ignored.
// A member given twice, which the parsed arguments would quietly keep the
// last of, is refused: an argument by the dispatcher, a member of a target
// record by the reader of the targets.

#include "engine/foundations/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::bridge {

// A member that one object of a JSON text held more than once: the object,
// as a JSON pointer ("" for the value itself, "/sessions/0" for the first
// element of its member "sessions"), and the member's name.
struct RepeatedMember {
    std::string object;
    std::string name;
    bool operator==(RepeatedMember const&) const = default;
};

struct ParsedJson {
    nlohmann::json value; // discarded when the text is not JSON
    std::vector<RepeatedMember> repeated;
    // The JSON pointer of the first array or object nested past the engine's
    // depth limit (the text's own value is the first level; first in the
    // order above); null stands in its place, and nothing inside it is
    // built or noted.
    std::optional<std::string> too_deep = {};
};

// Parses a JSON text the way the library does (a repeated member keeps its
// last value) and notes every member given again. What it notes does not
// depend on the order of any object's members: the repeats come in the
// order of their places with each object's members in name order (a name's
// repeats among themselves as the text gives them), and the place nested
// too deep is the first in that order.
ParsedJson parse_noting_repeats(std::string_view text);

// "nested more than 128 levels deep": the reason an argument nested past
// the depth limit is refused.
std::string too_deep_text();

// The member's name that a JSON pointer starts with ("" when it names the
// value itself).
std::string pointer_key(std::string_view pointer);

// "duplicate field `<name>`": the reason a member given twice is refused.
std::string duplicate_field_text(std::string_view name);

// The JSON pointer of element index of an argument's array.
std::string element_pointer(std::string_view key, std::size_t index);

class Arguments {
public:
    // repeated: what the arguments' text held twice, when it was parsed
    // from a text; it must outlive the reader. The reader reads args in
    // place and copies only the values it hands out.
    Arguments(std::string_view command, nlohmann::json const& args,
        std::vector<RepeatedMember> const* repeated = nullptr)
        : m_command(command), m_args(args), m_repeated(repeated)
    {
    }

    [[nodiscard]] Result<std::string> text(std::string_view key) const;
    [[nodiscard]] Result<std::optional<std::string>> optional_text(std::string_view key) const;
    [[nodiscard]] Result<bool> flag(std::string_view key) const;
    [[nodiscard]] Result<std::optional<bool>> optional_flag(std::string_view key) const;
    [[nodiscard]] Result<double> number(std::string_view key) const;
    [[nodiscard]] Result<std::optional<double>> optional_number(std::string_view key) const;
    // A whole number within the signed 32-bit range.
    [[nodiscard]] Result<std::optional<std::int32_t>> optional_i32(std::string_view key) const;
    [[nodiscard]] Result<std::int64_t> integer(std::string_view key) const;
    [[nodiscard]] Result<std::optional<std::int64_t>> optional_integer(std::string_view key) const;
    [[nodiscard]] Result<std::vector<std::string>> texts(std::string_view key) const;
    [[nodiscard]] Result<std::optional<std::vector<std::string>>> optional_texts(std::string_view key) const;
    // Any JSON value, null included; only absence refuses.
    [[nodiscard]] Result<nlohmann::json> value(std::string_view key) const;
    [[nodiscard]] Result<std::optional<nlohmann::json>> optional_value(std::string_view key) const;
    // The same value read where it lies, for large values a command only
    // reads: valid as long as the arguments are.
    [[nodiscard]] Result<std::reference_wrapper<nlohmann::json const>> value_in_place(std::string_view key) const;
    // A whole number that fits 32 bits.
    [[nodiscard]] Result<std::int32_t> int32(std::string_view key) const;
    // An array of exactly count numbers; the optional one may be absent or null.
    [[nodiscard]] Result<std::vector<double>> numbers(std::string_view key, std::size_t count) const;
    [[nodiscard]] Result<std::optional<std::vector<double>>> optional_numbers(std::string_view key,
        std::size_t count) const;
    // A record of numbers ("struct <record>"), given either as an object
    // with every field (others ignored) or as an array of the numbers in the
    // fields' order; the numbers come back in that order.
    [[nodiscard]] Result<std::vector<double>> number_record(std::string_view key, std::string_view record,
        std::vector<std::string_view> const& fields) const;

    // The refusal of the argument for a reason of the caller's own, for
    // arguments whose members a command reads itself.
    std::string refusal(std::string_view key, std::string_view reason) const;

    // The first member, in name order, that the object at pointer held more
    // than once; none when each came once.
    std::optional<std::string> repeated_member(std::string_view pointer) const;

private:
    nlohmann::json const* find(std::string_view key) const;
    std::string missing(std::string_view key) const;
    std::string mismatch(std::string_view key, nlohmann::json const& found, std::string_view expected) const;
    Result<std::vector<double>> numbers_in(std::string_view key, nlohmann::json const& found, std::size_t count) const;

    std::string_view m_command;
    nlohmann::json const& m_args;
    std::vector<RepeatedMember> const* m_repeated;
};

// How a JSON value is named when it has the wrong type: `string "true"`,
// `integer 3`, `floating point 1.5`, `boolean true`, `null`, `a sequence`,
// `a map`.
std::string json_kind_text(nlohmann::json const& value);

// A JSON integer within the signed 64-bit range, or the reason it is not one
// ("invalid type: floating point `1.5`, expected i64").
[[nodiscard]] Result<std::int64_t> json_int64(nlohmann::json const& value);

} // namespace vorna::bridge
