/*
 * Reads, repairs, trims, cuts and escapes UTF-8 text, and hashes bytes. decode is the one judge of
 * what is valid: most walks here call it at a position and move on by the length it gives, for
 * malformed bytes too, so that length must never be 0. count_scalars and first_scalars look at
 * lead bytes alone and suit text already known to be valid. The JSON writer sorts bytes through a
 * table and checks the encoding only once it meets a byte above ASCII.
 */
#include "engine/foundations/text.h"

#include <fmt/format.h>

#include <array>

namespace vorna::scanner::text {

namespace {

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// What a byte of a text needs in a JSON string: nothing, an escape, or (from
// the first byte above ASCII on) a check that the rest is valid UTF-8.
enum class JsonByte : unsigned char { Plain, Escape, NonAscii };

constexpr std::array<JsonByte, 256> kJsonBytes = [] {
    std::array<JsonByte, 256> classes {};
    for (std::size_t byte = 0; byte < classes.size(); ++byte) {
        if (byte < 0x20 || byte == '"' || byte == '\\')
            classes[byte] = JsonByte::Escape;
        else if (byte >= 0x80)
            classes[byte] = JsonByte::NonAscii;
    }
    return classes;
}();

JsonByte json_byte(char c)
{
    // char may be signed; without the cast a byte from 0x80 on would become a negative index.
    return kJsonBytes[static_cast<unsigned char>(c)];
}

void append_json_escape(std::string& out, unsigned char byte)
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
void append_json_escaped_valid(std::string& out, std::string_view text)
{
    // Start of the bytes not yet copied to out.
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (json_byte(text[at]) != JsonByte::Escape)
            continue;
        out.append(text.data() + run, at - run);
        append_json_escape(out, static_cast<unsigned char>(text[at]));
        run = at + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

} // namespace

// Reads the one character starting at the given position, which must lie inside the text. After a
// failure the length covers the bytes that fitted and leaves out the one that did not, so the
// caller reads that byte afresh: E2 82 41 gives an invalid result of length 2, and the next call
// reads "A".
Scalar decode(std::string_view text, std::size_t at)
{
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(at);
    if (lead < 0x80)
        return {lead, 1, true, false};

    // The lead byte fixes the length and the range of the second byte; the
    // narrowed ranges are what rule out overlong forms, surrogates and code
    // points above U+10FFFF.
    std::size_t length = 0;
    char32_t code_point = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // A continuation byte, C0, C1 or anything above F4 cannot start a character.
        return {};
    }

    for (std::size_t k = 1; k < length; ++k) {
        // The text ended while the sequence was still well formed; the last flag tells this apart
        // from damaged bytes.
        if (at + k >= text.size())
            return {0, k, false, true};
        unsigned char const next = byte(at + k);
        bool const fits = k == 1 ? next >= low && next <= high : is_continuation(next);
        if (!fits)
            return {0, k, false, false};
        // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (next & 0x3F);
    }
    return {code_point, length, true, false};
}

bool is_valid_utf8(std::string_view text)
{
    return valid_prefix(text).length == text.size();
}

// Gives the length of the valid start and whether the rest is merely a character cut short: "a"
// followed by E2 82 gives 1 and true.
ValidPrefix valid_prefix(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        auto const scalar = decode(text, at);
        if (!scalar.valid)
            return {at, scalar.cut_off};
        at += scalar.length;
    }
    return {at, false};
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        auto const scalar = decode(bytes, at);
        if (scalar.valid)
            out.append(bytes.substr(at, scalar.length));
        else
            append_utf8(out, kReplacement);
        at += scalar.length;
    }
    return out;
}

bool is_control(char32_t code_point)
{
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

// Malformed bytes do not count as controls: a lone 0x85 is passed over, while C2 85 is found.
bool has_control(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        auto const scalar = decode(text, at);
        if (scalar.valid && is_control(scalar.code_point))
            return true;
        at += scalar.length;
    }
    return false;
}

// Controls become spaces rather than vanish, so the words around them stay apart. With
// Lines::Kept, "\r\n" becomes a space and a line feed.
std::string safe_to_show(std::string_view text, Lines lines)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        auto const scalar = decode(text, at);
        if (!scalar.valid)
            append_utf8(out, kReplacement);
        else if (!is_control(scalar.code_point))
            out.append(text.substr(at, scalar.length));
        else if (lines == Lines::Kept && (scalar.code_point == U'\n' || scalar.code_point == U'\t'))
            out += static_cast<char>(scalar.code_point);
        else
            out += ' ';
        at += scalar.length;
    }
    return out;
}

// The caller must pass a real scalar value; surrogates and values above U+10FFFF are not checked
// for here.
void append_utf8(std::string& out, char32_t code_point)
{
    auto const put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
    if (code_point < 0x80) {
        put(code_point);
    } else if (code_point < 0x800) {
        put(0xC0 | (code_point >> 6));
        put(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        put(0xE0 | (code_point >> 12));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    } else {
        put(0xF0 | (code_point >> 18));
        put(0x80 | ((code_point >> 12) & 0x3F));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    }
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_unicode_space(char32_t code_point)
{
    char32_t const c = code_point;
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

std::string_view trim_start(std::string_view text)
{
    while (!text.empty()) {
        auto const scalar = decode(text, 0);
        // A malformed byte ends the trimming and stays in the text.
        if (!scalar.valid || !is_unicode_space(scalar.code_point))
            break;
        text.remove_prefix(scalar.length);
    }
    return text;
}

std::string_view trim_end(std::string_view text)
{
    while (!text.empty()) {
        // A sequence is at most 4 bytes: the last one starts at most 3 back.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        auto const scalar = decode(text, start);
        // The character must reach exactly to the end. In a space followed by a stray 0x80, the
        // step back finds the space, but its length of 1 falls short of 2, so nothing is trimmed.
        if (!scalar.valid || start + scalar.length != text.size() || !is_unicode_space(scalar.code_point))
            break;
        text.remove_suffix(scalar.length);
    }
    return text;
}

std::string_view trim(std::string_view text)
{
    return trim_end(trim_start(text));
}

// Counts the bytes that are not continuation bytes, so a stray continuation byte adds nothing.
std::size_t count_scalars(std::string_view text)
{
    std::size_t count = 0;
    for (char c : text) {
        if (!is_continuation(static_cast<unsigned char>(c)))
            ++count;
    }
    return count;
}

void append_json_string(std::string& out, std::string_view text)
{
    out += '"';
    bool checked = false; // the rest was found to be valid UTF-8
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        auto const kind = json_byte(text[at]);
        if (kind == JsonByte::Plain)
            continue;
        if (kind == JsonByte::NonAscii) {
            if (checked)
                continue;
            // All bytes before the first one above ASCII were ASCII, so the check starts at a
            // character boundary. If it fails, the run so far is copied as it is, and the rest is
            // repaired first and then escaped.
            if (!is_valid_utf8(text.substr(at))) {
                out.append(text.data() + run, at - run);
                append_json_escaped_valid(out, lossy_utf8(text.substr(at)));
                out += '"';
                return;
            }
            // One check covers the whole rest; repeating it at every such byte would make long
            // texts quadratic.
            checked = true;
            continue;
        }
        out.append(text.data() + run, at - run);
        append_json_escape(out, static_cast<unsigned char>(text[at]));
        run = at + 1;
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

std::string_view first_scalars(std::string_view text, std::size_t limit)
{
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Cuts before the lead byte that follows the last character kept, so its continuation
        // bytes stay: "aéb" with limit 2 gives the three bytes of "aé". The count moves only on
        // lead bytes.
        if (!is_continuation(static_cast<unsigned char>(text[at])) && seen++ == limit)
            return text.substr(0, at);
    }
    return text;
}

// Counts a malformed sequence as one character, just as lossy_utf8 replaces it by one, so the cut
// also fits the repaired text.
std::string_view first_decoded_scalars(std::string_view text, std::size_t limit)
{
    std::size_t at = 0;
    for (std::size_t count = 0; count < limit && at < text.size(); ++count)
        at += decode(text, at).length;
    return text.substr(0, at);
}

// The product wraps at 64 bits, which the hash relies on. extra_store_id builds its ids from this
// value, so any change here changes those ids.
std::uint64_t fnv1a64(std::string_view bytes)
{
    constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
    constexpr std::uint64_t kPrime = 0x100000001b3ULL;
    std::uint64_t hash = kOffsetBasis;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= kPrime;
    }
    return hash;
}

std::string fnv1a64_hex(std::string_view bytes)
{
    // Padding with zeros keeps the result at 16 digits.
    return fmt::format("{:016x}", fnv1a64(bytes));
}

} // namespace vorna::scanner::text
