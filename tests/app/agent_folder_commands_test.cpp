// The agent folders as Settings lists and changes them: which agent a
// chosen folder belongs to, the rows with their states and counts, and an
// added or removed folder reaching config.json and what the next scan reads.

#include "src/bridge/agent_folder_commands.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/homes.h"
#include "tests/support/app/test_app.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace vorna;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using vorna::testing::TestApp;
using Json = nlohmann::json;

namespace {

// The added folders are the process's own: each test starts and ends
// without any.
struct NoAddedFolders {
    NoAddedFolders() { scanner::set_agent_folder_overrides({}); }
    // The destructor also runs when a failed ASSERT returns from the test early, so a folder added
    // before that point can't leak into the next test of the process.
    ~NoAddedFolders() { scanner::set_agent_folder_overrides({}); }
};

// The path is compared as plain text, so it must be given exactly as the view writes it, without a
// trailing slash. No match gives a null Json, which a test can compare with nullptr to say that
// the row is absent.
Json row_of(Json const& view, std::string const& path)
{
    // The view has to hold "homes": a const Json must not be indexed with a missing key. A
    // refusal, which is a string, throws a type error here and fails the test.
    for (auto const& row : view["homes"]) {
        if (row["path"] == path)
            return row;
    }
    return nullptr;
}

} // namespace

// Each case builds a folder of its own from marker names alone, with empty files, so what is
// tested is recognition by name and kind of entry, not by content.
TEST(AgentFolders, AChosenFolderIsTheAgentsHomeOrHoldsIt)
{
    TempTree tree;
    struct Case {
        std::vector<std::string> entries; // files, or folders when ending in "/"
        std::optional<scanner::AgentFolder> found; // the path relative to the chosen folder
    };
    // Cases with two markers fix which one wins: "state_5.sqlite" turns a folder with "projects/"
    // into codex, "projects/" wins over "sessions/", and ".claude/" over ".codex/". A plain file
    // named ".claude" counts for nothing, as the marker has to be a folder.
    std::vector<Case> const cases = {
        {{"projects/"}, scanner::AgentFolder {"claude", ""}},
        {{"projects/", "state_5.sqlite"}, scanner::AgentFolder {"codex", ""}},
        {{"archived_sessions/"}, scanner::AgentFolder {"codex", ""}},
        {{"sessions/"}, scanner::AgentFolder {"codex", ""}},
        {{"sessions/", "projects/"}, scanner::AgentFolder {"claude", ""}},
        {{"antigravity-cli/"}, scanner::AgentFolder {"gemini", ""}},
        {{"opencode.db"}, scanner::AgentFolder {"opencode", ""}},
        {{".claude/", ".codex/"}, scanner::AgentFolder {"claude", "/.claude"}},
        {{".codex/"}, scanner::AgentFolder {"codex", "/.codex"}},
        {{".gemini/"}, scanner::AgentFolder {"gemini", "/.gemini"}},
        {{"opencode/opencode.db"}, scanner::AgentFolder {"opencode", "/opencode"}},
        {{".claude"}, std::nullopt},
        {{"notes.txt"}, std::nullopt},
    };
    int n = 0;
    for (auto const& [entries, found] : cases) {
        // The counter moves on here, so n - 1 below names the folder just made: the first case
        // makes pick0 and leaves n at 1.
        auto const folder = tree.mkdir("pick" + std::to_string(n++));
        for (auto const& entry : entries) {
            if (entry.ends_with('/'))
                tree.mkdir("pick" + std::to_string(n - 1) + "/" + entry);
            else
                tree.write("pick" + std::to_string(n - 1) + "/" + entry, "");
        }
        // The picked folders lie beside the home this guard is made for, not under it, so the
        // chosen folder is allowed as a root before it is classified.
        auto guard = scanner::fsx::new_read_guard(tree.path("home"));
        scanner::guard::allow_root(*guard, folder);
        auto expected = found;
        // The table's relative path becomes a full one: in the eighth case "/.claude" is put
        // behind the path of pick7. An empty path leaves the chosen folder itself, and a case
        // without a find stays without one.
        if (expected)
            expected->path = folder + expected->path;
        EXPECT_EQ(bridge::classify_agent_folder(*guard, folder), expected) << folder << " " << entries[0];
    }
    // The home is shortened only as a whole leading folder with something below it. The home
    // itself stays written out, and "/home/meet" merely begins with the same letters.
    EXPECT_EQ(bridge::tilde_path("/home/me/.claude", "/home/me"), "~/.claude");
    EXPECT_EQ(bridge::tilde_path("/home/me", "/home/me"), "/home/me");
    EXPECT_EQ(bridge::tilde_path("/home/meet/x", "/home/me"), "/home/meet/x");
}

TEST(AgentFolders, AddedAndRemovedFoldersReachConfigAndTheNextScan)
{
    NoAddedFolders clean;
    TempTree tree;
    // The app gets its own environment below; this sets the variable of the process as well, for
    // code that reads it directly.
    ScopedEnv home("HOME", tree.path("home").c_str());
    tree.mkdir("home");
    TestApp app({.mode = config::RunMode::Real,
        .environment = {{"HOME", tree.path("home")}, {"XDG_CONFIG_HOME", tree.path("config")},
            {"XDG_CACHE_HOME", tree.path("cache")}}});
    ASSERT_TRUE(app.start());
    auto& choosers = app.platform().headless_choosers();
    // A refusal comes back as a "refused: ..." string in the same Json type as an answer, so both
    // outcomes can be compared the same way and no call has to be unwrapped first.
    auto const call = [&](std::string const& name, Json args) {
        auto answer = app.invoke(name, std::move(args));
        return answer ? Json::parse(TestApp::answer_text(answer)) : Json("refused: " + answer.error());
    };

    auto const view = call("agent_folders", Json::object());
    EXPECT_FALSE(view["standin"]);
    auto const claude_default = row_of(view, tree.path("home/.claude"));
    // Nothing was made under the home, yet the default folder is still listed. Its session count
    // is null, not 0, because there was no folder to count in.
    EXPECT_EQ(claude_default,
        (Json {{"agent", "claude"}, {"label", "Claude Code"}, {"path", tree.path("home/.claude")}, {"removable", false},
            {"sessions", nullptr}, {"shown", "~/.claude"}, {"source", "default"}, {"state", "missing"}}));

    auto const store = tree.mkdir("elsewhere/store");
    tree.write("elsewhere/store/projects/-p/a.jsonl", "{}\n");
    tree.write("elsewhere/store/projects/-p/b.jsonl", "{}\n");
    // The chooser answers with a trailing slash here, while the checks below expect the path
    // without one in the answer, the snapshot and config.json.
    choosers.set_folder(store + "/");
    auto const added = call("agent_folders_add", {{"at", tree.path("elsewhere")}});
    ASSERT_TRUE(added.contains("added")) << added.dump();
    EXPECT_EQ(added["added"], store);
    EXPECT_EQ(added["label"], "Claude Code");
    auto const row = row_of(added["view"], store);
    EXPECT_EQ(row["source"], "added");
    EXPECT_EQ(row["state"], "read");
    // The two .jsonl files written above, both under projects/-p, make the count of 2.
    EXPECT_EQ(row["sessions"], 2);
    EXPECT_TRUE(row["removable"]);
    // The "at" argument is where the chooser opens; it has no part in which folder is added.
    EXPECT_EQ(choosers.folder_starts(), std::vector<std::string> {tree.path("elsewhere")});
    EXPECT_EQ(scanner::agent_folders_snapshot(), (std::vector<scanner::AgentFolder> {{"claude", store}}))
        << "the next read guard and scan take it";
    // The file is read back from disk, so this fails if the folder had reached only the running
    // process.
    auto const config = Json::parse(std::ifstream(app.state().run_config.config_file.value()));
    EXPECT_EQ(config["agent_folders"], (Json {{{"agent", "claude"}, {"path", store}}}));
    EXPECT_TRUE(std::ranges::count(app.lines(), "agent folders: a claude folder was added") == 1);

    // The same folder again, now without the slash and without "at".
    choosers.set_folder(store);
    (void)call("agent_folders_add", Json::object());
    EXPECT_EQ(scanner::agent_folders_snapshot().size(), 1u) << "one entry however often it is chosen";

    choosers.set_folder(tree.mkdir("elsewhere/plain"));
    EXPECT_EQ(call("agent_folders_add", Json::object()),
        "refused: " + tree.path("elsewhere/plain")
            + " doesn't look like an agent's folder: no Claude Code projects, Codex sessions, Gemini or OpenCode "
              "data in it.");
    // A closed chooser gives no path. The root folder is answered as canceled too, not refused as
    // a folder without agent data.
    for (auto const& cancel : {std::optional<std::string>(), std::optional<std::string>("/")}) {
        choosers.set_folder(cancel);
        EXPECT_TRUE(call("agent_folders_add", Json::object())["canceled"]);
    }
    // Five askers: the store chosen twice, the plain folder, and the two cancels. A refused or
    // canceled choice has still opened a chooser.
    EXPECT_EQ(choosers.askers(), std::vector<std::string>(5, "main")) << "each chooser belongs to the window that asked";

    auto const after = call("agent_folders_remove", {{"path", store}});
    // An added folder that is removed loses its row altogether; unlike a default one it does not
    // stay listed as missing.
    EXPECT_EQ(row_of(after, store), nullptr);
    EXPECT_TRUE(scanner::agent_folders_snapshot().empty());
    EXPECT_TRUE(std::ranges::count(app.lines(), "agent folders: an added folder was removed") == 1);
    // rfind from position 0 can match only at the start, so a result of 0 means the refusal begins
    // with this text. The rest of the message is left open.
    EXPECT_EQ(call("agent_folders_remove", {{"path", 3}}).get<std::string>().rfind("refused: invalid args `path`", 0), 0u);
}

TEST(AgentFolders, TestRunsOpenNoChooser)
{
    NoAddedFolders clean;
    TempTree tree;
    TestApp standin({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")},
                         {"AGENT_VORNA_STANDIN", "1"}}});
    ASSERT_TRUE(standin.start());
    // Answers are compared as text here, so the order of the members and the absence of spaces
    // count as well.
    auto const none = R"({"homes":[],"standin":true})";
    EXPECT_EQ(TestApp::answer_text(standin.invoke("agent_folders")), none);
    EXPECT_EQ(TestApp::answer_text(standin.invoke("agent_folders_add", {{"at", nullptr}})),
        std::string(R"({"canceled":true,"view":)") + none + "}");
    // Removing a folder that was not added is no error: the answer is the same empty view.
    EXPECT_EQ(TestApp::answer_text(standin.invoke("agent_folders_remove", {{"path", "/x"}})), none);

    TempTree other;
    ScopedEnv home("HOME", other.path("home").c_str());
    TestApp test_run({.environment = {{"AGENT_VORNA_TEST_DIR", other.path("root")}, {"HOME", other.path("home")}}});
    ASSERT_TRUE(test_run.start());
    auto const answer = Json::parse(TestApp::answer_text(test_run.invoke("agent_folders_add")));
    EXPECT_TRUE(answer["canceled"]);
    EXPECT_FALSE(answer["view"]["standin"]);
    EXPECT_TRUE(scanner::agent_folders_snapshot().empty());
}
