#pragma once

// UTF-8 and white space as the readers of the agents' files see them. UTF-8
// means the well-formed kind: no overlong forms, no surrogates, nothing above
// U+10FFFF. White space is the Unicode White_Space property.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorna::scanner::text {

inline constexpr char32_t kReplacement = U'\uFFFD';

// The sequence that starts at a byte offset. A valid one gives its code point
// and byte length. An invalid one gives the length of its maximal subpart (the
// longest beginning of some well-formed sequence, at least one byte), and
// whether it is invalid only because the text ends inside it.
struct Scalar {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool valid = false;
    bool cut_off = false;
};

// at must be less than text.size().
Scalar decode(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

// The value of one hexadecimal digit, either case; -1 for any other byte.
int hex_digit(char c);

// The bytes before the first invalid sequence, and whether that sequence is
// a well-formed beginning that the end of the text cut off (so the text is a
// cut-short valid one). All of a valid text is its prefix.
struct ValidPrefix {
    std::size_t length = 0;
    bool cut_off = false;
};

ValidPrefix valid_prefix(std::string_view text);

// The text with each maximal subpart of an invalid sequence replaced by one
// U+FFFD, as the Unicode standard recommends.
std::string lossy_utf8(std::string_view bytes);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t code_point);

bool is_unicode_space(char32_t code_point);

// The text without Unicode white space at its start, its end or both. An
// invalid sequence is never white space and ends the trimming on its side.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// The scalar values of valid UTF-8 text: the bytes that are not continuation
// bytes, which is also how other text is counted.
std::size_t count_scalars(std::string_view text);

// C0 (below U+0020), DEL and C1 (U+0080 to U+009F): the characters a
// terminal or a desktop takes as commands rather than as text. C1 counts
// only as a code point (C2 80 to C2 9F in UTF-8); a stray byte of that range
// is an invalid sequence, not a control.
bool is_control(char32_t code_point);

// Whether the text holds a control character. Invalid sequences are none.
bool has_control(std::string_view text);

// Text from the agents' files made safe to show on a terminal: each control
// character becomes a space, except line breaks and tabs when lines are
// kept, and each invalid sequence becomes U+FFFD (as lossy_utf8 does).
enum class Lines : bool { Joined, Kept };
std::string safe_to_show(std::string_view text, Lines lines);

// The text as a JSON string literal, quotes included: the quote, the
// backslash and the control characters below U+0020 escaped, everything else
// as it is. An invalid sequence is written as U+FFFD (as lossy_utf8 does), so
// the result is always valid JSON; callers that must refuse such a text check
// is_valid_utf8 first.
void append_json_string(std::string& out, std::string_view text);

// The beginning of text that holds its first limit scalar values, for the
// bounded texts the engine keeps; a character is never split. Counted as
// count_scalars counts: every byte that is not a continuation byte starts
// one, so continuation bytes at the very start are kept with the first.
std::string_view first_scalars(std::string_view text, std::size_t limit);

// The same counted as decode walks the text: each maximal subpart of an
// invalid sequence is one, as lossy_utf8 gives it one U+FFFD. Both agree on
// valid UTF-8.
std::string_view first_decoded_scalars(std::string_view text, std::size_t limit);

// The 64-bit FNV-1a hash of the bytes, and the same as 16 lower-case
// hexadecimal digits with leading zeros.
std::uint64_t fnv1a64(std::string_view bytes);
std::string fnv1a64_hex(std::string_view bytes);

} // namespace vorna::scanner::text
