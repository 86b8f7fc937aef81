/*
 * Reads a JSON text in one strict pass that checks all of it but builds only the parts a shape
 * names. parse_json_picked runs a Picker, whose value() looks at the next byte and hands over to
 * the method for that kind; containers call value() again for their children, and all share one
 * cursor. The output pointer and the shape travel down together, so a member nobody wants is still
 * checked, just with a null output. Any false ends the whole read, and the half-built result is
 * dropped. prune_json applies the same shape to a value already built.
 */
#include "engine/foundations/json_pick.h"

#include "engine/foundations/jsonl.h"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

namespace vorna::scanner {

namespace {

using nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Bytes a string may hold as they are: printable ASCII but the quote and
// the backslash.
constexpr std::array<bool, 256> kPlainStringBytes = [] {
    std::array<bool, 256> plain {};
    // 0x7F counts as plain too, since JSON bars only the control characters below 0x20. Bytes from
    // 0x80 stay false, so they go through the UTF-8 check.
    for (int c = 0x20; c < 0x80; ++c)
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

// Whether any byte of the word is below n (n at most 128).
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

std::uint64_t has_byte_below(std::uint64_t word, std::uint64_t n)
{
    // A byte below n borrows and gains its high bit: 0x1F - 0x20 gives 0xFF, while 0x41 - 0x20
    // gives 0x21. A borrow can also mark a higher neighbour wrongly, so use the result only as
    // zero or non-zero, not to locate the byte.
    return (word - kOnes * n) & ~word & kHighBits;
}

std::uint64_t has_byte(std::uint64_t word, std::uint64_t byte)
{
    // The XOR turns each matching byte into 0, the one value below 1.
    return has_byte_below(word ^ (kOnes * byte), 1);
}

// Where the run of plain string bytes from at ends: eight bytes at a time
// while none needs a look, then byte by byte. Transcript lines are mostly
// long runs of plain text.
std::size_t plain_run_end(std::string_view text, std::size_t at)
{
    // at must not exceed text.size(), or this unsigned subtraction wraps round.
    while (text.size() - at >= 8) {
        std::uint64_t word = 0;
        // memcpy allows a read from any alignment. Byte order is irrelevant, as the tests ask only
        // whether some byte matches.
        std::memcpy(&word, text.data() + at, 8);
        // A hit only ends the fast loop; the byte loop finds the exact place. For abc"defg it
        // moves on three bytes and stops at the quote.
        if (has_byte_below(word, 0x20) | (word & kHighBits) | has_byte(word, '"') | has_byte(word, '\\'))
            break;
        at += 8;
    }
    while (at < text.size() && kPlainStringBytes[static_cast<unsigned char>(text[at])])
        ++at;
    return at;
}

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

bool in_range(unsigned value, unsigned low, unsigned high)
{
    return value >= low && value <= high;
}

// The length of the well-formed UTF-8 sequence at bytes[at], 0 for none:
// the same table the whole read checks strings by.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at)
{
    auto byte = [&](std::size_t k) -> unsigned {
        // 0x100 lies outside every range tested below, so a sequence cut off by the end of the
        // text fails without a length check of its own.
        return at + k < bytes.size() ? static_cast<unsigned char>(bytes[at + k]) : 0x100u;
    };
    auto tail = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k <= to; ++k) {
            if (!in_range(byte(k), 0x80, 0xBF))
                return false;
        }
        return true;
    };
    unsigned const lead = byte(0);
    if (in_range(lead, 0xC2, 0xDF))
        return tail(1, 1) ? 2 : 0;
    // After E0 and F0 the second byte starts higher than 0x80, which bars overlong forms of
    // smaller code points.
    if (lead == 0xE0)
        return in_range(byte(1), 0xA0, 0xBF) && tail(2, 2) ? 3 : 0;
    if (in_range(lead, 0xE1, 0xEC) || in_range(lead, 0xEE, 0xEF))
        return tail(1, 2) ? 3 : 0;
    // ED stops at 9F to shut out surrogates: ED A0 80 would be U+D800 and gives 0. F4 stops at 8F
    // below so that nothing passes U+10FFFF.
    if (lead == 0xED)
        return in_range(byte(1), 0x80, 0x9F) && tail(2, 2) ? 3 : 0;
    if (lead == 0xF0)
        return in_range(byte(1), 0x90, 0xBF) && tail(2, 3) ? 4 : 0;
    if (in_range(lead, 0xF1, 0xF3))
        return tail(1, 3) ? 4 : 0;
    if (lead == 0xF4)
        return in_range(byte(1), 0x80, 0x8F) && tail(2, 3) ? 4 : 0;
    return 0;
}

void append_utf8(std::string& out, std::uint32_t code_point)
{
    // U+00E9 takes the second branch: 0xE9 >> 6 is 3, giving C3, and 0xE9 & 0x3F is 0x29, giving
    // A9. Surrogates are not checked for here; unicode_escape replaces lone ones before it calls.
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// A real number's text read as the whole read does (strtod with '.' for
// the point, whatever the program's locale).
double read_real(std::string_view token)
{
    // Created once and kept for the life of the process, so later numbers do not pay for a new
    // locale.
    static locale_t const c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // strtod_l needs a terminating NUL, which a view into the middle of the text lacks.
    std::string text(token);
    return strtod_l(text.c_str(), nullptr, c_locale);
}

JsonKeep const* find_keep(JsonShape const& shape, std::string_view name)
{
    for (auto const& keep : shape.members) {
        if (keep.name == name)
            return &keep;
    }
    return nullptr;
}

// A strict reader over one text. Each value is read in one of three ways:
// scanned past (out null), built whole (shape null), or built by a shape.
class Picker {
public:
    // Only a view is held, so the bytes must outlive the Picker.
    explicit Picker(std::string_view text)
        : m_text(text)
    {
    }

    bool value(JsonShape const* shape, json* out)
    {
        skip_blanks();
        switch (peek()) {
        case '{':
            return object(shape, out);
        case '[':
            return array(shape, out);
        case '"':
            return string_value(out);
        case 't':
            return literal("true", out, json(true));
        case 'f':
            return literal("false", out, json(false));
        case 'n':
            return literal("null", out, json(nullptr));
        // The end of the text and any stray byte land here as well, and number() refuses them for
        // want of a digit.
        default:
            return number(out);
        }
    }

    bool at_end()
    {
        // Blanks may follow the value but nothing else may, so "{} x" is refused.
        skip_blanks();
        return m_at == m_text.size();
    }

private:
    // -1 marks the end of the text and so stays distinct from a NUL byte, which reads as 0.
    int peek() const { return m_at < m_text.size() ? static_cast<unsigned char>(m_text[m_at]) : -1; }

    bool eat(char c)
    {
        if (peek() != static_cast<unsigned char>(c))
            return false;
        ++m_at;
        return true;
    }

    void skip_blanks()
    {
        while (m_at < m_text.size()) {
            char c = m_text[m_at];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++m_at;
        }
    }

    bool open_level()
    {
        ++m_at;
        // The limit itself is still allowed. As value() recurses once per open container, this
        // also bounds the call stack.
        return ++m_depth <= kJsonDepthLimit;
    }

    bool object(JsonShape const* shape, json* out)
    {
        if (!open_level())
            return false;
        // Starting afresh makes a repeated key replace, not merge: {"a":{"x":1},"a":{"y":2}} keeps
        // only y under a.
        if (out)
            *out = json::object();
        bool const whole = out && !shape;
        skip_blanks();
        if (eat('}'))
            return close_level();
        std::string key;
        for (;;) {
            skip_blanks();
            // The test runs after each comma too, which is how a trailing comma as in {"a":1,} is
            // refused.
            if (peek() != '"')
                return false;
            key.clear();
            // When nothing is being built the key is checked but not copied.
            if (!string(out ? &key : nullptr))
                return false;
            skip_blanks();
            if (!eat(':'))
                return false;
            json* slot = nullptr;
            JsonShape const* inner = nullptr;
            if (whole) {
                slot = &(*out)[key];
            } else if (out) {
                // shape cannot be null here, because an output without a shape is the whole case
                // above. A member not found keeps a null slot, so its value is scanned past.
                if (auto const* keep = find_keep(*shape, key)) {
                    slot = &(*out)[key];
                    inner = keep->shape;
                }
            }
            if (!value(inner, slot))
                return false;
            skip_blanks();
            if (eat(','))
                continue;
            if (eat('}'))
                return close_level();
            return false;
        }
    }

    bool array(JsonShape const* shape, json* out)
    {
        if (!open_level())
            return false;
        if (out)
            *out = json::array();
        skip_blanks();
        if (eat(']'))
            return close_level();
        for (;;) {
            json* slot = nullptr;
            if (out) {
                auto& elements = out->get_ref<json::array_t&>();
                // The element is added first and then filled in place. The next emplace_back may
                // move the elements, but by then this slot is no longer used.
                elements.emplace_back();
                slot = &elements.back();
            }
            if (!value(shape, slot))
                return false;
            skip_blanks();
            if (eat(','))
                continue;
            if (eat(']'))
                return close_level();
            return false;
        }
    }

    bool close_level()
    {
        --m_depth;
        return true;
    }

    bool string_value(json* out)
    {
        if (!out)
            return string(nullptr);
        std::string text;
        if (!string(&text))
            return false;
        *out = std::move(text);
        return true;
    }

    bool string(std::string* out)
    {
        // Steps over the opening quote without testing it; callers must have seen it with peek().
        ++m_at;
        for (;;) {
            auto run = plain_run_end(m_text, m_at);
            if (out)
                out->append(m_text.substr(m_at, run - m_at));
            m_at = run;
            int const c = peek();
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c == '\\') {
                if (!escape(out))
                    return false;
                continue;
            }
            // This also catches the -1 of an unterminated string. Plain bytes, quotes and
            // backslashes are dealt with by now, so only bytes from 0x80 go on to the UTF-8 check.
            if (c < 0x20)
                return false;
            auto const length = utf8_sequence_length(m_text, m_at);
            if (length == 0)
                return false;
            if (out)
                out->append(m_text.substr(m_at, length));
            m_at += length;
        }
    }

    bool escape(std::string* out)
    {
        if (m_at + 1 >= m_text.size())
            return false;
        char const kind = m_text[m_at + 1];
        m_at += 2;
        char plain = 0;
        switch (kind) {
        case '"':
        case '\\':
        case '/':
            plain = kind;
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u':
            return unicode_escape(out);
        default:
            return false;
        }
        if (out)
            *out += plain;
        return true;
    }

    std::optional<std::uint32_t> hex_unit(std::size_t at) const
    {
        // The first test keeps the subtraction from wrapping when at lies past the end.
        if (at > m_text.size() || m_text.size() - at < 4)
            return std::nullopt;
        std::uint32_t unit = 0;
        auto const* first = m_text.data() + at;
        auto [end, error] = std::from_chars(first, first + 4, unit, 16);
        // All four characters must be used: for "12G4" from_chars stops after two digits, and the
        // escape is refused.
        if (error != std::errc() || end != first + 4 || *first == '+' || *first == '-')
            return std::nullopt;
        return unit;
    }

    // A lone surrogate reads as U+FFFD, as the whole read's repair makes it.
    bool unicode_escape(std::string* out)
    {
        auto unit = hex_unit(m_at);
        if (!unit)
            return false;
        m_at += 4;
        std::uint32_t code_point = *unit;
        if (in_range(code_point, 0xD800, 0xDBFF)) {
            auto low = m_text.substr(m_at).starts_with("\\u") ? hex_unit(m_at + 2) : std::nullopt;
            if (low && in_range(*low, 0xDC00, 0xDFFF)) {
                code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
                m_at += 6;
            } else {
                code_point = 0xFFFD;
            }
        } else if (in_range(code_point, 0xDC00, 0xDFFF)) {
            code_point = 0xFFFD;
        }
        if (out)
            append_utf8(*out, code_point);
        return true;
    }

    bool literal(std::string_view word, json* out, json value)
    {
        // Only the word is matched. In "truex" the x is left over, and the caller refuses it for
        // lack of a separator or the end.
        if (m_text.substr(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        if (out)
            *out = std::move(value);
        return true;
    }

    void skip_digits()
    {
        while (is_digit(peek()))
            ++m_at;
    }

    // The whole read's kinds: a whole number that fits is signed when
    // written with a minus and unsigned when not; any other number is real,
    // and a real that does not fit a double is refused.
    bool number(json* out)
    {
        auto const start = m_at;
        bool const negative = eat('-');
        if (!is_digit(peek()))
            return false;
        // A leading zero stands alone: in 012 the number ends after 0, and the caller then trips
        // over the 1.
        if (!eat('0'))
            skip_digits();
        bool real = false;
        if (eat('.')) {
            if (!is_digit(peek()))
                return false;
            skip_digits();
            real = true;
        }
        if (eat('e') || eat('E')) {
            if (!eat('+'))
                eat('-');
            if (!is_digit(peek()))
                return false;
            skip_digits();
            real = true;
        }
        auto const token = m_text.substr(start, m_at - start);
        auto const* end = token.data() + token.size();
        // A whole number too large for its type leaves these branches and is read as real:
        // 18446744073709551616 becomes a double near 1.8e19. -0 fits and stays the integer 0.
        if (!real && negative) {
            json::number_integer_t whole = 0;
            if (auto [at, error] = std::from_chars(token.data(), end, whole); error == std::errc() && at == end) {
                if (out)
                    *out = whole;
                return true;
            }
        } else if (!real) {
            json::number_unsigned_t whole = 0;
            if (auto [at, error] = std::from_chars(token.data(), end, whole); error == std::errc() && at == end) {
                if (out)
                    *out = whole;
                return true;
            }
        }
        double const number = read_real(token);
        // 1e999 overflows to infinity and is refused. The conversion runs even when nothing is
        // built, so a bad number in an unwanted member still fails the line.
        if (!std::isfinite(number))
            return false;
        if (out)
            *out = number;
        return true;
    }

    std::string_view m_text;
    // Never passes m_text.size(); plain_run_end and the substr calls depend on that.
    std::size_t m_at = 0;
    std::size_t m_depth = 0;
};

} // namespace

std::optional<json> parse_json_picked(std::string_view bytes, JsonShape const& shape)
{
    // One mark is dropped at most; a second would be refused as a stray byte.
    if (bytes.starts_with(kByteOrderMark))
        bytes.remove_prefix(kByteOrderMark.size());
    Picker picker(bytes);
    json out;
    if (!picker.value(&shape, &out) || !picker.at_end())
        return std::nullopt;
    return out;
}

json prune_json(json const& value, JsonShape const& shape)
{
    if (value.is_array()) {
        json out = json::array();
        for (auto const& element : value)
            out.push_back(prune_json(element, shape));
        return out;
    }
    if (!value.is_object())
        return value;
    json out = json::object();
    // The loop goes over the shape, not the object, so a named member that is absent is left out
    // instead of becoming null. A shape naming only a turns {"a":1,"b":2} into {"a":1}.
    for (auto const& keep : shape.members) {
        auto found = value.find(keep.name);
        if (found != value.end())
            out[std::string(keep.name)] = keep.shape ? prune_json(*found, *keep.shape) : *found;
    }
    return out;
}

} // namespace vorna::scanner
