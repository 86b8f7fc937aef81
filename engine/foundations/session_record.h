#pragma once

// The engine's picture of one agent session: its title, its record and the
// reasons it waits.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorna::scanner {

// ---------------------------------------------------------------------------
// Titles

// A one-line title of at most limit characters (Unicode scalar values): runs
// of white space become one blank and the ends are trimmed; a longer text
// keeps its first limit - 1 characters, without white space at their end, and
// ends with "…". Each byte that is not part of valid UTF-8 counts as one
// character and comes out as U+FFFD. A limit of 0 gives the empty text.
std::string clean_title(std::string_view text, std::size_t limit);

// ---------------------------------------------------------------------------
// Session records and wait items

// One reason why a session waits for the person. The detail is usually a
// JSON string; null when the item was rebuilt from a catalog row.
struct WaitItem {
    std::string kind;
    nlohmann::json detail;
    bool operator==(WaitItem const&) const = default;
};

// The engine's picture of one agent session. Readers state facts (times,
// texts, flags, wait items); the scan pass sets the key, roots, status,
// bucket and reason. Times are epoch seconds, 0 for none.
struct SessionRecord {
    // identity and origin
    std::string tool;
    std::string id;
    std::string key;
    std::optional<std::string> local_id;
    std::optional<std::string> cli_id;
    std::string account;
    std::optional<nlohmann::json> account_label;
    std::string origin = "human";
    std::string surface = "cli";
    std::optional<std::string> entry;
    std::optional<std::string> source;
    std::optional<std::string> codex_store;
    std::optional<std::string> ag_store;
    std::optional<std::string> transcript;
    // place and lineage
    std::optional<std::string> cwd;
    std::string started_in;
    std::string root;
    std::string grouping_root; // the root of its topmost ancestor in the scan
    std::optional<std::string> parent;
    struct SpawnedFrom {
        std::string tool;
        std::optional<std::string> id;
        bool operator==(SpawnedFrom const&) const = default;
    };
    std::optional<SpawnedFrom> spawned_from;
    nlohmann::json spawned_from_title;
    bool spawned = false;
    // content, times and counts
    nlohmann::json title;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    double source_ts = 0;
    double started_ts = 0;
    double created_ts = 0;
    double updated = 0;
    std::uint64_t subagents = 0;
    std::uint64_t prompts = 0;
    // Codex threads only: distinct direct children and all descendants.
    struct CodexCounts {
        std::optional<std::uint64_t> children;
        std::optional<std::uint64_t> descendants;
        bool operator==(CodexCounts const&) const = default;
    };
    CodexCounts codex_counts;
    // state
    std::vector<WaitItem> wait_items;
    std::optional<WaitItem> reason;
    std::string status = "quiet";
    std::string time_bucket = "older";
    bool archived = false;
    bool running = false;
    std::optional<std::string> live; // "busy" or "open"
    bool wait_implied = false;
    // The only wait item came from the session's live pid file: a waiting
    // state that rests on it alone is never stored in the catalog.
    bool live_wait_only = false;
    // The record comes from a reader's live list, whose wait items, live word
    // and running flag judge the session from its tail and its processes; a
    // page's record of the same session may rest on less (a cursor page reads
    // no tails). Set by the reader loop; never stored in the catalog.
    bool live_judged = false;
    bool asks_are_offers = false;
    // The wait kind is a default derived from a stored "waiting" status when
    // the record was rebuilt from a catalog row; never stored back.
    bool wait_kind_derived = false;
    bool is_new = false;
    std::optional<std::string> purged;

    // Field by field; a NaN time or number never equals itself.
    bool operator==(SessionRecord const&) const = default;
};

SessionRecord new_session_record(std::string_view tool, std::string_view id);

// Where a page of sessions starts: pages run newest first by (time, key) and
// hold sessions strictly older than their cursor. Keys are "<tool>:<id>".
struct PageCursor {
    double time = 0;
    std::string key;
    bool operator==(PageCursor const&) const = default;
};

// Lower ranks are more urgent; kinds outside the table rank 99.
int wait_rank(std::string_view kind);
// The best item: the first of the lowest rank.
std::optional<WaitItem> best_wait_item(std::vector<WaitItem> const& items);
// The detail text of a kind when a reader has none of its own.
std::string_view default_wait_text(std::string_view kind);
// Appends one item per pair, each with its kind's default text.
void desktop_wait_items(std::vector<WaitItem>& items,
    std::vector<std::pair<std::string, nlohmann::json>> const& first,
    std::vector<std::pair<std::string, nlohmann::json>> const& second);

} // namespace vorna::scanner
