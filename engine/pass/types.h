#pragma once

// The records the phases of one scan pass hand each other: what the inputs
// phase gathers, the projects the sessions are grouped into, their views, and
// the result the scan service turns into the scan document.

#include "engine/catalog/verify.h"
#include "engine/foundations/guard.h"
#include "engine/foundations/roots.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/readers/activity.h"
#include "engine/readers/antigravity.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vorna::scanner::pass {

// What project-root resolution consults during one pass.
using RootResolver = ProjectRoots;

// The hide lists and account labels of one pass, from the registry.
struct ScanFilters {
    std::vector<std::string> hidden_project_entries; // hide_projects as written
    std::vector<std::string> hidden_tools;           // hide_tools, lower-cased, order and duplicates kept
    std::vector<std::string> hidden_account_entries; // hide_accounts as written
    std::set<std::string> hidden_roots;              // resolved path-like project entries
    std::set<std::string> hidden_names;              // lower-cased other project entries
    std::map<std::string, nlohmann::json> account_labels;
};

// Everything the first phase gathers.
struct ScanInputs {
    AgentStore home_store; // the home's store; further stores in extra_stores
    double now = 0;        // the home store's scan time, for the whole pass
    std::optional<nlohmann::json> previous_state;
    std::optional<nlohmann::json> registry; // an object when present
    AntigravityCaches antigravity_caches;   // of the home store
    RootResolver resolver;
    ScanFilters filters;
    double window_hours = 48.0;
    double stale_days = 5.0;
};

// The catalog's notion of one session: tool word, id, account.
using SessionIdentity = std::tuple<std::string, std::string, std::string>;

struct SessionIdentityHash {
    std::size_t operator()(SessionIdentity const& identity) const noexcept;
};

using SeenThisPass = std::unordered_set<SessionIdentity, SessionIdentityHash>;

// The marker values the reader loop leaves for the write-back, each list in
// the order it was made.
struct PendingMarkers {
    std::vector<std::pair<std::string, bool>> flags;                // W_exhausted<id>
    std::vector<std::pair<std::string, nlohmann::json>> discovery;  // claude_discovery<id>
    std::vector<std::pair<std::string, PageCursor>> cursors;        // W_before<id>
};

// One project of the pass: the sessions that share a root.
struct ScanProject {
    bool is_dravenor = false;
    std::uint64_t open_requests = 0;
    std::string root = "?";
    std::vector<std::size_t> sessions; // indices into the pass's record list, in joining order
    std::vector<std::string> section_names;
    std::optional<std::string> name;
    nlohmann::json note; // null when absent
    std::optional<std::string> protected_reason;
    double last_activity = -std::numeric_limits<double>::infinity();
    std::uint64_t running = 0;
    std::uint64_t waiting = 0;
    std::uint64_t suggested = 0;
    std::uint64_t moved = 0;
    std::uint64_t quiet = 0;
    std::uint64_t archived = 0;
    bool is_protected = false;
    bool gone = false;
};

// One entry of the scan's account list.
struct AccountEntry {
    std::string id;
    std::string tool;
    std::optional<std::string> last_activity;
    std::optional<std::string> default_label;
    std::optional<nlohmann::json> label;
    std::uint64_t sessions = 0;
    bool hidden = false;
    std::optional<bool> signed_in;
    double latest = 0; // the latest update while the list is built
};

// The account list and the desktop app's signed-in account.
struct ScanAccounts {
    std::vector<AccountEntry> entries; // unsorted
    std::optional<std::string> desktop_account;
};

inline constexpr std::array<std::string_view, 5> kStatusOrder = {"running", "waiting", "suggested", "moved",
    "quiet"};
inline constexpr std::array<std::string_view, 8> kBucketOrder = {"now", "this_morning", "this_afternoon",
    "this_evening", "yesterday", "this_week", "last_week", "older"};
inline constexpr std::array<std::string_view, 8> kBucketLabels = {"now", "this morning", "this afternoon",
    "this evening", "yesterday", "this week", "last week", "older"};
inline constexpr std::array<std::string_view, 4> kSectionWords = {"running", "waiting", "moved", "languishing"};

struct StatusCounts {
    std::uint64_t running = 0;
    std::uint64_t waiting = 0;
    std::uint64_t suggested = 0;
    std::uint64_t moved = 0;
    std::uint64_t quiet = 0;
    bool operator==(StatusCounts const&) const = default;
};

struct ToolCounts {
    std::uint64_t claude = 0;
    std::uint64_t codex = 0;
    std::uint64_t antigravity = 0;
    std::uint64_t opencode = 0;
    bool operator==(ToolCounts const&) const = default;
};

struct SectionCounts {
    std::uint64_t running = 0;
    std::uint64_t waiting = 0;
    std::uint64_t moved = 0;
    std::uint64_t languishing = 0;
    bool operator==(SectionCounts const&) const = default;
};

struct ScanTotals {
    std::uint64_t projects = 0;
    std::uint64_t sessions = 0;
    std::uint64_t archived = 0;
    StatusCounts by_status;
    ToolCounts by_tool;
    std::array<std::uint64_t, 8> by_bucket {}; // in kBucketOrder
    SectionCounts projects_by_section;
    bool operator==(ScanTotals const&) const = default;
};

// The four section lists: project roots, newest first.
struct ScanSections {
    std::vector<std::string> running;
    std::vector<std::string> waiting;
    std::vector<std::string> moved;
    std::vector<std::string> languishing;
    bool operator==(ScanSections const&) const = default;
};

// (slot start in seconds, messages, tool steps)
using SlotTriple = std::array<std::int64_t, 3>;

struct SpawnedFromView {
    std::string id;
    nlohmann::json title;
};

// One session as the scan document shows it. Optional members are none
// when they hold no value.
struct SessionView {
    std::string key;
    std::string tool;
    std::string id;
    std::optional<std::string> local_id;
    std::optional<std::string> cli_session_id;
    std::string account;
    std::optional<nlohmann::json> account_label;
    std::string project;
    std::string project_root;
    std::optional<std::string> started_in;
    std::optional<std::string> cwd;
    nlohmann::json title;
    std::string status;
    std::optional<std::string> reason_kind;
    std::optional<std::string> last_activity;
    std::string time_bucket;
    bool archived = false;
    std::optional<std::string> live;
    std::string surface;
    std::string kind;
    std::optional<SpawnedFromView> spawned_from;
    bool is_new = false;
    std::optional<std::string> open_url;
    std::optional<std::string> resume_cmd;
    std::optional<std::string> started_at;
    bool started_at_null = false; // activity data ran but knows no start: started_at is written as null
    std::optional<std::uint64_t> subagents;
    std::optional<std::vector<SlotTriple>> activity;
    std::optional<std::uint64_t> prompts;
    std::optional<std::string> entry;
    std::optional<std::string> app;
    std::optional<std::string> purged;
};

struct ProjectToolCounts {
    std::uint64_t claude = 0;
    std::uint64_t codex = 0;
    std::uint64_t antigravity = 0;
    std::uint64_t opencode = 0;
    std::uint64_t spawned = 0;
};

struct ProjectCounts {
    std::uint64_t running = 0;
    std::uint64_t waiting = 0;
    std::uint64_t suggested = 0;
    std::uint64_t moved = 0;
    std::uint64_t quiet = 0;
    std::uint64_t archived = 0;
};

// One project as the scan document shows it.
struct ProjectView {
    std::string name;
    std::string root;
    std::optional<nlohmann::json> note;
    ProjectCounts counts;
    std::optional<std::string> last_activity;
    std::string time_bucket;
    ProjectToolCounts tools;
    std::optional<std::string> last_used;
    bool is_dravenor = false;
    std::uint64_t open_requests = 0;
    bool is_protected = false;
    std::optional<std::string> protected_reason;
    bool gone = false;
    std::vector<std::string> sections;
    std::optional<std::vector<SlotTriple>> activity;
    std::vector<SessionView> sessions;
};

// What one scan pass hands the scan service: the material of the scan
// document (all but verification_notes go into it under these names).
struct ScanPassResult {
    double window_hours = 48.0;
    double stale_days = 5.0;
    std::vector<catalog::SourceCheck> verification_notes;
    ScanTotals totals;
    std::vector<AccountEntry> accounts; // ordered
    std::optional<std::string> claude_last_known_account;
    std::vector<std::string> hide_projects;
    std::vector<std::string> hide_tools;
    std::vector<std::string> hide_accounts;
    std::vector<std::string> warnings;
    ScanSections sections;
    std::vector<ProjectView> projects;
    std::optional<std::string> generated_at;
    std::optional<std::string> previous_scan_at;
    std::optional<ActivitySummary> activity;
    std::optional<std::string> index_rev;
    nlohmann::json metadata;                         // the catalog's coverage object
    // The project summaries, shared with the figures kept for the next pass:
    // a big catalog's are a large document.
    std::shared_ptr<nlohmann::json const> metadata_projects;
    nlohmann::json catalog_counts;
    nlohmann::json score_periods;
    std::uint64_t new_since_last_scan = 0;
    std::uint64_t hidden_projects = 0;
    ProtectedSkipped protected_skipped;
    std::int32_t schema_version = 2;
    std::int32_t lookback_days = 21;
};

} // namespace vorna::scanner::pass
