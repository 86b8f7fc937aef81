/*
 * Walks a JSON value recursively and appends its compact text to a string the caller owns. The
 * append functions add to whatever the string already holds, so a larger text can be pieced
 * together around them, while compact_json starts from an empty one. Member names and texts go
 * through the same escaping helper, and numbers through to_chars.
 */
#include "engine/service/scan/json_text.h"

#include "engine/foundations/text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace vorna::scan {

namespace {

constexpr std::size_t kInitialBuffer = 128;

template <class Number>
void append_number(std::string& out, Number number)
{
    // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters and
    // a 64-bit integer at most 20, so 32 leaves room.
    std::array<char, 32> buffer {};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    if (error != std::errc {}) {
        out += "null";
        return;
    }
    out.append(buffer.data(), end);
}

void append_float(std::string& out, double number)
{
    // to_chars would write these as "nan" or "inf", which are not JSON.
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    // Without a precision to_chars gives the shortest form, so a whole double loses its fraction:
    // 2.0 is written as 2.
    append_number(out, number);
}

void append_value(std::string& out, nlohmann::json const& value)
{
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::object: {
        out += '{';
        bool first = true;
        // object_t is an ordered map, so this walk itself yields the ascending name order; nothing
        // is sorted here.
        for (auto const& [name, member] : value.get_ref<nlohmann::json::object_t const&>()) {
            if (!first)
                out += ',';
            first = false;
            scanner::text::append_json_string(out, name);
            out += ':';
            append_value(out, member);
        }
        out += '}';
        return;
    }
    case Type::array: {
        out += '[';
        bool first = true;
        for (auto const& item : value.get_ref<nlohmann::json::array_t const&>()) {
            if (!first)
                out += ',';
            first = false;
            append_value(out, item);
        }
        out += ']';
        return;
    }
    case Type::string: scanner::text::append_json_string(out, value.get_ref<std::string const&>()); return;
    case Type::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Type::number_integer: append_number(out, value.get<std::int64_t>()); return;
    case Type::number_unsigned: append_number(out, value.get<std::uint64_t>()); return;
    case Type::number_float: append_float(out, value.get<double>()); return;
    case Type::null:
    case Type::binary:
    case Type::discarded: out += "null"; return;
    }
    out += "null";
}

} // namespace

void append_json_text(std::string& out, std::string_view text)
{
    scanner::text::append_json_string(out, text);
}

void append_compact_json(std::string& out, nlohmann::json const& value)
{
    append_value(out, value);
}

std::string compact_json(nlohmann::json const& value)
{
    std::string out;
    out.reserve(kInitialBuffer);
    append_value(out, value);
    return out;
}

} // namespace vorna::scan
