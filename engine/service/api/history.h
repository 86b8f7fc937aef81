#pragma once

// The page's history pages: the catalogued sessions that match a search,
// optionally within one project, newest first, a page at a time, grouped by
// project, with the number of all matches and the catalog's coverage. The
// reading opens a read-only catalog connection of its own, and with the
// active visibility leaves out what the hidden marks still cover.

#include "engine/foundations/result.h"
#include "engine/service/api/api.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::api {

inline constexpr std::string_view kHistoryTooLong = "The history request is too long.";
inline constexpr std::string_view kHistoryLoading = "History is loading. Try again in a moment.";
inline constexpr std::string_view kHistoryStopped = "The history reader stopped. Try again.";

// Sessions on one page.
inline constexpr std::size_t kHistoryPageSessions = 256;

enum class HistoryVisibility { Active, All };

// The words "active" and "all"; none for anything else.
std::optional<HistoryVisibility> history_visibility_of(std::string_view word);

struct HistoryQuery {
    std::optional<std::string> query = {};
    std::optional<std::string> cursor = {};
    std::vector<std::string> roots = {}; // alias roots that widen a search
    std::optional<std::string> project_root = {};
    bool open_only = false;
    std::optional<HistoryVisibility> visibility = {}; // none reads as all
};

// Whether every text of the query is within its byte limit: a query of 512,
// a cursor of 2,048, at most 256 roots and each root and the project root of
// 2,048.
bool history_query_in_budget(HistoryQuery const& query);

// One page as a compact JSON object, members in byte order: "coverage",
// "next_cursor" (null on the last page), "projects" (one per root, in byte
// order of the root: "name", "root", "sessions"), "revision" (the hidden
// list's, only with the active visibility) and "total". Fails with the
// catalog's texts (an unreadable catalog, an invalid cursor, a damaged row)
// or SQLite's.
[[nodiscard]] Result<std::string> history_page(Engine& engine, HistoryQuery const& query);

} // namespace vorna::api
