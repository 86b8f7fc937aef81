#pragma once

// The global shortcut kept in memory: registrations are recorded, a test can
// press the key or make every registration fail as taken.

#include "src/platform/headless/sightings.h"
#include "src/platform/shortcut.h"

#include <optional>
#include <vector>

namespace vorna::platform::headless {

inline constexpr std::string_view kShortcutTaken = "taken";

class HeadlessShortcut final : public GlobalShortcut {
public:
    explicit HeadlessShortcut(Sightings& seen);

    [[nodiscard]] Result<void> register_shortcut(Accelerator const& accelerator,
        std::function<void()> pressed) override;
    void unregister_shortcut() override;

    // Another program holds every shortcut: registrations fail with "taken".
    void set_taken(bool taken) { m_taken = taken; }
    // A press of the registered shortcut; false when none is registered.
    bool press();

    std::optional<Accelerator> const& registered() const { return m_registered; }
    // Every registration asked for, the failed ones too.
    std::vector<Accelerator> const& attempts() const { return m_attempts; }
    int unregistrations() const { return m_unregistrations; }

private:
    Sightings& m_seen;
    bool m_taken = false;
    std::optional<Accelerator> m_registered;
    std::function<void()> m_pressed;
    std::vector<Accelerator> m_attempts;
    int m_unregistrations = 0;
};

} // namespace vorna::platform::headless
