// The page events the scan listener's updates become, the hidden list's JSON
// form, and the diagnostic line.

#include "engine/service/api/listener.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorna::api {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(PageEvents, ScanStatusGoesWithoutItsDocument)
{
    // The document is filled in on purpose: the null checked below then shows that the event drops
    // it, not that it was never there. The page still gets the hash to tell documents apart.
    ScanStatus status {.seq = 2, .ok = true, .error = std::nullopt, .attempted_ms = 10, .duration_ms = 3,
        .good_ms = 10, .hash = "0123456789abcdef", .fresh = json {{"generated_at", "2026-12-26T05:03:20"}},
        .json = R"({"projects":[]})", .stale_after_ms = 180'000, .standin = false, .groups = json::array({"g"})};
    auto event = page_event(ScanUpdate {ScanStatusUpdate {status}});
    EXPECT_EQ(event.name, "vorna://scan");
    auto payload = json::parse(event.payload);
    EXPECT_TRUE(payload.at("json").is_null());
    EXPECT_EQ(payload.at("hash"), "0123456789abcdef");
    EXPECT_EQ(payload.at("fresh"), *status.fresh);
    EXPECT_EQ(payload.at("groups"), status.groups);

    EXPECT_EQ(page_event(ScanUpdate {ScanningUpdate {true}}), (PageEvent {"vorna://scanning", "true"}));
    EXPECT_EQ(page_event(ScanUpdate {ScanningUpdate {false}}), (PageEvent {"vorna://scanning", "false"}));
}

// The text is compared byte for byte, which also pins the order of members. Parsing it first would
// lose that, since the JSON library sorts object keys.
TEST(PageEvents, HiddenStateInItsFixedForm)
{
    store::HiddenState hidden;
    hidden.revision = 7;
    EXPECT_EQ(page_event(ScanUpdate {HiddenUpdate {hidden}}),
        (PageEvent {"vorna://hidden-state", R"({"revision":7,"sessions":{},"projects":{}})"}));

    hidden.sessions["[\"claude:4f1d\",\"ana@example.com\"]"] = {.key = "claude:4f1d", .account = "ana@example.com",
        .seen_at = 1'798'000'000'000, .missing_since = 0, .unchecked_since = 1'798'100'000'000, .at = 1'797'000'000'000,
        .last = 1'796'000'000'000, .title = "Fix the \"login\" bug", .project = "app"};
    // An empty key, an absent account and zero values of seen_at, missing_since and
    // unchecked_since are left out. The members at, last, title and project are written even when
    // zero or empty, as this entry shows.
    hidden.sessions["codex:019b"] = {.key = "", .account = std::nullopt, .seen_at = 0, .missing_since = 0,
        .unchecked_since = 0, .at = 0, .last = 0, .title = "", .project = "other"};
    hidden.projects["/home/ana/code/app"] = {
        .seen_at = 0, .missing_since = 5, .unchecked_since = 0, .at = 1, .last = 2, .name = "app"};
    std::string text;
    // Writes into the string it is given, and the mark key, itself JSON text, must come out with
    // its quotes escaped.
    hidden_state_json(hidden, text);
    EXPECT_EQ(text,
        R"({"revision":7,"sessions":{"[\"claude:4f1d\",\"ana@example.com\"]":{"key":"claude:4f1d",)"
        R"("account":"ana@example.com","seen_at":1798000000000,"unchecked_since":1798100000000,"at":1797000000000,)"
        R"("last":1796000000000,"title":"Fix the \"login\" bug","project":"app"},)"
        R"("codex:019b":{"at":0,"last":0,"title":"","project":"other"}},)"
        R"("projects":{"/home/ana/code/app":{"missing_since":5,"at":1,"last":2,"name":"app"}}})");
}

// An instant 5 ms before the launch gives +0ms and not a negative number, and so does a line
// written when no launch instant is known.
TEST(DiagnosticLine, CountsFromTheLaunchInstant)
{
    auto const launch = std::chrono::steady_clock::now();
    EXPECT_EQ(diagnostic_line(launch, launch + 1500ms, "scan (page) #1: ok"), "[vorna +1500ms] scan (page) #1: ok\n");
    EXPECT_EQ(diagnostic_line(launch, launch - 5ms, "early"), "[vorna +0ms] early\n");
    EXPECT_EQ(diagnostic_line(std::nullopt, launch, "before launch"), "[vorna +0ms] before launch\n");
}

} // namespace
} // namespace vorna::api
