/*
 * Checks that reading account names and column widths from JSON drops unusable entries one by one
 * and keeps the rest, and that the saved form can be read back.
 */
#include "src/config/account_names.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorna::config;
using nlohmann::json;

TEST(AccountNames, KeepsSingleSpacedNamesOfAtMost32Characters)
{
    std::string const id100(100, 'i');
    std::string const id101(101, 'i');
    auto names = read_account_names(json {
        {"long", std::string(40, 'n')},
        {"spaced", "  one\ttwo\u2003three\n"},
        {"blank", " \u00a0 "},
        {"number", 4},
        {"null", nullptr},
        {"flag", true},
        {id100, "kept"},
        {id101, "too long an id"},
        {"", "empty id"},
    });
    // The name of 40 characters is cut to 32, but an id of 101 is dropped, not cut. Entries that
    // are blank or not text vanish without affecting their neighbours.
    EXPECT_EQ(names, (AccountNames {{"long", std::string(32, 'n')}, {"spaced", "one two three"}, {id100, "kept"}}));

    // A cut just after a word keeps its space; reading the saved map drops it.
    std::string const words = std::string(31, 'w') + " next";
    // 31 letters and the space fill the 32 characters. Trimming happens before the cut, so the
    // space stays until a second read.
    auto cut = read_account_names(json {{"a", words}});
    EXPECT_EQ(cut.at("a"), std::string(31, 'w') + " ");
    EXPECT_EQ(read_account_names(account_names_json(cut)).at("a"), std::string(31, 'w'));

    for (auto const& not_an_object : {json(nullptr), json(3), json("x"), json::array({1})})
        EXPECT_TRUE(read_account_names(not_an_object).empty());
    EXPECT_TRUE(read_account_names(std::nullopt).empty());
}

TEST(AccountNames, WidthsAreCheckedBeforeRoundingAndRoundTrip)
{
    struct Case {
        json value;
        NamesWidth widths;
    };
    // 59.9 and 4000.4 would round into the range of 60 to 4000, yet both are refused; 123.5
    // becomes 124.
    std::vector<Case> const cases = {
        {{{"pop", 59.9}}, {}},
        {{{"pop", 4000.4}}, {}},
        {{{"pop", 60}}, {{"pop", 60}}},
        {{{"torn", 123.5}}, {{"torn", 124}}},
        {{{"pop", "100"}}, {}},
        {{{"POP", 100}}, {}},
        {{{"pop", -100}, {"torn", 4000}}, {{"torn", 4000}}},
    };
    for (auto const& c : cases) {
        auto widths = read_names_width(c.value);
        EXPECT_EQ(widths, c.widths) << c.value.dump();
        EXPECT_EQ(read_names_width(names_width_json(widths)), widths);
    }
}
