/*
 * Looks for one conversation's transcript in several stores and returns the pick of NewestFile, or
 * nothing when no store has the file. The id is checked first because it becomes part of each
 * path, and refused stores are skipped.
 */
#include "engine/readers/antigravity.h"

#include "engine/foundations/fsx.h"
#include "engine/readers/locating.h"

#include <fmt/format.h>

namespace vorna::scanner {

std::optional<std::string> search_antigravity_transcript(ReadGuard& guard, std::vector<std::string> const& stores,
    std::string_view id)
{
    if (!is_safe_session_id(id))
        return std::nullopt;
    NewestFile newest;
    for (auto const& store : stores) {
        if (!guard_permits(guard, store))
            continue;
        auto candidate = fmt::format("{}/brain/{}/.system_generated/logs/transcript.jsonl", store, id);
        if (guard_kind(guard, candidate) == PathKind::File)
            newest.offer(std::move(candidate));
    }
    return newest.path;
}

} // namespace vorna::scanner
