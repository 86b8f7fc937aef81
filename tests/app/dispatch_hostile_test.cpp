// Every command the dispatcher lists, called with arguments an attacker
// would send: missing, of the wrong type, huge, deep, not UTF-8. Each call
// must answer, with a result or a refusal; the sanitizer build runs this
// suite too, so a crash, a leak or undefined behaviour on the way fails it.

#include "src/bridge/dispatch.h"

#include "tests/support/app/test_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <limits>
#include <string>
#include <vector>

using namespace vorna;

namespace {

// Every argument name some command reads.
std::vector<std::string> const kArgumentNames = {"active", "activate", "asking", "attached", "bounds", "clear",
    "cursor", "dir", "dx", "dy", "frame", "front", "h", "id", "ids", "input", "key", "keys", "kind", "label", "last",
    "mode", "name", "ok", "paused", "projects", "query", "report", "root", "roots", "rules", "sessions", "since",
    "standin", "start", "steps", "terminal", "title", "tooltip", "value", "visibility", "w", "x", "y"};

nlohmann::json nested_arrays(std::size_t levels)
{
    nlohmann::json value = nlohmann::json::array();
    for (std::size_t level = 1; level < levels; ++level)
        value = nlohmann::json::array({std::move(value)});
    return value;
}

std::vector<nlohmann::json> hostile_values()
{
    std::string const not_utf8 = "\xff\xfe claude:\xc3";
    return {
        nullptr,
        true,
        0,
        -1,
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::uint64_t>::max(),
        1e308,
        -0.5,
        "",
        "claude:x",
        std::string(std::size_t {256} << 10, 'a'),
        not_utf8,
        nlohmann::json::array(),
        nlohmann::json::object(),
        nlohmann::json::array({not_utf8, not_utf8}),
        nlohmann::json(std::vector<int>(20000, 1)),
        nested_arrays(127),
        nlohmann::json::array({{{"key", not_utf8}, {"root", not_utf8}, {"name", not_utf8}, {"last", -1},
            {"kind", not_utf8}, {"id", not_utf8}}}),
        {{"x", not_utf8}, {"y", 1e308}, {"w", -1}, {"h", nullptr}, {"key", not_utf8}},
    };
}

// Arguments with every name given the same value, then the odd shapes of
// the arguments object itself.
std::vector<nlohmann::json> hostile_arguments()
{
    std::vector<nlohmann::json> all = {nullptr, nlohmann::json::object(), nlohmann::json::array(), "args", 7};
    for (auto const& value : hostile_values()) {
        nlohmann::json args = nlohmann::json::object();
        for (auto const& name : kArgumentNames)
            args[name] = value;
        all.push_back(std::move(args));
    }
    return all;
}

bool reaches_outside_the_test(std::string_view name)
{
    // quit_app ends the process it runs in.
    return name == "quit_app";
}

} // namespace

TEST(DispatchHostile, EveryCommandAnswersHostileArguments)
{
    // A self-test run with a test root passes every gate, so each command
    // reads its arguments to the end.
    vorna::testing::TestRun run({"agent-vorna", "--selftest=release"});
    auto const cases = hostile_arguments();
    for (auto const& facts : bridge::command_table()) {
        if (reaches_outside_the_test(facts.name))
            continue;
        std::string const name(facts.name);
        for (std::size_t index = 0; index < cases.size(); ++index) {
            auto const answer = run.app.invoke(name, cases[index]);
            EXPECT_TRUE(answer || answer.error() != "no answer in time") << name << " case " << index;
        }
        auto const unwindowed = run.app.invoke(name, nlohmann::json::object(), std::nullopt);
        EXPECT_TRUE(unwindowed || unwindowed.error() != "no answer in time") << name << " without a window";
    }
}

// A page's text nested far past the depth limit never becomes a value: every
// command refuses it before any work, as one more bad argument.
TEST(DispatchHostile, EveryCommandRefusesAPageTextNestedTooDeep)
{
    vorna::testing::TestRun run;
    std::string const deep = std::string(100000, '[') + std::string(100000, ']');
    for (auto const& facts : bridge::command_table()) {
        std::string const name(facts.name);
        std::optional<std::string> refusal;
        run.app.bridge().on_message_for_tests("main",
            R"({"kind":"invoke","cmd":")" + name + R"(","args":{"key":"x","value":)" + deep + "}}",
            [&](Result<platform::PageReply> reply) { refusal = reply ? "answered" : reply.error(); });
        EXPECT_EQ(refusal, "invalid args `value` for command `" + name + "`: nested more than 128 levels deep");
    }
}
