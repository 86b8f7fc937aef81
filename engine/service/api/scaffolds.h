#pragma once

// Per-project counts of the catalog with the hidden sessions and projects
// left out, so that the page's active view can show projects whose sessions
// it has not loaded with the same counts and dates as its history pages.
// Tagged with the scan and the hidden list they were computed for.

#include "engine/foundations/result.h"
#include "engine/service/api/api.h"

#include <string>
#include <string_view>

namespace vorna::api {

inline constexpr std::string_view kScaffoldsLoading = "Project counts are loading.";
inline constexpr std::string_view kScaffoldsStopped = "The project counts reader stopped. Try again.";

// {"projects":[…],"revision":n,"seq":n}: the project summaries of the
// active view, the hidden list's revision and the scan status's seq, both
// read before the catalog, one lock at a time. Fails with the catalog's open
// errors or SQLite's text.
[[nodiscard]] Result<std::string> active_project_scaffolds(Engine& engine);

} // namespace vorna::api
