/*
 * Argument lists are put through the two checks that can end a run early, one before the context
 * exists and one after it. Each check gives either nothing, meaning the run goes on, or an
 * EarlyEnd with the code and texts to end with. The second check is consulted only when the first
 * let the list pass.
 */
#include "src/app/start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorna::lib;

TEST(Start, ArgumentListsThatEndTheRunBeforeTheContext)
{
    struct Case {
        std::vector<std::string> arguments;
        std::optional<EarlyEnd> before;
        std::optional<EarlyEnd> after;
    };
    std::string const tail = ". The app itself takes no arguments; the test modes are listed in README.md.\n";
    // An unknown or badly written flag fills the last text of EarlyEnd, while a mode this binary
    // lacks fills the middle one. A plain word and "--standin" pass both checks.
    std::vector<Case> const cases = {
        {{}, std::nullopt, std::nullopt},
        {{"word"}, std::nullopt, std::nullopt},
        {{"--no-such-flag"},
            EarlyEnd {2, "", "agent-vorna: not started. --no-such-flag: not an argument this binary knows" + tail},
            std::nullopt},
        {{"--size"}, EarlyEnd {2, "", "agent-vorna: not started. --size: --size is not written that way" + tail},
            std::nullopt},
        {{"--turns-check=5"}, EarlyEnd {2, "turns-check: not in this binary (debug builds only)\n", ""}, std::nullopt},
        {{"--turns-check"}, EarlyEnd {2, "", "agent-vorna: not started. --turns-check: --turns-check is not written that way" + tail},
            std::nullopt},
        {{"--updater-selftest"}, std::nullopt,
            EarlyEnd {2, "updater-selftest: refused: not in this binary (it needs the updater-selftest feature)\n", ""}},
        {{"--updater-selftest=auto", "--standin"}, std::nullopt,
            EarlyEnd {2, "updater-selftest: refused: not in this binary (it needs the updater-selftest feature)\n", ""}},
        {{"--standin"}, std::nullopt, std::nullopt},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(end_before_context(c.arguments), c.before) << ::testing::PrintToString(c.arguments);
        // A list already refused never reaches the second check, so the "after" value of such a
        // row is not compared.
        if (!c.before) {
            EXPECT_EQ(end_after_context(c.arguments), c.after) << ::testing::PrintToString(c.arguments);
        }
    }
}
