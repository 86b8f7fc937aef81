/*
 * Turns a parsed JSON value into compact JSON text, without spaces or line breaks, appended to a
 * caller's string. A recursive walk hands strings to a text writer and numbers to std::to_chars;
 * what JSON cannot express becomes null. String bytes are classed through a table built at compile
 * time, so runs that need no change are copied whole and the UTF-8 check runs at most once per
 * string. Nothing is kept between calls.
 */
#include "engine/scan/json_text.h"

#include "engine/scanner/text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace vorna::scan {

namespace {

constexpr std::size_t kInitialBuffer = 128;

// What a byte of a text needs: nothing, an escape, or (from the first byte
// above ASCII on) a check that the rest is valid UTF-8.
enum class ByteClass : unsigned char { Plain, Escape, NonAscii };

// Value-initialised entries are Plain because Plain is the first enumerator, so the loop sets only
// the other two classes; keep Plain first.
constexpr std::array<ByteClass, 256> kByteClasses = [] {
    std::array<ByteClass, 256> classes {};
    for (std::size_t byte = 0; byte < classes.size(); ++byte) {
        if (byte < 0x20 || byte == '"' || byte == '\\')
            classes[byte] = ByteClass::Escape;
        else if (byte >= 0x80)
            classes[byte] = ByteClass::NonAscii;
    }
    return classes;
}();

ByteClass byte_class(char c)
{
    // Plain char may be signed: without the cast, byte 0xC3 could become index -61.
    return kByteClasses[static_cast<unsigned char>(c)];
}

void append_escape(std::string& out, unsigned char byte)
{
    switch (byte) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: break;
    }
    constexpr std::string_view digits = "0123456789abcdef";
    out += "\\u00";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// Copies runs that need nothing done in one step; real texts are mostly such runs.
void append_escaped_valid(std::string& out, std::string_view text)
{
    // Start of the bytes not copied yet. For a"b the quote at 1 flushes a, its escape follows, run
    // becomes 2, and the last append writes b.
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (byte_class(text[at]) != ByteClass::Escape)
            continue;
        out.append(text.data() + run, at - run);
        append_escape(out, static_cast<unsigned char>(text[at]));
        run = at + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

// Writes a quoted string, repairing bad UTF-8. The first non-ASCII byte settles the rest: if
// valid, copying goes on and later such bytes are skipped; if not, the repaired rest is written
// and the method ends there.
void append_text(std::string& out, std::string_view text)
{
    out += '"';
    bool checked = false; // the rest was found to be valid UTF-8
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        auto const kind = byte_class(text[at]);
        if (kind == ByteClass::Plain)
            continue;
        if (kind == ByteClass::NonAscii) {
            if (checked)
                continue;
            // Everything before this byte is ASCII, so it starts a character and the check need
            // not look back.
            if (!scanner::text::is_valid_utf8(text.substr(at))) {
                // The pending run goes out first, since the repaired text begins at this byte.
                out.append(text.data() + run, at - run);
                append_escaped_valid(out, scanner::text::lossy_utf8(text.substr(at)));
                out += '"';
                return;
            }
            checked = true;
            continue;
        }
        out.append(text.data() + run, at - run);
        append_escape(out, static_cast<unsigned char>(text[at]));
        run = at + 1;
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

template <class Number>
void append_number(std::string& out, Number number)
{
    // Room enough for both callers' kinds: a 64-bit integer takes at most 20 characters, the
    // shortest round-trip form of a double at most 24.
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
    // std::to_chars would succeed here and write nan or inf, which is not JSON, so its error code
    // cannot catch these.
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    // A whole number loses its decimal point: 2.0 is written as 2.
    append_number(out, number);
}

void append_value(std::string& out, nlohmann::json const& value)
{
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::object: {
        out += '{';
        bool first = true;
        // The default object type is a sorted map, so members come out in name order whatever
        // order they were added in.
        for (auto const& [name, member] : value.get_ref<nlohmann::json::object_t const&>()) {
            if (!first)
                out += ',';
            first = false;
            append_text(out, name);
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
    case Type::string: append_text(out, value.get_ref<std::string const&>()); return;
    case Type::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Type::number_integer: append_number(out, value.get<std::int64_t>()); return;
    // Kept apart from the signed case so that values above the int64 maximum keep their value.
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
    append_text(out, text);
}

void append_compact_json(std::string& out, nlohmann::json const& value)
{
    append_value(out, value);
}

std::string compact_json(nlohmann::json const& value)
{
    std::string out;
    // Only saves early regrowth; longer output still grows the string.
    out.reserve(kInitialBuffer);
    append_value(out, value);
    return out;
}

} // namespace vorna::scan
