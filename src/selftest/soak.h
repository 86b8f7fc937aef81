#pragma once

// The application's side of the memory soak, which the page module soak.js
// drives: where a run takes the soak's options from, whether they ask for
// garbage collections, the page extension that makes them possible, and the
// collection the page asks for between its batches.

#include "src/config/run_flags.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::platform {
class Windows;
}

namespace vorna::lib {

struct AppHandle;

// The folder beside the program that holds the page extension, in the
// build as in the installed folder.
inline constexpr std::string_view kPageExtensionFolder = "web-extensions";

// The page's soak options: AGENT_VORNA_SOAK when set and not empty, in a
// Test run only; a Real run never soaks.
std::optional<std::string> soak_options(config::RunMode mode, config::EnvironmentLookup const& environment);

// Whether the options ask for a collection before each report, read as the
// page reads them: items split at commas, each at its first "=" into a key
// and a value, both trimmed, the last item of a key winning; "gc" must be
// exactly "1".
bool soak_asks_collection(std::string_view options);

// Where the page extension lies for this program: kPageExtensionFolder in
// the program's own folder.
std::string page_extension_folder(std::string const& program_path);

// For a soak that asks for collections, loads the page extension into the
// web views' process before the first of them is made; gives the line that
// says what was done, none when the run does not soak with collections.
std::optional<std::string> load_page_extension_for_soak(platform::Windows& windows,
    std::optional<std::string> const& options, std::optional<std::string> const& program_path);

// The soak's request for a collection (`soak_gc`): the calling window's page
// collects its garbage in its own process, through the page extension.
// done(true) once it has; done(false) without a calling window, without the
// extension or when no answer comes in time. May be called from any
// thread; done runs on the main thread.
void soak_collect_garbage(AppHandle const& app, std::optional<std::string> const& window_label,
    std::function<void(bool collected)> done);

} // namespace vorna::lib
