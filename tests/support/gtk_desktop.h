#pragma once

// The real desktop for the gtk_ suites, which run under tests/tools/with-desktop:
// one GtkPlatform per suite process, opened on first use on the main thread.
// Header only, so that the other suites need not link the GTK platform.

#include "src/platform/gtk/gtk_platform.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vorna::testing {

inline platform::gtk::GtkPlatform& desktop()
{
    static auto platform = platform::gtk::GtkPlatform::open();
    if (!platform) {
        std::fprintf(stderr, "no desktop for this suite: %s\n", platform.error().c_str());
        std::abort();
    }
    return **platform;
}

// An empty page in an undecorated window, whose frame is then its content.
inline platform::WindowOptions blank_window(std::string label)
{
    platform::WindowOptions options;
    options.label = std::move(label);
    options.url = "about:blank";
    options.decorations = false;
    return options;
}

} // namespace vorna::testing
