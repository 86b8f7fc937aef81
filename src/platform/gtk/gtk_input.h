#pragma once

// The web view's input as the diagnostics see it, and the events the
// self-tests make: GDK events built here are handed to GTK's own dispatch
// or put on its queue, so that everything after the X server (GTK's
// propagation, the web view, the page) runs as it does for a hand's.
// Used only inside the GTK platform.

#include "engine/foundations/result.h"
#include "src/platform/windows.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

namespace vorna::platform::gtk::input {

// One step of the wheel on X11 is 40 of the page's points, as WebKit reads it.
inline constexpr double kPointsPerScrollStep = 40;

// What a scroll event says: smooth scrolling gives deltas and, at its end,
// a stop event (phase ended); a wheel's click has no phase.
InputSighting scroll_sighting(GdkEventScroll const& scroll);

// Builds the synthetic event for the web view and hands it on. The pinch's
// scale is kept across its steps, as GDK's is cumulative.
[[nodiscard]] Result<void> deliver(GtkWidget* view, SyntheticInput const& input, double& pinch_scale);

struct ReportSubject {
    GtkWidget* window = nullptr;
    GtkWidget* view = nullptr;
    int level = 0;
    double alpha = 1;
    bool ignores_mouse = false;
    bool pinch_watched = false; // pinches go to the application's handler, not the web view's own zoom
};
std::vector<std::string> report_lines(ReportSubject const& subject);

} // namespace vorna::platform::gtk::input
