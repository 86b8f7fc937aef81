/*
 * Records what is asked of launch at login, the clipboard, card export and focus. Requests go into
 * the object's own list first, and those that take visible effect are then added to the Sightings
 * shared by reference, which must outlive these objects. A request that fails therefore stays in
 * the list but leaves no sighting.
 */
#include "src/platform/headless/desktop.h"

#include <string>

namespace vorna::platform::headless {

HeadlessAutostart::HeadlessAutostart(Sightings& seen)
    : m_seen(seen)
{
}

Result<void> HeadlessAutostart::set_enabled(bool on)
{
    m_requests.push_back(on);
    // Returning here keeps m_enabled at its previous value.
    if (m_failure)
        return std::unexpected(*m_failure);
    m_enabled = on;
    m_seen.add(SightingKind::LoginItem, on ? "launch at login on" : "launch at login off");
    return {};
}

HeadlessClipboard::HeadlessClipboard(Sightings& seen)
    : m_seen(seen)
{
}

Result<void> HeadlessClipboard::write_text(std::string const& text)
{
    m_written.push_back(text);
    m_seen.add(SightingKind::Clipboard, "clipboard written");
    return {};
}

HeadlessCardExport::HeadlessCardExport(Sightings& seen)
    : m_seen(seen)
{
}

Result<void> HeadlessCardExport::copy_png(std::string const& png)
{
    m_copied.push_back(png);
    // Same kind and text as in write_text, so the sightings alone do not tell a card from text.
    m_seen.add(SightingKind::Clipboard, "clipboard written");
    return {};
}

std::optional<std::string> HeadlessCardExport::choose_png_target(AskingWindow const& asking, std::string const& name)
{
    // Both lists grow by one per call, so equal positions in suggested and askers belong to the
    // same request.
    m_suggested.push_back(name);
    m_askers.push_back(asking.value_or(""));
    return m_choice;
}

HeadlessFocus::HeadlessFocus(Sightings& seen)
    : m_seen(seen)
{
}

bool HeadlessFocus::give_to(FrontWindow const& window)
{
    // For pid 42 this notes "give_to 42", also when the window is gone.
    m_calls.push_back("give_to " + std::to_string(window.pid));
    if (m_front_gone)
        return false;
    m_seen.add(SightingKind::Activation, "the focus given to another window");
    return true;
}

void HeadlessFocus::activate_app()
{
    m_calls.emplace_back("activate_app");
    m_seen.add(SightingKind::Activation, "the application activated");
}

void HeadlessFocus::remember_active_window()
{
    m_calls.emplace_back("remember_active_window");
}

void HeadlessFocus::give_focus_back()
{
    m_calls.emplace_back("give_focus_back");
    m_seen.add(SightingKind::Activation, "the focus given back");
}

} // namespace vorna::platform::headless
