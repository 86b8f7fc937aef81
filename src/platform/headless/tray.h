#pragma once

// The tray item kept in memory, with a tray host that a test can take away,
// click and choose menu entries on.

#include "src/platform/headless/sightings.h"
#include "src/platform/tray.h"

namespace vorna::platform::headless {

class HeadlessTray final : public Tray {
public:
    explicit HeadlessTray(Sightings& seen);

    [[nodiscard]] Result<bool> create(Menu const& menu, TrayHandlers handlers) override;
    bool exists() const override { return m_exists; }
    void set_icon(std::vector<IconImage> const& sizes) override { m_icon = sizes; }
    void set_title(std::string const& title) override { m_title = title; }
    void set_tooltip(std::string const& tooltip) override { m_tooltip = tooltip; }
    void set_menu(Menu const& menu) override { m_menu = menu; }
    std::optional<Rect> frame() const override;
    bool panel_is_dark() const override { return m_panel_dark; }
    void remove() override;

    // No tray host: create then answers false and shows nothing.
    void set_host_present(bool present) { m_host_present = present; }
    // Where the host says the item is.
    void set_host_frame(std::optional<Rect> frame) { m_host_frame = frame; }
    // The desktop turns its panel dark or light; the item hears of a change.
    void set_panel_dark(bool dark);

    // A left click at a point; false when there is no item.
    bool click(Point where);
    // Chooses a menu entry by id; false when the item or an enabled entry
    // with that id is missing.
    bool choose(std::string const& id);

    Menu const& menu() const { return m_menu; }
    std::vector<IconImage> const& icon() const { return m_icon; }
    std::string const& title() const { return m_title; }
    std::string const& tooltip() const { return m_tooltip; }

private:
    Sightings& m_seen;
    bool m_host_present = true;
    bool m_exists = false;
    Menu m_menu;
    TrayHandlers m_handlers;
    std::vector<IconImage> m_icon;
    std::string m_title;
    std::string m_tooltip;
    std::optional<Rect> m_host_frame;
    std::optional<Point> m_last_click;
    bool m_panel_dark = false;
};

} // namespace vorna::platform::headless
