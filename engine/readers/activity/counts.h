#pragma once

// The counts the activity pass keeps for one session file: which kind of
// file it is, and per 5-minute bucket how many prompts, messages and tool
// steps its records hold, with the few facts the counting carries from one
// read of a file to the next.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace vorna::scanner::activity {

inline constexpr std::int64_t kBucketSeconds = 300;

// The kind of a counted file; the first of each family is its main kind.
enum class ActivityKind : std::uint8_t { Claude, ClaudeSub, Codex, CodexSub, Antigravity, AntigravitySub };
enum class ActivityFamily : std::uint8_t { Claude, Codex, Antigravity };

ActivityFamily family_of(ActivityKind kind);
bool is_sub_kind(ActivityKind kind);
// "Claude", "ClaudeSub", "Codex", ...
std::string_view kind_name(ActivityKind kind);
std::optional<ActivityKind> kind_from_name(std::string_view name);

// Prompts, messages, tool steps.
using BucketCounts = std::array<std::uint32_t, 3>;
using BucketMap = std::map<std::int64_t, BucketCounts>;

// The bucket of a time in seconds: whole 300-second periods since 1970, rounded down.
std::int64_t bucket_of(std::int64_t seconds);

// The counts of one file.
struct Acc {
    std::uint64_t lines = 0;   // lines counted, readable or not
    BucketMap b5;              // per bucket, all but a sub-agent's early records
    std::int64_t first = 0;    // smallest record time, seconds; 0: none yet
    std::int64_t last = 0;     // largest record time
    std::uint64_t last_msg = 0; // hash of the last assistant message id
    BucketMap pre;             // a sub-agent file's records from before its birth
    std::uint64_t pre_records = 0;
    std::uint64_t first_id = 0; // hash of the first record uuid; 0: none yet
    std::int64_t meta_t = 0;    // a rollout's first session header time
    std::int64_t fork_t = 0;    // set when the rollout is a fork: its copied history ends here
    std::uint64_t replayed = 0; // records left out as another session's or a fork's copy
    bool operator==(Acc const&) const = default;
};

// Adds counts to a bucket, stopping at the largest count.
void add_counts(BucketCounts& into, BucketCounts const& add);

} // namespace vorna::scanner::activity
