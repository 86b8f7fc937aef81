#include "engine/readers/claude.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/text.h"
#include "engine/readers/locating.h"

#include <fmt/format.h>

namespace vorna::scanner {

std::optional<std::string> search_claude_transcript(ReadGuard& guard, std::string const& home, std::string_view id,
    std::uint64_t& budget)
{
    if (!is_safe_session_id(id))
        return std::nullopt;
    auto const root = join_path(home, ".claude/projects");
    if (!guard_permits(guard, root))
        return std::nullopt;
    auto listing = DirListing::open(root);
    if (!listing)
        return std::nullopt;
    NewestFile newest;
    DirEntry entry;
    while (next_within_budget(*listing, entry, budget)) {
        if (!text::is_valid_utf8(entry.name) || entry.name.starts_with('.') || !is_folder_or_link(entry.kind))
            continue;
        auto folder = join_path(root, entry.name);
        if (guard_kind(guard, folder) != PathKind::Folder)
            continue;
        auto candidate = fmt::format("{}/{}.jsonl", folder, id);
        if (guard_kind(guard, candidate) == PathKind::File)
            newest.offer(std::move(candidate));
    }
    return newest.path;
}

} // namespace vorna::scanner
