#include "src/platform/headless/windows.h"

#include "src/platform/displays.h"
#include "src/platform/guard.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vorna::platform::headless {

namespace {

constexpr std::string_view kWindowClass = "HeadlessWindow";

} // namespace

HeadlessWindow::HeadlessWindow(HeadlessWindows& owner, WindowOptions options)
    : m_owner(owner)
    , m_options(std::move(options))
{
    auto const origin = m_options.position.value_or(Point {});
    m_facts = {
        .label = m_options.label,
        .class_name = std::string(kWindowClass),
        .frame = {origin.x, origin.y, m_options.width, m_options.height},
    };
}

void HeadlessWindow::changed()
{
    m_owner.look(*this);
}

void HeadlessWindow::order_in(Order order)
{
    m_facts.visible = true;
    m_last_order = order;
    changed();
}

void HeadlessWindow::order_out()
{
    m_facts.visible = false;
    m_facts.focused = false;
    changed();
}

// A hidden window cannot take the focus, as on a real display server.
void HeadlessWindow::make_key()
{
    if (m_facts.visible)
        m_owner.focus(*this);
}

void HeadlessWindow::set_origin(Point origin)
{
    m_facts.frame.x = origin.x;
    m_facts.frame.y = origin.y;
    changed();
}

void HeadlessWindow::set_size(double width, double height)
{
    m_facts.frame.width = std::max(width, m_options.min_width);
    m_facts.frame.height = std::max(height, m_options.min_height);
    changed();
}

void HeadlessWindow::set_alpha(double alpha)
{
    m_facts.alpha = std::clamp(alpha, 0.0, 1.0);
    changed();
}

void HeadlessWindow::set_ignores_mouse(bool ignores)
{
    m_facts.ignores_mouse = ignores;
}

void HeadlessWindow::set_level(int level)
{
    m_facts.level = level;
}

std::string HeadlessWindow::make_panel()
{
    m_panel = true;
    return "panel";
}

Result<void> HeadlessWindow::set_zoom(double zoom)
{
    if (!std::isfinite(zoom) || zoom <= 0)
        return std::unexpected(fmt::format("zoom {} is not a positive number", zoom));
    m_zoom = zoom;
    return {};
}

void HeadlessWindow::evaluate_script(std::string const& script)
{
    m_scripts.push_back(script);
}

void HeadlessWindow::on_page_message(PageMessage handler)
{
    m_page_message = std::move(handler);
}

bool HeadlessWindow::send_page_message(std::string const& body, PageAnswer answer)
{
    if (!m_page_message)
        return false;
    m_page_message(body, std::move(answer));
    return true;
}

bool HeadlessWindow::raise_event(WindowEvent const& event)
{
    if (event.kind == WindowEvent::Kind::FocusChanged)
        m_facts.focused = event.focused;
    if (!m_on_event)
        return false;
    m_on_event(event);
    return true;
}

void HeadlessWindow::look(std::vector<Rect> const& displays, Sightings& seen)
{
    auto const on_a_display = m_facts.visible && overlaps_a_display(m_facts.frame, displays);
    if (on_a_display && !m_seen) {
        auto const& frame = m_facts.frame;
        seen.add(SightingKind::WindowOnDisplay,
            fmt::format("{} at {},{} ({} x {}), alpha {}", m_options.label, frame.x, frame.y, frame.width,
                frame.height, m_facts.alpha));
    }
    m_seen = on_a_display;
}

HeadlessWindows::HeadlessWindows(Displays& displays, Sightings& seen)
    : m_displays(displays)
    , m_seen(seen)
{
}

Result<Window*> HeadlessWindows::create(WindowOptions const& options)
{
    if (options.label.empty())
        return std::unexpected("a window needs a label");
    if (find_headless(options.label))
        return std::unexpected(fmt::format("a window labelled {} is already open", options.label));
    m_windows.push_back(std::make_unique<HeadlessWindow>(*this, options));
    return m_windows.back().get();
}

std::vector<Window*> HeadlessWindows::all()
{
    std::vector<Window*> windows;
    for (auto const& window : m_windows)
        windows.push_back(window.get());
    return windows;
}

void HeadlessWindows::close(std::string const& label)
{
    std::erase_if(m_windows, [&](auto const& window) { return window->label() == label; });
}

void HeadlessWindows::serve_scheme(std::string const& scheme, SchemeServer server)
{
    m_servers[scheme] = std::move(server);
}

// The scheme before ":", and the path after the authority ("//app").
std::optional<SchemeAnswer> HeadlessWindows::fetch(std::string const& url) const
{
    auto const colon = url.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    auto server = m_servers.find(url.substr(0, colon));
    if (server == m_servers.end() || !server->second)
        return std::nullopt;
    auto rest = std::string_view(url).substr(colon + 1);
    if (rest.starts_with("//")) {
        auto const path_start = rest.find_first_of("/?#", 2);
        rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
    }
    return server->second(std::string(rest));
}

HeadlessWindow* HeadlessWindows::find_headless(std::string const& label)
{
    auto found = std::ranges::find_if(m_windows, [&](auto const& window) { return window->label() == label; });
    return found == m_windows.end() ? nullptr : found->get();
}

void HeadlessWindows::focus(HeadlessWindow& window)
{
    for (auto const& other : m_windows)
        other->set_focused(other.get() == &window);
}

void HeadlessWindows::look(HeadlessWindow& window)
{
    window.look(display_frames(m_displays.displays()), m_seen);
}

void HeadlessWindows::look_at_all()
{
    auto const frames = display_frames(m_displays.displays());
    for (auto const& window : m_windows)
        window->look(frames, m_seen);
}

} // namespace vorna::platform::headless
