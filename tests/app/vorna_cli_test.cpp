// The vorna command over a fixture home that a test run of the program has
// scanned: its list and read print what the page's history and reader
// commands answer, its command line's errors, and that it only reads, also
// while a writer holds the catalog.

#include "src/cli/cli.h"

#include "engine/catalog/database.h"
#include "engine/catalog/writer.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/text.h"
#include "engine/service/api/listener.h"
#include "tests/support/app/test_app.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_tree.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vorna;
using nlohmann::json;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using vorna::testing::TestApp;

namespace {

// The fields are plain pointers that own nothing, so the strings behind them have to live as long
// as the Session does.
struct Session {
    char const* id;
    char const* folder; // the project's folder, as Claude Code names it
    char const* cwd;
    char const* prompt;
    // The age of the last message; transcript() dates the two before it one and two minutes
    // earlier.
    int minutes_ago;
    char const* title = nullptr; // one the person gave, as Claude Code keeps it
};

// The list runs from the oldest to the newest, and tests rely on that: back() is the newest
// session and front() the oldest. The ages lie 20 minutes apart, so the three-minute conversations
// do not overlap. Adding or moving an entry changes the counts and limits expected below.
std::vector<Session> const kSessions = {
    {"0b5c3c1e-1111-4222-8333-000000000001", "-home-u-app", "/home/u/app", "fix the login page", 50},
    {"0b5c3c1e-1111-4222-8333-000000000002", "-home-u-app", "/home/u/app", "add a dark theme", 30},
    {"0b5c3c1e-1111-4222-8333-000000000003", "-home-u-site", "/home/u/site", "write the release notes", 10},
};

// The key is the product's prefix and the session's id. It is what the list prints at the end of a
// line and what read accepts.
std::string key_of(Session const& session)
{
    return std::string("claude:") + session.id;
}

// The time is cut to whole seconds before formatting, because %S prints a fraction for a finer
// clock, and the fixed ".000Z" would then follow a second fraction.
std::string stamp(int minutes_ago)
{
    auto const at = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
        - std::chrono::minutes(minutes_ago);
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.000Z", at);
}

// The result is one JSON record per line: a prompt, a reply, a closing "thanks", then the title
// records. A session 50 minutes old gets messages 52, 51 and 50 minutes ago, so the last one sets
// its age.
std::string transcript(Session const& session)
{
    // The number n goes into the uuid and keeps the records of one transcript apart: user-0,
    // assistant-1, user-2.
    auto record = [&](char const* type, json content, int minutes_ago, int n) {
        return json {{"type", type}, {"timestamp", stamp(minutes_ago)}, {"sessionId", session.id},
            {"cwd", session.cwd}, {"uuid", fmt::format("{}-{}", type, n)},
            {"message", {{"role", type}, {"content", std::move(content)}}}}
                   .dump()
            + "\n";
    };
    // A person's message is a plain string, while the agent's is an array of typed blocks, so the
    // fixture covers both shapes.
    auto const reply = json::array({{{"type", "text"}, {"text", "Done: " + std::string(session.prompt)}}});
    return record("user", session.prompt, session.minutes_ago + 2, 0)
        + record("assistant", reply, session.minutes_ago + 1, 1) + record("user", "thanks", session.minutes_ago, 2)
        + json {{"type", "ai-title"}, {"sessionId", session.id}, {"aiTitle", session.prompt}}.dump() + "\n"
        + (session.title
                ? json {{"type", "custom-title"}, {"sessionId", session.id}, {"customTitle", session.title}}.dump() + "\n"
                : std::string());
}

// Construction does all the work: it writes the transcripts, starts the app and waits for the
// first scan. When a test's body begins, the catalog holds the given sessions.
struct HistoryRun {
    explicit HistoryRun(std::vector<Session> const& sessions = kSessions)
        : app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}},
              .on_event = [this](api::PageEvent const& event) {
                  std::lock_guard lock(events_lock);
                  // The mark stays set once a scan has ended; a later scan's events cannot clear
                  // it. The lock is needed because the event may arrive on another thread than the
                  // one that waits.
                  first_scan_ended |= event.name == api::kScanningEvent && event.payload == "false";
              }})
    {
        // The files are written before the app starts, so the first scan is sure to find them.
        for (auto const& session : sessions)
            tree.write(fmt::format("home/.claude/projects/{}/{}.jsonl", session.folder, session.id),
                transcript(session));
        auto started = app.start();
        // A constructor cannot use googletest's ASSERT macros, which return from the function, so
        // a failed start is recorded and the test goes on.
        EXPECT_TRUE(started) << started.error();
        EXPECT_TRUE(wait_for_first_scan()) << "the first scan did not end";
    }

    // The wait runs the app's posted work itself on this thread, looks at the mark, and sleeps 10
    // milliseconds. After 60 seconds on the steady clock, which changes to the system time do not
    // move, it gives up and returns false.
    bool wait_for_first_scan()
    {
        auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < limit) {
            app.platform().headless_app().run_posted();
            {
                // The inner block releases the lock before the sleep, so the event handler is not
                // held up while this thread waits.
                std::lock_guard lock(events_lock);
                if (first_scan_ended)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The same two variables the app was given, so that the command finds the app's data folder
    // and home.
    std::map<std::string, std::string> environment() const
    {
        return {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}};
    }

    // The command runs inside the test process and reads its variables through the function passed
    // here. The real environment plays no part, and a name outside the map is reported as unset.
    cli::CliRun vorna(std::vector<std::string> arguments) const
    {
        auto const variables = environment();
        return cli::run_cli(arguments, [variables](std::string_view name) -> std::optional<std::string> {
            auto found = variables.find(std::string(name));
            return found == variables.end() ? std::nullopt : std::optional(found->second);
        });
    }

    json invoke(std::string const& name, json args)
    {
        auto const text = TestApp::answer_text(app.invoke(name, args));
        // With exceptions off, text that is no JSON gives a discarded value, and the check below
        // can show the command's name and the raw answer.
        auto answer = json::parse(text, nullptr, false);
        EXPECT_FALSE(answer.is_discarded()) << name << ": " << text;
        return answer;
    }

    // The sessions of a history page, newest first, as the list reads them.
    json history_sessions(json args)
    {
        auto const page = invoke("history_page", std::move(args));
        std::vector<json> sessions;
        for (auto const& project : page["projects"])
            for (auto const& session : project["sessions"])
                sessions.push_back(session);
        // Sessions come grouped by project, so they are sorted again across projects, newest
        // first, with the key deciding between equal times. The times are compared as JSON text,
        // which matches their order as long as they are written in the same form and length.
        std::ranges::sort(sessions, [](json const& a, json const& b) {
            return std::tuple(a["last_activity"].dump(), a["key"].get<std::string>())
                > std::tuple(b["last_activity"].dump(), b["key"].get<std::string>());
        });
        return sessions;
    }

    // The engine is dereferenced, so the app has to be running.
    std::string catalog_path() { return api::catalog_path(*app.state().engine); }

    // The order of the members matters. TMPDIR is set before the tree and the app are made. The
    // app comes last because its options use the tree and its handler uses the lock and the mark;
    // being destroyed first, it cannot reach them after they are gone.
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    TempTree tree;
    std::mutex events_lock;
    bool first_scan_ended = false;
    TestApp app;
};

// A line break at the end adds no empty line, while empty lines in between are kept: "a\n\nb\n"
// gives "a", "" and "b". A last line without a break is taken to the end of the text.
std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        auto const end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

} // namespace

TEST(VornaCli, ListPrintsTheHistoryAsThePageReadsIt)
{
    HistoryRun run;
    struct Case {
        std::vector<std::string> arguments;
        json page_args;
        std::size_t sessions;
    };
    // The third row covers two things at once: the value joined with an equals sign, and a search
    // that ignores case, since RELEASE has to find "write the release notes".
    std::vector<Case> const cases = {
        {{"list", "--json"}, {{"roots", json::array()}, {"visibility", "active"}}, 3},
        {{"list", "--search", "dark theme", "--json"}, {{"roots", json::array()}, {"visibility", "active"}, {"query", "dark theme"}}, 1},
        {{"list", "--search=RELEASE", "--json"}, {{"roots", json::array()}, {"visibility", "active"}, {"query", "RELEASE"}}, 1},
    };
    for (auto const& c : cases) {
        auto const listed = run.vorna(c.arguments);
        ASSERT_EQ(listed.status, cli::kDone) << listed.err;
        auto const answer = json::parse(listed.out);
        auto const expected = run.history_sessions(c.page_args);
        EXPECT_EQ(answer["sessions"], expected) << c.arguments.at(2);
        EXPECT_EQ(answer["sessions"].size(), c.sessions);
        EXPECT_EQ(answer["total"], c.sessions);
    }

    // The lines: newest first, each with its product, project, title and key.
    auto const listed = run.vorna({"list"});
    ASSERT_EQ(listed.status, cli::kDone) << listed.err;
    auto const lines = lines_of(listed.out);
    auto const sessions = run.history_sessions({{"roots", json::array()}, {"visibility", "active"}});
    // The loop below indexes both lists with one counter, so unequal lengths have to stop the test
    // here.
    ASSERT_EQ(lines.size(), sessions.size()) << listed.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto const& session = sessions[i];
        EXPECT_NE(lines[i].find("Claude Code"), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find(session["project"].get<std::string>() + " \u2014 " + session["title"].get<std::string>()),
            std::string::npos)
            << lines[i];
        EXPECT_TRUE(lines[i].ends_with(session["key"].get<std::string>())) << lines[i];
    }
    EXPECT_EQ(sessions.front()["key"], key_of(kSessions.back()));
    EXPECT_EQ(listed.err, "");

    auto const first = run.vorna({"list", "--limit", "1"});
    EXPECT_EQ(lines_of(first.out), std::vector<std::string> {lines.front()});
    // The note about sessions left out goes to the error stream, so the output holds nothing but
    // session lines and can be piped on.
    EXPECT_EQ(first.err, "vorna: 1 of 3 sessions shown; --limit N shows more\n");
    auto const none = run.vorna({"list", "--search", "nothing like this"});
    // Finding nothing is not a failure: the status is the one for success, and the explanation
    // again goes to the error stream.
    EXPECT_EQ(none.status, cli::kDone);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "vorna: no session matches\n");
}

// The command's JSON is compared with the app's own answer to session_turns, so a change in what
// the reader receives must show up in both.
TEST(VornaCli, ReadPrintsTheNewestPageAsTheReaderGetsIt)
{
    HistoryRun run;
    auto const key = key_of(kSessions.front());
    EXPECT_EQ(run.invoke("detail_focus", {{"key", key}}), nullptr);
    auto page = run.invoke("session_turns", {{"key", key}});
    auto const read = run.vorna({"read", key, "--json"});
    ASSERT_EQ(read.status, cli::kDone) << read.err;
    auto answer = json::parse(read.out);
    // How long each read took differs; the conversation does not.
    for (auto* one : {&page, &answer})
        one->erase("ms");
    EXPECT_EQ(answer, page);
    // Three items for the three messages; the transcript's title record is not part of the
    // conversation.
    ASSERT_EQ(answer["items"].size(), 3u) << answer.dump(1);

    // The id alone, as the agent's own files name the session, is enough
    // while it names one session.
    auto const bare = run.vorna({"read", kSessions.front().id, "--json"});
    ASSERT_EQ(bare.status, cli::kDone) << bare.err;
    auto bare_answer = json::parse(bare.out);
    bare_answer.erase("ms");
    EXPECT_EQ(bare_answer, page);

    auto const text = run.vorna({"read", key});
    ASSERT_EQ(text.status, cli::kDone) << text.err;
    EXPECT_NE(text.out.find("You \u00b7 "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nfix the login page\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Agent \u00b7 "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nDone: fix the login page\n"), std::string::npos) << text.out;
    EXPECT_LT(text.out.find("fix the login page"), text.out.find("thanks"));
}

// Whether the text holds a control character other than line breaks (and
// tabs, where lines are kept).
bool steers_the_terminal(std::string const& text, bool tabs)
{
    // The text is read by code point, not by byte. The dash U+2014 is stored as E2 80 94, and its
    // last two bytes would look like C1 controls if taken singly. Line breaks pass in either mode,
    // tabs just when the caller allows them.
    for (std::size_t at = 0; at < text.size();) {
        auto const scalar = scanner::text::decode(text, at);
        at += scalar.length;
        if (!scalar.valid || !scanner::text::is_control(scalar.code_point) || scalar.code_point == U'\n')
            continue;
        if (!(tabs && scalar.code_point == U'\t'))
            return true;
    }
    return false;
}

// Titles and messages hold whatever the agents' files hold. Each control
// range (C0: an OSC title write and a bell; DEL; C1 as code points: an OSC
// 52 clipboard write and a CSI clear screen) reaches the terminal as
// spaces, in the lines and in the JSON alike; other text, accented, CJK or
// emoji, as it is.
TEST(VornaCli, ControlCharactersNeverReachTheTerminal)
{
    // The literal is split because a hex escape takes in every hex digit that follows it: "\x07b"
    // would be one escape, not a bell and a letter. The letters between the controls show what has
    // to survive.
    std::string const controls = "a\x1b]0;t\x07" "b\x7f" "c\xc2\x9d" "52;c;aGk=\xc2\x9c" "d\xc2\x9b" "2J" "e\xc2\x85" "f";
    std::string const plain = "caf\u00e9 \u65e5\u672c \U0001F600";
    std::string const title = "Title " + controls + " " + plain;
    std::string const prompt = "line one\n\tline two " + controls + " " + plain;
    // The session points into prompt and title, which are declared above it and so outlive it.
    Session const session {"0b5c3c1e-1111-4222-8333-0000000000c1", "-home-u-app", "/home/u/app", prompt.c_str(), 5,
        title.c_str()};
    HistoryRun run({session});
    auto const key = key_of(session);

    auto const listed = run.vorna({"list"});
    ASSERT_EQ(listed.status, cli::kDone) << listed.err;
    ASSERT_NE(listed.out.find("Title a"), std::string::npos) << listed.out;
    // The list keeps one session to a line, so here even a tab counts as a control that should not
    // appear.
    EXPECT_FALSE(steers_the_terminal(listed.out, false)) << listed.out;
    EXPECT_NE(listed.out.find("52;c;aGk="), std::string::npos) << "only the controls go: " << listed.out;
    // Two spaces stand between title and key, so the match also shows that the title was not cut
    // short before its last characters.
    EXPECT_NE(listed.out.find(" " + plain + "  " + key), std::string::npos) << listed.out;

    auto const read = run.vorna({"read", key});
    ASSERT_EQ(read.status, cli::kDone) << read.err;
    EXPECT_NE(read.out.find("\nline one\n\tline two a"), std::string::npos) << "lines and tabs kept: " << read.out;
    EXPECT_FALSE(steers_the_terminal(read.out, true)) << read.out;
    EXPECT_NE(read.out.find("2J"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find(plain + "\n"), std::string::npos) << read.out;

    // The JSON escapes them instead, and reads back as the page's answer.
    auto const listed_json = run.vorna({"list", "--json"});
    // A plain nlohmann dump escapes the C0 controls but writes DEL and C1 as they are, so the
    // command's JSON needs more than the default to pass.
    EXPECT_FALSE(steers_the_terminal(listed_json.out, false)) << listed_json.out;
    auto const sessions = json::parse(listed_json.out)["sessions"];
    EXPECT_EQ(sessions, run.history_sessions({{"roots", json::array()}, {"visibility", "active"}}));
    ASSERT_EQ(sessions.size(), 1u);
    // The escaping is a matter of output alone: parsed again, the title still holds its control
    // characters.
    EXPECT_TRUE(scanner::text::has_control(sessions[0]["title"].get<std::string>())) << "the title keeps them";
    auto const read_json = run.vorna({"read", key, "--json"});
    EXPECT_FALSE(steers_the_terminal(read_json.out, false)) << read_json.out;
    EXPECT_NE(json::parse(read_json.out).dump().find(plain), std::string::npos);
}

TEST(VornaCli, CommandLineErrors)
{
    HistoryRun run;
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err_start;
    };
    // The status separates two kinds of error. A line that cannot be understood gives kBadUsage; a
    // well-formed request whose session cannot be read gives kFailed. Thus 600 bytes are bad usage
    // as a search but an invalid identity as a session. A key with its prefix and a bare id get
    // different sentences, and in the last row the escape and the bell come back as spaces.
    std::vector<Case> const cases = {
        {{}, cli::kBadUsage, "usage: vorna <command> [options]"},
        {{"lsit"}, cli::kBadUsage, "vorna: lsit is not a command\nrun vorna --help"},
        {{"list", "--limit", "0"}, cli::kBadUsage, "vorna: list --limit takes a whole number from 1 to 65536, not 0"},
        {{"list", "--limit", "ten"}, cli::kBadUsage, "vorna: list --limit takes a whole number"},
        {{"list", "--limit"}, cli::kBadUsage, "vorna: list --limit needs a value"},
        {{"list", "--json=yes"}, cli::kBadUsage, "vorna: list: unknown option --json"},
        {{"list", "--all"}, cli::kBadUsage, "vorna: list: unknown option --all"},
        {{"list", "login"}, cli::kBadUsage, "vorna: list takes no words (login)"},
        {{"list", "--search", std::string(600, 'a')}, cli::kBadUsage, "vorna: list --search takes at most 512 bytes"},
        {{"read"}, cli::kBadUsage, "vorna: read needs a SESSION"},
        {{"read", "a", "b"}, cli::kBadUsage, "vorna: read takes one SESSION"},
        {{"read", "x", "--search", "y"}, cli::kBadUsage, "vorna: read: unknown option --search"},
        {{"read", "claude:no-such-session"}, cli::kFailed,
            "vorna: claude:no-such-session: That session is not in the available metadata."},
        {{"read", "no-such-session"}, cli::kFailed,
            "vorna: no-such-session: no session has that id; vorna list shows the sessions and their keys"},
        {{"read", std::string(600, 'k')}, cli::kFailed, "vorna: " + std::string(600, 'k') + ": Invalid session identity."},
        {{"read", "claude:\x1b]0;title\x07"}, cli::kFailed, "vorna: claude: ]0;title : That session"},
    };
    for (auto const& c : cases) {
        auto const result = run.vorna(c.arguments);
        auto const shown = c.arguments.empty() ? std::string("(none)") : c.arguments.front();
        EXPECT_EQ(result.status, c.status) << shown;
        // Only the start of the message is compared, so a row can leave out the text that follows.
        EXPECT_TRUE(result.err.starts_with(c.err_start)) << shown << ": " << result.err;
        EXPECT_EQ(result.out, "") << shown;
    }
    EXPECT_EQ(run.vorna({"--version"}).out, "vorna-cli/1.0.0 (Dador Vorna 1.0.0)\n");
    EXPECT_EQ(run.vorna({"--help"}).out, cli::help_text());
}

TEST(VornaCli, OnlyReadsAndWorksWhileAWriterHoldsTheCatalog)
{
    HistoryRun run;
    // A writer in the middle of a transaction, as a scan's is: the list
    // reads what was committed before it.
    auto const newest = key_of(kSessions.back());
    auto writer = scanner::catalog::open_catalog(run.catalog_path());
    ASSERT_TRUE(writer) << writer.error();
    // BEGIN IMMEDIATE takes SQLite's write lock at once while other connections may still read.
    // The command would fail here if it needed to write to the catalog.
    ASSERT_TRUE(scanner::sqlite_exec(writer->conn, "BEGIN IMMEDIATE"));
    ASSERT_TRUE(scanner::sqlite_exec(writer->conn, "DELETE FROM catalog WHERE key = '" + newest + "'"));
    auto const held = run.vorna({"list", "--json"});
    ASSERT_EQ(held.status, cli::kDone) << held.err;
    // The deletion is not committed, so all three sessions are still seen. The count of two after
    // COMMIT shows that the command reads this same catalog.
    EXPECT_EQ(json::parse(held.out)["total"], 3);
    EXPECT_EQ(json::parse(held.out)["sessions"][0]["key"], newest);
    ASSERT_TRUE(scanner::sqlite_exec(writer->conn, "COMMIT"));
    EXPECT_EQ(json::parse(run.vorna({"list", "--json"}).out)["total"], 2);

    // A data folder without a catalog stays as it was: nothing is made.
    TempTree empty;
    // This lookup knows just the two variables, both naming folders inside the empty tree that do
    // not exist yet.
    auto const none = cli::run_cli({"list"}, [&](std::string_view name) -> std::optional<std::string> {
        if (name == "AGENT_VORNA_TEST_DIR")
            return empty.path("root");
        if (name == "HOME")
            return empty.path("home");
        return std::nullopt;
    });
    EXPECT_EQ(none.status, cli::kFailed);
    EXPECT_TRUE(none.err.starts_with("vorna: no history yet in " + empty.path("root/data"))) << none.err;
    // Opening a database for writing could have created the folders or an empty catalog. An empty
    // tree shows that neither the data folder nor the home was made.
    EXPECT_TRUE(std::filesystem::is_empty(empty.root()));
}

TEST(VornaCli, TheInstalledCommandRunsOnItsOwn)
{
    HistoryRun run;
    // A child process takes its variables as NAME=value strings, so the fixture's map is rewritten
    // in that form.
    std::vector<std::string> environment;
    for (auto const& [name, value] : run.environment())
        environment.push_back(name + "=" + value);
    // Here the built program itself runs, named by VORNA_CLI, where the other tests call run_cli
    // inside their own process. This also covers its start, its real output stream and its exit
    // status.
    auto child = vorna::testing::ChildProcess::start({VORNA_CLI, "list", "--limit", "2"}, environment);
    ASSERT_TRUE(child) << child.error();
    auto const first = child->read_line(std::chrono::seconds(20));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->ends_with(key_of(kSessions.back()))) << *first;
    // A limit of two has to give a second line. Each read and the final wait has 20 seconds, so a
    // hanging program fails the test and does not block it.
    EXPECT_TRUE(child->read_line(std::chrono::seconds(20)));
    EXPECT_EQ(child->wait(std::chrono::seconds(20)), 0);
}
