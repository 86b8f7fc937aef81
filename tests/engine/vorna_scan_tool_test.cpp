// The scan tool over a fixture home: what it prints, and how it exits.

#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

using nlohmann::json;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;

struct Outcome {
    int status = -1;
    std::string out;
};

Outcome run_tool(std::string const& arguments, std::string const& home)
{
    auto command = fmt::format("HOME='{}' '{}' {} 2>/dev/null", home, VORNA_SCAN_TOOL, arguments);
    Outcome outcome;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return outcome;
    std::array<char, 4096> buffer {};
    while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        outcome.out.append(buffer.data(), n);
    auto status = ::pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::string transcript(std::string const& id, std::string const& cwd)
{
    auto record = [&](std::string const& type, std::string const& stamp, json message) {
        return json {{"type", type}, {"sessionId", id}, {"cwd", cwd}, {"version", "2.1.358"},
            {"entrypoint", "cli"}, {"uuid", id + type}, {"timestamp", stamp}, {"message", std::move(message)}}
            .dump();
    };
    return record("user", "2026-12-26T04:50:00.000Z", {{"role", "user"}, {"content", "Fix the build"}}) + "\n"
        + record("assistant", "2026-12-26T04:51:00.000Z",
            {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", "Fixed."}}})},
                {"stop_reason", "end_turn"}})
        + "\n";
}

TEST(VornaScanTool, PrintsTheLastScanDocument)
{
    ScopedEnv tmpdir("TMPDIR", "/var/tmp");
    TempTree tree;
    auto project = tree.mkdir("code/app");
    tree.mkdir("code/app/.git");
    std::string folder = project;
    for (auto& c : folder)
        if (c == '/')
            c = '-';
    auto id = std::string("7c1d2e3f-0001-4000-8000-000000000001");
    tree.write("home/.claude/projects/" + folder + "/" + id + ".jsonl", transcript(id, project));
    tree.set_mtime("home/.claude/projects/" + folder + "/" + id + ".jsonl", 1'798'260'660);

    auto outcome = run_tool(fmt::format("--data '{}' --scans 2 --now 1798261400", tree.path("data")),
        tree.path("home"));
    ASSERT_EQ(outcome.status, 0);
    auto document = json::parse(outcome.out, nullptr, false);
    ASSERT_TRUE(document.is_object()) << outcome.out;
    for (auto member : {"schema_version", "generated_at", "window_hours", "stale_days", "lookback_days",
             "status_order", "bucket_order", "bucket_labels", "totals", "new_since_last_scan", "previous_scan_at",
             "accounts", "claude_app", "filters", "hidden_projects", "warnings", "protected_skipped", "sections",
             "projects", "products"})
        EXPECT_TRUE(document.contains(member)) << member;
    EXPECT_EQ(document["schema_version"], 2);
    ASSERT_EQ(document["projects"].size(), 1u);
    EXPECT_EQ(document["projects"][0]["root"], project);
    EXPECT_EQ(document["projects"][0]["sessions"][0]["key"], "claude:" + id);
    EXPECT_EQ(document["products"]["claude"], "present");
}

TEST(VornaScanTool, AFailedLastScanExitsWithOne)
{
    TempTree tree;
    tree.write("data/metadata.sqlite", std::string(4096, 'x'));
    auto outcome = run_tool(fmt::format("--data '{}'", tree.path("data")), tree.path("home"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.out.empty());
}

TEST(VornaScanTool, RefusesBadArguments)
{
    TempTree tree;
    for (auto const* arguments : {"", "--scans 2", "--data x --scans 0", "--data x --now soon", "--data x --what 1"})
        EXPECT_EQ(run_tool(arguments, tree.root()).status, 2) << arguments;
}

} // namespace
