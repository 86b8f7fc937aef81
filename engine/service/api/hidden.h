#pragma once

// The hidden list between the user's hide commands: after every good scan
// the marks are brought up to date with what the scan saw (an item with
// newer activity comes back, one seen again is refreshed, one whose source
// is gone is noted missing, and one unseen for half a year is rechecked
// against the catalog and the agents' stores and then forgotten), and after
// a conversation was read its latest activity is applied the same way.
// Every change follows one protocol: copy, change the copy, stop when
// nothing changed, raise the revision, keep a damaged file aside, save, and
// only then make the copy current and announce it.

#include "engine/foundations/result.h"
#include "engine/foundations/store.h"
#include "engine/service/api/api.h"
#include "engine/service/scan/scan.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::api {

// A mark unseen this long is due for a recheck; sooner once known missing.
inline constexpr std::int64_t kHiddenIdleLimitMs = 15'552'000'000;       // 180 days
inline constexpr std::int64_t kHiddenMissingIdleLimitMs = 7'776'000'000; // 90 days
// A due mark waits this long after it was first noted unchecked.
inline constexpr std::int64_t kHiddenUncheckedDelayMs = 86'400'000;
// Items checked per scan, sessions and projects together.
inline constexpr std::size_t kHiddenRecheckBudget = 16;

inline constexpr std::string_view kHiddenRecheckOverBudget = "hidden recheck exceeds its scan budget";
inline constexpr std::string_view kHiddenNotReconciled =
    "hidden preferences could not be saved; reconciliation will retry on the next scan";
inline constexpr std::string_view kHiddenNotSavedAfterRead =
    "hidden preferences could not be saved after reading the session";
inline constexpr std::string_view kHiddenKeptAside = "hidden.json: the damaged original is kept as ";

// The marks one scan checks against their sources.
struct RecheckSet {
    std::map<std::string, std::string> sessions; // mark key -> session key to look up
    std::set<std::string> roots;
    std::size_t size() const { return sessions.size() + roots.size(); }
    bool empty() const { return size() == 0; }
    bool operator==(RecheckSet const&) const = default;
};

// Whether a mark has gone unseen for its idle limit at now.
bool hidden_mark_due(std::int64_t seen_at, std::int64_t at, std::int64_t missing_since, std::int64_t now_ms);

// The due marks noted unchecked at least a day ago: sessions first, each kind
// in key order, at most the budget. None while the clock reads 0 or less.
RecheckSet choose_recheck_set(store::HiddenState const& hidden, std::int64_t now_ms);

// Looks the chosen items up in the catalog and asks their stores whether
// they still exist: one sighting per catalog row found. Fails when the
// catalog cannot be read, a page query fails or the set is over budget.
[[nodiscard]] Result<std::vector<scan::Sighting>> hidden_recheck(scan::ScanOptions const& options,
    std::string const& catalog_path, RecheckSet const& recheck);

// Applies the sightings to the marks and forgets the due marks that the
// recheck did not see: missing ones first noted, seen ones touched, then
// each due mark noted unchecked and, a day later and only when rechecked in
// this scan, removed.
void reconcile_sightings(store::HiddenState& hidden, std::span<scan::Sighting const> seen,
    RecheckSet const& recheck, std::int64_t now_ms);

// The scan thread's step after a good scan. The seen list grows by the
// recheck's sightings. Takes the hidden-list lock itself, never across the
// recheck, and announces a changed list after releasing it.
void reconcile_hidden_after_scan(Engine& engine, std::vector<scan::Sighting>& seen, std::string const& catalog_path);

// The session whose conversation was read.
struct ReadSession {
    std::string key;
    std::optional<std::string> account;
    std::optional<std::string> root;
};

// Applies a read's latest activity (none when the read found none) to the
// hidden list; saves and announces a change, logs a refused one.
void save_hidden_after_read(Engine& engine, ReadSession const& session, std::optional<std::int64_t> latest_ms);

// One change of the hidden marks, made on a copy of the lists.
using HiddenChange = std::function<void(store::HiddenState&)>;

// The one way the page's commands change the hidden list: under its lock the
// change is made on a copy; a copy equal to the list saves and announces
// nothing; otherwise it passes the cap, gets the next revision, a damaged
// hidden.json is kept aside, the file is written and only then the copy
// becomes the list, announced after the lock is released. Gives the list as
// it stands afterwards, or the reason nothing changed.
[[nodiscard]] Result<store::HiddenState> update_hidden_marks(Engine& engine, HiddenChange const& change);

// The hidden.json the engine writes; none in runs without real data.
std::optional<std::string> hidden_file_path(Engine const& engine);

} // namespace vorna::api
