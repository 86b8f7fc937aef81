#pragma once

// A Test run of the whole application over a fixture home of its own (the
// run's private root and HOME in one temporary tree), started at once, with
// the page's calls answered as text. Header only.

#include "tests/support/app/test_app.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorna::testing {

struct TestRun {
    explicit TestRun(std::vector<std::string> arguments = {"agent-vorna"})
        : app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}},
              .arguments = std::move(arguments)})
    {
        auto started = app.start();
        EXPECT_TRUE(started) << started.error();
    }

    // The answer's JSON text, or "refused: " and the refusal.
    std::string invoke(std::string const& name, nlohmann::json args = nlohmann::json::object(),
        std::optional<std::string> window = std::string("main"))
    {
        return TestApp::answer_text(app.invoke(name, std::move(args), std::move(window)));
    }

    TempTree tree;
    TestApp app;
};

} // namespace vorna::testing
