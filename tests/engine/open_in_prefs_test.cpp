/*
 * Tests how the apps offered for opening a folder are found, read from a preferences file, listed
 * and saved. A probe maps a bundle to a path, builtin_apps turns the hits into a list, and the
 * Store helper puts that list beside a file path in an OpenInStore. prefs::view merges the list
 * with the preferences into JSON, while the store holds the load state and the preferences behind
 * it. Tests that look at those two call view first, and the last test hands the state on to the
 * save. Files are written to a TempTree, apart from the user's own.
 */
#include "engine/service/open_in/open_in_prefs.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorna {
namespace {

using nlohmann::json;
using store::FileLoadState;
namespace prefs = open_in_prefs;

// The subscripts act on const JSON, where nlohmann requires the key to exist. A view without
// "apps", or an app without "id", breaks that precondition rather than giving a shorter list.
std::vector<std::string> ids_of(json const& view)
{
    std::vector<std::string> ids;
    for (auto const& app : view["apps"])
        ids.push_back(app["id"]);
    return ids;
}

// A store whose probe found the built-in apps as a test run would.
struct Store {
    // With standin true, an added app is listed without its path having to exist. Passing false
    // makes the view look for that path on disk.
    explicit Store(std::string path, bool standin = true)
    {
        store.path = std::move(path);
        prefs::store_app_list(store, prefs::builtin_apps(prefs::standin_app_path), standin);
    }
    prefs::OpenInStore store;
};

// An empty path is derived from the bundle: "org.gimp.GIMP" becomes
// "/usr/share/applications/org.gimp.GIMP.desktop". No "folders" key is written, so a test that
// needs one builds its entry by hand.
json added(std::string bundle, std::string path = "", std::string name = "Tool")
{
    if (path.empty())
        path = "/usr/share/applications/" + bundle + ".desktop";
    return json {{"bundle", bundle}, {"path", path}, {"name", name}};
}

TEST(OpenInPrefs, TheBuiltInTableAndTheStandInProbe)
{
    auto table = prefs::builtin_table();
    // The indexes below depend on this size, hence the assertion that stops the test. The tenth
    // row, "iterm", is the one missing from the nine found apps.
    ASSERT_EQ(table.size(), 10u);
    EXPECT_EQ(table[0].id, "finder");
    EXPECT_EQ(table[9].id, "iterm");
    auto found = prefs::builtin_apps(prefs::standin_app_path);
    ASSERT_EQ(found.size(), 9u) << "the Claude identifier is probed for both of its rows; the row without an entry is "
                                   "never offered, whatever the probe says";
    EXPECT_EQ(found[1].path, "/Applications/Claude.app");
    EXPECT_EQ(found[5].path, "/Applications/Visual Studio Code.app");
    EXPECT_EQ(found.back().id, "terminal");
    std::vector<std::string> names;
    for (auto const& app : found)
        names.push_back(app.name);
    EXPECT_EQ(names, (std::vector<std::string> {"file manager", "Claude Code", "Claude Cowork", "Codex",
                         "Antigravity IDE", "Visual Studio Code", "Cursor", "Zed", "terminal"}))
        << "without desktop entries the file manager and the terminal go by the plain words";
    EXPECT_EQ(found[0].note, "Opens the folder");
    EXPECT_EQ(prefs::standin_app_path("org.example.other"), std::nullopt);

    // Only places that are an app or a desktop entry count as found.
    auto only_code = prefs::builtin_apps([](std::string_view bundle) -> std::optional<std::string> {
        // The first answer ends in ".desktop" and is accepted. The second comes for a known bundle
        // too, but a plain program path is neither an app nor a desktop entry, so that row is
        // dropped.
        if (bundle == "com.microsoft.VSCode")
            return "/usr/share/applications/code.desktop";
        if (bundle == "dev.zed.Zed")
            return "/usr/bin/zed";
        return std::nullopt;
    });
    ASSERT_EQ(only_code.size(), 1u);
    EXPECT_EQ(only_code[0].id, "vscode");
}

TEST(OpenInPrefs, BuiltInAppsAreFoundByTheirDesktopEntries)
{
    testing::TempTree tree;
    auto env = [&](std::string_view name) -> std::optional<std::string> {
        // Other variables count as unset, so the user's folder falls back to ".local/share" under
        // the home passed in. The "relative" piece has to vanish from the result, since it is not
        // an absolute path.
        if (name == "XDG_DATA_DIRS")
            return tree.path("usr/share") + ":relative:" + tree.path("opt/share");
        return std::nullopt;
    };
    auto folders = prefs::application_folders(env, "/home/me");
    EXPECT_EQ(folders, (std::vector<std::string> {"/home/me/.local/share/applications",
                           tree.path("usr/share/applications"), tree.path("opt/share/applications")}));
    // A bare group header is enough here, because an entry is found by its file name. The one
    // "claude-desktop.desktop" serves two rows, which is how three files give four ids.
    tree.write("usr/share/applications/code.desktop", "[Desktop Entry]\n");
    tree.write("opt/share/applications/dev.zed.Zed.desktop", "[Desktop Entry]\n");
    tree.write("usr/share/applications/claude-desktop.desktop", "[Desktop Entry]\n");
    tree.mkdir("usr/share/applications/cursor.desktop"); // a folder is no entry
    auto found = prefs::builtin_apps(prefs::desktop_entry_probe(folders));
    std::vector<std::string> ids;
    for (auto const& app : found)
        ids.push_back(app.id);
    EXPECT_EQ(ids, (std::vector<std::string> {"claude-code", "claude-cowork", "vscode", "zed"}));
    EXPECT_EQ(found[3].path, tree.path("opt/share/applications/dev.zed.Zed.desktop"));
    EXPECT_EQ(prefs::desktop_entry_probe(folders)("org.example.tool"), std::nullopt);
}

TEST(OpenInPrefs, AppsGivenTheFolderAreNamedByTheirDesktopEntries)
{
    testing::TempTree tree;
    auto const folders = std::vector<std::string> {tree.path("home/.local/share/applications")};
    // Puts the main group's header before the given keys, so text in keys may also open a further
    // group, as the "code.desktop" entry does.
    auto write = [&](std::string const& file, std::string const& keys) {
        tree.write("home/.local/share/applications/" + file, "[Desktop Entry]\nType=Application\n" + keys);
    };
    // The translated Name[de] comes first on purpose: the plain Name has to win although it is the
    // later line.
    write("thunar.desktop", "Name[de]=Thunar-Dateiverwaltung\nName=Thunar File Manager\nIcon=org.xfce.thunar\n");
    // Outer blanks go and inner runs shrink to one space, giving "Xfce Terminal".
    write("xfce4-terminal.desktop", "Name=  Xfce   Terminal \n");
    // The second Name belongs to an action's group. A reader that ran past the group's end would
    // call the app "New Window".
    write("code.desktop", "Name=Code - OSS\n[Desktop Action new-window]\nName=New Window\n");
    write("claude-desktop.desktop", "Name=Claude\n");
    write("dev.zed.Zed.desktop", "Exec=zed %U\n");
    auto found = prefs::builtin_apps(prefs::desktop_entry_probe(folders));
    std::vector<std::string> names;
    for (auto const& app : found)
        names.push_back(app.id + "=" + app.name);
    EXPECT_EQ(names, (std::vector<std::string> {"finder=Thunar File Manager", "claude-code=Claude Code",
                         "claude-cowork=Claude Cowork", "vscode=Code - OSS", "zed=Zed", "terminal=Xfce Terminal"}))
        << "an app given the folder goes by its entry's name; a link keeps naming what it starts; an entry "
           "without a name leaves the label";

    // An entry that names nothing: the plain words again.
    std::filesystem::remove(tree.path("home/.local/share/applications/thunar.desktop"));
    // With both named entries gone, the file manager and terminal rows can be found only through
    // the two nameless entries written next.
    std::filesystem::remove(tree.path("home/.local/share/applications/xfce4-terminal.desktop"));
    write("nemo.desktop", "Name=\n");
    write("debian-xterm.desktop", "Comment=standard terminal emulator\n");
    found = prefs::builtin_apps(prefs::desktop_entry_probe(folders));
    // Guards front() and back(), which are undefined on an empty vector, and makes sure they are
    // two different apps.
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found.front().name, "file manager");
    EXPECT_EQ(found.back().name, "terminal");
}

// Bad entries are skipped one by one without losing the good ones around them: of the nine pushed
// here, the first and the "org.d" object survive.
TEST(OpenInPrefs, AddedAppsAreReadLeniently)
{
    json file = {{"added", json::array()}};
    auto& list = file["added"];
    list.push_back(added("org.gimp.GIMP"));
    list.push_back(added("com.apple.finder"));                           // built in
    list.push_back(added("org.a", "/Applications/../X.app"));            // a ".." piece
    list.push_back(added("org.b", "/opt/b/bin/b"));                      // not an app
    list.push_back(added("org.c", "", "   "));                           // no name
    list.push_back(added("org.gimp.GIMP", "/opt/other/gimp.desktop"));   // the same bundle again
    list.push_back(added("bad bundle"));
    // The id is built from the bundle, giving "app:org.d", so the "id" in the file has no say and
    // is not kept. The unknown "later" key is carried in extra.
    list.push_back(json {{"bundle", "org.d"}, {"path", "/Applications/D.app"}, {"name", "D"}, {"folders", false},
        {"id", "ignored"}, {"later", 1}});
    list.push_back(5);
    auto read = prefs::from_json(file);
    ASSERT_EQ(read.added.size(), 2u);
    EXPECT_EQ(read.added[0].id, "app:org.gimp.GIMP");
    EXPECT_EQ(read.added[1].id, "app:org.d");
    EXPECT_FALSE(read.added[1].folders);
    EXPECT_EQ(read.added[1].extra, json::parse(R"({"later":1})"));

    json many = {{"added", json::array()}};
    // These entries are valid and distinct, so the limit of 30 is the reason the 31st is missing.
    for (int n = 0; n < 31; ++n)
        many["added"].push_back(added("org.tool" + std::to_string(n)));
    EXPECT_EQ(prefs::from_json(many).added.size(), 30u);
}

TEST(OpenInPrefs, NamesAndIds)
{
    // A tab counts as a blank and becomes a space, whereas the control character U+0081 below
    // disappears without leaving one. A name with nothing left is nullopt, not an empty string.
    EXPECT_EQ(prefs::clean_app_name("Visual\tStudio  Code"), "Visual Studio Code");
    EXPECT_EQ(prefs::clean_app_name(std::string(70, 'n')), std::string(60, 'n'));
    EXPECT_EQ(prefs::clean_app_name("Te\u0081st"), "Test");
    EXPECT_EQ(prefs::clean_app_name(" \n "), std::nullopt);
    EXPECT_TRUE(prefs::has_control_chars("a\u009fb"));
    EXPECT_FALSE(prefs::has_control_chars("caf\u00e9"));
    // The repeated "zed" is kept once, while the id with a blank and the number are dropped. A
    // malformed default becomes nullopt.
    auto read = prefs::from_json(json::parse(R"({"order":["zed","zed","bad id!",5,"finder"],"default":"no way"})"));
    EXPECT_EQ(read.order, (std::vector<std::string> {"zed", "finder"}));
    EXPECT_EQ(read.default_app, std::nullopt);
}

TEST(OpenInPrefs, LoadStates)
{
    // A nullopt text means that no file is written, which is a different case from a file with bad
    // content.
    struct Case {
        std::optional<std::string> text;
        FileLoadState state;
        std::string note;
        bool save;
    };
    // The version must be an integer by type: nlohmann compares 1.0 and 1 as equal, so comparing
    // values would not tell them apart. "[]" parses but is no object, and ends up like the broken
    // "{". Saving is refused just for the newer version, whose content this code may not know.
    std::vector<Case> const cases = {
        {std::nullopt, FileLoadState::Absent, "", true},
        {R"({"version":1,"order":[],"hidden":[],"added":[]})", FileLoadState::Whole, "", true},
        {R"({"version":1,"order":["a","a"],"hidden":[],"added":[]})", FileLoadState::ReadInPart,
            std::string(prefs::kNoteDamaged), true},
        {R"({"version":"1","order":[],"hidden":[],"added":[]})", FileLoadState::ReadInPart,
            std::string(prefs::kNoteDamaged), true},
        {R"({"version":1.0,"order":[],"hidden":[],"added":[]})", FileLoadState::ReadInPart,
            std::string(prefs::kNoteDamaged), true},
        {R"({"version":1,"order":[],"hidden":[],"added":[{"bundle":"org.x","path":"/x.desktop","name":"X","folders":true}]})",
            FileLoadState::ReadInPart, std::string(prefs::kNoteDamaged), true},
        {R"({"version":2,"order":["zed"]})", FileLoadState::Newer, std::string(prefs::kNoteNewer), false},
        {"[]", FileLoadState::Unreadable, std::string(prefs::kNoteDamaged), true},
        {"{", FileLoadState::Unreadable, std::string(prefs::kNoteDamaged), true},
    };
    for (auto const& c : cases) {
        testing::TempTree tree;
        if (c.text)
            tree.write("open-in.json", *c.text);
        // A fresh tree for each case keeps one case's file out of the next. The state is checked
        // after view has run.
        Store s(tree.path("open-in.json"));
        auto view = prefs::view(s.store);
        EXPECT_EQ(s.store.state, c.state) << c.text.value_or("(none)");
        EXPECT_EQ(view["note"], c.note) << c.text.value_or("(none)");
        EXPECT_EQ(view["save"], c.save) << c.text.value_or("(none)");
    }
}

TEST(OpenInPrefs, TheViewOrdersHidesAndPicksTheDefault)
{
    testing::TempTree tree;
    // nlohmann makes an object of a brace list only if every element is a pair that starts with a
    // string. The lists of ids and the list holding one object therefore become arrays.
    tree.write("open-in.json", json {{"version", 1}, {"order", {"zed", "app:org.gimp.GIMP", "finder"}},
        {"hidden", {"zed"}}, {"default", "zed"}, {"added", {added("org.gimp.GIMP")}}}.dump());
    Store s(tree.path("open-in.json"));
    auto view = prefs::view(s.store);
    auto ids = ids_of(view);
    // Nine built-ins and one added app. The ids named in "order" come first and the others follow
    // in table order, so "claude-code" is fourth.
    ASSERT_EQ(ids.size(), 10u);
    EXPECT_EQ((std::vector<std::string>(ids.begin(), ids.begin() + 4)),
        (std::vector<std::string> {"zed", "app:org.gimp.GIMP", "finder", "claude-code"}));
    EXPECT_EQ(view["apps"][0]["shown"], false);
    EXPECT_EQ(view["default"], "app:org.gimp.GIMP") << "a hidden default gives way to the first shown app";
    EXPECT_EQ(view["apps"][1], json::parse(R"({"id":"app:org.gimp.GIMP","name":"Tool","how":"folder",
      "note":"Added by you: opens the folder","added":true,"shown":true})"));
    EXPECT_EQ(view["apps"][4]["how"], "claude-cowork");
    EXPECT_EQ(view["standin"], true);
    // Hiding an app takes it off the shown list but does not stop a lookup by id.
    ASSERT_TRUE(prefs::find_app(s.store, "zed"));
    EXPECT_EQ(prefs::find_app(s.store, "zed")->path, "/Applications/Zed.app");

    // Outside a test run an added app that is gone is left out, not forgotten.
    Store real(tree.path("open-in.json"), false);
    EXPECT_EQ(ids_of(prefs::view(real.store)).size(), 9u);
    EXPECT_EQ(real.store.prefs.added.size(), 1u);
    auto entry = tree.write("apps/tool.desktop", "[Desktop Entry]\n");
    // This edit is in memory only, so the next view must work from the store's preferences.
    // Rereading the unchanged file would bring back the old path.
    real.store.prefs.added[0].path = entry;
    EXPECT_EQ(ids_of(prefs::view(real.store)).size(), 10u);

    s.store.prefs.hidden = {"finder", "claude-code", "claude-cowork", "codex", "antigravity-ide", "vscode", "cursor",
        "zed", "terminal", "iterm", "app:org.gimp.GIMP"};
    // With every listed app hidden there is nothing to fall back on, and the default is JSON null.
    EXPECT_TRUE(prefs::view(s.store)["default"].is_null());

    // A file that chose the terminal app with no build here reads whole and
    // keeps it; the list offers the others.
    auto const kept = tree.write("kept/open-in.json", json {{"version", 1}, {"order", {"iterm", "zed"}},
        {"hidden", json::array()}, {"default", "iterm"}, {"added", json::array()}}.dump());
    Store k(kept);
    auto const kept_view = prefs::view(k.store);
    EXPECT_EQ(kept_view["default"], "zed");
    EXPECT_EQ(ids_of(kept_view)[0], "zed");
    // An id with no app behind it is not damage. It is passed over in the view but stays in the
    // preferences, so a save does not lose the choice.
    EXPECT_EQ(k.store.state, FileLoadState::Whole);
    EXPECT_EQ(prefs::to_json(k.store.prefs), json::parse(vorna::testing::read_all(kept))) << "written back as read";
}

TEST(OpenInPrefs, SavesSortedAndKeepsTheDamagedFileAside)
{
    testing::TempTree tree;
    auto path = tree.write("open-in.json", "[]");
    Store s(path);
    // Called for its effect on the store: the state passed to the save below has to reflect the
    // "[]" on disk.
    prefs::view(s.store);
    prefs::OpenInPrefs changed;
    changed.order = {"zed"};
    changed.default_app = "zed";
    changed.extra = json {{"future", true}};
    // Going through from_json gives the app the same derived fields as a reload, which the final
    // comparison needs.
    changed.added.push_back(prefs::from_json(json {{"added", {added("org.gimp.GIMP")}}}).added[0]);
    // The time is passed in so that the file name can be predicted: 1,700,000,000 seconds is
    // 2023-11-14 22:13:20 UTC, the stamp in the expected name.
    auto saved = prefs::save_open_in_prefs(path, changed, s.store.state, 1'700'000'000.0);
    ASSERT_TRUE(saved) << saved.error();
    // The result has two layers: the outer one tells whether the save worked, the inner one holds
    // the path of the file kept aside.
    ASSERT_TRUE(*saved);
    EXPECT_EQ(std::filesystem::path(**saved).filename(), "open-in.unreadable-20231114T221320Z-0.json");
    EXPECT_EQ(vorna::testing::read_all(**saved), "[]");
    auto text = vorna::testing::read_all(path);
    EXPECT_EQ(text.back(), '\n');
    // Quotes and colon are part of the search, so a key is found and not a value with the same
    // text.
    auto at = [&](std::string_view name) { return text.find("\"" + std::string(name) + "\":"); };
    EXPECT_LT(at("added"), at("default"));
    EXPECT_LT(at("default"), at("future"));
    EXPECT_LT(at("future"), at("hidden"));
    EXPECT_LT(at("hidden"), at("order"));
    EXPECT_LT(at("order"), at("version"));
    // The unknown "future" key is sorted in among the known ones and does not make the file count
    // as damaged.
    EXPECT_EQ(prefs::load_open_in_file(path).state, FileLoadState::Whole);
    EXPECT_EQ(prefs::load_open_in_file(path).prefs, changed);
}

} // namespace
} // namespace vorna
