// The page's conversation command through the bridge: the focus it answers
// for, its cursor, the one read out at a time, the focus moving while a read
// is out, and a read bringing a hidden session with newer activity back.

#include "src/bridge/catalog_commands.h"

#include "engine/service/api/listener.h"
#include "engine/service/transcript/messages.h"
#include "tests/support/app/reading_gate.h"
#include "tests/support/app/test_app.h"
#include "tests/support/temp_tree.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace vorna;
using nlohmann::json;
using vorna::testing::ReadingGate;
using vorna::testing::TempTree;
using vorna::testing::TestApp;

namespace {

constexpr char const* kClaudeId = "0b5c3c1e-1111-4222-8333-444455556666";
constexpr char const* kCodexId = "019a2b3c-4d5e-7f60-8a1b-2c3d4e5f6a7b";

// Sessions are keyed by tool and id, joined with a colon.
std::string const kClaudeKey = std::string("claude:") + kClaudeId;
std::string const kCodexKey = std::string("codex:") + kCodexId;

// One record of a JSONL file: dump() without an indent puts no line break inside the value, so the
// newline ends it.
std::string line(json const& value)
{
    return value.dump() + "\n";
}

// "2026-01-02T03:04:05", the given minutes before now: the sessions are
// recent, so the scan lists them.
std::string stamp(int minutes_ago, int second = 0)
{
    // The time is UTC, and its own seconds are replaced by the second argument: at 12:34:56,
    // stamp(2) gives 12:32:00.
    auto const at = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
        - std::chrono::minutes(minutes_ago);
    return fmt::format("{:%Y-%m-%dT%H:%M}:{:02}", at, second);
}

std::string day_folder()
{
    // Today's date in UTC as nested folders, such as 2026/01/02, for the path of the Codex
    // rollout.
    return fmt::format("{:%Y/%m/%d}", std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
}

// Enough prompts for more than one page.
std::string claude_transcript(int prompts)
{
    // Oldest first, a minute apart: of 100 prompts, prompt 0 is 100 minutes old and prompt 99 one
    // minute. The numbers in the text let a test tell which page it was given.
    std::string text;
    for (int i = 0; i < prompts; ++i)
        text += line({{"type", "user"}, {"timestamp", stamp(prompts - i) + ".000Z"}, {"sessionId", kClaudeId},
            {"cwd", "/home/u/app"}, {"uuid", fmt::format("u-{}", i)},
            {"message", {{"role", "user"}, {"content", fmt::format("prompt {} {}", i, std::string(100, 'p'))}}}});
    return text;
}

std::string codex_rollout(int asks)
{
    // The session and model records are stamped asks + 1 minutes ago, one minute before ask 0, so
    // the times in the file never go back.
    std::string text = line({{"timestamp", stamp(asks + 1) + "Z"}, {"type", "session_meta"},
        {"payload", {{"id", kCodexId}, {"session_id", kCodexId}, {"cwd", "/home/u/app"}, {"originator", "codex_cli_rs"},
                        {"cli_version", "0.177.3"}}}});
    text += line({{"timestamp", stamp(asks + 1) + "Z"}, {"type", "turn_context"}, {"payload", {{"model", "gpt-5"}}}});
    for (int i = 0; i < asks; ++i)
        text += line({{"timestamp", stamp(asks - i) + "Z"}, {"type", "response_item"},
            {"payload", {{"type", "message"}, {"role", "user"},
                            {"content", json::array({{{"type", "input_text"}, {"text", fmt::format("ask {}", i)}}})}}}});
    return text;
}

// A running app over a home with one Claude transcript and one Codex rollout of 100 prompts each.
// A test that reads sessions calls add_sessions() first, then focus() and turns().
struct TurnsRun {
    explicit TurnsRun(std::vector<std::string> arguments = {"agent-vorna"})
        : app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}},
              .arguments = std::move(arguments),
              .on_event = [this](api::PageEvent const& event) {
                  std::lock_guard lock(events_lock);
                  // Or-ing keeps the flag set once a scan has ended, so the start of a later scan
                  // cannot clear it before the wait has looked.
                  first_scan_ended |= event.name == api::kScanningEvent && event.payload == "false";
              }})
    {
        // The files must be in place before app.start(), since the first scan is expected to list
        // the Claude session from them.
        tree.write(fmt::format("home/.claude/projects/-home-u-app/{}.jsonl", kClaudeId), claude_transcript(100));
        tree.write(fmt::format("home/.codex/sessions/{}/rollout-{}-{}.jsonl", day_folder(), "2026-01-02T03-04-05",
                       kCodexId),
            codex_rollout(100));
        auto started = app.start();
        EXPECT_TRUE(started) << started.error();
    }

    // The gate is global to the process. Clearing it here also covers a test that ended early at
    // an ASSERT, so the next test's reads are not held or stopped by it.
    ~TurnsRun() { bridge::set_catalog_reading_gate_for_tests({}); }

    // The first scan lists the Claude session and writes its catalog row.
    // Codex's own session database is not part of the fixture, so the scan
    // leaves that session out: it is given to the last scan as the scan would
    // have listed it, without a catalog row, and the reader finds its rollout
    // by searching the Codex store.
    void add_sessions()
    {
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(wait_for_first_scan()) << "the first scan did not end";
        app.state().engine->last_scan.with([](api::LastScan& last) {
            api::ResidentSession codex;
            codex.tool = "codex";
            codex.surface = "cli";
            codex.id = kCodexId;
            codex.root = "/home/u/app";
            last.sessions[kCodexKey] = codex;
        });
    }

    bool wait_for_first_scan()
    {
        // Runs the app's posted work on this thread while waiting. The lock is taken only to look
        // at the flag, not around run_posted() or the sleep, so on_event can take it in the
        // meantime.
        auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < limit) {
            app.platform().headless_app().run_posted();
            {
                std::lock_guard lock(events_lock);
                if (first_scan_ended)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Success and refusal both come back as text, a refusal starting with "refused: ", so tests
    // compare strings.
    std::string invoke(std::string const& name, json args = json::object())
    {
        return TestApp::answer_text(app.invoke(name, std::move(args)));
    }

    // A null key closes the reader. The command answers null even for keys that no session has,
    // which lets the refusal cases focus on them.
    void focus(json key) { EXPECT_EQ(invoke("detail_focus", {{"key", std::move(key)}}), "null"); }

    // A null cursor asks for the newest page; an older_cursor from an earlier answer asks for the
    // page before it.
    std::string turns(std::string const& key, json cursor = nullptr)
    {
        return invoke("session_turns", {{"key", key}, {"cursor", std::move(cursor)}});
    }

    // A call sent as the page's own text, so that members given twice reach the bridge.
    std::string turns_text(std::string const& args)
    {
        // The reply is written through a reference to this local, so the loop must not be left
        // before it has arrived. Running the posted work is what lets it arrive.
        std::optional<std::string> answer;
        app.bridge().on_message_for_tests("main", R"({"kind":"invoke","cmd":"session_turns","args":)" + args + "}",
            [&](Result<platform::PageReply> reply) { answer = reply ? "answered" : "refused: " + reply.error(); });
        while (!answer)
            app.platform().headless_app().run_posted();
        return *answer;
    }

    bool logged(std::string const& start)
    {
        return std::ranges::any_of(app.lines(), [&](std::string const& text) { return text.starts_with(start); });
    }

    // The order matters: app is built from tree's paths, and its event callback uses the lock and
    // the flag. Declared last, app is built after them and destroyed before them.
    TempTree tree;
    std::mutex events_lock;
    bool first_scan_ended = false;
    TestApp app;
};


std::string refused(std::string_view text)
{
    return "refused: " + std::string(text);
}

// An empty page gives an empty text, since front() on an empty array is undefined; the comparison
// then fails with a readable message.
std::string first_text(json const& page)
{
    return page["items"].empty() ? "" : page["items"].front()["text"].get<std::string>();
}

} // namespace

TEST(SessionTurns, NewestAndOlderPagesOfTheFocusedSession)
{
    TurnsRun run;
    run.add_sessions();
    struct Case {
        std::string key;
        std::string newest_first;
        std::string older_first;
        std::string log;
    };
    // A page holds 40 turns. Of prompts 0 to 99 the newest page has 60 to 99 and the older one 20
    // to 59, so their first items are 60 and 20.
    std::vector<Case> const cases = {
        {kClaudeKey, "prompt 60", "prompt 20", "turns (claude transcript): 40 turns, 0 step lines, ask=false"},
        {kCodexKey, "ask 60", "ask 20", "turns (codex rollout): 40 turns, 0 step lines, ask=false"},
    };
    for (auto const& [key, newest_first, older_first, log] : cases) {
        run.focus(key);
        auto const newest_text = run.turns(key);
        // A refusal starts with "r" and would make the parser throw; this shows its text instead.
        ASSERT_EQ(newest_text.front(), '{') << newest_text;
        auto const newest = json::parse(newest_text);
        EXPECT_TRUE(first_text(newest).starts_with(newest_first)) << key << ": " << first_text(newest);
        ASSERT_TRUE(newest["older_cursor"].is_object()) << key;
        EXPECT_TRUE(run.logged(log)) << key;

        auto const older = json::parse(run.turns(key, newest["older_cursor"]));
        EXPECT_TRUE(first_text(older).starts_with(older_first)) << key << ": " << first_text(older);
        // The two pages share one boundary, so no turn is lost or repeated between them.
        EXPECT_EQ(older["newer_cursor"]["boundary"], newest["older_cursor"]["boundary"]) << key;
    }
    EXPECT_FALSE(run.app.state().turns_busy.load()) << "no read is left out";
}

TEST(SessionTurns, RefusalsBeforeAndAroundTheRead)
{
    TurnsRun run;
    run.add_sessions();
    run.focus(kCodexKey);
    auto const newest = json::parse(run.turns(kCodexKey));
    // A real cursor moved by one, so its form is right and only its position does not fit the
    // rollout.
    auto forged = newest["older_cursor"];
    forged["boundary"] = forged["boundary"].get<std::uint64_t>() - 1;

    struct Case {
        std::optional<std::string> focus; // none: the reader is closed
        std::string key;
        json cursor;
        std::string answer;
    };
    std::string const unknown = "codex:0000-not-in-the-catalog";
    // Where a later check is meant, the focus equals the key, so the refusal cannot come from the
    // focus. The first two cases are the ones that stop there: nothing focused, and another
    // session focused.
    std::vector<Case> const cases = {
        {std::nullopt, kCodexKey, nullptr, refused(transcript::kOpenFirst)},
        {kClaudeKey, kCodexKey, nullptr, refused(transcript::kOpenFirst)},
        {kCodexKey, kCodexKey, forged, refused(transcript::kChanged)},
        {kCodexKey, kCodexKey, "older",
            "refused: invalid args `cursor` for command `session_turns`: cursor must be an object or an array"},
        {unknown, unknown, nullptr, refused("That session is not in the available metadata.")},
        {std::string(513, 'k'), std::string(513, 'k'), nullptr, refused("Invalid session identity.")},
        {"codex:", "codex:", nullptr, refused(transcript::kNoSessionId)},
        {"codex:a/b", "codex:a/b", nullptr, refused(transcript::kNoSessionId)},
        {"claude:..", "claude:..", nullptr, refused(transcript::kNoSessionId)},
    };
    // Sessions the scan knows whose keys give no usable id.
    run.app.state().engine->last_scan.with([](api::LastScan& last) {
        // Without these entries the keys would be refused as unknown sessions, and the check of
        // the id itself would not be reached.
        api::ResidentSession codex;
        codex.tool = "codex";
        codex.surface = "cli";
        for (auto key : {"codex:", "codex:a/b"})
            last.sessions[key] = codex;
        api::ResidentSession claude;
        claude.tool = "claude";
        claude.surface = "cli";
        last.sessions["claude:.."] = claude;
    });
    for (auto const& [focus, key, cursor, answer] : cases) {
        run.focus(focus ? json(*focus) : json(nullptr));
        // The key is cut to 40 characters in the message because one case uses 513.
        EXPECT_EQ(run.turns(key, cursor), answer) << key.substr(0, 40) << " " << cursor.dump();
    }
    // The forged cursor passes the checks ahead of the read and is refused by the read itself,
    // which therefore logs a line.
    EXPECT_TRUE(run.logged("turns (codex): unavailable")) << "the forged cursor's read";
    EXPECT_EQ(run.invoke("session_turns"),
        "refused: invalid args `key` for command `session_turns`: command session_turns missing required key key");

    // A cursor whose member comes twice is refused, not read as the last one given.
    run.focus(kCodexKey);
    // Cuts the closing brace off the cursor's text and adds a second boundary: {"boundary":7}
    // would become {"boundary":7,"boundary":0}. A json value could not hold both.
    auto cursor_text = newest["older_cursor"].dump();
    auto twice = cursor_text.substr(0, cursor_text.size() - 1) + R"(,"boundary":0})";
    EXPECT_EQ(run.turns_text(R"({"key":")" + kCodexKey + R"(","cursor":)" + twice + "}"),
        "refused: invalid args `cursor` for command `session_turns`: duplicate field `boundary`");
    // The same route with the cursor unchanged is answered, so the refusal above is due to the
    // repeated member alone.
    EXPECT_EQ(run.turns_text(R"({"key":")" + kCodexKey + R"(","cursor":)" + cursor_text + "}"), "answered");
    EXPECT_FALSE(run.app.state().turns_busy.load());
}

TEST(SessionTurns, OneReadAtATimeAndAMovedFocusDropsTheRead)
{
    TurnsRun run;
    run.add_sessions();
    run.focus(kClaudeKey);
    ReadingGate gate("session_turns");
    std::optional<Result<bridge::Answer>> first;
    // Goes to the bridge directly with a callback, because the helper would wait for an answer
    // that the gate is holding back.
    run.app.bridge().invoke({"session_turns", {{"key", kClaudeKey}}, "main",
        [&](Result<bridge::Answer> answer) { first = std::move(answer); }});
    // Only once the read is held at the gate is it certain that the calls below meet a read in
    // progress.
    gate.wait_held();
    EXPECT_EQ(run.turns(kClaudeKey), refused(transcript::kStillLoading));

    // The page opens another session while the first read is out.
    run.focus(kCodexKey);
    // The refusal holds for another session too: there is one mark for the whole app, and moving
    // the focus does not free it.
    EXPECT_EQ(run.turns(kCodexKey), refused(transcript::kStillLoading));
    gate.open();
    while (!first)
        run.app.platform().headless_app().run_posted();
    // The read was started for the Claude session, but the focus is compared again when it ends,
    // and by then it is on Codex.
    EXPECT_EQ(TestApp::answer_text(*first), refused(transcript::kSelectionChanged));
    EXPECT_FALSE(run.logged("turns (claude")) << "a dropped read logs nothing";

    bridge::set_catalog_reading_gate_for_tests({});
    EXPECT_TRUE(run.turns(kCodexKey).starts_with("{")) << "the next read is served once the first has ended";
}

TEST(SessionTurns, AReadThatStopsFreesTheMark)
{
    TurnsRun run;
    run.add_sessions();
    run.focus(kClaudeKey);
    // The gate runs as part of the read, so throwing from it stands for a read that fails midway.
    // The refusal must still free the busy mark, or the second call would be told that a read is
    // loading.
    bridge::set_catalog_reading_gate_for_tests([](std::string_view) { throw std::runtime_error("stopped"); });
    EXPECT_EQ(run.turns(kClaudeKey), refused(transcript::kReaderStopped));
    bridge::set_catalog_reading_gate_for_tests({});
    EXPECT_TRUE(run.turns(kClaudeKey).starts_with("{"));
}

TEST(SessionTurns, ReadingAHiddenSessionWithNewerActivityBringsItBack)
{
    TurnsRun run;
    run.add_sessions();
    // The Codex session was hidden long before its last activity; the
    // Claude one was hidden as last active far in the future.
    auto const hid = run.invoke("hide_session",
        {{"sessions", json::array({{{"key", kCodexKey}, {"last", 5}, {"title", "t"}, {"project", "app"}},
                          {{"key", kClaudeKey}, {"last", 4'000'000'000'000}, {"title", "t"}, {"project", "app"}}})}});
    auto hidden = json::parse(run.invoke("hidden_get"));
    ASSERT_TRUE(hidden["sessions"].contains(kCodexKey)) << hid;
    // Taken before the read, so that bringing the session back must show as a higher revision.
    auto const revision = hidden["revision"];

    // The rollout's last ask is about a minute old, far later than the 5 it was hidden with, so a
    // successful read removes the mark.
    run.focus(kCodexKey);
    ASSERT_TRUE(run.turns(kCodexKey).starts_with("{"));
    hidden = json::parse(run.invoke("hidden_get"));
    EXPECT_FALSE(hidden["sessions"].contains(kCodexKey)) << hidden.dump();
    EXPECT_GT(hidden["revision"], revision);

    run.focus(kClaudeKey);
    ASSERT_TRUE(run.turns(kClaudeKey).starts_with("{"));
    hidden = json::parse(run.invoke("hidden_get"));
    // The one entry left is the Claude session's: its page was read as well, but its activity is
    // older than the time it was hidden with.
    EXPECT_EQ(hidden["sessions"].size(), 1u) << "a mark newer than the activity stays: " << hidden.dump();
}

TEST(SessionTurns, AStandinRunAnswersStandinForAnyKey)
{
    TurnsRun run({"agent-vorna", "--standin"});
    run.focus("claude:x");
    EXPECT_EQ(run.turns("claude:x"), refused(transcript::kStandin));
    EXPECT_EQ(run.turns("anything"), refused(transcript::kStandin));
}
