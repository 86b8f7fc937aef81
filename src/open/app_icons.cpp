#include "src/open/app_icons.h"

#include "engine/foundations/text.h"

#include <array>
#include <system_error>
#include <thread>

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
    return path.starts_with('/') && !scanner::text::has_control(path);
}

struct IconCache::Shared {
    struct Slot {
        std::optional<std::string> url;
        bool drawing = false;
        std::chrono::steady_clock::time_point started;
    };

    explicit Shared(IconClock clock_given) : clock(std::move(clock_given)) {}

    bool past_limit(Slot const& slot) const { return clock() - slot.started > kIconDrawLimit; }

    // A drawing still out past the limit is given up: none from now on.
    std::optional<std::string> answer(Slot& slot) const
    {
        if (slot.drawing && past_limit(slot))
            slot.drawing = false;
        return slot.url;
    }

    void finish(std::string const& app_path, std::optional<std::string> url)
    {
        std::lock_guard guard(lock);
        auto& slot = slots[app_path];
        if (!slot.drawing)
            return;
        slot.drawing = false;
        if (!past_limit(slot))
            slot.url = std::move(url);
    }

    IconClock clock;
    std::mutex lock;
    std::map<std::string, Slot> slots;
};

namespace {

std::optional<std::string> drawn_url(IconDrawer const& draw, std::string const& app_path)
{
    try {
        if (auto png = draw(app_path))
            return png_data_url(*png);
    } catch (...) {
        // A drawing that throws is one that failed.
    }
    return std::nullopt;
}

} // namespace

IconCache::IconCache(IconClock clock) : m_shared(std::make_shared<Shared>(std::move(clock))) {}

std::optional<std::string> IconCache::data_url(std::string const& app_path, IconDrawer draw)
{
    std::lock_guard guard(m_shared->lock);
    if (auto found = m_shared->slots.find(app_path); found != m_shared->slots.end())
        return m_shared->answer(found->second);
    auto& slot = m_shared->slots[app_path];
    if (!is_icon_path(app_path))
        return std::nullopt;
    slot.drawing = true;
    slot.started = m_shared->clock();
    try {
        std::thread([shared = m_shared, app_path, draw = std::move(draw)] {
            shared->finish(app_path, drawn_url(draw, app_path));
        }).detach();
    } catch (std::system_error const&) {
        slot.drawing = false;
    }
    return std::nullopt;
}

IconCache& process_icon_cache()
{
    static IconCache cache;
    return cache;
}

std::optional<std::string> app_icon_data_url(platform::SessionDesktop& desktop, std::string const& app_path)
{
    return process_icon_cache().data_url(app_path, [&desktop](std::string const& path) { return desktop.app_icon_png(path); });
}

} // namespace vorna::open
