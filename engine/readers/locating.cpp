/*
 * Shared checks for finding a session's file by id: ids that could step out of a folder are
 * refused, a walk ends with its budget or its listing, and the newest match is kept.
 */
#include "engine/readers/locating.h"

namespace vorna::scanner {

bool is_safe_session_id(std::string_view id)
{
    return id.find('\0') == std::string_view::npos && id.find('/') == std::string_view::npos
        && id.find("..") == std::string_view::npos;
}

bool next_within_budget(DirListing& listing, DirEntry& entry, std::uint64_t& budget)
{
    if (budget == 0)
        return false;
    // A step that yields no entry ends the walk and costs nothing.
    if (listing.next(entry) != DirListing::Step::Entry)
        return false;
    --budget;
    return true;
}

bool is_folder_or_link(PathKind kind)
{
    return kind == PathKind::Folder || kind == PathKind::Symlink;
}

namespace {

// Links followed; 0 when the file cannot be examined or is older than the epoch.
std::int64_t modified_ms(std::string const& path)
{
    auto stamp = file_stamp(path);
    if (!stamp || stamp->modified_ns < 0)
        return 0;
    return stamp->modified_ns / 1'000'000;
}

} // namespace

void NewestFile::offer(std::string candidate)
{
    auto ms = modified_ms(candidate);
    // The first offer is taken even at time 0; a later 0 cannot replace a positive time.
    if (!path || ms >= mtime_ms) {
        path = std::move(candidate);
        mtime_ms = ms;
    }
}

} // namespace vorna::scanner
