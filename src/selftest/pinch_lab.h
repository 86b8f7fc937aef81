#pragma once

// The pinch lab: instead of the tray program, eight small windows side by
// side, each a variant of the pop-down's window that differs in one trait
// (its level, its workspace behaviour, transparency, a frame, the panel's
// traits, or being a plain window), each showing lab.html. A pinch over a
// window shows what its page and the application saw of it; the counts go
// to pinch-lab.json in the data folder. A test run of the lab pinches every
// window itself, prints "PINCH-LAB " and the counts, and ends.

#include "engine/foundations/result.h"
#include "src/state/app_handle.h"
#include "src/platform/geometry.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorna::lib {

enum class LabMode { Docked, TornOff, Untouched };

struct LabWindow {
    std::uint32_t tag = 0;
    std::string name;
    std::optional<int> level;
    bool title_bar = false;
    bool transparent = true;
    bool panel_swap = true;
    LabMode mode = LabMode::Docked;
};

std::vector<LabWindow> const& lab_windows();

inline constexpr char kLabReportName[] = "pinch-lab.json";

nlohmann::json lab_report_about(bool test_run);

// The top-left corners of the eight windows: four columns and two rows of
// 252 by 194 points, the block of 992 by 372 centred on the main display
// (at 224, 264 without one), moved right by the offset.
std::vector<platform::Point> lab_positions(std::optional<platform::Rect> main_display, double offset);

// What the lab's pages say: a page's report ("loaded", "clicked",
// "gesturestart", "gesturechange", "gestureend", "ctrl_wheel") of a window
// up to 16 is counted as "window <tag>.page_<kind>"; anything else is not.
void lab_seen(std::uint32_t tag, std::string const& kind);

// Sets the lab's windows up on the platform; a failure says why the lab
// could not start. In a test run the windows stay off every display and
// the lab's own check runs on a thread.
[[nodiscard]] Result<void> lab_setup(AppHandle& app, std::string const& data_folder, bool test_run);

} // namespace vorna::lib
