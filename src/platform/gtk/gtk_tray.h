#pragma once

// The tray item on Linux: a StatusNotifierItem of our own on the session bus
// when a StatusNotifierWatcher runs there (KDE, GNOME's AppIndicator
// extension, XFCE), its menu offered over com.canonical.dbusmenu and on
// ContextMenu, else a GtkStatusIcon in the X11 system tray.

#include "src/platform/tray.h"

#include <memory>
#include <optional>
#include <string>

namespace vorna::platform::gtk {

// The object path of the item and the side of the square the tray's frame
// is taken as around the point of the last click, where the host gives no
// geometry.
inline constexpr char const* kItemObjectPath = "/StatusNotifierItem";
inline constexpr double kClickFrameSide = 24;

enum class TrayKind { None, StatusNotifier, StatusIcon };

// What the desktop tells of its panel's light or dark: the settings
// portal's appearance color-scheme when it has a preference (1 dark, 2
// light), else the desktop's GTK theme, dark by name ("Adwaita-dark",
// "Adwaita:dark" from GTK_THEME) or by its dark preference.
struct PanelSignals {
    std::optional<bool> portal_prefers_dark = std::nullopt;
    std::string theme = {};
    bool theme_prefers_dark = false;
};

bool panel_dark_from(PanelSignals const& signals);

class GtkTray final : public Tray {
public:
    // id is the item's Id on the bus (the application identifier).
    explicit GtkTray(std::string id);
    ~GtkTray() override;
    GtkTray(GtkTray const&) = delete;
    GtkTray& operator=(GtkTray const&) = delete;

    [[nodiscard]] Result<bool> create(Menu const& menu, TrayHandlers handlers) override;
    bool exists() const override;
    void set_icon(std::vector<IconImage> const& sizes) override;
    void set_title(std::string const& title) override;
    void set_tooltip(std::string const& tooltip) override;
    void set_menu(Menu const& menu) override;
    std::optional<Rect> frame() const override;
    bool panel_is_dark() const override;
    void remove() override;

    // Which of the two forms the item took.
    TrayKind kind() const;
    // Whether the application menu is up, from a right click on the item.
    bool menu_showing() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace vorna::platform::gtk
