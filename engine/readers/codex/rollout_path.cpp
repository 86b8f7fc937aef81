/*
 * Finds the file that now holds a rollout: the given path must lie under one of the two session
 * folders and pass the guard, then plain, compressed and archived names are tried in that order.
 */
#include "engine/foundations/stores.h"
#include "engine/readers/codex.h"

#include "engine/foundations/paths.h"

namespace vorna::scanner {

std::optional<RolloutFile> codex_rollout_path(AgentStore const& store, std::string const& source)
{
    auto codex = codex_store_folder(store);
    auto sessions = join_path(codex, "sessions");
    auto archived = join_path(codex, "archived_sessions");
    // The added slash keeps a sibling such as "sessions_old" from matching.
    if (!source.starts_with(sessions + "/") && !source.starts_with(archived + "/"))
        return std::nullopt;
    auto& guard = *store.read_guard;
    if (!guard_permits_rollout(guard, source))
        return std::nullopt;
    // "a.jsonl.zst" and "a.jsonl" both reduce to "a.jsonl", so either finds whichever form exists.
    std::string plain = source.ends_with(".zst") ? source.substr(0, source.size() - 4) : source;
    if (!plain.ends_with(".jsonl"))
        return std::nullopt;
    auto archived_plain = join_path(archived, file_name_of(plain));
    for (auto const& candidate : {plain, plain + ".zst", archived_plain, archived_plain + ".zst"}) {
        if (auto found = stat_under_roots(guard, candidate, {sessions, archived}, store.stamps.get()))
            return RolloutFile {std::move(*found), candidate.ends_with(".zst")};
    }
    return std::nullopt;
}

} // namespace vorna::scanner
