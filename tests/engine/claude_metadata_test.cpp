#include "engine/foundations/stores.h"
#include "engine/readers/claude/metadata.h"

#include "engine/foundations/fsx.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace vorna::scanner;
using nlohmann::json;
using vorna::testing::TempTree;

namespace {

constexpr char kSession[] = "6ff29ce2-bd72-4c68-9f63-119ebd38b1f5";
constexpr char kCwd[] = "/home/u/code/demo-app";

// --- records shaped like the ones Claude Code writes ---

json user_prompt(std::string const& text, std::string const& timestamp)
{
    return {{"parentUuid", nullptr}, {"isSidechain", false}, {"promptId", "9a9a3cde-1"}, {"type", "user"},
        {"message", {{"role", "user"}, {"content", text}}}, {"uuid", "6c22ad98-1"}, {"timestamp", timestamp},
        {"permissionMode", "default"}, {"origin", {{"kind", "human"}}}, {"promptSource", "typed"},
        {"userType", "external"}, {"entrypoint", "cli"}, {"cwd", kCwd}, {"sessionId", kSession},
        {"version", "2.1.358"}, {"gitBranch", "main"}};
}

json assistant(json content, std::string const& timestamp)
{
    return {{"parentUuid", "1d420ee0-1"}, {"isSidechain", false},
        {"message", {{"id", "msg_a11d"}, {"type", "message"}, {"role", "assistant"}, {"model", "claude-opus-5-6"},
                        {"content", std::move(content)}, {"stop_reason", "tool_use"}}},
        {"requestId", "req_1"}, {"type", "assistant"}, {"uuid", "bd0d582c-1"}, {"timestamp", timestamp},
        {"userType", "external"}, {"entrypoint", "cli"}, {"cwd", kCwd}, {"sessionId", kSession},
        {"version", "2.1.358"}};
}

json tool_use(std::string const& name, json input = json::object())
{
    return {{"type", "tool_use"}, {"id", "toolu_" + name}, {"name", name}, {"input", std::move(input)}};
}

json text_item(std::string const& text) { return {{"type", "text"}, {"text", text}}; }

json tool_result(std::string const& tool_use_id, std::string const& timestamp)
{
    return {{"parentUuid", "bd0d582c-1"}, {"isSidechain", false}, {"type", "user"},
        {"message", {{"role", "user"}, {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", tool_use_id},
                                                                   {"content", "ok"}}})}}},
        {"uuid", "7e1c-1"}, {"timestamp", timestamp}, {"toolUseResult", {{"stdout", "ok"}}},
        {"sessionId", kSession}, {"cwd", kCwd}};
}

json wrap_up(json input, std::string const& timestamp)
{
    return assistant(json::array({tool_use("mcp__ccd_turn__wrap_up", std::move(input))}), timestamp);
}

json side_chain(std::string const& timestamp, std::size_t text_bytes)
{
    auto record = assistant(json::array({text_item(std::string(text_bytes, 's'))}), timestamp);
    record["isSidechain"] = true;
    record["agentId"] = "a1b2c3d4e5f601234";
    return record;
}

std::string line(json const& record) { return record.dump() + "\n"; }

// An inert record (a system-prompt copy, as -p runs write) of exactly bytes
// bytes with its newline.
std::string padding_line(std::size_t bytes)
{
    json record = {{"type", "attachment"},
        {"attachment", {{"type", "prompt_snapshot"}, {"content", ""}}}, {"sessionId", kSession}};
    auto base = record.dump().size() + 1;
    record["attachment"]["content"] = std::string(bytes - base, 'p');
    return line(record);
}

// Padding lines that bring text to exactly size bytes.
void pad_to(std::string& text, std::size_t size)
{
    constexpr std::size_t kPiece = 4000;
    ASSERT_GE(size, text.size() + 100);
    while (size - text.size() > 2 * kPiece)
        text += padding_line(kPiece);
    text += padding_line(size - text.size());
}

struct Metadata {
    std::optional<std::string> cwd;
    std::optional<std::string> entrypoint;
    std::optional<std::string> account;
    std::optional<std::string> title;
    bool operator==(Metadata const&) const = default;
};

std::ostream& operator<<(std::ostream& out, Metadata const& meta)
{
    auto show = [&](char const* name, std::optional<std::string> const& value) {
        out << name << "=" << (value ? "\"" + *value + "\"" : "none") << " ";
    };
    show("cwd", meta.cwd);
    show("entrypoint", meta.entrypoint);
    show("account", meta.account);
    show("title", meta.title);
    return out;
}

struct MetadataTest : ::testing::Test {
    TempTree tree;

    Metadata read(std::string const& content, std::uint64_t& budget) const
    {
        auto path = tree.write("projects/-home-u-code-demo-app/" + std::string(kSession) + ".jsonl", content);
        auto meta = claude_transcript_metadata(path, content.size(), budget);
        return {meta.cwd, meta.entrypoint, meta.account, meta.title};
    }
    Metadata read(std::string const& content) const
    {
        std::uint64_t budget = 1 << 20;
        return read(content, budget);
    }
};

} // namespace

// --- transcript metadata ---

TEST_F(MetadataTest, NothingWhenThereIsNothingToReadOrTooLittleBudget)
{
    std::uint64_t budget = 100000;
    EXPECT_EQ(read("", budget), Metadata {});
    EXPECT_EQ(budget, 100000u);

    std::string head = line(user_prompt("hi", "2026-12-26T05:01:45.175Z"));
    pad_to(head, 50000);
    budget = 10000;
    EXPECT_EQ(read(head, budget), Metadata {});
    EXPECT_EQ(budget, 10000u);

    // The head is charged before it is read, even when the read then fails.
    budget = 100000;
    EXPECT_EQ(claude_transcript_metadata(tree.path("missing.jsonl"), 50000, budget).cwd, std::nullopt);
    EXPECT_EQ(budget, 50000u);
}

TEST_F(MetadataTest, DamagedTranscriptsGiveNothing)
{
    std::string binary = "\x89PNG\r\n\x1a\n";
    binary += std::string("\0\xff\xfe\x01", 4) + "\n\n{not json";
    EXPECT_EQ(read(binary), Metadata {});
    EXPECT_EQ(read("[1,2]\n\"{\\\"cwd\\\":\\\"/in-a-string\\\"}\"\nnull\n"), Metadata {});
}

TEST_F(MetadataTest, HeadGivesEveryField)
{
    std::string text = line({{"type", "permission-mode"}, {"permissionMode", "default"}, {"sessionId", kSession}});
    text += line({{"type", "custom-title"}, {"customTitle", "First name"}, {"sessionId", kSession}});
    text += line({{"type", "bridge-session"}, {"ownerAccountUuid", "acc-1"}, {"ownerOrganizationUuid", "org-1"}});
    text += line(user_prompt("SCENARIO:bash Create the proof file.", "2026-12-26T05:01:45.175Z"));
    text += line({{"type", "bridge-session"}, {"ownerAccountUuid", "acc-2"}, {"ownerOrganizationUuid", "org-2"}});
    auto second = user_prompt("again", "2026-12-26T05:02:00Z");
    second["cwd"] = "/elsewhere";
    second["entrypoint"] = "sdk-cli";
    text += line(second);
    text += line({{"type", "custom-title"}, {"customTitle", "  Second\n   name  "}, {"sessionId", kSession}});
    text += line({{"type", "custom-title"}, {"customTitle", ""}, {"sessionId", kSession}});
    EXPECT_EQ(read(text), (Metadata {kCwd, "cli", "acc-1/org-1", "Second name"}));
}

// Claude Code names an interactive session in an "ai-title" record; a name
// the person gives comes as "custom-title" and outranks it.
TEST_F(MetadataTest, HeadTitleIsTheCustomTitleElseTheFirstAiTitleOrAgentName)
{
    auto ai = [](char const* title) { return line({{"type", "ai-title"}, {"aiTitle", title}, {"sessionId", kSession}}); };
    auto custom = [](char const* title) {
        return line({{"type", "custom-title"}, {"customTitle", title}, {"sessionId", kSession}});
    };
    auto agent = line({{"type", "agent-name"}, {"agentName", "reviewer"}, {"sessionId", kSession}});
    auto prompt = line(user_prompt("SCENARIO:bash Create the proof file.", "2026-12-26T05:01:45.175Z"));
    struct Row {
        char const* name;
        std::string text;
        std::optional<std::string> title;
    };
    std::vector<Row> const rows = {
        {"an ai-title alone", ai("Lab scenario bash") + prompt, "Lab scenario bash"},
        {"two ai-titles: the first", ai("Lab scenario bash") + prompt + ai("Later guess"), "Lab scenario bash"},
        {"ai, custom, ai: the custom one", ai("Guess") + custom("Mine") + ai("Other guess"), "Mine"},
        {"custom before ai", custom("Mine") + ai("Guess"), "Mine"},
        {"an agent name", agent + ai("Guess"), "reviewer"},
        {"an empty ai-title is passed over", ai("") + ai("Lab scenario bash"), "Lab scenario bash"},
        {"cut to 60 characters", ai("A title of far more than sixty characters, as Claude Code may make"),
            "A title of far more than sixty characters, as Claude Code m\xe2\x80\xa6"},
        {"no title record", prompt, std::nullopt},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read(row.text).title, row.title);
    }
}

TEST_F(MetadataTest, HeadFieldRules)
{
    std::string const long_cwd = "/" + std::string(5000, 'x');
    std::string const wide_cwd = "/" + [] {
        std::string s;
        for (int i = 0; i < 5000; ++i)
            s += "\xc3\xa9"; // é
        return s;
    }();
    struct Row {
        char const* name;
        std::string text;
        Metadata expected;
    };
    std::vector<Row> const rows = {
        {"relocated record with an empty cwd",
            line({{"type", "relocated"}, {"cwd", ""}, {"relocatedCwd", "/w"}}) + line({{"cwd", "/later"}}),
            {"/w", {}, {}, {}}},
        {"relocatedCwd only counts on a relocated record",
            line({{"type", "user"}, {"relocatedCwd", "/w"}}) + line({{"cwd", "/later"}}), {"/later", {}, {}, {}}},
        {"a line that is not JSON is searched raw",
            "{\"type\":\"user\",\"cwd\":\"/raw\",\"entrypoint\":\"claude-desktop   app\",\n" + line({{"cwd", "/x"}}),
            {"/raw", "claude-desktop app", {}, {}}},
        {"cwd is cut to 4096 characters", line({{"cwd", long_cwd}}), {long_cwd.substr(0, 4096), {}, {}, {}}},
        {"characters, not bytes", line({{"cwd", wide_cwd}}), {wide_cwd.substr(0, 1 + 2 * 4095), {}, {}, {}}},
        {"entrypoint cut to 32 characters", line({{"entrypoint", std::string(40, 'e')}}),
            {{}, std::string(31, 'e') + "\xe2\x80\xa6", {}, {}}},
        {"an empty entrypoint does not count", line({{"entrypoint", ""}}) + line({{"entrypoint", "cli"}}),
            {{}, "cli", {}, {}}},
        {"bridge session without organization",
            line({{"type", "bridge-session"}, {"ownerAccountUuid", "acc-1"}}), {{}, {}, "acc-1/?", {}}},
        {"organization that is not a string",
            line({{"type", "bridge-session"}, {"ownerAccountUuid", "acc-1"}, {"ownerOrganizationUuid", 7}}),
            {{}, {}, "acc-1/?", {}}},
        {"bridge session without owner is passed over",
            line({{"type", "bridge-session"}, {"ownerAccountUuid", ""}, {"ownerOrganizationUuid", "org-0"}})
                + line({{"type", "bridge-session"}, {"ownerAccountUuid", "acc-2"}, {"ownerOrganizationUuid", ""}}),
            {{}, {}, "acc-2/", {}}},
        {"a truncated last line of a short file is searched raw",
            line({{"cwd", ""}}) + "{\"type\":\"user\",\"cwd\":\"/tail\",\"entryp", {"/tail", {}, {}, {}}},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read(row.text), row.expected);
    }
}

TEST_F(MetadataTest, CutRecordAtTheEndOfAFullHeadIsSearchedRaw)
{
    std::string head = line({{"type", "permission-mode"}, {"permissionMode", "default"}});
    pad_to(head, 60000);
    auto cut = user_prompt(std::string(10000, 'q'), "2026-12-26T05:01:45.175Z");
    auto text = head + line(cut);
    ASSERT_NE(text.find("\"cwd\":\""), std::string::npos);
    ASSERT_LT(text.find("\"cwd\":\""), 65536u);
    pad_to(text, 80000);
    EXPECT_EQ(read(text).cwd, kCwd);

    auto relocated = head + line({{"type", "relocated"}, {"relocatedCwd", "/moved"}, {"zpad", std::string(8000, 'r')}});
    pad_to(relocated, 70000);
    EXPECT_EQ(read(relocated).cwd, "/moved");
}

TEST_F(MetadataTest, TailFillsOnlyCwdAndEntrypointFromTheEnd)
{
    std::string text = line({{"type", "custom-title"}, {"customTitle", "Head title"}});
    pad_to(text, 70000);
    text += line({{"type", "relocated"}, {"relocatedCwd", "/relocated"}});
    text += line({{"type", "bridge-session"}, {"ownerAccountUuid", "acc-1"}, {"ownerOrganizationUuid", "org-1"}});
    auto earlier = user_prompt("one", "2026-12-26T05:01:45.175Z");
    earlier["cwd"] = "/earlier";
    earlier["entrypoint"] = "sdk-cli";
    text += line(earlier);
    text += line({{"type", "custom-title"}, {"customTitle", "Tail title"}});
    auto later = user_prompt("two", "2026-12-26T05:02:00Z");
    later.erase("entrypoint");
    later["cwd"] = "/near-end";
    text += line(later);
    text += "{\"cwd\":\"/cut-last-line";
    EXPECT_EQ(read(text), (Metadata {"/near-end", "sdk-cli", {}, "Head title"}));
}

TEST_F(MetadataTest, TailWindowIsChargedAndReadFromItsEnd)
{
    // The head has a cwd but no entrypoint; the only entrypoint is in a record
    // that begins in the head and says its entrypoint past byte 65,536.
    auto first = user_prompt("start", "2026-12-26T05:01:45.175Z");
    first.erase("entrypoint");
    std::string text = line(first);
    pad_to(text, 60000);
    json late = {{"type", "user"}, {"message", {{"role", "user"}, {"content", std::string(8000, 'm')}}},
        {"timestamp", "2026-12-26T05:02:00Z"}};
    auto late_line = line(late);
    late_line.insert(late_line.size() - 2, ",\"entrypoint\":\"claude-desktop\",\"cwd\":\"/tail-cwd\"");
    ASSERT_GT(text.size() + late_line.find("entrypoint"), 65536u);
    text += late_line;
    pad_to(text, 100000);

    std::uint64_t budget = 100000;
    EXPECT_EQ(read(text, budget), (Metadata {kCwd, "claude-desktop", {}, {}}));
    EXPECT_EQ(budget, 0u);

    budget = 65536 + 34463;
    EXPECT_EQ(read(text, budget), (Metadata {kCwd, {}, {}, {}}));
    EXPECT_EQ(budget, 34463u);
}

// --- raw field search ---

TEST(RawStringField, Cases)
{
    struct Row {
        char const* name;
        std::string text;
        std::optional<std::string> expected;
    };
    std::string const value_4096(4096, 'v');
    std::vector<Row> const rows = {
        {"escaped quote", R"({"cwd":"a\"b","x":1})", "a\"b"},
        {"cut record", R"({"type":"user","cwd":"/home/u/code","entrypo)", "/home/u/code"},
        {"escaped backslash before the closing quote", R"({"cwd":"a\\"})", "a\\"},
        {"escapes and a surrogate pair", R"({"cwd":"/caf\u00e9/\ud83d\ude00\n"})", "/caf\xc3\xa9/\xf0\x9f\x98\x80\n"},
        {"longest value", "{\"cwd\":\"" + value_4096 + "\"}", value_4096},
        {"one byte too long", "{\"cwd\":\"" + value_4096 + "w\"}", std::nullopt},
        {"closing quote 5000 bytes on", "{\"cwd\":\"" + std::string(4999, 'v') + "\"}", std::nullopt},
        {"empty value", R"({"cwd":"","cwd":"/b"})", std::nullopt},
        {"damaged first occurrence", "{\"cwd\":\"a\x01\"}\n{\"cwd\":\"/sound\"}", std::nullopt},
        {"bad escape", R"({"cwd":"a\qb"})", std::nullopt},
        {"lone surrogate", R"({"cwd":"\ud800"})", std::nullopt},
        {"invalid UTF-8", "{\"cwd\":\"a\xff\"}", std::nullopt},
        {"no closing quote", R"({"cwd":"abc)", std::nullopt},
        {"backslash at the very end", R"({"cwd":"abc\)", std::nullopt},
        {"blank after the colon", R"({"cwd": "/spaced"})", std::nullopt},
        {"not a string", R"({"cwd":null})", std::nullopt},
        {"key inside another key", R"({"xcwd":"/a"})", std::nullopt},
        {"no text", "", std::nullopt},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(claude::find_raw_string_field(row.text, "cwd"), row.expected);
    }
    EXPECT_EQ(claude::find_raw_string_field(R"({"cliSessionId":"6ff2"})", "cliSessionId"), "6ff2");
}

// --- tail wait ---

namespace {

struct TailWaitTest : ::testing::Test {
    TempTree tree;

    TailWait wait_of(std::string const& content) const
    {
        auto path = tree.write("projects/-home-u-code-demo-app/" + std::string(kSession) + ".jsonl", content);
        return claude_tail_wait(path, kSession);
    }
};

using Kinds = std::vector<std::string>;

} // namespace

TEST_F(TailWaitTest, WrapUpKindThenTheAsksOfTheLastMainTurnRecord)
{
    std::string text = line(user_prompt("Plan the lab.", "2026-12-26T05:01:45.175Z"));
    text += line(wrap_up({{"ask", "Merge now?"}}, "2026-12-26T05:01:50Z"));
    text += line(tool_result("toolu_mcp__ccd_turn__wrap_up", "2026-12-26T05:01:55Z"));
    text += line(assistant(json::array({tool_use("AskUserQuestion", {{"questions", json::array()}}),
                               tool_use("ExitPlanMode", {{"plan", "1. do it"}})}),
        "2026-12-26T05:02:00Z"));
    text += line({{"type", "last-prompt"}, {"lastPrompt", "Plan the lab."}, {"sessionId", kSession}});
    auto wait = wait_of(text);
    EXPECT_DOUBLE_EQ(wait.time, 1798261320.0);
    EXPECT_EQ(wait.kinds, (Kinds {"ask", "question", "plan"}));
}

TEST_F(TailWaitTest, WhatDecidesTheWait)
{
    auto const prompt = line(user_prompt("Do it.", "2026-12-26T05:01:45.175Z"));
    auto const asks = line(wrap_up({{"ask", "Merge now?"}}, "2026-12-26T05:01:50Z"));
    struct Row {
        char const* name;
        std::string text;
        Kinds expected;
    };
    std::vector<Row> const rows = {
        {"a real prompt after the wrap-up", asks + line(user_prompt("No, wait.", "2026-12-26T05:02:00Z")), {}},
        {"an interrupt is not a real prompt",
            asks + line(user_prompt("[Request interrupted by user]", "2026-12-26T05:02:00Z")), {"ask"}},
        {"a later call without a wait", asks + line(wrap_up({{"recap", "done"}}, "2026-12-26T05:02:00Z")), {}},
        {"blocked", prompt + line(wrap_up({{"blocked", true}, {"recap", "needs a key"}}, "2026-12-26T05:02:00Z")),
            {"blocked"}},
        {"side-chain records pass over", asks + line(side_chain("2026-12-26T05:02:00Z", 100)), {"ask"}},
        // One record per content block: the question is no longer the last record.
        {"asks come from the last main-turn record only",
            prompt + line(assistant(json::array({tool_use("AskUserQuestion")}), "2026-12-26T05:01:50Z"))
                + line(assistant(json::array({text_item("Here is the plan.")}), "2026-12-26T05:01:51Z")),
            {}},
        {"a plan in the last block",
            prompt + line(assistant(json::array({text_item("Plan:")}), "2026-12-26T05:01:50Z"))
                + line(assistant(json::array({tool_use("ExitPlanMode")}), "2026-12-26T05:01:51Z")),
            {"plan"}},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(wait_of(row.text).kinds, row.expected);
    }
}

TEST_F(TailWaitTest, TimeIsTheLatestVisibleActivity)
{
    auto other = user_prompt("elsewhere", "2026-12-26T05:03:00Z");
    other["sessionId"] = "11111111-2222-3333-4444-555555555555";
    auto text = line(user_prompt("Do it.", "2026-12-26T05:01:45.175Z")) + line(other) + "{\"type\":\"user\",\"tim";
    auto wait = wait_of(text);
    EXPECT_DOUBLE_EQ(wait.time, 1798261305.175);
    EXPECT_EQ(wait.kinds, Kinds {});

    for (std::string const& nothing : {std::string(), std::string("\0\0\xff", 3), std::string("\n\n")}) {
        auto empty = wait_of(nothing);
        EXPECT_EQ(empty.time, 0.0);
        EXPECT_EQ(empty.kinds, Kinds {});
    }
    auto missing = claude_tail_wait(tree.path("missing.jsonl"), kSession);
    EXPECT_EQ(missing.time, 0.0);
}

TEST_F(TailWaitTest, RecordsCrossingWindowsAreReadWhole)
{
    std::string text = line(user_prompt("Ask me.", "2026-12-26T05:01:45.175Z"));
    text += line(wrap_up({{"ask", "Ship it?"}}, "2026-12-26T05:01:50Z"));
    pad_to(text, 30000);
    // 40 KiB: it spans three windows.
    text += line(assistant(json::array({text_item(std::string(40000, 'w')), tool_use("AskUserQuestion")}),
        "2026-12-26T05:02:00Z"));
    auto wait = wait_of(text);
    EXPECT_DOUBLE_EQ(wait.time, 1798261320.0);
    EXPECT_EQ(wait.kinds, (Kinds {"ask", "question"}));
}

TEST_F(TailWaitTest, StopsOnceSettled)
{
    // The early record has the later time, but the last window already
    // settles the answer, so it is never read.
    auto text = line(assistant(json::array({text_item("from the future")}), "2030-01-01T00:00:00Z"));
    pad_to(text, 40000);
    text += line(user_prompt("Do it.", "2026-12-26T05:01:45.175Z"));
    EXPECT_DOUBLE_EQ(wait_of(text).time, 1798261305.175);
}

TEST_F(TailWaitTest, ReadsNoFurtherThan128KiB)
{
    std::string text = line(user_prompt("Ask me.", "2026-12-26T05:01:45.175Z"));
    text += line(wrap_up({{"ask", "Ship it?"}}, "2026-12-26T05:01:50Z"));
    while (text.size() < 200 * 1024)
        text += line(side_chain("2026-12-26T05:02:00Z", 1000));
    auto wait = wait_of(text);
    EXPECT_EQ(wait.time, 0.0);
    EXPECT_EQ(wait.kinds, Kinds {});

    // Within 128 KiB of the end it is found.
    std::string near = line(user_prompt("Ask me.", "2026-12-26T05:01:45.175Z"));
    near += line(wrap_up({{"ask", "Ship it?"}}, "2026-12-26T05:01:50Z"));
    while (near.size() < 120 * 1024)
        near += line(side_chain("2026-12-26T05:02:00Z", 1000));
    EXPECT_EQ(wait_of(near).kinds, Kinds {"ask"});
}

// --- desktop index ---

namespace {

struct DesktopIndexTest : ::testing::Test {
    TempTree tree;
    std::shared_ptr<ReadGuard> guard = fsx::new_read_guard(tree.root());

    void SetUp() override { clear_desktop_files_by_cli_id_for_tests(); }
    void TearDown() override { clear_desktop_files_by_cli_id_for_tests(); }

    std::string desktop_dir() const { return tree.path(".config/Claude"); }

    std::string session_file(std::string const& relative, std::string const& cli_id, std::size_t lead = 0) const
    {
        nlohmann::ordered_json file = {{"sessionId", "local_" + relative}, {"initialMessage", std::string(lead, 'l')},
            {"cliSessionId", cli_id}, {"cwd", kCwd}, {"originCwd", kCwd}, {"title", "Fix the build"},
            {"isArchived", false}};
        return tree.write(".config/Claude/claude-code-sessions/" + relative, file.dump());
    }

    AgentStore store(std::string dir) const
    {
        AgentStore s;
        s.home = tree.root();
        s.claude_desktop_dir = std::move(dir);
        s.read_guard = guard;
        return s;
    }
};

} // namespace

TEST_F(DesktopIndexTest, IndexesTheIdsOfTheFilesTwoFoldersDown)
{
    auto first = session_file("acct/org/local_a.json", "id-same");
    auto second = session_file("acct/org/local_b.json", "id-same");
    auto fit = session_file("acct/org/local_c.json", std::string(256, 'c'));
    session_file("acct/org/local_d.json", std::string(257, 'd'));
    session_file("acct/org/local_e.json", "id-far", 1100);
    session_file("acct/org/other_f.json", "id-name");
    session_file("acct/local_g.json", "id-shallow");
    tree.write(".config/Claude/claude-code-sessions/acct/org/local_h.json", "{\"cliSessionId\":\"\"}");

    auto listed = list_files_at_depth(*guard, desktop_dir() + "/claude-code-sessions", 2, "local_", ".json");
    std::string later;
    for (auto const& path : listed) {
        if (path == first || path == second)
            later = path;
    }
    auto index = desktop_files_by_cli_id(store(desktop_dir()));
    ASSERT_TRUE(index);
    EXPECT_EQ(*index, (DesktopFilesByCliId {{"id-same", later}, {std::string(256, 'c'), fit}}));
}

TEST_F(DesktopIndexTest, ReadsOnlyTheFirst8192Files)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 8193; ++i)
        paths.push_back(session_file("a/b/local_" + std::to_string(i) + ".json", "id-" + std::to_string(i)));
    auto listed = list_files_at_depth(*guard, desktop_dir() + "/claude-code-sessions", 2, "local_", ".json");
    ASSERT_EQ(listed.size(), 8193u);
    auto index = desktop_files_by_cli_id(store(desktop_dir()));
    EXPECT_EQ(index->size(), 8192u);
    auto last = std::find(paths.begin(), paths.end(), listed.back()) - paths.begin();
    EXPECT_FALSE(index->contains("id-" + std::to_string(last)));
}

TEST_F(DesktopIndexTest, KeptPerDesktopFolder)
{
    session_file("acct/org/local_a.json", "id-a");
    // An extra store asking first does not hide the home store's index.
    auto none = desktop_files_by_cli_id(store(std::string(kNoStorePath)));
    EXPECT_TRUE(none->empty());

    auto home = desktop_files_by_cli_id(store(desktop_dir()));
    EXPECT_EQ(home->size(), 1u);
    EXPECT_TRUE(home->contains("id-a"));

    auto z = tree.write("other/Claude/claude-code-sessions/x/y/local_z.json", R"({"cliSessionId":"id-z"})");
    auto other = desktop_files_by_cli_id(store(tree.path("other/Claude")));
    EXPECT_EQ(*other, (DesktopFilesByCliId {{"id-z", z}}));

    // Built once: a session created afterwards is not seen.
    session_file("acct/org/local_b.json", "id-b");
    auto again = desktop_files_by_cli_id(store(desktop_dir()));
    EXPECT_EQ(again.get(), home.get());
    EXPECT_FALSE(again->contains("id-b"));
}
