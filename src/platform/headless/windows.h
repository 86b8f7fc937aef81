#pragma once

// Windows kept in memory: frames, visibility, alpha, clicks, level, focus,
// the scripts a page was sent and its zoom. Each change is checked against
// the displays: a shown window coming onto a display is a sighting.

#include "src/platform/headless/sightings.h"
#include "src/platform/windows.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vorna::platform {
class Displays;
}

namespace vorna::platform::headless {

class HeadlessWindows;

class HeadlessWindow final : public Window {
public:
    HeadlessWindow(HeadlessWindows& owner, WindowOptions options);

    std::string const& label() const override { return m_options.label; }
    WindowFacts facts() const override { return m_facts; }

    void order_in(Order order) override;
    void order_out() override;
    void make_key() override;

    void set_origin(Point origin) override;
    void set_size(double width, double height) override;
    void set_alpha(double alpha) override;
    void set_ignores_mouse(bool ignores) override;
    void set_level(int level) override;
    std::string make_panel() override;
    void set_panel_mode(PanelMode mode) override { m_panel_modes.push_back(mode); }
    void on_event(WindowEventHandler handler) override { m_on_event = std::move(handler); }

    [[nodiscard]] Result<void> set_zoom(double zoom) override;
    void evaluate_script(std::string const& script) override;
    void on_page_message(PageMessage handler) override;

    WindowOptions const& options() const { return m_options; }
    std::optional<Order> last_order() const { return m_last_order; }
    bool panel() const { return m_panel; }
    std::vector<std::string> const& scripts() const { return m_scripts; }
    std::optional<double> zoom() const { return m_zoom; }
    // The page sends a message; false when no handler listens.
    bool send_page_message(std::string const& body, PageAnswer answer);

    // Every panel mode asked for, in order.
    std::vector<PanelMode> const& panel_modes() const { return m_panel_modes; }
    void set_scale(double scale) { m_facts.scale = scale; }
    // What the window manager would report: a move, a close request, the
    // focus gained or lost (the focus also changes the window's facts).
    // False when no handler listens.
    bool raise_event(WindowEvent const& event);

    // The owner's side of focus and of the look at the displays.
    void set_focused(bool focused) { m_facts.focused = focused; }
    void look(std::vector<Rect> const& displays, Sightings& seen);

private:
    void changed();

    HeadlessWindows& m_owner;
    WindowOptions m_options;
    WindowFacts m_facts;
    std::optional<Order> m_last_order;
    bool m_panel = false;
    bool m_seen = false;
    std::vector<std::string> m_scripts;
    std::optional<double> m_zoom;
    PageMessage m_page_message;
    std::vector<PanelMode> m_panel_modes;
    WindowEventHandler m_on_event;
};

class HeadlessWindows final : public Windows {
public:
    HeadlessWindows(Displays& displays, Sightings& seen);

    [[nodiscard]] Result<Window*> create(WindowOptions const& options) override;
    Window* find(std::string const& label) override { return find_headless(label); }
    std::vector<Window*> all() override;
    void close(std::string const& label) override;
    void serve_scheme(std::string const& scheme, SchemeServer server) override;

    // What a web view would get for the address ("vorna://app/index.html"):
    // none when no server takes its scheme or the server has nothing there.
    std::optional<SchemeAnswer> fetch(std::string const& url) const;

    HeadlessWindow* find_headless(std::string const& label);
    // Gives the focus to one window and takes it from the others.
    void focus(HeadlessWindow& window);
    // Checks one window, or all after the displays changed.
    void look(HeadlessWindow& window);
    void look_at_all();

private:
    Displays& m_displays;
    Sightings& m_seen;
    std::vector<std::unique_ptr<HeadlessWindow>> m_windows;
    std::map<std::string, SchemeServer> m_servers;
};

} // namespace vorna::platform::headless
