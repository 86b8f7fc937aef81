/*
 * Builds the text Python's repr would print for parsed JSON. format_python_repr walks arrays and
 * objects with its own stack and hands each leaf to scalar_repr, which picks the integer, float,
 * string or binary form; object keys and string values share python_str_repr. Floats pass through
 * shortest_digits, which splits the std::to_chars output into digits and exponent so that
 * float_repr can place the point itself. The functions keep no state between calls.
 */
#include "engine/foundations/pyfmt.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace vorna::scanner {

namespace {

using nlohmann::json;

template <class Integer>
std::string decimal(Integer value)
{
    // Both 64-bit extremes need 20 characters (-9223372036854775808 and 18446744073709551615), so
    // the buffer cannot run out and the error code is not looked at.
    std::array<char, 24> buffer {};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

// The text of a value that holds no other values.
std::string scalar_repr(json const& value)
{
    switch (value.type()) {
    case json::value_t::boolean:
        return value.get_ref<json::boolean_t const&>() ? "True" : "False";
    case json::value_t::number_integer:
        return format_int(value.get_ref<json::number_integer_t const&>());
    case json::value_t::number_unsigned:
        // Does not go through format_int: values above 9223372036854775807 do not fit its signed
        // parameter.
        return decimal(value.get_ref<json::number_unsigned_t const&>());
    case json::value_t::number_float:
        return pyfmt::float_repr(value.get_ref<json::number_float_t const&>());
    case json::value_t::string:
        return python_str_repr(value.get_ref<json::string_t const&>());
    case json::value_t::binary: {
        // JSON text never holds binary values; print the bytes as a list.
        std::string out = "[";
        for (auto byte : value.get_ref<json::binary_t const&>()) {
            // The opening bracket already counts as one character, so a longer text means a byte
            // has been written and needs a separator.
            if (out.size() > 1)
                out += ", ";
            out += decimal(static_cast<unsigned>(byte));
        }
        return out + "]";
    }
    // format_python_repr opens arrays and objects itself and never sends them here; a discarded
    // value prints like null.
    case json::value_t::null:
    case json::value_t::discarded:
    case json::value_t::array:
    case json::value_t::object:
        break;
    }
    return "None";
}

// The shortest round-trip digits of a finite double, without sign, and the
// power of ten of the first digit.
struct ShortestDigits {
    // For 1234.5 the text is "1.2345e+03", which gives digits "12345" and exponent 3. Zero gives
    // "0" and 0.
    std::string digits;
    int exponent = 0;
};

ShortestDigits shortest_digits(double magnitude)
{
    // Scientific form without a precision is the shortest round-trip form:
    // "d[.ddd]e±XX".
    std::array<char, 40> buffer {};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::scientific);
    std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
    auto e = text.find('e');
    ShortestDigits out;
    for (char c : text.substr(0, e)) {
        if (c != '.')
            out.digits += c;
    }
    auto exponent_text = text.substr(e + 1);
    // std::from_chars takes a leading minus but no plus; with the sign left in, "+03" would not
    // parse and the exponent would stay 0.
    if (exponent_text.starts_with('+'))
        exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), out.exponent);
    return out;
}

} // namespace

std::string format_python_repr(json const& value)
{
    // A container whose closing bracket is still to be written, and the child to print next. Both
    // refer into the caller's value, so nothing is copied.
    struct Open {
        json const* container;
        json::const_iterator next;
    };
    std::string out;
    std::vector<Open> open;

    auto emit = [&](json const& item) {
        if (item.is_array() || item.is_object()) {
            out += item.is_array() ? '[' : '{';
            open.push_back({&item, item.cbegin()});
        } else {
            out += scalar_repr(item);
        }
    };

    emit(value);
    while (!open.empty()) {
        Open& top = open.back();
        if (top.next == top.container->cend()) {
            out += top.container->is_array() ? ']' : '}';
            open.pop_back();
            continue;
        }
        // Only children after the first get a separator, so empty containers come out as "[]" and
        // "{}".
        if (top.next != top.container->cbegin())
            out += ", ";
        if (top.container->is_object()) {
            out += python_str_repr(top.next.key());
            out += ": ";
        }
        json const& item = *top.next;
        // The step comes before emit so that the container resumes at the following child once a
        // nested one has closed. The item reference stays good because it points into the JSON
        // value, not into the stack.
        ++top.next;
        emit(item); // may grow open, so top is not used after this
    }
    return out;
}

std::string python_str_repr(std::string_view text)
{
    bool has_single = text.find('\'') != std::string_view::npos;
    bool has_double = text.find('"') != std::string_view::npos;
    // The text it's is wrapped in double quotes and needs no escape; a text with both kinds gets
    // single quotes, and its single quotes are escaped.
    char quote = has_single && !has_double ? '"' : '\'';

    constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the
        // control-character test below without this cast.
        auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == quote) {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            // One hex digit for each half of the byte: 0x1B prints as \x1b.
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            // Bytes of non-ASCII characters (and any stray byte) stay as
            // they are, so no input makes this fail.
            out += c;
        }
    }
    out += quote;
    return out;
}

std::string format_int(std::int64_t value)
{
    return decimal(value);
}

namespace pyfmt {

std::string float_repr(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";

    // The digits are taken without the sign, which signbit puts back; a comparison with zero would
    // miss -0.0, printed as "-0.0".
    auto [digits, exponent] = shortest_digits(std::fabs(value));
    int const count = static_cast<int>(digits.size());
    std::string out = std::signbit(value) ? "-" : "";

    // 1e16 prints as "1e+16" and 0.000015 as "1.5e-05"; a lone digit gets no point.
    if (exponent < -4 || exponent >= 16) {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10)
            out += '0';
        out += decimal(magnitude);
    } else if (exponent < 0) {
        out += "0.";
        // 0.00123 has digits "123" and exponent -3, so two zeros follow the point.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else if (exponent >= count - 1) {
        out += digits;
        // 1200 has digits "12" and exponent 3: two zeros fill the places up to the point, giving
        // "1200.0".
        out.append(static_cast<std::size_t>(exponent - count + 1), '0');
        out += ".0";
    } else {
        // The point falls among the digits: "12345" with exponent 3 splits after four digits into
        // "1234.5".
        out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
        out += '.';
        out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return out;
}

} // namespace pyfmt

} // namespace vorna::scanner
