#pragma once

// Reading one JSONL line for a few of its fields. The whole line is still
// checked as parse_json_value_lenient checks it, but only the members a
// shape names are built; the rest is scanned past without a value or an
// allocation. Readers that keep a handful of fields of big transcript lines
// use it instead of building every line whole.

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string_view>

namespace vorna::scanner {

struct JsonShape;

// One member to build: by name, either whole (no shape) or itself by a shape.
struct JsonKeep {
    std::string_view name;
    JsonShape const* shape = nullptr;
};

// The parts of a value to build. An object keeps only the members named
// (a name given twice in the text keeps its later value, as a whole read
// does); each element of an array is taken by the same shape; any other
// value is kept as it is.
struct JsonShape {
    std::span<JsonKeep const> members;
};

// The same answer as pruning parse_json_value_lenient(bytes) by shape: none
// exactly when that read gives none (invalid text, nesting past the depth
// limit, a NUL byte...), lone surrogate escapes read as U+FFFD as its repair
// does.
[[nodiscard]] std::optional<nlohmann::json> parse_json_picked(std::string_view bytes, JsonShape const& shape);

// A whole value cut down to shape, by the rules above.
[[nodiscard]] nlohmann::json prune_json(nlohmann::json const& value, JsonShape const& shape);

} // namespace vorna::scanner
