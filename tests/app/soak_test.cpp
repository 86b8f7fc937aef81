// The application's side of the memory soak: which runs take options from
// the environment, and which options ask for the garbage collections that
// bring the page extension in.

#include "src/selftest/soak.h"
#include "tests/support/fixed_environment.h"

#include <gtest/gtest.h>

using namespace vorna;
using vorna::testing::fixed_environment;

TEST(Soak, OnlyATestRunTakesItsOptionsFromTheEnvironment)
{
    auto const set = fixed_environment({{"AGENT_VORNA_SOAK", "mode=none,gc=1"}});
    EXPECT_EQ(lib::soak_options(config::RunMode::Test, set), "mode=none,gc=1");
    EXPECT_EQ(lib::soak_options(config::RunMode::Real, set), std::nullopt);
    EXPECT_EQ(lib::soak_options(config::RunMode::Test, fixed_environment({{"AGENT_VORNA_SOAK", ""}})), std::nullopt);
    EXPECT_EQ(lib::soak_options(config::RunMode::Test, fixed_environment({})), std::nullopt);
}

TEST(Soak, CollectionsAreAskedForAsThePageReadsTheOptions)
{
    struct Case {
        char const* options;
        bool asks;
    };
    Case const cases[] = {
        {"gc=1", true},
        {"mode=none, gc = 1 ,n=2", true},
        {"gc=0,gc=1", true},
        {"gc=1,gc=0", false}, // the last item of a key wins
        {"gc=1,gc", false},   // an item without "=" has an empty value
        {"gc=yes", false},
        {"gc=10", false},
        {"nogc=1", false},
        {"mode=none", false},
        {"", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(lib::soak_asks_collection(c.options), c.asks) << c.options;
}
