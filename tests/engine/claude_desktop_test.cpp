#include "engine/foundations/paths.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/readers/claude/desktop.h"

#include "engine/foundations/fsx.h"
#include "tests/support/session_records.h"
#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <set>
#include <unistd.h>

using namespace vorna::scanner;
using nlohmann::json;
using vorna::testing::TempTree;
using vorna::testing::ids_of;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// 2026-12-26 11:00 in the pinned zone (UTC+1), whose local midnight is
// 2026-12-25 23:00 UTC.
constexpr std::int64_t kScanTime = 1'798'279'200;
constexpr std::int64_t kMidnight = 1'798'239'600;
constexpr std::string_view kSessionsDir = "Library/Application Support/Claude/claude-code-sessions";
constexpr std::string_view kProjectsDir = ".claude/projects";

// Pins the local time zone for one test, so "since local midnight" is exact.
class PinnedZone {
public:
    explicit PinnedZone(char const* zone)
    {
        if (char const* old = std::getenv("TZ")) {
            m_had = true;
            m_old = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~PinnedZone()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    PinnedZone(PinnedZone const&) = delete;
    PinnedZone& operator=(PinnedZone const&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

std::string jsonl(std::initializer_list<json> records)
{
    std::string text;
    for (auto const& record : records)
        text += record.dump() + "\n";
    return text;
}

std::vector<std::string> kinds_of(SessionRecord const& record)
{
    std::vector<std::string> kinds;
    for (auto const& item : record.wait_items)
        kinds.push_back(item.kind);
    return kinds;
}

SessionRecord const* find_id(std::vector<SessionRecord> const& records, std::string_view id)
{
    auto found = std::find_if(records.begin(), records.end(), [&](auto const& r) { return r.id == id; });
    return found == records.end() ? nullptr : &*found;
}

// A desktop code session as the app writes it.
json desktop_session(std::string_view cli_id)
{
    return {
        {"sessionId", "local_4f1c2e9a"},
        {"cliSessionId", cli_id},
        {"cwd", "/home/u/code/demo-app"},
        {"originCwd", "/home/u/code/demo-app"},
        {"title", "Fix the login redirect"},
        {"createdAt", 1'798'261'302'822},
        {"lastActivityAt", 1'798'261'305'305},
        {"isArchived", false},
        {"model", "claude-opus-5-6"},
        {"postTurnSummary", {{"status_category", "completed"}, {"needs_action", nullptr}, {"status_detail", "Done"}}},
        {"postTurnSummaryFor", "a7c1-uuid"},
        {"lastAssistantUuid", "a7c1-uuid"},
        {"turnWrapUp", {{"needsUser", false}, {"description", "All set"}}},
        {"enabledMcpTools", {{"mcp__ccd_turn__wrap_up", true}}},
    };
}

// A short Claude Code transcript: a scheduled prompt, a blocked wrap-up call,
// then a question to the person, one assistant record per content block.
std::string waiting_transcript(std::string_view id)
{
    auto tool_use = [&](std::string_view uuid, std::string_view name, json input, std::string_view time) {
        return json {
            {"parentUuid", "6c22ad98"},
            {"isSidechain", false},
            {"message",
                {{"id", "msg_a11d"}, {"type", "message"}, {"role", "assistant"}, {"model", "claude-opus-5-6"},
                    {"content", {{{"type", "tool_use"}, {"id", "toolu_" + std::string(uuid)}, {"name", name},
                                    {"input", std::move(input)}}}},
                    {"stop_reason", "tool_use"}}},
            {"type", "assistant"},
            {"uuid", uuid},
            {"timestamp", time},
            {"sessionId", id},
        };
    };
    return jsonl({
        {{"type", "custom-title"}, {"customTitle", "Login redirect"}, {"sessionId", id}},
        {{"type", "permission-mode"}, {"permissionMode", "default"}, {"sessionId", id}},
        {{"parentUuid", nullptr}, {"isSidechain", false}, {"type", "user"},
            {"message", {{"role", "user"}, {"content", "Fix the login redirect"}}}, {"uuid", "6c22ad98"},
            {"timestamp", "2026-12-26T09:01:45.175Z"}, {"origin", {{"kind", "human"}}}, {"promptSource", "typed"},
            {"turnOrigin", "scheduled"}, {"userType", "external"}, {"entrypoint", "cli"},
            {"cwd", "/home/u/code/demo-app"}, {"sessionId", id}, {"version", "2.1.358"}, {"gitBranch", "main"}},
        tool_use("bd0d582c", "mcp__ccd_turn__wrap_up", {{"blocked", true}, {"recap", "needs credentials"}},
            "2026-12-26T09:02:10.000Z"),
        tool_use("bd0d582d", "AskUserQuestion", {{"questions", json::array({{{"question", "Which provider?"}}})}},
            "2026-12-26T09:02:11.500Z"),
    });
}

constexpr double kWaitingTranscriptLastActivity = 1'798'275'731.5; // 2026-12-26T09:02:11.500Z

// --- one session file ---

class DesktopSession : public ::testing::Test {
protected:
    // Reads a desktop file written as claude-code-sessions/acct/org/<name>.
    std::optional<SessionRecord> read_desktop(std::string_view name, std::string_view text,
        std::uint64_t budget = 2'097'153)
    {
        auto path = tree.write(fmt::format("{}/acct/org/{}", kSessionsDir, name), text);
        return claude_desktop_session(path, text.size(), 1'798'261'305'123'456'789, {}, budget);
    }

    TempTree tree;
};

TEST_F(DesktopSession, RealSessionFileGivesADesktopRecord)
{
    auto session = desktop_session("6ff29ce2-bd72-4c68-9f63-119ebd38b1f5");
    session["error"] = "Overloaded";
    session["turnWrapUp"] = {{"needsUser", "Choose a database"}, {"description", "All set"}};
    session["lastTurnCutShort"] = true;
    auto path = tree.path(fmt::format("{}/acct/org/local_4f1c2e9a.json", kSessionsDir));

    auto record = read_desktop("local_4f1c2e9a.json", session.dump());

    ASSERT_TRUE(record);
    EXPECT_EQ(record->tool, "claude");
    EXPECT_EQ(record->id, "6ff29ce2-bd72-4c68-9f63-119ebd38b1f5");
    EXPECT_EQ(record->cli_id, "6ff29ce2-bd72-4c68-9f63-119ebd38b1f5");
    EXPECT_EQ(record->local_id, "local_4f1c2e9a");
    EXPECT_EQ(record->title, "Fix the login redirect");
    EXPECT_EQ(record->cwd, "/home/u/code/demo-app");
    EXPECT_EQ(record->account, "acct/org");
    EXPECT_EQ(record->surface, "desktop");
    EXPECT_EQ(record->entry, "claude-desktop");
    EXPECT_EQ(record->source, path);
    EXPECT_EQ(record->origin, "human");
    EXPECT_FALSE(record->archived);
    EXPECT_FALSE(record->parent);
    EXPECT_DOUBLE_EQ(record->source_ts, 1'798'261'305.123456789);
    EXPECT_DOUBLE_EQ(record->started_ts, 1'798'261'302.822);
    EXPECT_EQ(record->updated, 0.0);
    // The judgement decides the kinds; every detail is the kind's own text.
    ASSERT_THAT(kinds_of(*record), ElementsAre("error", "needs you", "cut short"));
    EXPECT_EQ(record->wait_items[0].detail, "host reported an error");
    EXPECT_EQ(record->wait_items[1].detail, "awaiting you");
    EXPECT_EQ(record->wait_items[2].detail, "last turn cut short");
    EXPECT_TRUE(record->asks_are_offers);
}

TEST_F(DesktopSession, IdsComeFromCliSessionIdThenSessionIdThenTheStem)
{
    std::string const id256(256, 'c');
    std::string const id257(257, 'c');
    struct Row {
        std::string text;
        std::optional<std::string> id; // none: the file is rejected
        std::optional<std::string> local_id;
        std::optional<std::string> cli_id;
    };
    Row const rows[] = {
        {R"({"title":"x"})", "local_abc", std::nullopt, std::nullopt},
        {R"({"cliSessionId":"","sessionId":"s1"})", "s1", "s1", std::nullopt},
        {R"({"cliSessionId":7,"sessionId":"s1"})", "s1", "s1", std::nullopt},
        {R"({"cliSessionId":"c1","sessionId":"s1"})", "c1", "s1", "c1"},
        {json {{"cliSessionId", id256}}.dump(), id256, std::nullopt, id256},
        {json {{"cliSessionId", id257}, {"sessionId", "s1"}}.dump(), std::nullopt, {}, {}},
        {json {{"sessionId", id257}, {"cliSessionId", "c1"}}.dump(), std::nullopt, {}, {}},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 60));
        auto record = read_desktop("local_abc.json", row.text);
        ASSERT_EQ(record.has_value(), row.id.has_value());
        if (!record)
            continue;
        EXPECT_EQ(record->id, *row.id);
        EXPECT_EQ(record->local_id, row.local_id);
        EXPECT_EQ(record->cli_id, row.cli_id);
    }
}

TEST_F(DesktopSession, TitlesAndWorkingFolders)
{
    std::string const long_cwd = [] {
        std::string text;
        for (int i = 0; i < 5000; ++i)
            text += "é";
        return text;
    }();
    struct Row {
        json members;
        json title;
        std::optional<std::string> cwd;
    };
    Row const rows[] = {
        {{{"title", std::string(61, 't')}}, std::string(59, 't') + "\u2026", std::nullopt},
        {{{"title", "  "}}, "", std::nullopt},
        {{{"title", 5}}, "(untitled)", std::nullopt},
        {{{"title", ""}}, "(untitled)", std::nullopt},
        {{{"title", "Fix\n\t login"}}, "Fix login", std::nullopt},
        {{{"cwd", ""}, {"originCwd", "/work"}}, "(untitled)", "/work"},
        {{{"cwd", 1}, {"originCwd", "/work"}}, "(untitled)", std::nullopt},
        {{{"cwd", "/a"}, {"originCwd", "/b"}}, "(untitled)", "/a"},
        {{{"originCwd", ""}}, "(untitled)", std::nullopt},
        {{{"cwd", long_cwd}}, "(untitled)", long_cwd.substr(0, 4096 * 2)},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.members.dump().substr(0, 60));
        auto record = read_desktop("local_t.json", row.members.dump());
        ASSERT_TRUE(record);
        EXPECT_EQ(record->title, row.title);
        EXPECT_EQ(record->cwd, row.cwd);
    }
}

TEST_F(DesktopSession, ArchiveScheduleAndParent)
{
    std::string const id257(257, 'p');
    struct Row {
        json members;
        bool archived;
        std::string origin;
        std::optional<std::string> parent;
    };
    Row const rows[] = {
        {{{"isArchived", "no"}}, true, "human", std::nullopt},
        {{{"isArchived", false}, {"scheduledTaskId", 0}}, false, "human", std::nullopt},
        {{{"scheduledTaskId", "nightly-review"}}, false, "scheduled", std::nullopt},
        {{{"spawnedFrom", {{"sessionId", ""}}}}, false, "human", std::nullopt},
        {{{"spawnedFrom", {{"sessionId", "p1"}, {"title", "Parent"}}}}, false, "human", "p1"},
        {{{"spawnedFrom", {{"sessionId", id257}}}}, false, "human", std::nullopt},
        {{{"spawnedFrom", "p1"}}, false, "human", std::nullopt},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.members.dump().substr(0, 60));
        auto record = read_desktop("local_f.json", row.members.dump());
        ASSERT_TRUE(record);
        EXPECT_EQ(record->archived, row.archived);
        EXPECT_EQ(record->origin, row.origin);
        EXPECT_EQ(record->parent, row.parent);
    }
}

TEST_F(DesktopSession, SizeCapAndByteBudget)
{
    auto write_padded = [&](std::string_view name, std::size_t size) {
        std::string text = R"({"cliSessionId":"big","pad":""})";
        text.insert(text.size() - 2, size - text.size(), 'x');
        return tree.write(fmt::format("{}/acct/org/{}", kSessionsDir, name), text);
    };
    auto at_cap = write_padded("local_cap.json", 2'097'152);
    auto over_cap = write_padded("local_over.json", 2'097'153);
    auto broken = tree.write(fmt::format("{}/acct/org/local_broken.json", kSessionsDir), R"({"title":)");
    struct Row {
        std::string path;
        std::uint64_t size;
        std::uint64_t budget;
        bool read;
        std::uint64_t budget_after;
    };
    Row const rows[] = {
        {at_cap, 2'097'152, 2'097'153, true, 0},
        {at_cap, 2'097'152, 2'097'152, false, 2'097'152},
        {over_cap, 2'097'153, 16'777'216, false, 16'777'216},
        {broken, 9, 100, false, 90}, // the charge stays when the text is not JSON
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(fmt::format("{} with budget {}", file_name_of(row.path), row.budget));
        auto budget = row.budget;
        auto record = claude_desktop_session(row.path, row.size, 0, {}, budget);
        EXPECT_EQ(record.has_value(), row.read);
        EXPECT_EQ(budget, row.budget_after);
    }
}

TEST_F(DesktopSession, AccountIsTheTwoFoldersAboveTheFile)
{
    auto top = tree.write(fmt::format("{}/local_top.json", kSessionsDir), "{}");
    std::uint64_t budget = 1000;
    auto record = claude_desktop_session(top, 2, 0, {}, budget);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->account, "Claude/claude-code-sessions");
}

TEST_F(DesktopSession, JsonArrayFileStillGivesARecord)
{
    auto record = read_desktop("local_list.json", R"([{"cliSessionId":"c1"}, 2])");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, "local_list");
    EXPECT_FALSE(record->cli_id);
    EXPECT_EQ(record->title, "(untitled)");
    EXPECT_EQ(record->surface, "desktop");
    EXPECT_EQ(record->account, "acct/org");
    EXPECT_THAT(record->wait_items, IsEmpty());
}

TEST_F(DesktopSession, NameMustEndAsTheKindSays)
{
    auto desktop_named_jsonl = tree.write("a/local_x.jsonl", "{}");
    auto transcript_named_json = tree.write("a/S1.json", "{}");
    std::uint64_t budget = 1000;
    EXPECT_FALSE(claude_desktop_session(desktop_named_jsonl, 2, 0, {SessionFileKind::Desktop}, budget));
    EXPECT_FALSE(claude_desktop_session(transcript_named_json, 2, 0, {SessionFileKind::Transcript}, budget));
    EXPECT_EQ(budget, 1000u);
}

TEST_F(DesktopSession, TranscriptGivesMetadataHeadAndTailWait)
{
    auto text = waiting_transcript("S1");
    auto path = tree.write(".claude/projects/-home-u-code-demo-app/S1.jsonl", text);
    struct Row {
        bool skip_head;
        bool read_tail;
        std::uint64_t charged_reads; // each read of this small file costs its size
        std::string origin;
        std::vector<std::string> kinds;
    };
    Row const rows[] = {
        {false, true, 3, "scheduled", {"blocked", "question"}},
        {true, true, 2, "human", {"blocked", "question"}},
        {false, false, 2, "scheduled", {}},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(fmt::format("skip_head {} read_tail {}", row.skip_head, row.read_tail));
        std::uint64_t budget = 1'000'000;
        DesktopSessionRead how {SessionFileKind::Transcript, row.skip_head, row.read_tail};
        auto record = claude_desktop_session(path, text.size(), 1'798'275'800'000'000'000, how, budget);
        ASSERT_TRUE(record);
        EXPECT_EQ(budget, 1'000'000 - row.charged_reads * text.size());
        EXPECT_EQ(record->id, "S1");
        EXPECT_EQ(record->cli_id, "S1");
        EXPECT_FALSE(record->local_id);
        EXPECT_EQ(record->surface, "cli");
        EXPECT_EQ(record->cwd, "/home/u/code/demo-app");
        EXPECT_EQ(record->entry, "cli");
        EXPECT_EQ(record->title, "Login redirect");
        EXPECT_EQ(record->account, "unknown");
        EXPECT_EQ(record->source, path);
        EXPECT_DOUBLE_EQ(record->source_ts, 1'798'275'800.0);
        EXPECT_EQ(record->origin, row.origin);
        EXPECT_EQ(kinds_of(*record), row.kinds);
        EXPECT_DOUBLE_EQ(record->updated, row.read_tail ? kWaitingTranscriptLastActivity : 0.0);
        if (!record->wait_items.empty()) {
            EXPECT_EQ(record->wait_items.front().detail, "blocked");
            EXPECT_EQ(record->wait_items.back().detail, "asked a question");
        }
    }
}

TEST_F(DesktopSession, TranscriptUnderTooSmallBudgetStillGivesARecord)
{
    auto text = waiting_transcript("S2");
    text += std::string(50'000 - text.size() - 1, ' ') + "\n";
    auto path = tree.write(".claude/projects/-home-u-code-demo-app/S2.jsonl", text);
    std::uint64_t budget = 10'000;
    auto record = claude_desktop_session(path, 50'000, 0, {SessionFileKind::Transcript, false, true}, budget);
    ASSERT_TRUE(record);
    EXPECT_EQ(budget, 10'000u);
    EXPECT_EQ(record->id, "S2");
    EXPECT_EQ(record->cli_id, "S2");
    EXPECT_EQ(record->title, "(untitled)");
    EXPECT_EQ(record->account, "unknown");
    EXPECT_FALSE(record->cwd);
    EXPECT_EQ(record->origin, "human");
    EXPECT_THAT(record->wait_items, IsEmpty());
}

// --- the walk ---

class DesktopMetadata : public ::testing::Test {
protected:
    DesktopMetadata() { clear_desktop_metadata_state_for_tests(); }
    ~DesktopMetadata() override { clear_desktop_metadata_state_for_tests(); }

    AgentStore store(ProcessEvidence evidence = ProcessEvidence::Fixed {}) const
    {
        AgentStore result;
        result.home = tree.root();
        result.scan_time = static_cast<double>(kScanTime);
        result.evidence = std::move(evidence);
        result.claude_desktop_dir = tree.path("Library/Application Support/Claude");
        result.claude_projects = tree.path(kProjectsDir);
        result.claude_sessions_dir = tree.path(".claude/sessions");
        result.read_guard = fsx::new_read_guard(tree.root());
        return result;
    }

    std::string desktop(std::string_view under_sessions, json const& session, std::int64_t mtime) const
    {
        return put(fmt::format("{}/{}", kSessionsDir, under_sessions), session.dump(), mtime);
    }
    std::string transcript(std::string_view under_projects, std::string const& text, std::int64_t mtime) const
    {
        return put(fmt::format("{}/{}", kProjectsDir, under_projects), text, mtime);
    }
    std::string put(std::string const& relative, std::string const& text, std::int64_t mtime) const
    {
        auto path = tree.write(relative, text);
        tree.set_mtime(relative, mtime);
        return path;
    }
    // Empty transcripts <prefix>000, <prefix>001, … in one project folder; the
    // i-th is dated mtime + i * step.
    void empty_transcripts(std::string_view folder, std::string_view prefix, int count,
        std::int64_t mtime, int step = 0) const
    {
        for (int i = 0; i < count; ++i)
            put(fmt::format("{}/{}/{}{:03}.jsonl", kProjectsDir, folder, prefix, i), "", mtime + i * step);
    }

    PinnedZone zone {"CET-1"};
    TempTree tree;
};

TEST_F(DesktopMetadata, TakesOnlyFilesChangedSinceLocalMidnight)
{
    desktop("acct/org/local_old.json", desktop_session("OLD"), kMidnight - 1);
    desktop("acct/org/local_first.json", desktop_session("FIRST"), kMidnight);
    // 23:30 UTC of the day before: yesterday in UTC, today in the pinned zone.
    transcript("-home-u-code-demo-app/T1.jsonl", waiting_transcript("T1"), kMidnight + 1800);

    std::vector<std::string> notes;
    auto records = claude_desktop_metadata(store(), notes);
    EXPECT_THAT(ids_of(records), ElementsAre("T1", "FIRST"));
    EXPECT_THAT(notes, IsEmpty());

    tree.set_mtime(fmt::format("{}/acct/org/local_old.json", kSessionsDir), kScanTime - 60);
    records = claude_desktop_metadata(store(), notes);
    EXPECT_THAT(ids_of(records), ElementsAre("OLD", "T1", "FIRST"));
}

TEST_F(DesktopMetadata, OfTwoDesktopFilesOfOneSessionTheLaterInWalkOrderIsKept)
{
    auto blocked = desktop_session("S1");
    blocked["postTurnSummary"] = {{"status_category", "blocked"}};
    auto needs_user = desktop_session("S1");
    needs_user["turnWrapUp"] = {{"needsUser", true}};
    struct Row {
        std::int64_t a_mtime;
        std::int64_t b_mtime;
        std::string kept; // the file stem whose record stays
        std::vector<std::string> kinds;
    };
    // Equal times are taken greater path first.
    Row const rows[] = {
        {kMidnight + 100, kMidnight + 100, "local_a", {"blocked", "needs you"}},
        {kMidnight + 200, kMidnight + 100, "local_b", {"needs you", "blocked"}},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.kept);
        clear_desktop_metadata_state_for_tests();
        auto a_session = needs_user;
        a_session["sessionId"] = "local_a";
        auto b_session = blocked;
        b_session["sessionId"] = "local_b";
        auto a = desktop("acct/org/local_a.json", a_session, row.a_mtime);
        auto b = desktop("acct/org/local_b.json", b_session, row.b_mtime);

        std::vector<std::string> notes;
        auto records = claude_desktop_metadata(store(), notes);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].id, "S1");
        EXPECT_EQ(records[0].local_id, row.kept);
        EXPECT_EQ(records[0].source, row.kept == "local_a" ? a : b);
        EXPECT_EQ(kinds_of(records[0]), row.kinds);
    }
}

TEST_F(DesktopMetadata, DesktopSessionAndItsTranscriptBecomeOneDesktopRecord)
{
    auto session = desktop_session("S1");
    session["postTurnSummary"] = {{"status_category", "blocked"}, {"status_detail", "waiting on keys"}};
    session["turnWrapUp"] = {{"needsUser", "Pick a provider"}};
    struct Row {
        std::int64_t desktop_mtime;
        std::int64_t transcript_mtime;
        std::vector<std::string> kinds; // the items of the file read first come first
    };
    Row const rows[] = {
        {kMidnight + 100, kMidnight + 200, {"blocked", "question", "needs you"}},
        {kMidnight + 200, kMidnight + 100, {"blocked", "needs you", "question"}},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.desktop_mtime < row.transcript_mtime ? "transcript read first" : "desktop read first");
        clear_desktop_metadata_state_for_tests();
        auto desktop_path = desktop("acct/org/local_4f1c2e9a.json", session, row.desktop_mtime);
        transcript("-home-u-code-demo-app/S1.jsonl", waiting_transcript("S1"), row.transcript_mtime);

        std::vector<std::string> notes;
        auto records = claude_desktop_metadata(store(), notes);
        ASSERT_EQ(records.size(), 1u);
        auto const& record = records[0];
        EXPECT_EQ(record.surface, "desktop");
        EXPECT_EQ(record.source, desktop_path);
        EXPECT_EQ(record.title, "Fix the login redirect");
        EXPECT_EQ(record.origin, "scheduled"); // from the transcript's head
        EXPECT_DOUBLE_EQ(record.updated, kWaitingTranscriptLastActivity);
        EXPECT_DOUBLE_EQ(record.source_ts, static_cast<double>(row.desktop_mtime));
        EXPECT_EQ(kinds_of(record), row.kinds);
        EXPECT_THAT(notes, IsEmpty());
    }
}

TEST_F(DesktopMetadata, The513thRecordDropsTheOldestSmallestId)
{
    // All equal in time, so the smallest id goes: a000, read second.
    std::int64_t const t = kMidnight + 3600;
    put(fmt::format("{}/p9/b511.jsonl", kProjectsDir), "", t);
    put(fmt::format("{}/p5/a000.jsonl", kProjectsDir), "", t);
    empty_transcripts("p1", "b", 511, t);

    std::set<std::string> seen;
    std::vector<std::string> notes;
    for (int call = 0; call < 5; ++call) {
        for (auto const& record : claude_desktop_metadata(store(), notes))
            seen.insert(record.id);
    }
    EXPECT_EQ(seen.size(), 512u);
    EXPECT_FALSE(seen.contains("a000"));
    EXPECT_TRUE(seen.contains("b000"));
    EXPECT_TRUE(seen.contains("b511"));
    EXPECT_EQ(std::count(notes.begin(), notes.end(), kDesktopUnusableFileNote), 0);
}

TEST_F(DesktopMetadata, PagesShowTheNewest32AndTheNextStretchInTurn)
{
    empty_transcripts("p", "s", 300, kMidnight + 1000, 1);
    // Sorted newest first, record r (1-based) is s<300 - r>.
    auto ids = [](int first, int last) {
        std::vector<std::string> result;
        for (int r = first; r <= last; ++r)
            result.push_back(fmt::format("s{:03}", 300 - r));
        return result;
    };
    auto page = [&](int first, int last) {
        auto result = ids(1, 32);
        auto window = ids(first, last);
        result.insert(result.end(), window.begin(), window.end());
        return result;
    };
    std::vector<std::vector<std::string>> const expected = {
        page(33, 128), page(129, 224), page(225, 300), page(33, 128)};
    for (std::size_t call = 0; call < expected.size(); ++call) {
        SCOPED_TRACE(call);
        std::vector<std::string> notes;
        EXPECT_EQ(ids_of(claude_desktop_metadata(store(), notes)), expected[call]);
        EXPECT_THAT(notes, ElementsAre(kDesktopRowCapNote));
    }
}

TEST_F(DesktopMetadata, ExactlyOneHundredTwentyEightRecordsAreAllReturnedWithoutANote)
{
    empty_transcripts("p", "s", 128, kMidnight + 1000, 1);
    std::vector<std::string> notes;
    EXPECT_EQ(claude_desktop_metadata(store(), notes).size(), 128u);
    EXPECT_THAT(notes, IsEmpty());
}

TEST_F(DesktopMetadata, PageCursorsAreForgottenOnceNineStoresHoldOne)
{
    auto store_of = [&](int n) {
        auto result = store();
        result.claude_desktop_dir = std::string(kNoStorePath);
        result.claude_projects = tree.path(fmt::format("projects{}", n));
        return result;
    };
    for (int n = 0; n < 9; ++n) {
        for (int i = 0; i < 129; ++i)
            put(fmt::format("projects{}/p/s{:03}.jsonl", n, i), "", kMidnight + 1000 + i);
    }
    // With 129 records a page holds 128, or 33 when it goes on at record 129.
    std::vector<std::string> notes;
    auto page_size = [&](int n) { return claude_desktop_metadata(store_of(n), notes).size(); };
    EXPECT_EQ(page_size(0), 128u);
    for (int n = 1; n <= 7; ++n)
        page_size(n);
    EXPECT_EQ(page_size(0), 33u); // eight keys are kept
    EXPECT_EQ(page_size(0), 128u);
    page_size(8);
    EXPECT_EQ(page_size(0), 128u); // nine keys were forgotten
}

TEST_F(DesktopMetadata, CacheServesAFileWhileItsStampIsUnchanged)
{
    auto session = desktop_session("S1");
    session["title"] = "Old title";
    auto relative = fmt::format("{}/acct/org/local_c.json", kSessionsDir);
    put(relative, session.dump(), kMidnight + 100);
    std::vector<std::string> notes;
    ASSERT_EQ(claude_desktop_metadata(store(), notes).at(0).title, "Old title");

    session["title"] = "New title";
    put(relative, session.dump(), kMidnight + 100); // same size, inode and time
    EXPECT_EQ(claude_desktop_metadata(store(), notes).at(0).title, "Old title");

    tree.set_mtime(relative, kMidnight + 101);
    EXPECT_EQ(claude_desktop_metadata(store(), notes).at(0).title, "New title");
}

TEST_F(DesktopMetadata, CacheTakesNoNewPathOnceItHolds512)
{
    std::int64_t const t = kMidnight + 1000;
    auto session = desktop_session("C");
    session["title"] = "Old title";
    auto cached = fmt::format("{}/acct/org/local_c.json", kSessionsDir);
    put(cached, session.dump(), t + 10);
    empty_transcripts("p", "t", 511, t);
    std::vector<std::string> notes;
    claude_desktop_metadata(store(), notes); // 512 paths: the cache is full

    session["cliSessionId"] = "D";
    auto late = fmt::format("{}/acct/org/local_d.json", kSessionsDir);
    put(late, session.dump(), t + 10);
    auto records = claude_desktop_metadata(store(), notes);
    EXPECT_EQ(find_id(records, "D")->title, "Old title");

    // Both files change without a new stamp; only the uncached one is read again.
    session["title"] = "New title";
    put(late, session.dump(), t + 10);
    session["cliSessionId"] = "C";
    put(cached, session.dump(), t + 10);
    records = claude_desktop_metadata(store(), notes);
    ASSERT_TRUE(find_id(records, "C") && find_id(records, "D"));
    EXPECT_EQ(find_id(records, "C")->title, "Old title");
    EXPECT_EQ(find_id(records, "D")->title, "New title");
}

TEST_F(DesktopMetadata, TranscriptReadUnderASpentBudgetIsReadAgainLater)
{
    // Eight desktop files leave 408 bytes of the 16 MiB budget.
    std::string const pad(2'097'100 - std::string_view(R"({"cliSessionId":"D0","pad":""})").size(), 'x');
    for (int i = 0; i < 8; ++i) {
        auto text = fmt::format(R"({{"cliSessionId":"D{}","pad":"{}"}})", i, pad);
        ASSERT_EQ(text.size(), 2'097'100u);
        put(fmt::format("{}/acct/org/local_{}.json", kSessionsDir, i), text, kMidnight + 500);
    }
    auto text = waiting_transcript("T1");
    transcript("-home-u-code-demo-app/T1.jsonl", text, kMidnight + 100);

    std::vector<std::string> notes;
    auto records = claude_desktop_metadata(store(), notes);
    ASSERT_TRUE(find_id(records, "T1"));
    EXPECT_FALSE(find_id(records, "T1")->cwd);
    // The desktop files now come from the cache and spend nothing.
    records = claude_desktop_metadata(store(), notes);
    ASSERT_TRUE(find_id(records, "T1"));
    EXPECT_EQ(find_id(records, "T1")->cwd, "/home/u/code/demo-app");
    EXPECT_THAT(notes, IsEmpty());
}

TEST_F(DesktopMetadata, UnusableFilesGiveOneNote)
{
    put(fmt::format("{}/acct/org/local_bad1.json", kSessionsDir), R"({"title":)", kMidnight + 10);
    put(fmt::format("{}/acct/org/local_bad2.json", kSessionsDir), "\x89PNG\r\n", kMidnight + 20);
    desktop("acct/org/local_good.json", desktop_session("GOOD"), kMidnight + 30);
    std::vector<std::string> notes;
    auto records = claude_desktop_metadata(store(), notes);
    EXPECT_THAT(ids_of(records), ElementsAre("GOOD"));
    EXPECT_THAT(notes, ElementsAre(kDesktopUnusableFileNote));
}

TEST_F(DesktopMetadata, LivePidFilesMarkOrAddRecords)
{
    std::int64_t const lstart_utc = 1'798'258'828; // "Sat Dec 26 04:20:28 2026" read as UTC
    transcript("-home-u-code-demo-app/S1.jsonl", waiting_transcript("S1"), kMidnight + 100);
    transcript("-home-u-code-demo-app/S3.jsonl", waiting_transcript("S3"), kMidnight + 100);
    auto session = desktop_session("D1");
    session["sessionId"] = "local_d";
    desktop("acct/org/local_d.json", session, kMidnight + 200);

    auto pid_file = [&](std::int64_t pid, std::string const& id, json extra) {
        json file = {{"pid", pid}, {"sessionId", id}, {"cwd", "/home/u/code/new-app"}, {"startedAt", 1798261302822},
            {"procStart", "247453"}, {"version", "2.1.358"}, {"kind", "interactive"}, {"entrypoint", "cli"},
            {"status", "idle"}};
        for (auto const& [key, value] : extra.items())
            file[key] = value;
        if (file["procStart"].is_null())
            file.erase("procStart");
        return put(fmt::format(".claude/sessions/{}.json", pid), file.dump(), kMidnight - 86'400);
    };
    pid_file(101, "S1", {{"status", "busy"}});
    pid_file(102, "other", {{"hostSessionId", "local_d"}, {"status", "waiting"}, {"waitingFor", "input needed"}});
    auto new_pid = pid_file(103, "N1", json::object());
    pid_file(104, "DEAD", json::object());
    pid_file(105, "FAR", {{"procStart", "Sat Dec 26 04:20:28 2026"}});
    pid_file(106, "NEAR", {{"procStart", "Sat Dec 26 04:20:28 2026"}});
    pid_file(107, "NOSTART", {{"procStart", nullptr}});
    pid_file(108, std::string(257, 'L'), json::object());
    pid_file(111, "S3", {{"status", "waiting"}, {"waitingFor", "permission prompt"}});
    put(".claude/sessions/109.json", R"({"pid":109,"sessionId":"BROKEN")", 0);
    put(".claude/sessions/110.abc.key", "{}", 0);

    ProcessEvidence::Fixed processes;
    processes.start_times = {{101, 1.0}, {102, 1.0}, {103, 1.0}, {105, lstart_utc + 4.0}, {106, lstart_utc + 3.0},
        {107, 1.0}, {108, 1.0}, {109, 1.0}, {111, 1.0}};
    std::vector<std::string> notes;
    auto records = claude_desktop_metadata(store(processes), notes);

    std::set<std::string> ids;
    for (auto const& id : ids_of(records))
        ids.insert(id);
    EXPECT_EQ(ids, (std::set<std::string> {"S1", "S3", "D1", "N1", "NEAR", "NOSTART"}));

    auto const* busy = find_id(records, "S1");
    EXPECT_TRUE(busy->running);
    EXPECT_EQ(busy->live, "busy");
    EXPECT_DOUBLE_EQ(busy->source_ts, static_cast<double>(kScanTime));

    auto const* waiting = find_id(records, "D1"); // found through its desktop sessionId
    EXPECT_FALSE(waiting->running);
    EXPECT_EQ(waiting->live, "open");
    ASSERT_THAT(kinds_of(*waiting), ElementsAre("needs you"));
    EXPECT_EQ(waiting->wait_items[0].detail, "input needed");
    EXPECT_TRUE(waiting->live_wait_only);

    auto const* asking = find_id(records, "S3"); // a live wait beside the transcript's own
    EXPECT_THAT(kinds_of(*asking), ElementsAre("blocked", "question", "permission"));
    EXPECT_EQ(asking->wait_items.back().detail, "a permission prompt is open");
    EXPECT_FALSE(asking->live_wait_only);

    auto const* added = find_id(records, "N1");
    EXPECT_EQ(added->cli_id, "N1");
    EXPECT_EQ(added->surface, "cli");
    EXPECT_EQ(added->title, "(untitled)");
    EXPECT_EQ(added->account, "unknown");
    EXPECT_EQ(added->cwd, "/home/u/code/new-app");
    EXPECT_EQ(added->source, new_pid);
    EXPECT_EQ(added->live, "open");
    EXPECT_FALSE(added->running);
    EXPECT_DOUBLE_EQ(added->source_ts, static_cast<double>(kScanTime));
    EXPECT_THAT(notes, IsEmpty());
}

// A session killed while the model answered: the transcript ends on the
// prompt (an answer is written only once a block completes) and the pid file
// is left behind, still "busy", its process gone.
TEST_F(DesktopMetadata, SessionTitleIsTheTranscriptsElseThePidFilesName)
{
    auto killed_transcript = [](std::string const& id, bool titled) {
        std::string text;
        if (titled)
            text += jsonl({{{"type", "ai-title"}, {"aiTitle", "Lab scenario bash"}, {"sessionId", id}}});
        return text
            + jsonl({
                {{"type", "permission-mode"}, {"permissionMode", "default"}, {"sessionId", id}},
                {{"parentUuid", nullptr}, {"isSidechain", false}, {"promptId", "9a9a3cde"}, {"type", "user"},
                    {"message", {{"role", "user"}, {"content", "SCENARIO:slow Write a long answer."}}},
                    {"uuid", "6c22ad98"}, {"timestamp", "2026-12-26T09:01:45.175Z"}, {"origin", {{"kind", "human"}}},
                    {"promptSource", "typed"}, {"turnOrigin", "human"}, {"userType", "external"},
                    {"entrypoint", "cli"}, {"cwd", "/home/u/code/demo-app"}, {"sessionId", id},
                    {"version", "2.1.358"}, {"gitBranch", "main"}},
                {{"type", "last-prompt"}, {"lastPrompt", "SCENARIO:slow Write a long answer."},
                    {"leafUuid", "6c22ad98"}, {"sessionId", id}},
            });
    };
    auto pid_file = [&](std::int64_t pid, std::string const& id, std::string const& name) {
        json file = {{"pid", pid}, {"sessionId", id}, {"cwd", "/home/u/code/demo-app"}, {"startedAt", 1798261302822},
            {"procStart", "247453"}, {"version", "2.1.358"}, {"peerProtocol", 1}, {"kind", "interactive"},
            {"entrypoint", "cli"}, {"messagingSocketPath", fmt::format("/tmp/cc-socks/{}.sock", pid)},
            {"name", name}, {"nameSource", "auto"}, {"nameSince", 1798261305295}, {"status", "busy"},
            {"updatedAt", 1798261305305}, {"statusUpdatedAt", 1798261305305}, {"promptedAt", 1798261305165}};
        put(fmt::format(".claude/sessions/{}.json", pid), file.dump(), kMidnight + 100);
    };
    transcript("-home-u-code-demo-app/KILLED.jsonl", killed_transcript("KILLED", true), kMidnight + 100);
    pid_file(201, "KILLED", "Lab scenario (pid file)");
    transcript("-home-u-code-demo-app/NOTITLE.jsonl", killed_transcript("NOTITLE", false), kMidnight + 100);
    pid_file(202, "NOTITLE", "Lab scenario bash");
    transcript("-home-u-code-demo-app/LIVE.jsonl", killed_transcript("LIVE", false), kMidnight + 100);
    pid_file(203, "LIVE", "Live lab scenario");
    pid_file(204, "PIDONLY", "Fresh lab scenario");
    // The desktop app's session has no title of its own; its transcript has.
    auto untitled = desktop_session("D1");
    untitled.erase("title");
    desktop("acct/org/local_4f1c2e9a.json", untitled, kMidnight + 200);
    transcript("-home-u-code-demo-app/D1.jsonl", waiting_transcript("D1"), kMidnight + 100);

    ProcessEvidence::Fixed processes; // 201 and 202 are gone
    processes.start_times = {{203, 1.0}, {204, 1.0}};
    std::vector<std::string> notes;
    auto records = claude_desktop_metadata(store(processes), notes);

    struct Row {
        char const* id;
        std::string title;
        std::optional<std::string> live;
    };
    Row const rows[] = {
        {"KILLED", "Lab scenario bash", std::nullopt},
        {"NOTITLE", "Lab scenario bash", std::nullopt},
        {"LIVE", "Live lab scenario", "busy"},
        {"PIDONLY", "Fresh lab scenario", "busy"},
        {"D1", "Login redirect", std::nullopt},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.id);
        auto const* record = find_id(records, row.id);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->title, row.title);
        EXPECT_EQ(record->live, row.live);
    }
    EXPECT_EQ(find_id(records, "D1")->surface, "desktop");
}

TEST_F(DesktopMetadata, PidFileNamingAReusedPidAddsNothing)
{
    // procStart in clock ticks, as Claude Code writes it; the pid is this
    // test's own, as a pid left behind by a killed session may be anyone's.
    auto const own = process_start_ticks(ProcessEvidence {}, {getpid()});
    ASSERT_EQ(own.size(), 1u);
    auto pid_file = [&](std::string const& id, std::uint64_t proc_start) {
        json file = {{"pid", getpid()}, {"sessionId", id}, {"cwd", "/home/u/code/new-app"},
            {"startedAt", 1798261302822}, {"procStart", std::to_string(proc_start)}, {"version", "2.1.358"},
            {"kind", "interactive"}, {"entrypoint", "cli"}, {"status", "busy"}};
        put(fmt::format(".claude/sessions/{}.json", id), file.dump(), kMidnight - 86'400);
    };
    pid_file("LIVE", own.begin()->second);
    pid_file("STALE", own.begin()->second + 40);

    std::vector<std::string> notes;
    auto records = claude_desktop_metadata(store(ProcessEvidence {}), notes);
    EXPECT_THAT(ids_of(records), ElementsAre("LIVE"));
}

// --- the walk itself ---

class SessionFileWalk : public DesktopMetadata { };

TEST_F(SessionFileWalk, TakesMatchingFilesAtEveryLevelDownToTheDepth)
{
    std::int64_t const today = kMidnight + 60;
    for (auto relative : {"w/local_top.json", "w/A/local_a.json", "w/A/B/local_b.json", "w/A/B/C/local_c.json",
             "w/A/.hidden/local_h.json", "w/A/.local_dot.json", "w/A/other.json", "w/A/local_x.jsonl",
             "w/A/local_\xff.json"})
        put(relative, "{}", today);
    put("w/A/B/local_old.json", "{}", kMidnight - 60);
    tree.symlink("w/A/local_link.json", tree.path("w/A/B/local_b.json"));
    tree.symlink("w/L", tree.path("w/A/B"));
    put("Documents/local_secret.json", "{}", today);
    tree.symlink("w/local_secret.json", tree.path("Documents/local_secret.json"));

    std::vector<SessionFile> files;
    std::uint64_t budget = 1000;
    StampTest keep = [](FileStamp const& stamp) { return stamp.modified_ns >= kMidnight * 1'000'000'000; };
    walk_session_files(store(), tree.path("w"), 2, "local_", ".json", budget, keep, files);

    std::vector<std::string> paths;
    for (auto const& file : files)
        paths.push_back(file.path.substr(tree.root().size() + 1));
    std::sort(paths.begin(), paths.end());
    // Through the link L, folder C is two levels down and is entered; the link
    // into Documents leads where the guard refuses to go.
    EXPECT_THAT(paths, ElementsAre("w/A/B/local_b.json", "w/A/local_a.json", "w/A/local_link.json",
                           "w/L/C/local_c.json", "w/L/local_b.json", "w/local_top.json"));
    // Every entry listed counts, the skipped ones too: w 4, A 8, A/B 3, L 3,
    // L/C 1; .hidden is not entered.
    EXPECT_EQ(budget, 1000u - 19u);
    auto b = std::find_if(
        files.begin(), files.end(), [](auto const& file) { return file.path.ends_with("A/B/local_b.json"); });
    ASSERT_NE(b, files.end());
    EXPECT_EQ(b->stamp.modified_ns, today * 1'000'000'000);
    EXPECT_TRUE(b->stamp.is_regular);
}

TEST_F(SessionFileWalk, StopsWhenTheEntryBudgetIsSpent)
{
    for (auto relative : {"w/local_1.json", "w/local_2.json", "w/local_3.json"})
        put(relative, "{}", kMidnight + 60);
    std::vector<SessionFile> files;
    std::uint64_t budget = 2;
    walk_session_files(store(), tree.path("w"), 2, "local_", ".json", budget,
        [](FileStamp const&) { return true; }, files);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(budget, 0u);

    walk_session_files(store(), tree.path("w"), 2, "local_", ".json", budget,
        [](FileStamp const&) { return true; }, files);
    EXPECT_EQ(files.size(), 2u);
}

} // namespace
