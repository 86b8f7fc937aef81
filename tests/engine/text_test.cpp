#include "engine/foundations/text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace text = vorna::scanner::text;

namespace {

std::string hex(std::string_view bytes)
{
    std::string out;
    for (char c : bytes) {
        constexpr char kDigits[] = "0123456789ABCDEF";
        auto const b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
        out += ' ';
    }
    return out;
}

} // namespace

TEST(Text, DecodeFollowsTheWellFormedRules)
{
    struct Row {
        std::string_view bytes;
        bool valid;
        char32_t code_point; // when valid
        std::size_t length;
        bool cut_off;
    };
    Row const rows[] = {
        {"A", true, U'A', 1, false},
        {std::string_view("\0", 1), true, 0, 1, false},
        {"\x7F", true, 0x7F, 1, false},
        {"\xC2\x80", true, 0x80, 2, false},
        {"\xDF\xBF", true, 0x7FF, 2, false},
        {"\xE0\xA0\x80", true, 0x800, 3, false},
        {"\xED\x9F\xBF", true, 0xD7FF, 3, false},
        {"\xEE\x80\x80", true, 0xE000, 3, false},
        {"\xEF\xBF\xBF", true, 0xFFFF, 3, false},
        {"\xF0\x90\x80\x80", true, 0x10000, 4, false},
        {"\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4, false},
        // Overlong forms: rejected at the lead or the second byte.
        {"\xC0\x80", false, 0, 1, false},
        {"\xC1\xBF", false, 0, 1, false},
        {"\xE0\x9F\xBF", false, 0, 1, false},
        {"\xF0\x8F\xBF\xBF", false, 0, 1, false},
        // Surrogates and code points above U+10FFFF.
        {"\xED\xA0\x80", false, 0, 1, false},
        {"\xED\xBF\xBF", false, 0, 1, false},
        {"\xF4\x90\x80\x80", false, 0, 1, false},
        {"\xF5\x80\x80\x80", false, 0, 1, false},
        {"\xFF", false, 0, 1, false},
        // A lone continuation byte, and broken sequences: the invalid part is
        // the longest well-formed beginning.
        {"\x80", false, 0, 1, false},
        {"\xE2\x28\xA1", false, 0, 1, false},
        {"\xE2\x82\x28", false, 0, 2, false},
        {"\xF0\x9F\x98\x28", false, 0, 3, false},
        // Cut off by the end of the text.
        {"\xC3", false, 0, 1, true},
        {"\xE2\x82", false, 0, 2, true},
        {"\xF0\x9F\x98", false, 0, 3, true},
        {"\xE0", false, 0, 1, true},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(hex(row.bytes));
        auto const scalar = text::decode(row.bytes, 0);
        EXPECT_EQ(scalar.valid, row.valid);
        if (row.valid) {
            EXPECT_EQ(scalar.code_point, row.code_point);
        }
        EXPECT_EQ(scalar.length, row.length);
        EXPECT_EQ(scalar.cut_off, row.cut_off);
        EXPECT_EQ(text::is_valid_utf8(row.bytes), row.valid && row.length == row.bytes.size());
    }
}

TEST(Text, DecodeReadsAtAnOffset)
{
    std::string_view const bytes = "a\xC3\xA9\xE2\x82";
    EXPECT_EQ(text::decode(bytes, 1).code_point, U'\u00E9');
    EXPECT_EQ(text::decode(bytes, 1).length, 2u);
    EXPECT_TRUE(text::decode(bytes, 3).cut_off);
    EXPECT_FALSE(text::decode(bytes, 2).valid); // a continuation byte
}

TEST(Text, ValidPrefixTellsACutOffEndFromOtherFaults)
{
    struct Row {
        std::string_view bytes;
        std::size_t length;
        bool cut_off;
    };
    Row const rows[] = {
        {"", 0, false},
        {"ab\xC3\xA9", 4, false},
        {"ab\xE2\x82", 2, true},
        {"ab\xF0\x9F\x98", 2, true},
        {"ab\xE2\x82x", 2, false},
        {"ab\xE0\x80", 2, false}, // overlong beginning: no valid text starts so
        {"ab\x80", 2, false},
        {"a\xFF\xE2\x82", 1, false}, // the first fault decides
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(hex(row.bytes));
        auto const prefix = text::valid_prefix(row.bytes);
        EXPECT_EQ(prefix.length, row.length);
        EXPECT_EQ(prefix.cut_off, row.cut_off);
    }
}

TEST(Text, LossyReplacesEachMaximalSubpart)
{
    struct Row {
        std::string_view bytes;
        std::string_view out;
    };
    Row const rows[] = {
        {"plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xE0\x80z", "a\uFFFD\uFFFDz"},
        {"\xF0\x9F\x98z", "\uFFFDz"},
        {"\xF0\x9F\x98", "\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xC0\xAF\xFF", "\uFFFD\uFFFD\uFFFD"},
        {"\xE2\x82\x28", "\uFFFD("},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(hex(row.bytes));
        EXPECT_EQ(text::lossy_utf8(row.bytes), row.out);
    }
}

TEST(Text, AppendUtf8WritesTheShortestForm)
{
    struct Row {
        char32_t code_point;
        std::string_view bytes;
    };
    Row const rows[] = {
        {0x00, std::string_view("\0", 1)},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(hex(row.bytes));
        std::string out = "x";
        text::append_utf8(out, row.code_point);
        EXPECT_EQ(out, "x" + std::string(row.bytes));
    }
}

TEST(Text, UnicodeSpaceIsTheWhiteSpaceProperty)
{
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028,
             0x2029, 0x202F, 0x205F, 0x3000}) {
        EXPECT_TRUE(text::is_unicode_space(c)) << std::hex << static_cast<unsigned>(c);
    }
    // Neighbours, the information separators and characters that only look blank.
    for (char32_t c : {0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0x180E, 0x1FFF, 0x200B, 0x2027,
             0x202A, 0x2060, 0x2FFF, 0x3001, 0xFEFF}) {
        EXPECT_FALSE(text::is_unicode_space(c)) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(Text, TrimAtEitherEndOrBoth)
{
    struct Row {
        std::string_view in;
        std::string_view start;
        std::string_view end;
        std::string_view both;
    };
    Row const rows[] = {
        {"", "", "", ""},
        {"abc", "abc", "abc", "abc"},
        {"  a b  ", "a b  ", "  a b", "a b"},
        {"\t\n\v\f\r ", "", "", ""},
        {"\u3000\u00A0x\u2029\u0085", "x\u2029\u0085", "\u3000\u00A0x", "x"},
        {"\u2000\u200Ax\u202F\u205F", "x\u202F\u205F", "\u2000\u200Ax", "x"},
        {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"}, // zero width space is none
        {"\x1Cx\x1F", "\x1Cx\x1F", "\x1Cx\x1F", "\x1Cx\x1F"},
        {" x\xF0\x9F\x98\x80 ", "x\xF0\x9F\x98\x80 ", " x\xF0\x9F\x98\x80", "x\xF0\x9F\x98\x80"},
        // Invalid bytes are never white space and stop the trimming there:
        // an overlong space, a stray continuation byte, a cut-off sequence.
        {" \xC0\xA0x\xC0\xA0 ", "\xC0\xA0x\xC0\xA0 ", " \xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
        {" x \x80", "x \x80", " x \x80", "x \x80"},
        {"x\x80\xE3\x80\x80", "x\x80\xE3\x80\x80", "x\x80", "x\x80"},
        {"\xE2\x80 x \xE2\x80", "\xE2\x80 x \xE2\x80", "\xE2\x80 x \xE2\x80", "\xE2\x80 x \xE2\x80"},
        {"x \x80\x80\x80\x80", "x \x80\x80\x80\x80", "x \x80\x80\x80\x80", "x \x80\x80\x80\x80"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(hex(row.in));
        EXPECT_EQ(text::trim_start(row.in), row.start);
        EXPECT_EQ(text::trim_end(row.in), row.end);
        EXPECT_EQ(text::trim(row.in), row.both);
    }
}

TEST(Text, CountScalars)
{
    EXPECT_EQ(text::count_scalars(""), 0u);
    EXPECT_EQ(text::count_scalars("abc"), 3u);
    EXPECT_EQ(text::count_scalars("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80/"), 4u);
    EXPECT_EQ(text::count_scalars("a\x80" "b"), 2u); // a stray continuation byte is no character
}

// The writers of the scan document, the catalog rows and the light index all
// go through this one escaper, so their texts must agree byte for byte.
// Every control range becomes a space (line breaks and tabs stay where
// lines are kept); other text, accented, CJK or emoji, passes as it is.
TEST(Text, SafeToShowReplacesEveryControlRange)
{
    struct Row {
        std::string_view bytes;
        std::string_view joined;
        std::string_view kept;
        bool control;
    };
    Row const rows[] = {
        {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
            "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", false},
        // C0: an OSC title write, a bell, a carriage return.
        {"a\x1B]0;t\x07\rb", "a ]0;t  b", "a ]0;t  b", true},
        {std::string_view("a\x00" "b", 3), "a b", "a b", true},
        {"one\ntwo\tthree", "one two three", "one\ntwo\tthree", true},
        {"a\x7F" "b", "a b", "a b", true},
        // C1 as code points: U+0080, an OSC 52 clipboard write behind U+009D,
        // a clear screen behind U+009B, U+009F.
        {"a\xC2\x80" "b", "a b", "a b", true},
        {"\xC2\x9D" "52;c;aGk=\xC2\x9C", " 52;c;aGk= ", " 52;c;aGk= ", true},
        {"\xC2\x9B" "2J", " 2J", " 2J", true},
        {"\xC2\x9F", " ", " ", true},
        // The neighbours of C1 are text.
        {"\xC2\xA0\xC2\xA9\xC3\x80", "\xC2\xA0\xC2\xA9\xC3\x80", "\xC2\xA0\xC2\xA9\xC3\x80", false},
        // A lone C1 byte is an invalid sequence, not a control.
        {"a\x9B" "2J", "a\uFFFD" "2J", "a\uFFFD" "2J", false},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(hex(row.bytes));
        EXPECT_EQ(text::safe_to_show(row.bytes, text::Lines::Joined), row.joined);
        EXPECT_EQ(text::safe_to_show(row.bytes, text::Lines::Kept), row.kept);
        EXPECT_EQ(text::has_control(row.bytes), row.control);
    }
}

TEST(Text, JsonStringEscapesOnlyWhatJsonRequires)
{
    struct Row {
        std::string_view bytes;
        std::string_view out;
    };
    Row const rows[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"a\"b\\c/", R"("a\"b\\c/")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string_view("\x00\x01\x1F", 3), R"("\u0000\u0001\u001f")"},
        {"\x7F", "\"\x7F\""},
        {"\xC3\xA9\n\xE2\x82\xAC", "\"\xC3\xA9\\n\xE2\x82\xAC\""},
        // An invalid sequence becomes U+FFFD, and escapes after it still apply.
        {"a\"\xFF\"\xE2\x82", "\"a\\\"\uFFFD\\\"\uFFFD\""},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(hex(row.bytes));
        std::string out = "[";
        text::append_json_string(out, row.bytes);
        EXPECT_EQ(out, "[" + std::string(row.out));
    }
}

// Both cuts agree on valid UTF-8; on invalid bytes first_scalars counts as
// count_scalars does, first_decoded_scalars as lossy_utf8 replaces.
TEST(Text, FirstScalarsNeverSplitACharacter)
{
    struct Row {
        std::string_view bytes;
        std::size_t limit;
        std::string_view by_lead_bytes;
        std::string_view by_decoding;
    };
    Row const rows[] = {
        {"abc", 2, "ab", "ab"},
        {"abc", 0, "", ""},
        {"abc", 9, "abc", "abc"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80/", 2, "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80/", 3, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
            "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xE2\x82z", 1, "\xE2\x82", "\xE2\x82"},
        {"\x80\x80" "ab", 1, "\x80\x80" "a", "\x80"},
        {"\x80" "a", 0, "\x80", ""},
        {"\xC0\xAF" "b", 1, "\xC0\xAF", "\xC0"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(hex(row.bytes) + "limit " + std::to_string(row.limit));
        EXPECT_EQ(text::first_scalars(row.bytes, row.limit), row.by_lead_bytes);
        EXPECT_EQ(text::first_decoded_scalars(row.bytes, row.limit), row.by_decoding);
    }
}
