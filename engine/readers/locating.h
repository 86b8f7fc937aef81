#pragma once

// What the readers share when they look for one session's file by its id:
// the id's form, a listing walk that stops when its budget of entries runs
// out, and the choice of the newest of several matches.

#include "engine/foundations/fsx.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::scanner {

// An id that names one place in a store: no NUL, no slash and no "..".
bool is_safe_session_id(std::string_view id);

// The next listing entry while the budget lasts; each entry costs one.
bool next_within_budget(DirListing& listing, DirEntry& entry, std::uint64_t& budget);

bool is_folder_or_link(PathKind kind);

// The most recently modified of the files offered, by their modification
// time in milliseconds; on equal times the later offer wins.
struct NewestFile {
    std::optional<std::string> path;
    std::int64_t mtime_ms = 0;
    void offer(std::string candidate);
};

} // namespace vorna::scanner
