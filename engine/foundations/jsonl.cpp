#include "engine/foundations/jsonl.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vorna::scanner {

namespace {

using nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kReplacementEscape = "\\ufffd";

bool has_byte_order_mark(std::string_view bytes)
{
    return bytes.starts_with(kByteOrderMark);
}

enum class RepeatedKeys { KeepLater, Refuse };

// Builds one value from nlohmann's SAX events, with the module's depth limit
// and, inside a top-level object, members whose keys are in the skip list
// read past without being built. A repeated key keeps the later value, or
// refuses the text.
class ValueBuilder {
public:
    explicit ValueBuilder(std::span<std::string_view const> skip, RepeatedKeys repeated = RepeatedKeys::KeepLater)
        : m_skip(skip)
        , m_repeated(repeated)
    {
    }

    bool null() { return scalar(json(nullptr)); }
    bool boolean(bool value) { return scalar(json(value)); }
    bool number_integer(json::number_integer_t value) { return scalar(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return scalar(json(value)); }
    bool number_float(json::number_float_t value, json::string_t const&) { return scalar(json(value)); }
    bool string(json::string_t& value)
    {
        if (m_skipping)
            return scalar_skipped();
        place(json(std::move(value)));
        return true;
    }
    // JSON text never yields binary values.
    bool binary(json::binary_t&) { return false; }

    bool start_object(std::size_t) { return start(json::value_t::object); }
    bool start_array(std::size_t) { return start(json::value_t::array); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }

    bool key(json::string_t& name)
    {
        if (m_skipping)
            return true;
        if (m_open.size() == 1 && std::find(m_skip.begin(), m_skip.end(), name) != m_skip.end()) {
            m_skipping = true;
            m_skip_nesting = 0;
            return true;
        }
        if (m_repeated == RepeatedKeys::Refuse && m_open.back()->contains(name))
            return false;
        m_key = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) { return false; }

    json take() && { return std::move(m_root); }

private:
    bool scalar(json value)
    {
        if (m_skipping)
            return scalar_skipped();
        place(std::move(value));
        return true;
    }

    bool scalar_skipped()
    {
        if (m_skip_nesting == 0)
            m_skipping = false;
        return true;
    }

    bool start(json::value_t kind)
    {
        if (++m_depth > kJsonDepthLimit)
            return false;
        if (m_skipping) {
            ++m_skip_nesting;
            return true;
        }
        m_open.push_back(place(json(kind)));
        return true;
    }

    bool end()
    {
        --m_depth;
        if (m_skipping) {
            if (--m_skip_nesting == 0)
                m_skipping = false;
            return true;
        }
        m_open.pop_back();
        return true;
    }

    // Puts a finished or newly opened value into its container. The pointer
    // stays valid while the value is open: an array only grows after its open
    // element has ended, and map nodes never move.
    json* place(json value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        json& parent = *m_open.back();
        if (parent.is_array()) {
            auto& elements = parent.get_ref<json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        json& slot = parent.get_ref<json::object_t&>()[std::move(m_key)];
        slot = std::move(value);
        return &slot;
    }

    std::span<std::string_view const> m_skip;
    RepeatedKeys m_repeated;
    json m_root;
    std::vector<json*> m_open;
    json::string_t m_key;
    std::size_t m_depth = 0;
    bool m_skipping = false;
    std::size_t m_skip_nesting = 0;
};

// The standard reader: exactly one value, only whitespace after it.
// nlohmann would skip a leading byte-order mark and take a NUL byte for the
// end of the input; a standard reader refuses both, and a NUL byte is never
// valid anywhere in JSON text.
std::optional<json> parse_value(std::string_view bytes, std::span<std::string_view const> skip = {},
    RepeatedKeys repeated = RepeatedKeys::KeepLater)
{
    if (has_byte_order_mark(bytes) || bytes.find('\0') != std::string_view::npos)
        return std::nullopt;
    ValueBuilder builder(skip, repeated);
    try {
        if (!json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &builder, json::input_format_t::json,
                /*strict=*/true, /*ignore_comments=*/false))
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    return std::move(builder).take();
}

std::optional<json> parse_repaired(std::string_view bytes)
{
    auto repaired = repair_lone_surrogates(bytes);
    if (!repaired)
        return std::nullopt;
    return parse_value(*repaired);
}

// The 16-bit value of the four hexadecimal bytes at bytes[at]; none when
// there are fewer than four or one is not hexadecimal.
std::optional<std::uint16_t> hex_unit(std::string_view bytes, std::size_t at)
{
    if (at > bytes.size() || bytes.size() - at < 4)
        return std::nullopt;
    unsigned value = 0;
    for (char c : bytes.substr(at, 4)) {
        int digit = scanner::text::hex_digit(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint16_t>(value);
}

bool is_high_surrogate(std::uint16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(std::uint16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Whether a low surrogate escape "\uXXXX" begins at bytes[at].
bool low_surrogate_escape_at(std::string_view bytes, std::size_t at)
{
    if (at + 1 >= bytes.size() || bytes[at] != '\\' || bytes[at + 1] != 'u')
        return false;
    auto unit = hex_unit(bytes, at + 2);
    return unit && is_low_surrogate(*unit);
}

bool is_json_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

} // namespace

std::optional<json> parse_json_strict(std::string_view bytes)
{
    return parse_value(bytes, {}, RepeatedKeys::Refuse);
}

std::optional<json> parse_json_value_lenient(std::string_view bytes)
{
    if (has_byte_order_mark(bytes))
        bytes.remove_prefix(kByteOrderMark.size());
    if (auto value = parse_value(bytes))
        return value;
    return parse_repaired(bytes);
}

std::optional<std::string> repair_lone_surrogates(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    bool in_string = false;
    bool changed = false;
    std::size_t i = 0;
    while (i < bytes.size()) {
        char c = bytes[i];
        if (!in_string || c != '\\') {
            if (c == '"')
                in_string = !in_string;
            out += c;
            ++i;
            continue;
        }
        if (i + 1 == bytes.size()) {
            out += c;
            ++i;
            continue;
        }
        if (bytes[i + 1] != 'u') {
            out.append(bytes.substr(i, 2));
            i += 2;
            continue;
        }
        auto unit = hex_unit(bytes, i + 2);
        if (unit && is_high_surrogate(*unit) && low_surrogate_escape_at(bytes, i + 6)) {
            out.append(bytes.substr(i, 12));
            i += 12;
        } else if (unit && (is_high_surrogate(*unit) || is_low_surrogate(*unit))) {
            out += kReplacementEscape;
            changed = true;
            i += 6;
        } else {
            // Not a surrogate (or not an escape at all): the bytes after
            // "\u" are ordinary string bytes.
            out += "\\u";
            i += 2;
        }
    }
    if (!changed)
        return std::nullopt;
    return out;
}

std::optional<std::string> read_text_file(std::string const& path, std::size_t max_bytes)
{
    auto file = open_for_reading(path);
    if (!file)
        return std::nullopt;
    auto size = open_file_size(file->get());
    if (!size || *size > max_bytes)
        return std::nullopt;
    // One byte past the cap tells a file that grew beyond it from one that
    // fills it exactly.
    std::size_t const limit = max_bytes == std::numeric_limits<std::size_t>::max() ? max_bytes : max_bytes + 1;
    auto bytes = read_to_end(file->get(), path, limit);
    if (!bytes || bytes->size() > max_bytes)
        return std::nullopt;
    return std::move(*bytes);
}

std::optional<json> parse_json_bytes(std::string_view bytes)
{
    if (auto value = parse_value(bytes))
        return value;
    // A whole file that begins with the mark is not repaired either.
    if (has_byte_order_mark(bytes))
        return std::nullopt;
    return parse_repaired(bytes);
}

std::optional<json> read_json_skipping_fields(std::string const& path, std::span<std::string_view const> skip,
    std::size_t max_bytes)
{
    auto text = read_text_file(path, max_bytes);
    if (!text)
        return std::nullopt;

    std::string_view rest = *text;
    auto blanks = std::find_if_not(rest.begin(), rest.end(), is_json_blank) - rest.begin();
    rest.remove_prefix(static_cast<std::size_t>(blanks));
    // The streaming pass checks UTF-8 as it goes: nlohmann's reader refuses
    // ill-formed UTF-8 in strings and any non-ASCII byte outside them.
    if (rest.starts_with('{')) {
        if (auto value = parse_value(rest, skip))
            return value;
    }

    auto value = parse_json_bytes(*text);
    if (!value)
        return std::nullopt;
    if (value->is_object()) {
        auto& members = value->get_ref<json::object_t&>();
        for (auto name : skip)
            members.erase(std::string(name));
    }
    return value;
}

std::optional<std::uint64_t> json_non_negative_integer(nlohmann::json const& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::int64_t> json_signed_integer(nlohmann::json const& value)
{
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::uint64_t> json_non_negative_member(nlohmann::json const& object, std::string_view name)
{
    if (!object.is_object())
        return std::nullopt;
    auto found = object.find(name);
    if (found == object.end())
        return std::nullopt;
    return json_non_negative_integer(*found);
}

} // namespace vorna::scanner
