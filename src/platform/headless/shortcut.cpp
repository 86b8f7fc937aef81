#include "src/platform/headless/shortcut.h"

#include <fmt/format.h>

namespace vorna::platform::headless {

namespace {

std::string accelerator_text(Accelerator const& accelerator)
{
    std::string text;
    for (auto const& [held, name] : {std::pair {accelerator.control, "Ctrl+"}, std::pair {accelerator.alt, "Alt+"},
             std::pair {accelerator.shift, "Shift+"}, std::pair {accelerator.super, "Super+"}}) {
        if (held)
            text += name;
    }
    return text + accelerator.key;
}

} // namespace

HeadlessShortcut::HeadlessShortcut(Sightings& seen)
    : m_seen(seen)
{
}

Result<void> HeadlessShortcut::register_shortcut(Accelerator const& accelerator, std::function<void()> pressed)
{
    m_attempts.push_back(accelerator);
    if (m_taken)
        return std::unexpected(std::string(kShortcutTaken));
    m_registered = accelerator;
    m_pressed = std::move(pressed);
    m_seen.add(SightingKind::Shortcut, fmt::format("shortcut {} registered", accelerator_text(accelerator)));
    return {};
}

void HeadlessShortcut::unregister_shortcut()
{
    ++m_unregistrations;
    m_registered.reset();
    m_pressed = nullptr;
}

bool HeadlessShortcut::press()
{
    if (!m_registered || !m_pressed)
        return false;
    m_pressed();
    return true;
}

} // namespace vorna::platform::headless
