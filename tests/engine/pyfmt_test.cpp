#include "engine/foundations/pyfmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

using namespace vorna::scanner;
using nlohmann::json;

namespace {

struct FloatCase {
    double value;
    std::string_view expected;
};

struct ReprCase {
    std::string_view json_text;
    std::string_view expected;
};

struct TextCase {
    std::string_view text;
    std::string_view expected;
};

} // namespace

TEST(FloatRepr, MatchesPythonRepr)
{
    // Expected texts are Python 3's repr() of the same doubles, generated
    // once with python3 and kept here.
    FloatCase const cases[] = {
        {1e16, "1e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {100.0, "100.0"},
        {123.456, "123.456"},
        {1.5e16, "1.5e+16"},
        {1e100, "1e+100"},
        {1.5, "1.5"},
        {0.001, "0.001"},
        {1e15, "1000000000000000.0"},
        {123456789012345680.0, "1.2345678901234568e+17"},
        {9.99e-5, "9.99e-05"},
        {2.0 / 3.0, "0.6666666666666666"},
        {-1.25e-7, "-1.25e-07"},
        {1e22, "1e+22"},
        {1e23, "1e+23"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {0.3, "0.3"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1712345678.123456, "1712345678.123456"},
        {1712345678.0, "1712345678.0"},
        {-123.0, "-123.0"},
        {4.35, "4.35"},
        {9007199254740993.0, "9007199254740992.0"},
        {1e-320, "1e-320"},
        {12345.6789e10, "123456789000000.0"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.expected));
        EXPECT_EQ(pyfmt::float_repr(c.value), c.expected);
    }
}

TEST(FloatRepr, NotANumberAndInfinities)
{
    EXPECT_EQ(pyfmt::float_repr(std::numeric_limits<double>::quiet_NaN()), "nan");
    EXPECT_EQ(pyfmt::float_repr(-std::numeric_limits<double>::quiet_NaN()), "nan");
    EXPECT_EQ(pyfmt::float_repr(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(pyfmt::float_repr(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(FormatInt, DecimalWithSign)
{
    EXPECT_EQ(format_int(0), "0");
    EXPECT_EQ(format_int(42), "42");
    EXPECT_EQ(format_int(-7), "-7");
    EXPECT_EQ(format_int(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
    EXPECT_EQ(format_int(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(PythonStrRepr, QuotesAndEscapes)
{
    TextCase const cases[] = {
        {"", "''"},
        {"plain", "'plain'"},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"it's \"x\"", "'it\\'s \"x\"'"},
        {"a\\b", "'a\\\\b'"},
        {"t\tn\nr\r", "'t\\tn\\nr\\r'"},
        {std::string_view("\x00\x01\x1b\x1f\x7f", 5), "'\\x00\\x01\\x1b\\x1f\\x7f'"},
        {" ~", "' ~'"},
        {"caf\xC3\xA9", "'caf\xC3\xA9'"},
        {"\xF0\x9F\x98\x80", "'\xF0\x9F\x98\x80'"},
        {"\xC2\x80", "'\xC2\x80'"},
        // Bytes that are not UTF-8 pass through rather than failing.
        {"\xFF\xC3", "'\xFF\xC3'"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.expected));
        EXPECT_EQ(python_str_repr(c.text), c.expected);
    }
}

TEST(FormatPythonRepr, ValuesOfEveryKind)
{
    ReprCase const cases[] = {
        {R"({"b": [1, 2.5, null], "a": "x"})", "{'a': 'x', 'b': [1, 2.5, None]}"},
        {"true", "True"},
        {"false", "False"},
        {"null", "None"},
        {"0", "0"},
        {"-12", "-12"},
        {"18446744073709551615", "18446744073709551615"},
        {"9223372036854775808", "9223372036854775808"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-0.0", "-0.0"},
        {"1.0", "1.0"},
        {"1e16", "1e+16"},
        {"[]", "[]"},
        {"{}", "{}"},
        {R"([[], {}, [[]]])", "[[], {}, [[]]]"},
        {R"({"it's": "\"q\"", "k": {"z": [true, false]}})", "{\"it's\": '\"q\"', 'k': {'z': [True, False]}}"},
        {R"("\u001b\u00e9")", "'\\x1b\xC3\xA9'"},
        {R"({"b": 1, "b": 2})", "{'b': 2}"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.json_text));
        EXPECT_EQ(format_python_repr(json::parse(c.json_text)), c.expected);
    }
}

TEST(FormatPythonRepr, InvalidUtf8DoesNotThrow)
{
    json value = {{"k\xFF", "v\xC3"}};
    EXPECT_EQ(format_python_repr(value), "{'k\xFF': 'v\xC3'}");
}

TEST(FormatPythonRepr, DeepHandBuiltValuesDoNotRecurse)
{
    constexpr int kDepth = 200000;
    json value = json::array();
    for (int i = 1; i < kDepth; ++i)
        value = json::array({std::move(value)});
    auto text = format_python_repr(value);
    EXPECT_EQ(text, std::string(kDepth, '[') + std::string(kDepth, ']'));
}
