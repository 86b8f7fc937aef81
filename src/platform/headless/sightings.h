#pragma once

// What a person would have seen of the headless platform: every moment a
// window came onto a display while shown, the tray item appearing, a
// shortcut registered, the login item changed, the clipboard written, an
// activation. A test run must leave this empty.

#include <cstddef>
#include <string>
#include <vector>

namespace vorna::platform::headless {

enum class SightingKind { WindowOnDisplay, TrayItem, Shortcut, LoginItem, Clipboard, Activation };

struct Sighting {
    SightingKind kind = SightingKind::WindowOnDisplay;
    std::string what;
    bool operator==(Sighting const&) const = default;
};

// Kept on the main thread, as every call of the platform is.
class Sightings {
public:
    void add(SightingKind kind, std::string what);
    std::vector<Sighting> const& all() const { return m_sightings; }
    std::size_t count(SightingKind kind) const;
    bool empty() const { return m_sightings.empty(); }
    void clear() { m_sightings.clear(); }

private:
    std::vector<Sighting> m_sightings;
};

} // namespace vorna::platform::headless
