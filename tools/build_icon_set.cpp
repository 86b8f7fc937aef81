// build-icon-set PACKAGE_FOLDER GROUPS.json LEGACY.json OUTPUT_FOLDER
//
// Turns an unpacked release of the line-icon set's static package (its icon
// nodes, tags, version and licence) into the page's icon data: icons/lucide.js
// (every kept icon's drawing, the release and the legacy maps),
// icons/lucide-tags.js (search words, the picker's groups and extra words)
// and icons/LICENSE-lucide.txt. Run at build time; the page never fetches.
//
// Kept icons are those whose id the engine accepts as a symbol (a lower-case
// letter, then at most 31 lower-case letters, digits or "-") and that could
// not be mistaken for a session's status bead. A group strip icon or a
// legacy target that is not kept stops the build, so the page can rely on
// every name it is given.

#include "tools/tool_files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr std::size_t kTagsPerIcon = 24;

std::expected<std::string, std::string> read_text(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected("cannot open " + path.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::expected<json, std::string> read_json(fs::path const& path)
{
    auto text = read_text(path);
    if (!text)
        return std::unexpected(text.error());
    try {
        return json::parse(*text);
    } catch (json::exception const& error) {
        return std::unexpected(path.string() + ": " + error.what());
    }
}

bool symbol_id(std::string const& id)
{
    if (id.empty() || id.size() > 32 || id[0] < 'a' || id[0] > 'z')
        return false;
    return std::ranges::all_of(id, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Shapes and marks a status bead is drawn with, alone or with a mark.
bool reads_as_status(std::string const& id)
{
    static std::regex const shape(
        "(circle|square|diamond|octagon|badge|triangle|dot|disc|disc-[0-9]|hourglass|loader|loader-.+|check|"
        "check-check|check-line|x|ban|question-mark|exclamation-mark)"
        "(-dashed|-dot|-dot-dashed|-small|-check|-check-big|-x|-alert|-question-mark|-help|-slash|-off|-exclamation|"
        "-warning|-exclamation-point|-stop)?");
    static std::regex const marked(
        "(.*-)?(check|check-big|check-check|x|alert|question-mark|warning|exclamation|exclamation-point|"
        "exclamation-mark|stop)");
    return std::regex_match(id, shape) || std::regex_match(id, marked);
}

std::string attribute_text(std::string const& value)
{
    std::string out;
    for (char c : value) {
        if (c == '\'')
            out += "&#39;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

std::string markup_of(json const& nodes)
{
    std::string out;
    for (auto const& node : nodes) {
        out += "<" + node.at(0).get<std::string>();
        for (auto const& [name, value] : node.at(1).items()) {
            if (name == "key")
                continue;
            out += " " + name + "='" + attribute_text(value.is_string() ? value.get<std::string>() : value.dump()) + "'";
        }
        out += "/>";
    }
    return out;
}

std::string lower(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string search_words(std::string const& id, json const& tags)
{
    std::string joined = id;
    std::ranges::replace(joined, '-', ' ');
    std::size_t taken = 0;
    if (tags.is_array()) {
        for (auto const& tag : tags) {
            if (taken++ == kTagsPerIcon)
                break;
            if (tag.is_string())
                joined += " " + lower(tag.get<std::string>());
        }
    }
    std::istringstream split(joined);
    std::set<std::string> seen;
    std::string word, out;
    while (split >> word) {
        if (!seen.insert(word).second)
            continue;
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

struct Built {
    std::string icons_js;
    std::string tags_js;
    std::size_t kept = 0;
    std::size_t left_out = 0;
};

std::expected<Built, std::string> build(json const& nodes, json const& tags, json const& groups_file,
    json const& legacy, std::string const& version)
{
    std::set<std::string> kept;
    Built built;
    json svg = json::object();
    std::vector<std::string> ids;
    for (auto const& [id, _] : nodes.items())
        ids.push_back(id);
    std::ranges::sort(ids);
    for (auto const& id : ids) {
        if (!symbol_id(id) || reads_as_status(id)) {
            ++built.left_out;
            continue;
        }
        kept.insert(id);
        svg[id] = markup_of(nodes[id]);
    }
    built.kept = kept.size();

    std::vector<std::string> missing;
    for (auto const& part : {"s", "e"}) {
        for (auto const& [from, to] : legacy.at(part).items()) {
            if (!kept.contains(to.get<std::string>()))
                missing.push_back(to.get<std::string>());
        }
    }
    if (!missing.empty()) {
        std::string list;
        for (auto const& id : missing)
            list += (list.empty() ? "" : ", ") + id;
        return std::unexpected("targets not in the kept set: " + list);
    }

    json groups = json::array();
    for (auto const& group : groups_file.at("groups")) {
        auto rail = group.at("rail").get<std::string>();
        if (!kept.contains(rail))
            return std::unexpected("a group's strip icon is not in the kept set: " + rail);
        std::istringstream split(group.at("icons").get<std::string>());
        std::string id;
        json icons = json::array();
        std::set<std::string> seen;
        while (split >> id) {
            if (!kept.contains(id)) {
                std::fprintf(stderr, "build-icon-set: group %s drops %s\n", group.at("id").get<std::string>().c_str(),
                    id.c_str());
                continue;
            }
            if (seen.insert(id).second)
                icons.push_back(id);
        }
        groups.push_back(json {{"id", group.at("id")}, {"title", group.at("title")}, {"rail", rail}, {"icons", icons}});
    }
    json synonyms = json::object();
    for (auto const& [word, list] : groups_file.at("synonyms").items()) {
        if (word == "note" || !list.is_array())
            continue;
        json icons = json::array();
        for (auto const& id : list)
            if (id.is_string() && kept.contains(id.get<std::string>()))
                icons.push_back(id);
        if (!icons.empty())
            synonyms[word] = icons;
    }

    std::string tag_lines;
    for (auto const& id : kept)
        tag_lines += id + "|" + search_words(id, tags.contains(id) ? tags[id] : json()) + "\n";

    auto const heading = "// Lucide " + version
        + ", a set of line icons, under the ISC licence (icons/LICENSE-lucide.txt).\n"
          "// Generated by build-icon-set; do not edit.\n";
    json legacy_maps = {{"s", legacy.at("s")}, {"e", legacy.at("e")}};
    built.icons_js = heading + "var MINE_ICON_VERSION = " + json(version).dump() + ";\n"
        + "var MINE_ICON_SVG = " + svg.dump() + ";\n" + "var MINE_ICON_LEGACY = " + legacy_maps.dump() + ";\n"
        + "if (typeof mineIconsReady === \"function\") mineIconsReady();\n";
    built.tags_js = heading + "var MINE_ICON_TAGS = " + json(tag_lines).dump() + ";\n" + "var MINE_ICON_GROUPS = "
        + groups.dump() + ";\n" + "var MINE_ICON_SYN = " + synonyms.dump() + ";\n"
        + "if (typeof mineIconTagsReady === \"function\") mineIconTagsReady();\n";
    return built;
}

std::expected<void, std::string> run(fs::path const& package, fs::path const& groups_path, fs::path const& legacy_path,
    fs::path const& output)
{
    auto nodes = read_json(package / "icon-nodes.json");
    auto tags = read_json(package / "tags.json");
    auto facts = read_json(package / "package.json");
    auto licence = read_text(package / "LICENSE");
    auto groups = read_json(groups_path);
    auto legacy = read_json(legacy_path);
    for (auto const* failed : {&nodes, &tags, &facts, &groups, &legacy})
        if (!*failed)
            return std::unexpected(failed->error());
    if (!licence)
        return std::unexpected(licence.error());
    auto version = facts->value("version", std::string());
    std::expected<Built, std::string> built = std::unexpected(std::string());
    try {
        built = build(*nodes, *tags, *groups, *legacy, version);
    } catch (json::exception const& error) {
        return std::unexpected(std::string("unexpected shape: ") + error.what());
    }
    if (!built)
        return std::unexpected(built.error());
    std::error_code error;
    fs::create_directories(output / "icons", error);
    if (error)
        return std::unexpected("cannot make " + (output / "icons").string() + ": " + error.message());
    auto const heading = "Lucide " + version
        + ", as used by Dador Vorna in icons/lucide.js and icons/lucide-tags.js.\n\n";
    for (auto const& [name, bytes] : {std::pair {"lucide.js", built->icons_js},
             std::pair {"lucide-tags.js", built->tags_js}, std::pair {"LICENSE-lucide.txt", heading + *licence}}) {
        if (auto written = vorna::tools::write_file(output / "icons" / name, bytes); !written)
            return written;
    }
    std::printf("build-icon-set: Lucide %s, %zu icons kept, %zu left out\n", version.c_str(), built->kept,
        built->left_out);
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: build-icon-set PACKAGE_FOLDER GROUPS.json LEGACY.json OUTPUT_FOLDER\n");
        return 2;
    }
    if (auto done = run(argv[1], argv[2], argv[3], argv[4]); !done) {
        std::fprintf(stderr, "build-icon-set: %s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
