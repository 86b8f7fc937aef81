/*
 * Checks how command-line arguments and two environment variables decide the mode of a run. An
 * argument list is first accepted or refused with a message, then the mode follows from the list
 * and from whether a test environment is on. The mode can be published for the whole process, and
 * that shared value is the one state here that needs resetting between tests.
 */
#include "src/config/run_flags.h"

#include "tests/support/fixed_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace vorna::config;
using vorna::testing::fixed_environment;

namespace {

using Args = std::vector<std::string>;

// Gives one string for both outcomes, so that the table can hold a message or the word "accepted".
std::string refusal(Args const& arguments)
{
    auto checked = parse_run_flags(arguments);
    return checked ? std::string("accepted") : checked.error();
}


} // namespace

TEST(RunFlags, EachArgumentListIsAcceptedOrRefusedWithItsMessage)
{
    std::string const suites = "(standin, lanes, resize, drags, score, mine, openin, reader, volume, volume10, live, "
                               "scorelive)";
    struct Case {
        Args arguments;
        std::string outcome;
    };
    // Words and single-dash arguments are ignored, while an unknown one starting with two dashes
    // is refused, and case counts. With several wrong arguments the first is reported: --bogus
    // before --size. An empty value is fine for --scene= but is no self-test mode. The byte 0xFF
    // is not valid UTF-8 and appears in the message as the replacement character, EF BF BD.
    std::vector<Case> const cases = {
        {{}, "accepted"},
        {{"word", "-x"}, "accepted"},
        {{"--no-such-flag"}, "--no-such-flag: not an argument this binary knows"},
        {{"--"}, "--: not an argument this binary knows"},
        {{"--selftest"}, "accepted"},
        {{"--selftest=lanes"}, "accepted"},
        {{"--selftest=Lanes"}, "--selftest=Lanes: not a self-test mode " + suites},
        {{"--selftest="}, "--selftest=: not a self-test mode " + suites},
        {{"--size"}, "--size: --size is not written that way"},
        {{"--open=now"}, "--open=now: --open is not written that way"},
        {{"--pinch-lab=1"}, "--pinch-lab=1: --pinch-lab is not written that way"},
        {{"--scene="}, "accepted"},
        {{"--welcome"}, "accepted"},
        {{"--welcome=2"}, "accepted"},
        {{"--updater-selftest"}, "accepted"},
        {{"--updater-selftest=auto"}, "accepted"},
        {{"--standin", "--standin"}, "accepted"},
        {{"--bogus", "--size"}, "--bogus: not an argument this binary knows"},
        {{"--STANDIN"}, "--STANDIN: not an argument this binary knows"},
        {{std::string("--\xff")}, "--\xEF\xBF\xBD: not an argument this binary knows"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(refusal(c.arguments), c.outcome) << ::testing::PrintToString(c.arguments);
}

TEST(RunFlags, RunModeFollowsArgumentsAndTestEnvironment)
{
    struct Case {
        Args arguments;
        bool test_environment;
        RunMode mode;
    };
    // The table fixes the precedence. A refused argument wins even in a test environment, then
    // anything that makes a test run, then the lab, and Real is what is left. So --pinch-lab with
    // --standin gives Test.
    std::vector<Case> const cases = {
        {{}, false, RunMode::Real},
        {{}, true, RunMode::Test},
        {{"word"}, false, RunMode::Real},
        {{"-x"}, false, RunMode::Real},
        {{"--pinch-lab"}, false, RunMode::Lab},
        {{"--pinch-lab", "word"}, false, RunMode::Lab},
        {{"--pinch-lab", "--standin"}, false, RunMode::Test},
        {{"--pinch-lab"}, true, RunMode::Test},
        {{"--pinch-lab=x"}, false, RunMode::Refused},
        {{"--standin"}, false, RunMode::Test},
        {{"--nope"}, true, RunMode::Refused},
    };
    // Compares the names, so that a failure prints a readable mode.
    for (auto const& c : cases)
        EXPECT_EQ(run_mode_name(run_mode_for(c.arguments, c.test_environment)), run_mode_name(c.mode))
            << ::testing::PrintToString(c.arguments) << " test environment " << c.test_environment;
}

TEST(RunFlags, OnlyAnExactOneOrANonEmptyTestFolderMakesATestEnvironment)
{
    EXPECT_FALSE(test_environment_on(fixed_environment({})));
    EXPECT_TRUE(test_environment_on(fixed_environment({{"AGENT_VORNA_STANDIN", "1"}})));
    // Only the text "1" switches it on; "true" and "01" do not. The folder variable needs just
    // some text, and an empty one counts as unset.
    EXPECT_FALSE(test_environment_on(fixed_environment({{"AGENT_VORNA_STANDIN", "true"}})));
    EXPECT_FALSE(test_environment_on(fixed_environment({{"AGENT_VORNA_STANDIN", "01"}})));
    EXPECT_FALSE(test_environment_on(fixed_environment({{"AGENT_VORNA_TEST_DIR", ""}})));
    EXPECT_TRUE(test_environment_on(fixed_environment({{"AGENT_VORNA_TEST_DIR", "/var/tmp/t"}})));
}

TEST(RunFlags, FindFlagGivesTheFirstOccurrenceWithItsValue)
{
    Args const arguments = {"--scene=", "--size=1.2", "--size=1.4", "--open", "--welcome"};
    // An empty value and no value are different answers: --scene= gives "", a bare --open gives
    // nullopt. Of the two sizes the first, 1.2, counts.
    EXPECT_EQ(find_flag_in(arguments, "--scene"), (FlagLookup {true, ""}));
    EXPECT_EQ(find_flag_in(arguments, "--size"), (FlagLookup {true, "1.2"}));
    EXPECT_EQ(find_flag_in(arguments, "--open"), (FlagLookup {true, std::nullopt}));
    // Names must match whole, so --open in the list doesn't answer for --open-session.
    EXPECT_EQ(find_flag_in(arguments, "--open-session"), FlagLookup {});
    EXPECT_EQ(find_flag_in(arguments, "--welcome"), (FlagLookup {true, std::nullopt}));
}

TEST(RunFlags, ThePublishedModeIsUnsetUntilPublished)
{
    // The published mode outlives a test, so it is cleared at the start for this one and at the
    // end for the next.
    reset_published_run_mode_for_tests();
    EXPECT_EQ(published_run_mode(), std::nullopt);
    publish_run_mode(RunMode::Lab);
    EXPECT_EQ(published_run_mode(), RunMode::Lab);
    reset_published_run_mode_for_tests();
}

TEST(RunFlags, ProcessArgumentsLeaveOutTheProgram)
{
    // A suite runs without arguments.
    EXPECT_TRUE(process_arguments().empty());
    // Without a list, find_flag searches the process's own arguments, which are empty here.
    EXPECT_EQ(find_flag("--standin"), FlagLookup {});
}
