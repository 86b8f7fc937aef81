#pragma once

// Antigravity's stores: the app's and the command-line tool's conversations,
// with the caches both keep beside them. The pages answer with no sessions
// and the caches are empty until the Antigravity reader is built.

#include "engine/scanner/codex.h"

#include <string>
#include <utility>
#include <vector>

namespace vorna::scanner {

struct AntigravityCaches {
    // (environment folder, the project's main folder), as the project files
    // name them, decoded from file URIs.
    std::vector<std::pair<std::string, std::string>> folder_map;
};

AntigravityCaches antigravity_caches(AgentStore const& store);

// The app's and the command-line tool's conversations newest first, strictly
// older than the cursor, cut to page_size.
SessionPage antigravity_sessions_page(AgentStore const& store, std::optional<PageCursor> const& cursor,
    std::size_t page_size, std::vector<std::string>& warnings, bool judge, AntigravityCaches const& caches);

} // namespace vorna::scanner
