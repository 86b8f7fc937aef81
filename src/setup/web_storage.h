#pragma once

// Where the web views keep their caches and data: in folders of the
// application's own cache and data folders, not in the folders the toolkit
// would name after the program, so that the program has one folder of each.

#include "src/config/run_flags.h"
#include "src/platform/windows.h"

#include <string>
#include <vector>

namespace vorna::lib {

// "webkit" in the cache folder and in the data folder; where the two are
// one folder (a run without a home), "webkit/cache" and "webkit/data" in it.
platform::WebStorageFolders web_storage_folders(std::string const& cache_folder, std::string const& data_folder);

// Earlier runs let the toolkit keep the web views' storage in
// "$XDG_CACHE_HOME/agent-vorna" and "$XDG_DATA_HOME/agent-vorna" (the
// program's file name; ~/.cache and ~/.local/share by default). Each is
// moved, once, to its place in ours when that is not there yet, so that the
// page's local storage (its view and other choices) comes along. Gives a
// line for each folder moved or left where it was.
std::vector<std::string> carry_over_web_storage(config::EnvironmentLookup const& environment,
    platform::WebStorageFolders const& ours);

} // namespace vorna::lib
