/*
 * Checks how a build number is validated and how the version text changes when a build has one,
 * including a build that was given none.
 */
#include "src/config/buildinfo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace vorna::buildinfo;

TEST(BuildInfo, BuildNumbersAreDigitsAndStopsOfAtMost24)
{
    // Whitespace around the number is dropped before it is judged, so " 42\n" gives "42" while
    // three spaces leave nothing to accept. The nines sit on both sides of the limit: 24
    // characters pass, 25 do not.
    std::vector<std::pair<std::string, std::optional<std::string>>> const cases = {
        {"42", "42"},
        {" 42\n", "42"},
        {"1.2.3", "1.2.3"},
        {"1.2b3", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {std::string(24, '9'), std::string(24, '9')},
        {std::string(25, '9'), std::nullopt},
    };
    for (auto const& [text, number] : cases)
        EXPECT_EQ(checked_build_number(text), number) << text;
}

TEST(BuildInfo, TheLabelMarksABuildNumberAsABeta)
{
    EXPECT_EQ(version_label("1.0.0", std::nullopt), "1.0.0");
    EXPECT_EQ(version_label("1.0.0", std::string("42")), "1.0.0 (beta 42)");
    EXPECT_EQ(version_label("1.0.0", std::string("1.0.0")), "1.0.0 (beta 1.0.0)");
    // This build was given no number.
    EXPECT_EQ(bundle_version(), std::nullopt);
    EXPECT_EQ(copied_version_text(), "Dador Vorna 1.0.0");
}
