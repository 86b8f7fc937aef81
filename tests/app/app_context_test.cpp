// The application context and the stored page assets: the table holds the
// page folder byte for byte, requests find their entry (pages fall back to
// the pop-down page, other files do not), and HTML carries the policy.

#include "src/state/app_context.h"
#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace vorna::lib;
namespace fs = std::filesystem;

namespace {

// The page folder as the packer reads it: dot-files, ".cjs" and ".md" left out.
std::vector<std::string> page_folder_paths(fs::path const& folder)
{
    std::vector<std::string> paths;
    for (auto const& entry : fs::recursive_directory_iterator(folder)) {
        auto const name = entry.path().filename().string();
        // The filter looks at the file's own name, not at the folders above it. Folders are passed
        // over here, but the iterator still goes down into them.
        if (!entry.is_regular_file() || name.starts_with('.') || name.ends_with(".cjs") || name.ends_with(".md"))
            continue;
        auto path = "/" + entry.path().lexically_relative(folder).generic_string();
        for (std::string const extension : {".js", ".css"}) {
            // A part such as "/app.js.d/10-start.js" has ".js.d/" at position 4, so the first 4 +
            // 3 characters are kept and the path becomes "/app.js".
            if (auto parts = path.find(extension + ".d/"); parts != std::string::npos)
                path = path.substr(0, parts + extension.size()); // the joined script or style sheet
        }
        // All parts of one joined file shorten to the same path, which must be listed once.
        if (std::ranges::find(paths, path) == paths.end())
            paths.push_back(path);
    }
    // The file system gives entries in no fixed order, and the test compares this list with the
    // table's paths position by position.
    std::ranges::sort(paths);
    return paths;
}

// A stored file's text: the file itself, or its parts joined in path order.
std::string page_file_text(fs::path const& ui, std::string const& path)
{
    // The leading slash has to go: joining a folder with an absolute path would drop the folder
    // and look at the root of the disk.
    auto const parts = ui / (path.substr(1) + ".d");
    if (!fs::is_directory(parts))
        return vorna::testing::read_all((ui / path.substr(1)).string());
    std::vector<fs::path> files;
    for (auto const& entry : fs::directory_iterator(parts))
        files.push_back(entry.path());
    // The order of the parts is the order of the joined text, so it can't be left to the directory
    // iterator.
    std::ranges::sort(files);
    std::string joined;
    for (auto const& file : files) {
        // A line break goes in only where the text so far lacks one at its end. Without it, the
        // last line of one part would run into the first line of the next, and a closing "//"
        // comment would swallow that line.
        if (!joined.empty() && !joined.ends_with('\n'))
            joined += '\n';
        joined += vorna::testing::read_all(file.string());
    }
    return joined;
}

// A script as it is stored: every character beyond ASCII written as its \u
// escape (a surrogate pair beyond the first plane), the rest as it stands.
std::string stored_script_text(std::string const& text)
{
    std::string out;
    auto const escape = [&out](unsigned unit) { out += fmt::format("\\u{:04x}", unit); };
    for (std::size_t at = 0; at < text.size();) {
        auto const lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            out += text[at++];
            continue;
        }
        // The lead byte tells how many bytes the character takes: from 0xf0 four, from 0xe0 three,
        // otherwise two.
        std::size_t const length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
        char32_t point = lead & (0x7f >> length);
        for (std::size_t i = 1; i < length; ++i)
            point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
        if (point < 0x10000) {
            escape(point);
        } else {
            escape(0xd800 + ((point - 0x10000) >> 10));
            escape(0xdc00 + ((point - 0x10000) & 0x3ff));
        }
        at += length;
    }
    return out;
}

} // namespace

TEST(AssetTable, HoldsEveryPageFileWithScriptsInAscii)
{
    fs::path const ui = fs::path(VORNA_SOURCE_DIR) / "ui";
    auto const& table = stored_assets();
    // The icon set's data is made at build time, beside the folder's files.
    std::vector<std::string> paths;
    // These three have no file in the page folder to compare with, so they are taken out before
    // the lists are matched.
    std::ranges::copy_if(table.paths(), std::back_inserter(paths), [](std::string const& path) {
        return path != "/icons/lucide.js" && path != "/icons/lucide-tags.js" && path != "/icons/LICENSE-lucide.txt";
    });
    // The difference of three shows that the entries left out above are really in the table; if
    // one were missing, the filter alone would hide it.
    EXPECT_EQ(paths.size() + 3, table.paths().size());
    EXPECT_EQ(paths, page_folder_paths(ui));
    for (auto const& path : paths) {
        auto bytes = table.get(path);
        ASSERT_TRUE(bytes) << path;
        auto const text = page_file_text(ui, path);
        // Scripts are compared in their escaped form, everything else byte for byte with the
        // folder.
        EXPECT_EQ(*bytes, path.ends_with(".js") ? stored_script_text(text) : text) << path;
        if (path.ends_with(".js")) {
            // This looks at the stored bytes themselves, so it does not depend on the escaping
            // helper above being right.
            EXPECT_TRUE(std::ranges::all_of(*bytes, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
                << path << " is stored in ASCII";
        }
    }
    EXPECT_EQ(table.get("index.html"), table.get("/index.html")) << "a slash is put in front";
    EXPECT_FALSE(table.get("/nothing"));
    // An empty request finds nothing; it does not turn into the index page at this level.
    EXPECT_FALSE(table.get(""));
}

// The entry is still listed among the paths. The failure shows at get, as an absent value just
// like that of an unknown path.
TEST(AssetTable, AnEntryThatDoesNotDecodeAnswersNothing)
{
    StoredAsset const broken[] = {{"/a.js", "not a brotli stream", 12}};
    AssetTable table(broken);
    EXPECT_EQ(table.paths(), std::vector<std::string> {"/a.js"});
    EXPECT_FALSE(table.get("/a.js"));
}

TEST(AssetRequests, PagesFallBackAndOtherFilesAreNotFound)
{
    struct Case {
        std::string_view request;
        std::optional<std::string_view> served; // none: not found
        std::string_view content_type = "";
    };
    // A path without an extension, or one ending in .html, falls back to the index page; another
    // extension has to match a stored file. The query and the fragment are cut off first, so
    // "/notes.txt?v=2" is judged as a .txt file and not found.
    Case const cases[] = {
        {"/", "/index.html", "text/html"},
        {"/nothing", "/index.html", "text/html"},
        {"/some/folder/", "/index.html", "text/html"},
        {"/gone.html", "/index.html", "text/html"},
        {"index.html", "/index.html", "text/html"},
        {"/index?x=1", "/index.html", "text/html"},
        {"/vorna.css?x=1#y", "/vorna.css", "text/css"},
        {"/errors.js", "/errors.js", "text/javascript"},
        {"/errors.js#top", "/errors.js", "text/javascript"},
        {"/missing.js", std::nullopt},
        {"/missing.css", std::nullopt},
        {"/x.json", std::nullopt},
        {"/icons/x.png", std::nullopt},
        {"/notes.txt?v=2", std::nullopt},
    };
    auto const& table = stored_assets();
    for (auto const& c : cases) {
        auto answer = answer_asset_request(table, c.request);
        if (!c.served) {
            EXPECT_FALSE(answer) << c.request;
            // There is no answer to look into for a request that is not found.
            continue;
        }
        ASSERT_TRUE(answer) << c.request;
        EXPECT_EQ(answer->path, *c.served) << c.request;
        EXPECT_EQ(answer->content_type, c.content_type) << c.request;
        EXPECT_EQ(answer->is_html, c.content_type == "text/html") << c.request;
        // The body is compared with the stored entry, so a fallback has to deliver the index
        // page's bytes and not just its path.
        EXPECT_EQ(answer->body, table.get(*c.served)) << c.request;
    }
}

TEST(AssetRequests, ContentTypesFollowTheExtension)
{
    // An extension outside the known ones gets the general binary type, .txt included. The dot in
    // "/icons.d/readme" belongs to the folder, so that file counts as having no extension.
    std::pair<std::string_view, std::string_view> const cases[] = {
        {"/a.html", "text/html"},
        {"/a.js", "text/javascript"},
        {"/a.css", "text/css"},
        {"/icons/groups.json", "application/json"},
        {"/a.svg", "image/svg+xml"},
        {"/a.png", "image/png"},
        {"/icons/LICENSE-lucide.txt", "application/octet-stream"},
        {"/icons.d/readme", "application/octet-stream"},
    };
    for (auto const& [path, type] : cases)
        EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(AppContext, PolicyProductAndWindowMain)
{
    // The argument appears in connect-src alone; the other sources are fixed.
    EXPECT_EQ(content_security_policy("vorna:"),
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
        "font-src 'self'; connect-src vorna:; object-src 'none'; frame-src 'none'; base-uri 'none'; "
        "form-action 'none'");

    auto const context = generated_context(stored_assets());
    EXPECT_EQ(context.content_security_policy, content_security_policy(kWebViewConnectSources));
    EXPECT_EQ(context.product.name, "Dador Vorna");
    EXPECT_EQ(context.product.version, "1.0.0");
    EXPECT_EQ(context.product.description, "Dador Vorna: where your agent sessions are, from the tray");
    EXPECT_EQ(context.product.package, "agent-vorna");
    EXPECT_EQ(context.identifier, "dev.dadorvorna.vorna");
    EXPECT_EQ(context.updater.endpoints,
        std::vector<std::string> {"https://updates.dadorvorna.dev/agent-vorna/latest.json"});
    EXPECT_EQ(context.assets.paths(), stored_assets().paths());

    // The size is asserted first, as the window checks below rest on there being a main window. An
    // unknown label such as "welcome" gives no spec.
    ASSERT_EQ(context.windows.size(), 1u);
    EXPECT_FALSE(window_spec(context, "welcome"));
    auto const main = window_spec(context, "main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->page, "index.html");
    EXPECT_EQ(main->title, "Dador Vorna");
    EXPECT_EQ((std::array {main->width, main->height, main->min_width, main->min_height}),
        (std::array {537.0, 588.0, 280.0, 130.0}));
    // The three flags are joined with "or", so one of them being set is enough to fail the check.
    EXPECT_FALSE(main->visible || main->focused || main->decorations);
    EXPECT_TRUE(main->transparent && main->shadow && main->always_on_top && main->skip_taskbar
        && main->accept_first_mouse && main->resizable && main->focusable);
}

TEST(AssetServer, HtmlAnswersCarryThePolicy)
{
    // The policy given here is shorter than the app's own, which shows that the header carries the
    // text handed to the server and not a built-in one.
    auto const server = asset_server(stored_assets(), "script-src 'self'");
    auto page = server("/?from=tray");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_EQ(page->headers,
        (std::vector<std::pair<std::string, std::string>> {{"Content-Security-Policy", "script-src 'self'"}}));
    auto style = server("/vorna.css");
    ASSERT_TRUE(style);
    // The policy goes with HTML alone: a style sheet is served without added headers.
    EXPECT_TRUE(style->headers.empty());
    EXPECT_FALSE(server("/missing.js"));
}
