#pragma once

// Displays set by the test. Changing them runs the handlers the application
// added, then the platform's own look at what the windows now show.

#include "src/platform/displays.h"

namespace vorna::platform::headless {

// A display whose work area is its whole frame.
Display plain_display(Rect frame);

class HeadlessDisplays final : public Displays {
public:
    explicit HeadlessDisplays(std::vector<Display> displays);

    std::vector<Display> displays() const override { return m_displays; }
    void on_change(std::function<void()> handler) override;
    PointerState pointer() const override { return m_pointer; }

    void set_pointer(PointerState pointer) { m_pointer = pointer; }

    void change_to(std::vector<Display> displays);
    // Runs after the application's handlers on every change.
    void after_change(std::function<void()> watch) { m_after_change = std::move(watch); }

private:
    std::vector<Display> m_displays;
    PointerState m_pointer;
    std::vector<std::function<void()>> m_handlers;
    std::function<void()> m_after_change;
};

} // namespace vorna::platform::headless
