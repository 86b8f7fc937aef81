/*
 * Walks JSON text with one cursor, m_at, which never goes back; peek moves it over white space
 * before a token is judged. A begin call opens a container, then next_member or next_element steps
 * through it, and after each true answer the caller must read or skip exactly one value. The flag
 * m_after_open tells these steps whether a comma is due, and m_depth counts the open containers.
 * The kind of the open bracket is not recorded, so the caller must pair each begin with its own
 * next call. Text left after the outermost value is noticed only by asking at_end.
 */
#include "engine/foundations/json_pull.h"

#include "engine/foundations/text.h"

#include <charconv>
#include <limits>

namespace vorna::scanner {

namespace {

bool is_json_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

char JsonPull::peek()
{
    // Answering 0 here is what stops the reads after a failure: no token starts with 0, so each of
    // them fails again without moving on.
    if (m_failed)
        return 0;
    while (m_at < m_text.size() && is_json_space(m_text[m_at]))
        ++m_at;
    return m_at < m_text.size() ? m_text[m_at] : 0;
}

bool JsonPull::at_end()
{
    peek();
    return !m_failed && m_at == m_text.size();
}

bool JsonPull::expect(char c)
{
    // The second test keeps the 0 that stands for the end of the text from counting as a found
    // byte.
    if (peek() != c || m_at == m_text.size())
        return fail();
    ++m_at;
    return true;
}

bool JsonPull::read_hex4(unsigned& out)
{
    // m_at never passes the size, so this subtraction cannot wrap.
    if (m_text.size() - m_at < 4)
        return fail();
    out = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = text::hex_digit(m_text[m_at++]);
        if (digit < 0)
            return fail();
        out = out * 16 + static_cast<unsigned>(digit);
    }
    return true;
}

// The string is checked to its closing quote whatever keep is; keep limits only the bytes stored,
// counted after escapes are decoded. With keep 3, "ab\ncd" gives a, b and the newline.
bool JsonPull::read_string(std::string& out, std::size_t keep)
{
    out.clear();
    if (!expect('"'))
        return false;
    m_after_open = false;
    auto const keep_bytes = [&](std::string_view bytes) {
        if (out.size() < keep)
            out.append(bytes.substr(0, keep - out.size()));
    };
    // Plain bytes are not copied one by one: run marks where the current stretch began, and the
    // stretch is added whole at an escape or at the closing quote.
    std::size_t run = m_at;
    bool ascii = true;
    while (true) {
        if (m_at == m_text.size())
            return fail();
        // As a signed char, a byte from 0x80 up would be negative and be refused below as a
        // control character.
        auto const c = static_cast<unsigned char>(m_text[m_at]);
        if (c == '"') {
            auto raw = m_text.substr(run, m_at - run);
            if (!ascii && !text::is_valid_utf8(raw))
                return fail();
            keep_bytes(raw);
            ++m_at;
            return true;
        }
        if (c < 0x20)
            return fail();
        if (c >= 0x80) {
            ascii = false;
            ++m_at;
            continue;
        }
        if (c != '\\') {
            ++m_at;
            continue;
        }
        auto raw = m_text.substr(run, m_at - run);
        // Each stretch is checked by itself, so a multi-byte character cut in two by an escape is
        // refused. Pure ASCII stretches need no check.
        if (!ascii && !text::is_valid_utf8(raw))
            return fail();
        ascii = true;
        keep_bytes(raw);
        ++m_at;
        if (m_at == m_text.size())
            return fail();
        char const escape = m_text[m_at++];
        std::string decoded;
        switch (escape) {
        case '"': decoded = "\""; break;
        case '\\': decoded = "\\"; break;
        case '/': decoded = "/"; break;
        case 'b': decoded = "\b"; break;
        case 'f': decoded = "\f"; break;
        case 'n': decoded = "\n"; break;
        case 'r': decoded = "\r"; break;
        case 't': decoded = "\t"; break;
        case 'u': {
            unsigned unit = 0;
            if (!read_hex4(unit))
                return false;
            char32_t code_point = unit;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                unsigned low = 0;
                if (m_text.substr(m_at, 2) != "\\u")
                    return fail();
                m_at += 2;
                if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF)
                    return fail();
                code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // A low surrogate that comes first has no partner.
                return fail();
            }
            text::append_utf8(decoded, code_point);
            break;
        }
        default: return fail();
        }
        keep_bytes(decoded);
        run = m_at;
    }
}

// Takes the longest number that starts here and leaves what follows to the next call. The view
// given out points into the reader's text, so it lives no longer than that text.
bool JsonPull::read_number_text(std::string_view& out)
{
    if (peek() == 0)
        return fail();
    auto const start = m_at;
    auto const digits = [&] {
        auto const from = m_at;
        while (m_at < m_text.size() && is_digit(m_text[m_at]))
            ++m_at;
        return m_at > from;
    };
    if (m_text[m_at] == '-')
        ++m_at;
    // A leading zero stands alone: of 012 only the 0 is taken, and the 1 then fails where a comma,
    // a closing bracket or the end is expected.
    if (m_at < m_text.size() && m_text[m_at] == '0')
        ++m_at;
    else if (!digits())
        return fail();
    if (m_at < m_text.size() && m_text[m_at] == '.') {
        ++m_at;
        if (!digits())
            return fail();
    }
    if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
        ++m_at;
        if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-'))
            ++m_at;
        if (!digits())
            return fail();
    }
    out = m_text.substr(start, m_at - start);
    m_after_open = false;
    return true;
}

namespace {

// The whole of a number's text as an integer of that type: a fraction, an
// exponent or a value out of its range is no such integer.
template <typename Integer>
bool whole_integer(std::string_view number, Integer& out)
{
    // from_chars stops at the first byte it cannot use, so 1.5 and 1e3 end early and are refused
    // by the end test. It takes a minus sign only for signed types: -0 is read as an int64 but
    // refused as a uint64.
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), out);
    return error == std::errc() && end == number.data() + number.size();
}

} // namespace

bool JsonPull::read_u64(std::uint64_t& out)
{
    std::string_view number;
    if (!read_number_text(number))
        return false;
    return whole_integer(number, out) || fail();
}

bool JsonPull::read_i64(std::int64_t& out)
{
    std::string_view number;
    if (!read_number_text(number))
        return false;
    return whole_integer(number, out) || fail();
}

bool JsonPull::read_u32(std::uint32_t& out)
{
    // Read wide first, so that 4294967296 is refused rather than cut to 0, and out changes only on
    // success.
    std::uint64_t wide = 0;
    if (!read_u64(wide))
        return false;
    if (wide > std::numeric_limits<std::uint32_t>::max())
        return fail();
    out = static_cast<std::uint32_t>(wide);
    return true;
}

bool JsonPull::read_bool(bool& out)
{
    peek();
    if (m_text.substr(m_at, 4) == "true") {
        out = true;
        m_at += 4;
    } else if (m_text.substr(m_at, 5) == "false") {
        out = false;
        m_at += 5;
    } else {
        return fail();
    }
    m_after_open = false;
    return true;
}

bool JsonPull::read_null()
{
    peek();
    if (m_text.substr(m_at, 4) != "null")
        return fail();
    m_at += 4;
    m_after_open = false;
    return true;
}

// Expects the cursor on the opening bracket, as both callers have checked with peek. The matching
// decrement of m_depth is in next_member or next_element, at the closing bracket.
bool JsonPull::enter()
{
    if (++m_depth > kJsonDepthLimit)
        return fail();
    ++m_at;
    m_after_open = true;
    return true;
}

bool JsonPull::begin_object()
{
    if (peek() != '{')
        return fail();
    return enter();
}

bool JsonPull::begin_array()
{
    if (peek() != '[')
        return fail();
    return enter();
}

bool JsonPull::next_member(std::string& key)
{
    char c = peek();
    if (c == '}') {
        ++m_at;
        --m_depth;
        m_after_open = false;
        return false;
    }
    if (!m_after_open && !expect(','))
        return false;
    // After a comma a key must follow, so {"a":1,} fails here on the brace.
    if (!read_string(key))
        return false;
    return expect(':');
}

bool JsonPull::next_element()
{
    char c = peek();
    if (c == ']') {
        ++m_at;
        --m_depth;
        // The flag is shared by all levels. If closing an empty inner array left it set, the outer
        // array would accept [[] 1] without a comma.
        m_after_open = false;
        return false;
    }
    if (!m_after_open && !expect(','))
        return false;
    // A comma just before the closing bracket passes here; the caller's read of the value then
    // fails on the bracket.
    m_after_open = false;
    return !m_failed;
}

// Recursion goes no deeper than enter allows, so nested input cannot exhaust the stack.
bool JsonPull::skip_value()
{
    std::string scratch;
    switch (peek()) {
    case '{':
        // The answer can be dropped: after a failed begin, next_member answers false and the
        // return below reports the failure.
        begin_object();
        while (next_member(scratch))
            if (!skip_value())
                return false;
        return !m_failed;
    case '[':
        begin_array();
        while (next_element())
            if (!skip_value())
                return false;
        return !m_failed;
    case '"': return read_string(scratch, 0);
    case 't':
    case 'f': {
        bool ignored = false;
        return read_bool(ignored);
    }
    case 'n': return read_null();
    default: {
        std::string_view ignored;
        return read_number_text(ignored);
    }
    }
}

} // namespace vorna::scanner
