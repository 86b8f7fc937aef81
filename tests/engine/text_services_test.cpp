#include "engine/foundations/created_at.h"
#include "engine/foundations/session_record.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

using namespace vorna::scanner;
using nlohmann::json;

namespace {

std::string repeat(std::string_view piece, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// created_at_seconds

TEST(CreatedAtSeconds, Cases)
{
    struct Case {
        char const* name;
        json value;
        double seconds;
    };
    Case const cases[] = {
        {"zoned text", {{"createdAt", "2024-02-29T12:00:00Z"}}, 1'709'208'000.0},
        {"text with fraction and offset", {{"createdAt", "2024-02-29T12:00:00.250+01:00"}}, 1'709'204'400.25},
        {"text at the epoch", {{"createdAt", "1970-01-01T00:00:00Z"}}, 0.0},
        {"text without zone", {{"createdAt", "2024-02-29T12:00:00"}}, 0.0},
        {"text that is no time", {{"createdAt", "yesterday"}}, 0.0},
        {"empty text", {{"createdAt", ""}}, 0.0},
        {"unsigned milliseconds", {{"createdAt", std::uint64_t {1'709'208'000'250}}}, 1'709'208'000.25},
        {"largest unsigned", {{"createdAt", std::uint64_t {18'446'744'073'709'551'615u}}}, 18'446'744'073'709'551.615},
        {"signed milliseconds", {{"createdAt", std::int64_t {-1'500}}}, -1.5},
        {"floating milliseconds", {{"createdAt", 1'709'208'000'250.5}}, 1'709'208'000.2505},
        {"zero", {{"createdAt", 0}}, 0.0},
        {"true", {{"createdAt", true}}, 0.0},
        {"null member", {{"createdAt", nullptr}}, 0.0},
        {"array member", {{"createdAt", json::array({1'000})}}, 0.0},
        {"object member", {{"createdAt", json::object({{"ms", 1'000}})}}, 0.0},
        {"other member names", {{"created_at", 1'000}, {"createdat", 1'000}, {"CreatedAt", 1'000}}, 0.0},
        {"empty object", json::object(), 0.0},
        {"array", json::array({json {{"createdAt", 1'000}}}), 0.0},
        {"text", "2024-02-29T12:00:00Z", 0.0},
        {"number", 1'000, 0.0},
        {"null", nullptr, 0.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(catalog::created_at_seconds(c.value), c.seconds);
    }
}

TEST(CreatedAtSeconds, DividesTheMillisecondsExactly)
{
    EXPECT_EQ(catalog::created_at_seconds(json {{"createdAt", 1'709'208'000'250}}), 1'709'208'000'250 / 1000.0);
    json const text = {{"createdAt", "2024-01-01T00:00:00.123456Z"}};
    EXPECT_EQ(catalog::created_at_seconds(text), 1'704'067'200'123 / 1000.0);
}

// ---------------------------------------------------------------------------
// clean_title

TEST(CleanTitle, Cases)
{
    struct Case {
        std::string_view text;
        std::size_t limit;
        std::string_view title;
    };
    Case const cases[] = {
        {"hello world", 60, "hello world"},
        {"  hello   world  ", 60, "hello world"},
        {"\thello\r\n\n world\f\v", 60, "hello world"},
        {"", 60, ""},
        {" \t\n ", 60, ""},
        {"\u3000\u00A0", 60, ""},
        {"x", 60, "x"},
        // Other control characters and look-alikes of white space are kept.
        {"a\x01" "b", 60, "a\x01" "b"},
        {"a\x1B[0mb", 60, "a\x1B[0mb"},
        {"a\x7F" "b", 60, "a\x7F" "b"},
        {std::string_view("a\0b", 3), 60, std::string_view("a\0b", 3)},
        {"a\u200Bb", 60, "a\u200Bb"},  // zero width space
        {"a\u180Eb", 60, "a\u180Eb"},  // Mongolian vowel separator
        {"a\uFEFFb", 60, "a\uFEFFb"},  // zero width no-break space
        {"a\u2060b", 60, "a\u2060b"},  // word joiner
        // Exactly at the limit, and one over it.
        {"abcde", 5, "abcde"},
        {"abcdef", 5, "abcd\u2026"},
        {"  abcde  ", 5, "abcde"},
        {"ab   cd", 5, "ab cd"},
        // White space at the end of the kept part goes before the ellipsis.
        {"abc def", 5, "abc\u2026"},
        {"abc    defgh", 6, "abc d\u2026"},
        {"a b c d e f", 4, "a b\u2026"},
        // Counting is in characters, not bytes.
        {"\u00E9\u00E9\u00E9", 3, "\u00E9\u00E9\u00E9"},
        {"\u00E9\u00E9\u00E9\u00E9", 3, "\u00E9\u00E9\u2026"},
        {"\U0001F600\U0001F600\U0001F600", 3, "\U0001F600\U0001F600\U0001F600"},
        {"\U0001F600\U0001F600\U0001F600\U0001F600", 3, "\U0001F600\U0001F600\u2026"},
        {"\u2026\u2026\u2026", 3, "\u2026\u2026\u2026"},
        {"\u4E2D\u6587\u6807\u9898\u5F88\u957F", 4, "\u4E2D\u6587\u6807\u2026"},
        // Tiny limits.
        {"ab", 1, "\u2026"},
        {"a", 1, "a"},
        {"ab", 2, "ab"},
        {"ab", 0, ""},
        {"", 0, ""},
        {"   ", 0, ""},
        // Bytes that are not UTF-8: one U+FFFD each, each counting as a character.
        {"a\xFF" "b", 60, "a\uFFFDb"},
        {"\xE2\x82", 60, "\uFFFD\uFFFD"},
        {"\xE2\x82" "A", 60, "\uFFFD\uFFFDA"},
        {"\xC0\xAF", 60, "\uFFFD\uFFFD"},          // overlong "/"
        {"\xE0\x80\xA0", 60, "\uFFFD\uFFFD\uFFFD"}, // overlong U+0020 is no white space
        {"\xED\xA0\x80", 60, "\uFFFD\uFFFD\uFFFD"}, // a surrogate
        {"\xF4\x90\x80\x80", 60, "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xF8\x88\x80\x80\x80", 60, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\x80 \xBF", 60, "\uFFFD \uFFFD"},
        {"\xFF\xFF\xFF", 3, "\uFFFD\uFFFD\uFFFD"},
        {"\xFF\xFF\xFF\xFF", 3, "\uFFFD\uFFFD\u2026"},
        {"\xC3", 60, "\uFFFD"},
        {"\xF0\x9F\x98", 2, "\uFFFD\u2026"},
        {"ok\xC2\x85" "done", 60, "ok done"}, // U+0085 in valid UTF-8 is white space
        {"ok\x85" "done", 60, "ok\uFFFDdone"},  // the lone byte 0x85 is not
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" " << c.limit);
        EXPECT_EQ(clean_title(c.text, c.limit), c.title);
    }
}

TEST(CleanTitle, EveryListedWhiteSpaceSplits)
{
    std::string_view const spaces[] = {"\u0009", "\u000A", "\u000B", "\u000C", "\u000D", "\u001C", "\u001D", "\u001E",
        "\u001F", "\u0020", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
        "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    for (std::string_view space : spaces) {
        SCOPED_TRACE(testing::Message() << "first byte " << std::hex << (static_cast<unsigned>(space[0]) & 0xFF) << ", "
                                        << space.size() << " bytes");
        std::string const s(space);
        EXPECT_EQ(clean_title(s + "a" + s + s + "b" + s, 60), "a b");
        EXPECT_EQ(clean_title(s, 60), "");
        EXPECT_EQ(clean_title("abc" + s + "def", 5), "abc\u2026");
    }
}

TEST(CleanTitle, NeighboursOfTheWhiteSpaceRangesAreKept)
{
    std::string_view const kept[] = {"\u0008", "\u000E", "\u001B", "\u0021", "\u0084", "\u0086", "\u009F", "\u00A1",
        "\u167F", "\u1681", "\u1FFF", "\u200B", "\u2027", "\u202A", "\u202E", "\u2030", "\u205E", "\u2060", "\u2FFF",
        "\u3001"};
    for (std::string_view c : kept) {
        std::string const text = "a" + std::string(c) + "b";
        SCOPED_TRACE(testing::Message() << c.size() << " bytes");
        EXPECT_EQ(clean_title(text, 60), text);
    }
}

TEST(CleanTitle, TheCallersLimits)
{
    std::string const long_text = repeat("word ", 2'000) + "end";
    for (std::size_t limit : {32u, 60u, 256u}) {
        SCOPED_TRACE(limit);
        std::string const title = clean_title(long_text, limit);
        // Every kept piece is "word " and the cut lands after a whole word or inside one.
        std::string const expected_body = repeat("word ", limit).substr(0, limit - 1);
        std::string expected = expected_body;
        while (!expected.empty() && expected.back() == ' ')
            expected.pop_back();
        EXPECT_EQ(title, expected + "\u2026");
    }
    EXPECT_EQ(clean_title(repeat("\u00E9", 256), 256), repeat("\u00E9", 256));
    EXPECT_EQ(clean_title(repeat("\u00E9", 257), 256), repeat("\u00E9", 255) + "\u2026");
}

TEST(CleanTitle, NeverExceedsTheLimit)
{
    std::string const texts[] = {"a b c d e f g h", "  x  y  ", "\xFF\xFE\xFD\xFC", "\u00E9 \u00E9 \u00E9 \u00E9",
        "\U0001F600 \U0001F600\U0001F600", repeat("ab ", 50)};
    auto const characters = [](std::string const& s) {
        std::size_t count = 0;
        for (unsigned char b : s)
            count += (b & 0xC0) != 0x80;
        return count;
    };
    for (auto const& text : texts) {
        for (std::size_t limit = 0; limit < 20; ++limit) {
            SCOPED_TRACE(testing::Message() << '"' << text << "\" " << limit);
            std::string const title = clean_title(text, limit);
            EXPECT_LE(characters(title), limit);
            EXPECT_TRUE(title.empty() || (title.front() != ' ' && title.back() != ' '));
            EXPECT_EQ(title.find("  "), std::string::npos);
        }
    }
}
