/*
 * Checks a session walk that can stop at a limit or budget and resume from a JSON cursor, and a
 * separate lookup of transcripts by id. The cursor tests cover its text form and the line between
 * values that cannot be decoded and values that decode but are refused. The walk tests build a
 * temporary home and call discovery one or more times; notes and cursor live in the fixture, so a
 * later call continues where the earlier one stopped unless the test resets them. Phase 0 covers
 * the desktop folder, phase 1 the projects folder, and phase 2 means the walk is finished. The
 * lookup tests use the same fixture but pass no cursor.
 */
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/readers/claude/discovery.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/guard.h"
#include "tests/support/session_records.h"
#include "tests/support/temp_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorna::scanner {

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using vorna::testing::TempTree;
using vorna::testing::ids_of;

// Relative to the tree's root. It has to stay below the claude_desktop_dir that store_at sets, or
// the desktop files written here are never walked.
constexpr char const* kDesktopRoot = "Library/Application Support/Claude/claude-code-sessions";

// The content carries no session id, so the ids the tests expect, such as "local_a", can only come
// from the file name.
std::string desktop_file(std::string_view title)
{
    return json {{"title", title}, {"cwd", "/home/u/code/demo-app"}, {"createdAt", "2026-12-26T05:01:45.175Z"}}
        .dump();
}

std::string transcript_lines(std::string_view session_id)
{
    // The "cli" entrypoint is what the tests later expect as the record's surface.
    json prompt = {{"type", "user"}, {"message", {{"role", "user"}, {"content", "Create the proof file."}}},
        {"timestamp", "2026-12-26T05:01:45.175Z"}, {"cwd", "/home/u/code/demo-app"}, {"sessionId", session_id},
        {"entrypoint", "cli"}, {"version", "2.1.358"}};
    json title = {{"type", "ai-title"}, {"aiTitle", "Lab scenario bash"}, {"sessionId", session_id}};
    // The title line comes before the prompt, so a reader has to get past a line without timestamp
    // or cwd. Each line ends in a newline, as in a JSONL file.
    return title.dump() + "\n" + prompt.dump() + "\n";
}

// Fills a folder with count entries named prefix + number: hard links to a
// few empty files in the tree's root, much cheaper than as many new files.
void fill_folder(TempTree const& tree, std::string const& folder, std::string_view prefix, int count)
{
    // File systems limit the hard links to one file (ext4 allows 65,000), so a new base file
    // starts every 60,000 names: 199,999 entries use four bases, made at i = 0, 60,000, 120,000
    // and 180,000.
    constexpr int kLinksPerFile = 60'000;
    std::string base;
    for (int i = 0; i < count; ++i) {
        if (i % kLinksPerFile == 0) {
            // The bases sit in the tree's root and not in the filled folder, so they do not add to
            // the entry counts the tests rely on.
            base = tree.path(".link-base" + std::to_string(i / kLinksPerFile));
            int fd = ::open(base.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            // ASSERT macros need a void function and leave only this helper when they fail; the
            // calling test goes on.
            ASSERT_GE(fd, 0) << base;
            ::close(fd);
        }
        // The folder is an absolute path here, unlike the relative ones given to TempTree's write.
        // link() fails on a name that already exists, so the prefix must not clash with files
        // already in the folder.
        auto path = folder + "/" + std::string(prefix) + std::to_string(i);
        ASSERT_EQ(::link(base.c_str(), path.c_str()), 0) << path;
    }
}

// Folders of many entries are made far faster in memory.
std::unique_ptr<TempTree> tree_in_memory()
{
    // Declared outside the if so that it lives until the function returns: the tree in the return
    // statement is built before this local is destroyed, while TMPDIR still points to memory.
    // Without a writable /dev/shm the variable is left alone.
    std::optional<vorna::testing::ScopedEnv> in_memory;
    if (::access("/dev/shm", W_OK) == 0)
        in_memory.emplace("TMPDIR", "/dev/shm");
    return std::make_unique<TempTree>();
}

// GoogleTest builds a new fixture object for each test, so tree, notes and cursor start empty
// every time. Within one test they carry over from call to call.
class DiscoveryTest : public ::testing::Test {
protected:
    // The home's store with a fresh guard, as every scan builds its own.
    static AgentStore store_at(TempTree const& home)
    {
        AgentStore store;
        store.home = home.root();
        store.claude_desktop_dir = home.path("Library/Application Support/Claude");
        store.claude_projects = home.path(".claude/projects");
        store.claude_sessions_dir = home.path(".claude/sessions");
        store.read_guard = std::make_shared<ReadGuard>(GuardSetup {home.root(), {}, home.root(), real_fs_probe()});
        return store;
    }
    AgentStore store() const { return store_at(tree); }

    // The default limit of 64 is above the number of sessions any test writes, so a call that
    // stops early under it was stopped by a budget.
    std::vector<SessionRecord> discover(std::size_t limit = 64, bool older_history = false)
    {
        return discover_in(store(), limit, older_history);
    }

    std::vector<SessionRecord> discover_in(AgentStore const& agent_store, std::size_t limit = 64,
        bool older_history = false)
    {
        // Both notes and cursor are updated in place. Earlier notes are not cleared by a call,
        // which is why tests that loop over cases clear them first.
        return discover_claude(agent_store, limit, notes, cursor, older_history);
    }

    // Gives the absolute path, for comparing with cursor frames; writing files takes the relative
    // form.
    std::string desktop(std::string_view relative) const
    {
        return tree.path(std::string(kDesktopRoot) + "/" + std::string(relative));
    }
    std::string projects(std::string_view relative) const
    {
        return tree.path(".claude/projects/" + std::string(relative));
    }

    // Walks until phase 2, at most max_calls calls.
    std::vector<std::string> walk_to_end(std::size_t limit, int max_calls, int& calls)
    {
        std::vector<std::string> ids;
        // The bound keeps a walk that never reaches phase 2 from hanging the test. On return,
        // calls holds the number of discovery calls made.
        for (calls = 0; calls < max_calls; ++calls) {
            // An unset cursor means nothing has run yet, so the first pass goes straight to
            // discovery.
            if (cursor && (*cursor)["phase"] == 2)
                break;
            auto records = discover(limit);
            EXPECT_LE(records.size(), limit);
            // Ids go into a vector, repeats included, so that the caller can tell a session
            // returned twice from one returned once.
            for (auto& id : ids_of(records))
                ids.push_back(id);
        }
        return ids;
    }

    TempTree tree;
    std::vector<std::string> notes;
    // Unset means a walk from the beginning; after a call it holds the state to resume from.
    std::optional<json> cursor;
};

// ---------------------------------------------------------------------------
// The cursor's JSON form

TEST(DiscoveryCursor, WritesKeysInSavedOrderAndReadsThemBack)
{
    Discovery cursor;
    cursor.phase = 1;
    cursor.unavailable = 4;
    DiscoveryFrame root;
    root.path = "/home/u/.claude/projects";
    root.depth = 1;
    root.offset = 12;
    // The extremes of the stamp's types: the largest unsigned 64-bit device number, which no
    // signed integer could hold, and a negative modification time, meaning one before 1970.
    root.stamp = DiscoveryStamp {18446744073709551615u, 1234567, -5};
    DiscoveryFrame project;
    project.path = "/home/u/.claude/projects/p1";
    project.offset = 3;
    project.pending = "/home/u/.claude/projects/p1/S9.jsonl";
    // Set to true so that the check after reading back shows the flag is dropped and not just left
    // at its default.
    project.checked = true;
    cursor.stack = {root, project};

    auto text = discovery_to_json(cursor).dump();
    // The text is compared byte for byte. The keys come out in alphabetical order, and an unset
    // pending or stamp is written as null, not left out.
    EXPECT_EQ(text,
        R"({"phase":1,"stack":[)"
        R"({"depth":1,"offset":12,"path":"/home/u/.claude/projects","pending":null,)"
        R"("stamp":[18446744073709551615,1234567,-5]},)"
        R"({"depth":0,"offset":3,"path":"/home/u/.claude/projects/p1",)"
        R"("pending":"/home/u/.claude/projects/p1/S9.jsonl","stamp":null}],)"
        R"("unavailable":4})");

    auto parsed = parse_discovery_cursor(text);
    ASSERT_TRUE(parsed);
    auto back = discovery_from_json(*parsed);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->phase, 1u);
    EXPECT_EQ(back->unavailable, 4u);
    ASSERT_EQ(back->stack.size(), 2u);
    EXPECT_EQ(back->stack[0].path, root.path);
    EXPECT_EQ(back->stack[0].depth, 1u);
    EXPECT_EQ(back->stack[0].offset, 12u);
    EXPECT_EQ(back->stack[0].stamp, root.stamp);
    EXPECT_FALSE(back->stack[0].pending);
    EXPECT_EQ(back->stack[1].pending, project.pending);
    EXPECT_FALSE(back->stack[1].stamp);
    EXPECT_FALSE(back->stack[1].checked); // never saved
    // Encoding the decoded value again must give the same text, so saving and loading repeatedly
    // does not change a cursor.
    EXPECT_EQ(discovery_to_json(*back).dump(), text);
}

TEST(DiscoveryCursor, DecodingRules)
{
    struct Case {
        char const* text;
        bool decodes;
    };
    // Objects may leave out optional keys and carry unknown ones. The array form goes by position:
    // phase, stack and an optional count, with frames that need all five of path, depth, offset,
    // stamp and pending. Null is accepted for pending and stamp, but not for unavailable. Numbers
    // must be integers in form as well, so 1.0 fails. A stamp takes two unsigned values and a
    // signed one, and 9223372036854775808 is one more than a signed 64-bit integer can hold.
    Case const cases[] = {
        {R"({"phase":0,"stack":[]})", true}, // "unavailable" may be missing
        {R"({"phase":0,"stack":[],"unavailable":null})", false},
        {R"({"phase":0,"stack":[],"unavailable":-1})", false},
        {R"({"phase":1.0,"stack":[]})", false},
        {R"({"phase":-1,"stack":[]})", false},
        {R"({"phase":7,"stack":[]})", true}, // decodes; validation refuses it
        {R"({"stack":[]})", false},
        {R"({"phase":0})", false},
        {R"({"phase":0,"stack":{}})", false},
        {R"("cursor")", false},
        {R"({"phase":0,"stack":[],"extra":[1,{"x":2}]})", true},
        {R"([1,[]])", true},
        {R"([1,[],5])", true},
        {R"([1])", false},
        {R"([1,[],5,6])", false},
        {R"({"phase":1,"stack":[{"path":"/p","depth":1,"offset":0}]})", true},
        {R"({"phase":1,"stack":[{"path":"/p","depth":1,"offset":0,"pending":null,"stamp":null,"checked":1}]})",
            true},
        {R"({"phase":1,"stack":[{"path":"/p","offset":0}]})", false},
        {R"({"phase":1,"stack":[{"path":"/p","depth":1}]})", false},
        {R"({"phase":1,"stack":[{"depth":1,"offset":0}]})", false},
        {R"({"phase":1,"stack":[{"path":null,"depth":1,"offset":0}]})", false},
        {R"({"phase":1,"stack":[{"path":"/p","depth":1,"offset":0.5}]})", false},
        {R"({"phase":1,"stack":[{"path":"/p","depth":1,"offset":0,"pending":5}]})", false},
        {R"({"phase":1,"stack":[{"path":"/p","depth":1,"offset":0,"stamp":[1,2]}]})", false},
        {R"({"phase":1,"stack":[{"path":"/p","depth":1,"offset":0,"stamp":[1,2,3,4]}]})", false},
        {R"({"phase":1,"stack":[{"path":"/p","depth":1,"offset":0,"stamp":[1,2,-3]}]})", true},
        {R"({"phase":1,"stack":[{"path":"/p","depth":1,"offset":0,"stamp":[-1,2,3]}]})", false},
        {R"({"phase":1,"stack":[{"path":"/p","depth":1,"offset":0,"stamp":[1,-2,3]}]})", false},
        {R"({"phase":1,"stack":[{"path":"/p","depth":1,"offset":0,"stamp":[1,2,9223372036854775808]}]})", false},
        {R"({"phase":1,"stack":[{"path":"/p","depth":1,"offset":0,"stamp":[1,2,1.5]}]})", false},
        {R"({"phase":1,"stack":[["/p",1,0,[1,2,3],"/p/a.jsonl"]]})", true},
        {R"({"phase":1,"stack":[["/p",1,0,null,null]]})", true},
        {R"({"phase":1,"stack":[["/p",1,0,null]]})", false},
        {R"({"phase":1,"stack":[7]})", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_discovery_cursor(c.text);
        // Every text in the table is readable JSON, so a refusal below comes from the decoder and
        // not from the parser.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(discovery_from_json(*parsed).has_value(), c.decodes);
    }

    // In the array form the stamp comes before pending, the reverse of the object form's key
    // order. Here the offset is 4, the stamp 1, 2, 3, and the trailing 9 the unavailable count.
    auto array_form = discovery_from_json(json::parse(R"([2,[["/p",1,4,[1,2,3],"/p/a.jsonl"]],9])"));
    ASSERT_TRUE(array_form);
    EXPECT_EQ(array_form->phase, 2u);
    EXPECT_EQ(array_form->unavailable, 9u);
    ASSERT_EQ(array_form->stack.size(), 1u);
    EXPECT_EQ(array_form->stack[0].offset, 4u);
    EXPECT_EQ(array_form->stack[0].stamp, (DiscoveryStamp {1, 2, 3}));
    EXPECT_EQ(array_form->stack[0].pending, "/p/a.jsonl");
}

TEST(DiscoveryCursor, TextWithRepeatedKeyOrTooDeepIsUnreadable)
{
    // A plain nlohmann parse would keep the last of two equal keys, so the refusal has to be made
    // on purpose. It applies to nested objects too, while the same key in two sibling frames is
    // fine.
    EXPECT_FALSE(parse_discovery_cursor(R"({"phase":0,"phase":1,"stack":[]})"));
    EXPECT_FALSE(parse_discovery_cursor(R"({"phase":1,"stack":[{"path":"/p","depth":1,"depth":0,"offset":0}]})"));
    EXPECT_TRUE(parse_discovery_cursor(R"({"stack":[{"path":"/p","depth":1},{"path":"/p","depth":1}],"phase":1})"));
    EXPECT_FALSE(parse_discovery_cursor(R"({"phase":0,"stack":[]} x)"));
    // A UTF-8 byte order mark in front also makes the text unreadable, though nlohmann's own
    // parser skips one.
    EXPECT_FALSE(parse_discovery_cursor("\xEF\xBB\xBF{\"phase\":0,\"stack\":[]}"));

    // Nesting of 128 is the deepest accepted. This text is no cursor at all, yet it parses: the
    // parser judges only the text, and the shape is left to discovery_from_json.
    EXPECT_TRUE(parse_discovery_cursor(std::string(128, '[') + std::string(128, ']')));
    EXPECT_FALSE(parse_discovery_cursor(std::string(129, '[') + std::string(129, ']')));
}

// ---------------------------------------------------------------------------
// Reading a saved cursor

TEST_F(DiscoveryTest, InvalidCursorsResetWithOneNote)
{
    auto const roots_projects = tree.path(".claude/projects");
    auto const roots_desktop = tree.path(kDesktopRoot);
    // The offset is 0 and the stamp null in every frame, so a refusal can only come from the path,
    // the depth, the pending file or the number of frames.
    auto frame = [](std::string const& path, int depth, json pending = nullptr) {
        return json {{"path", path}, {"depth", depth}, {"offset", 0}, {"pending", pending}, {"stamp", nullptr}};
    };
    struct Case {
        char const* name;
        json cursor;
    };
    // These all decode, but break a rule of validation. A path must be the phase's root or lie
    // below it by whole components, so "projects-x" does not pass as "projects". A pending file
    // must sit directly in its frame's folder. The long path is the root, a slash and 2048 minus
    // the root's length in letters, 2049 bytes in all.
    Case const cases[] = {
        {"phase 3", {{"phase", 3}, {"stack", json::array()}, {"unavailable", 9}}},
        {"four frames",
            {{"phase", 1},
                {"stack", {frame(roots_projects, 1), frame(roots_projects, 1), frame(roots_projects, 1),
                              frame(roots_projects, 1)}},
                {"unavailable", 9}}},
        {"depth 3", {{"phase", 0}, {"stack", {frame(roots_desktop, 3)}}, {"unavailable", 9}}},
        {"foreign path", {{"phase", 1}, {"stack", {frame(tree.path("elsewhere"), 1)}}, {"unavailable", 9}}},
        {"root name as a prefix", {{"phase", 1}, {"stack", {frame(roots_projects + "-x", 1)}}, {"unavailable", 9}}},
        {"pending in another folder",
            {{"phase", 1}, {"stack", {frame(roots_projects, 1, roots_projects + "/p1/a.jsonl")}}, {"unavailable", 9}}},
        {"path too long",
            {{"phase", 1}, {"stack", {frame(roots_projects + "/" + std::string(2048 - roots_projects.size(), 'p'), 0)}},
                {"unavailable", 9}}},
        {"pending too long",
            {{"phase", 1}, {"stack", {frame(roots_projects, 1, roots_projects + "/" + std::string(4096, 'a'))}},
                {"unavailable", 9}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        notes.clear();
        cursor = c.cursor;
        EXPECT_THAT(discover(), IsEmpty());
        EXPECT_THAT(notes, ElementsAre(std::string(discovery::kNoteCursorReset)));
        ASSERT_TRUE(cursor);
        // After the reset the same call walks the empty home to the end. The count is 0 and not
        // the 9 put in, so nothing of the refused cursor is kept.
        EXPECT_EQ(*cursor, json::parse(R"({"phase":2,"stack":[],"unavailable":0})"));
    }
}

TEST_F(DiscoveryTest, UndecodableCursorsStartFreshSilently)
{
    tree.write(std::string(kDesktopRoot) + "/local_a.json", desktop_file("A"));
    // None of these can be decoded: a bare string, a missing stack, a frame without depth, and a
    // phase written as 2.0. Three of them claim phase 2, which would end the walk at once, so
    // finding local_a proves they were dropped.
    json const cases[] = {
        "a cursor",
        json {{"phase", 2}, {"unavailable", 9}},
        json {{"phase", 2}, {"stack", {{{"path", tree.path(kDesktopRoot)}, {"offset", 0}}}}, {"unavailable", 9}},
        json {{"phase", 2.0}, {"stack", json::array()}, {"unavailable", 9}},
    };
    for (auto const& value : cases) {
        SCOPED_TRACE(value.dump());
        notes.clear();
        cursor = value;
        EXPECT_THAT(ids_of(discover()), ElementsAre("local_a"));
        // Unlike a cursor that decodes and is then refused, an undecodable one leaves no note.
        EXPECT_THAT(notes, IsEmpty());
        EXPECT_EQ(*cursor, json::parse(R"({"phase":2,"stack":[],"unavailable":0})"));
    }
}

TEST_F(DiscoveryTest, CursorTextOfAtMost16384BytesIsRead)
{
    auto padded = [](std::size_t size) {
        json value = {{"phase", 2}, {"stack", json::array()}, {"unavailable", 7}, {"x", ""}};
        // The size is measured while "x" is empty, and each letter adds one byte. The bare text is
        // 45 bytes, so 16,339 letters bring it to 16,384.
        value["x"] = std::string(size - value.dump().size(), 'x');
        EXPECT_EQ(value.dump().size(), size);
        return value;
    };
    cursor = padded(16'384);
    discover();
    // The count of 7 survives, so the cursor was read; the unknown key "x" is gone from what is
    // saved.
    EXPECT_EQ(*cursor, json::parse(R"({"phase":2,"stack":[],"unavailable":7})"));

    cursor = padded(16'385);
    discover();
    // One byte more and the cursor counts as absent: a fresh walk over the empty home ends with a
    // count of 0, without a note.
    EXPECT_EQ(*cursor, json::parse(R"({"phase":2,"stack":[],"unavailable":0})"));
    EXPECT_THAT(notes, IsEmpty());
}

TEST_F(DiscoveryTest, PhaseTwoCursorComesBackUnchanged)
{
    tree.write(std::string(kDesktopRoot) + "/local_a.json", desktop_file("A"));
    tree.write(".claude/projects/p1/s1.jsonl", transcript_lines("s1"));
    json const saved = json::parse(R"({"phase":2,"stack":[],"unavailable":5})");
    cursor = saved;
    // Both roots hold a session, yet nothing is returned: a finished cursor ends the call without
    // a new walk. A caller that wants one has to clear the cursor.
    EXPECT_THAT(discover(), IsEmpty());
    EXPECT_EQ(*cursor, saved);
    EXPECT_THAT(notes, IsEmpty());
}

TEST_F(DiscoveryTest, CursorWithoutUnavailableIsAccepted)
{
    tree.write(std::string(kDesktopRoot) + "/local_a.json", desktop_file("A"));
    tree.write(".claude/projects/p1/s1.jsonl", transcript_lines("s1"));
    // The frame leaves out pending and stamp too. With no stamp there is nothing to compare the
    // folder with, so no note about a changed folder appears.
    cursor = json {{"phase", 1}, {"stack", {{{"path", tree.path(".claude/projects")}, {"depth", 1}, {"offset", 0}}}}};
    EXPECT_THAT(ids_of(discover()), ElementsAre("s1")); // a reset would have read the desktop file too
    EXPECT_THAT(notes, IsEmpty());
    EXPECT_EQ((*cursor)["unavailable"], 0);
}

// ---------------------------------------------------------------------------
// The walk

TEST_F(DiscoveryTest, TakesSessionFilesAtEveryLevelOfEachRoot)
{
    // The desktop walk goes two folders below its root, and the projects walk one. Here the name
    // only has to start with "local_" and end in ".json", so nothing need stand between the two.
    tree.write(std::string(kDesktopRoot) + "/local_.json", desktop_file("empty id"));
    tree.write(std::string(kDesktopRoot) + "/local_top.json", desktop_file("top"));
    tree.write(std::string(kDesktopRoot) + "/acct/local_mid.json", desktop_file("mid"));
    tree.write(std::string(kDesktopRoot) + "/acct/org/local_a.json", desktop_file("A"));
    tree.write(std::string(kDesktopRoot) + "/acct/org/deeper/local_deep.json", desktop_file("too deep"));
    tree.write(std::string(kDesktopRoot) + "/local.json", desktop_file("no"));
    tree.write(std::string(kDesktopRoot) + "/x.json", desktop_file("no"));
    tree.write(std::string(kDesktopRoot) + "/a.JSONL", desktop_file("no"));
    tree.write(std::string(kDesktopRoot) + "/.local_hidden.json", desktop_file("no"));
    // Each root takes only its own kind of file: a transcript under the desktop root is passed
    // over, as is a desktop file under projects.
    tree.write(std::string(kDesktopRoot) + "/acct/org/s9.jsonl", transcript_lines("s9"));
    tree.write(".claude/projects/top.jsonl", transcript_lines("top"));
    tree.write(".claude/projects/-home-u-app/s1.jsonl", transcript_lines("s1"));
    tree.write(".claude/projects/-home-u-app/notes.txt", "x");
    tree.write(".claude/projects/-home-u-app/local_x.json", desktop_file("no"));
    // Two folders below the projects root, so beyond the walk's reach, as is the agent file under
    // subagents.
    tree.write(".claude/projects/-home-u-app/s1/abc.jsonl", transcript_lines("abc"));
    tree.write(".claude/projects/-home-u-app/s1/subagents/agent-0123456789abcdef0.jsonl", transcript_lines("s1"));
    tree.write(".claude/projects/.hidden/s2.jsonl", transcript_lines("s2"));

    auto records = discover();
    ASSERT_EQ(records.size(), 6u);
    std::vector<std::string> desktop_ids, transcript_ids;
    // The desktop phase ends before the projects phase starts, so the first four records are the
    // desktop ones. Within a phase the order follows the folder listing, which is not fixed, hence
    // the unordered comparisons.
    for (std::size_t i = 0; i < records.size(); ++i)
        (i < 4 ? desktop_ids : transcript_ids).push_back(records[i].id);
    EXPECT_THAT(desktop_ids, UnorderedElementsAre("local_", "local_top", "local_mid", "local_a"));
    EXPECT_THAT(transcript_ids, UnorderedElementsAre("top", "s1"));
    EXPECT_EQ(records[0].surface, "desktop");
    EXPECT_EQ(records[5].surface, "cli");
    EXPECT_THAT(notes, IsEmpty());
    EXPECT_EQ(*cursor, json::parse(R"({"phase":2,"stack":[],"unavailable":0})"));
}

TEST_F(DiscoveryTest, WalkOverSeveralCallsReachesEverySessionOnce)
{
    std::set<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        auto id = "local_d" + std::to_string(i);
        tree.write(std::string(kDesktopRoot) + "/acct/org" + std::to_string(i % 2) + "/" + id + ".json",
            desktop_file(id));
        expected.insert(id);
    }
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < 4; ++i) {
            auto id = "s" + std::to_string(p) + "-" + std::to_string(i);
            tree.write(".claude/projects/p" + std::to_string(p) + "/" + id + ".jsonl", transcript_lines(id));
            expected.insert(id);
        }

    int calls = 0;
    auto ids = walk_to_end(2, 40, calls);
    // There are 5 desktop sessions and 3 × 4 = 12 transcripts, 17 in all; at two per call that
    // takes at least nine calls.
    EXPECT_GE(calls, 9);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), expected);
    EXPECT_EQ(ids.size(), expected.size()); // none twice
    EXPECT_THAT(notes, IsEmpty());
    EXPECT_EQ((*cursor)["unavailable"], 0);
}

TEST_F(DiscoveryTest, LimitStopsTheCallAndSavesWhereItStood)
{
    tree.write(".claude/projects/p1/a.jsonl", transcript_lines("a"));
    tree.write(".claude/projects/p1/b.jsonl", transcript_lines("b"));
    // Which of the two files comes first depends on the folder listing, so only the count is
    // checked.
    EXPECT_EQ(discover(1).size(), 1u);
    ASSERT_TRUE(cursor);
    EXPECT_EQ((*cursor)["phase"], 1);
    auto const& stack = (*cursor)["stack"];
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_EQ(stack[0]["path"], tree.path(".claude/projects"));
    EXPECT_EQ(stack[0]["depth"], 1);
    // The offset is already past p1 while p1 is still being walked. Once its frame is done, the
    // walk goes on with the next entry and does not enter p1 again.
    EXPECT_EQ(stack[0]["offset"], 1);
    EXPECT_EQ(stack[1]["path"], tree.path(".claude/projects/p1"));
    EXPECT_EQ(stack[1]["depth"], 0);
    // The stamp records the folder's state, so the next call can tell whether the saved offset
    // still fits the listing.
    EXPECT_TRUE(stack[1]["stamp"].is_array());
    // A file becomes pending when it has to wait for budget; stopping at the limit leaves none.
    EXPECT_TRUE(stack[1]["pending"].is_null());
}

TEST_F(DiscoveryTest, TouchedFolderRestartsAtOffsetZero)
{
    for (bool touched : {false, true}) {
        SCOPED_TRACE(touched ? "touched" : "untouched");
        TempTree home;
        for (auto id : {"a", "b", "c"})
            home.write(std::string(".claude/projects/p1/") + id + ".jsonl", transcript_lines(id));
        notes.clear();
        // The saved paths belong to the previous round's home and would be refused in this one.
        cursor.reset();

        auto first = discover_in(store_at(home), 1);
        ASSERT_EQ(first.size(), 1u);
        if (touched) {
            // The new modification time no longer matches the saved stamp, so the offset of 1
            // cannot be relied on.
            home.set_mtime(".claude/projects/p1", 1'000'000'000);
            // A pending file goes too: the listing from the start finds it again.
            (*cursor)["stack"][1]["pending"] = first[0].source.value_or("");
        }
        auto rest = ids_of(discover_in(store_at(home)));
        if (touched) {
            // The file already returned by the first call comes back, so a caller must expect
            // repeats after a folder has changed.
            EXPECT_THAT(rest, UnorderedElementsAre("a", "b", "c"));
            EXPECT_THAT(notes, ElementsAre(std::string(discovery::kNoteFolderChanged)));
        } else {
            EXPECT_EQ(rest.size(), 2u);
            EXPECT_THAT(rest, ::testing::Not(::testing::Contains(first[0].id)));
            EXPECT_THAT(notes, IsEmpty());
        }
        EXPECT_EQ((*cursor)["phase"], 2);
    }
}

TEST_F(DiscoveryTest, FileTheByteBudgetCannotCoverWaitsAsPending)
{
    // Nine desktop files of nearly 2 MiB: eight fit the 16 MiB budget.
    std::string const pad(2'097'000, 'x');
    // Each file is 2,097,024 bytes and costs one more than its size: eight take 16,776,200 of the
    // 16,777,216 bytes, and the 1,016 left cannot hold the ninth.
    for (int i = 0; i < 9; ++i)
        tree.write(std::string(kDesktopRoot) + "/acct/org/local_big" + std::to_string(i) + ".json",
            json {{"title", "big"}, {"pad", pad}}.dump());

    auto first = discover();
    EXPECT_EQ(first.size(), 8u);
    // Waiting for budget is not a failure, so it gives no note and, as checked at the end, adds
    // nothing to the unavailable count.
    EXPECT_THAT(notes, IsEmpty());
    ASSERT_TRUE(cursor);
    EXPECT_EQ((*cursor)["phase"], 0);
    auto const& top = (*cursor)["stack"].back();
    EXPECT_EQ(top["path"], desktop("acct/org"));
    ASSERT_TRUE(top["pending"].is_string());
    // Copied out, because the next call replaces the cursor that top refers into.
    auto pending = top["pending"].get<std::string>();

    auto second = discover();
    ASSERT_FALSE(second.empty());
    // The pending file is read first, under the new call's budget.
    EXPECT_EQ(second[0].source, pending);
    EXPECT_EQ(second.size(), 1u);
    std::set<std::string> ids;
    for (auto const& record : first)
        ids.insert(record.id);
    ids.insert(second[0].id);
    EXPECT_EQ(ids.size(), 9u);
    EXPECT_EQ((*cursor)["phase"], 2);
    EXPECT_EQ((*cursor)["unavailable"], 0);
}

TEST_F(DiscoveryTest, OlderHistoryHoldsBackTranscriptsTheBudgetCannotCover)
{
    // Eight desktop files that are not JSON still cost their size + 1 and
    // leave 104 bytes of the budget, less than the transcript.
    for (int i = 0; i < 8; ++i)
        tree.write(std::string(kDesktopRoot) + "/local_f" + std::to_string(i) + ".json", std::string(2'097'138, 'x'));
    auto transcript = tree.write(".claude/projects/p1/s1.jsonl", transcript_lines("s1"));
    // Guards the test's premise: eight files at 2,097,139 bytes each use 16,777,112 of 16,777,216,
    // and a transcript that fit into the remaining 104 would prove nothing.
    ASSERT_GT(transcript_lines("s1").size(), 104u);

    for (bool older : {true, false}) {
        SCOPED_TRACE(older ? "older history" : "recent only");
        cursor.reset();
        auto records = discover(64, older);
        // The desktop files are counted the same in both rounds; only the handling of the
        // transcript differs.
        EXPECT_EQ((*cursor)["unavailable"], 8);
        if (older) {
            EXPECT_THAT(records, IsEmpty());
            EXPECT_EQ((*cursor)["phase"], 1);
            // With older history the transcript is kept as pending for the next call, and the
            // phase stays at 1.
            EXPECT_EQ((*cursor)["stack"].back()["pending"], transcript);
        } else {
            // Without older history the session is returned even though the budget cannot cover
            // its transcript, and the walk finishes.
            EXPECT_THAT(ids_of(records), ElementsAre("s1"));
            EXPECT_EQ((*cursor)["phase"], 2);
        }
    }
}

TEST_F(DiscoveryTest, UnusableDesktopFileIsCountedWithANote)
{
    struct Case {
        char const* name;
        std::string content;
    };
    // A file too big to ever be read and one cut off in the middle of its JSON get the same
    // treatment: one note, one count, and the walk moves on.
    Case const cases[] = {
        {"3 MiB", json {{"title", "huge"}, {"pad", std::string(3 << 20, 'x')}}.dump()},
        // Waiting for budget would block the walk for good.
        {"larger than the whole byte budget", std::string(17 << 20, ' ')},
        {"not JSON", "{\"title\": "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree home;
        home.write(std::string(kDesktopRoot) + "/local_bad.json", c.content);
        notes.clear();
        cursor.reset();
        EXPECT_THAT(discover_in(store_at(home)), IsEmpty());
        EXPECT_THAT(notes, ElementsAre(std::string(discovery::kNoteUnreadableFile)));
        EXPECT_EQ((*cursor)["unavailable"], 1);
    }
}

TEST_F(DiscoveryTest, MissingRootsCountNothing)
{
    tree.write(std::string(kDesktopRoot) + "/local_a.json", desktop_file("A"));
    EXPECT_THAT(ids_of(discover()), ElementsAre("local_a"));
    EXPECT_THAT(notes, IsEmpty());
    // The projects folder does not exist here. A root that is absent is passed over without a
    // count, unlike one that is refused.
    EXPECT_EQ(*cursor, json::parse(R"({"phase":2,"stack":[],"unavailable":0})"));
}

TEST_F(DiscoveryTest, ExtraStoreWalksOnlyItsProjects)
{
    tree.write(std::string(kDesktopRoot) + "/local_a.json", desktop_file("A"));
    tree.write("alt-claude/projects/p1/s1.jsonl", transcript_lines("s1"));
    auto extra = store();
    // This marker in place of a folder turns the desktop phase off, so local_a is not found
    // although it exists in the same home.
    extra.claude_desktop_dir = std::string(kNoStorePath);
    extra.claude_projects = tree.path("alt-claude/projects");
    extra.store_id = "#claude-0123456789ab";
    EXPECT_THAT(ids_of(discover_in(extra)), ElementsAre("s1"));
    EXPECT_THAT(notes, IsEmpty());
    EXPECT_EQ(*cursor, json::parse(R"({"phase":2,"stack":[],"unavailable":0})"));
}

TEST_F(DiscoveryTest, RefusedPlacesAreCountedAndSkipped)
{
    // A desktop folder inside a private folder of the home, a project that
    // is a link into one, and a project that is a link to a usable folder.
    tree.write("Documents/Claude/claude-code-sessions/local_a.json", desktop_file("A"));
    tree.write("Documents/proj/s1.jsonl", transcript_lines("s1"));
    tree.write("work/proj/s2.jsonl", transcript_lines("s2"));
    tree.mkdir(".claude/projects");
    tree.symlink(".claude/projects/private", tree.path("Documents/proj"));
    tree.symlink(".claude/projects/linked", tree.path("work/proj"));
    auto agent_store = store();
    agent_store.claude_desktop_dir = tree.path("Documents/Claude");

    // A link to a folder is followed when its target may be read, so s2 is found through "linked".
    EXPECT_THAT(ids_of(discover_in(agent_store)), ElementsAre("s2"));
    EXPECT_THAT(notes, ElementsAre(std::string(discovery::kNoteStoreRefused)));
    // Two places count: the desktop root under Documents and the "private" link. Together they
    // leave a single note.
    EXPECT_EQ((*cursor)["unavailable"], 2);
}

TEST_F(DiscoveryTest, EntryBudgetEndsTheCallWithANote)
{
    auto home = tree_in_memory();
    auto const folder = home->mkdir(".claude/projects/p1");
    fill_folder(*home, folder, "n", 20'010);
    home->write(".claude/projects/p1/s1.jsonl", transcript_lines("s1"));

    // One entry of the projects folder, then all the rest of the budget in p1.
    auto first = discover_in(store_at(*home));
    EXPECT_THAT(notes, ElementsAre(std::string(discovery::kNoteEntryBudget)));
    ASSERT_TRUE(cursor);
    EXPECT_EQ((*cursor)["phase"], 1);
    ASSERT_EQ((*cursor)["stack"].size(), 2u);
    EXPECT_EQ((*cursor)["stack"][1]["path"], folder);
    // A call may look at 20,000 entries. One goes to p1 itself in the projects folder, which
    // leaves 19,999 of the 20,011 entries inside p1.
    EXPECT_EQ((*cursor)["stack"][1]["offset"], 19'999);

    notes.clear();
    auto second = discover_in(store_at(*home));
    EXPECT_THAT(notes, IsEmpty());
    // Only 12 entries are left. The call can finish only because the listing is kept between
    // calls; reading all 20,011 again would exceed the budget.
    EXPECT_EQ((*cursor)["phase"], 2);
    // The listing order decides which of the two calls meets s1, so only the sum is fixed.
    EXPECT_EQ(first.size() + second.size(), 1u);

    // A listing no longer cached is read again up to the saved offset, which
    // alone may use up the budget: the offset then stays for the next call.
    auto stamp = file_stamp(folder);
    ASSERT_TRUE(stamp);
    // The folder's true stamp in saved order: device, inode, modification time. With any other the
    // folder would count as changed and restart at 0, and the case meant here would not be
    // reached. The cast keeps the device unsigned, as the decoder demands.
    json stamp_json = {static_cast<std::uint64_t>(stamp->device), stamp->inode, stamp->modified_ns};
    cursor = json {{"phase", 1},
        {"stack",
            {{{"path", home->path(".claude/projects")}, {"depth", 1}, {"offset", 1}},
                {{"path", folder}, {"depth", 0}, {"offset", 20'005}, {"stamp", stamp_json}}}}};
    notes.clear();
    discover_in(store_at(*home));
    EXPECT_THAT(notes, ElementsAre(std::string(discovery::kNoteEntryBudget)));
    ASSERT_EQ((*cursor)["stack"].size(), 2u);
    // Skipping up to 20,005 already takes more than one call's entries. The saved offset must
    // neither move nor fall back, or the walk would lose its place.
    EXPECT_EQ((*cursor)["stack"][1]["offset"], 20'005);
}

TEST_F(DiscoveryTest, NotesAreCutBackAfterEachFile)
{
    tree.write(std::string(kDesktopRoot) + "/local_a.json", desktop_file("A"));
    notes.assign(40, "earlier");
    discover();
    // The list is cut to 32 once a file has been handled, and this applies to notes from before
    // the call as well.
    EXPECT_EQ(notes.size(), 32u);

    TempTree empty;
    notes.assign(40, "earlier");
    cursor.reset();
    discover_in(store_at(empty));
    EXPECT_EQ(notes.size(), 40u); // no file handed over, nothing cut
}

// ---------------------------------------------------------------------------
// Transcript lookup by session id

class TranscriptLookupTest : public DiscoveryTest {};

TEST_F(TranscriptLookupTest, NothingWantedIsCompleteWithoutTheDisk)
{
    // This home has no projects folder, which makes the second search below incomplete. An empty
    // set of ids therefore has to be answered before the folder is looked at.
    auto search = find_claude_transcripts(store(), {});
    EXPECT_THAT(search.found, IsEmpty());
    EXPECT_TRUE(search.complete);

    search = find_claude_transcripts(store(), {"s1"});
    EXPECT_THAT(search.found, IsEmpty());
    EXPECT_FALSE(search.complete); // the projects folder is missing
}

TEST_F(TranscriptLookupTest, FindsOnlyTranscriptsOneFolderBelowProjects)
{
    tree.write(".claude/projects/top.jsonl", transcript_lines("top"));
    auto found_a = tree.write(".claude/projects/p1/a.jsonl", transcript_lines("a"));
    tree.write(".claude/projects/p1/b.jsonl.bak", "x");
    tree.write(".claude/projects/p1/sub/b.jsonl", transcript_lines("b"));
    tree.write(".claude/projects/.hidden/c.jsonl", transcript_lines("c"));
    tree.mkdir(".claude/projects/p2/d.jsonl");
    tree.write("outside/e.jsonl", transcript_lines("e"));
    // A project folder that is a link out of the projects folder is not followed here, unlike in
    // the walk, so neither e nor a2 is found.
    tree.symlink(".claude/projects/p3", tree.path("outside"));
    tree.symlink("outside/a2.jsonl", found_a); // inside again, but reached from outside
    tree.write("outside-file/f.jsonl", transcript_lines("f"));
    tree.mkdir(".claude/projects/p4");
    // For a link to a single file the target decides: this one leads outside and is left out,
    // while h points to a file inside and is accepted.
    tree.symlink(".claude/projects/p4/f.jsonl", tree.path("outside-file/f.jsonl"));
    tree.write(".claude/projects/p5/g.jsonl", transcript_lines("g"));
    tree.symlink(".claude/projects/p5/h.jsonl", projects("p5/g.jsonl"));

    auto search = find_claude_transcripts(store(), {"top", "a", "a2", "b", "c", "d", "e", "f", "h", "missing"});
    // The path reported for h is the link's own, not that of the file it points to.
    EXPECT_EQ(search.found, (std::map<std::string, std::string> {{"a", found_a}, {"h", projects("p5/h.jsonl")}}));
    // Complete means the search was not cut short, not that each id was found; most of the ids
    // asked for here are missing.
    EXPECT_TRUE(search.complete);
}

TEST_F(TranscriptLookupTest, StopsOnceEveryIdIsFound)
{
    tree.write(".claude/projects/p1/x.jsonl", transcript_lines("x"));
    tree.write(".claude/projects/p2/x.jsonl", transcript_lines("x"));
    tree.write(".claude/projects/p3/x.jsonl", transcript_lines("x"));
    // Read first to learn the order in which the folders are listed, since the expected paths
    // below depend on it.
    auto listing = read_dir_capped(tree.path(".claude/projects"), 10);
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->entries.size(), 3u);

    // A later folder would replace the path: only the first one was listed.
    auto search = find_claude_transcripts(store(), {"x"});
    auto const first_folder = listing->entries[0].name;
    EXPECT_EQ(search.found, (std::map<std::string, std::string> {{"x", projects(first_folder + "/x.jsonl")}}));
    EXPECT_TRUE(search.complete);

    search = find_claude_transcripts(store(), {"x", "y"});
    // No file exists for y, so the search goes through all three folders, and each later x.jsonl
    // replaces the path found before. The last folder listed wins.
    EXPECT_EQ(search.found.at("x"), projects(listing->entries[2].name + "/x.jsonl"));
    EXPECT_TRUE(search.complete);
}

TEST_F(TranscriptLookupTest, ProjectsFolderThatUsesTheWholeBudgetIsIncomplete)
{
    auto home = tree_in_memory();
    home->mkdir(".claude/projects");
    // With p1 this makes 200,000 entries, which uses up the lookup's budget on the projects folder
    // alone. Nothing is left for looking into p1, wherever it stands in the listing.
    fill_folder(*home, home->path(".claude/projects"), "n", 199'999);
    home->write(".claude/projects/p1/s1.jsonl", transcript_lines("s1"));

    auto search = find_claude_transcripts(store_at(*home), {"s1"});
    EXPECT_THAT(search.found, IsEmpty());
    // Without this flag a caller could not tell a transcript that does not exist from one the
    // search never reached.
    EXPECT_FALSE(search.complete);
}

TEST_F(TranscriptLookupTest, UnusableProjectsFolderIsIncomplete)
{
    // A plain file stands where the folder should be, so it cannot be listed.
    tree.write(".claude/projects", "a file");
    auto search = find_claude_transcripts(store(), {"s1"});
    EXPECT_FALSE(search.complete);

    auto refused = store();
    tree.write("Documents/projects/p1/s1.jsonl", transcript_lines("s1"));
    // The transcript exists at the right depth, but below a private folder of the home. The lookup
    // reports this as incomplete, not as an id that was searched for and not found.
    refused.claude_projects = tree.path("Documents/projects");
    search = find_claude_transcripts(refused, {"s1"});
    EXPECT_THAT(search.found, IsEmpty());
    EXPECT_FALSE(search.complete);
}

} // namespace
} // namespace vorna::scanner
