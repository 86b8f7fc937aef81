/*
 * Checks how JSON text is read, from a single line up to a whole file, and how the resulting
 * values are compared and turned into integers. Several tests send the same text through
 * parse_json_value_lenient and parse_json_bytes, to hold the two to the same answer; a leading
 * byte order mark is where they are shown to part. Surrogate repair is tested on its own and
 * through the readers that rely on it. Size caps and the nesting limit are probed on both sides of
 * the boundary, and a reader that fails must give an empty optional, not a partial value.
 */
#include "engine/foundations/json_equal.h"
#include "engine/foundations/jsonl.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

using namespace vorna::scanner;
using nlohmann::json;
using vorna::testing::TempTree;
using namespace std::literals;

namespace {

// The UTF-8 form of U+FEFF. JSON does not count it as whitespace, so a reader has to drop it on
// purpose or fail on it.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Gives exactly depth levels, since the innermost pair is an empty array: nested(3) is "[[[]]]". A
// depth of 0 gives an empty text, which is not a JSON value.
std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// An empty repaired means that the function must report nothing to repair, which is a different
// answer from returning an unchanged copy of the input.
struct RepairCase {
    std::string_view input;
    std::optional<std::string_view> repaired;
};

// The list of member names to leave out, shared by the tests of read_json_skipping_fields that
// need just one name.
constexpr std::array<std::string_view, 1> kProjects = {"projects"};

} // namespace

TEST(ParseJsonValueLenient, ByteOrderMarkOfALineIsDropped)
{
    auto line = std::string(kBom) + R"({"a": 1})";
    auto value = parse_json_value_lenient(line);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, json({{"a", 1}}));
    // The same bytes as a whole file are refused.
    EXPECT_EQ(parse_json_bytes(line), std::nullopt);
    // Only one mark is dropped.
    EXPECT_EQ(parse_json_value_lenient(std::string(kBom) + std::string(kBom) + "1"), std::nullopt);
    // With the mark gone the text is empty, and an empty text holds no value.
    EXPECT_EQ(parse_json_value_lenient(kBom), std::nullopt);
}

TEST(ParseJsonValueLenient, ValidSurrogatePairParsesAsIs)
{
    // The raw string keeps the backslashes, so the parser sees two escapes. Together they are one
    // character: 0x10000 + (0x3D << 10) + 0x200 = U+1F600, written F0 9F 98 80 in UTF-8.
    std::string_view text = R"({"t": "x\ud83d\ude00y"})";
    EXPECT_TRUE(json::accept(text));
    auto value = parse_json_value_lenient(text);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["t"], "x\xF0\x9F\x98\x80y");
    // A complete pair must not count as damage, or the repair would turn a valid character into
    // replacement marks.
    EXPECT_EQ(repair_lone_surrogates(text), std::nullopt);
}

TEST(ParseJsonValueLenient, LoneSurrogatesAreRepaired)
{
    // EF BF BD is U+FFFD, one for each lone half. The literals are split before "b" and "A"
    // because a hex escape takes in every hex digit after it, so "\xBDb" would be read as one
    // escape. In the last case the first high half is alone, while the second still pairs with the
    // low half that follows it.
    struct Case {
        std::string_view text;
        std::string_view expected;
    } const cases[] = {
        {R"(["a\ud83db"])", "a\xEF\xBF\xBD" "b"},
        {R"(["\ude00"])", "\xEF\xBF\xBD"},
        {R"(["\ud83d\u0041"])", "\xEF\xBF\xBD" "A"},
        {R"(["\ud83d"])", "\xEF\xBF\xBD"},
        {R"(["\ud83d\ud83d\ude00"])", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_FALSE(json::accept(c.text)); // the first parse fails
        auto value = parse_json_value_lenient(c.text);
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, json::array({c.expected}));
        // The whole-file reader has to repair as well, and reach the same value.
        auto from_file = parse_json_bytes(c.text);
        ASSERT_TRUE(from_file);
        EXPECT_EQ(*from_file, *value);
    }
}

TEST(ParseJsonValueLenient, FailuresGiveNone)
{
    std::string_view const cases[] = {
        "",
        "   ",
        R"({"a": 1)",
        R"({"a": "\ud800")",
        R"(\ud800)",
        R"([1] \ud800)",
        R"({"a": 1} x)",
        "[1, 2,]",
        "nul",
        "{\"a\": 1}\0"sv,
        "{\"a\": \"\0\"}"sv,
        "\0{}"sv,
        "\"\xFF\"",
        "/* c */ 1",
        "NaN",
        "01",
    };
    for (auto text : cases) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(parse_json_value_lenient(text), std::nullopt);
        EXPECT_EQ(parse_json_bytes(text), std::nullopt);
    }
}

TEST(ParseJsonValueLenient, OnlyWhitespaceMayFollowTheValue)
{
    // These four characters are all the whitespace that JSON allows, here on both sides of the
    // value.
    auto value = parse_json_value_lenient(" \t\r\n[1]\r\n \t");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, json::array({1}));
}

TEST(ParseJsonValueLenient, RepeatedKeyKeepsTheLaterValue)
{
    // The later value replaces the earlier one whole, without merging: "a" ends as 3 and nothing
    // of {"x": 1} is left. The dump lists "a" before "k" because objects are held sorted by key,
    // not in the order of the text.
    auto value = parse_json_value_lenient(R"({"k": 1, "a": {"x": 1}, "k": [2], "a": 3})");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->dump(), R"({"a":3,"k":[2]})");
    // nlohmann's own parser agrees.
    EXPECT_EQ(json::parse(R"({"k": 1, "k": 2})")["k"], 2);
}

TEST(ParseJsonValueLenient, MembersSortedByByte)
{
    // Byte order puts "B" (0x42) before "a" (0x61) and "b" (0x62), with é last because its UTF-8
    // form starts with 0xC3. The dump writes é as those bytes, not as the escape it was read from.
    auto value = parse_json_value_lenient(R"({"b": 1, "B": 2, "\u00e9": 3, "a": 4})");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->dump(), "{\"B\":2,\"a\":4,\"b\":1,\"\xC3\xA9\":3}");
}

TEST(ParseJsonValueLenient, NumberKinds)
{
    // 18446744073709551615 is 2^64 - 1, which fits only an unsigned integer; held as a double it
    // would lose its last digits. A fraction or an exponent makes a number a float even when its
    // value is whole, as with 1.0 and 1e2.
    auto value = parse_json_value_lenient("[1, -1, 1.0, 18446744073709551615, -0.0, 1e2]");
    ASSERT_TRUE(value);
    auto const& a = *value;
    EXPECT_TRUE(a[0].is_number_integer());
    EXPECT_TRUE(a[1].is_number_integer());
    EXPECT_TRUE(a[2].is_number_float());
    EXPECT_EQ(a[3].get<std::uint64_t>(), 18446744073709551615u);
    EXPECT_TRUE(a[4].is_number_float());
    // Negative zero compares equal to zero, so the sign bit has to be looked at directly.
    EXPECT_TRUE(std::signbit(a[4].get<double>()));
    EXPECT_TRUE(a[5].is_number_float());
}

TEST(ParseJsonValueLenient, DepthLimit)
{
    // Pins the number itself, since the strict parser's test spells out 128 and 129 instead of
    // using the constant.
    EXPECT_EQ(kJsonDepthLimit, 128u);
    auto ok = parse_json_value_lenient(nested(kJsonDepthLimit));
    ASSERT_TRUE(ok);
    EXPECT_EQ(parse_json_value_lenient(nested(kJsonDepthLimit + 1)), std::nullopt);
    EXPECT_EQ(parse_json_bytes(nested(kJsonDepthLimit + 1)), std::nullopt);

    // Objects count towards the limit just as arrays do. The innermost value 1 is a scalar and
    // adds no level, so this text is exactly 128 deep, and one array around it makes 129.
    std::string objects;
    for (std::size_t i = 0; i < kJsonDepthLimit; ++i)
        objects += "{\"k\":";
    objects += "1" + std::string(kJsonDepthLimit, '}');
    EXPECT_TRUE(parse_json_value_lenient(objects));
    EXPECT_EQ(parse_json_value_lenient("[" + objects + "]"), std::nullopt);

    // Siblings do not add up: depth is nesting, not count.
    std::string wide = "[" + nested(kJsonDepthLimit - 1) + "," + nested(kJsonDepthLimit - 1) + "]";
    // The outer array and 127 levels inside it make 128, although the text holds 255 arrays in
    // all.
    EXPECT_TRUE(parse_json_value_lenient(wide));
}

TEST(ParseJsonValueLenient, MillionOpeningBracketsAreRefusedQuickly)
{
    // The missing closing brackets would make this fail anyway. The length is the point: a reader
    // that recursed once for each bracket could run out of stack long before it reached the end.
    std::string line(1'000'000, '[');
    EXPECT_EQ(parse_json_value_lenient(line), std::nullopt);
    EXPECT_EQ(parse_json_bytes(line), std::nullopt);
}

TEST(ParseJsonStrict, RefusesWhatTheEngineNeverWrites)
{
    // The lenient reader takes a repeated key, a leading mark and a lone surrogate; here each is
    // refused. A repeated key is refused even when both values are equal, and inside nested
    // objects too. The same key in two different objects, as in the first case, is no repeat.
    struct Case {
        std::string_view text;
        bool parses;
    } const cases[] = {
        {R"({"a":1,"b":[{"a":2}]})", true},
        {R"({"a":1,"a":1})", false},
        {R"({"a":{"x":1,"x":2}})", false},
        {"\xEF\xBB\xBF{}", false},
        {"{}\0"sv, false},
        {R"({"a":"\ud83d"})", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_json_strict(c.text).has_value(), c.parses);
    }
    EXPECT_FALSE(parse_json_strict(std::string(129, '[') + std::string(129, ']')));
    EXPECT_TRUE(parse_json_strict(std::string(128, '[') + std::string(128, ']')));
}

TEST(RepairLoneSurrogates, Walk)
{
    RepairCase const cases[] = {
        {"", std::nullopt},
        {R"("plain")", std::nullopt},
        {R"("\ud83d\ude00")", std::nullopt},
        {R"("a\ud83db")", R"("a\ufffdb")"},
        {R"("\ude00")", R"("\ufffd")"},
        {R"("\ud83d\u0041")", R"("\ufffd\u0041")"},
        {R"("\ud83d\ud83d\ude00")", R"("\ufffd\ud83d\ude00")"},
        {R"("\ude00\ud83d")", R"("\ufffd\ufffd")"},
        {R"("\uDBFF\uDFFF")", std::nullopt},
        {R"("\uDBFF")", R"("\ufffd")"},
        {R"("\uDC00")", R"("\ufffd")"},
        // Outside strings nothing is touched.
        {R"(\ud800)", std::nullopt},
        {R"(["x", \ud800])", std::nullopt},
        // An escaped quote does not end the string.
        {R"("\"\ud800")", R"("\"\ufffd")"},
        // An escaped backslash is not the start of an escape.
        {R"("\\ud800")", std::nullopt},
        // Not hexadecimal, or too short: "\u" is copied, the rest is ordinary.
        {R"("\uZZZZ\ud800")", R"("\uZZZZ\ufffd")"},
        {R"("\ud8")", std::nullopt},
        {R"("\ud8"\udc00)", std::nullopt},
        {"\"\\", std::nullopt},
        // A high surrogate whose follower has too few hex digits.
        {R"("\ud800\udc0")", R"("\ufffd\udc0")"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        auto repaired = repair_lone_surrogates(c.input);
        // Comparing the optional itself makes a missing result fail the check, with no need to
        // unwrap it first.
        if (c.repaired)
            EXPECT_EQ(repaired, std::string(*c.repaired));
        else
            EXPECT_EQ(repaired, std::nullopt);
    }
}

TEST(ReadTextFile, WholeFileUnderTheCap)
{
    TempTree tree;
    auto file = tree.write("a.txt", "0123456789");
    // The cap is inclusive: ten bytes pass under a cap of 10. Under 9 the whole file is refused,
    // so a caller never mistakes a cut text for a complete one.
    EXPECT_EQ(read_text_file(file, 10), "0123456789");
    EXPECT_EQ(read_text_file(file, kLargeFileCap), "0123456789");
    EXPECT_EQ(read_text_file(file, 9), std::nullopt);
    EXPECT_EQ(read_text_file(file, 0), std::nullopt);
    // An empty file gives an empty text, not none, and so stays distinct from a failed read even
    // under a cap of 0.
    EXPECT_EQ(read_text_file(tree.write("empty", ""), 0), "");
    EXPECT_EQ(read_text_file(tree.write("blank", " \n"), 16), " \n");
    // The bytes FF, 00 and "x" come back untouched: reading neither checks for UTF-8 nor stops at
    // a NUL.
    EXPECT_EQ(read_text_file(tree.write("bytes", "\xFF\x00x"sv), 16), "\xFF\x00x"sv);
    EXPECT_EQ(read_text_file(tree.path("missing"), 16), std::nullopt);
    // A folder gives none, as a missing file does, while a symbolic link is followed to the file
    // it names.
    EXPECT_EQ(read_text_file(tree.mkdir("folder"), 16), std::nullopt);
    EXPECT_EQ(read_text_file(tree.symlink("link", "a.txt"), 16), "0123456789");
}

TEST(ReadTextFile, FilesWithoutASizeAreCappedToo)
{
    // /proc files report size 0; the cap still applies to what they hold.
    auto whole = read_text_file("/proc/self/status", kLargeFileCap);
    ASSERT_TRUE(whole);
    // Makes sure there is more than the small cap lets through, so that the refusal below can only
    // come from the cap.
    ASSERT_GT(whole->size(), 8u);
    EXPECT_EQ(read_text_file("/proc/self/status", 8), std::nullopt);
}

TEST(ReadTextFile, LargeFileOverTheCap)
{
    TempTree tree;
    auto file = tree.write("big", std::string(1 << 20, 'x'));
    // The file holds 1,048,576 bytes, and a cap one byte lower already refuses it.
    EXPECT_EQ(read_text_file(file, (1 << 20) - 1), std::nullopt);
    auto text = read_text_file(file, 1 << 20);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), std::size_t {1} << 20);
}

TEST(ParseJsonBytes, EmptyOrBlankGivesNone)
{
    EXPECT_EQ(parse_json_bytes(""), std::nullopt);
    EXPECT_EQ(parse_json_bytes(" \n\t"), std::nullopt);
}

TEST(ReadJsonSkippingFields, LeavesSkippedMembersOut)
{
    TempTree tree;
    // Names are skipped only as members of a top-level object: inside an array or a nested object
    // "projects" is kept. Skipped content must still be valid, so [1,] or a byte that is not UTF-8
    // under a skipped name fails the whole file. A lone surrogate is repaired whether it sits in a
    // skipped or a kept member. The expected text is a dump, with sorted keys and no spaces.
    struct Case {
        std::string_view name;
        std::string_view content;
        std::optional<std::string_view> expected; // dump of the result
    } const cases[] = {
        {"plain", R"({"projects": {"/p": {"a": [1, 2]}}, "oauthAccount": {"email": "e"}})",
            R"({"oauthAccount":{"email":"e"}})"},
        {"surrogate_in_skipped", R"({"projects": {"/p": "\ud800"}, "oauthAccount": 1})", R"({"oauthAccount":1})"},
        {"surrogate_in_kept", R"({"projects": {}, "oauthAccount": "a\udc00"})",
            "{\"oauthAccount\":\"a\xEF\xBF\xBD\"}"},
        {"text_after", R"({"projects": 1, "oauthAccount": 2} x)", std::nullopt},
        {"second_value_after", R"({"projects": 1} {})", std::nullopt},
        {"array", R"([{"projects": 1}, 2])", R"([{"projects":1},2])"},
        {"number", " 42 ", "42"},
        {"bom", "\xEF\xBB\xBF{\"oauthAccount\": 1}", std::nullopt},
        {"empty", "", std::nullopt},
        {"blank", " \n\t\r ", std::nullopt},
        {"leading_blanks", "\n\t {\"projects\": [], \"a\": null}\r\n", R"({"a":null})"},
        {"skipped_twice", R"({"projects": 1, "a": 2, "projects": [3]})", R"({"a":2})"},
        {"repeated_kept", R"({"a": 1, "projects": 1, "a": {"b": 2}})", R"({"a":{"b":2}})"},
        {"nested_name_kept", R"({"a": {"projects": 1}, "projects": {"projects": 2}})", R"({"a":{"projects":1}})"},
        {"scalar_skipped", R"({"projects": "s", "x": true})", R"({"x":true})"},
        {"malformed_skipped", R"({"projects": [1,], "x": 1})", std::nullopt},
        {"missing_brace", R"({"projects": 1, "x": 1)", std::nullopt},
        {"not_utf8", "{\"projects\": \"\xFF\", \"x\": 1}", std::nullopt},
        {"nul_after", "{\"x\": 1}\0"sv, std::nullopt},
        {"only_skipped", R"({"projects": 1})", "{}"},
        // Leading blanks of the streaming pass include the form feed, which
        // the whole-file reader refuses: this one is read by the streaming pass.
        {"form_feed_first", "\f{\"projects\": 1, \"a\": 2}", R"({"a":2})"},
        {"form_feed_after", "{\"a\": 2}\f", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        // The case name doubles as the file name in the one tree that all cases share.
        auto file = tree.write(c.name, c.content);
        auto value = read_json_skipping_fields(file, kProjects, kLargeFileCap);
        if (c.expected) {
            ASSERT_TRUE(value);
            EXPECT_EQ(value->dump(), *c.expected);
        } else {
            EXPECT_EQ(value, std::nullopt);
        }
    }
}

TEST(ReadJsonSkippingFields, SeveralNamesAndTheCap)
{
    TempTree tree;
    // Two of these names do not occur in the file, which is no error; the other two are left out.
    std::array<std::string_view, 4> const skip = {
        "remoteMcpServersConfig", "promptAppendSnapshot", "enabledMcpTools", "toolSurfaceSnapshot"};
    auto file = tree.write("local_1.json",
        R"({"sessionId": "1", "enabledMcpTools": {"a": true}, "toolSurfaceSnapshot": [[{}]], "cwd": "/w"})");
    auto value = read_json_skipping_fields(file, skip, kLargeFileCap);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->dump(), R"({"cwd":"/w","sessionId":"1"})");
    // The cap is for the file as it lies on disk, skipped members included.
    EXPECT_EQ(read_json_skipping_fields(file, skip, 10), std::nullopt);
    EXPECT_EQ(read_json_skipping_fields(tree.path("missing.json"), skip, kLargeFileCap), std::nullopt);

    // With no names to skip, all four members stay.
    auto none_skipped = read_json_skipping_fields(file, {}, kLargeFileCap);
    ASSERT_TRUE(none_skipped);
    EXPECT_EQ(none_skipped->size(), 4u);
}

TEST(ReadJsonSkippingFields, DepthLimitCountsSkippedMembers)
{
    TempTree tree;
    // The top-level object is one level, so a member may nest 127 more.
    auto ok = tree.write("ok.json", R"({"projects": )" + nested(kJsonDepthLimit - 1) + R"(, "a": 1})");
    auto value = read_json_skipping_fields(ok, kProjects, kLargeFileCap);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->dump(), R"({"a":1})");

    // The object and 128 arrays make 129 levels. Leaving the member out of the result does not
    // exempt it from the limit.
    auto deep = tree.write("deep.json", R"({"projects": )" + nested(kJsonDepthLimit) + R"(, "a": 1})");
    EXPECT_EQ(read_json_skipping_fields(deep, kProjects, kLargeFileCap), std::nullopt);
    auto deep_kept = tree.write("deep_kept.json", R"({"a": )" + nested(kJsonDepthLimit) + "}");
    EXPECT_EQ(read_json_skipping_fields(deep_kept, kProjects, kLargeFileCap), std::nullopt);
    auto brackets = tree.write("brackets.json", "{\"projects\": " + std::string(1'000'000, '['));
    EXPECT_EQ(read_json_skipping_fields(brackets, kProjects, kLargeFileCap), std::nullopt);
}

TEST(JsonStrictEqual, NumberKindsDiffer)
{
    // "-1" and 18446744073709551615 share the same 64 bits, so comparing them after a cast would
    // call them equal. "-0" has no fraction and is the integer 0, while 1 and 1.0 differ in kind
    // although their values match.
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    } const cases[] = {
        {"1", "1", true},
        {"1", "1.0", false},
        {"1.0", "1.0", true},
        {"1", "-1", false},
        {"-1", "18446744073709551615", false},
        {"0", "-0", true},
        {"0.0", "-0.0", true},
        {"null", "null", true},
        {"null", "false", false},
        {"true", "true", true},
        {"\"1\"", "1", false},
        {"[1, 2]", "[1, 2]", true},
        {"[1, 2]", "[1, 2.0]", false},
        {"[1, 2]", "[2, 1]", false},
        {"[1]", "[1, 1]", false},
        {R"({"a": [1, {"b": 1}]})", R"({"a": [1, {"b": 1}]})", true},
        {R"({"a": [1, {"b": 1}]})", R"({"a": [1, {"b": 1.0}]})", false},
        {R"({"a": 1})", R"({"b": 1})", false},
        {R"({"a": 1})", R"({"a": 1, "b": 1})", false},
        {"{}", "[]", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
        auto a = parse_json_bytes(c.a);
        auto b = parse_json_bytes(c.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(json_strict_equal(*a, *b), c.equal);
        // Both orders are tried, because the answer must not depend on which side comes first.
        EXPECT_EQ(json_strict_equal(*b, *a), c.equal);
    }
    // An unsigned and a signed 1 are the same kind.
    EXPECT_TRUE(json_strict_equal(json(std::uint64_t {1}), json(std::int64_t {1})));
    EXPECT_TRUE(json_strict_equal(json(std::int64_t {1}), json(std::uint64_t {1})));
}

TEST(JsonStrictEqual, DeepValuesDoNotRecurse)
{
    json a = json::array();
    json b = json::array();
    // Nesting this deep has to be built by hand, since the parsers stop at 128 levels. Each step
    // moves the value into a new array, as a copy would walk all the earlier levels again.
    for (int i = 0; i < 200000; ++i) {
        a = json::array({std::move(a)});
        b = json::array({std::move(b)});
    }
    EXPECT_TRUE(json_strict_equal(a, b));
    // One more level on one side only shows at the very bottom, where an empty array meets an
    // array with one element.
    b = json::array({std::move(b)});
    EXPECT_FALSE(json_strict_equal(a, b));
}

TEST(JsonNonNegativeInteger, WholeNumbersOfBothKindsOnly)
{
    auto value = parse_json_value_lenient(
        R"([0, 7, 18446744073709551615, -1, 3.0, 2.5, true, "4", null, {"n": 5}])");
    ASSERT_TRUE(value);
    auto const& a = *value;
    EXPECT_EQ(json_non_negative_integer(a[0]), 0u);
    EXPECT_EQ(json_non_negative_integer(a[1]), 7u);
    EXPECT_EQ(json_non_negative_integer(a[2]), 18446744073709551615u);
    // From index 3 on nothing qualifies: not 3.0, although it is whole, nor true or the text "4".
    for (std::size_t i = 3; i < a.size(); ++i) {
        SCOPED_TRACE(a[i].dump());
        EXPECT_EQ(json_non_negative_integer(a[i]), std::nullopt);
    }

    EXPECT_EQ(json_non_negative_member(a[9], "n"), 5u);
    EXPECT_EQ(json_non_negative_member(a[9], "m"), std::nullopt);
    // Asking an array for a named member gives none instead of an exception.
    EXPECT_EQ(json_non_negative_member(a, "n"), std::nullopt);
}

TEST(JsonSignedInteger, WholeNumbersInTheSignedRangeOnly)
{
    // The third and fourth numbers are the two ends of the signed 64-bit range. The fifth is one
    // past the upper end: it parses as an unsigned integer and must be refused, not wrapped round
    // to a negative number.
    auto value = parse_json_value_lenient(
        R"([0, -5, 9223372036854775807, -9223372036854775808, 9223372036854775808, 3.0, -2.5, "4", null])");
    ASSERT_TRUE(value);
    auto const& a = *value;
    EXPECT_EQ(json_signed_integer(a[0]), 0);
    EXPECT_EQ(json_signed_integer(a[1]), -5);
    EXPECT_EQ(json_signed_integer(a[2]), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(json_signed_integer(a[3]), std::numeric_limits<std::int64_t>::min());
    for (std::size_t i = 4; i < a.size(); ++i) {
        SCOPED_TRACE(a[i].dump());
        EXPECT_EQ(json_signed_integer(a[i]), std::nullopt);
    }
}
