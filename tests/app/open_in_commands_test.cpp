// The Open-in list as the page manages it, and a project folder handed to
// one of its apps: the test runs' invented apps and chooser, the real run's
// desktop entries and icons.

#include "src/open/app_entries.h"
#include "src/open/folder_openers.h"

#include "engine/foundations/text.h"
#include "src/popdown/window_events.h"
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

// Compares whole lines, so a longer line that merely contains the text does not count.
bool has_line(TestApp const& app, std::string const& line)
{
    return std::ranges::find(app.lines(), line) != app.lines().end();
}

// Keeps the order of the view, which the tests rely on when they check how the list is sorted.
std::vector<std::string> ids_of(Json const& view)
{
    std::vector<std::string> ids;
    for (auto const& app : view["apps"])
        ids.push_back(app["id"]);
    return ids;
}

struct TestRun {
    TestRun()
        : app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}}})
    {
        // A constructor cannot use the ASSERT macros, so a failed start is recorded here and the
        // test carries on.
        EXPECT_TRUE(app.start());
    }

    // Tests dereference this result directly, so it is meant for calls that must answer. A call
    // expected to be refused goes through `refusal`, which turns either outcome into text.
    Result<Json> call(std::string const& name, Json args = Json::object())
    {
        auto answer = app.invoke(name, std::move(args));
        if (!answer)
            return std::unexpected(answer.error());
        return Json::parse(TestApp::answer_text(answer));
    }
    std::string refusal(std::string const& name, Json args = Json::object())
    {
        auto answer = app.invoke(name, std::move(args));
        // The prefix makes an unexpected answer visible in the failure message and keeps it from
        // matching a refusal's sentence.
        return answer ? "answered " + TestApp::answer_text(answer) : answer.error();
    }
    void choose(std::string const& path)
    {
        // Sets the path that open_in_add takes as the person's choice, in place of showing a
        // chooser.
        app.handle().states.open_in()->test_choice.change([&](std::optional<std::string>& choice) { choice = path; });
    }
    std::string fake_log() { return read_all(tree.path("root/cache/fake-sender.log")); }
    static std::string read_all(std::string const& path)
    {
        // A file that does not exist reads as an empty text, so a missing log fails the comparison
        // and does not throw.
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Declared before `app`, whose environment is built from these paths; the folder is thus also
    // removed after the app is gone.
    TempTree tree;
    TestApp app;
};

} // namespace

TEST(AppEntries, DescribeAChosenApp)
{
    struct Case {
        std::string file;
        std::string text;
        std::optional<open_in_prefs::AppInfo> info;
    };
    // The id is the file name without .desktop, and runs of spaces in a name shrink to one, so "
    // Example   Editor " becomes "Example Editor". Where the name is missing or blank the id
    // stands in, and a Name under another heading is not taken. The last field is true when the
    // types include inode/directory. No description is given for an id with a "!", a type other
    // than Application, a missing [Desktop Entry] heading or a file without the .desktop ending.
    std::vector<Case> const cases = {
        {"com.example.editor.desktop", "[Desktop Entry]\nType=Application\nName=  Example   Editor \nMimeType=text/plain;inode/directory;\n",
            open_in_prefs::AppInfo {"com.example.editor", "Example Editor", true}},
        {"tool.desktop", "[Desktop Entry]\nType=Application\nMimeType=text/plain;\n[Desktop Action x]\nName=Other\n",
            open_in_prefs::AppInfo {"tool", "tool", false}},
        {"tool.desktop", "[Desktop Entry]\nType=Application\nName= \t\n", open_in_prefs::AppInfo {"tool", "tool", false}},
        {"com.example.editor!.desktop", "[Desktop Entry]\nType=Application\nName=X\n", std::nullopt},
        {"tool.desktop", "[Desktop Entry]\nType=Link\nName=X\n", std::nullopt},
        {"tool.desktop", "[Other]\nType=Application\n", std::nullopt},
        {"tool", "[Desktop Entry]\nType=Application\n", std::nullopt},
    };
    for (auto const& [file, text, info] : cases)
        EXPECT_EQ(open::app_info_of_entry(file, text), info) << file << " " << text;
}

TEST(FolderOpeners, LinksAndTheFakeLogsRecord)
{
    using open_in_prefs::OpenHow;
    // An app opened with the plain folder needs no link, so there is none to build.
    EXPECT_EQ(open::folder_deep_link(OpenHow::Folder, "/p"), std::nullopt);
    // The path is percent-encoded as one query value: "/" becomes %2F, the space %20 and "&" %26.
    // A bare "&" would end the value and cut the folder's name short.
    EXPECT_EQ(open::folder_deep_link(OpenHow::ClaudeCode, "/a b&c"), "claude://code/new?folder=%2Fa%20b%26c");
    EXPECT_EQ(open::folder_deep_link(OpenHow::ClaudeCowork, "/p"), "claude://cowork/new?folder=%2Fp");
    EXPECT_EQ(open::folder_deep_link(OpenHow::Codex, "/p"), "codex://threads/new?path=%2Fp");
    EXPECT_TRUE(open::is_folder_link_for("codex://threads/new?path=%2Fp", "/p"));
    // The link must carry the same folder, not just the right form: /q in place of /p is turned
    // down.
    EXPECT_FALSE(open::is_folder_link_for("codex://threads/new?path=%2Fq", "/p"));

    // The record holds a hash of the folder and not its path, so tests can check which folder was
    // handed over without the log spelling it out.
    EXPECT_EQ(open::folder_log_record("finder", OpenHow::Folder, open::FolderRequest {"/a.app", "/p"}),
        (Json {{"app", "finder"}, {"folder_fnv64", scanner::text::fnv1a64_hex("/p")}, {"how", "folder"},
            {"opener", "open_in"}}));
    std::string const link = "claude://cowork/new?folder=%2Fp";
    // For a link the record keeps its length, its form up to the "?" and a hash of the whole link,
    // so the folder in the query does not appear.
    EXPECT_EQ(open::folder_log_record("claude-cowork", OpenHow::ClaudeCowork, open::LinkRequest {"/a.app", "b", link}),
        (Json {{"app", "claude-cowork"}, {"bytes", link.size()}, {"form", "claude://cowork/new"}, {"how", "claude-cowork"},
            {"opener", "open_in"}, {"url_fnv64", scanner::text::fnv1a64_hex(link)}}));
}

TEST(OpenInCommands, TheListIsReadReorderedAndSaved)
{
    TestRun run;
    auto view = *run.call("open_in_get", {{"refresh", true}});
    EXPECT_EQ(ids_of(view), (std::vector<std::string> {"finder", "claude-code", "claude-cowork", "codex",
                                "antigravity-ide", "vscode", "cursor", "zed", "terminal"}));
    EXPECT_EQ(view["apps"][0]["name"], "file manager") << "a test run has no desktop entries to name them";
    EXPECT_EQ(view["apps"][0]["note"], "Opens the folder");
    EXPECT_EQ(view["apps"][8]["name"], "terminal");
    EXPECT_TRUE(view["standin"]);
    EXPECT_FALSE(view["apps"][0].contains("icon")) << "a test run draws no icons";

    // The page sends the order, the hidden apps and the default, and also tries to slip in an
    // added app, which has to be left out of what is saved.
    auto saved = *run.call("open_in_set",
        {{"prefs", {{"order", {"zed", "finder"}}, {"hidden", {"codex"}}, {"default", "zed"},
                       {"added", {{{"id", "app:x"}, {"name", "X"}, {"path", "/x.desktop"}, {"bundle", "x"}}}}}}});
    EXPECT_EQ(ids_of(saved)[0], "zed");
    EXPECT_EQ(saved["default"], "zed");
    // A hidden app still counts as being in the list: nine apps, with codex hidden, leave eight
    // shown.
    EXPECT_TRUE(has_line(run.app, "open in: saved (9 apps, 8 shown)"));
    auto const file = Json::parse(TestRun::read_all(run.tree.path("root/data/open-in.json")));
    // The file keeps the two ids as the page sent them and is not filled up with the other seven.
    EXPECT_EQ(file["order"], (Json {"zed", "finder"}));
    // Accepts both a file without the member and one with an empty list.
    EXPECT_FALSE(file.contains("added") && !file["added"].empty()) << "the page cannot add apps this way";
    EXPECT_EQ(run.refusal("open_in_remove", {{"id", "finder"}}), "Only an app you added can be removed.");
    // rfind from position 0 tests the beginning only, so the explanation after the argument's name
    // may change.
    EXPECT_EQ(run.refusal("open_in_get", {{"refresh", "yes"}}).rfind("invalid args `refresh`", 0), 0u);
}

TEST(OpenInCommands, AppsAreAddedThroughTheChooserAndRemovedAgain)
{
    TestRun run;
    // Closing the chooser without a choice is an ordinary answer with `canceled` set, not a
    // refusal.
    EXPECT_TRUE((*run.call("open_in_add"))["canceled"]) << "nothing chosen";

    (void)run.call("debug_open_in", {{"action", "fake-app"}, {"text", nullptr}});
    auto added = *run.call("open_in_add");
    EXPECT_EQ(added["added"], "app:com.example.editor");
    EXPECT_EQ(added["name"], "Example Editor");
    EXPECT_TRUE(has_line(run.app, "open in: an app was added"));
    (void)run.call("debug_open_in", {{"action", "fake-app-nofolder"}, {"text", nullptr}});
    EXPECT_EQ((*run.call("open_in_add"))["added"], "app:com.example.viewer");
    auto const file = Json::parse(TestRun::read_all(run.tree.path("root/data/open-in.json")));
    // The second app's entry does not say it opens folders; it is added all the same, and the file
    // records that.
    EXPECT_EQ(file["added"][1]["folders"], false);

    // Hidden, then chosen again: shown again, where it was.
    (void)run.call("open_in_set", {{"prefs", {{"order", Json::array()}, {"hidden", {"app:com.example.editor"}},
                                                 {"default", "app:com.example.editor"}}}});
    (void)run.call("debug_open_in", {{"action", "fake-app"}, {"text", nullptr}});
    auto again = *run.call("open_in_add");
    // Nine built-in apps and two added ones make 11. A twelfth would mean that choosing the editor
    // again had added it twice.
    EXPECT_EQ(ids_of(again["view"]).size(), 11u);
    // Choosing a hidden app again brings it back into view, so no app may be left hidden here.
    EXPECT_TRUE(std::ranges::all_of(again["view"]["apps"], [](Json const& app) { return app["shown"] == true; }));

    auto removed = *run.call("open_in_remove", {{"id", "app:com.example.editor"}});
    EXPECT_EQ(ids_of(removed).size(), 10u);
    EXPECT_EQ(removed["default"], "finder") << "the removed default goes with it";

    // A valid entry whose name differs from the built-in apps' names, so a match below can come
    // only from the file's name.
    std::string const entry = "[Desktop Entry]\nType=Application\nName=Mine\n";
    struct Case {
        std::string path;
        std::string answer;
    };
    auto const zed = run.tree.write("apps/dev.zed.Zed.desktop", entry);
    auto const claude = run.tree.write("apps/com.anthropic.claudefordesktop.desktop", entry);
    auto const link = run.tree.write("apps/link.desktop", "[Desktop Entry]\nType=Link\n");
    // The order of the checks shows in the answers. apps/Tool does not exist either, yet it gets
    // the answer about the path's form, which is tested before the file is looked for. Then come a
    // missing file, an entry that is not an application, and apps the list already has, which are
    // named as the list names them and not "Mine".
    std::vector<Case> const cases = {
        {run.tree.path("apps/Tool"), "Choose an app."},
        {run.tree.path("apps/a\nb.desktop"), "Choose an app."},
        {run.tree.path("apps/missing.desktop"), "That is not an app."},
        {link, "That app's information could not be read."},
        {zed, "Zed is already in the list."},
        {claude, "Claude Code is already in the list."},
    };
    for (auto const& [path, answer] : cases) {
        run.choose(path);
        EXPECT_EQ(run.refusal("open_in_add"), answer) << path;
    }
}

TEST(OpenInCommands, NoMoreThanThirtyAddedApps)
{
    TestRun run;
    Json added = Json::array();
    // The thirty are written to the file in one go and not chosen one by one; each needs its own
    // bundle so that they count as thirty different apps.
    for (int n = 0; n < 30; ++n) {
        auto const bundle = "com.example.app" + std::to_string(n);
        added.push_back({{"id", "app:" + bundle}, {"name", "App"}, {"path", "/apps/" + bundle + ".desktop"},
            {"bundle", bundle}});
    }
    (void)run.call("debug_open_in",
        {{"action", "write"}, {"text", Json {{"version", 1}, {"order", Json::array()}, {"added", added}}.dump()}});
    (void)run.call("debug_open_in", {{"action", "fake-app"}, {"text", nullptr}});
    // The list is full, and the fake app is not among the thirty, so it would be number 31.
    EXPECT_EQ(run.refusal("open_in_add"), "That is as many apps as can be added.");
    // app7 is already one of the thirty, so choosing it adds nothing to the count. The search for
    // an existing app therefore has to come before the limit is applied.
    run.choose(run.tree.write("apps/com.example.app7.desktop", "[Desktop Entry]\nType=Application\nName=Seven\n"));
    EXPECT_EQ((*run.call("open_in_add"))["added"], "app:com.example.app7") << "one of the thirty again";
}

TEST(OpenInCommands, TheTestHookWritesRemovesAndTellsTheBlur)
{
    TestRun run;
    auto written = *run.call("debug_open_in", {{"action", "write"}, {"text", "{not json"}});
    // The hook writes the text as it is, without checking it, which is how a damaged file can be
    // planted.
    EXPECT_EQ(written, (Json {{"files", {"open-in.json"}}, {"text", "{not json"}}));
    EXPECT_NE((*run.call("open_in_get"))["note"], "") << "a damaged file is said to be";
    EXPECT_EQ(*run.call("debug_open_in", {{"action", "remove"}, {"text", nullptr}}),
        (Json {{"files", Json::array()}, {"text", nullptr}}));
    // Losing focus hides the pop-down when it is attached and no chooser is open; this is the
    // plain case.
    EXPECT_EQ(*run.call("debug_open_in", {{"action", "blur"}, {"text", nullptr}}),
        (Json {{"attached", true}, {"choosing", false}, {"hides", true}}));
    // The flag is set through a free function and not through this run's app, so it has to be put
    // back below or later tests in the same process would find a chooser open.
    lib::set_chooser_open(true);
    EXPECT_EQ(*run.call("debug_open_in", {{"action", "blur"}, {"text", nullptr}}),
        (Json {{"attached", true}, {"choosing", true}, {"hides", false}}))
        << "a chooser keeps the docked pop-down up";
    lib::set_chooser_open(false);
    EXPECT_EQ(run.refusal("debug_open_in", {{"action", "dance"}, {"text", nullptr}}), "unknown action");

    TempTree tree;
    // The configuration and cache folders point into the temporary tree, since a real run would
    // otherwise use those of the person running the tests.
    TestApp real({.mode = config::RunMode::Real,
        .environment = {{"HOME", tree.path("home")}, {"XDG_CONFIG_HOME", tree.path("config")},
            {"XDG_CACHE_HOME", tree.path("cache")}}});
    ASSERT_TRUE(real.start());
    EXPECT_EQ(TestApp::answer_text(real.invoke("debug_open_in", {{"action", "files"}})), "refused: only in a test run");
}

TEST(OpenProjectIn, AFakeRunHandsTheFolderToTheFakeLog)
{
    TestRun run;
    // The space and the "&" make the folder's name one that must be encoded in a link but passed
    // unchanged as a plain folder.
    auto const root = run.tree.mkdir("work/my project&co");
    // The answer is the app's display name, not its id.
    EXPECT_EQ(*run.call("open_project_in", {{"root", root}, {"id", "finder"}}), "file manager");
    EXPECT_EQ(*run.call("open_project_in", {{"root", root}, {"id", "codex"}}), "Codex");
    // The root is taken as given: a folder this run neither created nor scanned is answered too.
    EXPECT_EQ(*run.call("open_project_in", {{"root", "/never/scanned"}, {"id", "claude-cowork"}}), "Claude Cowork");
    auto const link = open::folder_deep_link(open_in_prefs::OpenHow::Codex, root).value();
    // The log has one JSON object per line, in the order of the calls. The library writes members
    // sorted by name, so the third line, spelled out by hand, must list them in that order as
    // well.
    EXPECT_EQ(run.fake_log(),
        Json({{"app", "finder"}, {"folder_fnv64", scanner::text::fnv1a64_hex(root)}, {"how", "folder"},
                 {"opener", "open_in"}})
                .dump()
            + "\n"
            + Json({{"app", "codex"}, {"bytes", link.size()}, {"form", "codex://threads/new"}, {"how", "codex"},
                       {"opener", "open_in"}, {"url_fnv64", scanner::text::fnv1a64_hex(link)}})
                  .dump()
            + "\n" + R"({"app":"claude-cowork","bytes":)"
            + std::to_string(open::folder_deep_link(open_in_prefs::OpenHow::ClaudeCowork, "/never/scanned")->size())
            + R"(,"form":"claude://cowork/new","how":"claude-cowork","opener":"open_in","url_fnv64":")"
            + scanner::text::fnv1a64_hex(*open::folder_deep_link(open_in_prefs::OpenHow::ClaudeCowork, "/never/scanned"))
            + "\"}\n");
    EXPECT_TRUE(has_line(run.app, "open in: finder (folder), fake runner: nothing was really opened"));

    struct Case {
        std::string root;
        std::string id;
        std::string answer;
    };
    // "?" and the empty text both stand for a session without a folder. The last two are absolute
    // paths that are refused for their form: one begins with two slashes, the other climbs with
    // "..".
    std::vector<Case> const refusals = {
        {"?", "finder", "This session didn't record its folder."},
        {"", "finder", "This session didn't record its folder."},
        {root, "nope", "That app is not offered any more."},
        {"//server/share", "finder", "That folder cannot be opened."},
        {"/work/../etc", "finder", "That folder cannot be opened."},
    };
    for (auto const& [path, id, answer] : refusals)
        EXPECT_EQ(run.refusal("open_project_in", {{"root", path}, {"id", id}}), answer) << path << " " << id;
}

TEST(OpenInCommands, ARealRunAsksTheDesktopsChooser)
{
    TempTree tree;
    TestApp real({.mode = config::RunMode::Real,
        .environment = {{"HOME", tree.path("home")}, {"XDG_CONFIG_HOME", tree.path("config")},
            {"XDG_CACHE_HOME", tree.path("cache")}}});
    ASSERT_TRUE(real.start());
    // Parses the answer at once, so it suits calls that are answered; a refusal's text would make
    // the parse throw.
    auto const add = [&] { return Json::parse(TestApp::answer_text(real.invoke("open_in_add"))); };
    // Until an app is set, the headless chooser behaves as if the person had closed it.
    EXPECT_TRUE(add()["canceled"]) << "the person cancelled";
    auto const entry = tree.write("apps/org.example.Tool.desktop",
        "[Desktop Entry]\nType=Application\nName=Tool\nExec=tool %F\nMimeType=inode/directory;\n");
    // From here the headless chooser returns this entry, so the next call goes through the real
    // run's own reading of the file.
    real.platform().headless_choosers().set_app(entry);
    auto const added = add();
    EXPECT_EQ(added["added"], "app:org.example.Tool");
    EXPECT_EQ(added["name"], "Tool");
    // A real run lists the built-in apps it finds installed, unlike a test run with its fixed
    // nine, so the added app stands alone.
    ASSERT_EQ(added["view"]["apps"].size(), 1u) << "no built-in app is installed here";
    // The member is there but null, as no icon was found for this entry; in a test run the member
    // is missing altogether.
    EXPECT_EQ(added["view"]["apps"][0]["icon"], nullptr) << "outside test runs every app has an icon member";
    (void)real.invoke("open_in_add", Json::object(), std::string("welcome"));
    // Three calls were made: the cancelled one and the one that added Tool came from the main
    // window by default, and the last named "welcome" as its window.
    EXPECT_EQ(real.platform().headless_choosers().askers(), (std::vector<std::string> {"main", "main", "welcome"}))
        << "the chooser belongs to the window that asked";
}
