#pragma once

// The application context: the fixed description of the application that
// the windows need before any of them exists. The product facts, window
// "main", the security policy of the stored pages, the updater's settings
// and the stored page assets. All of it is fixed when the program is built;
// nothing in it is read from disk or from the environment at run time.

#include "src/platform/windows.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::lib {

struct ProductInfo {
    std::string name;
    std::string version;
    std::string description;
    std::string package;
    std::string authors;
};

// A window the context describes: what it is made with.
struct WindowSpec {
    std::string label;
    std::string page; // a path of the asset table
    std::string title;
    double width = 0;
    double height = 0;
    double min_width = 0;
    double min_height = 0;
    bool visible = false;
    bool focused = false;
    bool focusable = true;
    bool decorations = true;
    bool transparent = false;
    bool shadow = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool accept_first_mouse = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool file_drops = true;
    bool link_preview = true;
    bool javascript = true;
    bool zoom_hot_keys = false;
    bool private_browsing = false;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    // The minisign public key (base64 of the two-line key file) that update
    // archives are checked against. Empty until the update work sets it.
    std::string pubkey;
};

// One stored asset as the build packs it: its path ("/index.html"), its
// brotli stream and the size of what that decodes to.
struct StoredAsset {
    std::string_view path;
    std::string_view brotli;
    std::size_t decoded_size = 0;
};

// The stored page assets, looked up by exact path. Each is decoded when it
// is asked for; no decoded copy is kept.
class AssetTable {
public:
    explicit AssetTable(std::span<StoredAsset const> entries);

    // The decoded bytes at path ("/" put in front when it lacks one); none
    // when there is no such entry.
    std::optional<std::string> get(std::string_view path) const;
    // Every path, sorted.
    std::vector<std::string> paths() const;

private:
    StoredAsset const* find(std::string_view path) const;

    std::vector<StoredAsset> m_entries; // sorted by path
};

// The entries tools/pack-assets made of ui/ (a generated source).
std::span<StoredAsset const> generated_assets();
// The program's own table, over those entries.
AssetTable const& stored_assets();

struct AppContext {
    ProductInfo product;
    std::string identifier;
    std::vector<WindowSpec> windows;
    std::string content_security_policy;
    UpdaterSettings updater;
    AssetTable assets;
};

// What the web view's pages may connect to: their own scheme, whose server
// answers from the asset table. The bridge is a message handler, no fetch.
inline constexpr std::string_view kWebViewConnectSources = "vorna:";
inline constexpr std::string_view kPageScheme = "vorna";
// The origin every stored page is served under.
inline constexpr std::string_view kPageOrigin = "vorna://app";

// The pages' policy: ten directives joined by "; ", connect-src given.
std::string content_security_policy(std::string_view connect_sources);

// The context around the given table. No other input, no side effect.
AppContext generated_context(AssetTable const& assets);

// The window of the label, if the context describes it.
std::optional<WindowSpec> window_spec(AppContext const& context, std::string_view label);

// The answer to one request of a web view for the page origin.
struct AssetAnswer {
    std::string path; // the entry served
    std::string body;
    std::string content_type;
    bool is_html = false;
};

// Query and fragment are dropped. A path whose last segment has no
// extension (or ends ".html") falls back to path + ".html", then path +
// "/index.html", then "/index.html"; any other missing path answers none,
// so a missing script or style sheet fails to load as it should.
std::optional<AssetAnswer> answer_asset_request(AssetTable const& table, std::string_view url_path);

// By the extension of the path.
std::string_view content_type_for(std::string_view path);

// The web views' server of the page scheme: answers from the table, with
// "Content-Security-Policy" on HTML answers.
platform::SchemeServer asset_server(AssetTable table, std::string policy);

} // namespace vorna::lib
