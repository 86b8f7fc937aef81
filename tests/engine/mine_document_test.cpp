/*
 * Checks the document kept in mine.json, from the rules for single values up to saving over
 * whatever lies on disk. Input passes through from_json, which drops or tidies what breaks a rule,
 * and comes back through to_json or the text writers, which have to agree with each other byte for
 * byte. The file tests work through a MineStore, which carries the path, the load state, the
 * document and the saved texts from one call to the next. Each save depends on the state found
 * before it: a damaged file is set aside first, and a newer one is left unwritten.
 */
#include "engine/service/mine/mine.h"

#include "engine/foundations/store.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vorna {
namespace {

using nlohmann::json;
using store::FileLoadState;

// Reads a text and writes it out again, so that a test sees only what survives the rules. A
// malformed text throws in json::parse, before the code under test is reached.
json read_doc(std::string const& text)
{
    return mine::to_json(mine::from_json(json::parse(text)));
}

std::vector<std::string> names_in(std::string const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, and the tests compare names by position.
    std::ranges::sort(names);
    return names;
}

// Counts the copies of damaged files by the start of their names, leaving out mine.json and any
// other copy.
std::size_t asides_in(std::string const& folder)
{
    std::size_t count = 0;
    for (auto const& name : names_in(folder))
        count += name.starts_with("mine.unreadable-") ? 1 : 0;
    return count;
}

TEST(MineRules, TextRules)
{
    struct Case {
        std::string text;
        bool project_key;
        bool group_id;
    };
    // A project key may be up to 1024 long and may hold spaces, but no control characters; U+0085
    // is one of those, although UTF-8 writes it as two bytes above the ASCII range. A group id is
    // far narrower: it ends at 40 and takes neither a slash nor a space. Most texts are tested
    // close to one of these limits.
    std::vector<Case> const cases = {
        {"/home/a/code/site", true, false},
        {"", false, false},
        {std::string(1024, 'k'), true, false},
        {std::string(1025, 'k'), false, false},
        {"a\tb", false, false},
        {"a\u0085b", false, false},
        {"work_2-x", true, true},
        {std::string(40, 'g'), true, true},
        {std::string(41, 'g'), true, false},
        {"with space", true, false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(mine::is_project_key(c.text), c.project_key) << c.text.substr(0, 40);
        EXPECT_EQ(mine::is_group_id(c.text), c.group_id) << c.text.substr(0, 40);
    }
    // A symbol name with a capital, a leading digit or 33 characters is refused; hyphens inside it
    // are fine.
    EXPECT_TRUE(mine::ok_symbol("square-function"));
    EXPECT_FALSE(mine::ok_symbol("Rocket"));
    EXPECT_FALSE(mine::ok_symbol("2fa"));
    EXPECT_FALSE(mine::ok_symbol(std::string(33, 'a')));
}

TEST(MineRules, NamesAreTidiedAndCut)
{
    // Tabs, line breaks and runs of spaces each become one space, and the ends are trimmed.
    EXPECT_EQ(mine::tidy_name("  My\tlittle\n   site  ", 80), "My little site");
    EXPECT_EQ(mine::tidy_name(std::string(100, 'n'), 80), std::string(80, 'n'));
    // When nothing is left after trimming the result is none, not an empty name, which lets the
    // caller choose a name of its own.
    EXPECT_EQ(mine::tidy_name("     ", 80), std::nullopt);
    // The limit counts characters, not bytes: the three characters kept here take five bytes in
    // UTF-8, and none of them is cut in half.
    EXPECT_EQ(mine::tidy_name("\u00e9t\u00e9 " + std::string(60, 'x'), 3), "\u00e9t\u00e9");
}

TEST(MineRules, Icons)
{
    struct Case {
        std::string icon;
        std::optional<std::string> kept; // "s:..." or "e:..."
    };
    // A text under "s" decides alone: if it is no valid symbol, a good emoji beside it does not
    // help. An "s" that is not text, like 5, is passed over and "e" is used. The emoji must be a
    // single one as the reader sees it, so a skin tone, a joined family, a flag or a keycap counts
    // as one although it is several code points, and two rockets are refused.
    std::vector<Case> const cases = {
        {R"({"s":"rocket"})", "s:rocket"},
        {R"({"s":"Rocket","e":"🚀"})", std::nullopt},
        {R"({"s":"9lives"})", std::nullopt},
        {R"({"s":5,"e":"🚀"})", "e:🚀"},
        {R"({"e":"  🚀 "})", "e:🚀"},
        {R"({"e":"👍🏽"})", "e:👍🏽"},
        {R"({"e":"👨‍👩‍👧"})", "e:👨‍👩‍👧"},
        {R"({"e":"🚀🚀"})", std::nullopt},
        {R"({"e":"🔴"})", std::nullopt},
        {R"({"e":"🇫🇷"})", "e:🇫🇷"},
        {R"({"e":"1️⃣"})", "e:1️⃣"},
        {R"({"e":"1"})", std::nullopt},
        {R"({"e":"a"})", std::nullopt},
        {R"(["s","rocket"])", std::nullopt},
    };
    for (auto const& c : cases) {
        auto icon = mine::icon_from_json(json::parse(c.icon));
        std::optional<std::string> got;
        // The prefix puts the kind into the compared text, so a symbol taken for an emoji would
        // not pass.
        if (icon)
            got = (icon->kind == mine::MineIcon::Kind::Symbol ? "s:" : "e:") + icon->text;
        EXPECT_EQ(got, c.kept) << c.icon;
    }
}

TEST(MineRules, ColoursAndHues)
{
    struct Case {
        std::string record;
        json kept;
    };
    // A known colour name wins and the hue beside it goes; "Blue" with a capital is not known, so
    // the hue of 20 stays. A hue has to be an integer no higher than 359, which rules out 360, -1
    // and even 359.0. The refused hues come with a name because a record left with nothing would
    // vanish from the document.
    std::vector<Case> const cases = {
        {R"({"colour":"Blue","hue":20})", json {{"hue", 20}}},
        {R"({"colour":"sky","hue":200})", json {{"colour", "sky"}}},
        {R"({"hue":359})", json {{"hue", 359}}},
        {R"({"hue":360,"name":"n"})", json {{"name", "n"}}},
        {R"({"hue":20.5,"name":"n"})", json {{"name", "n"}}},
        {R"({"hue":359.0,"name":"n"})", json {{"name", "n"}}},
        {R"({"hue":-1,"name":"n"})", json {{"name", "n"}}},
    };
    for (auto const& c : cases) {
        auto doc = read_doc(R"({"projects":{"/p":)" + c.record + "}}");
        EXPECT_EQ(doc["projects"]["/p"], c.kept) << c.record;
    }
}

TEST(MineDocument, ProjectsAreLookedAtUpToTheCapInKeyOrder)
{
    json file = {{"projects", json::object()}};
    // The padding to five digits makes key order the same as number order, which the last check
    // depends on.
    for (int n = 0; n < 6000; ++n) {
        char key[16];
        std::snprintf(key, sizeof key, "/p%05d", n);
        // The first ten use up their places without being kept.
        file["projects"][key] = n < 10 ? json(5) : json {{"name", "x"}};
    }
    file["projects"]["\t/invalid"] = json {{"name", "x"}}; // sorts first, uses no place
    auto doc = mine::from_json(file);
    // Places go to the first 5000 valid keys, /p00000 to /p04999. Ten of them hold a number
    // instead of a record and are dropped, which leaves 4990. If the invalid key had used a place,
    // the last project would be /p04998.
    EXPECT_EQ(doc.projects.size(), 4990u);
    EXPECT_EQ(doc.projects.rbegin()->first, "/p04999");
}

TEST(MineDocument, GroupsKeepTheirFirstMembersAndIds)
{
    // The first "work" has no valid member, so it is dropped without claiming its id, and the
    // second one takes it. There the repeated "/a" is dropped and the name is trimmed. The third
    // "work" comes too late. "home" loses "/a", which already belongs to "work", and keeps its
    // colour over its hue.
    auto doc = read_doc(R"({
      "projects": {"/a": {"nogroup": true}, "/b": {"nogroup": true, "name": "B"}},
      "groups": [
        {"id": "work", "members": ["", 7]},
        {"id": "work", "name": "  Work  ", "members": ["/a", "/b", "/a"], "future": 1},
        {"id": "work", "members": ["/c"]},
        {"id": "home", "members": ["/a", "/c"], "colour": "slate", "hue": 4},
        {"id": "bad id", "members": ["/d"]},
        {"id": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "members": ["/f"]},
        {"id": "empty", "name": "   ", "members": ["/e"]}
      ]})");
    // An id that is too long is cut, but one with a space is refused along with its group. A name
    // that is missing or blank becomes "Group".
    EXPECT_EQ(doc["groups"], json::parse(R"([
      {"id": "work", "name": "Work", "members": ["/a", "/b"], "future": 1},
      {"id": "home", "name": "Group", "members": ["/c"], "colour": "slate"},
      {"id": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "name": "Group", "members": ["/f"]},
      {"id": "empty", "name": "Group", "members": ["/e"]}])"));
    // Grouped projects lose nogroup; a record left with nothing goes.
    EXPECT_EQ(doc["projects"], json::parse(R"({"/b": {"name": "B"}})"));
}

TEST(MineDocument, GroupAndMemberCaps)
{
    json file = {{"groups", json::array()}};
    for (int g = 0; g < 250; ++g)
        file["groups"].push_back({{"id", "g" + std::to_string(g)}, {"members", {"/m" + std::to_string(g)}}});
    // The first group already has /m0, so it holds 601 members before the cut to 500. The 250
    // groups are cut to 200, which makes g199 the last.
    for (int m = 0; m < 600; ++m)
        file["groups"][0]["members"].push_back("/big" + std::to_string(m));
    auto doc = mine::from_json(file);
    ASSERT_EQ(doc.groups.size(), 200u);
    EXPECT_EQ(doc.groups[0].members.size(), 500u);
    EXPECT_EQ(doc.groups[199].id, "g199");
}

TEST(MineDocument, PinsSwitchedOffGroupsAndRecentIcons)
{
    // Of these pins only "/a" and "g:work" survive: the second "/a" is a repeat, "bad id" is no
    // group id, "g:" names no group and 3 is not text.
    json file = json::parse(R"({"pins": ["/a", "/a", "g:work", "g:bad id", "g:", 3], "registry_off": ["x", "x", "y z"]})");
    file["registry_off"].push_back(std::string(45, 'r') + "a");
    file["pins"].push_back("g:" + std::string(40, 'w'));
    file["pins"].push_back("g:" + std::string(41, 'w')); // the same group, once cut
    file["recent_icons"] = json::array();
    // The remainder makes 28 different icons, and the last two pushed repeat icon-0 and icon-1.
    // The list stops at 24, so its last entry is icon-23.
    for (int n = 0; n < 30; ++n)
        file["recent_icons"].push_back({{"s", "icon-" + std::to_string(n % 28)}});
    auto doc = mine::from_json(file);
    EXPECT_EQ(doc.pins, (std::vector<std::string> {"/a", "g:work", "g:" + std::string(40, 'w')}));
    EXPECT_EQ(doc.registry_off, (std::vector<std::string> {"x", std::string(40, 'r')}))
        << "a registry id past the length the engine keeps is cut, not lost";
    ASSERT_EQ(doc.recent_icons.size(), 24u);
    EXPECT_EQ(doc.recent_icons[23].text, "icon-23");

    std::vector<json> many;
    // Enough different pins to go past the cap of 500.
    for (int n = 0; n < 600; ++n)
        many.push_back("/p" + std::to_string(n));
    EXPECT_EQ(mine::from_json(json {{"pins", many}}).pins.size(), 500u);
}

TEST(MineDocument, MarkerAndUnknownMembersSurvive)
{
    // Members the engine does not know are kept at each level: in the document, in a project and
    // in a group. A project with nothing but an unknown member still counts as having content.
    auto doc = read_doc(R"({"icons": "lucide", "later": {"x": 1},
      "projects": {"/a": {"soon": true}}, "groups": [{"id": "g", "members": ["/b"], "tag": "t"}]})");
    EXPECT_EQ(doc["icons"], "lucide");
    EXPECT_EQ(doc["later"], json::parse(R"({"x":1})"));
    EXPECT_EQ(doc["projects"]["/a"], json::parse(R"({"soon":true})"));
    EXPECT_EQ(doc["groups"][0]["tag"], "t");
    // The marker has to match exactly. Another spelling is dropped, and is not carried along as an
    // unknown member either.
    EXPECT_FALSE(read_doc(R"({"icons": "Lucide"})").contains("icons"));
    // A value that is not an object gives an empty document, not an error.
    EXPECT_EQ(mine::from_json(json::array()), mine::MineDocument {});
}

TEST(MineDocument, TheTextIsTheValueWritten)
{
    // The strings hold colons, commas, brackets, escaped quotes and a backslash, all of which look
    // like layout or the end of a string. A writer or layout stripper that lost track of being
    // inside a string would change them. Empty arrays and objects are included because the
    // indented form writes them without a line break.
    auto doc = mine::from_json(json::parse(R"({"icons":"lucide","zz":{"deep":[1,{"b":null,"a":"\u00e9\t","c":"x: [1, 2], \"y\" \\"}]},
      "aa":[],"pins":["/a","g:work"],"registry_off":["r"],"recent_icons":[{"s":"star"},{"e":"🚀"}],
      "projects":{"/a":{"name":"A \"q\"","hue":3,"icon":{"s":"rocket"},"x":{"y":{}}},"/b":{"colour":"sky","nogroup":true},
        "/c":{"name":"C","hue":359,"icon":{"e":"🚀"}},"/d":{"nogroup":true,"icon":{"s":"star"},"name":"D","colour":"blue"},
        "/\u00fc":{"later":[[]]}},
      "groups":[{"id":"work","name":"Work","members":["/c","/d"],"colour":"slate","note":{"k":[1,2]}}]})"));
    auto value = mine::to_json(doc);
    EXPECT_EQ(mine::document_text(doc, true), value.dump(2));
    EXPECT_EQ(mine::document_text(doc, false), value.dump());
    // Taking the layout out of the indented text must give exactly the compact text, with the
    // spaces inside strings left as they are.
    EXPECT_EQ(mine::without_layout(mine::document_text(doc, true)), value.dump());
    // The empty document takes the path on which no list has an entry.
    EXPECT_EQ(mine::document_text(mine::MineDocument {}, true), mine::to_json(mine::MineDocument {}).dump(2));
    for (auto state : {FileLoadState::Whole, FileLoadState::Newer})
        EXPECT_EQ(mine::view_text("/d/mine.json", doc, state, false),
            mine::view_json("/d/mine.json", doc, state, false).dump());
}

TEST(MineFile, LoadStates)
{
    struct Case {
        std::optional<std::string> text; // none: no file
        FileLoadState state;
        std::string note;
    };
    std::string const whole = R"({"version":1,"pins":["/a"],"projects":{"/a":{"name":"A"}},"groups":[],"registry_off":[]})";
    // Layout and key order do not matter to whether a file counts as whole. The version does: if
    // it is missing, 1.0 or the text "2", the file is read in part, and only an integer above the
    // known one makes it newer. Text that does not parse, or whose top level is not an object, is
    // unreadable.
    std::vector<Case> const cases = {
        {std::nullopt, FileLoadState::Absent, ""},
        {whole, FileLoadState::Whole, ""},
        {"{\n    \"registry_off\": [], \"groups\": [],\n \"projects\": {\"/a\": {\"name\": \"A\"}}, \"pins\": [\"/a\"], \"version\": 1}",
            FileLoadState::Whole, ""},
        {R"({"pins":["/a"],"projects":{"/a":{"name":"A"}},"groups":[],"registry_off":[]})", FileLoadState::ReadInPart,
            std::string(mine::kNoteReadInPart)},
        {R"({"version":1.0,"pins":[],"projects":{},"groups":[],"registry_off":[]})", FileLoadState::ReadInPart,
            std::string(mine::kNoteReadInPart)},
        {R"({"version":"2","pins":[],"projects":{},"groups":[],"registry_off":[]})", FileLoadState::ReadInPart,
            std::string(mine::kNoteReadInPart)},
        {R"({"version":2,"pins":["/a"]})", FileLoadState::Newer, std::string(mine::kNoteNewer)},
        {"[]", FileLoadState::Unreadable, std::string(mine::kNoteUnreadable)},
        {"{\"pins\": [", FileLoadState::Unreadable, std::string(mine::kNoteUnreadable)},
        {"null", FileLoadState::Unreadable, std::string(mine::kNoteUnreadable)},
    };
    for (auto const& c : cases) {
        testing::TempTree tree;
        auto path = tree.path("mine.json");
        if (c.text)
            tree.write("mine.json", *c.text);
        mine::MineStore store;
        store.path = path;
        // The store has only its path so far; taking the snapshot is what reads the file and fills
        // in the state checked below.
        auto view = mine::snapshot(store);
        EXPECT_EQ(store.state, c.state) << c.text.value_or("(none)");
        EXPECT_EQ(view["note"], c.note) << c.text.value_or("(none)");
        // Only a newer file makes the view say that changes are not saved, since it is the one
        // state in which the file will not be written.
        EXPECT_EQ(view["saved"], c.state != FileLoadState::Newer);
        if (c.state == FileLoadState::Newer) {
            EXPECT_EQ(view["doc"]["pins"], json::array({"/a"})) << "a newer file is still shown";
        }
    }
}

TEST(MineFile, TheViewHasItsMembers)
{
    mine::MineStore store;
    store.path = "/nowhere/mine.json";
    auto view = mine::snapshot(store);
    // The whole view is compared, so a member added, lost or renamed fails here. An absent file
    // gives an empty document and no note.
    EXPECT_EQ(view, json::parse(R"({"colors":["blue","sky","indigo","violet","slate"],
      "doc":{"version":1,"pins":[],"projects":{},"groups":[],"registry_off":[]},
      "file":"/nowhere/mine.json","groups":true,"note":"","on":true,"saved":true,"version":1})"));
}

TEST(MineSave, SavesWithSortedKeysAndKeepsADamagedFileAsideOnce)
{
    testing::TempTree tree;
    // There is no version in this text, so it counts as read in part, which is enough for the save
    // to set it aside.
    auto path = tree.write("mine.json", R"({"pins":["/a"],"mystery":1})");
    mine::MineStore store;
    store.path = path;
    auto page = json::parse(R"({"pins":["/b"],"projects":{"/b":{"name":"B"}},"added_by_page":1})");
    // The save reads the file first, as this store has not looked at it yet. That is how "mystery"
    // gets into the saved text although the page never sent it, while the page's own unknown
    // "added_by_page" is left out.
    ASSERT_TRUE(mine::replace_document(store, page, 1'700'000'000.0));
    EXPECT_EQ(testing::read_all(path),
        "{\n  \"groups\": [],\n  \"mystery\": 1,\n  \"pins\": [\n    \"/b\"\n  ],\n  \"projects\": {\n    \"/b\": {\n"
        "      \"name\": \"B\"\n    }\n  },\n  \"registry_off\": [],\n  \"version\": 1\n}\n");
    EXPECT_EQ(mine::snapshot(store)["note"], mine::kNoteKeptAside);
    auto names = names_in(tree.root());
    ASSERT_EQ(names.size(), 2u);
    // The name carries the time passed to the save, in UTC, and a number that starts at 0. It
    // sorts after mine.json, which is why it is the second name.
    EXPECT_EQ(names[1], "mine.unreadable-20231114T221320Z-0.json");
    EXPECT_EQ(testing::read_all(tree.path(names[1])), R"({"pins":["/a"],"mystery":1})");

    // The first save left a whole file behind, so now there is nothing damaged to keep.
    ASSERT_TRUE(mine::replace_document(store, page, 1'700'000'001.0));
    EXPECT_EQ(asides_in(tree.root()), 1u) << "only the first save keeps the damaged file aside";
    // The view after a save is the one the document itself writes.
    EXPECT_EQ(mine::snapshot_text(store), mine::snapshot(store).dump());
    // The text " a : b " has the same spaces and colon as the layout, and has to come through the
    // view unchanged.
    ASSERT_TRUE(mine::replace_document(store, json::parse(R"({"pins":["/c"],"projects":{"/c":{"x":" a : b "}}})"), 2.0));
    EXPECT_EQ(mine::snapshot_text(store), mine::snapshot(store).dump());
}

// A save after a change writes what writing the whole document afresh
// writes, file and view, for every kind of change, one after another over
// the same store: most change one record, and write that record alone.
TEST(MineSave, EachChangeWritesWhatAWholeWriteWrites)
{
    testing::TempTree tree;
    mine::MineStore store;
    store.path = tree.path("mine.json");
    auto doc = json::parse(R"({"pins":["/a"],"projects":{"/a":{"name":"A"},"/b":{"name":"B","colour":"sky"},
        "/c":{"nogroup":true},"/d":{"hue":4,"later":{"k":[1,"x: y"]}}},"groups":[{"id":"work","name":"Work","members":["/d"]}]})");
    using Change = std::function<void(json&)>;
    // The order matters, because each change works on the result of those before it: "record
    // cleared" needs the /bb added just above it. /bb sorts between /b and /c, so adding it moves
    // the places of the records behind it, and so does a name of a different length.
    std::vector<std::pair<char const*, Change>> const changes = {
        {"first save", [](json&) {}},
        {"name", [](json& d) { d["projects"]["/a"]["name"] = "Alpha \"\u00e9\""; }},
        {"longer name", [](json& d) { d["projects"]["/a"]["name"] = "A much longer name than before"; }},
        {"colour", [](json& d) { d["projects"]["/b"]["colour"] = "blue"; }},
        {"colour to hue", [](json& d) { d["projects"]["/b"].erase("colour"); d["projects"]["/b"]["hue"] = 300; }},
        {"icon", [](json& d) { d["projects"]["/a"]["icon"] = {{"s", "rocket"}}; }},
        {"emoji", [](json& d) { d["projects"]["/a"]["icon"] = {{"e", "\xF0\x9F\x9A\x80"}}; }},
        {"unknown member of a record", [](json& d) { d["projects"]["/d"]["later"] = {{"k", {2, {{"z", nullptr}}}}}; }},
        {"kept out of its group", [](json& d) { d["projects"]["/a"]["nogroup"] = true; }},
        {"pin", [](json& d) { d["pins"].push_back("/b"); }},
        {"group", [](json& d) { d["groups"][0]["members"].push_back("/c"); }},
        {"record added", [](json& d) { d["projects"]["/bb"] = {{"name", "BB"}}; }},
        {"record cleared", [](json& d) { d["projects"]["/bb"] = json::object(); }},
        {"the same again", [](json&) {}},
        {"clear", [](json& d) { d = json::object(); }},
        {"a record after the clear", [](json& d) { d["projects"]["/z"] = {{"name", "Z"}}; }},
    };
    for (auto const& [what, change] : changes) {
        change(doc);
        ASSERT_TRUE(mine::replace_document(store, doc, 1.0)) << what;
        // What a partial write leaves on disk is compared with the full text made afresh from the
        // same document.
        EXPECT_EQ(testing::read_all(store.path), mine::file_text(store.document)) << what;
        EXPECT_EQ(mine::snapshot_text(store), mine::view_text(store.path, store.document, store.state, false)) << what;
        auto const fresh = mine::document_texts(store.document);
        // Equal counts come first, since the loop below uses one index for both lists.
        ASSERT_EQ(store.saved_texts.records.size(), fresh.records.size()) << what;
        for (std::size_t n = 0; n < fresh.records.size(); ++n) {
            // A place that was not moved along after an earlier record grew or shrank would make a
            // later save write over the wrong bytes.
            EXPECT_EQ(store.saved_texts.records[n].file.at, fresh.records[n].file.at) << what << " " << n;
            EXPECT_EQ(store.saved_texts.records[n].compact.end, fresh.records[n].compact.end) << what << " " << n;
        }
    }
}

// The places of the records in both texts are where their values lie.
TEST(MineSave, RecordPlacesFrameTheirValues)
{
    auto doc = mine::from_json(json::parse(R"({"projects":{"/a":{"name":"A"},"/b":{"hue":3,"x":[1,{"y":" : "}]},"/c":{"nogroup":true}}})"));
    auto const texts = mine::document_texts(doc);
    ASSERT_EQ(texts.records.size(), 3u);
    std::size_t n = 0;
    // The records in the texts follow the key order of doc.projects, so one running index is
    // enough to match them up.
    for (auto const& [key, record] : doc.projects) {
        auto const& spans = texts.records[n++];
        auto const value = mine::to_json(doc)["projects"][key];
        // A span runs from at up to, but not including, end. The slice from the file text still
        // has its indentation and is stripped before it is compared.
        EXPECT_EQ(texts.compact.substr(spans.compact.at, spans.compact.end - spans.compact.at), value.dump()) << key;
        EXPECT_EQ(mine::without_layout(texts.file.substr(spans.file.at, spans.file.end - spans.file.at)), value.dump()) << key;
    }
}

TEST(MineSave, ANewerFileIsNeverWritten)
{
    testing::TempTree tree;
    std::string const newer = R"({"version":3,"pins":["/a"]})";
    auto path = tree.write("mine.json", newer);
    mine::MineStore store;
    store.path = path;
    // The store has not read the file yet, so the save itself has to find the higher version
    // before it writes anything.
    auto saved = mine::replace_document(store, json::parse(R"({"pins":["/b","/c"]})"), 1.0);
    ASSERT_TRUE(saved);
    // The call still succeeds and counts the pins it took in, so success alone does not mean that
    // the file was written; the view's "saved" tells that.
    EXPECT_EQ(saved->pins, 2u);
    EXPECT_EQ(testing::read_all(path), newer);
    auto view = mine::snapshot(store);
    EXPECT_EQ(view["saved"], false);
    EXPECT_EQ(view["doc"]["pins"], json::array({"/b", "/c"})) << "the change is kept in memory";
    EXPECT_EQ(mine::snapshot_text(store), view.dump());
}

TEST(MineSave, FailuresLeaveTheFileAndSayWhy)
{
    testing::TempTree tree;
    auto folder = tree.mkdir("data");
    mine::MineStore store;
    store.path = tree.path("data/mine.json");
    tree.write("data/mine.json", "damaged");
    // All names a set-aside copy could take this second are taken.
    for (unsigned n = 0; n < store::kSetAsideNumbers; ++n)
        tree.write("data/" + store::set_aside_name("mine.json", 100.0, n), "x");
    // The time has to be the same 100.0 that the taken names were made from, or a free name would
    // be found. With no place for the copy the save must stop, because writing on would destroy
    // the only copy of the damaged text.
    auto refused = mine::replace_document(store, json::parse(R"({"pins":["/a"]})"), 100.0);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("could not set the old file aside: ")) << refused.error();
    EXPECT_EQ(testing::read_all(store.path), "damaged");

    mine::MineStore blocked;
    // A plain file cannot hold another file, so the folder can neither be found nor made.
    blocked.path = tree.write("plain", "") + "/mine.json"; // a file stands where the folder goes
    auto unsaved = mine::replace_document(blocked, json::object(), 1.0);
    ASSERT_FALSE(unsaved);
    // Only the start of the message is checked, as the reason after it comes from the failure
    // itself.
    EXPECT_TRUE(unsaved.error().starts_with("could not save: ")) << unsaved.error();
}

TEST(MineSave, TheFileBeforeTheIconsMovedIsKeptOnce)
{
    testing::TempTree tree;
    std::string const old_text = R"({"version":1,"pins":[],"projects":{"/a":{"icon":{"e":"🚀"}}},"groups":[],"registry_off":[]})";
    auto path = tree.write("mine.json", old_text);
    auto copy = tree.path("mine.before-icons.json");
    mine::MineStore store;
    store.path = path;
    auto migrated = json::parse(R"({"icons":"lucide","projects":{"/a":{"icon":{"s":"rocket"}}}})");
    // The file on disk has an icon but no marker, and the new document brings the marker, so the
    // old text is copied first, byte for byte.
    ASSERT_TRUE(mine::replace_document(store, migrated, 1.0));
    EXPECT_EQ(testing::read_all(copy), old_text);

    // The marker lost and gained again: the first copy stays.
    ASSERT_TRUE(mine::replace_document(store, json::parse(R"({"projects":{"/a":{"icon":{"s":"star"}}}})"), 2.0));
    // The file now has a star icon and no marker, the same situation as before the first copy.
    // Copying again would replace the oldest text with a later one.
    ASSERT_TRUE(mine::replace_document(store, migrated, 3.0));
    EXPECT_EQ(testing::read_all(copy), old_text);

    // Without any icon the marker arrives with no copy.
    testing::TempTree plain;
    mine::MineStore bare;
    bare.path = plain.write("mine.json", R"({"version":1,"pins":["/a"],"projects":{},"groups":[],"registry_off":[]})");
    ASSERT_TRUE(mine::replace_document(bare, json::parse(R"({"icons":"lucide"})"), 1.0));
    EXPECT_FALSE(std::filesystem::exists(plain.path("mine.before-icons.json")));
}

TEST(MineHook, WriteRemoveAndReport)
{
    testing::TempTree tree;
    mine::MineStore store;
    store.path = tree.path("data/mine.json");
    ASSERT_TRUE(mine::write_raw_file(store, "not json"));
    auto report = mine::files_report(store);
    // The file exists but does not parse, so its parsed form is null and its raw text is reported
    // beside it.
    EXPECT_EQ(report["exists"], true);
    EXPECT_EQ(report["file"], nullptr);
    EXPECT_EQ(report["text"], "not json");
    EXPECT_EQ(mine::snapshot(store)["note"], mine::kNoteUnreadable);

    // Saving over the unreadable text sets it aside under the time 1.0, which gives the name
    // ending in 000001Z-0 below.
    ASSERT_TRUE(mine::replace_document(store, json::object(), 1.0));
    // Two files are planted by hand: a copy from before the icons moved and a temporary file such
    // as an interrupted save might leave.
    tree.write("data/mine.before-icons.json", "{}");
    tree.write("data/.mine.json.1.x.tmp", "");
    report = mine::files_report(store);
    // The names come sorted, with the leading dot first. The set-aside copy is also reported by
    // content, and the temporary file is counted.
    EXPECT_EQ(report["names"], json::parse(R"([".mine.json.1.x.tmp","mine.before-icons.json","mine.json",
      "mine.unreadable-19700101T000001Z-0.json"])"));
    EXPECT_EQ(report["asides"], json::array({"not json"}));
    EXPECT_EQ(report["temps"], 1);

    ASSERT_TRUE(mine::remove_files(store));
    // The file, its set-aside copy and the temporary file are gone, but the copy from before the
    // icons moved is spared.
    EXPECT_EQ(mine::files_report(store)["names"], json::array({"mine.before-icons.json"}));
    EXPECT_EQ(mine::snapshot(store)["note"], "") << "the store reads the folder again";
}

} // namespace
} // namespace vorna
