#pragma once

// The session stores of a scan and the settings a scan runs with.

#include "engine/foundations/engine_options.h"
#include "engine/foundations/guard.h"
#include "engine/foundations/homes.h"
#include "engine/foundations/procs.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner {

// ---------------------------------------------------------------------------
// The session stores of a scan

// Paths of the stores a tool does not use in an extra store: it never exists.
inline constexpr std::string_view kNoStorePath = "/var/empty/.vorna-no-store";

class ListingMemo;
class StampMemo;
struct SharedCodexState;

// Where one scan reads the agents' data, and what its readers share.
struct AgentStore {
    std::string home;
    double scan_time = 0;
    ProcessEvidence evidence;
    std::size_t workers = 0; // 0: the pool chooses
    std::string claude_desktop_dir;
    std::string claude_projects;
    std::string claude_sessions_dir;
    std::string codex_state_db;
    std::string codex_worktrees;
    std::string antigravity_dir;
    std::string antigravity_cli_dir;
    std::string gemini_config_dir;
    std::string antigravity_worktrees;
    std::string opencode_db;
    std::shared_ptr<ReadGuard> read_guard;
    // The folder listings of one scan's reads of this store, where the scan
    // keeps them (its reader loop does); none: every walk lists for itself.
    std::shared_ptr<ListingMemo> listings;
    // The scan's one opening of codex_state_db, where the scan shares one;
    // none: each reader of it opens its own.
    std::shared_ptr<SharedCodexState> codex_state;
    // The stamps of the files several readers of one scan state (Codex's
    // rollouts), where the scan shares them; none: each reader states.
    std::shared_ptr<StampMemo> stamps;
    std::vector<AgentStore> extra_stores; // always empty in an extra store
    std::string store_id;                 // empty for the home's own store
};

struct ScanFilters {
    std::vector<std::string> hide_projects;
    std::vector<std::string> hide_tools;
    std::vector<std::string> hide_accounts;
};

// One scan's description.
struct ScanSettings {
    std::optional<double> now; // time override, real seconds since the epoch
    ScanFilters filters;
    std::string home;
    std::optional<std::string> registry_path;
    std::optional<std::string> state_path;
    ProcessEvidence evidence;
    std::optional<std::string> activity_cache_path;
    std::optional<std::string> catalog_path;
    std::optional<std::vector<AgentHome>> homes;
    double window_hours = 48.0;
    double stale_days = 5.0;
    std::size_t workers = 0;
    bool window_hours_real = false;
    bool stale_days_real = false;
    bool all_origins = false;
    bool save_state = false;
    bool activity_pass = false;
    bool repair_dates = false;
    bool older_history = false;
};

ScanSettings default_scan_settings();
ScanSettings scan_context(api::EngineOptions const& options);

// The home's store, with one extra store per other readable agent home.
AgentStore agent_stores(ScanSettings const& settings, std::shared_ptr<ReadGuard> guard);

// The folder of a store's Codex database, which holds its rollouts and writer
// locks as well: "<home>/.codex" for the home's own store, the folder that
// CODEX_HOME (or an added or found Codex home) names for an extra store.
std::string codex_store_folder(AgentStore const& store);

// "#" + tool + "-" + 12 hexadecimal digits, stable across spellings of the path.
std::string extra_store_id(std::string_view tool, std::string_view path);

} // namespace vorna::scanner
