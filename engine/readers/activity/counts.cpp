/*
 * Maps activity kinds to families and names and does the bucket arithmetic, without any state. The
 * kind functions rest on ActivityKind's order: main kinds have even values, and their sub-agent
 * kinds come one above.
 */
#include "engine/readers/activity/counts.h"

#include <limits>

namespace vorna::scanner::activity {

namespace {

constexpr std::array<std::string_view, 6> kKindNames = {
    "Claude", "ClaudeSub", "Codex", "CodexSub", "Antigravity", "AntigravitySub"};

} // namespace

ActivityFamily family_of(ActivityKind kind)
{
    return static_cast<ActivityFamily>(static_cast<unsigned>(kind) / 2);
}

bool is_sub_kind(ActivityKind kind)
{
    return static_cast<unsigned>(kind) % 2 == 1;
}

std::string_view kind_name(ActivityKind kind)
{
    return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<ActivityKind> kind_from_name(std::string_view name)
{
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (kKindNames[i] == name)
            return static_cast<ActivityKind>(i);
    return std::nullopt;
}

std::int64_t bucket_of(std::int64_t seconds)
{
    // Division truncates towards zero, so a negative remainder steps down: -1 gives 0, then bucket
    // -1.
    auto bucket = seconds / kBucketSeconds;
    if (seconds % kBucketSeconds < 0)
        --bucket;
    return bucket;
}

void add_counts(BucketCounts& into, BucketCounts const& add)
{
    constexpr auto top = std::numeric_limits<std::uint32_t>::max();
    // Compares against the room left, since the sum itself could wrap.
    for (std::size_t i = 0; i < into.size(); ++i)
        into[i] = add[i] > top - into[i] ? top : into[i] + add[i];
}

} // namespace vorna::scanner::activity
