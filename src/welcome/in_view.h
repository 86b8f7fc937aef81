#pragma once

// When a welcome or What's New window counts as seen: two seconds in view,
// counted in ticks of a quarter second, one tick out of view starting the
// count again.

#include "src/popdown/visibility.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace vorna::welcome {

using lib::ViewFlags;

bool in_view(ViewFlags const& flags);

// {visible, key, active_space, on_a_screen, unobscured}.
nlohmann::json view_flags_json(ViewFlags const& flags);

inline constexpr auto kInViewTick = std::chrono::milliseconds(250);
inline constexpr double kSeenAfterSeconds = 2.0;

// The count over ticks: a tick adds a quarter second only when it and the
// one before it were both in view.
class InViewCount {
public:
    // True on the tick that makes the window seen.
    bool tick(bool now_in_view);
    double seconds() const { return m_seconds; }

private:
    double m_seconds = 0;
    bool m_previous = false;
};

} // namespace vorna::welcome
