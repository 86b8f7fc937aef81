#include "src/open/app_icons.h"

#include <array>

namespace vorna::open {

std::string base64(std::string_view bytes)
{
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        auto const group = (std::uint32_t(std::uint8_t(bytes[at])) << 16) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 8)
            | std::uint8_t(bytes[at + 2]);
        for (int shift : {18, 12, 6, 0})
            out += kAlphabet[(group >> shift) & 63];
    }
    auto const left = bytes.size() - at;
    if (left > 0) {
        std::uint32_t group = std::uint32_t(std::uint8_t(bytes[at])) << 16;
        if (left == 2)
            group |= std::uint32_t(std::uint8_t(bytes[at + 1])) << 8;
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += left == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> png_data_url(std::string_view png)
{
    if (png.empty() || png.size() > kIconPngMaxBytes)
        return std::nullopt;
    return "data:image/png;base64," + base64(png);
}

bool is_icon_path(std::string_view path)
{
    if (!path.starts_with('/'))
        return false;
    // Bytes 0x80 to 0x9F are the control block of Latin-1; in UTF-8 they
    // are "\xC2\x80" to "\xC2\x9F".
    for (std::size_t at = 0; at < path.size(); ++at) {
        auto const byte = std::uint8_t(path[at]);
        if (byte < 32 || byte == 127)
            return false;
        if (byte == 0xC2 && at + 1 < path.size() && std::uint8_t(path[at + 1]) >= 0x80
            && std::uint8_t(path[at + 1]) <= 0x9F)
            return false;
    }
    return true;
}

std::optional<std::string> IconCache::data_url(std::string const& app_path, IconDrawer const& draw)
{
    std::lock_guard lock(m_lock);
    if (auto found = m_urls.find(app_path); found != m_urls.end())
        return found->second;
    std::optional<std::string> url;
    if (is_icon_path(app_path)) {
        if (auto png = draw(app_path))
            url = png_data_url(*png);
    }
    m_urls.emplace(app_path, url);
    return url;
}

IconCache& process_icon_cache()
{
    static IconCache cache;
    return cache;
}

std::optional<std::string> app_icon_data_url(platform::SessionDesktop& desktop, std::string const& app_path)
{
    return process_icon_cache().data_url(app_path, [&](std::string const& path) { return desktop.app_icon_png(path); });
}

} // namespace vorna::open
