/*
 * Builds the fixed description of the application and serves its stored pages. A request from a
 * web view goes through asset_server to answer_asset_request, which tries candidate paths in the
 * asset table and decodes the first one found; HTML answers also carry the security policy. The
 * table holds views of the packed bytes, so copying it is cheap, but those bytes must outlive each
 * copy.
 */
#include "src/state/app_context.h"

#include "src/config/folders.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace vorna::lib {

namespace {

constexpr std::string_view kUpdateEndpoint = "https://updates.dadorvorna.dev/agent-vorna/latest.json";

ProductInfo product_info()
{
    return {
        .name = "Dador Vorna",
        .version = "1.0.0",
        .description = "Dador Vorna: where your agent sessions are, from the tray",
        .package = "agent-vorna",
        .authors = "",
    };
}

// Fields not named here keep the defaults of WindowSpec, such as resizable and closable. The
// window starts hidden and unfocused.
WindowSpec main_window_spec()
{
    return {
        .label = "main",
        .page = "index.html",
        .title = "Dador Vorna",
        .width = 537,
        .height = 588,
        .min_width = 280,
        .min_height = 130,
        .visible = false,
        .focused = false,
        .focusable = true,
        .decorations = false,
        .transparent = true,
        .shadow = true,
        .always_on_top = true,
        .skip_taskbar = true,
        .accept_first_mouse = true,
    };
}

std::string_view last_segment(std::string_view path)
{
    auto const slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view extension_of(std::string_view path)
{
    // Looking at the last segment alone keeps a dot in a folder name from counting: "/v1.2/guide"
    // has no extension, while "/v1.2/app.js" has ".js".
    auto const segment = last_segment(path);
    auto const dot = segment.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : segment.substr(dot);
}

// Only page addresses fall back to a page; a missing file of any other kind
// is not found.
bool may_fall_back(std::string_view path)
{
    auto const extension = extension_of(path);
    return extension.empty() || extension == ".html";
}

std::string with_leading_slash(std::string_view path)
{
    return path.starts_with('/') ? std::string(path) : "/" + std::string(path);
}

std::vector<std::string> candidates_for(std::string const& path)
{
    if (!may_fall_back(path))
        return {path};
    // The order is the order of preference. "/guide" gives "/guide", "/guide.html",
    // "/guide/index.html" and "/index.html"; the test for a final slash keeps "/guide/" from
    // giving a double one.
    auto const folder_index = path.ends_with('/') ? path + "index.html" : path + "/index.html";
    return {path, path + ".html", folder_index, "/index.html"};
}

std::optional<std::string> decoded(StoredAsset const& entry)
{
    std::string bytes(entry.decoded_size, '\0');
    // Goes in as the room available and comes out as the bytes written. A stream that decodes to
    // more than the recorded size fails for lack of room, and one that decodes to less is caught
    // by comparing the sizes.
    std::size_t size = bytes.size();
    auto const result = BrotliDecoderDecompress(entry.brotli.size(),
        reinterpret_cast<std::uint8_t const*>(entry.brotli.data()), &size,
        reinterpret_cast<std::uint8_t*>(bytes.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.decoded_size)
        return std::nullopt;
    return bytes;
}

} // namespace

AssetTable::AssetTable(std::span<StoredAsset const> entries)
    : m_entries(entries.begin(), entries.end())
{
    // find searches by halves, so the entries must stay in this order.
    std::ranges::sort(m_entries, {}, &StoredAsset::path);
}

StoredAsset const* AssetTable::find(std::string_view path) const
{
    // lower_bound gives the first entry not less than path, which may be a different one or the
    // end, so both are checked.
    auto const found = std::ranges::lower_bound(m_entries, path, {}, &StoredAsset::path);
    return found != m_entries.end() && found->path == path ? &*found : nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view path) const
{
    // An entry that fails to decode gives the same empty answer as a missing one.
    auto const* entry = find(with_leading_slash(path));
    return entry ? decoded(*entry) : std::nullopt;
}

std::vector<std::string> AssetTable::paths() const
{
    std::vector<std::string> paths;
    paths.reserve(m_entries.size());
    for (auto const& entry : m_entries)
        paths.emplace_back(entry.path);
    return paths;
}

AssetTable const& stored_assets()
{
    // Built on the first call and kept until the program ends, so the reference stays valid for
    // callers throughout the run.
    static AssetTable const table(generated_assets());
    return table;
}

std::string content_security_policy(std::string_view connect_sources)
{
    // The pairs hold views, connect_sources among them; they are used up within this call, and the
    // policy returned owns its text.
    std::array<std::pair<std::string_view, std::string_view>, 10> const directives = {{
        {"default-src", "'self'"},
        {"script-src", "'self'"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"img-src", "'self' data: blob:"},
        {"font-src", "'self'"},
        {"connect-src", connect_sources},
        {"object-src", "'none'"},
        {"frame-src", "'none'"},
        {"base-uri", "'none'"},
        {"form-action", "'none'"},
    }};
    std::string policy;
    for (auto const& [name, sources] : directives) {
        // The separator goes in front of each directive but the first, so the text starts
        // "default-src 'self'; script-src 'self'" and has none at the end.
        if (!policy.empty())
            policy += "; ";
        policy += std::string(name) + " " + std::string(sources);
    }
    return policy;
}

AppContext generated_context(AssetTable const& assets)
{
    return {
        .product = product_info(),
        .identifier = std::string(config::kAppIdentifier),
        .windows = {main_window_spec()},
        .content_security_policy = content_security_policy(kWebViewConnectSources),
        .updater = {.endpoints = {std::string(kUpdateEndpoint)}, .pubkey = ""},
        .assets = assets,
    };
}

std::optional<WindowSpec> window_spec(AppContext const& context, std::string_view label)
{
    // Labels are compared exactly, and the caller gets a copy of the specification.
    auto const found = std::ranges::find(context.windows, label, &WindowSpec::label);
    return found == context.windows.end() ? std::nullopt : std::optional(*found);
}

std::string_view content_type_for(std::string_view path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTypes = {{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
    }};
    // The comparison is case-sensitive; an unknown or absent extension gets the general binary
    // type.
    auto const extension = extension_of(path);
    for (auto const& [known, type] : kTypes) {
        if (extension == known)
            return type;
    }
    return "application/octet-stream";
}

std::optional<AssetAnswer> answer_asset_request(AssetTable const& table, std::string_view url_path)
{
    // "guide?page=2#top" becomes "/guide", and an empty path becomes "/", which leads to
    // "/index.html".
    auto const path = with_leading_slash(url_path.substr(0, url_path.find_first_of("?#")));
    for (auto const& candidate : candidates_for(path)) {
        auto body = table.get(candidate);
        if (!body)
            continue;
        // The type follows the entry served, not the address asked for: "/guide" answered from
        // "/guide.html" is HTML and so gets the policy.
        auto const type = content_type_for(candidate);
        return AssetAnswer {candidate, std::move(*body), std::string(type), type == "text/html"};
    }
    return std::nullopt;
}

platform::SchemeServer asset_server(AssetTable table, std::string policy)
{
    // The server owns its table and policy, so it can outlive the caller's copies.
    return [table = std::move(table), policy = std::move(policy)](
               std::string const& path) -> std::optional<platform::SchemeAnswer> {
        auto answer = answer_asset_request(table, path);
        if (!answer)
            return std::nullopt;
        platform::SchemeAnswer served {std::move(answer->body), std::move(answer->content_type)};
        if (answer->is_html)
            served.headers.emplace_back("Content-Security-Policy", policy);
        return served;
    };
}

} // namespace vorna::lib
