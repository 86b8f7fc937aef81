/*
 * Encodes text for new-session links, decodes it back strictly, and judges whether prompts and
 * paths may be handed to another program. The encoder and the decoder share is_kept_byte, so both
 * directions agree on which bytes need an escape. parse_handoff_link builds on the decoder and
 * checks the prompt and the folder in their decoded form. The checks for unsafe characters work on
 * Unicode scalars, not bytes, and no function keeps state between calls.
 */
#include "src/open/links.h"

#include "engine/foundations/text.h"

#include <cstdint>
#include <vector>

namespace vorna::open {

namespace {

bool is_kept_byte(unsigned char byte)
{
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9'))
        return true;
    switch (byte) {
    case '-': case '_': case '.': case '!': case '~': case '\'': case '(': case ')': case '*':
        return true;
    default:
        return false;
    }
}

// Lower-case a to f give -1 as well, so an escape such as %2f is refused while %2F decodes.
int upper_hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The scalar values of the text; none when it is not valid UTF-8.
std::optional<std::vector<char32_t>> scalars_of(std::string_view text)
{
    // Validation has to come first: the loop below takes the length from the lead byte and reads
    // the bytes after it without a bounds check.
    if (!scanner::text::is_valid_utf8(text))
        return std::nullopt;
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        auto const lead = static_cast<unsigned char>(text[i]);
        std::size_t const length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask drops the length bits of the lead byte, and each later byte adds six bits. For
        // C3 A9, C3 & 1F is 3, shifted by 6 that is 192, and A9 & 3F adds 41, giving 233, U+00E9.
        char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; k < length; ++k)
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(value);
        i += length;
    }
    return out;
}

bool is_unsafe_scalar(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Tighter than is_plain_absolute_path: invisible and direction-changing characters are refused
// too.
bool is_plain_folder(std::string_view folder)
{
    return folder.starts_with('/') && folder != "/" && !folder.starts_with("//") && !has_unsafe_characters(folder)
        && !has_parent_component(folder);
}

} // namespace

std::string percent_encode(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if (is_kept_byte(byte)) {
            out += c;
        } else {
            out += '%';
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0x0F];
        }
    }
    return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const byte = static_cast<unsigned char>(text[i]);
        if (byte == '%') {
            // Both digits have to be there. For "%4", i + 2 is 2 and so is the size, so the text
            // is refused before anything past its end is read.
            if (i + 2 >= text.size())
                return std::nullopt;
            int const high = upper_hex_value(text[i + 1]);
            int const low = upper_hex_value(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (is_kept_byte(byte)) {
            out += static_cast<char>(byte);
        } else {
            return std::nullopt;
        }
    }
    if (!scanner::text::is_valid_utf8(out))
        return std::nullopt;
    return out;
}

std::optional<Handoff> parse_handoff_link(std::string_view link, std::string_view prefix, std::string_view separator)
{
    if (!link.starts_with(prefix))
        return std::nullopt;
    auto const rest = link.substr(prefix.size());
    // The first separator is the real one, since an & inside the encoded prompt is %26 and cannot
    // form it. A raw & left in the folder part makes its decoding fail.
    auto const split = rest.find(separator);
    if (split == std::string_view::npos)
        return std::nullopt;
    auto prompt = percent_decode_strict(rest.substr(0, split));
    auto folder = percent_decode_strict(rest.substr(split + separator.size()));
    if (!prompt || !folder || !is_usable_prompt(*prompt) || !is_plain_folder(*folder))
        return std::nullopt;
    return Handoff {std::move(*prompt), std::move(*folder)};
}

bool has_unsafe_characters(std::string_view text)
{
    auto scalars = scalars_of(text);
    // Text that is not UTF-8 cannot be shown as it is: treat it as unsafe.
    if (!scalars)
        return true;
    for (char32_t c : *scalars) {
        if (is_unsafe_scalar(c))
            return true;
    }
    return false;
}

bool has_control_character(std::string_view text)
{
    return scanner::text::has_control(text);
}

bool has_parent_component(std::string_view path)
{
    std::size_t start = 0;
    // The last component runs to the end of the text, which puts start at size + 1 and ends the
    // loop. In "/a/../b" the third component matches; "..." and "a..b" do not.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

bool is_plain_absolute_path(std::string_view text)
{
    return text.size() >= 2 && text.starts_with('/') && !text.starts_with("//") && !has_control_character(text)
        && !has_parent_component(text);
}

bool is_usable_prompt(std::string_view prompt)
{
    auto scalars = scalars_of(prompt);
    // The limit counts scalars, so 4000 two-byte letters pass at 8000 bytes.
    if (!scalars || scalars->size() > kPromptMaxScalars)
        return false;
    bool blank = true;
    for (char32_t c : *scalars) {
        // Tabs, line breaks, U+0085, U+2028 and U+2029 are both white space and unsafe, so they
        // refuse the prompt here before the blank test sees them.
        if (is_unsafe_scalar(c))
            return false;
        if (!is_white_space(c))
            blank = false;
    }
    return !blank;
}

} // namespace vorna::open
