// The icon set's page data as the program stores it: every kept icon is one
// the engine accepts as a symbol and none reads as a status bead, every name
// the page is handed (legacy targets, group strip icons) is kept, and the
// files are served like any other page file.

#include "engine/service/mine/mine.h"
#include "src/state/app_context.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

using namespace vorna;
using nlohmann::json;

namespace {

// The value a data file gives one of its names: "var NAME = <json>;".
json defined(std::string const& script, std::string const& name)
{
    auto const start = script.find("var " + name + " = ");
    // A missing name gives JSON null instead of a parse error, so the caller's own checks fail
    // with a clearer message.
    if (start == std::string::npos)
        return nullptr;
    // The 7 is "var " (4) plus " = " (3): for MINE_ICON_SVG, 13 letters long, the value starts 20
    // characters after the match.
    auto const from = start + name.size() + 7;
    // The first match is the end of the value, because JSON text cannot hold a raw line break
    // inside a string.
    auto const end = script.find(";\n", from);
    return json::parse(script.substr(from, end - from));
}

// A file missing from the stored table becomes an empty string, which in turn leaves svg null. The
// icons text has to be loaded before svg is cut out of it.
struct IconData {
    IconData()
    {
        auto const& table = lib::stored_assets();
        icons = table.get("/icons/lucide.js").value_or("");
        tags = table.get("/icons/lucide-tags.js").value_or("");
        licence = table.get("/icons/LICENSE-lucide.txt").value_or("");
        svg = defined(icons, "MINE_ICON_SVG");
    }
    std::string icons, tags, licence;
    json svg;
};

TEST(IconAssets, TheKeptSetHoldsNoStatusLookalikes)
{
    IconData data;
    ASSERT_TRUE(data.svg.is_object());
    // A floor instead of an exact count, so the set may change a little while a cut-off file still
    // fails.
    EXPECT_GT(data.svg.size(), 1500u);
    for (auto const& [id, markup] : data.svg.items()) {
        EXPECT_TRUE(mine::ok_symbol(id)) << id;
        EXPECT_TRUE(markup.get<std::string>().starts_with('<')) << id;
    }
    for (auto const* out : {"circle", "circle-check", "square-dashed", "badge-alert", "loader-2", "shield-check", "x",
             "octagon-x", "triangle-alert", "hourglass"})
        EXPECT_FALSE(data.svg.contains(out)) << out;
    // Names close to the dropped ones, such as circle-user beside circle, show that icons are left
    // out by whole name and not by a shared beginning.
    for (auto const* in : {"circle-user", "heart", "square-function", "rocket", "graduation-cap", "zap", "map-pin"})
        EXPECT_TRUE(data.svg.contains(in)) << in;
    EXPECT_EQ(data.svg["heart"].get<std::string>().find(" key="), std::string::npos);
}

TEST(IconAssets, EveryNameThePageIsGivenIsKept)
{
    IconData data;
    auto legacy = defined(data.icons, "MINE_ICON_LEGACY");
    EXPECT_EQ(legacy["s"]["bolt"], "zap");
    EXPECT_EQ(legacy["s"]["cap"], "graduation-cap");
    EXPECT_EQ(legacy["s"]["pin"], "map-pin");
    EXPECT_EQ(legacy["e"]["🚀"], "rocket");
    // Both legacy tables are walked in full, since one target missing from the set would leave the
    // page without markup for that old mark.
    for (auto const* part : {"s", "e"})
        for (auto const& [mark, target] : legacy[part].items())
            EXPECT_TRUE(data.svg.contains(target.get<std::string>())) << mark << " -> " << target;

    auto groups = defined(data.tags, "MINE_ICON_GROUPS");
    // Fatal on a mismatch, because the first group is read by index right after.
    ASSERT_EQ(groups.size(), 8u);
    EXPECT_EQ(groups[0]["title"], "Code & systems");
    for (auto const& group : groups) {
        EXPECT_TRUE(data.svg.contains(group["rail"].get<std::string>())) << group["id"];
        for (auto const& id : group["icons"])
            EXPECT_TRUE(data.svg.contains(id.get<std::string>())) << id;
    }
    auto words = defined(data.tags, "MINE_ICON_SYN");
    EXPECT_EQ(words["ai"][0], "sparkles");
    EXPECT_FALSE(words.contains("note"));
    auto lines = defined(data.tags, "MINE_ICON_TAGS").get<std::string>();
    // The leading line break ties the match to the start of a line, so a longer name ending in
    // rocket cannot satisfy it.
    EXPECT_NE(lines.find("\nrocket|rocket "), std::string::npos);
}

TEST(IconAssets, TheFilesAreServedWithTheirLicence)
{
    IconData data;
    auto version = defined(data.icons, "MINE_ICON_VERSION").get<std::string>();
    // Takes the version from the icon data, so updating the icons without their licence text fails
    // here.
    EXPECT_TRUE(data.licence.starts_with("Lucide " + version + ", as used by Dador Vorna")) << data.licence.substr(0, 80);
    EXPECT_NE(data.licence.find("ISC License"), std::string::npos);
    EXPECT_NE(data.icons.find("mineIconsReady()"), std::string::npos);
    auto answer = lib::answer_asset_request(lib::stored_assets(), "/icons/lucide.js");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, data.icons);
    EXPECT_EQ(answer->content_type.find("javascript") != std::string::npos, true) << answer->content_type;
}

} // namespace
