#pragma once

// The tray item (the status icon in the desktop's panel): an icon with a
// title and a tooltip, a left click that reports where it happened, the
// application menu on a right click, and whether the panel it sits on is
// dark.

#include "engine/foundations/result.h"
#include "src/platform/geometry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorna::platform {

struct MenuEntry {
    std::string id = {};          // empty for a separator
    std::string text = {};
    std::string accelerator = {}; // "CmdOrCtrl+Q" or empty
    bool enabled = true;
    bool separator = false;
};

using Menu = std::vector<MenuEntry>;

// One size of the icon, as rows of 0xAARRGGBB pixels.
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    bool operator==(IconImage const&) const = default;
};

struct TrayHandlers {
    std::function<void(Point where)> activated = {}; // a left click, where it was
    std::function<void(std::string const& id)> menu_chosen = {};
    std::function<void()> panel_look_changed = {}; // the panel turned dark or light
};

class Tray {
public:
    virtual ~Tray() = default;

    // Shows the item: true when a tray host took it, false when none is there.
    [[nodiscard]] virtual Result<bool> create(Menu const& menu, TrayHandlers handlers) = 0;
    virtual bool exists() const = 0;
    virtual void set_icon(std::vector<IconImage> const& sizes) = 0;
    virtual void set_title(std::string const& title) = 0;
    virtual void set_tooltip(std::string const& tooltip) = 0;
    virtual void set_menu(Menu const& menu) = 0;
    // Where the item is on screen, when the tray host says or a click showed.
    virtual std::optional<Rect> frame() const = 0;
    // Whether the panel is dark, as the desktop tells it: a picture of one
    // colour is drawn light there and dark on a light panel.
    virtual bool panel_is_dark() const = 0;
    virtual void remove() = 0;
};

} // namespace vorna::platform
