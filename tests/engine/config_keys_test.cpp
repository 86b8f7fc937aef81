/*
 * Checks the rewriting of single members in a JSON settings file against real files in a temporary
 * folder. Each test names a path, calls set_json_file_key or set_json_file_keys with the fixed
 * time kNow, then looks at the result and at what is on disk. Members that are not named must
 * survive a change, so the tests cover what happens when the old text is unreadable, the new one
 * too large, the path unusable, or several threads write at once.
 */
#include "engine/foundations/config_keys.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace vorna::store;
using nlohmann::json;
using vorna::testing::read_all;
using vorna::testing::TempTree;

namespace {

// Handed in rather than read from the clock, so that the time in a kept file's name can be
// compared literally.
constexpr double kNow = 1'798'000'000; // 2026-12-23T04:26:40Z

std::vector<std::string> names_in(std::string const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, and the tests compare whole lists and pick names by
    // index.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ConfigKeys, SetsMembersAndKeepsTheRest)
{
    TempTree tree;
    auto const path = tree.path("conf/config.json");
    ASSERT_TRUE(set_json_file_key(path, "menubar", "icon", kNow)) << "a missing file and folder are made";
    EXPECT_EQ(read_all(path), "{\n  \"menubar\": \"icon\"\n}");

    tree.write("conf/config.json", R"({"zeta":[1,2],"menubar":"count","agent_folders":[]})");
    JsonMembers both = {{"size", 1.25}, {"size_base", 13}};
    ASSERT_TRUE(set_json_file_keys(path, both, kNow));
    EXPECT_EQ(json::parse(read_all(path)),
        json::parse(R"({"agent_folders":[],"menubar":"count","size":1.25,"size_base":13,"zeta":[1,2]})"));
    EXPECT_EQ(names_in(tree.path("conf")), (std::vector<std::string> {"config.json"})) << "no temporary file stays";
}

TEST(ConfigKeys, ADamagedFileIsKeptAsideBeforeTheRewrite)
{
    // Brackets that balance but nest 100,000 deep: the text ends properly, yet it must be treated
    // like the cut-off object, the array and the bare string beside it.
    std::string const too_deep = "{\"junk\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    for (std::string const& damaged : {std::string("{\"size\": 1.2,"), std::string("[1,2,3]"), std::string("\"text\""),
             too_deep}) {
        TempTree tree;
        auto const path = tree.write("config.json", damaged);
        std::vector<std::string> notes;
        ASSERT_TRUE(set_json_file_key(path, "appearance", "dark", kNow, kNoSizeLimit,
            [&](std::string const& line) { notes.push_back(line); }))
            << damaged;
        EXPECT_EQ(json::parse(read_all(path)), json::parse(R"({"appearance":"dark"})"));
        auto names = names_in(tree.root());
        // Must stop on any other count, since names[1] is read next. In sorted order config.json
        // comes first, 'j' being less than 'u'.
        ASSERT_EQ(names.size(), 2u) << damaged;
        EXPECT_EQ(names[1], "config.unreadable-20261223T042640Z-0.json");
        EXPECT_EQ(notes, std::vector<std::string> {"config.json: it could not be read as an object of settings; the "
                                                   "file is kept as config.unreadable-20261223T042640Z-0.json"});
        EXPECT_EQ(read_all(tree.path(names[1])), damaged) << "the person's text is kept byte for byte";
    }
}

TEST(ConfigKeys, AChangePastTheSizeLimitIsRefusedAndWritesNothing)
{
    TempTree tree;
    auto const path = tree.write("config.json", R"({"menubar":"icon"})");
    // Counted as the file is written, with indents and line breaks: 2 + 21 + 17 + 1 = 41 bytes.
    // With "abcd" it would be 42, one too many, although the compact file on disk has just 18.
    auto const fits = std::string(R"({
  "menubar": "icon",
  "names": "abc"
})").size();
    auto refused = set_json_file_key(path, "names", "abcd", kNow, fits);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
        path + ": this change would make the file larger than the " + std::to_string(fits)
            + " bytes it is read back at, so nothing was changed");
    EXPECT_EQ(read_all(path), R"({"menubar":"icon"})");
    EXPECT_EQ(names_in(tree.root()), (std::vector<std::string> {"config.json"}));

    ASSERT_TRUE(set_json_file_key(path, "names", "abc", kNow, fits)) << "a file of exactly the limit is written";
    EXPECT_EQ(read_all(path).size(), fits);
}

TEST(ConfigKeys, NothingIsWrittenWhenTheFileCannotBeKeptAsideOrWritten)
{
    TempTree tree;
    tree.mkdir("config.json/inside"); // a folder where the file should be
    auto kept = set_json_file_key(tree.path("config.json"), "menubar", "icon", kNow);
    ASSERT_FALSE(kept);
    EXPECT_TRUE(kept.error().starts_with(tree.path("config.json") + ": ")) << kept.error();
    EXPECT_TRUE(std::filesystem::is_directory(tree.path("config.json/inside")));

    // A plain file stands where the parent folder would have to be; in the case above the target
    // itself is in the way.
    tree.write("plain", "x");
    auto written = set_json_file_key(tree.path("plain/config.json"), "menubar", "icon", kNow);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with(tree.path("plain/config.json") + ": ")) << written.error();
    EXPECT_EQ(read_all(tree.path("plain")), "x");
}

TEST(ConfigKeys, ConcurrentRewritesLoseNoMember)
{
    TempTree tree;
    auto const path = tree.path("config.json");
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w) {
        writers.emplace_back([&, w] {
            // Each thread takes its own member from 0 to 19. A writer that put back an object read
            // before another's change would drop that member or return it to an older value, which
            // the count of 8 and the final 19 would show.
            for (int round = 0; round < 20; ++round)
                ASSERT_TRUE(set_json_file_key(path, "key" + std::to_string(w), round, kNow));
        });
    }
    for (auto& writer : writers)
        writer.join();
    auto object = json::parse(read_all(path));
    ASSERT_EQ(object.size(), 8u) << object.dump();
    for (int w = 0; w < 8; ++w)
        EXPECT_EQ(object["key" + std::to_string(w)], 19);
    EXPECT_EQ(names_in(tree.root()), (std::vector<std::string> {"config.json"}));
}
