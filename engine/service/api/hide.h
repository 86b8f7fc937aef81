#pragma once

// The user's hide gestures and their undo: hiding sessions and projects
// from the pop-down, showing them again, and, in stand-in runs where no scan
// does it, dropping the marks of items that moved on since. Every change goes
// through update_hidden_marks and answers the whole hidden list.

#include "engine/foundations/result.h"
#include "engine/foundations/store.h"
#include "engine/service/api/api.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::api {

inline constexpr std::string_view kSessionListChanged = "The session list changed. Open the session menu to try again.";
inline constexpr std::string_view kProjectListChanged = "The project list changed. Open the project menu to try again.";
inline constexpr std::string_view kHiddenSelectionChanged = "The hidden selection changed. Open its menu again.";

inline constexpr std::string_view kSessionsHiddenLine = "session selection hidden from Vorna";
inline constexpr std::string_view kProjectHiddenLine = "a project was hidden from Vorna";
inline constexpr std::string_view kProjectsHiddenLine = "project selection hidden from Vorna";
inline constexpr std::string_view kTallyNotUpdated = "tally not updated: ";

inline constexpr std::size_t kHideSessionTargets = 512;
inline constexpr std::size_t kHideSessionKeyBytes = 512;
inline constexpr std::size_t kHideAccountBytes = 256;
inline constexpr std::size_t kHideRootBytes = 2'048;
inline constexpr std::size_t kHideProjectTargets = 4'096;
inline constexpr std::size_t kUnhideEntries = 4'096;
inline constexpr std::size_t kHiddenTitleChars = 120;
inline constexpr std::size_t kHiddenNameChars = 256;

struct HideSessionTarget {
    std::string key;
    std::int64_t last = 0; // the session's latest activity as the page saw it
    std::string title;
    std::string project;
    std::optional<std::string> account = {};
    bool operator==(HideSessionTarget const&) const = default;
};

struct HideProjectTarget {
    std::string root;
    std::string name;
    std::int64_t last = 0;
    bool operator==(HideProjectTarget const&) const = default;
};

// The account a new session mark carries: the target's when it names one,
// else "default" for Codex, OpenCode and Antigravity keys and "unknown" for
// the rest.
std::string hide_account(std::string_view key, std::optional<std::string> const& account);

// The stamp of one hide gesture, shared by all its marks: the engine clock,
// or one more than the previous stamp when that is not earlier.
std::int64_t take_hide_stamp(Engine& engine);

// Each fails with its stale-input text when a limit is broken, before any
// lock, or with update_hidden_marks's reason; on success the line of the
// command is logged, also when nothing changed.
[[nodiscard]] Result<store::HiddenState> hide_session(Engine& engine, std::span<HideSessionTarget const> targets);
[[nodiscard]] Result<store::HiddenState> hide_project(Engine& engine, HideProjectTarget const& target);
[[nodiscard]] Result<store::HiddenState> hide_projects(Engine& engine, std::span<HideProjectTarget const> targets);

// Removes the marks of the entries (mark keys for "session", roots for
// "project"); with expected_at only those of that gesture. Outside stand-in
// runs the tally then forgets that the entries that are no longer hidden
// were; a failed tally save is logged and the answer stands.
[[nodiscard]] Result<store::HiddenState> unhide(Engine& engine, std::string_view kind,
    std::vector<std::string> const& entries, std::optional<std::int64_t> expected_at);

// In stand-in runs, drops every mark whose item has activity after the
// mark's cover time; in other runs answers the list as it is.
[[nodiscard]] Result<store::HiddenState> hidden_prune(Engine& engine,
    std::map<std::string, std::int64_t> const& sessions, std::map<std::string, std::int64_t> const& projects);

} // namespace vorna::api
